// Data-file tools: the schema listing of an entity data file and the CSV export of chosen
// columns, read back with Python's csv module and compared with the data file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <nlohmann/json.hpp>
#include <parquet/arrow/writer.h>
#include <parquet/properties.h>

#include "common/subprocess.h"
#include "common/thrown.h"
#include "convert_fixtures.h"
#include "foundation/dictionary.h"
#include "foundation/dictionary_io.h"
#include "foundation/entity.h"
#include "storage/parquet_props.h"
#include "tools/datafile_tools.h"
#include "tools/dicx_converter.h"

using namespace tooltest;
using Texts = std::vector<std::string>;

namespace {

template <typename Builder, typename T>
std::shared_ptr<arrow::Array> array(const std::vector<T>& values) {
  Builder builder;
  for (const auto& v : values) EXPECT_TRUE(builder.Append(v).ok());
  return builder.Finish().ValueOrDie();
}

class DataFile : public ::testing::Test {
 protected:
  // An entity data file as the engine writes them (required columns, the engine's key), with
  // column names that hold one another.
  DataFile() : dir("datafile"), file(dir / "ent001.tsfx") {
    auto schema = arrow::schema({arrow::field("sex", arrow::int64(), false), arrow::field("age", arrow::int64(), false),
                                 arrow::field("se", arrow::int64(), false),
                                 arrow::field("agegroup", arrow::utf8(), false), arrow::field("w", arrow::float64(), false),
                                 arrow::field("ok", arrow::boolean(), false), arrow::field("name", arrow::utf8(), false)});
    auto table = arrow::Table::Make(
        schema, {array<arrow::Int64Builder>(std::vector<int64_t>{1, 2, 1}),
                 array<arrow::Int64Builder>(std::vector<int64_t>{30, 7, 65}),
                 array<arrow::Int64Builder>(std::vector<int64_t>{9, 9, 9}),
                 array<arrow::StringBuilder>(std::vector<std::string>{"30-39", "0-9", "65+"}),
                 array<arrow::DoubleBuilder>(std::vector<double>{1.5, 0.1, 1e-7}),
                 array<arrow::BooleanBuilder>(std::vector<bool>{true, false, true}),
                 array<arrow::StringBuilder>(std::vector<std::string>{"Ana, \"la\" grande", "José\nda Silva", ""})});
    auto sink = arrow::io::FileOutputStream::Open(file).ValueOrDie();
    EXPECT_TRUE(parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), sink, 1024, qel::qxdbWriteProps()).ok());
    EXPECT_TRUE(sink->Close().ok());
  }

  // The CSV's header and rows as Python's csv module reads them, checked against the data file.
  nlohmann::json readBack(const std::string& csv) {
    const std::string script = std::string(QEL_SOURCE_DIR) + "/tests/tools/datafile_csv_check.py";
    auto r = qel::test::runCommand(fmt::format("{} {} {} {} {}", qel::test::shellQuote(QEL_PYTHON),
                                               qel::test::shellQuote(script), qel::test::shellQuote(file),
                                               qel::test::shellQuote(qel::engineKeyText()), qel::test::shellQuote(csv)));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return nlohmann::json::parse(r.output);
  }

  // The header line of a CSV file, without quotes.
  static std::string header(const std::string& csv) {
    std::string line = readBytes(csv).substr(0, readBytes(csv).find('\n'));
    line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
    return line;
  }

  Folder dir;
  std::string file;
};

TEST_F(DataFile, SchemaListing) {
  EXPECT_EQ(qel::dumpSchema(file),
            "sex: int64 not null\nage: int64 not null\nse: int64 not null\nagegroup: string not null\n"
            "w: double not null\nok: bool not null\nname: string not null\n");
}

TEST_F(DataFile, SchemaOfConvertedEntities) {
  const auto source = writeTiny(dir.path / "src");
  qel::convertDicxToQxdb(nullptr, source.string(), "", true, [](void*, const std::string&, int) { return false; });
  auto dict = qel::readDictionary((dir.path / "src" / "Tiny.qxdb").string(), nullptr, true);
  // Pointer columns first, then the SDC column, then the variables.
  EXPECT_EQ(qel::dumpSchema(dict->findEntity("A")),
            "c@ptr: int32 not null\na@sdc: double not null\na_num: int64 not null\na_txt: string not null\n");
  EXPECT_EQ(qel::dumpSchema(dict->root().get()), "a@ptr: int32 not null\nb@ptr: int32 not null\nv_w: double not null\n");
  // The entity overload exports the entity's own file, with the built-in key text itself.
  const std::string csv = dir / "a.csv";
  qel::entityToCvs(qel::engineKeyText(), dict->findEntity("A"), csv, "a_num a_txt");
  EXPECT_EQ(readBytes(csv), "\"a_num\",\"a_txt\"\n0,\"ab\"\n-1,\"\"\n");
}

