#pragma once
// DEFINE variables: the base of every DEFINE kind and the writers of saved values.
//
// A DEFINE is a variable whose value lives in memory. The interpreter drives it: init once,
// per record of its own entity reset ... calculate (once per qualifying record of the source
// entity, followed by checkRange when it has ranges) ... finalize, and destroy once at the end.
// A DEFINE with a SAVE file joins its entity at destroy as a saved variable that reads that
// file (a TQelVariableLocal the entity owns); the DEFINE itself belongs to whoever holds the
// compiled program.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "foundation/names.h"
#include "foundation/variant.h"
#include "storage/variable_internal.h"
#include "storage/compiled_expression.h"

class TQelEntity;
class TQelDefine;
class TQelOutputFile;
class TQelSavedCodes;
class TQelStagedFiles;

namespace qel {
// A double truncated toward zero; NaN and values outside the 64-bit range give INT64_MIN.
int64_t truncateToInt64(double value);
}  // namespace qel

namespace parquet {
class ParquetFileWriter;
class ColumnWriter;
namespace schema {
class GroupNode;
}
}  // namespace parquet

enum eDefineType : int {
  DT_COUNT = 1,
  DT_MAXIMUM = 2,
  DT_MINIMUM = 3,
  DT_NUMBER = 4,
  DT_SUM = 5,
  DT_AVERAGE = 6,
  DT_MEDIAN = 7,
  DT_RECODE = 8,
  DT_EXPRESSION = 9,
  DT_SAMPLE = 10,
  DT_RATIO = 11,
  DT_FRACTION = 12,
  DT_INDICATOR = 13,
  DT_SWITCH = 14,
};

// Receives the values of one DEFINE, one per SAVE_VARIABLE.
class TQelDefineWriter {
 public:
  explicit TQelDefineWriter(TQelDefine* define) : defineVariable(define) {}
  virtual ~TQelDefineWriter() = default;
  virtual bool isMemory() = 0;
  virtual void init() {}
  virtual void destroy() {}
  virtual void writeInteger(long long value) = 0;
  virtual void writeReal(double value) = 0;
  virtual void writeString(const std::string& value) = 0;

  TQelDefine* defineVariable;  // not owned
};

// SAVE without a file name: the values stay in memory only.
class TQelDefineWriterMem : public TQelDefineWriter {
 public:
  using TQelDefineWriter::TQelDefineWriter;
  bool isMemory() override { return true; }
  void writeInteger(long long) override {}
  void writeReal(double) override {}
  void writeString(const std::string&) override {}
};

// SAVE with a file name: a one-column Parquet file (engine data-file properties), one row
// group, one row per value written. The values go to a temporary beside the file (the file a
// link leads to), which `place` moves onto it once complete: a run that fails, is cancelled or
// killed keeps an earlier file whole. A file that cannot be written, or anything there that is
// no regular file (a FIFO, a device: refused without waiting on it), stops nothing: the writer
// takes no more values, and `failure` says why.
class TQelDefineWriterRaw : public TQelDefineWriter {
 public:
  TQelDefineWriterRaw(TQelDefine* define, const std::string& path);
  ~TQelDefineWriterRaw() override;
  bool isMemory() override { return false; }
  // Creates the temporary (an earlier failure forgotten).
  void init() override;
  // Writes the row group and the footer, and closes the file: a failure to write or close it
  // (a full disk, a lost write some file systems report only then) sets the failure.
  void destroy() override;
  void writeInteger(long long value) override;
  void writeReal(double value) override;
  void writeString(const std::string& value) override;

  // Moves the complete file into place for `variable`, the saved variable that will read it
  // (qel::placeSavedFile: under the database's lock, or held for the dictionary's JSON text);
  // false, with the failure set, when it could not be.
  bool place(TQelVariable& variable);
  // Drops what was written: an earlier file stays as it was.
  void discard();
  // Writes the complete file again before it is placed: `copy` reads the file as written
  // (descriptor `from`) and writes it anew into a second temporary of its target (descriptor
  // `to`), which then stands in for the first; it takes both descriptors and closes them.
  // Whatever `copy` throws, or a target that can no longer be written (no regular file there
  // now), is thrown, the file as written left to place or discard.
  void rewrite(const std::function<void(int from, int to)>& copy);

  // Values written since init.
  int64_t rows() const { return rows_; }
  // "the file [{path}] of saved variable [{name}] was not written: {reason}"; empty while none.
  const std::string& failure() const { return failure_; }

