// compile_int.h: what the construct compilers of one compilation share: the compile result
// of an expression (PlType), the per-compilation side state (slots of declarations, loop
// and label records, the statement list of every scope level) and the entry points of the
// construct compilers. Private to pl/compiler.
#pragma once
#include <stdint.h>

#include <unordered_map>

#include "pl/compiler/compiler.h"
#include "types/value.h"

struct CursorDef;
struct ExecuteStmt;
struct OMParam;
struct Ident;
struct ProcDef;
struct Query;
struct SelectStmt;
struct Typenam;
struct VarDef;

// The result of compiling an expression: its type (null: it failed, its error is queued),
// precision word, the address word when it is a plain variable (0 otherwise) and marks.
struct PlType {
    TType* type = nullptr;
    int32_t prec = PREC_NONE;
    int32_t addr = 0;
    uint8_t read_only = 0;
    uint8_t not_null = 0;
};

// A LOOP, WHILE or FOR statement, or a label, as the compilation knows it.
struct StmtRec {
    int32_t start = 0;        // loop start; label: code index once placed
    int32_t frames = 0;       // frame depth at the loop or label
    const char* label = nullptr;  // label handed to a loop by label forwarding
    List* exits = nullptr;    // EXIT write-backs
    List* conts = nullptr;    // CONTINUE write-backs (numeric FOR)
    bool placed = false;      // label: its index is known
    bool numeric_for = false;
};

// A declared cursor: its formal parameters, constant SQL entry (0: its query failed) and the
// routine's variables its query reads (bound after the formals at every OPEN).
struct CursorInfo {
    List* formals = nullptr;  // FuncArg
    int32_t entry = 0;
    List* refs = nullptr;     // Ident
    PLPackage* package = nullptr;  // a package's cursor: refs are that package's variables
};

struct CompileState {
    // the routine being compiled (a sub-procedure's own values replace its parent's while
    // it is compiled)
    ProcDef* routine = nullptr;
    int32_t routine_no = 0;      // sub-procedure number; 0 for the main routine
    int32_t next_slot = 0;       // next free frame slot of the routine
    int32_t n_params = 0;
    bool autonomous = false;     // runs in a transaction of its own
    List* fixups = nullptr;      // GOTO write-backs waiting for a label
    List* subs = nullptr;        // nested routines, compiled after the routine's code
    // the whole compilation
    std::unordered_map<const void*, int32_t> slots;    // VarDef, FuncArg -> frame slot
    std::unordered_map<const void*, int32_t> sub_no;   // ProcDef -> sub-procedure number
    std::unordered_map<const void*, ProcDef*> parent;  // ProcDef -> enclosing routine
    std::unordered_map<const void*, int32_t> sub_entry;  // ProcDef -> code index, once placed
    List* call_fixups = nullptr;  // LCALL entry words waiting for their sub-procedure
    std::unordered_map<const void*, StmtRec> stmts;    // loops and labels
    std::unordered_map<const void*, PlType> types;     // expression types already worked out
    std::unordered_map<const void*, CursorInfo> cursors;  // cursor type (TType) -> its declaration
    std::unordered_map<const void*, int32_t> loop_cursors;  // cursor FOR loop -> its cursor's address
    List* scope_stmts[PL_MAX_SCOPE] = {};              // statement list searched for labels
    void* request_params = nullptr;  // the request's bound parameters (OMParam), set aside
    int32_t n_request_params = 0;    // while the unit compiles

    // The per-routine part, to put back after a sub-procedure.
    struct Routine {
        ProcDef* routine;
        int32_t routine_no, next_slot, n_params;
        bool autonomous;
        List* fixups;
        List* subs;
    };
    static Routine routine_part(const CompileState& s) {
        return Routine{s.routine, s.routine_no, s.next_slot, s.n_params, s.autonomous, s.fixups, s.subs};
    }
    void restore_routine(const Routine& r) {
        routine = r.routine;
        routine_no = r.routine_no;
        next_slot = r.next_slot;
        n_params = r.n_params;
        autonomous = r.autonomous;
        fixups = r.fixups;
        subs = r.subs;
    }
};

inline CompileState* state_of(Compiler* c) { return static_cast<CompileState*>(c->state); }

// Names compare ignoring ASCII case while catalog names are case-folded.
bool pl_name_eq(const char* a, const char* b);

// ---------------------------------------------------------------- driver
void compile_stmt(Compiler* c, Node* node);
void compile_stmt_list(Compiler* c, List* stmts);
// Opens a scope level whose labels are searched in stmts.
void open_level(Compiler* c, Node* owner, List* stmts, bool block);
// The routine's return: commit and leave its own transaction first when autonomous.
void emit_return(Compiler* c, uint32_t op);
// Registers the variables of the innermost level from start_ip.
void reg_level_vars(Compiler* c, int start_ip);

