#include "tabulation/define_aggregate.h"

#include <cstdlib>

#include "foundation/exception.h"

// --- COUNT ---

TQelDefineCount::TQelDefineCount(TQelEntity* entity) : TQelDefine(entity) {
  defineType = DT_COUNT;
  type_ = VT_INTEGER;
  value_ = 0.0;
  state_ = VS_MISSING;
}

void TQelDefineCount::reset() {
  count_ = 0;
  counted_ = false;
  resetToDefault();
}

void TQelDefineCount::calculate() {
  const double w = getWeightValue();
  if (w == 0) return;
  count_ += w;
  counted_ = true;
  state_ = VS_VALID;
}

void TQelDefineCount::finalize() {
  if (!counted_) return;  // the default, or missing, stands
  setFinal(count_);
}

// --- NUMBER ---

TQelDefineNumber::TQelDefineNumber(TQelEntity* entity) : TQelDefine(entity) {
  defineType = DT_NUMBER;
  value_ = int64_t{0};
}

// --- SUM ---

TQelDefineSum::TQelDefineSum(TQelEntity* entity) : TQelDefine(entity) {
  defineType = DT_SUM;
  type_ = VT_REAL;
  value_ = 0.0;
  state_ = VS_MISSING;
}

void TQelDefineSum::reset() {
  sum_ = 0;
  counted_ = false;
  resetToDefault();
}

void TQelDefineSum::calculate() {
  if (sourceVariable->currentState() != VS_VALID) return;
  const double w = getWeightValue();
  if (w == 0) return;
  sum_ += w * sourceVariable->currentNumber();
  counted_ = true;
  state_ = VS_VALID;
}

void TQelDefineSum::finalize() {
  if (!counted_) return;  // the default, or missing, stands
  setFinal(sum_);
}

// --- AVERAGE ---

TQelDefineAverage::TQelDefineAverage(TQelEntity* entity) : TQelDefine(entity) {
  defineType = DT_AVERAGE;
  type_ = VT_REAL;
  value_ = 0.0;
  state_ = VS_MISSING;
}

void TQelDefineAverage::reset() {
  weightedSum = 0;
  weightTotal = 0;
  resetToDefault();
}

void TQelDefineAverage::calculate() {
  if (sourceVariable->currentState() != VS_VALID) return;
  const double w = getWeightValue();
  if (w == 0) return;
  const double x = sourceVariable->currentNumber();
  state_ = VS_VALID;
  weightTotal += w;
  weightedSum += x * w;
}

void TQelDefineAverage::finalize() {
  if (weightTotal != 0) {
    setFinal(weightedSum / weightTotal);
    return;
  }
  // Nothing weighed: the default stands for the value; a 0 is never range-checked into validity.
  resetToDefault();
}

// --- MAXIMUM and MINIMUM ---

TQelDefineMinMax::TQelDefineMinMax(TQelEntity* entity) : TQelDefine(entity) {
  value_ = -9223372036854775808.0;
}

void TQelDefineMinMax::assignTypeInternal() {
  if (sourceVariable && sourceVariable->type() == VT_REAL) type_ = VT_REAL;
}

void TQelDefineMinMax::reset() {
  found_ = false;
  // The first value taken replaces whatever the reset leaves.
  if (type_ != VT_INTEGER && type_ != VT_REAL) return;
  if (!defaultValue) {
    clearValue();
    return;
  }
  if (type_ == VT_INTEGER)
    value_ = qel::truncateToInt64(*defaultValue);
  else
    value_ = *defaultValue;
  state_ = VS_VALID;
}

void TQelDefineMinMax::calculate() {
  if (sourceVariable->currentState() != VS_VALID) return;
  const bool maximum = defineType == DT_MAXIMUM;
  if (type_ == VT_INTEGER) {
    // A real source (TYPE INTEGER) gives its number's integer part, as the other kinds hold
    // theirs; a number that no 64-bit integer holds (NaN) never takes part.
    int64_t x;
    if (sourceVariable->currentType() == VT_REAL) {
      const double real = sourceVariable->currentReal();
      if (!qel::fitsInt64(real)) return;
      x = static_cast<int64_t>(real);
    } else {
      x = sourceVariable->currentInteger();
    }
    if (!found_) {  // replaces what the reset left, whatever its alternative
      value_ = x;
    } else if (int64_t& current = std::get<int64_t>(value_); maximum ? x > current : x < current) {
      current = x;
    }
  } else if (type_ == VT_REAL) {
    // Read through the source's own type, so DECIMALS over an integer source sees its values.
    const double x = sourceVariable->currentNumber();
    if (x != x) return;  // a NaN never takes part
    if (!found_) {
      value_ = x;
    } else if (double& current = std::get<double>(value_); maximum ? x > current : x < current) {
      current = x;
    }
  } else {
    return;
  }
  found_ = true;
  state_ = VS_VALID;
}

// --- SAMPLE ---

TQelDefineSample::TQelDefineSample(TQelEntity* entity) : TQelDefine(entity) {
  defineType = DT_SAMPLE;
  state_ = VS_MISSING;
}

void TQelDefineSample::initializeSample(int n) {
  if (n < 1) throw qel::exception("SAMPLE size must be at least 1");
  step = n;
  counter = std::rand() % n;
}

void TQelDefineSample::assignTypeInternal() {
  if (!random) type_ = VT_BOOLEAN;
}

void TQelDefineSample::reset() { resetToDefault(); }

void TQelDefineSample::calculate() {
  if (random) {
    value_ = static_cast<int64_t>(std::rand() % step);
  } else if (++counter == step) {
    value_ = int64_t{1};
    counter = 0;
  } else {
    value_ = int64_t{0};
  }
  state_ = VS_VALID;
}

// --- EXPRESSION ---

TQelDefineExpression::TQelDefineExpression(TQelEntity* entity) : TQelDefine(entity) {
  defineType = DT_EXPRESSION;
}
