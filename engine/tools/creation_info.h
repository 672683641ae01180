#pragma once
// Creation-info files: the JSON document that names a database to be created (name, output
// folder, source data file, password) and, entity by entity, what is generated. Validated
// against the creation-info schema (qel::schemas::configJsonSchema), then read into a
// TQelDatabaseCreationInfo. The text is never logged: it may hold the database password.
#include <memory>
#include <string>

#include "storage/creation_types.h"

struct _validation_context;

namespace qel {

// Validates and reads creation-info text. With a context, schema violations are added to it
// and the result is empty when the context holds an error (also one it held before); without
// one they throw qel::datasource_exception "Invalid document [...], please check the schema".
// Text that is not JSON throws qel::datasource_exception naming the byte where parsing failed
// (and no part of the text). An entity without "checkSequence" does not check its sequence; a
// later entity of the same name replaces an earlier one.
std::shared_ptr<TQelDatabaseCreationInfo> parseCreationInfo(const std::string& text, _validation_context* context);
// Reads the file (one that cannot be opened reads as empty text, which is no JSON) and parses
// it; a source file that does not exist throws qel::datasource_exception SE_0025 (code 8)
// naming it.
std::shared_ptr<TQelDatabaseCreationInfo> readCreationInfo(const std::string& path, _validation_context* context);

}  // namespace qel
