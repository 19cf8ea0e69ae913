// table_cons.h: the constraint records of a table's constraint list and their handlers
// (unique keys, foreign keys from both sides, check conditions, view conditions, the
// deferred and delayed checks), column defaults of new rows and the calls of row
// triggers. The row roads (table_row.h) call them. Design: storage/table/DESIGN-tables.md
// ("Constraints, defaults and triggers").
#pragma once
#include <stdint.h>

#include "core/containers/list.h"
#include "storage/block/row.h"

struct Eval;
struct Expr;
struct Index;
struct MemCtx;
struct Node;
struct Procedure;
struct Record;
struct Scan;
struct Table;
struct TType;
struct Typenam;
struct UpdateDescri;

// ---------------------------------------------------------------- records
// Kinds of constraint entries.
constexpr int32_t CONS_UNIQUE = 0;  // CheckUKey
constexpr int32_t CONS_FKEY = 1;    // CheckFKey: a foreign key seen from its child table
constexpr int32_t CONS_FKREF = 2;   // FkeyCons: a foreign key seen from its parent table
constexpr int32_t CONS_CHECK = 3;   // CheckVal

// Operation letters passed to every handler.
constexpr char CONS_OP_INSERT = 'i';
constexpr char CONS_OP_UPDATE = 'u';
constexpr char CONS_OP_DELETE = 'd';

// Foreign-key action letters of FkeyCons (a missing action reads 'n').
constexpr char FK_NO_ACTION = 'n';
constexpr char FK_RESTRICT = 'r';
constexpr char FK_CASCADE = 'c';
constexpr char FK_SET_NULL = 'u';
constexpr char FK_SET_DEFAULT = 'd';

// The common header of every entry; entries live in the table's own memory and die with
// the table's descriptor.
struct Constraint {
    int32_t kind;      // CONS_*
    uint8_t enabled;   // a disabled entry is skipped by the row roads
    uint8_t valid;     // an enabled entry that is not valid makes the roads raise ERR_CONS_VALID
                       // (a unique key: also while its index is not valid)
    uint8_t deferred;  // only heap children's DEFERRABLE INITIALLY DEFERRED foreign keys
    char* name;        // may be null
};

// Kind 0: a unique or primary key.
struct CheckUKey : Constraint {
    Index* index;      // the backing unique or primary index
    int32_t tab_kind;  // 0 heap, 1 index-organised
    int32_t key_num;
    int32_t* keys;  // key_num column numbers in key order
};

// Kind 1: a foreign key of this (child) table.
struct CheckFKey : Constraint {
    int32_t parent_id;    // the parent table's id
    int32_t parent_kind;  // 0 heap, 1 index-organised
    int32_t key_num;
    int32_t* child_cols;  // key_num column numbers of this table
    Index* parent_index;  // the parent's unique or primary index; null until the parent loads
    int32_t* parent_cols;  // key_num column numbers of the parent; -1 until the parent loads
    char match_type;       // 'F' and 'A': all null or none; any other: one null passes
    char* parent_keys;     // the parent's key names as the catalog row lists them
};

// Kind 2: a foreign key of another (child) table that references this table.
struct FkeyCons : Constraint {
    int32_t child_id;
    int32_t key_num;
    int32_t ws_len;        // workspace length of the child scan (make_fkey_scan)
    int32_t* parent_cols;  // key_num column numbers of this table
    Table* child;
    int32_t* child_cols;  // key_num column numbers of the child, in the same order
    Scan* scan;           // the prepared child scan, or null until built
    char del_action;      // FK_* letter
    char upd_action;
};

// Kind 3: a check condition.
struct CheckVal : Constraint {
    Eval* cond;  // null when the text did not compile to a BOOLEAN condition
    int32_t ref_num;
    int32_t* refs;  // column numbers the condition reads, in walk order, repeats kept
};

// A deferred check (commit list) or a delayed one (the command's success list). Made in
// the transaction's own memory by queue_delay_chk.
struct DelayChk {
    Constraint* cons;
    Table* table;
    ROWID rowid;
};

