// The RUNDEF and DEFINE passes over a program, and the DEFINE objects described as text, for the
// DEFINE tests.
#pragma once

#include <gtest/gtest.h>

#include "compiler/listener_define.h"
#include "compiler/listener_rundef.h"
#include "compiler_support.h"
#include "foundation/config.h"
#include "foundation/entity.h"
#include "foundation/utils.h"
#include "tabulation/define_recode.h"
#include "tabulation/output_internal.h"

namespace vqlc {

using S = std::vector<std::string>;

inline std::string at(const std::string& code, int line, int column, const std::string& text) {
  const std::string position = std::to_string(line) + ":" + std::to_string(column);
  return code + " " + position + " line " + position + " " + text;
}

// The RUNDEF and DEFINE passes over a program, whatever they report; what they make dies with it.
struct Defines {
  Defines(TQelDictionary* dictionary, const std::string& program) : fx(dictionary, program) {
    antlr4::tree::ParseTree* tree = fx.parser.program();
    QelvoraVqlListenerRundef rundefPass(dictionary, &fx.parser);
    antlr4::tree::ParseTreeWalker().walk(&rundefPass, tree);
    rundef = rundefPass.rundef();
    QelvoraVqlListenerDefine pass(dictionary, &fx.parser);
    pass.setRundef(rundef);
    try {
      antlr4::tree::ParseTreeWalker().walk(&pass, tree);
    } catch (...) {
      take(pass);
      throw;
    }
    take(pass);
  }
  ~Defines() {
    for (TQelOutput* output : outputs) delete output;
    for (TQelDefine* define : defines) delete define;
  }
  S errors() { return lines(fx.errors); }
  S warnings() { return lines(fx.errors, true); }
  // The last DEFINE of that full name (a RATIO's placeholder comes after its quotient).
  TQelDefine* find(const std::string& fullName) const {
    for (auto it = defines.rbegin(); it != defines.rend(); ++it)
      if (qel::stricmp((*it)->fullName(), fullName)) return *it;
    return nullptr;
  }
  // The one the variable table gives for the name.
  TQelVariable* named(const std::string& name) { return fx.parser.findSymbolVariable(name, false); }
  // "ENTITY.NAME kind source type", one per DEFINE in the list's order.
  S described() const {
    S out;
    for (TQelDefine* d : defines)
      out.push_back(fmt::format("{} {} {} {}", d->fullName(), qel::getDefineType(d),
                                d->sourceEntity ? d->sourceEntity->name() : "-", d->typeName()));
    return out;
  }

  ParserFixture fx;
  std::shared_ptr<TQelRunDefInternal> rundef;
  std::vector<TQelDefine*> defines;
  std::vector<TQelOutput*> outputs;

 private:
  void take(const QelvoraVqlListenerDefine& pass) {
    defines = pass.defines();
    outputs = pass.outputs();
  }
};

// What the options and the checks left on a DEFINE, as "field=value" words; the type always.
inline std::string fields(TQelDefine* d) {
  S f;
  auto value = [](const std::optional<double>& v, eVarType kind) { return fmt::format("{}:{}", *v, int(kind)); };
  if (!d->alias().empty()) f.push_back("alias=" + d->alias());
  if (d->decimals != -1) f.push_back(fmt::format("decimals={}", d->decimals));
  if (d->defaultValue) f.push_back("default=" + value(d->defaultValue, d->defaultType));
  if (!d->documentation().empty()) f.push_back("doc=" + d->documentation());
  if (!d->filterText.empty()) f.push_back("filter=" + d->filterText);
  if (!d->group().empty()) f.push_back("group=" + d->group());
  if (!d->label().empty()) f.push_back("label=" + d->label());
  if (d->missing()) f.push_back("missing=" + value(d->missing(), d->missingType));
  if (d->notapp()) f.push_back("notapp=" + value(d->notapp(), d->notapplType));
  if (!d->ranges().empty()) {
    std::string ranges;
    for (const auto& r : d->ranges()) ranges += fmt::format("{}{}:{}", ranges.empty() ? "" : ",", r.min, r.max);
    f.push_back("ranges=" + ranges);
  }
  if (d->writer) f.push_back(fmt::format("save={}:{}", d->saveFileName, d->writer->isMemory() ? "mem" : "raw"));
  if (d->size() != -1) f.push_back(fmt::format("size={}", d->size()));
  if (!d->valueLabels().empty()) {
    std::string labels;
    for (const auto* l : d->valueLabels()) labels += (labels.empty() ? "" : ",") + l->value + ":" + l->label;
    f.push_back("labels=" + labels);
  }
  if (d->weightSource) {
    if (const double* number = std::get_if<double>(&*d->weightSource))
      f.push_back(fmt::format("weight={}", *number));
    else
      f.push_back("weight=" + std::get<TQelVariableInternal*>(*d->weightSource)->name());
  }
  f.push_back("type=" + d->typeName());
  std::string out;
  for (const auto& word : f) out += (out.empty() ? "" : " ") + word;
  return out;
}

// The engine's configuration without automatic weighting, for as long as the object lives.
struct NoAutoWeight {
  struct Config : TQelConfigImpl {
    bool autoweight() override { return false; }
  };
  NoAutoWeight() { qel_set_config(std::make_shared<Config>()); }
  ~NoAutoWeight() { qel_destroy_config(); }
};

}  // namespace vqlc
