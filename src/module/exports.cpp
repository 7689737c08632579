// The C boundary: argument checks, the key setting, and the mapping of the
// core's outcome to 1 or 0. No exception leaves these functions.
#include <cstring>
#include <string>

#include "key_setting.h"
#include "quillmark/quillmark.h"
#include "record_store.h"

namespace {

quillmark::Keystream KeystreamFromSetting() {
  std::string keyStorage;
  return quillmark::KeystreamFor(quillmark::KeyFromEnvironment(keyStorage));
}

}  // namespace

extern "C" QUILLMARK_API int QUILLMARK_CALL SetInfo(const char* pathName, const char* shortText,
                                                    const char* longText) {
  if (pathName == nullptr || shortText == nullptr || longText == nullptr) return 0;
  try {
    const quillmark::Keystream keystream = KeystreamFromSetting();
    const quillmark::RecordBytes record = quillmark::EncipherRecord(shortText, longText, keystream);
    return quillmark::StampRecord(pathName, record, keystream).ok() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

extern "C" QUILLMARK_API int QUILLMARK_CALL GetInfo(const char* pathName, char* shortOut,
                                                    char* longOut) {
  if (pathName == nullptr || shortOut == nullptr || longOut == nullptr) return 0;
  try {
    // Read and write access, as a stamp would ask: a file GetInfo reads is
    // one that SetInfo could stamp.
    quillmark::Trailer trailer;
    if (!quillmark::ReadTrailer(pathName, quillmark::FileAccess::exclusive, trailer).ok()) return 0;
    if (trailer.fileLength < quillmark::kRecordSize) return 1;

    const quillmark::RecordTexts texts = quillmark::DecipherRecord(trailer.tail, KeystreamFromSetting());
    std::memcpy(shortOut, texts.shortText.data(), texts.shortLength);
    std::memcpy(longOut, texts.longText.data(), texts.longLength);
    return 1;
  } catch (...) {
    return 0;
  }
}
