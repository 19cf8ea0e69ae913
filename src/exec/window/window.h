// window.h: Window, the operator of the analytic functions (ROW_NUMBER, RANK, DENSE_RANK,
// NTILE, LEAD, LAG, FIRST_VALUE, LAST_VALUE and aggregates OVER a window), its window
// groups and their run-time records, and the per-group routines that take only those
// records, so that the window ejector can run them too. An input that fits the operator's
// work memory is held in memory and each group sorted once; a larger one spills through
// the external sort, one group at a time, partition by partition. Design:
// exec/DESIGN-operators.md "Windows".
#pragma once
#include "core/containers/xvector.h"
#include "exec/group/aggr_state.h"
#include "exec/op_util.h"
#include "nodes/nodes.h"
#include "storage/sort/sort.h"
#include "types/rows/rows_offset.h"
#include "types/value.h"

struct CmpItem;
struct List;
struct SRow;
struct Sort;
struct WPartFile;

constexpr int TAG_WINDOW = T_Window;

// Function kinds.
enum : int32_t {
    WIN_ROW_NUMBER = 1,
    WIN_RANK = 2,
    WIN_DENSE_RANK = 3,
    WIN_NTILE = 4,
    WIN_LEAD = 5,
    WIN_LAG = 6,
    WIN_FIRST_VALUE = 7,
    WIN_LAST_VALUE = 8,
    WIN_AGGR = 9,
};

// CAUTION: frame flags and offsets travel unchanged in plans; the planner and the plan
// wire format use these values.
enum : int32_t {
    WFRAME_RANGE = 2,
    WFRAME_ROWS = 4,
    WFRAME_BETWEEN = 16,
    WFRAME_START_UNB_PREC = 32,
    WFRAME_END_UNB_PREC = 64,
    WFRAME_START_UNB_FOLL = 128,
    WFRAME_END_UNB_FOLL = 256,
    WFRAME_START_CUR = 512,
    WFRAME_END_CUR = 1024,
    WFRAME_START_PREC = 2048,
    WFRAME_END_PREC = 4096,
    WFRAME_START_FOLL = 8192,
    WFRAME_END_FOLL = 16384,
};
constexpr int32_t WFRAME_UNBOUNDED = 2147483647;  // start -W: UNBOUNDED PRECEDING; end W: UNBOUNDED FOLLOWING

// One window function of a group.
struct WindFun {
    int32_t arg_col;          // argument's column in the group row; 0: no argument
    int32_t first_order_col;  // P + 1
    int32_t kind;             // WIN_*
    int32_t aggr_no;          // WIN_AGGR: 1-based number in buildin_aggrs
    int32_t start_off;        // frame start as a row offset (positive: preceding)
    int32_t end_off;          // frame end as a row offset (positive: following)
    uint8_t peer_ext;         // WIN_AGGR: the frame end extends over its peers
    int32_t row_dist;         // LEAD, LAG: rows away (1 when not given)
    int32_t n_buckets;        // NTILE: at least 1
    OMVar def_value;          // LEAD, LAG: the default (NULL when not given), owned by the plan
    Eval* start_expr;         // frame start given by an expression, or null
    Eval* end_expr;           // frame end given by an expression, or null
    uint8_t distinct;         // WIN_AGGR with DISTINCT
    int32_t frame_flags;      // WFRAME_* bits; 0 without a frame clause (a ROWS frame)
    List* const_args;         // WIN_AGGR: further constant arguments (Eval*), e.g. a separator
};

// One window group: functions with the same PARTITION BY and ORDER BY.
struct WindGrp {
    Eval** exprs;    // n_expr: the P partition keys, the ORDER BY keys, one argument per function that has one
    CmpItem* items;  // n_sort linked items: the partition keys (ascending), then the ORDER BY keys
    WindFun* funs;   // n_fun functions
    int32_t n_expr;  // E
    int32_t n_fun;   // F
    int32_t n_part;  // P
    int32_t n_sort;  // S = P + ORDER BY keys
};

