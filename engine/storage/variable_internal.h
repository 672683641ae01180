#pragma once
// The implementation base of every stored and derived variable: value labels, declared ranges
// and the record-access interface (read as a stream, typed value access, writing).
//
// Reading: beginRead once; per record of the entity, in order, read() and then the value views
// and state(); endRead at the end. resetSelection() asks for a move at the next initReadLoop(n),
// which then makes the next read() return record n (records count from 1).
//
// The record loop (tables, weights, DEFINEs, the interpreter) reads values through the current*
// views: the stored variables keep their current value in this base as they read and set it
// (`published_`), so those views take it from memory; for any other variable they make the
// virtual calls. Either way they give what state(), asInteger(), asReal(), asString() and
// asRealForced() give.
//
// The stored number variables also decode their records ahead, a batch at a time, into this
// base (value as integer and real, and state): the record loop's readAhead() takes the next one
// with an index step, and calls read() only when the batch is used up (or for any variable
// that decodes nothing ahead).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/variable.h"

class TQelDictionary;
class TQelCreteVariableRuntimeData;

struct TQelVariableRangeItem {
  double min;
  double max;
};

class TQelVariableInternal : public TQelVariable {
 public:
  explicit TQelVariableInternal(TQelEntity* entity);
  ~TQelVariableInternal() override;

  // The first label given for a value wins; false (and no change) for a value already labelled.
  bool addValueLabel(const std::string& value, const std::string& label) override;
  // Replaces every label, in the map's order.
  void setValueLabels(const std::map<std::string, std::string>& labels) override;
  std::string findValueLabel(const std::string& value) override;
  // An integer as its decimal text, a double as "{:.6f}", a text as is.
  std::string findValueLabel(const qel::qel_variant& value) override;

  virtual void beginRead() = 0;
  virtual void endRead() = 0;
  // True when a record was read.
  virtual bool read() = 0;
  virtual long long asInteger() const = 0;
  virtual double asReal() const = 0;
  // Owned by the variable; valid until the next read or set.
  virtual const char* asString() const = 0;
  // Integer and boolean through asInteger, real through asReal; other types throw
  // std::runtime_error "[{}] Invalid double value in variable".
  virtual double asRealForced() const;
  // The value in the alternative of the value type; type 0 throws "Invalid variable type {}".
  virtual qel::qel_variant asVariant();
  virtual void setAsInteger(long long value) = 0;
  virtual void setAsReal(double value) = 0;
  virtual void setAsString(const char* value) = 0;
  virtual void initReadLoop(long long record) {}
  virtual void resetSelection() {}
  virtual std::shared_ptr<TQelCreteVariableRuntimeData> createRuntime() { return {}; }
  virtual std::shared_ptr<TQelCreteVariableRuntimeData> runtime() { return {}; }
  virtual void beginWrite() {}
  virtual void write() {}
  // True without ranges; otherwise inside one of them, bounds included (NaN never is).
  virtual bool isValueInRange(double value);
  virtual void setLocal(bool local) { local_ = local; }

  TQelDictionary* dictionary() const { return dictionary_; }
  // Where the variable's own data file lies: a relative name in the dictionary's folder.
  std::string dataFilePath() const;
  std::vector<TQelVariableRangeItem>& ranges() { return ranges_; }
  const std::vector<TQelVariableRangeItem>& ranges() const { return ranges_; }

  // The current value for the record loop, without virtual calls when it is published.
  eVarType currentType() const { return published_ ? type_ : type(); }
  eVarState currentState() const { return published_ ? state_ : state(); }
  long long currentInteger() const { return published_ ? integer_ : asInteger(); }
  double currentReal() const { return published_ ? real_ : asReal(); }
  const char* currentText() const { return text_ ? text_ : asString(); }
  // asRealForced: the value as a number by the value type.
  double currentNumber() const {
    if (published_) {
      if (type_ == VT_REAL) return real_;
      if (type_ == VT_INTEGER || type_ == VT_BOOLEAN) return static_cast<double>(integer_);
    }
    return asRealForced();
  }
  // Whether the current* views read memory (for tests).
  bool published() const { return published_; }

  // read() for the record loop: the next record decoded ahead when there is one.
  bool readAhead() {
    if (aheadNext_ < aheadCount_) [[likely]] {
      takeAhead();
      return true;
    }
    return read();
  }

  static constexpr size_t AHEAD_BATCH = 1024;  // records decoded ahead at once

 protected:
  // Makes the next record decoded ahead the current value; there must be one. A class that
  // decodes ahead reads exactly this way, so that readAhead may skip its read().
  void takeAhead() {
    const size_t i = aheadNext_++;
    integer_ = ahead_->integers[i];
    real_ = ahead_->reals[i];
    state_ = static_cast<eVarState>(ahead_->states[i]);
  }
  // The batch to decode into (made on first use): up to AHEAD_BATCH records, then setAhead.
  struct TQelAheadBatch {
    long long integers[AHEAD_BATCH];
    double reals[AHEAD_BATCH];
    uint8_t states[AHEAD_BATCH];
  };
  TQelAheadBatch& aheadBatch() {
    if (!ahead_) ahead_ = std::make_unique<TQelAheadBatch>();
    return *ahead_;
  }
  // `count` records of the batch are ready to be taken.
  void setAhead(size_t count) {
    aheadNext_ = 0;
    aheadCount_ = count;
  }
  // Forgets the records decoded ahead (the read position moves, the reading ends); with
  // `release`, the batch's memory too.
  void dropAhead(bool release = false) {
    aheadNext_ = aheadCount_ = 0;
    if (release) ahead_.reset();
  }
  bool aheadLeft() const { return aheadNext_ < aheadCount_; }
  size_t aheadRemaining() const { return aheadCount_ - aheadNext_; }

  // The published value: kept equal to asInteger() and asReal() by every read and set of a
  // class that sets published_; such a class keeps its state in state_ and does not change
  // type() or state() (the views read type_ and state_). A class that keeps text_ equal to
  // asString() sets it (null: the text is asked for).
  long long integer_ = 0;
  double real_ = 0;
  const char* text_ = nullptr;
  bool published_ = false;

  std::map<std::string, TQelVariableValueLabelData*> labelIndex_;  // exact value text -> record
  std::vector<TQelVariableRangeItem> ranges_;
  TQelDictionary* dictionary_;  // of the owning entity; not owned

 private:
  std::unique_ptr<TQelAheadBatch> ahead_;
  size_t aheadNext_ = 0;   // the next record to take
  size_t aheadCount_ = 0;  // records decoded in the batch
};
