// The flat interface. Nothing thrown inside may cross into a C host: every function catches
// everything and answers with its failure value.
#include "execution/flat_interface.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "foundation/engine.h"
#include "foundation/exception.h"
#include "foundation/output.h"
#include "foundation/session.h"
#include "storage/json_dictionary.h"

namespace {

// How deep this thread is in diagnostic callbacks. A call made from inside one never waits for a
// dictionary: its run holds one already, and two runs whose callbacks each waited for the
// other's dictionary would wait for ever.
thread_local int callbackDepth = 0;

void callBack(qelc_diagnostic_callback callback, int kind, int code, const std::string& message, uint64_t line,
              uint64_t column) {
  if (!callback) return;
  ++callbackDepth;
  struct Leave {
    ~Leave() { --callbackDepth; }
  } leave;
  callback(kind, code, message.c_str(), line, static_cast<int>(column));
}

}  // namespace

void TQelCapiVqlErrorsListener::addError(qel::eVqlErrors code, const std::string& message, uint64_t line,
                                         uint64_t column) {
  callBack(callback, 1, static_cast<int>(code), message, line, column);
  errorsSeen = true;
}

void TQelCapiVqlErrorsListener::addWarning(qel::eVqlWarnings code, const std::string& message, uint64_t line,
                                           uint64_t column) {
  callBack(callback, 2, static_cast<int>(code), message, line, column);
  warningsSeen = true;
}

std::shared_ptr<TQelDictionary> __make_dictionary_ptr(TQelDictionary* dictionary) {
  return std::shared_ptr<TQelDictionary>(dictionary, [](TQelDictionary*) {});
}

