// quillmark: stamp files with an info record, read it, remove it, and show
// how a file's tail is judged. Exit status: 0 when every file was done, 1
// when any file failed, 2 for a usage error (nothing was done then), and
// 128 + the signal's number after a stop signal (SIGINT, SIGTERM, SIGHUP)
// and after a reader of standard output went away (141, as for SIGPIPE).
#include <CLI/CLI.hpp>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "batch.h"
#include "classlib/environment.h"
#include "classlib/file.h"
#include "commands.h"
#include "json_input.h"
#include "key_source.h"
#include "options.h"
#include "platform.h"
#include "record/label_text.h"
#include "record/stamp_memory.h"
#include "record/verdict.h"
#include "text_format.h"
#include "tree_walk.h"

namespace {

using namespace quillmark;
using namespace quillmark::tool;

// Exit statuses, as scripts see them.
constexpr int kExitDone = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;
// A stop signal ends the tool with 128 + its number, as a shell reports it.
constexpr int kExitBySignal = 128;

// Files in a batch from which a progress bar is worth drawing.
constexpr std::size_t kProgressMinFiles = 100;

// A usage error found after parsing: a message and exit status 2.
struct UsageError {
  std::string message;
};

// The walk's options mean nothing without -r; given alone, they are a
// mistake that would otherwise go unnoticed.
void CheckWalkOptions(const WalkOptions& walk) {
  if (walk.recursive) return;
  const char* given = !walk.include.empty()      ? "--include"
                      : !walk.exclude.empty()    ? "--exclude"
                      : !walk.excludeDir.empty() ? "--exclude-dir"
                      : walk.oneFileSystem       ? "-x"
                                                 : nullptr;
  if (given != nullptr) throw UsageError{std::string(given) + " applies to -r, which is missing"};
}

// A list of names or labels that could not be read, or that is UTF-16
// (as Windows PowerShell's ">" and Out-File write by default), is a usage
// error: nothing is done with a part of it. `what` names the input,
// `whose` what of it must be UTF-8.
void CheckInputRead(InputRead read, const std::string& what, const char* whose) {
  switch (read) {
    case InputRead::read: return;
    case InputRead::unreadable: throw UsageError{"cannot read " + what};
    case InputRead::utf16: break;
  }
  throw UsageError{"cannot read " + what + ": it is UTF-16 text (it begins with a UTF-16 byte-order "
                   "mark), and " + whose + " must be UTF-8: write it with -Encoding utf8 in "
                   "PowerShell, or convert it (iconv -f UTF-16 -t UTF-8)"};
}

std::vector<std::string> CollectFiles(const BatchArguments& batch) {
  std::vector<std::string> files = batch.files;
  if (!batch.filesFrom.empty()) {
    std::FILE* list = nullptr;
    if (batch.filesFrom == "-") {
      SetStdinBinary();
      list = stdin;
    } else {
      list = OpenToRead(batch.filesFrom);
      if (list == nullptr) {
        throw UsageError{"cannot open the name list " + EscapeForLine(batch.filesFrom) + ": " +
                         std::strerror(errno)};
      }
    }
    const InputRead read = ReadNameList(list, batch.nulSeparated, files);
    if (list != stdin) std::fclose(list);
    CheckInputRead(read, "the name list " + EscapeForLine(batch.filesFrom), "its names");
  } else if (batch.nulSeparated) {
    throw UsageError{"-0 applies to --files-from, which is missing"};
  }
  // A list with no names in it is a batch of nothing, as `find` matching
  // nothing gives: done, as -r on an empty directory is. Only a command
  // line that names no file and no list is a mistake.
  if (files.empty() && batch.filesFrom.empty()) throw UsageError{"no files given"};
  return files;
}

void Warn(const std::string& message) {
  std::fprintf(stderr, "quillmark: warning: %s\n", message.c_str());
}

// What the cipher makes of any key, in words, for a warning or an error
// about keys that give one keystream.
constexpr const char* kWhichKeyBytesCount =
    "only the first 12 bytes of a key count, a byte of 0x80 or above hides the bytes before it "
    "in its group of four (bytes 1-4, 5-8, 9-12), and the top bit of the 5th byte and the top three "
    "bits of the 9th never count (so the 9th character's case does not)";

// Says when bytes of the key do not count, so that two keys a user tells
// apart are not one key without their knowing.
void WarnOfKeyUse(const KeyUse& use, const std::string& which) {
  if (use.unusedBytes == 0 && use.maskedBytes == 0) return;
  std::string what;
  if (use.unusedBytes != 0) what = std::to_string(use.unusedBytes) + " past the 12th";
  if (use.maskedBytes != 0) {
    if (!what.empty()) what += " and ";
    what += std::to_string(use.maskedBytes) + " hidden by a later byte of 0x80 or above";
  }
  Warn(which + " has bytes that do not count (" + what + "): " + kWhichKeyBytesCount +
       ", so keys that differ only there are one key");
}

// The keystream of the key in `keyFile`, or without one of QUILLMARK_KEY
// or the built-in key; `what` names the file in a usage error.
Keystream LoadKeystream(const std::string& keyFile, const char* what = "key file") {
  KeyUse use;
  if (keyFile.empty()) {
    const Keystream keystream = KeystreamFromEnvironment(&use);
    WarnOfKeyUse(use, std::string("the key in ") + kKeyVariable);
    return keystream;
  }
  Keystream keystream;
  KeyFileError error;
  if (!KeystreamFromKeyFile(keyFile.c_str(), keystream, error, &use)) {
    throw UsageError{std::string("cannot use the ") + what + " " + EscapeForLine(keyFile) + ": " +
                     KeyFileProblem(error)};
  }
  WarnOfKeyUse(use, std::string("the ") + what + " " + EscapeForLine(keyFile));
  return keystream;
}

// The text given as --NAME or --NAME-hex, cut to `limit` bytes as SetInfo
// cuts it, with a warning when that drops bytes.
std::string RecordText(const TextArgument& argument, const char* name, std::size_t limit) {
  std::string text = argument.text;
  if (!argument.hex.empty()) {
    if (!AreHexDigits(argument.hex)) throw UsageError{std::string("--") + name + "-hex: not hex digits"};
    auto bytes = ParseHex(argument.hex);
    if (!bytes) throw UsageError{std::string("--") + name + "-hex: not an even number of hex digits"};
    // A record text ends at its first zero byte, as a C string does; a zero
    // inside would silently drop what follows it, so it is refused.
    if (const auto zero = bytes->find('\0'); zero != std::string::npos) {
      throw UsageError{std::string("--") + name + "-hex: byte " + std::to_string(zero) +
                       " is zero; a record text cannot hold a zero byte"};
    }
    text = std::move(*bytes);
  }
  if (text.size() > limit) {
    std::string message = std::string("the ") + name + " text is " + std::to_string(text.size()) +
                          " bytes long; only its first " + std::to_string(limit) + " are stored";
    if (IsValidUtf8(text) && !IsValidUtf8(std::string_view(text).substr(0, limit))) {
      message += ", which cuts a UTF-8 character in two";
    }
    Warn(message);
    text.resize(limit);
  }
  return text;
}

int Finish(std::size_t failures) {
  ClearOutputError();
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    const int err = OutputErrorCode();
    std::fprintf(stderr, "quillmark: standard output: write error%s%s%s\n", err != 0 ? " (" : "",
                 err != 0 ? SystemMessage(err).c_str() : "", err != 0 ? ")" : "");
    return IsBrokenPipeError(err) ? kExitBySignal + BrokenPipeSignalNumber() : kExitSomeFailed;
  }
  return failures == 0 ? kExitDone : kExitSomeFailed;
}

