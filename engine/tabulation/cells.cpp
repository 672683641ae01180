/*
 * Implements the leaves of a tabulation tree: plain counting cells, weighted cells that take
 * weight, tally and disclosure-control key from their output, and measuring cells that fold a
 * variable's values. A measuring cell takes its first value as it is and folds later ones through
 * its fold, which is called directly when it is the engine's sum, min or max function. A number
 * set from outside overrides the result function until reset. Each clone copies the accumulated
 * state, so the copy continues where its source stands.
 */
#include "tabulation/cells.h"

#include <cmath>
#include <limits>

#include "tabulation/output_internal.h"

namespace {
// The number of an operation cell into which nothing has been folded yet. The cell tells that
// state by its count (the weighted cell by its own flag), never by this number, which a NaN
// value folded in also gives.
constexpr double kNothingFolded = std::numeric_limits<double>::quiet_NaN();

// Matches only when the std::function holds a plain function pointer of exactly this signature; a
// lambda wrapping the same function yields OTHER and is called through the std::function.
TQelFoldKind foldKindOf(const TQelFoldFunction& fold) {
  using Function = double (*)(double&, double&);
  const Function* f = fold.target<Function>();
  if (!f) return TQelFoldKind::OTHER;
  if (*f == __internal_cnt_sum) return TQelFoldKind::SUM;
  if (*f == __internal_cnt_min) return TQelFoldKind::MIN;
  if (*f == __internal_cnt_max) return TQelFoldKind::MAX;
  return TQelFoldKind::OTHER;
}

// fold(a, b), by a direct call for the engine's own folds.
inline double applyFold(TQelFoldKind kind, const TQelFoldFunction& fold, double& a, double& b) {
  switch (kind) {
    case TQelFoldKind::SUM: return __internal_cnt_sum(a, b);
    case TQelFoldKind::MIN: return __internal_cnt_min(a, b);
    case TQelFoldKind::MAX: return __internal_cnt_max(a, b);
    default: return fold(a, b);
  }
}
}  // namespace

TQelTabDimension::~TQelTabDimension() = default;

// --- counting cell ---

TQelTabDimension* TQelCntSum::clone() {
  auto* copy = new TQelCntSum();
  copy->count_ = count_;
  copy->sum_ = sum_;
  return copy;
}

// --- weighted cell ---

TQelCntSumTally::TQelCntSumTally(TQelOutput* output) : output_(dynamic_cast<TQelOutputInternal*>(output)) {}

// Without an engine output (the constructor's dynamic_cast gave null) each record weighs 1 with
// tally 1 and key 0, so the cell counts plain records.
double TQelCntSumTally::weightValue() const { return output_ ? output_->recordWeight() : 1.0; }
double TQelCntSumTally::tallyValue() const { return output_ ? output_->recordTally() : 1.0; }
double TQelCntSumTally::sdcValue() const { return output_ ? output_->recordSdc() : 0.0; }
TQelVariable* TQelCntSumTally::_weight() const { return output_ ? output_->weightVariable : nullptr; }
TQelVariable* TQelCntSumTally::_tally() const { return output_ ? output_->tallyVariable : nullptr; }
TQelVariable* TQelCntSumTally::_sdc() const { return output_ ? output_->sdcVariable : nullptr; }

void TQelCntSumTally::tabulate() { tabulateRecord(); }

void TQelCntSumTally::reset() {
  TQelCntSum::reset();
  sdcSum_ = 0;
}

TQelTabDimension* TQelCntSumTally::clone() {
  auto* copy = new TQelCntSumTally(output_);
  copy->count_ = count_;
  copy->sum_ = sum_;
  copy->sdcSum_ = sdcSum_;
  return copy;
}

// --- measuring cell ---

TQelCntSumOperation::TQelCntSumOperation(TQelVariableInternal* variable, TQelFoldFunction fold,
                                         TQelResultFunction result)
    : variable_(variable), fold_(std::move(fold)), foldKind_(foldKindOf(fold_)), result_(std::move(result)) {
  // Replaces the base class's 0. Base reset() sets sum_ back to 0, which is harmless because
  // count_ 0 decides that the next value is taken as it is.
  sum_ = kNothingFolded;
}

