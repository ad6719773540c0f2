/*
 * Turns an argument list into a CheckArgs, runs the volume list and configuration checks into one
 * Report, and answers with findings, a summary and an exit status. CheckMain parses first and
 * returns on a bad command line or a help request before a check runs. RunCheck then appends to
 * two strings instead of printing, and CheckMain writes them to the standard streams once it is
 * done.
 */
#include "check/command.hpp"

#include <cstdio>

#include <fmt/core.h>

#include "check/config_check.hpp"
#include "volume/volume_list.hpp"

namespace kestrine::check {

const char* CheckUsage() {
  return R"(usage: kestrine-check [-c FILE] [--allow-warnings] [-q] [FILE...]

Checks kestrine's volume lists (FILE..., by default /etc/tarsk-exporter/kestrine.yaml)
and, with --config, a configuration file and the web configuration it names, with
kestrine's own decoders. Each finding is printed on standard error as
"file:line: error: ..." or "file:line: warning: ...".

  -c, --config=FILE    also check FILE as kestrine's configuration file
      --allow-warnings exit 0 when kestrine would accept the files, warnings or not
  -q, --quiet          print no summary line
  -h, --help           show this help

Exit status: 0 kestrine would accept the files and nothing is suspicious;
1 it would accept them, with warnings; 2 it would refuse them; 3 a bad command line.
)";
}

Result<CheckArgs> ParseCheckArgs(const std::vector<std::string>& args) {
  CheckArgs out;
  bool files = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is taken as a file name, and after "--" so is every word: `-- -q` checks a file
    // named "-q".
    if (files || a == "-" || !a.starts_with("-")) {
      out.volumeLists.push_back(a);
    } else if (a == "--") {
      files = true;
    } else if (a == "-h" || a == "--help") {
      out.help = true;
    } else if (a == "-q" || a == "--quiet") {
      out.quiet = true;
    } else if (a == "--allow-warnings") {
      out.allowWarnings = true;
    } else if (a == "-c" || a == "--config") {
      // The next word is taken whatever it looks like, so `-c -q` names the file "-q" and leaves
      // quiet unset. The ++i below keeps the loop from reading that word again.
      if (i + 1 == args.size()) return Error::New(fmt::format("{} needs a file", a));
      out.configPath = args[++i];
    } else if (a.starts_with("--config=")) {
      out.configPath = a.substr(9);
    } else if (a.starts_with("-c")) {
      // The exact "-c" was handled above, so at least one character follows here: "-cx.yaml" gives
      // "x.yaml".
      out.configPath = a.substr(2);
    } else {
      return Error::New(fmt::format("unknown option {}", a));
    }
  }
  // Applies also when just a configuration file was given: `-c x.yaml` still checks the list at
  // the fixed path.
  if (out.volumeLists.empty()) out.volumeLists.emplace_back(volume::volumeListPath);
  return out;
}

int RunCheck(const CheckArgs& args, const VolumeListCheck& options, std::string& out, std::string& err) {
  Report report;
  for (const std::string& path : args.volumeLists) CheckVolumeList(path, options, report);
  if (!args.configPath.empty()) CheckConfigFile(args.configPath, report);
  err += report.Render();

  std::size_t errors = 0;
  for (const Finding& f : report.Findings()) errors += f.severity == Severity::Error ? 1 : 0;
  // Whatever is not an error counts as a warning.
  const std::size_t warnings = report.Findings().size() - errors;
  const int status = report.ExitStatus();
  if (!args.quiet) {
    std::string files;
    for (const std::string& p : args.volumeLists) files += (files.empty() ? "" : ", ") + p;
    if (!args.configPath.empty()) files += ", " + args.configPath;
    if (status == 0) {
      out += fmt::format("{}: kestrine would accept them\n", files);
    } else if (status == 1) {
      out += fmt::format("{}: kestrine would accept them, with {} warning{}\n", files, warnings,
                         warnings == 1 ? "" : "s");
    } else {
      out += fmt::format("{}: kestrine would refuse them: {} error{}, {} warning{}\n", files, errors,
                         errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
    }
  }
  // Changed after the summary is built, so the warnings are still reported; status 2 passes
  // through even with allowWarnings.
  return status == 1 && args.allowWarnings ? 0 : status;
}

int CheckMain(int argc, char** argv) {
  // With argc 0 there is no program name to skip, and the range is empty instead of running
  // backwards.
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  Result<CheckArgs> args = ParseCheckArgs(words);
  if (!args) {
    std::fprintf(stderr, "kestrine-check: %s\n%s", args.error().Message().c_str(), CheckUsage());
    return kUsageStatus;
  }
  if (args->help) {
    std::fputs(CheckUsage(), stdout);
    return 0;
  }
  std::string out, err;
  const int status = RunCheck(*args, VolumeListCheck{}, out, err);
  std::fputs(err.c_str(), stderr);
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  return status;
}

}  // namespace kestrine::check
