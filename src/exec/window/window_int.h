// window_int.h: one window computation, shared by the window operator and the window
// ejector (this folder only): the rows are added one by one as the thread's current
// input row, then every group is sorted and computed, then output row i is read out
// (one group: in its sort order; several: in input order).
#pragma once
#include "core/xvector.h"
#include "exec/window/window.h"

struct MemCtx;
struct WindowArena;

struct WindowRun {
    WGrpWksp* gws;          // one per group (in mem)
    XVector<SRow*> base;    // pass-through values of every input row, in input order (pages in mem)
    int32_t n_rows;         // input rows added, the next input ordinal
    MemCtx* mem;            // base rows, result rows, their pages and the group workspaces
    WindowArena* arenas;    // per group for its rows (in its rows_mem), then one for mem
};

// Cells a caller gives window_run_add: the larger of the pass-through and key counts, + 1.
int window_scratch_width(int pass_num, int grp_num, const WindGrp* groups);
// Empty run whose contexts hang off the current one.
void window_run_open(WindowRun* r, int grp_num);
// Evaluates the pass-through values and each group's expressions over the current input
// row and keeps them (cells: scratch of window_scratch_width cells, left holding values).
void window_run_add(WindowRun* r, char* ws, int pass_num, Eval** pass_exprs, int grp_num, WindGrp* groups,
                    OMVar* cells);
// Sorts every group and computes every function of every group for every row.
void window_run_compute(WindowRun* r, char* ws, int grp_num, WindGrp* groups);
// Computes one group's result rows (part of window_run_compute).
void window_process_group(WindowRun* r, char* ws, int grp_num, WindGrp* groups, int g);
// Output row i: each group's function values in group order, then the pass-through
// values, into out (values over 8 bytes refer into the run's rows); returns the count.
int window_run_row(WindowRun* r, int i, int grp_num, const WindGrp* groups, int pass_num, OMVar* out);
// Drops everything the run holds.
void window_run_close(WindowRun* r, int grp_num);
