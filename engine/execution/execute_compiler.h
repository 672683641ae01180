#pragma once
// The EXECUTE batch compiler: parses a batch (a file or a text) such as
//   EXECUTE "tables.vql" YEAR={2010}, AREA={region}   // one item
// into its items, checking each one. Diagnostics go to the caller's errors listener; the
// compiler does not look at them, so the caller asks the listener hasErrors before it runs the
// items. A syntax error anywhere leaves the whole batch without items.
#include <string>
#include <vector>

#include "execution/execute_item.h"

namespace antlr4 {
class ANTLRInputStream;
}

class TQelVqlErrorsListener;

class TQelExecuteCompiler {
 public:
  // The errors listener is neither owned nor freed; it must be set and outlive the compiler.
  explicit TQelExecuteCompiler(TQelVqlErrorsListener* errors) : errors_(errors) {}

  // A batch file that cannot be opened (or read) throws qel::datasource_exception naming it;
  // nothing is parsed.
  void compileFile(const std::string& path);
  // Text that is not UTF-8 is one error SE_1021 at 0:0 naming the detected encoding; no items.
  void compileText(const std::string& text);
  // The common body of both, over a stream of the (UTF-8) batch text.
  void internal_compile(antlr4::ANTLRInputStream* input);

  // The items of the last compilation, in batch order.
  std::vector<_execute_item>& items() { return items_; }

 private:
  TQelVqlErrorsListener* errors_;  // not owned
  std::vector<_execute_item> items_;
};
