#include "execution/execute_listener.h"

#include <filesystem>
#include <system_error>

#include "execution/execute_parser.h"
#include "foundation/messages.h"
#include "foundation/utils.h"

void TQelvoraExecuteListener::enterExecute_item(QelvoraExecuteParser::Execute_itemContext* ctx) {
  antlr4::Token* keyword = ctx->getStart();
  _execute_item item;
  item.line = keyword->getLine();
  item.programFile = ctx->STRING()->getText();
  qel::remove(item.programFile, '"');

  std::error_code ec;
  if (!std::filesystem::exists(item.programFile, ec)) {
    parser_->notifyError(qel::SE_0025, keyword, item.programFile);
    return;
  }
  if (auto* list = ctx->exec_parm_list())
    for (auto* parm : list->exec_parm())
      item.parameters.emplace_back(parm->IDENTIFIER()->getText(), qel::eraseBounds(parm->TEXT()->getText(), 0));

  std::string text, reason;
  if (!qel::tryReadWholeTextFile(item.programFile, text, reason)) {
    // A folder or an unreadable file is never checked, nor run, as an empty program.
    parser_->notifyError(qel::SE_1000, keyword, qel::message("compiler.file.unreadable", item.programFile, reason));
    return;
  }

  // The checks see the program without comments; the runner pastes into the whole text.
  text = __removeComments(text);
  for (const auto& [name, value] : item.parameters) {
    const std::string placeholder = qel::executePlaceholder(name);
    if (text.find(placeholder) == std::string::npos)
      parser_->notifyWarning(qel::SW_0800, keyword, name);
    qel::replaceAll(text, placeholder, value);
  }
  if (const size_t start = text.find("${"); start != std::string::npos) {
    const size_t end = text.find('}', start);
    const std::string leftover = text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
    parser_->notifyError(qel::SE_0801, keyword, leftover, item.programFile);
  }
  items_.push_back(std::move(item));
}

void TQelvoraExecuteListener::exitExecute_item(QelvoraExecuteParser::Execute_itemContext*) {}
