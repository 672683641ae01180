/*
 * Holds a dataset as one Arrow table built record by record. Each field keeps a current value and
 * a column builder: insert clears the values, the caller sets them, post appends one row to every
 * builder, and finalize turns the builders into the table. setTable keeps one flat array per
 * column, matched to fields_ by position, which next, the typed cell readers, columnData and the
 * compute helpers (minMax, distinctValues, sort) all read. sort replaces the table through
 * setTable in the same way.
 */
#include "foundation/arrow_dataset.h"

#include <arrow/api.h>
#include <arrow/array/concatenate.h>
#include <arrow/compute/api.h>
#include <arrow/compute/initialize.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <variant>

#include <fmt/format.h>

#include "foundation/exception.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every Arrow failure ends the operation as a dataset error.
void check(const arrow::Status& status) {
  // Turns an Arrow status into a dataset_exception whose message is the status text.
  if (!status.ok()) throw qel::dataset_exception(status.ToString());
}

template <typename T>
T checked(arrow::Result<T> result) {
  // Reads the value only after the status has passed, so the unchecked read never meets an error
  // result.
  check(result.status());
  return std::move(result).ValueUnsafe();
}

// Functions beyond Arrow's core kernels need the compute module registered once per process.
void computeReady() {
  // The static holds the first call's status, so Initialize runs once per process; a failure is
  // thrown again on every later call.
  static const arrow::Status status = arrow::compute::Initialize();
  check(status);
}

// A cast of NaN or of a value outside the 64-bit range is undefined: refuse it.
int64_t truncate(double value) {
  // NaN fails both comparisons and is refused with the out-of-range values; the range is [-2^63,
  // 2^63), so -9223372036854775808.0 passes and 9223372036854775808.0 throws.
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
    throw std::out_of_range("truncate");
  return static_cast<int64_t>(value);
}

// Types without an Arrow form become the null type, matching the NullBuilder that the field gets.
std::shared_ptr<arrow::DataType> arrowType(eVarType type) {
  switch (type) {
    case VT_INTEGER: return arrow::int64();
    case VT_REAL: return arrow::float64();
    case VT_STRING: return arrow::utf8();
    case VT_BOOLEAN: return arrow::boolean();
    default: return arrow::null();
  }
}

// The variant alternative a field of this type must hold when posted; -1 for no column data.
int expectedAlternative(eVarType type) {
  // The index matches qel_variant's alternatives as post reads them: 0 is int64_t, 1 is double, 2
  // is std::string. A boolean travels as the integer 0 or 1.
  switch (type) {
    case VT_INTEGER:
    case VT_BOOLEAN: return 0;
    case VT_REAL: return 1;
    case VT_STRING: return 2;
    default: return -1;
  }
}

// One array per column: the tables we make hold one chunk, but compute results may not.
std::shared_ptr<arrow::Array> oneArray(const arrow::ChunkedArray& column) {
  // A single chunk is returned as it is; several chunks are joined by Concatenate into one new
  // array, and no chunks give an empty array of the column's type.
  if (column.num_chunks() == 1) return column.chunk(0);
  if (column.num_chunks() == 0) return checked(arrow::MakeEmptyArray(column.type()));
  return checked(arrow::Concatenate(column.chunks()));
}

// Unchecked downcasts: callers switch on the field type or the array's type id first.
const arrow::Int64Array& asInt64(const arrow::Array& a) { return static_cast<const arrow::Int64Array&>(a); }
const arrow::DoubleArray& asDouble(const arrow::Array& a) { return static_cast<const arrow::DoubleArray&>(a); }
const arrow::StringArray& asUtf8(const arrow::Array& a) { return static_cast<const arrow::StringArray&>(a); }

[[noreturn]] void invalidColumnType() { throw qel::exception("Invalid column type."); }
[[noreturn]] void invalidFieldType() { throw std::runtime_error("Invalid field type."); }

}  // namespace

// --- field ---

