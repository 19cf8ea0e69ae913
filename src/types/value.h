// value.h: the value cell OMVar (24 bytes, contiguous in argument arrays and rows), its
// bits and writing rules, the type numbers (TypeID), the type descriptor TType, the
// declared type DType and the precision word. Readers test VAR_NOTNULL before anything
// else; writers keep the bits they do not own. Design: types/README.md.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include "core/base/memctx.h"

struct DBC;
struct List;
struct PlsObj;
struct SRow;
struct Node;

// ---------------------------------------------------------------- type numbers
typedef int32_t TypeID;

enum : TypeID {
    TYPE_NONE = 0,
    TYPE_NULL = 1,
    TYPE_BOOL = 2,
    TYPE_I1 = 3,   // TINYINT
    TYPE_I2 = 4,   // SMALLINT
    TYPE_I4 = 5,   // INTEGER
    TYPE_I8 = 6,   // BIGINT
    TYPE_NUM = 7,  // NUMERIC
    TYPE_R4 = 8,   // FLOAT
    TYPE_R8 = 9,   // DOUBLE
    TYPE_DATE = 10,
    TYPE_TIME = 11,
    TYPE_TIMEZ = 12,  // TIME WITH TIME ZONE
    TYPE_DT = 13,     // DATETIME
    TYPE_DTZ = 14,    // DATETIME WITH TIME ZONE
    TYPE_Y = 15,      // INTERVAL YEAR
    TYPE_Y2M = 16,    // INTERVAL YEAR TO MONTH
    TYPE_MON = 17,    // INTERVAL MONTH
    TYPE_D = 18,      // INTERVAL DAY
    TYPE_D2H = 19,    // INTERVAL DAY TO HOUR
    TYPE_H = 20,      // INTERVAL HOUR
    TYPE_D2M = 21,    // INTERVAL DAY TO MINUTE
    TYPE_H2M = 22,    // INTERVAL HOUR TO MINUTE
    TYPE_MI = 23,     // INTERVAL MINUTE
    TYPE_D2S = 24,    // INTERVAL DAY TO SECOND
    TYPE_H2S = 25,    // INTERVAL HOUR TO SECOND
    TYPE_M2S = 26,    // INTERVAL MINUTE TO SECOND
    TYPE_S = 27,      // INTERVAL SECOND
    TYPE_ROWVER = 28,
    TYPE_GUID = 29,
    TYPE_CHAR = 30,
    TYPE_CLOB = 32,
    TYPE_BIN = 33,  // BINARY
    TYPE_BLOB = 34,
    TYPE_GEOMETRY = 35,
    TYPE_POINT = 36,
    TYPE_BOX = 37,
    TYPE_POLYLINE = 38,
    TYPE_POLYGON = 39,
    TYPE_STREAM = 44,
    TYPE_ROWID = 45,
    TYPE_OBJECT = 1001,
    TYPE_RECORD = 1002,
    TYPE_RECORD2 = 1003,
    TYPE_VARRAY = 1004,
    TYPE_NESTTAB = 1005,
    TYPE_ITAB = 1006,  // index-by table
    TYPE_CURSOR = 1007,
    TYPE_REFCUR = 1008,
    TYPE_RECORD3 = 1011,
    TYPE_UDT_FIRST = 1014,  // user-defined types from here on
};

constexpr int SYS_DTYPE_SLOTS = 48;   // sys_dtypes[0..47], indexed by TypeID
constexpr int MAX_BUILTIN_TYPE = 46;  // ids 1..46 index the conversion matrix
constexpr int SYS_TYPE_LIMIT = 47;    // a built-in id below this is a system type

// ---------------------------------------------------------------- the value cell
// len_word
constexpr uint32_t VAR_LEN_MASK = 0x0FFFFFFFu;
constexpr uint32_t VAR_OBJECT = 1u << 28;      // val points to a composite value
constexpr uint32_t VAR_INDIRECT = 1u << 29;    // data out of line at val.ptr
constexpr uint32_t VAR_RESERVED30 = 1u << 30;  // kept unchanged by every writer
constexpr uint32_t VAR_NOTNULL = 1u << 31;
// buf_word
constexpr uint32_t VAR_CAP_MASK = 0x0FFFFFFFu;
constexpr uint32_t VAR_GLOBAL = 1u << 28;       // data taken from package-global memory (composites)
constexpr uint32_t VAR_COL_CHANGED = 1u << 29;  // in-memory row: column changed by an update
constexpr uint32_t VAR_OWNS_OBJ = 1u << 30;     // the composite at val belongs to the cell
constexpr uint32_t VAR_DELETED = 1u << 31;      // collection element cells: element deleted

