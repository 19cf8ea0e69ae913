// filter_ej.h: FilterEj, the ejector of a filter step: it passes on, unchanged and by its
// distribution mode, the rows of its one in-pipe whose filter is TRUE. Design:
// exec/DESIGN-distributed.md "Ejectors".
#pragma once
#include "exec/ejector/ejector.h"

struct FilterEj : DataEj {
    // The common head, then the number of producers that send to in-pipe 1.
    FilterEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
             int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
             Eval** targets, Eval* filter, int senders);
    // Reads every row; a row whose filter is not TRUE (FALSE or NULL) is dropped.
    void execute(char* ws) override;
};
