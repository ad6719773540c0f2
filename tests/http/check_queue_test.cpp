#include "http/check_queue.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/gate.hpp"

namespace kestrine::http {
namespace {

// The checks run in turn (RunOne, no threads): who went when. A name
// starting with "guess" is a refused credential.
struct Recorder {
  std::vector<std::string> order;
  CheckQueue::Check task(std::string name) {
    return [this, name = std::move(name)] {
      order.push_back(name);
      return name.rfind("guess", 0) == 0;
    };
  }
};

// The client with the fewest refusals lately goes first: one whose
// credentials pass comes before one that keeps guessing, however many
// checks it asks for and whatever their order in the queue; the oldest goes
// first between equals.
TEST(CheckQueueTest, TheClientWithTheFewestRefusalsLatelyGoesFirst) {
  CheckQueue q(1, 4);
  Recorder r;
  for (int i = 0; i < 4; ++i) ASSERT_NE(q.Submit("10.0.0.1", r.task("guess")), 0u);
  ASSERT_TRUE(q.RunOne());  // the guesser, alone so far
  ASSERT_NE(q.Submit("10.0.0.2", r.task("scraper 1")), 0u);
  ASSERT_NE(q.Submit("10.0.0.3", r.task("another")), 0u);
  ASSERT_NE(q.Submit("10.0.0.2", r.task("scraper 2")), 0u);
  ASSERT_TRUE(q.RunOne());
  ASSERT_TRUE(q.RunOne());
  ASSERT_NE(q.Submit("10.0.0.2", r.task("scraper 3")), 0u);
  while (q.RunOne()) {
  }
  EXPECT_EQ(r.order, (std::vector<std::string>{"guess", "scraper 1", "another", "scraper 2", "scraper 3", "guess",
                                                "guess", "guess"}));
  EXPECT_EQ(q.Queued(), 0u);
}

// A client's share is bounded and the others keep theirs; a queued check
// can be taken back.
TEST(CheckQueueTest, EachClientHasItsShare) {
  CheckQueue q(1, 2);
  Recorder r;
  EXPECT_NE(q.Submit("a", r.task("a1")), 0u);
  const std::uint64_t second = q.Submit("a", r.task("a2"));
  EXPECT_NE(second, 0u);
  EXPECT_EQ(q.Submit("a", r.task("a3")), 0u);
  EXPECT_NE(q.Submit("b", r.task("b1")), 0u);
  EXPECT_TRUE(q.Withdraw(second));
  EXPECT_FALSE(q.Withdraw(second));
  EXPECT_NE(q.Submit("a", r.task("a4")), 0u);  // room again
  while (q.RunOne()) {
  }
  EXPECT_EQ(r.order, (std::vector<std::string>{"a1", "b1", "a4"}));
  q.Stop();
  EXPECT_EQ(q.Submit("b", r.task("late")), 0u);
}

TEST(CheckQueueTest, ThreadsRunTheChecks) {
  CheckQueue q(1, 4);
  q.Start();
  auto gate = std::make_shared<support::Gate>();
  auto pass = [gate] {
    gate->Pass();
    return false;
  };
  ASSERT_NE(q.Submit("a", pass), 0u);
  EXPECT_TRUE(gate->WaitEntered(1));
  ASSERT_NE(q.Submit("a", pass), 0u);
  EXPECT_EQ(q.Queued(), 1u);
  gate->Open();
  EXPECT_TRUE(gate->WaitEntered(2));
}

TEST(CheckQueueTest, ClientOfAnAddress) {
  struct Case {
    const char* address;
    const char* client;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff::1", "2001:db8:1:2::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
  };
  for (const Case& c : cases) EXPECT_EQ(ClientOf(c.address), c.client) << c.address;
}

}  // namespace
}  // namespace kestrine::http