// After standard output failed: the files under way were finished, and no
// other was started; say so, as after a stop signal. A reader that went
// away ends the tool as SIGPIPE would have (141), any other failure of the
// output (a full disk, an I/O error) is a failure (1).
int OutputFailed(const BatchResult& result, std::size_t total) {
  std::fprintf(stderr, "quillmark: standard output: write error (%s): %zu of %zu files not started\n",
               SystemMessage(result.outputError).c_str(), result.notStarted, total);
  return IsBrokenPipeError(result.outputError) ? kExitBySignal + BrokenPipeSignalNumber()
                                               : kExitSomeFailed;
}

// After a stop signal: every result done is out; say what was left.
int Stopped(const BatchResult& result, std::size_t total) {
  std::fflush(stdout);
  std::fprintf(stderr, "quillmark: stopped by %s: %zu of %zu files not started\n",
               SignalName(result.stopSignal), result.notStarted, total);
  return kExitBySignal + result.stopSignal;
}

// How a batch of `count` names runs: the jobs asked for, a bar on a
// terminal, and, for work that changes files, names of one file in turn
// and each result written out before the next file starts.
// A file reached under several names is changed once, under its first.
BatchOptions BatchOptionsFor(const BatchArguments& batch, std::size_t count, bool changesFiles,
                             const Request& request) {
  BatchOptions options;
  options.jobs = batch.jobs;
  options.showProgress = !batch.quiet && count >= kProgressMinFiles && StderrIsTerminal();
  options.changesFiles = changesFiles;
  if (changesFiles) {
    options.sameFile = [&request](const WalkedName& name, const WalkedName& first) {
      return SameFileAs(request, name.path, first.path);
    };
  }
  return options;
}

