#include "commands.h"

#include <string_view>

#include "platform.h"
#include "text_format.h"

namespace quillmark::tool {
namespace {

std::string_view AsText(const char* data, std::size_t length) { return {data, length}; }

std::string_view FieldBytes(const RecordBytes& tail, std::size_t offset, std::size_t size) {
  return {reinterpret_cast<const char*>(tail.data() + offset), size};
}

FileReport Failed(const std::string& path, const Outcome& outcome) {
  FileReport report;
  report.err = FailureLine(path, outcome);
  report.failed = true;
  return report;
}

FileReport Line(std::string text) {
  FileReport report;
  report.out = std::move(text) + "\n";
  return report;
}

// Appends `"name":"text"` and, when the bytes are not valid UTF-8,
// `"name_hex":"..."` with the exact bytes.
void AppendJsonText(std::string& out, const char* name, std::string_view bytes) {
  out += '"';
  out += name;
  out += "\":";
  out += JsonString(bytes);
  if (!IsValidUtf8(bytes)) {
    out += ",\"";
    out += name;
    out += "_hex\":\"";
    out += ToHex(bytes);
    out += '"';
  }
}

// Which rule of the presence test the tail meets or breaks, in words.
std::string PresenceReason(const Trailer& trailer, bool present) {
  if (trailer.fileLength < kRecordSize) {
    return "no: the file is shorter than " + std::to_string(kRecordSize) + " bytes";
  }
  const FieldShape shortField = ShortFieldShape(trailer.tail);
  const FieldShape longField = LongFieldShape(trailer.tail);
  if (present) {
    return "yes: a short field of " + std::to_string(shortField.run) +
           " nonzero bytes and a long field of " + std::to_string(longField.run) +
           ", each followed only by zero bytes";
  }
  if (shortField.run == 0) {
    return "no: byte 0, the first of the short field, is zero";
  }
  if (shortField.firstStray < kShortFieldSize) {
    return "no: byte " + std::to_string(kShortFieldOffset + shortField.firstStray) +
           " is nonzero but follows a zero byte in the short field";
  }
  if (longField.firstStray < kLongFieldSize) {
    return "no: byte " + std::to_string(kLongFieldOffset + longField.firstStray) +
           " is nonzero but follows a zero byte in the long field";
  }
  return "no: the last 24 bytes do not have the shape of a record";
}

}  // namespace

std::string FailureLine(const std::string& path, const Outcome& outcome) {
  std::string line = "quillmark: " + EscapeForLine(path) + ": " + Describe(outcome.status);
  if (outcome.status == Status::io_error && outcome.osError != 0) {
    line += " (" + SystemMessage(outcome.osError) + ")";
  }
  return line + "\n";
}

FileReport SetFile(const std::string& path, const SetRequest& request) {
  const Outcome outcome =
      StampRecord(path.c_str(), request.record, request.keystream, request.placement, request.dryRun);
  if (!outcome.ok()) return Failed(path, outcome);
  const bool replaced = outcome.action == Action::replaced;
  const char* verb = request.dryRun ? (replaced ? "would-replace" : "would-add")
                                    : (replaced ? "replaced" : "added");
  return Line(std::string(verb) + " " + EscapeForLine(path));
}

FileReport GetFile(const std::string& path, const Keystream& keystream, bool json) {
  Trailer trailer;
  const Outcome outcome = ReadTrailer(path.c_str(), FileAccess::shared, trailer);
  if (!outcome.ok()) return Failed(path, outcome);

  const bool present = JudgeTail(trailer.tail, trailer.fileLength, keystream) == TailKind::record;
  RecordTexts texts;
  if (present) texts = DecipherRecord(trailer.tail, keystream);
  const std::string_view shortText = AsText(texts.shortText.data(), texts.shortLength);
  const std::string_view longText = AsText(texts.longText.data(), texts.longLength);

  if (!json) {
    return Line(EscapeForLine(path) + "\t" + EscapeForLine(shortText) + "\t" +
                EscapeForLine(longText));
  }
  std::string object = "{";
  AppendJsonText(object, "path", path);
  object += present ? ",\"record\":true," : ",\"record\":false,";
  AppendJsonText(object, "short", shortText);
  object += ',';
  AppendJsonText(object, "long", longText);
  object += '}';
  return Line(std::move(object));
}

FileReport StripFile(const std::string& path, const Keystream& keystream, bool dryRun) {
  const Outcome outcome = StripRecord(path.c_str(), keystream, false, dryRun);
  if (!outcome.ok()) return Failed(path, outcome);
  const char* verb = outcome.action != Action::removed ? "no-record"
                     : dryRun                          ? "would-strip"
                                                       : "stripped";
  return Line(std::string(verb) + " " + EscapeForLine(path));
}

FileReport InspectFile(const std::string& path, const Keystream& keystream) {
  Trailer trailer;
  const Outcome outcome = ReadTrailer(path.c_str(), FileAccess::shared, trailer);
  if (!outcome.ok()) return Failed(path, outcome);

  const bool found = JudgeTail(trailer.tail, trailer.fileLength, keystream) == TailKind::record;
  const bool complete = trailer.fileLength >= kRecordSize;
  std::string out;
  out += "file:     " + EscapeForLine(path) + "\n";
  out += "length:   " + std::to_string(trailer.fileLength) + " bytes\n";
  if (complete) {
    out += "tail:     " + ToHex(FieldBytes(trailer.tail, kShortFieldOffset, kShortFieldSize), " ") +
           " | " + ToHex(FieldBytes(trailer.tail, kLongFieldOffset, kLongFieldSize), " ") + "\n";
  } else {
    out += "tail:     (none)\n";
  }
  out += "record:   " + PresenceReason(trailer, found) + "\n";
  if (found) {
    out += "set:      would replace the record at offset " + std::to_string(trailer.fileLength - kRecordSize) +
           "; the length stays " + std::to_string(trailer.fileLength) + "\n";
  } else {
    out += "set:      would add a record at offset " + std::to_string(trailer.fileLength) +
           "; the length grows to " + std::to_string(trailer.fileLength + kRecordSize) + "\n";
  }
  // The texts are what GetInfo hands out, record or not.
  RecordTexts texts;
  if (complete) texts = DecipherRecord(trailer.tail, keystream);
  out += "short:    \"" + EscapeForLine(AsText(texts.shortText.data(), texts.shortLength), true) + "\"\n";
  out += "long:     \"" + EscapeForLine(AsText(texts.longText.data(), texts.longLength), true) + "\"\n";
  FileReport report;
  report.out = std::move(out);
  return report;
}

}  // namespace quillmark::tool
