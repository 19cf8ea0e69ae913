// ddl_reindex.cpp: REINDEX (ddl_reindex), the rebuild by ids other DDL uses
// (rebuild_idx_by_id) and the rebuild of one partition (reindex_parti). The not-valid mark
// is committed before a store is emptied, so a crash or a failure in the middle leaves an
// index that plans and inserts ignore until a later REINDEX; the table's lock reference
// keeps the table locked across those intermediate commits (DESIGN-tables.md "REINDEX").
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/tables/index_catalog.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/registry.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_open.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "exec/index_build/index_build.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "stmt/ddl/ddl.h"
#include "stmt/tables/ddl_index.h"
#include "stmt/tables/ddl_index_int.h"
#include "stmt/dispatch/sys_vars.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table.h"
#include "txn/recovery/checkpoint.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "types/value.h"

static void reindex_reg_undo(Index* idx);

namespace {

constexpr int OT_TABLE = 5;
constexpr int INDEX_BTREE = 0;
constexpr int REINDEX_ONE = 1, REINDEX_ALL = 2;
constexpr int64_t INDEX_SETTLE_US = 3000000;  // before an index's stores are emptied

uint64_t table_key(const Table* t) { return uint64_t(uint32_t(t->hdr.db_id)) << 32 | uint32_t(t->hdr.obj_id); }

// The reference on the table's object lock that outlives the intermediate commits; given
// back once, on every way out.
struct TableRef {
    uint64_t res = 0;
    bool held = false;
    void take(const Table* t) {
        res = table_obj_lock(t->hdr.db_id, t->hdr.obj_id);
        inc_lock_ref(res);
        held = true;
    }
    void give() {
        if (!held) return;
        held = false;
        dec_lock_ref(res);
    }
    ~TableRef() { give(); }
};

// The statement's options as the rebuild uses them.
struct RebuildOpts {
    bool online;
    int parallel;
    int scans;
    int wait_ms;
};

RebuildOpts stmt_opts(ReindexStmt* s) {
    RebuildOpts o;
    o.online = s->online != 0;
    o.parallel = s->parallel < 1 ? 1 : s->parallel;
    int m = s->parallel_b == 0 ? g_eje_seqscan_num : s->parallel_b;
    o.scans = m < 1 ? 1 : m;
    o.wait_ms = ddl_wait_ms(s->wait);
    return o;
}

// The not-valid mark made durable before anything of the index is touched.
void commit_not_valid(Index* idx) {
    Thd* thd = _curr_thd;
    set_index_valid(idx->db_id, idx->index_id, false);
    commit_trans(thd->trans);
    begin_trans(false, false);
}

void wait_replicas() {
    if (wait_sync_finish(_curr_thd->trans) != 0) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
}

// Indexes whose rebuild failed in this statement, by ids: the rollback that follows
// empties their stores once more (the undo of reindex_reg_undo), so their parts are
// reopened and the other nodes told only after it (reindex_after_failure).
struct FailedIndex {
    int db, table_id, index_id;
};
thread_local std::vector<FailedIndex> g_failed;

void note_failed(const Index* idx) { g_failed.push_back({idx->db_id, idx->table_id, idx->index_id}); }

// Set when this statement rebuilt a bitmap index, whose bulk build writes its lets without
// redo: only a checkpoint at the statement's end makes them durable.
thread_local bool g_needs_checkpoint = false;

// Slots [first, first + n) of a rebuilt index made durable on this node: their blocks
// written in large batches and synced, rather than every dirty block of the system by a
// checkpoint (most of a small rebuild's time, seconds on a busy disk). The build logged
// what it wrote, so a failure here loses nothing; it is traced as a closing checkpoint's is.
void flush_rebuilt(const Index* idx, int first, int n) {
    if (idx->kind == INDEX_BITMAP) {
        g_needs_checkpoint = true;
        return;
    }
    for (int i = first; idx->slots && i < first + n; i++)
        if (idx->slots[i].head && !flush_gstore_chain_buffs(idx->slots[i].head))
            reg_sys_trace("ddl_reindex", "the blocks of index %s could not all be written", idx->name);
}

int slot_count(const Index* idx) {
    return (idx->PARTI_NUM > 0 ? idx->PARTI_NUM : 1) * (idx->SUBPARTI_NUM > 0 ? idx->SUBPARTI_NUM : 1);
}

// The fill of an emptied index (or partition) with the retry after a node failure:
// fill() writes the rows, then the index is marked valid, the replicas waited for and
// the index made ready. A failure of level 3 or below empties what fill wrote (empty()),
// prints "ErrNo=%d " when asked and, for a node failure on a cluster, the retry line, and
// starts again; otherwise the index is marked not valid and the error raised again.
template <class Fill, class Empty>
void build_until_done(Index* idx, Fill fill, Empty empty, bool print_errno, const std::string& retry_line) {
    for (;;) {
        try {
            // the unique check of the row inserts runs on a valid index only
            idx->valid = 1;
            fill();
            set_index_valid(idx->db_id, idx->index_id, true);
            wait_replicas();
            idx->ready = 1;
            return;
        } catch (OMEx1& e) {
            int number = e.number;
            ErrSlotSave saved;
            empty();
            idx->ready = 0;
            idx->valid = 0;
            if (print_errno) printf("ErrNo=%d ", number);
            bool again = index_retry_wanted(number);
            if (again) printf("%s", retry_line.c_str());
            fflush(stdout);
            if (again) continue;
            set_index_valid(idx->db_id, idx->index_id, false);
            (void)wait_sync_finish(_curr_thd->trans);
            saved.restore();
            throw;
        }
    }
}

// The whole-index rebuild: not valid (committed), recorded for repair, emptied, filled,
// valid, replicated, ready. print_errno: the single-index form prints the failed
// build's error number.
void rebuild_whole(Table* t, Index* idx, const RebuildOpts& o, bool print_errno) {
    // Only parts of the let kinds (B-tree, R-tree, full text, bitmap) can be emptied and filled;
    // refused before the mark is committed, so that such an index is never left not valid by
    // a statement that cannot run.
    if (!index_has_lets(idx->kind)) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    commit_not_valid(idx);
    idx->valid = 0;
    reindex_reg_undo(idx);
    ddl_sleep_us(INDEX_SETTLE_US);
    truncate_index(idx);
    idx->ready = 0;
    std::string retry = std::string("Retry build index ") + t->hdr.name + "." + idx->name + "\r\n";
    build_until_done(
        idx,
        [&] {
            idx->rebuild = 0;
            build_index(idx, t, o.online, o.parallel, o.scans);
        },
        [&] { truncate_index(idx); }, print_errno, retry);
    flush_rebuilt(idx, 0, slot_count(idx));
}

// The rebuild of one index inside the statement: a failure not retried tells the other
// nodes to keep the index not ready before it passes on.
void rebuild_in_stmt(Table* t, Index* idx, const RebuildOpts& o, bool print_errno) {
    try {
        rebuild_whole(t, idx, o, print_errno);
    } catch (OMEx&) {
        note_failed(idx);
        throw;
    }
}

// open_table in X with the statement's time-out and the checks both forms share.
Table* open_for_reindex(const char* name, int wait_ms) {
    Thd* thd = _curr_thd;
    int db = thd->db_id;
    Table* t = open_table(db, name, LOCK_X, wait_ms);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    return t;
}

void check_rebuildable(Table* t, const char* name) {
    if (t->temp_type > 0) om_raise(ERR_LVL_ERROR, ERR_TAB_TEMP_NO_REINDEX, name);
    ddl_check_auth(t->hdr.db_id, t->hdr.obj_id, t->hdr.schema_id, t->hdr.owner_id, OT_TABLE, DDL_OP_INDEX);
    if (t->kind != TAB_HEAP) om_raise(ERR_LVL_ERROR, ERR_REBUILD_NOT_HEAP, t->hdr.name);
}

void reindex_all(ReindexStmt* s, const RebuildOpts& o) {
    const char* name = s->name ? s->name : "";
    // the name is split by open_table; the statement keeps its own
    char* copy = mc_strdup(curr_mem(), name);
    Table* t = open_for_reindex(copy, o.wait_ms);
    if (t->hdr.is_sys && !g_sys_maint_mode) om_raise(ERR_LVL_ERROR, ERR_SYS_TABLE_NO_ALTER, name);
    check_rebuildable(t, name);
    TableRef ref;
    ref.take(t);
    int n = 0;
    // the list is walked as it stands: rebuilding changes no entry of it
    foreach (c, t->indexes) {
        rebuild_in_stmt(t, static_cast<Index*>(lfirst(c)), o, false);
        n++;
    }
    if (n > 0) {
        reopen_table_indexes(t);
        (void)ddl_notify(t->hdr.db_id, t->hdr.obj_id, DDL_REINDEX, 0, nullptr);
    }
    ref.give();
}

void reindex_one(ReindexStmt* s, const RebuildOpts& o) {
    Thd* thd = _curr_thd;
    int db = thd->db_id;
    const char* whole = s->name ? s->name : "";
    std::string copy = whole;
    size_t dot = copy.rfind('.');
    if (copy.empty() || dot == std::string::npos) om_raise2(ERR_LVL_ERROR, ERR_INDEX_NAME_MISSING);
    std::string tname = copy.substr(0, dot), iname = copy.substr(dot + 1);
    ObjInfo info = get_obj_info(db, 0, tname.c_str());
    if (info.type != OBJ_TYPE_TABLE) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, tname.c_str());
    if (info.is_sys && !g_sys_maint_mode) om_raise(ERR_LVL_ERROR, ERR_SYS_TABLE_NO_ALTER, tname.c_str());
    if (using_table(db, info.obj_id)) om_raise(ERR_LVL_ERROR, ERR_ALTER_TABLE_IN_USE, tname.c_str());
    Table* t = open_for_reindex(mc_strdup(curr_mem(), tname.c_str()), o.wait_ms);
    check_rebuildable(t, tname.c_str());
    TableRef ref;
    ref.take(t);
    Index* rebuilt = nullptr;
    foreach (c, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(c));
        if (!ddl_name_eq(idx->name, iname.c_str())) continue;
        if (!s->partition) {
            rebuild_in_stmt(t, idx, o, true);
            reopen_table_index(t, idx->index_id, false);
            (void)ddl_notify(db, t->hdr.obj_id, DDL_REINDEX, idx->index_id, nullptr);
            ref.give();
            return;
        }
        try {
            reindex_parti(t, idx, s->partition, o.scans);
        } catch (OMEx&) {
            // reindex_parti gave the reference back
            ref.held = false;
            throw;
        }
        rebuilt = idx;
    }
    if (!rebuilt) {
        ref.give();
        om_raise(ERR_LVL_ERROR, ERR_IDX_NO_EXIST, whole);
    }
    reopen_table_index(t, rebuilt->index_id, false);
    (void)ddl_notify(db, t->hdr.obj_id, DDL_REINDEX, rebuilt->index_id, nullptr);
    ref.give();
}

