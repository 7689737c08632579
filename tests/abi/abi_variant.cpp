// SPDX-License-Identifier: MIT
// A stand-in for libquillmark.so.1 that tests scripts/check-abi.sh: the
// library's two exports with their real signatures, or with one change to
// them, picked by a definition when it is compiled (tests/abi/CMakeLists.txt
// builds one library per case). The bodies do nothing; only the interface
// matters here.
#define QUILLMARK_VARIANT_EXPORT extern "C" __attribute__((visibility("default")))

QUILLMARK_VARIANT_EXPORT int SetInfo(const char* pathName, const char* shortText,
                                     const char* longText) {
  return pathName != nullptr && shortText != nullptr && longText != nullptr;
}

#if defined(QUILLMARK_VARIANT_GETINFO_PARAMETER)
// A parameter added: old callers pass three arguments to a function that
// reads four.
QUILLMARK_VARIANT_EXPORT int GetInfo(const char* pathName, char* shortOut, char* longOut,
                                     int flags) {
  return pathName != nullptr && shortOut != nullptr && longOut != nullptr && flags == 0;
}
#elif defined(QUILLMARK_VARIANT_GETINFO_RETURN)
// The return type changed.
QUILLMARK_VARIANT_EXPORT long long GetInfo(const char* pathName, char* shortOut, char* longOut) {
  return pathName != nullptr && shortOut != nullptr && longOut != nullptr;
}
#elif !defined(QUILLMARK_VARIANT_NO_GETINFO)
QUILLMARK_VARIANT_EXPORT int GetInfo(const char* pathName, char* shortOut, char* longOut) {
  return pathName != nullptr && shortOut != nullptr && longOut != nullptr;
}
#endif

#if defined(QUILLMARK_VARIANT_EXTRA_EXPORT)
// A third export.
QUILLMARK_VARIANT_EXPORT int ClearInfo(const char* pathName) { return pathName != nullptr; }
#endif
