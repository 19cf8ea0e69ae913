// sub_qry_ej.h: SubQryEj, the ejector of a FROM-list sub-query: each input row becomes the
// sub-query's output row (the targets), sent on when the filter is TRUE. Standalone (871)
// it reads its in-pipe 1 as a task, numbers the rows it reads for ROWNUM and stops at the
// first row whose stop condition is not TRUE. Chained (876) it hangs behind a registered
// host ejector and takes every row the host sends, on the host's task (DataEj's
// chain_proc and chain_over). Design: exec/DESIGN-distributed.md "Ejectors".
#pragma once
#include "exec/ejector/ejector.h"

struct SubQryEj : DataEj {
    // The common head, then the stop condition (standalone only; null: none) and the
    // number of producers of in-pipe 1. A chained one has no in-pipe and is never started
    // as a task (`running` is set).
    SubQryEj(bool chained, uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe,
             uint8_t mode, int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys,
             int target_num, Eval** targets, Eval* filter, Eval* stop_cond, int senders);

    // Standalone: reads to the end of in-pipe 1 or to the stop condition, then ends.
    void execute(char* ws) override;
    // Ties every ejector-ROWNUM node of the targets and the stop condition to this
    // ejector (the filter is not walked); a chained ejector gets no binding.
    void bind_rownum();

    Eval* stop_cond;
    int32_t row_count = 0;  // rows read from in-pipe 1 so far
};

// Attaches `chain` behind the host registered under (query id, host step, unit), which
// must not have started yet. ERR_EJECTOR_CHAIN_CREATE when no such host is registered here.
void attach_subqry_chain(uint64_t query_id, uint16_t host_step, uint8_t lpu, SubQryEj* chain);
