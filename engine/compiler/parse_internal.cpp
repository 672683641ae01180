/*
 * Implements the parser that carries one compilation's state: the nesting guard, the variable and
 * output look-ups, and the constants table. The guard works at two points. enterRule and
 * enterRecursionRule measure the depth of the context being entered and abort the parse by
 * throwing NestingTooDeep, which parseProgram catches. After a parse that completes, higherThan
 * walks the finished tree, since operator chains deepen the tree without deepening rule calls.
 * Either way SE_1000 is reported once and the result is null. initSymbols gives the variable table
 * and save targets the dictionary that the look-ups read.
 */
#include "compiler/parse_internal.h"

#include <utility>
#include <vector>

#include "compiler/vql_vocabulary.h"
#include "foundation/exception.h"
#include "foundation/messages.h"
#include "foundation/output.h"
#include "foundation/variable.h"
#include "storage/variable_internal.h"

namespace {

// Ends a parse that nests too deep: the generated rules catch recognition errors only.
struct NestingTooDeep {};

// Whether `node` lies more than `limit` levels deep.
bool deeperThan(const antlr4::tree::ParseTree* node, size_t limit) {
  size_t levels = 0;
  // Counts the node and each ancestor. Example: with limit 2, a node with two ancestors returns
  // true on the third step.
  for (; node; node = node->parent)
    if (++levels > limit) return true;
  return false;
}

// Whether the tree holds more than `limit` levels; walked without recursion.
bool higherThan(antlr4::tree::ParseTree* root, size_t limit) {
  // An explicit stack lets a tree too deep for recursion still be measured; the root counts as
  // level 1.
  std::vector<std::pair<antlr4::tree::ParseTree*, size_t>> stack{{root, 1}};
  while (!stack.empty()) {
    const auto [node, level] = stack.back();
    stack.pop_back();
    if (level > limit) return true;
    for (auto* child : node->children) stack.emplace_back(child, level + 1);
  }
  return false;
}

}  // namespace

TQelVqlParseInternal::TQelVqlParseInternal(antlr4::TokenStream* input)
    : TQelCodedParser(input), constants_(std::make_shared<std::vector<TSymbolData>>()) {}

TQelVqlParseInternal::~TQelVqlParseInternal() = default;

antlr4::dfa::Vocabulary& TQelVqlParseInternal::getVocabulary() const {
  // Built once from the generated vocabulary on first use and shared by every parser instance.
  static TQelVqlVocabulary vocabulary(QelvoraVqlParser::getVocabulary());
  return vocabulary;
}

antlr4::tree::ParseTree* TQelVqlParseInternal::parseProgram() {
  antlr4::tree::ParseTree* tree = nullptr;
  try {
    tree = program();
  } catch (const NestingTooDeep&) {
    return nullptr;
  }
  // A long chain of operators nests its tree without nesting the parse.
  if (higherThan(tree, MAX_NESTING)) {
    reportNesting();
    return nullptr;
  }
  return tree;
}

// Checked before the rule is entered: the parse is left as the enclosing rules unwind it.
void TQelVqlParseInternal::enterRule(antlr4::ParserRuleContext* localctx, size_t state, size_t ruleIndex) {
  // The depth is counted from the new context up through its parents, before the base class enters
  // the rule, so the throw happens before any deeper rule is entered.
  if (deeperThan(localctx, MAX_NESTING)) {
    reportNesting();
    throw NestingTooDeep{};
  }
  TQelCodedParser::enterRule(localctx, state, ruleIndex);
}

void TQelVqlParseInternal::enterRecursionRule(antlr4::ParserRuleContext* localctx, size_t state, size_t ruleIndex,
                                              int precedence) {
  if (deeperThan(localctx, MAX_NESTING)) {
    reportNesting();
    throw NestingTooDeep{};
  }
  TQelCodedParser::enterRecursionRule(localctx, state, ruleIndex, precedence);
}

void TQelVqlParseInternal::reportNesting() {
  // The message is formatted with the limit itself, so it states how deep a program may nest.
  notifyErrorListenersInternal(qel::SE_1000,
                               qel::formatError(qel::SE_1000, qel::message("compiler.nesting", MAX_NESTING)));
}

void TQelVqlParseInternal::initSymbols(TQelDictionary* dictionary) {
  variables_.fill(dictionary);
  saveTargets_.setDictionary(dictionary);
}

TQelVariableInternal* TQelVqlParseInternal::resolveVariable(antlr4::Token* token, const std::string& name) {
  return resolveVariable(variables_, token, name);
}

TQelVariableInternal* TQelVqlParseInternal::resolveVariable(const TQelVqlVariableTable& table, antlr4::Token* token,
                                                            const std::string& name) {
  // Example: a name that two variables bear gets SE_0105 with count 2 at the current token, not at
  // `token`; an unknown name gets SE_0100 at `token`.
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
  // The entry's full name comes from the variable; with a null variable the bare name is stored
  // instead.
  variables_.bind(name, variable, variable ? variable->fullName() : name);
}

// A later output of the same name, compared without case, replaces the earlier one.
void TQelVqlParseInternal::addSymbolOutput(const std::string& name, TQelOutput* output) { outputs_[name] = output; }

TQelVariableInternal* TQelVqlParseInternal::findSymbolVariable(const std::string& name, bool throwIfMissing) {
  // Unlike resolveVariable, an ambiguous entry returns its stored variable here with no SE_0105.
  if (const auto* entry = variables_.find(name)) return static_cast<TQelVariableInternal*>(entry->variable);
  if (throwIfMissing) throw qel::exception(qel::formatError(qel::SE_0104, name));
  return nullptr;
}

int32_t TQelVqlParseInternal::outputDimension(const TQelOutput* output) const {
  auto found = tabopDimensions_.find(output);
  // Outputs passed to setTabopDimension report the recorded dimension; every other output reports
  // its own.
  return found != tabopDimensions_.end() ? found->second : output->dimension();
}

TQelOutput* TQelVqlParseInternal::findSymbolOutput(const std::string& name, bool throwIfMissing) {
  auto it = outputs_.find(name);
  if (it != outputs_.end()) return it->second;
  if (throwIfMissing) throw qel::exception(qel::formatError(qel::SE_0104, name));
  return nullptr;
}

int64_t TQelVqlParseInternal::addConstant(TSymbolData symbol) {
  constants_->push_back(std::move(symbol));
  // The index of the entry just appended, so the first constant is 0.
  return static_cast<int64_t>(constants_->size()) - 1;
}
