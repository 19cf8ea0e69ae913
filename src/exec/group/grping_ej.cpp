// grping_ej.cpp: the grouping-sets ejector. The groups, the merging of partial states, the
// sorting by each core and the roll-up into levels with the GROUPING bitmask are the
// grouping-sets operator's (exec/group/hash_group.h); this file feeds it from the in-pipe and
// sends its rows.
#include "exec/group/grping_ej.h"

#include <new>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/expr/scratch_cells.h"
#include "exec/group/aggr_ej_int.h"
#include "exec/group/hash_group.h"
#include "nodes/nodes.h"
#include "storage/block/row.h"
#include "types/registry.h"

namespace {

// Whether every core names key columns below k and levels of at most its column count.
bool cores_sound(int k, int n_cores, const GroupingCore* cores) {
    // A positive count without an array fails here, before the loop reads through the pointer;
    // zero cores pass even with a null array.
    if (n_cores < 0 || (n_cores && !cores)) return false;
    for (int t = 0; t < n_cores; t++) {
        const GroupingCore& c = cores[t];
        if (c.n_keys < 0 || c.n_keys > k || c.n_levels < 0) return false;
        if ((c.n_keys && !c.key_cols) || (c.n_levels && !c.level_sizes)) return false;
        for (int j = 0; j < c.n_keys; j++)
            if (c.key_cols[j] < 0 || c.key_cols[j] >= k) return false;
        // Sizes index key_cols during the roll-up, so with n_keys 2 a level may have 0, 1 or 2
        // keys, 0 being the grand total.
        for (int l = 0; l < c.n_levels; l++)
            if (c.level_sizes[l] < 0 || c.level_sizes[l] > c.n_keys) return false;
    }
    return true;
}

}  // namespace

// The constructor does not raise for a bad request. It stores the error for the next group of
// checks in refuse_no before making them, so an early return leaves the right error for execute
// and groups stays null.
GroupingEj::GroupingEj(uint64_t query_id_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_,
                       uint8_t eje_mode_, int16_t charset_id_, int npe, const int16_t* pes, int aim_pe, int key_num_,
                       Eval** keys_, int target_num_, Eval** targets_, Eval* filter_, int k, int c, int a,
                       const int32_t* key_type_ids, const int32_t* aggr_ids, int senders, int n_cores_,
                       GroupingCore* cores_, uint32_t buckets)
    : DataEj(T_GroupingEj, query_id_, step_, aim_step_, lpu_, aim_pipe_, eje_mode_, charset_id_, npe, pes, aim_pe,
             key_num_, keys_, target_num_, targets_, filter_),
      n_keys(k), n_carry(c), n_aggrs(a), n_cores(n_cores_), cores(cores_), descs(nullptr), key_types(nullptr),
      key_cmps(nullptr), groups(nullptr) {
    make_in_pipes(1, senders);
    refuse_no = ERR_GROUP_COLUMN_RANGE;
    if (k > GROUPING_EJ_MAX_KEYS) return;
    refuse_no = ERR_RPC_PARAM_BAD;
    bool sound = k >= 0 && c >= 0 && a >= 0 && cores_sound(k, n_cores, cores);
    // An unsound request may carry a negative count, so the count sizes the array only when sound;
    // otherwise one element is allocated.
    descs = static_cast<Aggre**>(ej_alloc(sizeof(Aggre*) * size_t(sound && a ? a : 1)));
    key_types = static_cast<TypeID*>(ej_alloc(sizeof(TypeID) * size_t(sound && k ? k : 1)));
    key_cmps = static_cast<RawCmpFn*>(ej_alloc(sizeof(RawCmpFn) * size_t(sound && k ? k : 1)));
    if (!sound) return;
    for (int i = 0; i < k; i++) {
        int id = key_type_ids[i];
        // The range test comes first because the id indexes the table of system types.
        TType* t = id >= 0 && id < SYS_DTYPE_SLOTS ? get_sys_type(TypeID(id)) : nullptr;
        if (!t || !t->cmp) return;  // no comparator: the cores could not sort
        key_types[i] = TypeID(id);
        key_cmps[i] = t->cmp;
    }
    refuse_no = ERR_BAD_PARAMETER;
    for (int j = 0; j < a; j++)
        if (!(descs[j] = ej_aggregate(aggr_ids[j]))) return;
    refuse_no = 0;
    // There is no child scan and there are no expressions: execute enters the rows itself. The key
    // and aggregate arrays are shared with this object, so they must outlive the groups.
    groups = new (ej_alloc(sizeof(HashGrouping))) HashGrouping(g_mem, nullptr, k, c, a, nullptr, key_types, key_cmps,
                                                               descs, n_cores, cores, double(buckets), step_, 1);
    if (_curr_thd->ws_len > work_len) work_len = int32_t(_curr_thd->ws_len);
}

GroupingEj::~GroupingEj() { ej_drop_groups(groups, descs, key_types, key_cmps); }

void GroupingEj::execute(char* ws) {
    // This must come first, since groups is null for a refused request.
    if (refuse_no) om_raise2(ERR_LVL_ERROR, refuse_no);
    const int n_in = n_keys + n_carry + n_aggrs;
    groups->init(ws);
    // Set only after init returns, so that clear can tell whether the workspace holds a state to
    // release.
    opened = 1;
    // The buckets must exist before the first enter_partial looks up a group; the later begin
    // keeps this filled table.
    groups->open_groups(ws);
    {
        ScratchCells cells(n_in);
        while (SRow* row = get_srow(1)) {
            cells.clear();
            if (srow_cells(row, row_len, cells.cells, n_in) != 0) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
            // Cells run keys, carried values, partial states. Rows with equal keys merge into one
            // group, and the carried values of the first are kept.
            groups->enter_partial(ws, cells.cells, groups->row_hash(cells.cells));
        }
    }
    ej_send_groups(this, groups, ws, n_in + 1);  // the grouping-sets rows end with the bitmask
}

void GroupingEj::clear(char* ws) {
    DataEj::clear(ws);
    // The flag goes by address so that a repeated clear does not release the table twice.
    ej_close_groups(groups, ws, &opened);
}
