#pragma once
// DEFINE kinds that count, number, sum, average, take extremes or sample the records of their
// source entity, and the EXPRESSION kind whose value the interpreter stores.
//
// A record of the DEFINE's entity with no qualifying source record leaves COUNT, SUM, AVERAGE,
// MINIMUM and MAXIMUM equal to the DEFAULT value (valid) when one is given, otherwise missing
// with the MISSING code, or 0; the first qualifying record replaces that value, so a default
// never mixes with the result.
#include <cstdint>

#include "tabulation/define.h"

class TQelDefineCount : public TQelDefine {
 public:
  explicit TQelDefineCount(TQelEntity* entity);
  void assignTypeInternal() override { type_ = VT_INTEGER; }
  void reset() override;
  // Adds the weight (a weight of 0 skips the record).
  void calculate() override;
  // The weighted count, of which an integer COUNT holds the integer part (range-checked when
  // there are ranges); the default or missing when nothing was counted.
  void finalize() override;

 private:
  double count_ = 0;      // the weights added since reset
  bool counted_ = false;  // a record was counted since reset
};

class TQelDefineNumber : public TQelDefine {
 public:
  explicit TQelDefineNumber(TQelEntity* entity);
  void assignTypeInternal() override {}
  // At each record of resetEntity.
  void reset() override { value_ = int64_t{0}; }
  // Valid again after a record that its RANGE left missing.
  void calculate() override {
    ++std::get<int64_t>(value_);
    state_ = VS_VALID;
  }

  TQelEntity* resetEntity = nullptr;  // the ancestor where numbering restarts; not owned
};

class TQelDefineSum : public TQelDefine {
 public:
  explicit TQelDefineSum(TQelEntity* entity);
  void assignTypeInternal() override { type_ = VT_REAL; }
  void reset() override;
  void calculate() override;
  // The weighted sum, of which TYPE INTEGER holds the integer part (range-checked when there are
  // ranges); the default or missing when nothing was summed.
  void finalize() override;

  TQelVariableInternal* sourceVariable = nullptr;  // the measured variable; not owned

 private:
  double sum_ = 0;  // since reset
  bool counted_ = false;
};

class TQelDefineAverage : public TQelDefine {
 public:
  explicit TQelDefineAverage(TQelEntity* entity);
  void assignTypeInternal() override { type_ = VT_REAL; }
  void reset() override;
  void calculate() override;
  // The weighted mean (range-checked when there are ranges); the default or missing when
  // nothing was weighed.
  void finalize() override;

  double weightedSum = 0;
  double weightTotal = 0;
  TQelVariableInternal* sourceVariable = nullptr;  // not owned
};

// MAXIMUM (defineType 2) and MINIMUM (3), set by the compiler; no weight is used.
class TQelDefineMinMax : public TQelDefine {
 public:
  explicit TQelDefineMinMax(TQelEntity* entity);
  // Real for a real source, else integer.
  void assignTypeInternal() override;
  void reset() override;
  void calculate() override;

  TQelVariableInternal* sourceVariable = nullptr;  // not owned

 private:
  bool found_ = false;  // a value was taken since reset
};

// Marks records: with `random` each record gets a number below `step`; otherwise every
// step-th record gets 1 and the others 0, from a random offset, across records of the entity.
class TQelDefineSample : public TQelDefine {
 public:
  explicit TQelDefineSample(TQelEntity* entity);
  // Sample size n (at least 1): `step` n and a random offset below n.
  void initializeSample(int n);
  // Boolean for a systematic sample, else integer.
  void assignTypeInternal() override;
  void reset() override;
  void calculate() override;

  int counter = 0;
  int step = -1;
  bool random = true;
};

// The interpreter runs `expression` and stores its result through the setters; calculate only
// marks the value valid.
class TQelDefineExpression : public TQelDefine {
 public:
  explicit TQelDefineExpression(TQelEntity* entity);
  void assignTypeInternal() override { type_ = static_cast<eVarType>(expression.valueType); }
  void reset() override { clearValue(); }
  void calculate() override { state_ = VS_VALID; }

  TVqlQelExpressionCompiled expression;
};
