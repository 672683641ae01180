/*
 * Starts and stops the engine's shared services in a fixed order and reports what the engine is
 * built with. init installs the configuration and then works from config(). It records in
 * startWarning why the log or the plug-ins were skipped, registers the built-in data source, SDC
 * processor and exporters before loading plug-ins, and starts OpenSSL last; initWarning hands that
 * text back. destroy empties the registries before unloading plug-ins and only then drops the
 * configuration.
 */
#include "foundation/engine.h"

#include <arrow/config.h>
#include <arrow/util/config.h>
#include <boost/version.hpp>
#include <libxml/parser.h>
#include <libxml/xmlversion.h>
#include <openssl/crypto.h>
#include <openssl/opensslv.h>
#include <parquet/parquet_version.h>
#include <RuntimeMetaData.h>

#include <fmt/format.h>

#include "export/csv_exporter.h"
#include "export/json_exporter.h"
#include "export/sidra_exporter.h"
#include "foundation/config.h"
#include "foundation/datasource.h"
#include "foundation/error_codes.h"
#include "foundation/exception.h"
#include "foundation/exporter.h"
#include "foundation/log.h"
#include "foundation/messages.h"
#include "foundation/plugins.h"
#include "foundation/sdc.h"
#include "tabulation/sdc_rr4.h"
#include "tools/cspro_datasource.h"

namespace qel {

namespace {
constexpr int kMajor = 1, kMinor = 0, kPatch = 0;
constexpr const char* kRelease = "RC1";
#if defined(__linux__) && defined(__x86_64__)
constexpr const char* kPlatform = "Linux64";  // the 64-bit build of this platform, as "Win64" is elsewhere
#else
constexpr const char* kPlatform = "Unknown";
#endif

// Assigned, not appended, by each init, so it holds the warnings of the last start-up only.
std::string startWarning;  // of the last start-up: the log folder, the plug-in folder
}  // namespace

void init(std::shared_ptr<TQelConfig> configuration) {
  qel_set_config(std::move(configuration));
  // Read back through config() because the argument has been moved away and may have been empty.
  std::shared_ptr<TQelConfig> cfg = config();
  startWarning = cfg->logs_enabled() ? init_logger(cfg->logs_folder()) : std::string();

  log::info(true, "intitializing libxml");
  xmlInitParser();
  log::info(true, "intitializing error-table");
  init_error_table();
  log::info(true, "intitializing msg-table");
  init_msgs_table();

  log::info(true, "registering cspro datasource");
  register_datasource_cspro();

  log::info(true, "intitializing sdc RR4 processor");
  register_sdc_rr4();
  register_exporter_csv();
  register_exporter_json();
  register_exporter_sidra();

  log::info(true, "intitializing plugins");
  std::string plugins;
  if (cfg->plugins_load()) load_plugins(cfg->plugins_folder(), &plugins);
  // Joins the two warnings: a log warning "L" and a plug-in warning "P" give "L; P"; a plug-in
  // warning alone stands without the separator.
  if (!plugins.empty()) startWarning += (startWarning.empty() ? "" : "; ") + plugins;

  log::info(true, "initializing openssl");
  // Either call not returning 1 ends init with an exception; everything started above stays
  // started.
  if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1 ||
      OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr) != 1)
    throw exception("OpenSSL start-up failed");
}

std::string initWarning() { return startWarning; }

void destroy() {
  log::info(true, "destroying dataset registry");
  log::info(true, "destroying datasource registry");
  datasourceRegisterClear();
  log::info(true, "destroying exporter registry");
  exporterRegisterClear();
  sdc::deregisterAll();
  log::info(true, "unloading plugins");
  // Only after the registries are empty: their entries may live in a plug-in.
  std::shared_ptr<TQelConfig> cfg = config();
  // The plug-in flag is read before qel_destroy_config drops the configuration, and an absent
  // configuration skips the unloading.
  if (cfg && cfg->plugins_load()) unload_plugins();
  qel_destroy_config();
  xmlCleanupParser();
}

// kMajor, kMinor, kPatch and kRelease give "1.0.0-RC1"; __DATE__ is the day this file was
// compiled, not the day it runs.
std::string version() {
  return fmt::format("QelEngine {}.{}.{}-{} - {}, compiled by '{}' on '{}'", kMajor, kMinor, kPatch,
                     kRelease, kPlatform, QEL_COMPILER_ID, __DATE__);
}

std::string banner() { return qel_logo_data(); }

std::string info() {
  const arrow::BuildInfo& arrowBuild = arrow::GetBuildInfo();
  std::string text = version() + "\n";
  text += fmt::format("  Boost version      : {}\n", BOOST_LIB_VERSION);
  // Arrow and ANTLR show both the version compiled against and the one loaded at run time, so a
  // mismatched shared library shows up here.
  text += fmt::format("  Arrow version      : Compiled with '{}', running on {} ({})\n", ARROW_VERSION_STRING,
                      arrowBuild.version_string, arrowBuild.full_so_version);
  text += fmt::format("  Parquet version    : Compiler with '{}'\n", CREATED_BY_VERSION);
  text += fmt::format("  Antlr version      : Compiled with '{}', running on {}\n", QEL_ANTLR_VERSION,
                      antlr4::RuntimeMetaData::getRuntimeVersion());
  text += fmt::format("  LibXml2 version    : Compiled with '{}'\n", LIBXML_DOTTED_VERSION);
  text += fmt::format("  Fmt version        : Compiled with '{}'\n", FMT_VERSION);
  text += fmt::format("  OpenSSL version    : Compiled with '{}'\n", OPENSSL_VERSION_TEXT);
  text += "Datasources\n";
  // Type names are left-aligned in 16 columns; a longer one pushes its description right rather
  // than being cut.
  for (TQelDatasourcePluginApi* source : listDatasources())
    text += fmt::format("  {:<16} {}\n", source->type(), source->description());
  text += "Exporters\n";
  for (const auto& exporter : listExporters())
    text += fmt::format("  {:<16} {}\n", exporter->type(), exporter->description());
  return text;
}

}  // namespace qel
