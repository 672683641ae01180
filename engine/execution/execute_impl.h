#pragma once
// The batch runner: compiles an EXECUTE batch and then compiles (and, in the run forms, runs)
// its programs one after another, each in a fresh default session on the runner's dictionary.
//
// Usual order: qel::makeExecute(dictionary), setErrorsListener, optionally
// setExecutionCallback and setUserData, then runFromFile or runFromText.
//
// Failures: a batch file that cannot be read throws qel::datasource_exception; a batch with
// errors (or an errors listener that already holds errors) throws qel::compiler_exception before
// any program starts; a program that has vanished or cannot be read since throws
// qel::datasource_exception; a program with compile errors throws qel::compiler_exception naming
// the program and its batch line (its diagnostics, each naming them too, are in the listener,
// which each program's compilation resets first); a callback that answers true cancels the running program, whose session throws
// qel::cancelled_exception: every failure ends the batch, the programs before it done. The
// runner hands no outputs back: each session dies with its item.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "execution/execute_item.h"
#include "foundation/session.h"

class TQelExecuteImpl final : public TQelExecute {
 public:
  explicit TQelExecuteImpl(std::shared_ptr<TQelDictionary> dictionary);

  // Without an errors listener the four throw qel::exception before anything is read.
  void runFromText(const std::string& text) override;
  void runFromFile(const std::string& path) override;  // see Failures above
  void compileFromText(const std::string& text) override;
  void compileFromFile(const std::string& path) override;
  void setErrorsListener(std::shared_ptr<TQelVqlErrorsListener> listener) override;
  void setExecutionCallback(TQelExecuteCallback callback) override;  // empty: none
  void* userData() override { return userData_; }
  void setUserData(void* data) override { userData_ = data; }

  std::vector<_execute_item> programs;                    // of the last batch, kept after it
  std::shared_ptr<TQelVqlErrorsListener> errorsListener;  // batch and program diagnostics
  std::shared_ptr<TQelDictionary> dictionary;             // shared with the host
  TQelExecuteCallback callback;                           // progress of the running program
  std::string currentProgram;                             // file of the program in hand
  int64_t programCount = 0;                               // items of the batch
  int64_t programIndex = 0;                               // programs finished = index of the one in hand

 private:
  // Compiles the batch; its items, or qel::compiler_exception when the listener has errors.
  std::vector<_execute_item> compileBatch(bool fromFile, const std::string& source);
  void process(std::vector<_execute_item> items, bool run);

  void* userData_ = nullptr;  // the host's, handed back to the callback
};
