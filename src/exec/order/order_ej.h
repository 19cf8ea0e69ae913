// order_ej.h: OrderEj, the ejector of ORDER BY. Type 1 sorts: the rows of its one in-pipe
// evaluated over the targets, sorted by the key chain in the external sort (spilling as it
// does) and sent in order. Type 2 merges: one in-pipe per producer, each already in key
// order, merged into one stream without copying a row. Both drop a row byte-equal to the
// one before it (DISTINCT) and apply a row limit with ties. Design: exec/DESIGN-distributed.md
// "Ejectors".
#pragma once
#include "core/containers/xvector.h"
#include "exec/ejector/ejector.h"

struct CmpItem;
struct Sort;

constexpr int EJ_TAG_ORDER = 869;
constexpr int ORDER_EJ_SORT = 1;
constexpr int ORDER_EJ_MERGE = 2;

// One source of the merge: its in-pipe (from 1) and current row (in the message the pipe
// is reading; null once the pipe has ended).
struct OrderSrc {
    int32_t pipe;
    int32_t len;
    SRow* row;
};

struct OrderEj : DataEj {
    // The common head, then the key chain (kept by pointer), DISTINCT, the sort flag (kept
    // with the sort), the tie limit (0: none), the source count (type 1: producers of
    // in-pipe 1; type 2: in-pipes of one producer each) and the type.
    OrderEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
            int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
            Eval** targets, Eval* filter, CmpItem* sort_keys, bool distinct, bool sort_flag, int limit, int source_num,
            int type);
    void execute(char* ws) override;
    // The base clear, then the sort (type 1) or the source array (type 2) and the held row.
    void clear(char* ws) override;

    // Whether the current row may still be sent under the limit: within the first `limit`
    // counted rows, or tying on every key with the previous row.
    bool check_ties() const;
    // Restores the source order after the head received its next row.
    void sort_order_srcs();
    // Row order of two sources (an ended one after every row).
    int cmp_srcs(const OrderSrc& a, const OrderSrc& b) const;

    CmpItem* sort_keys;
    bool distinct;
    bool sort_flag;
    int32_t limit;
    int32_t source_num;
    int32_t type;
    Sort* sort = nullptr;
    int32_t counter = 0;        // rows counted against the limit
    const SRow* cur = nullptr;  // the row being decided on
    SRow* prev = nullptr;       // copy of the last row decided on (DISTINCT or a limit)
    int32_t prev_len = 0;
    int32_t prev_cap = 0;
    bool over = false;  // a row past the limit did not tie: nothing more is sent
    int64_t sent = 0;
    XVector<OrderSrc> srcs;  // type 2: one entry per in-pipe; entry 0 the head

private:
    void output(char* ws, SRow* row, int len);
    void run_sort(char* ws);
    void run_merge(char* ws);
    void fetch(OrderSrc& s);
};
