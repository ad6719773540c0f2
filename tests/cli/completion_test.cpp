/*
 * Checks shell completion from three sides: the list the library computes for the words typed so
 * far, the text of the bash and zsh scripts, and a real bash run of the generated function. The
 * list is not narrowed to the typed prefix; the script does that, so the last test joins both
 * halves by running the script against a small program.
 */
#include "cli/completion.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "service_app.hpp"
#include "support/temp_dir.hpp"

namespace kestrine::cli {
namespace {

using testing::ServiceApp;
using support::TempDir;

TEST(CompletionTest, Candidates) {
  const std::string all =
      "--help\n--scrape_uri\n--insecure\n--config\n--rate_limit_interval\n--rate_limit_size\n--use_ratelimit";
  struct Case {
    // With `--config` typed in full the list is empty, while the unfinished `--con` yields all the
    // names unfiltered. `--config=x` as one word equals no option name, so it gets the full list
    // too.
    std::vector<std::string> words;  // typed so far, the program's name left out
    std::string want;
  };
  const Case cases[] = {
      {{}, ""},
      {{""}, ""},
      {{"--"}, all},
      {{"--con"}, all},
      {{"--config"}, ""},
      // Hidden options count as names too.
      {{"--help-man"}, ""},
      {{"--config", "/tm"}, ""},
      {{"--xyz", "foo"}, all},
      {{"--insecure", ""}, ""},
      {{"-c", ""}, ""},
      {{"serve"}, ""},
      // Only the last two words count.
      {{"--xyz", "a", "b"}, ""},
      {{"--config=x"}, all},
  };
  ServiceApp s;
  for (const Case& c : cases) {
    EXPECT_EQ(CompletionCandidates(s.app, c.words), c.want) << ::testing::PrintToString(c.words);
  }
}

TEST(CompletionTest, ZshScriptWrapsTheBashOne) {
  const std::string bash = BashCompletionScript("kestrine");
  ASSERT_TRUE(bash.starts_with("\n_kestrine_bash_autocomplete() {\n"));
  ASSERT_TRUE(bash.ends_with("}\ncomplete -F _kestrine_bash_autocomplete kestrine\n\n"));
  const std::string zsh = ZshCompletionScript("kestrine");
  const std::string head =
      "\n#compdef kestrine\n"
      "autoload -U compinit && compinit\n"
      "autoload -U bashcompinit && bashcompinit\n"
      "\n";
  ASSERT_TRUE(zsh.starts_with(head));
  // The asserts above pin the first character and the two closing newlines. The slice drops that
  // first newline and one of the last two, hence a length of size minus 2.
  EXPECT_EQ(zsh.substr(head.size()), bash.substr(1, bash.size() - 2));
}

// Runs the bash script's function with the words typed so far against a
// stand-in program that records its arguments and answers with candidates.
TEST(CompletionTest, BashScriptAsksTheProgramAndFiltersByTheCurrentWord) {
  if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // The program leaves its arguments in a file beside itself, each ended by `|`, so that a wrongly
  // split or joined word would show.
  const std::string program = dir.Write(
      "prog", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/args\"\nprintf -- '--config\\n--insecure\\n--help'\n");
  // A file written through a stream has no execute permission, and the script has to run this one.
  ASSERT_EQ(chmod(program.c_str(), 0700), 0);
  const std::string script = dir.Write("script", BashCompletionScript("prog"));
  // COMP_WORDS counts from the program's name at 0, so index 3 is `--i`, the word under the
  // cursor.
  const std::string run = dir.Write(
      "run", "source '" + script + "'\nCOMP_WORDS=('" + program +
                 "' -s 'http://h/' --i)\nCOMP_CWORD=3\n_prog_bash_autocomplete\nprintf '%s;' \"${COMPREPLY[@]}\"\n");
  std::string command = "bash --norc --noprofile '" + run + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[256];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  ASSERT_EQ(WEXITSTATUS(pclose(pipe)), 0) << output;
  EXPECT_EQ(output, "--insecure;");
  std::FILE* args = std::fopen(dir.Path("args").c_str(), "r");
  ASSERT_NE(args, nullptr);
  std::string passed;
  while (std::size_t n = std::fread(buf, 1, sizeof buf, args)) passed.append(buf, n);
  std::fclose(args);
  EXPECT_EQ(passed, "--completion-bash|-s|http://h/|--i|");
}

}  // namespace
}  // namespace kestrine::cli
