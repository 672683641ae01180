#pragma once
// The engine's session: compiles a VQL program against its dictionary, lays it out as one
// instruction list and runs that list over the database, collecting the outputs.
//
// Usual order: setErrorListener, optionally setExecutionListener, compileFile or compileText,
// run, read outputs(), then release or destroy. Each compilation replaces the compiler and the
// code generator (and with them the instruction list, the constants and the listing).
//
// Ownership: a run appends the compilation's outputs to the session's list and hands its DEFINE
// variables to the session's DEFINE list (a saved DEFINE's entity owns the variable that reads
// its file, not the DEFINE). The products of a compilation that is never run are deleted when
// the session compiles again or is destroyed.
//
// Failures: compile errors throw qel::compiler_exception (the diagnostics are in the errors
// listener); a run that the execution listener stops throws qel::cancelled_exception after its
// partial tables were removed from the outputs and deleted; any other error passes as thrown,
// the outputs already appended staying in the list. Each compilation runs at most once. A run
// can add warnings to the errors listener: a saved DEFINE file that took a code of its own
// (SW_0161).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/session.h"

class TQelDefine;
class TQelVqlAssembler;
class TQelVqlCompiler;

class TQelSessionImpl : public TQelSession {
 public:
  explicit TQelSessionImpl(TQelDictionary* dictionary);
  ~TQelSessionImpl() override;

  // The listing of the last program laid out; empty before the first.
  std::vector<std::string> lastAssembler() const override;
  // Without an errors listener: qel::exception. A missing file or text that is not UTF-8 is
  // thrown by the compiler.
  void compileFile(const std::string& path) override;
  void compileText(const std::string& text) override;
  // Runs the last successful compilation once; `userData` goes to the execution listener.
  void run(void* userData) override;

  std::shared_ptr<TQelVqlCompiler> compiler;    // of the last compilation
  std::shared_ptr<TQelVqlAssembler> assembler;  // of the last successful compilation

 private:
  template <typename Compile>
  void compile(Compile&& call);
  // Deletes the outputs and DEFINE objects of a compilation that was never run.
  void discardUnrun();
  // Tells the errors listener (SW_0161) which saved DEFINE files took another code than the one
  // their SAVE assumed, since a valid value took it.
  void warnSavedCodes(const std::vector<TQelDefine*>& defines);
  // After a run: warnSavedCodes, then qel::unwritten_exception naming each saved DEFINE file it
  // could not complete and each of `unwritten` (the tables' files it could not write), when there
  // are any.
  void reportSaves(const std::vector<TQelDefine*>& defines, std::vector<std::string> unwritten, int32_t code);

  bool ready_ = false;  // a successful compilation waits for its run
  bool ran_ = false;    // the last successful compilation has run
};
