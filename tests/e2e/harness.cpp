/*
 * Runs a binary under test as a child process in its own mount namespace and tracks it until it is
 * reaped. A run starts by writing files into the temporary directory; Start then binds parts of
 * that directory over system paths and spawns the binary through a shell. The pair pid_ and
 * status_ carries the state: Running is where an exit is collected, and Wait, Run and
 * WaitListening all poll through it. PrivateNetwork is separate and must be constructed before
 * Start, on the same thread, for the child to inherit its network.
 */
#include "e2e/harness.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kestrine::e2e {

PrivateNetwork::PrivateNetwork() {
  // Namespaces belong to threads, so the handle comes from thread-self, and it is taken before
  // unshare while it still names the host's namespace.
  host_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (host_ < 0 || ::unshare(CLONE_NEWNET) != 0) {
    // The message is built before close, which may change errno.
    error_ = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    if (host_ >= 0) ::close(host_);
    host_ = -1;
    return;
  }
  // A new namespace's loopback starts down.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // Reads the flags, adds IFF_UP and writes them back; short-circuiting leaves errno from the
  // first call that failed. host_ stays open on failure, so the destructor still switches the
  // thread back.
  if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &ifr) != 0 ||
      (ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP), ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)) {
    error_ = std::string("bringing up lo: ") + std::strerror(errno);
  }
  if (fd >= 0) close(fd);
}

PrivateNetwork::~PrivateNetwork() {
  if (host_ < 0) return;
  ::setns(host_, CLONE_NEWNET);
  ::close(host_);
}

std::string BasicConfig(int port, const std::string& logPath, const std::string& extra) {
  return "log:\n  level: debug\n  log_path: " + logPath + "\naddress: 127.0.0.1\nport: " + std::to_string(port) +
         "\nmonitor_volumes:\n  - name: root\n    path: /\n" + extra;
}

Kestrine::Kestrine() : tmp_("kestrine-e2e"), dir_(tmp_.path()) {
  if (!tmp_.ok()) throw std::runtime_error("mkdtemp failed");
  std::filesystem::create_directories(dir_ + "/etc");
}

Kestrine::~Kestrine() {
  // Once status_ is set the child has been reaped and its pid may belong to another process, so it
  // must not be signalled.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
  }
}

void Kestrine::WriteConfig(const std::string& yaml) { WriteFile("etc/kestrine.yaml", yaml); }

void Kestrine::WriteFile(const std::string& name, const std::string& content) {
  support::WriteFile(dir_ + "/" + name, content);
}

void Kestrine::Start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // The bind target must exist; an empty directory on the host is all this leaves behind.
  std::filesystem::create_directories("/etc/tarsk-exporter");
  // /var/log is replaced too, so the default log path lands in the test's directory.
  std::filesystem::create_directories(dir_ + "/varlog");
  // The "sh" argument becomes $0, so $1 and $2 are the bind sources and $3 the binary; shift 3
  // leaves just the caller's arguments. Both unshare and the shell exec in place, so pid_ ends up
  // being the binary itself and receives signals directly. Redirections made by setup_ carry over
  // too.
  std::string script = "mount --bind \"$1\" /etc/tarsk-exporter || exit 97; "
                       "mount --bind \"$2\" /var/log || exit 97; " +
                       setup_ + "\nbin=$3; shift 3; exec \"$bin\" \"$@\"";
  std::vector<std::string> argv = {"unshare", "-m",  "--propagation", "private", "/bin/sh", "-c", script, "sh",
                                   dir_ + "/etc", dir_ + "/varlog", KESTRINE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // These pointers refer into argv's strings, so argv must not change until the spawn.
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited COLUMNS is dropped, so a test sees that variable only when it passes one in
    // env.
    if (std::strncmp(*e, "COLUMNS=", 8) != 0) envs.emplace_back(*e);
  }
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> cenv;
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, (dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, (dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
  // Clearing the old status lets one object run again after its previous process has ended.
  status_.reset();
  if (posix_spawnp(&pid_, "unshare", &fa, nullptr, cargv.data(), cenv.data()) != 0) {
    // A failed spawn looks like a finished run with status 127, so Wait returns at once.
    pid_ = -1;
    status_ = 127;
  }
  posix_spawn_file_actions_destroy(&fa);
}

bool Kestrine::WaitListening(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = support::Connect(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    // A process that ended early gives false immediately instead of using up the timeout.
    if (!Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

int Kestrine::Run(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  std::chrono::milliseconds timeout) {
  Start(args, env);
  std::optional<int> st = Wait(timeout);
  return st ? *st : -1;
}

void Kestrine::Signal(int sig) {
  if (pid_ > 0 && !status_) kill(pid_, sig);
}

bool Kestrine::Running() {
  if (pid_ <= 0 || status_) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // Saved because waitpid can report an exit just once; death by SIGKILL (9) becomes 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

std::optional<int> Kestrine::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return status_;
}

std::string Kestrine::Stdout() const { return ReadFile(dir_ + "/stdout"); }
std::string Kestrine::Stderr() const { return ReadFile(dir_ + "/stderr"); }
std::string Kestrine::Log() const { return ReadFile(LogPath()); }

std::unique_ptr<Kestrine> StartListening(int port, const std::string& config, const std::string& namespaceSetup) {
  auto k = std::make_unique<Kestrine>();
  k->SetNamespaceSetup(namespaceSetup);
  k->WriteConfig(config);
  k->Start();
  // A failed expectation doesn't throw, so the caller gets the object even when nothing listens.
  EXPECT_TRUE(k->WaitListening(port)) << k->Stderr();
  return k;
}

int Stop(Kestrine& k) {
  // Does nothing if the exit was already collected; Wait then returns the saved status.
  k.Signal(SIGTERM);
  return k.Wait().value_or(-1);
}

}  // namespace kestrine::e2e
