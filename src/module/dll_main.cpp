// The Windows module entry. The C run-time's own entry stands in front of
// DllMain: on process attach it builds the static objects (the application
// object among them) before calling DllMain; on detach it calls DllMain
// first and then destroys them in reverse order.
//
// In front of both stands QuillmarkEntry, the module's entry point, so
// that a host can load and free the DLL for ever. The C++ run-times linked
// into the DLL take resources at load, or at the first exception thrown,
// that they never give back, and a DLL loaded again takes them anew:
//  - libstdc++'s emergency exception arena (about 70 KiB, malloc'd at load);
//  - a TLS index and a semaphore for the emulated thread-local storage
//    behind every exception, and on 32-bit x86 a semaphore for libgcc's
//    registry of unwind tables. A 32-bit process has 1,088 TLS indexes:
//    without this, a host dies in LoadLibrary after about a thousand loads
//    of a DLL that has thrown, even if the exception was caught inside.
//  - the data of each thread that an exception passed (the emulated
//    thread-local storage's block of the thread, a few hundred bytes),
//    which the run-time frees when the thread ends; a host thread that
//    outlives the module's load never ends while it is loaded, and its
//    block would stay behind at every unload.
// Once the C run-time's detach is done, no code of the module runs any
// more, and the entry gives them back.
#include <windows.h>

#include <cstddef>

#include "module/module_shell.h"

namespace __gnu_cxx {
// Frees libstdc++'s emergency exception arena; meant for the very end of
// the run-time's life, which for a static run-time in a DLL is its unload.
void __freeres() noexcept;
}  // namespace __gnu_cxx

// The C run-time's entry point, which calls DllMain.
extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE instance, DWORD reason, LPVOID reserved);

// How the run-time registers the destructor of a TLS index's per-thread
// value, run when a thread ends; the linker sends the module's calls to the
// __wrap_ function below (--wrap), which also notes the pair.
using TlsDestructor = void (*)(void*);
extern "C" int __real___mingwthr_key_dtor(DWORD index, TlsDestructor destructor);
extern "C" int __wrap___mingwthr_key_dtor(DWORD index, TlsDestructor destructor);

namespace {

// Added to the process error mode at load, keeping the bits already set:
// no system dialog for a drive that is not ready or a file that cannot be
// found; a failure comes back to the caller as an error instead.
constexpr UINT kQuietErrorModes = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

bool Attach(HINSTANCE instance) {
  SetErrorMode(GetErrorMode() | kQuietErrorModes);
  // Names the application object after the module file. A name that does
  // not fit leaves the buffer truncated and terminated, which still works.
  char fileName[MAX_PATH] = {};
  GetModuleFileNameA(instance, fileName, sizeof fileName);
  return quillmark::LoadModule(instance, fileName);
}

// ---- What the run-times hold, tracked through the module's own imports

// The kernel calls by which the run-times take and give back TLS indexes
// and semaphores, and store a thread's value in an index. At attach, before
// the C run-time starts, the module's import address table sends these
// calls, made by any code linked into the module, through the tracking
// functions below; nothing else changes.
using TlsAllocFn = DWORD(WINAPI*)();
using TlsFreeFn = BOOL(WINAPI*)(DWORD);
using CreateSemaphoreWFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR);
using CloseHandleFn = BOOL(WINAPI*)(HANDLE);
using TlsSetValueFn = BOOL(WINAPI*)(DWORD, LPVOID);

// The system's functions, as the import table held them.
TlsAllocFn g_tlsAlloc = nullptr;
TlsFreeFn g_tlsFree = nullptr;
TlsSetValueFn g_tlsSetValue = nullptr;
CreateSemaphoreWFn g_createSemaphoreW = nullptr;
CloseHandleFn g_closeHandle = nullptr;

// The run-times hold a handful at a time (one TLS index and a few
// semaphores); one that finds no free slot is left as the run-time leaves
// it, which costs a leak and nothing worse.
constexpr int kSlots = 64;
// Live TLS indexes, each stored plus one so that 0 marks a free slot.
volatile LONG g_tlsIndexes[kSlots];
// Live semaphores.
void* volatile g_semaphores[kSlots];

