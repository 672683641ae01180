#pragma once
// The name pre-pass: before any compiling pass runs, it reports with positions the names the
// later passes cannot resolve or could resolve in more than one way (unknown and ambiguous
// variables, DEFINE names and aliases given twice, DEFINE entities that do not exist, TABLE
// names given twice). It works on its own copy of the variable table, to which it adds the
// program's DEFINE names in program order, and leaves the parser's table untouched.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "QelvoraVqlParserBaseVisitor.h"
#include "compiler/listener_base.h"
#include "compiler/variable_table.h"
#include "foundation/names.h"

class TQelDictionary;
class TQelEntity;
class TQelVqlParseInternal;

// The name table of one pre-pass.
struct _variable_symbols {
  // Starts from the parser's table as the dictionary walk filled it.
  void init(TQelDictionary* dictionary, TQelVqlParseInternal* parser);
  // Reports a name the program uses that is unknown (SE_0100, at the token) or ambiguous
  // (SE_0105, at the current token), through the compiler's one look-up.
  void checkVariable(antlr4::Token* token, const std::string& name);

  TQelVqlVariableTable table;
  TQelVqlParseInternal* parser = nullptr;  // not owned
};

// Checks every variable name written in an expression subtree, depth first, left to right.
class QelvoraVqlVisitorTerminal : public QelvoraVqlParserBaseVisitor {
 public:
  QelvoraVqlVisitorTerminal(TQelVqlParseInternal* parser, _variable_symbols* symbols)
      : parser_(parser), symbols_(symbols) {}
  antlrcpp::Any visitTerminal(antlr4::tree::TerminalNode* node) override;

 private:
  TQelVqlParseInternal* parser_;
  _variable_symbols* symbols_;
};

// First walk: the DEFINE items.
class QelvoraVqlListenerDefineSymbols : public QelvoraVqlListenerBase {
 public:
  QelvoraVqlListenerDefineSymbols(TQelDictionary* dictionary, TQelVqlParseInternal* parser, _variable_symbols* symbols)
      : QelvoraVqlListenerBase(dictionary, parser), symbols_(symbols) {}
  void enterDefine_item(QelvoraVqlParser::Define_itemContext* item) override;

 private:
  // Reports (SE_0337) a DEFINE named, letter case aside, as a variable or an earlier DEFINE of
  // an entity whose records it shares (its real entity and the virtual entities under that):
  // they would be two variables of one name in one record, which no dictionary may hold.
  void checkRecordName(antlr4::Token* token, TQelEntity* entity, const std::string& fullName, const std::string& name);

  _variable_symbols* symbols_;
  // The program's DEFINE names so far, by the real entity whose records they share: name -> full name.
  std::map<TQelEntity*, std::map<std::string, std::string, qel::CaseInsensitiveComparator>> recordNames_;
};

// Second walk: the TABLE commands.
class QelvoraVqlListenerTableSymbols : public QelvoraVqlListenerBase {
 public:
  QelvoraVqlListenerTableSymbols(TQelDictionary* dictionary, TQelVqlParseInternal* parser, _variable_symbols* symbols)
      : QelvoraVqlListenerBase(dictionary, parser), symbols_(symbols) {}
  void enterTable_item(QelvoraVqlParser::Table_itemContext* item) override;

 private:
  void checkVariables(const std::vector<QelvoraVqlParser::VariableContext*>& variables);
  void checkVariable(QelvoraVqlParser::VariableContext* variable);

  std::set<std::string, qel::CaseInsensitiveComparator> tableNames_;
  _variable_symbols* symbols_;
};

class QelvoraVqlListenerSymbols {
 public:
  QelvoraVqlListenerSymbols(TQelDictionary* dictionary, TQelVqlParseInternal* parser);
  // The DEFINE walk over the whole tree, then the TABLE walk; both always run, so every DEFINE
  // diagnostic comes before every TABLE diagnostic.
  void check(antlr4::tree::ParseTree* tree);

 private:
  TQelVqlParseInternal* parser_;
  TQelDictionary* dictionary_;
  _variable_symbols symbols_;
};
