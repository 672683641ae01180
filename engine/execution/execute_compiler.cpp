#include "execution/execute_compiler.h"

#include <antlr4-runtime.h>
#include <utf8.h>

#include <filesystem>
#include <system_error>

#include "QelvoraExecuteLexer.h"
#include "compiler/compiler_error_listener.h"
#include "compiler/error_strategy.h"
#include "execution/execute_listener.h"
#include "execution/execute_parser.h"
#include "foundation/encoding.h"
#include "foundation/errors_listener.h"
#include "foundation/exception.h"
#include "foundation/messages.h"
#include "foundation/utils.h"

void TQelExecuteCompiler::compileFile(const std::string& path) {
  items_.clear();
  std::string text, reason;
  if (!qel::tryReadWholeTextFile(path, text, reason)) {
    std::error_code ec;
    // Input the engine refuses, as a missing database file is: a host tells it from its own faults.
    if (!std::filesystem::exists(path, ec)) throw qel::datasource_exception(qel::formatError(qel::SE_0025, path));
    // A folder or an unreadable file is never taken for an empty batch.
    throw qel::datasource_exception(qel::message("compiler.file.unreadable", path, reason));
  }
  compileText(text);
}

void TQelExecuteCompiler::compileText(const std::string& text) {
  items_.clear();
  if (utf8::find_invalid(text.begin(), text.end()) != text.end()) {
    errors_->addError(qel::SE_1021, qel::formatError(qel::SE_1021, qel::uchardet_textEncoding(text)), 0, 0);
    return;
  }
  antlr4::ANTLRInputStream input(text);
  internal_compile(&input);
}

void TQelExecuteCompiler::internal_compile(antlr4::ANTLRInputStream* input) {
  items_.clear();
  // Declared so that they die in the reverse order: the error listeners, the parser (with the
  // tree and the strategy, which frees its made-up tokens), the tokens and the lexer.
  QelvoraExecuteLexer lexer(input);
  antlr4::CommonTokenStream tokens(&lexer);
  TQelExecParseInternal parser(&tokens);
  TQelCompilerErrorListener errorListener(errors_);
  parser.removeErrorListeners();
  parser.addErrorListener(&errorListener);
  // A stray character is an error of the batch, counted by the parser, never skipped.
  TQelLexerErrorListener lexerErrors(&parser);
  lexer.removeErrorListeners();
  lexer.addErrorListener(&lexerErrors);
  parser.setErrorHandler(std::make_shared<QelvoraVqlErrorStrategy>());
  antlr4::tree::ParseTree* tree = parser.program();
  if (parser.getNumberOfSyntaxErrors() > 0) return;

  TQelvoraExecuteListener builder(&parser);
  antlr4::tree::ParseTreeWalker::DEFAULT.walk(&builder, tree);
  items_.insert(items_.end(), builder.items().begin(), builder.items().end());
}
