// Database descriptors: opening (password, folder, entity records, failures), creating,
// saving, and the choice of reader by extension.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/fs_faults.h"
#include "common/thrown.h"
#include "dictionary.pb.h"
#include "foundation/crypto.h"
#include "foundation/dictionary_io.h"
#include "foundation/engine.h"
#include "foundation/exception.h"
#include "foundation/utils.h"
#include "storage/database_files.h"
#include "storage/tsfx_local_variable.h"
#include "tsfx_helpers.h"

namespace fs = std::filesystem;
using tsfxtest::Folder;
using tsfxtest::Rec;
using V = qel::qel_variant;
using qel::test::thrown;

namespace {

const char* kDict = R"({"metadata": {}, "root": {"name": "Root", "entities": [
  {"name": "Persona", "variables": [{"name": "AGE", "type": "integer"}],
   "entities": [{"name": "Extra", "virtual": true}]}]}})";

// Writes "db.qxdb" and its data files: three persons aged 10, 20, 30.
std::string writeDb(const Folder& folder, const std::string& password = "") {
  auto dict = tsfxtest::parse(kDict);
  auto* p = static_cast<TQelEntityInternalTsfx*>(dict->findEntity("Persona"));
  p->setSdcVariable(std::shared_ptr<TQelVariable>(dict->createVariable({{"type", std::string("real")}, {"local", 0}}, p)));
  p->setCmpcodeVariable(
      std::shared_ptr<TQelVariable>(dict->createVariable({{"type", std::string("string")}, {"local", 0}}, p)));
  std::vector<Rec> persons;
  for (int64_t age : {10, 20, 30}) persons.push_back(Rec{{V(age)}, {}, age / 100.0, fmt::format("c{}", age)});
  tsfxtest::writeDatabase(dict, folder.path.string(), "DB", {{"Persona", persons}}, password);
  return folder / "db.qxdb";
}

// A saved integer `name` of `entity` (the persons by default), reading `file`, added as a host
// or a run adds one.
void addSaved(TQelDictionary& dict, const std::string& name, const std::string& file,
              const std::string& entity = "Persona") {
  TQelEntity* owner = dict.findEntity(entity);
  auto saved = std::make_unique<TQelVariableLocal>(owner);
  saved->setName(name);
  saved->setType(VT_INTEGER);
  saved->setFileName(file);
  owner->addVariable(saved.release());
}

// The names of the files of `folder`, sorted.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

qel::qxdb::Qxdb readMessage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  qel::qxdb::Qxdb message;
  EXPECT_TRUE(message.ParseFromString(qel::decrypt(std::string_view(bytes).substr(4), qel::engineKeyText())));
  return message;
}

// The database of `path` opened, with a saved integer `name` of `entity` that reads `file`.
std::shared_ptr<TQelDictionary> openWithSaved(const std::string& path, const std::string& entity,
                                              const std::string& name, const std::string& file) {
  auto dict = qel::readDictionary(path, nullptr, true);
  addSaved(*dict, name, file, entity);
  return dict;
}

// A configuration whose provider answers from a table and records the names it was asked.
struct Passwords : TQelPasswordProvider {
  std::map<std::string, std::string> answers;
  std::vector<std::string> asked;
  std::string get(const std::string& key) override {
    asked.push_back(key);
    return answers[key];
  }
};
struct ConfigWith : TQelConfigImpl {
  std::shared_ptr<TQelPasswordProvider> provider;
  explicit ConfigWith(std::shared_ptr<TQelPasswordProvider> p) : provider(std::move(p)) {}
  std::shared_ptr<TQelPasswordProvider> password_provider() override { return provider; }
};

