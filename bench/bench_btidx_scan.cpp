// bench_btidx_scan.cpp: the B-tree index scan over a million committed 100-byte rows with a
// unique index on K (lets of 8 MB filled in key order, every block cached): point lookups
// of 100,000 keys (begin, next, stop per lookup) against the same rows found by hand
// (pick_btlets and btlet_get_rowposs over [key, key], GPos2LPos and the bare UIdxScan), and a
// 1% key range against the sequential scan with the same condition as its row filter.
// Each side's best of several rounds counts (the machine may be shared); ratios are printed.
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "bench_heap_env.h"
#include "core/base/cluster_facts.h"
#include "exec/init/exec_init.h"
#include "exec/scan/table_scans.h"
#include "exec/expr/make_eval.h"
#include "exec/scan/scan_keys.h"
#include "storage/btree/btree.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/block/row.h"
#include "storage/scan/uscan.h"
#include "storage/space/space_boot.h"
#include "storage/storage_init.h"
#include "storage/store/store.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "types/composite/composite.h"
#include "types/convert.h"
#include "types/param.h"
#include "types/registry.h"

namespace {

// Loads a heap table, builds a unique index over it by hand and times index scans against two
// other ways to get the same rows. main imports the rows first, because build_index needs their
// addresses, and then runs the point lookups and the range. Each scan is constructed while a
// PlanBuild is open; pb.done() then gives the size of the workspace, which goes through init,
// repeated begin, next and stop, and a final clean. The index lives in the globals idx and slot,
// while the lookup key reaches the scan through the parameters of the current thread.
constexpr int ROWS = 1000000;
constexpr int LOOKUPS = 100000;
constexpr int RANGE = ROWS / 100;
constexpr int ROUNDS = 5;
HeapBenchEnv env;

uint8_t key_types[1] = {TYPE_I8};
IdxCol key_col{0, TYPE_I8, nullptr, 0};
IdxPartSlot slot{};
Index idx{};

Table* make_table(uint32_t head) {
    auto* t = static_cast<Table*>(mc_alloc0(curr_mem(), sizeof(Table)));
    t->hdr.name = mc_strdup(curr_mem(), "BENCH");
    t->hdr.db_id = 1;
    t->hdr.obj_id = 0x100001;
    t->hdr.obj_type = OBJ_TYPE_TABLE;
    t->field_num = 2;
    t->fields = static_cast<TField*>(mc_alloc0(curr_mem(), 2 * sizeof(TField)));
    t->fields[0].type = get_sys_type(TYPE_I8);
    t->fields[1].type = get_sys_type(TYPE_CHAR);
    t->fields[1].varying = 1;
    t->fields[1].prec = 100;
    t->parti_num = t->subparti_num = 1;
    t->gsto_no = head;
    // With a single partition the array of store numbers has one element, so it can point at
    // gsto_no in the same struct.
    t->gsto_nos = &t->gsto_no;
    return t;
}

Row* make_row(int64_t k) {
    auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + 2 * sizeof(OMVar)));
    r->kind = RECORD_KIND;
    r->n_cols = 2;
    var_set_i8(&r->cols[0], k);
    // The filler is what remains of 100 bytes after the row head, the 8-byte key and 5 further
    // bytes, so a change to the columns must change this sum to keep the row size.
    std::string v(100 - HEAP_ROW_HEAD - 1 - 8 - 2 - 2, 'v');
    var_set_bytes(&r->cols[1], v.data(), uint32_t(v.size()));
    Row* row = make_heap_row(curr_mem(), r, false);
    mc_free(r);
    return row;
}

BtLRow* key_row(int64_t k, int64_t rowid) {
    const void* c = &k;
    int len = 8;
    return make_btlrow(rowid, &c, &len, 1);
}

// A new let: a global store of the index, formatted; its local store.
Store* new_let(uint32_t& g) {
    // The key combines database 1 in the high half with index number 0x100002 in the low half, the
    // same numbers build_index puts into idx. The caller gets the global number through g, for the
    // directory, and the local store as the result, for the inserts.
    g = create_gstore(uint64_t(1) << 32 | 0x100002, 1, 0, 0, 0);
    Store* s = heap_major_store(g);
    btlet_init_root_page(s, false, false);
    return s;
}

