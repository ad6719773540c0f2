#include "lifecycle/server.hpp"

#include <unistd.h>

#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "lifecycle/service_manager.hpp"
#include "logging/log.hpp"
#include "logging/setup.hpp"

namespace kestrine::lifecycle {

std::unique_ptr<Server> NewServer(const std::string& name, const std::string& version) {
  auto s = std::make_unique<Server>();
  s->Name = name;
  s->Version = version.empty() ? kDefaultVersion : version;
  s->CommonConfig = exporter::DefaultConfig;
  s->promReg = std::make_shared<exposition::MetricsRegistry>();
  return s;
}

void Server::PrintVersion() const { logging::Infof("{} version: {}\n", Name, Version); }

kestrine::Error Server::Run() {
  // Subscribe before the listener binds, so that a signal sent once the port
  // answers is always handled.
  SubscribeSignals();
  std::thread([this] { HandleSignals([this] { Exit(); }, [this] { reloads.Request(); }); }).detach();
  logging::Infof("{} sucessfully setup. SetUp running.", Name);
  logging::Infof("Runing  {}", Name);
  kestrine::Error err = server->ListenAndServe();
  if (err && !err.Is(http::ErrServerClosed)) {
    logging::Errorf("ListenAndServe Error: {}\n", err);
    return err;
  }
  return {};
}

void Server::Exit() {
  std::call_once(callback, [this] { ExitSignal.Fire(); });
}

void Server::Stop() {
  logging::Infof("Stopping Server");
  logging::LogOutput("Shutting down server...");
  kestrine::Error err = server->Shutdown(util::Duration::Seconds(1));
  if (!err) {
    logging::Infof("Server gracefully stopped");
  } else if (err.Is(http::ErrDeadlineExceeded)) {
    logging::Warnf("Server shutdown timed out");
  } else {
    logging::Errorf("Server Shutdown Error: {}", err);
  }
}

kestrine::Error Run(const std::string& name, const std::string& version, int argc, char** argv) {
  logging::InitDefaultLog();
  std::unique_ptr<Server> s = NewServer(name, version);
  s->PrintVersion();
  if (kestrine::Error err = s->SetUp(argc, argv)) {
    logging::Errorf("SetUp error: {}", err);
    return err;
  }
  Server* srv = s.release();  // lives until the process ends; tasks may still hold it
#if defined(__SANITIZE_ADDRESS__)
  __lsan_ignore_object(srv);  // left on purpose, not lost
#endif
  // Does nothing unless systemd started us.
  srv->manager = std::make_unique<ServiceManager>(systemd::ProcessEnvironment(), ::getpid());
  srv->manager->Attach(*srv->server);
  std::thread([srv] {
    if (kestrine::Error err = srv->Run()) {
      logging::Errorf("Run error: {}", err);
      srv->Error = err;
    }
    srv->Exit();
  }).detach();
  srv->ExitSignal.Wait();
  // A reload still reading its files switches nothing now; the stop does
  // not wait for it.
  srv->reloads.Abandon();
  srv->manager->Stopping();
  srv->Stop();
  logging::Infof("Exit exporter server completed");
  return srv->Error;
}

}  // namespace kestrine::lifecycle
