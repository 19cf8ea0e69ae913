// compiler.h: the state of one compilation of procedural code (Compiler) and the rules
// by which code words, constants, source positions, variables and privilege checks are
// appended to it; the scope stack with its guard (SmartSp); the write-back records that
// complete forward jumps. The code format is pl/vm/opcodes.h and catalog/seams/schema_objs.h
// (Procedure, CodeSrcPos, VarInfo). Design: pl/DESIGN-compiler.md ("Compiler").
#pragma once
#include <stdint.h>

#include "catalog/seams/schema_objs.h"

struct List;
struct MemCtx;
struct Node;
struct PLPackage;
struct PlBlock;
struct ProcDef;
struct TObject;
struct TType;

constexpr int PL_MAX_SCOPE = 100;          // scope levels of one compilation
constexpr int PL_CODE_STEP = 10240;        // code array growth, bytes
constexpr int PL_CODE_MARGIN = 32;         // room kept for the longest instruction
constexpr int PL_DATA_STEP = 4096;         // data area growth beyond the entry, bytes
constexpr int PL_POS_STEP = 1024;          // position table growth, entries
constexpr int PL_VAR_STEP = 256;           // variable table growth, entries (at least)
constexpr int32_t PL_SQL_ENTRY_TAG = 881;  // first word of a constant SQL entry
constexpr int PL_SQL_ENTRY_EXTRA = 40;     // bytes of a constant SQL entry beyond its text

struct Compiler {
    MemCtx* mem;            // auth_list cells and entries; null: the thread's context
    PLPackage* package;     // package whose specification or member is compiled
    TObject* object_type;   // object type whose member routine is compiled
    int32_t scope_depth;    // entries on the scope stack, 0..PL_MAX_SCOPE
    int32_t frame_depth;    // block frames open at the current code point
    Node* scope_owner[PL_MAX_SCOPE];
    List* scope_decls[PL_MAX_SCOPE];  // VarDef and CursorDef nodes declared at each level
    const char* source;     // source text of the compiled unit
    int32_t code_cap;       // bytes
    int32_t code_len;       // words emitted
    uint32_t* code;
    int32_t data_cap;       // bytes
    int32_t data_len;       // bytes in use
    char* data;
    int32_t pos_cap, pos_count;
    CodeSrcPos* pos_tab;
    int32_t var_cap, var_count;
    VarInfo* var_tab;
    List* type_list;        // TType of the TYPE declarations
    List* pack_decls;       // package-level variable and cursor declarations
    List* except_list;      // user exceptions declared
    List* auth_list;        // AuthChk leaves and trees of the compiled code
    uint8_t trial;          // 1 while an expression is compiled only for its type
    int32_t trial_level;    // trial compiles nested at this point, as the SQL analysis sees
                            // them (from 2 it abandons a statement silently); a failed
                            // variable lookup of the analysis clears it
    uint8_t trial_loud;     // nested trials count as the first: the analysis never goes silent
    int16_t subproc_count;  // last sub-procedure number given (1, 2, 3 ...)
    List* local_temp_tabs;  // local temporary tables used by embedded SQL
    List* created_tabs;     // Table*: provisional descriptors of the tables the unit's
                            // CREATE TABLE statements make, on the session's list while
                            // the unit compiles
    uint8_t in_trigger;     // the unit is a trigger body
    void* state;            // the construct compilers' side state of this compilation
};

// An operand word whose target is not known yet. kind 1: taken when the tested condition
// is true; 0: when it is false; -1: filled by its owner (a label, a loop, a sub-procedure).
struct WriteBack {
    void* target;    // node awaited; null for condition exits
    int32_t kind;
    int32_t index;   // code index of the operand word
    uint8_t negated; // flipped by every enclosing NOT
};
constexpr int32_t WB_TRUE = 1, WB_FALSE = 0, WB_OWNED = -1;

// Compiles a routine or anonymous block into out (code, constants, tables); errors in the
// source are queued on the thread (the caller raises 597 when any were). The thread's
// bound parameters and current compiler are put back whatever happens. object_type: the
// object type whose member routine def is (its attributes are visible by bare name).
Compiler* compile(Compiler* out, MemCtx* mem, ProcDef* def, const char* source, TObject* object_type = nullptr);
// Points the SQL analysis at the compiler's variables (the boot, with init_pl_seams).
void init_pl_compiler_seams();
// compile into a PlBlock of the current context: the body of pl_ops->compile.
PlBlock* compile_to_block(MemCtx* mem, ProcDef* def, const char* source);

// Zeroes c and gives it a code array and a data area of the given sizes (bytes, zeroed,
// from the thread's context); mem is where auth_list lives.
void compiler_init(Compiler* c, MemCtx* mem, int code_bytes, int data_bytes);

