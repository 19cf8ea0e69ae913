// sync_scans.cpp: the internal scans that read every store of a table without pruning,
// always from the major copy: the index-build source (ISrcScan) and the synchronisation
// scans of snapshot selects and export (SyncScan; ISyncScan for index-organised tables).
// Their walk goes partition-major over every (partition, sub-partition) pair and tests
// neither the kill flag nor the online bits, and skips nothing.
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/op_util.h"
#include "exec/scan/tab_walk.h"
#include "exec/expr/make_eval.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table.h"

namespace {

// Points the storage scan at the major copy of gsto_no and starts it.
void full_open(FullWalkState* s, UScan* u, char* ws) {
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    get_major_info(s->gsto_no, node, sto, split);
    UScanState* us = u->us(ws);
    us->node_id = node;
    us->sto_no = sto;
    u->begin(ws);
}

// The next (partition, sub-partition) pair whose head store is not 0, from the one after
// the current; false after the last partition.
bool full_next_slot(FullWalkState* s) {
    Table* t = s->tab;
    const int parts = t->parti_num > 0 ? t->parti_num : 1;
    const int subs = tab_subparti_count(t);
    for (;;) {
        if (++s->subparti_no >= subs) {
            s->subparti_no = 0;
            if (++s->parti_no >= parts) return false;
        }
        s->gsto_no = tab_head_store(t, s->parti_no * subs + s->subparti_no);
        if (s->gsto_no) return true;
    }
}

// begin of the full walk from partition `first` (-1: the whole table).
bool full_begin(FullWalkState* s, UScan* u, char* ws, int first) {
    Table* t = s->tab;
    if (!t->gsto_nos && !t->gsto_no) return false;
    u->stop(ws);
    s->parti_no = first >= 0 ? first : 0;
    s->subparti_no = 0;
    if (s->parti_no >= (t->parti_num > 0 ? t->parti_num : 1)) return false;
    s->gsto_no = tab_head_store(t, s->parti_no * tab_subparti_count(t));
    if (!s->gsto_no && (first >= 0 || !full_next_slot(s))) return false;
    full_open(s, u, ws);
    return true;
}

// A row of the walk in the storage scan's current row; false at the end.
bool full_next(FullWalkState* s, UScan* u, char* ws) {
    for (;;) {
        if (u->next(ws)) return true;
        u->stop(ws);
        s->gsto_no = get_next_gstore(s->gsto_no, nullptr);
        if (!s->gsto_no && !full_next_slot(s)) return false;
        full_open(s, u, ws);
    }
}

Eval** alloc_outputs(int n) {
    return static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * size_t(n > 0 ? n : 1)));
}

int sync_count(Table* t);

int isrc_count(Table* t, Index* idx, bool all_cols) {
    return 1 + idx->parti_key_num + idx->subparti_key_num + idx->key_num + (all_cols ? sync_count(t) - 1 : 0);
}

// ROWPOS, then the index's partition, sub-partition and key columns, then (all_cols)
// every column not dropped.
Eval** isrc_outputs(Table* t, Index* idx, bool all_cols) {
    MemCtx* m = curr_mem();
    Eval** o = alloc_outputs(isrc_count(t, idx, all_cols));
    int n = 0;
    o[n++] = make_field_val(m, t, PSEUDO_ROWPOS, 0, 0);
    for (int i = 0; i < idx->parti_key_num; i++) o[n++] = make_field_val(m, t, idx->parti_keys[i], 0, 0);
    for (int i = 0; i < idx->subparti_key_num; i++) o[n++] = make_field_val(m, t, idx->subparti_keys[i], 0, 0);
    // A key that is an expression is computed as the index computes it.
    for (int i = 0; i < idx->key_num; i++)
        o[n++] = idx->cols[i].expr ? idx->cols[i].expr : make_field_val(m, t, idx->cols[i].field_no, 0, 0);
    if (all_cols)
        for (int f = 0; f < t->field_num; f++)
            if (!t->fields[f].deleted) o[n++] = make_field_val(m, t, f, 0, 0);
    return o;
}

int sync_count(Table* t) {
    int n = 1;
    for (int f = 0; f < t->field_num; f++) n += !t->fields[f].deleted;
    return n;
}

