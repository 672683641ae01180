/*
 * Builds the engine's outputs and the cells they count with. An output keeps its accumulating
 * object as an integer reference, read as a distribution or an area list according to its type. It
 * owns that object when its type owns references or when the object was handed over to it.
 * initialize or adoptDistribution sets the reference, deleteReference and the destructor free it,
 * and releaseDistribution gives it away without freeing it. createSum makes each cell, and the
 * measured-variable output picks a fold and a result function per method.
 */
#include "tabulation/output_internal.h"

#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "export/json_table.h"
#include "export/output_exporter.h"
#include "foundation/dataset.h"
#include "foundation/entity.h"
#include "foundation/exception.h"
#include "storage/classic_entity.h"
#include "tabulation/arealist.h"
#include "tabulation/cells.h"
#include "tabulation/distribution.h"
#include "tabulation/median.h"

namespace {
// Numbers of the copies made in this process; they only make names.
int32_t clone_index = 1;
// A separate counter numbers copies of measured-variable outputs, so the two kinds of copy are
// numbered independently.
int32_t clone_index_avg = 1;
}  // namespace

// get calls this only when the variable differs from the last one seen. A null variable binds to a
// null reader without throwing. Any other variable that is not a TQelVariableInternal throws,
// leaving the previous binding in place.
void TQelValueReader::bind(TQelVariable* variable) {
  TQelVariableInternal* reader = variable ? dynamic_cast<TQelVariableInternal*>(variable) : nullptr;
  if (variable && !reader) throw qel::exception(fmt::format("[{}] variable has no values to read", variable->name()));
  seen_ = variable;
  reader_ = reader;
  integer_ = reader && reader->type() == VT_INTEGER;
}

// --- fold and result functions ---

double __internal_cnt_sum_result(TQelCntSum* cell) { return cell->sum() / cell->count(); }
// The result for MAXIMUM, MINIMUM and SUM in the measured-variable output: the folded sum as it
// stands, with no division.
double __internal_cnt_sum_sum(TQelCntSum* cell) { return cell->sum(); }

// --- plain output ---

TQelOutputInternal::TQelOutputInternal(TQelDictionary* dictionary) : dictionary_(dictionary) {}

// hadReference is read before deleteReference, which zeroes reference_. The dataset is released
// when the output held a reference or made the dataset itself; a dataset set from outside on an
// output without a reference is not released.
TQelOutputInternal::~TQelOutputInternal() {
  const bool hadReference = reference_ != 0;
  deleteReference();
  if (dataset_ && (hadReference || datasetMadeHere_)) dataset_->release();
  dataset_ = nullptr;
}

void TQelOutputInternal::deleteReference() {
  if (reference_ == 0) return;
  // The object is deleted only when the type owns it or it was handed over. Both fields are
  // cleared afterwards, so a second call does nothing.
  if (ownsReference() || referenceHandedOver_) {
    if (type_ == OT_AREALIST)
      delete arealist();
    else
      delete distribution();
  }
  reference_ = 0;
  referenceHandedOver_ = false;
}

TQelDistribution* TQelOutputInternal::distribution() const {
  if (type_ == OT_AREALIST) return nullptr;
  // reference_ stores a pointer as an integer, and the type decides which class it is read as. So
  // distribution() and arealist() never both return non-null.
  return reinterpret_cast<TQelDistribution*>(reference_);
}

TQelArealist* TQelOutputInternal::arealist() const {
  if (type_ != OT_AREALIST) return nullptr;
  return reinterpret_cast<TQelArealist*>(reference_);
}

TQelDataset* TQelOutputInternal::dataset() {
  if (!dataset_) {
    // datasetMadeHere_ makes the destructor release this dataset even when the output holds no
    // reference.
    dataset_ = qel::createDataset();
    datasetMadeHere_ = true;
    dataset_->initialize({});
  }
  return dataset_;
}

void TQelOutputInternal::initialize() {
  deleteReference();
  // The old reference is freed first. The new one is marked handed over so that it is deleted with
  // this output.
  reference_ = reinterpret_cast<int64_t>(newDistribution().release());
  referenceHandedOver_ = true;
}

std::unique_ptr<TQelDistribution> TQelOutputInternal::newDistribution() {
  auto top = std::make_unique<TQelDistribution>(this);
  // A table with dimensions needs its first variable (std::out_of_range without one).
  if (dimension_ > 0) top->setVariable(internalVariables_.at(0));
  // initCounters runs after the first variable is set and receives the table's dimension.
  top->initCounters(dimension_);
  return top;
}

void TQelOutputInternal::finalize() {
  if (dataset_) dataset_->finalize();
}

TQelEntity* TQelOutputInternal::arealistEntity() {
  return type_ == OT_AREALIST ? lowestLevelEntity_ : nullptr;
}

