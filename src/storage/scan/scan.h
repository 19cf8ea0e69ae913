// scan.h: the root of every row source (storage scans, executor operators, the collector
// of distributed plans): the plan part every source carries, its virtual operations with
// their defaults, the state header at the front of every source's state in the execution
// workspace, and the reservation of that state while a plan is built. Design:
// storage/scan/README.md.
#pragma once
#include <stdint.h>

struct Eval;
struct EjeNode;
struct IKey;
struct Index;
struct OMVar;
struct Path;
struct Table;
struct XList;

// Node tags of the storage scans; executor operators use 804 and 810 upward.
constexpr int TAG_USEQ_SCAN = 800;
constexpr int TAG_UIDX_SCAN = 801;
constexpr int TAG_UISRC_SCAN = 802;
constexpr int TAG_USROW_SCAN = 803;
constexpr int TAG_UIOT_SCAN = 805;
constexpr int TAG_UIOTI_SCAN = 806;
constexpr int TAG_USYNC_SCAN = 807;
constexpr int TAG_UISYNC_SCAN = 808;
constexpr int TAG_UASRC_SCAN = 809;

// The header at the front of every source's state block, read by code that does not know
// the source's kind (the scan-column and ROWNUM expressions, the collector).
struct ScanState {
    int64_t n_rows;   // counter raised by the sources that keep one as rows are asked for
    uint8_t no_row;   // while set, expressions reading this source's columns yield NULL
    uint8_t at_end;   // once set, next returns 0 at once
    int32_t matched;  // the joins' matched indicator of the row just produced
    OMVar* row;       // output row: col_num value cells, made by init, freed by clean
};
static_assert(sizeof(ScanState) == 24, "state header is three 8-byte words");

inline ScanState* scan_state_at(char* ws, int off) { return reinterpret_cast<ScanState*>(ws + off); }

struct Scan {
    // Reserves `state_len` bytes (at least the header) of the workspace at the thread's
    // counter. `para` is the planner's u8 that the source hands on to its ejectors.
    Scan(int tag, int col_num, int state_len, uint8_t para = 1);
    virtual ~Scan() = default;
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;

    // Slots 0 to 13, in order; each finds its own state at state_off in ws.
    virtual void init(char* ws);   // zero the state, make the output row, init the inputs
    virtual int begin(char* ws);   // open one pass; nonzero when rows may follow
    virtual int next(char* ws);    // 1 with a row in the output row, 0 at the end
    virtual int marked(char* ws);  // does the current row carry the match mark
    virtual void mark(char* ws);
    virtual void label(char* ws);   // remember the position
    virtual void rewind(char* ws);  // back to the remembered position
    virtual void pause(char* ws);   // drop latches and short-term holds, keep the position
    virtual void stop(char* ws);    // end the pass; the output row stays
    virtual void clean(char* ws);   // free the output row (inputs first)
    virtual bool is_tab_scan() const;
    // Builds the distributed form of the subtree; returns the ejectors that will feed the
    // parent. Sources without one create nothing and return 0.
    virtual int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
                    int route_kind, int key_num, Eval** keys, XList* started, XList* second);
    // The matched indicator of the row just produced, read from the execution's state, so
    // that executions running one plan at once keep their own.
    int get_matched(char* ws) const { return state(ws)->matched; }

    // Evaluates output expression i into cell i of the output row, in order.
    void eval_targets(char* ws);
    ScanState* state(char* ws) const { return scan_state_at(ws, state_off); }

    int32_t tag;
    int32_t state_off;
    int32_t col_num;
    uint16_t qb_value;  // copied from the query block onto the operator at its top
    uint16_t node_no;   // plan node number within the statement
    uint8_t para;       // handed unchanged to the ejectors the source creates
    uint8_t flag1;      // three flags whose meaning each kind defines
    uint8_t flag2;
    uint8_t flag3;
    double result_num;  // estimated rows
    double cost;
    int32_t matched;  // 0: kept for the plan layout; the indicator lives in the state (get_matched)
    Eval** targets;   // col_num output expressions
    Eval* filter1;    // join condition
    Eval* filter2;    // row filter
    int16_t degree = 0;  // the query's parallel degree, set by the planner
    // The planner's path the operator was built from (null: none recorded). It lives in
    // the memory of the statement that planned it, so only that statement may read it
    // (EXPLAIN VERBOSE shows its conditions); a kept plan never does.
    const Path* path = nullptr;
};

// The readers of one table or index: the identity of the table and index, the planned
// partition key ranges (bound arrays of the planner, evaluated by the executor at every
// execution) and a second filter over the rows the storage scan returns.
struct TabScan : Scan {
    using Scan::Scan;
    bool is_tab_scan() const override;
    virtual int isdel(char* ws);  // slot 13: is the row just produced a deletion

    int32_t db_id = 0;
    int32_t tab_id = 0;
    int32_t idx_id = 0;         // index scans only
    Table* table = nullptr;     // null: every execution opens the table by (db_id, tab_id)
    Index* index = nullptr;     // index scans; the index-organised sync scan's primary index
    int32_t parti_key_num = 0;  // partition key range pairs; 0: no pruning by key
    IKey* parti_low_keys = nullptr;
    IKey* parti_high_keys = nullptr;
    int32_t subparti_key_num = 0;
    IKey* subparti_low_keys = nullptr;
    IKey* subparti_high_keys = nullptr;
    Eval* post_filter = nullptr;  // over each row after the storage scan's filter; null none
};

// Helpers for the sources' own operations.
// init: zeroes the state block of `len` bytes and makes the output row (col_num NULL cells
// from the current memory context).
void scan_init_state(Scan* s, char* ws, int len);
// Releases what each output cell owns and sets it NULL; the row stays.
void scan_clear_row(Scan* s, char* ws);
// clean: frees the output row and clears the pointer, so a second call frees nothing.
void scan_free_row(Scan* s, char* ws);

// Workspace reservation while a plan is built: saves the thread's counter and starts it
// at 0; done() gives the plan's workspace length; the saved counter is put back when the
// guard ends, also when building raises, so a plan built inside another keeps the outer
// offsets.
class PlanBuild {
public:
    PlanBuild();
    ~PlanBuild();
    PlanBuild(const PlanBuild&) = delete;
    PlanBuild& operator=(const PlanBuild&) = delete;
    int64_t done() const;

private:
    int64_t saved_;
};
// Reserves `len` bytes (rounded up to 8) at the thread's counter and returns the offset:
// for sources that keep extra state blocks of their own.
int reserve_ws(int len);

// The evaluation of output expressions belongs to the interpreter on a higher floor, which
// installs it at start; until then (and in storage's own tests) evaluation refuses with
// ERR_NO_SUPPORT.
extern void (*scan_compute_expr)(Eval* node, OMVar* result, char* ws);