// The exit status of a batch of `total` names, and what is left to say.
int ExitStatusOf(const BatchResult& result, std::size_t total) {
  if (result.outputError != 0) return OutputFailed(result, total);
  if (result.stopSignal != 0) return Stopped(result, total);
  return Finish(result.failures);
}

// The input of set --from-json: every line judged, before any file is
// touched. A line in error keeps its place and fails by itself.
std::vector<LabelLine> CollectLabelLines(const std::string& source) {
  std::FILE* input = nullptr;
  if (source == "-") {
    SetStdinBinary();
    input = stdin;
  } else {
    input = OpenToRead(source);
    if (input == nullptr) {
      throw UsageError{"cannot open the labels " + EscapeForLine(source) + ": " + std::strerror(errno)};
    }
  }
  std::vector<LabelLine> lines;
  const InputRead read = ReadLabelLines(input, lines);
  if (input != stdin) std::fclose(input);
  CheckInputRead(read, "the labels " + EscapeForLine(source), "its lines");
  if (lines.empty()) throw UsageError{"no labels in " + EscapeForLine(source)};
  return lines;
}

// Where the presence rule alone would not find a record again, only the
// memory a stamp leaves finds it. What that means, for the warnings; a
// file whose memory cannot be written is named by a warning of its own.
std::string WhereNoMemoryIsKept(bool remember) {
  return remember ? ": only the memory a stamp leaves beside the file (the extended attribute "
                    "user.quillmark) finds it again, and a file that cannot keep one is named below"
                  : " and QUILLMARK_MEMORY turns the memory off: a later set adds another "
                    "record after it and strip leaves it (strip with the record's texts takes it off)";
}

// Why the rule alone would not find `record` again, in words; empty when
// it would.
std::string WhyRuleMisses(const RecordBytes& record, const Keystream& keystream) {
  return MissInWords(quillmark::WhyRuleMisses(record, keystream), record, keystream);
}

// The lines whose records the rule alone would not find again, counted in
// one warning; the lines themselves are written as set writes them.
void WarnOfLabelLines(const std::vector<LabelLine>& lines, const Keystream& keystream, bool append,
                      bool remember) {
  if (append) return;
  // Every record it writes needs its memory then; each that fails is named.
  std::size_t missed = 0;
  for (const LabelLine& line : lines) {
    if (!line.error.empty() || line.noRecord) continue;
    const RecordBytes record = EncipherRecord(line.shortText.c_str(), line.longText.c_str(), keystream);
    if (!WhyRuleMisses(record, keystream).empty()) ++missed;
  }
  if (missed > 0) {
    Warn(std::to_string(missed) + " of the lines hold records that the presence rule alone would not "
         "find again (a short label, an empty short text or binary texts)" + WhereNoMemoryIsKept(remember));
  }
}