void TQelOutputInternal::forEachValue(
    const std::function<void(const std::vector<qel::qel_variant>&, double, bool)>& fn) {
  TQelDistribution* top = distribution();
  if (!top) return;
  // Passes each cell's value() to fn, together with its keys and whether the cell lies in a total.
  top->forEachValue([&fn](const std::vector<qel::qel_variant>& keys, TQelCntSum* cell, bool inTotal) {
    fn(keys, cell->value(), inTotal);
  });
}

// Empty when there is no distribution (for example an area list) or when no cell matches the key;
// findTot works the same way over total cells.
std::optional<double> TQelOutputInternal::find(std::vector<qel::qel_variant> key) {
  TQelDistribution* top = distribution();
  if (!top) return std::nullopt;
  TQelCntSum* cell = top->find(std::move(key));
  return cell ? std::optional<double>(cell->value()) : std::nullopt;
}

std::optional<double> TQelOutputInternal::findTot(std::vector<qel::qel_variant> key) {
  TQelDistribution* top = distribution();
  if (!top) return std::nullopt;
  TQelCntSum* cell = top->findTot(std::move(key));
  return cell ? std::optional<double>(cell->value()) : std::nullopt;
}

std::string TQelOutputInternal::toJson() { return qel::json::outputToText(dictionary_, nullptr, this); }

std::shared_ptr<TQelOutputExporter> TQelOutputInternal::exporter(bool repeatLabels) {
  return std::make_shared<TQelOutputExporterImpl>(this, repeatLabels);
}

eVarType TQelOutputInternal::valueType() {
  // MEDIAN, TABOP and outputs without variables return real without touching cachedValueType_.
  // Otherwise the first matching rule below sets the cache. Example: a weight constant of 1.5
  // gives INTEGER for FREQUENCY and REAL for SUM, while 2.0 passes the trunc test and falls to the
  // later rules.
  if (method_ == TM_MEDIAN || method_ == TM_TABOP) return VT_REAL;
  if (variables_.empty()) return VT_REAL;
  if (tallyVariable && tallyVariable->type() >= VT_REAL) {
    cachedValueType_ = VT_REAL;
  } else if ((weightVariable && weightVariable->type() >= VT_REAL) ||
             (!weightVariable && weightConstant && std::trunc(*weightConstant) != *weightConstant)) {
    // Weights that need not be whole (a real variable, a fractional constant) make sums real;
    // a weighted frequency stays a count, which its dataset rounds.
    cachedValueType_ = method_ == TM_FREQUENCY ? VT_INTEGER : VT_REAL;
  } else if (method_ == TM_FREQUENCY) {
    cachedValueType_ = VT_INTEGER;
  } else if (method_ == TM_MAXIMUM || method_ == TM_MINIMUM || method_ == TM_SUM) {
    // MAXIMUM, MINIMUM and SUM keep the measured variable's type, found through variable0, which
    // the measured-variable output overrides.
    TQelVariable* measured = variable0();
    cachedValueType_ = measured ? measured->type() : VT_REAL;
  } else {
    cachedValueType_ = VT_REAL;
  }
  return cachedValueType_;
}

TQelCntSum* TQelOutputInternal::createSum() {
  // Tally cells read the record's numbers from this output. They serve STATS, QUANTILE and any
  // table with a tally, weight or SDC method.
  if (method_ == TM_STATS || method_ == TM_QUANTILE || weighted()) return new TQelCntSumTally(this);
  return new TQelCntSum();
}

TQelVariable* TQelOutputInternal::variable0() {
  // The last dimension variable added, or null when there is none.
  return internalVariables_.empty() ? nullptr : internalVariables_.back();
}

void TQelOutputInternal::addVariable(TQelVariable* variable) {
  // A null variable, or one that is not a TQelVariableInternal, throws before either list changes.
  auto* internalVariable = dynamic_cast<TQelVariableInternal*>(variable);
  if (!internalVariable)
    throw qel::exception(fmt::format("[{}] variable has no values to tabulate", variable ? variable->name() : ""));
  internalVariables_.push_back(internalVariable);
  variables_.push_back(variable);
}

TQelVariable* TQelOutputInternal::getAutoWeightVariable(TQelEntity* entity) {
  // Walks from the entity up through its parents. The nearest weight variable that is a
  // TQelVariableInternal wins; the result is null when there is none.
  for (TQelEntity* e = entity; e; e = e->parent()) {
    TQelVariable* weight = e->weightVar();
    if (weight && dynamic_cast<TQelVariableInternal*>(weight)) return weight;
  }
  return nullptr;
}

void TQelOutputInternal::adoptDistribution(TQelDistribution* top) {
  // The old reference is freed before the new one is stored. A null top leaves the output empty
  // and not marked as handed over.
  deleteReference();
  if (top) top->setOutput(this);
  reference_ = reinterpret_cast<int64_t>(top);
  referenceHandedOver_ = top != nullptr;
}

