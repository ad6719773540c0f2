#include "exposition/scrape.hpp"

#include <fmt/core.h>

#include "exposition/compress.hpp"
#include "exposition/content_encoding.hpp"
#include "exposition/format.hpp"

namespace kestrine::exposition {

namespace {

// Past this the per-thread scratch buffer is released after use, so that one
// huge scrape does not pin its memory for the thread's lifetime.
constexpr std::size_t kMaxKeptScratch = 4 << 20;

ScrapeReply errorReply(const std::string& message) {
  ScrapeReply reply;
  reply.status = 500;
  reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  reply.body = "An error has occurred while serving metrics:\n\n" + message + "\n";
  return reply;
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

ScrapeReply Scrape(const Registry& registry, std::string_view accept, std::string_view acceptEncoding) {
  const GatherResult g = registry.Gather();
  if (!g.errors.empty()) return errorReply(errorsText(g.errors));

  const FormatChoice choice = NegotiateFormat(accept);
  const Encoding encoding = NegotiateEncoding(acceptEncoding);
  ScrapeReply reply;
  reply.headers.reserve(2);
  reply.headers.emplace_back("Content-Type", ContentType(choice));
  if (encoding == Encoding::Identity) {
    Encode(choice.format, g, reply.body);
    return reply;
  }

  thread_local std::string scratch;
  scratch.clear();
  Encode(choice.format, g, scratch);
  kestrine::Error err = Compress(encoding, scratch, reply.body);
  if (scratch.capacity() > kMaxKeptScratch) std::string().swap(scratch);
  if (err) return errorReply(err.Message());
  reply.headers.emplace_back("Content-Encoding", std::string(EncodingName(encoding)));
  return reply;
}

}  // namespace kestrine::exposition
