// with_qry_ej.h: the ejectors of a WITH query materialised on the processing units of a
// distributed statement. WithQryEj (872) holds one unit's share of the rows: made by the
// creation call, filled by the prepare call (which reads its in-pipe 1 to the end on the
// caller's thread), read by the references on its unit, destroyed by the clean call; it is
// never run as a task. WithRefEj (873) is one reference on one unit: it reads that unit's
// share, filters it, computes its targets and sends the rows on. Design: exec/DESIGN-distributed.md
// "Ejectors".
#pragma once
#include <pthread.h>

#include "exec/ejector/ejector.h"
#include "exec/subquery/with_qry_int.h"

struct WithQryEj : PinnedEj {
    // No consumers: the rows stay here. `running` is set, so that the rows and ends its
    // producers send before the prepare call only queue on its in-pipe.
    WithQryEj(uint64_t query_id, uint16_t step, uint8_t lpu, int16_t charset_id);
    ~WithQryEj() override;

    // The n output expressions and the number of producers of in-pipe 1 (once, after the
    // common fields are set).
    void setup(int n, Eval** outputs, int senders);
    // Reads in-pipe 1 to its end, keeping each row's outputs (the row is the thread's
    // current row while they run). The rows then belong to this ejector, not to the
    // calling thread. An error leaves the part empty and is raised.
    void prepare();
    // The next stored row after the cursor (-1 before the first), or null at the end; a row
    // read back from the spill file lands in cell. Readers may run at the same time.
    SRow* next_row(OMVar& cell, long long& cursor);
    // The query's issuing node: when it dies a prepare waiting for rows fails with 1125.
    bool depends_on_node(uint16_t node) override { return node == ej_query_node(query_id); }

    WithRows store{};
    MemCtx* own_mem = nullptr;  // the row index, the work-memory handle's large requests
    pthread_mutex_t read_mu;     // one spill-file seek-and-read at a time
    uint64_t row_total = 0;
    int32_t with_work_len = 0;  // workspace bytes of the output expressions
    uint8_t prepared = 0;
    uint8_t spilled = 0;

private:
    void clear_values();
};

// The part registered under (query id, step, unit), pinned so that neither the clean call
// nor the issuing node's death destroys it while the caller uses it; null when there is
// none. Every pin is given back with with_part_unpin.
WithQryEj* with_part_pin(uint64_t query_id, uint16_t step, uint8_t lpu);
void with_part_unpin(WithQryEj* part);
// The prepare call: runs the prepare of the part under the key; nothing when there is none.
void with_part_prepare(uint64_t query_id, uint16_t step, uint8_t lpu);
// The clean call, and the issuing node's death: unregisters the part (when there is one)
// and destroys it now, or when its last user unpins it.
void with_part_drop(uint64_t query_id, uint16_t step, uint8_t lpu);

struct WithRefEj : DataEj {
    // The common head, then the step of the WITH query it reads on its own unit.
    WithRefEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
              int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
              Eval** targets, Eval* filter, uint16_t with_step);
    // Sends the targets of every row of this unit's part whose filter is TRUE; ERR_RPC_PARAM_BAD when
    // no part of the WITH query is registered on this unit.
    void execute(char* ws) override;

    uint16_t with_step;
};
