#pragma once
// The stored entity: a record cursor over one run of records (the run of the parent's current
// record, given by the pointer file) and the area operations that turn area codes into runs,
// code lists and counts. Also the base of the Parquet-based entity, which keeps these fields.
//
// Pointer file: N+1 little-endian 32-bit integers for a parent with N records; the run of
// parent record k is records P[k-1]+1 .. P[k]; P[0] is 0, the entries never decrease and the
// last is the population, which the variables' data files hold. An empty file reads as (0, 0):
// an entity without records under a parent of one record (under any other it is damaged).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/entity.h"
#include "foundation/names.h"

class TQelCreateEntityRuntimeData;
class TQelMappedFile;
class TQelVariableInternal;

namespace qel {

// The refusal of a pointer file that cannot be opened or read: error SE_0020 when it is not
// there, else a qel::datasource_exception saying why it cannot be read (a folder, its
// permissions).
[[noreturn]] void throwPointerFileUnopened(const std::string& path, const std::string& entity);

}  // namespace qel

class TQelEntityInternal : public TQelEntity {
 public:
  explicit TQelEntityInternal(TQelDictionary* dictionary);
  ~TQelEntityInternal() override;

  // Also indexes the name and the alias (the first variable of a key keeps it).
  void addVariable(TQelVariable* variable) override;
  bool removeVariable(TQelVariable* variable) override;
  TQelVariable* findVariable(const std::string& name, bool deep) override;
  // Maps the pointer file (nothing while it is mapped) and zeroes the cursor. The file is checked
  // once (again only when it changed): exactly one entry more than the parent has records, the
  // first 0, none less than the one before it. At each opening the last entry, the population
  // (1 for the root), is compared with the count of records that the data files of the entity's
  // variables hold (recordsHeld of each, from the files' sizes): a data file may change while
  // the pointer file stays. A missing or damaged file throws qel::datasource_exception naming it
  // (and the first bad entry), one that cannot be read says why; a data file too short for the
  // population is refused as truncated, one holding more records as such when a fixed-width data
  // file holds the population exactly, else as a damaged pointer file.
  void open() override;
  // open without comparing the population with the data files: for the consistency check,
  // which reports the data files' sizes itself.
  void openPointers();
  void close() override;
  // 1 for the root; otherwise the last pointer (0 for an empty file); with `deep`, plus the real
  // descendants.
  int64_t getPopulation(bool deep) override;
  int64_t getActivePopulation(bool deep) override;
  std::vector<std::pair<std::string, int32_t>> getAreaPopulation(const std::string& code) override;
  std::string moveCode() override;
  // A subclass that moves its records otherwise clears ownCursor_.
  bool readNext() override { return ++current_ <= last_; }
  // readNext for the record loop, without a call when it is this class's own step.
  bool nextRecord() { return ownCursor_ ? ++current_ <= last_ : readNext(); }
  std::vector<std::pair<std::string, std::string>> getChildAreas(const std::string& code,
                                                                 const std::string& childName) override;

  // The current record (1-based); the record before the run until the first readNext.
  virtual int64_t slot() { return current_; }
  // Limits the cursor to the run of the parent's current record (record 1 while the parent
  // has not moved, as the root never does).
  virtual bool getStartEndSlot(TQelEntityInternal* parent);
  virtual void resetSlots(int64_t first, int64_t last, int64_t current);
  // True while the current record lies within the run.
  virtual bool eof() { return current_ <= last_; }
  virtual bool hasSdc() { return false; }
  // Writing belongs to the Parquet-based storage; a classic entity is read-only.
  virtual void openWrite(int32_t number) {}
  virtual void closeWrite() {}
  virtual void writePtr(int64_t count) {}
  virtual TQelCreateEntityRuntimeData* createRuntime(TQelCreateEntityRuntimeData* parent) { return nullptr; }
  virtual TQelCreateEntityRuntimeData* runtime() { return nullptr; }
  // The 0-based position of the record whose area code is `code`, twice; (1, 0) for the root;
  // (-1, -1) when no record has that code.
  virtual std::pair<int32_t, int32_t> getSlotsAux(const std::string& code);
  // (end, start) of this entity's run under the parent record whose code is `code`: records
  // start+1 .. end; (0, 0) when the code is not found; (1, 0), its one record, for the root (a
  // virtual child of the root asks it). The entity must be open.
  virtual std::pair<int32_t, int32_t> getSlots(const std::string& code);
  // (code, label) of every record of the run under the parent record `code`.
  virtual std::vector<std::pair<std::string, std::string>> getCmpCodes(const std::string& code);
  // Appends (name, records) of every real descendant of `entity` between its parent positions
  // start and end, depth first.
  virtual void getAreaPopulationAux(TQelEntityInternal* entity, int32_t start, int32_t end,
                                    std::vector<std::pair<std::string, int32_t>>& list);

