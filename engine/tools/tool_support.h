#pragma once
// What the database tools share: the progress callback and its cancellation, the columns and
// times of their report datasets, and reading a variable or opening an entity within a scope.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "foundation/entity.h"
#include "foundation/names.h"
#include "storage/variable_internal.h"

class TQelDataset;

// Progress of conversion and consolidation: called with (user data, message, 0) before each
// step; a true answer cancels.
using TQelToolProgress = std::function<bool(void*, const std::string&, int)>;

namespace qel::tools {

// One message to `progress`; a true answer throws qel::exception "Canceled". An empty function
// throws std::bad_function_call.
void notify(const TQelToolProgress& progress, void* userData, const std::string& message);

struct ReportColumn {
  const char* name;
  const char* caption;
  eVarType type;
};

// Initialises `report` with an empty option map, adds the columns in order (empty group, no
// role) and creates it.
void createReport(TQelDataset& report, std::initializer_list<ReportColumn> columns);

// Calendar time in seconds since 1970-01-01 UTC.
int64_t epochSeconds();

// "time.start", "time.end" (now) and "time.duration".
void addTimes(TQelDataset& report, int64_t start);

// Reads a variable for the life of the object: beginRead now, endRead however it ends.
class ReadScope {
 public:
  explicit ReadScope(TQelVariableInternal* variable) : variable_(variable) { variable_->beginRead(); }
  ~ReadScope() { variable_->endRead(); }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  TQelVariableInternal* variable_;
};

// Opens an entity for the life of the object: open now, close however it ends.
class OpenScope {
 public:
  explicit OpenScope(TQelEntity* entity) : entity_(entity) { entity_->open(); }
  ~OpenScope() { entity_->close(); }
  OpenScope(const OpenScope&) = delete;
  OpenScope& operator=(const OpenScope&) = delete;

 private:
  TQelEntity* entity_;
};

}  // namespace qel::tools
