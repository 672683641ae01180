#pragma once
// The objects through which a host works on an open dictionary: the session (compiles and runs
// programs), the batch executor (runs EXECUTE files) and the selection of areas, with their
// factories. The implementations live with program execution and tabulation.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TQelDictionary;
class TQelEntity;
class TQelOutput;
class TQelRunDef;
class TQelVariable;
class TQelVqlErrorsListener;

// Progress of a run: (user data, estimated total ms, elapsed ms, percent of records read, extra);
// true stops the record loop.
using TQelExecutionListener = std::function<bool(void*, int32_t, int32_t, int32_t, void*)>;

class TQelSession {
 public:
  explicit TQelSession(TQelDictionary* dictionary);
  // Deletes the outputs and DEFINE variables it owns.
  virtual ~TQelSession();
  TQelSession(const TQelSession&) = delete;
  TQelSession& operator=(const TQelSession&) = delete;

  virtual void setErrorListener(TQelVqlErrorsListener* listener) { errorListener_ = listener; }
  virtual void setExecutionListener(TQelExecutionListener listener) { executionListener_ = std::move(listener); }
  virtual void release();        // resetOutputs, then resetDefines
  virtual void resetOutputs();   // deletes every output
  virtual void resetDefines();   // deletes every DEFINE variable
  // The instruction listing of the last compiled program, one line per entry.
  virtual std::vector<std::string> lastAssembler() const { return {}; }
  virtual void compileFile(const std::string& path) = 0;
  virtual void compileText(const std::string& text) = 0;
  virtual void run(void* userData) = 0;
  virtual std::shared_ptr<TQelRunDef> rundef() { return rundef_; }
  virtual TQelDictionary* dictionary() { return dictionary_; }

  // The outputs of the runs; the session keeps owning them.
  std::vector<TQelOutput*>& outputs() { return outputs_; }
  // Compiles and runs; earlier outputs and DEFINE variables stay.
  void executeFile(const std::string& path, void* userData);
  // Drops earlier outputs and DEFINE variables, then compiles and runs.
  void executeText(const std::string& text, void* userData);
  TQelVariable* preLoadVariable(const std::string& name);  // null when absent
  void addOutputs(const std::vector<TQelOutput*>& outputs);       // takes ownership
  void addDefines(const std::vector<TQelVariable*>& variables);   // takes ownership

 protected:
  TQelDictionary* dictionary_;                    // not owned; outlives the session
  std::vector<TQelOutput*> outputs_;              // owned
  std::vector<TQelVariable*> defines_;            // owned
  std::shared_ptr<TQelRunDef> rundef_;            // of the last compilation
  TQelVqlErrorsListener* errorListener_ = nullptr;  // not owned
  TQelExecutionListener executionListener_;
};

// Progress of one program of a batch.
struct TQelExecuteCallbackInfo {
  int32_t percent = 0;        // of the records read by the running program
  int32_t elapsedMs = 0;      // since the program's run started
  int32_t expectedMs = 0;     // estimated total of that run
  std::string programFile;    // the program file of the item being run
  int64_t programNumber = 0;  // counted from 1
  int64_t programCount = 0;   // items of the batch
};

// (user data, progress, extra); true cancels the running program, which ends the batch.
using TQelExecuteCallback = std::function<bool(void*, const TQelExecuteCallbackInfo&, void*)>;

// Runs EXECUTE batches; made and destroyed only through qel::makeExecute's shared pointer.
class TQelExecute {
 public:
  virtual void runFromText(const std::string& text) = 0;
  virtual void runFromFile(const std::string& path) = 0;
  virtual void compileFromText(const std::string& text) = 0;
  virtual void compileFromFile(const std::string& path) = 0;
  virtual void setErrorsListener(std::shared_ptr<TQelVqlErrorsListener> listener) = 0;
  virtual void setExecutionCallback(TQelExecuteCallback callback) = 0;
  virtual void* userData() = 0;
  virtual void setUserData(void* data) = 0;

 protected:
  ~TQelExecute() = default;
};

// A set of selected areas, by entity.
class TQelSelection {
 public:
  explicit TQelSelection(TQelDictionary* dictionary) : dictionary_(dictionary) {}
  virtual ~TQelSelection();
  virtual std::string label() = 0;
  virtual int32_t type() = 0;
  virtual TQelDictionary* dictionary() { return dictionary_; }
  virtual void addArea(const std::string& entityName, const std::string& code, bool selected) = 0;
  virtual void addArea(TQelEntity* entity, const std::string& code, bool selected) = 0;
  virtual bool hasArea(const std::string& entityName, const std::string& code) = 0;
  virtual bool hasArea(TQelEntity* entity, const std::string& code) = 0;
  // (area code, selected) of the entity's areas.
  virtual std::vector<std::pair<std::string, bool>> areas(TQelEntity* entity) = 0;
  virtual bool containEntity(TQelEntity* entity) = 0;
  virtual int64_t getAllPopulation() = 0;
  virtual void activate() = 0;
  virtual std::string info() = 0;

 protected:
  TQelDictionary* dictionary_;  // not owned
};

namespace qel {

// The engine's session over the dictionary, which the host keeps alive (defined with the
// session's implementation).
std::shared_ptr<TQelSession> makeDefaultSession(TQelDictionary* dictionary);
std::shared_ptr<TQelSession> makeDefaultSession(const std::shared_ptr<TQelDictionary>& dictionary);
// The engine's batch executor; it shares ownership of the dictionary.
std::shared_ptr<TQelExecute> makeExecute(std::shared_ptr<TQelDictionary> dictionary);
// A new, empty selection on the dictionary (type 1), filled through addArea.
std::shared_ptr<TQelSelection> createSelection(TQelDictionary* dictionary);
// The selection of a selection file (type 0): a JSON object with an optional "label" and an
// optional "selections" list of {"entity": name, "codes": [area code, ...]}. A file it refuses
// throws qel::datasource_exception naming it: nothing at the path (SE_0025), a file that does
// not read, is no JSON or JSON of another shape ("file [{}] cannot be read: {}"), or nested too
// deep; and areas of an entity the dictionary lacks (code SE_0101) or without a code variable
// (SE_0412).
std::shared_ptr<TQelSelection> loadSelection(TQelDictionary* dictionary, const std::string& path);

}  // namespace qel

// For the flat interface: a new session that the caller frees.
TQelSession* qelc_makeDefaultSession(TQelDictionary* dictionary);

// The progress listener the batch executor installs in each program's session; `userData` is
// the executor. Defined with the executor.
bool _exec_program_callback(void* userData, int32_t expected, int32_t elapsed, int32_t percent, void* extra);
