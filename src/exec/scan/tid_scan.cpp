// tid_scan.cpp: the row-id scan: the plan's global row positions turned into local ones
// per execution (positions of other tables dropped), fetched one group at a time (one
// node; one node and local store when locking) through the embedded position scan; and
// its distributed form, one position ejector per node. The run start and the ejector
// loop serve the index scans too.
#include <string.h>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "exec/ejector/dist_calls.h"
#include "exec/op_util.h"
#include "exec/scan/tab_walk.h"
#include "exec/scan/table_scans.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "storage/table/table.h"

// Reads table rows by position, either in this process or through ejectors on the nodes that hold
// them. Both constructors store global positions. Locally, begin turns them into the workspace's
// list and opens the first group, and next drains the open group and opens the following one until
// the list ends. The group bounds first_pos and last_pos live in the workspace's UIdxState. The
// distributed path, run, cuts its own converted list into one stretch per node and may add a
// second step of filter ejectors.
void TidScan::finish_build(Eval* filter, Eval* post, bool upd, uint16_t step, uint8_t) {
    targets = uidx.targets;
    filter2 = filter;
    post_filter = post;
    node_no = step;
    for_update = upd;
    in_place = uint8_t(!upd);
}

TidScan::TidScan(MemCtx*, Table* t, Eval** outputs, int output_count, List* rowids, Eval* filter, Eval* post, bool upd,
                 uint16_t step, uint8_t in_slot)
    : TabScan(TAG_TID_SCAN, output_count, int(sizeof(TabState)), in_slot), row_positions{}, for_update(0), in_place(0),
      uidx(outputs, output_count, filter, upd, !upd) {
    db_id = t->hdr.db_id;
    tab_id = t->hdr.obj_id;
    foreach (c, rowids) {
        auto* k = static_cast<ExprConst*>(lfirst(c));
        // A NULL or a value shorter than the 8 bytes of a position is dropped without an error, so
        // it simply matches no row.
        if (!k || var_is_null(&k->value) || var_len(&k->value) < 8) continue;
        long long pos;
        memcpy(&pos, var_data(&k->value), sizeof(pos));
        row_positions.append(pos);
    }
    sort_rowpos_tab(row_positions);
    // A row id listed twice must return its row once: 7, 3, 7 leaves two positions.
    distinct_rowpos_tab(row_positions);
    finish_build(filter, post, upd, step, in_slot);
}

TidScan::TidScan(MemCtx*, int db, int table_id, Eval** outputs, int output_count, XVector1K<long long>& positions,
                 Eval* filter, Eval* post, bool upd, uint16_t step, uint8_t in_slot)
    : TabScan(TAG_TID_SCAN, output_count, int(sizeof(TabState)), in_slot), row_positions(positions), for_update(0),
      in_place(0), uidx(outputs, output_count, filter, upd, !upd) {
    // The caller's vector is left empty, the positions now being the scan's. Unlike the other
    // constructor, this one neither sorts them nor drops duplicates, so they are used in the order
    // given.
    positions = XVector1K<long long>{};
    db_id = db;
    tab_id = table_id;
    finish_build(filter, post, upd, step, in_slot);
}

void TidScan::init(char* ws) {
    TabState* s = st(ws);
    memset(s, 0, sizeof(TabState));
    uidx.flag1 = in_place;
    uidx.init(ws);
    // Both states point at one row, so what the embedded scan fills is what readers of this scan
    // see.
    s->h.row = uidx.us(ws)->h.row;
}

int TidScan::build_local(char* ws) {
    UIdxState* x = uidx.is(ws);
    x->positions.clear();
    // Positions of global stores of other tables are passed over, not refused.
    const unsigned long long owner = uint64_t(uint32_t(db_id)) << 32 | uint32_t(tab_id);
    x->positions = GPos2LPos(row_positions, 0, false, true, true, owner);
    return x->positions.size();
}

// Opens the longest stretch from first whose positions share a node, and a store too when
// one_store is set. Both first and limit are inclusive indexes, and first must exist. With nodes
// 1, 1, 2 and limit 2, starting at 0 gives the group 0 to 1, and the next call starts at 2. Only
// neighbours are compared, so scattered positions of a node make several groups.
int uidx_start_run(UIdxScan& u, char* ws, int first, int limit, bool one_store) {
    UIdxState* x = u.is(ws);
    const LPos head = x->positions[first];
    int last = first;
    while (last < limit) {
        const LPos p = x->positions[last + 1];
        if (lpos_node(p) != lpos_node(head)) break;
        if (one_store && lpos_sto(p) != lpos_sto(head)) break;
        last++;
    }
    x->first_pos = first;
    x->last_pos = last;
    x->u.node_id = uint16_t(lpos_node(head));
    x->u.sto_no = lpos_sto(head);
    return u.begin(ws);
}

bool uidx_fetch(TabScan* sc, UIdxScan& u, TabState* s, char* ws) {
    while (u.next(ws)) {
        s->cur_row = u.is(ws)->u.row;
        if (!sc->post_filter) return true;
        if (op_cond_true(sc->post_filter, ws)) {
            // a routine of the filter may have changed the row it tested: its version now
            if (!u.for_update()) return true;
            // When the locked row can't be taken again it is skipped like a rejected one;
            // otherwise cur_row must be read anew.
            if (!us_retake_locked(&u, ws)) continue;
            s->cur_row = u.is(ws)->u.row;
            return true;
        }
        // a filter rejecting row after row of a long position list
        if (_curr_thd->kill_flag) op_check_kill(sc, ws);
    }
    u.stop(ws);
    return false;
}