// The run-time records of one group. Group rows: column 0 the input ordinal (INTEGER),
// then the E expression values; result rows: the ordinal, then the F function values.
// A spilled run holds one partition at a time: its rows from index 1 (so that the frames
// of every partition are judged as those of a partition after the first), in rows or,
// for a partition larger than the work memory, on a file read back by position.
struct WGrpWksp {
    XVector<SRow*> rows;     // the group rows, sorted by sort_window_groups
    XVector<SRow*> results;  // one group: in sorted order; several: indexed by ordinal
    int32_t ps;              // current partition's first row (index into rows)
    int32_t pe;              // its last row
    MemCtx* rows_mem;        // holds the group rows and their pages; dropped once processed
    WPartFile* file;         // the current partition's rows when they are on a file, else null
};

// Row m of the group (ps <= m <= pe). A row read from a partition file stays valid while
// the next few rows are read (and the current row, pinned by wpart_pin, while its
// functions are computed).
const SRow* wpart_row(WPartFile* f, int m);
inline const SRow* win_row(WGrpWksp* gw, int m) { return gw->file ? wpart_row(gw->file, m) : gw->rows[m]; }

struct WFunWksp {
    int32_t fs;       // frame start (index into the sorted rows); -1 after a reset
    int32_t fe;       // frame end
    OMVar value;      // kinds 1 to 8: the running value
    AggrVar aggr;     // WIN_AGGR: the aggregate's state (DISTINCT and MEDIAN through its sort)
    uint8_t changed;  // the frame differs from the previous row's
    OMVar stored;     // WIN_AGGR: the value of the last aggregated frame
    // WIN_AGGR stepped directly (no collection): aggr holds the unfinished state of rows
    // [run_s, run_e] (run_e = run_s - 1 when none) while run_ok is set, so that a frame with
    // the same start and a later end only steps its new rows. The finished value is
    // computed on a byte copy (fin), since a final function may change its state.
    uint8_t run_ok;
    int32_t run_s;
    int32_t run_e;
    alignas(8) uint8_t fin[AGGR_STATE_BYTES];
    // The rows [peer_lo, peer_end - 1] are one whole group of peers on the ORDER BY keys
    // (peer_end 0: none known yet): a frame end inside it extends to the group's last row
    // without comparing the rows again, so a group of P peers costs P comparisons, not P².
    int32_t peer_lo;
    int32_t peer_end;
};

struct Window : Scan {
    Window(Scan* input, int pass_num, Eval** pass_exprs, int grp_num, WindGrp* groups, int col_num, Eval** outputs,
           unsigned short step = 0, unsigned char consumer_input = 1);

    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;  // releases the latched blocks of its spill files
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;

    void process_wind_grp(char* ws, int g);

    Scan* input;
    int32_t pass_num;   // pass-through expressions
    int32_t grp_num;    // at least 1
    Eval** pass_exprs;  // over the input row; their values follow the function results
    WindGrp* groups;

    struct State;

private:
    State* st(char* ws) const;
};

// --- per-group routines (the operator and the window ejector)
// Sorts each group's rows (ties by input ordinal) and opens its first partition; a group
// without sort items keeps input order as one partition.
void sort_window_groups(WindGrp* groups, WGrpWksp* gws, int grp_num, int n_rows);

// --- partitions, frames and values (window_frame.cpp)
int def_compute_parti_range(char* ws, WindGrp* grp, WGrpWksp* gw, int n, int n_rows);
bool def_compute_wind_range(char* ws, WindGrp* grp, WGrpWksp* gw, WindFun* f, WFunWksp* fw, int n);
void def_compute_wind_value(char* ws, WindGrp* grp, WGrpWksp* gw, WindFun* f, WFunWksp* fw, int n, int j, OMVar* out);
// A ROWS offset value as a row distance: get_rows_offset (types/rows/rows_offset.h, where the
// analysis of constant offsets reaches it too).
// The comparator of a stored ORDER BY key of type `key` against a RANGE boundary of type
// `bound`, for the sort item's range_cmp: among the integer widths, NUMERIC, FLOAT and
// DOUBLE (NUMERIC against integers exactly, reals through the nearest double), and among
// DATE, DATETIME and DATETIME WITH TIME ZONE (as instants: DATE and DATETIME are wall clock
// in the server's zone, a DATE its midnight); null when the types are the same (the key's
// own comparator serves) or the pair is neither.
SortCmpFn window_range_cmp(TypeID key, TypeID bound);