constexpr uint8_t BOOL_UNKNOWN = 0xFF;  // third truth value of a BOOLEAN cell

// The 8-byte value slot: up to 8 bytes inline in host order from its first byte, or a pointer.
union OMVal {
    uint8_t b[8];
    int8_t i1;
    int16_t i2;
    int32_t i4;
    int64_t i8;
    float r4;
    double r8;
    void* ptr;
    char* str;
};

struct OMVar {
    uint32_t len_word;  // length bits 0-27; VAR_OBJECT, VAR_INDIRECT, bit 30, VAR_NOTNULL
    uint32_t buf_word;  // own buffer capacity bits 0-27; VAR_GLOBAL, VAR_COL_CHANGED, VAR_OWNS_OBJ, VAR_DELETED
    OMVal val;
    void* own_buf;  // owned buffer from a memory context (8-byte owner header), or null
};
static_assert(sizeof(OMVal) == 8, "value slot is 8 bytes");
static_assert(sizeof(OMVar) == 24, "OMVar is 24 bytes");
static_assert(offsetof(OMVar, len_word) == 0 && offsetof(OMVar, buf_word) == 4 && offsetof(OMVar, val) == 8 &&
                  offsetof(OMVar, own_buf) == 16,
              "OMVar layout");

// ---- readers
inline bool var_is_null(const OMVar* v) { return (v->len_word & VAR_NOTNULL) == 0; }
inline uint32_t var_len(const OMVar* v) { return v->len_word & VAR_LEN_MASK; }
inline uint32_t var_cap(const OMVar* v) { return v->buf_word & VAR_CAP_MASK; }
// Address of the data: val.ptr when out of line, else the value slot itself.
inline const void* var_data(const OMVar* v) {
    return (v->len_word & VAR_INDIRECT) ? v->val.ptr : static_cast<const void*>(v->val.b);
}
inline void* var_data_w(OMVar* v) { return (v->len_word & VAR_INDIRECT) ? v->val.ptr : static_cast<void*>(v->val.b); }
// The truth byte of a BOOLEAN cell read as signed: > 0 true, 0 false, < 0 unknown.
// A NULL cell counts as false.
inline int var_truth(const OMVar* v) { return var_is_null(v) ? 0 : static_cast<int8_t>(v->val.b[0]); }

// ---- writing rules (short inline operations; the growth path is out of line)
// NULL: length and VAR_NOTNULL cleared, val zeroed; bits 28-30 and the buffer stay.
inline void var_set_null(OMVar* v) {
    v->len_word &= (VAR_OBJECT | VAR_INDIRECT | VAR_RESERVED30);
    v->val.i8 = 0;
}
// Fixed-width result of n bytes (1, 2, 4, 8); the caller writes the value into val next.
inline void var_set_fixed(OMVar* v, uint32_t n) {
    v->len_word = (v->len_word & (VAR_OBJECT | VAR_RESERVED30)) | VAR_NOTNULL | n;
}
// BIGINT result.
inline void var_set_i8(OMVar* v, int64_t x) {
    var_set_fixed(v, 8);
    v->val.i8 = x;
}
// BOOLEAN result: b is 0, 1 or BOOL_UNKNOWN (any other non-zero counts as 1).
inline void var_set_bool(OMVar* v, int b) {
    v->len_word = (v->len_word & (VAR_OBJECT | VAR_RESERVED30)) | VAR_NOTNULL | 1u;
    v->val.i4 = (b == BOOL_UNKNOWN) ? -1 : (b ? 1 : 0);
}
inline void var_set_unknown(OMVar* v) { var_set_bool(v, BOOL_UNKNOWN); }

