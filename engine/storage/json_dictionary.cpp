#include "storage/json_dictionary.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "foundation/encoding.h"
#include "foundation/entity.h"
#include "foundation/error_codes.h"
#include "foundation/schemas.h"
#include "foundation/utils.h"
#include "storage/tsfx_dictionary.h"
#include "storage/variable_internal.h"

namespace qel {

namespace {

using json = nlohmann::ordered_json;

// An empty name: recorded in the context when there is one, thrown otherwise.
void report(_validation_context* context, const std::string& text) {
  if (!context) throw exception(text);
  context->add_error(text);
}

// A JSON number as a 32-bit integer, a fraction cut toward zero; true counts as 1. A text
// throws the JSON library's type error; a number out of range throws qel::exception.
int32_t toInt32(const json& value, const std::string& what) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) {
    const auto number = value.get<int64_t>();
    if (value.is_number_unsigned() ? value.get<uint64_t>() <= std::numeric_limits<int32_t>::max()
                                   : (number >= std::numeric_limits<int32_t>::min() &&
                                      number <= std::numeric_limits<int32_t>::max()))
      return static_cast<int32_t>(number);
  } else if (value.is_number_float()) {
    const double number = value.get<double>();
    if (number > -2147483649.0 && number < 2147483648.0) return static_cast<int32_t>(number);
  } else {
    return value.get<int32_t>();  // the library's type error
  }
  throw exception(fmt::format("{}: {} is out of the 32-bit integer range", what, value.dump()));
}

// A text cut at its first NUL byte, as a C string would be.
std::string cText(const std::string& text) { return std::string(text.c_str()); }

void parse_general(const json& general, _validation_context* context) {
  const auto name = general.at("name").get<std::string>();
  if (name.empty()) report(context, "Dictionary [name] is empty");
  for (const char* key : {"label", "author", "created", "updated"})
    if (general.contains(key)) (void)general.at(key).get<std::string>();
}

void parse_variable(const json& object, TQelEntity* entity, _validation_context* context) {
  const auto name = object.at("name").get<std::string>();
  const auto type = object.value("type", std::string());
  const auto alias = object.value("alias", std::string());
  const auto label = object.value("label", std::string());
  const auto group = object.value("group", std::string());
  const auto fileName = object.value("fileName", std::string());
  const bool local = object.value("local", false);
  const bool hasNotapp = object.contains("notapp");
  const bool hasMissing = object.contains("missing");
  const int32_t notapp = hasNotapp ? toInt32(object["notapp"], name + ".notapp") : 0;
  const int32_t missing = hasMissing ? toInt32(object["missing"], name + ".missing") : 0;
  const auto documentation = object.value("documentation", std::string());
  const int32_t tag = object.contains("tag") ? toInt32(object["tag"], name + ".tag") : 0;
  const int32_t size = object.contains("size") ? toInt32(object["size"], name + ".size") : -1;
  if (name.empty()) report(context, "Variable 'name' is empty");
  if (type.empty()) report(context, fmt::format("Variable [{}], 'type' is empty", name));

  std::string metadata;
  std::vector<TQelVariableRangeItem> ranges;
  if (object.contains("metadata")) {
    const json& meta = object["metadata"];
    metadata = meta.dump(2);
    if (meta.contains("range"))
      for (const auto& range : meta["range"]) ranges.push_back({range.at("min").get<double>(), range.at("max").get<double>()});
  }

  TQelVariableProperties properties{{"type", type}, {"local", local ? 1 : 0}};
  std::unique_ptr<TQelVariable> variable(entity->dictionary()->createVariable(properties, entity));
  variable->setName(name);
  variable->setAlias(alias);
  variable->setLabel(label);
  variable->setGroup(group);
  variable->setMetadata(metadata);
  variable->setFileName(fileName);
  variable->setTag(tag);
  variable->setSize(size);
  const std::string lower = toLowerCopy(type);
  eVarType valueType;
  if (lower == "string")
    valueType = VT_STRING;
  else if (lower == "integer")
    valueType = VT_INTEGER;
  else if (lower == "real")
    valueType = VT_REAL;
  else if (lower == "boolean")
    valueType = VT_BOOLEAN;
  else
    throw exception(fmt::format("Invalid variable '{}' type [{}]", name, lower));
  variable->setType(valueType);
  // An absent code reads as 0, except for a boolean: its codes are never written, and a 0 would
  // make every false value not applicable.
  const auto code = [&](bool given, int32_t value) -> std::optional<double> {
    if (!given && valueType == VT_BOOLEAN) return std::nullopt;
    return static_cast<double>(value);
  };
  variable->setNotapp(code(hasNotapp, notapp));
  variable->setMissing(code(hasMissing, missing));
  variable->setDocumentation(documentation);
  if (auto* internal = dynamic_cast<TQelVariableInternal*>(variable.get())) internal->ranges() = ranges;
  TQelVariable* added = variable.release();
  entity->addVariable(added);

  if (!object.contains("valueLabels")) return;
  for (const auto& item : object["valueLabels"]) {
    const auto text = item.at("label").get<std::string>();
    const json& value = item.at("value");
    std::string valueText;
    switch (valueType) {
      case VT_INTEGER:
        if (value.is_string())
          throw exception(fmt::format("Invalid VL found for variable [{}], expected INTEGER found STRING", name));
        valueText = std::to_string(toInt32(value, name));
        break;
      case VT_BOOLEAN:
        valueText = std::to_string(toInt32(value, name));
        break;
      case VT_REAL:
        if (value.is_string())
          throw exception(fmt::format("Invalid VL found for variable [{}], expected DOUBLE found REAL", name));
        valueText = fmt::format("{:.6f}", value.get<double>());
        break;
      default:
        if (!value.is_string())
          throw exception(fmt::format("Invalid VL found for variable [{}], expected STRING found NUMBER", name));
        valueText = value.get<std::string>();
        break;
    }
    added->addValueLabel(cText(valueText), cText(text));
  }
}

