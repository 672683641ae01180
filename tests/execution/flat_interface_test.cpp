// The flat interface under threads and stale handles: calls on one dictionary from several
// threads give the single-threaded results, dictionaries of their own run side by side, a close
// waits for the call in hand, and a handle is never handed out twice.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "census_programs.h"
#include "execution/flat_interface.h"
#include "execution/qelc.h"

namespace {

using namespace std::chrono_literals;

// A DEFINE that joins its entity, a weighted cross-table and a median: every kind of state that
// a run keeps in the dictionary.
constexpr const char* kProgram =
    "DEFINE HOUSEHOLD.NPERS AS COUNT PERSON WEIGHT 1\n"
    "TABLE sexes FREQUENCY P_SEX\n"
    "TABLE sizes FREQUENCY NPERS BY P_SEX\n"
    "TABLE incomes MEDIAN OF P_INCOME BY P_SEX";

const std::regex madeAt("\"date\": \"[^\"]*\"");

class FlatInterface : public qel::test::CensusPrograms {
 protected:
  // The JSON texts of a run's outputs, without the time they were made; empty when the run failed.
  static std::vector<std::string> run(TQelDictionary* dictionary, const char* program = kProgram,
                                      qelc_diagnostic_callback callback = nullptr) {
    std::vector<std::string> texts;
    TQelSession* session = qelc_run_program(dictionary, program, callback);
    if (!session) return texts;
    char* text = nullptr;
    int length = 0;
    for (int i = 0; qelc_session_output(session, i, &text, &length) == 0; ++i) {
      texts.push_back(std::regex_replace(std::string(text, static_cast<size_t>(length)), madeAt, ""));
      qelc_free(text);
    }
    qelc_session_close(session);
    return texts;
  }
  static std::string json(TQelDictionary* dictionary) {
    char* text = qelc_dictionary_json(dictionary);
    std::string copy = text ? text : "";
    qelc_free(text);
    return copy;
  }
};

// Several threads on one dictionary: runs, outputs, JSON texts and closes of their sessions
// interleave, and every result is the single-threaded one.
TEST_F(FlatInterface, ThreadsShareOneDictionary) {
  for (const std::string& path : {census().classicPath(), census().parquetPath()}) {
    TQelDictionary* dictionary = qelc_dictionary_open(path.c_str());
    ASSERT_NE(dictionary, nullptr);
    const std::vector<std::string> expected = run(dictionary);
    ASSERT_EQ(expected.size(), 3u);
    const std::string expectedJson = json(dictionary);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 5; ++i) {
          if (run(dictionary) != expected) ++wrong;
          if (json(dictionary) != expectedJson) ++wrong;
        }
      });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0) << path;
    qelc_dictionary_close(dictionary);
  }
}

// A dictionary of its own per thread, both forms at once.
TEST_F(FlatInterface, ThreadsWithDictionariesOfTheirOwn) {
  const std::vector<std::string> paths{census().classicPath(), census().parquetPath()};
  std::vector<std::vector<std::string>> expected;
  for (const std::string& path : paths) {
    TQelDictionary* dictionary = qelc_dictionary_open(path.c_str());
    expected.push_back(run(dictionary));
    ASSERT_EQ(expected.back().size(), 3u);
    qelc_dictionary_close(dictionary);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      TQelDictionary* dictionary = qelc_dictionary_open(paths[t % 2].c_str());
      for (int i = 0; i < 3; ++i)
        if (run(dictionary) != expected[t % 2]) ++wrong;
      qelc_dictionary_close(dictionary);
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// A run whose diagnostic callback is held: its dictionary is in use until the callback returns.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;

  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
};
Gate* gate = nullptr;

int heldDiagnostic(int, int, const char*, uint64_t, int) {
  std::unique_lock<std::mutex> lock(gate->mutex);
  gate->entered = true;
  gate->changed.notify_all();
  gate->changed.wait(lock, [] { return gate->released; });
  return 0;
}

// While a call holds one dictionary, a call on another dictionary goes ahead, and the calls on
// the same one wait, its close among them: each then runs on the dictionary as it finds it, and
// nothing is freed under any of them.
TEST_F(FlatInterface, CallsOnOneDictionaryWaitForEachOther) {
  Gate held;
  gate = &held;
  TQelDictionary* busy = qelc_dictionary_open(census().classicPath().c_str());
  TQelDictionary* other = qelc_dictionary_open(census().parquetPath().c_str());
  ASSERT_NE(busy, nullptr);
  ASSERT_NE(other, nullptr);
  const std::vector<std::string> expected = run(other);
  ASSERT_EQ(expected.size(), 3u);
  const std::vector<std::string> expectedBusy = run(busy);
  const std::string expectedJson = json(busy);

  // A warning reaches the callback during the compilation.
  const std::string warned = std::string("RUNDEF NOWEIGHT NOWEIGHT\n") + kProgram;
  auto first = std::async(std::launch::async, [&] {
    TQelSession* session = qelc_run_program(busy, warned.c_str(), heldDiagnostic);
    qelc_session_close(session);
    return session != nullptr;
  });
  // A failed check below must not leave the held run waiting for ever.
  const std::shared_ptr<void> releaseOnExit(nullptr, [&](void*) { held.release(); });
  {
    std::unique_lock<std::mutex> lock(held.mutex);
    ASSERT_TRUE(held.changed.wait_for(lock, 60s, [&] { return held.entered; }));
  }
  auto beside = std::async(std::launch::async, [&] { return run(other); });
  ASSERT_EQ(beside.wait_for(60s), std::future_status::ready) << "a call on another dictionary waited";
  EXPECT_EQ(beside.get(), expected);

  auto second = std::async(std::launch::async, [&] { return run(busy); });
  auto text = std::async(std::launch::async, [&] { return json(busy); });
  auto close = std::async(std::launch::async, [&] { qelc_dictionary_close(busy); });
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout) << "a second run did not wait";
  EXPECT_EQ(text.wait_for(0ms), std::future_status::timeout) << "the JSON text did not wait";
  EXPECT_EQ(close.wait_for(0ms), std::future_status::timeout) << "the close did not wait";
  held.release();
  EXPECT_TRUE(first.get());
  // Before the close, or after it: the close may also come between the reads of its outputs.
  const std::vector<std::string> secondRun = second.get();
  EXPECT_LE(secondRun.size(), expectedBusy.size());
  EXPECT_TRUE(std::equal(secondRun.begin(), secondRun.end(), expectedBusy.begin()));
  const std::string secondText = text.get();
  EXPECT_TRUE(secondText == expectedJson || secondText.empty());
  close.get();
  EXPECT_TRUE(run(busy).empty());
  EXPECT_EQ(json(busy), "");
  qelc_dictionary_close(other);
  gate = nullptr;
}