// Out-of-line part of the byte writers: makes the own buffer hold at least need bytes
// (first use: exactly need; too small: resized to 2 * need) and returns it. A need above
// VAR_LEN_MASK (the 28-bit length field) raises ERR_STRING_TOO_LONG.
void* var_reserve(OMVar* v, uint32_t need);

// Variable-length data (text carries no terminator): inline up to 8 bytes, else the own
// buffer (taken from curr_mem() on first use). data may point into the cell's own buffer.
inline void var_set_bytes(OMVar* v, const void* data, uint32_t n) {
    uint32_t keep = v->len_word & (VAR_OBJECT | VAR_RESERVED30);
    if (n <= 8) {
        uint8_t tmp[8];
        if (n) memcpy(tmp, data, n);
        v->val.i8 = 0;
        if (n) memcpy(v->val.b, tmp, n);
        v->len_word = keep | VAR_NOTNULL | n;
        return;
    }
    const uint8_t* d = static_cast<const uint8_t*>(data);
    const uint8_t* ob = static_cast<const uint8_t*>(v->own_buf);
    size_t off = 0;
    bool inside = ob && d >= ob && d < ob + var_cap(v);
    if (inside) off = static_cast<size_t>(d - ob);
    void* buf = var_reserve(v, n);
    if (inside) memmove(buf, static_cast<uint8_t*>(buf) + off, n);
    else memcpy(buf, data, n);
    v->val.ptr = buf;
    v->len_word = keep | VAR_NOTNULL | VAR_INDIRECT | n;
}
// Text with two zero bytes after it (not counted in the length): inline when n <= 6.
void SetStr(OMVar* v, const char* text, uint32_t n);
// Zero-terminated text; a null pointer makes the cell NULL. The terminator is not stored.
void SetStrVar(OMVar* v, const char* text);

// Frees the own buffer (or, without one, an owned composite via free_obj); zeroes all fields.
void var_clear(OMVar* v);
// The target takes the source's four fields; the source keeps len_word and val (a view)
// but loses its own buffer, capacity and VAR_OWNS_OBJ.
void var_move(OMVar* src, OMVar* dst);
// General hand-on of a value: move when the source owns its data, clone an unowned
// composite, else copy the bytes into the target (reusing its buffer).
void var_assign(OMVar* src, OMVar* dst);

// ---------------------------------------------------------------- routine shapes
// Every built-in operator, function and method: args are contiguous cells (args[0] the
// left or only operand). Routines never change their argument cells.
typedef void (*BuiltinFn)(OMVar* args, OMVar* result);
// Converters: prec is the target's precision word; a NULL source gives a NULL target.
typedef void (*ConvertFn)(OMVar* from, int32_t prec, OMVar* to);
// Aggregate protocol.
typedef void (*AggIniFn)(void* state);
typedef void (*AggStepFn)(void* state, OMVar* value);
typedef void (*AggFinalFn)(void* state);
typedef void (*AggToVarFn)(void* state, OMVar* cell);
typedef void (*AggMergeFn)(void* state, void* other);
typedef void (*AggResultFn)(void* state, OMVar* result);
// Raw comparator: -1, 0 or 1; a null data pointer sorts after every value.
typedef int (*RawCmpFn)(const void* a, int alen, const void* b, int blen);
// Wire writer: sends one value to the client.
typedef void (*WireOutFn)(OMVar* value, DBC* c);

// ---------------------------------------------------------------- type descriptor
// Node tags of descriptors.
constexpr int32_t TTYPE_TAG_SCALAR = 0;
constexpr int32_t TTYPE_TAG_OBJECT = 11;
constexpr int32_t TTYPE_TAG_RECORD = 12;
constexpr int32_t TTYPE_TAG_TABLE = 13;  // nested and index-by tables
constexpr int32_t TTYPE_TAG_VARRAY = 14;
constexpr int32_t TTYPE_TAG_CURSOR = 15;

struct TType;

// A member of a record or object type (40 bytes).
struct TypeMember {
    char* name;
    uint8_t flag1;
    uint8_t flag2;
    TType* type;
    int32_t prec;
    Node* def_expr;  // default expression (parse tree), or null
};
static_assert(sizeof(TypeMember) == 40, "TypeMember is 40 bytes");

