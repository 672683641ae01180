#pragma once
// The VQL parser with the state of one compilation: the variable and output tables, the
// constants table of the compiled code, and the channel through which every pass reports
// coded, positioned errors and warnings. Every pass receives it.
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QelvoraVqlParser.h"
#include "compiler/coded_parser.h"
#include "compiler/save_targets.h"
#include "compiler/variable_table.h"
#include "foundation/error_codes.h"
#include "foundation/names.h"
#include "storage/compiled_expression.h"

class TQelDictionary;
class TQelOutput;
class TQelVariable;
class TQelVariableInternal;

class TQelVqlParseInternal : public TQelCodedParser<QelvoraVqlParser> {
 public:
  explicit TQelVqlParseInternal(antlr4::TokenStream* input);
  ~TQelVqlParseInternal() override;

  // --- symbols ---

  // Fills the variable table from the dictionary (TQelVqlVariableTable::fill); its files are
  // those no SAVE may write.
  void initSymbols(TQelDictionary* dictionary);
  // The one look-up of a variable name written in the program: the variable, or null after
  // reporting SE_0105 (a name that several variables bear; at the current token) or SE_0100
  // (an unknown name; at `token`).
  TQelVariableInternal* resolveVariable(antlr4::Token* token, const std::string& name);
  // The same look-up in another table (the name pre-pass keeps its own).
  TQelVariableInternal* resolveVariable(const TQelVqlVariableTable& table, antlr4::Token* token,
                                        const std::string& name);
  // The table itself: DEFINE names and aliases enter through its addDefine and addAlias.
  TQelVqlVariableTable& variables() { return variables_; }
  // Binds the name to the variable alone, replacing an entry of the same name in any case.
  void addSymbolVariable(const std::string& name, TQelVariable* variable);
  void addSymbolOutput(const std::string& name, TQelOutput* output);
  // The raw entry of a name, ambiguous or not (resolveVariable is the look-up for names written
  // in a program). Absent: null, or with `throwIfMissing` qel::exception SE_0104 (code 0).
  TQelVariableInternal* findSymbolVariable(const std::string& name, bool throwIfMissing);
  TQelOutput* findSymbolOutput(const std::string& name, bool throwIfMissing);
  // The dimensions an output will have: a table operation's are known only when it runs, so
  // the TABLE pass records those of its operands when it compiles it.
  int32_t outputDimension(const TQelOutput* output) const;
  void setTabopDimension(const TQelOutput* output, int32_t dimension) { tabopDimensions_[output] = dimension; }

  // The files this program's SAVE clauses write.
  TQelSaveTargets& saveTargets() { return saveTargets_; }

  // --- constants ---

  // The constants table of this compilation; compiled code refers to an entry by its index.
  std::vector<TSymbolData>& constants() { return *constants_; }
  const std::shared_ptr<std::vector<TSymbolData>>& constantsTable() const { return constants_; }
  // Appends the entry (equal entries are appended again) and returns its index.
  int64_t addConstant(TSymbolData symbol);

  // --- nesting ---

  // Levels the parse tree of a program may hold. The parse and every pass recurse once per
  // level, so a program nested deeper (brackets, signs, a long chain of operators) is refused
  // with one error (SE_1000) instead of running out of stack.
  static constexpr size_t MAX_NESTING = 1000;
  // The tree of the whole program (program()); null, after that error, when it nests too deep.
  antlr4::tree::ParseTree* parseProgram();
  void enterRule(antlr4::ParserRuleContext* localctx, size_t state, size_t ruleIndex) override;
  void enterRecursionRule(antlr4::ParserRuleContext* localctx, size_t state, size_t ruleIndex,
                          int precedence) override;

  // --- messages ---

  // The vocabulary of the syntax messages: keywords as a program writes them (TQelVqlVocabulary).
  antlr4::dfa::Vocabulary& getVocabulary() const override;

 private:
  void reportNesting();

  TQelVqlVariableTable variables_;
  TQelSaveTargets saveTargets_;
  std::map<std::string, TQelOutput*, qel::CaseInsensitiveComparator> outputs_;  // not owned
  std::shared_ptr<std::vector<TSymbolData>> constants_;
  std::map<const TQelOutput*, int32_t> tabopDimensions_;  // of the table operations compiled
};