// A diagnostic callback that calls back into the flat interface: on the dictionary of its own
// run it gets the failure value (the run holds it), on another dictionary the call goes ahead.
TQelDictionary* callbackTarget = nullptr;
std::vector<bool> callbackAnswers;

int reentrantDiagnostic(int, int, const char*, uint64_t, int) {
  char* text = qelc_dictionary_json(callbackTarget);
  callbackAnswers.push_back(text != nullptr);
  qelc_free(text);
  return 0;
}

TEST_F(FlatInterface, CallbackCallingBack) {
  TQelDictionary* dictionary = qelc_dictionary_open(census().classicPath().c_str());
  TQelDictionary* other = qelc_dictionary_open(census().classicPath().c_str());
  for (TQelDictionary* target : {dictionary, other}) {
    callbackTarget = target;
    callbackAnswers.clear();
    EXPECT_EQ(run(dictionary, "RUNDEF NOWEIGHT NOWEIGHT TABLE t FREQUENCY P_SEX", reentrantDiagnostic).size(), 1u);
    EXPECT_EQ(callbackAnswers, std::vector<bool>{target == other});
  }
  qelc_dictionary_close(other);
  qelc_dictionary_close(dictionary);
}

// A close from inside the callback, on the dictionary of its own run or on a session of it, does
// nothing: both stay open, and the host closes them once the run has returned.
TQelSession* callbackSession = nullptr;

int closingDiagnostic(int, int, const char*, uint64_t, int) {
  qelc_session_close(callbackSession);
  qelc_dictionary_close(callbackTarget);
  return 0;
}

TEST_F(FlatInterface, CloseFromInsideTheCallback) {
  TQelDictionary* dictionary = qelc_dictionary_open(census().classicPath().c_str());
  callbackTarget = dictionary;
  callbackSession = qelc_run_program(dictionary, "TABLE t FREQUENCY P_SEX", nullptr);
  ASSERT_NE(callbackSession, nullptr);
  EXPECT_EQ(run(dictionary, "RUNDEF NOWEIGHT NOWEIGHT TABLE t FREQUENCY P_SEX", closingDiagnostic).size(), 1u);
  EXPECT_NE(json(dictionary), "");
  char* text = nullptr;
  int length = 0;
  ASSERT_EQ(qelc_session_output(callbackSession, 0, &text, &length), 0);
  qelc_free(text);
  qelc_dictionary_close(dictionary);
  EXPECT_EQ(json(dictionary), "");
  EXPECT_EQ(qelc_session_output(callbackSession, 0, &text, &length), -1);
}

// Two runs, each on a thread of its own, whose diagnostic callbacks call each other's dictionary
// while both runs hold theirs: a call from inside a callback never waits for a dictionary that
// another thread holds (here the two would wait for ever), it gives its failure value.
std::atomic<int> crossEntered{0};
std::atomic<int> crossCalled{0};
thread_local TQelDictionary* crossTarget = nullptr;
thread_local int crossAnswers = 0;  // calls of the callback that got the other's JSON text

// Until `count` reaches 2, within a minute.
void awaitBoth(const std::atomic<int>& count) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (count < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
}

