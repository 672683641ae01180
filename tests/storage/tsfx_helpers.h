#pragma once
// Parquet-based databases for the storage tests, written through the engine's own writers: a
// JSON dictionary text and a tree of records.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/engine_dir.h"
#include "foundation/config.h"
#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/error_codes.h"
#include "foundation/variant.h"
#include "storage/json_dictionary.h"
#include "storage/qxdb.h"
#include "storage/tsfx_dictionary.h"
#include "storage/tsfx_entity.h"
#include "storage/variable_internal.h"
#include "storage/creation_types.h"

namespace tsfxtest {

namespace fs = std::filesystem;

// A fresh folder under the test build tree, removed afterwards; installs the default
// configuration and the error texts.
struct Folder : qel::test::EngineScratchDir {
  explicit Folder(const std::string& name) : EngineScratchDir(name, "tsfx_tmp") {}
};

// One record: the values of its entity's active variables (allVariables order; an integer,
// a double or a text each) and, by child entity name, its child records.
// The entity's SDC and cmpcode variables, when it has them, get `sdc` and `cmpcode`.
struct Rec {
  Rec(std::vector<qel::qel_variant> v, std::map<std::string, std::vector<Rec>> k = {}, double s = 0,
      std::string c = {})
      : values(std::move(v)), kids(std::move(k)), sdc(s), cmpcode(std::move(c)) {}
  std::vector<qel::qel_variant> values;
  std::map<std::string, std::vector<Rec>> kids;
  double sdc;
  std::string cmpcode;
};

inline void setValue(TQelVariable* variable, const qel::qel_variant& value) {
  auto* v = static_cast<TQelVariableInternal*>(variable);
  if (std::holds_alternative<int64_t>(value))
    v->setAsInteger(std::get<int64_t>(value));
  else if (std::holds_alternative<double>(value))
    v->setAsReal(std::get<double>(value));
  else
    v->setAsString(std::get<std::string>(value).c_str());
  v->setState(VS_VALID);
}

inline std::vector<TQelVariable*> activeVariables(TQelEntity* entity) {
  std::vector<TQelVariable*> out;
  for (auto* v : entity->allVariables())
    if (v->active()) out.push_back(v);
  return out;
}

inline std::vector<TQelEntityInternalTsfx*> realChildren(TQelEntity* entity) {
  std::vector<TQelEntityInternalTsfx*> out;
  for (auto* c : entity->children())
    if (!c->isVirtual()) out.push_back(static_cast<TQelEntityInternalTsfx*>(c));
  return out;
}

// Writes the records of `entity` in the order the load program of a creation does: at the
// start of each record the children's counts so far, then the values, then the children.
inline void writeRecords(TQelEntityInternalTsfx* entity, const std::vector<Rec>& records) {
  const auto variables = activeVariables(entity);
  for (const auto& record : records) {
    for (auto* child : realChildren(entity)) child->writePtr(child->runtime()->population());
    if (auto& sdc = entity->sdcVariable()) {
      setValue(sdc.get(), record.sdc);
      static_cast<TQelVariableInternal*>(sdc.get())->write();
    }
    if (auto& cmpcode = entity->cmpcodeVariable()) {
      setValue(cmpcode.get(), record.cmpcode);
      static_cast<TQelVariableInternal*>(cmpcode.get())->write();
    }
    for (size_t i = 0; i < variables.size() && i < record.values.size(); ++i) {
      setValue(variables[i], record.values[i]);
      static_cast<TQelVariableInternal*>(variables[i])->write();
    }
    entity->runtime()->addRecord();
    for (auto* child : realChildren(entity)) {
      auto it = record.kids.find(child->name());
      writeRecords(child, it == record.kids.end() ? std::vector<Rec>{} : it->second);
    }
  }
}

// A whole database in `folder`: every entity and variable made active, data files named
// "{name}NNN.tsfx", then the descriptor "{name}.qxdb". `top` holds the root's child records,
// `rootValues` the values of the root's one record (its virtual children's variables).
inline void writeDatabase(const std::shared_ptr<TQelDictionaryTsfx>& dict, const std::string& folder,
                          const std::string& name, const std::map<std::string, std::vector<Rec>>& top,
                          const std::string& password = "", const std::vector<qel::qel_variant>& rootValues = {}) {
  TQelDatabaseCreationInfo info{name, folder, password};
  dict->setUserData(&info);
  dict->referAll();
  int32_t n = 0;
  dict->forEachEntity([&](TQelEntity* e) {
    if (e->isVirtual()) return;
    auto* t = static_cast<TQelEntityInternalTsfx*>(e);
    auto* parent = e->parent() ? static_cast<TQelEntityInternalTsfx*>(e->parent())->runtime() : nullptr;
    t->createRuntime(parent);
    for (auto* v : e->allVariables()) static_cast<TQelVariableInternal*>(v)->createRuntime();
    for (auto* special : {t->sdcVariable().get(), t->cmpcodeVariable().get()})
      if (special) static_cast<TQelVariableInternal*>(special)->createRuntime();
    t->openWrite(n++);
  });
  auto* root = static_cast<TQelEntityInternalTsfx*>(dict->root().get());
  for (auto* child : realChildren(root)) child->writePtr(0);
  const auto rootVariables = activeVariables(root);
  for (size_t i = 0; i < rootVariables.size() && i < rootValues.size(); ++i) {
    setValue(rootVariables[i], rootValues[i]);
    static_cast<TQelVariableInternal*>(rootVariables[i])->write();
  }
  root->runtime()->addRecord();
  for (auto* child : realChildren(root)) {
    auto it = top.find(child->name());
    writeRecords(child, it == top.end() ? std::vector<Rec>{} : it->second);
  }
  dict->forEachEntity([&](TQelEntity* e) {
    if (e->isVirtual()) return;
    for (auto* child : realChildren(e)) child->writePtr(child->runtime()->population());
    static_cast<TQelEntityInternalTsfx*>(e)->closeWrite();
  });
  qel::createDictionaryTsfx(dict);
  dict->setUserData(nullptr);
}

// A Parquet-based dictionary parsed from JSON dictionary text.
inline std::shared_ptr<TQelDictionaryTsfx> parse(const std::string& json) {
  auto dict = std::make_shared<TQelDictionaryTsfx>();
  qel::parseDictionaryJson(dict, json, nullptr);
  return dict;
}

}  // namespace tsfxtest
