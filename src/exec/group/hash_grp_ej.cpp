// hash_grp_ej.cpp: the hash group ejector. The table, its hashing and equality of keys,
// the items, the stepping, merging, finals and the walk over the groups are the hash
// grouping's (exec/group/hash_group.h); this file feeds it from the in-pipe and sends its rows.
#include "exec/group/hash_grp_ej.h"

#include <new>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/expr/scratch_cells.h"
#include "exec/group/aggr_ej_int.h"
#include "exec/group/hash_group.h"
#include "nodes/eval_nodes.h"
#include "nodes/nodes.h"
#include "storage/block/row.h"
#include "types/registry.h"

HashGrpEj::HashGrpEj(uint64_t query_id_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_,
                     uint8_t eje_mode_, int16_t charset_id_, int npe, const int16_t* pes, int aim_pe, int key_num_,
                     Eval** keys_, int target_num_, Eval** targets_, Eval* filter_, int k, int c, int a,
                     const int32_t* aggr_ids, int senders, int buckets, int mode_)
    // CAUTION: the node tag is shared with the grouping-sets ejector, as the kinds' tags are
    // given; nothing tells the two apart by tag.
    : DataEj(T_GroupingEj, query_id_, step_, aim_step_, lpu_, aim_pipe_, eje_mode_, charset_id_, npe, pes, aim_pe,
             key_num_, keys_, target_num_, targets_, filter_),
      n_keys(k), n_carry(c), n_aggrs(a), mode(mode_), groups(nullptr) {
    make_in_pipes(1, senders);
    bool sound = k >= 0 && c >= 0 && a >= 0 && k + c + a == target_num_ && targets_;
    descs = static_cast<Aggre**>(ej_alloc(sizeof(Aggre*) * size_t(sound && a ? a : 1)));
    key_types = static_cast<TypeID*>(ej_alloc(sizeof(TypeID) * size_t(sound && k ? k : 1)));
    key_cmps = static_cast<RawCmpFn*>(ej_alloc(sizeof(RawCmpFn) * size_t(sound && k ? k : 1)));
    refuse_no = ERR_RPC_PARAM_BAD;
    if (!sound) return;
    refuse_no = ERR_BAD_PARAMETER;
    for (int j = 0; j < a; j++)
        if (!(descs[j] = ej_aggregate(aggr_ids[j]))) return;
    refuse_no = 0;
    for (int i = 0; i < k; i++) {
        key_types[i] = targets[i]->type;
        TType* t = key_types[i] >= 0 && key_types[i] < SYS_DTYPE_SLOTS ? get_sys_type(key_types[i]) : nullptr;
        key_cmps[i] = t ? t->cmp : nullptr;
    }
    groups = new (ej_alloc(sizeof(HashGroup)))
        HashGroup(g_mem, nullptr, k, c, a, targets, key_types, key_cmps, descs, double(buckets), step_, 1, nullptr);
    if (_curr_thd->ws_len > work_len) work_len = int32_t(_curr_thd->ws_len);
}

HashGrpEj::~HashGrpEj() { ej_drop_groups(groups, descs, key_types, key_cmps); }

void ej_drop_groups(HashGroup* groups, void* descs, void* key_types, void* key_cmps) {
    if (groups) {
        mc_free(groups->aggr_off);  // made in g_mem by the table's constructor
        groups->~HashGroup();       // virtual: the grouping sets' too
        mc_free(groups);
    }
    for (void* p : {descs, key_types, key_cmps})
        if (p) mc_free(p);
}

void HashGrpEj::execute(char* ws) {
    if (mode < HASH_GRP_EJ_HASHED || mode > HASH_GRP_EJ_SETS_HASHED) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    if (refuse_no) om_raise2(ERR_LVL_ERROR, refuse_no);
    const int n = n_keys + n_carry + n_aggrs;
    const bool partial_out = mode != HASH_GRP_EJ_HASHED && mode != HASH_GRP_EJ_MERGE;
    groups->init(ws);
    opened = 1;
    groups->partial_out = partial_out;
    groups->open_groups(ws);
    {
        ScratchCells cells(n);
        EjCurrentRow cur;
        for (;;) {
            uint32_t sender_hash = 0;
            SRow* row =
                mode == HASH_GRP_EJ_HASHED || mode == HASH_GRP_EJ_SETS_HASHED ? get_srow(1, sender_hash) : get_srow(1);
            if (!row) break;
            cur.set(row);
            if (mode == HASH_GRP_EJ_MERGE) {
                cells.clear();
                if (srow_cells(row, row_len, cells.cells, n) != 0) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
                groups->enter_partial(ws, cells.cells, groups->row_hash(cells.cells));
                continue;
            }
            // The sender's hash only routed the row here: the groups are filed by the
            // keys' own hash, so keys equal by their type (NUMERIC 1.0 and 1.00) that
            // reach this ejector with different bytes, and so different sender hashes,
            // are one group.
            cells.eval(targets, ws);
            groups->enter_row(ws, cells.cells, groups->row_hash(cells.cells));
        }
    }
    if (!partial_out) groups->finish_groups(ws);
    ej_send_groups(this, groups, ws, n);
}

void HashGrpEj::clear(char* ws) {
    DataEj::clear(ws);
    ej_close_groups(groups, ws, &opened);
}

long long ej_send_groups(DataEj* ej, HashGroup* groups, char* ws, int n) {
    long long visited = 0;  // filtered rows included
    if (groups->begin(ws)) {
        OMVar* out = groups->state(ws)->row;
        while (groups->next(ws)) {
            visited++;
            ej_send_cells(ej, ws, out, n);
        }
    }
    ej->end_eject();
    ej_trace_done(ej, visited);
    return visited;
}

void ej_close_groups(HashGroup* groups, char* ws, uint8_t* opened) {
    if (!*opened || !ws) return;
    groups->stop(ws);
    groups->clean(ws);
    *opened = 0;
}
