// order_by.h: OrderBy, the rows of its input in the order of a key chain through the
// external sort; with DISTINCT (a row equal to the one before is dropped: key columns by
// the keys' comparators, others as bytes; the planner makes every output column a key) and a tie
// limit (past N rows only rows equal to the last on every key). The one operator that
// re-reads its output: label, rewind, mark and marked. Design: exec/DESIGN-operators.md "Operators".
#pragma once
#include "exec/op_util.h"

struct CmpItem;
struct SRow;

struct OrderBy : Scan {
    OrderBy(Scan* input, int col_num, Eval** outputs, CmpItem* keys, int tie_limit, bool distinct,
            bool sort_flag = false, bool marking = false, uint16_t step = 0, uint8_t consumer_input = 1);

    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    int marked(char* ws) override;
    void mark(char* ws) override;
    void label(char* ws) override;
    void rewind(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;

    Scan* input;
    CmpItem* keys;
    int32_t tie_limit;  // 0 none
    bool distinct;
    bool sort_flag;  // handed to the sort, which keeps it
    bool marking;    // one flag bit per sorted row for mark and marked
    // Top-N: -1 every row; else only the first keep_first rows in order are kept (the
    // planner's LIMIT + OFFSET, which are applied above the sort all the same).
    int64_t keep_first = -1;

private:
    struct State;
    State* st(char* ws) const;
    void keep_prev(char* ws, const SRow* row);
    // The first key's column when a top-N sort may test a row on it before computing the
    // other columns, else -1.
    int lazy_first_key() const;
    bool ties_prev(char* ws, const SRow* row) const;
};