// The slots are claimed and freed with compare-and-swap: the run-times can
// take and give back on any thread, and the lists need no lock. Forgetting
// reads before it swaps, since every handle the module closes, each file
// of every call, is looked for.
void Remember(volatile LONG (&slots)[kSlots], LONG value) {
  for (volatile LONG& slot : slots) {
    if (InterlockedCompareExchange(&slot, value, 0) == 0) return;
  }
}

void Forget(volatile LONG (&slots)[kSlots], LONG value) {
  for (volatile LONG& slot : slots) {
    if (slot == value && InterlockedCompareExchange(&slot, 0, value) == value) return;
  }
}

void Remember(void* volatile (&slots)[kSlots], void* value) {
  for (void* volatile& slot : slots) {
    if (InterlockedCompareExchangePointer(&slot, value, nullptr) == nullptr) return;
  }
}

void Forget(void* volatile (&slots)[kSlots], void* value) {
  for (void* volatile& slot : slots) {
    if (slot == value && InterlockedCompareExchangePointer(&slot, nullptr, value) == value) return;
  }
}

bool IsTrackedIndex(DWORD index) {
  for (const volatile LONG& slot : g_tlsIndexes) {
    if (slot == static_cast<LONG>(index) + 1) return true;
  }
  return false;
}

// ---- Per-thread values of the run-times' TLS indexes

// The destructor the run-time registered for each of its indexes.
struct Destructor {
  DWORD index;
  TlsDestructor destructor;
};
Destructor g_destructors[kSlots];
LONG g_destructorCount = 0;

// The value each thread last stored in one of the tracked indexes, while
// that thread lives: the value a thread still holds at unload is what its
// destructor would have freed had the thread ended first. Kept in memory
// of the process heap, under the lock; stored only at a thread's first
// exception of a load and dropped when it ends.
struct ThreadValue {
  DWORD thread;
  DWORD index;
  void* value;
};
SRWLOCK g_valuesLock = SRWLOCK_INIT;
ThreadValue* g_values = nullptr;
std::size_t g_valueCount = 0;
std::size_t g_valueCapacity = 0;

// Removes entry `i`, moving the last one into its place. Under the lock.
void DropValue(std::size_t i) { g_values[i] = g_values[--g_valueCount]; }

// Notes `value` as the current thread's in `index`, or drops the note
// when the value is null. A note that finds no memory is not made: that
// thread's value then stays behind at unload, which is all it costs.
void NoteValue(DWORD index, void* value) {
  const DWORD thread = GetCurrentThreadId();
  AcquireSRWLockExclusive(&g_valuesLock);
  std::size_t i = 0;
  while (i < g_valueCount && !(g_values[i].thread == thread && g_values[i].index == index)) ++i;
  if (i < g_valueCount) {
    if (value != nullptr) {
      g_values[i].value = value;
    } else {
      DropValue(i);
    }
  } else if (value != nullptr) {
    if (g_valueCount == g_valueCapacity) {
      const std::size_t capacity = g_valueCapacity == 0 ? 64 : 2 * g_valueCapacity;
      const SIZE_T bytes = capacity * sizeof(ThreadValue);
      void* const grown = g_values == nullptr ? HeapAlloc(GetProcessHeap(), 0, bytes)
                                              : HeapReAlloc(GetProcessHeap(), 0, g_values, bytes);
      if (grown != nullptr) {
        g_values = static_cast<ThreadValue*>(grown);
        g_valueCapacity = capacity;
      }
    }
    if (g_valueCount < g_valueCapacity) {
      g_values[g_valueCount++] = ThreadValue{thread, index, value};
    }
  }
  ReleaseSRWLockExclusive(&g_valuesLock);
}

// Drops the notes of the current thread (it is ending, and the run-time
// frees its values), or of index `index` in every thread (it was freed).
void DropThreadValues() {
  const DWORD thread = GetCurrentThreadId();
  AcquireSRWLockExclusive(&g_valuesLock);
  for (std::size_t i = 0; i < g_valueCount;) {
    if (g_values[i].thread == thread) {
      DropValue(i);
    } else {
      ++i;
    }
  }
  ReleaseSRWLockExclusive(&g_valuesLock);
}

