#pragma once
// QUANTILE tables: after the run the weighted categories of the table are split into K classes
// of equal expected size, one dataset row per class; the output becomes a table list so that
// post-processing keeps that dataset.
#include <cstdint>

class TQelOutputInternal;

namespace qel::quantiles {

// The most classes a QUANTILE table may ask for (one dataset row each): the compiler refuses
// more, whether written or configured.
constexpr int32_t MAX_CLASSES = 1000;

// K is the output's `quantileClasses` option, else the configuration's quantile_clases (10);
// more than MAX_CLASSES throws qel::exception before anything is built.
// Class k targets the cumulative weight T = k N / K; its upper bound is the interpolated point
// where the categories reach T, truncated to a whole number. A class starts at the first
// category above every earlier upper bound, so no category is counted in two classes.
void tab_quantiles(TQelOutputInternal* output);

}  // namespace qel::quantiles