TEST(QxdbDescriptor, CreatedDescriptorDescribesEveryDataFile) {
  Folder folder("qxdb_create");
  const auto message = readMessage(writeDb(folder));
  EXPECT_EQ(message.version(), 100);
  EXPECT_EQ(message.engine_version(), qel::version());
  EXPECT_TRUE(message.password().empty());
  EXPECT_TRUE(message.path().empty());
  ASSERT_EQ(message.entities().size(), 2u);  // the virtual entity has no file
  const auto& persona = message.entities().at("persona");
  EXPECT_EQ(persona.name(), "persona");
  EXPECT_EQ(persona.path(), "db001.tsfx");
  EXPECT_EQ(persona.sha256(), qel::SHA256FromFile(folder / "db001.tsfx"));
  EXPECT_EQ(persona.population(), 3);
  EXPECT_TRUE(persona.hassdc());
  EXPECT_TRUE(persona.hascmpcode());
  EXPECT_EQ(message.entities().at("root").population(), 1);
  EXPECT_FALSE(message.entities().at("root").hassdc());
  auto reread = tsfxtest::parse(message.dictionary());
  EXPECT_EQ(qel::dictionary2json(reread), message.dictionary());
}

TEST(QxdbDescriptor, OpensWithItsSpecialColumns) {
  Folder folder("qxdb_open");
  const std::string path = writeDb(folder);
  auto dict = qel::readDictionary(path, nullptr, true);
  EXPECT_EQ(dict->fileName(), path);
  EXPECT_EQ(dict->name(), path);
  EXPECT_EQ(dict->filePath(), folder.path.string());
  EXPECT_FALSE(dict->isProtected());
  auto* p = static_cast<TQelEntityInternalTsfx*>(dict->findEntity("Persona"));
  EXPECT_EQ(p->fileName(), "db001.tsfx");
  EXPECT_EQ(p->population(), 3);
  auto* sdc = static_cast<TQelVariableInternal*>(p->sdcVariable().get());
  auto* cmpcode = static_cast<TQelVariableInternal*>(p->cmpcodeVariable().get());
  ASSERT_NE(sdc, nullptr);
  ASSERT_NE(cmpcode, nullptr);
  EXPECT_EQ(sdc->name(), "persona@sdc");
  EXPECT_EQ(sdc->type(), VT_REAL);
  EXPECT_FALSE(sdc->active());
  EXPECT_EQ(cmpcode->name(), "persona@cmpcode");
  EXPECT_EQ(cmpcode->type(), VT_STRING);
  static_cast<TQelEntityInternalTsfx*>(dict->root().get())->open();
  p->open();
  EXPECT_TRUE(p->hasSdc());
  sdc->beginRead();
  cmpcode->beginRead();
  sdc->read();
  sdc->read();
  cmpcode->read();
  EXPECT_EQ(sdc->asReal(), 0.2);
  EXPECT_STREQ(cmpcode->asString(), "c10");
  sdc->endRead();
  cmpcode->endRead();
}

TEST(QxdbDescriptor, ProtectedDatabaseNeedsTheExactPassword) {
  Folder folder("qxdb_password");
  const std::string stored = qel::base64Encode("s3cret");  // "czNjcmV0"
  const std::string path = writeDb(folder, stored);
  EXPECT_EQ(readMessage(path).password(), stored);
  // Refusals of the reader are datasource failures naming the descriptor.
  const std::string refused = "dictionary [" + path + "] cannot be read: ";
  EXPECT_EQ(thrown<qel::datasource_exception>([&] { qel::readDictionary(path, nullptr, true); }),
            refused + "Protected database, you need to provide a password provider.");
  auto provider = std::make_shared<Passwords>();
  qel_set_config(std::make_shared<ConfigWith>(provider));
  for (const std::string& wrong : {std::string("secret"), qel::base64Decode("CZNJCMV0"), std::string()}) {
    provider->answers["db.qxdb"] = wrong;  // the last but one differs from the stored text only in case
    EXPECT_EQ(thrown([&] { qel::readDictionary(path, nullptr, true); }),
              refused + "Protected database, invalid password");
  }
  provider->answers["db.qxdb"] = "s3cret";
  auto dict = qel::readDictionary(path, nullptr, true);
  EXPECT_TRUE(dict->isProtected());
  EXPECT_EQ(provider->asked.back(), "db.qxdb");  // the file name, without its folder

  // Saving keeps the password, asks for nothing and refreshes the engine version.
  provider->asked.clear();
  auto message = readMessage(path);
  message.set_engine_version("old");
  qel::write_proto(path, message);
  dict->root()->setLabel("relabelled");
  qel::saveDictionary(dict, folder / "copy.qxdb");
  EXPECT_TRUE(provider->asked.empty());
  const auto copy = readMessage(folder / "copy.qxdb");
  EXPECT_EQ(copy.password(), stored);
  EXPECT_EQ(copy.engine_version(), qel::version());
  EXPECT_EQ(copy.entities().at("persona").sha256(), message.entities().at("persona").sha256());
  EXPECT_NE(copy.dictionary().find("relabelled"), std::string::npos);
  provider->answers["copy.qxdb"] = "s3cret";
  auto reopened = qel::readDictionary(folder / "copy.qxdb", nullptr, true);
  EXPECT_EQ(reopened->root()->label(), "relabelled");

  // An unprotected database asks no provider.
  provider->asked.clear();
  Folder plain("qxdb_password_plain");
  qel_set_config(std::make_shared<ConfigWith>(provider));
  qel::readDictionary(writeDb(plain), nullptr, true);
  EXPECT_TRUE(provider->asked.empty());
  qel_set_config(nullptr);
}

