/*
 * Compiles one VQL expression in two passes. First a visitor resolves every name token through the
 * parse-internal look-up and marks the variables and entities it finds as active. Then compile
 * walks the tree recursively, appending postfix words to code_ and returning each sub-expression's
 * value type. compile reads names only from the visitor's map, which compile_expression exposes
 * through resolved_ during the walk, so compile gives no variable outside it. Type errors are
 * reported without stopping, so a faulty expression still yields code. The qel::vql helpers
 * convert literal tokens, check save files and merge filters.
 */
#include "compiler/expression_compiler.h"

#include <fmt/format.h>

#include <stdexcept>

#include "compiler/parse_internal.h"
#include "foundation/dictionary.h"
#include "foundation/entity.h"
#include "foundation/exception.h"
#include "foundation/messages.h"
#include "foundation/output.h"
#include "foundation/platform.h"
#include "foundation/utils.h"
#include "foundation/variable.h"
#include "storage/variable_internal.h"

using P = QelvoraVqlParser;

namespace {

bool numeric(int type) { return type == VT_INTEGER || type == VT_REAL; }

}  // namespace

// --- visitor ---

antlrcpp::Any ExpressionVqlVisitorTerminal::visitTerminal(antlr4::tree::TerminalNode* node) {
  antlr4::Token* token = node->getSymbol();
  // Only IDENTIFIER and VARNAME tokens are looked up; literals, keywords and operators are passed
  // over.
  if (token->getType() != P::IDENTIFIER && token->getType() != P::VARNAME) return defaultResult();
  TQelVariableInternal* variable = parser_->resolveVariable(token, token->getText());
  // The entry is stored even when the look-up fails, so each name token is resolved once. compile
  // then emits nothing for a null entry and returns VT_NONE.
  resolved[token] = variable;
  if (!variable) return defaultResult();
  TQelEntity* entity = variable->entity();
  variable->setActive(true);
  entity->setActive(true);
  entities.insert(entity);
  variables.insert(variable);
  return defaultResult();
}

// --- compiler ---

TVqlQelExpressionCompiler::TVqlQelExpressionCompiler(TQelDictionary* dictionary, TQelVqlParseInternal* parser)
    : dictionary_(dictionary), parser_(parser), constants_(&parser->constants()) {}

TVqlQelExpressionCompiler::~TVqlQelExpressionCompiler() = default;

TVqlQelExpressionCompiled TVqlQelExpressionCompiler::compile_expression(P::ExpressionContext* node) {
  ExpressionVqlVisitorTerminal visitor(parser_);
  node->accept(&visitor);
  // resolved_ points into the local visitor, so it is cleared right after compile. From then on
  // variableOf returns null.
  resolved_ = &visitor.resolved;
  valueType_ = compile(node);
  resolved_ = nullptr;
  entities_ = std::move(visitor.entities);
  variables_ = std::move(visitor.variables);
  // getLowestEntity is only called on a non-empty set; an expression made only of literals has no
  // lowest entity.
  lowestEntity_ = entities_.empty() ? nullptr : qel::getLowestEntity(entities_);
  // checkSameBranch gives two entities on different branches, or a null first when all entities
  // share one branch. The error is placed at the expression's first token.
  const auto [first, second] = qel::checkSameBranch(entities_);
  if (first) parser_->notifyError(qel::SE_0107, node->getStart(), first->name(), second->name());

  TVqlQelExpressionCompiled result;
  result.valueType = valueType_;
  result.code = code_;
  result.entities = entities_;
  result.variables = variables_;
  result.lowestEntity = lowestEntity_;
  return result;
}

// Copies only the code and the given type; the entities, variables and lowest entity keep their
// defaults.
TVqlQelExpressionCompiled TVqlQelExpressionCompiler::resultWithoutReads(int32_t valueType) const {
  TVqlQelExpressionCompiled result;
  result.valueType = valueType;
  result.code = code_;
  return result;
}

void TVqlQelExpressionCompiler::pushConstant(TSymbolData symbol) {
  // The operand of LDXCL is the literal's index in the constants table, not the literal itself.
  add_expr_instruction(LDXCL, parser_->addConstant(std::move(symbol)));
}

void TVqlQelExpressionCompiler::incompatible(antlr4::tree::TerminalNode* node) {
  parser_->notifyError(qel::SE_0106, node->getSymbol(), node->getText());
}

TQelVariableInternal* TVqlQelExpressionCompiler::variableOf(antlr4::tree::TerminalNode* node) const {
  // A null node comes from nameNode for the name.* form. A null resolved_ means compile was called
  // outside compile_expression.
  if (!node || !resolved_) return nullptr;
  auto it = resolved_->find(node->getSymbol());
  return it == resolved_->end() ? nullptr : it->second;
}

