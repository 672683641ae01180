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
  // Where a file of a new database (a data file or the descriptor) is written, given its final
  // path: the path itself unless a creator stages the files under temporary names (asked
  // again for the same path, the hook must give the same answer).
  using WritePath = std::function<std::string(const std::string&)>;
  std::string writePath(const std::string& target) const { return writePath_ ? writePath_(target) : target; }
  void setWritePath(WritePath hook) { writePath_ = std::move(hook); }
  // The files that the saved DEFINEs of the runs on this dictionary wrote (storage/database_files.h).
  TQelSavedFiles& savedFiles();

 private:
  std::map<std::string, VariableFactory, qel::CaseInsensitiveComparator> variableFactories_;
  bool protected_ = false;
  WrittenFiles writtenFiles_;
  WritePath writePath_;
  std::unique_ptr<TQelSavedFiles> savedFiles_;  // made when first asked for
};
