#include "options.h"

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "record/info_record.h"

namespace quillmark::tool {
namespace {

// Most threads `-j` may ask for; more only contend for the same disk.
constexpr unsigned kMaxJobs = 64;
// Longest --wait, in seconds: a day.
constexpr double kMaxWaitSeconds = 86400;

// A number of seconds as people write one: digits, with a decimal part or
// not. Checked on the text, before the conversion, which would also take
// "nan", "inf", "1e3" and hex ("0x1"), and say of a word only that it is
// out of range.
std::string CheckSeconds(const std::string& text) {
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string part = point == std::string::npos ? std::string() : text.substr(point + 1);
  auto digits = [](const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; };
  if (whole.empty() && part.empty()) return "'" + text + "' is no number of seconds (as 2 or 0.5)";
  if (!digits(whole) || !digits(part)) return "'" + text + "' is no number of seconds (as 2 or 0.5)";
  return {};
}

// A number of jobs: decimal digits alone. Checked before the range, which
// converts first and says of a word ("x"), a fraction or an exponent
// only that it is out of range, and takes hex ("0x2") and spaces.
std::string CheckJobs(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return "'" + text + "' is not a number of jobs (a whole number from 1 to " + std::to_string(kMaxJobs) + ")";
  }
  return {};
}

void AddBatchOptions(CLI::App& command, BatchArguments& batch) {
  // The option text keeps CLI11 from repeating the name as a type ("FILE FILE ...").
  command.add_option("FILE", batch.files, "Files to work on; at least one unless --files-from names them")
      ->option_text("...");
  command.add_option("--files-from", batch.filesFrom,
                     "Read the names of more files from this file, one a line ('-': standard input)")
      ->type_name("LIST");
  command.add_flag("-0,--null", batch.nulSeparated,
                   "Names in --files-from end with a zero byte instead of a newline");
  command.add_option("-j,--jobs", batch.jobs, "Work on this many files at once (1 to 64)")
      ->option_text("N")
      ->check(CLI::Validator(CheckJobs, "N"))
      ->check(CLI::Range(1u, kMaxJobs));
  command.add_flag("-q,--quiet", batch.quiet, "Draw no progress bar");
}

// A pattern option that takes one pattern each time it is given.
void AddPatternOption(CLI::App& command, const char* name, std::vector<std::string>& patterns,
                      const char* help) {
  command.add_option(name, patterns, help)->type_name("GLOB")->allow_extra_args(false);
}

void AddWalkOptions(CLI::App& command, WalkOptions& walk) {
  command.add_flag("-r,--recursive", walk.recursive,
                   "Work on the regular files below each directory named, in sorted order");
  AddPatternOption(command, "--include", walk.include,
                   "With -r, only files whose names match this pattern (repeatable)");
  AddPatternOption(command, "--exclude", walk.exclude,
                   "With -r, leave out files whose names match this pattern (repeatable)");
  AddPatternOption(command, "--exclude-dir", walk.excludeDir,
                   "With -r, enter no directory whose name matches this pattern (repeatable)");
  command.add_flag("-x,--one-file-system", walk.oneFileSystem,
                   "With -r, enter no directory on another file system");
}

void AddKeyOption(CLI::App& command, std::string& keyFile) {
  command.add_option("--key-file", keyFile,
                     "Take the key from the first line of this file (default: QUILLMARK_KEY, else the built-in key)")
      ->type_name("FILE");
}

void AddTextOptions(CLI::App& command, const char* name, std::size_t limit, TextArgument& text,
                    const std::string& help = {}) {
  const std::string plain = std::string("--") + name;
  const std::string hex = plain + "-hex";
  CLI::Option* plainOption = command.add_option(
      plain, text.text,
      help.empty() ? "The " + std::string(name) + " text (up to " + std::to_string(limit) +
                         " bytes; a longer one is cut, with a warning)"
                   : help)
      ->type_name("TEXT");
  command.add_option(hex, text.hex, "The " + std::string(name) + " text as hex digits")
      ->type_name("HEX")
      ->excludes(plainOption);
}

void AddCommonOptions(CLI::App& command, Options& options) {
  command.add_flag("--json", options.json, "One JSON object per file, failures included");
  command.add_flag("--no-guess", options.noGuess,
                   "Take no tail for a record unless its memory names it (as QUILLMARK_GUESS=off); "
                   "every stamp is remembered");
  command.add_option("--wait", options.waitSeconds,
                     "Keep trying a file that another program holds for up to this many seconds (0 to 86400)")
      // Shown as is: the validators would add their own names ("SECONDS:SECONDS:FLOAT").
      ->option_text("SECONDS")
      ->check(CLI::Validator(CheckSeconds, "SECONDS"))
      ->check(CLI::Range(0.0, kMaxWaitSeconds));
  command.add_option("--within", options.within,
                     "Open only names beneath this directory, following no link on the way (given, listed and dumped names)")
      ->type_name("DIR");
  AddKeyOption(command, options.keyFile);
  AddBatchOptions(command, options.batch);
  AddWalkOptions(command, options.batch.walk);
}

void AddPreserveTimesOption(CLI::App& command, Options& options) {
  command.add_flag("-p,--preserve-times", options.preserveTimes,
                   "Keep each file's access and modification times as they were");
}

CLI::App* AddSetCommand(CLI::App& app, Options& options) {
  CLI::App* set = app.add_subcommand("set", "Stamp files with a record (added, or replacing the one they end in)");
  AddTextOptions(*set, "short", kShortFieldSize, options.shortText);
  AddTextOptions(*set, "long", kLongFieldSize, options.longText);
  CLI::Option* append =
      set->add_flag("--append", options.append, "Always add a new record after the last byte");
  set->add_flag("--replace", options.replace,
                "Also replace a short label's record (4 letters or digits or more) that no memory "
                "names; never a shorter one, binary texts or a text file's end")
      ->excludes(append);
  set->add_flag("-n,--dry-run", options.dryRun, "Say what would be done, change nothing");
  set->add_option("--from-json", options.fromJson,
                  "Stamp the files and texts of these JSON lines, as get --json prints them ('-': standard input); not with FILE, --files-from, -r or a text option")
      ->type_name("FILE");
  AddPreserveTimesOption(*set, options);
  AddCommonOptions(*set, options);
  return set;
}

CLI::App* AddRekeyCommand(CLI::App& app, Options& options) {
  CLI::App* rekey = app.add_subcommand(
      "rekey", "Move the record each file ends in from an old key to the new one, in place");
  rekey->add_option("--from-key-file", options.oldKeyFile,
                    "Read the records with the key in the first line of this file (the old key)")
      ->type_name("OLD")
      ->required();
  rekey->add_flag("--force", options.force,
                  "Also move a record too short to tell from noise, and one that reads as a record "
                  "under both keys (which may be one already moved: a second run moves it back)");
  rekey->add_flag("-n,--dry-run", options.dryRun, "Say what would be done, change nothing");
  AddPreserveTimesOption(*rekey, options);
  AddCommonOptions(*rekey, options);
  return rekey;
}

// The subcommands in the order --help lists them.
Subcommands AddSubcommands(CLI::App& app, Options& options) {
  CLI::App* set = AddSetCommand(app, options);

  CLI::App* get = app.add_subcommand("get", "Print each file's texts, one line per file");
  get->add_flag("--force", options.force,
                "Also print the texts of a tail laid out as a record whose texts are not labels");
  AddCommonOptions(*get, options);

  CLI::App* strip = app.add_subcommand("strip", "Remove the record a file ends in");
  AddTextOptions(*strip, "short", kShortFieldSize, options.shortText,
                 "Cut only a record of exactly this short text (with --long's)");
  AddTextOptions(*strip, "long", kLongFieldSize, options.longText,
                 "Cut only a record of exactly this long text (with --short's)");
  strip->add_flag("--force", options.force,
                  "Also remove a short label's record (4 letters or digits or more) that no memory "
                  "names; never a shorter one, binary texts or a text file's end");
  strip->add_flag("-n,--dry-run", options.dryRun, "Say what would be done, change nothing");
  AddPreserveTimesOption(*strip, options);
  AddCommonOptions(*strip, options);

  CLI::App* inspect =
      app.add_subcommand("inspect", "Show each file's last 24 bytes, how they are judged and why");
  AddCommonOptions(*inspect, options);

  return {set, get, strip, inspect, AddRekeyCommand(app, options)};
}

}  // namespace

Subcommands DefineCommandLine(CLI::App& app, Options& options) {
  app.name("quillmark");
  app.description("Stamp files with a short enciphered info record at their end, and read it back.\n"
                  "The key comes from --key-file or QUILLMARK_KEY, else the built-in one.");
  app.set_version_flag("--version", "quillmark " QUILLMARK_VERSION);
  // Before the subcommands are added: each takes this setting from `app`.
  app.require_subcommand(1);
  return AddSubcommands(app, options);
}

std::vector<std::string> ArgumentsForParser(std::vector<std::string> given) {
  std::vector<std::string> arguments;
  bool optionsEnded = false;
  for (std::string& argument : given) {
    if (argument == "--") optionsEnded = true;
    if (!optionsEnded && argument.size() > 3 && argument.compare(0, 2, "--") == 0 &&
        argument.find('=') == argument.size() - 1) {
      argument.pop_back();
      arguments.push_back(argument);
      arguments.emplace_back();
    } else {
      arguments.push_back(std::move(argument));
    }
  }
  return {arguments.rbegin(), arguments.rend()};
}

}  // namespace quillmark::tool
