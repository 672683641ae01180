#pragma once
// The synthetic census of census_gen.h as a Parquet-based database, written through the
// engine's own writers: "<name>.json" (the JSON dictionary), one encrypted data file per entity
// ("<name>000.tsfx" ...) and the descriptor "<name>.qxdb", beside the classic form.
//
// The dictionary is the classic one converted to JSON, so both forms describe the same tree.
// A JSON dictionary cannot say "no code": a variable without a missing or not-applicable code
// reads it as 0. Such variables get NO_CODE instead, a value the census never holds, so both
// forms give every value the same state.
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "census_gen.h"
#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/utils.h"
#include "storage/classic_dictionary.h"
#include "storage/json_dictionary.h"
#include "storage/qxdb.h"
#include "storage/tsfx_dictionary.h"
#include "storage/tsfx_entity.h"
#include "storage/variable_internal.h"
#include "storage/xml_dictionary.h"
#include "storage/creation_types.h"

namespace qelgen {

inline constexpr double NO_CODE = -2147483648.0;

struct ParquetResult {
  std::filesystem::path descriptor;  // "<name>.qxdb"
  std::filesystem::path json;        // "<name>.json"
};

namespace detail {

// One level's data file, in record order: at the start of each record the child's count so
// far (the first call stores nothing), then the record's values; at the end the final count.
inline void writeLevel(const Shape& shape, int level, TQelEntityInternalTsfx* entity, TQelEntityInternalTsfx* child,
                       const std::vector<std::pair<const VarDef*, TQelVariableInternal*>>& vars) {
  auto* runtime = entity->runtime();
  int64_t written = 0;  // child records so far
  auto record = [&](const Ctx* c, int64_t children) {
    if (child) child->writePtr(written);
    for (const auto& [def, var] : vars) {
      double number = 0;
      switch (def->kind) {
        case K_CHR:
          var->setAsString(def->text(*c).c_str());
          break;
        case K_SNG:
          number = static_cast<double>(static_cast<float>(def->real(*c)));
          var->setAsReal(number);
          break;
        case K_DBL:
          number = def->real(*c);
          var->setAsReal(number);
          break;
        default:
          number = static_cast<double>(def->integer(*c));
          var->setAsInteger(def->integer(*c));
          break;
      }
      eVarState state = VS_VALID;
      if (def->kind != K_CHR) {
        if (var->missing() && number == *var->missing()) state = VS_MISSING;
        if (var->notapp() && number == *var->notapp()) state = VS_NOTAPP;
      }
      var->setState(state);
      var->write();
    }
    runtime->addRecord();
    written += children;
  };
  if (level < 0) {  // the root's one record
    record(nullptr, shape.population[L_REGION]);
  } else {
    forEachRecord(shape, static_cast<Level>(level), [&](const Ctx& c) {
      record(&c, level + 1 < LEVELS ? c.children(static_cast<Level>(level)) : 0);
    });
  }
  if (child) child->writePtr(written);
  entity->closeWrite();
}

}  // namespace detail

// Writes the Parquet form of the census whose classic form `classic` is (writeClassic), into
// `folder`, one level per thread.
inline ParquetResult writeParquet(const CensusOptions& options, const WriteResult& classic,
                                  const std::filesystem::path& folder) {
  auto source = qel::readDictionaryXml(classic.dictionary.string(), nullptr, true);
  if (!source) throw std::runtime_error("cannot read " + classic.dictionary.string());
  auto dict = std::make_shared<TQelDictionaryTsfx>();
  qel::parseDictionaryJson(dict, qel::dictionary2json(source), nullptr);
  dict->forEachVariable([&](TQelVariable* v) {
    if (v->type() != VT_INTEGER && v->type() != VT_REAL) return;
    TQelVariable* original = source->findVariable(v->fullName());
    if (!original || !original->missing()) v->setMissing(NO_CODE);
    if (!original || !original->notapp()) v->setNotapp(NO_CODE);
  });
  dict->referAll();

  std::filesystem::create_directories(folder);
  TQelDatabaseCreationInfo info{options.name, folder.string(), ""};
  dict->setUserData(&info);
  // The chain root > region > ... > person and each level's variables (its own, then its
  // virtual child's), in the data file's column order.
  std::array<TQelEntityInternalTsfx*, LEVELS + 1> chain{};
  chain[0] = static_cast<TQelEntityInternalTsfx*>(dict->root().get());
  std::array<std::vector<std::pair<const VarDef*, TQelVariableInternal*>>, LEVELS + 1> vars;
  for (int l = 0; l < LEVELS; ++l)
    chain[static_cast<size_t>(l) + 1] = static_cast<TQelEntityInternalTsfx*>(dict->findEntity(entities()[l].name));
  for (int l = 0; l < LEVELS; ++l) {
    for (auto* v : chain[static_cast<size_t>(l) + 1]->allVariables())
      for (const VarDef& def : variables())
        if (def.level == l && v->name() == def.name)
          vars[static_cast<size_t>(l) + 1].emplace_back(&def, static_cast<TQelVariableInternal*>(v));
  }
  for (size_t i = 0; i < chain.size(); ++i) {
    chain[i]->createRuntime(i ? chain[i - 1]->runtime() : nullptr);
    for (auto& [def, var] : vars[i]) var->createRuntime();
    chain[i]->openWrite(static_cast<int32_t>(i));
  }

  std::vector<std::string> errors(chain.size());
  std::vector<std::thread> pool;
  for (size_t i = 0; i < chain.size(); ++i)
    pool.emplace_back([&, i] {
      try {
        detail::writeLevel(classic.shape, static_cast<int>(i) - 1, chain[i], i + 1 < chain.size() ? chain[i + 1] : nullptr,
                           vars[i]);
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  for (auto& t : pool) t.join();
  for (const auto& e : errors)
    if (!e.empty()) throw std::runtime_error(e);

  ParquetResult result;
  qel::createDictionaryTsfx(dict);
  result.descriptor = folder / (qel::toLowerCopy(options.name) + ".qxdb");
  result.json = folder / (options.name + ".json");
  std::ofstream json(result.json);
  json << qel::dictionary2json(dict);
  json.close();
  if (!json) throw std::runtime_error("cannot write " + result.json.string());
  dict->setUserData(nullptr);
  return result;
}

}  // namespace qelgen
