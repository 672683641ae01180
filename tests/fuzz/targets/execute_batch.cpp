// EXECUTE batches: the input is the batch text, checked and compiled as qxprocess compiles a
// batch over the small census's dictionary: every item's program read, its parameters checked
// and pasted, the program compiled. Nothing is run (a program's SAVE options would write files).
// Relative program names are looked up in a folder of this process holding a few programs.
#include <unistd.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "foundation/dictionary_io.h"
#include "foundation/errors_listener.h"
#include "foundation/session.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

// The programs the seeds name; made once.
const fs::path& programsFolder() {
  static const fs::path folder = [] {
    const fs::path f = qel::fuzz::workFolder() / "batch";
    fs::create_directories(f);
    const std::pair<const char*, const char*> programs[] = {
        {"sex.vql", "TABLE t_sex FREQUENCY OF PERSON.P_SEX TITLE \"Population by sex\"\n"},
        {"params.vql",
         "RUNDEF r TITLE \"${TITLE}\" FILTER REGION.REG_CODE = \"${REGION}\"\n"
         "/* ${UNUSED} in a comment */\n"
         "TABLE t_age FREQUENCY OF PERSON.P_AGE BY ${BY}\n"},
        {"broken.vql", "TABLE t FREQUENCY OF\n"},
    };
    for (const auto& [name, text] : programs) {
      std::ofstream out(f / name, std::ios::binary);
      out << text;
      if (!out) throw std::runtime_error("fuzz: cannot write a batch program");
    }
    return f;
  }();
  return folder;
}

}  // namespace

QEL_FUZZ_PROGRAM_TARGET(execute_batch) {
  auto dictionary = qel::readDictionary(qel::fuzz::census().dicx.string(), nullptr, true);
  qel::fuzz::InFolder here(programsFolder());
  auto execute = qel::makeExecute(dictionary);
  execute->setErrorsListener(std::make_shared<TQelVqlErrorsListenerImpl>());
  execute->compileFromText(std::string(input));
}