int crossDiagnostic(int, int, const char*, uint64_t, int) {
  ++crossEntered;
  awaitBoth(crossEntered);  // both runs hold their dictionaries
  char* text = qelc_dictionary_json(crossTarget);
  crossAnswers += text != nullptr;
  qelc_free(text);
  ++crossCalled;
  awaitBoth(crossCalled);  // neither run ends before the other's call
  return 0;
}

TEST_F(FlatInterface, CallbacksCallingEachOthersDictionary) {
  TQelDictionary* dictionaries[2] = {qelc_dictionary_open(census().classicPath().c_str()),
                                     qelc_dictionary_open(census().parquetPath().c_str())};
  ASSERT_NE(dictionaries[0], nullptr);
  ASSERT_NE(dictionaries[1], nullptr);
  struct Results {  // shared with the threads, which a failure leaves waiting
    std::atomic<int> done{0};
    std::atomic<int> outputs[2] = {-1, -1};
    std::atomic<int> answers[2] = {-1, -1};
  };
  auto results = std::make_shared<Results>();
  crossEntered = crossCalled = 0;
  for (int t = 0; t < 2; ++t)
    std::thread([results, dictionaries, t] {
      crossTarget = dictionaries[1 - t];
      results->outputs[t] = static_cast<int>(
          run(dictionaries[t], "RUNDEF NOWEIGHT NOWEIGHT TABLE t FREQUENCY P_SEX", crossDiagnostic).size());
      results->answers[t] = crossAnswers;
      ++results->done;
    }).detach();
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (results->done < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(results->done, 2) << "the runs wait for each other's dictionary";
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(results->outputs[t], 1) << t;
    EXPECT_EQ(results->answers[t], 0) << t;
  }
  for (TQelDictionary* dictionary : dictionaries) qelc_dictionary_close(dictionary);
}

// Closing a dictionary closes the sessions still open on it first: their handles give failure
// values afterwards, and they are gone from the table of handles, which would otherwise keep
// their memory; the sessions of another dictionary stay.
TEST_F(FlatInterface, ClosingADictionaryFreesItsSessions) {
  const size_t before = qel::capi::openSessionCount();
  TQelDictionary* closing = qelc_dictionary_open(census().classicPath().c_str());
  TQelDictionary* staying = qelc_dictionary_open(census().parquetPath().c_str());
  ASSERT_NE(closing, nullptr);
  ASSERT_NE(staying, nullptr);
  const char* program = "TABLE t FREQUENCY P_SEX";
  TQelSession* sessions[2] = {qelc_run_program(closing, program, nullptr), qelc_run_program(closing, program, nullptr)};
  TQelSession* kept = qelc_run_program(staying, program, nullptr);
  ASSERT_TRUE(sessions[0] && sessions[1] && kept);
  EXPECT_EQ(qel::capi::openSessionCount(), before + 3);

  qelc_dictionary_close(closing);
  EXPECT_EQ(qel::capi::openSessionCount(), before + 1);
  char* text = nullptr;
  int length = 0;
  for (TQelSession* session : sessions) {
    EXPECT_EQ(qelc_session_output(session, 0, &text, &length), -1);
    qelc_session_close(session);  // ignored
  }
  EXPECT_EQ(text, nullptr);
  ASSERT_EQ(qelc_session_output(kept, 0, &text, &length), 0);
  qelc_free(text);

  qelc_dictionary_close(staying);
  EXPECT_EQ(qel::capi::openSessionCount(), before);
}

// A closed handle stays closed: the dictionary opened after it, which may take its memory, gets a
// handle of its own, and closing the old handle again leaves it and its sessions alone.
TEST_F(FlatInterface, HandlesAreNeverHandedOutTwice) {
  const std::string path = census().classicPath();
  std::set<void*> seen;
  for (int i = 0; i < 20; ++i) {
    TQelDictionary* a = qelc_dictionary_open(path.c_str());
    TQelSession* session = qelc_run_program(a, "TABLE t FREQUENCY P_SEX", nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(seen.insert(a).second) << "dictionary handle handed out twice";
    EXPECT_TRUE(seen.insert(session).second) << "session handle handed out twice";
    qelc_session_close(session);
    qelc_dictionary_close(a);
  }

  TQelDictionary* a = qelc_dictionary_open(path.c_str());
  qelc_dictionary_close(a);
  TQelDictionary* b = qelc_dictionary_open(path.c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  TQelSession* session = qelc_run_program(b, "TABLE t FREQUENCY P_SEX", nullptr);
  ASSERT_NE(session, nullptr);
  qelc_dictionary_close(a);
  char* text = nullptr;
  int length = 0;
  EXPECT_EQ(qelc_session_output(session, 0, &text, &length), 0) << "closing the old handle closed the new one";
  qelc_free(text);
  EXPECT_NE(json(b), "");
  qelc_session_close(session);
  qelc_dictionary_close(b);
}

}  // namespace
