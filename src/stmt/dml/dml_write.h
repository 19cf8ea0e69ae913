// dml_write.h: what the INSERT, UPDATE, DELETE and MERGE executors share: the target's
// opening and refusal of system and file tables, the per-transaction change limit, the
// answers ('I', 'U', 'D'), the records of one statement, the bulk parameter walk and the
// clean end of a root operator. Internal to stmt (the executors' own files).
#pragma once
#include <stdint.h>

struct DBC;
struct DmlExecOps;
struct Eval;
struct MemCtx;
struct OMVar;
struct Record;
struct Scan;
struct Table;
struct Thd;
struct UpdateDescri;

// The statement's target: the planner's Table, or opened by ids without a lock mode;
// ERR_TAB_NO_EXIST with an empty name when it is gone.
Table* dml_target(Table* table, int32_t db_id, int32_t table_id);
// Refuses a file table always and a system table unless allowed (maintenance mode, or
// the server's own work): error err with the table's name.
void dml_refuse_sys(Table* t, int err, bool allowed);
// Whether the maintenance mode (or an internal user) lets a statement write a system table.
bool dml_sys_allowed(bool internal_too);

// Before each changed row: ERR_TRAN_MODIFY_EXCEED with the setting when max_trans_modify is above 0 and the
// transaction already changed more rows; else the counter grows by one. Bit 1 of flags
// exempts the row.
void dml_change_limit(int flags);

// Answers go out only for a statement a client sent (no procedural context); the counts of
// UPDATE and DELETE only to clients of protocol version 200 and above.
void dml_send_count(char code, uint32_t n, bool versioned);
// 'I' with the 24-character base64 of the ROWID's two little-endian words.
void dml_send_rowid(uint64_t addr, uint64_t rec_id);

// The session's row count and found flag.
void dml_set_count(uint32_t n);

// A zeroed record of n cells from the statement's memory; its cells released.
Record* dml_record(int n);
void dml_clear_record(Record* r);

// Evaluates e into cell; an error of level 3 or less becomes ERR_COLUMN_BAD_VALUE naming the column
// (0-based number, name) and the evaluation's own message.
void dml_eval_column(Eval* e, OMVar* cell, char* ws, Table* t, int col);
// Copies src into the zero cell dst: objects cloned, other data copied at its length (an
// empty value stays empty, not NULL).
void dml_move_value(OMVar* dst, const OMVar* src);
// The serial rule of IDENTITY_MODE: a NULL (mode 2 also a zero) serial value takes the next
// serial value; true when it did.
bool dml_serial_rule(Table* t, Record* rec, int col);

// The ROWID a row locator yields for the current row: error err (946 DELETE, 848
// UPDATE) for NULL or a marker.
struct ROWID;
ROWID dml_locate(Eval* e, char* ws, int err);
// WHERE CURRENT OF: the ROWID of the row the cursor stands on, which t must still hold as
// the transaction sees it; err when the cursor stands on no row (not fetched yet, past
// the end) or the row is gone (deleted through the cursor before).
ROWID dml_locate_current(Eval* e, Table* t, int err);

// The WITH queries of a statement: those prepared are cleaned in list order on every way
// out (the destructor cleans quietly, keeping the error slot, after an error). Under a
// collector-topped plan they are materialised on the execution's processing elements,
// where the plan's references read them, instead of in this thread.
struct List;
struct Scan;
struct DmlWithScope {
    List* list;
    char* ws;
    int prepared = 0;
    uint64_t query = 0;      // the distributed execution's query id, 0 for a local one
    int npe = 0;             // its processing elements: npe {node, unit} pairs
    int16_t* pes = nullptr;  // in the current memory context
    DmlWithScope(List* l, char* w) : list(l), ws(w) {}
    // When root is a collector: makes the execution's query id and picks its elements, so
    // that the WITH queries and the collector share them. Before prepare.
    void distribute(Scan* root);
    void prepare();
    // root's init: the collector's with the execution's query id and elements.
    void init_root(Scan* root);
    void clean();
    ~DmlWithScope();
};

// Statement-level triggers of a table (level 2): true when an INSTEAD OF trigger ran.
bool dml_stmt_triggers(Table* t, int event, int timing, UpdateDescri* upd);

// A request with more than one parameter row: walks the rows by moving the thread's
// parameter pointer, with the thread's row count 0 meanwhile (triggers see plain
// parameters); both are put back when it ends.
struct BulkParams {
    Thd* thd;
    void* saved_params;
    int rows;
    explicit BulkParams(Thd* t);
    ~BulkParams();
    void advance();
};
bool dml_is_bulk();

// Runs f and swallows what it raises: only on a failure path, whose own error goes on.
template <typename F>
void dml_quietly(F&& f) {
    try {
        f();
    } catch (...) {
    }
}

// A root operator's pass: init at construction of the pass, begin, and on every way out
// stop (when begun) and clean, the thread's error slot kept when an error is passing.
struct RootPass {
    Scan* root;
    char* ws;
    bool begun = false;
    bool inited = false;
    RootPass(Scan* r, char* w) : root(r), ws(w) {}
    bool start();  // init and begin: whether rows may follow
    void finish();  // stop and clean (normal end)
    ~RootPass();    // after an error: the same, quietly
};

// CREATE TABLE ... AS SELECT: the table made from the select list (committed on its own,
// so it stays when the copy fails; 820 when it cannot be named or opened), then the rows
// copied into it in the statement's transaction (1254 past "tab_rebuild_limit"). The root
// is begun here (begun set); the caller stops and cleans it and the WITH queries.
struct SelectNode;
void dml_select_into_table(SelectNode* p, DmlWithScope& withs, bool& begun);
// The CREATE TABLE handler that makes such a table: the table statements stand above DML,
// so it is reached through this table, filled statically at stmt's top (stmt_hooks.cpp).
struct Node;
struct CtasOps {
    void (*create_table)(Node* stmt);  // ddl_create_table
};
extern const CtasOps* ctas_ops;
// The bulk importer that fills such a table when it is persistent and the cluster has more
// than one node (the batch inserters of the import tools, installed at start): begin gives
// an importer of the table, insert hands it a record, flush stores every row it holds
// (outside the transaction), end deletes it. The rows have no undo, so the fill is whole
// or nothing: an insert or flush that raises, or an end without a flush that succeeded,
// leaves the table empty; after an error only end follows. The default refuses (ERR_NO_SUPPORT).
struct BulkFillOps {
    void* (*begin)(Table* t);
    void (*insert)(void* imp, Record* rec);
    void (*flush)(void* imp);
    void (*end)(void* imp);
};
extern const BulkFillOps* bulk_fill_ops;
// Whether copied rows pass "tab_rebuild_limit" (in units of 1,048,576 rows; 0 no limit)
// for that user; the built-in administrator has no limit.
bool dml_rebuild_limit_passed(int64_t copied, int user_id);

// The statement's workspace of len bytes (plus 8), zeroed, from the statement's memory.
char* dml_workspace(int64_t len);

// Each executor file installs its entries (init_dml_write calls them all).
void install_insert(DmlExecOps* ops);
void install_update(DmlExecOps* ops);
void install_delete(DmlExecOps* ops);
void install_merge(DmlExecOps* ops);
