#pragma once
// The DEFINE pass: one DEFINE object per DEFINE item, in program order (the auxiliary defines
// of an item right before it). The driver hands it the run definition before the walk and,
// when the walk reported no error, takes the DEFINE objects over.
#include <memory>
#include <vector>

#include "compiler/listener_base.h"

class TQelDefine;
class TQelRunDefInternal;

class QelvoraVqlListenerDefine : public QelvoraVqlListenerBase {
 public:
  QelvoraVqlListenerDefine(TQelDictionary* dictionary, TQelVqlParseInternal* parser);
  // Drops the list without deleting the objects: the driver has taken them over or disposes
  // of them.
  ~QelvoraVqlListenerDefine() override;

  void setRundef(std::shared_ptr<TQelRunDefInternal> rundef) { rundef_ = std::move(rundef); }
  const std::vector<TQelDefine*>& defines() const { return defines_; }

 protected:
  std::shared_ptr<TQelRunDefInternal> rundef_;  // the RUNDEF pass's result
  std::vector<TQelDefine*> defines_;            // made by the pass, in order; not owned
};
