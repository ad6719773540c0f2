#pragma once

// systemd's end of the notification socket ($NOTIFY_SOCKET): a unix
// datagram socket bound at a path, read one state at a time.

#include <chrono>
#include <string>

namespace kestrine::support {

class NotifyReceiver {
 public:
  explicit NotifyReceiver(const std::string& path);
  ~NotifyReceiver();
  NotifyReceiver(const NotifyReceiver&) = delete;
  NotifyReceiver& operator=(const NotifyReceiver&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  // The next datagram within `timeout`; empty when none came.
  std::string Next(std::chrono::milliseconds timeout);
  // Reads what comes until nothing has come for `quiet`; the last one read.
  std::string Drain(std::chrono::milliseconds quiet);

 private:
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
};

}  // namespace kestrine::support