// Settings read here (core/settings.h): "check_unique_mode" (g_chk_uk_mode: 2 checks keys
// before a row is written) and "delay_check_unique" (g_delay_chk_uk: updates check unique
// keys at the end of the command instead).

// ---------------------------------------------------------------- handlers
// The handlers share one shape: non-zero when the row passes; an error raised when it
// does not. new_rec and old_rec are records of one cell per table column (old_rec null
// on insert, new_rec null on delete); an update's assigned cells carry VAR_COL_CHANGED.
// Unique key: ERR_DUP_VAL_ON_INDEX when another live row has the key (only when "check_unique_mode" is
// 2; an update only when an assigned, non-null key column changed).
// The constraint list of a cached table grows while other threads walk it: a child's
// foreign key loaded after its parent gives the parent a mirror entry. cons_append
// publishes the entry, made whole before, with a release store of the link that reaches
// it (appenders hold the parent's catalog mutex); walkers of a cached table's list read
// each link with an acquire load, so they see either the old end or the whole entry.
void cons_append(Table* table, Constraint* cons);
inline List* cons_first(List* const& head) { return __atomic_load_n(&head, __ATOMIC_ACQUIRE); }  // t->constraints
inline List* cons_next(const List* cell) { return __atomic_load_n(&cell->next, __ATOMIC_ACQUIRE); }
// The prepared child scan of a mirror, published last when the mirror is completed (its
// child and key columns are written before it): null while the mirror waits for its child.
inline Scan* fk_scan_of(const FkeyCons* fk) { return __atomic_load_n(&fk->scan, __ATOMIC_ACQUIRE); }

int check_ukey(Constraint* cons, Table* table, Record* new_rec, Record* old_rec, char op);
// Foreign key, child side: ERR_FK when no parent row has the key or a MATCH FULL key mixes
// nulls and values; ERR_FK_REF_TABLE_NOT_FOUND when the parent table is gone. 0 for a parent of another kind.
int check_fkey(Constraint* cons, Table* table, Record* new_rec, Record* old_rec, char op);
// Foreign key, parent side: runs the key's delete or update action over the child rows
// of the old key; ERR_KEY_REFERENCED while a NO ACTION or RESTRICT key is referenced, ERR_OBJECT_LOCK_TIMEOUT when the
// child table's lock is not granted. Returns 1.
int on_fk_chged(Constraint* cons, Table* parent, Record* new_rec, Record* old_rec, char op);
// Check condition: ERR_CHECK_VIOLATED unless the condition is true for the new row.
int check_val(Constraint* cons, Table* table, Record* new_rec, Record* old_rec, char op);
// Dispatches to the handler of the entry's kind; a zero answer or an unknown kind raises
// ERR_CONSTRAINT. (Enabled and valid flags are the caller's to test.)
void check_constraint(Constraint* cons, Table* table, Record* new_rec, Record* old_rec, char op);

// The condition of a view written through WITH CHECK OPTION: ERR_VIEW_CHECK_VIOLATED unless it is true for
// the row.
void check_view_cond(Table* table, Eval* cond, Record* row);

// Queues a check of the row at rowid: at commit (deferred foreign keys) or at the end of
// the current command (delayed unique keys). A marker ROWID (no stored row: an INSTEAD OF
// insert) queues nothing. The item lives in the transaction's memory.
void queue_delay_chk(Constraint* cons, Table* table, ROWID rowid, bool at_commit);
// One deferred or delayed check (a DelayChk), run from the commit or command list: the
// row's latest image is checked; a row gone meanwhile is not checked.
void delay_chk_cons(void* item, bool unused);

// ---------------------------------------------------------------- builders
// A kind 0 entry for a unique or primary index, in the index's table's memory.
Constraint* make_check_ukey(const char* name, Index* index);
// A kind 3 entry for a check condition text (valid only when it compiled), in the
// table's memory; marks the columns it reads as key-used.
Constraint* make_check_val(Table* table, const char* text);
// A kind 1 entry for a foreign key of the table over its child columns, in the table's
// memory; marks them key-used. The parent columns stay unresolved (-1) until the parent
// is found (load_check_fkey), except for a key of the table itself, which the caller
// resolves at once.
CheckFKey* make_fkey_cons(Table* table, const char* name, const int32_t* child_cols, int key_num,
                          const char* parent_keys, int32_t parent_id, char match_type, bool deferred);
