#pragma once
// The VQL compiler: turns one program (a file or a text) into the products a session lays out
// and runs: the run definition, the DEFINE objects, the outputs and the constants table to which
// compiled code refers. It checks that the text is UTF-8, parses it, and then runs the name
// pre-pass and the RUNDEF, DEFINE and TABLE passes over the parse tree, each only while no
// error has been counted. Diagnostics go to the caller's errors listener.
//
// One compiler serves one compilation: construct, compileFile or compileText, ask the errors
// listener hasErrors, and only when it says no, read the products. A successful compilation
// hands the DEFINE objects and outputs to the caller, which deletes them; after a failed one
// (errors counted, or an exception from a pass) the compiler has deleted every DEFINE object
// and output that compilation made, and both lists hold none of them.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/compiled_expression.h"

namespace antlr4 {
class ANTLRInputStream;
}

class QelvoraVqlListenerDefine;
class QelvoraVqlListenerRundef;
class QelvoraVqlListenerTable;
class TQelDefine;
class TQelDictionary;
class TQelOutput;
class TQelRunDefInternal;
class TQelVqlErrorsListener;
class TQelVqlParseInternal;

// Makes the listeners of the RUNDEF, DEFINE and TABLE passes, afresh for each compilation. The
// defaults make the engine's own; a test may put in subclasses.
struct TQelVqlPasses {
  std::function<std::unique_ptr<QelvoraVqlListenerRundef>(TQelDictionary*, TQelVqlParseInternal*)> rundef;
  std::function<std::unique_ptr<QelvoraVqlListenerDefine>(TQelDictionary*, TQelVqlParseInternal*)> define;
  std::function<std::unique_ptr<QelvoraVqlListenerTable>(TQelDictionary*, std::vector<TQelDefine*>*,
                                                         TQelVqlParseInternal*)>
      table;
};

class TQelVqlCompiler {
 public:
  // The errors listener is neither owned nor freed; it must outlive the compiler.
  explicit TQelVqlCompiler(TQelVqlErrorsListener* errors);
  ~TQelVqlCompiler();
  TQelVqlCompiler(const TQelVqlCompiler&) = delete;
  TQelVqlCompiler& operator=(const TQelVqlCompiler&) = delete;

  // A missing file throws qel::exception SE_0025 naming the file as passed (nothing else
  // happens). A file that cannot be read (a folder, an I/O error, a look at it that fails) is
  // one error on the errors listener naming the path and the reason; nothing is parsed.
  void compileFile(TQelDictionary* dictionary, const std::string& fileName);
  // Text that is not UTF-8 is one error SE_1021 at 0:0 naming the detected encoding; nothing
  // is parsed and no list is touched.
  void compileText(TQelDictionary* dictionary, const std::string& text);

  // The internal tables of MEDIAN defines (each fed by its define), then the TABLE outputs.
  std::vector<TQelOutput*>& outputs() { return outputs_; }
  std::vector<TQelDefine*>& defines() { return defines_; }
  // Empty until a compilation succeeded.
  std::shared_ptr<std::vector<TSymbolData>> constants() const { return constants_; }
  // Empty until a RUNDEF pass succeeded.
  std::shared_ptr<TQelRunDefInternal> rundef() const { return rundef_; }

  // The common body of both entry points, over a stream of the (UTF-8) program text.
  void internal_compile(TQelDictionary* dictionary, antlr4::ANTLRInputStream* input);
  void initVariables(TQelDictionary* dictionary, TQelVqlParseInternal& parser);
  void addOutputs(const std::vector<TQelOutput*>& outputs);
  void addDefines(const std::vector<TQelDefine*>& defines);

  TQelVqlPasses& passes() { return passes_; }

 private:
  std::vector<TQelOutput*> outputs_;  // not owned once handed out
  std::vector<TQelDefine*> defines_;  // not owned once handed out
  std::shared_ptr<std::vector<TSymbolData>> constants_;
  std::shared_ptr<TQelRunDefInternal> rundef_;
  TQelVqlErrorsListener* errors_;  // not owned
  TQelVqlPasses passes_;
};
