#pragma once
// The base of every compiling listener: the parser of the compilation (symbols, constants,
// diagnostics) and the dictionary, neither owned.
#include <memory>
#include <string>

#include "QelvoraVqlParserBaseListener.h"

class TQelConfig;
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

  // The installed engine configuration, or its defaults before start-up.
  static std::shared_ptr<TQelConfig> config();

 protected:
  TQelVqlParseInternal* parser_;
  TQelDictionary* dictionary_;
};
