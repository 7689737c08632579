// Labels read back from JSON lines, as `get --json` prints them, for
// `set --from-json`: each line names a file and the texts to stamp it with.
// A strict reader of its own (RFC 8259, one object a line), since the dump
// carries a path's exact bytes, which need not be UTF-8, and says so in
// "path_hex" beside "path"; fuzz/fuzz_label_line.cpp runs it on any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/info_record.h"
#include "text_format.h"


namespace quillmark::tool {

// One line of the input, judged.
struct LabelLine {
  std::size_t number = 0;  // the line's number in the input, from 1
  std::string path;        // path_hex's bytes when given, else path; may be empty on an error
  std::string shortText;   // short_hex's bytes when given, else short; empty when missing
  std::string longText;
  // A line of a file that ended in no record ("record":false): there is
  // nothing to stamp, and the file is left as it is, whatever texts its
  // tail deciphered to.
  bool noRecord = false;
  // "record":true: the dump knew the file's tail for a record.
  bool wasRecord = false;
  // "length": the file's length when it was dumped, which says exactly
  // what a restore puts back; absent from older dumps and hand-made lines.
  std::optional<std::uint64_t> length;
  // "below_hex": the records the dump found stacked under the file's last
  // one, oldest first, as the file held them.
  std::vector<RecordBytes> below;
  // Why the line is not such an object (not JSON, no path, a text too
  // long...); nothing is touched for it.
  std::string error;
};

// The line `text` (its line ending removed), numbered `number`. The object
// needs "path" or "path_hex" (both: they must agree, so that a path
// rewritten in one and not the other is caught), and "short"/"short_hex",
// "long"/"long_hex" (a missing text is empty, but one must be there); a
// "record" must be true or false; any other member is passed over, but a
// line holding "error" is a failed file of the dump and is refused, as is
// a text longer than its field or one holding a zero byte.
LabelLine ParseLabelLine(std::string_view text, std::size_t number);

// Appends one LabelLine for every line of `stream` that is not blank (a
// "\r" before the "\n" is dropped, and a UTF-8 byte-order mark before
// line 1). Unreadable when the stream could not be read; utf16, with no
// line taken, when it begins with a UTF-16 byte-order mark.
InputRead ReadLabelLines(std::FILE* stream, std::vector<LabelLine>& lines);

}  // namespace quillmark::tool
