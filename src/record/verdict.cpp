/*
 * Puts judgements of a tail into words. WhyRuleMisses picks the reason, and MissName and
 * MissInWords word it, so MissInWords needs the record and keystream that the miss was judged
 * from.
 */
#include "record/verdict.h"

#include "record/label_text.h"
#include "record/stamp_memory.h"

namespace quillmark {

const char* EvidenceName(TailKind kind, bool remembered) {
  // Memory outranks the rule: a weak tail that an entry names is "remembered", not "weak".
  if (remembered) return "remembered";
  switch (kind) {
    case TailKind::record: return "strong";
    case TailKind::weak: return "weak";
    default: return "none";
  }
}

Miss WhyRuleMisses(const RecordBytes& record, const Keystream& keystream) {
  // The record's own size serves as the file length, so the answer rests on the bytes and key
  // alone.
  if (!NeedsMemory(record, kRecordSize, keystream)) return Miss::none;
  // Tested before the rule's verdict, so an empty short text is named as the reason whatever
  // JudgeTail returns.
  if (ShortFieldShape(record).run == 0) return Miss::empty_short;
  switch (JudgeTail(record, kRecordSize, keystream)) {
    case TailKind::weak: return Miss::weak;
    case TailKind::text_end: return Miss::text;
    default: return Miss::binary;
  }
}

const char* MissName(Miss miss) {
  switch (miss) {
    case Miss::none: return "record";
    case Miss::empty_short: return "empty short";
    case Miss::weak: return "weak";
    case Miss::text: return "text";
    // Leaves the switch for the final return, which also covers a value with no case.
    case Miss::binary: break;
  }
  return "binary";
}

std::string MissInWords(Miss miss, const RecordBytes& record, const Keystream& keystream) {
  switch (miss) {
    case Miss::none: return {};
    case Miss::empty_short: return "the short text is empty";
    case Miss::weak:
      // Counted on the deciphered texts, so the number depends on the key.
      return "the texts hold " + std::to_string(RecordEvidence(DecipherRecord(record, keystream))) +
             " letters or digits, too few to tell the record from a file's own bytes by themselves "
             "(that needs " + EvidenceNeeded() + ")";
    case Miss::text: return "under this key the record's bytes read as text, as a text file's end does";
    case Miss::binary: break;
  }
  return "a text holds bytes that are no label (binary texts)";
}

std::string EvidenceNeeded() {
  return std::to_string(kMinEvidence) + ", or " + std::to_string(kMinEvidenceShortAlone) +
         " in a short text alone";
}

}  // namespace quillmark
