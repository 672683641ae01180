/*
 * Shared lookups for the compiling listeners: entity resolution with error reporting, and the
 * engine configuration.
 */
#include "compiler/listener_base.h"

#include "compiler/parse_internal.h"
#include "foundation/config.h"
#include "foundation/dictionary.h"

QelvoraVqlListenerBase::~QelvoraVqlListenerBase() = default;

TQelEntity* QelvoraVqlListenerBase::checkEntity(const std::string& name, antlr4::tree::TerminalNode* node,
                                                bool& error) {
  if (TQelEntity* entity = dictionary_->findEntity(name)) return entity;
  // A null node reports the error with no token.
  parser_->notifyError(qel::SE_0101, node ? node->getSymbol() : nullptr, name);
  error = true;
  return nullptr;
}

std::shared_ptr<TQelConfig> QelvoraVqlListenerBase::config() {
  if (auto installed = qel::config()) return installed;
  // Built once on first use and shared by every later call while no configuration is installed.
  static const auto defaults = std::make_shared<TQelConfigImpl>();
  return defaults;
}
