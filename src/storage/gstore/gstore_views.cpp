// gstore_views.cpp: SYS_GSTORES, SYS_LGSTORES, SYS_FREE_GSTORES and SHOW GSTORES. The cache
// is read without locks (a row may show a record half changed); the free lists are walked
// under their GSYS table's mutex, so they cannot change under the walk. Another node's
// records come over pipe service 6 (gsto_table_ops).
#include "storage/gstore/gstore_views.h"

#include <vector>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/mutex_guard.h"
#include "core/base/thd.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/gstore/gstore_int.h"
#include "storage/gstore/gstore_pipe.h"
#include "storage/block/row.h"
#include "types/rows/sysview_row.h"
#include "storage/space/tablespace.h"
#include "types/show_answer.h"
#include "types/value.h"

using namespace sysview;

namespace {

bool gsys_open(int group) { return group >= 1 && group < MAX_SPACE_NUM && all_spaces[group]; }

void fill(RowRecord& r, const GStore& g, bool with_owner) {
    bool head = gsto_is_head(g);
    set_int(r.col(0), int64_t(g.GSTO_NO));
    set_int(r.col(1), int64_t(head ? g.GSTO_NO : g.HEAD_TAIL_NO));
    set_int(r.col(2), int64_t(head ? g.HEAD_TAIL_NO : 0));
    set_int(r.col(3), int64_t(g.NEXT_NO));
    set_int(r.col(4), int64_t(gsto_split(g)));
    set_int(r.col(5), g.copies & 0x3F);
    set_int(r.col(6), gsto_store_num(g));
    for (int i = 0; i < 3; i++) {
        set_int(r.col(7 + i), g.NODE_ID[i]);
        set_int(r.col(10 + i), int64_t(g.STORE_NO[i]));
    }
    set_bigint(r.col(13), int64_t(g.LSN));
    for (int i = 14; i < 18; i++) var_set_null(r.col(i));
    if (with_owner) {
        set_int(r.col(14), int64_t(g.DB_ID));
        set_int(r.col(15), int64_t(g.OBJ_ID));
        set_int(r.col(16), g.ENCRY_ID);
        set_int(r.col(17), g.zone & 0x7F);
    }
    set_int(r.col(18), my_node_id);
}

struct RowSink {
    MemCtx* ctx;
    XVector<SRow*>* rows;
    RowRecord* r;
};

bool append_row(const GStore& g, void* arg) {
    auto* s = static_cast<RowSink*>(arg);
    fill(*s->r, g, true);
    s->rows->append(make_srow(s->ctx, s->r->rec));
    return true;
}

// The serving master of the current database's group.
int serving_master() {
    Thd* t = _curr_thd;
    int groups = gstore_group_num();
    int db = t && t->db_id > 0 ? t->db_id : 1;
    int group = groups > 0 ? gsto_group(uint32_t(db), groups) : 1;
    return gstore_clu_ops->group_master(group);
}

// Each cached record with a number and at least one copy, read without locks, of every
// group (or only of those whose GSYS table is open here); visit returns false to stop.
void walk_in_use(bool open_only, bool (*visit)(const GStore& g, void* arg), void* arg) {
    int groups = gstore_group_num();
    for (int grp = 1; grp <= groups; grp++) {
        if (open_only && !gsys_open(grp)) continue;
        int64_t recs = int64_t(gstore_batch_num(grp)) * GSTO_BATCH_RECS;
        for (int64_t i = 0; i < recs; i++) {
            const GStore* g = cache_get_gstore(grp, int(i));
            if (!g) {
                i += GSTO_BATCH_RECS - 1 - i % GSTO_BATCH_RECS;  // a batch not made yet
                continue;
            }
            GStore copy = *g;
            if (copy.GSTO_NO == 0 || !gsto_in_use(copy)) continue;
            if (!visit(copy, arg)) return;
        }
    }
}
}  // namespace

void gstores_held(bool (*visit)(const GStore& g, void* arg), void* arg) { walk_in_use(true, visit, arg); }

namespace {
// What the serving master of the current database's group holds: this node's own
// records, or another node's over service 6 (nothing when no pipe reaches it).
void serving_gstores(int master, bool (*visit)(const GStore& g, void* arg), void* arg) {
    if (master == my_node_id) gstores_held(visit, arg);
    else if (master > 0) gsto_table_ops->held(master, visit, arg);
}
}  // namespace

void sys_gstores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    require_admin();
    RowRecord r(GSTORE_VIEW_COLS);
    RowSink sink{ctx, &rows, &r};
    serving_gstores(serving_master(), append_row, &sink);
}

void sys_lgstores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    require_admin();
    RowRecord r(GSTORE_VIEW_COLS);
    RowSink sink{ctx, &rows, &r};
    walk_in_use(false, append_row, &sink);
}

void sys_free_gstores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    require_admin();
    RowRecord r(GSTORE_VIEW_COLS);
    int groups = gstore_group_num();
    for (int grp = 1; grp <= groups; grp++) {
        if (!gsys_open(grp)) continue;
        MutexGuard lock(gsys_table_mutex(grp));
        const GStore* anchor = cache_get_gstore(grp, 0);
        if (!anchor) continue;
        GStore g = *anchor;
        fill(r, g, false);
        rows.append(make_srow(ctx, r.rec));
        // A damaged link cannot loop the walk: no list is longer than the group's table.
        int64_t room = int64_t(gstore_batch_num(grp)) * GSTO_BATCH_RECS;
        for (int64_t n = 0; g.NEXT_NO != 0 && n < room; n++) {
            uint32_t next = g.NEXT_NO;
            const GStore* rec = next == g.GSTO_NO ? nullptr : cache_get_gstore(next);
            if (!rec) break;
            g = *rec;
            fill(r, g, false);
            rows.append(make_srow(ctx, r.rec));
        }
    }
}

void send_gstores_info(DBC* dbc) {
    require_admin();
    // The records are gathered first, so that a serving node that fails half way (or a
    // process without the transport) is refused before any byte of the answer is sent.
    std::vector<GStore> recs;
    serving_gstores(
        serving_master(),
        [](const GStore& g, void* arg) {
            static_cast<std::vector<GStore>*>(arg)->push_back(g);
            return true;
        },
        &recs);
    static const char* const names[] = {"GSTO_NO",  "HEAD_NO",  "NEXT_NO",  "SPLIT_NUM", "STORE_STA", "STORE_NUM",
                                        "NODE_ID1", "NODE_ID2", "NODE_ID3", "STORE_NO1", "STORE_NO2", "STORE_NO3"};
    send_result_head(dbc, 12);
    for (const char* n : names) send_result_column(dbc, n, TYPE_I4, -1, 0);
    for (const GStore& g : recs) {
        send_result_row(dbc);
        send_result_int(dbc, int32_t(g.GSTO_NO));
        send_result_int(dbc, int32_t(g.HEAD_TAIL_NO));
        send_result_int(dbc, int32_t(g.NEXT_NO));
        send_result_int(dbc, int32_t(gsto_split(g)));
        send_result_int(dbc, g.copies & 0x3F);
        send_result_int(dbc, gsto_store_num(g));
        for (int i = 0; i < 3; i++) send_result_int(dbc, g.NODE_ID[i]);
        for (int i = 0; i < 3; i++) send_result_int(dbc, int32_t(g.STORE_NO[i]));
    }
}
