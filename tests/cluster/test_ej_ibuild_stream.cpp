// The index build's merger writing over the real part streams: parts whose major copy
// node 2 holds are opened to node 2 (recorded) and served by this node's receiver over
// the transport; the built lets hold every merged row in key order, the first part begins
// with the keyless row, every block the holder fills reaches its redo log, and a part cut
// by a failing source is never finished.
#include <mutex>

#include "core/byte_order.h"
#include "exec/ejector/dist_calls.h"
#include "exec/index_build/ej_ibuild.h"
#include "exec/init/exec_init.h"
#include "idxpart_fixture.h"
#include "storage/block/row.h"
#include "storage/btree/btidx.h"
#include "storage/store/store.h"
#include "txn/redo/redo_test_hooks.h"

namespace {

// Global stores of the partition: each new part a fresh let held (for the merger) by node 2.
// The merger's thread adds them while the test looks: under g_lets_mu.
std::vector<Store*> g_lets;
std::mutex g_lets_mu;
size_t lets_made() {
    std::lock_guard<std::mutex> g(g_lets_mu);
    return g_lets.size();
}
std::function<Store*()> g_new_let;
void fill(GStore& out) {
    Store* s = g_new_let();
    size_t n;
    {
        std::lock_guard<std::mutex> g(g_lets_mu);
        g_lets.push_back(s);
        n = g_lets.size();
    }
    out = GStore{};
    out.GSTO_NO = uint32_t(500 + n);
    out.copies = 1;  // slot 0 the major copy
    out.NODE_ID[0] = 2;
    out.STORE_NO[0] = s->STORE_NO;
}
bool first_let(uint32_t, GStore& out) {
    fill(out);
    return true;
}
void next_let(uint32_t, uint32_t, GStore& out) { fill(out); }

// Block copies the redo log was given (what recovery replays), from any thread.
std::mutex g_items_mu;
std::vector<std::vector<uint8_t>> g_items;
void keep_block_copy(const uint8_t* it, int len) {
    if (get_u16le(it) != 18) return;
    std::lock_guard<std::mutex> g(g_items_mu);
    g_items.emplace_back(it, it + len);
}

// A producer of one in-pipe of the merger, driven by the test.
struct Producer : DataEj {
    Producer(uint64_t q, int pipe)
        : DataEj(0, q, EJ_BT_ISRC_STEP, EJ_BT_BLD_STEP, uint8_t(pipe), uint16_t(pipe), DIST_SINGLE, 0, 0, nullptr,
                 pe_pack(PE{1, 0}), 0, nullptr, 0, nullptr, nullptr) {
        running = 1;
    }
    void send(int64_t key, int64_t pos) {
        OMVar c[2]{};
        var_set_fixed(&c[0], 4);
        c[0].val.i4 = int32_t(key);
        var_set_i8(&c[1], pos);
        int len = 0;
        SRow* r = make_srow(c, 2, len);
        eject_data(0, r, len);
    }
};

struct EjIbuildStream : IdxPartTest {
    IdxletCluOps redirect{};
    IbuildOps ops{};
    Index idx{};
    IdxPartSlot slot{};
    int saved_chunk = g_chunk_size, saved_wind = eje_wind_num;
    void SetUp() override {
        IdxPartTest::SetUp();
        init_exec_seams();
        init_eject_system();
        real_ops = idxlet_clu_ops;
        redirect = *idxlet_clu_ops;
        redirect.stream_open = open_via_1;
        idxlet_clu_ops = &redirect;
        ops = ibuild_ops_default;
        ops.first_gstore = first_let;
        ops.append_gstore = next_let;
        ibuild_ops = &ops;
        stream_nodes.clear();
        g_lets.clear();
        uint32_t next = 700;
        g_new_let = [this, next]() mutable { return new_let(next++); };
        eje_wind_num = 250;
        idx.key_num = 1;
        idx.key_types = I4_TYPES;
        idx.slots = &slot;
    }
    void TearDown() override {
        ibuild_ops = &ibuild_ops_default;
        g_chunk_size = saved_chunk;
        eje_wind_num = saved_wind;
        IdxPartTest::TearDown();
    }
    // Row positions the parts hold, part after part in key order; each part checked.
    std::vector<long long> rows_of_parts() {
        std::vector<long long> got;
        for (Store* s : g_lets) {
            XVector1K<long long> out;
            KeyBuf l = make_key({lo()}), h = make_key({hi()});
            btlet_get_rowposs(s, l.k(), h.k(), 1, nullptr, out);
            auto ids = to_vec(out);
            EXPECT_EQ(btlet_check_irows(s, I4_TYPES, 1), int(ids.size()));
            got.insert(got.end(), ids.begin(), ids.end());
        }
        return got;
    }
    // Runs a build of rows keys from two sources through the merger; want gets the row
    // positions in key order. The build's error number, 0 on success.
    int merge_into_parts(int rows, std::vector<long long>& want) {
        return on_thread([&] {
            uint64_t q = ej_new_query_id();
            auto* m = ej_new<BtBldEj>(q, EJ_BT_BLD_STEP, 0, &idx, 0, 2);
            reg_ejector(m);
            m->running = 1;
            Producer* p[2];
            for (int i = 0; i < 2; i++) {
                p[i] = ej_new<Producer>(q, m->add_source(1));
                reg_ejector(p[i]);
            }
            // source 0 the even keys, source 1 the odd ones: the merge interleaves them
            for (int k = 0; k < rows; k++) {
                p[k % 2]->send(k, 10000 + k);
                want.push_back(10000 + k);
            }
            for (Producer* x : p) x->end_eject();
            try {
                m->build_index();
            } catch (...) {
                unreg_ejector(m);
                throw;
            }
            for (DataEj* e : {static_cast<DataEj*>(m), static_cast<DataEj*>(p[0]), static_cast<DataEj*>(p[1])}) {
                unreg_ejector(e);
                e->clear(nullptr);
                ej_destroy(e);
            }
        });
    }
};

TEST_F(EjIbuildStream, MergedRowsLandInPartsOnTheHoldingNode) {
    // a part closes at 3/5 of a chunk: 16-byte leaf rows take 20 bytes each there
    const int rows = g_chunk_size * 3 / 5 / 20 + 500;
    std::vector<long long> want;
    int err = merge_into_parts(rows, want);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(g_lets.size(), 2u);
    EXPECT_EQ(stream_nodes, std::vector<int>(g_lets.size(), 2));
    EXPECT_EQ(rows_of_parts(), want);
}

// The holder logs every block of a part it is streamed: after a crash that lost all of
// them, replaying the block copies the build put into the redo log gives back each part
// as built, and the parts answer every row again.
TEST_F(EjIbuildStream, PartsStreamedToTheHolderAreCoveredByRedo) {
    {
        std::lock_guard<std::mutex> g(g_items_mu);
        g_items.clear();
    }
    test_redo_item_hook = keep_block_copy;
    const int rows = g_chunk_size * 3 / 5 / 20 + 500;  // two parts
    std::vector<long long> want;
    const int err = merge_into_parts(rows, want);
    test_redo_item_hook = nullptr;
    ASSERT_EQ(err, 0);
    ASSERT_EQ(g_lets.size(), 2u);
    for (Store* s : g_lets) {
        SCOPED_TRACE(s->STORE_NO);
        const int hot = s->HOT_BLK_NO;
        ASSERT_GT(hot, 1);
        std::vector<std::vector<uint8_t>> built;
        for (int b = 0; b <= hot; b++) built.push_back(masked(image(s, b)));
        for (int b = 0; b <= hot; b++) put_image(s, b, std::vector<uint8_t>(size_t(g_blk_size), 0));
        for (const auto& it : g_items) {
            if (get_u32le(&it[16]) == s->STORE_NO) {
                ASSERT_EQ(redo_copy_blk(it.data()), 1);
            }
        }
        for (int b = 0; b <= hot; b++) EXPECT_EQ(masked(image(s, b)), built[size_t(b)]) << "block " << b;
    }
    EXPECT_EQ(rows_of_parts(), want);
}

// A source that fails while a part is being written: the build raises its error and the
// part's stream is aborted, so the let is left without a root rather than half built.
TEST_F(EjIbuildStream, AFailingSourceLeavesNoBuiltPart) {
    std::atomic<BtBldEj*> merger{nullptr};
    std::atomic<int> err{-1};
    std::thread t([&] {
        err = on_thread([&] {
            uint64_t q = ej_new_query_id();
            auto* m = ej_new<BtBldEj>(q, EJ_BT_BLD_STEP, 0, &idx, 0, 1);
            reg_ejector(m);
            m->running = 1;
            auto* p = ej_new<Producer>(q, m->add_source(1));
            reg_ejector(p);
            for (int k = 0; k < 3000; k++) p->send(k, 20000 + k);  // many messages; no end
            struct Done {
                DataEj* a;
                DataEj* b;
                ~Done() {
                    for (DataEj* e : {a, b}) {
                        unreg_ejector(e);
                        e->clear(nullptr);
                        ej_destroy(e);
                    }
                }
            } done{m, p};
            merger = m;
            m->build_index();
        });
    });
    // the merger has written into the open part and waits for the rest
    ASSERT_TRUE(eventually([&] { return lets_made() > 0 && merger.load(); }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    merger.load()->abort(ERR_STORE_DISK_ALLOC);  // as the source's error message does
    t.join();
    EXPECT_EQ(err, ERR_STORE_DISK_ALLOC);
    ASSERT_EQ(g_lets.size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the receiver has given up
    EXPECT_EQ(g_lets[0]->ROOT_BLK_NO, -1);
}

}  // namespace
