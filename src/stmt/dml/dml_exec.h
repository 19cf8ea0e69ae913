// dml_exec.h: running planned statements and handing their rows on: SELECT and its row
// stream ('A' and 'R'), the snapshot scan, GET LOB and LOCK TABLE, the INTO targets of
// procedural code (the lock references of kept plans are in stmt/dispatch/dml_lockref.h).
// Nothing here changes a plan, so one plan may run in several sessions at once. Design: stmt/dml/DESIGN-dml.md "DML execution".
#pragma once
#include <stdint.h>

struct DBC;
struct DMLNode;
struct GetLobStmt;
struct LockStmt;
struct MemCtx;
struct OMVar;
struct Scan;
struct SelectNode;
struct Target;

// ---------------------------------------------------------------- SELECT
// The one writer of 'A': count, then per target its name converted to the client's
// character set, the TypeID (objects, varrays and nested tables as CHAR), the precision
// word (NUMERIC without a usable precision as 38,6) and the flags word.
void send_field_descri(Target* targets, int count);
// Runs the SELECT to its end. send: rows go to the client ('A', then one 'R' per row);
// without send, rows go to the INTO targets when the node has some, else are only counted.
// Sets the session's row count and found flag, also when it raises (rows so far).
void do_select(SelectNode* plan, bool send);
// One 'R' row of count values from cells in target order: each by its type's wire
// writer, or length and bytes from the cell. A writer that raises leaves the rest of the
// row as zero lengths (so the message stays well formed) and the error goes on.
void send_row_values(DBC* dbc, Target* targets, OMVar* cells, int count);

// The rows of a synchronisation scan, each with '+' (live) or '-' (deleted) first.
void do_snapshot_scan(SelectNode* plan);

// ---------------------------------------------------------------- INTO targets
// The INTO control record of one statement run from procedural code. The caller owns and
// zeroes it, set_dml_into fills it and makes it the thread's current one (Thd::into_ctl);
// the caller puts back the previous pointer after the statement.
struct DMLIntoCtl {
    int32_t kind;         // 0 variables, 1 BULK COLLECT per column, 2 a record, 3 BULK COLLECT of records
    int32_t count;        // targets (kinds 0, 1) or record fields (kinds 2, 3)
    int32_t option;       // the caller's last argument, kept unchanged
    OMVar* descriptors;   // the target descriptor cells (layout per kind: README)
    MemCtx* memory;       // where values stored into variables are allocated
};
constexpr int INTO_VARS = 0;
constexpr int INTO_BULK = 1;
constexpr int INTO_RECORD = 2;
constexpr int INTO_BULK_RECORDS = 3;

// Checks the targets against the planned node and installs ctl. Raises 1026 (count),
// 1060 (a missing reference or collection), 1027 (a type pair without a conversion);
// in kind 0 the object, varray and nested-table targets are emptied first.
void set_dml_into(DMLIntoCtl* ctl, DMLNode* node, MemCtx* memory, OMVar* descriptors, int count, int kind,
                  int option);
// Stores one row (n values in target order) into the current INTO targets; nothing when
// the thread has none. Raises 1060 and 361; every switch of the thread's memory context
// is undone before an error leaves.
void dml_into(int n, Target* targets, OMVar* values);

// ---------------------------------------------------------------- GET LOB, LOCK TABLE
// One-column result of the bytes of a large object from an offset, in chunks. A locator
// that is malformed, out of range, of a missing store or not issued to this session: ERR_STO_INVALID_LOB_POS at level 7
// before anything is sent.
void get_lob_data(GetLobStmt* stmt);
// Opens each named table with the statement's lock mode and wait; 191 for a missing
// table, the lock's own error (900) when it is not granted in time.
void dml_do_lock(LockStmt* stmt);

// What GET LOB asks of storage beyond the large-object store's reads (lob_store_ops):
// whether a global store exists with at least one copy. Tests point it at a fake.
struct LobFetchOps {
    bool (*store_exists)(uint32_t gsto);
};
extern const LobFetchOps* lob_fetch_ops;
extern const LobFetchOps lob_fetch_ops_default;

// ---------------------------------------------------------------- INSERT, UPDATE, DELETE, MERGE
// Each runs its statement to the end and answers the client ('I' per stored row of INSERT
// ... VALUES; 'U' for INSERT ... SELECT, bulk and multi-table INSERT, UPDATE and MERGE;
// 'D' for DELETE); the session's row count and found flag are set. A request with more
// than one parameter row runs INSERT, UPDATE and DELETE once per row (the count answered
// before an error is the rows done); MERGE and multi-table INSERT refuse it (1276).
struct DeleteNode;
struct DmlExecOps;
struct InsertMultiTabNode;
struct InsertNode;
struct List;
struct MergeIntoNode;
struct UpdateNode;
void do_insert_table(InsertNode* plan);
void do_insert_view(InsertNode* plan);
void do_insert_multi_tab(InsertMultiTabNode* plan);
void do_update(UpdateNode* plan);
void do_table_delete(DeleteNode* plan);
void do_view_delete(DeleteNode* plan);
void do_merge_into(MergeIntoNode* plan);
// Installs the executors of the statements that change rows into ops.
void init_dml_write(DmlExecOps* ops);

// Installs the SELECT and snapshot executors into dml_exec_ops and the GET LOB and LOCK
// TABLE handlers into the dispatcher (called by init_stmt_seams).
void init_dml_exec();
