#pragma once
// The TABLE pass: the output objects of every TABLE command, in program order. For each output
// it sets the kind, name, variables and lowest entity, marks what the run must read, enters the
// output in the output table (so that later commands can refer to it), has the options compiled
// into it and applies the RUNDEF settings (disclosure control, the run weight, automatic weight,
// the RUNDEF filter). The driver hands it the run definition before the walk and appends its
// outputs to the compiler's list after the walk, whatever the walk reported.
//
// Unnamed commands are named "$table1", "$table2", ... over the whole program; a named list-form
// command gives all its outputs its name.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compiler/listener_base.h"
#include "foundation/output.h"

class TQelDefine;
class TQelOutputInternal;
class TQelRunDefInternal;
class TQelVariableInternal;

class QelvoraVqlListenerTable : public QelvoraVqlListenerBase {
 public:
  // `defines` is the compiler's DEFINE list; not owned.
  QelvoraVqlListenerTable(TQelDictionary* dictionary, std::vector<TQelDefine*>* defines,
                          TQelVqlParseInternal* parser);
  // Frees its vector only: the outputs belong to whoever takes them.
  ~QelvoraVqlListenerTable() override;

  void setRundef(std::shared_ptr<TQelRunDefInternal> rundef) { rundef_ = std::move(rundef); }
  const std::vector<TQelOutput*>& outputs() const { return outputs_; }

  void enterTable_item(QelvoraVqlParser::Table_itemContext* item) override;

  // The command's name, or the next generated one.
  std::string getTableName(QelvoraVqlParser::Table_nameContext* name);
  // The written name of a variable. The form name.* names no single variable: looked up, it
  // is reported as not found (SE_0100) at the variable.
  static std::string getVarName(QelvoraVqlParser::VariableContext* variable);

  // The RUNDEF settings applied to one output (not to area lists and views); `at` is the
  // command's first token, where the run weight's diagnostics go.
  bool finalizeListener(TQelOutputInternal* output, antlr4::Token* at);
  // Appends the output and, with `enter`, enters it in the output table under its name.
  void addOutput(TQelOutput* output, bool enter);

 protected:
  using Outputs = std::vector<std::unique_ptr<TQelOutputInternal>>;
  using P = QelvoraVqlParser;

  Outputs compileFrequency(P::Table_clauseContext* clause, bool& error);
  Outputs compileGenericAverageLike(eTableMethod method, const std::string& kind, P::Table_typeContext* type);
  Outputs compileGini(P::Table_clauseContext* clause, bool& error);
  Outputs compileQuantile(P::Table_clauseContext* clause, bool& error);
  Outputs compileStats(P::Table_typeContext* type);
  Outputs compileTablist(P::Table_clauseContext* clause, bool& error);
  Outputs compileTabop(P::Table_clauseContext* clause);
  Outputs compileView(P::Table_clauseContext* clause, bool& error);
  Outputs compileArealist(P::Table_clauseContext* clause, bool& error);

  // The variables of the nodes through the one look-up; empty when any could not be resolved.
  std::vector<TQelVariableInternal*> resolve(const std::vector<P::VariableContext*>& nodes);
  // A table of the variables crossed (type TABLE, method FREQUENCY).
  std::unique_ptr<TQelOutputInternal> createCrosstabOutput(const std::vector<TQelVariableInternal*>& variables);
  // A table measuring the first variable over the others.
  std::unique_ptr<TQelOutputInternal> createAverageOutput(const std::vector<TQelVariableInternal*>& variables,
                                                          eTableMethod method);
  // The variable of GINI or QUANTILE; SE_0201 with `kind` when it is not numeric. `error` is
  // set then, and when the name could not be resolved (null).
  TQelVariableInternal* measuredVariable(P::VariableContext* node, const char* kind, bool& error);
  // GINI and QUANTILE: one dimension, the variable, measured by itself.
  std::unique_ptr<TQelOutputInternal> createMeasuredOutput(TQelVariableInternal* variable, eTableMethod method,
                                                           P::Table_clauseContext* clause);
  // SE_0242 at `at` with the first pair of variables whose entities lie on different branches.
  void checkBranches(const std::vector<TQelVariableInternal*>& variables, antlr4::Token* at);
  // The output's name: the command's, or the next generated one.
  std::string nextName(P::Table_clauseContext* clause) { return getTableName(clause->table_name()); }
  // The name getTableName would give, for a message before the output is made: no number is used.
  std::string peekTableName(P::Table_nameContext* name) const;

  int32_t tableCounter_ = 1;  // number of the next generated table name ("$table1", ...)
  int32_t groupCounter_ = 1;  // number of the next generated group name
  std::shared_ptr<TQelRunDefInternal> rundef_;
  std::vector<TQelDefine*>* defines_;  // the compiler's; not owned
  std::vector<TQelOutput*> outputs_;   // made by the pass, in order; not owned
};
