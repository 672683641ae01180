#pragma once
// The interpreter of compiled programs: runs one instruction list over every record of a
// database. It walks the entities through their record cursors, reads variables, drives the
// DEFINE variables and the tables, evaluates expressions on a value stack, runs the post-run
// blocks, reports progress to the execution listener (which may cancel the record loop) and
// post-processes the outputs at the end.
//
// A session makes one interpreter per run: construct, set the public fields, call run once,
// delete. Everything the code words point to (entities, variables, DEFINEs, tables, outputs)
// and the output list belong to others and must outlive the run.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/session.h"
#include "storage/compiled_expression.h"

class TQelDictionary;
class TQelEntity;
class TQelOutput;
class TQelOutputInternal;

// Progress counters of one run. Counts and times are 64-bit; they are narrowed only where the
// 32-bit listener receives them.
struct stat_runtime_info {
  bool stop = false;       // the listener's last answer
  int64_t total = 1;       // records of the run, at least 1
  bool firstEvent = true;  // the first event is consumed without calling the listener
  double percentPerRecord = 100.0;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point last;  // of the last event
  int64_t records = 0;   // records read so far
  int64_t step = 0;      // records between two events (0: every record)
  int32_t percent = 0;   // of the records read
  int64_t elapsed = 0;   // ms since start
  int64_t expected = 0;  // estimated total ms
  TQelExecutionListener listener;
};

// Starts the counters for a run over `total` records (fewer than 1 count as 1, with a step of
// 0): percent per record 100 / total, a step of total / 100 records.
void InitCounters(stat_runtime_info& info, int64_t total);
// One progress event after `records` records: the first one is only consumed; later ones call
// the listener with (userData, expected ms, elapsed ms, percent, null), each clamped to 32 bits.
// Returns the listener's answer (true: stop); false without a listener.
bool FireProcessEvent(stat_runtime_info& info, int64_t records, void* userData);
// The end of a run's record loop: when the last report said less than 100 percent (a selection
// skips records of the total), one more says 100, with the elapsed time as the expected one.
// Nothing is left to stop: the listener's answer is not taken. No report when no event came.
void FireFinalEvent(stat_runtime_info& info, void* userData);

class TQelStatProcess {
 public:
  TQelStatProcess(TQelDictionary* dictionary, TQelSession* session);
  // Releases the outputs made during the run, then the selection and the listener.
  ~TQelStatProcess();
  TQelStatProcess(const TQelStatProcess&) = delete;
  TQelStatProcess& operator=(const TQelStatProcess&) = delete;

  // Runs the program from word 0 to STOPRUN, then post-processes `outputs`. Returns false when
  // the listener cancelled the run: the record loop stopped at once, every file the run opened
  // was closed and every DEFINE released, and neither the post-run blocks nor the
  // post-processing ran (the outputs hold partial tables and must not be published). Errors are
  // thrown as they occur, after every file the run opened was closed and every DEFINE released;
  // the stacks' limits and code that breaks them raise qel::exception SE_0900.
  [[nodiscard]] bool run(const int64_t* code, const std::vector<TSymbolData>* constants);
  // The post-processing of the end of a run: internal outputs removed, the others turned into
  // datasets and written to their output files.
  void postProcess();
  // The last run was cancelled by the listener.
  bool cancelled() const { return cancelled_; }

  TQelExecutionListener listener;                 // may be empty
  void* userData = nullptr;                       // the listener's first argument
  std::vector<TQelOutput*>* outputs = nullptr;    // the session's list; not owned
  std::shared_ptr<TQelSelection> selection;       // of the run definition; empty without one
  TQelDictionary* dictionary;                     // not owned
  TQelSession* session;                           // not owned
  // Outputs that output arithmetic made during the run; they die with the interpreter.
  std::vector<std::shared_ptr<TQelOutputInternal>> sharedOutputs;
  TQelEntity* topEntity = nullptr;  // whose records the outermost loop walks; not owned
  // Entities whose records the program reads once more, in walks before the last one (their
  // records count toward the progress on top of the active population); not owned.
  std::vector<TQelEntity*> rereadEntities;

 private:
  bool cancelled_ = false;
};
