// The C boundary: argument checks, the key setting, and the mapping of the
// core's outcome to 1 or 0, with the reason for a 0 left in the platform's
// error channel (os_error.h) and the channel as the host left it after a 1.
// No exception leaves these functions.
#include <cstring>
#include <new>

#include "classlib/os_error.h"
#include "quillmark/quillmark.h"
#include "record/key.h"
#include "record/record_store.h"
#include "record/stamp_memory.h"

namespace {

using quillmark::Outcome;
using quillmark::Status;

// The keystream of the key setting: QUILLMARK_KEY as the environment held
// it when the library was loaded, when set and not empty, otherwise the
// built-in key. Drawn once, here: scanning the environment and stepping the
// cipher for a key of the user's on every call cost more than all the rest
// of a call's own work (about 70 ns and 3,700 instructions). A memory
// shortage at load leaves no keystream, and every call then gives 0.
// QUILLMARK_MEMORY and QUILLMARK_GUESS are read at the same moment; a value
// of either that is neither on nor off takes the reading that loses no
// byte: memories on, no guessing.
// The handling every stamp takes is made here once too: a FileHandling
// built for each call (its std::function, its wait) cost about 70
// instructions of a SetInfo's 1,170.
struct KeySetting {
  quillmark::Keystream keystream{};
  quillmark::FileHandling handling;
  bool ready = false;
};

KeySetting LoadKeySetting() noexcept {
  const quillmark::OsErrorState before = quillmark::SaveOsError();
  KeySetting setting;
  try {
    setting.keystream = quillmark::KeystreamFromEnvironment();
    setting.handling.remember = quillmark::MemoryWantedByEnvironment();
    setting.handling.guess = quillmark::GuessWantedByEnvironment();
    setting.ready = true;
  } catch (...) {
    setting.ready = false;
  }
  // Looking the variable up leaves no trace in the host's error channel.
  quillmark::RestoreOsError(before);
  return setting;
}

const KeySetting g_keySetting = LoadKeySetting();

Outcome Stamp(const char* pathName, const char* shortText, const char* longText) noexcept {
  if (pathName == nullptr || shortText == nullptr || longText == nullptr) {
    return Outcome::Failed(Status::invalid_argument);
  }
  if (!g_keySetting.ready) return Outcome::Failed(Status::out_of_memory);
  try {
    const quillmark::Keystream& keystream = g_keySetting.keystream;
    const quillmark::RecordBytes record = quillmark::EncipherRecord(shortText, longText, keystream);
    return quillmark::StampRecord(pathName, record, keystream, quillmark::Placement::automatic,
                                  false, g_keySetting.handling);
  } catch (const std::bad_alloc&) {
    return Outcome::Failed(Status::out_of_memory);
  } catch (...) {
    return Outcome::Failed(Status::io_error);
  }
}

Outcome Read(const char* pathName, char* shortOut, char* longOut) noexcept {
  if (pathName == nullptr || shortOut == nullptr || longOut == nullptr) {
    return Outcome::Failed(Status::invalid_argument);
  }
  if (!g_keySetting.ready) return Outcome::Failed(Status::out_of_memory);
  try {
    // Read and write access, as a stamp would ask: a file GetInfo reads is
    // one that SetInfo could stamp.
    quillmark::Trailer trailer;
    const Outcome outcome =
        quillmark::ReadTrailer(pathName, quillmark::FileAccess::exclusive, trailer);
    if (!outcome.ok() || trailer.fileLength < quillmark::kRecordSize) return outcome;

    const quillmark::RecordTexts texts = quillmark::DecipherRecord(trailer.tail, g_keySetting.keystream);
    std::memcpy(shortOut, texts.shortText.data(), texts.shortLength);
    std::memcpy(longOut, texts.longText.data(), texts.longLength);
    return outcome;
  } catch (const std::bad_alloc&) {
    return Outcome::Failed(Status::out_of_memory);
  } catch (...) {
    return Outcome::Failed(Status::io_error);
  }
}

// 1 with the error channel as it was at entry, or 0 with the reason in it.
// Runs after everything of the call, so nothing the call did shows.
int Report(const quillmark::OsErrorState& atEntry, const Outcome& outcome) noexcept {
  quillmark::RestoreOsError(atEntry);
  if (outcome.ok()) return 1;
  quillmark::ReportOsError(outcome);
  return 0;
}

}  // namespace

extern "C" QUILLMARK_API int QUILLMARK_CALL SetInfo(const char* pathName, const char* shortText,
                                                    const char* longText) {
  const quillmark::OsErrorState atEntry = quillmark::SaveOsError();
  return Report(atEntry, Stamp(pathName, shortText, longText));
}

extern "C" QUILLMARK_API int QUILLMARK_CALL GetInfo(const char* pathName, char* shortOut,
                                                    char* longOut) {
  const quillmark::OsErrorState atEntry = quillmark::SaveOsError();
  return Report(atEntry, Read(pathName, shortOut, longOut));
}
