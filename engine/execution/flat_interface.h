#pragma once
// The C++ side of the flat interface (execution/qelc.h): the errors listener that hands the
// compiler's diagnostics to the host's C callback, the non-owning wrap of a host's dictionary
// pointer, and the count of open sessions that the tests read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "execution/qelc.h"
#include "foundation/errors_listener.h"

class TQelCapiVqlErrorsListener final : public TQelVqlErrorsListener {
 public:
  explicit TQelCapiVqlErrorsListener(qelc_diagnostic_callback callback) : callback(callback) {}

  // Call the callback (when set) with kind 1 or 2; the column is narrowed to int.
  void addError(qel::eVqlErrors code, const std::string& message, uint64_t line, uint64_t column) override;
  void addWarning(qel::eVqlWarnings code, const std::string& message, uint64_t line, uint64_t column) override;
  bool hasErrors() override { return errorsSeen; }
  bool hasWarnings() override { return warningsSeen; }
  void reset() override { errorsSeen = warningsSeen = false; }

  qelc_diagnostic_callback callback;  // may be null
  bool errorsSeen = false;
  bool warningsSeen = false;
};

// A shared pointer to the host's dictionary that never deletes it.
std::shared_ptr<TQelDictionary> __make_dictionary_ptr(TQelDictionary* dictionary);

namespace qel::capi {
// The sessions handed out and not yet closed, over every dictionary: the table holds each one's
// memory until it is closed, by itself or with its dictionary.
size_t openSessionCount();
}  // namespace qel::capi
