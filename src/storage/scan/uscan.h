// uscan.h: the update scans: the storage-side readers of one heap store (one copy of a
// global store on one node). USeqScan walks the store in storage order, UIdxScan reads
// the rows at given local positions, UISrcScan feeds index builds with the newest version
// of every row, USRowScan gives packed rows, USyncScan (UISyncScan for index-organised
// lets) the rows changed inside a window of transaction ids, UASrcScan a sample of rows
// for statistics. Each is a plan object; everything a run changes lives in its state in
// the execution workspace. Design: storage/scan/README.md "Update scans".
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"
#include "storage/scan/scan.h"
#include "storage/sort/rowpos.h"
#include "types/value.h"

struct Buffer;
struct Store;
struct UScanPipe;

// A request's stmt_cmd when the reader passes none of its own rows over.
constexpr uint32_t USCAN_NO_CMD = 0xFFFFFFFFu;
// Result code of a locking reader whose copy is no longer the writable one.
constexpr int USCAN_MOVED = 1148;
// The 1148 retry of the readers that resolve the major copy again themselves.
constexpr int USCAN_MOVED_TRIES = 1000;
constexpr int USCAN_MOVED_WAIT_MS = 100;
// Stores of fewer rows are sampled row by row whatever the mode asked.
constexpr int UASRC_ROW_MODE_BELOW = 2000;

// The state every update scan keeps: the header, then the fields of the walk.
struct UScanState {
    ScanState h;        // n_rows: rows returned by USeqScan's local path; at_end; row = out_vals
    int32_t err_code;   // begin's result code (1148) or the serving node's
    int32_t img_state;  // 0 none, 1 the tuple in the latched block, 2 a before image, 3 a copy
    uint16_t node_id;   // node of the copy to read; set by the caller
    uint32_t sto_no;    // local store of that copy; set by the caller
    Store* store;       // the local store record
    int16_t blk_no, row_no;
    int16_t end_blk, end_row;  // last block and slot to visit (end_row -1: the whole block)
    Buffer* buff;              // the block latched shared (exclusive inside lock_row), or null
    UScanPipe* pipe;           // the stream from the serving node, or null
    uint8_t* row;              // the current tuple: in the block or the data of row_copy
    int32_t row_len;           // its bytes
    int16_t blk_slots;         // slot count of the latched block (fixed while it is latched)
    uint8_t store_locked;      // begin took the store lock (not held before by the transaction)
    uint8_t row_deleted;       // delete mark of the returned row (index-source, window scans)
    uint8_t eval_unlatched;    // init found us_eval_unlatched set: rows copied out before any evaluation
    uint8_t bare_rows;         // set by the consumer: local rows are returned without their outputs evaluated
    uint8_t bare;              // the row just returned is bare: read it from the current-row context only
    uint64_t row_tid;          // writer of the returned row
    uint64_t seen_tid;         // a writer found visible in this pass (stays so); 0 none
    // The reader's own rows at or after (own_blk, own_slot) of the current store were
    // written by the command that was current at init or by a later one, and are passed
    // over (own_blk -1: none); own_tid is the reader's id on this node.
    uint32_t from_cmd;  // the transaction's command at init
    uint8_t has_trans;  // init found a transaction
    int16_t own_blk, own_slot;
    uint64_t own_tid;
    OMVar row_copy;   // a copied after or before image; on the remote path the received row
    OMVar row_unzip;  // the expanded body of a compressed row
};

// Set while a statement whose expressions may run SQL (a call of a stored routine) runs:
// the update scans initialised meanwhile copy each row out and let its page go before
// they evaluate their filter or outputs, and return no row with its page latched, so that
// the routine's own reads and changes never wait for a latch the statement holds (the
// thread would wait for itself). Other statements keep the latch while they evaluate.
// The thread's cell is reached through a function: an extern thread_local read from other
// files goes through a wrapper the sanitizer misreads as a store through a null pointer.
uint8_t& us_eval_unlatched();
struct UsEvalUnlatchedScope {
    uint8_t saved;
    explicit UsEvalUnlatchedScope(bool on) : saved(us_eval_unlatched()) { us_eval_unlatched() = on ? 1 : 0; }
    ~UsEvalUnlatchedScope() { us_eval_unlatched() = saved; }
    UsEvalUnlatchedScope(const UsEvalUnlatchedScope&) = delete;
    UsEvalUnlatchedScope& operator=(const UsEvalUnlatchedScope&) = delete;
};

