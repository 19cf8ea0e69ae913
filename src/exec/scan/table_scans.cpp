// table_scans.cpp: the catalog's readers, built on the internal forms of the B-tree index
// scan and the sequential scan, and the index scan's keyed start.
#include "exec/scan/table_scans.h"

#include <string.h>

#include "catalog/systables/cata_read.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/scan/idx_scan_keys.h"
#include "storage/btree/btidx.h"
#include "storage/btree/btree.h"
#include "storage/gstore/gstore.h"
#include "storage/sort/rowpos.h"
#include "storage/store/store.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"

// ---------------------------------------------------------------- the catalog's readers
namespace {

// One execution of a scan built here: its workspace, init to clean on every way out.
template <class S, class Row>
void run_scan(S& scan, int64_t ws_len, Row row) {
    char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(ws_len)));
    struct Cleanup {
        S& s;
        char* ws;
        ~Cleanup() {
            s.clean(ws);
            mc_free(ws);
        }
    } done{scan, ws};
    scan.init(ws);
    if (!scan.begin(ws)) return;
    while (scan.next(ws)) row(ws);
}

void cata_read_by_index(Index* idx, Key* low, Key* high, bool for_update, CataRowFn on_row, void* ctx) {
    PlanBuild pb;
    BtIdxScan scan(curr_mem(), idx, nullptr, 0, &low, &high, 1, nullptr, nullptr, nullptr, for_update, true);
    run_scan(scan, pb.done(), [&](char* ws) {
        int len = 0;
        const uint8_t* img = scan.row_image(ws, &len);
        on_row(ctx, img, len, scan.row_id(ws));
    });
}

// The catalog locks what it changes itself: its reads take no row locks, as before.
void cata_read_seq(Table* table, bool, CataRowFn on_row, void* ctx) {
    PlanBuild pb;
    SeqScan scan(curr_mem(), table, nullptr, 0, nullptr, nullptr, false, true);
    run_scan(scan, pb.done(), [&](char* ws) {
        int len = 0;
        const uint8_t* img = scan.row_image(ws, &len);
        on_row(ctx, img, len, scan.row_id(ws));
    });
}

const CataReadOps cata_read_ops_exec = {cata_read_by_index, cata_read_seq};

}  // namespace

void install_cata_readers() { cata_read_ops = &cata_read_ops_exec; }

// ---------------------------------------------------------------- the keyed start
namespace {

int bt_begin_keys(Scan* scan, char* ws, XVector<Key*>& keys) {
    auto* bt = dynamic_cast<BtIdxScan*>(scan);
    // only a B-tree index scan can be positioned on keys
    if (!bt) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    return bt->begin(ws, keys);
}

}  // namespace

const IdxScanKeyOps idx_scan_key_ops_default = {bt_begin_keys};
const IdxScanKeyOps* idx_scan_key_ops = &idx_scan_key_ops_default;