void parse_entity(const json& object, TQelEntity* parent, _validation_context* context) {
  const auto name = object.at("name").get<std::string>();
  const auto alias = object.value("alias", std::string());
  const auto label = object.value("label", std::string());
  const bool selectable = object.value("selectable", false);
  const bool isVirtual = object.value("virtual", false);
  const auto codeVar = object.value("codeVar", std::string());
  const auto labelVar = object.value("labelVar", std::string());
  const auto weightVar = object.value("weightVar", std::string());
  const auto documentation = object.value("documentation", std::string());
  if (name.empty()) report(context, "Entity [name] is empty");

  TQelDictionary* dictionary = parent->dictionary();
  TQelEntity* entity = isVirtual ? dictionary->createVirtualEntity(parent) : dictionary->createEntity(parent);
  entity->setName(name);
  entity->setAlias(alias);
  entity->setLabel(label);
  entity->setDocumentation(documentation);
  entity->setSelectable(selectable);

  if (object.contains("variables"))
    for (const auto& variable : object["variables"]) parse_variable(variable, entity, context);

  auto find = [&](const std::string& wanted) {
    TQelVariable* variable = entity->findVariable(wanted, false);
    if (!variable) throw exception(SE_0100, formatError(SE_0100, wanted));
    return variable;
  };
  if (!codeVar.empty()) entity->setCodeVar(find(codeVar));
  if (!labelVar.empty()) entity->setLabelVar(find(labelVar));
  if (!weightVar.empty()) entity->setWeightVar(find(weightVar));
  if (entity->selectable() && !entity->codeVar()) throw exception("Entity selectable, but not entity code found!");

  if (object.contains("entities"))
    for (const auto& child : object["entities"]) parse_entity(child, entity, context);
}

// --- writing ---

