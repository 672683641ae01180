#include "compiler/parse_internal.h"

#include "foundation/exception.h"
#include "foundation/variable.h"
#include "storage/variable_internal.h"

TQelVqlParseInternal::TQelVqlParseInternal(antlr4::TokenStream* input)
    : TQelCodedParser(input), constants_(std::make_shared<std::vector<TSymbolData>>()) {}

TQelVqlParseInternal::~TQelVqlParseInternal() = default;

void TQelVqlParseInternal::initSymbols(TQelDictionary* dictionary) { variables_.fill(dictionary); }

TQelVariableInternal* TQelVqlParseInternal::resolveVariable(antlr4::Token* token, const std::string& name) {
  return resolveVariable(variables_, token, name);
}

TQelVariableInternal* TQelVqlParseInternal::resolveVariable(const TQelVqlVariableTable& table, antlr4::Token* token,
                                                            const std::string& name) {
  const TQelVqlVariableTable::Entry* entry = table.find(name);
  if (!entry) {
    notifyError(qel::SE_0100, token, name);
    return nullptr;
  }
  if (entry->count() > 1) {
    notifyErrorAtCurrent(qel::SE_0105, name, entry->count());
    return nullptr;
  }
  return static_cast<TQelVariableInternal*>(entry->variable);
}

void TQelVqlParseInternal::addSymbolVariable(const std::string& name, TQelVariable* variable) {
  variables_.bind(name, variable, variable ? variable->fullName() : name);
}

void TQelVqlParseInternal::addSymbolOutput(const std::string& name, TQelOutput* output) { outputs_[name] = output; }

TQelVariableInternal* TQelVqlParseInternal::findSymbolVariable(const std::string& name, bool throwIfMissing) {
  if (const auto* entry = variables_.find(name)) return static_cast<TQelVariableInternal*>(entry->variable);
  if (throwIfMissing) throw qel::exception(qel::formatError(qel::SE_0104, name));
  return nullptr;
}

TQelOutput* TQelVqlParseInternal::findSymbolOutput(const std::string& name, bool throwIfMissing) {
  auto it = outputs_.find(name);
  if (it != outputs_.end()) return it->second;
  if (throwIfMissing) throw qel::exception(qel::formatError(qel::SE_0104, name));
  return nullptr;
}

int64_t TQelVqlParseInternal::addConstant(TSymbolData symbol) {
  constants_->push_back(std::move(symbol));
  return static_cast<int64_t>(constants_->size()) - 1;
}
