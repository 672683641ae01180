#pragma once
// Every record of a database in hierarchical order, as the interpreter's loops visit them, for
// tests that compare a whole database with what it should hold.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/variable.h"
#include "foundation/variant.h"
#include "storage/classic_entity.h"
#include "storage/variable_internal.h"

namespace qel::test {

// "Entity slot code | value/state ..." per record, the entity's variables in data-file order
// (its own, then its virtual children's). Makes every entity and variable active.
inline std::vector<std::string> walk(const std::shared_ptr<TQelDictionary>& dict) {
  std::vector<std::string> out;
  dict->referAll();
  dict->forEachEntity([](TQelEntity* e) { e->open(); });
  dict->forEachVariable([](TQelVariable* v) { static_cast<TQelVariableInternal*>(v)->beginRead(); });
  std::function<void(TQelEntityInternal*, TQelEntityInternal*)> visit = [&](TQelEntityInternal* e,
                                                                            TQelEntityInternal* parent) {
    e->getStartEndSlot(parent);
    while (e->readNext()) {
      std::string values;
      for (auto* v : e->allVariables()) {
        auto* vi = static_cast<TQelVariableInternal*>(v);
        vi->read();
        values += " " + qel::variant_to_string(vi->asVariant()) + "/" + std::to_string(vi->state());
      }
      out.push_back(fmt::format("{} {} {} |{}", e->name(), e->slot(), e->moveCode(), values));
      for (auto* c : e->children())
        if (!c->isVirtual()) visit(static_cast<TQelEntityInternal*>(c), e);
    }
  };
  auto* root = static_cast<TQelEntityInternal*>(dict->root().get());
  for (auto* c : root->children())
    if (!c->isVirtual()) visit(static_cast<TQelEntityInternal*>(c), root);
  dict->forEachVariable([](TQelVariable* v) { static_cast<TQelVariableInternal*>(v)->endRead(); });
  dict->forEachEntity([](TQelEntity* e) { e->close(); });
  return out;
}

}  // namespace qel::test
