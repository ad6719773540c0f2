/*
 * Tests how request headers are turned into a reply format and a compression. NegotiateFormat
 * reads an Accept header and gives a format plus an escaping scheme, ContentType turns that pair
 * into the reply's header, and NegotiateEncoding reads Accept-Encoding on its own. The tests are
 * tables, one header per row, so a new rule is pinned down by adding a row. The two negotiations
 * treat a bad q differently: in Accept the range stays with q 0, in Accept-Encoding the element is
 * dropped.
 */
#include <gtest/gtest.h>

#include <string>

#include "exposition/content_encoding.hpp"
#include "exposition/format.hpp"

namespace kestrine::exposition {
namespace {

// The media type without its encoding parameter. It has no spaces after the semicolons; one row of
// the table spells out the spaced form, which must be read the same way.
constexpr const char* kProto = "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily";

// `more` is appended as it stands, so it has to bring its own semicolon, as in ";q=0.7".
std::string proto(const char* encoding, const char* more = "") {
  return std::string(kProto) + ";encoding=" + encoding + more;
}

// Ranges are tried from the highest q down until one names a format that can be written; if none
// does, the result is Text. With text/plain at 0.3 and delimited at 0.7, delimited is chosen
// although it comes second.
TEST(NegotiateFormat, ChoosesByPreferenceAmongFormatsWeWrite) {
  const struct {
    // A std::string, because many rows build their header by concatenation with proto().
    std::string accept;
    Format format;
    // The scheme is picked up along the way, even from a range that is passed over. JSON with dots
    // at q 1 is tried first, then text/plain with values at 0.5, so values wins. A range below the
    // chosen one is not reached: dots on text/plain at 0.1 has no effect when delimited at 0.9 is
    // taken.
    const char* escaping;
  } cases[] = {
      {"", Format::Text, "underscores"},
      {"application/openmetrics-text; version=1.0.0,text/plain;version=0.0.4;q=0.5", Format::Text, "underscores"},
      {"text/plain", Format::Text, "underscores"},
      {"text/plain; version=0.0.4; charset=utf-8", Format::Text, "underscores"},
      {proto("delimited"), Format::ProtoDelimited, "underscores"},
      {proto("text"), Format::ProtoText, "underscores"},
      {proto("compact-text"), Format::ProtoCompactText, "underscores"},
      {"application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited",
       Format::ProtoDelimited, "underscores"},
      // Higher q wins whatever the header order.
      {"text/plain;version=0.0.4;q=0.3," + proto("delimited", ";q=0.7"), Format::ProtoDelimited, "underscores"},
      {proto("delimited", ";q=0.2") + ",text/plain;q=0.4", Format::Text, "underscores"},
      // Ranges that name no format we write are passed over.
      {"text/plain;version=1.0.0," + proto("delimited"), Format::ProtoDelimited, "underscores"},
      {"application/vnd.google.protobuf;proto=other;encoding=delimited," + proto("text", ";q=0.1"),
       Format::ProtoText, "underscores"},
      {proto("json") + ",application/json", Format::Text, "underscores"},
      {"*/*", Format::Text, "underscores"},
      {"garbage,,text/plain/x, " + proto("text"), Format::ProtoText, "underscores"},
      // An unreadable q counts as 0.
      {"text/plain;q=abc," + proto("delimited", ";q=0.1"), Format::ProtoDelimited, "underscores"},
      {"text/plain;q=nan," + proto("delimited", ";q=0.1"), Format::ProtoDelimited, "underscores"},
      // Escaping: known schemes on ranges tried up to the choice; the last one counts.
      {"text/plain;version=0.0.4;escaping=allow-utf-8", Format::Text, "allow-utf-8"},
      {"application/openmetrics-text;escaping=dots,text/plain", Format::Text, "dots"},
      {"application/json;escaping=dots,text/plain;q=0.5;escaping=values", Format::Text, "values"},
      {proto("delimited", ";escaping=underscores"), Format::ProtoDelimited, "underscores"},
      {"text/plain;escaping=bogus", Format::Text, "underscores"},
      {"text/plain;escaping=dots;q=0.1," + proto("delimited", ";q=0.9"), Format::ProtoDelimited, "underscores"},
      {"application/json;escaping=values", Format::Text, "values"},
      // Wildcards come after specific types of equal q, so they are not yet seen.
      {"*/*;escaping=dots,text/plain", Format::Text, "underscores"},
      {"text/*;escaping=dots,text/plain", Format::Text, "underscores"},
      {"*/*;escaping=dots,text/plain;q=0.9", Format::Text, "dots"},
  };
  for (const auto& c : cases) {
    const FormatChoice got = NegotiateFormat(c.accept);
    EXPECT_EQ(got.format, c.format) << c.accept;
    EXPECT_EQ(got.escaping, c.escaping) << c.accept;
  }
}

// The escaping parameter comes last and is written out even when it is the default. The charset
// appears only with the plain text format.
TEST(NegotiateFormat, ContentTypes) {
  const struct {
    FormatChoice choice;
    const char* contentType;
  } cases[] = {
      {{Format::Text, "underscores"}, "text/plain; version=0.0.4; charset=utf-8; escaping=underscores"},
      {{Format::Text, "allow-utf-8"}, "text/plain; version=0.0.4; charset=utf-8; escaping=allow-utf-8"},
      {{Format::ProtoDelimited, "underscores"},
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited; "
       "escaping=underscores"},
      {{Format::ProtoText, "dots"},
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text; escaping=dots"},
      {{Format::ProtoCompactText, "values"},
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=compact-text; "
       "escaping=values"},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentType(c.choice), c.contentType);
}

// Equal q is settled by a fixed order, not by the header: "gzip, zstd" and "zstd, gzip" both give
// gzip. An identity that is not listed does not compete, so gzip wins even at 0.001, but when
// listed at 1 it beats gzip at 0.8. A bare "*" puts all on a par and gives identity.
TEST(NegotiateEncoding, HighestQWinsTiesGoToTheEarlierOffer) {
  const struct {
    const char* header;
    // Identity is also the fallback when nothing is acceptable, even if the header refuses it with
    // q=0. A q of 2 is out of range and counts as unreadable, so that gzip is ignored.
    Encoding encoding;
  } cases[] = {
      {"", Encoding::Identity},
      {"gzip", Encoding::Gzip},
      {"zstd", Encoding::Zstd},
      {"gzip;q=0.5, zstd", Encoding::Zstd},
      {"gzip, zstd", Encoding::Gzip},
      {"zstd, gzip", Encoding::Gzip},
      {"zstd;q=1.0, gzip;q=0.999", Encoding::Zstd},
      {" zstd ; q=0.9 , gzip ; q=0.8", Encoding::Zstd},
      {"gzip;q=0", Encoding::Identity},
      {"identity;q=0, gzip;q=0", Encoding::Identity},
      {"gzip;q=0.001, zstd;q=0", Encoding::Gzip},
      {"*", Encoding::Identity},
      {"*;q=0.5, zstd", Encoding::Zstd},
      {"gzip;q=0.8, identity", Encoding::Identity},
      {"br, deflate", Encoding::Identity},
      {"deflate, gzip;q=1.0", Encoding::Gzip},
      {"GZip", Encoding::Gzip},
      {"gzip;level=9", Encoding::Gzip},
      // An element with an unreadable q is ignored.
      {"gzip;q=x, zstd;q=0.2", Encoding::Zstd},
      {"gzip;q=2", Encoding::Identity},
      {",,;q=1,", Encoding::Identity},
  };
  for (const auto& c : cases) EXPECT_EQ(NegotiateEncoding(c.header), c.encoding) << c.header;
}

}  // namespace
}  // namespace kestrine::exposition
