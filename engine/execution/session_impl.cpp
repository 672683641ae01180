/*
 * Implements the engine's session, which compiles a VQL program, lays it out for the stat process
 * and runs it once. compile() replaces the compiler, and replaces the assembler only when assembly
 * succeeds; it then sets ready_. run() clears ready_, sets ran_ and moves the compiler's outputs
 * and DEFINEs into the session's own lists before it executes. discardUnrun() deletes the products
 * of a compilation that was never run. It relies on ready_ and on the compiler still being the one
 * that made them. An errors listener must be set before any compilation.
 */
#include "execution/session_impl.h"

#include <algorithm>
#include <utility>

#include "compiler/vql_compiler.h"
#include "execution/stat_process.h"
#include "execution/vql_assembler.h"
#include "foundation/dictionary.h"
#include "foundation/errors_listener.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/messages.h"
#include "foundation/output.h"
#include "storage/rundef_internal.h"
#include "tabulation/define.h"

TQelSessionImpl::TQelSessionImpl(TQelDictionary* dictionary) : TQelSession(dictionary) {}

// discardUnrun reads the compiler's lists, so it must run before the compiler is released.
TQelSessionImpl::~TQelSessionImpl() {
  discardUnrun();
  assembler.reset();
  compiler.reset();
}

// A failed compilation leaves the assembler unchanged, so this still lists the last program that
// assembled.
std::vector<std::string> TQelSessionImpl::lastAssembler() const {
  return assembler ? assembler->print_assembler() : std::vector<std::string>{};
}

void TQelSessionImpl::compileFile(const std::string& path) {
  compile([&path, this](TQelVqlCompiler& c) { c.compileFile(dictionary_, path); });
}

void TQelSessionImpl::compileText(const std::string& text) {
  compile([&text, this](TQelVqlCompiler& c) { c.compileText(dictionary_, text); });
}

template <typename Compile>
void TQelSessionImpl::compile(Compile&& call) {
  // Throws before any state changes, so an earlier compilation that has not run stays ready.
  if (!errorListener_) throw qel::exception(qel::message("session.no-listener"));
  // Must come before the compiler is replaced; afterwards the old products could no longer be
  // reached.
  discardUnrun();
  // Clearing ran_ here lets run() say "nothing" rather than "repeated" after a failed compilation.
  ran_ = false;
  dictionary_->dereferAll();  // the compiler activates what the new program reads
  errorListener_->reset();
  compiler = std::make_shared<TQelVqlCompiler>(errorListener_);
  call(*compiler);
  if (errorListener_->hasErrors()) throw qel::compiler_exception();

  // Set before the try block so that the discardUnrun in the catch actually deletes the outputs
  // and DEFINEs.
  ready_ = true;  // the products are the session's from here on
  try {
    std::shared_ptr<TQelRunDefInternal> rundef = compiler->rundef();
    if (rundef && rundef->selection) rundef->selection->activate();
    auto laidOut = std::make_shared<TQelVqlAssembler>(dictionary_);
    laidOut->assemble(rundef.get(), compiler->defines(), compiler->outputs());
    // The assembler is replaced only when assembly has fully succeeded.
    assembler = std::move(laidOut);
  } catch (...) {
    discardUnrun();  // nothing is left to run; the previous listing stays
    throw;
  }
}

// ready_ is cleared first, so a second call does nothing. The exchanges empty the compiler's
// lists, so no deleted pointer remains in them.
void TQelSessionImpl::discardUnrun() {
  if (!ready_ || !compiler) return;
  ready_ = false;
  // Outputs first: tables may read DEFINE variables.
  for (TQelOutput* output : std::exchange(compiler->outputs(), {})) delete output;
  for (TQelDefine* define : std::exchange(compiler->defines(), {})) delete define;
}

