// cursor.h: server cursors: the Cursor record (tag 877), the session's two cursor lists
// (every cursor; the subset made by procedure calls), DECLARE, OPEN, FETCH, CLOSE, the
// procedural opens and fetches, and the run bracket that gives a cursor's plan its own
// memory, clean-up list and parameters. One session's cursors are used by its own thread
// only. Design: stmt/cursor/DESIGN-cursors.md ("Server cursors").
#pragma once
#include <stdint.h>

#include "core/base/thd.h"
#include "stmt/dispatch/dispatch.h"  // close_all_cursor, close_proc_cursors (through stmt_ops)
#include "txn/trans.h"      // TransSnap

struct CursorDef;
struct DBC;
struct DMLNode;
struct Eval;
struct EvalConst;
struct FetchStmt;
struct List;
struct MemCtx;
struct OMParam;
struct OMVar;
struct OpenCursorStmt;
struct Scan;
struct Table;
struct Target;

constexpr int32_t CURSOR_TAG = 877;
// Cursor::state bits and values.
constexpr uint8_t CURSOR_NO_MORE = 2;  // no more rows
constexpr uint8_t CURSOR_PENDING = 1;  // after OPEN: rows may follow
constexpr uint8_t CURSOR_EMPTY = 3;    // after OPEN: the result is empty
// The session's quota words (DBC::quota): the cursor quota, and its usage counter (the
// session's cursor count) seven words later.
constexpr int DBC_QUOTA_CURSOR = 3;
constexpr int DBC_QUOTA_USED = 7;

// A named result set a session keeps across requests. Allocated zeroed in the session's
// memory; everything else it allocates lives in `mem`.
struct Cursor {
    int32_t tag;           // 877
    MemCtx* mem;           // own memory, a child of the session's: binned for DECLARE,
                           // a region for cursors made for procedural code
    char* name;            // copy of the name; "CurN%x" when procedural code gave none
    int32_t type;          // 0 for every cursor made here (SHOW CURSORS)
    int32_t fetched;       // rows fetched so far
    uint8_t state;         // CURSOR_* above; 0 after each fetched row
    uint8_t for_update;    // FOR UPDATE without aggregates and GROUP BY
    uint8_t is_open;       // 1 between OPEN and CLOSE
    uint8_t cur_row;       // procedural cursors: 255 after OPEN, 1 after a row, 0 at the end
    uint8_t runs_routines; // the plan calls a stored routine: its scans evaluate unlatched
    DMLNode* shared_node;  // a planned SELECT used but not owned (use count raised); null
                           // when the cursor owns its plan
    Scan* root;            // root operator; null for a SELECT without a table source
    Target* targets;       // result columns
    List* decl_params;     // declared parameters (compile_args_list), or null
    int32_t n_targets;
    int32_t n_params;      // entries of params
    OMParam* params;       // parameter values: deep copies in mem
    OMVar* row_values;     // one cell per target: the current row
    int32_t work_len;      // the plan's workspace length
    char* workspace;       // work_len + 8 bytes, zeroed at every OPEN
    ThdRes cleanups;       // clean-up records registered while the plan ran, oldest first
    int32_t limit;         // rows to deliver at most; -1 none
    int32_t offset;        // rows skipped at OPEN
    List* with_queries;    // WithQry* of the plan's WITH items, prepared at OPEN
    int32_t with_prepared; // how many of them are prepared (cleaned at the close)
    // At READ COMMITTED the snapshot taken when the plan was opened: every fetch reads
    // by it, so the cursor returns one consistent state however late it is fetched.
    // Untaken at other levels (their transaction's snapshot holds).
    TransSnap snap;
    // What a procedural cursor cell holds in place of the address: the address of a
    // closed cursor is soon another's, its generation never is. Set when procedural code
    // registers the cursor (never 0 then); 0 for a DECLAREd one, which no cell names.
    uint64_t gen;
    // The base tables whose current row WHERE CURRENT OF can name (a FOR UPDATE plan over
    // plain tables): per table the Table, the ROWID in the plan's output and a constant
    // holding the ROWID of the row fetched last, NULL while the cursor stands on no row
    // (before the first fetch, past the end, after an error).
    int32_t n_pos_tabs;
    Table** pos_tabs;
    Eval** pos_src;
    EvalConst** pos_rowids;
};

// The run bracket: while it lives the cursor's memory is the thread's current one, the
// thread's clean-up list starts empty and (when install_params) the cursor's parameter
// values are the thread's bound parameters, and the cursor's snapshot (once opened) is
// the one the transaction reads by. When it ends, also by an error, every clean-up
// record registered meanwhile moves to the cursor's list and the thread's memory,
// clean-up list, parameters and snapshot are put back.
class CursorRun {
public:
    CursorRun(Cursor* cursor, bool install_params);
    ~CursorRun();
    CursorRun(const CursorRun&) = delete;
    CursorRun& operator=(const CursorRun&) = delete;

private:
    Thd* thd_;
    Cursor* cursor_;
    MemCtx* saved_mem_;
    ThdRes saved_res_;
    bool params_set_;
    void* saved_params_;
    int saved_n_params_;
    int saved_n_param_rows_;
    TransCtl* snap_trans_;             // the transaction whose snapshot was replaced
    const TransSnap* saved_snap_;      // the one in force before
};

