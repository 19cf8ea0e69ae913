// bench_seqscan.cpp: the sequential table scan over a million committed 100-byte rows (a
// chain of 8 MB global stores, every block cached) with a filter that passes one row in
// ten, given as its row filter and as its post filter, against the bare sequential update
// scan over the same stores with the same filter; and hash-key scan lookups of 100,000
// keys in a table's row hash cache against std::unordered_map::find over the same keys,
// one execution (init, begin, next, stop, clean) per lookup. Each side's best of several
// rounds counts (the machine may be shared); ratios are printed.
#include <stdio.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "bench_heap_env.h"
#include "bench_uscan.h"
#include "catalog/tables/table_load.h"
#include "core/base/cluster_facts.h"
#include "exec/init/exec_init.h"
#include "exec/scan/table_scans.h"
#include "core/containers/hash.h"
#include "exec/expr/make_eval.h"
#include "exec/scan/scan_keys.h"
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

constexpr int ROWS = 1000000;
constexpr int ROUNDS = 7;
constexpr int KEYS = 100000;
HeapBenchEnv env;

// A table of columns K CHAR (varying) and V CHAR (varying) over the chain from head.
Table* make_table(uint32_t head) {
    auto* t = static_cast<Table*>(mc_alloc0(curr_mem(), sizeof(Table)));
    t->hdr.name = mc_strdup(curr_mem(), "BENCH");
    t->hdr.db_id = 1;
    t->hdr.obj_id = 0x100001;
    t->hdr.obj_type = OBJ_TYPE_TABLE;
    t->field_num = 2;
    t->fields = static_cast<TField*>(mc_alloc0(curr_mem(), 2 * sizeof(TField)));
    for (int i = 0; i < 2; i++) {
        t->fields[i].type = get_sys_type(TYPE_CHAR);
        t->fields[i].varying = 1;
        t->fields[i].prec = 100;
    }
    t->parti_num = t->subparti_num = 1;
    t->gsto_no = head;
    t->gsto_nos = &t->gsto_no;
    return t;
}

Row* make_row(const std::string& k) {
    auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + 2 * sizeof(OMVar)));
    r->kind = RECORD_KIND;
    r->n_cols = 2;
    std::string v(100 - HEAP_ROW_HEAD - 1 - 2 - 2 - int(k.size()), 'v');
    var_set_bytes(&r->cols[0], k.data(), uint32_t(k.size()));
    var_set_bytes(&r->cols[1], v.data(), uint32_t(v.size()));
    Row* row = make_heap_row(curr_mem(), r, false);
    mc_free(r);
    return row;
}

struct Result {
    double best = 1e9;
    long rows = 0;
};

// One scan of every row; the count of rows returned.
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

void bare_scan(const std::vector<Store*>& stores, Eval** outs, Eval* filter, Result& res) {
    PlanBuild pb;
    USeqScan sc(outs, 1, filter, false, true);
    char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(pb.done())));
    sc.init(ws);
    best_of(res, [&] { return scan_stores(sc, ws, stores); });
    sc.clean(ws);
}

void table_scan(Table* t, Eval** outs, Eval* filter, Eval* post, Result& res) {
    PlanBuild pb;
    SeqScan sc(curr_mem(), t, outs, 1, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, filter, nullptr, false, 1, 1);
    sc.post_filter = post;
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

}  // namespace

