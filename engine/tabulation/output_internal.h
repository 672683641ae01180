#pragma once
// The engine's outputs: one result of a run with its definition, the object that accumulates it
// (a distribution for tables) and, after the run, its dataset. TQelOutputInternalAvg is the
// output of a measured variable (AVERAGE, MAXIMUM, MEDIAN, MINIMUM, SUM).
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/output.h"
#include "storage/variable_internal.h"
#include "tabulation/cells.h"
#include "storage/compiled_expression.h"

class TQelDictionary;
class TQelEntity;
class TQelEntityInternal;
class TQelArealist;
class TQelCntSum;
class TQelDistribution;
class TQelSdcProcessor;

// A variable's values read as numbers. The variable must be a TQelVariableInternal; the cast is
// made once per variable, not per record.
class TQelValueReader {
 public:
  TQelVariableInternal* get(TQelVariable* variable) {
    if (variable != seen_) bind(variable);
    return reader_;
  }
  // The value as a double (integer type through asInteger, any other through asReal); with
  // validOnly, a value whose state is not valid counts as 0.
  static double number(TQelVariableInternal* variable, bool validOnly) {
    if (validOnly && variable->currentState() != VS_VALID) return 0;
    return variable->type() == VT_INTEGER ? static_cast<double>(variable->currentInteger()) : variable->currentReal();
  }
  // The same for `variable`, with its type read once, when it is bound.
  double read(TQelVariable* variable, bool validOnly) {
    TQelVariableInternal* reader = get(variable);
    if (validOnly && reader->currentState() != VS_VALID) return 0;
    return integer_ ? static_cast<double>(reader->currentInteger()) : reader->currentReal();
  }

 private:
  void bind(TQelVariable* variable);  // throws when the variable has no values to read
  TQelVariable* seen_ = nullptr;
  TQelVariableInternal* reader_ = nullptr;
  bool integer_ = false;  // the bound variable is of integer type
};

class TQelOutputInternal : public TQelOutput {
 public:
  explicit TQelOutputInternal(TQelDictionary* dictionary);
  ~TQelOutputInternal() override;
  TQelOutputInternal(const TQelOutputInternal&) = delete;
  TQelOutputInternal& operator=(const TQelOutputInternal&) = delete;

  std::vector<TQelVariable*>& variables() override { return variables_; }
  // Made (empty, initialised) on first use when none was set.
  TQelDataset* dataset() override;
  void initialize() override;  // gives the table its distribution
  void finalize() override;    // finalizes the dataset, when there is one
  TQelEntity* arealistEntity() override;
  void forEachValue(const std::function<void(const std::vector<qel::qel_variant>&, double, bool)>& fn) override;
  std::optional<double> find(std::vector<qel::qel_variant> key) override;
  std::optional<double> findTot(std::vector<qel::qel_variant> key) override;
  std::string toJson() override;
  std::shared_ptr<TQelOutputExporter> exporter(bool repeatLabels) override;

  // The type of the cell values; see the rules in the source.
  virtual eVarType valueType();
  virtual void setDataset(TQelDataset* dataset) { dataset_ = dataset; }
  // A new, empty cell for the distribution, owned by the caller.
  virtual TQelCntSum* createSum();
  // After the run: the dataset and, with SAVE, the file (postprocess.cpp); a file that cannot
  // be written throws qel::unwritten_exception naming it, the dataset made.
  virtual void postProcess();
  // A copy with a copy of the distribution, owned by the caller.
  virtual TQelOutputInternal* clone();
  virtual TQelVariable* variable0();
  // Appends a dimension variable (it must be a TQelVariableInternal).
  virtual void addVariable(TQelVariable* variable);