TEST(QxdbDescriptor, DataFilesLieInTheMessagesFolder) {
  Folder folder("qxdb_folder");
  const std::string path = writeDb(folder);
  fs::create_directories(folder / "data");
  for (const char* f : {"db000.tsfx", "db001.tsfx"}) fs::rename(folder / f, folder / (std::string("data/") + f));
  auto message = readMessage(path);
  message.set_path(folder / "data");
  qel::write_proto(path, message);
  auto dict = qel::readDictionary(path, nullptr, true);
  EXPECT_EQ(dict->filePath(), folder / "data");
  auto* p = static_cast<TQelEntityInternalTsfx*>(dict->findEntity("persona"));
  static_cast<TQelEntityInternalTsfx*>(dict->root().get())->open();
  p->open();
  EXPECT_EQ(p->rows(), 3);
  // A file of the same name in the current folder is not taken instead.
  const fs::path previous = fs::current_path();
  fs::current_path(folder.path);
  std::ofstream("db001.tsfx") << "decoy";
  p->close();
  EXPECT_NO_THROW(p->open());
  fs::current_path(previous);
}

TEST(QxdbDescriptor, Refusals) {
  Folder folder("qxdb_refusals");
  const std::string path = writeDb(folder);
  const auto good = readMessage(path);
  auto rewrite = [&](const std::function<void(qel::qxdb::Qxdb&)>& change) {
    auto message = good;
    change(message);
    qel::write_proto(folder / "bad.qxdb", message);
    return folder / "bad.qxdb";
  };
  // Every refusal is a datasource failure; those of the reader name the descriptor.
  auto open = [&](const std::string& p) {
    return thrown<qel::datasource_exception>([&] { qel::readDictionary(p, nullptr, true); });
  };
  auto refused = [](const std::string& p) { return "dictionary [" + p + "] cannot be read: "; };

  EXPECT_EQ(open(folder / "none.qxdb"), "dictionary file [" + folder / "none.qxdb" + "] not found");
  std::ofstream(folder / "short.qxdb") << "QXD";
  EXPECT_EQ(open(folder / "short.qxdb"), refused(folder / "short.qxdb") + "Invalid magic bytes!!");
  std::ofstream(folder / "garbage.qxdb") << "QXDB" << std::string(40, 'x');
  // Decryption fails.
  EXPECT_THROW(qel::readDictionary(folder / "garbage.qxdb", nullptr, true), qel::datasource_exception);
  std::ofstream(folder / "noproto.qxdb") << "QXDB" << qel::encrypt("\xff\xff\xff", qel::engineKeyText());
  EXPECT_EQ(open(folder / "noproto.qxdb"), refused(folder / "noproto.qxdb") + "Error leyendo diccionario PROTOBUF");
  EXPECT_EQ(open(rewrite([](auto& m) { m.mutable_entities()->erase("persona"); })),
            refused(folder / "bad.qxdb") + "Metadata no found for 'Persona'");
  for (const std::string bad : {"../db001.tsfx", "/tmp/db001.tsfx", "data/db001.tsfx", "..", "a\\b"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(open(rewrite([&](auto& m) { (*m.mutable_entities())["persona"].set_path(bad); })),
              refused(folder / "bad.qxdb") + "Invalid data file [" + bad +
                  "] for entity 'Persona': only a file name in the database's folder is accepted");
  }
  // A dictionary text the schema refuses: empty with a context, thrown without.
  const std::string schemaRefused =
      rewrite([](auto& m) { m.set_dictionary(R"({"metadata": {}, "root": {"nam": 1}})"); });
  _validation_context ctx;
  EXPECT_EQ(qel::readDictionary(schemaRefused, &ctx, true), nullptr);
  EXPECT_FALSE(ctx.valid());
  EXPECT_THROW(qel::readDictionary(schemaRefused, nullptr, true), qel::datasource_exception);
  // Writing where no file can be made throws.
  auto message = good;
  EXPECT_EQ(thrown([&] { qel::write_proto(folder / "missing/x.qxdb", message); }),
            "Can't open file [" + folder / "missing/x.qxdb" + "] to write");
  auto dict = qel::readDictionary(path, nullptr, true);
  // For a host, as for qxprocess, that is a file its run could not write (status 4).
  EXPECT_EQ(thrown<qel::unwritten_exception>([&] { qel::saveDictionary(dict, folder / "missing/x.qxdb"); }),
            "Can't open file [" + folder / "missing/x.qxdb" + "] to write: No such file or directory");
}

// Hosts that opened one descriptor and each saved a variable all keep theirs: a save over the
// descriptor adds its variables to those that saves since the opening wrote, also when the hosts
// save at once (threads here, which take turns as processes do). The descriptor keeps its
// permissions, and no temporary or lock file is left beside it.
TEST(QxdbDescriptor, SavesIntoOneDescriptorKeepEachOthersVariables) {
  Folder folder("qxdb_save_turns");
  const std::string path = writeDb(folder);
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder.path)) files.push_back(entry.path().filename().string());
  auto withSaved = [&](const std::string& name) { return openWithSaved(path, "Persona", name, folder / (name + ".dat")); };
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);  // replaced, it stays private
  auto first = withSaved("A");
  auto second = withSaved("B");  // opened before the first saves
  qel::saveDictionary(first, "");
  qel::saveDictionary(second, "");
  std::vector<std::shared_ptr<TQelDictionary>> hosts;
  for (int i = 0; i < 8; ++i) hosts.push_back(withSaved("T" + std::to_string(i)));
  std::vector<std::string> failures(hosts.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < hosts.size(); ++i)
    threads.emplace_back([&, i] { failures[i] = thrown([&] { qel::saveDictionary(hosts[i], ""); }); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<std::string>(hosts.size(), "(nothing thrown)"));

  auto reread = qel::readDictionary(path, nullptr, true);
  for (const std::string name : {"A", "B", "T0", "T1", "T2", "T3", "T4", "T5", "T6", "T7"}) {
    TQelVariable* saved = reread->findVariable("Persona." + name);
    ASSERT_NE(saved, nullptr) << name;
    EXPECT_TRUE(saved->local());
    EXPECT_EQ(saved->fileName(), folder / (name + ".dat"));
  }
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::string> after;
  for (const auto& entry : fs::directory_iterator(folder.path)) after.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, files);
}

