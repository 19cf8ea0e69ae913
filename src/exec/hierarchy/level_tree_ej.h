// level_tree_ej.h: LevelTreeEj, the ejector of a CONNECT BY query: every row of its one
// in-pipe is held, the hierarchy is built with the CONNECT BY operator's routines (a row's
// children newest input first) and its rows are sent depth-first, each evaluated with its
// parent as the PRIOR row. Design: exec/DESIGN-distributed.md "Ejectors".
#pragma once
#include "exec/ejector/ejector.h"
#include "exec/hierarchy/level_tree_int.h"

struct LevelTreeEj : DataEj {
    // The common head (its filter is not used), then: the column expressions over each
    // input row, the link-key pairs (PRIOR side, child side), the CONNECT BY and START WITH
    // (null: every row a root) conditions, the filter every sent row must meet (null: none),
    // NOCYCLE, and the number of producers of in-pipe 1.
    LevelTreeEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
                int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
                Eval** targets, Eval* filter, Eval** col_exprs, int col_num, Eval** prior_keys, Eval** child_keys,
                int link_num, Eval* connect_cond, Eval* start_cond, Eval* row_filter, bool nocycle, int senders);

    // Reads every row, builds the hierarchy and sends its rows; ERR_HIERARCHY_CYCLE for a cycle without
    // NOCYCLE and ERR_HIERARCHY_TOO_DEEP past 1,023 levels end the run before any row is sent.
    void execute(char* ws) override;

    Eval** col_exprs;
    int32_t col_num;
    Eval** prior_keys;
    Eval** child_keys;
    int32_t link_num;
    Eval* connect_cond;
    Eval* start_cond;
    Eval* row_filter;
    bool nocycle;

private:
    HierDef def() const;
    HierRun run_{};
};
