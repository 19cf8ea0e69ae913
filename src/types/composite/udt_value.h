// udt_value.h: values of user-defined object, varray and nested-table types outside
// procedures: the packed byte form rows store (format_udt.md), its readers, comparison,
// text output and the member checks before a row is stored. Every reader of packed bytes
// takes their length and never reads past it. Design: types/composite/README.md.
#pragma once
#include <stdint.h>
#include "types/composite/composite.h"

struct DBC;
struct XString;

// ---------------------------------------------------------------- packed form
constexpr int object_head_len = 3;
constexpr int varray_head_len = 9;
constexpr int ttable_head_len = 9;
constexpr int UDT_MAX_DEPTH = 64;  // nesting of packed values an unpacker follows

// Bytes of the packed form of an object, varray or nested table; 0 for null or another
// kind. ERR_STRING_TOO_LONG when it would exceed 268,435,455 bytes; ERR_NO_SUPPORT for a member holding a
// large-object handle, record or index-by table (they have no packed form); ERR_DATA_LEN for a
// value nested more than UDT_MAX_DEPTH levels below itself (the unpacker stops there).
int get_udt_len(PlsObj* value);
// Writes the packed form into out (room for len bytes); len 0 means get_udt_len(value).
// A len other than get_udt_len(value) raises ERR_BAD_PARAMETER.
void pack_udt_data(PlsObj* value, uint8_t* out, int len);
// A new composite value (proc_gmem when global, else curr_mem()) from len packed bytes
// of type type_number; null when the type is unknown or the bytes are not consistent.
PlsObj* unpack_udt_data(bool global, const uint8_t* bytes, int len, int type_number);
// One member without unpacking: attribute i (from 0) of an object, element n (from 1)
// of a varray or nested table. NULL in out when out of range or inconsistent; a member
// over 8 bytes is a view into bytes, which must outlive out.
void get_object_field(const uint8_t* bytes, int len, int i, OMVar* out);
void get_varray_field(const uint8_t* bytes, int len, int n, OMVar* out);
void get_ttable_field(const uint8_t* bytes, int len, int n, OMVar* out);

// ---------------------------------------------------------------- comparison
constexpr int UDT_CMP_UNKNOWN = -2;  // a NULL operand or member, or an all-NULL value
// 0 equal, UDT_CMP_UNKNOWN not comparable, anything else different. Never raise.
int udt_cmp(PlsObj* a, PlsObj* b);
int udt_cmp(PlsObj* a, const uint8_t* bytes, int len);
int udt_cmp(const uint8_t* bytes_a, const uint8_t* bytes_b, int len);
// The "=" and "<>" operators (built-in routine shape): args[0], args[1] are the operands,
// in memory or packed; the result a truth value, unknown when udt_cmp says so.
void udt_e_cmp(OMVar* args, OMVar* result);
void udt_ne_cmp(OMVar* args, OMVar* result);

// ---------------------------------------------------------------- text, wire, rows
// Appends the text form ("[7,,[x,y]]") to text; false for null.
bool udt2str(PlsObj* value, XString& text);
// Wire writer: the text form in the session's character set, or four zero bytes.
void udt_output(OMVar* cell, DBC* c);
// Copies an object's attributes into the first cells of a row (as many as it has).
void object_to_record(PlsObj* object, Record* record);
// Fits member values to their declared types: CHAR(n) cut (warning ERR_STRING_TOO_LONG at level 1 when the
// setting str_trunc_warning is on, else ERR_STRING_TOO_LONG), NUMERIC rescaled (ERR_DATA_LEN).
void check_udt_member(OMVar* cell, TypeID type, int32_t precision);
void check_udt_value(PlsObj* value, TType* type);
// The type number a member of this declared type carries: the user-defined type number
// (obj_id) for object, varray and nested-table types, else the TypeID.
TypeID udt_type_number(const TType* type);
