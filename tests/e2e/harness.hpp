#pragma once

// Runs the real kestrine binary in a private mount namespace, with a
// temporary directory bound over /etc/tarsk-exporter, and talks HTTP to it
// on 127.0.0.1.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/socket.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"

namespace kestrine::e2e {

using support::HttpResponse;

// Sends one request with "Connection: close" and reads the whole reply.
inline HttpResponse Request(int port, const std::string& method, const std::string& target,
                            const support::HeaderList& headers = {}) {
  return support::Fetch(port, method, target, headers);
}
inline HttpResponse Get(int port, const std::string& target, const support::HeaderList& headers = {}) {
  return Request(port, "GET", target, headers);
}

// Sends raw bytes and returns everything read until the peer closes or the timeout.
inline std::string RawExchange(int port, const std::string& bytes,
                               std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
  return support::SendAndRead(port, bytes, timeout).reply;
}

using support::FreePort;

// Moves the calling thread, and every process it starts from then on, into a
// network namespace of its own with its loopback up: a fixed port such as the
// default 8080 is always free there, whatever the host runs. The destructor
// returns the thread to the host's namespace.
class PrivateNetwork {
 public:
  PrivateNetwork();
  ~PrivateNetwork();
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;
  // Empty when the namespace is ready, otherwise why it is not.
  const std::string& Error() const { return error_; }

 private:
  int host_ = -1;
  std::string error_;
};

// A YAML configuration that listens on 127.0.0.1:<port> and logs into `logPath`.
std::string BasicConfig(int port, const std::string& logPath, const std::string& extra = "");

class Kestrine {
 public:
  // Makes a temporary directory; the volume list/config file goes to
  // <dir>/etc/kestrine.yaml, which the binary sees as /etc/tarsk-exporter/kestrine.yaml.
  Kestrine();
  ~Kestrine();  // kills the process if it still runs, removes the directory

  const std::string& Dir() const { return dir_; }
  std::string LogPath() const { return dir_ + "/exporter.log"; }
  void WriteConfig(const std::string& yaml);           // the file at the fixed path
  void WriteFile(const std::string& name, const std::string& content);  // <dir>/<name>
  // Shell commands run inside the private namespace before the binary starts
  // (for example mounting a small tmpfs as a volume). The working directory is Dir().
  void SetNamespaceSetup(std::string commands) { setup_ = std::move(commands); }
  // Where the default log path (/var/log/exporter.log) lands.
  std::string DefaultLogPath() const { return dir_ + "/varlog/exporter.log"; }

  // Starts the binary with `args`; with no config written, none exists.
  void Start(const std::vector<std::string>& args = {},
             const std::vector<std::string>& env = {});
  // Waits until `port` accepts connections or the process ends. True when listening.
  bool WaitListening(int port, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  // Runs to completion (for runs that end by themselves); returns the exit status.
  int Run(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {},
          std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

  void Signal(int sig);
  // Waits for the exit; nullopt on timeout. A death by signal is 128 + signal.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  bool Running();

  std::string Stdout() const;
  std::string Stderr() const;
  std::string Log() const;  // the live log file, empty when absent
  pid_t Pid() const { return pid_; }

 private:
  support::TempDir tmp_;
  std::string dir_;
  std::string setup_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Writes `config` as the fixed configuration file, starts the binary and
// waits until `port` listens (a gtest failure otherwise).
std::unique_ptr<Kestrine> StartListening(int port, const std::string& config,
                                         const std::string& namespaceSetup = "");
// SIGTERM, then waits for the exit; returns the exit status (-1 on timeout).
int Stop(Kestrine& k);

// The sample lines of a text exposition: "name{labels}" -> the value's text.
inline std::map<std::string, std::string> Samples(const std::string& body) {
  std::map<std::string, std::string> out;
  for (const auto& line : support::Lines(body)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t sp = line.rfind(' ');
    out[line.substr(0, sp)] = line.substr(sp + 1);
  }
  return out;
}

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) { return support::ReadFile(path).value_or(""); }
using support::Contains;
using support::Count;
using support::InOrder;
using support::Lines;

}  // namespace kestrine::e2e
