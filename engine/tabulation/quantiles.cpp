#include "tabulation/quantiles.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "foundation/config.h"
#include "foundation/dataset.h"
#include "foundation/exception.h"
#include "foundation/variant.h"
#include "tabulation/cells.h"
#include "tabulation/distribution.h"
#include "tabulation/output_internal.h"

namespace {

struct Category {
  double x;           // the category value
  double v;           // its weighted cases
  double cumulative;  // v of this and every earlier category
};

// A bound truncated toward zero to a whole number in 64-bit arithmetic; a value that has no
// 64-bit whole part (NaN, infinite, too large) is kept as it is.
double wholeBound(double q) {
  if (!std::isfinite(q) || std::fabs(q) >= 9.2e18) return q;
  return static_cast<double>(static_cast<int64_t>(q));
}

int32_t classCount(TQelOutputInternal* output) {
  if (const auto& classes = output->options().quantileClasses) return *classes;
  std::shared_ptr<TQelConfig> cfg = qel::config();
  return cfg ? cfg->quantile_clases() : 10;
}

// The interpolated point where the cumulative weight reaches `target` (truncated to `t`):
// the value just below the category that reaches it plus the part of that category's weight
// still needed, each category one unit wide.
double quantilePoint(const std::vector<Category>& cats, double target, int64_t t) {
  size_t i = 0;
  while (i < cats.size() && cats[i].cumulative < static_cast<double>(t)) ++i;
  // No category reaches the target (rounding of N against the cells): the largest value.
  if (i == cats.size()) return cats.back().x;
  const Category& c = cats[i];
  // Nothing precedes the first category: it spans the unit below its value, from 0 cases.
  const double below = i == 0 ? c.x - 1 : cats[i - 1].x;
  const double before = i == 0 ? 0 : cats[i - 1].cumulative;
  if (c.v == 0) return c.x;  // a first category without weight (N = 0): no interpolation
  return below + (target - before) / c.v;
}

}  // namespace

namespace qel::quantiles {

void tab_quantiles(TQelOutputInternal* output) {
  const int32_t k = classCount(output);
  if (k > MAX_CLASSES)
    throw qel::exception(fmt::format("[{}] asks for {} quantile classes, more than {}", output->name(), k, MAX_CLASSES));
  output->setType(OT_TABLIST);
  TQelDistribution* top = output->distribution();
  TQelDataset* ds = output->dataset();
  struct FieldDef {
    const char* name;
    const char* caption;
    eVarType type;
  };
  static const FieldDef fields[] = {
      {"class", "Class number", VT_INTEGER}, {"expected", "Expected cases", VT_REAL}, {"cases", "Real Cases", VT_REAL},
      {"case_acum", "Cases Acum", VT_REAL},  {"sum", "Sum", VT_REAL},                 {"sum_acum", "Sum Acum", VT_REAL},
      {"percent", "%", VT_REAL},             {"minimum", "Minimum", VT_REAL},         {"maximum", "Maximum", VT_REAL},
      {"real", "Real", VT_REAL},             {"empty", "Empty", VT_REAL}};
  for (const FieldDef& f : fields) ds->addField(ds->createField(f.name, f.caption, "", f.type, DFS_REGULAR));
  ds->create();

  auto* totalCell = top && top->total() && top->total()->isFinal() ? static_cast<TQelCntSum*>(top->total()) : nullptr;
  const double n = totalCell ? totalCell->value() : 0;
  const double expected = n / k;

  std::vector<Category> cats;
  double running = 0;
  output->forEachValue([&](const std::vector<qel::qel_variant>& keys, double value, bool inTotal) {
    if (inTotal) return;
    running += value;
    cats.push_back({qel::variant_to_double(keys.at(0)), value, running});
  });

  // A table without categories has no classes to bound: no rows.
  if (!cats.empty()) {
    size_t start = 0;                // the first category of the current class
    double lower = cats[0].x;        // its value, shown as "minimum"
    double expectedAcum = 0, casesAcum = 0, sumAcum = 0;
    for (int32_t c = 1; c <= k; ++c) {
      const double target = c * n / k;
      const int64_t t = std::isfinite(target) && std::fabs(target) < 9.2e18 ? static_cast<int64_t>(target) : 0;
      const double q = quantilePoint(cats, target, t);
      double upper = wholeBound(q);
      // The last class ends at the largest category: with categories more than one unit apart
      // its point can fall short of it, and those cases would be in no class. Values compare in
      // the categories' order, so a NaN category (the largest) is in the last class too.
      if (c == k && TQelKeyLess::less(upper, cats.back().x)) upper = cats.back().x;
      double cases = 0, sum = 0;
      size_t end = start;
      while (end < cats.size() && !TQelKeyLess::less(upper, cats[end].x)) {
        cases += cats[end].v;
        sum += cats[end].v * cats[end].x;
        ++end;
      }
      casesAcum += cases;
      sumAcum += sum;
      expectedAcum += expected;
      ds->insert();
      ds->fieldByIndex(0)->setAsInteger(c);
      ds->fieldByIndex(1)->setAsReal(expectedAcum);
      ds->fieldByIndex(2)->setAsReal(cases);
      ds->fieldByIndex(3)->setAsReal(casesAcum);
      ds->fieldByIndex(4)->setAsReal(sum);
      ds->fieldByIndex(5)->setAsReal(sumAcum);
      ds->fieldByIndex(6)->setAsReal(cases / n * 100);
      ds->fieldByIndex(7)->setAsReal(lower);
      ds->fieldByIndex(8)->setAsReal(upper);
      ds->fieldByIndex(9)->setAsReal(q);
      ds->post();
      // The next class starts at the first category above this bound (and every earlier one).
      start = end;
      lower = start < cats.size() ? cats[start].x : upper;
    }
  }
  ds->finalize();
}

}  // namespace qel::quantiles
