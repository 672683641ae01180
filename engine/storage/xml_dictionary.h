#pragma once
// Reading classic XML dictionaries (".dicx") and validating XML documents against an XML Schema.
// Documents are parsed without entity substitution, DTD loading or network access.
#include <memory>
#include <string>

#include "foundation/exception.h"

class TQelDictionaryDicx;

namespace qel {

// The XML Schema of classic dictionaries, relative to the working folder.
inline constexpr const char* DICX_SCHEMA_FILE = "schemas/qel7dicx.xsd";

// Reads a classic dictionary. With a context, the file is first validated against the schema;
// an invalid file gives an empty pointer. With `own` the pointer deletes the dictionary.
// The dictionary's file name and folder are the path made absolute against the working folder.
// Throws qel::datasource_exception with SE_1003 for a missing file, "file [{path}] cannot be read:
// {reason}" for one that cannot be opened or is no regular file (never waited on), and "Failed to
// parse {path}: {reason}" for a file that does not parse;
// "Can't create variable" for a variable without storage, and an error naming the element and
// the variable for a number that does not read or fit (32 bits for sizes and tags).
std::shared_ptr<TQelDictionaryDicx> readDictionaryXml(const std::string& path, _validation_context* context,
                                                      bool own);

// The schema checker's messages go to the context (errors and warnings).
void validateXmlSchemaFile(const std::string& xmlPath, const std::string& schemaPath, _validation_context* context);
void validateXmlSchemaText(const std::string& xmlText, const std::string& schemaPath, _validation_context* context);

}  // namespace qel
