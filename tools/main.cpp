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
#include <string>
#include <tuple>
#include <vector>

#include "batch.h"
#include "classlib/file.h"
#include "commands.h"
#include "json_input.h"
#include "key_source.h"
#include "options.h"
#include "platform.h"
#include "record/label_text.h"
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
    const bool read = ReadNameList(list, batch.nulSeparated, files);
    if (list != stdin) std::fclose(list);
    if (!read) throw UsageError{"cannot read the name list " + EscapeForLine(batch.filesFrom)};
  } else if (batch.nulSeparated) {
    throw UsageError{"-0 applies to --files-from, which is missing"};
  }
  // A list with no names in it is a batch of nothing, as `find` matching
  // nothing gives: done, as -r on an empty directory is. Only a command
  // line that names no file and no list is a mistake.
  if (files.empty() && batch.filesFrom.empty()) throw UsageError{"no files given"};
  return files;
}

// The keystream of the key in `keyFile`, or without one of QUILLMARK_KEY
// or the built-in key; `what` names the file in a usage error.
Keystream LoadKeystream(const std::string& keyFile, const char* what = "key file") {
  if (keyFile.empty()) return KeystreamFromEnvironment();
  Keystream keystream;
  KeyFileError error;
  if (!KeystreamFromKeyFile(keyFile.c_str(), keystream, error)) {
    throw UsageError{std::string("cannot use the ") + what + " " + EscapeForLine(keyFile) + ": " +
                     KeyFileProblem(error)};
  }
  return keystream;
}

void Warn(const std::string& message) {
  std::fprintf(stderr, "quillmark: warning: %s\n", message.c_str());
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
BatchOptions BatchOptionsFor(const BatchArguments& batch, std::size_t count, bool changesFiles) {
  BatchOptions options;
  options.jobs = batch.jobs;
  options.showProgress = !batch.quiet && count >= kProgressMinFiles && StderrIsTerminal();
  options.changesFiles = changesFiles;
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
  const bool read = ReadLabelLines(input, lines);
  if (input != stdin) std::fclose(input);
  if (!read) throw UsageError{"cannot read the labels " + EscapeForLine(source)};
  if (lines.empty()) throw UsageError{"no labels in " + EscapeForLine(source)};
  return lines;
}

// A record whose texts the presence rule will not accept is written, as
// set writes it, with a warning that names its line.
void WarnOfLabelLine(const LabelLine& line, bool append) {
  if (!line.error.empty() || line.noRecord) return;
  const std::string where = "line " + std::to_string(line.number) + ": ";
  if (line.shortText.empty() && !append) {
    Warn(where + "the short text is empty, so the record will not be recognised as one");
  }
  for (const auto& [text, name, size] : {std::tuple{&line.shortText, "short", kShortFieldSize},
                                         std::tuple{&line.longText, "long", kLongFieldSize}}) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text->data());
    if (!CheckLabel(bytes, text->size(), size).ok()) {
      Warn(where + "the " + name + " text is no label, so the record will not be recognised as one");
    }
  }
}

// The warnings of every line, in order, then how many lines' records are
// too short to be found again by the presence rule.
void WarnOfLabelLines(const std::vector<LabelLine>& lines, const Keystream& keystream, bool append) {
  std::size_t shortLabels = 0;
  for (const LabelLine& line : lines) {
    WarnOfLabelLine(line, append);
    if (!append && line.error.empty() && !line.noRecord) {
      const RecordBytes record = EncipherRecord(line.shortText.c_str(), line.longText.c_str(), keystream);
      const TailKind kind = JudgeTail(record, kRecordSize, keystream);
      shortLabels += kind == TailKind::weak || kind == TailKind::text_end ? 1 : 0;
    }
  }
  if (shortLabels > 0) {
    Warn(std::to_string(shortLabels) + " of the lines hold texts too short to tell their record from a "
         "file's own bytes (a record needs " + EvidenceNeeded() + "): each is written after the tail its "
         "file ends in unless given --replace");
  }
}

