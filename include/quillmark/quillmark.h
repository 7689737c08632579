/* SPDX-License-Identifier: MIT */
/* Quillmark: stamp a file with a short enciphered information record at its
 * very end, and read it back.
 *
 * Both functions return 1 when done and 0 when not; on 0 nothing was
 * changed. They keep no state between calls, take no lock of their own and
 * may be called from any thread. The texts are enciphered with the key
 * from the environment variable QUILLMARK_KEY as it stood when the library
 * was loaded (for a program linked with it: when the program started), when
 * it was set and not empty, otherwise with the key the library was built
 * with. A later change of the variable is not seen.
 */
#ifndef QUILLMARK_QUILLMARK_H
#define QUILLMARK_QUILLMARK_H

/* QUILLMARK_API marks the two exports. Windows builds take their export
 * table from the module definition file, so nothing is needed there; ELF
 * builds hide every other symbol and show these two. */
#if defined(QUILLMARK_BUILDING_LIBRARY) && !defined(_WIN32) && defined(__GNUC__)
#  define QUILLMARK_API __attribute__((visibility("default")))
#else
#  define QUILLMARK_API
#endif

/* QUILLMARK_CALL is the calling convention: on 32-bit Windows the caller
 * removes the arguments (__cdecl). Bind these functions as cdecl, never as
 * stdcall/WINAPI; elsewhere the platform's one C convention applies. */
#if defined(_WIN32) && !defined(_WIN64)
#  define QUILLMARK_CALL __cdecl
#else
#  define QUILLMARK_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Enciphers the first 8 bytes of shortText and the first 16 of longText
 * (each up to its terminating zero) and writes them as a 24-byte record at
 * the end of the existing file pathName: over the record it already ends
 * in, or after its last byte. Returns 0, having changed nothing, when an
 * argument is null or the file cannot be opened for reading and writing
 * (missing, read-only, in use, not a regular file), or when the write fails. */
QUILLMARK_API int QUILLMARK_CALL SetInfo(const char* pathName, const char* shortText,
                                         const char* longText);

/* Reads the last 24 bytes of the existing file pathName and writes the
 * deciphered texts to shortOut (0 to 8 bytes, at least 8 writable) and
 * longOut (0 to 16 bytes, at least 16 writable), with no terminating zero;
 * bytes past a text keep what the caller left there. A file shorter than
 * 24 bytes gives 1 and hands out nothing. Returns 0, with both buffers
 * untouched, when an argument is null or the file cannot be opened for
 * reading and writing or read. */
QUILLMARK_API int QUILLMARK_CALL GetInfo(const char* pathName, char* shortOut, char* longOut);

#ifdef __cplusplus
}
#endif

#endif /* QUILLMARK_QUILLMARK_H */
