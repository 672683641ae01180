#include "tabulation/selection.h"

#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/dictionary.h"
#include "foundation/encoding.h"
#include "foundation/entity.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/messages.h"
#include "foundation/schemas.h"
#include "foundation/utils.h"
#include "foundation/variable.h"

namespace {

// The number of characters the entity's code variable adds to an area code.
size_t codeSize(TQelEntity* entity) {
  TQelVariable* code = entity->codeVar();
  if (!code) throw qel::exception(qel::SE_0412, qel::formatError(qel::SE_0412, entity->name()));
  return static_cast<size_t>(std::max(code->size(), 0));
}

// The parent's area code: the code without the entity's own part (whole when shorter than it).
std::string parentCode(const std::string& code, size_t size) {
  return size > code.size() ? code : code.substr(0, code.size() - size);
}

}  // namespace

TQelSelectionInternal::TQelSelectionInternal(TQelDictionary* dictionary) : TQelSelection(dictionary) {}
TQelSelectionInternal::~TQelSelectionInternal() = default;

TQelEntity* TQelSelectionInternal::entityByName(const std::string& name) {
  // An empty name would match any entity without an alias.
  TQelEntity* entity = dictionary_ && !name.empty() ? dictionary_->findEntity(name) : nullptr;
  if (!entity) throw qel::exception(qel::SE_0101, qel::formatError(qel::SE_0101, name));
  return entity;
}

void TQelSelectionInternal::addArea(const std::string& entityName, const std::string& code, bool selected) {
  addArea(entityByName(entityName), code, selected);
}

void TQelSelectionInternal::addArea(TQelEntity* entity, const std::string& code, bool selected) {
  if (!entity || entity == dictionary_->root().get() || !entity->parent()) return;
  const size_t size = codeSize(entity);
  auto& set = areas_[entity->name()];
  auto [it, inserted] = set.insert({code, selected});
  if (!inserted && selected) it->selected = true;
  addArea(entity->parent(), parentCode(code, size), false);
}

bool TQelSelectionInternal::hasArea(const std::string& entityName, const std::string& code) {
  return hasArea(entityByName(entityName), code);
}

bool TQelSelectionInternal::hasArea(TQelEntity* entity, const std::string& code) {
  if (!entity || entity == dictionary_->root().get()) return false;
  auto own = areas_.find(entity->name());
  if (own == areas_.end()) return true;
  if (own->second.count(TQelSelectionArea{code, false})) return true;
  std::string c = code;
  for (TQelEntity* e = entity; e->parent();) {
    c = parentCode(c, codeSize(e));
    e = e->parent();
    auto set = areas_.find(e->name());
    if (set == areas_.end()) continue;
    auto area = set->second.find(TQelSelectionArea{c, false});
    if (area != set->second.end() && area->selected) return true;
  }
  return false;
}

std::vector<std::pair<std::string, bool>> TQelSelectionInternal::areas(TQelEntity* entity) {
  std::vector<std::pair<std::string, bool>> list;
  if (!entity) return list;
  auto set = areas_.find(entity->name());
  if (set == areas_.end()) return list;
  for (const TQelSelectionArea& area : set->second) list.emplace_back(area.code, area.selected);
  return list;
}

bool TQelSelectionInternal::containEntity(TQelEntity* entity) {
  return entity && areas_.count(entity->name()) > 0;
}

void TQelSelectionInternal::activate() {
  for (const auto& [name, set] : areas_) entityByName(name)->activateBranch(true);
}

std::string TQelSelectionInternal::info() {
  std::string text;
  for (const auto& [name, set] : areas_) {
    text += fmt::format("{:<10}: [", name);
    for (const TQelSelectionArea& area : set) text += fmt::format("{}({}), ", area.code, area.selected);
    text += "]\n";
  }
  return text;
}

namespace qel {

std::shared_ptr<TQelSelection> createSelection(TQelDictionary* dictionary) {
  auto selection = std::make_shared<TQelSelectionInternal>(dictionary);
  selection->setType(1);
  selection->setExpression(std::string());
  return selection;
}

std::shared_ptr<TQelSelection> loadSelection(TQelDictionary* dictionary, const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    throw qel::datasource_exception(qel::SE_0025, qel::formatError(qel::SE_0025, path));
  auto selection = std::make_shared<TQelSelectionInternal>(dictionary);
  selection->setType(0);
  selection->setFile(path);
  // Strict JSON; members keep their file order. Containers are walked as nlohmann walks them:
  // an object gives its member values, a single value counts as a list of one, null as none.
  // Walked in place: copying a tree recurses once per level.
  std::string text, reason;
  // A file that is there but does not read (a folder, no permission) is not taken for an empty one.
  if (!qel::tryReadWholeTextFile(path, text, reason))
    throw qel::datasource_exception(qel::message("compiler.file.unreadable", path, reason));
  try {
    qel::checkJsonDepth(text, path);
    const nlohmann::ordered_json root = nlohmann::ordered_json::parse(text);
    selection->setLabel(root.value("label", std::string()));
    static const nlohmann::ordered_json none = nlohmann::ordered_json::array();
    const auto found = root.find("selections");
    const nlohmann::ordered_json& selections = found == root.end() ? none : *found;
    for (const auto& element : selections) {
      const std::string entity = element.value("entity", std::string());
      if (!element.contains("codes")) continue;
      for (const auto& code : element.at("codes")) selection->addArea(entity, code.get<std::string>(), true);
    }
  } catch (const nlohmann::json::exception& error) {
    // Not JSON, or JSON of another shape.
    throw qel::datasource_exception(
        qel::message("compiler.file.unreadable", path, qel::escapeInvalidUtf8(error.what())));
  } catch (const qel::exception& error) {
    // Nested too deep, or areas of an entity the dictionary lacks or that has no code: the
    // code says which (SE_0101, SE_0412).
    throw qel::datasource_exception(error.code, error.what());
  }
  return selection;
}

}  // namespace qel