antlr4::tree::TerminalNode* TVqlQelExpressionCompiler::nameNode(P::VariableContext* variable) {
  if (!variable) return nullptr;
  if (auto* node = variable->VARNAME()) return node;
  return variable->IDENTIFIER();
}

int TVqlQelExpressionCompiler::compile_number(P::NumeroContext* node) {
  // The integer path negates after the 32-bit conversion, in 64 bits. For example, "-5" converts 5
  // and then stores -5, while a real literal is multiplied by sign.
  const double sign = node->OP_SUB() ? -1 : 1;
  if (auto* integer = node->INTEGER()) {
    int64_t value = qel::vql::toInt32(integer);
    if (node->OP_SUB()) value = -value;
    pushConstant({1, value});
    return VT_INTEGER;
  }
  if (auto* real = node->DOUBLE()) {
    pushConstant({2, sign * qel::vql::toDouble(real)});
    return VT_REAL;
  }
  // A numero with neither INTEGER nor DOUBLE throws instead of returning a type.
  throw qel::exception("Invalid compiler number format");
}

// The node's form is found by testing its tokens in a fixed order, and the first match wins. POS,
// MISSING, NOTAPPL and IN also carry name tokens, so they must be tried before the bare-name
// branch.
int TVqlQelExpressionCompiler::compile(P::ExpressionContext* node) {
  // Binary forms: both operands first (postfix).
  auto operands = [&](int& left, int& right) {
    left = compile(node->expression(0));
    right = compile(node->expression(1));
  };
  // The unary function forms: one operand, a check, one instruction.
  auto unary = [&](antlr4::tree::TerminalNode* keyword, bool (*accepts)(int), emcOperation op, int type) {
    // The operand's code and the instruction are emitted even when the check fails. For example,
    // LENGTH(3) reports SE_0106 at LENGTH yet still emits LDXCL, index, LENGTH and returns
    // integer.
    if (!accepts(compile(node->expression(0)))) incompatible(keyword);
    add_expr_data(op);
    return type;
  };
  auto isString = [](int type) { return type == VT_STRING; };
  auto isNumeric = [](int type) { return numeric(type); };

  if (auto* keyword = node->POS()) {
    // POS(name, "text"): the name is resolved like any other; a text variable is searched.
    TQelVariableInternal* variable = variableOf(node->VARNAME() ? node->VARNAME() : node->IDENTIFIER());
    if (!variable) return VT_NONE;
    if (variable->type() != VT_STRING) incompatible(keyword);
    // The search text becomes a constant. The code is LOAD_VARIABLE with the variable's address,
    // then POS with the constant's index.
    const int64_t index = parser_->addConstant({3, qel::vql::unquoted(node->STRING())});
    add_expr_instruction(LOAD_VARIABLE, reinterpret_cast<int64_t>(variable));
    add_expr_instruction(POS, index);
    return VT_INTEGER;
  }
  if (node->MISSING() || node->NOTAPPL()) {
    antlr4::tree::TerminalNode* keyword = node->MISSING() ? node->MISSING() : node->NOTAPPL();
    antlr4::tree::TerminalNode* name = nameNode(node->variable());
    if (!name) {  // name.* names no single variable
      incompatible(keyword);
      return VT_NONE;
    }
    TQelVariableInternal* variable = variableOf(name);
    if (!variable) return VT_NONE;
    // Only text variables are rejected here. The tested name is recorded for notappNames() or
    // missingNames().
    if (variable->type() == VT_STRING) incompatible(keyword);
    if (node->MISSING()) {
      add_expr_instruction(MISSING, reinterpret_cast<int64_t>(variable));
      missingNames_.insert(variable->name());
    } else {
      add_expr_instruction(NOTAPP, reinterpret_cast<int64_t>(variable));
      notappNames_.insert(variable->name());
    }
    return VT_BOOLEAN;
  }
  if (node->IN()) return compileIn(node);
  if (!node->numero().empty()) return compile_number(node->numero(0));
  if (node->RETRUE()) {
    // Booleans are stored as the integer constants 1 and 0 but typed VT_BOOLEAN.
    pushConstant({1, int64_t{1}});
    return VT_BOOLEAN;
  }
  if (node->REFALSE()) {
    pushConstant({1, int64_t{0}});
    return VT_BOOLEAN;
  }
  if (node->STRING()) {
    pushConstant({3, qel::vql::unquoted(node->STRING())});
    return VT_STRING;
  }
  // A name; CMPCODE(name) too, which reads the variable of that name (an entity's comparison
  // code is its variable "entity@cmpcode").
  if (node->VARNAME() || node->IDENTIFIER()) {
    TQelVariableInternal* variable = variableOf(node->VARNAME() ? node->VARNAME() : node->IDENTIFIER());
    // An unresolved name emits no code and gives VT_NONE, which its parent then treats as an
    // operand of invalid type.
    if (!variable) return VT_NONE;
    add_expr_instruction(LOAD_VARIABLE, reinterpret_cast<int64_t>(variable));
    return variable->type();
  }

  int left = 0, right = 0;
  if (auto* op = node->OP_ADD()) {
    operands(left, right);
    add_expr_data(ADD);
    // ADD is emitted before the check. Equal types keep their type and mixed types give real: 2 +
    // 3 is integer, 2 + 2.5 is real.
    if (left == VT_STRING || right == VT_STRING) {
      incompatible(op);
      return VT_NONE;
    }
    return left == right ? left : VT_REAL;
  }
  // SUBS, MULT, EXP: numbers only; DIV always real; MOD integer.
  auto arithmetic = [&](antlr4::tree::TerminalNode* op, emcOperation code) {
    operands(left, right);
    add_expr_data(code);
    if (left == VT_STRING || right == VT_STRING || left == VT_BOOLEAN || right == VT_BOOLEAN) {
      incompatible(op);
      return int{VT_NONE};
    }
    return left == right ? left : int{VT_REAL};
  };
  if (auto* op = node->OP_SUB()) {
    // With a single operand this is unary minus (SUBS1), which keeps the operand's type.
    if (node->expression().size() == 1) {
      const int type = compile(node->expression(0));
      if (type == VT_STRING || type == VT_BOOLEAN) incompatible(op);
      add_expr_data(SUBS1);
      return type;
    }
    return arithmetic(op, SUBS);
  }
  if (auto* op = node->OP_MULT()) return arithmetic(op, MULT);
  if (auto* op = node->OP_DIV()) {
    const int type = arithmetic(op, DIV);
    // DIV's result is real unless the operands were rejected; for example, 7 / 2 is real.
    return type == VT_NONE ? VT_NONE : VT_REAL;
  }
  if (auto* op = node->OP_EXP()) return arithmetic(op, EXP);
  if (auto* op = node->OP_MOD()) {
    operands(left, right);
    add_expr_data(MOD);
    // MOD accepts integers only, but it still returns integer after a report.
    if (left == VT_STRING || right == VT_STRING || left == VT_BOOLEAN || right == VT_BOOLEAN ||
        left == VT_REAL || right == VT_REAL)
      incompatible(op);
    return VT_INTEGER;
  }
  if (auto* op = node->NOT()) {
    if (compile(node->expression(0)) != VT_BOOLEAN) incompatible(op);
    add_expr_data(NOT);
    return VT_BOOLEAN;
  }
  antlr4::tree::TerminalNode* comparison = node->OP_LT()   ? node->OP_LT()
                                           : node->OP_GT() ? node->OP_GT()
                                           : node->OP_LE() ? node->OP_LE()
                                                           : node->OP_GE();
  if (comparison) {
    operands(left, right);
    // Numbers are compared; a text on either side cannot be.
    if ((!numeric(left) && !numeric(right)) || left == VT_STRING || right == VT_STRING) incompatible(comparison);
    add_expr_data(node->OP_LT() ? LT : node->OP_GT() ? GT : node->OP_LE() ? LE : GE);
    return VT_BOOLEAN;
  }
  antlr4::tree::TerminalNode* equality = node->OP_EQ() ? node->OP_EQ() : node->OP_EQ_ASSIGN();
  if (!equality) equality = node->OP_NE();
  if (equality) {
    operands(left, right);
    // Text may only be compared with text. The left type picks string or numeric equality, so "a"
    // = "b" emits EQ_STR. OP_EQ_ASSIGN counts as equality.
    if ((left == VT_STRING) != (right == VT_STRING)) {
      incompatible(equality);
      return VT_NONE;
    }
    const bool text = left == VT_STRING;
    add_expr_data(node->OP_NE() ? (text ? NE_STR : NE) : (text ? EQ_STR : EQ));
    return VT_BOOLEAN;
  }
  if (antlr4::tree::TerminalNode* op = node->AND() ? node->AND() : node->OR()) {
    operands(left, right);
    if (left != VT_BOOLEAN || right != VT_BOOLEAN) incompatible(op);
    add_expr_data(node->AND() ? AND : OR);
    return VT_BOOLEAN;
  }
  if (auto* keyword = node->ABS()) {
    const int type = compile(node->expression(0));
    if (!numeric(type)) incompatible(keyword);
    add_expr_data(ABS);
    // ABS keeps integer; every other operand type gives real.
    return type == VT_INTEGER ? VT_INTEGER : VT_REAL;
  }
  if (auto* keyword = node->CONCAT()) {
    std::vector<TQelVariableInternal*> parts;
    // Unresolved names are skipped and not counted. A variable that is not text is reported with
    // SE_0370 but still included.
    for (P::Concat_idContext* id : node->concat_id()) {
      TQelVariableInternal* variable = variableOf(id->VARNAME() ? id->VARNAME() : id->IDENTIFIER());
      if (!variable) continue;
      if (variable->type() != VT_STRING) parser_->notifyError(qel::SE_0370, keyword->getSymbol(), variable->name());
      parts.push_back(variable);
    }
    // The count comes first, then one word per variable address. For example, CONCAT(a, b) emits
    // CONCAT, 2, &a, &b.
    add_expr_instruction(CONCAT, static_cast<int64_t>(parts.size()));
    for (TQelVariableInternal* variable : parts) add_expr_data(reinterpret_cast<int64_t>(variable));
    return VT_STRING;
  }
  if (auto* keyword = node->LENGTH()) return unary(keyword, isString, LENGTH, VT_INTEGER);
  if (auto* keyword = node->LN()) return unary(keyword, isNumeric, LN, VT_REAL);
  if (auto* keyword = node->LOG()) return unary(keyword, isNumeric, LOG, VT_REAL);
  if (auto* keyword = node->LOWER()) return unary(keyword, isString, LOWER, VT_STRING);
  if (auto* keyword = node->SQRT()) return unary(keyword, isNumeric, SQRT, VT_REAL);
  if (auto* keyword = node->STR()) {
    const int type = compile(node->expression(0));
    if (!numeric(type)) incompatible(keyword);
    // An integer operand selects STRI; any other type selects STRD.
    add_expr_data(type == VT_INTEGER ? STRI : STRD);
    return VT_STRING;
  }
  if (node->SUBSTR()) return compileSubstr(node);
  if (auto* keyword = node->TRIM()) return unary(keyword, isString, TRIM, VT_STRING);
  if (auto* keyword = node->UPPER()) return unary(keyword, isString, UPPER, VT_STRING);
  if (auto* keyword = node->VAL()) {
    const int type = compile(node->expression(0));
    if (type != VT_STRING && type != VT_BOOLEAN) incompatible(keyword);
    // A text operand selects VAL, and every other type selects VALBOOL. The result is typed real
    // either way.
    add_expr_data(type == VT_STRING ? VAL : VALBOOL);
    return VT_REAL;
  }
  // Parentheses add no code of their own.
  if (node->LEFT_PAR()) return compile(node->expression(0));
  // A form matched by none of the tests above emits nothing and is typed integer.
  return VT_INTEGER;
}