  void setName(const std::string& name) { name_ = name; }
  void setGroup(const std::string& group) { group_ = group; }
  void setDimension(int32_t dimension) { dimension_ = dimension; }
  void setType(eOutputType type) { type_ = type; }
  void setMethod(eTableMethod method) { method_ = method; }
  void setTally(const std::optional<std::string>& tally) { tally_ = tally; }
  void setWeight(const std::optional<std::string>& weight) { weight_ = weight; }
  void setSdcMethod(const std::optional<std::string>& method) { sdcMethod_ = method; }
  void setSdcKey(const std::optional<std::string>& key) { sdcKey_ = key; }
  void setOptions(TQelOutputConfig options) { options_ = std::move(options); }
  void setReference(int64_t reference) {
    reference_ = reference;
    referenceHandedOver_ = false;
  }
  int64_t reference() const { return reference_; }
  void setLowestLevelEntity(TQelEntityInternal* entity) { lowestLevelEntity_ = entity; }
  TQelEntityInternal* lowestLevelEntity() const { return lowestLevelEntity_; }
  TQelVariable* getAutoWeightVariable(TQelEntity* entity);

  // The reference as the table's distribution; null for area lists and outputs without one.
  TQelDistribution* distribution() const;
  // A new, empty distribution of this table's shape, whose cells count for this output (its
  // weights and kind of cell); what initialize gives the table.
  std::unique_ptr<TQelDistribution> newDistribution();
  // Takes `top` as the reference (its output becomes this one) and deletes it with itself.
  void adoptDistribution(TQelDistribution* top);
  // Gives the distribution up: the reference becomes empty and the caller holds it.
  TQelDistribution* releaseDistribution();
  const std::vector<TQelVariableInternal*>& internalVariables() const { return internalVariables_; }
  TQelDictionary* dictionary() const { return dictionary_; }
  eVarType cachedValueType() const { return cachedValueType_; }
  std::optional<std::string> weight() const { return weight_; }

  // The current record's weight, tally and disclosure-control key, as weighted cells add them.
  // While a record is routed through the table (between beginRecord and endRecord) they are
  // read from the variables once, not once per cell the record reaches.
  using RecordNumbers = TQelRecordNumbers;
  [[gnu::always_inline]] const RecordNumbers& recordNumbers() {
    if (!recordCached_) [[unlikely]]
      readRecord();
    return record_;
  }
  double recordWeight() { return recordNumbers().weight; }
  double recordTally() { return recordNumbers().tally; }
  double recordSdc() { return recordNumbers().sdc; }
  // weight x tally, what a weighted cell adds to its sum.
  double recordFactor() { return recordNumbers().factor; }
  [[gnu::always_inline]] void beginRecord() {
    readRecord();
    recordCached_ = true;
  }
  void endRecord() { recordCached_ = false; }

  // Disclosure control of the weighted cells (instruction TABSDC).
  void postProcessSdc();
  // The same in two steps, for callers that protect the table many times in one run (area
  // lists): the processor of the output's SDC method (null without one), then one pass with it.
  std::unique_ptr<TQelSdcProcessor> createSdcProcessor();
  void postProcessSdc(TQelSdcProcessor* processor);
  // The same pass over another distribution of this table (an area list's counts of one area).
  void postProcessSdc(TQelSdcProcessor* processor, TQelDistribution* top);
  // The reference as an area list or view; null for other outputs.
  TQelArealist* arealist() const;
  double total();  // the grand-total cell of a table of dimension 0 or 1
  double sum();    // the sum of its category cells
  // A 0-D output holding one number, owned by the caller.
  static TQelOutputInternal* newOutput_0d(TQelDictionary* dictionary, double value);