// Two hosts saving one name in two letter cases into records they share (an entity and its
// virtual entity): the second save would make a descriptor, or a JSON text, that opening
// refuses, so it is refused naming both, and what the first saved stays and opens.
TEST(QxdbDescriptor, SavesThatWouldGiveOneRecordTwoNamesAreRefused) {
  Folder folder("qxdb_save_clash");
  const std::string path = writeDb(folder);
  auto withSaved = [&](const std::string& entity, const std::string& name) {
    return openWithSaved(path, entity, name, folder / (name + ".dat"));
  };
  const std::string clash =
      "the saved variables of this dictionary and those stored since cannot both be kept: entity [Persona] has "
      "two variables named [D_Z] and [d_z], the second in its virtual entity [Extra]; names that differ only in "
      "letter case are the same name";
  auto first = withSaved("Persona", "D_Z");
  auto second = withSaved("Extra", "d_z");  // opened before the first saves
  auto third = withSaved("Extra", "d_z");
  qel::saveDictionary(first, "");
  qel::writeModifiedDictionary(*first, path);
  EXPECT_EQ(thrown<qel::unwritten_exception>([&] { qel::saveDictionary(second, ""); }), clash);
  EXPECT_EQ(qel::writeModifiedDictionary(*third, path).failure, "cannot be written: " + clash);
  for (const std::string& file : {path, path + ".json"}) {
    auto reread = qel::readDictionary(file, nullptr, true);
    EXPECT_NE(reread->findVariable("Persona.D_Z"), nullptr) << file;
    EXPECT_EQ(reread->findVariable("Extra.d_z"), nullptr) << file;
  }
}

