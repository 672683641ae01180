#pragma once
// TABLIST outputs: tables of the same run listed side by side in one dataset, in one of three
// layouts chosen by the dimension of the first listed table. Only the category cells (and, for
// tables without dimensions, the grand total) appear; no totals, not-applicable or missing.
class TQelOutputInternal;

namespace qel::tabop {

// Fills and finalizes the TABLIST output's dataset. An empty member list throws
// std::out_of_range; a first member of more than two dimensions, or a member whose dimension
// differs from the first one's, throws qel::exception.
void tab_list(TQelOutputInternal* output);

// One field per listed table (its name; group the table's group), one row: each grand total.
void tab_list_0D(TQelOutputInternal* output);
// One row per category of the first table: the category, its label when the row variable has
// value labels, then each table's cell of that category (null where the table lacks it).
void tab_list_1D(TQelOutputInternal* output);
// One row per row category of the first table: the category, its label, then for each table one
// field per column category, named after the column variable and the column's ordinal.
void tab_list_2D(TQelOutputInternal* output);

}  // namespace qel::tabop
