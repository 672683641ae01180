#pragma once
// The dictionary of Parquet-based databases: entities stored as one Parquet data file each,
// variables stored as columns of those files (or, marked local, in a file of their own). It is
// filled from a JSON dictionary, directly or through a database descriptor.
#include <functional>
#include <map>
#include <string>

#include "foundation/dictionary.h"
#include "foundation/names.h"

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
  // Appended to the name of every file a creation writes (data files and descriptor), so that
  // they can be renamed into place once all of them are complete; empty by default.
  const std::string& writeSuffix() const { return writeSuffix_; }
  void setWriteSuffix(std::string suffix) { writeSuffix_ = std::move(suffix); }

 private:
  std::map<std::string, VariableFactory, qel::CaseInsensitiveComparator> variableFactories_;
  bool protected_ = false;
  WrittenFiles writtenFiles_;
  std::string writeSuffix_;
};
