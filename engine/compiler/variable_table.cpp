/*
 * Builds a case-insensitive map from each name a program may use for a variable to an entry
 * holding one variable and the full names of the variables bearing that name. fill rebuilds it
 * from the dictionary; addDefine and addAlias then add a program's DEFINEs, and redirect retargets
 * entries. A name gains meanings only through share, while bind resets it to a single meaning.
 */
#include "compiler/variable_table.h"

#include <fmt/format.h>

#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/utils.h"
#include "foundation/variable.h"
#include "storage/classic_entity.h"

void TQelVqlVariableTable::fill(TQelDictionary* dictionary) {
  entries_.clear();
  // Full names are bound in a walk of their own, before any sharing, because a later bind would
  // wipe the meanings that sharing had gathered under that name.
  dictionary->forEachVariable([&](TQelVariable* v) { bind(v->fullName(), v, v->fullName()); });
  dictionary->forEachVariable([&](TQelVariable* v) { share(v->name(), v, v->fullName()); });
  // Aliases are often written with blanks around them.
  auto trimmedAlias = [](TQelVariable* v) {
    std::string alias = v->alias();
    return qel::trim(alias);
  };
  dictionary->forEachVariable([&](TQelVariable* v) {
    const std::string alias = trimmedAlias(v);
    if (!alias.empty()) share(fmt::format("{}.{}", v->entity()->name(), alias), v, v->fullName());
  });
  dictionary->forEachVariable([&](TQelVariable* v) {
    const std::string alias = trimmedAlias(v);
    if (!alias.empty()) share(alias, v, v->fullName());
  });
  dictionary->forEachEntity([&](TQelEntity* entity) {
    auto* internal = dynamic_cast<TQelEntityInternal*>(entity);
    if (!internal || !internal->cmpcodeVariable()) return;
    TQelVariable* cmpcode = internal->cmpcodeVariable().get();
    share(cmpcode->name(), cmpcode, cmpcode->fullName());
    // The entry surely exists, as share just made or found it; the comparison-code variable
    // becomes the entry's variable while the meanings already gathered remain, so a name it shares
    // with another variable stays ambiguous.
    entries_.find(cmpcode->name())->second.variable = cmpcode;
  });
}

void TQelVqlVariableTable::bind(const std::string& name, TQelVariable* variable, const std::string& fullName) {
  Entry& entry = entries_[name];
  entry.variable = variable;
  entry.meanings.assign(1, fullName);
}

void TQelVqlVariableTable::share(const std::string& name, TQelVariable* variable, const std::string& fullName) {
  auto [it, added] = entries_.try_emplace(name);
  Entry& entry = it->second;
  if (added) entry.variable = variable;
  for (const auto& meaning : entry.meanings)
    if (qel::stricmp(meaning, fullName)) return;
  entry.meanings.push_back(fullName);
}

void TQelVqlVariableTable::addDefine(const std::string& entity, const std::string& name, TQelVariable* variable) {
  const std::string fullName = fmt::format("{}.{}", entity, name);
  bind(fullName, variable, fullName);
  // For entity PERSON and name AGE, PERSON.AGE means this DEFINE alone, while AGE gains a second
  // meaning if a dictionary variable already bears it.
  share(name, variable, fullName);
}

void TQelVqlVariableTable::addAlias(const std::string& entity, const std::string& alias, TQelVariable* variable,
                                    const std::string& fullName) {
  share(alias, variable, fullName);
  bind(fmt::format("{}.{}", entity, alias), variable, fullName);
}

void TQelVqlVariableTable::redirect(const TQelVariable* from, TQelVariable* to) {
  for (auto& [name, entry] : entries_)
    if (entry.variable == from) entry.variable = to;
}

const TQelVqlVariableTable::Entry* TQelVqlVariableTable::find(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}
