#pragma once
// One item of an EXECUTE batch and what is done to the text of its program: parameters are
// pasted in place of their "${NAME}" placeholders before the program is compiled, and the
// batch compiler checks the placeholders on the program text stripped of its comments.
//
// Values are pasted as they are, with no quoting: a value can add any VQL to the program. A
// host that builds batch text from input it does not trust must restrict the values itself.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct _execute_item {
  std::string programFile;  // as written, less leading and trailing quotes; relative to the current folder
  size_t line = 0;          // of its EXECUTE keyword in the batch, from 1
  std::vector<std::pair<std::string, std::string>> parameters;  // (name, value) in the order written
};

// A copy of VQL text without its block and line comments. Comments do not nest, quotes are not
// recognised (a "//" inside a string starts a comment), a line comment takes its line feed with
// it, and a comment left open runs to the end of the text.
std::string __removeComments(const std::string& text);

namespace qel {

// "${" + name + "}".
std::string executePlaceholder(const std::string& name);
// Parameter by parameter, in order, every occurrence of its placeholder replaced by its value;
// a pasted value is never searched again, so a parameter named twice keeps its first value.
void substituteParameters(std::string& text, const std::vector<std::pair<std::string, std::string>>& parameters);

}  // namespace qel
