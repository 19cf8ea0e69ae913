// set_oper_ej.h: SetOperEj, the ejector of a set operation: UNION [ALL], INTERSECT [ALL] and
// EXCEPT [ALL] of the rows of in-pipe 1 (left) and in-pipe 2 (right), which both producers
// deal out by the hash of the whole packed row, so equal rows meet in one ejector. UNION
// ALL streams both inputs; the other forms keep the left rows (and for UNION the right
// ones) in a row set of packed rows, spilled to partition pairs when work memory runs
// out, and send the result. Design: exec/DESIGN-distributed.md "Ejectors".
#pragma once
#include "exec/ejector/ejector.h"
#include "exec/row_set/row_set.h"
#include "exec/row_set/set_oper.h"

constexpr int SETOP_EJ_BUCKETS = 100000;  // the table of the in-memory form

struct SetOperEj : DataEj {
    // The common head, then the operation (1 UNION, 2 INTERSECT, 3 EXCEPT; any other value
    // sends nothing), ALL, and the producers of in-pipes 1 and 2. Two in-pipes when in-pipe
    // 2 has producers, else one.
    SetOperEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
              int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
              Eval** targets, Eval* filter, int op, bool all, int senders1, int senders2);
    void execute(char* ws) override;
    void clear(char* ws) override;

    int32_t op;
    bool all;
    bool set_open = false;  // the row set below holds memory
    RowSet set{};
    int64_t sent = 0;

private:
    SRow* next_in(int pipe, uint32_t& hash);
    void send_stored(char* ws, int which);
    void send_row(char* ws, SRow* row, int len);
};
