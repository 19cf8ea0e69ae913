// seq_scan.cpp: the sequential table scan (every row of the stores that pruning and the
// partition clip leave, one store after another through the embedded storage scan), its
// distributed form, and the stored-row scan that walks the same way. The plan object is
// read-only while it runs; the walk lives in the execution's state (WalkState).
#include "catalog/tables/partition.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/ejector/dist_calls.h"
#include "exec/op_util.h"
#include "exec/scan/tab_walk.h"
#include "exec/expr/make_eval.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/heap/heap.h"
#include "storage/store/store.h"
#include "storage/table/table.h"
#include "txn/lock/lock.h"
#include "types/registry.h"

// ---------------------------------------------------------------- SeqScan
void SeqScan::set_flags(bool upd, bool current) {
    for_update = upd;
    read_current = current;
    in_place = current ? 0 : uint8_t(upd ^ 1);
    useq.flag1 = in_place;
    useq.set_read_newest(current);
    uiot.set_read_newest(current);
}

UScan* SeqScan::store_scan(char* ws) const {
    Table* t = st(ws)->tab;
    return t && t->kind == TAB_IOT ? static_cast<UScan*>(const_cast<UIotScan*>(&uiot))
                                   : static_cast<UScan*>(const_cast<USeqScan*>(&useq));
}

SeqScan::SeqScan(MemCtx* mem, Table* t, Eval** outputs, int output_count, IKey* plows, IKey* phighs, int ppairs,
                 IKey* slows, IKey* shighs, int spairs, PartitionClip* clip, Eval* filter, Eval* post, bool upd,
                 uint16_t step, uint8_t in_slot)
    : SeqScan(mem, t->hdr.db_id, t->hdr.obj_id, outputs, output_count, plows, phighs, ppairs, slows, shighs, spairs,
              filter, post, upd, step, in_slot) {
    // A temporary table, or one made while compiling a routine, is opened by id at every
    // execution (each session has its own instance).
    table = t->temp_type == 0 && !t->transient ? t : nullptr;
    parti_clip = clip;
}

SeqScan::SeqScan(MemCtx*, int db, int table_id, Eval** outputs, int output_count, IKey* plows, IKey* phighs, int ppairs,
                 IKey* slows, IKey* shighs, int spairs, Eval* filter, Eval* post, bool upd, uint16_t step,
                 uint8_t in_slot)
    : TabScan(TAG_SEQ_SCAN, output_count, int(sizeof(WalkState)), in_slot), parti_clip(nullptr), for_update(0),
      read_current(0), in_place(0), useq(outputs, output_count, filter, upd, !upd),
      uiot(outputs, output_count, filter, upd) {
    db_id = db;
    tab_id = table_id;
    parti_key_num = ppairs;
    parti_low_keys = plows;
    parti_high_keys = phighs;
    subparti_key_num = spairs;
    subparti_low_keys = slows;
    subparti_high_keys = shighs;
    targets = outputs;
    filter2 = filter;
    post_filter = post;
    node_no = step;
    set_flags(upd, false);
}

SeqScan::SeqScan(MemCtx*, Table* t, Eval** outputs, int output_count, Eval* filter, Eval* post, bool upd, bool current)
    : TabScan(TAG_SEQ_SCAN, output_count, int(sizeof(WalkState))), parti_clip(nullptr), for_update(0), read_current(0),
      in_place(0), useq(outputs, output_count, filter, upd, false), uiot(outputs, output_count, filter, upd) {
    table = t;
    db_id = t->hdr.db_id;
    tab_id = t->hdr.obj_id;
    targets = outputs;
    filter2 = filter;
    post_filter = post;
    set_flags(upd, current);
}

SeqScan::SeqScan(MemCtx* mem, Table* t, Eval** outputs, int output_count, OMVar* value, int column, bool upd,
                 bool current)
    : SeqScan(mem, t, outputs, output_count, nullptr, nullptr, upd, current) {
    if (value) add_key(column, value);
}

void SeqScan::add_key(int column, OMVar* value) {
    MemCtx* m = curr_mem();
    TField& f = table->fields[column];
    Operator* eq = f.type ? get_operator("=", f.type, f.type) : nullptr;
    if (!eq) om_raise(ERR_LVL_ERROR, ERR_COL_NOT_INDEXABLE, f.name ? f.name : "");
    Eval* cmp =
        make_oper_node(m, eq, make_field_val(m, table, column, 0, 0), make_const_node(m, value, f.type->type_id));
    filter2 = filter2 ? make_bool_and(m, filter2, cmp) : cmp;
    useq.filter2 = filter2;
    uiot.filter2 = filter2;
}

