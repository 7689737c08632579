// The C boundary: argument checks, the key setting, and the mapping of the
// core's outcome to 1 or 0. No exception leaves these functions.
#include <cstring>
#include <string>

#include "key_setting.h"
#include "quillmark/quillmark.h"
#include "record_store.h"

extern "C" QUILLMARK_API int QUILLMARK_CALL SetInfo(const char* pathName, const char* shortText,
                                                    const char* longText) {
  if (pathName == nullptr || shortText == nullptr || longText == nullptr) return 0;
  try {
    std::string keyStorage;
    const char* key = quillmark::KeyFromEnvironment(keyStorage);
    const quillmark::RecordBytes record = quillmark::EncipherRecord(shortText, longText, key);
    return quillmark::StampRecord(pathName, record).ok() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

extern "C" QUILLMARK_API int QUILLMARK_CALL GetInfo(const char* pathName, char* shortOut,
                                                    char* longOut) {
  if (pathName == nullptr || shortOut == nullptr || longOut == nullptr) return 0;
  try {
    quillmark::Trailer trailer;
    if (!quillmark::ReadTrailer(pathName, trailer).ok()) return 0;
    if (trailer.fileLength < quillmark::kRecordSize) return 1;

    std::string keyStorage;
    const char* key = quillmark::KeyFromEnvironment(keyStorage);
    const quillmark::RecordTexts texts = quillmark::DecipherRecord(trailer.tail, key);
    std::memcpy(shortOut, texts.shortText.data(), texts.shortLength);
    std::memcpy(longOut, texts.longText.data(), texts.longLength);
    return 1;
  } catch (...) {
    return 0;
  }
}
