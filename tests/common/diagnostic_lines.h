#pragma once
// Diagnostics of an errors listener as "code line:column text" lines, for comparing with tables.
#include <string>
#include <vector>

#include "foundation/error_codes.h"
#include "foundation/errors_listener.h"

namespace qel::test {

// "SE_0100 1:16 line 1:16 variable [X] not found": code, position, and the text as the errors
// listener received it; the warnings instead with `warnings`.
inline std::vector<std::string> diagnosticLines(TQelVqlErrorsListenerImpl& listener, bool warnings = false) {
  std::vector<std::string> out;
  auto position = [](const auto& d) { return std::to_string(d.line) + ":" + std::to_string(d.column); };
  if (warnings) {
    for (const auto& w : listener.warnings())
      out.push_back(qel::warningCodeName(w.code) + " " + position(w) + " " + w.message);
  } else {
    for (const auto& e : listener.errors()) out.push_back(qel::errorCodeName(e.code) + " " + position(e) + " " + e.message);
  }
  return out;
}

}  // namespace qel::test