void TQelSessionImpl::run(void* userData) {
  // A run hands the outputs and DEFINEs over: running them twice would append and delete them twice.
  if (!ready_) throw qel::exception(qel::message(ran_ ? "session.run.repeated" : "session.run.nothing"));
  // Both flags change before anything can throw, so a failed run cannot be retried.
  ready_ = false;
  ran_ = true;

  std::shared_ptr<std::vector<TSymbolData>> constants = compiler->constants();
  // The compiler's list is emptied here, so a later discardUnrun cannot delete what the session
  // now holds.
  const std::vector<TQelOutput*> runOutputs = std::exchange(compiler->outputs(), {});
  outputs_.insert(outputs_.end(), runOutputs.begin(), runOutputs.end());
  const std::vector<TQelDefine*> runDefines = std::exchange(compiler->defines(), {});
  defines_.insert(defines_.end(), runDefines.begin(), runDefines.end());
  std::shared_ptr<TQelRunDefInternal> rundef = compiler->rundef();
  rundef_ = rundef;

  TQelStatProcess process(dictionary_, this);
  process.topEntity = assembler->topEntity;
  process.rereadEntities = assembler->rereadEntities;
  process.listener = executionListener_;
  process.userData = userData;
  process.outputs = &outputs_;
  if (rundef) process.selection = rundef->selection;
  // Returns without reporting saves, because nothing has executed.
  if (!process.topEntity) return;  // nothing is read: the outputs stay as compiled
  bool finished = false;
  std::vector<std::string> unwritten;  // the tables' files
  int32_t code = 0;
  // An unwritten_exception is caught so that the DEFINEs' save failures can be merged with its
  // file list and code before it is thrown again.
  try {
    finished = process.run(assembler->code.data(), constants.get());
  } catch (const qel::unwritten_exception& e) {
    unwritten = e.failures;
    code = e.code;
  } catch (...) {
    warnSavedCodes(runDefines);  // of the files saved before the failure
    throw;
  }
  // When files failed, this throws before the cancellation check is reached.
  reportSaves(runDefines, std::move(unwritten), code);  // the DEFINEs' files, and the tables'
  if (finished) return;

  // Stopped by the listener: the tables are partial and must never be taken for finished ones.
  qel::log::debug(false, "SESSION run cancelled: {} outputs discarded", runOutputs.size());
  // Only this run's outputs are removed; outputs appended by earlier runs stay in the list.
  for (TQelOutput* output : runOutputs) {
    auto it = std::find(outputs_.begin(), outputs_.end(), output);
    if (it == outputs_.end()) continue;
    outputs_.erase(it);
    delete output;
  }
  throw qel::cancelled_exception();
}

// Each DEFINE with a non-empty codes note gives one SW_0161 warning, with line and column 0.
void TQelSessionImpl::warnSavedCodes(const std::vector<TQelDefine*>& defines) {
  for (TQelDefine* define : defines)
    if (!define->codesNote().empty())
      errorListener_->addWarning(qel::SW_0161, qel::formatWarning(qel::SW_0161, define->fullName(), define->codesNote()),
                                 0, 0);
}

void TQelSessionImpl::reportSaves(const std::vector<TQelDefine*>& defines, std::vector<std::string> unwritten,
                                  int32_t code) {
  warnSavedCodes(defines);
  // The saved DEFINEs' files first, then the tables'.
  std::vector<std::string> failures;
  // The merged list names the DEFINEs' failures first, then the table files, in the order given;
  // the original code is kept.
  for (TQelDefine* define : defines)
    if (!define->saveFailure().empty()) failures.push_back(define->saveFailure());
  failures.insert(failures.end(), unwritten.begin(), unwritten.end());
  if (!failures.empty()) throw qel::unwritten_exception(code, std::move(failures));
}

namespace qel {

// A null dictionary is rejected before any session is built.
std::shared_ptr<TQelSession> makeDefaultSession(TQelDictionary* dictionary) {
  if (!dictionary) throw qel::exception("a session needs a dictionary");
  return std::make_shared<TQelSessionImpl>(dictionary);
}

std::shared_ptr<TQelSession> makeDefaultSession(const std::shared_ptr<TQelDictionary>& dictionary) {
  return makeDefaultSession(dictionary.get());
}

}  // namespace qel

// Returns a raw pointer, which the caller must delete.
TQelSession* qelc_makeDefaultSession(TQelDictionary* dictionary) {
  if (!dictionary) throw qel::exception("a session needs a dictionary");
  return new TQelSessionImpl(dictionary);
}
