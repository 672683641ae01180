#pragma once
// Programs run end to end: a started engine for the length of a test, a program compiled and
// run in a fresh default session over a database, and the cells of its outputs.
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/diagnostic_lines.h"
#include "foundation/config.h"
#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "foundation/engine.h"
#include "foundation/entity.h"
#include "foundation/errors_listener.h"
#include "foundation/exception.h"
#include "foundation/output.h"
#include "foundation/session.h"
#include "foundation/variable.h"
#include "foundation/variant.h"
#include "storage/tsfx_local_variable.h"

namespace qel::test {

// No log files, no plug-ins; passwords hashed when asked.
class QuietConfig : public TQelConfigImpl {
 public:
  explicit QuietConfig(bool hashPasswords = false) {
    logs_enabled_ = false;
    plugins_load_ = false;
    password_hash_ = hashPasswords;
  }
};

// A started engine (error texts, exporters) for the length of a test.
class Started : public ::testing::Test {
 protected:
  void SetUp() override { qel::init(std::make_shared<QuietConfig>()); }
  void TearDown() override { qel::destroy(); }
};

// An output's cells whose path takes no special branch (total, not applicable, missing), by
// their keys joined with "|".
using Cells = std::map<std::string, double>;
inline Cells cellsOf(TQelOutput* output) {
  Cells cells;
  output->forEachValue([&](const std::vector<qel::qel_variant>& keys, double value, bool special) {
    if (special) return;
    std::string key;
    for (const auto& k : keys) key += (key.empty() ? "" : "|") + qel::variant_to_string(k);
    cells[key] = value;
  });
  return cells;
}

// A program compiled and run in a fresh default session over the database of `dictionaryPath`
// (or over `opened`).
struct ProgramRun {
  ProgramRun(const std::string& dictionaryPath, const std::string& program)
      : ProgramRun(qel::readDictionary(dictionaryPath, nullptr, true), program) {}
  ProgramRun(std::shared_ptr<TQelDictionary> opened, const std::string& program)
      : dictionary(std::move(opened)), session(qel::makeDefaultSession(dictionary)) {
    session->setErrorListener(&errors);
    try {
      session->compileText(program);
    } catch (const qel::compiler_exception&) {
      ADD_FAILURE() << "compile errors:\n" << fmt::format("{}", fmt::join(diagnosticLines(errors), "\n"));
      throw;
    }
    session->run(nullptr);
  }
  TQelOutput* output(const std::string& name) {
    for (TQelOutput* o : session->outputs())
      if (o->name() == name) return o;
    throw std::out_of_range("no output " + name);
  }
  Cells cells(const std::string& name) { return cellsOf(output(name)); }

  TQelVqlErrorsListenerImpl errors;
  std::shared_ptr<TQelDictionary> dictionary;
  std::shared_ptr<TQelSession> session;
};

// The database of `descriptor` with each saved variable that the JSON text beside it lists
// joined to its entity, as the text describes it: what a host reads of what qxprocess saved.
inline std::shared_ptr<TQelDictionary> withListedSaves(const std::string& descriptor) {
  auto database = qel::readDictionary(descriptor, nullptr, true);
  auto text = qel::readDictionary(descriptor + ".json", nullptr, true);
  text->forEachVariable([&](TQelVariable* listed) {
    if (!listed->local() || database->findVariable(listed->fullName())) return;
    TQelEntity* entity = database->findEntity(listed->entity()->name());
    entity->addVariable(TQelVariableLocal::describing(*listed, entity).release());
  });
  return database;
}

}  // namespace qel::test
