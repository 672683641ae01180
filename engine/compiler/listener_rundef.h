#pragma once
// The RUNDEF pass: builds the run definition of the program from its RUNDEF clause. The driver
// walks it over the whole tree after the name pre-pass and, when the walk reported no error,
// takes its run definition.
#include <memory>

#include "compiler/listener_base.h"

class TQelRunDefInternal;

class QelvoraVqlListenerRundef : public QelvoraVqlListenerBase {
 public:
  // Creates the run definition with its values for a program without RUNDEF.
  QelvoraVqlListenerRundef(TQelDictionary* dictionary, TQelVqlParseInternal* parser);
  // Releases this listener's share of the run definition.
  ~QelvoraVqlListenerRundef() override;

  const std::shared_ptr<TQelRunDefInternal>& rundef() const { return rundef_; }

 protected:
  std::shared_ptr<TQelRunDefInternal> rundef_;
};
