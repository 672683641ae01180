#pragma once
// The names under which a program can refer to variables. Each name keeps the variable it
// stands for and the distinct variables that bear it; a name that two or more variables bear
// is ambiguous, and the one look-up of the compiler refuses it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/names.h"

class TQelDictionary;
class TQelVariable;

class TQelVqlVariableTable {
 public:
  struct Entry {
    TQelVariable* variable = nullptr;    // the first variable met under the name; not owned
    std::vector<std::string> meanings;   // full names of the distinct variables bearing the name
    int32_t count() const { return static_cast<int32_t>(meanings.size()); }
  };

  // Every name of the dictionary's variables, in five walks over the depth-first order:
  // full names, plain names, entity-qualified aliases, aliases (trimmed), and the entities'
  // comparison-code variables (which take over the entry of their name).
  void fill(TQelDictionary* dictionary);

  // The name means this variable alone; an earlier entry (in any letter case) is replaced.
  // `fullName` identifies the variable ("ENTITY.NAME").
  void bind(const std::string& name, TQelVariable* variable, const std::string& fullName);
  // One more variable may be meant by the name; the first variable met stays the entry's. The
  // same variable met again (same full name) counts once.
  void share(const std::string& name, TQelVariable* variable, const std::string& fullName);

  // A DEFINE's names: "ENTITY.NAME" is bound, NAME is shared (so a DEFINE of a plain name that
  // a variable already bears makes that name ambiguous).
  void addDefine(const std::string& entity, const std::string& name, TQelVariable* variable);
  // A DEFINE's ALIAS: the alias is shared (an alias equal to a name in use makes it ambiguous,
  // never rebinds it), "ENTITY.ALIAS" is bound to the DEFINE.
  void addAlias(const std::string& entity, const std::string& alias, TQelVariable* variable,
                const std::string& fullName);

  // Every name that stands for `from` stands for `to` from now on (the full names of its
  // meanings stay): a DEFINE whose value another object computes under the same full name.
  void redirect(const TQelVariable* from, TQelVariable* to);

  // The entry of the name, without regard to case; null when absent.
  const Entry* find(const std::string& name) const;
  size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, Entry, qel::CaseInsensitiveComparator> entries_;
};
