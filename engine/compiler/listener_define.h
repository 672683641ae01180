#pragma once
// The DEFINE pass: one DEFINE object per DEFINE item, in program order (the auxiliary defines
// of an item right before it). For each item it builds the object of the item's kind, enters
// the new variable in the variable table (so that later items and every table can read it),
// has the options compiled, and finalises the object: the run weight or automatic weight, the
// RUNDEF filter, LIKE, the value type, the semantic checks and the expansion into auxiliary
// defines. The driver hands it the run definition before the walk and, when the walk reported
// no error, takes the DEFINE objects and the internal tables of MEDIAN defines over.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compiler/listener_base.h"

class TQelDefine;
class TQelDefineRecode;
class TQelDefineSwitch;
class TQelOutput;
class TQelOutputInternal;
class TQelRunDefInternal;
class TQelVariable;
class TQelVariableInternal;

class QelvoraVqlListenerDefine : public QelvoraVqlListenerBase {
 public:
  QelvoraVqlListenerDefine(TQelDictionary* dictionary, TQelVqlParseInternal* parser);
  // Drops the lists without deleting the objects: the driver has taken them over or disposes
  // of them.
  ~QelvoraVqlListenerDefine() override;

  void setRundef(std::shared_ptr<TQelRunDefInternal> rundef) { rundef_ = std::move(rundef); }
  const std::vector<TQelDefine*>& defines() const { return defines_; }
  // The internal tables of the MEDIAN defines (each reached only through its define, which does
  // not own it), in order.
  const std::vector<TQelOutput*>& outputs() const { return outputs_; }

  void enterDefine_item(QelvoraVqlParser::Define_itemContext* item) override;

 protected:
  using P = QelvoraVqlParser;
  using Made = std::unique_ptr<TQelDefine>;

  // Kind compilers: the new object, or null after reporting why the item makes none.
  Made countListener(P::Define_typeContext* type, TQelEntity* entity);
  Made numberListener(P::Define_typeContext* type, TQelEntity* entity);
  // SUM, AVERAGE, MAXIMUM, MINIMUM and MEDIAN of a numeric variable below the entity.
  Made aggregateListener(P::Define_typeContext* type, TQelEntity* entity);
  Made sampleListener(P::Define_typeContext* type, TQelEntity* entity);
  Made expressionListener(P::Define_typeContext* type, TQelEntity* entity, P::Define_itemContext* item);
  Made ratioListener(P::Define_typeContext* type, TQelEntity* entity, const std::string& name,
                     P::Define_itemContext* item);
  Made fractionListener(P::Define_typeContext* type, TQelEntity* entity, const std::string& name,
                        P::Define_itemContext* item);
  Made indicatorListener(P::Define_typeContext* type, TQelEntity* entity, P::Define_itemContext* item);
  Made recodeListener(P::Define_typeContext* type, TQelEntity* entity);
  Made switchListener(P::Define_typeContext* type, TQelEntity* entity, P::Define_itemContext* item);

  // RECODE items in order; false when the RECODE cannot be made (reported).
  bool compileRecodeItems(P::Recode_clauseContext* clause, TQelDefineRecode* define);
  // SW_0040 for the first pair of items that share a value, or that both take the missing (or the
  // not-applicable) state; false then. The first item that holds a value decides it at run time.
  bool checkOverlapRecodes(TQelDefineRecode* define);
  // SE_0305 at the first recoded value whose kind the type (INTEGER or BOOL) refuses.
  bool checkRecodeItemsType(TQelDefineRecode* define);
  // SWITCH items in order, the ELSE item last; false when a CASE is not boolean (SE_0324).
  bool compileSwitchItems(P::Switch_clauseContext* clause, TQelDefineSwitch* define, P::Define_itemContext* item);

  // The internal one-dimensional table of a MEDIAN define over the variable, named
  // "{n}_define__table_auxiliary" with n counted from 0 in each compilation.
  TQelOutputInternal* createTable1d(TQelVariableInternal* variable);

  // Exempts from the state tests the variables that the DEFINE's expression and filter read
  // only through MISSING( ) and NOTAPPL( ), unless the kind reads their value (`kindReads`).
  void exemptStateOnly(TQelDefine* define, const std::set<TQelVariable*>& kindReads);
  // Weights, RUNDEF filter, LIKE, value type, BOOL range, semantic checks.
  void finalizeListener(TQelDefine* define, P::Define_itemContext* item);
  void semanticCheck(TQelDefine* define, P::Define_itemContext* item);
  void valuelabelsCheckType(TQelDefine* define);
  // Whether the value the DEFINE computes can be stored in its type (SE_0308 when not).
  static bool valueFitsType(TQelDefine* define);
  bool checkRangeItemsType(TQelDefine* define);
  // The two entities of the first pair not on one branch, in the dictionary's order; nulls when
  // all lie on one branch.
  std::pair<TQelEntity*, TQelEntity*> branchConflict(const std::set<TQelEntity*>& entities) const;

  int32_t tableCounter_ = 0;               // numbers the MEDIAN tables of this pass
  TQelVariable* likeVariable_ = nullptr;   // the item's LIKE variable
  antlr4::Token* recodeToken_ = nullptr;   // the RECODE keyword of the item, where its reports go
  std::shared_ptr<TQelRunDefInternal> rundef_;
  std::vector<TQelDefine*> defines_;  // made by the pass, in order; not owned
  std::vector<TQelOutput*> outputs_;  // MEDIAN tables made by the pass; not owned
};