  const std::string& currentCode() const { return currentCode_; }
  // Disclosure-control and compound-code variables (Parquet-based storage only).
  const std::shared_ptr<TQelVariable>& sdcVariable() const { return sdcVariable_; }
  void setSdcVariable(std::shared_ptr<TQelVariable> variable) { sdcVariable_ = std::move(variable); }
  const std::shared_ptr<TQelVariable>& cmpcodeVariable() const { return cmpcodeVariable_; }
  void setCmpcodeVariable(std::shared_ptr<TQelVariable> variable) { cmpcodeVariable_ = std::move(variable); }

 protected:
  [[noreturn]] static void throwNotSelectable(const std::string& name);
  // Appends (name, records) of every real child's run under the area `code`, each followed by
  // its descendants' (getAreaPopulationAux). This entity must be open.
  void appendAreaPopulations(const std::string& code, std::vector<std::pair<std::string, int32_t>>& list);
  // Closes every entity of the dictionary, as an area operation ends.
  void closeAllEntities();
  // Entry k of the pointer array, checked against its length; 0 for the root.
  int64_t pointerAt(int64_t k) const;
  [[noreturn]] void throwBadPointer(int64_t k) const;
  TQelEntityInternal* parentInternal() const;
  TQelVariableInternal* codeVariable() const;  // throws when the entity has none

  int64_t current_ = 0;
  int64_t first_ = 0;
  int64_t last_ = 0;
  bool ownCursor_ = true;  // readNext is the step above
  const int32_t* ptr_ = nullptr;  // the mapped pointer file
  int64_t ptrCount_ = 0;          // entries in ptr_
  bool rootOpen_ = false;         // the root open: it has no pointer file
  std::map<std::string, TQelVariable*, qel::CaseInsensitiveComparator> index_;  // name and alias
  std::shared_ptr<TQelMappedFile> mapping_;
  std::string mappedPath_;
  std::string currentCode_;
  std::shared_ptr<TQelVariable> sdcVariable_;
  std::shared_ptr<TQelVariable> cmpcodeVariable_;
  // Size and modification time of the pointer file checked last, to check it once.
  int64_t checkedSize_ = -1;
  int64_t checkedTime_ = -1;
};

// An entity without records of its own: its variables are stored with its parent's records,
// and every record operation is its parent's.
class TQelEntityVirtual : public TQelEntityInternal {
 public:
  explicit TQelEntityVirtual(TQelDictionary* dictionary) : TQelEntityInternal(dictionary) { ownCursor_ = false; }

  bool isVirtual() const override { return true; }
  void setActive(const bool& active) override;
  bool isMyAncestor(TQelEntity* entity, bool includeSelf) override;
  bool isSameBranch(TQelEntity* entity) override;

  void open() override;
  void close() override;
  int64_t getPopulation(bool deep) override;
  int64_t getActivePopulation(bool deep) override;
  std::vector<std::pair<std::string, int32_t>> getAreaPopulation(const std::string& code) override;
  std::string moveCode() override;
  // Throws "ENGINE: Method not implemented!": a virtual entity is never looped over.
  bool readNext() override;
  std::vector<std::pair<std::string, std::string>> getChildAreas(const std::string& code,
                                                                 const std::string& childName) override;
  int64_t slot() override;
  bool getStartEndSlot(TQelEntityInternal* parent) override;
  void resetSlots(int64_t first, int64_t last, int64_t current) override;
  bool hasSdc() override;
  TQelCreateEntityRuntimeData* runtime() override;
  std::pair<int32_t, int32_t> getSlotsAux(const std::string& code) override;
  std::pair<int32_t, int32_t> getSlots(const std::string& code) override;
  std::vector<std::pair<std::string, std::string>> getCmpCodes(const std::string& code) override;

 private:
  TQelEntityInternal* real() const;
};
