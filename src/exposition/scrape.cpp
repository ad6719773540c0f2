#include "exposition/scrape.hpp"

#include <optional>

#include <fmt/core.h>

#include "exposition/compress.hpp"
#include "exposition/content_encoding.hpp"
#include "exposition/format.hpp"

namespace kestrine::exposition {

namespace {

void errorReply(const std::string& message, ScrapeReply& reply) {
  reply.status = 500;
  reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  reply.body = "An error has occurred while serving metrics:\n\n" + message + "\n";
}

std::string errorsText(const std::vector<kestrine::Error>& errors) {
  if (errors.size() == 1) return errors.front().Message();
  std::string text = fmt::format("{} error(s) occurred:", errors.size());
  for (const kestrine::Error& e : errors) {
    text += "\n* ";
    text += e.Message();
  }
  return text;
}

}  // namespace

ScrapeReply Scrape(const MetricsRegistry& registry, std::string_view accept, std::string_view acceptEncoding,
                   const ScrapeContext& scrape) {
  ScrapeReply reply;
  Scrape(registry, accept, acceptEncoding, reply, scrape);
  return reply;
}

void Scrape(const MetricsRegistry& registry, std::string_view accept, std::string_view acceptEncoding,
            ScrapeReply& reply, const ScrapeContext& scrape) {
  const FormatChoice choice = NegotiateFormat(accept);
  const Encoding encoding = NegotiateEncoding(acceptEncoding);
  reply.status = 200;
  reply.headers.clear();
  reply.body.clear();

  // The body goes straight into the reply when it is sent as it is, else
  // into this thread's scratch buffer for the compressor. Both keep their
  // size from one scrape to the next, so a scrape allocates no more for a
  // thousand volumes than for ten.
  thread_local std::string scratch;
  std::string& body = encoding == Encoding::Identity ? reply.body : scratch;
  body.clear();
  if (std::optional<GatherResult> g = registry.GatherEncoded(choice.format, body, scrape)) {
    if (!g->errors.empty()) return errorReply(errorsText(g->errors), reply);
    Encode(choice.format, *g, body);
  }

  reply.headers.emplace_back("Content-Type", ContentType(choice));
  if (encoding == Encoding::Identity) return;
  kestrine::Error err = Compress(encoding, scratch, reply.body);
  if (err) return errorReply(err.Message(), reply);
  reply.headers.emplace_back("Content-Encoding", std::string(EncodingName(encoding)));
}

}  // namespace kestrine::exposition
