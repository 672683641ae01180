/*
 * Implements the tree algorithms shared by every entity kind: ownership and deletion of the
 * subtree, the lists of variables read with an entity's records, and ancestry tests that look
 * through virtual entities to the nearest real one. Variable lists hold the entity's own variables
 * followed by those of its virtual descendants, checked for names equal without regard to ASCII
 * case. allVariables and virtualVariables throw on a clash, while duplicatedVariables reports it.
 * checkSameBranch and getLowestEntity build on isMyAncestor for sets of entities.
 */
#include "foundation/entity.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "foundation/dictionary.h"
#include "foundation/exception.h"
#include "foundation/names.h"
#include "foundation/utils.h"
#include "foundation/variable.h"

#include <fmt/format.h>

namespace fs = std::filesystem;

TQelEntity::TQelEntity(TQelDictionary* dictionary) : dictionary_(dictionary) {}

// Each child's destructor deletes its own variables and children in turn, so deleting the root
// frees the whole tree.
TQelEntity::~TQelEntity() {
  for (auto* variable : variables_) delete variable;
  for (auto* child : children_) delete child;
}

namespace {

// The first variable whose name an earlier one bears, with that earlier one; names are equal
// without regard to ASCII case, as programs find them. Both null when there is none.
std::pair<TQelVariable*, TQelVariable*> firstDuplicate(const std::vector<TQelVariable*>& variables) {
  // The case-insensitive comparator makes emplace fail for a name already seen in any case.
  // Example: Age, SEX, age gives (Age, age).
  std::map<std::string, TQelVariable*, qel::CaseInsensitiveComparator> seen;
  for (auto* variable : variables) {
    auto [earlier, added] = seen.emplace(variable->name(), variable);
    if (!added) return {earlier->second, variable};
  }
  return {};
}

void checkDuplicates(const std::vector<TQelVariable*>& variables) {
  if (TQelVariable* twice = firstDuplicate(variables).second)
    throw qel::exception(fmt::format("Duplicated variable '{}' found in more than one virtual entity", twice->name()));
}

// The variables of the virtual entities among `children`, each entity's followed by those of its
// own virtual children: all of them are stored with the records of the nearest real ancestor.
void appendVirtualVariables(const std::vector<TQelEntity*>& children, std::vector<TQelVariable*>& out) {
  // Real children are skipped along with their subtrees, since their variables are read with their
  // own records. Example: own {a}, virtual V1 {b} with virtual child V11 {c}, then virtual V2 {d}
  // gives a, b, c, d.
  for (auto* child : children)
    if (child->isVirtual()) {
      out.insert(out.end(), child->variables().begin(), child->variables().end());
      appendVirtualVariables(child->children(), out);
    }
}

}  // namespace

std::vector<TQelVariable*> TQelEntity::allVariables() {
  std::vector<TQelVariable*> result = variables_;
  appendVirtualVariables(children_, result);
  checkDuplicates(result);
  return result;
}

std::pair<TQelVariable*, TQelVariable*> TQelEntity::duplicatedVariables() {
  // Builds the same list as allVariables, but returns the clash instead of throwing, so that
  // checkNames can report both names.
  std::vector<TQelVariable*> all = variables_;
  appendVirtualVariables(children_, all);
  return firstDuplicate(all);
}

std::vector<TQelVariable*> TQelEntity::virtualVariables() {
  std::vector<TQelVariable*> result;
  appendVirtualVariables(children_, result);
  // A clash with one of the entity's own variables counts as well.
  std::vector<TQelVariable*> all = variables_;
  all.insert(all.end(), result.begin(), result.end());
  checkDuplicates(all);
  return result;
}

bool TQelEntity::isMyAncestor(TQelEntity* entity, bool includeSelf) {
  TQelEntity* real = entity ? entity->getRealEntity() : nullptr;
  // A null entity, or a virtual one with no real ancestor, is nobody's ancestor.
  if (!real) return false;
  if (real == this && includeSelf) return true;
  if (!parent_) return false;
  // Walks up the parent chain, passing the already resolved entity on. Example: root R, child P,
  // virtual V under P: P->isMyAncestor(V, true) resolves V to P and is true; P->isMyAncestor(R,
  // false) is true; R->isMyAncestor(P, false) is false since R has no parent.
  return real == parent_ || parent_->isMyAncestor(real, false);
}

bool TQelEntity::isSameBranch(TQelEntity* entity) {
  TQelEntity* real = entity ? entity->getRealEntity() : nullptr;
  if (!real) return false;
  // Siblings and cousins give false; an entity and any virtual entity under it lie on the same
  // branch.
  return real == this || isMyAncestor(real, false) || real->isMyAncestor(this, false);
}

void TQelEntity::addChild(TQelEntity* entity) { children_.push_back(entity); }

void TQelEntity::addVariable(TQelVariable* variable) { variables_.push_back(variable); }

bool TQelEntity::removeVariable(TQelVariable* variable) {
  auto it = std::find(variables_.begin(), variables_.end(), variable);
  if (it == variables_.end()) return false;
  variables_.erase(it);
  return true;
}

std::string TQelEntity::fullFileName() {
  return qel::dictionaryFilePath(dictionary_ ? dictionary_->filePath() : std::string(), fileName());
}

TQelEntity* TQelEntity::getRealEntity() {
  TQelEntity* entity = this;
  while (entity && entity->isVirtual()) entity = entity->parent();
  return entity;
}

TQelEntity* TQelEntity::findEntity(const std::string& name, bool deep) {
  for (auto* child : children_) {
    // A child is tested before its subtree, so the first match in pre-order wins.
    if (qel::stricmp(child->name(), name)) return child;
    if (deep)
      if (auto* found = child->findEntity(name, true)) return found;
  }
  return nullptr;
}

void TQelEntity::activateBranch(bool withCodes) {
  // Activates every ancestor up to the root; none is deactivated, so other branches keep their
  // state.
  for (TQelEntity* entity = this; entity; entity = entity->parent()) {
    entity->setActive(true);
    if (withCodes && entity->codeVar()) entity->codeVar()->setActive(true);
  }
}

void TQelEntity::forEachVariable(const std::function<void(TQelVariable*)>& callback) {
  for (auto* variable : variables_) callback(variable);
}

void TQelEntity::forEachEntity(const std::function<void(TQelEntity*)>& callback, bool deep) {
  for (auto* child : children_) {
    callback(child);
    if (deep) child->forEachEntity(callback, true);
  }
}

namespace qel {

std::pair<TQelEntity*, TQelEntity*> checkSameBranch(std::set<TQelEntity*> entities) {
  for (auto* a : entities)
    for (auto* b : entities) {
      // Both orders of each pair are tried. Nulls, and two entities with the same real entity, are
      // skipped, and the pair returned holds the real entities rather than the set's members.
      TQelEntity* p = a ? a->getRealEntity() : nullptr;
      TQelEntity* q = b ? b->getRealEntity() : nullptr;
      if (!p || !q || p == q) continue;
      if (!p->isMyAncestor(q, false) && !q->isMyAncestor(p, false)) return {p, q};
    }
  return {nullptr, nullptr};
}

TQelEntity* getLowestEntity(std::set<TQelEntity*> entities) {
  if (entities.empty()) return nullptr;
  TQelEntity* lowest = *entities.begin();
  for (auto* entity : entities)
    if (entity && entity->isMyAncestor(lowest, false)) lowest = entity;
  return lowest ? lowest->getRealEntity() : nullptr;
}

}  // namespace qel
