// A file that is no regular file (a FIFO) at the name of a saved DEFINE's file. Here among the
// tools, whose tests run natively only: a run that would wait is caught in a forked child, and a
// child forked under memcheck counts what the threads it lacks held as lost.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "common/saving_census.h"
#include "common/session_run.h"
#include "common/subprocess.h"
#include "execution/qelc.h"

namespace fs = std::filesystem;

namespace {

class SavedFileFifo : public qel::test::SavingCensus {
 protected:
  SavedFileFifo() : SavingCensus("saved_fifo", "tools_tmp") {}

  // A program that saves PERSON.`name`, `value` for every person, into `file`.
  std::string saving(const std::string& name, int value, const std::string& into) const {
    return fmt::format("RUNDEF NOWEIGHT DEFINE PERSON.{} AS P_SEX * 0 + {} MISSING 999 NOTAPP 998 SAVE \"{}\" "
                       "TABLE t FREQUENCY P_SEX",
                       name, value, file(into));
  }
};

// A file that is no regular file at a saved DEFINE's name is never waited on (opening a FIFO
// waits for a reader): a FIFO there, a link to one, one put in place of a file saved before, or
// one there by the time the file is written again with a code no valid value takes. The run
// names it as no regular file, its variable does not join its entity, and the FIFO stays; a run
// through the flat interface fails alike.
TEST_F(SavedFileFifo, IsNeverWaitedOn) {
  const std::string fifo = file("fifo.dat"), link = file("link.dat"), kept = file("kept.dat"), late = file("late.dat");
  auto earlier = qel::readDictionary(descriptor, nullptr, true);
  ASSERT_EQ(run(*earlier, saving("Q", 10, "kept.dat")), std::vector<std::string>{});
  fs::remove(kept);
  for (const std::string& path : {fifo, kept}) ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  fs::create_symlink(fifo, link);
  auto fifoLate = [&](void*, int32_t, int32_t, int32_t, void*) {
    if (!fs::exists(late)) (void)::mkfifo(late.c_str(), 0600);
    return false;
  };
  auto refused = [](const std::string& path) {
    return "the file [" + path + "] of saved variable [PERSON.Q] was not written: is not a regular file";
  };
  const struct {
    const char* what;
    std::string program;
    TQelExecutionListener listener;
    std::string failure;
  } cases[] = {
      {"a FIFO", saving("Q", 20, "fifo.dat"), {}, refused(fifo)},
      {"a link to a FIFO", saving("Q", 20, "link.dat"), {}, refused(link)},
      {"in place of a saved file", saving("Q", 20, "kept.dat"), {}, refused(kept)},
      {"there when written again",
       "RUNDEF NOWEIGHT DEFINE PERSON.Q AS P_AGE - 1 SAVE \"" + late + "\" TABLE t FREQUENCY P_SEX", fifoLate,
       "DEFINE [PERSON.Q] is not added to entity [PERSON]: [" + late + "] cannot be written again: is not a regular "
       "file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto dictionary = qel::readDictionary(descriptor, nullptr, true);
    EXPECT_EQ(qel::test::inChildProcess([&] {
                ::alarm(20);  // a wait ends the child, and fails the test
                try {
                  const std::vector<std::string> failures = run(*dictionary, c.program, c.listener);
                  return fmt::format("{}{}", fmt::join(failures, "\n"),
                                     dictionary->findVariable("PERSON.Q") ? " (joined)" : "");
                } catch (const std::exception& error) {
                  return fmt::format("thrown: {}", error.what());
                }
              }),
              c.failure);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
  for (const std::string& path : {fifo, kept, late}) EXPECT_TRUE(fs::is_fifo(path)) << path;

  TQelDictionary* flat = qelc_dictionary_open(descriptor.c_str());
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(qel::test::inChildProcess([&] {
              ::alarm(20);
              const std::string program = saving("Q", 20, "fifo.dat");
              return std::string(qelc_run_program(flat, program.c_str(), nullptr) ? "ran" : "failed");
            }),
            "failed");
  qelc_dictionary_close(flat);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
