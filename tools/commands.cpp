#include "commands.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <string_view>

#include "platform.h"
#include "record/label_text.h"
#include "record/verdict.h"
#include "text_format.h"
#include "report.h"

namespace quillmark::tool {
namespace {

// Returns a view, not a copy: the bytes must outlive it. The length is explicit, so nothing here
// looks for a terminating zero.
std::string_view AsText(const char* data, std::size_t length) { return {data, length}; }

// How the core opens a file: the name it opens (the path, or an entry of
// the directory `handling` names) and its handling.
struct Opening {
  const char* name;
  const FileHandling& handling;
  // Below a directory of the walk, whose handle OpenWalkedDirectory gave.
  bool walked = false;
};

constexpr const char* kFileChanged =
    "changed since the walk found it (a link or another file took its name); left alone";
constexpr const char* kDirectoryChanged =
    "a directory on its path changed since the walk entered it (moved, removed, or a link or another "
    "file took its name); left alone";

// Why a name under --within is left alone.
std::string OutsideWithin(const Request& request) {
  return "leads outside " + EscapeForLine(request.within->given) +
         " (--within) or through a link on its way; left alone";
}

// No bounds check: offset plus size must stay within the tail. The view points into `tail` and is
// valid only as long as that object.
std::string_view FieldBytes(const RecordBytes& tail, std::size_t offset, std::size_t size) {
  return {reinterpret_cast<const char*>(tail.data() + offset), size};
}

std::string_view ShortText(const RecordTexts& texts) {
  return AsText(texts.shortText.data(), texts.shortLength);
}
std::string_view LongText(const RecordTexts& texts) {
  return AsText(texts.longText.data(), texts.longLength);
}

// A failed operation: as FailedWith, and for a file the walk found that
// something else took the place of, that it was left alone.
FileReport Failed(const Request& request, const std::string& path, const Outcome& outcome,
                  const Opening& opening) {
  if (opening.handling.below.beneath && (outcome.osError == ELOOP || outcome.osError == EXDEV)) {
    return FailedBecause(request, path, OutsideWithin(request), outcome.osError);
  }
  if (opening.walked && IsReplacedEntryError(outcome.osError)) {
    return FailedBecause(request, path, kFileChanged, outcome.osError);
  }
  return FailedWith(request, path, outcome.status, outcome.osError);
}

FileReport SetFile(const Request& request, const std::string& path, const Opening& opening);

// The core's work on the file, tried once more when its open found no
// descriptor left: the directories this thread keeps for the walk give
// theirs back first, but for the one the file is opened below. The core
// opens nothing after the file itself, so the failed try touched nothing.
template <typename Call>
Outcome WithDescriptors(const Opening& opening, Call call) {
  Outcome outcome = call();
  if (!outcome.ok() && IsOutOfDescriptorsError(outcome.osError) && ReleaseWalkedDirectories(opening.walked)) {
    outcome = call();
  }
  return outcome;
}

std::string Bytes(std::uint64_t length) { return std::to_string(length) + " bytes"; }

// A line of a dump that found no record: the file is only looked at, and
// one that has changed length since is said to differ.
FileReport CheckUnstamped(const Request& request, const std::string& path, const Opening& opening,
                          std::uint64_t dumpLength) {
  Trailer trailer;
  const Outcome outcome = WithDescriptors(opening, [&] {
    return ReadTrailer(opening.name, FileAccess::shared, trailer, opening.handling);
  });
  if (!outcome.ok()) return Failed(request, path, outcome, opening);
  if (trailer.fileLength == dumpLength) return ActionReport(request, path, "no-record");
  return FailedBecause(request, path,
                       "is " + Bytes(trailer.fileLength) + " long where the dump found " + Bytes(dumpLength) +
                           " and no record: it changed since; left as it is",
                       0);
}

// A line of a dump: the state it found put back exactly where the file is
// in it or has only lost that record; a line that does not say the
// file's length leaves a file that ends in its record, and stamps any
// other as set would.
FileReport RestoreFile(const Request& request, const std::string& path, const Opening& opening) {
  const LabelLine& line = *request.restoring;
  if (line.noRecord) return CheckUnstamped(request, path, opening, *line.length);
  const Outcome outcome = WithDescriptors(opening, [&] {
    return RestoreRecord(opening.name, request.record, line.length.value_or(kAnyLength), request.keystream,
                         request.dryRun, opening.handling, line.below);
  });
  if (!outcome.ok()) return Failed(request, path, outcome, opening);
  if (outcome.action == Action::none) return ActionReport(request, path, "unchanged", outcome);
  if (outcome.action == Action::appended) {
    return ActionReport(request, path, request.dryRun ? "would-add" : "added", outcome);
  }
  if (line.length) {
    const std::uint64_t length = *line.length;
    return FailedBecause(request, path,
                         "is " + Bytes(outcome.fileLength) + " long" +
                             (outcome.fileLength == length ? " but ends in other bytes" : "") +
                             ", in neither state the dump knows (" + Bytes(length) +
                             " ending in its record, or " + Bytes(length - kRecordSize) +
                             " with it stripped); left as it is",
                         0);
  }
  Request stamp = request;
  stamp.restoring = nullptr;
  return SetFile(stamp, path, opening);
}

FileReport SetFile(const Request& request, const std::string& path, const Opening& opening) {
  if (request.restoring != nullptr) return RestoreFile(request, path, opening);
  const Outcome outcome = WithDescriptors(opening, [&] {
    return StampRecord(opening.name, request.record, request.keystream, request.placement, request.dryRun,
                       opening.handling);
  });
  if (!outcome.ok()) return Failed(request, path, outcome, opening);
  const bool replaced = outcome.action == Action::replaced;
  const char* action = request.dryRun ? (replaced ? "would-replace" : "would-add")
                                      : (replaced ? "replaced" : "added");
  return ActionReport(request, path, action, outcome);
}

// A tail that reads as a short label is left as it is, as a file that ends
// in no record is: neither is an error, but the line says which it was.
FileReport StripFile(const Request& request, const std::string& path, const Opening& opening) {
  const Outcome outcome = WithDescriptors(opening, [&] {
    return StripRecord(opening.name, request.keystream, request.force, request.dryRun, opening.handling,
                       request.named ? &*request.named : nullptr);
  });
  if (!outcome.ok()) return Failed(request, path, outcome, opening);
  const bool readsAsLabels = outcome.remembered || ReadsAsLabels(outcome.kind);
  const char* action = outcome.action == Action::removed ? (request.dryRun ? "would-strip" : "stripped")
                       : request.named && readsAsLabels  ? "other-record"
                       : request.named                   ? "no-record"
                       : !opening.handling.guess && readsAsLabels ? "unremembered"
                       : outcome.kind == TailKind::weak  ? "weak-record"
                                                         : "no-record";
  return ActionReport(request, path, action, outcome);
}

// A file whose tail is no record under the old key is not the file asked
// for (the key is wrong, or it was never stamped): a failure, not a skip.
// A record under the new key and none under the old is one already moved,
// by an earlier run or under another of the file's names: done.
FileReport RekeyFile(const Request& request, const std::string& path, const Opening& opening) {
  const Outcome outcome = WithDescriptors(opening, [&] {
    return RekeyRecord(opening.name, request.oldKeystream, request.keystream, request.force, request.dryRun,
                       opening.handling);
  });
  if (!outcome.ok()) return Failed(request, path, outcome, opening);
  switch (outcome.action) {
    case Action::rekeyed:
      return ActionReport(request, path, request.dryRun ? "would-rekey" : "rekeyed", outcome);
    case Action::ambiguous:
      return FailedBecause(request, path,
                           "reads as a record under both keys, so it may be one already moved; "
                           "left as it is (--force moves it)",
                           0);
    default: break;
  }
  if (outcome.newKeyRemembered || (opening.handling.guess && outcome.newKeyKind == TailKind::record)) {
    return ActionReport(request, path, "already-rekeyed");
  }
  if (!opening.handling.guess && ReadsAsLabels(outcome.kind)) {
    return FailedBecause(request, path,
                         "no memory names the tail under the old key, and with guessing off it is "
                         "the file's own; left as it is",
                         0);
  }
  if (outcome.kind == TailKind::weak) {
    return FailedBecause(request, path,
                         "the record under the old key is too short to tell from the file's own "
                         "bytes, and no memory of it was kept; left as it is",
                         0);
  }
  return FailedBecause(request, path, "no record under the old key", 0);
}


FileReport GetFile(const Request& request, const std::string& path, const Opening& opening) {
  // --force shows the texts of a record-shaped tail too, which is how a
  // record written with binary texts is read.
  RecordTexts texts;
  std::vector<RecordBytes> below;
  const Outcome outcome = WithDescriptors(opening, [&] {
    return ReadRecord(opening.name, request.keystream, request.force, texts, opening.handling,
                      request.json ? &below : nullptr);
  });
  if (!outcome.ok()) return Failed(request, path, outcome, opening);
  if (!request.json) {
    return Line(EscapeForLine(path) + "\t" + EscapeForLine(ShortText(texts)) + "\t" +
                EscapeForLine(LongText(texts)));
  }
  JsonObject object;
  object.Text("path", path);
  // How the record is known: the memory the stamp left, the presence rule
  // (where guessing is on), or neither (a short label read back, but no
  // record to act on in place). The length lets a restore put back
  // exactly this state.
  const bool isRecord = outcome.remembered || (opening.handling.guess && outcome.kind == TailKind::record);
  object.Bool("record", isRecord);
  object.Text("evidence", EvidenceName(outcome.kind, outcome.remembered));
  object.Text("short", ShortText(texts));
  object.Text("long", LongText(texts));
  object.Number("length", static_cast<std::int64_t>(outcome.fileLength));
  // The records stacked under it, as the file holds them, oldest first:
  // what a restore needs to put back a file stripped more than once.
  if (!below.empty()) {
    std::string stack;
    for (const RecordBytes& record : below) stack += ToHex(FieldBytes(record, 0, kRecordSize));
    object.Text("below_hex", stack);
  }
  return Line(std::move(object).Finish());
}

// ---- inspect --------------------------------------------------------------

// Which layout rule the last 24 bytes break, in words.
std::string ShapeFault(const RecordBytes& tail) {
  const FieldShape shortField = ShortFieldShape(tail);
  const FieldShape longField = LongFieldShape(tail);
  if (shortField.run == 0) return "byte 0, the first of the short field, is zero";
  if (shortField.firstStray < kShortFieldSize) {
    return "byte " + std::to_string(kShortFieldOffset + shortField.firstStray) +
           " is nonzero but follows a zero byte in the short field";
  }
  return "byte " + std::to_string(kLongFieldOffset + longField.firstStray) +
         " is nonzero but follows a zero byte in the long field";
}

// Why one deciphered text is not a label; empty when it is one.
std::string LabelFaultOf(const char* name, std::string_view text, std::size_t fieldSize) {
  // Read as unsigned char so that a byte such as 0xff is not sign-extended when it is widened for
  // printing.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const LabelCheck check = CheckLabel(bytes, text.size(), fieldSize);
  if (check.ok()) return {};
  std::string fault = std::string("the ") + name + " text deciphers to ";
  if (check.fault == LabelFault::control_byte) {
    // "0x" with two digits and the terminator takes 5 bytes, so 8 are enough for any byte value. A
    // byte 7 at index 2 ends up as "a control byte (0x07) at index 2".
    char value[8];
    std::snprintf(value, sizeof value, "0x%02x", static_cast<unsigned>(bytes[check.at]));
    fault += std::string("a control byte (") + value + ")";
  } else {
    fault += "neither UTF-8 nor single-byte text";
  }
  return fault + " at index " + std::to_string(check.at);
}

// Meant for a not_text tail, where at least one of the two texts has a fault. The "; " is added
// only when both have one.
std::string TextFault(const RecordTexts& texts) {
  const std::string shortFault = LabelFaultOf("short", ShortText(texts), kShortFieldSize);
  const std::string longFault = LabelFaultOf("long", LongText(texts), kLongFieldSize);
  std::string faults = shortFault;
  if (!shortFault.empty() && !longFault.empty()) faults += "; ";
  return "laid out as a record, but " + faults + longFault;
}

// The rule that holds or fails for `kind`, in words, without "yes"/"no".
std::string KindReason(TailKind kind, const Trailer& trailer, const RecordTexts& texts) {
  switch (kind) {
    case TailKind::too_short:
      return "the file is shorter than " + std::to_string(kRecordSize) + " bytes";
    case TailKind::not_shaped: return ShapeFault(trailer.tail);
    case TailKind::text_end:
      return "laid out as a record, but the bytes themselves are text, the end of a text file";
    case TailKind::not_text: return TextFault(texts);
    case TailKind::weak:
    case TailKind::record: break;
  }
  const std::string shape = "a short field of " + std::to_string(ShortFieldShape(trailer.tail).run) +
                            " nonzero bytes and a long field of " +
                            std::to_string(LongFieldShape(trailer.tail).run) +
                            ", each followed only by zero bytes, and both texts read as labels";
  const std::string letters = std::to_string(RecordEvidence(texts)) + " letters or digits";
  if (kind == TailKind::weak) {
    return shape + ", but with " + letters + ", too few to tell from a file's own bytes (" +
           "a record needs " + EvidenceNeeded() + ")";
  }
  return shape + " with " + letters;
}

const char* KindName(TailKind kind) {
  switch (kind) {
    case TailKind::too_short: return "too-short";
    case TailKind::not_shaped: return "not-shaped";
    case TailKind::text_end: return "text-end";
    case TailKind::not_text: return "not-text";
    case TailKind::weak: return "weak-record";
    case TailKind::record: break;
  }
  return "record";
}

// For a file of 100 bytes, adding gives offset 100 and a new length of 124, replacing gives offset
// 76 and leaves 100. `replaces` may be true only when the file holds at least kRecordSize bytes,
// because the subtraction is unsigned and would wrap round. `isRecord` changes only the wording.
std::string WhatSetDoes(const Trailer& trailer, bool replaces, bool isRecord) {
  const std::uint64_t length = trailer.fileLength;
  if (!replaces) {
    return "would add a record at offset " + std::to_string(length) + "; the length grows to " +
           std::to_string(length + kRecordSize);
  }
  return std::string("would replace ") + (isRecord ? "the record" : "the last 24 bytes") +
         " at offset " + std::to_string(length - kRecordSize) + "; the length stays " +
         std::to_string(length);
}

// A file of 124 bytes is cut at offset 100, which is also its new length. As in WhatSetDoes,
// `cuts` requires a file of at least kRecordSize bytes.
std::string WhatStripDoes(const Trailer& trailer, bool cuts, bool isRecord) {
  if (!cuts) return "would leave the file as it is";
  const std::uint64_t start = trailer.fileLength - kRecordSize;
  return std::string("would cut ") + (isRecord ? "the record" : "the last 24 bytes") +
         " at offset " + std::to_string(start) + "; the length shrinks to " + std::to_string(start);
}

struct Inspection {
  bool guess = true;        // guessing on: the rule decides unremembered tails
  Trailer trailer;
  TailKind kind = TailKind::too_short;
  bool remembered = false;  // the file's memory names the tail
  bool forcible = false;    // --force and --replace act on it (TakenAsRecord)
  RecordTexts texts;  // what GetInfo hands out: deciphered whatever the tail is
  std::string tailHex;
  std::string reason;
};

std::string InspectionLines(const std::string& path, const Inspection& seen) {
  const bool isRecord = seen.remembered || (seen.guess && seen.kind == TailKind::record);
  const bool forced = isRecord || (seen.guess && seen.forcible);
  std::string out;
  out += "file:          " + EscapeForLine(path) + "\n";
  out += "length:        " + std::to_string(seen.trailer.fileLength) + " bytes\n";
  out += "tail:          " + (seen.tailHex.empty() ? std::string("(none)") : seen.tailHex) + "\n";
  out += std::string("record:        ") + (seen.kind == TailKind::record ? "yes: "
                                            : seen.kind == TailKind::weak ? "weak: "
                                                                          : "no: ") +
         seen.reason + "\n";
  out += std::string("memory:        ") +
         (seen.remembered ? "names this tail: the record a stamp wrote here"
                          : "none that names this tail") + "\n";
  out += "set:           " + WhatSetDoes(seen.trailer, isRecord, isRecord) + "\n";
  out += "set --replace: " + WhatSetDoes(seen.trailer, forced, isRecord) + "\n";
  out += "strip:         " + WhatStripDoes(seen.trailer, isRecord, isRecord) + "\n";
  out += "strip --force: " + WhatStripDoes(seen.trailer, forced, isRecord) + "\n";
  out += "short:         \"" + EscapeForLine(ShortText(seen.texts), true) + "\"\n";
  out += "long:          \"" + EscapeForLine(LongText(seen.texts), true) + "\"\n";
  return out;
}

std::string InspectionObject(const std::string& path, const Inspection& seen) {
  JsonObject object;
  object.Text("path", path);
  object.Number("length", static_cast<std::int64_t>(seen.trailer.fileLength));
  object.Text("tail_hex", seen.tailHex);
  object.Text("kind", KindName(seen.kind));
  object.Text("reason", seen.reason);
  object.Bool("remembered", seen.remembered);
  object.Text("set", seen.remembered || (seen.guess && seen.kind == TailKind::record) ? "replace" : "append");
  object.Text("short", ShortText(seen.texts));
  object.Text("long", LongText(seen.texts));
  return std::move(object).Finish() + "\n";
}

FileReport InspectFile(const Request& request, const std::string& path, const Opening& opening) {
  Inspection seen;
  const Outcome outcome = WithDescriptors(opening, [&] {
    return ExamineTail(opening.name, request.keystream, seen.trailer, opening.handling);
  });
  if (!outcome.ok()) return Failed(request, path, outcome, opening);
  const RecordBytes& tail = seen.trailer.tail;
  seen.guess = opening.handling.guess;
  seen.kind = outcome.kind;
  seen.remembered = outcome.remembered;
  seen.forcible = TakenAsRecord(tail, seen.kind, true, request.keystream);
  if (seen.kind != TailKind::too_short) {
    seen.texts = DecipherRecord(tail, request.keystream);
    // The hex digits of the two fields, the text form with a bar between them.
    seen.tailHex = request.json ? ToHex(FieldBytes(tail, 0, kRecordSize))
                                : ToHex(FieldBytes(tail, kShortFieldOffset, kShortFieldSize), " ") +
                                      " | " + ToHex(FieldBytes(tail, kLongFieldOffset, kLongFieldSize), " ");
  }
  seen.reason = KindReason(seen.kind, seen.trailer, seen.texts);
  FileReport report;
  report.out = request.json ? InspectionObject(path, seen) : InspectionLines(path, seen);
  return report;
}

FileReport Dispatch(const Request& request, const std::string& path, const Opening& opening) {
  switch (request.command) {
    case Command::set: return SetFile(request, path, opening);
    case Command::get: return GetFile(request, path, opening);
    case Command::strip: return StripFile(request, path, opening);
    case Command::rekey: return RekeyFile(request, path, opening);
    case Command::inspect: break;
  }
  return InspectFile(request, path, opening);
}

// A file the walk found, opened as its directory's entry: a link or
// another file in its place, or in the place of a directory on its path,
// is left alone, whatever it leads to.
FileReport WorkBelow(const Request& request, const WalkedName& name) {
  std::intptr_t directory = -1;
  WalkFault fault;
  bool changed = false;
  if (!OpenWalkedDirectory(name.directory, directory, fault, changed)) {
    if (changed) return FailedBecause(request, name.path, kDirectoryChanged, fault.osError);
    return FailedWith(request, name.path, fault.status, fault.osError);
  }
  FileHandling handling = request.handling;
  handling.below = OpenBelow{directory, name.identity.device, name.identity.index};
  return Dispatch(request, name.path, Opening{name.EntryName(), handling, true});
}

// A name too long for the system to take whole, as a walk prints one and
// a dump of it holds: opened as the entry of its directory, which is
// opened a part at a time. A link at its end is not followed there, as a
// name opened whole would have it followed: it is refused, saying so.
FileReport WorkOnLongName(const Request& request, const std::string& path) {
  DirectoryOfName opened;
  WalkFault fault;
  if (!OpenDirectoryOfName(path, opened, fault)) return FailedWith(request, path, fault.status, fault.osError);
  struct Closer {
    std::intptr_t handle;
    ~Closer() { CloseDirectoryHandle(handle); }
  } closer{opened.handle};
  if (opened.entryIsLink) {
    return FailedBecause(request, path,
                         "a name this long (" + std::to_string(path.size()) +
                             " bytes, more than the system takes whole) is opened below its directory, "
                             "where the symbolic link it ends in is not followed: give the name it leads to",
                         0);
  }
  FileHandling handling = request.handling;
  handling.below = OpenBelow{opened.handle, opened.entry.device, opened.entry.index};
  return Dispatch(request, path, Opening{path.c_str() + opened.entryAt, handling});
}

// A name under --within that is not one the walk found: opened beneath the
// directory, with no link followed on any part of the way.
FileReport WorkWithin(const Request& request, const std::string& path) {
  std::string below;
  if (!PathWithin(*request.within, path, below)) return FailedBecause(request, path, OutsideWithin(request), 0);
  if (below.empty()) return FailedWith(request, path, Status::not_regular_file, DirectoryErrorCode());
  FileHandling handling = request.handling;
  handling.below.directory = request.within->handle;
  handling.below.beneath = true;
  return Dispatch(request, path, Opening{below.c_str(), handling});
}

// Whether the start of the walk that found `name` lies beneath the
// --within directory, by a way with no link on it: every later open of
// the walk's directories is checked against that start's identity. The
// last start a thread checked is kept, as most names share one.
bool WalkStartWithin(const Request& request, const WalkedName& name) {
  std::shared_ptr<const WalkedDirectory> start = name.directory;
  while (start->parent != nullptr) start = start->parent;
  thread_local std::shared_ptr<const WalkedDirectory> t_checked;
  thread_local const WithinDirectory* t_within = nullptr;
  thread_local bool t_inside = false;
  if (t_checked != start || t_within != request.within) {
    std::string below;
    t_inside = PathWithin(*request.within, start->name, below) &&
               DirectoryWithinIs(*request.within, below, start->identity);
    t_checked = start;
    t_within = request.within;
  }
  return t_inside;
}

}  // namespace


FileReport SameFileAs(const Request& request, const std::string& path, const std::string& first) {
  if (!request.json) return Line("same-file " + EscapeForLine(path));
  JsonObject object;
  object.Text("path", path);
  object.Text("action", "same-file");
  object.Text("same_as", first);
  return Line(std::move(object).Finish());
}


// A name that leads to a directory, device, pipe or socket fails before
// anything opens it: opening a FIFO, even without blocking, would release
// a writer blocked on its other end (to be killed by SIGPIPE) or wake a
// reader with end-of-file; opening a device can rewind a tape. The look-up
// is the one the batch made for the order of names of one file, else one
// of its own. A name that cannot be looked up goes on to the work, whose
// open says why.
bool RefusedBeforeOpen(const Request& request, const std::string& path, NameKind kind,
                       FileReport& report) {
  if (kind == NameKind::unknown && path.find('\0') == std::string::npos) kind = KindOfName(path.c_str());
  if (kind != NameKind::directory && kind != NameKind::other) return false;
  report = FailedWith(request, path, Status::not_regular_file,
                      kind == NameKind::directory ? DirectoryErrorCode() : NotRegularFileErrorCode());
  return true;
}

FileReport WorkOnName(const Request& request, const WalkedName& name, NameKind kind) {
  if (name.changed == Changed::outside) return FailedBecause(request, name.path, OutsideWithin(request), name.fault.osError);
  if (name.changed != Changed::nothing) {
    return FailedBecause(request, name.path, name.changed == Changed::file ? kFileChanged : kDirectoryChanged,
                         name.fault.osError);
  }
  if (!name.fault.ok()) return FailedWith(request, name.path, name.fault.status, name.fault.osError);
  if (name.directory != nullptr) {
    // The walk found a regular file: only its own open below the directory is asked.
    try {
      if (request.within != nullptr && !WalkStartWithin(request, name)) {
        return FailedBecause(request, name.path, OutsideWithin(request), 0);
      }
      return WorkBelow(request, name);
    } catch (const std::bad_alloc&) {
      return FailedWith(request, name.path, Status::out_of_memory);
    }
  }
  FileReport refused;
  if (request.within == nullptr && RefusedBeforeOpen(request, name.path, kind, refused)) return refused;
  return Work(request, name.path);
}

FileReport Work(const Request& request, const std::string& path) {
  if (path.find('\0') != std::string::npos) return FailedWith(request, path, Status::bad_path);
  try {
    if (request.within != nullptr) return WorkWithin(request, path);
    if (NameTooLongToTakeWhole(path)) return WorkOnLongName(request, path);
    return Dispatch(request, path, Opening{path.c_str(), request.handling});
  } catch (const std::bad_alloc&) {
    // The core reports its own failures; only the tool's strings can fail.
    return FailedWith(request, path, Status::out_of_memory);
  }
}

FileReport RestoreLabel(const Request& request, const LabelLine& line) {
  Request atLine = request;
  atLine.inputLine = line.number;
  if (!line.error.empty()) return FailedBecause(atLine, line.path, line.error, 0);
  // A line of a file with no record stamps nothing; with the length the
  // dump found, the file is looked at to say whether it changed since.
  if (line.noRecord && !line.length) return ActionReport(atLine, line.path, "no-record");
  atLine.record = EncipherRecord(line.shortText.c_str(), line.longText.c_str(), request.keystream);
  // Onto the files a dump came from, a file that still ends in its record
  // is left as it is, known to the rule or not, under every placement: a
  // restore changes no byte of what is already restored, and brings back a
  // memory that a copy without attributes lost.
  atLine.restoring = &line;
  return Work(atLine, line.path);
}

}  // namespace quillmark::tool
