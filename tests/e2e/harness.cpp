#include "e2e/harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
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
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kestrine::e2e {

namespace {

int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

std::string readUntilClose(int fd, std::chrono::milliseconds timeout) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string makeTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kestrine-e2e-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace

std::string HttpResponse::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return {};
}

bool HttpResponse::HasHeader(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

std::string RawExchange(int port, const std::string& bytes, std::chrono::milliseconds timeout) {
  int fd = connectTo(port);
  if (fd < 0) return {};
  sendAll(fd, bytes);
  std::string out = readUntilClose(fd, timeout);
  close(fd);
  return out;
}

HttpResponse Request(int port, const std::string& method, const std::string& target,
                     const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  req += "\r\n";
  std::string raw = RawExchange(port, req, std::chrono::milliseconds(10000));

  HttpResponse resp;
  size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return resp;
  std::istringstream head(raw.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  if (line.rfind("HTTP/1.", 0) != 0 || line.size() < 12) return resp;
  resp.status = std::atoi(line.c_str() + 9);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    resp.headers.emplace_back(line.substr(0, colon), value);
  }
  std::string body = raw.substr(headEnd + 4);
  if (method == "HEAD") {
    resp.ok = true;
    resp.body = body;
    return resp;
  }
  std::string length = resp.Header("Content-Length");
  if (!length.empty()) {
    size_t n = std::stoul(length);
    resp.ok = body.size() == n;
    resp.body = body.substr(0, n);
  } else if (strcasecmp(resp.Header("Transfer-Encoding").c_str(), "chunked") == 0) {
    std::string decoded;
    size_t pos = 0;
    for (;;) {
      size_t eol = body.find("\r\n", pos);
      if (eol == std::string::npos) break;
      size_t n = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
      if (n == 0) {
        resp.ok = true;
        break;
      }
      decoded += body.substr(eol + 2, n);
      pos = eol + 2 + n + 2;
    }
    resp.body = decoded;
  } else {
    resp.ok = true;
    resp.body = body;
  }
  return resp;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

PrivateNetwork::PrivateNetwork() {
  host_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (host_ < 0 || ::unshare(CLONE_NEWNET) != 0) {
    error_ = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    if (host_ >= 0) ::close(host_);
    host_ = -1;
    return;
  }
  // A new namespace's loopback starts down.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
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

Kestrine::Kestrine() : dir_(makeTempDir()) {
  std::filesystem::create_directories(dir_ + "/etc");
}

Kestrine::~Kestrine() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Kestrine::WriteConfig(const std::string& yaml) { WriteFile("etc/kestrine.yaml", yaml); }

void Kestrine::WriteFile(const std::string& name, const std::string& content) {
  std::ofstream(dir_ + "/" + name, std::ios::binary | std::ios::trunc) << content;
}

void Kestrine::Start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // The bind target must exist; an empty directory on the host is all this leaves behind.
  std::filesystem::create_directories("/etc/tarsk-exporter");
  // /var/log is replaced too, so the default log path lands in the test's directory.
  std::filesystem::create_directories(dir_ + "/varlog");
  std::string script = "mount --bind \"$1\" /etc/tarsk-exporter || exit 97; "
                       "mount --bind \"$2\" /var/log || exit 97; " +
                       setup_ + "\nbin=$3; shift 3; exec \"$bin\" \"$@\"";
  std::vector<std::string> argv = {"unshare", "-m",  "--propagation", "private", "/bin/sh", "-c", script, "sh",
                                   dir_ + "/etc", dir_ + "/varlog", KESTRINE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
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
  status_.reset();
  if (posix_spawnp(&pid_, "unshare", &fa, nullptr, cargv.data(), cenv.data()) != 0) {
    pid_ = -1;
    status_ = 127;
  }
  posix_spawn_file_actions_destroy(&fa);
}

bool Kestrine::WaitListening(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = connectTo(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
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

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

bool InOrder(const std::string& text, const std::vector<std::string>& needles) {
  size_t pos = 0;
  for (const auto& n : needles) {
    size_t at = text.find(n, pos);
    if (at == std::string::npos) return false;
    pos = at + n.size();
  }
  return true;
}

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

std::unique_ptr<Kestrine> StartListening(int port, const std::string& config, const std::string& namespaceSetup) {
  auto k = std::make_unique<Kestrine>();
  k->SetNamespaceSetup(namespaceSetup);
  k->WriteConfig(config);
  k->Start();
  EXPECT_TRUE(k->WaitListening(port)) << k->Stderr();
  return k;
}

int Stop(Kestrine& k) {
  k.Signal(SIGTERM);
  return k.Wait().value_or(-1);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace kestrine::e2e
