#pragma once
// The RUNDEF pass: builds the run definition of the program from its RUNDEF clause (name,
// title, filter and its label, weighting, decimals, area selection, styles, disclosure-control
// method). The driver walks it over the whole tree after the name pre-pass and, when the walk
// reported no error, takes its run definition and hands it to the DEFINE and TABLE passes.
//
// A repeated setting keeps the first and warns, except SELECTION and SDC, where the last wins
// silently (a repeated WEIGHT keeps the first silently: the tables have no warning for it).
#include <memory>
#include <string>

#include "compiler/listener_base.h"

class TQelRunDefInternal;
class TQelSelection;

class QelvoraVqlListenerRundef : public QelvoraVqlListenerBase {
 public:
  // Creates the run definition with its values for a program without RUNDEF.
  QelvoraVqlListenerRundef(TQelDictionary* dictionary, TQelVqlParseInternal* parser);
  // Releases this listener's share of the run definition.
  ~QelvoraVqlListenerRundef() override;

  void enterRundef_clause(QelvoraVqlParser::Rundef_clauseContext* clause) override;

  const std::shared_ptr<TQelRunDefInternal>& rundef() const { return rundef_; }

 protected:
  void compileWeight(QelvoraVqlParser::Rundef_weight_clauseContext* item);
  void compileSelection(QelvoraVqlParser::Rundef_selectionContext* item);
  // The selection of a SELECTION file, or null after reporting at `at` an entity that cannot
  // name areas. A file that cannot be read, or is no selection file, throws
  // qel::datasource_exception naming it: the compilation ends there.
  std::shared_ptr<TQelSelection> readSelectionFile(const std::string& path, antlr4::Token* at);

  std::shared_ptr<TQelRunDefInternal> rundef_;
};
