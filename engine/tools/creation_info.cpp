/*
 * Reads a creation-info JSON document into a TQelDatabaseCreationInfo. parseCreationInfo checks
 * the text against the config schema, then parses it, and read copies the database block, the
 * options and the entity entries, filling defaults for absent keys. readCreationInfo does the same
 * for a file and also requires the source file to exist. Syntax and schema errors leave as
 * datasource_exception.
 */
#include "tools/creation_info.h"

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/schemas.h"
#include "foundation/utils.h"

namespace qel {

namespace {

using ordered_json = nlohmann::ordered_json;

// A key of another type throws from get, so only absence takes the fallback.
template <typename T>
T valueOr(const ordered_json& object, const char* key, T fallback) {
  return object.contains(key) ? object.at(key).get<T>() : fallback;
}

// The parser's message quotes the text around the error, which may be the password: only the
// position is kept.
[[noreturn]] void notJson(const nlohmann::json::parse_error& error) {
  throw datasource_exception(
      fmt::format("Invalid creation info: not a JSON document (syntax error at byte {})", error.byte));
}

std::shared_ptr<TQelDatabaseCreationInfo> read(const ordered_json& document) {
  auto info = std::make_shared<TQelDatabaseCreationInfo>();
  const ordered_json& database = document.at("database");
  info->database.name = database.at("name").get<std::string>();
  info->database.folder = database.at("folder").get<std::string>();
  info->database.sourceFile = database.at("sourceFile").get<std::string>();
  // The password may be left out: absent, it is empty.
  info->database.password = valueOr<std::string>(database, "password", "");
  if (document.contains("options")) {
    const ordered_json& options = document.at("options");
    info->createNotAppMissingInRange = valueOr(options, "createNotAppMissingInRange", false);
    info->createNoRanges = valueOr(options, "createNoRanges", false);
  }
  // A document without entities yields an empty entity map.
  const ordered_json entities = document.contains("entities") ? document.at("entities") : ordered_json::array();
  for (const auto& item : entities) {
    TQelDatabaseCreationInfo_Entity entity;
    entity.name = item.at("name").get<std::string>();
    entity.createCompound = valueOr(item, "createCompound", false);
    entity.createSDC = valueOr(item, "createSDC", false);
    entity.recType = valueOr<std::string>(item, "recType", "");
    // An entry that names no variables keeps all of them, since allVariables defaults to true.
    entity.allVariables = valueOr(item, "allVariables", true);
    entity.checkSequence = valueOr(item, "checkSequence", false);
    // The names go into a set, so a repeated name counts once.
    if (item.contains("variables"))
      for (const auto& name : item.at("variables")) entity.variables.insert(name.get<std::string>());
    info->entities[entity.name] = std::move(entity);  // a later entry of the same name wins wholly
  }
  return info;
}

}  // namespace

std::shared_ptr<TQelDatabaseCreationInfo> parseCreationInfo(const std::string& text, _validation_context* context) {
  try {
    validateText(text, schemas::configJsonSchema(), context);
    // With a context, an invalid document yields an empty pointer and its errors stay in the
    // context.
    if (context && !context->valid()) return {};
    return read(ordered_json::parse(text));
  } catch (const nlohmann::json::parse_error& error) {
    // notJson never returns, so this path needs no return value.
    notJson(error);
  } catch (const exception& error) {
    throw datasource_exception(error.code, error.what());  // against the schema, or nested too deep
  }
}

std::shared_ptr<TQelDatabaseCreationInfo> readCreationInfo(const std::string& path, _validation_context* context) {
  auto info = parseCreationInfo(readWholeBinFile(path), context);
  // An empty result from validation passes through without the source-file check.
  if (!info) return info;
  std::error_code ec;
  // The error_code overload does not throw: a path whose status cannot be read counts as missing.
  const auto status = std::filesystem::status(info->database.sourceFile, ec);
  if (ec || !std::filesystem::exists(status))
    throw datasource_exception(SE_0025, formatError(SE_0025, info->database.sourceFile));
  return info;
}

}  // namespace qel
