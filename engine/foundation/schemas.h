#pragma once
// JSON Schema (draft-07) validation of user documents, and the two schemas the engine holds.
#include <string>
#include <string_view>

struct _validation_context;

namespace qel {

// The deepest nesting of arrays and objects accepted in a JSON document read from outside: the
// validator, the readers and the JSON library's copies and printing recurse once per level.
inline constexpr int JSON_MAX_DEPTH = 256;

// Throws qel::exception "JSON document [{name}] is nested deeper than 256 levels" (without the
// bracket when `name` is empty) when `text` nests arrays and objects deeper than JSON_MAX_DEPTH;
// brackets inside strings do not count. Call it before the text is parsed or validated.
void checkJsonDepth(std::string_view text, const std::string& name);

// Validates a JSON document against a JSON Schema, both given as text. Each problem reads
// "{JSON pointer}: {message}" (one per violation, the innermost one). With a context every
// problem is added to it as an error and nothing is thrown; without one, any problem throws
// qel::exception "Invalid document [{last problem}], please check the schema".
// Text that is not JSON throws the JSON library's parse error, and text nested too deep the
// error of checkJsonDepth, whatever the context.
void validateText(const std::string& document, const std::string& schema, _validation_context* context);
// The same for the JSON document in the file at `path` (an unreadable file is a parse error, as
// is one that is no regular file: it is never waited on).
void validateFile(const std::string& path, const std::string& schema, _validation_context* context);

namespace schemas {

// Creation-info documents (database creation requests).
std::string configJsonSchema();
// JSON dictionaries.
std::string dictionaryJsonSchema();

}  // namespace schemas
}  // namespace qel