// The value text of a label as the JSON value of the variable's type; false when it does not
// convert (the label is then left out).
bool labelValue(const TQelVariable& variable, const std::string& text, json& out) {
  try {
    switch (variable.type()) {
      case VT_INTEGER:
      case VT_BOOLEAN:
        out = std::stoi(text);
        return true;
      case VT_REAL:
        out = std::stod(text);
        return true;
      case VT_STRING:
        out = text;
        return true;
      default:
        out = nullptr;
        return true;
    }
  } catch (const std::logic_error&) {  // invalid_argument, out_of_range
    return false;
  }
}

// A code cut toward zero to 32 bits.
int32_t cut32(double value) {
  if (!std::isfinite(value)) return 0;
  const double t = std::trunc(value);
  if (t >= -9.2e18 && t <= 9.2e18) return static_cast<int32_t>(static_cast<int64_t>(t));
  return 0;
}

void save_variable(json& array, TQelVariable* variable) {
  json object;
  object["name"] = variable->name();
  object["type"] = variable->typeName();
  if (!variable->alias().empty()) object["alias"] = variable->alias();
  object["label"] = variable->label();
  if (!variable->group().empty()) object["group"] = variable->group();
  if (!variable->fileName().empty()) object["fileName"] = variable->fileName();
  object["local"] = variable->local();
  for (const auto& [key, code] : {std::pair{"notapp", variable->notapp()}, std::pair{"missing", variable->missing()}}) {
    if (!code) continue;
    if (variable->type() == VT_INTEGER)
      object[key] = cut32(*code);
    else if (variable->type() == VT_REAL)
      object[key] = *code;
  }
  if (!variable->documentation().empty()) object["documentation"] = variable->documentation();
  object["tag"] = variable->tag();
  if (variable->type() == VT_STRING) object["size"] = variable->size();
  if (const std::string metadata = variable->metadata(); !metadata.empty()) object["metadata"] = json::parse(metadata);
  if (!variable->valueLabels().empty()) {
    json labels = json::array();
    for (const auto* label : variable->valueLabels()) {
      json value;
      if (!labelValue(*variable, label->value, value)) continue;
      json item;
      item["value"] = std::move(value);
      item["label"] = label->label;
      labels.push_back(std::move(item));
    }
    object["valueLabels"] = std::move(labels);
  }
  array.push_back(std::move(object));
}

void save_entity(json& array, TQelEntity* entity) {
  json object;
  object["name"] = entity->name();
  if (!entity->alias().empty()) object["alias"] = entity->alias();
  object["label"] = entity->label();
  object["selectable"] = entity->selectable();
  if (entity->isVirtual()) object["virtual"] = true;
  if (!entity->documentation().empty()) object["documentation"] = entity->documentation();
  if (entity->codeVar()) object["codeVar"] = entity->codeVar()->name();
  if (entity->labelVar()) object["labelVar"] = entity->labelVar()->name();
  if (entity->weightVar()) object["weightVar"] = entity->weightVar()->name();
  if (!entity->variables().empty()) {
    json& variables = object["variables"];
    for (auto* variable : entity->variables()) save_variable(variables, variable);
  }
  if (!entity->children().empty()) {
    json& children = object["entities"];
    for (auto* child : entity->children()) save_entity(children, child);
  }
  array.push_back(std::move(object));
}

}  // namespace

std::shared_ptr<TQelDictionary> readDictionaryJson(const std::string& path, _validation_context* context) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::path(path), ec))
    throw datasource_exception(SE_1003, formatError(SE_1003, path));
  // The parser's text may quote bytes of the file that are not UTF-8.
  auto fail = [&](const std::exception& error) -> std::shared_ptr<TQelDictionary> {
    std::string text = escapeInvalidUtf8(error.what());
    if (!context) throw exception(text);
    context->add_error(std::move(text));
    return {};
  };
  // Parsed as stored, as the schema validates it: line ends are blanks between JSON's tokens.
  std::string text, reason;
  if (!tryReadDatabaseFile(path, text, reason))
    return fail(exception(fmt::format("file [{}] cannot be read: {}", path, reason)));
  try {
    validateFile(path, schemas::dictionaryJsonSchema(), context);
  } catch (const std::exception& error) {
    return fail(error);
  }
  if (context && !context->valid()) return {};
  std::shared_ptr<TQelDictionary> dictionary = std::make_shared<TQelDictionaryTsfx>();
  // Only the folder: a dictionary without a file name is saved as a new descriptor.
  dictionary->setFilePath(dirnameOf(absolutePath(path)));
  try {
    parseDictionaryJson(dictionary, text, context);
  } catch (const std::exception& error) {
    dictionary.reset();
    return fail(error);
  }
  return dictionary;
}

