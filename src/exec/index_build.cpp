// index_build.cpp: index builds from the table's rows: the kind dispatch (build_index)
// and the B-tree's row-by-row build through the index-source scan on this node. The
// table is held in X by the caller, so the rows read are the rows the index must hold.
#include "exec/index_build.h"

#include <memory>

#include "catalog/cscan.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/fault.h"
#include "core/memctx.h"
#include "core/settings.h"
#include "exec/table_scans.h"
#include "types/composite/composite.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/btree/btidx.h"
#include "storage/fulltext/ftidx.h"
#include "storage/rtree/rtidx.h"
#include "storage/scan/scan.h"
#include "storage/table.h"

namespace {

constexpr int INDEX_BTREE = 0;
// The scan's workspace is followed by this much slack, as every scan's is.
constexpr int WS_SLACK = 32;

int sub_count(const Table* t) { return t->subparti_num > 0 ? t->subparti_num : 1; }

// Inserts the key of every row of the walk that starts at table partition first (-1:
// the whole table); with only_slot >= 0 only the rows of that (partition,
// sub-partition) slot, after which the walk stops.
// With bulk set the rows' words are gathered there instead (full-text bulk builds).
void insert_rows(Index* idx, Table* t, int first, int only_slot, FtBulkBuild* bulk = nullptr) {
    std::unique_ptr<ISrcScan> scan;
    int64_t ws_len;
    {
        PlanBuild pb;
        scan = std::make_unique<ISrcScan>(t, idx, first);
        ws_len = pb.done();
    }
    char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(ws_len + WS_SLACK)));
    Record* rec = new_sys_record(t);
    // Output cells: ROWPOS, partition keys, sub-partition keys, keys (each by field).
    const int n_pk = idx->parti_key_num, n_sk = idx->subparti_key_num;
    scan->init(ws);
    struct Clean {
        ISrcScan* s;
        char* ws;
        ~Clean() { s->clean(ws); }
    } clean{scan.get(), ws};
    if (!scan->begin(ws)) return;
    const int subs = sub_count(t);
    while (scan->next(ws)) {
        if (only_slot >= 0) {
            ISrcScan::State* st = scan->st(ws);
            if (st->parti_no * subs + st->subparti_no != only_slot) {
                // the walk is partition-major: past the slot nothing more of it follows
                if (st->parti_no * subs + st->subparti_no > only_slot) break;
                continue;
            }
        }
        OMVar* row = scan->state(ws)->row;
        int c = 1;
        for (int i = 0; i < n_pk; i++) rec->cols[idx->parti_keys[i]] = row[c++];
        for (int i = 0; i < n_sk; i++) rec->cols[idx->subparti_keys[i]] = row[c++];
        for (int i = 0; i < idx->key_num; i++, c++)
            if (idx->cols[i].field_no >= 0) rec->cols[idx->cols[i].field_no] = row[c];
        // stands for a store that fails under the build (tests; a crash test kills here)
        if (SV_FAULT_POINT("exec.index_build.row")) om_raise2(ERR_LVL_ERROR, E_974);
        if (bulk) bulk->add(rec, (long long)row[0].val.i8);
        else if (idx->kind == INDEX_FULLTEXT) insert_ftidx(idx, rec, (long long)row[0].val.i8);
        else if (idx->kind == INDEX_BITMAP) insert_bmpidx(idx, rec, (long long)row[0].val.i8);
        else if (idx->kind == INDEX_RTREE) insert_rtidx(idx, rec, (long long)row[0].val.i8);
        else insert_btidx(idx, rec, (long long)row[0].val.i8, true);
    }
    scan->stop(ws);
}


// A full-text index over a large table is built in bulk, one partition slot at a time;
// otherwise, and for a partitioned index that is not local (its entries carry no
// partition), row by row.
void build_fullt_index(Index* idx, Table* t) {
    bool bulk = t->temp_type == 0 && t->record_num > g_ftidx_bulk_rows && (idx->PARTI_TYPE == 0 || idx->IS_LOCAL);
    if (!bulk) {
        insert_rows(idx, t, -1, -1);
        return;
    }
    FtBulkBuild b(idx);
    if (idx->PARTI_TYPE == 0) {
        insert_rows(idx, t, -1, -1, &b);
        b.write(0);
        return;
    }
    int slots = (idx->PARTI_NUM > 0 ? idx->PARTI_NUM : 1) * sub_count(t);
    for (int k = 0; k < slots; k++) {
        insert_rows(idx, t, k / sub_count(t), k, &b);
        b.write(k);
    }
}

}  // namespace

void build_index(Index* idx, Table* t, bool online, int parallel, int scans) {
    if (idx->kind == INDEX_FULLTEXT) {
        build_fullt_index(idx, t);
        return;
    }
    if (idx->kind == INDEX_BITMAP) {
        // interim: the bulk build (sorted streams from the data nodes folded into lets)
        // comes with the cluster pipes; every bitmap build runs row by row here, which
        // gives the same index
        insert_rows(idx, t, -1, -1);
        return;
    }
    if (idx->kind == INDEX_RTREE) {
        // every row's extent entered one by one: the index answers searches from the start
        insert_rows(idx, t, -1, -1);
        return;
    }
    if (idx->kind != INDEX_BTREE) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    build_btree_index(idx, t, online, parallel, scans);
}

void build_btree_index(Index* idx, Table* t, bool, int parallel, int scans) {
    if (parallel < 1) parallel = g_max_parallel;
    if (scans < 1) scans = g_eje_seqscan_num;
    (void)parallel;
    (void)scans;
    // interim: the distributed strategies (the sort-merge of one partition through the
    // build ejectors of ej_ibuild.h, the parallel local and the global partitioned builds)
    // need sources made on the nodes that hold the table's parts, which the cluster cannot
    // ask for yet; until then every build runs row by row on this node, which gives the
    // same index, more slowly on large tables
    insert_rows(idx, t, -1, -1);
}

void build_btidx_lparti(uint16_t, uint8_t, Index* idx, int part, int) {
    Table* t = idx->table;
    if (!idx->IS_LOCAL || idx->PARTI_TYPE == 0) {
        insert_rows(idx, t, -1, -1);
        return;
    }
    insert_rows(idx, t, part / sub_count(t), part);
}
