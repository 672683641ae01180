// The flat interface. Nothing thrown inside may cross into a C host: every function catches
// everything and answers with its failure value.
#include "execution/flat_interface.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "foundation/engine.h"
#include "foundation/exception.h"
#include "foundation/output.h"
#include "foundation/session.h"
#include "storage/json_dictionary.h"

void TQelCapiVqlErrorsListener::addError(qel::eVqlErrors code, const std::string& message, uint64_t line,
                                         uint64_t column) {
  if (callback) callback(1, static_cast<int>(code), message.c_str(), line, static_cast<int>(column));
  errorsSeen = true;
}

void TQelCapiVqlErrorsListener::addWarning(qel::eVqlWarnings code, const std::string& message, uint64_t line,
                                           uint64_t column) {
  if (callback) callback(2, static_cast<int>(code), message.c_str(), line, static_cast<int>(column));
  warningsSeen = true;
}

std::shared_ptr<TQelDictionary> __make_dictionary_ptr(TQelDictionary* dictionary) {
  return std::shared_ptr<TQelDictionary>(dictionary, [](TQelDictionary*) {});
}

namespace {

// A session handed out, with the dictionary it runs on; the session goes first.
struct OpenSession {
  std::shared_ptr<TQelDictionary> dictionary;
  std::shared_ptr<TQelSession> session;
};

// The handles handed out and not yet closed; a call checks its handle here before using it.
// Dictionaries are kept with the pointer that owns them (the readers hand out shared pointers,
// and some of them, the JSON reader's, always own what they read). A call works on copies of
// these pointers, taken under the lock, so that a close on another thread only frees the
// objects once the call is done with them.
struct OpenHandles {
  std::mutex mutex;
  std::map<TQelDictionary*, std::shared_ptr<TQelDictionary>> dictionaries;
  std::map<TQelSession*, OpenSession> sessions;
};

OpenHandles& openHandles() {
  static OpenHandles open;
  return open;
}

// The open dictionary at `address`; empty when none is.
std::shared_ptr<TQelDictionary> findDictionary(TQelDictionary* address) {
  OpenHandles& open = openHandles();
  std::lock_guard<std::mutex> lock(open.mutex);
  auto it = open.dictionaries.find(address);
  return it == open.dictionaries.end() ? nullptr : it->second;
}

// The open session at `address`; empty when none is.
OpenSession findSession(TQelSession* address) {
  OpenHandles& open = openHandles();
  std::lock_guard<std::mutex> lock(open.mutex);
  auto it = open.sessions.find(address);
  return it == open.sessions.end() ? OpenSession{} : it->second;
}

// A copy of `text` in a buffer of the C allocator, NUL-terminated; qelc_free releases it.
char* mallocCopy(const std::string& text) {
  char* buffer = static_cast<char*>(std::malloc(text.size() + 1));
  if (!buffer) return nullptr;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

}  // namespace

extern "C" {

int qelc_init(void) {
  try {
    qel::init(nullptr);
    return 0;
  } catch (...) {
    return -1;
  }
}

int qelc_destroy(void) {
  try {
    qel::destroy();
    return 0;
  } catch (...) {
    return -1;
  }
}

TQelDictionary* qelc_dictionary_open(const char* path) {
  if (!path) return nullptr;
  try {
    std::shared_ptr<TQelDictionary> dictionary = qel::readDictionary(path, nullptr, true);
    if (!dictionary) return nullptr;
    OpenHandles& open = openHandles();
    std::lock_guard<std::mutex> lock(open.mutex);
    open.dictionaries[dictionary.get()] = dictionary;
    return dictionary.get();
  } catch (...) {
    return nullptr;
  }
}

void qelc_dictionary_close(TQelDictionary* dictionary) {
  // Freed once the lock is released: the sessions first, then the dictionary.
  std::shared_ptr<TQelDictionary> closing;
  std::vector<OpenSession> closingSessions;
  try {
    OpenHandles& open = openHandles();
    std::lock_guard<std::mutex> lock(open.mutex);
    auto it = open.dictionaries.find(dictionary);
    if (it == open.dictionaries.end()) return;
    closing = std::move(it->second);
    open.dictionaries.erase(it);
    // Its sessions point at it: they are closed with it.
    for (auto session = open.sessions.begin(); session != open.sessions.end();) {
      if (session->second.dictionary != closing) {
        ++session;
        continue;
      }
      closingSessions.push_back(std::move(session->second));
      session = open.sessions.erase(session);
    }
  } catch (...) {
  }
}

char* qelc_dictionary_json(TQelDictionary* dictionary) {
  try {
    const std::shared_ptr<TQelDictionary> open = findDictionary(dictionary);
    if (!open) return nullptr;
    return mallocCopy(qel::dictionary2json(open));
  } catch (...) {
    return nullptr;
  }
}

TQelSession* qelc_run_program(TQelDictionary* dictionary, const char* program, qelc_diagnostic_callback callback) {
  try {
    // The listener outlives the session it is handed to within this call; the session returned
    // no longer points at it.
    auto listener = std::make_shared<TQelCapiVqlErrorsListener>(callback);
    OpenSession made{findDictionary(dictionary), nullptr};
    try {
      if (!made.dictionary || !program) throw qel::exception("a run needs an open dictionary and a program text");
      made.session.reset(qelc_makeDefaultSession(made.dictionary.get()));
      made.session->setErrorListener(listener.get());
      made.session->resetDefines();
      made.session->resetOutputs();
      made.session->compileText(program);
      made.session->run(nullptr);
      made.session->setErrorListener(nullptr);
      TQelSession* handle = made.session.get();
      OpenHandles& open = openHandles();
      std::lock_guard<std::mutex> lock(open.mutex);
      // Closed on another thread while the program ran: the session goes with it.
      if (!open.dictionaries.count(dictionary)) throw qel::exception("the dictionary was closed during the run");
      open.sessions.emplace(handle, std::move(made));
      return handle;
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
    const OpenSession open = findSession(session);
    if (!open.session) return -1;
    const std::vector<TQelOutput*>& outputs = open.session->outputs();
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
  OpenSession closing;  // freed once the lock is released
  try {
    OpenHandles& open = openHandles();
    std::lock_guard<std::mutex> lock(open.mutex);
    auto it = open.sessions.find(session);
    if (it == open.sessions.end()) return;
    closing = std::move(it->second);
    open.sessions.erase(it);
  } catch (...) {
  }
}

void qelc_free(void* buffer) { std::free(buffer); }

}  // extern "C"
