// gstore_pipe.cpp: the global-store tables between nodes. The asking side of service 5
// (sync_all_gstores, at start) grows its GSYS space to the serving node's size before the
// records arrive and saves them as the group's master saves any record (cache, redo,
// table); the serving halves read this node's cache.
#include "storage/gstore/gstore_pipe.h"

#include <stdio.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/mutex_guard.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/gstore/gstore_int.h"
#include "storage/gstore/gstore_views.h"
#include "storage/space/tablespace.h"
#include "txn/lock/lock.h"

namespace {

bool no_pull(int, uint32_t, const GstoTableSink&) { return false; }
bool no_held(int, bool (*)(const GStore&, void*), void*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return false;
}

bool gsys_open_here(int group) { return group >= 1 && group < MAX_SPACE_NUM && all_spaces[group]; }

void put_rec(const GstoOut& out, const GStore& g) {
    uint8_t b[GSTO_REC_SIZE];
    gstore_encode(g, b);
    out.write(out.ctx, b, GSTO_REC_SIZE);
}
void put_end(const GstoOut& out) {
    GStore zero{};
    put_rec(out, zero);
}

// The group lock in X for the scope, in the thread's transaction: no master operation
// changes the group while its table streams.
struct GroupX {
    uint64_t id;
    explicit GroupX(int g) : id(0xB000000000000000ull | uint64_t(g)) { lock(id, LOCK_X, -1); }
    ~GroupX() { unlock(id, LOCK_X); }
};

struct Pull {
    Tablespace* ts;
    int mode;
};

}  // namespace

const GstoTableOps gsto_table_ops_default = {no_pull, no_held};
const GstoTableOps* gsto_table_ops = &gsto_table_ops_default;

void gstore_serve_sync(uint32_t group_index, const GstoOut& out) {
    const int g = int(group_index) + 1;
    if (group_index >= uint32_t(GSTO_MAX_GROUPS) || !gsys_open_here(g)) {
        uint8_t zero[4] = {};
        out.write(out.ctx, zero, 4);
        put_end(out);
        out.finish(out.ctx);
        return;
    }
    GroupX held(g);
    MutexGuard table(gsys_table_mutex(g));
    const uint32_t chunks = uint32_t(all_spaces[g]->total_chunks);
    uint8_t b[4] = {uint8_t(chunks), uint8_t(chunks >> 8), uint8_t(chunks >> 16), uint8_t(chunks >> 24)};
    out.write(out.ctx, b, 4);
    const int64_t recs = int64_t(gstore_batch_num(g)) * GSTO_BATCH_RECS;
    for (int64_t i = 0; i < recs; i++) {
        const GStore* r = cache_get_gstore(g, int(i));
        if (!r) {
            i += GSTO_BATCH_RECS - 1 - i % GSTO_BATCH_RECS;  // a batch not made yet
            continue;
        }
        GStore copy = *r;
        if (copy.GSTO_NO != 0) put_rec(out, copy);
    }
    put_end(out);
    out.finish(out.ctx);
}

void gstore_serve_held(const GstoOut& out) {
    gstores_held(
        [](const GStore& g, void* arg) {
            put_rec(*static_cast<const GstoOut*>(arg), g);
            return true;
        },
        const_cast<GstoOut*>(&out));
    put_end(out);
}

void gstore_serve_chain(uint32_t n, const GstoOut& out) {
    // A damaged link cannot loop the walk: no chain is longer than the table.
    const int groups = gstore_group_num();
    int64_t room = 0;
    for (int g = 1; g <= groups; g++) room += int64_t(gstore_batch_num(g)) * GSTO_BATCH_RECS;
    for (int64_t k = 0; n != 0 && k < room; k++) {
        GStore rec{};
        if (!lock_cache_get_gstore(n, rec) || !gsto_in_use(rec)) break;
        put_rec(out, rec);
        n = rec.NEXT_NO;
    }
    put_end(out);
}

void sync_all_gstores(int node, int mode) {
    if (node == 0 || !gstore_clu_ops->node_alive(node)) return;
    const int groups = gstore_group_num();
    for (int g = 1; g <= groups; g++) {
        if (!gsys_open_here(g)) continue;
        Pull st{all_spaces[g], mode};
        GstoTableSink sink{
            [](void* ctx, int want) {
                auto* p = static_cast<Pull*>(ctx);
                while (p->ts->total_chunks < want) {
                    printf("sync append gstore own=%d,want=%d\r\n", int(p->ts->total_chunks), want);
                    fflush(stdout);
                    if (!append_sys_space(p->ts)) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
                }
            },
            [](void* ctx, GStore& rec) {
                auto* p = static_cast<Pull*>(ctx);
                // mode 1 keeps only what is newer than this node's own record: an equal
                // one is this node's already
                if (p->mode == 1) {
                    const GStore* mine = cache_get_gstore(rec.GSTO_NO);
                    if (mine && __atomic_load_n(&mine->LSN, __ATOMIC_RELAXED) >= rec.LSN) return;
                    if (!cache_renew_gstore(rec)) return;
                }
                sys_save_gstore(rec, false);
            },
            &st};
        gsto_table_ops->pull(node, uint32_t(g - 1), sink);
    }
}