TQelDistribution* TQelOutputInternal::releaseDistribution() {
  TQelDistribution* top = distribution();
  // Both fields are cleared without deleting, so neither deleteReference nor the destructor frees
  // what the caller now holds.
  reference_ = 0;
  referenceHandedOver_ = false;
  return top;
}

void TQelOutputInternal::copyInto(TQelOutputInternal* copy) {
  // The copy adopts a clone of the distribution, so each output frees its own. The variable and
  // entity pointers copied below are owned by neither output.
  if (TQelDistribution* top = distribution())
    copy->adoptDistribution(static_cast<TQelDistribution*>(top->clone()));
  copy->lowestLevelEntity_ = lowestLevelEntity_;
  copy->cachedValueType_ = cachedValueType_;
  copy->internalVariables_ = internalVariables_;
  copy->tallyVariable = tallyVariable;
  copy->weightVariable = weightVariable;
  copy->sdcVariable = sdcVariable;
  copy->sdcMethod_ = sdcMethod_;
  copy->sdcKey_ = sdcKey_;
  copy->tallyConstant = tallyConstant;
  copy->weightConstant = weightConstant;
  copy->weightGiven = weightGiven;
  copy->saveFile = saveFile;
  copy->internal = internal;
  copy->filter = filter;
  copy->filterEntity = filterEntity;
  copy->tabopExpression = tabopExpression;
  copy->tablistOutputs = tablistOutputs;
  copy->dimension_ = dimension_;
  copy->type_ = type_;
  copy->method_ = method_;
}

TQelOutputInternal* TQelOutputInternal::clone() {
  // The unique_ptr frees the copy if copyInto throws. The name takes a process-wide number: copies
  // of t are named $t_clone_1, then $t_clone_2.
  std::unique_ptr<TQelOutputInternal> copy(new TQelOutputInternal(dictionary_));
  copyInto(copy.get());
  copy->name_ = fmt::format("${}_clone_{}", name_, clone_index++);
  return copy.release();
}

// --- output of a measured variable ---

TQelOutputInternalAvg::TQelOutputInternalAvg(TQelDictionary* dictionary, TQelVariable* measuredVariable)
    : TQelOutputInternal(dictionary), measuredVariable(measuredVariable) {
  // The measured variable goes into variables_ directly, not through addVariable, so
  // internalVariables_ holds only dimension variables.
  variables_.push_back(measuredVariable);
}

TQelCntSum* TQelOutputInternalAvg::createSum() {
  TQelFoldFunction fold;
  TQelResultFunction result;
  // Each method pairs a fold, which combines the values into the cell's sum, with a result
  // function applied to the cell. Any other method, for example FREQUENCY, throws.
  switch (method_) {
    case TM_AVERAGE: fold = __internal_cnt_sum, result = __internal_cnt_sum_result; break;
    case TM_MAXIMUM: fold = __internal_cnt_max, result = __internal_cnt_sum_sum; break;
    case TM_MEDIAN: fold = __internal_cnt_sum, result = __internal_cnt_median_result; break;
    case TM_MINIMUM: fold = __internal_cnt_min, result = __internal_cnt_sum_sum; break;
    case TM_SUM: fold = __internal_cnt_sum, result = __internal_cnt_sum_sum; break;
    default: throw qel::exception(fmt::format("Invalid table method {}", static_cast<int>(method_)));
  }
  // Only MEDIAN collects the value frequencies that __internal_cnt_median_result walks.
  const bool collect = method_ == TM_MEDIAN;
  if (weighted()) {
    auto* cell = new TQelCntSumOperationTally(this, measuredVariable, std::move(fold), std::move(result));
    cell->setCollectFrequencies(collect);
    // Value scaling is set for every method except MAXIMUM and MINIMUM.
    cell->setScalesValue(method_ != TM_MAXIMUM && method_ != TM_MINIMUM);
    return cell;
  }
  TQelValueReader reader;
  // The reader object is local. get casts the measured variable once and throws if it has no
  // values to read; only the returned pointer goes to the cell.
  auto* cell = new TQelCntSumOperation(reader.get(measuredVariable), std::move(fold), std::move(result));
  cell->setCollectFrequencies(collect);
  return cell;
}

TQelOutputInternal* TQelOutputInternalAvg::clone() {
  std::unique_ptr<TQelOutputInternalAvg> copy(new TQelOutputInternalAvg(dictionary_, measuredVariable));
  copyInto(copy.get());
  // The clone2 marker and its own counter name these copies, for example $avg_clone2_1.
  copy->name_ = fmt::format("${}_clone2_{}", name_, clone_index_avg++);
  return copy.release();
}
