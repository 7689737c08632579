// quillmark._native: the Python module's binding of the C++ core. The
// package's Python layer checks and converts the arguments (paths and
// texts arrive here as bytes without zero bytes) and gives the functions
// their documented signatures; this layer calls the core with the GIL
// released around the file work (WithoutGil) and turns every failure into
// a Python exception: an OSError subclass chosen by the core's Status,
// with errno, the core's plain reason as strerror, and the name the caller
// gave.
#include <pybind11/pybind11.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "classlib/environment.h"
#include "classlib/file_exception.h"
#include "classlib/os_error.h"
#include "classlib/status.h"
#include "record/info_record.h"
#include "record/key.h"
#include "record/label_text.h"
#include "record/record_store.h"
#include "record/stamp_memory.h"
#include "record/verdict.h"

namespace py = pybind11;

namespace {

using quillmark::Keystream;
using quillmark::Outcome;
using quillmark::Status;

// A key read from a key file, kept only as the keystream it gives: the key
// text is dropped as soon as the keystream is drawn, so nothing the object
// holds can be printed, pickled or read back as the key.
class Key {
 public:
  explicit Key(const Keystream& keystream) : m_keystream(keystream) {}
  const Keystream& keystream() const { return m_keystream; }

 private:
  Keystream m_keystream;
};

// The keystream of a call: the key object's, or the library's key (the
// environment's QUILLMARK_KEY or the built-in one) as the C exports take it,
// read again at each call so that a change to os.environ is seen. Read
// with the GIL held: the environment is the interpreter's too.
Keystream CallKeystream(const Key* key) {
  if (key != nullptr) return key->keystream();
  return quillmark::KeystreamFromEnvironment();
}

// The exception classes, looked up once when the module loads.
struct ErrorClasses {
  py::object notRegularFile, fileInUse, fileTooLarge;
};

ErrorClasses& Classes() {
  static ErrorClasses* classes = new ErrorClasses;  // never destroyed: lives with the interpreter
  return *classes;
}

// The class an outcome is raised as. Plain OSError for the rest: Python's
// own constructor then picks its subclass for the errno, if it has one.
py::object ClassFor(Status status, int code) {
  switch (status) {
    case Status::not_found:
      // A file where the path needs a directory ("file/child").
      if (code == ENOTDIR) return py::reinterpret_borrow<py::object>(PyExc_NotADirectoryError);
      return py::reinterpret_borrow<py::object>(PyExc_FileNotFoundError);
    case Status::permission_denied:
    case Status::read_only: return py::reinterpret_borrow<py::object>(PyExc_PermissionError);
    case Status::not_regular_file:
      if (code == EISDIR) return py::reinterpret_borrow<py::object>(PyExc_IsADirectoryError);
      return Classes().notRegularFile;
    case Status::in_use: return Classes().fileInUse;
    case Status::too_large: return Classes().fileTooLarge;
    default: return py::reinterpret_borrow<py::object>(PyExc_OSError);
  }
}

// The reason in plain words, as the tool gives it: for a failure of the
// system that has no word of ours, the system's message follows.
std::string ReasonFor(Status status, int code) {
  std::string reason = quillmark::Describe(status);
  if (status == Status::io_error && code != 0) reason += std::string(" (") + std::strerror(code) + ")";
  return reason;
}

[[noreturn]] void RaiseFailure(const quillmark::Failure& failure, const py::object& filename) {
  const int code = quillmark::OsErrorCode(failure.status, failure.osError);
  const py::object cls = ClassFor(failure.status, code);
  const py::object error = cls(code, ReasonFor(failure.status, code), filename);
  // OSError itself may have made an instance of its subclass for the errno.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

void Check(const Outcome& outcome, const py::object& filename) {
  if (!outcome.ok()) RaiseFailure(outcome, filename);
}

quillmark::Placement PlacementOf(const std::string& name) {
  if (name == "append") return quillmark::Placement::append;
  if (name == "replace") return quillmark::Placement::replace_weak;
  return quillmark::Placement::automatic;
}

// Whether the interpreter has begun to finalize. A thread that takes the
// GIL back then is ended by CPython (up to 3.13, with pthread_exit).
bool InterpreterFinalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// What a call's thread does when it comes back from the core and finds
// the interpreter finalizing: nothing more. It holds no GIL and touches
// no Python object, and the process ends with the finalizing thread.
// Taking the GIL back would have CPython end it with pthread_exit, whose
// unwinding through a destructor (py::gil_scoped_release's takes the GIL
// back) ends the whole process instead: "terminate called without an
// active exception", exit status 134. Python 3.11 finalizes so while a
// thread is still in a call once an interrupt ended the main thread's
// join() of it: it counts that thread as done.
[[noreturn]] void WaitForTheProcessToEnd() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void TakeGilBack(PyThreadState* state) {
  if (InterpreterFinalizing()) WaitForTheProcessToEnd();
  // A plain call, not a destructor: should finalizing begin in it after
  // all, the thread is unwound to its end as CPython means it to be.
  PyEval_RestoreThread(state);
}

// Runs `work` (the core, which reports its failures as outcomes) with the
// GIL released, and takes the GIL back after as TakeGilBack does.
template <typename Work>
auto WithoutGil(Work work) -> decltype(work()) {
  PyThreadState* const state = PyEval_SaveThread();
  try {
    auto result = work();
    TakeGilBack(state);
    return result;
#if defined(__GLIBCXX__)
  } catch (const abi::__forced_unwind&) {
    throw;  // the thread's end under way: no GIL to take
#endif
  } catch (...) {
    TakeGilBack(state);
    throw;
  }
}

// The handling of a call: how long to wait for a file in use (`wait`, in
// seconds, checked by the Python layer), whether to keep its times,
// whether a change leaves its memory (`remember`) and whether the presence
// rule may take a tail no memory names (`guess`). The Python layer reads
// QUILLMARK_MEMORY and QUILLMARK_GUESS (setting()) and refuses a value
// neither on nor off before it calls.
quillmark::FileHandling HandlingOf(bool keepTimes, double wait, bool remember, bool guess) {
  quillmark::FileHandling handling;
  handling.keepTimes = keepTimes;
  handling.remember = remember;
  handling.guess = guess;
  handling.wait = std::chrono::milliseconds(static_cast<long long>(wait * 1000 + 0.5));
  if (handling.wait.count() > 0) {
    // Between tries the interpreter runs its signal handlers, so Ctrl-C
    // ends a long wait: the handler's exception is raised once the call is
    // back (RaiseIfSignalled), instead of FileInUseError.
    handling.giveUp = [] {
      // A finalizing interpreter ends the wait at once; the call's thread
      // then waits for the process to end (TakeGilBack).
      if (InterpreterFinalizing()) return true;
      py::gil_scoped_acquire locked;
      return PyErr_CheckSignals() != 0;
    };
  }
  return handling;
}

void RaiseIfSignalled() {
  if (PyErr_Occurred() != nullptr) throw py::error_already_set();
}

// The code that kept a change from keeping the file's times: 0 when they
// were kept or not asked for.
int TimesError(const Outcome& outcome) {
  return outcome.times == quillmark::Times::not_kept ? quillmark::OsErrorCode(Status::io_error, outcome.timesError)
                                                     : 0;
}

// What became of the file's memory in a change, as the Python layer names
// it, and the system's code when it failed or stayed stale (0 otherwise).
const char* MemoryName(quillmark::MemoryKept memory) {
  switch (memory) {
    case quillmark::MemoryKept::kept: return "kept";
    case quillmark::MemoryKept::turned_off: return "turned off";
    case quillmark::MemoryKept::failed: return "failed";
    case quillmark::MemoryKept::stale: return "stale";
    default: return "not needed";
  }
}

int MemoryErrorCode(const Outcome& outcome) {
  const bool said =
      outcome.memory == quillmark::MemoryKept::failed || outcome.memory == quillmark::MemoryKept::stale;
  return said ? quillmark::OsErrorCode(Status::io_error, outcome.memoryError) : 0;
}

// set_info: (replaced, times error, memory, memory error): whether the
// record replaced the one the file ended in, 0 or why the times were not
// kept, and what became of the memory (MemoryName, MemoryErrorCode).
py::tuple Stamp(const py::bytes& path, const py::bytes& shortText, const py::bytes& longText,
                const std::string& placement, bool dryRun, bool keepTimes, double wait, bool remember,
                bool guess, const Key* key, const py::object& filename) {
  std::string pathBytes = path, shortBytes = shortText, longBytes = longText;
  const Keystream keystream = CallKeystream(key);
  const quillmark::RecordBytes record =
      quillmark::EncipherRecord(shortBytes.c_str(), longBytes.c_str(), keystream);
  const quillmark::FileHandling handling = HandlingOf(keepTimes, wait, remember, guess);
  const Outcome outcome = WithoutGil([&] {
    return quillmark::StampRecord(pathBytes.c_str(), record, keystream, PlacementOf(placement), dryRun, handling);
  });
  RaiseIfSignalled();
  Check(outcome, filename);
  return py::make_tuple(outcome.action == quillmark::Action::replaced, TimesError(outcome),
                        MemoryName(outcome.memory), MemoryErrorCode(outcome));
}

py::bytes Text(const char* data, std::size_t length) { return py::bytes(data, length); }

// get_info: (short, long, is record, evidence). The texts of a tail that
// is no record would be noise deciphered from the file's own bytes, so
// they are given only for a record or a short label, or with `force` for
// a tail laid out as one. A record is one the memory names or, where
// guessing is allowed, one the presence rule takes.
py::tuple Read(const py::bytes& path, bool force, double wait, bool guess, const Key* key,
               const py::object& filename) {
  std::string pathBytes = path;
  const Keystream keystream = CallKeystream(key);
  quillmark::RecordTexts texts;
  const quillmark::FileHandling handling = HandlingOf(false, wait, true, guess);
  const Outcome outcome =
      WithoutGil([&] { return quillmark::ReadRecord(pathBytes.c_str(), keystream, force, texts, handling); });
  RaiseIfSignalled();
  Check(outcome, filename);
  const bool isRecord = outcome.remembered || (guess && outcome.kind == quillmark::TailKind::record);
  return py::make_tuple(Text(texts.shortText.data(), texts.shortLength),
                        Text(texts.longText.data(), texts.longLength), isRecord, quillmark::EvidenceName(outcome.kind, outcome.remembered));
}

// strip_info: (removed, times error, memory, memory error), as for
// set_info: whether a record was, or would be, cut off. With `shortText`
// or `longText` not None, only a tail that is exactly the record a stamp
// of those texts writes is cut (the other None counts as empty), whatever
// the rule or the memory make of it.
py::tuple Strip(const py::bytes& path, bool force, bool dryRun, bool keepTimes, double wait, bool remember,
                bool guess, const py::object& shortText, const py::object& longText, const Key* key,
                const py::object& filename) {
  std::string pathBytes = path;
  const Keystream keystream = CallKeystream(key);
  const bool named = !shortText.is_none() || !longText.is_none();
  quillmark::RecordBytes record{};
  if (named) {
    const std::string shortBytes = shortText.is_none() ? std::string() : shortText.cast<std::string>();
    const std::string longBytes = longText.is_none() ? std::string() : longText.cast<std::string>();
    record = quillmark::EncipherRecord(shortBytes.c_str(), longBytes.c_str(), keystream);
  }
  const quillmark::FileHandling handling = HandlingOf(keepTimes, wait, remember, guess);
  const Outcome outcome = WithoutGil([&] {
    return quillmark::StripRecord(pathBytes.c_str(), keystream, force, dryRun, handling, named ? &record : nullptr);
  });
  RaiseIfSignalled();
  Check(outcome, filename);
  return py::make_tuple(outcome.action == quillmark::Action::removed, TimesError(outcome),
                        MemoryName(outcome.memory), MemoryErrorCode(outcome));
}

// key_from_file: (key, unused bytes, masked bytes): the key of the file's
// first line, as the tool's --key-file reads it, and how many of its bytes
// do not count (KeyUse). A file that cannot be read raises as the record
// functions do; a first line that is no key is a ValueError.
py::tuple KeyFromFile(const py::bytes& path, const py::object& filename) {
  std::string pathBytes = path;
  Keystream keystream;
  quillmark::KeyFileError error;
  quillmark::KeyUse use;
  const bool read =
      WithoutGil([&] { return quillmark::KeystreamFromKeyFile(pathBytes.c_str(), keystream, error, &use); });
  if (!read) {
    if (error.status != Status::invalid_argument) RaiseFailure(error, filename);
    throw py::value_error("cannot use the key file " + py::repr(filename).cast<std::string>() + ": " +
                          error.reason);
  }
  return py::make_tuple(Key(keystream), use.unusedBytes, use.maskedBytes);
}

// Why a text would not read back as a label: None, or (fault, index) with
// fault "control byte" or "not text".
py::object LabelFault(const py::bytes& text, std::size_t fieldSize) {
  const std::string bytes = text;
  const quillmark::LabelCheck check =
      quillmark::CheckLabel(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), fieldSize);
  if (check.ok()) return py::none();
  const char* fault = check.fault == quillmark::LabelFault::control_byte ? "control byte" : "not text";
  return py::make_tuple(fault, check.at);
}

// How the record of two texts would be judged once written under `key`:
// "record" (the presence rule finds it), or why the rule alone would not
// find it again: "weak" (labels too short), "text" (bytes that read as a
// text file's end), "empty short" or "binary" (texts that are no labels).
std::string OwnRecordKind(const py::bytes& shortText, const py::bytes& longText, const Key* key) {
  const std::string shortBytes = shortText, longBytes = longText;
  const Keystream keystream = CallKeystream(key);
  const quillmark::RecordBytes record =
      quillmark::EncipherRecord(shortBytes.c_str(), longBytes.c_str(), keystream);
  return quillmark::MissName(quillmark::WhyRuleMisses(record, keystream));
}

// A setting of the environment that is on or off (QUILLMARK_MEMORY,
// QUILLMARK_GUESS), as the core reads it now: (state, value), state
// "unset", "on", "off" or "invalid", value the bytes it holds (b"" when
// unset or empty), so that a refusal can show what was found.
py::tuple Setting(const std::string& variable) {
  const char* state = "unset";
  switch (quillmark::ReadSwitch(variable.c_str())) {
    case quillmark::Switch::on: state = "on"; break;
    case quillmark::Switch::off: state = "off"; break;
    case quillmark::Switch::invalid: state = "invalid"; break;
    default: break;
  }
  std::string value;
  quillmark::ReadEnvironmentVariable(variable.c_str(), value);
  return py::make_tuple(state, py::bytes(value));
}

}  // namespace

