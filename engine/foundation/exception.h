#pragma once
// The engine's exceptions and the validation context of input files.
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel {

// Every engine failure; the text mostly comes from qel::formatError.
class exception : public std::runtime_error {
 public:
  explicit exception(const std::string& text);
  explicit exception(const std::runtime_error& error);
  exception(int32_t code, const std::string& text);

  int32_t code = 0;  // eVqlErrors identifier of the text, when the thrower gives one
};

// The texts of these come from the message table when they are built: empty before
// the table is filled.
class compiler_exception : public exception {
 public:
  compiler_exception();  // "compiler.errors"; details are in the errors listener
  explicit compiler_exception(const std::string& text);
};

// A run that its execution listener stopped: its partial tables were discarded.
class cancelled_exception : public exception {
 public:
  cancelled_exception();  // "session.run.cancelled"
};

// A run that finished with every output complete, but some of whose files could not be
// written: one text per file, each naming it. The first failure's code is kept.
class unwritten_exception : public exception {
 public:
  unwritten_exception(int32_t code, std::vector<std::string> failures);  // what(): one text a line
  std::vector<std::string> failures;
};

// A database file (dictionary, descriptor, pointer or data file), a selection file that a
// program names, or a batch file or one of its programs, that cannot be opened or read: missing,
// damaged or not matching its dictionary. The text names the file and the reason; hosts tell it from the engine's own
// faults by its type.
class datasource_exception : public exception {
 public:
  datasource_exception();  // "datasource.errors"
  explicit datasource_exception(const std::string& text);
  datasource_exception(int32_t code, const std::string& text);
};

class dataset_exception : public exception {
 public:
  dataset_exception();  // "dataset.errors"
  // "dataset.errors" followed by ": " and the detail (for instance an Arrow status).
  explicit dataset_exception(const std::string& detail);
};

// Throws `error`, a reader's failure, as the input's fault: a datasource_exception with `text`
// and the engine code `error` carries (0 for a library's or the standard library's).
[[noreturn]] void throwAsInput(const std::exception& error, const std::string& text);

// Runs `read`, a reader of input. What it throws is the input's fault and becomes a
// datasource_exception with the text `describe(error)`, except an exception of type `Kept`
// (the engine's own texts that name the input already) and an allocation that failed.
template <typename Kept = datasource_exception, typename Read, typename Describe>
decltype(auto) readingInput(Read&& read, Describe&& describe) {
  try {
    return read();
  } catch (const Kept&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    throwAsInput(error, describe(error));
  }
}

// The exit statuses of qxprocess. Every program and test that judges a failure as qxprocess
// does asks exitStatusOf.
enum eExitStatus : int {
  ES_SUCCESS = 0,
  ES_INTERNAL = 1,   // a fault of the engine itself: every failure not named below
  ES_INPUT = 2,      // a file that is not found or cannot be read (datasource_exception)
  ES_COMPILE = 3,    // a program with compile errors (compiler_exception)
  ES_UNWRITTEN = 4,  // a file that a finished run could not write (unwritten_exception)
  ES_CANCELLED = 5,  // a run its host stopped (cancelled_exception): no fault; qxprocess never stops one
};

// The status that a run ended by `error` ends with.
eExitStatus exitStatusOf(const std::exception& error);

}  // namespace qel

// Collects the error and warning texts of one validation; the caller owns it.
struct _validation_context {
  std::vector<std::string>& errors() { return errors_; }
  std::vector<std::string>& warnings() { return warnings_; }
  bool valid() const { return errors_.empty(); }  // warnings do not count
  void add_error(const std::string& text) { errors_.push_back(text); }
  void add_warning(const std::string& text) { warnings_.push_back(text); }

 private:
  std::vector<std::string> errors_;
  std::vector<std::string> warnings_;
};