namespace {

WalkCfg seq_cfg(SeqScan* s, WalkState* st) {
    UScan* u = st->tab && st->tab->kind == TAB_IOT ? static_cast<UScan*>(&s->uiot) : static_cast<UScan*>(&s->useq);
    return WalkCfg{s, u, s->parti_clip, tab_read_mode(st->tab, s->for_update, s->read_current)};
}

}  // namespace

void SeqScan::init(char* ws) {
    WalkState* s = st(ws);
    memset(s, 0, sizeof(WalkState));
    // A prepared scan serves several threads at once (a foreign key's child scan): an
    // execution writes nothing into it. The flag already holds in_place from the build.
    if (useq.flag1 != in_place) useq.flag1 = in_place;
    useq.init(ws);
    uiot.init(ws);
    tab_walk_open(this, s);
    // The storage scan computes the outputs: its output row is this scan's.
    s->h.row = store_scan(ws)->us(ws)->h.row;
}

int SeqScan::begin(char* ws) {
    WalkState* s = st(ws);
    s->fetch_count = 0;
    s->h.n_rows = 0;
    s->ended = 0;
    s->cur_row = nullptr;
    useq.stop(ws);
    uiot.stop(ws);
    if (op_const_not_true(filter2, ws) || !walk_begin(seq_cfg(this, s), s, ws)) {
        s->ended = 1;
        return 0;
    }
    return 1;
}

int SeqScan::next(char* ws) {
    WalkState* s = st(ws);
    if (s->ended) return 0;
    if (_curr_thd->kill_flag) op_check_kill(this, ws);
    s->fetch_count++;
    s->h.n_rows++;  // the row counter ROWNUM over this scan reads
    for (;;) {
        // the store scan of this table, as seq_cfg names it (the table does not change)
        UScan* u = s->tab && s->tab->kind == TAB_IOT ? static_cast<UScan*>(&uiot) : static_cast<UScan*>(&useq);
        if (u->next(ws)) {
            s->cur_row = u->us(ws)->row;
            if (post_filter && !op_cond_true(post_filter, ws)) {
                // a filter that rejects row after row must not hide a cancel
                op_check_kill(this, ws);
                continue;
            }
            // a routine of the filter may have changed the row it tested: its version now
            if (post_filter && for_update) {
                if (!us_retake_locked(u, ws)) continue;
                s->cur_row = u->us(ws)->row;
            }
            return 1;
        }
        if (!walk_advance(seq_cfg(this, s), s, ws)) {
            s->ended = 1;
            s->cur_row = nullptr;
            return 0;
        }
        op_check_kill(this, ws);
    }
}

bool SeqScan::hand_bare_rows(char* ws, bool on) {
    UScanState* u = useq.us(ws);
    if (!on) {
        u->bare_rows = u->bare = 0;
        return true;
    }
    // A post filter reads the outputs; a locking or copying reader keeps its own order of
    // latches and copies around the outputs.
    if (post_filter || for_update || !in_place || store_scan(ws) != &useq) return false;
    u->bare_rows = 1;
    return true;
}

void SeqScan::pause(char* ws) { store_scan(ws)->pause(ws); }
void SeqScan::stop(char* ws) {
    useq.stop(ws);
    uiot.stop(ws);
}

void SeqScan::clean(char* ws) {
    WalkState* s = st(ws);
    useq.clean(ws);
    uiot.clean(ws);
    s->h.row = nullptr;
    tab_release_state(this, s);
}

const uint8_t* SeqScan::row_image(char* ws, int* len) const {
    if (store_scan(ws) == &uiot) {
        // index-organised rows are returned as copies, never compressed
        UScanState* u = uiot.us(ws);
        *len = u->row ? u->row_len : 0;
        return u->row;
    }
    return uscan_row_image(useq.us(ws), len);
}

ROWID SeqScan::row_id(char* ws) const {
    if (store_scan(ws) == &uiot) {
        UScanState* u = uiot.us(ws);
        // the let read now, which a restart after a split may have moved on from the one opened
        const uint32_t let = uiot.is(ws)->let_gsto;
        uint32_t g = let ? let : u->store ? u->store->GSTO_NO : st(ws)->gsto_no;
        uint64_t rid = u->row ? get_u64be(u->row) >> 16 : 0;
        return ROWID{uint64_t(g) << 32 | uint64_t(uint16_t(u->blk_no)) << 16 | uint16_t(u->row_no), rid};
    }
    UScanState* u = useq.us(ws);
    uint32_t g = u->store && u->store->GSTO_NO ? u->store->GSTO_NO : st(ws)->gsto_no;
    return ROWID{uint64_t(g) << 32 | uint64_t(uint16_t(u->blk_no)) << 16 | uint16_t(u->row_no), 0};
}

