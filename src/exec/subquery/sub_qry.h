// sub_qry.h: SubQry, the rows of a planned sub-query as a row source: a stop condition on
// each input row, then the outputs, then a filter, then (for a sub-query with its own LIMIT
// or OFFSET) the row limit. It holds no rows. Design: exec/DESIGN-operators.md "Operators".
#pragma once
#include "exec/op_util.h"

struct SubQry : Scan {
    // The planner fills the fields after construction.
    SubQry(int col_num, Eval** outputs, Scan* input);

    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;

    // Makes the source skip the first `offset` rows that pass the filter and return at most
    // `limit` of the rest (-1: no limit), counted afresh by every begin, so a sub-query read
    // again (the inner input of a nested loop) keeps its limit. Reserves the counters in the
    // workspace: call it while the plan is built. A limited source runs only on this node.
    void set_row_limit(int64_t limit, int64_t offset);

    // filter2: on the output row; a row for which it is not TRUE is skipped.
    Scan* input;
    Eval* stop_cond = nullptr;  // on each input row; the first not TRUE ends the scan
    uint8_t serial = 0;         // the rows must all pass through one place
    int64_t row_limit = -1;     // rows returned per pass at most; -1 none
    int64_t row_offset = 0;     // passing rows skipped first in each pass
    int32_t limit_off = -1;     // workspace offset of the pass's counters; -1 without a limit
};