int TidScan::start_group(char* ws, int first) {
    return uidx_start_run(uidx, ws, first, uidx.is(ws)->positions.size() - 1, for_update);
}

int TidScan::begin(char* ws) {
    TabState* s = st(ws);
    s->fetch_count = 0;
    s->h.n_rows = 0;
    s->ended = 0;
    s->cur_row = nullptr;
    // A rerun may find a group still open, and it has to be closed before build_local replaces the
    // positions under it.
    uidx.stop(ws);
    // A constant filter that isn't true ends the scan before any position is converted. An empty
    // list ends it too, since start_group needs a first position.
    if (op_const_not_true(filter2, ws) || build_local(ws) == 0) {
        s->ended = 1;
        return 0;
    }
    return start_group(ws, 0);
}

int TidScan::next(char* ws) {
    TabState* s = st(ws);
    if (s->ended) return 0;
    s->fetch_count++;
    // Counted before the fetch, so the post filter sees the number the row would get; rejected
    // rows don't advance it.
    s->h.n_rows++;  // the row counter ROWNUM over this scan reads
    UIdxState* x = uidx.is(ws);
    for (;;) {
        if (uidx_fetch(this, uidx, s, ws)) return 1;
        // last_pos is an inclusive index: with 3 positions, a group ending at 2 was the last.
        if (x->last_pos >= x->positions.size() - 1) {
            s->ended = 1;
            s->cur_row = nullptr;
            return 0;
        }
        start_group(ws, x->last_pos + 1);
    }
}

void TidScan::pause(char* ws) { uidx.pause(ws); }
void TidScan::stop(char* ws) { uidx.stop(ws); }

void TidScan::clean(char* ws) {
    uidx.clean(ws);
    // The row was borrowed from the embedded scan, so the pointer is dropped once that is cleaned.
    st(ws)->h.row = nullptr;
}

int TidScan::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                 int key_num, Eval** keys, XList* started, XList* placed) {
    // The database id fills the high 32 bits and the table id the low: 2 and 5 give 0x200000005.
    // The uint32_t casts keep a negative id from spreading over the other half.
    const unsigned long long owner = uint64_t(uint32_t(db_id)) << 32 | uint32_t(tab_id);
    XVector1K<LPos> poss = GPos2LPos(row_positions, 0, false, true, true, owner);
    struct Free {
        XVector1K<LPos>* p;
        ~Free() { p->clear(); }
    } free_poss{&poss};
    return uidx_run_ejectors(this, ws, poss, query, npe, pes, cons_step, cons_pe, mode, key_num, keys, started, placed);
}

// Returns how many ejectors feed the consumer: one per node stretch, or npe when a post filter
// adds its own step. For nodes 1, 1, 3 the stretches are f 0, n 2 and f 2, n 1.
int uidx_run_ejectors(TabScan* sc, char* ws, XVector1K<LPos>& poss, uint64_t query, int npe, const int16_t* pes,
                      int cons_step, int cons_pe, int mode, int key_num, Eval** keys, XList* started, XList* placed) {
    const uint16_t step = sc->node_no;
    const PE consumer = pe_unpack(cons_pe);
    Eval* post_filter = sc->post_filter;
    int nodes = 0;
    for (int f = 0; f < poss.size();) {
        const int node = lpos_node(poss[f]);
        int n = 1;
        while (f + n < poss.size() && lpos_node(poss[f + n]) == node) n++;
        const PE at{int16_t(node), 0};
        // Entered before the call, so the list already names this ejector if starting it raises.
        eje_append(started, at, step);
        if (!post_filter) {
            // Only ejectors that send straight to the consumer go into placed; with a post filter,
            // those are the filter ejectors instead.
            eje_append(placed, at, step);
            dist_calls->rpc_cre_idxscan_ej(ws, uint16_t(node), query, step, uint16_t(cons_step), sc->para,
                                           uint8_t(mode), npe, pes, consumer, key_num, keys, sc->col_num, sc->targets,
                                           sc->filter2, poss, f, n);
        } else {
            // As the sequential scan does: the rows go round the filter ejectors of
            // step + 1, which apply the post filter.
            dist_calls->rpc_cre_idxscan_ej(ws, uint16_t(node), query, step, uint16_t(step + 1), 1, DIST_ROUND, npe, pes,
                                           PE{0, 0}, 0, nullptr, sc->col_num, sc->targets, sc->filter2, poss, f, n);
        }
        nodes++;
        f += n;
    }
    // With no stretch there are no producers, so no filter ejectors are started and the result is
    // 0.
    if (!post_filter || nodes == 0) return nodes;
    return tab_post_filter_ejectors(sc, ws, query, npe, pes, cons_step, cons_pe, mode, key_num, keys, nodes, placed);
}

int tab_post_filter_ejectors(TabScan* sc, char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step,
                             int cons_pe, int mode, int key_num, Eval** keys, int producers, XList* placed) {
    const uint16_t step = uint16_t(sc->node_no + 1);
    const PE consumer = pe_unpack(cons_pe);
    for (int i = 0; i < npe; i++) {
        const PE pe = pe_at(pes, i);
        // Each filter ejector is told the number of producers, as the scan ejectors deal their
        // rows round all of them.
        dist_calls->rfc_cre_filt_ej(ws, pe, query, step, uint16_t(cons_step), sc->para, uint8_t(mode), npe, pes,
                                    consumer, key_num, keys, sc->col_num, sc->targets, sc->post_filter, producers);
        eje_append(placed, pe, step);
    }
    return npe;
}
