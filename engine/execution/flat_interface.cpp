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

// The dictionaries handed out, each with the pointer that owns it: the readers hand out
// shared pointers, and some of them (the JSON reader's) always own what they read, so the
// pointer is kept until the host closes the dictionary.
struct OpenDictionaries {
  std::mutex mutex;
  std::map<TQelDictionary*, std::shared_ptr<TQelDictionary>> byAddress;
};

OpenDictionaries& openDictionaries() {
  static OpenDictionaries open;
  return open;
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
    OpenDictionaries& open = openDictionaries();
    std::lock_guard<std::mutex> lock(open.mutex);
    open.byAddress[dictionary.get()] = dictionary;
    return dictionary.get();
  } catch (...) {
    return nullptr;
  }
}

void qelc_dictionary_close(TQelDictionary* dictionary) {
  if (!dictionary) return;
  std::shared_ptr<TQelDictionary> closing;  // freed once the lock is released
  OpenDictionaries& open = openDictionaries();
  std::lock_guard<std::mutex> lock(open.mutex);
  auto it = open.byAddress.find(dictionary);
  if (it == open.byAddress.end()) return;
  closing = std::move(it->second);
  open.byAddress.erase(it);
}

char* qelc_dictionary_json(TQelDictionary* dictionary) {
  if (!dictionary) return nullptr;
  try {
    return mallocCopy(qel::dictionary2json(__make_dictionary_ptr(dictionary)));
  } catch (...) {
    return nullptr;
  }
}

TQelSession* qelc_run_program(TQelDictionary* dictionary, const char* program, qelc_diagnostic_callback callback) {
  // The listener outlives the session it is handed to within this call; the session returned
  // no longer points at it.
  auto listener = std::make_shared<TQelCapiVqlErrorsListener>(callback);
  std::unique_ptr<TQelSession> session;
  try {
    if (!dictionary || !program) throw qel::exception("a run needs a dictionary and a program text");
    session.reset(qelc_makeDefaultSession(dictionary));
    session->setErrorListener(listener.get());
    session->resetDefines();
    session->resetOutputs();
    session->compileText(program);
    session->run(nullptr);
    session->setErrorListener(nullptr);
    return session.release();
  } catch (const qel::compiler_exception&) {
    std::puts("aaaaa");  // the details went to the callback
  } catch (...) {
    std::puts("bbbb");
  }
  return nullptr;
}

int qelc_run_program1(void) { return 0; }

int qelc_session_output(TQelSession* session, int index, char** text, int* length) {
  if (!session || !text || !length || index < 0) return -1;
  try {
    const std::vector<TQelOutput*>& outputs = session->outputs();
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

void qelc_session_close(TQelSession* session) { delete session; }

void qelc_free(void* buffer) { std::free(buffer); }

}  // extern "C"