  std::string path;
  std::shared_ptr<parquet::ParquetFileWriter> fileWriter;  // null until init, and after a failure
  parquet::ColumnWriter* columnWriter = nullptr;           // column 0; owned by fileWriter

 private:
  void close();
  void fail(const std::string& reason);
  int64_t rows_ = 0;
  std::string target_;                       // the file the values are for (links followed)
  std::unique_ptr<TQelStagedFiles> staged_;  // its temporary; none for a device written in place
  std::shared_ptr<TQelOutputFile> sink_;     // what fileWriter writes through, closed by close()
  std::string mark_;                         // the mark in its footer, new for every save
  std::string failure_;
};

// A constant weight or a weight variable (not owned).
using TQelDefineWeight = std::variant<TQelVariableInternal*, double>;
using TQelNameSet = std::set<std::string, qel::CaseInsensitiveComparator>;

class TQelDefine : public TQelVariableInternal {
 public:
  explicit TQelDefine(TQelEntity* entity);
  ~TQelDefine() override;

  bool local() const override { return true; }
  void beginRead() override {}
  void endRead() override {}
  bool read() override { return false; }
  // A double is truncated toward zero; a text throws "Invalid DEFINE type".
  long long asInteger() const override;
  double asReal() const override;
  // An integer as its decimal text (kept until the value next changes); a double throws
  // std::bad_variant_access.
  const char* asString() const override;
  double asRealForced() const override { return asReal(); }
  // An integer or boolean DEFINE that holds a double that is no 64-bit integer (NaN, or out of
  // range: a value computed or stored that the type cannot hold) is missing, whatever state_ says.
  eVarState state() const override {
    if (value_.index() == 1 && state_ == VS_VALID && (type_ == VT_INTEGER || type_ == VT_BOOLEAN) &&
        !qel::fitsInt64(*std::get_if<double>(&value_)))
      return VS_MISSING;
    return state_;
  }
  void setAsInteger(long long value) override { value_ = static_cast<int64_t>(value); }
  void setAsReal(double value) override { value_ = value; }
  // By size: below 0 nothing; 0 the whole text; above 0 at most `size` bytes.
  void setAsString(const char* text) override;

  // Further DEFINEs the compiler registers after this one (their ownership passes to it).
  // `addConstant` appends a constant to the program's table and returns its index.
  virtual std::vector<TQelDefine*> comp_finalize(const std::function<long long(TSymbolData)>& addConstant);
  // The kind's type, then none becomes integer, and an integer with decimals becomes real.
  virtual void assignType();
  virtual void assignTypeInternal() = 0;
  // Hands the value to the writer by the value type; a value that is not valid goes as noValue.
  virtual void save();
  // A valid value stays valid when it lies in one of the ranges (or there are none), else becomes
  // missing; a record without a valid value keeps its state.
  virtual eVarState checkRange();
  virtual void init();
  // Closes the writer; when the file holds one row per record of its entity, a saved variable
  // reading it joins the entity (which marks its dictionary modified).
  virtual void destroy();
  virtual void calculate() = 0;
  virtual void reset() {}
  virtual void finalize() {}

  // LIKE: takes from `like` what this DEFINE does not have yet.
  void copyFrom(TQelVariable* like);
  void skipVarNa(const TQelNameSet& names) { skipNaNames.insert(names.begin(), names.end()); }
  void skipVarMv(const TQelNameSet& names) { skipMvNames.insert(names.begin(), names.end()); }
  // 1 without a weight; the constant; the weight variable's value, 0 when it is not valid.
  double getWeightValue() const {
    if (!weightSource) return 1.0;
    if (const double* constant = std::get_if<double>(&*weightSource)) return *constant;
    const TQelVariableInternal* variable = std::get<TQelVariableInternal*>(*weightSource);
    return variable->currentState() == VS_VALID ? variable->currentNumber() : 0.0;
  }
  // The weight variable of `e` or its nearest ancestor that has one; null when none.
  static TQelVariableInternal* getAutoWeightVariable(TQelEntity* e);