PYBIND11_MODULE(_native, m) {
  m.doc() = "The C++ core of quillmark; use the functions of the quillmark package.";

  const py::module_ errors = py::module_::import("quillmark._errors");
  Classes().notRegularFile = errors.attr("NotRegularFileError");
  Classes().fileInUse = errors.attr("FileInUseError");
  Classes().fileTooLarge = errors.attr("FileTooLargeError");

  // The core reports failures as outcomes; should a file exception ever
  // come through, it still becomes the OSError its status calls for.
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const quillmark::CFileException& e) {
      try {
        RaiseFailure(e.m_failure, py::none());
      } catch (py::error_already_set& raised) {
        raised.restore();
      }
    }
  });

  // Final: a subclass could add what the key must not have (a way to show
  // or keep the key text), and nothing can be made of one anyway.
  py::class_<Key>(m, "Key", py::is_final(),
                  "A key read from a key file by key_from_file(), to pass as key=.\n\n"
                  "Opaque: it holds only what the cipher draws from the key, never the key\n"
                  "text, and it cannot be printed, compared or pickled.")
      .def(py::init([]() -> Key {
        throw py::type_error("a quillmark.Key comes from quillmark.key_from_file()");
      }))
      .def("__repr__", [](const Key&) { return std::string("<quillmark.Key>"); })
      .def("__reduce_ex__", [](const Key&, py::object) -> py::object {
        throw py::type_error("a quillmark.Key cannot be pickled: keep the key file instead");
      });
  m.attr("Key").attr("__module__") = "quillmark";

  m.def("stamp", &Stamp, py::arg("path"), py::arg("short"), py::arg("long"), py::arg("placement"),
        py::arg("dry_run"), py::arg("keep_times"), py::arg("wait"), py::arg("remember"), py::arg("guess"),
        py::arg("key").none(true), py::arg("filename"));
  m.def("read", &Read, py::arg("path"), py::arg("force"), py::arg("wait"), py::arg("guess"),
        py::arg("key").none(true), py::arg("filename"));
  m.def("strip", &Strip, py::arg("path"), py::arg("force"), py::arg("dry_run"), py::arg("keep_times"),
        py::arg("wait"), py::arg("remember"), py::arg("guess"), py::arg("short").none(true),
        py::arg("long").none(true), py::arg("key").none(true), py::arg("filename"));
  m.def("key_from_file", &KeyFromFile, py::arg("path"), py::arg("filename"));
  m.def("label_fault", &LabelFault, py::arg("text"), py::arg("field_size"));
  m.def("own_record_kind", &OwnRecordKind, py::arg("short"), py::arg("long"), py::arg("key").none(true));
  m.def("setting", &Setting, py::arg("variable"));
  m.attr("MEMORY_VARIABLE") = quillmark::kMemoryVariable;
  m.attr("GUESS_VARIABLE") = quillmark::kGuessVariable;
  m.attr("MIN_EVIDENCE") = quillmark::kMinEvidence;
  m.attr("MIN_EVIDENCE_SHORT_ALONE") = quillmark::kMinEvidenceShortAlone;

  m.attr("SHORT_SIZE") = quillmark::kShortFieldSize;
  m.attr("LONG_SIZE") = quillmark::kLongFieldSize;
  m.attr("RECORD_SIZE") = quillmark::kRecordSize;
  m.attr("__version__") = QUILLMARK_VERSION;
}