  // Set directly by the compilers and table operations.
  TQelVariable* tallyVariable = nullptr;   // not owned
  TQelVariable* weightVariable = nullptr;  // not owned; the WEIGHT variable or the automatic weight
  TQelVariable* sdcVariable = nullptr;     // not owned; its values are summed as the cells' key
  std::optional<double> tallyConstant;
  std::optional<double> weightConstant;
  bool weightGiven = false;  // weighting settled; the automatic weight is applied only before
  std::optional<std::string> saveFile;
  bool internal = false;  // the engine's own output: removed after the run without a dataset
  TVqlQelExpressionCompiled filter;
  TQelEntity* filterEntity = nullptr;  // not owned
  TVqlQelExpressionCompiled tabopExpression;
  std::vector<TQelOutput*> tablistOutputs;  // not owned
  // A table list or table operation reads the table's cells after the run, or its SAVE file
  // takes them, so an area list must leave them whole.
  bool readAfterRun = false;

 protected:
  // Copies the definition that a copy keeps (see clone) into `copy`.
  void copyInto(TQelOutputInternal* copy);
  // Whether the reference belongs to this output (tables and area lists).
  bool ownsReference() const { return type_ == OT_TABLE || type_ == OT_AREALIST; }
  void deleteReference();
  bool weighted() const { return tally_.has_value() || weight_.has_value() || sdcMethod_.has_value(); }

  TQelEntityInternal* lowestLevelEntity_ = nullptr;  // not owned
  int64_t reference_ = 0;
  // The distribution was made for this output or handed over to it, so it goes with it even
  // when the type (TABOP) would not own a reference set from outside.
  bool referenceHandedOver_ = false;
  TQelDataset* dataset_ = nullptr;
  bool datasetMadeHere_ = false;  // made by dataset(): released with the output in any case
  eVarType cachedValueType_ = VT_REAL;
  std::vector<TQelVariable*> variables_;                  // not owned
  std::vector<TQelVariableInternal*> internalVariables_;  // not owned
  TQelDictionary* dictionary_;                            // not owned
  // Reads the record's numbers from the variables (or the constants) into record_.
  [[gnu::always_inline]] void readRecord() {
    const double w = weightVariable ? weightReader_.read(weightVariable, true) : weightConstant.value_or(1.0);
    const double t = tallyVariable ? tallyReader_.read(tallyVariable, true) : tallyConstant.value_or(1.0);
    const double k = sdcVariable ? sdcReader_.read(sdcVariable, false) : 0.0;
    record_ = {w, t, k, w * t};
  }

  RecordNumbers record_{};
  bool recordCached_ = false;
  TQelValueReader weightReader_;
  TQelValueReader tallyReader_;
  TQelValueReader sdcReader_;
};

class TQelOutputInternalAvg : public TQelOutputInternal {
 public:
  TQelOutputInternalAvg(TQelDictionary* dictionary, TQelVariable* measuredVariable);
  TQelCntSum* createSum() override;
  TQelOutputInternal* clone() override;
  TQelVariable* variable0() override { return measuredVariable; }

  TQelVariable* measuredVariable;  // not owned
};

[[gnu::always_inline]] inline void TQelCntSumTally::tabulateRecord() {
  count_ += 1;
  if (!output_) [[unlikely]] {
    sum_ += 1;
    return;
  }
  // Straight from the output: this runs for every record and every cell it reaches.
  const TQelRecordNumbers& record = output_->recordNumbers();
  sdcSum_ += record.sdc;
  sum_ += record.factor;
}

// Fold and result functions of the measuring cells. The folds are inline: cells that hold one
// of them fold through a direct call (cells.cpp). A cell keeps its first value without folding
// it, so a NaN is folded like any other value: the sum as IEEE adds (NaN once a NaN is in), the
// extremes in the order of table keys, where NaN comes after +infinity (the maximum of values
// that include a NaN is NaN; the minimum is NaN only when every value is).
inline double __internal_cnt_sum(double& a, double& b) { return a + b; }
inline double __internal_cnt_min(double& a, double& b) { return b < a || (a != a && b == b) ? b : a; }
inline double __internal_cnt_max(double& a, double& b) { return a < b || (b != b && a == a) ? b : a; }
double __internal_cnt_sum_result(TQelCntSum* cell);
double __internal_cnt_sum_sum(TQelCntSum* cell);