// A descriptor opened through a link is saved into the file the link leads to, the link kept,
// under the lock that every path to that file takes.
TEST(QxdbDescriptor, SavedThroughALink) {
  Folder folder("qxdb_save_link");
  const std::string path = writeDb(folder);
  fs::create_directories(folder.path / "links");
  const std::string link = folder / "links/census.qxdb";
  fs::create_symlink(path, link);
  EXPECT_EQ(qel::dictionaryLockPath(link), qel::dictionaryLockPath(path));
  EXPECT_EQ(qel::dictionaryLockPath(folder / "links/../db.qxdb"), fs::canonical(path).string() + ".lock");

  auto dict = qel::readDictionary(link, nullptr, true);
  addSaved(*dict, "S", folder / "s.dat");
  qel::saveDictionary(dict, "");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(qel::readDictionary(path, nullptr, true)->findVariable("Persona.S"), nullptr);
  // One database, one JSON text: named after the file the link leads to, as the lock is.
  EXPECT_EQ(qel::modifiedDictionaryPath(*dict, link), fs::canonical(path).string() + ".json");
  qel::writeModifiedDictionary(*dict, link);
  EXPECT_EQ(listing(folder.path / "links"), std::vector<std::string>{"census.qxdb"});
  EXPECT_TRUE(fs::exists(path + ".json"));
}

// A writer that opened the database before another saved over one of the variables it read
// judges that variable by the stored descriptor, not by what it read: X, which it read, went
// when B saved Y into X's file, and it does not come back. Each save tells its host what it left
// out.
TEST(QxdbDescriptor, ASaveJudgesWhatItReadByWhatIsStoredNow) {
  Folder folder("qxdb_stale_read");
  const std::string path = writeDb(folder);
  const std::string file = folder / "x.par";
  auto before = qel::readDictionary(path, nullptr, true);  // never sees X
  auto first = qel::readDictionary(path, nullptr, true);
  addSaved(*first, "X", file);
  EXPECT_EQ(qel::saveDictionary(first, ""), std::vector<std::string>{});
  auto after = qel::readDictionary(path, nullptr, true);  // reads X
  addSaved(*before, "Y", file);
  const std::string dropped = "saved variable [Persona.X] is left out of descriptor [" + path + "]: its file [" + file +
                              "] now holds [Persona.Y]";
  EXPECT_EQ(qel::saveDictionary(before, ""), std::vector<std::string>{dropped});
  addSaved(*after, "Z", folder / "z.par");
  EXPECT_EQ(qel::saveDictionary(after, ""), std::vector<std::string>{dropped});
  auto reread = qel::readDictionary(path, nullptr, true);
  EXPECT_EQ(reread->findVariable("Persona.X"), nullptr);
  EXPECT_NE(reread->findVariable("Persona.Y"), nullptr);
  EXPECT_NE(reread->findVariable("Persona.Z"), nullptr);
}

