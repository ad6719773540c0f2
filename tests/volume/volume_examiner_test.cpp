#include "volume/volume_examiner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_statfs.hpp"
#include "volume/call_pool.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"

namespace kestrine::volume {
namespace {

using namespace std::chrono_literals;
using testing::kHalfFullXfs;
using testing::kWorkedExt4;
using testing::ToStatfs;

// A statfs whose paths under "/hung" block until released, as on a dead
// network mount, and which counts the calls per path.
class HangingStatfs {
 public:
  StatfsFunc Func() {
    auto s = state_;
    return [s](const char* path, struct statfs* out) {
      std::unique_lock lock(s->mu);
      ++s->calls[path];
      s->cv.notify_all();
      if (std::string_view(path).starts_with("/hung")) {
        s->cv.wait_for(lock, 20s, [&] { return s->released || s->releasedPaths.contains(path); });
        *out = ToStatfs(kHalfFullXfs);
        return 0;
      }
      *out = ToStatfs(kWorkedExt4);
      return 0;
    };
  }
  int Calls(const std::string& path) {
    std::lock_guard lock(state_->mu);
    return state_->calls[path];
  }
  bool WaitCalled(const std::string& path) {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, 5s, [&] { return state_->calls[path] > 0; });
  }
  void Release() {
    std::lock_guard lock(state_->mu);
    state_->released = true;
    state_->cv.notify_all();
  }
  void Release(const std::string& path) {
    std::lock_guard lock(state_->mu);
    state_->releasedPaths.insert(path);
    state_->cv.notify_all();
  }
  ~HangingStatfs() { Release(); }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, int> calls;
    bool released = false;
    std::set<std::string> releasedPaths;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

std::vector<ExaminedVolume> volumes() { return {{"root", "/"}, {"nfs", "/hung"}, {"data", "/data"}}; }

void expectHealthy(const VolumeStats& s) {
  EXPECT_EQ(s.fstype, "ext4");
  EXPECT_EQ(s.total, 4096000);
  EXPECT_EQ(s.ratio, 0.75);
}

void expectFailed(const VolumeStats& s) {
  EXPECT_EQ(s.fstype, "unknown");
  EXPECT_EQ(s.total, 0);
  EXPECT_EQ(s.used, 0);
  EXPECT_EQ(s.free, 0);
  EXPECT_TRUE(std::isnan(s.ratio));
}

TEST(VolumeExaminerTest, ScrapesJoinTheCallInFlightInsteadOfStartingAnother) {
  HangingStatfs fs;
  VolumeExaminer examiner(volumes(), fs.Func(), {});
  std::vector<std::future<std::optional<std::vector<VolumeStats>>>> scrapes;
  for (int i = 0; i < 4; ++i) {
    scrapes.push_back(std::async(std::launch::async, [&] { return examiner.Examine({}); }));
  }
  ASSERT_TRUE(fs.WaitCalled("/hung"));
  std::this_thread::sleep_for(50ms);
  // With no limit the hung volume holds every scrape up.
  for (auto& s : scrapes) EXPECT_EQ(s.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(fs.Calls("/hung"), 1);

  fs.Release();
  for (auto& s : scrapes) {
    auto got = s.get();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 3u);
    expectHealthy((*got)[0]);
    EXPECT_EQ((*got)[1].fstype, "xfs");
    expectHealthy((*got)[2]);
  }
  EXPECT_EQ(fs.Calls("/hung"), 1);  // all four took the one call's result
  // The quick volumes were examined at most once per scrape; scrapes that
  // met there may have shared a call too.
  const int rootCalls = fs.Calls("/");
  EXPECT_GE(rootCalls, 1);
  EXPECT_LE(rootCalls, 4);
  // The next scrape examines afresh.
  ASSERT_TRUE(examiner.Examine({}));
  EXPECT_EQ(fs.Calls("/hung"), 2);
  EXPECT_EQ(fs.Calls("/"), rootCalls + 1);
}

TEST(VolumeExaminerTest, ACancelledScrapeStopsWaitingAtOnce) {
  HangingStatfs fs;
  VolumeExaminer examiner(volumes(), fs.Func(), {});
  auto first = std::async(std::launch::async, [&] { return examiner.Examine({}); });
  ASSERT_TRUE(fs.WaitCalled("/hung"));

  util::CancelToken token;
  auto waiting = std::async(std::launch::async, [&] { return examiner.Examine({&token}); });
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  const auto start = std::chrono::steady_clock::now();
  token.Cancel();
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_FALSE(waiting.get());
  EXPECT_TRUE(token.GivenUp());

  // A token cancelled before the scrape waits is honoured too.
  util::CancelToken early;
  early.Cancel();
  EXPECT_FALSE(examiner.Examine({&early}));
  EXPECT_EQ(fs.Calls("/hung"), 1);

  fs.Release();
  EXPECT_TRUE(first.get());

  // A scrape with nothing to wait for finishes even with its token raised
  // (its client may only have half-closed): the reply is whole.
  util::CancelToken late;
  late.Cancel();
  auto whole = examiner.Examine({&late});
  ASSERT_TRUE(whole);
  EXPECT_EQ((*whole)[1].fstype, "xfs");
  EXPECT_FALSE(late.GivenUp());
}

void expectTimedOut(const VolumeStats& s) {
  expectFailed(s);
  EXPECT_EQ(s.error, "timeout");
}

using Clock = std::chrono::steady_clock;

exposition::ScrapeContext until(Clock::time_point deadline) {
  exposition::ScrapeContext scrape;
  scrape.since = Clock::now();
  scrape.deadline = deadline;
  return scrape;
}

// What the server answers at the deadline of `scrape` while its thread is
// still held.
std::vector<VolumeStats> late(const VolumeExaminer& examiner, exposition::ScrapeContext scrape) {
  scrape.late = true;
  const auto start = Clock::now();
  auto got = examiner.Examine(scrape);
  EXPECT_LT(Clock::now() - start, 100ms);  // neither calls nor waits
  return got.value_or(std::vector<VolumeStats>{});
}

// A call that hangs holds the scrape that made it; the late scrape answers
// for it, and the scrapes after it wait for the call no longer than their
// deadline, then not at all; the log says it once each way.
TEST(VolumeExaminerTest, AHungCallHoldsOnlyItsScrapeAndIsLoggedOnce) {
  support::CapturedLog log;
  HangingStatfs fs;
  VolumeExaminer examiner(volumes(), fs.Func(), util::Duration::Nanoseconds(500'000'000));

  const exposition::ScrapeContext first = until(Clock::time_point::max());
  auto held = std::async(std::launch::async, [&] { return examiner.Examine(first); });
  ASSERT_TRUE(fs.WaitCalled("/hung"));

  // Another scrape waits for the same call until its own deadline.
  auto start = Clock::now();
  auto got = examiner.Examine(until(start + 200ms));
  auto took = Clock::now() - start;
  ASSERT_TRUE(got);
  EXPECT_GE(took, 190ms);
  EXPECT_LT(took, 2s);
  expectHealthy((*got)[0]);
  expectTimedOut((*got)[1]);
  expectHealthy((*got)[2]);

  // The held scrape's late reply: what answered since it began (the last
  // volume for the other scrape), the hung one failed.
  auto answered = late(examiner, first);
  ASSERT_EQ(answered.size(), 3u);
  expectHealthy(answered[0]);
  expectTimedOut(answered[1]);
  expectHealthy(answered[2]);

  // During the hang a scrape waits no more for the call given up on and
  // starts no second one.
  for (int i = 0; i < 5; ++i) {
    start = Clock::now();
    got = examiner.Examine({});
    ASSERT_TRUE(got);
    expectTimedOut((*got)[1]);
    expectHealthy((*got)[2]);
    EXPECT_LT(Clock::now() - start, 300ms);
  }
  EXPECT_EQ(fs.Calls("/hung"), 1);
  EXPECT_EQ(log->Count("volume nfs (/hung) has not answered for"), 1u) << log->Text();

  fs.Release();
  ASSERT_EQ(held.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(log->WaitFor("answers again"));
  EXPECT_EQ(log->Count("volume nfs (/hung) answers again after"), 1u) << log->Text();
  got = examiner.Examine({});
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)[1].fstype, "xfs");
  EXPECT_EQ(fs.Calls("/hung"), 2);
}

// Many entries on one hung path: one call for all of them, and the volume
// that answers reads its value in every scrape, the first (answered late
// while its thread is held) and each after it, without another thread.
TEST(VolumeExaminerTest, EntriesOnOneHungPathShareOneCall) {
  support::CapturedLog log;
  HangingStatfs fs;
  std::vector<ExaminedVolume> list;
  for (int i = 0; i < 70; ++i) list.push_back({"hung" + std::to_string(i), "/hung"});
  list.push_back({"root", "/"});
  VolumeExaminer examiner(list, fs.Func(), {});

  // (Deadlines far enough that a slow start of the thread does not pass them.)
  const exposition::ScrapeContext first = until(Clock::now() + 5s);
  auto held = std::async(std::launch::async, [&examiner, first] { return examiner.Examine(first); });
  ASSERT_TRUE(fs.WaitCalled("/hung"));
  // The volume after the stalled call is examined elsewhere, long before
  // the reply is due.
  ASSERT_TRUE(support::Eventually([&] { return fs.Calls("/") == 1; }, 2s));
  auto answered = late(examiner, first);
  ASSERT_EQ(answered.size(), 71u);
  for (std::size_t i = 0; i < 70; ++i) expectTimedOut(answered[i]);
  expectHealthy(answered[70]);

  // The call was made for a scrape with a deadline, answered without it:
  // nothing waits behind it, so a scrape announced has nothing read for it.
  examiner.Expect(Clock::now() + 900ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(fs.Calls("/"), 1);

  const std::size_t threads = ProcessCallPool().Threads();
  for (int k = 0; k < 80; ++k) {
    const auto start = Clock::now();
    auto got = examiner.Examine(until(start + 900ms));
    EXPECT_LT(Clock::now() - start, 100ms);  // no wait for the call given up on
    ASSERT_TRUE(got);
    expectTimedOut((*got)[0]);
    expectTimedOut((*got)[69]);
    expectHealthy((*got)[70]);
  }
  EXPECT_EQ(fs.Calls("/hung"), 1);
  EXPECT_LE(ProcessCallPool().Threads(), threads);
  EXPECT_EQ(log->Count("has not answered for"), 1u) << log->Text();

  fs.Release();
  ASSERT_EQ(held.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(log->WaitFor("answers again"));
  EXPECT_EQ(log->Count("answers again"), 1u) << log->Text();
  auto got = examiner.Examine({});
  ASSERT_TRUE(got);
  for (std::size_t i = 0; i < 70; ++i) EXPECT_EQ((*got)[i].fstype, "xfs") << i;
  EXPECT_EQ(fs.Calls("/hung"), 71);  // once the path answers, one call per entry again
}

// The first scrape to meet a hang, with the hung volume first in its list:
// the volumes after it are read for its late reply, each once.
TEST(VolumeExaminerTest, TheScrapeThatMeetsAHangStillReadsTheVolumesAfterIt) {
  support::CapturedLog log;
  HangingStatfs fs;
  VolumeExaminer examiner({{"nfs", "/hung"}, {"root", "/"}, {"data", "/data"}}, fs.Func(), {});
  const exposition::ScrapeContext scrape = until(Clock::now() + 2s);
  auto held = std::async(std::launch::async, [&examiner, scrape] { return examiner.Examine(scrape); });
  ASSERT_TRUE(fs.WaitCalled("/hung"));
  ASSERT_TRUE(support::Eventually([&] { return fs.Calls("/") == 1 && fs.Calls("/data") == 1; }, 1s));
  auto answered = late(examiner, scrape);
  ASSERT_EQ(answered.size(), 3u);
  expectTimedOut(answered[0]);
  EXPECT_EQ(answered[0].error, "timeout");
  expectHealthy(answered[1]);
  EXPECT_EQ(answered[1].error, "");
  expectHealthy(answered[2]);
  EXPECT_EQ(log->Count("volume nfs (/hung) has not answered for"), 1u) << log->Text();

  // The held scrape, once the volume answers, takes what the others read
  // for it and makes no second call.
  fs.Release();
  ASSERT_EQ(held.wait_for(5s), std::future_status::ready);
  auto got = held.get();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)[0].fstype, "xfs");
  expectHealthy((*got)[1]);
  EXPECT_EQ(fs.Calls("/"), 1);
  EXPECT_EQ(fs.Calls("/data"), 1);
}

// Scrapes without a deadline hold every worker on a hung volume: a scrape
// with one, announced when it comes, has the others read for its late
// reply. Announced while nothing hangs, it costs no call.
TEST(VolumeExaminerTest, AScrapeAnnouncedDuringAHangHasTheOtherVolumesRead) {
  HangingStatfs fs;
  VolumeExaminer examiner(volumes(), fs.Func(), {});
  examiner.Expect(Clock::now() + 1s);
  EXPECT_EQ(fs.Calls("/"), 0);

  auto held = std::async(std::launch::async, [&] { return examiner.Examine({}); });
  ASSERT_TRUE(fs.WaitCalled("/hung"));
  std::this_thread::sleep_for(100ms);  // the call has stalled
  const int before = fs.Calls("/");
  exposition::ScrapeContext queued = until(Clock::now() + 1s);
  // Not announced: nothing answered since it came.
  auto answered = late(examiner, queued);
  ASSERT_EQ(answered.size(), 3u);
  expectTimedOut(answered[0]);

  queued = until(Clock::now() + 1s);
  examiner.Expect(queued.deadline);
  ASSERT_TRUE(support::Eventually([&] { return fs.Calls("/") == before + 1 && fs.Calls("/data") >= 1; }, 1s));
  answered = late(examiner, queued);
  expectHealthy(answered[0]);
  expectTimedOut(answered[1]);
  expectHealthy(answered[2]);
  EXPECT_EQ(fs.Calls("/hung"), 1);
  // Without a deadline nothing is answered late: nothing to read for it.
  examiner.Expect(Clock::time_point::max());
  EXPECT_EQ(fs.Calls("/"), before + 1);
  fs.Release();
  ASSERT_EQ(held.wait_for(5s), std::future_status::ready);
}

// While a scrape waits for the hung call, it makes the calls announced
// for another's late reply itself: its thread is held anyway.
TEST(VolumeExaminerTest, AScrapeThatWaitsMakesTheCallsAnnounced) {
  HangingStatfs fs;
  VolumeExaminer examiner({{"nfs", "/hung"}, {"root", "/"}}, fs.Func(), {});
  ASSERT_TRUE(support::Eventually([] { return ProcessCallPool().Threads() == 0; }, 5s));
  auto caller = std::async(std::launch::async, [&] { return examiner.Examine({}); });
  ASSERT_TRUE(fs.WaitCalled("/hung"));
  auto waiter = std::async(std::launch::async, [&] { return examiner.Examine({}); });
  ASSERT_TRUE(support::Eventually([&] { return fs.Calls("/") == 1; }, 2s));
  std::this_thread::sleep_for(100ms);

  const exposition::ScrapeContext queued = until(Clock::now() + 1s);
  examiner.Expect(queued.deadline);
  ASSERT_TRUE(support::Eventually([&] { return fs.Calls("/") == 2; }, 1s));
  auto answered = late(examiner, queued);
  ASSERT_EQ(answered.size(), 2u);
  expectTimedOut(answered[0]);
  expectHealthy(answered[1]);
  EXPECT_EQ(ProcessCallPool().Threads(), 0u);
  EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout);
  fs.Release();
  ASSERT_EQ(caller.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(fs.Calls("/hung"), 1);
}

// Two hung paths, and a list read again beside the first: the scrape that
// waits for one is given the calls another scrape announced, and the other
// hung path, last given, holds it. Its own call answers meanwhile; it still
// makes the calls it was given before it leaves, for that scrape's late reply.
TEST(VolumeExaminerTest, CallsAnnouncedToAWaiterThatLeavesAreStillMade) {
  HangingStatfs fs;
  const VolumeProbes probes(fs.Func());
  VolumeExaminer first({{"nfs", "/hung"}}, probes, {});
  VolumeExaminer again({{"nfs", "/hung"}, {"root", "/"}, {"nfs2", "/hung2"}}, probes, {});
  auto caller = std::async(std::launch::async, [&] { return first.Examine({}); });
  ASSERT_TRUE(fs.WaitCalled("/hung"));
  auto waiter = std::async(std::launch::async, [&] { return first.Examine({}); });
  std::this_thread::sleep_for(100ms);  // the call has stalled and the second scrape waits for it

  const exposition::ScrapeContext announced = until(Clock::now() + 5s);
  again.Expect(announced.deadline);
  ASSERT_TRUE(fs.WaitCalled("/hung2"));  // made by the waiter, which it now holds
  EXPECT_EQ(fs.Calls("/"), 0);
  fs.Release("/hung");
  ASSERT_EQ(caller.wait_for(5s), std::future_status::ready);
  fs.Release("/hung2");
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);

