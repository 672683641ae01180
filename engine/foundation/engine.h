#pragma once
// Engine start-up, information and shut-down.
#include <memory>
#include <string>

class TQelConfig;

namespace qel {

// Installs the configuration (empty: the defaults), starts the log, the XML parser and the
// tables, registers the built-in types, loads the plug-ins and starts OpenSSL. A step that
// throws ends it; the steps before stay done.
void init(std::shared_ptr<TQelConfig> config);

// Why the last init went on without its log file, or without plug-ins, naming the folder and
// the reason (the host shows it as it sees fit; both joined by "; "); "" when the log file is
// in use or logs are off, and the plug-in folder could be read or is not there.
std::string initWarning();

// Empties the registries, unloads the plug-ins, drops the configuration and stops the XML
// parser. The tables, the logger and OpenSSL stay.
void destroy();

// "QelEngine 1.0.0-RC1 - {platform}, compiled by '{compiler}' on '{date}'".
std::string version();

// The start-up banner (ASCII art, lines ended by CR LF).
std::string banner();

// The version, the library versions, and the registered data sources and exporters.
std::string info();

}  // namespace qel
