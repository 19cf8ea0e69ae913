// window_ej.h: WindowEj, the ejector of the window operator: every row of its one in-pipe
// is held (spilled past the work memory as the operator does), each window group sorted
// and computed with the operator's routines, and one row per input row sent: the function
// values of group 0, group 1, ..., then the base values. All rows meet in this one
// ejector. Design: exec/DESIGN-distributed.md "Ejectors".
#pragma once
#include "exec/ejector/ejector.h"
#include "exec/window/window.h"
#include "exec/window/window_int.h"

struct WindowEj : DataEj {
    // The common head, then the base expressions, the window groups and the number of
    // producers of in-pipe 1. The targets are not evaluated: target_num cells receive the
    // function values and base values (at least that many; any more stay NULL).
    WindowEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
             int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
             Eval** targets, Eval* filter, Eval** bases, int base_count, int group_count, WindGrp* groups,
             int senders);

    // Reads every row, computes, sends the rows whose filter is TRUE; ERR_RPC_PARAM_BAD before reading
    // anything when the targets leave no room for the row.
    void execute(char* ws) override;

    // One group's results (during execute).
    void process_wind_grp(char* ws, WGrpWksp* wksps, int group, int rows);
    // The frame and value of function `function` of group `group` at a position, and the
    // partition starting at one: the operator's routines over this ejector's records.
    bool compute_wind_range(char* ws, WGrpWksp* wksps, int group, int function, int position, WFunWksp* fw);
    void compute_wind_value(char* ws, WGrpWksp* wksps, int group, int function, int position, WFunWksp* fw,
                            OMVar* out);
    int compute_parti_range(char* ws, WGrpWksp* wksps, int group, int position, int rows);

    int32_t base_num;
    int32_t group_num;
    Eval** bases;
    WindGrp* groups;

private:
    WindowRun run_{};
};
