#pragma once
// The expression compiler: turns one VQL expression into postfix code for the interpreter (an
// instruction code followed by its operands, one 64-bit word each), works out the value type of
// every sub-expression, reports operands of the wrong type (SE_0106 at the operator), and
// appends every literal to the compilation's constants table. Alongside the code it collects the
// variables and entities the expression reads, marks them active, and finds the lowest of the
// entities, which must all lie on one branch (SE_0107).
//
// Every general expression of a program goes through it: the RUNDEF filter, the expression,
// INDICATOR and SWITCH kinds of DEFINE, and the FILTER options of DEFINE and TABLE. Build one
// compiler per expression and call compile_expression once.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "QelvoraVqlParser.h"
#include "QelvoraVqlParserBaseVisitor.h"
#include "foundation/exception.h"
#include "foundation/instruction_set.h"
#include "storage/compiled_expression.h"

class TQelDictionary;
class TQelEntity;
class TQelOutput;
class TQelVariable;
class TQelVariableInternal;
class TQelVqlParseInternal;

// Resolves every name an expression subtree reads, depth first, left to right, through the
// compiler's one variable look-up (which reports unknown and ambiguous names), sets the variables
// and their entities active and collects them.
class ExpressionVqlVisitorTerminal : public QelvoraVqlParserBaseVisitor {
 public:
  explicit ExpressionVqlVisitorTerminal(TQelVqlParseInternal* parser) : parser_(parser) {}
  antlrcpp::Any visitTerminal(antlr4::tree::TerminalNode* node) override;

  std::set<TQelEntity*> entities;
  std::set<TQelVariable*> variables;
  // The variable each name token resolved to; null for a name that was reported.
  std::map<antlr4::Token*, TQelVariableInternal*> resolved;

 private:
  TQelVqlParseInternal* parser_;  // not owned
};

class TVqlQelExpressionCompiler {
 public:
  TVqlQelExpressionCompiler(TQelDictionary* dictionary, TQelVqlParseInternal* parser);
  virtual ~TVqlQelExpressionCompiler();
  TVqlQelExpressionCompiler(const TVqlQelExpressionCompiler&) = delete;
  TVqlQelExpressionCompiler& operator=(const TVqlQelExpressionCompiler&) = delete;

  // The whole compilation of one expression: its code, value type, what it reads, its lowest
  // entity. The code vector is never emptied: a second call returns the words of both.
  virtual TVqlQelExpressionCompiled compile_expression(QelvoraVqlParser::ExpressionContext* node);

  // Appends the node's code and returns its value type (eVarType: 0 invalid, 1 integer, 2 real,
  // 3 string, 4 boolean). Names must have been resolved by compile_expression's visitor.
  int compile(QelvoraVqlParser::ExpressionContext* node);
  // Pushes one numeric literal; returns 1 (integer) or 2 (real).
  int compile_number(QelvoraVqlParser::NumeroContext* node);

  void add_expr_data(int64_t word) { code_.push_back(word); }
  void add_expr_instruction(emcOperation code, int64_t operand) { code_.insert(code_.end(), {code, operand}); }
  void add_expr_instruction(emcOperation code, int64_t operand1, int64_t operand2) {
    code_.insert(code_.end(), {code, operand1, operand2});
  }

  TQelEntity* lowestEntity() const { return lowestEntity_; }
  int32_t valueType() const { return valueType_; }
  // Names (TQelVariable::name) of the variables tested with NOTAPPL( ) and MISSING( ).
  const std::set<std::string>& notappNames() const { return notappNames_; }
  const std::set<std::string>& missingNames() const { return missingNames_; }

 protected:
  // Appends the literal to the constants table and emits LDXCL with its index.
  void pushConstant(TSymbolData symbol);
  // SE_0106 "incompatible operands [token text]" at the token.
  void incompatible(antlr4::tree::TerminalNode* node);
  // The result of the last compilation with empty sets and no lowest entity (selection, TABOP).
  TVqlQelExpressionCompiled resultWithoutReads(int32_t valueType) const;

  TQelDictionary* dictionary_;        // not owned
  TQelVqlParseInternal* parser_;      // not owned
  std::vector<int64_t> code_;
  int32_t valueType_ = 0;
  std::vector<TSymbolData>* constants_;  // the parser's table
  TQelEntity* lowestEntity_ = nullptr;
  std::set<TQelEntity*> entities_;
  std::set<TQelVariable*> variables_;
  std::set<std::string> notappNames_;
  std::set<std::string> missingNames_;

 private:
  // The variable a name token resolved to during the visit; null when it was reported.
  TQelVariableInternal* variableOf(antlr4::tree::TerminalNode* node) const;
  // The name token of a `variable` node; null for the several-variables form (name.*).
  static antlr4::tree::TerminalNode* nameNode(QelvoraVqlParser::VariableContext* variable);
  int compileIn(QelvoraVqlParser::ExpressionContext* node);
  int compileSubstr(QelvoraVqlParser::ExpressionContext* node);

  const std::map<antlr4::Token*, TQelVariableInternal*>* resolved_ = nullptr;  // during compile_expression
};

namespace qel::vql {

// A number written in the program that its type cannot hold. It ends the compilation: the
// driver reports it as a compile error at the token. The token belongs to the compilation.
class number_out_of_range : public qel::exception {
 public:
  explicit number_out_of_range(antlr4::Token* token);
  antlr4::Token* token;
};

// A 32-bit integer or a double written in the program; a text that does not fit throws
// number_out_of_range.
int32_t toInt32(antlr4::tree::TerminalNode* node);
double toDouble(antlr4::tree::TerminalNode* node);
// The value of a `numero` (sign applied) as a double.
double numeroValue(QelvoraVqlParser::NumeroContext* node);
// A STRING token's text without the run of double quotes at each end; quotes inside and escape
// sequences stay as written.
std::string unquoted(antlr4::tree::TerminalNode* node);

// The file a SAVE option names (`file`, as it will be written) must be one the run can write:
// an empty name, or a place where no file can be written, is a compile error at `name`.
// False after reporting it.
bool checkSaveFile(TQelVqlParseInternal* parser, antlr4::tree::TerminalNode* name, const std::string& file);

// An output without cells of its own (an area list, a view, a table list): no column of an area
// list, no member of a TABLIST and no operand of a TABOP.
bool isList(const TQelOutput* output);

// An object's own filter joined with the RUNDEF filter: the RUNDEF filter's code follows the
// object's, then AND, so that both must hold. The entity and variable sets are merged and the
// lowest entity is recomputed over the merged entities.
void joinFilter(TVqlQelExpressionCompiled& own, const TVqlQelExpressionCompiled& rundef);
// Whether a filter whose lowest entity is `filterEntity` can be evaluated at the records of
// `objectEntity`: that entity or one of its ancestors. True when either is null.
bool filterFits(TQelEntity* filterEntity, TQelEntity* objectEntity);

}  // namespace qel::vql
