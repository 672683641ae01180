#pragma once
// Plug-in libraries: every ".so" file directly in the plug-in folder is loaded and its
// "qelvora_plugin_init" is called; the plug-in registers exporters, data sources or
// disclosure-control algorithms through the engine's registry functions.
#include <cstdint>
#include <string>

namespace qel {

// Loads the plug-ins of `folder` (a relative folder is taken from the engine library's own
// folder) and returns the number of libraries held afterwards, earlier ones included. A file that
// cannot be loaded, lacks the entry point or whose entry point throws is logged and skipped. A
// folder that is not there loads nothing; one that cannot be read (a disk error, its permissions)
// loads nothing either, and `warning` (when given) names it and the reason.
int64_t load_plugins(const std::string& folder, std::string* warning = nullptr);

// Unloads every held library. Empty the registries first: their entries may live in a plug-in.
void unload_plugins();

}  // namespace qel
