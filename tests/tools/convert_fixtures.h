#pragma once
// Databases and helpers for the database-tool tests: scratch folders under the test build tree,
// a tiny classic database written byte by byte, snapshots of folders, progress recorders.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/scalar.h>
#include <arrow/table.h>
#include <fmt/format.h>

#include "common/engine_dir.h"
#include "common/processes.h"
#include "foundation/crypto.h"
#include "tools/tool_support.h"

namespace tooltest {

namespace fs = std::filesystem;

// A fresh folder under the test build tree, removed afterwards; installs the default
// configuration and the error texts.
struct Folder : qel::test::EngineScratchDir {
  explicit Folder(const std::string& name) : EngineScratchDir(name, "tools_tmp") {}
};

inline void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Little-endian records (the machines the tests run on are little-endian).
template <typename T>
std::string records(const std::vector<T>& values) {
  std::string bytes(values.size() * sizeof(T), '\0');
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// The tiny classic database "<name>.dicx" in `folder`:
//   TOP (the root, no variables)
//     A  (2 records)  A_NUM lng [0, -1] missing -1; A_TXT chr(3) ["ab", ""]
//       C (1 record under each A)  C_AGE pck(7) [0, 127] missing 127
//     B  (no records)  B_X int
//     V  (virtual)  V_W dbl [2.5]
// No code stands for "not applicable" anywhere, so a 0 is always a valid value.
inline fs::path writeTiny(const fs::path& folder, const std::string& name = "Tiny") {
  auto variable = [](const char* kind, int size, const char* varName, const char* file, const char* missing) {
    std::string x = fmt::format("<variable><varDicChoice><datasetType>{}</datasetType>", kind);
    if (size) x += fmt::format("<datasetSize>{}</datasetSize>", size);
    x += fmt::format("</varDicChoice><name>{}</name><label>{}</label><filename>{}</filename>", varName, varName, file);
    if (missing) x += fmt::format("<missing>{}</missing>", missing);
    return x + "</variable>\n";
  };
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dictionary>\n<general><name>" + name +
                    "</name></general>\n<root><name>TOP</name><label>Top</label>\n";
  xml += "<entity><name>A</name><label>A</label><filename>a.ptr</filename>\n";
  xml += variable("lng", 0, "A_NUM", "a_num.lng", "-1");
  xml += variable("chr", 3, "A_TXT", "a_txt.chr", nullptr);
  xml += "<entity><name>C</name><label>C</label><filename>c.ptr</filename>\n";
  xml += variable("pck", 7, "C_AGE", "c_age.pck", "127");
  xml += "</entity>\n</entity>\n";
  xml += "<entity><name>B</name><label>B</label><filename>b.ptr</filename>\n";
  xml += variable("int", 0, "B_X", "b_x.int", nullptr);
  xml += "</entity>\n";
  xml += "<entity><name>V</name><label>V</label><isVirtual>true</isVirtual>\n";
  xml += variable("dbl", 0, "V_W", "v_w.dbl", nullptr);
  xml += "</entity>\n</root>\n</dictionary>\n";
  fs::create_directories(folder);
  writeBytes(folder / (name + ".dicx"), xml);
  writeBytes(folder / "a.ptr", records<int32_t>({0, 2}));
  writeBytes(folder / "a_num.lng", records<int32_t>({0, -1}));
  writeBytes(folder / "a_txt.chr", "ab    ");
  writeBytes(folder / "c.ptr", records<int32_t>({0, 1, 2}));
  writeBytes(folder / "c_age.pck", records<uint32_t>({(0u << 25) | (127u << 18)}));  // 7 bits each, first on top
  writeBytes(folder / "b.ptr", records<int32_t>({0, 0}));
  writeBytes(folder / "b_x.int", "");
  writeBytes(folder / "v_w.dbl", records<double>({2.5}));
  return folder / (name + ".dicx");
}

// The classic dictionary `dicx` with a virtual entity `name` inside the entity `parent` (a
// virtual one without children), after its variables: one 16-bit variable `variable` over `file`.
inline void addVirtualInside(const fs::path& dicx, const std::string& parent, const std::string& name,
                             const std::string& variable, const std::string& file) {
  std::string xml = readBytes(dicx);
  const size_t end = xml.find("</entity>", xml.find("<name>" + parent + "</name>"));
  xml.insert(end, fmt::format("<entity><name>{0}</name><label>{0}</label><isVirtual>true</isVirtual>\n"
                              "<variable><varDicChoice><datasetType>int</datasetType></varDicChoice>"
                              "<name>{1}</name><label>{1}</label><filename>{2}</filename></variable>\n</entity>\n",
                              name, variable, file));
  writeBytes(dicx, xml);
}

// Every file of a folder with its SHA-256, to tell that nothing was touched.
inline std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file())
      files[entry.path().filename().string()] =
          entry.file_size() ? qel::SHA256FromFile(entry.path().string()) : std::string("empty");
  return files;
}

using qel::test::endedProcess;

// Records the progress messages; answers true to the message `cancelAt`.
struct Progress {
  std::vector<std::string> messages;
  std::string cancelAt;
  TQelToolProgress callback() {
    return [this](void*, const std::string& message, int) {
      messages.push_back(message);
      return message == cancelAt;
    };
  }
};

// The values of a column of a table as texts ("null" for a null); empty when there is no such
// column.
inline std::vector<std::string> columnTexts(const arrow::Table& table, const std::string& name) {
  std::vector<std::string> out;
  auto column = table.GetColumnByName(name);
  if (!column) return out;
  for (const auto& chunk : column->chunks())
    for (int64_t i = 0; i < chunk->length(); ++i) out.push_back(chunk->GetScalar(i).ValueOrDie()->ToString());
  return out;
}

inline std::vector<std::string> columnNames(const arrow::Table& table) { return table.schema()->field_names(); }

}  // namespace tooltest