// ---------------------------------------------------------------- code
// Appends one instruction (opcode and n operand words) and returns the code index of its
// opcode word. The array grows first when fewer than PL_CODE_MARGIN bytes would remain.
int emit_code(Compiler* c, uint32_t op, int n, const int32_t* operands);
inline int emit(Compiler* c, uint32_t op) { return emit_code(c, op, 0, nullptr); }
inline int emit(Compiler* c, uint32_t op, int32_t a) { return emit_code(c, op, 1, &a); }
inline int emit(Compiler* c, uint32_t op, int32_t a, int32_t b) {
    int32_t w[2] = {a, b};
    return emit_code(c, op, 2, w);
}
inline int emit(Compiler* c, uint32_t op, int32_t a, int32_t b, int32_t d) {
    int32_t w[3] = {a, b, d};
    return emit_code(c, op, 3, w);
}
inline int emit(Compiler* c, uint32_t op, int32_t a, int32_t b, int32_t d, int32_t e) {
    int32_t w[4] = {a, b, d, e};
    return emit_code(c, op, 4, w);
}
// An instruction whose first operand is 64 bits (CONST_L, CONST_D, a routine or
// expression pointer), low word first, followed by n more operand words.
int emit_wide(Compiler* c, uint32_t op, uint64_t wide, int n = 0, const int32_t* more = nullptr);
// Reserves n zeroed words (a handler table, a segment header) after making room for all
// of them; returns the index of the first.
int reserve_code(Compiler* c, int n);

// ---------------------------------------------------------------- constants
// Each returns the byte offset of its entry (4-byte aligned): an i32 length, the bytes,
// two zero bytes.
int make_const_str(Compiler* c, const char* text, int len);
// As make_const_str; a len below 1 takes the text's own length.
int make_const_utfstr(Compiler* c, const char* text, int len);
// An i32 length and the stored NUMERIC bytes, with two bytes reserved after them.
int make_const_num(Compiler* c, const void* decimal, int len);
// A constant SQL entry: PL_SQL_ENTRY_EXTRA + len zeroed bytes with the tag, the text
// length and the text at the offsets of pl/const_sql.h.
int make_const_sql(Compiler* c, const char* text, int len);

// ---------------------------------------------------------------- tables
// Appends the position entry {start_ip, code_len - 1, node's start, node's end}.
void reg_stmt_info(Compiler* c, int start_ip, const Node* node);
void reg_stmt_info(Compiler* c, int start_ip, int start_pos, int end_pos);
// Appends one variable-table entry (name copied into the table's storage) from start_ip to
// code_len - 1.
void reg_var_info(Compiler* c, const char* name, int32_t type_id, int32_t precision, int start_ip, int32_t slot,
                  int32_t routine_no);
// Records that the compiled code needs access (an AUTH_OP_* code) on the object; a leaf
// equal in object, schema, owner, type and access is listed once.
void add_depend_item(Compiler* c, int schema_id, int owner_id, int object_id, int object_type, int access);
// The leaf of a stored user-defined type (object type 19) the code uses; nothing for
// other types.
void add_udt_depend_item(Compiler* c, TType* type, int access);

// ---------------------------------------------------------------- scopes
// The scope guard: levels opened after it was made are popped when it goes (normally or
// while an exception passes), their declaration lists freed; the depths come back.
struct SmartSp {
    Compiler* c;
    int32_t scope_depth;
    int32_t frame_depth;
    explicit SmartSp(Compiler* comp) : c(comp), scope_depth(comp->scope_depth), frame_depth(comp->frame_depth) {}
    ~SmartSp();
    SmartSp(const SmartSp&) = delete;
    SmartSp& operator=(const SmartSp&) = delete;
};
// Opens a level owned by owner (a block also opens a frame: frame_depth + 1). More than
// PL_MAX_SCOPE levels raise ERR_DODEV_NEST_LEVEL.
void open_scope(Compiler* c, Node* owner, bool block);
// Appends a declaration (VarDef or CursorDef) to the innermost level.
void add_scope_decl(Compiler* c, Node* decl);

// ---------------------------------------------------------------- forward jumps
// The two exits of a conditional jump just emitted (after = the index past it): the
// operand at after - 2 (taken when true) and at after - 1 (when false).
List* make_write_back_list(int after);
List* add_write_back(List* list, void* target, int kind, int index);
// Fills the entry's operand by its sense (kind xor negated): true_target or false_target.
// Operands already filled, and entries of kind WB_OWNED, stay as they are.
void write_back_cond(Compiler* c, WriteBack* wb, int true_target, int false_target);
void write_back_true(Compiler* c, List* list, int target);
void write_back_false(Compiler* c, List* list, int target);

// Sorts the position table [first, last] by start_ip (the caller's rotation, starting at
// 2, chooses the pivot: first + (last - first) * k / 4, k going 2, 3, 1, 2, ...).
void QuickSort(CodeSrcPos* tab, int first, int last, int& rotation);

// The thread's current source position from a node's span (0 for an unpositioned node).
void set_src_pos(const void* node);
