#pragma once
// The entity of Parquet-based databases: its records are the rows of one Parquet data file
// (one row group), which also holds, for every non-virtual child, a pointer column "{child}@ptr"
// of running child counts: entry i is the number of child records under records 1..i+1, so the
// children of record k are P[k-2]+1 .. P[k-1] (P[-1] read as 0). The cursor itself is the one
// of TQelEntityInternal.
//
// Writing (database creation): openWrite creates the file and hands every column its writer,
// the variables write their values, writePtr on a child appends to its pointer column in this
// entity's file, closeWrite writes the footer. Arrow and Parquet stay behind pointers here.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/classic_entity.h"

namespace arrow {
class Array;
class Schema;
}  // namespace arrow
class TQelOutputFile;
namespace parquet {
class ColumnReader;
class ColumnWriter;
class ParquetFileWriter;
namespace arrow {
class FileReader;
}
namespace schema {
class GroupNode;
class Node;
}  // namespace schema
}  // namespace parquet

class TQelEntityInternalTsfx : public TQelEntityInternal {
 public:
  explicit TQelEntityInternalTsfx(TQelDictionary* dictionary);
  ~TQelEntityInternalTsfx() override;

  // Opens the data file (nothing while it is open) and, when the parent is open, loads this
  // entity's pointer column from the parent's file, checked once: one entry per parent record,
  // none less than the one before it, the last this file's rows. A missing file (SE_0021), one
  // that does not read or is no regular file (a FIFO there is never waited on), one whose rows
  // are not the stored population and a damaged pointer column throw qel::datasource_exception
  // naming the file (and the first bad entry).
  void open() override;
  // Releases the file reader; column readers that variables still hold keep the file usable
  // until they are dropped. The schema and the pointer array stay.
  void close() override;
  bool isOpen() const { return fileReader_ != nullptr; }

  // 1 for the root, else the stored population; `deep` adds every real descendant's.
  int64_t getPopulation(bool deep) override;
  // The stored population (the root's too); `deep` adds every active real descendant's.
  int64_t getActivePopulation(bool deep) override;
  std::vector<std::pair<std::string, int32_t>> getAreaPopulation(const std::string& code) override;
  bool getStartEndSlot(TQelEntityInternal* parent) override;
  bool hasSdc() override;

  // (j, j): the pointer-array entry before the record whose area code is `code` (-1 for the
  // entity's first record; (0, -1) for the root); (NO_AREA, NO_AREA) when no record has it.
  // The entity and its ancestors must be open.
  std::pair<int32_t, int32_t> getSlotsAux(const std::string& code) override;
  // (end, start): this entity's records start+1 .. end lie under the parent area `code`;
  // (0, 0) when there is no such area; (1, 0), its one record, for the root.
  std::pair<int32_t, int32_t> getSlots(const std::string& code) override;
  void getAreaPopulationAux(TQelEntityInternal* entity, int32_t start, int32_t end,
                            std::vector<std::pair<std::string, int32_t>>& list) override;
  virtual void getAreaPopulationAux(TQelEntityInternalTsfx* entity, int32_t start, int32_t end,
                                    std::vector<std::pair<std::string, int32_t>>& list);

  // A fresh runtime data, owned by the entity (it replaces the one held).
  TQelCreateEntityRuntimeData* createRuntime(TQelCreateEntityRuntimeData* parent) override;
  TQelCreateEntityRuntimeData* runtime() override { return runtimeData_.get(); }

  // Creates "{folder}/{name}{NNN}.tsfx" (lower case) of the creation request in the
  // dictionary's user data, under the dictionary's write suffix when it has one.
  void openWrite(int32_t number) override;
  // Pointers are collected and handed to the parent's column in batches.
  void writePtr(int64_t count) override;
  // Hands over every pending value and pointer, then writes the footer.
  void closeWrite() override;
  // Drops an open data file without finishing it (a failed creation): nothing more is written
  // to it, and the caller removes it.
  void abortWrite();

  // The reader of a column of row group 0, found by name without regard to ASCII case; empty
  // when the file has no such column. The entity must be open.
  std::shared_ptr<parquet::ColumnReader> getColumnReader(const std::string& name);
  // The whole column; qel::datasource_exception when the file has no such column or it does not
  // read.
  std::shared_ptr<arrow::Array> getColumnData(const std::string& name);
  // The pointer array on standard output (diagnostics).
  void printPointers();

  int64_t population() const { return population_; }
  void setPopulation(int64_t population) { population_ = population; }
  // Rows of the open file.
  int64_t rows() const;

  static constexpr int32_t NO_AREA = -2;

 private:
  struct Reader;  // the open file

  // Entry i of the pointer array, checked; 0 for i < 0.
  int64_t pointer(int64_t i) const;
  void loadPointers();
  [[noreturn]] void throwDamaged(const std::string& detail) const;

  // A pointer column of this entity's file: the child's counts, written in batches.
  struct PointerColumn {
    const TQelEntity* child;
    parquet::ColumnWriter* writer;  // the file writer's
    std::vector<int32_t> pending;
  };
  void flushPointers();
  // Runs `write`, which writes the file: a failure of the file itself (a full disk, a failed
  // close) is thrown as qel::unwritten_exception naming it and the reason.
  void writingFile(const std::function<void()>& write);

  bool firstPointerPending_ = true;             // the first writePtr after openWrite stores nothing
  std::shared_ptr<arrow::Schema> schema_;       // of the file opened last
  std::shared_ptr<Reader> fileReader_;          // present while open
  std::shared_ptr<arrow::Array> pointers_;      // this entity's pointer column, from the parent's file
  const int32_t* pointerValues_ = nullptr;      // into pointers_
  int64_t pointerCount_ = 0;
  std::shared_ptr<TQelOutputFile> sink_;                      // while writing
  std::string written_;                                       // its file, as failures name it
  std::shared_ptr<parquet::ParquetFileWriter> fileWriter_;    // while writing
  std::vector<PointerColumn> pointerColumns_;   // one per non-virtual child, while writing
  std::vector<TQelVariable*> writtenVariables_;  // the active variables openWrite gave a column
  int64_t population_ = 0;
  std::unique_ptr<TQelCreateEntityRuntimeData> runtimeData_;
};

// The schema of an entity's data file: pointer columns of the non-virtual children, the SDC
// column (below the root, when the entity has an SDC variable or `sdc` asks for it), the
// cmpcode column (below the root, when it has a cmpcode variable), then its active variables
// (allVariables order). Every column required, every name lower case.
std::shared_ptr<parquet::schema::GroupNode> getSchemaFromEntity(TQelEntity* entity, bool sdc);
// The column of a variable: INT64, DOUBLE, UTF8 BYTE_ARRAY or BOOLEAN by its type; empty for
// type none.
std::shared_ptr<parquet::schema::Node> get_node_from_var(TQelVariable* variable);