// ---------------------------------------------------------------- distributed form
namespace {

// The tablets of the stores this execution would read, adjacent by node: every store of
// every (sub-)partition the clip and the ranges leave (the online bits are the data
// nodes' to test); stores without a usable copy left out while "seqscan_skip_err" is on.
void gather_tablets(SeqScan* sc, WalkState* s, char* ws, XVector<Tablet>& out, std::vector<IotLetRef>* lets) {
    Table* t = s->tab;
    init_parti_keys(sc, s, ws);
    const int mode = tab_read_mode(t, sc->for_update, sc->read_current);
    uint64_t lock_id = 0;
    if (t->auto_parti_type) {
        lock_id = 0xC000000000000000ull | uint64_t(uint32_t(sc->db_id)) << 32 | uint32_t(sc->tab_id);
        glock(lock_id, LOCK_S, -1);
    }
    struct Release {
        uint64_t id;
        ~Release() {
            if (id) gunlock(id, LOCK_S);
        }
    } release{lock_id};
    const int parts = t->parti_num > 0 ? t->parti_num : 1;
    const int subs = tab_subparti_count(t);
    for (int p = 0; p < parts; p++) {
        if (sc->parti_clip && !test_parti_name(t, p, sc->parti_clip)) continue;
        if (t->parti_type && s->parti_range_num > 0 &&
            !test_parti_cond(t, s->parti_lows, s->parti_highs, s->parti_range_num, p))
            continue;
        for (int sp = 0; sp < subs; sp++) {
            if (sc->parti_clip && !test_subparti_name(t, sp, sc->parti_clip)) continue;
            if (t->subparti_type && s->subparti_range_num > 0 &&
                !test_subparti_cond(t, s->subparti_lows, s->subparti_highs, s->subparti_range_num, sp))
                continue;
            // an index-organised table's lets, always from their major copies
            if (t->kind == TAB_IOT) {
                iot_list_lets(t->iot_index, p * subs + sp, nullptr, nullptr, *lets);
                continue;
            }
            for (uint32_t g = tab_head_store(t, p * subs + sp); g; g = get_next_gstore(g, nullptr)) {
                Tablet tb{};
                try {
                    tab_copy_to_read(g, mode, tb.node_id, tb.sto_no);
                } catch (const OMEx& e) {
                    if (tab_skip_store_err(e, t, g, "ej tab=%s,gsto=%d not have marjor")) continue;
                    throw;
                }
                out.append(tb);
            }
        }
    }
}

}  // namespace

int SeqScan::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                 int key_num, Eval** keys, XList* started, XList* placed) {
    WalkState s{};
    struct Release {
        SeqScan* sc;
        WalkState* s;
        XVector<Tablet>* tablets;
        ~Release() {
            tablets->clear();
            tab_release_state(sc, s);
        }
    };
    XVector<Tablet> tablets{};
    Release release{this, &s, &tablets};
    tab_open_for(this, &s);
    if (s.tab->kind == TAB_IOT) {
        // One let-walking ejector per node that holds lets; a constant filter is the
        // ejectors' to apply.
        if (!s.tab->iot_index) om_raise2(ERR_LVL_ERROR, ERR_INDEX_DROPPED);
        std::vector<IotLetRef> lets;
        gather_tablets(this, &s, ws, tablets, &lets);
        return iot_run_ejectors(this, ws, lets, 0, nullptr, nullptr, query, npe, pes, cons_step, cons_pe, mode, key_num,
                                keys, started, placed);
    }
    if (!op_const_not_true(filter2, ws)) {
        gather_tablets(this, &s, ws, tablets, nullptr);
        sort_tablet_tab(tablets);
    }
    const uint16_t step = node_no;
    const PE consumer = pe_unpack(cons_pe);
    const uint8_t dmode = uint8_t(mode);
    if (tablets.size() == 0) {
        // Nothing to read: one ejector here, with no store, ends the consumer's input.
        const PE here{int16_t(my_node_id), 0};
        dist_calls->rpc_cre_seqscan_ej(ws, uint16_t(my_node_id), query, step, uint16_t(cons_step), para, dmode, npe,
                                       pes, consumer, key_num, keys, col_num, targets, filter2, tablets, 0, 0);
        eje_append(started, here, step);
        eje_append(placed, here, step);
        return 1;
    }
    int total = 0;
    for (int f = 0; f < tablets.size();) {
        const uint16_t node = tablets[f].node_id;
        int n = 1;
        while (f + n < tablets.size() && tablets[f + n].node_id == node) n++;
        int k;
        if (!post_filter) {
            k = dist_calls->rpc_cre_seqscan_ej(ws, node, query, step, uint16_t(cons_step), para, dmode, npe, pes,
                                               consumer, key_num, keys, col_num, targets, filter2, tablets, f, n);
        } else {
            // The rows go round the filter ejectors of step + 1, which apply the post filter.
            k = dist_calls->rpc_cre_seqscan_ej(ws, node, query, step, uint16_t(step + 1), 1, DIST_ROUND, npe, pes,
                                               PE{0, 0}, 0, nullptr, col_num, targets, filter2, tablets, f, n);
        }
        for (int u = 0; u < k; u++) {
            const PE at{int16_t(node), int16_t(u)};
            eje_append(started, at, step);
            if (!post_filter) eje_append(placed, at, step);
        }
        total += k;
        f += n;
    }
    if (!post_filter) return total;
    return tab_post_filter_ejectors(this, ws, query, npe, pes, cons_step, cons_pe, mode, key_num, keys, total, placed);
}