TEST_F(DataFile, CsvOfEveryColumnReadsBackAsTheData) {
  if (!qel::test::pythonHasModules("csv json pyarrow.parquet pyarrow.parquet.encryption")) GTEST_SKIP() << "no pyarrow";
  const std::string csv = dir / "all.csv";
  qel::entityToCvs(qel::engineKeyText(), file, csv, "--all--");
  const auto back = readBack(csv);
  EXPECT_EQ(back["header"], (Texts{"sex", "age", "se", "agegroup", "w", "ok", "name"}));
  EXPECT_EQ(back["rows"], 3);
  EXPECT_EQ(back["differ"], Texts{});
}

TEST_F(DataFile, ColumnsAreChosenByWholeNamesInFileOrder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sex,age", "sex,age"},   {"age sex", "sex,age"},  {"se", "se"},         {" AGE ,, ", "age"},
      {"name\tsex", "sex,name"}, {"agegroup", "agegroup"}, {"w,ok", "w,ok"},
  };
  for (const auto& [columns, expected] : cases) {
    const std::string csv = dir / "some.csv";
    qel::entityToCvs(qel::engineKeyText(), file, csv, columns);
    EXPECT_EQ(header(csv), expected) << "[" << columns << "]";
  }
}

TEST_F(DataFile, FailuresLeaveTheOutputAsItWas) {
  const std::string csv = dir / "kept.csv";
  writeBytes(csv, "old");
  // Refused as a file that cannot be read as asked: a name that is no column.
  EXPECT_EQ(qel::test::thrown<qel::datasource_exception>(
                [&] { qel::entityToCvs(qel::engineKeyText(), file, csv, "sex,sexo"); }),
            fmt::format("invalid column name [sexo] in entity [{}]", file));
  // A text that names no column.
  for (const char* columns : {"", " , "})
    EXPECT_EQ(qel::test::thrown<qel::datasource_exception>(
                  [&] { qel::entityToCvs(qel::engineKeyText(), file, csv, columns); }),
              fmt::format("no column was selected: [{}] names no column of [{}]", columns, file));
  // A key that does not open the file.
  EXPECT_NE(qel::test::thrown<qel::datasource_exception>(
                [&] { qel::entityToCvs(qel::base64Encode(std::string(16, 'k')), file, csv, "sex"); }),
            "(nothing thrown)");
  EXPECT_EQ(readBytes(csv), "old");
  // An output folder that does not exist.
  const std::string nowhere = dir / "missing/out.csv";
  EXPECT_EQ(qel::test::thrown<qel::exception>([&] { qel::entityToCvs(qel::engineKeyText(), file, nowhere, "sex"); }),
            fmt::format("Can't write file [{}]: No such file or directory", nowhere));
  EXPECT_FALSE(fs::exists(dir.path / "missing"));
  // Only the data file and the kept output remain: no temporary is left.
  EXPECT_EQ(snapshot(dir.path).size(), 2u);
  // A good export replaces the old output.
  qel::entityToCvs(qel::engineKeyText(), file, csv, "se");
  EXPECT_EQ(readBytes(csv), "\"se\"\n9\n9\n9\n");
}

// The output is written where a link leads (the link stays); a FIFO (as a device) is written
// where it is, never replaced by a file; a folder is refused, naming it.
TEST_F(DataFile, CsvGoesWhereTheOutputLeads) {
  const std::string expected = "\"se\"\n9\n9\n9\n";
  writeBytes(dir / "target.csv", "old");
  fs::create_symlink(dir.path / "target.csv", dir.path / "link.csv");
  qel::entityToCvs(qel::engineKeyText(), file, dir / "link.csv", "se");
  EXPECT_TRUE(fs::is_symlink(dir.path / "link.csv"));
  EXPECT_EQ(readBytes(dir / "target.csv"), expected);

  // The FIFO's reader is there first (the text fits the pipe), and finds it whole.
  const std::string fifo = dir / "pipe.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  qel::entityToCvs(qel::engineKeyText(), file, fifo, "se");
  char piped[256];
  const ssize_t n = ::read(reader, piped, sizeof piped);
  ::close(reader);
  EXPECT_EQ(std::string(piped, static_cast<size_t>(std::max<ssize_t>(n, 0))), expected);
  EXPECT_TRUE(fs::is_fifo(fifo));

  fs::create_directories(dir.path / "folder.csv");
  EXPECT_EQ(qel::test::thrown<qel::exception>([&] { qel::entityToCvs(qel::engineKeyText(), file, dir / "folder.csv", "se"); }),
            "Can't write file [" + dir / "folder.csv" + "]: Is a directory");
  EXPECT_EQ(snapshot(dir.path).size(), 3u);  // the data file, the target and the link to it: no temporary
}

}  // namespace