// A privileged run that changes files named by a list or a dump, where
// another user could make a name lead elsewhere (a directory on its way
// is theirs, or open to them): said once, with the way to keep names in
// the tree, before any file is touched.
void WarnIfNamesCanLeadAstray(const Request& request, const std::vector<WalkedName>& names) {
  const bool changes = (request.command == Command::set || request.command == Command::strip ||
                        request.command == Command::rekey) && !request.dryRun;
  if (request.within != nullptr || !changes || !RunsPrivileged()) return;
  std::vector<std::string> safe;
  for (const WalkedName& name : names) {
    if (name.directory != nullptr || !name.fault.ok() || !OthersCanRedirect(name.path, safe)) continue;
    Warn("running with privileges on " + EscapeForLine(name.path) +
         ", whose way another user can change: a name can then lead to a file outside the tree; "
         "--within DIR opens only names beneath DIR, following no link");
    return;
  }
}

// Under --within, a name given, listed or dumped that leads outside the
// directory or through a link fails at its place before anything else
// looks at it, so that no look-up follows it (the same-file rule's).
void MarkNamesOutside(const Request& request, std::vector<WalkedName>& names) {
  if (request.within == nullptr) return;
  for (WalkedName& name : names) {
    int osError = 0;
    if (name.directory != nullptr || !name.fault.ok() || ResolvesWithin(*request.within, name.path, osError)) continue;
    name.fault = WalkFault{Status::bad_path, osError};
    name.changed = Changed::outside;
  }
}

int RunOnLabels(const std::string& source, const BatchArguments& batch, const Request& request,
                bool append) {
  if (!batch.files.empty() || !batch.filesFrom.empty() || batch.nulSeparated || batch.walk.recursive) {
    throw UsageError{"--from-json names the files itself: give no FILE, --files-from, -0 or -r"};
  }
  CheckWalkOptions(batch.walk);
  const std::vector<LabelLine> lines = CollectLabelLines(source);
  if (request.handling.guess || !request.handling.remember) {
    WarnOfLabelLines(lines, request.keystream, append, request.handling.remember);
  }
  // A line that stamps nothing (in error, or a file with no record) is no
  // file's first name: it carries a fault the batch knows, and its own
  // report comes from RestoreLabel.
  std::vector<WalkedName> names;
  names.reserve(lines.size());
  for (const LabelLine& line : lines) {
    const bool stamps = line.error.empty() && !line.noRecord;
    names.push_back(WalkedName::AsGiven(line.path, stamps ? WalkFault{} : WalkFault{Status::invalid_argument, 0}));
  }
  MarkNamesOutside(request, names);
  WarnIfNamesCanLeadAstray(request, names);
  BatchOptions options = BatchOptionsFor(batch, names.size(), !request.dryRun, request);
  // A second line for a file stamps it once only: with the same texts it is
  // the same file again; with other texts the two lines disagree, and the
  // later one fails rather than be dropped without a word.
  if (options.sameFile) {
    options.sameFile = [&](const WalkedName& name, const WalkedName& first) {
      const LabelLine& line = lines[static_cast<std::size_t>(&name - names.data())];
      const LabelLine& firstLine = lines[static_cast<std::size_t>(&first - names.data())];
      if (line.shortText == firstLine.shortText && line.longText == firstLine.longText) {
        return SameFileAs(request, name.path, first.path);
      }
      LabelLine disagreeing = line;
      disagreeing.error = "line " + std::to_string(firstLine.number) +
                          " stamps the same file with other texts; this line is left out";
      return RestoreLabel(request, disagreeing);
    };
  }
  CatchStopSignals();
  // The batch hands the work the entry of `names` itself, whose place is
  // the line's.
  const BatchResult result = RunBatch(names, options, [&](const WalkedName& name, NameKind kind) {
    const LabelLine& line = lines[static_cast<std::size_t>(&name - names.data())];
    Request atLine = request;
    atLine.inputLine = line.number;
    FileReport refused;
    const bool opens = line.error.empty() && (!line.noRecord || line.length);
    if (opens && name.changed == Changed::outside) return WorkOnName(atLine, name, kind);
    if (opens && request.within == nullptr && RefusedBeforeOpen(atLine, name.path, kind, refused)) {
      return refused;
    }
    return RestoreLabel(atLine, line);
  });
  return ExitStatusOf(result, names.size());
}