int TVqlQelExpressionCompiler::compileIn(P::ExpressionContext* node) {
  antlr4::tree::TerminalNode* name = nameNode(node->variable());
  if (!name) {  // name.* names no single variable to test
    incompatible(node->IN());
    return VT_NONE;
  }
  TQelVariableInternal* variable = variableOf(name);
  if (!variable) return VT_NONE;
  const auto load = [&] { add_expr_instruction(LOAD_VARIABLE, reinterpret_cast<int64_t>(variable)); };
  if (auto* numbers = node->expression_in_numero()) {
    bool first = true;
    for (P::NumeroContext* number : numbers->numero()) {
      load();
      compile_number(number);
      add_expr_data(EQ);
      // OR joins each comparison after the first, so x IN (1, 2, 3) becomes: load x, 1, EQ; load
      // x, 2, EQ, OR; load x, 3, EQ, OR.
      if (!first) add_expr_data(OR);
      first = false;
    }
  } else if (auto* texts = node->expression_in_string()) {
    bool first = true;
    for (antlr4::tree::TerminalNode* text : texts->STRING()) {
      load();
      pushConstant({3, qel::vql::unquoted(text)});
      add_expr_data(EQ_STR);
      if (!first) add_expr_data(OR);
      first = false;
    }
  } else {  // both bounds included
    // The range form loads the variable twice. With bounds 1 and 5 it becomes x 1 GE x 5 LE AND,
    // that is x >= 1 AND x <= 5.
    load();
    compile_number(node->numero(0));
    add_expr_data(GE);
    load();
    compile_number(node->numero(1));
    add_expr_data(LE);
    add_expr_data(AND);
  }
  return VT_BOOLEAN;
}

