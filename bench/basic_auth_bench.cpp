// Cost of basic auth per request: a credential that passed before (the
// cache; target at most 5 us), a user's first check (bcrypt at cost 10),
// and a wrong password against an unknown user, which must cost the same.
// Also one full TLS 1.3 handshake on the web configuration's context, both
// sides' CPU, over memory (no sockets).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "webconfig/basic_auth.hpp"
#include "webconfig/tls_context.hpp"
#include "webconfig/tls_fixture.hpp"

namespace {

using kestrine::webconfig::BasicAuth;

// "s3cret" at cost 10, made with Python's crypt module.
constexpr const char* kCost10 = "$2b$10$puPNhglmvmgl6YBm0CLr.e9/6MKCMuONVqmytygPYxhhUIVj1g/Oq";
constexpr const char* kRight = "Basic cHJvbWV0aGV1czpzM2NyZXQ=";  // prometheus:s3cret
constexpr const char* kWrong = "Basic cHJvbWV0aGV1czp3cm9uZw==";  // prometheus:wrong
constexpr const char* kUnknown = "Basic bm9ib2R5OnMzY3JldA==";     // nobody:s3cret

std::vector<kestrine::webconfig::BasicAuthUser> users() { return {{"prometheus", kCost10}}; }

void report(benchmark::State& state, double targetSeconds) {
  state.counters["target_us"] = benchmark::Counter(targetSeconds * 1e6, benchmark::Counter::kAvgThreads);
}

void BM_CachedCheck(benchmark::State& state) {
  BasicAuth auth(users());
  if (!auth.Check(kRight)) state.SkipWithError("the right password was refused");
  for (auto _ : state) benchmark::DoNotOptimize(auth.Check(kRight));
  report(state, 5e-6);
}
BENCHMARK(BM_CachedCheck)->ThreadRange(1, 2)->UseRealTime();

// What an I/O thread runs before it decides to hand the check to a worker.
void BM_CachedQuick(benchmark::State& state) {
  BasicAuth auth(users());
  if (!auth.Check(kRight)) state.SkipWithError("the right password was refused");
  for (auto _ : state) benchmark::DoNotOptimize(auth.Quick(kRight));
  report(state, 5e-6);
}
BENCHMARK(BM_CachedQuick);

void BM_FirstCheck(benchmark::State& state) {
  for (auto _ : state) {
    BasicAuth auth(users());
    benchmark::DoNotOptimize(auth.Check(kRight));
  }
}
BENCHMARK(BM_FirstCheck)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_WrongPassword(benchmark::State& state) {
  BasicAuth auth(users());
  for (auto _ : state) benchmark::DoNotOptimize(auth.Check(kWrong));
}
BENCHMARK(BM_WrongPassword)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_UnknownUser(benchmark::State& state) {
  BasicAuth auth(users());
  for (auto _ : state) benchmark::DoNotOptimize(auth.Check(kUnknown));
}
BENCHMARK(BM_UnknownUser)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FullTlsHandshake(benchmark::State& state) {
  namespace t = kestrine::webconfig::testing;
  const t::Credentials server = t::MakeCredentials("kestrine");
  kestrine::webconfig::TlsServerConfig config;
  config.cert = server.certPem;
  config.key = server.keyPem;
  auto context = kestrine::webconfig::BuildTlsContext(config);
  if (!context) {
    state.SkipWithError(context.error().Message().c_str());
    return;
  }
  for (auto _ : state) {
    t::HandshakeResult r = t::Handshake(kestrine::webconfig::NativeHandle(**context), {.trust = &server});
    if (!r.ok) state.SkipWithError(r.serverError.c_str());
  }
}
BENCHMARK(BM_FullTlsHandshake)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