int RunOnFiles(const BatchArguments& batch, const Request& request) {
  CheckWalkOptions(batch.walk);
  // The walk, like the name list, comes before the stop signals are
  // caught: a signal then ends the tool before any file is touched.
  std::vector<WalkedName> names = ExpandNames(CollectFiles(batch), batch.walk, batch.jobs);
  MarkNamesOutside(request, names);
  if (!batch.filesFrom.empty()) WarnIfNamesCanLeadAstray(request, names);
  const bool changesFiles = (request.command == Command::set || request.command == Command::strip ||
                             request.command == Command::rekey) &&
                            !request.dryRun;
  const BatchOptions options = BatchOptionsFor(batch, names.size(), changesFiles, request);
  // From here on a signal lets the files under way finish and be reported.
  CatchStopSignals();
  const BatchResult result = RunBatch(
      names, options, [&](const WalkedName& name, NameKind kind) { return WorkOnName(request, name, kind); });
  return ExitStatusOf(result, names.size());
}

// A record that the presence rule will not find again by itself: say so
// before it is written, and what finds it instead. With guessing off
// every record is found by its memory alone, and only a record whose
// memory fails is warned of.
void WarnUnlessFoundAgain(const RecordBytes& record, const Keystream& keystream, const FileHandling& handling) {
  if (!handling.guess && handling.remember) return;
  const std::string why = handling.guess ? WhyRuleMisses(record, keystream) : "guessing is off";
  if (!why.empty()) Warn(why + WhereNoMemoryIsKept(handling.remember));
}

struct GivenTexts {
  std::string shortText;
  std::string longText;
};

// The texts that `set` writes, from its text options, checked and cut.
GivenTexts TextsToWrite(const CLI::App& command, const Options& options) {
  const bool anyText = command.count("--short") + command.count("--short-hex") + command.count("--long") +
                           command.count("--long-hex") > 0;
  if (!anyText) throw UsageError{"set needs --short or --long (or their -hex forms)"};
  GivenTexts texts{RecordText(options.shortText, "short", kShortFieldSize),
                    RecordText(options.longText, "long", kLongFieldSize)};
  if (texts.shortText.empty() && texts.longText.empty()) {
    throw UsageError{"both texts are empty: a record of two empty texts is 24 zero bytes, which "
                     "nothing tells from a file's own; give --short or --long a text"};
  }
  return texts;
}

// The record that strip --short/--long names: the one a stamp of those
// texts writes, which alone it may cut; none when no text option is given.
std::optional<RecordBytes> NamedRecord(const CLI::App& strip, const Options& options, const Keystream& keystream) {
  const std::size_t given = strip.count("--short") + strip.count("--short-hex") + strip.count("--long") +
                            strip.count("--long-hex");
  if (given == 0) return std::nullopt;
  if (options.force) throw UsageError{"--force guesses at a tail; with --short or --long only their record is cut"};
  const GivenTexts texts = TextsToWrite(strip, options);
  return EncipherRecord(texts.shortText.c_str(), texts.longText.c_str(), keystream);
}

// A setting of the environment that must be on or off, read strictly: a
// value the tool does not know is a mistake it would otherwise act on.
bool SwitchSetting(const char* variable, bool unsetMeans) {
  switch (ReadSwitch(variable)) {
    case Switch::unset: return unsetMeans;
    case Switch::on: return true;
    case Switch::off: return false;
    case Switch::invalid: break;
  }
  std::string value;
  ReadEnvironmentVariable(variable, value);
  throw UsageError{std::string(variable) + " is '" + EscapeForLine(value) +
                   "'; it takes on or off (also 1/0, yes/no, true/false)"};
}

Command CommandOf(const Subcommands& commands) {
  if (commands.set->parsed()) return Command::set;
  if (commands.get->parsed()) return Command::get;
  if (commands.strip->parsed()) return Command::strip;
  if (commands.rekey->parsed()) return Command::rekey;
  return Command::inspect;
}

