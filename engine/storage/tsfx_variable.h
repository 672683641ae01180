#pragma once
// The column variables of Parquet-based databases: each variable is one column of its entity's
// data file (the file of its nearest non-virtual entity). They read their column in batches
// for the record loop and, while a database is written, write one value per record and count
// the values by state. The classes themselves live in tsfx_variable_impl.h (Parquet headers);
// everything else reaches them through this base and the factories.
#include <memory>

#include "storage/variable_internal.h"

namespace parquet {
class ColumnWriter;
}
class TQelDatasourceField;

class TQelVariableInternalTsfx : public TQelVariableInternal {
 public:
  explicit TQelVariableInternalTsfx(TQelEntity* entity);
  ~TQelVariableInternalTsfx() override;

  // A fresh record of the counts, replacing the one held.
  std::shared_ptr<TQelCreteVariableRuntimeData> createRuntime() override;
  std::shared_ptr<TQelCreteVariableRuntimeData> runtime() override { return runtime_; }

  // Takes the value of one field of the source's current record (the state is the caller's).
  // A value that is no number of the variable's type, or a part outside the field, throws
  // qel::datasource_exception naming the record.
  virtual void copyFromField(TQelDatasourceField* field);
  // The writer of this variable's column, handed out by the entity that opens its data file
  // for writing; a writer of another physical type throws qel::exception. Values still
  // pending for the previous writer are dropped (closeWrite flushes them first).
  virtual void setWriter(parquet::ColumnWriter* writer) = 0;
  // write() collects values and hands them to the column writer in batches: this hands over
  // the ones still pending.
  virtual void flushWrites() = 0;
  parquet::ColumnWriter* writer() const { return writer_; }

 protected:
  std::shared_ptr<TQelCreteVariableRuntimeData> runtime_;
  parquet::ColumnWriter* writer_ = nullptr;  // not owned: the file writer's
};

// New column variables of `entity` (not added to it), value type set: INT64 and INT32 columns
// give integers, DOUBLE reals, BYTE_ARRAY (UTF-8) strings, BOOLEAN booleans.
TQelVariable* createVariableTsfxInt64(TQelEntity* entity);
TQelVariable* createVariableTsfxInt32(TQelEntity* entity);
TQelVariable* createVariableTsfxReal(TQelEntity* entity);
TQelVariable* createVariableTsfxString(TQelEntity* entity);
TQelVariable* createVariableTsfxBool(TQelEntity* entity);