namespace {

// One dictionary handed out. A dictionary and its sessions serve one thread at a time: every
// call that touches either holds `inUse`, and the close frees them under it.
struct OpenDictionary {
  std::mutex inUse;
  std::atomic<std::thread::id> holder{};          // the thread holding `inUse`, if any
  std::shared_ptr<TQelDictionary> dictionary;     // the readers' owning pointer
};

// A session handed out: the handle of its dictionary, and the session itself.
struct OpenSession {
  uintptr_t dictionary = 0;
  std::unique_ptr<TQelSession> session;
};

// The handles handed out and not yet closed. A handle is a number from one counter, never an
// address, so a closed handle names nothing ever again, whatever memory a later open reuses.
// `mutex` guards the maps and the counter only: it is never held while waiting for a dictionary.
struct OpenHandles {
  std::mutex mutex;
  uintptr_t last = 0;
  std::map<uintptr_t, std::shared_ptr<OpenDictionary>> dictionaries;
  std::map<uintptr_t, OpenSession> sessions;
};

OpenHandles& openHandles() {
  static OpenHandles open;
  return open;
}

uintptr_t numberOf(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

// The open dictionary `handle`, held by this call: waits for the call in hand on it. Empty when
// the handle is not open, was closed while waiting, or, for a call from inside a diagnostic
// callback, held by a call in hand on any thread (this one's run included).
class DictionaryInUse {
 public:
  explicit DictionaryInUse(uintptr_t handle) : entry_(lookUp(handle)) {
    // Checked first: locking a mutex this thread holds is undefined, even with try_lock.
    if (!entry_ || entry_->holder.load() == std::this_thread::get_id()) return;
    if (callbackDepth > 0)
      lock_ = std::unique_lock<std::mutex>(entry_->inUse, std::try_to_lock);
    else
      lock_ = std::unique_lock<std::mutex>(entry_->inUse);
    if (!lock_.owns_lock() || !lookUp(handle)) return;  // held elsewhere, or closed while this call waited
    entry_->holder = std::this_thread::get_id();
    held_ = true;
  }
  ~DictionaryInUse() {
    if (held_) entry_->holder = std::thread::id();
  }
  DictionaryInUse(const DictionaryInUse&) = delete;
  DictionaryInUse& operator=(const DictionaryInUse&) = delete;

  explicit operator bool() const { return held_; }
  OpenDictionary& open() { return *entry_; }

 private:
  static std::shared_ptr<OpenDictionary> lookUp(uintptr_t handle) {
    OpenHandles& open = openHandles();
    std::lock_guard<std::mutex> lock(open.mutex);
    auto it = open.dictionaries.find(handle);
    return it == open.dictionaries.end() ? nullptr : it->second;
  }

  std::shared_ptr<OpenDictionary> entry_;  // keeps the entry, and so its lock, alive for the call
  std::unique_lock<std::mutex> lock_;      // released before `entry_` goes
  bool held_ = false;
};

// The handle of the dictionary that the session `handle` runs on; 0 when it is not open.
uintptr_t dictionaryOf(uintptr_t handle) {
  OpenHandles& open = openHandles();
  std::lock_guard<std::mutex> lock(open.mutex);
  auto it = open.sessions.find(handle);
  return it == open.sessions.end() ? 0 : it->second.dictionary;
}

// The open session `handle`; null when it is not open. Only the holder of its dictionary may use
// it: sessions are freed under their dictionary's lock.
TQelSession* findSession(uintptr_t handle) {
  OpenHandles& open = openHandles();
  std::lock_guard<std::mutex> lock(open.mutex);
  auto it = open.sessions.find(handle);
  return it == open.sessions.end() ? nullptr : it->second.session.get();
}

// The engine's start by qelc_init. Starting it refills process-wide tables that running calls
// read, so it is done once: later and concurrent qelc_init calls wait for it and find it done.
struct EngineStart {
  std::mutex mutex;
  bool done = false;  // until qelc_destroy
};

EngineStart& engineStart() {
  static EngineStart start;
  return start;
}

// A copy of `text` in a buffer of the C allocator, NUL-terminated; qelc_free releases it.
char* mallocCopy(const std::string& text) {
  char* buffer = static_cast<char*>(std::malloc(text.size() + 1));
  if (!buffer) return nullptr;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

}  // namespace

size_t qel::capi::openSessionCount() {
  OpenHandles& open = openHandles();
  std::lock_guard<std::mutex> lock(open.mutex);
  return open.sessions.size();
}

extern "C" {

int qelc_init(void) {
  try {
    EngineStart& start = engineStart();
    std::lock_guard<std::mutex> lock(start.mutex);
    if (start.done) return 0;
    qel::init(nullptr);
    start.done = true;
    return 0;
  } catch (...) {
    return -1;
  }
}

int qelc_destroy(void) {
  try {
    EngineStart& start = engineStart();
    std::lock_guard<std::mutex> lock(start.mutex);
    start.done = false;
    qel::destroy();
    return 0;
  } catch (...) {
    return -1;
  }
}

TQelDictionary* qelc_dictionary_open(const char* path) {
  if (!path) return nullptr;
  try {
    auto made = std::make_shared<OpenDictionary>();
    made->dictionary = qel::readDictionary(path, nullptr, true);
    if (!made->dictionary) return nullptr;
    OpenHandles& open = openHandles();
    std::lock_guard<std::mutex> lock(open.mutex);
    open.dictionaries.emplace(++open.last, std::move(made));
    return reinterpret_cast<TQelDictionary*>(open.last);
  } catch (...) {
    return nullptr;
  }
}

void qelc_dictionary_close(TQelDictionary* dictionary) {
  try {
    const uintptr_t handle = numberOf(dictionary);
    DictionaryInUse use(handle);
    if (!use) return;
    std::vector<OpenSession> closing;  // its sessions point at it: they go first
    {
      OpenHandles& open = openHandles();
      std::lock_guard<std::mutex> lock(open.mutex);
      open.dictionaries.erase(handle);
      for (auto session = open.sessions.begin(); session != open.sessions.end();) {
        if (session->second.dictionary != handle) {
          ++session;
          continue;
        }
        closing.push_back(std::move(session->second));
        session = open.sessions.erase(session);
      }
    }
    closing.clear();
    use.open().dictionary.reset();
  } catch (...) {
  }
}

char* qelc_dictionary_json(TQelDictionary* dictionary) {
  try {
    DictionaryInUse use(numberOf(dictionary));
    if (!use) return nullptr;
    return mallocCopy(qel::dictionary2json(use.open().dictionary));
  } catch (...) {
    return nullptr;
  }
}

TQelSession* qelc_run_program(TQelDictionary* dictionary, const char* program, qelc_diagnostic_callback callback) {
  try {
    // The listener outlives the session it is handed to within this call; the session returned
    // no longer points at it.
    auto listener = std::make_shared<TQelCapiVqlErrorsListener>(callback);
    try {
      const uintptr_t handle = numberOf(dictionary);
      DictionaryInUse use(handle);
      if (!use || !program) throw qel::exception("a run needs an open dictionary and a program text");
      OpenSession made{handle, std::unique_ptr<TQelSession>(qelc_makeDefaultSession(use.open().dictionary.get()))};
      made.session->setErrorListener(listener.get());
      made.session->resetDefines();
      made.session->resetOutputs();
      made.session->compileText(program);
      made.session->run(nullptr);
      made.session->setErrorListener(nullptr);
      OpenHandles& open = openHandles();
      std::lock_guard<std::mutex> lock(open.mutex);
      open.sessions.emplace(++open.last, std::move(made));
      return reinterpret_cast<TQelSession*>(open.last);
    } catch (const qel::compiler_exception&) {
      std::puts("aaaaa");  // the details went to the callback
    } catch (...) {
      std::puts("bbbb");
    }
  } catch (...) {
  }
  return nullptr;
}

int qelc_run_program1(void) { return 0; }

int qelc_session_output(TQelSession* session, int index, char** text, int* length) {
  if (!text || !length || index < 0) return -1;
  try {
    const uintptr_t handle = numberOf(session);
    DictionaryInUse use(dictionaryOf(handle));
    TQelSession* open = use ? findSession(handle) : nullptr;
    if (!open) return -1;
    const std::vector<TQelOutput*>& outputs = open->outputs();
    if (static_cast<size_t>(index) >= outputs.size()) return -1;
    const std::string json = outputs[static_cast<size_t>(index)]->toJson();
    if (json.size() > static_cast<size_t>(INT_MAX)) return -1;
    char* buffer = mallocCopy(json);
    if (!buffer) return -1;
    *text = buffer;
    *length = static_cast<int>(json.size());
    return 0;
  } catch (...) {
    return -1;
  }
}

void qelc_session_close(TQelSession* session) {
  try {
    const uintptr_t handle = numberOf(session);
    DictionaryInUse use(dictionaryOf(handle));
    if (!use) return;
    OpenSession closing;  // freed once the table is released, under the dictionary's lock
    {
      OpenHandles& open = openHandles();
      std::lock_guard<std::mutex> lock(open.mutex);
      auto it = open.sessions.find(handle);
      if (it == open.sessions.end()) return;
      closing = std::move(it->second);
      open.sessions.erase(it);
    }
  } catch (...) {
  }
}

void qelc_free(void* buffer) { std::free(buffer); }

}  // extern "C"
