// Runs one VQL program through the default session and prints every cell of its tables at full
// precision, for checks against other systems (the printed and exported tables round).
//
//   qel_program_cells DICTIONARY PROGRAM_FILE
//
// Prints one JSON object: {"compile_seconds", "run_seconds", "tables": {name: [cell, ...]}}, each
// cell [keys, value, special]: the category of each dimension (a number or a text), the cell's
// value (a round-trip double; null when it is not a number) and whether its path takes a total,
// not-applicable or missing branch. Exit status 0, or 1 with the reason on standard error.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "foundation/errors_listener.h"
#include "foundation/exception.h"
#include "foundation/output.h"
#include "foundation/session.h"
#include "foundation/utils.h"
#include "tool_main.h"

namespace {

nlohmann::json keyOf(const qel::qel_variant& key) {
  if (const auto* i = std::get_if<int64_t>(&key)) return *i;
  if (const auto* d = std::get_if<double>(&key)) return *d;
  return std::get<std::string>(key);
}

int run(const std::string& dictionaryPath, const std::string& program) {
  qeltool::startQuietEngine();
  auto dictionary = qel::readDictionary(dictionaryPath, nullptr, true);
  if (!dictionary) throw std::runtime_error("cannot open the dictionary " + dictionaryPath);
  TQelVqlErrorsListenerImpl errors;
  auto session = qel::makeDefaultSession(dictionary);
  session->setErrorListener(&errors);
  double compileSeconds = 0;
  try {
    compileSeconds = qel::measureTime([&] { session->compileFile(program); });
  } catch (const qel::compiler_exception&) {
    for (const auto& error : errors.errors()) fmt::print(stderr, "{}\n", error.message);
    throw;
  }
  const double runSeconds = qel::measureTime([&] { session->run(nullptr); });

  nlohmann::json tables = nlohmann::json::object();
  for (TQelOutput* output : session->outputs()) {
    nlohmann::json cells = nlohmann::json::array();
    output->forEachValue([&](const std::vector<qel::qel_variant>& keys, double value, bool special) {
      nlohmann::json path = nlohmann::json::array();
      for (const auto& key : keys) path.push_back(keyOf(key));
      cells.push_back({path, std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr), special});
    });
    tables[output->name()] = std::move(cells);
  }
  nlohmann::json out = {{"compile_seconds", compileSeconds}, {"run_seconds", runSeconds}, {"tables", tables}};
  fmt::print("{}\n", out.dump());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return qeltool::toolMain(argc, argv, 2, "qel_program_cells", "DICTIONARY PROGRAM_FILE",
                           [](const std::vector<std::string>& args) { return run(args[0], args[1]); });
}
