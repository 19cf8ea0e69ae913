// registry_int.h: private records of the type registry shared by its files and the
// generated tables (not for other folders). Design: types/README.md (routine tables).
#pragma once
#include "types/registry.h"
#include "types/value.h"

// One built-in descriptor as the data file gives it.
struct SysTypeDef {
    TypeID id;
    const char* name;
    int32_t len;
    uint8_t is_lob;
    TypeID base_type;
    RawCmpFn cmp;
    WireOutFn output;
    TType* (*factory)();
};
constexpr int SYS_TYPE_DEF_COUNT = 39;
extern const SysTypeDef sys_type_defs[SYS_TYPE_DEF_COUNT];

// The numbers of the operators and functions in name order (equal names in number
// order), generated beside the tables; init_buildin_ops/_mthds turn them into
// buildin_ops_by_name and buildin_mthds_by_name.
extern const int16_t buildin_op_name_index[OPER_COUNT];
extern const int16_t buildin_mthd_name_index[METHOD_COUNT];

// Catalog-case rule for names: ASCII case-insensitive while g_cata_caps is on.
bool cata_caps_on();
bool cata_name_eq(const char* a, const char* b);
// Equal ignoring the case of ASCII letters.
bool ascii_name_eq(const char* a, const char* b);

// NULL handling of the stand-in routine bodies: a NULL operand among the first n gives
// NULL (rule 'N') or the unknown truth value (rule 'U'); otherwise, and always for rule
// 'S' (routines defined on NULL), the family's "not supported yet" error ERR_NO_SUPPORT.
void interim_builtin(OMVar* args, int n, OMVar* result, char rule);
void interim_convert(OMVar* from, OMVar* to);
[[noreturn]] void interim_unsupported();

// Client listings (data types, operators, functions): the column header, texts converted
// from UTF-8 to the session's character set, and the pause every 200 rows.
struct ListingColumn {
    const char* name;
    TypeID type_id;
    int32_t prec;
};
void listing_header(DBC* c, const ListingColumn* cols, int n);
// A big-endian u32 length and the converted text (null or "" sends length 0).
void listing_text(DBC* c, const char* text);
// After every 200th row: flush, and when input waits read one byte; true when it is '.'.
bool listing_pause(DBC* c, int rows);
