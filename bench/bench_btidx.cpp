// bench_btidx.cpp: the index layer over one let against the let operations it calls, in
// the same run: insert_btidx through the directory (index row from a record, let choice,
// major copy) against btlet_insert of the same rows, and btidx_check_unique of absent and
// present keys (directory, equal-key positions, sort, one heap-holder call) against the
// equal-key btlet_get_rowposs on the same let. The let lives in the buffer pool over
// in-memory I/O; the heap holder is a stub that counts its positions. Each figure is the
// best of 3 rounds; quote the ratios (let time / index time), never absolute times.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bench_mem_io.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/thd_trans.h"
#include "core/base/utils.h"
#include "storage/btree/btidx.h"
#include "storage/btree/btree.h"
#include "storage/buffer/buffer.h"
#include "storage/buffer/buffer_test_hooks.h"
#include "storage/gstore/gstore.h"
#include "storage/space/tablespace.h"
#include "storage/storage_init.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "txn/trans/trans_bind.h"
#include "txn/txn_init.h"
#include "types/composite/composite.h"
#include "types/registry.h"

namespace {

// Builds one B-tree let and the index structures that lead to it in memory, then runs the same
// inserts and lookups through the index layer and directly on the let. setup fills the globals
// let, idx, slot and keys that run works on. The order inside run matters: each insert round
// formats the let anew, and the lookups read what the last insert_btidx round left there. The
// generators have fixed seeds, so each run of the program uses the same keys.
constexpr int KEYS = 100000;  // one let holds them all (no split)
constexpr int LOOKUPS = 200000;
constexpr uint32_t GSTO = 301;

const BuffIoOps mem_ops = bench_mem_io_ops(bench_zero_read);

// Reads no row and just returns the size of the range, so from 0 to 3 gives 3. The cost of
// fetching heap rows thus stays out of the btidx_check_unique times.
int stub_ukey(uint32_t, XVector1K<long long>&, int from, int to, Key*, int*) { return to - from; }
const IdxHeapOps stub_heap = {stub_ukey, stub_ukey};

Store* let = nullptr;
uint8_t types[1] = {TYPE_I8};
Index idx{};
IdxPartSlot slot{};
IdxCol col{0, TYPE_I8, nullptr, 0};
std::vector<int64_t> keys;

// Empties the let for another round: the root and hot block are forgotten and a new root page is
// formatted. The full flag is cleared too, since it describes the contents of the round before.
void fresh_let() {
    let->HOT_BLK_NO = -1;
    let->ROOT_BLK_NO = -1;
    let->flags_b = uint8_t(let->flags_b & ~STO_STORE_FULL);
    btlet_init_root_page(let, false, false);
}

Record* record(int64_t k) {
    auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar)));
    r->kind = 1003;
    r->n_cols = 1;
    var_set_i8(&r->cols[0], k);
    return r;
}

BtLRow* key_row(int64_t k, int64_t rowid) {
    const void* c = &k;
    int len = 8;
    return make_btlrow(rowid, &c, &len, 1);
}

// The bytes of a one-column Key, zeroed so that fields not set here are 0. Callers cast data()
// back to Key*, so the vector must outlive that use.
std::vector<uint8_t> key_of(int64_t k) {
    std::vector<uint8_t> m(size_t(key_size(1)), 0);
    Key* key = reinterpret_cast<Key*>(m.data());
    key->col_num = 1;
    key->cols[0].type_id = TYPE_I8;
    var_set_i8(&key->cols[0].val, k);
    return m;
}

// Keeps the shortest of three runs. fn must itself undo what it changes, as the insert passes do
// by calling fresh_let first.
template <class Fn>
double best_of_3(Fn fn) {
    double best = 1e30;
    for (int round = 0; round < 3; round++) {
        double t0 = now_s();
        fn();
        best = std::min(best, now_s() - t0);
    }
    return best;
}

