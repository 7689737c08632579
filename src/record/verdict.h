// What a judgement of a tail is called, for every front end alike: the
// tool's lines and JSON, the Python module's values and warnings. The
// words live here once so that a change of the rule changes them too.
#pragma once

#include <string>

#include "record/info_record.h"

namespace quillmark {

// How a tail is known, as get's JSON and Python's Info.evidence name it:
// "remembered" (its memory names it), "strong" (the presence rule takes
// it), "weak" (labels too short for the rule), or "none".
const char* EvidenceName(TailKind kind, bool remembered);

// Why the presence rule alone would not find a record again once written.
enum class Miss {
  none,         // it would: a record the rule takes (or two empty texts, refused before)
  empty_short,  // the short text is empty, so the record starts with a zero byte
  weak,         // labels, with too few letters or digits
  text,         // the record's bytes read as the end of a text file
  binary,       // a text holds bytes that are no label
};

Miss WhyRuleMisses(const RecordBytes& record, const Keystream& keystream);

// The miss as a short name ("record" for none, "empty short", "weak",
// "text", "binary"), and as a clause of a warning.
const char* MissName(Miss miss);
std::string MissInWords(Miss miss, const RecordBytes& record, const Keystream& keystream);

// The letters or digits a record needs to be acted on in place, in words:
// "9, or 8 in a short text alone".
std::string EvidenceNeeded();

}  // namespace quillmark