int main() {
    if (!env.start("seqscan", 200, 8192, 32, 256ull << 20)) return 1;  // every block cached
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

    // A million rows; key k<i mod 10> for the scans.
    const uint64_t key = uint64_t(1) << 32 | 0x100001;
    uint32_t head = create_gstore(key, 1, 0, 0, 0), tail = head;
    std::vector<Store*> stores{heap_major_store(head)};
    for (int i = 0; i < ROWS; i++) {
        Row* row = make_row("k" + std::to_string(i % 10));
        ROWID id{};
        int rc = import_heap_row(stores.back(), row, 0, id, 0);
        mc_free(row);
        if (rc == HEAP_NO_ROOM) {
            tail = append_gstore(head, tail, nullptr);
            stores.push_back(heap_major_store(tail));
            i--;
        } else if (rc != 0) {
            printf("insert failed: %d\n", rc);
            return 1;
        }
    }
    env.restart();
    Table* t = make_table(head);
    MemCtx* m = curr_mem();
    Eval* outs[1] = {make_field_val(m, t, 0, 0, 0)};
    OMVar k3{};
    var_set_bytes(&k3, "k3", 2);
    Eval* filter = make_oper_node(m, get_operator("=", t->fields[0].type, t->fields[0].type),
                                  make_field_val(m, t, 0, 0, 0), make_const_node(m, &k3, TYPE_CHAR));
    Result bare, plain, post;
    bare_scan(stores, outs, filter, bare);
    table_scan(t, outs, filter, nullptr, plain);
    table_scan(t, outs, nullptr, filter, post);
    printf("%d rows in %zu stores, %ld pass the filter\n", ROWS, stores.size(), bare.rows);
    if (plain.rows != bare.rows || post.rows != bare.rows)
        printf("row counts differ: %ld %ld %ld\n", bare.rows, plain.rows, post.rows);
    printf("%-46s %8.3f s\n", "USeqScan over the stores, filter", bare.best);
    printf("%-46s %8.3f s\n", "SeqScan, the same filter", plain.best);
    printf("%-46s %8.3f s\n", "SeqScan, the filter as its post filter", post.best);
    printf("SeqScan / bare USeqScan: filter %.3fx, post filter %.3fx\n", plain.best / bare.best, post.best / bare.best);

    // The hash cache: KEYS rows keyed "h<i>", filed as the catalog files them.
    t->hash_key_num = 1;
    static int32_t hash_keys[1] = {0};
    t->hash_keys = hash_keys;
    t->hash_buckets = static_cast<HashRow**>(mc_alloc0(m, sizeof(HashRow*) << TAB_HASH_BITS));
    std::unordered_map<std::string, HashRow*> map;
    std::vector<std::string> keys;
    for (int i = 0; i < KEYS; i++) {
        keys.push_back("h" + std::to_string(i));
        Row* row = make_row(keys.back());
        const int n = heap_row_len(row, 1 << 16) - HEAP_ROW_HEAD;
        auto* h = static_cast<HashRow*>(mc_alloc(m, sizeof(HashRow) + size_t(n)));
        memcpy(h->row, reinterpret_cast<uint8_t*>(row) + HEAP_ROW_HEAD, size_t(n));
        h->hash = tab_row_hash(t, h->row, n);
        HashRow*& b = t->hash_buckets[h->hash & ((1u << TAB_HASH_BITS) - 1)];
        h->next = b;
        b = h;
        map.emplace(keys.back(), h);
        mc_free(row);
    }
    OMParam param{};
    param.type = TYPE_CHAR;
    _curr_thd->params = &param;
    _curr_thd->n_params = 1;
    IKey* hk = make_ikeys(m, 1, 1);
    hk->parts[0] = make_param_node(m, TYPE_CHAR, nullptr, 0);
    PlanBuild pb;
    HashScan hs(m, t, outs, 1, hk, nullptr, 1, 1);
    char* ws = static_cast<char*>(mc_alloc0(m, size_t(pb.done())));
    Result scan_res, map_res;
    best_of(scan_res, [&] {
        long n = 0;
        for (const std::string& k : keys) {
            var_set_bytes(&param.value, k.data(), uint32_t(k.size()));
            hs.init(ws);
            if (hs.begin(ws))
                while (hs.next(ws)) n++;
            hs.stop(ws);
            hs.clean(ws);
        }
        return n;
    });
    best_of(map_res, [&] {
        long n = 0;
        for (const std::string& k : keys) n += map.find(k) != map.end();
        return n;
    });
    _curr_thd->params = nullptr;
    _curr_thd->n_params = 0;
    printf("%d hash lookups: HashScan %.3f s (%ld rows), unordered_map::find %.3f s (%ld found)\n", KEYS, scan_res.best,
           scan_res.rows, map_res.best, map_res.rows);
    printf("HashScan / unordered_map::find: %.1fx\n", scan_res.best / map_res.best);
    return env.finish();
}
