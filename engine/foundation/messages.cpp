#include "foundation/messages.h"

#include <libintl.h>

#include <clocale>
#include <filesystem>
#include <map>

#include "foundation/platform.h"

namespace qel {

namespace {

constexpr const char* kTextDomain = "qelengine";
constexpr const char* kLocaleFolder = "locale";

// Keys compare byte by byte (case-sensitive).
std::map<std::string, TQelMessageRow> MSGS_TABLE;

struct MessageDef {
  const char* key;
  const char* english;
};

const MessageDef kMessages[] = {
    {"parser.eof", "<EOF>"},
    {"parser.no.token", "parser no token"},
    {"parser.unknown.input", "parser unknown input"},
    {"parser.missing.eof", "parser missing eof"},
    {"parser.missing.symbol", "parser missing symbol"},
    {"compiler.line", "line"},
    {"compiler.errors", "compiler syntax error"},
    {"compiler.file.unreadable", "file [{}] cannot be read: {}"},
    {"compiler.nesting", "the program nests deeper than {} levels"},
    {"compiler.recode.text-too-long", "the RECODE text [{}...] of the [{}] variable is longer than {} bytes"},
    {"compiler.token.unrecognized", "token recognition error at: '{}'"},
    {"compiler.number.out-of-range", "number [{}] is out of range"},
    {"compiler.save.no-name", "the SAVE clause needs a file name"},
    {"compiler.save.unwritable", "the SAVE file [{}] cannot be written: {}"},
    {"datasource.errors", "datasource error"},
    {"dataset.errors", "dataset error"},
    {"qelvora.banner", "QelEngine - census and survey micro-data processing"},
    {"qelvora.footer", ""},
    {"dataset.columns.qelcode", "Code"},
    {"session.no-listener", "no errors listener: set one before compiling"},
    {"session.run.nothing", "no compiled program to run"},
    {"session.run.repeated", "the program has run already: compile it again to run it again"},
    {"session.run.cancelled", "the run was cancelled: its tables were discarded"},
    {"output.file.unwritten", "the file [{}] of output [{}] was not written: {}"},
    {"define.file.unwritten", "the file [{}] of saved variable [{}] was not written: {}"},
    {"execute.no-listener", "no errors listener: set one before running a batch"},
    {"execute.no-dictionary", "a batch executor needs a dictionary"},
    {"execute.program.diagnostic", "program [{}] (batch line {}): {}"},
    {"execute.program.errors", "compiler syntax error in program [{}] (batch line {})"},
};

}  // namespace

void init_msgs_table() {
  MSGS_TABLE.clear();
  for (const auto& m : kMessages) MSGS_TABLE[m.key] = TQelMessageRow{0, gettext(m.key), m.english};
}

TQelMessageRow messageInfo(const std::string& key) { return MSGS_TABLE[key]; }

void setupLocale(const std::string& language) {
  std::setlocale(LC_ALL, language.c_str());  // "" selects the user's default; failure ignored
  // Numbers in dictionaries, data files and programs are always written with a full stop:
  // the message language must not change how the engine parses or prints them.
  std::setlocale(LC_NUMERIC, "C");
  // The numbers of printed tables and saved files follow the language named here, whatever the
  // environment names (LC_ALL or LC_NUMERIC would outrank LANG); an empty one leaves them to it.
  platform::setNumbersLocale(language);
  if (!language.empty()) platform::setEnv("LANG", language);
  // Catalogues hold format patterns, so only the engine's own folder is trusted, never the
  // current one; when that folder is unknown the system's catalogue folder stays bound.
  std::string libFolder = platform::engineLibraryFolder();
  if (!libFolder.empty()) {
    std::string folder = (std::filesystem::path(libFolder) / kLocaleFolder).string();
    bindtextdomain(kTextDomain, folder.c_str());
  }
  textdomain(kTextDomain);
}

}  // namespace qel