void reindex_body(Node* n) {
    ReindexStmt* s = stmt_cast<ReindexStmt>(n);
    RebuildOpts o = stmt_opts(s);
    if (s->scope == REINDEX_ALL) reindex_all(s, o);
    else reindex_one(s, o);
}

}  // namespace

// Records every store of the index in the undo so that a repair after a crash empties
// it (never drops it: the index's rows stay in the catalog).
static void reindex_reg_undo(Index* idx) {
    uint64_t key = table_key(idx->table);
    int slots = slot_count(idx);
    // emptied, never dropped, by a repair: the index's catalog rows stay
    for (int i = 0; idx->slots && i < slots; i++)
        if (idx->slots[i].head) undo_reg_new_gstos(idx->slots[i].head, key, false);
}

void rebuild_idx_by_id(int db, int table_id, int index_id) {
    Table* t = open_table(db, table_id, LOCK_X);
    if (!t) return;
    Index* idx = get_index(t, index_id);
    if (!idx || idx->index_id != index_id) return;
    TableRef ref;
    ref.take(t);
    RebuildOpts o{true, -1, g_eje_seqscan_num, g_ddl_timeout};
    try {
        rebuild_whole(t, idx, o, false);
    } catch (OMEx&) {
        note_failed(idx);
        throw;
    }
    ref.give();
}