int TVqlQelExpressionCompiler::compileSubstr(P::ExpressionContext* node) {
  antlr4::Token* keyword = node->SUBSTR()->getSymbol();
  // SUBSTR reads its text from the expression and its start and length from literal integers. The
  // start is 1-based (SE_0110 below 1), and a written length must be at least 1 (SE_0111).
  if (compile(node->expression(0)) != VT_STRING) parser_->notifyError(qel::SE_0109, keyword);
  antlr4::tree::TerminalNode* startNode = node->INTEGER(0);
  const int32_t start = qel::vql::toInt32(startNode);
  if (start < 1) parser_->notifyError(qel::SE_0110, keyword, startNode->getText());
  int32_t length = -1;  // to the end of the text
  if (antlr4::tree::TerminalNode* lengthNode = node->INTEGER(1)) {
    length = qel::vql::toInt32(lengthNode);
    if (length < 1) parser_->notifyError(qel::SE_0111, keyword, lengthNode->getText());
  }
  // Start and length are both operands of one instruction. For example, SUBSTR(s, 2, 3) emits s's
  // code, then SUBSTR, 2, 3.
  add_expr_instruction(SUBSTR, start, length);
  return VT_STRING;
}

namespace qel::vql {

// The message holds the token's text, line and column. The token is kept so the driver can place
// the error.
number_out_of_range::number_out_of_range(antlr4::Token* token)
    : qel::exception(fmt::format("number [{}] at line {}:{} is out of range", token->getText(), token->getLine(),
                                 token->getCharPositionInLine())),
      token(token) {}

namespace {
[[noreturn]] void outOfRange(antlr4::tree::TerminalNode* node) { throw number_out_of_range(node->getSymbol()); }
}  // namespace

int32_t toInt32(antlr4::tree::TerminalNode* node) {
  try {
    // std::stoi throws out_of_range for values beyond 32 bits, such as 3000000000, and that
    // becomes number_out_of_range at the token.
    return std::stoi(node->getText());
  } catch (const std::out_of_range&) {
    outOfRange(node);
  }
}

double toDouble(antlr4::tree::TerminalNode* node) {
  // std::stod throws out_of_range when the value overflows a double, such as 1e400.
  try {
    return std::stod(node->getText());  // the longest valid prefix
  } catch (const std::out_of_range&) {
    outOfRange(node);
  }
}

double numeroValue(QelvoraVqlParser::NumeroContext* node) {
  // An integer literal is converted through toInt32 and then widened, and the sign is applied
  // afterwards.
  const double value = node->INTEGER() ? toInt32(node->INTEGER()) : toDouble(node->DOUBLE());
  return node->OP_SUB() ? -value : value;
}

std::string unquoted(antlr4::tree::TerminalNode* node) {
  std::string text = node->getText();
  qel::remove(text, '"');
  return text;
}

bool checkSaveFile(TQelVqlParseInternal* parser, antlr4::tree::TerminalNode* name, const std::string& file) {
  // A name made only of white space counts as empty.
  if (qel::trimView(file).empty()) {
    parser->notifyError(qel::SE_1000, name->getSymbol(), qel::message("compiler.save.no-name"));
    return false;
  }
  // Checked now, so that a run never ends without the files its tables and DEFINEs write.
  const std::string reason = qel::platform::unwritableReason(file);
  // An empty reason means the file can be written; otherwise the reason appears in the message.
  if (reason.empty()) return true;
  parser->notifyError(qel::SE_1000, name->getSymbol(), qel::message("compiler.save.unwritable", file, reason));
  return false;
}

bool isList(const TQelOutput* output) {
  return output->method() == TM_AREALIST || output->method() == TM_VIEW || output->method() == TM_TABLIST;
}

void joinFilter(TVqlQelExpressionCompiled& own, const TVqlQelExpressionCompiled& rundef) {
  // Appending rundef's postfix code after own's and then AND gives "own AND rundef" without
  // re-parsing either.
  own.code.insert(own.code.end(), rundef.code.begin(), rundef.code.end());
  own.insert_binary(AND);
  own.entities.insert(rundef.entities.begin(), rundef.entities.end());
  own.variables.insert(rundef.variables.begin(), rundef.variables.end());
  own.lowestEntity = qel::getLowestEntity(own.entities);
}

bool filterFits(TQelEntity* filterEntity, TQelEntity* objectEntity) {
  // A null on either side places no restriction. Otherwise isMyAncestor decides, with its second
  // argument passed as true.
  return !filterEntity || !objectEntity || objectEntity->isMyAncestor(filterEntity, true);
}

}  // namespace qel::vql