  const qel::qel_variant& value() const { return value_; }
  // What a record without a valid value holds: the code of `state` (MISSING n, NOTAPP n) where the
  // DEFINE declares one, else 0; for a boolean, true for a code other than 0, else false; the
  // empty text for a text.
  qel::qel_variant noValue(eVarState state) const;
  // The value and state as an earlier pass over the records left them (TQelDefinePass).
  void restore(qel::qel_variant value, eVarState state) {
    value_ = std::move(value);
    state_ = state;
  }
  // The variable through which later programs read the SAVE file: a saved variable of its
  // entity described as this DEFINE is; null without a SAVE file.
  std::unique_ptr<TQelVariable> savedVariable() const;
  // True once its saved variable has joined the entity.
  bool adopted() const { return adopted_; }
  // Why destroy did not add a saved DEFINE's variable to its entity; empty otherwise.
  const std::string& warning() const { return warning_; }
  // Which assumed code destroy replaced in the saved file, since a valid value took it; empty
  // otherwise (TQelSavedCodes).
  const std::string& codesNote() const { return codesNote_; }
  // Why destroy could not complete the saved file (its variable then does not join the entity,
  // and the run reports the file as one it could not write); empty otherwise.
  const std::string& saveFailure() const { return saveFailure_; }

  std::set<TQelEntity*> entities;     // read by the computation; not owned
  std::set<TQelVariable*> variables;  // state-tested before each computation; not owned
  eDefineType defineType{};
  TQelEntity* sourceEntity = nullptr;  // where the DEFINE is computed; not owned
  int decimals = -1;
  std::optional<double> defaultValue;
  std::optional<TQelDefineWeight> weightSource;
  eVarType defaultType = VT_NONE;
  eVarType missingType = VT_NONE;
  eVarType notapplType = VT_NONE;
  std::string filterText;
  TVqlQelExpressionCompiled filterCode;
  std::string saveFileName;
  std::shared_ptr<TQelDefineWriter> writer;
  std::unique_ptr<TQelSavedCodes> assumedCodes;  // with a SAVE file and a code assumed, else null
  TQelNameSet skipNaNames;  // not applicable does not exclude a record
  TQelNameSet skipMvNames;  // missing does not exclude a record

 protected:
  // The record has no value (yet): missing, holding noValue(VS_MISSING), so that filters and
  // expressions, which compare values as stored, never read a value left from an earlier record.
  // Runs at every record: a number without a MISSING code is set in place here, the rest by
  // clearCoded.
  void clearValue() {
    state_ = VS_MISSING;
    if (!missing_) {
      if (int64_t* integer = std::get_if<int64_t>(&value_); integer && type_ != VT_REAL && type_ != VT_STRING) {
        *integer = 0;
        return;
      }
      if (double* real = std::get_if<double>(&value_); real && type_ != VT_STRING) {
        *real = 0.0;
        return;
      }
    }
    clearCoded();
  }
  void clearCoded();
  // Stores a number that the kind computed (a weighted count, a sum, a mean, a DEFAULT): an
  // integer DEFINE holds its integer part, so that tables, filters, expressions, weights and the
  // saved file all read the same integer. A number that no 64-bit integer holds is kept as it is
  // (state() reads it as missing).
  void setComputed(double x) {
    if (type_ == VT_INTEGER && qel::fitsInt64(x))
      value_ = static_cast<int64_t>(x);
    else
      value_ = x;
  }
  // The value an aggregate knows once its records are all seen: valid, and checked against the
  // ranges now (the checks that ran at each record saw the value of the reset).
  void setFinal(double x) {
    setComputed(x);
    state_ = VS_VALID;
    if (!ranges_.empty()) checkRange();
  }
  // The DEFAULT (valid) where one is given, else clearValue: what a record holds until a source
  // record qualifies.
  void resetToDefault() {
    if (defaultValue) {
      setComputed(*defaultValue);
      state_ = VS_VALID;
    } else {
      clearValue();
    }
  }

  qel::qel_variant value_;
  bool adopted_ = false;
  std::string warning_;
  std::string codesNote_;
  std::string saveFailure_;
  mutable char text_[24] = {};  // decimal text of an integer value
};

namespace qel {

// The kind's name ("value", "maximum", ...); empty for an unknown kind.
std::string getDefineType(TQelDefine* d);
// The names of the variables that `code` names only in MISSING and NOTAPP: it reads their state,
// never their value, so neither state may exclude a record. A name that the code also loads, or
// that a variable of `required` (whose value the DEFINE's kind reads) bears, is not among them.
TQelNameSet stateOnlyNames(const std::vector<int64_t>& code, const std::set<TQelVariable*>& required = {});

}  // namespace qel

// The schema of a DEFINE data file: a group named by the DEFINE's lower-case name holding the
// column the entity data files use for a variable of its type.
std::shared_ptr<parquet::schema::GroupNode> get_schema_from_define(TQelDefine* d);
