#pragma once
// Walks every record of two forms of the generated census in step (root > REGION > ... >
// PERSON, each entity's variables with its virtual child's) and tells every difference of the
// runs, values, states, slots and area codes. Groups that use it put tools/ on the include path.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "census_gen.h"
#include "foundation/dictionary.h"
#include "storage/classic_entity.h"
#include "storage/variable_internal.h"

namespace qel::test {

struct CensusWalk {
  std::vector<int64_t> records;          // per level REGION ... PERSON
  std::vector<std::string> differences;  // the first ones only
};

// root, REGION, ..., PERSON of a census dictionary.
inline std::vector<TQelEntityInternal*> censusChain(TQelDictionary& dict) {
  std::vector<TQelEntityInternal*> out{static_cast<TQelEntityInternal*>(dict.root().get())};
  for (const auto& e : qelgen::entities()) out.push_back(static_cast<TQelEntityInternal*>(dict.findEntity(e.name)));
  return out;
}

// Both dictionaries get every entity and variable active and are left closed.
inline CensusWalk walkInStep(TQelDictionary& a, TQelDictionary& b, size_t limit = 10) {
  CensusWalk result;
  const auto c = censusChain(a);
  const auto p = censusChain(b);
  a.referAll();
  b.referAll();
  for (auto* e : c) e->open();
  for (auto* e : p) e->open();
  std::vector<std::vector<std::pair<TQelVariableInternal*, TQelVariableInternal*>>> vars(c.size());
  for (size_t l = 0; l < c.size(); ++l) {
    const auto cv = c[l]->allVariables();
    const auto pv = p[l]->allVariables();
    if (cv.size() != pv.size()) result.differences.push_back(c[l]->name() + ": not the same variables");
    for (size_t i = 0; i < cv.size() && i < pv.size(); ++i) {
      if (cv[i]->name() != pv[i]->name()) result.differences.push_back(cv[i]->name() + " vs " + pv[i]->name());
      vars[l].emplace_back(static_cast<TQelVariableInternal*>(cv[i]), static_cast<TQelVariableInternal*>(pv[i]));
      vars[l].back().first->beginRead();
      vars[l].back().second->beginRead();
    }
  }
  result.records.assign(c.size() - 1, 0);
  c[0]->resetSlots(0, 1, 0);
  p[0]->resetSlots(0, 1, 0);
  c[0]->readNext();
  p[0]->readNext();
  auto differ = [&](std::string text) { result.differences.push_back(std::move(text)); };
  std::function<void(size_t)> walk = [&](size_t l) {
    c[l]->getStartEndSlot(c[l - 1]);
    p[l]->getStartEndSlot(p[l - 1]);
    while (result.differences.size() < limit) {
      const bool more = c[l]->readNext();
      if (more != p[l]->readNext()) return differ(fmt::format("{}: the runs differ at slot {}", c[l]->name(), c[l]->slot()));
      if (!more) return;
      ++result.records[l - 1];
      for (auto& [cv, pv] : vars[l]) {
        cv->read();
        pv->read();
        if (cv->asVariant() != pv->asVariant() || cv->state() != pv->state())
          differ(fmt::format("{} at slot {}: {}/{} vs {}/{}", cv->fullName(), c[l]->slot(),
                             qel::variant_to_string(cv->asVariant()), static_cast<int>(cv->state()),
                             qel::variant_to_string(pv->asVariant()), static_cast<int>(pv->state())));
      }
      const std::string code = c[l]->moveCode();
      if (code != p[l]->moveCode())
        differ(fmt::format("{} at slot {}: area code {} vs {}", c[l]->name(), c[l]->slot(), code, p[l]->moveCode()));
      if (c[l]->slot() != p[l]->slot()) differ(fmt::format("{}: slot {} vs {}", c[l]->name(), c[l]->slot(), p[l]->slot()));
      if (l + 1 < c.size()) walk(l + 1);
    }
  };
  walk(1);
  for (auto& level : vars)
    for (auto& [cv, pv] : level) {
      cv->endRead();
      pv->endRead();
    }
  for (auto* e : c) e->close();
  for (auto* e : p) e->close();
  return result;
}

}  // namespace qel::test