void DropIndexValues(DWORD index) {
  AcquireSRWLockExclusive(&g_valuesLock);
  for (std::size_t i = 0; i < g_valueCount;) {
    if (g_values[i].index == index) {
      DropValue(i);
    } else {
      ++i;
    }
  }
  ReleaseSRWLockExclusive(&g_valuesLock);
}

TlsDestructor DestructorOf(DWORD index) {
  const LONG count = g_destructorCount < kSlots ? g_destructorCount : kSlots;
  for (LONG i = 0; i < count; ++i) {
    if (g_destructors[i].index == index) return g_destructors[i].destructor;
  }
  return nullptr;
}

// At unload: runs the destructor of every value that a thread other than
// this one still holds (this one's the run-time's detach has destroyed),
// as the run-time would have at that thread's end, and forgets them all.
// No thread runs code of the module now: its values are no one's.
void DestroyThreadValues() {
  const DWORD self = GetCurrentThreadId();
  AcquireSRWLockExclusive(&g_valuesLock);
  for (std::size_t i = 0; i < g_valueCount; ++i) {
    const TlsDestructor destructor = DestructorOf(g_values[i].index);
    if (g_values[i].thread != self && destructor != nullptr) destructor(g_values[i].value);
  }
  if (g_values != nullptr) HeapFree(GetProcessHeap(), 0, g_values);
  g_values = nullptr;
  g_valueCount = 0;
  g_valueCapacity = 0;
  g_destructorCount = 0;
  ReleaseSRWLockExclusive(&g_valuesLock);
}

DWORD WINAPI TrackedTlsAlloc() {
  const DWORD index = g_tlsAlloc();
  if (index != TLS_OUT_OF_INDEXES) Remember(g_tlsIndexes, static_cast<LONG>(index) + 1);
  return index;
}

BOOL WINAPI TrackedTlsFree(DWORD index) {
  if (IsTrackedIndex(index)) DropIndexValues(index);
  Forget(g_tlsIndexes, static_cast<LONG>(index) + 1);
  return g_tlsFree(index);
}

BOOL WINAPI TrackedTlsSetValue(DWORD index, LPVOID value) {
  const BOOL done = g_tlsSetValue(index, value);
  if (done && IsTrackedIndex(index)) NoteValue(index, value);
  return done;
}

HANDLE WINAPI TrackedCreateSemaphoreW(LPSECURITY_ATTRIBUTES security, LONG initial, LONG maximum,
                                      LPCWSTR name) {
  const HANDLE semaphore = g_createSemaphoreW(security, initial, maximum, name);
  if (semaphore != nullptr) Remember(g_semaphores, semaphore);
  return semaphore;
}

// Every handle the module closes passes here, the library's files too: a
// semaphore closed by its owner is forgotten before its handle value can
// be handed out again.
BOOL WINAPI TrackedCloseHandle(HANDLE handle) {
  Forget(g_semaphores, handle);
  return g_closeHandle(handle);
}

bool SameName(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const char x = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 'a' + 'A') : *a;
    const char y = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 'a' + 'A') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// The module's import address table entry of KERNEL32.dll's `name`, or
// null when the module does not import it.
ULONG_PTR* ImportSlot(HINSTANCE module, const char* name) {
  auto* const base = reinterpret_cast<unsigned char*>(module);
  const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (auto* dll = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       dll->Name != 0; ++dll) {
    // Without the name table the names are gone; the linker always writes it.
    if (!SameName(reinterpret_cast<const char*>(base + dll->Name), "KERNEL32.dll") ||
        dll->OriginalFirstThunk == 0) {
      continue;
    }
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
    auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slot) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (SameName(reinterpret_cast<const char*>(byName->Name), name)) {
        return reinterpret_cast<ULONG_PTR*>(&slot->u1.Function);
      }
    }
  }
  return nullptr;
}

