// The duration and byte-size syntaxes. A parsed duration must print as a text
// that parses back to the same value.

#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "util/byte_size.hpp"
#include "util/duration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrine;
  fuzz::FuzzInput in(data, size);
  std::uint8_t mode = in.Byte();
  std::string_view text = in.Rest();
  if (mode & 1) {
    Result<std::uint64_t> n = util::ParseByteSize(text);
    if (!n) FUZZ_CHECK(!n.error().Message().empty());
    return 0;
  }
  Result<util::Duration> d = util::ParseDuration(text);
  if (!d) {
    FUZZ_CHECK(!d.error().Message().empty());
    return 0;
  }
  std::string shown = util::FormatDuration(*d);
  Result<util::Duration> again = util::ParseDuration(shown);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *d);
  return 0;
}
