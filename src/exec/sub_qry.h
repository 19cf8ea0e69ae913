// sub_qry.h: SubQry, the rows of a planned sub-query as a row source: a stop condition on
// each input row, then the outputs, then a filter. It holds no rows. Design:
// exec/README.md "Operators".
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

    // filter2: on the output row; a row for which it is not TRUE is skipped.
    Scan* input;
    Eval* stop_cond = nullptr;  // on each input row; the first not TRUE ends the scan
    uint8_t serial = 0;         // the rows must all pass through one place
};
