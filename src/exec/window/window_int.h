// window_int.h: one window computation, shared by the window operator and the window
// ejector (this folder only): the rows are added one by one as the thread's current
// input row, then every group is sorted and computed, then the output rows are read out
// in order (one group: in its sort order; several: in input order).
//
// While the rows fit the work memory (window_mem_share) they stay in memory as packed
// rows. Past it the run spills: every row becomes one stage row for the external sort of
// the first group (keys, then the input ordinal, so the order is total as in memory),
// which the run reads back one partition at a time; each row computed goes on, with the
// group's values, as a stage row into the sort of the next group, and after the last
// group into a sort by input ordinal. One group streams its rows out as they are
// computed. A stage row of group g: the ordinal, the group's E values, the values of
// groups 0 .. g - 1, the expressions of groups g + 1 .., the pass-through values.
#pragma once
#include "core/containers/xvector.h"
#include "exec/window/window.h"

struct MemCtx;
struct WindowArena;
struct WindowSpill;

struct WindowRun {
    WGrpWksp* gws;        // one per group (in mem)
    XVector<SRow*> base;  // pass-through values of every input row, in input order (pages in mem)
    int32_t n_rows;       // input rows added, the next input ordinal
    MemCtx* mem;          // result rows, their pages, the group workspaces, the spill state
    MemCtx* base_mem;     // base rows and their pages
    WindowArena* arenas;  // per group for its rows (in its rows_mem), then one for base_mem
    int64_t held;         // bytes the rows in memory hold, with what sorting and results add
    int64_t share;        // the bytes they may hold before the run spills; 0: no bound
    int32_t row_extra;    // bytes each row adds besides its packed rows and its results
    int32_t pass_num;     // pass-through values of a row
    bool sorted;          // the groups' rows are sorted (no longer in input order)
    int32_t out_pos;      // rows read out so far
    WindowSpill* sp;      // null while the rows are in memory
};

// The work memory of one window computation in bytes: what one sort may hold
// ("max_hash_mem"), at most a quarter of the task's memory bound; 0 without a work-memory
// pool (programs that set none keep every row in memory).
int64_t window_mem_share();

// Cells a caller gives window_run_add: the larger of the pass-through and key counts, + 1.
int window_scratch_width(int pass_num, int grp_num, const WindGrp* groups);
// Empty run whose contexts hang off the current one.
void window_run_open(WindowRun* r, int grp_num, const WindGrp* groups, int pass_num);
// Evaluates the pass-through values and each group's expressions over the current input
// row and keeps them (cells: scratch of window_scratch_width cells, left holding values);
// spills the run when its rows pass the share.
void window_run_add(WindowRun* r, char* ws, int pass_num, Eval** pass_exprs, int grp_num, WindGrp* groups,
                    OMVar* cells);
// After the last row: sorts every group and computes every function of every group for
// every row (a spilled run of one group computes as its rows are read out).
void window_run_compute(WindowRun* r, char* ws, int grp_num, WindGrp* groups);
// Computes one group's result rows of a run in memory (part of window_run_compute); their
// bytes count against the share, and false when they pass it: the group's rows stay and
// the run goes on spilled from this group.
bool window_process_group(WindowRun* r, char* ws, int grp_num, WindGrp* groups, int g);
// The next output row: each group's function values in group order, then the pass-through
// values, into out (values over 8 bytes refer into the run's rows until the next call);
// false after the last.
bool window_run_next(WindowRun* r, char* ws, int grp_num, WindGrp* groups, int pass_num, OMVar* out);
// Releases the latched blocks of the run's spill files (between two fetches).
void window_run_pause(WindowRun* r);
// Drops everything the run holds, its spill files too.
void window_run_close(WindowRun* r, int grp_num);

// --- what the run in memory and the spilled run share (window.cpp)
int32_t ordinal_of(const SRow* r);
// Column k of a stored row into a cell: NULL, up to 8 bytes copied, longer ones referred
// to in the row (which outlives the cell's use).
void col_to_cell(const SRow* r, int k, OMVar* c);
void release_cells(OMVar* cells, int n);
// A group's function workspaces: prepared (aggregates set up and started), reset at a
// partition boundary, released with the group's rows.
void init_window_workspace(WindGrp* grp, WGrpWksp* gw, WFunWksp* fws);
void reset_window_workspace(WindGrp* grp, WGrpWksp* gw, WFunWksp* fws);
void clear_window_workspace(WindGrp* grp, WGrpWksp* gw, WFunWksp* fws);

// --- the spilled run (window_spill.cpp)
// Moves the rows held in memory into the sort of group `from` and goes on spilling: 0 while
// the input is read; a later group when the results of a run in memory passed the share
// while that group was computed (the groups before give their results).
void window_spill_start(WindowRun* r, int pass_num, int grp_num, const WindGrp* groups, int from);
// Evaluates the current input row's values into one stage row of the first group's sort.
void window_spill_add(WindowRun* r, char* ws, int pass_num, Eval** pass_exprs, int grp_num, WindGrp* groups);
void window_spill_compute(WindowRun* r, char* ws, int grp_num, WindGrp* groups);
bool window_spill_next(WindowRun* r, char* ws, int grp_num, WindGrp* groups, int pass_num, OMVar* out);
void window_spill_pause(WindowSpill* sp);
void window_spill_close(WindowRun* r);