// A descriptor whose dictionary no longer reads (the schema refuses it) is not written over
// without the saved variables it may list: the save is refused, naming it, and it stays.
TEST(QxdbDescriptor, DescriptorWhoseDictionaryCannotBeReadIsNotWrittenOver) {
  Folder folder("qxdb_stored_unreadable");
  const std::string path = writeDb(folder);
  auto dict = qel::readDictionary(path, nullptr, true);
  auto message = readMessage(path);
  message.set_dictionary(R"({"metadata": {}, "root": {"nam": 1}})");
  qel::write_proto(path, message);
  const std::string damaged = qel::readWholeBinFile(path);
  addSaved(*dict, "S", folder / "s.dat");
  const std::string error = thrown<qel::unwritten_exception>([&] { qel::saveDictionary(dict, ""); });
  EXPECT_TRUE(error.starts_with("Can't write file [" + path + "]: the dictionary it holds cannot be read (")) << error;
  EXPECT_EQ(qel::readWholeBinFile(path), damaged);
}

// Where the file system keeps no locks (flock: ENOLCK, EOPNOTSUPP), saves go on without one, as
// they did before there were locks; each says so once, naming the folder, and leaves no lock file.
TEST(QxdbDescriptor, SavesWhereNoFileLocksAreKept) {
  Folder folder("qxdb_no_locks");
  const std::string path = writeDb(folder);
  for (const int error : {ENOLCK, EOPNOTSUPP}) {
    SCOPED_TRACE(error);
    qel::test::failFlock(error);
    const std::string warning = "file locks cannot be taken in folder [" + folder.path.string() + "] (" +
                                std::strerror(error) + "): written without waiting for other writers";
    auto dict = qel::readDictionary(path, nullptr, true);
    addSaved(*dict, fmt::format("S{}", error), folder / fmt::format("s{}.dat", error));
    EXPECT_EQ(qel::saveDictionary(dict, ""), std::vector<std::string>{warning});
    EXPECT_EQ(qel::writeModifiedDictionary(*dict, path).warnings, std::vector<std::string>{warning});
    qel::test::resetFsFaults();
    EXPECT_NE(qel::readDictionary(path, nullptr, true)->findVariable(fmt::format("Persona.S{}", error)), nullptr);
    EXPECT_FALSE(fs::exists(path + ".lock"));
  }
}

// Writers of one JSON text take turns from reading it to replacing it: a second writer that
// comes while the first is about to move its text into place waits, then reads the first's
// text and keeps its variable. (The first is held at its move; the second is let go once it
// waits for the lock, or once it is done when it takes none, which then loses the first's.)
TEST(QxdbDescriptor, WritersOfTheJsonTextTakeTurnsFromReadingToReplacing) {
  Folder folder("qxdb_json_turns");
  const std::string path = writeDb(folder);
  auto first = qel::readDictionary(path, nullptr, true);
  auto second = qel::readDictionary(path, nullptr, true);
  addSaved(*first, "A", folder / "a.dat");
  addSaved(*second, "B", folder / "b.dat");

  std::mutex mutex;
  std::condition_variable changed;
  bool firstAtMove = false, secondWaits = false, secondDone = false, go = false;
  auto signal = [&](bool& flag) {
    const std::lock_guard<std::mutex> guard(mutex);
    flag = true;
    changed.notify_all();
  };
  auto waitFor = [&](const std::function<bool()>& ready) {
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, ready);
  };
  std::thread::id firstThread, secondThread;
  qel::test::beforeRename([&](const char*, const char* to) {
    if (std::this_thread::get_id() != firstThread || std::string(to) != path + ".json") return;
    signal(firstAtMove);
    waitFor([&] { return go; });
  });
  qel::test::beforeFlock([&] {
    if (std::this_thread::get_id() == secondThread) signal(secondWaits);
  });
  std::thread one([&] {
    firstThread = std::this_thread::get_id();
    qel::writeModifiedDictionary(*first, path);
  });
  waitFor([&] { return firstAtMove; });
  std::thread two([&] {
    secondThread = std::this_thread::get_id();
    qel::writeModifiedDictionary(*second, path);
    signal(secondDone);
  });
  waitFor([&] { return secondWaits || secondDone; });
  signal(go);
  one.join();
  two.join();
  qel::test::resetFsFaults();

  auto reread = qel::readDictionary(path + ".json", nullptr, true);
  EXPECT_NE(reread->findVariable("Persona.A"), nullptr);
  EXPECT_NE(reread->findVariable("Persona.B"), nullptr);
}