void parseDictionaryJson(std::shared_ptr<TQelDictionary> dictionary, const std::string& text,
                         _validation_context* context) {
  validateText(text, schemas::dictionaryJsonSchema(), context);
  if (context && !context->valid()) return;
  const json document = json::parse(text);
  if (document.contains("metadata")) dictionary->setMetadata(document["metadata"].dump(2));
  if (document.contains("general")) parse_general(document["general"], context);

  std::shared_ptr<TQelEntity> root(dictionary->createEntity(nullptr));
  dictionary->setRoot(root);
  const json& object = document.at("root");
  const auto name = object.at("name").get<std::string>();
  const auto label = object.value("label", std::string());
  const bool selectable = object.value("selectable", true);
  if (name.empty()) report(context, "ROOT [name] is empty");
  root->setName(name);
  root->setLabel(label);
  root->setSelectable(selectable);
  if (object.contains("entities"))
    for (const auto& child : object["entities"]) parse_entity(child, root.get(), context);
}

std::string dictionary2json(std::shared_ptr<TQelDictionary> dictionary) {
  if (!dictionary || !dictionary->root()) throw exception("The dictionary has no root entity to write");
  json document;
  const std::string metadata = dictionary->metadata();
  document["metadata"] = metadata.empty() ? json::object() : json::parse(metadata);
  auto root = dictionary->root();
  json object;
  object["name"] = root->name();
  object["label"] = root->label();
  object["selectable"] = true;
  if (!root->children().empty()) {
    json& children = object["entities"];
    for (auto* child : root->children()) save_entity(children, child);
  }
  document["root"] = std::move(object);
  return document.dump(2);
}

std::string dictionary2json(const std::string& path) { return dictionary2json(readDictionary(path, nullptr, true)); }

namespace {

// The entry of `array` whose "name" is `name` in any case; null when none.
const json* named(const json& array, const std::string& name) {
  if (!array.is_array()) return nullptr;
  for (const json& entry : array)
    if (entry.is_object() && stricmp(entry.value("name", std::string()), name)) return &entry;
  return nullptr;
}

json* named(json& array, const std::string& name) { return const_cast<json*>(named(std::as_const(array), name)); }

bool isSaved(const json& variable) { return variable.value("local", false); }

// The variable of `entity` named `name` in any case; null when none.
json* variableOf(json& entity, const std::string& name) {
  return entity.contains("variables") ? named(entity["variables"], name) : nullptr;
}

// Calls `visit(entity, stored)` for each entity of `into` and its entity of the same name in
// `from` (the roots first, then the children they share).
template <typename Visit>
void forSharedEntities(json& into, const json& from, Visit&& visit) {
  visit(into, from);
  if (from.contains("entities") && into.contains("entities"))
    for (const json& child : from["entities"])
      if (json* same = named(into["entities"], child.at("name").get<std::string>()))
        forSharedEntities(*same, child, visit);
}

// The file (relative names in `folder`) of each saved variable of `entity` and its children,
// with the variable's full name; a file named twice keeps the first.
void collectSavedFiles(const json& entity, const std::string& folder, TQelSavedFileList& files) {
  const std::string name = entity.value("name", std::string());
  if (entity.contains("variables"))
    for (const json& variable : entity["variables"])
      if (isSaved(variable) && !variable.value("fileName", std::string()).empty()) {
        FileKey file(dictionaryFilePath(folder, variable["fileName"].get<std::string>()));
        if (!savedInFile(files, file))
          files.emplace_back(std::move(file), fmt::format("{}.{}", name, variable.value("name", std::string())));
      }
  if (entity.contains("entities"))
    for (const json& child : entity["entities"]) collectSavedFiles(child, folder, files);
}

// Rebuilds a writer's text on what is stored now: every record of the database stays as stored
// (columns that consolidations made since the writer opened included), and the writer adds or
// replaces only its own saved variables. Everything else it holds it only read at opening, or
// saved and saw saved over since: the stored text says what that is now.
class SavedMerge {
 public:
  SavedMerge(const std::string& folder, std::vector<TQelDroppedSave>* dropped, const TQelSavedOwnership& ownership)
      : folder_(folder), dropped_(dropped), ownership_(ownership) {}

