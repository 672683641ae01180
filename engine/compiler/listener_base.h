#pragma once
// The base of every compiling listener: the parser of the compilation (symbols, constants,
// diagnostics) and the dictionary, neither owned.
#include <string>

#include "QelvoraVqlParserBaseListener.h"

class TQelDictionary;
class TQelEntity;
class TQelVqlParseInternal;

class QelvoraVqlListenerBase : public QelvoraVqlParserBaseListener {
 public:
  QelvoraVqlListenerBase(TQelDictionary* dictionary, TQelVqlParseInternal* parser)
      : parser_(parser), dictionary_(dictionary) {}
  ~QelvoraVqlListenerBase() override;

  // The entity of that name or alias (any case); unknown: SE_0101 at the node, `error` set to
  // true (never back to false) and null.
  TQelEntity* checkEntity(const std::string& name, antlr4::tree::TerminalNode* node, bool& error);

 protected:
  TQelVqlParseInternal* parser_;
  TQelDictionary* dictionary_;
};