void setup() {
    g_blk_size = 8192;
    g_data_persistence = 2;
    g_size_per_chunk = 8;
    // 8 MB is 1,024 blocks of 8,192 bytes, which leaves about 83 bytes for each of the 100,000
    // keys, page overhead included. Raising KEYS must respect this limit.
    g_chunk_size = 8 << 20;
    buff_io_ops = &mem_ops;
    test_buff_build(16, 1024);
    auto* batch = static_cast<Store*>(calloc(STORE_BATCH_RECS, sizeof(Store)));
    store_batch_tab[0].store(batch);
    store_batch_num = 1;
    sys_space_id = 1;
    let = &batch[FIRST_STORE_NO];
    let->STORE_NO = FIRST_STORE_NO;
    let->GSTO_NO = GSTO;
    let->SPACE_ID = 2;
    let->CHUNK_NO = 1;
    store_set_state_bits(let, STORE_MAJOR);
    clu_nodes[1].state = NODE_STATE_ALIVE;
    clu_nodes[1].bits = NODE_STORE_SERVER;
    init_gstore_mgr();
    // The directory names the let by its global store number, so 301 needs an entry leading to the
    // local store: one major copy, on node 1, in FIRST_STORE_NO. It must agree with the store
    // record and the live node set up above.
    GStore g = {};
    g.GSTO_NO = GSTO;
    g.HEAD_TAIL_NO = GSTO;
    g.LSN = 1;
    gsto_set_head(g, true);
    gsto_set_store_num(g, 1);
    gsto_set_state(g, 0, GSTA_MAJOR);
    g.NODE_ID[0] = 1;
    g.STORE_NO[0] = FIRST_STORE_NO;
    cache_set_gstore(g);
    // one slot whose directory holds the let, without a lowest key
    idx.db_id = 1;
    idx.table_id = 1;
    idx.index_id = 1;
    idx.mem = curr_mem();
    idx.key_types = types;
    idx.key_num = 1;
    idx.valid = 1;
    idx.IS_UNIQUE = 1;
    idx.slots = &slot;
    idx.COPY_NUM = 1;
    idx.cols = &col;
    idx.name = "BENCH";
    slot.head = GSTO;
    slot.count = 1;
    slot.dir = static_cast<Btlet**>(mc_alloc0(curr_mem(), sizeof(Btlet*) * IDX_DIR_STEP));
    slot.dir[0] = make_btlet(make_btlrow(-1, nullptr, nullptr, 0), GSTO, 0);
    idx_heap_ops = &stub_heap;
    std::mt19937_64 rng(42);
    // The shift clears the sign bit, so each key is 0 or more; the absent keys in run depend on
    // that.
    for (int i = 0; i < KEYS; i++) keys.push_back(int64_t(rng() >> 1));
}

void run();

}  // namespace

int main() {
    init_mem_mgr();
    init_thd_mgr();
    Thd* thd = thd_create(1, 1 << 20, false);
    char tmpl[] = "/tmp/sv_bench_btidx_XXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 1;
    init_err_mgr();
    init_dtype_tab();
    init_spins();
    init_lock_mgr(g_lock_hash_size);
    init_trans_mgr(8192);
    thd_trans_ops = &trans_thd_ops;
    TransCtl* c = alloc_trans_ctl();
    c->iso_level = 1;
    thd->own_trans = c;
    bind_trans(c);
    setup();
    try {
        run();
    } catch (const OMEx& e) {
        fprintf(stderr, "error %d/%d\n", e.level, e.number);
        return 1;
    }
    return 0;
}

namespace {

void run() {
    std::vector<BtLRow*> rows;
    // The row id has the global store number in its high 32 bits and a row number from 1 in the
    // low ones: i = 0 gives 301 * 2^32 + 1. Rows and records are built before the clock starts.
    for (int i = 0; i < KEYS; i++) rows.push_back(key_row(keys[size_t(i)], int64_t(GSTO) << 32 | (i + 1)));
    std::vector<Record*> recs;
    for (int i = 0; i < KEYS; i++) recs.push_back(record(keys[size_t(i)]));
    double t_let = best_of_3([&] {
        fresh_let();
        for (BtLRow* r : rows)
            if (btlet_insert(let, r, types, 1)) abort();
    });
    double t_idx = best_of_3([&] {
        fresh_let();
        for (int i = 0; i < KEYS; i++) insert_btidx(&idx, recs[size_t(i)], int64_t(GSTO) << 32 | (i + 1), false);
    });
    // Let time over index time: 0.50 would mean that the index layer takes twice as long as the
    // bare let.
    printf("insert: btlet_insert %.3f s, insert_btidx %.3f s for %d rows: ratio %.2f\n", t_let, t_idx, KEYS,
           t_let / t_idx);

    std::mt19937_64 rng(7);
    std::vector<std::vector<uint8_t>> present, absent;
    for (int i = 0; i < LOOKUPS; i++) {
        present.push_back(key_of(keys[rng() % KEYS]));
        // Negative by construction: a shifted value of 0 gives -1 and 5 gives -6, so no such key
        // can equal a stored one.
        absent.push_back(key_of(-int64_t(rng() >> 2) - 1));
    }
    long long sink = 0;
    for (auto* set : {&absent, &present}) {
        const char* what = set == &absent ? "absent" : "present";
        double t_read = best_of_3([&] {
            for (auto& m : *set) {
                XVector1K<long long> out;
                btlet_get_rowposs(let, reinterpret_cast<Key*>(m.data()), 1, -1, out);
                sink += out.size();
                out.clear();
            }
        });
        double t_chk = best_of_3([&] {
            for (auto& m : *set) sink += btidx_check_unique(&idx, reinterpret_cast<Key*>(m.data()), nullptr, -1);
        });
        printf("%s keys: btlet_get_rowposs %.3f s, btidx_check_unique %.3f s for %d keys: ratio %.2f\n", what, t_read,
               t_chk, LOOKUPS, t_read / t_chk);
    }
    // Makes the output depend on sink, so that the lookups feeding it cannot be optimised away.
    if (sink == 42) printf(" ");
}

}  // namespace