void reindex_parti(Table* t, Index* idx, const char* parti_name, int scans) {
    uint64_t ref = table_obj_lock(t->hdr.db_id, t->hdr.obj_id);
    if (idx->kind != INDEX_BTREE || !idx->IS_LOCAL || idx->PARTI_TYPE == 0 || idx->SUBPARTI_TYPE != 0) {
        dec_lock_ref(ref);
        om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
    int p = -1;
    for (int i = 0; i < idx->PARTI_NUM && p < 0; i++)
        if (idx->parti_names && ddl_name_eq(idx->parti_names[i], parti_name)) p = i;
    if (p < 0) {
        dec_lock_ref(ref);
        om_raise2(ERR_LVL_ERROR, ERR_ROW_NO_PARTITION);
    }
    try {
        commit_not_valid(idx);
        idx->valid = 0;
        undo_reg_new_gstos(idx->slots[p].head, table_key(t), false);
        ddl_sleep_us(INDEX_SETTLE_US);
        truncate_index_parti(idx, p);
        idx->ready = 0;
        std::string retry =
            std::string("Retry build index partition ") + t->hdr.name + "." + idx->name + "." + parti_name + "\r\n";
        build_until_done(
            idx, [&] { build_btidx_lparti(uint16_t(my_node_id), 0, idx, p, scans); },
            [&] { truncate_index_parti(idx, p); }, true, retry);
        const int subs = idx->SUBPARTI_NUM > 0 ? idx->SUBPARTI_NUM : 1;
        flush_rebuilt(idx, p * subs, subs);
    } catch (OMEx&) {
        note_failed(idx);
        dec_lock_ref(ref);
        throw;
    }
}

void reindex_after_failure() {
    std::vector<FailedIndex> list;
    list.swap(g_failed);
    for (const FailedIndex& f : list) {
        OMDBObj* o = cache_get_obj(f.db, f.table_id);
        if (o && o->obj_type == OBJ_TYPE_TABLE && o->db_id == f.db && o->obj_id == f.table_id)
            reopen_table_index(reinterpret_cast<Table*>(o), f.index_id, true);
        // the other nodes reopen it and keep it not ready
        OMVar v{};
        uint8_t one = 1;
        var_set_bytes(&v, &one, 1);
        (void)ddl_notify(f.db, f.table_id, DDL_REINDEX, f.index_id, &v);
    }
}

void ddl_reindex(Node* stmt) {
    g_failed.clear();
    g_needs_checkpoint = false;
    try {
        ddl_run(reindex_body, stmt);
    } catch (OMEx&) {
        reindex_after_failure();
        throw;
    }
    // Every other rebuilt index was flushed by its rebuild (flush_rebuilt).
    if (g_needs_checkpoint) sys_checkpoint();
}