TQelArrowDatasetField::TQelArrowDatasetField(const std::string& name, const std::string& caption,
                                             const std::string& group, eVarType type,
                                             eDatasetFieldSource source)
    : name_(name), caption_(caption), group_(group), type_(type), fieldType_(source) {
  // Every field owns its own builder, so each field becomes one column of the table in finalize.
  arrow::MemoryPool* pool = arrow::default_memory_pool();
  switch (type) {
    case VT_INTEGER: builder_ = std::make_shared<arrow::Int64Builder>(pool); break;
    case VT_REAL: builder_ = std::make_shared<arrow::DoubleBuilder>(pool); break;
    case VT_STRING: builder_ = std::make_shared<arrow::StringBuilder>(pool); break;
    case VT_BOOLEAN: builder_ = std::make_shared<arrow::BooleanBuilder>(pool); break;
    // A field without a usable type still keeps its column position: all nulls.
    default: builder_ = std::make_shared<arrow::NullBuilder>(pool); break;
  }
}

TQelArrowDatasetField::~TQelArrowDatasetField() = default;

// value_.value() throws std::bad_optional_access on a null value. A string is parsed with
// std::stoi, so text that is not a number throws from there.
int64_t TQelArrowDatasetField::asInteger() const {
  switch (type_) {
    case VT_INTEGER:
    case VT_BOOLEAN: return std::get<int64_t>(value_.value());
    case VT_REAL: return truncate(std::get<double>(value_.value()));
    case VT_STRING: return std::stoi(std::get<std::string>(value_.value()));
    default: invalidFieldType();
  }
}

double TQelArrowDatasetField::asReal() const {
  switch (type_) {
    case VT_INTEGER:
    case VT_BOOLEAN: return static_cast<double>(std::get<int64_t>(value_.value()));
    case VT_REAL: return std::get<double>(value_.value());
    case VT_STRING: return std::stod(std::get<std::string>(value_.value()));
    default: invalidFieldType();
  }
}

std::string TQelArrowDatasetField::asString() const {
  // A null value reads as the text "null" instead of throwing as the numeric readers do.
  if (!value_) return "null";
  switch (type_) {
    case VT_INTEGER: return std::to_string(std::get<int64_t>(*value_));
    case VT_REAL: return std::to_string(std::get<double>(*value_));  // "%f"
    case VT_STRING: return std::get<std::string>(*value_);
    case VT_BOOLEAN: return std::get<int64_t>(*value_) != 0 ? "true" : "false";
    default: invalidFieldType();
  }
}

// --- dataset ---

TQelArrowDataset::TQelArrowDataset() = default;
TQelArrowDataset::~TQelArrowDataset() = default;

int64_t TQelArrowDataset::recCount() const { return table_ ? table_->num_rows() : 0; }

std::shared_ptr<TQelDatasetField> TQelArrowDataset::createField(const std::string& name, const std::string& caption,
                                                                const std::string& group, eVarType type,
                                                                eDatasetFieldSource source) {
  return std::make_shared<TQelArrowDatasetField>(name, caption, group, type, source);
}

void TQelArrowDataset::addField(std::shared_ptr<TQelDatasetField> field) {
  auto arrowField = std::dynamic_pointer_cast<TQelArrowDatasetField>(field);
  // Only fields of this class carry a builder and a current value, so fields made by createField
  // of another dataset are refused.
  if (!arrowField)
    throw qel::dataset_exception(
        fmt::format("field [{}] was not made by this dataset", field ? field->name() : std::string()));
  fields_.push_back(arrowField);
  byName_[arrowField->name_] = arrowField;  // a repeated name: the newer field is found
}