// ---------------------------------------------------------------- declarations
void compile_vardef(Compiler* c, VarDef* def);
bool is_defined_var(Compiler* c, const char* name);
PlType get_var_dtype(Compiler* c, const char* name);
// The package whose body is being compiled on this thread (its variables are found after
// the routine's own), and whether its initialisation is (constants may be set then).
extern __thread PLPackage* pl_body_package;
extern __thread bool pl_body_init;
// routine.variable: a variable of the enclosing routine of that name (enclosing-routine
// address form), or the empty result.
PlType get_pproc_var_dtype(Compiler* c, const char* routine, const char* name);
// SELF of the member routine being compiled (a sub-procedure reaches its enclosing
// routine's), or the empty result: no object type is compiled, or the routine is STATIC.
PlType get_self_dtype(Compiler* c);
// A bare name that is an attribute of the object type being compiled, read through SELF:
// SELF (as get_self_dtype) with *index the attribute's position; the empty result when
// the name is no attribute or there is no SELF. Looked up after locals and parameters.
PlType get_self_attr(Compiler* c, const char* name, int* index);
// A hidden read-only variable of the innermost level; returns its slot.
int declare_hidden_var(Compiler* c, const char* name, TType* type);
int new_slot(Compiler* c);
// The label statement of that name visible from here (frames to pop in frames), or null.
Node* get_label(Compiler* c, const char* name, int& frames);
// The innermost enclosing loop with that label (any loop when name is null), or null.
Node* get_label_loop(Compiler* c, const char* name);

// ---------------------------------------------------------------- types
TType* compile_typenam(Compiler* c, Typenam* tn);
struct TypeDef;
TType* compile_typedef(Compiler* c, TypeDef* def, MemCtx* mem);
TType* get_compiled_udt(Compiler* c, const char* name);
// The field reached through a dotted path of record fields and collection elements.
PlType get_final_dtype(TType* type, Ident* path);
bool compile_type_convert(Compiler* c, TType* from, TType* to);
const char* pl_type_name(TType* t);

// ---------------------------------------------------------------- expressions
PlType compile_expr(Compiler* c, Node* node);
PlType get_expr_dtype(Compiler* c, Node* node);
PlType compile_oper(Compiler* c, Node* node);
PlType compile_ident(Compiler* c, Node* node);
// The member path after part on a value of type on the stack.
PlType compile_member(Compiler* c, Ident* part, TType* type);
// One member step for a member of a container of the given kind.
void compile_get_udt_member(Compiler* c, TType* member, int container, int index);
// The path after the container part cont on a nested table, varray, index-by table or
// object value on the stack: element access, methods, attributes. An empty result after
// a queued error, and for the methods that return nothing (DELETE, EXTEND, TRIM), which
// only a method statement accepts.
PlType compile_tab_member(Compiler* c, Ident* cont, TType* type);
PlType compile_varr_member(Compiler* c, Ident* cont, TType* type);
PlType compile_itab_member(Compiler* c, Ident* cont, TType* type);
PlType compile_obj_member(Compiler* c, Ident* cont, TType* type);
// A statement that is a member path of a variable (t.DELETE(2);): false when the node is
// something else (a call), which is left to its own compiler.
bool compile_method_stmt(Compiler* c, Node* node);
void compile_const_as(Compiler* c, Node* node, const PlType& target);
// The SQL text of a node for messages.
const char* node_text(Node* node);

// ---------------------------------------------------------------- conditions
List* compile_cond(Compiler* c, Node* node);

// ---------------------------------------------------------------- targets
PlType compile_lvar(Compiler* c, Ident* target, int& kind);
void make_sto_var(Compiler* c, int address, TypeID type, int precision, int kind);