// ---------------------------------------------------------------- SRowScan
SRowScan::SRowScan(MemCtx*, Table* t) : TabScan(TAG_SROW_SCAN, 0, int(sizeof(WalkState))) {
    table = t && t->temp_type == 0 && !t->transient ? t : nullptr;
    db_id = t->hdr.db_id;
    tab_id = t->hdr.obj_id;
    flag1 = 1;  // in place
}

namespace {

WalkCfg srow_cfg(SRowScan* s) { return WalkCfg{s, &s->usrow, nullptr, -1}; }

}  // namespace

void SRowScan::init(char* ws) {
    WalkState* s = st(ws);
    memset(s, 0, sizeof(WalkState));
    usrow.flag1 = flag1;
    usrow.init(ws);
    tab_walk_open(this, s);
}

int SRowScan::begin(char* ws) {
    WalkState* s = st(ws);
    s->fetch_count = 0;
    s->ended = 0;
    usrow.stop(ws);
    // stored rows are read from heap stores; an index-organised table's lets hold another
    // row format
    if (s->tab && s->tab->kind == TAB_IOT) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    if (!walk_begin(srow_cfg(this), s, ws)) {
        s->ended = 1;
        return 0;
    }
    return 1;
}

int SRowScan::next(char* ws) {
    WalkState* s = st(ws);
    if (s->ended) return 0;
    op_check_kill(this, ws);
    s->fetch_count++;
    const WalkCfg c = srow_cfg(this);
    for (;;) {
        if (usrow.next(ws)) return 1;
        if (!walk_advance(c, s, ws)) {
            s->ended = 1;
            return 0;
        }
        op_check_kill(this, ws);
    }
}

void SRowScan::pause(char* ws) { usrow.pause(ws); }
void SRowScan::stop(char* ws) { usrow.stop(ws); }

void SRowScan::clean(char* ws) {
    usrow.stop(ws);
    usrow.clean(ws);
    tab_release_state(this, st(ws));
}

const uint8_t* SRowScan::row(char* ws, int* len) const {
    int n = 0;
    const uint8_t* img = uscan_row_image(usrow.us(ws), &n);
    if (!img || n < HEAP_ROW_HEAD) {
        *len = 0;
        return nullptr;
    }
    *len = n - HEAP_ROW_HEAD;
    return img + HEAP_ROW_HEAD;
}

// ---------------------------------------------------------------- IotSeqScan
IotSeqScan::IotSeqScan(MemCtx* mem, Table* t, Eval** outputs, int output_count, IKey* plows, IKey* phighs,
                       int ppairs, IKey* slows, IKey* shighs, int spairs, Eval* filter, Eval* post, bool upd,
                       uint16_t step, uint8_t in_slot)
    : SeqScan(mem, t, outputs, output_count, plows, phighs, ppairs, slows, shighs, spairs, nullptr, filter, post, upd,
              step, in_slot) {
    tag = TAG_IOT_SEQ_SCAN;
}

IotSeqScan::IotSeqScan(MemCtx* mem, int db, int table_id, Eval** outputs, int output_count, IKey* plows,
                       IKey* phighs, int ppairs, IKey* slows, IKey* shighs, int spairs, Eval* filter, Eval* post,
                       bool upd, uint16_t step, uint8_t in_slot)
    : SeqScan(mem, db, table_id, outputs, output_count, plows, phighs, ppairs, slows, shighs, spairs, filter, post, upd,
              step, in_slot) {
    tag = TAG_IOT_SEQ_SCAN;
}