  EXPECT_TRUE(support::Eventually([&] { return fs.Calls("/") == 1; }, 2s));
  auto answered = late(again, announced);
  ASSERT_EQ(answered.size(), 3u);
  expectHealthy(answered[1]);
  EXPECT_EQ(answered[2].fstype, "xfs");
}

// More hung paths than the call pool has threads: a healthy volume whose
// call waits for one past the reply's deadline reads as failed, and the
// log says so; the next scrape makes the call itself.
TEST(VolumeExaminerTest, AVolumeWithNoThreadByTheDeadlineIsLogged) {
  support::CapturedLog log;
  HangingStatfs fs;
  std::vector<ExaminedVolume> list;
  for (int i = 0; i <= 16; ++i) list.push_back({"nfs" + std::to_string(i), "/hung" + std::to_string(i)});
  list.push_back({"root", "/"});
  VolumeExaminer examiner(list, fs.Func(), {});
  const exposition::ScrapeContext first = until(Clock::now() + 5s);
  auto held = std::async(std::launch::async, [&examiner, first] { return examiner.Examine(first); });
  ASSERT_TRUE(support::Eventually([&] { return fs.Calls("/hung16") == 1; }, 2s));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(fs.Calls("/"), 0);
  auto answered = late(examiner, first);
  ASSERT_EQ(answered.size(), 18u);
  expectTimedOut(answered[17]);
  EXPECT_EQ(log->Count("volume root (/) got no thread for its call before a scrape's reply was due"), 1u)
      << log->Text();

  auto got = examiner.Examine(until(Clock::now() + 1s));
  ASSERT_TRUE(got);
  expectHealthy((*got)[17]);
  for (int i = 0; i <= 16; ++i) EXPECT_EQ(fs.Calls("/hung" + std::to_string(i)), 1) << i;
  fs.Release();
  ASSERT_EQ(held.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(support::Eventually([&] { return ProcessCallPool().Threads() == 0; }, 5s));
}

// Lists read again, as a reload does, share the calls in flight for the
// paths they still name: no second call, no thread more, and the volumes
// that answer read their values after each.
TEST(VolumeExaminerTest, ListsReadAgainKeepTheCallsInFlight) {
  support::CapturedLog log;
  HangingStatfs fs;
  const VolumeProbes probes(fs.Func());
  auto first = std::make_unique<VolumeExaminer>(std::vector<ExaminedVolume>{{"nfs", "/hung"}, {"root", "/"}},
                                                probes, util::Duration{});
  const exposition::ScrapeContext scrape = until(Clock::now() + 5s);
  auto held = std::async(std::launch::async, [&first, scrape] { return first->Examine(scrape); });
  ASSERT_TRUE(fs.WaitCalled("/hung"));
  late(*first, scrape);
  const std::size_t threads = ProcessCallPool().Threads();
  for (int k = 0; k < 20; ++k) {
    std::vector<ExaminedVolume> list = {{"root", "/"}, {"nfs", "/hung"}};
    list.push_back({"extra" + std::to_string(k), "/data" + std::to_string(k % 2)});
    VolumeExaminer again(list, probes, {});
    auto got = again.Examine(until(Clock::now() + 200ms));
    ASSERT_TRUE(got);
    expectHealthy((*got)[0]);
    expectTimedOut((*got)[1]);
  }
  EXPECT_EQ(fs.Calls("/hung"), 1);
  EXPECT_LE(ProcessCallPool().Threads(), threads + 1);
  EXPECT_EQ(log->Count("has not answered for"), 1u) << log->Text();

  // The old list may go while its call is in flight; the call still ends
  // for the list that came after.
  VolumeExaminer latest({{"nfs", "/hung"}}, probes, {});
  fs.Release();
  ASSERT_EQ(held.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(log->WaitFor("volume nfs (/hung) answers again"));
  first.reset();
  auto got = latest.Examine(until(Clock::now() + 1s));
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)[0].fstype, "xfs");
}