// The index over rows 0 .. ROWS - 1 (key = row number), lets filled in key order.
bool build_index(Table* t, const std::vector<int64_t>& rowids) {
    idx.db_id = 1;
    idx.table_id = 0x100001;
    idx.index_id = 0x100002;
    idx.mem = curr_mem();
    idx.key_types = key_types;
    idx.key_num = 1;
    idx.valid = 1;
    idx.IS_UNIQUE = 1;
    idx.slots = &slot;
    idx.COPY_NUM = 1;
    idx.cols = &key_col;
    idx.name = "BENCH_K";
    idx.table = t;
    // Room for a fixed number of lets; the loop below checks slot.count against the same size
    // before it adds one, so the two expressions must stay equal.
    slot.dir = static_cast<Btlet**>(mc_alloc0(curr_mem(), sizeof(Btlet*) * IDX_DIR_STEP * 8));
    uint32_t g = 0;
    Store* let = new_let(g);
    slot.head = g;
    // The first let has a directory row without columns, hence no lowest key, and takes the keys
    // from the start of the order.
    slot.dir[slot.count++] = make_btlet(make_btlrow(-1, nullptr, nullptr, 0), g, 0);
    for (int i = 0; i < ROWS; i++) {
        BtLRow* row = key_row(i, rowids[size_t(i)]);
        int rc = btlet_insert(let, row, key_types, 1);
        // A result of 47 makes the loop open another let and insert the same row there, with that
        // row as the let's lowest key in the directory. This relies on keys arriving in ascending
        // order: if key 300,000 were the first to be turned away, the earlier lets would hold only
        // keys below it and the new one would start exactly there. Any other nonzero result, or a
        // second refusal, ends the build.
        if (rc == 47) {
            if (slot.count == IDX_DIR_STEP * 8) return false;
            let = new_let(g);
            slot.dir[slot.count++] = make_btlet(row, g, 1);
            rc = btlet_insert(let, row, key_types, 1);
        }
        mc_free(row);
        if (rc != 0) {
            printf("index insert failed: %d\n", rc);
            return false;
        }
    }
    return true;
}

struct Result {
    // Larger than any real pass, so the first round replaces it.
    double best = 1e9;
    long rows = 0;
};

// pass does one complete round and returns its row count. rows keeps the count of the last round
// while best may come from an earlier one, which is harmless as long as each round reads the same
// data.
template <class F>
void best_of(Result& res, F pass) {
    for (int round = 0; round < ROUNDS; round++) {
        double t0 = HeapBenchEnv::now_s();
        long n = pass();
        double t = HeapBenchEnv::now_s() - t0;
        if (t < res.best) res.best = t;
        res.rows = n;
    }
}

// Whole passes of one plan (begin, next to the end, stop), built inside pb.
void time_passes(Scan& sc, PlanBuild& pb, Result& res) {
    // The size is known only once the scan has been constructed inside pb, so done() is called
    // here and not earlier. The one workspace serves all rounds, and stop runs even when begin
    // returns false.
    char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(pb.done())));
    sc.init(ws);
    best_of(res, [&] {
        long n = 0;
        if (sc.begin(ws))
            while (sc.next(ws)) n++;
        sc.stop(ws);
        return n;
    });
    sc.clean(ws);
}

Eval* i8_const(int64_t v) {
    OMVar c{};
    var_set_i8(&c, v);
    return make_const_node(curr_mem(), &c, TYPE_I8);
}

}  // namespace

