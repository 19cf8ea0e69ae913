// aggr_state.h: the running state of one aggregate (AggrVar) and the routines that drive
// it through its built-in descriptor: set-up of its collection, stepping one value, feeding
// a sorted collection back (each distinct value once, an ordered aggregate's rows, the
// median's middle items), final and result. Equal means the type's comparator says so,
// as in grouping and DISTINCT. Design: exec/DESIGN-operators.md "Aggregate state".
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "types/value.h"

struct Aggre;
struct CmpItem;
struct Eval;
struct List;
struct SRow;
struct Sort;

// CAUTION: the state area holds the descriptors' states (at most 72 bytes among the
// built-ins) and, from byte AGGR_EXTRA_OFF, the extra-argument cells; a descriptor with a
// larger state or more extra arguments needs a larger area (aggr_var_setup checks).
constexpr int AGGR_STATE_BYTES = 104;
constexpr int AGGR_CLEARED_BYTES = 100;  // cleared before the initialise function runs
constexpr int AGGR_EXTRA_OFF = 24;       // first extra-argument cell (the LISTAGG separator)
constexpr int AGGR_MAX_EXTRA = (AGGR_STATE_BYTES - AGGR_EXTRA_OFF) / int(sizeof(OMVar));

// One aggregate of a group or of a whole input; kept in contiguous zeroed arrays.
struct AggrVar {
    Sort* sort;                                  // the aggregate's collection, or null when stepped directly
    uint8_t distinct;                            // 1 when the aggregate is DISTINCT
    uint8_t live;                                // the state has been initialised (its init releases what it holds)
    uint8_t n_extra;                             // extra-argument cells held from AGGR_EXTRA_OFF
    uint8_t pad_;                                // zero
    int32_t arg_type;                            // TypeID of the argument: the comparator and hash of its equality
    alignas(8) uint8_t state[AGGR_STATE_BYTES];  // the descriptor's state; 8-byte aligned since it holds OMVar cells
    OMVar* extra() { return reinterpret_cast<OMVar*>(state + AGGR_EXTRA_OFF); }
};
static_assert(offsetof(AggrVar, state) == 16, "state follows the 16-byte head");
static_assert(sizeof(AggrVar) == 120 && alignof(AggrVar) == 8, "AggrVar is 120 bytes, 8-byte aligned");

// Feeds one sorted row to n aggregates whose arguments are columns base .. base + n - 1:
// a NULL argument records warning ERR_AGG_NULLS_IGNORED at level 1 and is skipped; a value goes to the aggregate's
// collection (DISTINCT, MEDIAN, ordered) or straight to its step function (sort_group.cpp).
void sort_group_feed(Aggre** descs, AggrVar* aggrs, int n, int base, const SRow* row);

// Sets an aggregate up in its zeroed AggrVar: the DISTINCT byte, the argument type, and the
// collection: a row sort with an ORDER BY list, else a value sort for DISTINCT or a
// descriptor that needs its input sorted (MEDIAN), else none. A descriptor whose state or
// extra arguments do not fit the area is an internal error.
void aggr_var_setup(Aggre* d, AggrVar* av, TypeID arg_type, bool distinct, const CmpItem* order);
// (Re)starts the state for a new group or input: what a live state holds is released, the
// first 100 bytes cleared, the initialise function run, then at most d->extra_args
// expressions of `extra` evaluated once into the cells from AGGR_EXTRA_OFF; the collection
// emptied.
void aggr_var_start(Aggre* d, AggrVar* av, List* extra, char* ws);
// One input value of an aggregate without a row sort: NULL records warning (1, 964) and is
// skipped; otherwise it goes to the value sort or straight to the step function.
void aggr_var_add(Aggre* d, AggrVar* av, OMVar* value);
// Ends the input: the collection (if any) sorted and fed to the step function (the median
// for kind 1; each distinct value for a value sort; column `column` of the rows for a row
// sort), emptied, and the final function run.
void aggr_var_finish(Aggre* d, AggrVar* av, int column);
// The result of a finished state into `out`.
void aggr_var_result(Aggre* d, AggrVar* av, OMVar* out);
// Releases the collection and what the state holds; the AggrVar is as set up but not live
// and without a collection. A second call releases nothing.
void aggr_var_release(Aggre* d, AggrVar* av);

// SUM over NUMERIC of an integer converted at scale 0 (a conversion that cannot fail):
// the integer's own expression and type, so that the state is stepped with the integer
// (numeric_sum_int, or runs summed in 64 bits) and no NUMERIC is made per row; TYPE_NONE
// (0) with *operand untouched for any other aggregate or argument.
TypeID aggr_int_sum_source(const Aggre* d, Eval* arg, Eval** operand);
// The integer of a cell of integer type t (TINYINT to BIGINT).
int64_t aggr_int_value(const OMVar* c, TypeID t);

// A run of integers of one such SUM added in 64 bits, folded into the state when the next
// addition would overflow and at the end, so that the state ends as stepping each integer
// would leave it (numeric_sum_int_run).
struct AggrIntRun {
    int64_t sum;        // of the integers since the last fold
    bool any;           // an integer was added since the last fold
    bool last_negative; // the last integer added was below zero
};
void aggr_int_run_add(AggrIntRun* r, void* state, int64_t v);
void aggr_int_run_fold(AggrIntRun* r, void* state);

// The caller has sorted the value sort (not opened it): the middle item, or the two middle
// items, stepped; nothing for an empty sort. Reads at most two items of a sort in memory.
void aggr_func_median(Aggre* d, AggrVar* av);

// ---- partial states, as columns of the packed rows that the distributed forms send
// The partial form of a state that another node merges: the descriptor's transfer form when
// it has one (the text aggregates, whose states hold cells), else a view of the state's
// bytes, exactly its size (valid while the state is unchanged).
void aggr_partial_value(Aggre* d, void* state, OMVar* out);
// Merges a partial column (a cell viewing the column's bytes; NULL: nothing to merge) into
// state. Bytes of a state whose length is not the state's size raise ERR_RPC_PARAM_BAD (an unsound
// row from another node); the transfer form is checked by the descriptor (ERR_BAD_PARAMETER).
void aggr_merge_partial(Aggre* d, void* state, const OMVar* col);
// Merges the state src into the state dst of the same descriptor (a roll-up): through the
// transfer form for the descriptors that have one, since their merge reads that form.
void aggr_merge_state(Aggre* d, void* dst, void* src);
