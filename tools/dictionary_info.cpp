// Opens a dictionary of any form the engine reads (".dicx", ".json" or ".qxdb") and prints its
// entity tree with populations and, under each entity, its variables (type, width, missing and
// not-applicable codes, value labels); then, when it counts records, the areas of its first
// selectable entity with their populations.
//   qel_dictionary_info DICTIONARY [MAX_AREAS]
#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "foundation/config.h"
#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "foundation/entity.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/variable.h"

namespace {

std::string code(const std::optional<double>& value) { return value ? fmt::format("{}", *value) : "-"; }

// One line: name, type, width, missing and not-applicable codes, then the value labels.
void showVariable(TQelVariable* v, int depth) {
  std::string labels;
  for (const auto* label : v->valueLabels())
    labels += fmt::format("{}{} \"{}\"", labels.empty() ? ", labels: " : "; ", label->value, label->label);
  fmt::print("{:{}}. {} {}, width {}, missing {}, notapp {}{}\n", "", depth * 2, v->name(), v->typeName(),
             v->size() < 0 ? std::string("-") : std::to_string(v->size()), code(v->missing()), code(v->notapp()),
             labels);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: qel_dictionary_info DICTIONARY [MAX_AREAS]   (a .dicx, .json or .qxdb file)\n", stderr);
    return 2;
  }
  try {
    const size_t maxAreas = argc > 2 ? std::stoul(argv[2]) : 5;
    // The error texts and the default configuration are all the readers need; the engine is
    // not started, so that nothing but the listing reaches the console.
    qel::init_error_table();
    qel_set_config(nullptr);
    _validation_context context;
    auto dict = qel::readDictionary(argv[1], &context, true);
    if (!dict) {
      for (const auto& error : context.errors()) fmt::print(stderr, "qel_dictionary_info: {}\n", error);
      if (context.errors().empty()) fmt::print(stderr, "qel_dictionary_info: cannot open {}\n", argv[1]);
      return 1;
    }
    fmt::print("{} - {} ({}, {} records in all)\n", dict->name(), dict->label(), dict->type(), dict->getPopulation(true));
    std::function<void(TQelEntity*, int)> show = [&](TQelEntity* e, int depth) {
      fmt::print("{:{}}{}{} - {}: {} records, {} variables{}\n", "", depth * 2, e->name(), e->isVirtual() ? " (virtual)" : "",
                 e->label(), e->getPopulation(false), e->variables().size(), e->selectable() ? ", selectable" : "");
      for (auto* variable : e->variables()) showVariable(variable, depth + 1);
      for (auto* child : e->children()) show(child, depth + 1);
    };
    show(dict->root().get(), 0);

    TQelEntity* areas = nullptr;
    dict->forEachEntity([&](TQelEntity* e) {
      if (!areas && e->selectable() && e->parent()) areas = e;
    });
    if (!areas || areas->getPopulation(false) == 0) return 0;  // a JSON dictionary counts no records
    auto print = [&](TQelEntity* entity, const std::string& parentCode) {
      const auto list = entity->parent()->getChildAreas(parentCode, entity->name());
      fmt::print("\n{} areas of {}{}; the first {}:\n", list.size(), entity->name(),
                 parentCode.empty() ? "" : " in " + parentCode, std::min(maxAreas, list.size()));
      for (size_t i = 0; i < list.size() && i < maxAreas; ++i) {
        const auto& [code, label] = list[i];
        std::string counts;
        for (const auto& [name, records] : entity->getAreaPopulation(parentCode + code))
          counts += fmt::format("{}{} {}", counts.empty() ? "" : ", ", records, name);
        fmt::print("  {:<8} {:<28} {}\n", parentCode + code, label, counts);
      }
      return list.empty() ? std::string() : parentCode + list.front().first;
    };
    const std::string first = print(areas, "");
    for (auto* child : areas->children())  // the areas inside the first one
      if (child->selectable() && !first.empty()) {
        print(child, first);
        break;
      }
  } catch (const std::exception& e) {
    fmt::print(stderr, "qel_dictionary_info: {}\n", e.what());
    return 1;
  }
  return 0;
}
