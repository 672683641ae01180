/*
 * Builds the engine's exception types on std::runtime_error and maps a caught exception to a
 * process exit status. The default constructors take their texts from the message table.
 * throwAsInput turns any reader failure into a datasource_exception and keeps the engine code if
 * there is one. exitStatusOf tests the exception's concrete type against the four kinds that have
 * their own status and returns ES_INTERNAL for everything else.
 */
#include "foundation/exception.h"

#include "foundation/messages.h"

namespace qel {

exception::exception(const std::string& text) : std::runtime_error(text) {}

// Only the text is copied from `error`, so `code` keeps its default of 0.
exception::exception(const std::runtime_error& error) : std::runtime_error(error.what()) {}

exception::exception(int32_t code, const std::string& text) : std::runtime_error(text), code(code) {}

compiler_exception::compiler_exception() : exception(message("compiler.errors")) {}

compiler_exception::compiler_exception(const std::string& text) : exception(text) {}

cancelled_exception::cancelled_exception() : exception(message("session.run.cancelled")) {}

namespace {
// Joins the texts with "\n" between them and none at either end: {"a", "b"} gives "a\nb". A
// leading empty text adds no separator, so {"", "b"} gives "b".
std::string lines(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : "\n") + text;
  return joined;
}
}  // namespace

// The base is built before the member, so lines() still reads the intact parameter before
// `failures` is moved out of it.
unwritten_exception::unwritten_exception(int32_t code, std::vector<std::string> failures)
    : exception(code, lines(failures)), failures(std::move(failures)) {}

datasource_exception::datasource_exception() : exception(message("datasource.errors")) {}

datasource_exception::datasource_exception(const std::string& text) : exception(text) {}

datasource_exception::datasource_exception(int32_t code, const std::string& text) : exception(code, text) {}

dataset_exception::dataset_exception() : exception(message("dataset.errors")) {}

namespace {
// Before the message table is filled the prefix is empty; the detail then stands alone.
std::string withDetail(const std::string& prefix, const std::string& detail) {
  return prefix.empty() ? detail : prefix + ": " + detail;
}
}  // namespace

// A prefix P and detail D give "P: D"; withDetail drops the ": " while the message table is still
// empty.
dataset_exception::dataset_exception(const std::string& detail)
    : exception(withDetail(message("dataset.errors"), detail)) {}

void throwAsInput(const std::exception& error, const std::string& text) {
  // The cast is null for an exception that is not the engine's (a library's or the standard
  // library's), which then carries code 0.
  const auto* engine = dynamic_cast<const exception*>(&error);
  throw datasource_exception(engine ? engine->code : 0, text);
}

eExitStatus exitStatusOf(const std::exception& error) {
  // The four types derive directly from exception and not from each other, so the order of the
  // tests does not change the result. A dataset_exception or a plain exception falls through to
  // ES_INTERNAL.
  if (dynamic_cast<const compiler_exception*>(&error)) return ES_COMPILE;
  if (dynamic_cast<const datasource_exception*>(&error)) return ES_INPUT;
  if (dynamic_cast<const unwritten_exception*>(&error)) return ES_UNWRITTEN;
  if (dynamic_cast<const cancelled_exception*>(&error)) return ES_CANCELLED;
  return ES_INTERNAL;
}

}  // namespace qel