// DECLARE: declares a cursor over a SELECT or a prepared SELECT, registers it in the
// session and answers 'A'. Errors 209, 1037, 1272, 523; the command it begins stays open
// while the cursor lives.
void create_cursor(CursorDef* def);
// For procedural code: an unregistered cursor over the first statement of sql, which must
// be a SELECT (ERR_PARSE otherwise); null when the text holds no statement.
Cursor* create_cursor(const char* name, char* sql);
// For procedural code: an unregistered cursor over a planned SELECT whose use count the
// caller has raised; "CurN%x" names it when name is null.
Cursor* create_cursor(const char* name, DMLNode* node);

// OPEN from a client: binds parameters (537, 538) and starts the plan; 536 when unknown.
// An open cursor is left unchanged.
void open_cursor(OpenCursorStmt* stmt);
// OPEN from procedural code, with the cursor's parameters. Returns 1.
int open_cursor(Cursor* cursor);
// One row into the cursor's row values for procedural code; true when a row came. The
// caller's bound parameters stay current. pause: pause the plan afterwards.
bool cursor_next(Cursor* cursor, bool pause);
// FETCH from a client: 'A' and up to the asked rows (0: all; negative: 'A' alone); an
// exhausted cursor is closed and the command ended. Errors 208, 542.
void cursor_fetch(FetchStmt* stmt);

// The session's cursor of that name (catalog-name comparison), or null.
Cursor* find_cursor(DBC* dbc, const char* name);
// The cursor WHERE CURRENT OF names: of the session's cursors of that name the one made
// last (a routine's own before the caller's or the client's). 208 when there is none
// (542 inside procedural code, where a declared cursor exists only while open), 542 when
// it is not open.
Cursor* current_of_cursor(DBC* dbc, const char* name);
// Closes the cursor of that name; nothing when there is none.
void close_cursor(DBC* dbc, const char* name);
// Closes the given cursor (unlinked from both session lists).
void close_cursor(DBC* dbc, Cursor* cursor);
// close_all_cursor(DBC*) and close_proc_cursors(DBC*) are declared in stmt/dispatch/dispatch.h.

// For the code that makes cursors outside DECLARE: refuses a new one (ERR_19243) when the
// session already holds more than "max_cursor_num".
void check_cursor_limit(DBC* dbc);
// Registers a cursor made by a procedure call: appended to both session lists, counted,
// and given the next generation.
void reg_proc_cursor(DBC* dbc, Cursor* cursor);
// A new cursor generation, never 0 and never given before in this process.
uint64_t next_cursor_gen();
// The session's cursor of that generation (open or not), or null: a cell's cursor that
// was closed (through another copy, or by the end of a request) is never found again.
Cursor* find_cursor_gen(DBC* dbc, uint64_t gen);

// Pieces of OPEN and FETCH that executing a prepared statement as a cursor reuses; each
// runs inside a CursorRun the caller holds.
// Replaces the cursor's parameter values by deep copies of n bound parameters.
void cursor_copy_params(Cursor* cursor, const OMParam* params, int n);
// Zeroes the workspace, opens the plan and skips OFFSET rows; pauses when pause is set.
void cursor_start(Cursor* cursor, bool pause);
// The FETCH loop: up to n rows sent as 'R' (n below 0 sends none); sets the no-more-rows
// bit when they run out. Does not pause.
void cursor_send_rows(DBC* dbc, Cursor* cursor, int64_t n);

// The bodies behind close_all_cursor and close_proc_cursors (stmt_ops). Every cursor is
// closed even when one close raises; the first error goes on.
void cursor_close_all(DBC* dbc);
void cursor_close_procs(DBC* dbc);

// What DECLARE ... FOR <prepared name> needs of the prepared statements: the SELECT the
// entry gives a cursor, with its use count raised for the cursor (a planned entry's node
// shared, or a text entry planned now, use count 1), and whether it only reads. 523 when
// the name gives no SELECT. The prepared-statement code installs it; the default refuses
// with ERR_NO_SUPPORT.
struct SelectNode;
struct CursorPrepOps {
    SelectNode* (*prepared_select)(DBC* dbc, const char* name, bool* read_only);
};
extern const CursorPrepOps* cursor_prep_ops;

// Registers DECLARE, OPEN, FETCH and CLOSE with the dispatcher (init_stmt_seams).
void init_cursor_handlers();