// Points `slot` at `tracking`, keeping the system's function in `original`.
template <typename Fn>
bool Redirect(ULONG_PTR* slot, Fn tracking, Fn& original) {
  DWORD protection = 0;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) return false;
  original = reinterpret_cast<Fn>(*slot);
  *slot = reinterpret_cast<ULONG_PTR>(tracking);
  VirtualProtect(slot, sizeof *slot, protection, &protection);
  return true;
}

}  // namespace

extern "C" int __wrap___mingwthr_key_dtor(DWORD index, TlsDestructor destructor) {
  if (destructor != nullptr) {
    const LONG slot = InterlockedIncrement(&g_destructorCount) - 1;
    if (slot < kSlots) g_destructors[slot] = Destructor{index, destructor};
  }
  return __real___mingwthr_key_dtor(index, destructor);
}

namespace {

// Sends the five calls through the tracking functions. What gives back is
// redirected first, and what takes only when that worked: an index or
// semaphore that the module gave back without it being forgotten would be
// given back again at unload, by then perhaps the host's own. A function
// the module does not import, no code in it calls.
void TrackRunTimeResources(HINSTANCE module) {
  ULONG_PTR* const tlsAlloc = ImportSlot(module, "TlsAlloc");
  ULONG_PTR* const tlsFree = ImportSlot(module, "TlsFree");
  ULONG_PTR* const createSemaphoreW = ImportSlot(module, "CreateSemaphoreW");
  ULONG_PTR* const closeHandle = ImportSlot(module, "CloseHandle");
  ULONG_PTR* const tlsSetValue = ImportSlot(module, "TlsSetValue");
  if (tlsAlloc != nullptr && (tlsFree == nullptr || Redirect(tlsFree, &TrackedTlsFree, g_tlsFree))) {
    // Values are noted only in indexes that are tracked, so the order of
    // these two does not matter.
    if (tlsSetValue != nullptr) Redirect(tlsSetValue, &TrackedTlsSetValue, g_tlsSetValue);
    Redirect(tlsAlloc, &TrackedTlsAlloc, g_tlsAlloc);
  }
  if (createSemaphoreW != nullptr && closeHandle != nullptr &&
      Redirect(closeHandle, &TrackedCloseHandle, g_closeHandle)) {
    Redirect(createSemaphoreW, &TrackedCreateSemaphoreW, g_createSemaphoreW);
  }
}

// Gives back what the run-times still hold once the C run-time's detach
// is done, when no code of the module runs any more.
void ReleaseRunTimeResources() {
  DestroyThreadValues();
  __gnu_cxx::__freeres();
  for (void* volatile& slot : g_semaphores) {
    void* const semaphore = InterlockedExchangePointer(&slot, nullptr);
    if (semaphore != nullptr) g_closeHandle(semaphore);
  }
  for (volatile LONG& slot : g_tlsIndexes) {
    const LONG stored = InterlockedExchange(&slot, 0);
    if (stored != 0) g_tlsFree(static_cast<DWORD>(stored - 1));
  }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      return Attach(instance) ? TRUE : FALSE;
    case DLL_THREAD_ATTACH:
      return TRUE;
    case DLL_THREAD_DETACH:
      // The library keeps no per-thread data of its own; the run-time frees
      // its own after this returns.
      return TRUE;
    case DLL_PROCESS_DETACH:
      // Also reached after a failed attach, where it must do nothing.
      return quillmark::UnloadModule() ? TRUE : FALSE;
    default:
      return TRUE;
  }
}

extern "C" BOOL WINAPI QuillmarkEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) TrackRunTimeResources(instance);
  const BOOL result = DllMainCRTStartup(instance, reason, reserved);
  // The run-time destroys an ending thread's values itself.
  if (reason == DLL_THREAD_DETACH) DropThreadValues();
  // After FreeLibrary (no `reserved`), also when the attach failed: the
  // loader sends the detach then too. At process exit (`reserved` set)
  // other threads may have been stopped anywhere, and the system takes
  // everything back in any case.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) ReleaseRunTimeResources();
  return result;
}
