// qxprocess: compiles one VQL program file against one dictionary, runs it over the database
// and prints the compiler's messages, the timings and every output as a text table.
//
//   qxprocess -d census.dicx -p tables.vql [--print-assembler] [--show-progress] [--raw] [-l es_ES.UTF-8]
//
// Exit status: 0 success; 1 internal error; 2 dictionary, program or selection file not found,
// or the dictionary, a database file or the selection file cannot be read; 3 compile errors;
// 4 an output, or the modified dictionary, could not be written, or standard output could not
// be written (one line on standard error says so at the end; the run still writes its files, and
// the error lines that tell why a run failed go to standard error instead).
// The command-line parser's own failures keep its status, and so does any other failed run.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "console.h"
#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "foundation/engine.h"
#include "foundation/error_codes.h"
#include "foundation/errors_listener.h"
#include "foundation/exception.h"
#include "foundation/messages.h"
#include "foundation/platform.h"
#include "foundation/session.h"
#include "foundation/utils.h"
#include "print_outputs.h"
#include "storage/database_files.h"

namespace {

enum ExitStatus : int {
  kSuccess = qel::ES_SUCCESS,
  kInternalError = qel::ES_INTERNAL,
  kNotFoundOrInvalid = qel::ES_INPUT,
  kCompileErrors = qel::ES_COMPILE,
  kNotWritten = qel::ES_UNWRITTEN,
};

struct Options {
  std::string dictionary = "default";
  std::string program = "default";
  bool printAssembler = false;
  bool showProgress = false;
  bool raw = false;
  std::string language;
};

// Whether a look at `path` may find a file: only one that finds nothing says no. A look that
// fails (a disk error) is left to the reader, which names the reason.
bool mayExist(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) || ec;
}

// Sets the locale of the numbers in the printed tables and the saved files, whatever the
// environment names (the messages stay English: their tables were filled at start-up). A
// locale this machine lacks is not taken: the run goes on as without the option, and one line
// on standard error names both.
void selectLanguage(const std::string& language) {
  const bool available = language.empty() || qel::platform::hasLocale(language);
  qel::setupLocale(available ? language : "");
  if (available) return;
  console::printError("WARNING: locale '{}' is not available on this machine; using '{}' instead.\n", language,
                      qel::platform::userLocaleName());
}

void printListing(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) console::print("{}\n", line);
}

// The JSON dictionary beside the dictionary file ("census.dicx" gives "census.dicx.json"),
// written with the run's saved files, keeping the saved variables of other runs into the same
// database (a warning names each one left out because a later save went into its file); false,
// after saying so, when it or a saved file could not be written.
bool writeModifiedDictionary(TQelDictionary& dictionary, const std::string& openedPath) {
  console::print("\n[INFO] Dictionary was modified by the program.\n");
  const std::string path = qel::modifiedDictionaryPath(dictionary, openedPath);
  const qel::TQelDictionaryWrite written = qel::writeModifiedDictionary(dictionary, openedPath);
  for (const std::string& warning : written.warnings) console::report("WARNING: {}.\n", warning);
  for (const qel::TQelDroppedSave& save : written.dropped)
    console::report("WARNING: {}.\n", save.text(fmt::format("the modified dictionary file '{}'", path)));
  for (const std::string& failure : written.unwritten) console::report("ERROR: {}.\n", failure);
  if (!written.failure.empty())
    console::report("ERROR: the modified dictionary file '{}' {}.\n", path, written.failure);
  return written.unwritten.empty() && written.failure.empty();
}

// Compiles and runs the program in the session (steps after the dictionary is open); the
// status of what it wrote. Compile errors throw qel::compiler_exception.
int compileAndRun(const Options& options, TQelDictionary& dictionary, TQelSession& session,
                  TQelVqlErrorsListenerImpl& listener) {
  session.setErrorListener(&listener);
  if (options.showProgress) session.setExecutionListener(__sp_callback);
  session.resetDefines();
  session.resetOutputs();
  // The saved files wait for the dictionary's JSON text, and move into place with it.
  qel::holdSavedFiles(dictionary);

  // The listener's warnings from the `from`-th on.
  auto printWarnings = [&listener](size_t from) {
    for (size_t i = from; i < listener.warnings().size(); ++i)
      console::print("[{}] {}\n", qel::warningCodeName(listener.warnings()[i].code), listener.warnings()[i].message);
  };
  const double compileSeconds = qel::measureTime([&] { session.compileFile(options.program); });
  if (listener.hasWarnings()) {
    console::print("Warnings detected...\n\n");
    printWarnings(0);
  }
  console::print("\nTime compiling vql program: {}\n", compileSeconds);
  if (options.printAssembler) printListing(session.lastAssembler());

  // Files that the run could not write: its tables are complete and still printed.
  std::vector<std::string> unwritten;
  const size_t compileWarnings = listener.warnings().size();
  const double runSeconds = qel::measureTime([&] {
    try {
      session.run(nullptr);
    } catch (const qel::unwritten_exception& e) {
      unwritten = e.failures;
    }
  });
  console::print("\nTime running vql program: {}\n", runSeconds);
  // What the run says of the files it saved (a saved DEFINE's code).
  printWarnings(compileWarnings);
  for (const std::string& failure : unwritten) console::report("ERROR: {}.\n", failure);

  if (dictionary.dirty() && !writeModifiedDictionary(dictionary, options.dictionary)) return kNotWritten;
  return unwritten.empty() ? kSuccess : kNotWritten;
}

