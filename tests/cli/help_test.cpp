/*
 * Pins the exact text of the help screen, its flag column and the man page, together with the rule
 * that picks the screen's width. The layout tests render the same application at several widths,
 * so a change to an option's name, default or help text has to be carried through each expected
 * block. The last test compares the generated man page with the one kept in the source tree.
 */
#include "cli/help.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service_app.hpp"
#include "support/files.hpp"

namespace kestrine::cli {
namespace {

using testing::ServiceApp;

// Help text starts at column 32, which leaves 48 columns. "Show context-sensitive help (also try"
// takes 37, and a blank with `--help-long` would make 49, so the line breaks there.
TEST(HelpTest, At80Columns) {
  ServiceApp s;
  // The --config row's first line ends in two blanks.
  const std::string want =
      "usage: kestrine [<flags>]\n"
      "\n"
      "Flags:\n"
      "  -h, --help                    Show context-sensitive help (also try\n"
      "                                --help-long and --help-man).\n"
      "  -s, --scrape_uri=SCRAPE_URI   Scrape URI\n"
      "      --insecure                Ignore server certificate if using https,\n"
      "                                Default: false.\n"
      "  -c, --config=\"/etc/tarsk-exporter/kestrine.yaml\"  \n"
      "                                Configuration file\n"
      "      --rate_limit_interval=1s  rate limit interval\n"
      "      --rate_limit_size=100     rate limit size\n"
      "      --use_ratelimit           use rate limit\n"
      "\n";
  EXPECT_EQ(RenderHelp(s.app, 80), want);
}

// The `--config` row breaks at this width as well, because its flag text runs past column 32 and
// its help has to start on a line of its own. The other help texts fit in the 168 columns left.
TEST(HelpTest, At200ColumnsNothingWrapsButTheWideColumn) {
  ServiceApp s;
  const std::string want =
      "usage: kestrine [<flags>]\n"
      "\n"
      "Flags:\n"
      "  -h, --help                    Show context-sensitive help (also try --help-long and --help-man).\n"
      "  -s, --scrape_uri=SCRAPE_URI   Scrape URI\n"
      "      --insecure                Ignore server certificate if using https, Default: false.\n"
      "  -c, --config=\"/etc/tarsk-exporter/kestrine.yaml\"  \n"
      "                                Configuration file\n"
      "      --rate_limit_interval=1s  rate limit interval\n"
      "      --rate_limit_size=100     rate limit size\n"
      "      --use_ratelimit           use rate limit\n"
      "\n";
  EXPECT_EQ(RenderHelp(s.app, 200), want);
}

// "Configuration file" is exactly 18 characters and stays whole, while "rate limit interval" is 19
// and has to break.
TEST(HelpTest, At50ColumnsLinesBalance) {
  ServiceApp s;
  // 18 columns for the help text.
  const std::string want =
      "usage: kestrine [<flags>]\n"
      "\n"
      "Flags:\n"
      "  -h, --help                    Show\n"
      "                                context-sensitive\n"
      "                                help (also try\n"
      "                                --help-long and\n"
      "                                --help-man).\n"
      "  -s, --scrape_uri=SCRAPE_URI   Scrape URI\n"
      "      --insecure                Ignore server\n"
      "                                certificate if\n"
      "                                using https,\n"
      "                                Default: false.\n"
      "  -c, --config=\"/etc/tarsk-exporter/kestrine.yaml\"  \n"
      "                                Configuration file\n"
      "      --rate_limit_interval=1s  rate limit\n"
      "                                interval\n"
      "      --rate_limit_size=100     rate limit size\n"
      "      --use_ratelimit           use rate limit\n"
      "\n";
  EXPECT_EQ(RenderHelp(s.app, 50), want);
}

// Since the text starts at column 32, none of these widths leaves space for it, and some are zero
// or negative. Words are then put out whole, one to a line, rather than cut or dropped.
TEST(HelpTest, NoRoomForTheHelpColumnGivesOneWordPerLine) {
  ServiceApp s;
  for (int width : {32, 10, 0, -5}) {
    std::string help = RenderHelp(s.app, width);
    EXPECT_NE(help.find("  -h, --help                    Show\n"
                        "                                context-sensitive\n"
                        "                                help\n"),
              std::string::npos)
        << width << "\n"
        << help;
  }
}

// What follows the `=` depends on the kind and the default. A text default is quoted and escaped,
// a duration or integer default stands bare, and without a default the name in capitals takes its
// place. A boolean shows no value even though its default is "false". An option without a short
// letter gets four blanks, so the long names line up.
TEST(HelpTest, FlagColumnPlaceholders) {
  struct Case {
    OptionSpec decl;
    std::string want;
  };
  const Case cases[] = {
      {{"verbose", 'v', ValueKind::kBool, "false", "", false, {}}, "-v, --verbose"},
      {{"name", 0, ValueKind::kText, "", "", false, {}}, "    --name=NAME"},
      {{"path", 'p', ValueKind::kText, "a \"b\"\n", "", false, {}}, "-p, --path=\"a \\\"b\\\"\\n\""},
      {{"wait", 0, ValueKind::kDuration, "", "", false, {}}, "    --wait=WAIT"},
      {{"wait", 0, ValueKind::kDuration, "1m", "", false, {}}, "    --wait=1m"},
      {{"count", 0, ValueKind::kInteger, "-3", "", false, {}}, "    --count=-3"},
  };
  for (const Case& c : cases) EXPECT_EQ(FlagColumn(c.decl), c.want);
}

// The first value counts if the whole of it is a number, with a sign allowed, and then even 0 or
// -5 is passed on unchanged. A blank, a trailing letter, an empty string or a number too big for
// the type falls back to the terminal's width, and a terminal width of 0 falls back to 80.
TEST(HelpTest, TotalWidth) {
  struct Case {
    std::optional<std::string> columns;
    int terminal;
    int want;
  };
  const Case cases[] = {
      {"120", 90, 120}, {"+70", 90, 70},        {"-5", 90, -5},  {"0", 90, 0},
      {"abc", 90, 90},  {" 70", 90, 90},        {"70x", 90, 90}, {"", 90, 90},
      {std::nullopt, 90, 90}, {std::nullopt, 0, 80}, {"99999999999999999999999", 0, 80},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TotalWidth(c.columns, c.terminal), c.want) << c.columns.value_or("<unset>") << " " << c.terminal;
  }
}

// The man page takes no width: help texts stay on one line however long, and options without a
// short letter lose the padding they have on the help screen.
TEST(ManPageTest, Service) {
  ServiceApp s;
  const std::string want =
      ".TH kestrine 1  \"\"\n"
      ".SH \"NAME\"\n"
      "kestrine\n"
      ".SH \"SYNOPSIS\"\n"
      ".TP\n"
      "\\fBkestrine [<flags>]\\fR\n"
      "\n"
      ".SH \"DESCRIPTION\"\n"
      "\n"
      ".SH \"OPTIONS\"\n"
      ".TP\n"
      "\\fB-h, --help\\fR\n"
      "Show context-sensitive help (also try --help-long and --help-man).\n"
      ".TP\n"
      "\\fB-s, --scrape_uri=SCRAPE_URI\\fR\n"
      "Scrape URI\n"
      ".TP\n"
      "\\fB--insecure\\fR\n"
      "Ignore server certificate if using https, Default: false.\n"
      ".TP\n"
      "\\fB-c, --config=\"/etc/tarsk-exporter/kestrine.yaml\"\\fR\n"
      "Configuration file\n"
      ".TP\n"
      "\\fB--rate_limit_interval=1s\\fR\n"
      "rate limit interval\n"
      ".TP\n"
      "\\fB--rate_limit_size=100\\fR\n"
      "rate limit size\n"
      ".TP\n"
      "\\fB--use_ratelimit\\fR\n"
      "use rate limit\n";
  EXPECT_EQ(RenderManPage(s.app), want);
}

// The installed page is written by hand, around the synopsis and options
// that --help-man prints, which it keeps word for word.
TEST(ManPageTest, TheWrittenPageKeepsTheSynopsisAndOptions) {
  ServiceApp s;
  const std::string printed = RenderManPage(s.app);
  // The macro must expand to a string literal, since it is joined to the path at compile time.
  const std::optional<std::string> page = support::ReadFile(KESTRINE_SOURCE_DIR "/docs/man/kestrine.1");
  ASSERT_TRUE(page.has_value());
  const std::size_t synopsis = printed.find(".SH \"SYNOPSIS\"");
  const std::size_t description = printed.find(".SH \"DESCRIPTION\"");
  const std::size_t options = printed.find(".SH \"OPTIONS\"");
  // Both positions must exist before slicing: a missing DESCRIPTION would stretch the synopsis
  // slice to the end of the page, and `substr` throws when its start is `npos`.
  ASSERT_NE(description, std::string::npos);
  ASSERT_NE(options, std::string::npos);
  // The slice stops short of the DESCRIPTION heading, so the written page is free to put its own
  // sections after the synopsis.
  EXPECT_NE(page->find(printed.substr(synopsis, description - synopsis)), std::string::npos);
  // This slice runs to the end of the printed page, so OPTIONS has to stay its last section.
  EXPECT_NE(page->find(printed.substr(options)), std::string::npos);
}

}  // namespace
}  // namespace kestrine::cli
