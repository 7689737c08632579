// Arbitrary bytes as the input of set --from-json: as one line, and as a
// stream of lines.
//
// Properties: a line taken (no error) names a path that is not empty and
// texts that fit their fields and hold no zero byte; written again as get
// --json writes a file's labels (exact bytes in NAME_hex beside any text
// that is not UTF-8), it reads back to the same path and texts, with the
// hex members or without them where the bytes are UTF-8. The stream gives
// one line for every line that is not blank, numbered in order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json_input.h"
#include "record/info_record.h"
#include "text_format.h"

using namespace quillmark;
using namespace quillmark::tool;

namespace {

void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

// The object get --json prints for a file with these labels: a file of
// no record has two empty texts and "record":false, and no record has two
// empty texts (24 zero bytes are never one).
std::string Dumped(const LabelLine& line) {
  JsonObject object;
  object.Text("path", line.path);
  object.Bool("record", !line.noRecord);
  object.Text("short", line.shortText);
  object.Text("long", line.longText);
  return std::move(object).Finish();
}

void CheckTaken(const LabelLine& line) {
  if (!line.error.empty()) return;
  Check(!line.path.empty(), "a line taken names a path");
  Check(line.shortText.size() <= kShortFieldSize, "the short text fits its field");
  Check(line.longText.size() <= kLongFieldSize, "the long text fits its field");
  Check(line.shortText.find('\0') == std::string::npos && line.longText.find('\0') == std::string::npos,
        "no text holds a zero byte");
  const LabelLine again = ParseLabelLine(Dumped(line), 7);
  Check(again.error.empty(), "the dump of a line taken is taken");
  Check(again.number == 7, "the line keeps its number");
  Check(again.path == line.path, "the dump gives the same path");
  Check(again.shortText == line.shortText && again.longText == line.longText, "the dump gives the same texts");
  Check(again.noRecord == line.noRecord, "a dumped record is one, and a file of none is none");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const LabelLine line = ParseLabelLine(bytes, 1);
  Check(line.number == 1, "the line keeps its number");
  CheckTaken(line);

  std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (stream == nullptr) return 0;  // fmemopen refuses an empty buffer on some systems
  std::vector<LabelLine> lines;
  Check(ReadLabelLines(stream, lines) != InputRead::unreadable, "a memory stream reads");
  std::fclose(stream);
  std::size_t last = 0;
  for (const LabelLine& each : lines) {
    Check(each.number > last, "lines come numbered in order");
    last = each.number;
    CheckTaken(each);
  }
  return 0;
}