int main() {
    if (!env.start("btidx_scan", 400, 16384, 32, 256ull << 20)) return 1;  // every block cached
    clu_nodes[1].state = NODE_STATE_ALIVE;
    clu_nodes[1].bits = NODE_STORE_SERVER;
    create_gsys_spaces();
    init_gstore_mgr();
    init_tmp_gstore_mgr();
    sys_init_gstores();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_exec_seams();

    // Database 1 and table number 0x100001, matching db_id and obj_id in make_table.
    const uint64_t key = uint64_t(1) << 32 | 0x100001;
    uint32_t head = create_gstore(key, 1, 0, 0, 0), tail = head;
    Store* store = heap_major_store(head);
    std::vector<int64_t> rowids;
    rowids.reserve(ROWS);
    for (int i = 0; i < ROWS; i++) {
        Row* row = make_row(i);
        ROWID id{};
        int rc = import_heap_row(store, row, 0, id, 0);
        // When the current store is full, the chain from head gets another store at its tail and
        // the same row is tried again there. A row that fails twice ends the program.
        if (rc == HEAP_NO_ROOM) {
            tail = append_gstore(head, tail, nullptr);
            store = heap_major_store(tail);
            rc = import_heap_row(store, row, 0, id, 0);
        }
        mc_free(row);
        if (rc != 0) {
            printf("insert failed: %d\n", rc);
            return 1;
        }
        // Appended in key order, so rowids[k] is the address of the row with key k; build_index
        // depends on this.
        rowids.push_back(int64_t(id.addr));
    }
    Table* t = make_table(head);
    if (!build_index(t, rowids)) return 1;
    env.restart();
    MemCtx* m = curr_mem();
    Eval* outs[1] = {make_field_val(m, t, 0, 0, 0)};
    std::mt19937 rng(7);
    std::vector<int64_t> keys;
    // The remainder keeps each key within 0 .. ROWS - 1, so each lookup finds exactly one row and
    // both sides should report 100,000 rows.
    for (int i = 0; i < LOOKUPS; i++) keys.push_back(int64_t(rng() % ROWS));

    // Point lookups through the scan: the key is a parameter, evaluated per execution.
    OMParam param{};
    param.type = TYPE_I8;
    _curr_thd->params = &param;
    _curr_thd->n_params = 1;
    IKey* lo = make_ikeys(m, 1, 1);
    IKey* hi = make_ikeys(m, 1, 1);
    // Both bounds share one parameter node, so setting the parameter to 77 makes the range [77,
    // 77].
    lo->parts[0] = hi->parts[0] = make_param_node(m, TYPE_I8, nullptr, 0);
    Result scan_res, hand_res;
    {
        PlanBuild pb;
        BtIdxScan sc(m, &idx, outs, 1, nullptr, nullptr, 0, nullptr, nullptr, 0, lo, hi, 1, nullptr, nullptr, nullptr,
                     false, false, 1, 1);
        char* ws = static_cast<char*>(mc_alloc0(m, size_t(pb.done())));
        sc.init(ws);
        best_of(scan_res, [&] {
            long n = 0;
            for (int64_t k : keys) {
                var_set_i8(&param.value, k);
                if (sc.begin(ws))
                    while (sc.next(ws)) n++;
                sc.stop(ws);
            }
            return n;
        });
        sc.clean(ws);
    }
    // The same rows by hand: the let, its positions, the local positions, the fetch.
    {
        PlanBuild pb;
        UIdxScan u(outs, 1, nullptr, false, true);
        char* ws = static_cast<char*>(mc_alloc0(m, size_t(pb.done())));
        u.init(ws);
        // One key buffer serves all lookups: the column count and type are set once and only the
        // value changes.
        std::vector<uint8_t> kb(size_t(key_size(1)), 0);
        Key* k = reinterpret_cast<Key*>(kb.data());
        k->col_num = 1;
        k->cols[0].type_id = TYPE_I8;
        best_of(hand_res, [&] {
            long n = 0;
            for (int64_t v : keys) {
                var_set_i8(&k->cols[0].val, v);
                XVector1K<long long> g;
                int count = 0;
                // The same key as lower and upper bound selects the lets that may hold it. Their
                // positions are all gathered in g, and the returned array is freed here after use.
                Tablet* lets = pick_btlets(&idx, 0, k, k, count, 1);
                for (int j = 0; j < count; j++) btlet_get_rowposs(get_store(lets[j].sto_no), k, k, 1, nullptr, g);
                if (lets) mc_free(lets);
                UIdxState* x = u.is(ws);
                x->positions = GPos2LPos(g, 1, false, true, true, 0);
                g.clear();
                // An empty result must skip the scan, since there is no first position to take the
                // node and store from. One match gives first_pos = last_pos = 0.
                if (x->positions.size()) {
                    x->first_pos = 0;
                    x->last_pos = x->positions.size() - 1;
                    x->u.node_id = uint16_t(lpos_node(x->positions[0]));
                    x->u.sto_no = lpos_sto(x->positions[0]);
                    if (u.begin(ws))
                        while (u.next(ws)) n++;
                    u.stop(ws);
                }
                x->positions.clear();
            }
            return n;
        });
        u.clean(ws);
    }
    // param is a local of main, so the thread lets go of it once the lookups are done.
    _curr_thd->params = nullptr;
    _curr_thd->n_params = 0;
    printf("%d rows, %d lets; %d point lookups: BtIdxScan %.3f s (%ld rows), by hand %.3f s (%ld rows)\n", ROWS,
           slot.count, LOOKUPS, scan_res.best, scan_res.rows, hand_res.best, hand_res.rows);
    printf("BtIdxScan / hand-driven btlet_get_rowposs + UIdxScan: %.2fx\n", scan_res.best / hand_res.best);

    // A 1% key range against the sequential scan with the same condition as its filter.
    const int64_t a = ROWS / 3, b = a + RANGE - 1;
    // Both ends are included: with 1,000,000 rows a is 333,333 and b is 343,332, which makes
    // 10,000 rows.
    IKey* rlo = make_ikeys(m, 1, 1);
    IKey* rhi = make_ikeys(m, 1, 1);
    rlo->parts[0] = i8_const(a);
    rhi->parts[0] = i8_const(b);
    TType* ty = t->fields[0].type;
    // States the bounds of rlo and rhi once more as a row condition, so both scans must return the
    // same number of rows. The sequential scan has to test it on the whole table, while the index
    // scan gets the bounds as keys.
    Eval* cond = make_bool_and(m, make_oper_node(m, get_operator(">=", ty, ty), make_field_val(m, t, 0, 0, 0), i8_const(a)),
                               make_oper_node(m, get_operator("<=", ty, ty), make_field_val(m, t, 0, 0, 0), i8_const(b)));
    Result range_res, seq_res;
    {
        PlanBuild pb;
        BtIdxScan sc(m, &idx, outs, 1, nullptr, nullptr, 0, nullptr, nullptr, 0, rlo, rhi, 1, nullptr, nullptr,
                     nullptr, false, false, 1, 1);
        time_passes(sc, pb, range_res);
    }
    {
        PlanBuild pb;
        SeqScan sc(m, t, outs, 1, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, cond, nullptr, false, 1, 1);
        time_passes(sc, pb, seq_res);
    }
    printf("1%% range: BtIdxScan %.4f s (%ld rows), SeqScan with the filter %.4f s (%ld rows)\n", range_res.best,
           range_res.rows, seq_res.best, seq_res.rows);
    printf("SeqScan / BtIdxScan over a 1%% range: %.1fx\n", seq_res.best / range_res.best);
    return env.finish();
}
