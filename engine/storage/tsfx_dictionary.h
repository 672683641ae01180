#pragma once
// The dictionary of Parquet-based databases: entities stored as one Parquet data file each,
// variables stored as columns of those files (or, marked local, in a file of their own). It is
// filled from a JSON dictionary, directly or through a database descriptor.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "foundation/dictionary.h"
#include "foundation/names.h"

class TQelSavedFiles;
class TQelStagedFiles;

class TQelDictionaryTsfx : public TQelDictionary {
 public:
  using VariableFactory = std::function<TQelVariable*(TQelEntity*)>;
  // Entity name (lower case) -> data file name, without regard to ASCII case.
  using WrittenFiles = std::map<std::string, std::string, qel::CaseInsensitiveComparator>;

  TQelDictionaryTsfx();
  ~TQelDictionaryTsfx() override;

  // A new TQelEntityInternalTsfx (TQelEntityVirtual); with a parent, linked under it.
  TQelEntity* createEntity(TQelEntity* parent) override;
  TQelEntity* createVirtualEntity(TQelEntity* parent) override;
  // "local" (an integer, required) not 0 gives a TQelVariableLocal; otherwise "type" (a text,
  // "" when absent) picks the column variable: integer, real, string or boolean, any case.
  // A missing or mistyped entry throws std::bad_variant_access; an unknown type
  // std::bad_function_call.
  TQelVariable* createVariable(TQelVariableProperties properties, TQelEntity* entity) override;
  // The JSON dictionary text.
  std::string asString() override;
  bool isProtected() override { return protected_; }
  void setIsProtected(bool value) { protected_ = value; }

  // The data files written for the entities of a new database (by openWrite).
  WrittenFiles& writtenFiles() { return writtenFiles_; }
  // The staged files of a creator that writes the files of a new database (its data files and
  // descriptor) under temporary names: each written through its temporary's descriptor. None
  // while the files are written at their own names.
  TQelStagedFiles* staging() const { return staging_; }
  void setStaging(TQelStagedFiles* staged) { staging_ = staged; }
  // The files that the saved DEFINEs of the runs on this dictionary wrote (storage/database_files.h).
  TQelSavedFiles& savedFiles();

 private:
  std::map<std::string, VariableFactory, qel::CaseInsensitiveComparator> variableFactories_;
  bool protected_ = false;
  WrittenFiles writtenFiles_;
  TQelStagedFiles* staging_ = nullptr;
  std::unique_ptr<TQelSavedFiles> savedFiles_;  // made when first asked for
};
