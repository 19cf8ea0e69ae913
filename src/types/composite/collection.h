// collection.h: operations of the procedural collections: nested tables and varrays
// (positions 1-based; deleted positions keep their place until TRIM) and index-by tables
// (entries kept in ascending key order). Every operation raises ERR_FUNC_10119 for a null
// collection and raises before it changes anything. Design: types/composite/README.md.
#pragma once
#include "types/composite/composite.h"

// ---------------------------------------------------------------- nested tables
// Reads element n into out as a view: ERR_SUBSCRIPT_RANGE outside 1..count (out released first),
// ERR_TABLE_ELEM_INVALID deleted.
void get_pls_tab_member(PlsTab* t, int n, OMVar* out);
// Address of element n's cell; &const_null_var outside 1..count; ERR_TABLE_ELEM_INVALID when deleted.
OMVar* nth_tab_member(PlsTab* t, int n);
bool tab_member_exist(PlsTab* t, int n);
// Stores v as element n by store mode (PLS_STORE_*); ERR_SUBSCRIPT_RANGE outside 1..count; revives a deleted element.
void set_tab_member(PlsTab* t, int n, OMVar* v, int mode);
void append_tab_with_data(PlsTab* t, OMVar* v, bool global);
// EXTEND(n): n new NULL elements; ERR_DATA_LEN for n < 0 or a count beyond 2^31 - 1.
void tab_append(PlsTab* t, int n, bool global);
Record* tab_append_r(PlsTab* t, int members, int n, bool global);
void tab_append_obj(PlsTab* t, int attributes, int n, bool global);
// EXTEND(n, i): n copies of element i (taken before extending).
void tab_append_copy(PlsTab* t, int n, int i, bool global);
void tab_append_r_copy(PlsTab* t, int members, int n, int i, bool global);
void tab_append_obj_copy(PlsTab* t, int attributes, int n, int i, bool global);
// TRIM(n): ERR_SUBSCRIPT_RANGE when n is negative or above count; chunks stay for later extension.
void tab_trim(PlsTab* t, int n);
void del_tab_member1(PlsTab* t, int n);
void del_tab_member(PlsTab* t, int m, int n);
// Navigation: out becomes an INTEGER position or NULL.
void tab_first(PlsTab* t, OMVar* out);
void tab_last(PlsTab* t, OMVar* out);
void tab_next(PlsTab* t, int i, OMVar* out);
void tab_prev(PlsTab* t, int i, OMVar* out);
// The first live position at or after start (an integer cell; NULL gives NULL).
void tab_first_at(PlsTab* t, const OMVar* start, OMVar* out);

// ---------------------------------------------------------------- varrays
// As their nested-table twins; a deleted element raises ERR_ARRAY_ELEM_INVALID; growth beyond
// the limit ERR_ARRAY_EXTEND_LIMIT.
void get_pls_varray_member(PlsVarray* v, int n, OMVar* out);
OMVar* nth_varray_member(PlsVarray* v, int n);
bool varray_member_exist(PlsVarray* v, int n);
void set_varray_member(PlsVarray* v, int n, OMVar* val, int mode);
void append_varray_with_data(PlsVarray* v, OMVar* val, bool global);
void varray_append(PlsVarray* v, int n, bool global);
Record* varray_append_r(PlsVarray* v, int members, int n, bool global);
void varray_append_obj(PlsVarray* v, int attributes, int n, bool global);
void varray_append_copy(PlsVarray* v, int n, int i, bool global);
void varray_append_r_copy(PlsVarray* v, int members, int n, int i, bool global);
void varray_append_obj_copy(PlsVarray* v, int attributes, int n, int i, bool global);
void varray_trim(PlsVarray* v, int n);
// DELETE of every element: positions stay taken (count and limit unchanged) until trimmed.
void del_varray_member(PlsVarray* v);
void varray_first(PlsVarray* v, OMVar* out);
void varray_last(PlsVarray* v, OMVar* out);
void varray_next(PlsVarray* v, int i, OMVar* out);
void varray_prev(PlsVarray* v, int i, OMVar* out);
void varray_first_at(PlsVarray* v, const OMVar* start, OMVar* out);

// Appends one new record element to a varray (1004), nested table (1005) or index-by
// table (1006) and returns it; null for another kind or when a varray did not grow.
Record* append_set_new_rec(PlsObj* collection, int kind, int members, bool global);

// ---------------------------------------------------------------- index-by tables
// Reads for expressions: out is a view of the value, NULL when the key is absent.
void get_pls_itab_member(PlsITab* t, OMVar* key, OMVar* out);
// Reads for the interpreter: ERR_NO_DATA_FOUND when the key is absent.
void get_itab_member(PlsITab* t, OMVar* key, OMVar* out);
void get_itab_udt_member(PlsITab* t, OMVar* key, OMVar* out);
bool itab_member_exist(PlsITab* t, OMVar* key);
// Stores value under key by store mode (replace or insert). A key type without a raw
// comparator is refused with ERR_NO_SUPPORT (its keys could never be found again).
void set_itab_member(PlsITab* t, OMVar* key, OMVar* value, int mode);
void append_itab_with_data(PlsITab* t, OMVar* value, bool global);
Record* itab_append_r(PlsITab* t, int members, bool global);
void itab_first(PlsITab* t, OMVar* out);
void itab_last(PlsITab* t, OMVar* out);
void itab_next(PlsITab* t, OMVar* key, OMVar* out);
void itab_prev(PlsITab* t, OMVar* key, OMVar* out);
void itab_first_at(PlsITab* t, OMVar* key, OMVar* out);
// DELETE (both null), DELETE(k1) (k2 null), DELETE(k1, k2); k1 null with k2 given does nothing.
void del_itab_member(PlsITab* t, OMVar* k1, OMVar* k2);
// The nested value stored under key, made (and the entry inserted) on first use; out a view.
void get_itab_varr_member(PlsITab* t, bool global, int limit, TypeID element_type, OMVar* key, OMVar* out);
void get_itab_tab_member(PlsITab* t, bool global, TypeID element_type, OMVar* key, OMVar* out);
void get_itab_itab_member(PlsITab* t, bool global, TypeID key_type, TypeID value_type, OMVar* key, OMVar* out);
void get_itab_obj_member(PlsITab* t, bool global, int attributes, OMVar* key, OMVar* out);
void get_itab_rec_member(PlsITab* t, bool global, int members, OMVar* key, OMVar* out);
// out becomes a reference to key's value cell (entry inserted with a NULL value when absent).
void get_itab_member_addr(PlsITab* t, OMVar* key, OMVar* out, bool global);