// The type descriptor (a tree node). Built-in descriptors are zero-filled in cata_mem
// and never change after start. The fields after `output` belong to user-defined,
// record, collection and cursor descriptors (zero in built-ins).
struct TType {
    int32_t tag;  // TTYPE_TAG_*
    char* name;
    uint8_t shared;    // clone_type returns a shared descriptor unchanged
    TypeID base_type;  // GEOMETRY for POLYLINE and POLYGON, else 0
    TypeID type_id;
    int32_t len;     // fixed byte length, -1 when variable
    uint8_t is_lob;  // values held by locator (CLOB, BLOB, spatial large objects)
    RawCmpFn cmp;
    WireOutFn output;
    // user-defined, record, collection and cursor kinds
    int64_t obj_id;     // object types: the object id
    int32_t n_members;  // record and object types
    TypeMember* members;
    TType* elem_type;     // collections: element type; cursors: return type (or null)
    TType* key_type;      // index-by tables
    TypeID elem_type_id;  // collections: element type number as recorded
    TypeID key_type_id;   // index-by tables: key type number as recorded
    int32_t elem_prec;    // collections: precision word of the element type
    int32_t limit;        // varrays: declared limit (positions)
};

// ---------------------------------------------------------------- precision word
// NUMERIC: precision << 16 | scale; CHAR and BINARY: the declared length; intervals:
// leading precision << 16 | fraction precision; -1 when nothing was declared.
constexpr int32_t PREC_NONE = -1;
inline int32_t prec_word(int precision, int scale) {
    return static_cast<int32_t>((static_cast<uint32_t>(precision) << 16) | (static_cast<uint32_t>(scale) & 0xFFFFu));
}
inline int prec_precision(int32_t w) { return w >> 16; }  // signed high half
inline int prec_scale(int32_t w) { return w & 0xFFFF; }   // low 16 bits
constexpr int NUM_MAX_PREC = 38;

// Magnitude bytes of a stored NUMERIC for precisions 0..38 (bytes holding 10^p - 1).
extern const uint8_t prec_byte_num_tab[NUM_MAX_PREC + 1];

// ---------------------------------------------------------------- declared type
struct DType {
    List* list;  // callers' use; the common-type routines clear it
    TType* type;
    int32_t prec;  // precision word
};

// ---------------------------------------------------------------- type registry
extern TType* sys_dtypes[SYS_DTYPE_SLOTS];
extern TType *SysTypeNull, *SysTypeBool, *SysTypeI1, *SysTypeI2, *SysTypeI4, *SysTypeI8, *SysTypeR4, *SysTypeR8,
    *SysTypeNum, *SysTypeChar, *SysTypeClob, *SysTypeBin, *SysTypeBlob, *SysTypeDate, *SysTypeTime, *SysTypeTz,
    *SysTypeDt, *SysTypeDtz, *SysTypeY, *SysTypeMon, *SysTypeD, *SysTypeH, *SysTypeMi, *SysTypeS, *SysTypeY2M,
    *SysTypeD2H, *SysTypeD2M, *SysTypeD2S, *SysTypeH2M, *SysTypeH2S, *SysTypeM2S, *SysTypeRowver, *SysTypeGUID,
    *SysTypeRowID, *SysTypeRefCur, *SysTypeStream;

// Builds every built-in descriptor (before the routine tables and the character sets).
void init_dtype_tab();
// A zero-filled descriptor in cata_mem with the given fields; the factories use it.
TType* new_sys_type(TypeID id, const char* name, int32_t len, uint8_t is_lob, RawCmpFn cmp, WireOutFn output);
// Built-in by name (ASCII case-insensitive while g_cata_caps is on); null when none.
TType* get_sys_type(const char* name);
// sys_dtypes[id] for 2..47 (SysTypeNull when that slot is empty), SysTypeNull otherwise.
TType* get_sys_type(TypeID id);
// Built-ins, then the session's user-defined types, then the compiling procedure's types.
TType* get_type(const char* name);
bool is_same_type(TType* a, TType* b);
// Bytes a value of the declared type occupies.
int get_preset_dlen(TType* type, int prec);

// Listings of the data types.
void send_datatype_info(DBC* c);