// ---------------------------------------------------------------- calls (compile_call.cpp)
struct Procedure;
// The actual arguments typed once in advance (NamedParam, a positional one unnamed);
// 1076 mixed styles, 1079 an untyped one. Null on failure.
List* precompile_rparams(Compiler* c, List* actuals);
// Pushes the arguments in formal-parameter order (named or positional, defaults for the
// missing ones, OUT and IN OUT by reference); 532, 1076, 1077, 734, 733.
bool compile_rparams(Compiler* c, const char* routine, List* formals, List* actuals);
// The call of a member routine whose SELF (when it has one) is already on the stack.
PlType compile_member_call(Compiler* c, Procedure* m, List* actuals);
// A built-in function of the type registry: arguments converted to its parameter types
// (702 untyped or past a fixed list, 75 not convertible; a variadic one gets the count
// first, typed by its first parameter type, and every argument takes the second), then
// SYS_CALL with the cells pushed.
struct Method;
// The identifier as a call (a routine of the unit, a constructor of its types, a stored
// routine); false when it names none. want_value: a routine without a result is 1078.
bool compile_call_ident(Compiler* c, Ident* id, PlType& out, bool want_value);
bool compile_seq_value(Compiler* c, Ident* id, PlType& out);
// A call statement (ExecuteStmt with a call): the call, its result dropped.
void compile_call_stmt(Compiler* c, Node* node);
// The call of EXECUTE name[(...)] (a name written with dots is the path of its pieces)
// and the POP of its result; false when it failed (its error queued).
bool compile_exec_call(Compiler* c, ExecuteStmt* e);

// ---------------------------------------------------------------- statements
void compile_varassign(Compiler* c, Node* node);
void compile_ifelse(Compiler* c, Node* node);
void compile_case_stmt(Compiler* c, Node* node);
void compile_loop(Compiler* c, Node* node);
void compile_for(Compiler* c, Node* node);
void compile_label(Compiler* c, Node* node);
void compile_goto(Compiler* c, Node* node);
void compile_break(Compiler* c, Node* node);
void compile_continue(Compiler* c, Node* node);
void compile_return(Compiler* c, Node* node);

// ---------------------------------------------------------------- exceptions
struct ExceptionDef;
struct PragmaDef;
struct ThrowStmt;
void compile_exception_def(Compiler* c, ExceptionDef* def);
// PRAGMA EXCEPTION_INIT of a top-level routine: raises 1226, 1227, 1228 (level 3).
void compile_exception_init(Compiler* c, PragmaDef* pragma);
void compile_throw(Compiler* c, ThrowStmt* s);
// One EXCEPTION section at the current code position: the table, then the handlers.
void compile_exception(Compiler* c, List* clauses);
// ---------------------------------------------------------------- SQL in routines
// The INTEGER cell with the type number that follows a value bound to SQL; 702 without a
// type, 1257 for a type that cannot be bound (index is the 0-based position, for messages).
void compile_param_type(Compiler* c, TType* type, int index);
// Whether a value of one type can be stored into the other (fetch and INTO checks).
bool pl_converts(TType* from, TType* to);
bool pl_is_record(TType* t);
// A BULK COLLECT target: a collection (else 690), an index-by table keyed by INTEGER (else 691).
bool pl_bulk_target_ok(TType* t, Ident* target);
// CONST_I TypeID, CONST_I precision for each field of a record type.
void emit_field_types(Compiler* c, TType* rec);
// Pushes a reference to a target that compile_lvar resolved (address and store kind).
void make_lvar_addr(Compiler* c, int address, int kind);
// Marks the identifiers the analysis made parameters so that strof prints them as typed
// markers; the routine's variables are numbered after `shift` cursor parameters.
void mark_query_params(Query* q, Node* stmt, int shift);
// The visible select-list (Expr) items of an analysed query.
List* query_items(Query* q);
void compile_into(Compiler* c, int slot, List* items, List* into, bool bulk, int pn);
void compile_select(Compiler* c, Node* node);
void compile_dmlstmt(Compiler* c, Node* node);
void compile_sql(Compiler* c, Node* node);
void compile_execute(Compiler* c, Node* node);
void compile_forall(Compiler* c, Node* node);
constexpr int MAX_PL_TABLE_COLUMNS = 1023;
// CREATE TABLE in a routine: the column and constraint checks now (882 more than
// MAX_PL_TABLE_COLUMNS columns, 931 constraints on a temporary table), then run as text.
void compile_create_table(Compiler* c, Node* node);
// :name or :n read in an expression: the routine's parameter of that name, else the
// request's parameter (753, 755 when there is none; 621 for a type it cannot carry).
PlType compile_request_param(Compiler* c, Ident* id);

// ---------------------------------------------------------------- cursors
void compile_cursordef(Compiler* c, CursorDef* def);
// Analyses a cursor query (formals visible) and gives its row type, null after an error;
// refs receives the routine's variables it reads.
TType* compile_cursor(Compiler* c, const char* name, List* formals, SelectStmt* sel, List** refs);
void compile_open_cursor(Compiler* c, Node* node);
void compile_fetch(Compiler* c, Node* node);
void compile_close_cursor(Compiler* c, Node* node);
void compile_cursor_for(Compiler* c, Node* node);
