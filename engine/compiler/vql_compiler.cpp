#include "compiler/vql_compiler.h"

#include <antlr4-runtime.h>
#include <utf8.h>

#include <filesystem>

#include "QelvoraVqlLexer.h"
#include "compiler/compiler_error_listener.h"
#include "compiler/error_strategy.h"
#include "compiler/expression_compiler.h"
#include "compiler/listener_define.h"
#include "compiler/listener_rundef.h"
#include "compiler/listener_symbols.h"
#include "compiler/listener_table.h"
#include "compiler/parse_internal.h"
#include "foundation/encoding.h"
#include "foundation/errors_listener.h"
#include "foundation/exception.h"
#include "foundation/messages.h"
#include "foundation/output.h"
#include "foundation/utils.h"
#include "storage/rundef_internal.h"
#include "tabulation/define.h"

TQelVqlCompiler::TQelVqlCompiler(TQelVqlErrorsListener* errors) : errors_(errors) {
  passes_.rundef = [](TQelDictionary* dictionary, TQelVqlParseInternal* parser) {
    return std::make_unique<QelvoraVqlListenerRundef>(dictionary, parser);
  };
  passes_.define = [](TQelDictionary* dictionary, TQelVqlParseInternal* parser) {
    return std::make_unique<QelvoraVqlListenerDefine>(dictionary, parser);
  };
  passes_.table = [](TQelDictionary* dictionary, std::vector<TQelDefine*>* defines, TQelVqlParseInternal* parser) {
    return std::make_unique<QelvoraVqlListenerTable>(dictionary, defines, parser);
  };
}

TQelVqlCompiler::~TQelVqlCompiler() = default;

void TQelVqlCompiler::compileFile(TQelDictionary* dictionary, const std::string& fileName) {
  std::error_code ec;
  std::string text, reason;
  if (!std::filesystem::exists(fileName, ec)) {
    // A look that fails (a disk error) is no answer: the file may be there, and cannot be read.
    if (!ec) throw qel::exception(qel::formatError(qel::SE_0025, fileName));
    reason = ec.message();
  } else if (qel::tryReadWholeTextFile(fileName, text, reason)) {
    compileText(dictionary, text);
    return;
  }
  // An unreadable program is never taken for an empty one.
  errors_->addError(qel::SE_1000,
                    qel::formatError(qel::SE_1000, qel::message("compiler.file.unreadable", fileName, reason)), 0, 0);
}

void TQelVqlCompiler::compileText(TQelDictionary* dictionary, const std::string& text) {
  if (utf8::find_invalid(text.begin(), text.end()) != text.end()) {
    errors_->addError(qel::SE_1021, qel::formatError(qel::SE_1021, qel::uchardet_textEncoding(text)), 0, 0);
    return;
  }
  antlr4::ANTLRInputStream input(text);
  internal_compile(dictionary, &input);
}

void TQelVqlCompiler::initVariables(TQelDictionary* dictionary, TQelVqlParseInternal& parser) {
  parser.initSymbols(dictionary);
}

void TQelVqlCompiler::addOutputs(const std::vector<TQelOutput*>& outputs) {
  outputs_.insert(outputs_.end(), outputs.begin(), outputs.end());
}

void TQelVqlCompiler::addDefines(const std::vector<TQelDefine*>& defines) {
  defines_.insert(defines_.end(), defines.begin(), defines.end());
}

void TQelVqlCompiler::internal_compile(TQelDictionary* dictionary, antlr4::ANTLRInputStream* input) {
  outputs_.clear();  // dropped, not deleted: the caller owns them
  const size_t definesBefore = defines_.size();

  // Declared so that they die in the reverse order: the passes, the walker, the error listener,
  // the parser (with the tree, the symbols and the strategy, which frees its made-up tokens),
  // the tokens and the lexer.
  QelvoraVqlLexer lexer(input);
  antlr4::CommonTokenStream tokens(&lexer);
  TQelVqlParseInternal parser(&tokens);
  initVariables(dictionary, parser);
  TQelCompilerErrorListener errorListener(errors_);
  parser.removeErrorListeners();  // the runtime's console listener
  parser.addErrorListener(&errorListener);
  // Text the lexer drops is counted by the parser like a syntax error. Nothing has been lexed
  // yet: the token stream starts on the parser's first request.
  TQelLexerErrorListener lexerErrors(&parser);
  lexer.removeErrorListeners();
  lexer.addErrorListener(&lexerErrors);
  parser.setErrorHandler(std::make_shared<QelvoraVqlErrorStrategy>());
  antlr4::tree::ParseTree* tree = parser.parseProgram();  // null when it nests too deep

  antlr4::tree::ParseTreeWalker walker;
  std::unique_ptr<QelvoraVqlListenerRundef> rundefPass;
  std::unique_ptr<QelvoraVqlListenerDefine> definePass;
  std::unique_ptr<QelvoraVqlListenerTable> tablePass;
  bool definesTaken = false, outputsTaken = false;
  // Every pass reports through the parser, whose count of syntax errors counts them all.
  auto clean = [&] { return parser.getNumberOfSyntaxErrors() == 0; };
  // What a failed compilation made is deleted, not left for a caller that never reads it.
  auto discard = [&] {
    std::vector<TQelOutput*> outputs = outputs_;
    if (definePass && !definesTaken)
      outputs.insert(outputs.end(), definePass->outputs().begin(), definePass->outputs().end());
    if (tablePass && !outputsTaken) outputs.insert(outputs.end(), tablePass->outputs().begin(), tablePass->outputs().end());
    std::vector<TQelDefine*> defines(defines_.begin() + static_cast<std::ptrdiff_t>(definesBefore), defines_.end());
    if (definePass && !definesTaken)
      defines.insert(defines.end(), definePass->defines().begin(), definePass->defines().end());
    for (TQelOutput* output : outputs) delete output;  // outputs first: they may read defines
    for (TQelDefine* define : defines) delete define;
    outputs_.clear();
    defines_.resize(definesBefore);
  };

  try {
    if (clean()) QelvoraVqlListenerSymbols(dictionary, &parser).check(tree);
    if (clean()) {
      rundefPass = passes_.rundef(dictionary, &parser);
      walker.walk(rundefPass.get(), tree);
      if (clean()) rundef_ = rundefPass->rundef();
    }
    if (clean()) {
      definePass = passes_.define(dictionary, &parser);
      definePass->setRundef(rundef_);
      walker.walk(definePass.get(), tree);
      if (clean()) {
        addDefines(definePass->defines());
        addOutputs(definePass->outputs());  // the internal tables of MEDIAN defines
        definesTaken = true;
      }
    }
    if (clean()) {
      tablePass = passes_.table(dictionary, &defines_, &parser);
      tablePass->setRundef(rundef_);
      walker.walk(tablePass.get(), tree);
      addOutputs(tablePass->outputs());
      outputsTaken = true;
    }
    if (clean()) constants_ = parser.constantsTable();
  } catch (const qel::vql::number_out_of_range& e) {
    // A number no type can hold ends the passes; it is reported like any other error.
    parser.notifyError(qel::SE_1000, e.token, qel::message("compiler.number.out-of-range", e.token->getText()));
  } catch (...) {
    discard();
    throw;
  }
  if (!clean()) discard();
}
