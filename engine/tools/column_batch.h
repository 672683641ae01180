#pragma once
// Values into Parquet column writers in batches, for the database tools. It brings in the
// Parquet headers: included by tool sources only.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <parquet/column_writer.h>

#include "foundation/exception.h"

namespace qel::tools {

inline constexpr int64_t kBatchValues = 16000;

// `writer` as the typed writer of DType; a column of another physical type throws.
template <typename DType>
parquet::TypedColumnWriter<DType>* typedWriter(parquet::ColumnWriter* writer) {
  if (writer->type() != DType::type_num)
    throw exception(fmt::format("column [{}] is stored as {}, not {}", writer->descr()->name(),
                                parquet::TypeToString(writer->type()), parquet::TypeToString(DType::type_num)));
  return static_cast<parquet::TypedColumnWriter<DType>*>(writer);
}

// Writes `count` values of a required column, each given by `next()` in turn.
template <typename DType, typename Next>
void writeValues(parquet::ColumnWriter* writer, int64_t count, Next&& next) {
  using T = typename DType::c_type;
  auto* typed = typedWriter<DType>(writer);
  std::unique_ptr<T[]> buffer(new T[static_cast<size_t>(std::min(count, kBatchValues))]);  // bool has no data()
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min(kBatchValues, count - done);
    for (int64_t i = 0; i < n; ++i) buffer[i] = next();
    typed->WriteBatch(n, nullptr, nullptr, buffer.get());
    done += n;
  }
}

// Writes `count` texts of a required BYTE_ARRAY column, each given by `next()` as a view that
// stays valid until the next call.
template <typename Next>
void writeTexts(parquet::ColumnWriter* writer, int64_t count, Next&& next) {
  auto* typed = typedWriter<parquet::ByteArrayType>(writer);
  std::string arena;
  std::vector<size_t> ends;
  std::vector<parquet::ByteArray> batch;
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min(kBatchValues, count - done);
    arena.clear();
    ends.clear();
    for (int64_t i = 0; i < n; ++i) {
      arena.append(next());
      ends.push_back(arena.size());
    }
    // The arena is complete: only now can the values point into it.
    batch.clear();
    size_t start = 0;
    for (size_t end : ends) {
      batch.emplace_back(static_cast<uint32_t>(end - start), reinterpret_cast<const uint8_t*>(arena.data() + start));
      start = end;
    }
    typed->WriteBatch(n, nullptr, nullptr, batch.data());
    done += n;
  }
}

}  // namespace qel::tools