int RunOnLabels(const std::string& source, const BatchArguments& batch, const Request& request,
                bool append) {
  if (!batch.files.empty() || !batch.filesFrom.empty() || batch.nulSeparated || batch.walk.recursive) {
    throw UsageError{"--from-json names the files itself: give no FILE, --files-from, -0 or -r"};
  }
  CheckWalkOptions(batch.walk);
  const std::vector<LabelLine> lines = CollectLabelLines(source);
  WarnOfLabelLines(lines, request.keystream, append);
  std::vector<WalkedName> names;
  names.reserve(lines.size());
  for (const LabelLine& line : lines) names.push_back(WalkedName::AsGiven(line.path));
  const BatchOptions options = BatchOptionsFor(batch, names.size(), !request.dryRun);
  CatchStopSignals();
  // The batch hands the work the entry of `names` itself, whose place is
  // the line's.
  const BatchResult result = RunBatch(names, options, [&](const WalkedName& name, NameKind kind) {
    const LabelLine& line = lines[static_cast<std::size_t>(&name - names.data())];
    Request atLine = request;
    atLine.inputLine = line.number;
    FileReport refused;
    if (line.error.empty() && !line.noRecord && RefusedBeforeOpen(atLine, name.path, kind, refused)) {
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
  const std::vector<WalkedName> names = ExpandNames(CollectFiles(batch), batch.walk, batch.jobs);
  const bool changesFiles = (request.command == Command::set || request.command == Command::strip ||
                             request.command == Command::rekey) &&
                            !request.dryRun;
  const BatchOptions options = BatchOptionsFor(batch, names.size(), changesFiles);
  // From here on a signal lets the files under way finish and be reported.
  CatchStopSignals();
  const BatchResult result = RunBatch(
      names, options, [&](const WalkedName& name, NameKind kind) { return WorkOnName(request, name, kind); });
  return ExitStatusOf(result, names.size());
}

// A text that is no label (binary bytes) makes a record the presence rule
// does not accept; say so before it is written.
void WarnUnlessLabel(const std::string& text, const char* name, std::size_t fieldSize) {
  const LabelCheck check =
      CheckLabel(reinterpret_cast<const unsigned char*>(text.data()), text.size(), fieldSize);
  if (check.ok()) return;
  const char* what = check.fault == LabelFault::control_byte ? "a control byte"
                                                             : "bytes that are neither UTF-8 nor single-byte text";
  Warn(std::string("the ") + name + " text holds " + what + " at index " + std::to_string(check.at) +
       ", so the record will not be recognised as one: get shows it only with --force, strip "
       "removes it only with --force, and a later set adds another record unless given --replace");
}

// A record that the presence rule will not act on by itself, though its
// texts are labels: too few letters, or (texts that fill both fields)
// bytes that read as text under this key. Say so before it is written.
void WarnUnlessFoundAgain(const RecordBytes& record, const Keystream& keystream) {
  const TailKind kind = JudgeTail(record, kRecordSize, keystream);
  if (kind != TailKind::weak && kind != TailKind::text_end) return;
  const std::string why =
      kind == TailKind::weak
          ? "the texts hold " + std::to_string(RecordEvidence(DecipherRecord(record, keystream))) +
                " letters or digits, too few to tell the record from a file's own bytes (it needs " +
                EvidenceNeeded() + ")"
          : std::string("under this key the record's bytes read as text, as a text file's end does");
  Warn(why + ": get reads the record back, but a later set adds another record after it unless "
             "given --replace, and strip and rekey leave it unless given --force");
}

struct GivenTexts {
  std::string shortText;
  std::string longText;
};

// The texts that `set` writes, from its text options, checked and cut.
GivenTexts TextsToWrite(const CLI::App& set, const Options& options) {
  const bool anyText = set.count("--short") + set.count("--short-hex") + set.count("--long") +
                           set.count("--long-hex") > 0;
  if (!anyText) throw UsageError{"set needs --short or --long (or their -hex forms)"};
  GivenTexts texts{RecordText(options.shortText, "short", kShortFieldSize),
                    RecordText(options.longText, "long", kLongFieldSize)};
  if (texts.shortText.empty() && !options.append) {
    Warn("the short text is empty, so the record will not be recognised as one: "
         "a later set adds another record after it, and strip leaves it");
  }
  WarnUnlessLabel(texts.shortText, "short", kShortFieldSize);
  WarnUnlessLabel(texts.longText, "long", kLongFieldSize);
  return texts;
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
                      : options.replace ? Placement::replace_shaped
                                        : Placement::automatic;
  request.handling.keepTimes = options.preserveTimes;
  request.handling.wait = std::chrono::milliseconds(static_cast<std::int64_t>(options.waitSeconds * 1000 + 0.5));
  request.handling.giveUp = [] { return StopSignal() != 0; };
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
  if (request.command == Command::rekey && request.oldKeystream == request.keystream) {
    throw UsageError{"the old key and the new key are the same key"};
  }
  if (request.command == Command::set && !fromJson) {
    request.record = EncipherRecord(texts.shortText.c_str(), texts.longText.c_str(), request.keystream);
    if (!options.append) WarnUnlessFoundAgain(request.record, request.keystream);
  }
  return request;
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
    const Request request = RequestFor(commands, options);
    if (commands.set->parsed() && commands.set->count("--from-json") > 0) {
      return RunOnLabels(options.fromJson, options.batch, request, options.append);
    }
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
