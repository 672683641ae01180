/*
 * Removes comments from VQL text with a three-state character scan, and builds and pastes the
 * placeholders of EXECUTE parameters.
 */
#include "execution/execute_item.h"

#include "foundation/utils.h"

std::string __removeComments(const std::string& text) {
  enum class State { Code, LineComment, BlockComment };
  std::string out;
  out.reserve(text.size());
  State state = State::Code;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    switch (state) {
      case State::Code:
        if (c == '/' && i + 1 < n && text[i + 1] == '/') {
          state = State::LineComment;
          ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
          state = State::BlockComment;
          ++i;  // the opening star is passed, so "/*/" does not close
        } else {
          out += c;
        }
        break;
      case State::LineComment:
        if (c == '\n') state = State::Code;
        break;
      case State::BlockComment:
        if (c == '*' && i + 1 < n && text[i + 1] == '/') {
          state = State::Code;
          ++i;
        }
        break;
    }
  }
  return out;
}

namespace qel {

std::string executePlaceholder(const std::string& name) { return "${" + name + "}"; }

void substituteParameters(std::string& text, const std::vector<std::pair<std::string, std::string>>& parameters) {
  for (const auto& [name, value] : parameters) replaceAll(text, executePlaceholder(name), value);
}

}  // namespace qel