// The scrape's own deadline applies without a limit of the list's; a scrape
// without one waits as long as the volume takes.
TEST(VolumeExaminerTest, TheScrapesDeadlineWithoutALimit) {
  HangingStatfs fs;
  VolumeExaminer examiner(volumes(), fs.Func(), {});
  const exposition::ScrapeContext first = until(Clock::now() + 200ms);
  auto held = std::async(std::launch::async, [&] { return examiner.Examine(first); });
  ASSERT_TRUE(fs.WaitCalled("/hung"));
  auto answered = late(examiner, first);
  ASSERT_EQ(answered.size(), 3u);
  expectTimedOut(answered[1]);

  // No limit and no header: the scrape waits for the call in flight.
  auto patient = std::async(std::launch::async, [&] { return examiner.Examine({}); });
  EXPECT_EQ(patient.wait_for(100ms), std::future_status::timeout);
  fs.Release();
  ASSERT_EQ(patient.wait_for(5s), std::future_status::ready);
  auto got = patient.get();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)[1].fstype, "xfs");
  EXPECT_EQ(fs.Calls("/hung"), 1);
  ASSERT_EQ(held.wait_for(5s), std::future_status::ready);

  // A deadline already past: nothing is called, everything failed.
  got = examiner.Examine(until(Clock::now() - 1s));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 3u);
  for (const VolumeStats& s : *got) expectTimedOut(s);
  EXPECT_EQ(fs.Calls("/hung"), 1);
}

