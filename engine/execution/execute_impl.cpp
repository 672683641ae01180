#include "execution/execute_impl.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "compiler/vql_compiler.h"
#include "execution/execute_compiler.h"
#include "execution/session_impl.h"
#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/errors_listener.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/messages.h"
#include "foundation/utils.h"
#include "tabulation/define.h"

namespace {

// Hands a program's diagnostics on to the batch's listener, each naming the program and the
// batch line of its EXECUTE: positions are the program's own, and several programs share it.
class ProgramDiagnostics final : public TQelVqlErrorsListener {
 public:
  ProgramDiagnostics(TQelVqlErrorsListener& batch, const _execute_item& item) : batch_(batch), item_(item) {}
  void addError(qel::eVqlErrors code, const std::string& message, uint64_t line, uint64_t column) override {
    batch_.addError(code, named(message), line, column);
  }
  void addWarning(qel::eVqlWarnings code, const std::string& message, uint64_t line, uint64_t column) override {
    batch_.addWarning(code, named(message), line, column);
  }
  bool hasErrors() override { return batch_.hasErrors(); }
  bool hasWarnings() override { return batch_.hasWarnings(); }
  void reset() override { batch_.reset(); }

 private:
  std::string named(const std::string& message) const {
    return qel::message("execute.program.diagnostic", item_.programFile, item_.line, message);
  }
  TQelVqlErrorsListener& batch_;
  const _execute_item& item_;
};

}  // namespace

TQelExecuteImpl::TQelExecuteImpl(std::shared_ptr<TQelDictionary> dictionary) : dictionary(std::move(dictionary)) {}

void TQelExecuteImpl::runFromText(const std::string& text) { process(compileBatch(false, text), true); }

void TQelExecuteImpl::runFromFile(const std::string& path) { process(compileBatch(true, path), true); }

void TQelExecuteImpl::compileFromText(const std::string& text) { process(compileBatch(false, text), false); }

void TQelExecuteImpl::compileFromFile(const std::string& path) { process(compileBatch(true, path), false); }

void TQelExecuteImpl::setErrorsListener(std::shared_ptr<TQelVqlErrorsListener> listener) {
  errorsListener = std::move(listener);
}

void TQelExecuteImpl::setExecutionCallback(TQelExecuteCallback callback) { this->callback = std::move(callback); }

std::vector<_execute_item> TQelExecuteImpl::compileBatch(bool fromFile, const std::string& source) {
  // Every diagnostic and the decision to run go through the listener: without one, refuse.
  if (!errorsListener) throw qel::exception(qel::message("execute.no-listener"));
  TQelExecuteCompiler compiler(errorsListener.get());
  if (fromFile)
    compiler.compileFile(source);
  else
    compiler.compileText(source);
  // Not reset first: errors the listener already held stop the batch as well.
  if (errorsListener->hasErrors()) throw qel::compiler_exception();
  return compiler.items();
}

namespace {

// A batch check does not run its programs, so their saved DEFINEs never join their entities:
// it adds their variables as a run would, for the later programs to find, and takes them out
// again when the check ends, however it ends.
class CheckedSaves {
 public:
  CheckedSaves() = default;
  ~CheckedSaves() {
    for (auto it = added_.rbegin(); it != added_.rend(); ++it) (*it)->entity()->removeVariable(it->get());
  }
  CheckedSaves(const CheckedSaves&) = delete;
  CheckedSaves& operator=(const CheckedSaves&) = delete;

  void join(TQelSessionImpl& session) {
    for (TQelDefine* define : session.compiler->defines()) {
      std::unique_ptr<TQelVariable> variable = define->savedVariable();
      if (!variable) continue;
      // Room first: the entity never holds a variable that this list does not own.
      added_.reserve(added_.size() + 1);
      variable->entity()->addVariable(variable.get());
      added_.push_back(std::move(variable));
    }
  }

 private:
  std::vector<std::unique_ptr<TQelVariable>> added_;
};

}  // namespace

void TQelExecuteImpl::process(std::vector<_execute_item> items, bool run) {
  CheckedSaves checked;  // dies after the sessions: it holds no DEFINE
  programs = std::move(items);
  programIndex = 0;
  programCount = static_cast<int64_t>(programs.size());
  for (const _execute_item& item : programs) {
    dictionary->dereferAll();  // each program activates what it reads
    ProgramDiagnostics diagnostics(*errorsListener, item);  // outlives the session
    auto session = std::make_shared<TQelSessionImpl>(dictionary.get());  // a check joins its compiler's DEFINEs
    session->setErrorListener(&diagnostics);
    currentProgram = item.programFile;

    std::error_code ec;
    if (!std::filesystem::exists(item.programFile, ec)) {
      const std::string text = fmt::format("ERROR: file [{}] not found.", item.programFile);
      qel::log::debug(false, "{}", text);
      throw qel::datasource_exception(text);
    }
    std::string program, reason;
    // A program that became unreadable since the batch was checked is not run as an empty one.
    if (!qel::tryReadWholeTextFile(item.programFile, program, reason))
      throw qel::datasource_exception(qel::SE_1000,
                                      qel::message("compiler.file.unreadable", item.programFile, reason));
    qel::substituteParameters(program, item.parameters);  // comments included

    try {
      qel::log::debug(run, "Compiling program [{}]", item.programFile);
      if (run) {
        qel::measureTime([&] { session->compileText(program); });
        qel::log::debug(false, "Running program [{}]", item.programFile);
        session->setExecutionListener(_exec_program_callback);
        const double seconds = qel::measureTime([&] { session->run(this); });
        qel::log::debug(false, "Time running program [{}]: {}", item.programFile, seconds);
      } else {
        session->compileText(program);
        checked.join(*session);
      }
    } catch (const qel::compiler_exception&) {
      qel::log::debug(false, "Compiling program [{}], errors found.", item.programFile);
      throw qel::compiler_exception(qel::message("execute.program.errors", item.programFile, item.line));
    }
    ++programIndex;
  }
}

bool _exec_program_callback(void* userData, int32_t expected, int32_t elapsed, int32_t percent, void* extra) {
  auto* executor = static_cast<TQelExecuteImpl*>(userData);
  if (!executor || !executor->callback) return false;
  TQelExecuteCallbackInfo info;
  info.percent = percent;
  info.elapsedMs = elapsed;
  info.expectedMs = expected;
  info.programFile = executor->currentProgram;
  info.programNumber = executor->programIndex + 1;
  info.programCount = executor->programCount;
  return executor->callback(executor->userData(), info, extra);
}

namespace qel {

std::shared_ptr<TQelExecute> makeExecute(std::shared_ptr<TQelDictionary> dictionary) {
  if (!dictionary) throw qel::exception(qel::message("execute.no-dictionary"));
  return std::make_shared<TQelExecuteImpl>(std::move(dictionary));
}

}  // namespace qel
