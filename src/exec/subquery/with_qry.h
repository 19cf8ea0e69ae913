// with_qry.h: WITH queries: WithQry materialises a WITH query's rows once per execution
// (packed rows in SGA work memory, or all of them in one spill file when that runs out),
// and WithRef (823) reads them wherever the query refers to the WITH query, each
// reference with its own position. Design: exec/DESIGN-operators.md "Operators".
#pragma once
#include "exec/op_util.h"

struct OMVar;
struct SRow;

struct WithQry {
    WithQry(int col_num, Eval** outputs, Scan* child, uint16_t step = 0);

    // Materialises the rows in this thread (once per execution).
    void prepare(char* ws);
    // The next stored row after *pos (-1 before the first), or null; advances *pos. A row
    // read from the spill file lands in the read buffer.
    const SRow* next_row(char* ws, OMVar* buf, int64_t* pos);
    // Frees the materialised rows; the next prepare computes them again.
    void clean(char* ws);
    // Materialising on the processing elements (one part on each, read by the references'
    // ejectors there; an error cancels the plan's ejectors and is raised again), and
    // dropping the parts.
    void prepare(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list);
    void clean(uint64_t query_id, int pe_num, const int16_t* pe_list);
    int64_t row_count(char* ws) const;

    const char* name = nullptr;  // the WITH query's name, as EXPLAIN shows it
    uint32_t step;
    int32_t state_off;
    int32_t col_num;
    Scan* child;
    Eval** outputs;

private:
    struct State;
    State* st(char* ws) const;
};

struct WithRef : Scan {
    WithRef(int col_num, Eval** outputs, WithQry* with, Eval* filter, uint16_t step = 0, uint8_t consumer_input = 1);

    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;

    // filter2: rows for which it is not TRUE are skipped.
    WithQry* with;
    // The outputs are computed before filter2 is tested, which then reads them: a sub-query
    // of the filter runs scans of its own, which move the thread's current stored row.
    bool outputs_first = false;

private:
    struct State;
    State* st(char* ws) const;
};
