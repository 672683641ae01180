#pragma once
// The tabulation tree of a table: distributions are its inner nodes (distribution.h), cells its
// leaves. The interpreter routes every record down the tree and calls tabulate() on each cell it
// reaches; after the run the cells are read and rewritten through value/setValue/sum/setSum.
#include <cstdint>
#include <functional>
#include <optional>

#include "foundation/variant.h"
#include "tabulation/value_frequencies.h"

class TQelOutput;
class TQelOutputInternal;
class TQelVariable;
class TQelVariableInternal;
class TQelCntSum;

// The class of a distribution's cells, when all of them have the same one that it can add to
// without a virtual call (weighted cells only when they weigh by the distribution's own
// output); OTHER otherwise.
enum class TQelCellKind : uint8_t { NONE, COUNT, WEIGHTED, OTHER };

// What the current record adds to a weighted cell, read once per record by its output.
struct TQelRecordNumbers {
  double weight;
  double tally;
  double sdc;     // the disclosure-control key
  double factor;  // weight x tally
};

// One node of a tabulation tree.
class TQelTabDimension {
 public:
  virtual ~TQelTabDimension();
  virtual void tabulate() = 0;                // adds the current record
  virtual bool isFinal() = 0;                 // true for cells, false for distributions
  virtual void reset() = 0;
  virtual TQelTabDimension* clone() = 0;      // a deep copy, owned by the caller
};

// fold(accumulated, value): the new accumulated value; a cell takes its first value as it is and
// folds the later ones, so the fold never sees the mark of an empty cell (a NaN accumulated
// value is a NaN that was folded). result(cell): the number the cell reports.
using TQelFoldFunction = std::function<double(double&, double&)>;
using TQelResultFunction = std::function<double(TQelCntSum*)>;

// Which of the engine's folds a cell holds, so that it folds by a direct call.
enum class TQelFoldKind : uint8_t { OTHER, SUM, MIN, MAX };

// Counts the records that reach it (FREQUENCY tables without weights).
class TQelCntSum : public TQelTabDimension {
 public:
  TQelCntSum() = default;
  void tabulate() override { count_ += 1; }
  bool isFinal() override { return true; }
  void reset() override { count_ = sum_ = 0; }
  TQelTabDimension* clone() override;

  virtual double value() { return count_; }
  virtual void setValue(double value) { count_ = value; }
  virtual double sum() { return sum_; }
  virtual void setSum(double value) { sum_ = value; }

  double count() const { return count_; }
  void setCount(double value) { count_ = value; }

 protected:
  double count_ = 0;
  double sum_ = 0;
};

// Counts records and sums weight x tally; also sums the disclosure-control key of each record.
class TQelCntSumTally : public TQelCntSum {
 public:
  // Keeps the output only when it is a TQelOutputInternal (its weights are read from there).
  explicit TQelCntSumTally(TQelOutput* output);
  void tabulate() override;
  // What tabulate does, called directly by distributions that know their cells' class; defined
  // in output_internal.h, where the output's record numbers are.
  inline void tabulateRecord();
  // The same with the record's numbers at hand (they must be those of this cell's output).
  void add(const TQelRecordNumbers& record) {
    count_ += 1;
    sdcSum_ += record.sdc;
    sum_ += record.factor;
  }
  void reset() override;
  TQelTabDimension* clone() override;
  double value() override { return sum_; }
  void setValue(double value) override { sum_ = value; }

  // The current record's weight, tally and key; an invalid weight or tally counts as 0.
  double weightValue() const;
  double tallyValue() const;
  double sdcValue() const;
  TQelVariable* _weight() const;
  TQelVariable* _tally() const;
  TQelVariable* _sdc() const;

  TQelOutputInternal* output() const { return output_; }
  double sdcSum() const { return sdcSum_; }
  void setSdcSum(double value) { sdcSum_ = value; }

 protected:
  TQelOutputInternal* output_;  // not owned
  double sdcSum_ = 0;
};

// Folds the values of a measured variable (AVERAGE, MAXIMUM, MEDIAN, MINIMUM, SUM).
class TQelCntSumOperation : public TQelCntSum {
 public:
  TQelCntSumOperation(TQelVariableInternal* variable, TQelFoldFunction fold, TQelResultFunction result);
  void tabulate() override;
  void reset() override;
  TQelTabDimension* clone() override;
  // A number set from outside (table operations, disclosure control) is reported as set;
  // otherwise the result function computes it.
  double value() override;
  void setValue(double value) override;

  TQelVariableInternal* variable() const { return variable_; }
  bool collectFrequencies() const { return collectFrequencies_; }
  void setCollectFrequencies(bool collect) { collectFrequencies_ = collect; }
  // Weight of each distinct measured value, kept only while collectFrequencies is set.
  TQelValueFrequencies& frequencies() { return frequencies_; }

 protected:
  TQelVariableInternal* variable_;  // not owned
  TQelFoldFunction fold_;
  TQelFoldKind foldKind_;
  TQelResultFunction result_;
  bool collectFrequencies_ = false;
  TQelValueFrequencies frequencies_;
  std::optional<double> setValue_;
};

// The weighted form: folds value x weight x tally (or, for extremes, the value of every record
// whose weight x tally is not 0), and sums the disclosure-control key. Its count folds weight x
// tally, so whether a value has been folded is kept apart.
class TQelCntSumOperationTally : public TQelCntSumTally {
 public:
  TQelCntSumOperationTally(TQelOutput* output, TQelVariable* variable, TQelFoldFunction fold,
                           TQelResultFunction result);
  void tabulate() override;
  void reset() override;
  TQelTabDimension* clone() override;
  double value() override;
  void setValue(double value) override;

  TQelVariable* variable() const { return variable_; }
  bool collectFrequencies() const { return collectFrequencies_; }
  void setCollectFrequencies(bool collect) { collectFrequencies_ = collect; }
  TQelValueFrequencies& frequencies() { return frequencies_; }
  // False for MINIMUM and MAXIMUM: weights select records but do not scale the extremes.
  bool scalesValue() const { return scalesValue_; }
  void setScalesValue(bool scales) { scalesValue_ = scales; }

 protected:
  TQelVariable* variable_;               // not owned
  TQelVariableInternal* reader_;         // the same variable, where its values are read
  TQelFoldFunction fold_;
  TQelFoldKind foldKind_;
  TQelResultFunction result_;
  bool collectFrequencies_ = false;
  bool scalesValue_ = true;
  bool folded_ = false;  // a value has been folded into sum_
  TQelValueFrequencies frequencies_;
  std::optional<double> setValue_;
};