  // Adds to `base` the saved variables of `recorded` (the JSON text that runs wrote beside it)
  // that it lacks; one whose file a saved variable of `base` holds is left out.
  void addRecorded(json& base, const json& recorded) {
    TQelSavedFileList held;
    collectSavedFiles(base, folder_, held);
    forSharedEntities(base, recorded, [&](json& entity, const json& stored) {
      forSavedVariables(entity, stored, [&](const json& variable, const std::string& name, const std::string& full) {
        if (variableOf(entity, name)) return;
        const std::string file = variable["fileName"].get<std::string>();
        if (const std::string* holder = savedInFile(held, fileKey(file))) return drop(full, file, *holder);
        entity["variables"].push_back(variable);
        held.emplace_back(fileKey(file), full);
      });
    });
  }

  // Puts the writer's own saved variables of `writer` into `base`: each replaces a saved variable
  // of its name and leaves out any other in its file (the writer saved there last), but a column
  // of its name stays (consolidated since). Lists what else the writer holds that `base` lacks.
  void applyOwn(json& base, const json& writer) {
    TQelSavedFileList own;
    collectSavedFiles(writer, folder_, own);
    std::erase_if(own, [&](const auto& entry) { return !isOwn(entry.second); });
    leaveOutHeld(base, own);
    forSharedEntities(base, writer, [&](json& entity, const json& mine) {
      forSavedVariables(entity, mine, [&](const json& variable, const std::string& name, const std::string& full) {
        if (!isOwn(full)) return;
        if (json* same = variableOf(entity, name)) {
          if (isSaved(*same)) *same = variable;
        } else {
          entity["variables"].push_back(variable);
        }
      });
    });
    TQelSavedFileList now;
    collectSavedFiles(base, folder_, now);
    forSharedEntities(base, writer, [&](json& entity, const json& mine) {
      forSavedVariables(entity, mine, [&](const json& variable, const std::string& name, const std::string& full) {
        if (isOwn(full) || variableOf(entity, name) || gone_.count(full)) return;
        const std::string file = variable["fileName"].get<std::string>();
        const std::string* holder = savedInFile(now, fileKey(file));
        drop(full, file, holder && !stricmp(*holder, full) ? *holder : std::string());
      });
    });
  }

 private:
  FileKey fileKey(const std::string& file) const { return FileKey(dictionaryFilePath(folder_, file)); }

  bool isOwn(const std::string& full) const {
    return !ownership_.read.count(full) && !ownership_.replaced.count(full);
  }

  void drop(const std::string& variable, const std::string& file, const std::string& holder) {
    if (!gone_.insert(variable).second) return;
    if (dropped_) dropped_->push_back({variable, file, holder});
  }

  // Calls `visit(variable, name, full)` for each saved variable of `from` that names a file;
  // `entity` is the entity of the same name it is merged into.
  template <typename Visit>
  static void forSavedVariables(const json& entity, const json& from, Visit&& visit) {
    if (!from.contains("variables")) return;
    const std::string entityName = entity.value("name", std::string());
    for (const json& variable : from["variables"])
      if (isSaved(variable) && !variable.value("fileName", std::string()).empty()) {
        const std::string name = variable.at("name").get<std::string>();
        visit(variable, name, fmt::format("{}.{}", entityName, name));
      }
  }