// ROWPOS, then every column not dropped, in column order.
Eval** sync_outputs(Table* t) {
    MemCtx* m = curr_mem();
    Eval** o = alloc_outputs(sync_count(t));
    int n = 0;
    o[n++] = make_field_val(m, t, PSEUDO_ROWPOS, 0, 0);
    for (int f = 0; f < t->field_num; f++)
        if (!t->fields[f].deleted) o[n++] = make_field_val(m, t, f, 0, 0);
    return o;
}

void full_init(TabScan* sc, FullWalkState* s, int len, UScan* u, char* ws) {
    memset(s, 0, size_t(len));
    u->init(ws);
    s->h.row = u->us(ws)->h.row;
    tab_open_for(sc, s);
}

void full_clean(TabScan* sc, FullWalkState* s, UScan* u, char* ws) {
    u->stop(ws);
    u->clean(ws);
    s->h.row = nullptr;
    tab_release_state(sc, s);
}

}  // namespace

// ---------------------------------------------------------------- ISrcScan
ISrcScan::ISrcScan(Table* t, Index* idx, int first, bool all_cols)
    : TabScan(TAG_ISRC_SCAN, isrc_count(t, idx, all_cols), int(sizeof(State))), first_parti(first),
      usrc(isrc_outputs(t, idx, all_cols), isrc_count(t, idx, all_cols), nullptr) {
    table = t;
    index = idx;
    db_id = t->hdr.db_id;
    tab_id = t->hdr.obj_id;
    idx_id = idx->index_id;
    targets = usrc.targets;
}

void ISrcScan::init(char* ws) { full_init(this, st(ws), int(sizeof(State)), &usrc, ws); }

int ISrcScan::begin(char* ws) {
    State* s = st(ws);
    s->fetch_count = 0;
    s->ended = !full_begin(s, &usrc, ws, first_parti);
    return !s->ended;
}

int ISrcScan::next(char* ws) {
    State* s = st(ws);
    if (s->ended) return 0;
    if (!full_next(s, &usrc, ws)) {
        s->ended = 1;
        s->cur_row = nullptr;
        return 0;
    }
    UScanState* u = usrc.us(ws);
    s->cur_row = u->row;
    s->fetch_count++;
    s->txn_id = u->row_tid;
    s->deleted = u->row_deleted;
    return 1;
}

void ISrcScan::stop(char* ws) { usrc.stop(ws); }
void ISrcScan::clean(char* ws) { full_clean(this, st(ws), &usrc, ws); }

// ---------------------------------------------------------------- SyncScan
SyncScan::SyncScan(MemCtx*, Table* t, SyncCtl& ctl, Eval* filter)
    : TabScan(0, sync_count(t), int(sizeof(FullWalkState))),
      usync(sync_outputs(t), sync_count(t), ctl.low_stamp, ctl.high_stamp) {
    table = t;
    db_id = t->hdr.db_id;
    tab_id = t->hdr.obj_id;
    targets = usync.targets;
    filter2 = filter;
}

void SyncScan::init(char* ws) { full_init(this, st(ws), int(sizeof(FullWalkState)), &usync, ws); }

int SyncScan::begin(char* ws) {
    FullWalkState* s = st(ws);
    s->fetch_count = 0;
    s->ended = !full_begin(s, &usync, ws, -1);
    return !s->ended;
}

int SyncScan::next(char* ws) {
    FullWalkState* s = st(ws);
    if (s->ended) return 0;
    for (;;) {
        if (!full_next(s, &usync, ws)) {
            s->ended = 1;
            s->cur_row = nullptr;
            return 0;
        }
        UScanState* u = usync.us(ws);
        // A deletion always passes: the row leaves the snapshot whatever its last values.
        if (filter2 && !u->row_deleted && !op_cond_true(filter2, ws)) continue;
        s->cur_row = u->row;
        s->fetch_count++;
        return 1;
    }
}

void SyncScan::pause(char* ws) { usync.pause(ws); }
void SyncScan::stop(char* ws) { usync.stop(ws); }
void SyncScan::clean(char* ws) { full_clean(this, st(ws), &usync, ws); }
int SyncScan::isdel(char* ws) { return usync.us(ws)->row_deleted; }

