#pragma once
// The TABLE pass: the output objects of every TABLE command, in program order. The driver
// hands it the run definition before the walk and appends its outputs to the compiler's list
// after the walk, whatever the walk reported.
#include <cstdint>
#include <memory>
#include <vector>

#include "compiler/listener_base.h"

class TQelDefine;
class TQelOutput;
class TQelRunDefInternal;

class QelvoraVqlListenerTable : public QelvoraVqlListenerBase {
 public:
  // `defines` is the compiler's DEFINE list; not owned.
  QelvoraVqlListenerTable(TQelDictionary* dictionary, std::vector<TQelDefine*>* defines,
                          TQelVqlParseInternal* parser);
  // Frees its vector only: the outputs belong to whoever takes them.
  ~QelvoraVqlListenerTable() override;

  void setRundef(std::shared_ptr<TQelRunDefInternal> rundef) { rundef_ = std::move(rundef); }
  const std::vector<TQelOutput*>& outputs() const { return outputs_; }

 protected:
  int32_t tableCounter_ = 1;  // number of the next generated table name ("$table1", ...)
  int32_t groupCounter_ = 1;  // number of the next generated group name
  std::shared_ptr<TQelRunDefInternal> rundef_;
  std::vector<TQelDefine*>* defines_;  // the compiler's; not owned
  std::vector<TQelOutput*> outputs_;   // made by the pass, in order; not owned
};
