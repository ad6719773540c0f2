#include "http/send_buffer.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kestrine::http {
namespace {

int sendBuffer(int fd) {
  int size = 0;
  socklen_t len = sizeof size;
  EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &len), 0);
  return size;
}

// A reply that fits leaves the buffer alone; a larger one grows it, never
// past the bound (what the kernel makes of it, as it doubles the figure and
// caps it at its own maximum) and never back down for a smaller reply.
TEST(SendBuffer, GrowsToFitALargerReplyWithinTheBound) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  const int start = kSendBuffer;
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &start, sizeof start), 0);
  const int initial = sendBuffer(fd);

  FitSendBuffer(fd, 6 * 1024);
  FitSendBuffer(fd, kSendBuffer);
  EXPECT_EQ(sendBuffer(fd), initial);

  FitSendBuffer(fd, 100 * 1024);
  const int grown = sendBuffer(fd);
  EXPECT_GT(grown, initial);
  EXPECT_LE(grown, 2 * 100 * 1024);

  FitSendBuffer(fd, 64 * 1024 * 1024);
  const int largest = sendBuffer(fd);
  EXPECT_GE(largest, grown);
  EXPECT_LE(largest, 2 * kMaxSendBuffer);

  FitSendBuffer(fd, 40 * 1024);
  EXPECT_EQ(sendBuffer(fd), largest);
  ::close(fd);
}

}  // namespace
}  // namespace kestrine::http