// The JSON text of a dictionary that JSON cannot hold (a label that is not UTF-8) is a file that
// cannot be written, not a fault of the engine; nothing is left beside the dictionary.
TEST(QxdbDescriptor, ModifiedDictionaryThatJsonCannotHold) {
  Folder folder("qxdb_json_unwritable");
  const std::string path = writeDb(folder);
  auto dict = qel::readDictionary(path, nullptr, true);
  dict->findVariable("Persona.AGE")->setLabel("Se\xF1or");
  EXPECT_EQ(qel::writeModifiedDictionary(*dict, path).failure,
            "cannot be written: [json.exception.type_error.316] invalid UTF-8 byte at index 3: 0x6F");
  EXPECT_FALSE(fs::exists(path + ".json"));
  EXPECT_FALSE(fs::exists(path + ".lock"));
}

TEST(QxdbDescriptor, ReaderByExtension) {
  Folder folder("qxdb_extension");
  writeDb(folder);
  fs::copy_file(folder / "db.qxdb", folder / "Census.QXDB");
  std::ofstream(folder / "census.Json") << kDict;
  EXPECT_NE(qel::readDictionary(folder / "Census.QXDB", nullptr, true), nullptr);
  auto json = qel::readDictionary(folder / "census.Json", nullptr, true);
  ASSERT_NE(json, nullptr);
  EXPECT_NE(json->findEntity("Persona"), nullptr);
  // Any other extension: the whole path and the extensions that are read.
  for (const std::string name : {"census.txt", "census", "census.qxdb.bak"})
    EXPECT_EQ(thrown<qel::datasource_exception>([&] { qel::readDictionary(folder / name, nullptr, true); }),
              "Invalid dictionary extension [" + folder / name + "]: the dictionaries read are .qxdb, .json and .dicx");
  // Not owned: releasing the pointer leaves the dictionary to the caller.
  TQelDictionary* raw = nullptr;
  {
    auto borrowed = qel::readDictionary(folder / "db.qxdb", nullptr, false);
    raw = borrowed.get();
  }
  EXPECT_EQ(raw->findEntity("Persona")->name(), "Persona");
  delete raw;
}

TEST(QxdbDescriptor, SavingOtherKindsAndNewDictionaries) {
  Folder folder("qxdb_save_new");
  EXPECT_EQ(thrown([] { qel::saveDictionary(nullptr, "x.qxdb"); }), "invalid dictionary type [null]");
  auto dict = qel::newDictionaryEx();
  ASSERT_NE(std::dynamic_pointer_cast<TQelDictionaryTsfx>(dict), nullptr);
  EXPECT_EQ(dict->root(), nullptr);
  EXPECT_EQ(thrown([&] { qel::saveDictionary(dict, ""); }), "The dictionary has no descriptor file to save to: give a path");
  qel::parseDictionaryJson(dict, kDict, nullptr);
  qel::saveDictionary(dict, folder / "fresh.qxdb");
  const auto message = readMessage(folder / "fresh.qxdb");
  EXPECT_EQ(message.version(), 100);
  EXPECT_EQ(message.entities().size(), 2u);
  EXPECT_EQ(message.entities().at("persona").population(), 0);
  auto reopened = qel::readDictionary(folder / "fresh.qxdb", nullptr, true);
  EXPECT_EQ(reopened->asString(), dict->asString());
}

}  // namespace