// The parent-side mirror of a child's foreign key, in the parent's memory; its child scan
// is built on first use.
FkeyCons* make_fkey_ref(Table* parent, Table* child, CheckFKey* fk, char upd_action, char del_action);

// Builds the entry's child scan in the parent's memory (a keyed index scan when an index
// of the child starts with all the key columns, else a full scan with the filter) and
// records its workspace length; the scan.
Scan* make_fkey_scan(Table* parent, FkeyCons* fk);
// Foreign-key actions nested deeper than this (a cascade through a long self-referencing
// chain) raise ERR_SQL_RECURSION_LIMIT rather than exhaust the thread's stack.
constexpr int FK_MAX_DEPTH = 2000;

// ---------------------------------------------------------------- defaults
// Fills one column of a new row that the statement does not give (rules: dropped
// column, label column, default, time stamp, serial, row version, NOT NULL left unset,
// else NULL); every rule but NOT NULL turns on the cell's set mark.
void get_default_val(Table* table, Record* rec, int column);

// ---------------------------------------------------------------- triggers
// A row trigger as its calls read it (the schema-object catalog owns the rest).
struct Trigger {
    char* name;
    int32_t events;  // 1 insert, 2 update, 4 delete
    int32_t timing;  // 1 before, 2 instead of, 4 after
    Eval* when;      // WHEN condition, or null
    Procedure* proc;  // compiled body
    // What the catalog keeps beside the call's view: identity, level, UPDATE OF columns,
    // state, and the stored texts the body is compiled from at its first firing.
    int32_t id;
    int32_t obj_id;     // the table or view it is on
    int32_t schema_id;
    int32_t user_id;    // owner: the body runs with its rights
    int32_t level;      // 1 for each row, 2 for the statement, 0 database-level (logon)
    int32_t n_update_of;
    int32_t* update_of;  // column numbers of UPDATE OF, n_update_of of them
    uint8_t enabled;
    uint8_t valid;      // false once its body failed to compile
    uint8_t compiled;   // a compile was tried (proc null after a failure)
    MemCtx* mem;        // the trigger's own memory (name, texts, condition, body)
    char* cond_text;
    char* define;
    char* new_alias;  // REFERENCING names of the rows, or null for NEW and OLD
    char* old_alias;
    // A view trigger's rows: a table form of the view's columns in the trigger's memory,
    // which its body is compiled and its SQL analysed against; null for a table trigger.
    Table* view_rows;
    // The privilege trees (AuthChk) of what the body uses, as its last compile found them;
    // the creator's rights are checked against them and the dependencies read off them.
    List* depends;
};
constexpr int TRIG_MAX_NEST = 10;
// True when the trigger's WHEN condition (none counts as true) is true for the rows.
bool check_trig_cond(Trigger* trig, Record* new_rec, Record* old_rec);
// Runs the trigger's body for one row: 1 when it ran or does not apply, 0 when it was
// not run because 10 triggers run already in the thread or it runs already. After a
// failing body the thread's rows, value stack, trigger stack and call level are as
// before the call, and the error passes on.
int run_trigger(Trigger* trig, Record* new_rec, Record* old_rec, int events, int timing);

// ---------------------------------------------------------------- services of others
// What this file asks of higher floors, one table per owner; the defaults
// (table_cons_defaults.cpp) refuse with ERR_NO_SUPPORT unless a line says otherwise, and tests
// point a table at fakes.
// The SQL analysis and planner: compilers of stored texts.
struct ConsTextOps {
    // A check text of the table compiled into mem: the condition, or null when it is not
    // BOOLEAN. ERR_TAB_5265, ERR_SYS_19245.
    Eval* (*parse_check_val)(MemCtx* mem, Table* table, const char* text);
    // A default text compiled into mem, cast to type and precision when type is given;
    // null when it does not parse. ERR_SYS_19245.
    Eval* (*parse_default_val)(MemCtx* mem, const char* text, TType* type, int32_t prec);
    // Checks a DEFAULT clause: the analysed expression or null.
    // ERR_DEFAULT_TYPE_NOT_SYS, ERR_BAD_DEFAULT_EXPR, ERR_TAB_5265.
    Expr* (*check_default_expr)(int db_id, Typenam* type_name, Node* expr);
    // The SQL text to store as the column's DEF_VAL.
    char* (*default_to_str)(Node* parsed, Expr* analysed);
};
extern const ConsTextOps* cons_text_ops;
extern const ConsTextOps cons_text_ops_default;

