// sub_qry.cpp: the sub-query scan.
#include "exec/sub_qry.h"

#include "core/error.h"
#include "exec/dist_calls.h"

// Pulls rows from one input, computes the targets for each and returns those that pass filter2.
// The operator's own state lives in the workspace, so init comes before begin, and begin before
// next.
SubQry::SubQry(int col_num_, Eval** outputs, Scan* input_)
    : Scan(TAG_SUB_QRY, col_num_, sizeof(ScanState)), input(input_) {
    targets = outputs;
}

void SubQry::init(char* ws) {
    if (input) input->init(ws);
    // The header is zero in a fresh workspace; the call count survives further passes.
    ScanState* st = state(ws);
    if (!st->row) scan_init_state(this, ws, sizeof(ScanState));
}

int SubQry::begin(char* ws) {
    // A filter2 that can never be TRUE ends the scan here, and the input is not begun.
    if (op_const_not_true(filter2, ws)) {
        state(ws)->at_end = 1;
        return 0;
    }
    return input->begin(ws);
}

int SubQry::next(char* ws) {
    ScanState* st = state(ws);
    if (st->at_end) return 0;
    // Counts calls, not input rows: if filter2 drops two rows before one passes, this grows by 1,
    // not 3.
    st->n_rows++;
    for (;;) {
        if (!input->next(ws)) return op_end(this, ws);
        if (stop_cond && !op_cond_true(stop_cond, ws)) return op_end(this, ws);
        // filter2 tests the output row, so the targets must be computed before it.
        eval_targets(ws);
        if (op_cond_true(filter2, ws)) return 1;
    }
}

void SubQry::pause(char* ws) { input->pause(ws); }
void SubQry::stop(char* ws) { input->stop(ws); }
void SubQry::clean(char* ws) {
    input->clean(ws);
    scan_free_row(this, ws);
}

int SubQry::run(char*, uint64_t, int, const int16_t*, int, int, int, int, Eval**, XList*, XList*) {
    return dist_not_built();
}