// The request for the parsed subcommand. The texts are checked before the
// key is read, so that a bad text is the first thing reported.
Request RequestFor(const Subcommands& commands, const Options& options) {
  Request request;
  request.command = CommandOf(commands);
  request.json = options.json;
  request.dryRun = options.dryRun;
  request.force = options.force;
  request.placement = options.append    ? Placement::append
                      : options.replace ? Placement::replace_weak
                                        : Placement::automatic;
  request.handling.keepTimes = options.preserveTimes;
  request.handling.wait = std::chrono::milliseconds(static_cast<std::int64_t>(options.waitSeconds * 1000 + 0.5));
  request.handling.giveUp = [] { return StopSignal() != 0; };
  request.handling.remember = SwitchSetting(kMemoryVariable, true);
  request.handling.guess = SwitchSetting(kGuessVariable, true) && !options.noGuess;
  // get --force only shows texts: it takes no tail for a record to act on.
  if (!request.handling.guess && (options.replace || (options.force && request.command != Command::get))) {
    throw UsageError{std::string(options.replace ? "--replace" : "--force") +
                     " takes a tail that no memory names for a record, which guessing off (" +
                     (options.noGuess ? "--no-guess" : "QUILLMARK_GUESS=off") + ") rules out"};
  }
  const bool fromJson = request.command == Command::set && commands.set->count("--from-json") > 0;
  if (fromJson && commands.set->count("--short") + commands.set->count("--short-hex") +
                          commands.set->count("--long") + commands.set->count("--long-hex") > 0) {
    throw UsageError{"--from-json takes the texts from its lines: give no --short or --long"};
  }
  GivenTexts texts;
  if (request.command == Command::set && !fromJson) texts = TextsToWrite(*commands.set, options);
  if (request.command == Command::rekey) {
    request.oldKeystream = LoadKeystream(options.oldKeyFile, "old key file");
  }
  request.keystream = LoadKeystream(options.keyFile);
  if (request.command == Command::strip) request.named = NamedRecord(*commands.strip, options, request.keystream);
  if (request.command == Command::rekey && request.oldKeystream == request.keystream) {
    throw UsageError{std::string("the old key and the new key give the same keystream, so they are "
                                 "one key: ") + kWhichKeyBytesCount};
  }
  if (request.command == Command::set && !fromJson) {
    request.record = EncipherRecord(texts.shortText.c_str(), texts.longText.c_str(), request.keystream);
    if (!options.append) WarnUnlessFoundAgain(request.record, request.keystream, request.handling);
  }
  return request;
}

// The directory of --within, or a usage error that says why not.
void OpenWithinOrStop(const std::string& path, WithinDirectory& within) {
  WalkFault fault;
  bool supported = true;
  if (OpenWithin(path, within, fault, supported)) return;
  if (!supported) throw UsageError{"--within needs a system that resolves names beneath a directory without "
                                   "following links (Linux 5.6 or later)"};
  throw UsageError{"--within " + EscapeForLine(path) + ": " +
                   (fault.osError == EINVAL ? std::string("give it without \"..\"")
                                            : SystemMessage(fault.osError))};
}

int Run(int argc, char** argv) {
  CLI::App app;
  Options options;
  const Subcommands commands = DefineCommandLine(app, options);
  try {
    std::vector<std::string> arguments = ArgumentsForParser(CommandLineArguments(argc, argv));
    app.parse(arguments);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitDone : kExitUsage;
  }
  try {
    Request request = RequestFor(commands, options);
    WithinDirectory within;
    if (!options.within.empty()) {
      OpenWithinOrStop(options.within, within);
      request.within = &within;
    }
    const bool fromJson = commands.set->parsed() && commands.set->count("--from-json") > 0;
    if (fromJson) return RunOnLabels(options.fromJson, options.batch, request, options.append);
    return RunOnFiles(options.batch, request);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quillmark: %s\n", e.message.c_str());
    return kExitUsage;
  }
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreFileSizeSignal();
  IgnoreBrokenPipeSignal();
  // The tool never changes its own file-size limit: look it up once, not
  // for every file.
  quillmark::LookUpSizeLimitOnlyNow();
  // The tool owns its process: a strip may hold other openers off with a
  // write lease for the moment of its cut, whose break signal it ignores.
  IgnoreLeaseBreakSignal();
  quillmark::CutUnderWriteLease();
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillmark: %s\n", e.what());
    return kExitSomeFailed;
  }
}