struct UScan;
// After a test above the scan (the executor's post filter, where calls of stored routines
// are evaluated) passed on a row that the scan locked with unlatched evaluation: when the
// statement's own code changed the row since it was copied (no other transaction changes
// a row this one holds), the copy, the current-row context and the outputs are taken from
// the row's current version, which is not tested again, so a routine of the test runs
// once per row and what it changed is neither lost nor undone. False when the row was
// deleted meanwhile (the caller passes it over). Nothing for any other row; no latch held
// on return.
bool us_retake_locked(UScan* s, char* ws);

// The common frame: local or remote path, latch, copies, current-row context, stop and
// clean. Derived scans add their own fields after the state.
struct UScan : Scan {
    UScan(int tag, Eval** outputs, int count, Eval* filter, int state_len);
    UScanState* us(char* ws) const { return reinterpret_cast<UScanState*>(ws + state_off); }
    void init(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    // True when begin should take the remote path.
    bool remote(char* ws) const;
    // Set at build for the scans of integrity work (a foreign key's children): they meet
    // the rows the running statement stored itself, which its own reads pass over.
    uint8_t sees_own_rows = 0;

protected:
    int state_len_;
};

// Heap rows in storage order, the version the reader may see; filter, projection, row
// locks with for_update.
struct USeqScan : UScan {
    USeqScan(Eval** outputs, int count, Eval* filter, bool for_update, bool in_place);
    int begin(char* ws) override;
    int next(char* ws) override;
    void stop(char* ws) override;
    // Locks the current row of the latched block for the current transaction; releases
    // the latch on every way out. False when the row no longer qualifies.
    bool lock_row(char* ws);
    bool in_place() const { return flag1 != 0; }
    bool for_update() const { return flag2 != 0; }
    bool read_newest() const { return flag3 != 0; }
    void set_read_newest(bool on) { flag3 = on ? 1 : 0; }
};

// Heap rows at local row positions of one node, with USeqScan's reading rules.
struct UIdxState {
    UScanState u;
    XVector1K<LPos> positions;    // filled by the caller
    int32_t first_pos, last_pos;  // inclusive range of positions to fetch; set by the caller
    int32_t cur_pos;
    uint32_t gsto_no;  // global store of the current store
};
struct UIdxScan : UScan {
    UIdxScan(Eval** outputs, int count, Eval* filter, bool for_update, bool in_place, bool report_moved = false);
    UIdxState* is(char* ws) const { return reinterpret_cast<UIdxState*>(ws + state_off); }
    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    bool in_place() const { return flag1 != 0; }
    bool for_update() const { return flag2 != 0; }
    bool read_newest() const { return flag3 != 0; }
    void set_read_newest(bool on) { flag3 = on ? 1 : 0; }
    uint8_t report_moved;  // begin answers 1148 to its caller instead of retrying
};

// The newest version of every row that is not deleted, or deleted by a transaction not
// older than the oldest active one, with its writer and delete mark (row_tid,
// row_deleted). No visibility test, no locks.
struct UISrcState {
    UScanState u;
    uint64_t horizon;  // oldest active transaction at begin (the next id when none)
};
struct UISrcScan : UScan {
    UISrcScan(Eval** outputs, int count, Eval* filter);
    int begin(char* ws) override;
    int next(char* ws) override;
};

// The newest version of every row not marked deleted, as a packed row in the thread's
// current-row context; no outputs.
struct USRowScan : UScan {
    USRowScan();
    int begin(char* ws) override;
    int next(char* ws) override;
    void clean(char* ws) override;
};

// Rows whose version changed inside [low_tid, high_tid), in the version current when the
// window closed, with its writer and delete mark.
struct USyncScan : UScan {
    USyncScan(Eval** outputs, int count, uint64_t low_tid, uint64_t high_tid);
    int begin(char* ws) override;
    int next(char* ws) override;
    uint64_t low_tid, high_tid;
};

// The same window over one index-organised let: rows changed inside [low_tid, high_tid)
// in the version current when the window closed, with writer and delete mark; the
// context's row-address field holds the row's record id. Only leaf pages are read.
struct UISyncState {
    UScanState u;
    int64_t page_stamp;  // change number of the page when pause let it go; -1 none
    uint64_t last_rid;   // record id of the row returned last
};
struct UISyncScan : UScan {
    UISyncScan(Eval** outputs, int count, uint64_t low_tid, uint64_t high_tid);
    UISyncState* is(char* ws) const { return reinterpret_cast<UISyncState*>(ws + state_off); }
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    uint64_t low_tid, high_tid;
};

// A sample of the rows of one local store for statistics: row mode (mode 1) takes single
// rows, block mode whole blocks, one in `interval` on average with irregular gaps.
struct UASrcState {
    UScanState u;
    uint64_t del_bound;  // a deleted row whose deleter is at or above it is still sampled
    int32_t pass_mode;
    int32_t* gaps;  // 2 × interval entries
    int32_t gap_num;
    int32_t gap_idx;
    int32_t gap_cnt;
};
struct UASrcScan : UScan {
    UASrcScan(Eval** targets, int col_num, int interval, int mode);
    UASrcState* as(char* ws) const { return reinterpret_cast<UASrcState*>(ws + state_off); }
    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void clean(char* ws) override;
    int32_t interval;
    int32_t mode;
};

// Index-organised rows of one let store (iot/iot.h), the version the reader may see, in
// key order: UIotScan from the leftmost leaf to the end, UIotIScan from the low key's
// place to the first row above the high key. No latch is kept between calls: each row is
// copied out, and the next call finds its place again by the page's change number or the
// row's record id, since splits move rows only to the right.
struct Key;
struct UIotState {
    UScanState u;
    int64_t page_stamp;  // change number of the current page when last let go; -1 none
    uint64_t last_rid;   // record id of the last row returned; IOT_NO_REC none
    int32_t walk_done;   // 1 ended, 0 after a row, -1 after begin
    uint64_t rid_bound;  // rows of the own transaction with record ids from here on are new (fixed by init)
    Key* low_key;        // UIotIScan: set by the caller before begin
    Key* high_key;
    // A locking walk whose let splits under it goes on in the live lets that now hold the
    // rows: from the key of the row it stopped at, in the let's own record and those the
    // split linked after it, up to the let that followed it when its copy was chosen.
    // Set by the caller before begin (let_gsto 0: the walk cannot go on, ERR_NOT_MAJOR_COPY, or when
    // served for another node ends with let_split set, hands_split):
    uint32_t let_gsto;         // the let's global store (the one being read after a restart)
    uint32_t stop_gsto;        // the let that followed it when its copy was chosen; 0 the chain's end
    const uint8_t* key_types;  // the organising index's key type codes and their count
    int32_t key_cols;
    // Kept by the walk:
    uint32_t chain_next;  // after a restart: the let after the current one
    uint8_t restarting;   // 1 after a restart: rows below resume_key are passed over
    uint8_t let_split;    // the walk stopped at split_row because its let split
    uint8_t above_high;   // the range walk passed its high key
    uint8_t hands_split;  // set when served: a split ends the walk, for the requester to go on
    int32_t same_copy;    // restarts that found the split let's record naming the frozen copy
    OMVar split_row;      // the image of the row the walk stopped at (its leading columns are the key)
    Key* resume_key;      // that row's key, key_cols parts (curr_mem() of the walk); null none
};
struct UIotScan : UScan {
    UIotScan(Eval** outputs, int count, Eval* filter, bool for_update);
    UIotState* is(char* ws) const { return reinterpret_cast<UIotState*>(ws + state_off); }
    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    // Locks the current row (its page latched shared); false when it no longer
    // qualifies (the latch still held) or when the walk has lost it (latch released).
    bool lock_row(char* ws);
    // us_retake_locked for an index-organised walk.
    bool retake_locked(char* ws);
    bool for_update() const { return flag2 != 0; }
    bool read_newest() const { return flag3 != 0; }
    void set_read_newest(bool on) { flag3 = on ? 1 : 0; }
    void clean(char* ws) override;

protected:
    UIotScan(int tag, Eval** outputs, int count, Eval* filter, bool for_update);
    bool range_scan = false;
    int key_parts = 0;
    // Starts the walk of the let named by node_id and sto_no: at the low key (a range, or
    // the resume key after a restart) or at the first row.
    int open_let(char* ws);
    int begin_local(char* ws);
    int begin_remote(char* ws, const Key* low);
    int descend(char* ws, const Key* low, int parts);
    // The rows of the current let; 0 at its end or when the walk stopped at a split.
    int next_in_let(char* ws);
    // The walk goes on in the live lets from the row it stopped at; false when it cannot
    // (no let known: the walk ends with let_split set, which a serving node reports).
    bool restart_after_split(char* ws);
    // Stops at the latched in-page row r because the let no longer takes changes: the row
    // kept, the latch released.
    void stop_at_split(UIotState* is, const uint8_t* row, int len);
};
struct UIotIScan : UIotScan {
    UIotIScan(Eval** outputs, int count, int key_parts, Eval* filter, bool for_update);
};

// What a requester sends to the node that holds the copy (the transport adds the
// transaction context and the session's character set and encodes the expressions).
struct UScanReq {
    int service;  // SVC_*
    uint32_t sto_no;
    int16_t count;  // output expressions
    Eval** outputs;
    Eval* filter;  // sequential and position scans only
    uint8_t for_update, in_place, read_newest;
    // Sequential and position scans: the command the reading statement began in, whose
    // own rows (and those of the commands started inside it) the serving scan passes
    // over as the reader's local path would; USCAN_NO_CMD when it passes none over. The
    // serving node cannot take it from the transaction context, which carries the
    // command current when the pipe opens: nested commands may have run since.
    uint32_t stmt_cmd = USCAN_NO_CMD;
    const LPos* positions;  // position scan: n entries
    int32_t n_pos;
    uint64_t low_tid, high_tid;  // change-window scans
    int16_t key_parts;           // index-organised range scan: key columns of the table
    const Key* low_key;          // and its bounds (null: open)
    const Key* high_key;
    char* ws;  // the requester's execution area: expressions that travel as constants are computed in it
};

// What the scans ask of global stores and of the cluster. The default re-reads the global
// store from its master and resolves its major copy (storage/gstore/gstore.h), and opens no pipe
// to another node: a scan of another node's copy raises ERR_NO_SUPPORT until the cluster installs
// its table at start (cluster/rows/uscan_pipe.cpp).
// Tests point the table at a fake (a second node served in the same process).
struct UScanOps {
    // The major copy of global store gsto after re-reading its record from the master.
    void (*major_copy)(uint32_t gsto, uint16_t* node, uint32_t* sto);
    // Opens the request's pipe service on node.
    UScanPipe* (*open_pipe)(int node, const UScanReq& req);
    // Reads exactly n bytes of the answer (raises when the stream ends or fails).
    void (*read)(UScanPipe* p, void* out, int n);
    void (*finish)(UScanPipe* p);  // the stream was read to its end
    void (*abort)(UScanPipe* p);   // the reader stopped early
    void (*sleep_ms)(int ms);      // the pause before a retry (core's sleep_ms; tests skip it)
};
extern const UScanOps* uscan_ops;
extern const UScanOps uscan_ops_default;

// The serving side of a pipe service: where the answer goes. has_credit false makes the
// server release its latch (pause) before it writes the next row.
struct UScanSink {
    void (*write)(void* ctx, const void* data, int n);
    bool (*has_credit)(void* ctx);
    void* ctx;
};
// Runs the request's scan over this node's store req.sto_no and writes the answer: the
// status (sequential and position scans), the rows, the u16 0 end. Errors pass through to
// the transport, which sends them to the requester; the scan is stopped and cleaned.
// The caller has joined the requester's transaction (its root node being the sender) and
// set the session's character set.
void uscan_serve(const UScanReq& req, const UScanSink& sink);

// Pipe services of the update scans.
constexpr int SVC_USEQ_SCAN = 18;
constexpr int SVC_UIDX_SCAN = 19;
constexpr int SVC_UIOT_SCAN = 20;
constexpr int SVC_UIOTI_SCAN = 21;
constexpr int SVC_UISRC_SCAN = 22;
constexpr int SVC_USROW_SCAN = 23;
constexpr int SVC_USYNC_SCAN = 24;
constexpr int SVC_UISYNC_SCAN = 25;
// The byte after the u16 0 that ends the rows of services 20 and 21: the let's end (or
// the range's), or the let split under a locking walk (then u16 length and the image of
// the row the walk stopped at, where the requester goes on in the live lets).
constexpr uint8_t USCAN_IOT_WALK_END = 0;
constexpr uint8_t USCAN_IOT_LET_SPLIT = 1;

// The gap table of the sampling scan for an interval k: 2k entries averaging k - 1.
void uasrc_gap_table(int k, int32_t* out);