  // Takes out of `entity` (and its children) each saved variable whose file `files` has for
  // another variable.
  void leaveOutHeld(json& entity, const TQelSavedFileList& files) {
    const std::string entityName = entity.value("name", std::string());
    if (entity.contains("variables"))
      std::erase_if(entity["variables"].get_ref<json::array_t&>(), [&](const json& variable) {
        const std::string file = variable.value("fileName", std::string());
        if (!isSaved(variable) || file.empty()) return false;
        const std::string full = fmt::format("{}.{}", entityName, variable.value("name", std::string()));
        const std::string* holder = savedInFile(files, fileKey(file));
        if (!holder || stricmp(*holder, full)) return false;
        drop(full, file, *holder);
        return true;
      });
    if (entity.contains("entities"))
      for (json& child : entity["entities"]) leaveOutHeld(child, files);
  }

  const std::string& folder_;
  std::vector<TQelDroppedSave>* dropped_;
  const TQelSavedOwnership& ownership_;
  std::set<std::string, CaseInsensitiveComparator> gone_;  // left out, and listed once
};

// Refuses a merged text that opening would refuse for its names: a variable that another writer
// saved since under the name (letter case aside) of one of the writer's in the same records.
void checkMergedNames(const std::string& merged) {
  auto opened = std::make_shared<TQelDictionaryTsfx>();
  parseDictionaryJson(opened, merged, nullptr);
  try {
    checkNames(*opened);
  } catch (const exception& clash) {
    throw exception(
        fmt::format("the saved variables of this dictionary and those stored since cannot both be kept: {}", clash.what()));
  }
}

}  // namespace

TQelSavedFileList savedVariableFiles(const std::string& text, const std::string& folder) {
  TQelSavedFileList files;
  const json document = json::parse(text, nullptr, false);
  if (document.is_object() && document.contains("root") && document["root"].is_object())
    collectSavedFiles(document["root"], folder, files);
  return files;
}

const std::string* savedInFile(const TQelSavedFileList& files, const FileKey& file) {
  for (const auto& [key, variable] : files)
    if (key == file) return &variable;
  return nullptr;
}

std::string TQelDroppedSave::text(const std::string& where) const {
  if (holder.empty())
    return fmt::format("saved variable [{}] is left out of {}: its file [{}] was saved over since", variable, where,
                       file);
  return fmt::format("saved variable [{}] is left out of {}: its file [{}] now holds [{}]", variable, where, file,
                     holder);
}

std::string addSavedVariables(const std::string& text, const std::string& stored, const std::string& folder,
                              std::vector<TQelDroppedSave>* dropped, const TQelSavedOwnership& ownership) {
  if (!storedDictionaryProblem(stored).empty()) return text;
  return mergeSavedVariables(text, stored, folder, dropped, ownership);
}

std::string mergeSavedVariables(const std::string& text, const std::string& stored, const std::string& folder,
                                std::vector<TQelDroppedSave>* dropped, const TQelSavedOwnership& ownership,
                                const std::string& recorded) {
  json document = json::parse(stored);
  SavedMerge merge(folder, dropped, ownership);
  if (!recorded.empty()) merge.addRecorded(document.at("root"), json::parse(recorded).at("root"));
  merge.applyOwn(document.at("root"), json::parse(text).at("root"));
  std::string merged = document.dump(2);
  checkMergedNames(merged);
  return merged;
}

std::string storedDictionaryProblem(const std::string& stored) {
  _validation_context context;
  try {
    validateText(stored, schemas::dictionaryJsonSchema(), &context);
  } catch (const std::exception& error) {
    return escapeInvalidUtf8(error.what());
  }
  if (!context.valid()) return escapeInvalidUtf8(fmt::format("{}", fmt::join(context.errors(), "; ")));
  return {};
}

}  // namespace qel