std::shared_ptr<TQelDatasetField> TQelArrowDataset::fieldByName(const std::string& name) {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

std::shared_ptr<TQelDatasetField> TQelArrowDataset::fieldByIndex(int32_t index) {
  // A negative index is refused here; one past the end throws from at().
  if (index < 0) throw std::out_of_range("fieldByIndex");
  return fields_.at(static_cast<size_t>(index));
}

void TQelArrowDataset::insert() {
  // Values left unset after insert post as nulls.
  for (auto& field : fields_) field->value_.reset();
}

void TQelArrowDataset::post() {
  // Check every value first, so that a refused record leaves no column longer than the others.
  for (const auto& field : fields_) {
    // Types with no column data (-1) take any value, since post appends a null for them anyway.
    int expected = expectedAlternative(field->type_);
    if (field->value_ && expected >= 0 && static_cast<int>(field->value_->index()) != expected)
      throw std::bad_variant_access();
  }
  // The second pass cannot meet a wrong alternative, so every get_if below points at a value.
  for (const auto& field : fields_) {
    arrow::ArrayBuilder* builder = field->builder_.get();
    if (!field->value_) {
      check(builder->AppendNull());
      continue;
    }
    const qel::qel_variant& value = *field->value_;
    switch (field->type_) {
      case VT_INTEGER: check(static_cast<arrow::Int64Builder*>(builder)->Append(*std::get_if<int64_t>(&value))); break;
      case VT_REAL: check(static_cast<arrow::DoubleBuilder*>(builder)->Append(*std::get_if<double>(&value))); break;
      case VT_STRING:
        check(static_cast<arrow::StringBuilder*>(builder)->Append(*std::get_if<std::string>(&value)));
        break;
      case VT_BOOLEAN:
        check(static_cast<arrow::BooleanBuilder*>(builder)->Append(*std::get_if<int64_t>(&value) != 0));
        break;
      default: check(builder->AppendNull()); break;
    }
  }
}

void TQelArrowDataset::finalize() {
  arrow::FieldVector schemaFields;
  arrow::ArrayVector arrays;
  schemaFields.reserve(fields_.size());
  arrays.reserve(fields_.size());
  for (const auto& field : fields_) {
    std::shared_ptr<arrow::Array> array;
    // Because Finish empties the builders, a second finalize builds a table of only the rows
    // posted since the first.
    check(field->builder_->Finish(&array));  // the builder is empty again afterwards
    // Every column must have as many rows as the first; a field added after rows were posted has
    // fewer and stops the build here.
    if (!arrays.empty() && array->length() != arrays.front()->length())
      throw qel::dataset_exception(fmt::format("column [{}] has {} rows, the first column {}", field->name_,
                                               array->length(), arrays.front()->length()));
    schemaFields.push_back(arrow::field(field->name_, arrowType(field->type_)));
    arrays.push_back(std::move(array));
  }
  setTable(arrow::Table::Make(arrow::schema(std::move(schemaFields)), arrays));
}

void TQelArrowDataset::setTable(std::shared_ptr<arrow::Table> table) {
  // The arrays are made before table_ changes, so a failing concatenation leaves the previous
  // table and columns in place.
  std::vector<std::shared_ptr<arrow::Array>> columns;
  columns.reserve(table->num_columns());
  for (const auto& column : table->columns()) columns.push_back(oneArray(*column));
  table_ = std::move(table);
  columns_ = std::move(columns);
}

bool TQelArrowDataset::next() {
  // current_ is the next row to read; reading ends at num_rows.
  if (!table_ || current_ >= table_->num_rows()) return false;
  if (fields_.size() > columns_.size())
    throw qel::dataset_exception("the dataset has fields that the table does not hold");
  const int64_t row = current_;
  // Field i reads column i: the order in which fields were added must match the table's column
  // order.
  for (size_t i = 0; i < fields_.size(); ++i) {
    TQelArrowDatasetField& field = *fields_[i];
    const arrow::Array& column = *columns_[i];
    if (column.IsNull(row)) {
      field.value_.reset();
      continue;
    }
    switch (field.type_) {
      case VT_INTEGER: field.value_ = asInt64(column).Value(row); break;
      case VT_REAL: field.value_ = asDouble(column).Value(row); break;
      case VT_STRING: field.value_ = std::string(asUtf8(column).GetView(row)); break;
      case VT_BOOLEAN:
        field.value_ = int64_t{static_cast<const arrow::BooleanArray&>(column).Value(row) ? 1 : 0};
        break;
      // A field without a usable type keeps whatever value it held.
      default: break;
    }
  }
  ++current_;
  return true;
}

// Checks that the table exists and that the row and column are in range, then returns the whole
// column; callers read the row from it.
const arrow::Array& TQelArrowDataset::cell(int32_t row, int32_t column) const {
  if (!table_) throw qel::dataset_exception("the dataset has no table yet");
  if (column < 0 || static_cast<size_t>(column) >= columns_.size()) throw std::out_of_range("dataset column");
  const arrow::Array& array = *columns_[column];
  if (row < 0 || row >= array.length()) throw std::out_of_range("dataset row");
  return array;
}

int64_t TQelArrowDataset::asInteger(int32_t row, int32_t column) {
  const arrow::Array& array = cell(row, column);
  switch (array.type_id()) {
    case arrow::Type::INT64: return asInt64(array).Value(row);
    case arrow::Type::DOUBLE: return truncate(asDouble(array).Value(row));
    case arrow::Type::STRING: return std::stoi(std::string(asUtf8(array).GetView(row)));
    default: invalidColumnType();
  }
}

double TQelArrowDataset::asReal(int32_t row, int32_t column) {
  const arrow::Array& array = cell(row, column);
  switch (array.type_id()) {
    case arrow::Type::INT64: return static_cast<double>(asInt64(array).Value(row));
    case arrow::Type::DOUBLE: return asDouble(array).Value(row);
    case arrow::Type::STRING: return std::stod(std::string(asUtf8(array).GetView(row)));
    default: invalidColumnType();
  }
}

std::string TQelArrowDataset::asString(int32_t row, int32_t column) {
  const arrow::Array& array = cell(row, column);
  switch (array.type_id()) {
    case arrow::Type::INT64: return std::to_string(asInt64(array).Value(row));
    case arrow::Type::DOUBLE: return std::to_string(asDouble(array).Value(row));
    case arrow::Type::STRING: return std::string(asUtf8(array).GetView(row));
    default: invalidColumnType();
  }
}

// Returns the address of the column's first value as an integer, or 0 for other types. For strings
// it is the first character of the first string, found through the offset of row 0.
int64_t TQelArrowDataset::columnData(uint64_t column) {
  if (!table_) throw qel::dataset_exception("the dataset has no table yet");
  if (column >= columns_.size()) throw std::out_of_range("dataset column");
  const arrow::Array& array = *columns_[column];
  switch (array.type_id()) {
    case arrow::Type::INT64: return reinterpret_cast<int64_t>(asInt64(array).raw_values());
    case arrow::Type::DOUBLE: return reinterpret_cast<int64_t>(asDouble(array).raw_values());
    case arrow::Type::STRING: {
      const auto& strings = asUtf8(array);
      const uint8_t* chars = strings.raw_data();
      if (chars != nullptr && strings.length() > 0) chars += strings.value_offset(0);
      return reinterpret_cast<int64_t>(chars);
    }
    default: return 0;
  }
}

// A field that is neither integer nor real gives (NaN, NaN) even before a table exists.
std::pair<double, double> TQelArrowDataset::minMax(int32_t column) {
  if (column < 0) throw std::out_of_range("minMax");
  const TQelArrowDatasetField& field = *fields_.at(static_cast<size_t>(column));
  if (field.type_ != VT_INTEGER && field.type_ != VT_REAL) return {kNaN, kNaN};
  if (!table_) throw qel::dataset_exception("the dataset has no table yet");
  if (static_cast<size_t>(column) >= columns_.size()) throw std::out_of_range("minMax");
  computeReady();
  arrow::Datum result =
      checked(arrow::compute::MinMax(columns_[column], arrow::compute::ScalarAggregateOptions(true, 1)));
  const auto& pair = result.scalar_as<arrow::StructScalar>();
  // A column without values gives null results: (NaN, NaN).
  auto read = [&](const std::shared_ptr<arrow::Scalar>& s) -> double {
    if (!s->is_valid) return kNaN;
    if (s->type->id() == arrow::Type::INT64) return static_cast<double>(static_cast<const arrow::Int64Scalar&>(*s).value);
    if (s->type->id() == arrow::Type::DOUBLE) return static_cast<const arrow::DoubleScalar&>(*s).value;
    return kNaN;
  };
  return {read(pair.value.at(0)), read(pair.value.at(1))};
}

std::vector<qel::qel_variant> TQelArrowDataset::distinctValues(int32_t column) {
  if (column < 0) throw std::out_of_range("distinctValues");
  const TQelArrowDatasetField& field = *fields_.at(static_cast<size_t>(column));
  if (!table_) throw qel::dataset_exception("the dataset has no table yet");
  if (static_cast<size_t>(column) >= columns_.size()) throw std::out_of_range("distinctValues");
  computeReady();

  // Keep the rows of regular categories: every mask column (2, 5, 8, ...) holds 0 there.
  std::vector<const int64_t*> masks;
  // With seven columns, for instance, columns 2 and 5 are masks; any mask column that is not int64
  // stops the call.
  for (size_t c = 2; c < columns_.size(); c += 3) {
    if (columns_[c]->type_id() != arrow::Type::INT64)
      throw qel::dataset_exception(fmt::format("mask column {} is not an integer column", c));
    masks.push_back(asInt64(*columns_[c]).raw_values());
  }
  const int64_t rows = table_->num_rows();
  arrow::BooleanBuilder keep;
  check(keep.Reserve(rows));
  for (int64_t r = 0; r < rows; ++r) {
    bool regular = true;
    // A row counts as regular only when all its masks are 0; with no mask columns every row is
    // kept.
    for (const int64_t* mask : masks) regular = regular && mask[r] == 0;
    keep.UnsafeAppend(regular);
  }
  std::shared_ptr<arrow::Array> keepMask;
  check(keep.Finish(&keepMask));

  arrow::Datum kept = checked(arrow::compute::Filter(columns_[column], keepMask, arrow::compute::FilterOptions()));
  std::shared_ptr<arrow::Array> unique = checked(arrow::compute::Unique(kept));  // first-appearance order

  std::vector<qel::qel_variant> values;
  for (int64_t i = 0; i < unique->length(); ++i) {
    // A null category is left out of the result.
    if (unique->IsNull(i)) continue;
    switch (field.type_) {
      case VT_INTEGER: values.emplace_back(asInt64(*unique).Value(i)); break;
      case VT_REAL: values.emplace_back(asDouble(*unique).Value(i)); break;
      case VT_STRING: values.emplace_back(std::string(asUtf8(*unique).GetView(i))); break;
      // As the fields read them: a boolean category is the integer 0 or 1, which is also its
      // key in the table, so the layouts find its cells.
      case VT_BOOLEAN:
        values.emplace_back(int64_t{static_cast<const arrow::BooleanArray&>(*unique).Value(i) ? 1 : 0});
        break;
      // A column type that has no variant form gives no categories at all.
      default: return {};
    }
  }
  return values;
}

void TQelArrowDataset::sort(const std::string& column, eOutputSortOrder order) {
  if (!table_) throw qel::dataset_exception("the dataset has no table yet");
  computeReady();
  namespace cp = arrow::compute;
  // One key, with nulls placed last in either order.
  cp::SortOptions options({cp::SortKey(arrow::FieldRef(column),
                                       order == OSO_ASCENDING ? cp::SortOrder::Ascending : cp::SortOrder::Descending,
                                       cp::NullPlacement::AtEnd)});
  // sort_indices is stable: rows with equal keys keep their order.
  arrow::Datum indices = checked(cp::CallFunction("sort_indices", {arrow::Datum(table_)}, &options));
  // Take with bounds checking reorders every column by the sorted indices, and setTable then
  // flattens the result into single arrays.
  arrow::Datum sorted = checked(cp::Take(arrow::Datum(table_), indices, cp::TakeOptions::BoundsCheck()));
  setTable(sorted.table());
}

namespace qel {

// The raw pointer owns the new dataset; the caller must delete it, unlike createDatasetPtr, whose
// shared_ptr owns it.
TQelDataset* createDataset() { return new TQelArrowDataset(); }

std::shared_ptr<TQelDataset> createDatasetPtr() { return std::make_shared<TQelArrowDataset>(); }

}  // namespace qel
