#include "foundation/plugins.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "foundation/datasource.h"
#include "foundation/exporter.h"
#include "foundation/log.h"
#include "foundation/platform.h"
#include "foundation/sdc.h"
#include "foundation/utils.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kEntryPoint = "qelvora_plugin_init";
constexpr const char* kExtension = ".so";

using PluginList = std::vector<std::shared_ptr<qel::platform::DynamicLibrary>>;

// Never destroyed: at process end the registries may still hold objects whose code lives in a
// plug-in, so the libraries stay mapped until the process is gone.
PluginList& qel_plugins() {
  static PluginList* plugins = new PluginList();
  return *plugins;
}

// Entries in every registry; registries only grow between two clears.
size_t registrations() {
  return qel::listExporters().size() + qel::listDatasources().size() + qel::sdc::algorithmCount();
}

// A relative folder never depends on the folder the host happens to run in.
std::string pluginFolder(const std::string& folder) {
  fs::path path(folder);
  if (path.is_absolute()) return path.lexically_normal().string();
  std::string base = qel::platform::engineLibraryFolder();
  if (base.empty()) return {};
  return (fs::path(base) / path).lexically_normal().string();
}

}  // namespace

namespace qel {

int64_t load_plugins(const std::string& folder, std::string* warning) {
  log::debug(true, "Loading plugins from directory [{}]", folder);
  std::string resolved = pluginFolder(folder);
  if (resolved.empty()) {
    log::error("Plugin folder [{}] is relative and the engine library's folder is unknown", folder);
    return static_cast<int64_t>(qel_plugins().size());
  }
  // A folder that is not there holds no plug-ins; one that cannot be read (a disk error, its
  // permissions) is said to hold none, as a plug-in that cannot be loaded is skipped.
  std::vector<std::string> paths;
  std::error_code ec;
  if (fs::is_directory(resolved, ec))
    for (fs::directory_iterator it(resolved, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == kExtension) paths.push_back(it->path().string());
  if (ec && !noSuchFile(ec)) {
    const std::string text =
        fmt::format("the plug-in folder '{}' cannot be read ({}); no plug-in is loaded", resolved, ec.message());
    log::error("{}", text);
    if (warning) *warning = text;
    return static_cast<int64_t>(qel_plugins().size());
  }
  for (const std::string& path : paths) {
    if (!fs::is_regular_file(path, ec)) continue;  // a folder named "x.so" is not a library
    log::debug(true, "Loading plugin: [{}]", path);
    std::shared_ptr<platform::DynamicLibrary> library;
    size_t before = registrations();
    try {
      library = std::make_shared<platform::DynamicLibrary>(path);
      auto init = reinterpret_cast<void (*)()>(library->symbol(kEntryPoint));
      log::debug(false, "Initializing plugin: [{}]", path);
      init();
      qel_plugins().push_back(library);
    } catch (const std::exception& e) {
      log::debug(true, "Error loading plugin {}: {}", path, e.what());
      // What it registered before failing must not point into unloaded code.
      if (library && registrations() != before) qel_plugins().push_back(library);
    }
  }
  return static_cast<int64_t>(qel_plugins().size());
}

void unload_plugins() { qel_plugins().clear(); }

}  // namespace qel