int run(int argc, char** argv) {
  console::write(qel::banner());
  qel::init(nullptr);
  if (const std::string warning = qel::initWarning(); !warning.empty()) console::printError("WARNING: {}.\n", warning);
  console::print("\n{}\n", qel::info());

  Options options;
  CLI::App app{fmt::format("Qelvora vqlc program - {}", qel::version()), ""};
  app.add_option("-d,--dictionary", options.dictionary, "The dictionary name")->required();
  app.add_option("-p,--program", options.program, "The program to compile and execute");
  app.add_flag("--print-assembler", options.printAssembler, "Print assembler code");
  app.add_flag("--show-progress", options.showProgress, "Show execution progress");
  app.add_flag("--raw", options.raw, "Show raw tables");
  app.add_option("-l,--language", options.language, "Locale of the numbers in tables and files");
  app.get_formatter()->column_width(40);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream help, complaint;  // help printed as the rest, so that a failure to print it counts
    const int status = app.exit(e, help, complaint);
    console::write(help.str());
    console::writeError(complaint.str());
    return status;
  }

  selectLanguage(options.language);
  if (!mayExist(options.dictionary)) {
    console::report("ERROR: dictionary '{}' not found.\n", options.dictionary);
    return kNotFoundOrInvalid;
  }
  if (!options.program.empty() && !mayExist(options.program)) {
    console::report("ERROR: program file '{}' not found.\n", options.program);
    return kNotFoundOrInvalid;
  }

  // Declared in this order so that the session, which keeps plain pointers to the dictionary
  // and the listener, goes first.
  std::shared_ptr<TQelVqlErrorsListenerImpl> listener = qel::makeDefaultErrorListener();
  std::shared_ptr<TQelDictionary> dictionary;
  std::shared_ptr<TQelSession> session;
  int status = kSuccess;

  try {
    _validation_context context;
    dictionary = qel::readDictionary(options.dictionary, &context, true);
    // The reader's problems (JSON syntax, the schema) in the one line of a dictionary that
    // cannot be read.
    if (!context.valid())
      throw qel::datasource_exception(fmt::format("dictionary [{}] cannot be read: {}", options.dictionary,
                                                  fmt::join(context.errors(), "; ")));
    if (!dictionary) {
      console::report("ERROR: dictionary '{}' could not be opened.\n", options.dictionary);
      return kNotFoundOrInvalid;
    }
    session = qel::makeDefaultSession(dictionary);
    if (!options.program.empty()) status = compileAndRun(options, *dictionary, *session, *listener);
  } catch (const std::exception& e) {
    switch (status = qel::exitStatusOf(e)) {
      case kCompileErrors:
        console::print("\n");
        console::report("Compile errors: {}\n", e.what());
        for (const auto& error : listener->errors())
          console::report("[{}] {}\n", qel::errorCodeName(error.code), error.message);
        break;
      case kInternalError:
        console::report("Internal error: {}\n", e.what());
        return status;
      default:
        // A dictionary or data file that cannot be read, at opening or during the run, or the
        // program's selection file.
        console::report("ERROR: {}\n", e.what());
        return status;
    }
  }

  if (!listener->hasErrors()) {
    try {
      vqlc_print_outputs(session, options.raw);
    } catch (const std::exception& e) {
      console::report("Error detected: {}\n", e.what());
      status = kNotWritten;
    }
  }
  session->release();
  return status;
}

// Failures outside the guarded steps (engine start-up, the message language, ...).
int guardedRun(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    console::report("Internal error: {}\n", e.what());
  } catch (...) {
    console::report("Internal error: unknown failure\n");
  }
  return kInternalError;
}

}  // namespace

int main(int argc, char** argv) {
  config_console();
  int status = guardedRun(argc, argv);
  if (!console::failure().empty()) {
    console::printError("ERROR: standard output could not be written: {}.\n", console::failure());
    if (status == kSuccess) status = kNotWritten;
  }
  return status;
}
