// convert.h: the built-in converters spread into a 50 x 50 matrix by source and target
// TypeID, the implicit-conversion costs that score overloads, the common type of two
// operands and the ALTER TABLE type-change test. Only ids 1..46 index the matrix.
// Design: types/README.md (conversions).
#pragma once
#include <stdint.h>
#include "types/value.h"

constexpr int CONV_COUNT = 245;
constexpr int CONV_COST_COUNT = 142;
constexpr int CONV_DIM = 50;

struct ConvEntry {
    TypeID from;
    TypeID to;
    ConvertFn converter;
    int64_t loss;  // 1 when the conversion may lose precision or range
};

struct ConvCost {
    TypeID from;
    TypeID to;
    int32_t cost;
};

extern const ConvEntry bldin_convertors[CONV_COUNT];
extern const ConvCost bldin_conv_costs[CONV_COST_COUNT];
extern const ConvEntry* convertor_tab[CONV_DIM * CONV_DIM];

// Fills the matrix (a later entry for the same pair replaces an earlier one) and the cost table.
void init_converts_map();

// Converts through the matrix, or moves the value for equal ids and for a spatial kind to
// its base type; false (target untouched) for a pair it cannot handle.
bool convert_data(OMVar* from, TypeID from_id, OMVar* to, TypeID to_id, int32_t prec);
bool can_convert(TypeID from, int32_t from_prec, TypeID to, int32_t to_prec);
bool can_convert(TType* from, TType* to);
// 25 minus the implicit cost, or 0 when there is no implicit conversion.
int get_conver_core(TType* from, TType* to);
// Implicit cost of a pair of built-in ids; false when the pair does not convert implicitly.
bool get_conver_cost(TypeID from, TypeID to, int& cost);
// get_conver_core of two built-in ids (1..46), precomputed by init_converts_map for the
// overload scoring of the hot binding paths.
extern int8_t conv_score_tab[CONV_DIM][CONV_DIM];

TType* get_common_type(TType* a, TType* b);
TypeID get_common_type(TypeID a, TypeID b);
TType* get_common_type(List* types);
TType* get_common_type_for_if_ifnull(TType* a, TType* b);
DType get_common_dtype(DType& a, DType& b);
DType get_common_dtype_for_if_ifnull(DType& a, DType& b);

// ALTER TABLE column type change: 0 refused, 1 allowed without touching the rows,
// 2 allowed with every row converted and checked.
int can_convert_alt(TypeID from, int32_t from_prec, TypeID to, int32_t to_prec);
