#pragma once
// Printing the outputs of a session as text tables.
#include <memory>

class TQelExporter;
class TQelSession;

// A new exporter of type "TXT" (a plug-in's), else of type "CSV" writing real numbers with six
// significant digits; the second failure is thrown.
std::shared_ptr<TQelExporter> getExporter();

// Every output that has a dataset: its header lines, then its table; "No output." when the
// session has none. Exceptions of the exporters pass to the caller.
void vqlc_print_outputs(std::shared_ptr<TQelSession> session, bool raw);
