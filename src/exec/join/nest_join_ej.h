// nest_join_ej.h: NestJoinEj, the ejector of a nested-loop join: the whole inner input
// (in-pipe 2, sent to every such ejector) is copied into a temporary file, then every
// outer row (in-pipe 1) is paired with every inner row by re-reading the file. Inner,
// left and full joins. Design: exec/DESIGN-distributed.md "Ejectors".
#pragma once
#include "exec/ejector/ejector.h"
#include "exec/op_util.h"  // JType

struct NestJoinEj : DataEj {
    // The common head, then the join filter (a pair qualifies when it is absent or TRUE),
    // the join type, and the producers of in-pipe 2 (inner) and of in-pipe 1 (outer); the
    // ejector has 2 in-pipes when in-pipe 2 has producers, else 1.
    NestJoinEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
               int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
               Eval** targets, Eval* filter, Eval* join_filter, JType jtype, int inner_senders, int outer_senders);
    // Copies the inner rows, joins, ends the output. The file is deleted when the run ends,
    // also by an error (which then goes on to the task).
    void execute(char* ws) override;

    JType jtype;

private:
    struct Run;
    void inner_join(char* ws, Run& r);
    void left_join(char* ws, Run& r);
    void full_join(char* ws, Run& r);
};