// ---------------------------------------------------------------- ISyncScan
ISyncScan::ISyncScan(MemCtx*, Table* t, SyncCtl& c)
    : TabScan(0, sync_count(t), int(sizeof(State))), ctl(c),
      uisync(sync_outputs(t), sync_count(t), c.low_stamp, c.high_stamp) {
    table = t;
    index = t->iot_index;
    db_id = t->hdr.db_id;
    tab_id = t->hdr.obj_id;
    targets = uisync.targets;
}

namespace {

void free_btlets(ISyncScan::State* s) {
    if (s->btlets) mc_free(s->btlets);
    s->btlets = nullptr;
    s->btlet_num = 0;
    s->btlet_no = -1;
}

int idx_partis(const Index* idx) { return idx->PARTI_NUM > 0 ? idx->PARTI_NUM : 1; }
int idx_subpartis(const Index* idx) { return idx->SUBPARTI_NUM > 0 ? idx->SUBPARTI_NUM : 1; }

// The next (sub-)partition of the index; false after the last.
bool next_index_parti(ISyncScan::State* s) {
    const Index* idx = s->index;
    if (idx->SUBPARTI_TYPE) {
        if (s->subparti_no + 1 < idx_subpartis(idx)) {
            s->subparti_no++;
            return true;
        }
        s->subparti_no = 0;
    }
    if (s->parti_no + 1 >= idx_partis(idx)) return false;
    s->parti_no++;
    return true;
}

}  // namespace

void ISyncScan::init(char* ws) {
    State* s = st(ws);
    memset(s, 0, sizeof(State));
    s->btlet_no = -1;
    uisync.init(ws);
    s->h.row = uisync.us(ws)->h.row;
    tab_open_for(this, s);
    s->index = s->tab->iot_index;
    if (!s->index) om_raise2(ERR_LVL_ERROR, ERR_INDEX_DROPPED);
}

bool ISyncScan::switch_btlet(char* ws) {
    State* s = st(ws);
    while (s->btlet_no >= s->btlet_num - 1) {
        // an index (sub-)partition without lets holds nothing: on to the next
        if (!next_index_parti(s)) return false;
        free_btlets(s);
        int count = 0;
        s->btlets = pick_btlets(s->index, s->parti_no * idx_subpartis(s->index) + s->subparti_no, count, 0);
        s->btlet_num = count;
    }
    const Tablet& tl = s->btlets[++s->btlet_no];
    uisync.stop(ws);
    UScanState* u = uisync.us(ws);
    u->node_id = tl.node_id;
    u->sto_no = tl.sto_no;
    uisync.begin(ws);
    return true;
}

int ISyncScan::begin(char* ws) {
    State* s = st(ws);
    uisync.stop(ws);
    free_btlets(s);
    s->fetch_count = 0;
    s->ended = 0;
    s->cur_row = nullptr;
    if (s->index->SUBPARTI_TYPE) {
        s->parti_no = 0;
        s->subparti_no = -1;
    } else {
        s->parti_no = -1;
        s->subparti_no = 0;
    }
    if (!switch_btlet(ws)) {
        s->ended = 1;
        return 0;
    }
    return 1;
}

int ISyncScan::next(char* ws) {
    State* s = st(ws);
    if (s->ended) return 0;
    for (;;) {
        if (uisync.next(ws)) {
            s->cur_row = uisync.us(ws)->row;
            s->fetch_count++;
            return 1;
        }
        uisync.stop(ws);
        if (!switch_btlet(ws)) {
            s->ended = 1;
            s->cur_row = nullptr;
            return 0;
        }
    }
}

void ISyncScan::pause(char* ws) { uisync.pause(ws); }

void ISyncScan::stop(char* ws) {
    uisync.stop(ws);
    free_btlets(st(ws));
}

void ISyncScan::clean(char* ws) {
    State* s = st(ws);
    uisync.stop(ws);
    uisync.clean(ws);
    free_btlets(s);
    s->h.row = nullptr;
    s->index = nullptr;
    tab_release_state(this, s);
}

int ISyncScan::isdel(char* ws) { return uisync.us(ws)->row_deleted; }
