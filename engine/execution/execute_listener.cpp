#include "execution/execute_listener.h"

#include <algorithm>
#include <filesystem>
#include <set>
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
  if (auto* list = ctx->exec_parm_list()) {
    std::set<std::string> repeated;
    for (auto* parm : list->exec_parm()) {
      std::string name = parm->IDENTIFIER()->getText();
      // Only the first value of a name would be pasted, and which one was meant cannot be told:
      // the batch is refused, once for each name.
      const auto given = [&](const auto& parameter) { return parameter.first == name; };
      if (std::any_of(item.parameters.begin(), item.parameters.end(), given)) {
        if (repeated.insert(name).second) parser_->notifyError(qel::SE_0802, keyword, name, item.programFile);
        continue;
      }
      item.parameters.emplace_back(std::move(name), qel::eraseBounds(parm->TEXT()->getText(), 0));
    }
  }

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
  // A placeholder the batch gives no value for; named up to its brace, or to the end of its line
  // when it has none.
  if (const size_t start = text.find("${"); start != std::string::npos) {
    const size_t end = text.find_first_of("}\n", start);
    const size_t length = end == std::string::npos ? std::string::npos : end - start + (text[end] == '}');
    parser_->notifyError(qel::SE_0801, keyword, text.substr(start, length), item.programFile);
  }
  items_.push_back(std::move(item));
}

void TQelvoraExecuteListener::exitExecute_item(QelvoraExecuteParser::Execute_itemContext*) {}