void TQelCntSumOperation::tabulate() {
  // Records whose variable is not valid neither fold nor count.
  if (variable_->currentState() != VS_VALID) return;
  double x = variable_->currentNumber();
  if (!fold_) throw std::bad_function_call();
  // With MINIMUM over 5 then 3, the first record stores 5 and the second folds min(5, 3) = 3;
  // without the count test a reset cell would fold against 0.
  sum_ = count_ == 0 ? x : applyFold(foldKind_, fold_, sum_, x);
  if (collectFrequencies_) frequencies_.add(x, 1);
  count_ += 1;
}

void TQelCntSumOperation::reset() {
  TQelCntSum::reset();
  setValue_.reset();
}

double TQelCntSumOperation::value() {
  // A set value wins until reset() clears it.
  if (setValue_) return *setValue_;
  if (!result_) throw std::bad_function_call();
  return result_(this);
}

void TQelCntSumOperation::setValue(double value) { setValue_ = value; }

TQelTabDimension* TQelCntSumOperation::clone() {
  auto* copy = new TQelCntSumOperation(variable_, fold_, result_);
  copy->count_ = count_;
  copy->sum_ = sum_;
  copy->collectFrequencies_ = collectFrequencies_;
  copy->frequencies_ = frequencies_;
  copy->setValue_ = setValue_;
  return copy;
}

// --- weighted measuring cell ---

TQelCntSumOperationTally::TQelCntSumOperationTally(TQelOutput* output, TQelVariable* variable, TQelFoldFunction fold,
                                                   TQelResultFunction result)
    : TQelCntSumTally(output),
      variable_(variable),
      reader_(nullptr),
      fold_(std::move(fold)),
      foldKind_(foldKindOf(fold_)),
      result_(std::move(result)) {
  TQelValueReader reader;
  reader_ = reader.get(variable);
  sum_ = kNothingFolded;
}

void TQelCntSumOperationTally::tabulate() {
  if (reader_->currentState() != VS_VALID) return;
  double x = reader_->currentNumber();
  double w = output_ ? output_->recordWeight() : 1.0;
  double t = output_ ? output_->recordTally() : 1.0;
  double k = output_ ? output_->recordSdc() : 0.0;
  if (!fold_) throw std::bad_function_call();
  // Values scale by weight x tally: x = 4, w = 2, t = 1.5 folds 12. A record with factor 0 still
  // folds 0 when scaling, but is skipped when not.
  double factor = w * t;
  if (scalesValue_) {
    double scaled = x * w * t;
    sum_ = folded_ ? applyFold(foldKind_, fold_, sum_, scaled) : scaled;
    folded_ = true;
  } else if (factor != 0) {
    // Extremes: the weight chooses the records, the value stays as measured.
    sum_ = folded_ ? applyFold(foldKind_, fold_, sum_, x) : x;
    folded_ = true;
  }
  // The count goes through the cell's own fold; with SUM, records weighted 2 and 3 give a count of
  // 5.
  count_ = applyFold(foldKind_, fold_, count_, factor);
  sdcSum_ += k;
  // Frequencies key the unscaled value and weigh it by the factor.
  if (collectFrequencies_) frequencies_.add(x, factor);
}

void TQelCntSumOperationTally::reset() {
  TQelCntSumTally::reset();
  // folded_ cleared so the first value after reset is stored as it is rather than folded into the
  // stale sum.
  folded_ = false;
  setValue_.reset();
}

double TQelCntSumOperationTally::value() {
  if (setValue_) return *setValue_;
  if (!result_) throw std::bad_function_call();
  return result_(this);
}

void TQelCntSumOperationTally::setValue(double value) { setValue_ = value; }

TQelTabDimension* TQelCntSumOperationTally::clone() {
  // The constructor gets the same variable reader again; output_ is already the internal output
  // and passes its dynamic_cast unchanged.
  auto* copy = new TQelCntSumOperationTally(output_, variable_, fold_, result_);
  copy->count_ = count_;
  copy->sum_ = sum_;
  copy->sdcSum_ = sdcSum_;
  copy->collectFrequencies_ = collectFrequencies_;
  copy->scalesValue_ = scalesValue_;
  copy->folded_ = folded_;
  copy->frequencies_ = frequencies_;
  copy->setValue_ = setValue_;
  return copy;
}
