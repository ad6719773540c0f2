// Accept and Accept-Encoding negotiation. The ranges come out ordered by q,
// and whatever the header says, the Content-Type we send stays one clean
// header value.

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "exposition/accept_header.hpp"
#include "exposition/content_encoding.hpp"
#include "exposition/format.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrine::exposition;
  kestrine::fuzz::FuzzInput in(data, size);
  std::uint8_t mode = in.Byte();
  std::string header(in.Rest());

  if (mode & 1) {
    Encoding e = NegotiateEncoding(header);
    FUZZ_CHECK(e == Encoding::Identity || e == Encoding::Gzip || e == Encoding::Zstd);
    FUZZ_CHECK(!EncodingName(e).empty());
    return 0;
  }
  std::vector<MediaRange> ranges = ParseAccept(header);
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    FUZZ_CHECK(!std::isnan(ranges[i].q));  // NaN would break the ordering
    if (i > 0) FUZZ_CHECK(ranges[i - 1].q >= ranges[i].q);
    (void)ranges[i].Param("escaping");
  }
  FormatChoice choice = NegotiateFormat(header);
  std::string type = ContentType(choice);
  for (unsigned char c : type) FUZZ_CHECK(c >= 0x20 && c < 0x7f);
  return 0;
}