// A volume whose mount goes away and comes back: one warning, one info line,
// and a failed reading in between.
TEST(VolumeExaminerTest, AMountPointThatComesAndGoesIsLoggedOnceEachWay) {
  support::CapturedLog log;
  auto mounted = std::make_shared<std::atomic<int>>(1);
  VolumeProbes probes([](const char*, struct statfs* out) {
    *out = ToStatfs(kWorkedExt4);
    return 0;
  }, [mounted](const char*) { return mounted->load(); });
  VolumeExaminer examiner({{"backup", "/mnt/backup", true}, {"root", "/"}}, probes, {});
  for (int state : {1, 0, 0, 0, 1, 1, 0}) {
    mounted->store(state);
    auto got = examiner.Examine({});
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)[0].error, state == 1 ? "" : "not a mount point");
    EXPECT_EQ((*got)[0].fstype, state == 1 ? "ext4" : "unknown");
    expectHealthy((*got)[1]);
  }
  EXPECT_EQ(log->Count("volume backup (/mnt/backup) is not a mount point"), 2u) << log->Text();
  EXPECT_EQ(log->Count("volume backup (/mnt/backup) is a mount point again"), 1u) << log->Text();
  // (Scrapes of earlier tests held by a hung call may still log their late
  // answers here.)
  EXPECT_EQ(log->Count("volume root (/) is"), 0u) << log->Text();
}

}  // namespace
}  // namespace kestrine::volume
