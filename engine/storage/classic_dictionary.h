#pragma once
// The dictionary of classic databases (XML dictionary, one pointer file per entity below the
// root, one data file per variable). It makes the entities and the variables of that storage.
#include <functional>
#include <map>
#include <string>

#include "foundation/dictionary.h"
#include "foundation/names.h"

class TQelDictionaryDicx : public TQelDictionary {
 public:
  // Makes a variable of one storage kind for an entity and a declared width.
  using VariableFactory = std::function<TQelVariable*(TQelEntity*, int32_t)>;

  // The widest record a dictionary may declare: bytes of text, bits of a packed number. A text
  // variable keeps a buffer of its width, so a width read from a file is bounded before it is
  // allocated.
  static constexpr int32_t MAX_WIDTH = 65535;

  TQelDictionaryDicx();
  ~TQelDictionaryDicx() override;

  TQelEntity* createEntity(TQelEntity* parent) override;
  TQelEntity* createVirtualEntity(TQelEntity* parent) override;
  // Needs "type" (an integer, not used), "datasetType" (a storage keyword: chr, bin, pck, int,
  // lng, sng, dbl, any case) and "datasetSize" (an integer width); "name" (a text), when given,
  // names the variable in errors. An unknown keyword throws "Can't create variable with
  // datasetType={}"; a chr, bin or pck width outside 0..MAX_WIDTH throws before anything is made.
  TQelVariable* createVariable(TQelVariableProperties properties, TQelEntity* entity) override;
  std::string asString() override;
  bool isProtected() override { return false; }

 private:
  std::map<std::string, VariableFactory, qel::CaseInsensitiveComparator> factories_;
};