// The catalogs of tables, schema objects and security.
struct ConsOps {
    // Finds the parent's unique or primary index of a foreign key (fk->parent_index);
    // false when the parent table or its index is not there. Default: false.
    bool (*load_check_fkey)(Table* table, CheckFKey* fk);
    // Completes a parent's mirror made while its child was not cached: opens the child,
    // resolves the key and builds the child scan. False when that cannot be done.
    // Default: false.
    bool (*open_fk_child)(Table* parent, FkeyCons* fk);
    // The matching row triggers of the table for one event: timing 3 runs BEFORE and
    // INSTEAD OF triggers, 4 AFTER ones; true when an INSTEAD OF trigger ran. Default:
    // nothing to run for a table without triggers (ERR_NO_SUPPORT for one with triggers).
    bool (*try_run_trigger)(Table* table, int trig_type, int event, int timing, Record* new_rec, Record* old_rec,
                            bool flag, UpdateDescri* upd);
    // The session user's label-security label (8 bytes). Default: the session's
    // (DBC::policy), 0 without a session.
    int64_t (*session_label)();
};
extern const ConsOps* cons_ops;
extern const ConsOps cons_ops_default;

// The executor and the procedural machine.
struct ConsExecOps {
    // Runs a compiled procedure with no arguments in the calling thread.
    void (*call_proc)(Procedure* proc);
    // Closes the procedural cursors the session's routines left open (after a failure).
    void (*close_proc_cursors)();
    // The child scans of foreign keys, made in mem at the thread's workspace counter,
    // both giving the targets: every row passing the filter, or the rows of an index whose
    // leading key_num columns equal the key expressions (evaluated at each begin) and that
    // pass the filter (the foreign-key columns beyond those key_num). The index form may
    // answer null (no such scan): a full scan is used instead. Default index form: null.
    Scan* (*make_seq_scan)(MemCtx* mem, Table* table, Eval** targets, int target_num, Eval* filter);
    Scan* (*make_idx_scan)(MemCtx* mem, Index* index, Eval** targets, int target_num, Eval** key, int key_num,
                           Eval* filter);
};
extern const ConsExecOps* cons_exec_ops;
extern const ConsExecOps cons_exec_ops_default;

inline Eval* parse_check_val(MemCtx* mem, Table* table, const char* text) {
    return cons_text_ops->parse_check_val(mem, table, text);
}
inline Eval* parse_default_val(MemCtx* mem, const char* text, TType* type, int32_t prec) {
    return cons_text_ops->parse_default_val(mem, text, type, prec);
}
inline Expr* check_default_expr(int db_id, Typenam* type_name, Node* expr) {
    return cons_text_ops->check_default_expr(db_id, type_name, expr);
}
inline char* default_to_str(Node* parsed, Expr* analysed) { return cons_text_ops->default_to_str(parsed, analysed); }
inline bool load_check_fkey(Table* table, CheckFKey* fk) { return cons_ops->load_check_fkey(table, fk); }
// Trigger event bits and the timing words of the row roads.
constexpr int TRIG_INSERT = 1, TRIG_UPDATE = 2, TRIG_DELETE = 4;
constexpr int TRIG_BEFORE = 1, TRIG_INSTEAD = 2, TRIG_AFTER = 4;
constexpr int TRIG_RUN_BEFORE = 3, TRIG_RUN_AFTER = 4;  // timing words of try_run_trigger
inline bool try_run_trigger(Table* table, int trig_type, int event, int timing, Record* new_rec, Record* old_rec,
                            bool flag = false, UpdateDescri* upd = nullptr) {
    return cons_ops->try_run_trigger(table, trig_type, event, timing, new_rec, old_rec, flag, upd);
}
