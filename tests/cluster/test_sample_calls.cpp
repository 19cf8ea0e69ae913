// test_sample_calls.cpp: the index-level sampling service: what the opener writes (to a
// scripted node 2), and what the handler answers from real B-tree parts on this node
// (both pipe ends here): every value or each part's bounds, per level, sorted with the
// column type's comparison; CHAR padding, empty lists, missing stores and bad requests.
#include "cluster/indexes/sample_calls.h"
#include "core/threads/sga.h"
#include "core/threads/sga_test_hooks.h"
#include "idxpart_fixture.h"
#include "storage/sort/rowpos.h"

namespace {

struct SampleCalls : IdxPartTest {
    int saved_hash = 0;
    void SetUp() override {
        IdxPartTest::SetUp();
        install_sample_calls();
        // sort work memory
        saved_hash = g_max_hash_mem;
        g_max_hash_mem = 1;
        init_sga_mgr(64);
    }
    void TearDown() override {
        test_sga_destroy();
        g_max_hash_mem = saved_hash;
        IdxPartTest::TearDown();
    }
    // Runs the request on this node; per column the values answered, in order. The
    // error the opener ended with lands in *err.
    std::vector<std::vector<std::string>> sample(int K, std::vector<int> pos, std::vector<TypeID> types, int mode,
                                                 bool full, std::vector<uint32_t> stores, int* err = nullptr) {
        std::vector<std::vector<std::string>> out;
        int e = on_thread([&] {
            XVector<Tablet> tabs;
            for (uint32_t s : stores) tabs.append(Tablet{1, 0, s});
            RpcPipe* p = rpc_idx_analyze_tablets(1, K, int(pos.size()), pos.data(), types.data(), mode, 0, full, tabs,
                                                 0, int(stores.size()));
            try {
                for (size_t c = 0; c < pos.size(); c++) {
                    uint8_t w[8];
                    rpc_read(p, w, 8);
                    uint64_t n = get_u64le(w);
                    std::vector<std::string> vals;
                    for (;;) {
                        uint8_t l[2];
                        rpc_read(p, l, 2);
                        int len = get_u16le(l);
                        if (len == 0) break;
                        std::string v(size_t(len), '\0');
                        rpc_read(p, v.data(), len);
                        vals.push_back(v);
                    }
                    EXPECT_EQ(n, vals.size());
                    out.push_back(vals);
                }
            } catch (...) {
                rpc_abort(p);
                throw;
            }
            rpc_stop(p);
        });
        if (err) *err = e;
        else EXPECT_EQ(e, 0);
        return out;
    }
    static std::string i4(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
    static std::vector<std::string> i4s(std::vector<int32_t> v) {
        std::vector<std::string> o;
        for (int32_t x : v) o.push_back(i4(x));
        return o;
    }
};

TEST_F(SampleCalls, OpenerWritesTheRequestInOrder) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        on_thread([] {
            XVector<Tablet> tabs;
            for (uint32_t s : {11u, 12u, 13u}) tabs.append(Tablet{2, 0, s});
            int pos[2] = {1, 0};
            TypeID types[2] = {TYPE_I4, TYPE_CHAR};
            RpcPipe* p = rpc_idx_analyze_tablets(2, 3, 2, pos, types, 2, 77, true, tabs, 1, 2);
            rpc_abort(p);
        });
        done = true;
    });
    auto open = inbox2().next(MSG_TYPE_RPC_OPEN);
    t.join();
    ASSERT_FALSE(open.empty());
    std::vector<uint8_t> want = {56, 0};
    auto u4 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) want.push_back(uint8_t(v >> (8 * i)));
    };
    u4(0);  // the test thread has no character set
    u4(3);
    u4(2);
    u4(1), u4(0);
    u4(TYPE_I4), u4(TYPE_CHAR);
    u4(2), u4(77);
    want.push_back(1);
    u4(2), u4(12), u4(13);  // tablets 1 and 2 of the list
    ASSERT_GE(open.size(), 44 + want.size());
    EXPECT_EQ(std::vector<uint8_t>(open.begin() + 44, open.begin() + 44 + long(want.size())), want);
    // a dead node: nothing opened
    EXPECT_EQ(on_thread([] {
                  XVector<Tablet> tabs;
                  int pos[1] = {0};
                  TypeID types[1] = {TYPE_I4};
                  rpc_idx_analyze_tablets(3, 1, 1, pos, types, 3, 0, true, tabs, 0, 0);
              }),
              ERR_NODE_FAILED);
}

TEST_F(SampleCalls, LevelsOfRealPartsSortedPerColumn) {
    // two parts of a two-column key (c0 ascending, c1 = 1000 - c0), spanning several leaves
    Store* a = s;
    Store* b = new_let(8);
    get_btlet_info(0, a->STORE_NO, 2);
    get_btlet_info(0, b->STORE_NO, 2);
    std::vector<int32_t> all0, all1;
    for (int i = 0; i < 1200; i++) {
        Store* st = i < 600 ? a : b;
        ASSERT_EQ(btlet_insert(st, lrow(i + 1, {i, 1000 - i}), I4_TYPES, 2), 0);
        all0.push_back(i);
        all1.push_back(1000 - i);
    }
    std::sort(all1.begin(), all1.end());
    std::vector<TypeID> t2 = {TYPE_I4, TYPE_I4};
    // leaves, every value: the second column first as asked, each sorted
    auto full = sample(2, {1, 0}, t2, 3, true, {a->STORE_NO, b->STORE_NO});
    ASSERT_EQ(full.size(), 2u);
    EXPECT_EQ(full[0], i4s(all1));
    EXPECT_EQ(full[1], i4s(all0));
    // leaves, bounds: two values per column and part, a missing store passed over
    auto bounds = sample(2, {0}, {TYPE_I4}, 3, false, {a->STORE_NO, 999999, b->STORE_NO});
    EXPECT_EQ(bounds[0], i4s({0, 599, 600, 1199}));
    // upper levels: values that are keys of the part, in order, fewer than the leaves
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        auto up = sample(2, {0}, {TYPE_I4}, mode, true, {a->STORE_NO});
        ASSERT_EQ(up.size(), 1u);
        EXPECT_FALSE(up[0].empty());
        EXPECT_LT(up[0].size(), 600u);
        EXPECT_TRUE(std::is_sorted(up[0].begin(), up[0].end(), [](const std::string& x, const std::string& y) {
            int32_t a, b;
            memcpy(&a, x.data(), 4);
            memcpy(&b, y.data(), 4);
            return a < b;
        }));
    }
    // the table catalog's way in: storage's seam, one request to the holding node
    std::vector<std::vector<std::string>> seam;
    int pos1[1] = {0};
    uint8_t kt[1] = {TYPE_I4};
    uint32_t stores[2] = {a->STORE_NO, b->STORE_NO};
    EXPECT_EQ(on_thread([&] { idxlet_clu_ops->sample_levels(1, 2, 1, pos1, kt, 3, false, stores, 2, seam); }), 0);
    EXPECT_EQ(seam, (std::vector<std::vector<std::string>>{i4s({0, 599, 600, 1199})}));
    // an empty list: a count of 0 and the end marker per column; an unknown level: nothing
    EXPECT_EQ(sample(2, {0, 1}, t2, 3, true, {}), (std::vector<std::vector<std::string>>{{}, {}}));
    EXPECT_EQ(sample(2, {0}, {TYPE_I4}, 7, true, {a->STORE_NO}), (std::vector<std::vector<std::string>>{{}}));
}

TEST_F(SampleCalls, CharPaddingAndBadRequests) {
    // a CHAR key: trailing blanks and zeros go, a value of blanks only contributes nothing
    Store* st = new_let(9);
    get_btlet_info(0, st->STORE_NO, 1);
    uint8_t tc[1] = {TYPE_CHAR};
    int id = 1;
    for (std::string v : {std::string("ab  "), std::string("    "), std::string("cd\0\0", 4), std::string("ab")}) {
        const void* c1[1] = {v.data()};
        int l1[1] = {int(v.size())};
        ASSERT_EQ(btlet_insert(st, make_btlrow(id++, c1, l1, 1), tc, 1), 0);
    }
    auto vals = sample(1, {0}, {TYPE_CHAR}, 3, true, {st->STORE_NO});
    EXPECT_EQ(vals[0], (std::vector<std::string>{"ab", "ab", "cd"}));
    // the bounds of a part with one value: that value twice
    Store* one = new_let(10);
    get_btlet_info(0, one->STORE_NO, 1);
    ASSERT_EQ(btlet_insert(one, lrow(1, {42}), I4_TYPES, 1), 0);
    EXPECT_EQ(sample(1, {0}, {TYPE_I4}, 3, false, {one->STORE_NO})[0], i4s({42, 42}));
    // requests that do not hold together
    struct Case {
        const char* what;
        int K;
        std::vector<int> pos;
        std::vector<TypeID> types;
    };
    // a built-in type id that names no comparable type
    int no_cmp = 0;
    for (int id = 1; id < 48 && !no_cmp; id++) {
        TType* t = get_sys_type(TypeID(id));
        if (!t || !t->cmp) no_cmp = id;
    }
    ASSERT_NE(no_cmp, 0);
    for (Case c : {Case{"position past the key", 1, {1}, {TYPE_I4}}, Case{"type without a comparison", 1, {0}, {TypeID(no_cmp)}},
                   Case{"type id out of the table", 1, {0}, {TypeID(5000)}}, Case{"no key columns", 0, {}, {}}}) {
        SCOPED_TRACE(c.what);
        int err = 0;
        sample(c.K, c.pos, c.types, 3, true, {one->STORE_NO}, &err);
        EXPECT_EQ(err, ERR_RPC_PARAM_BAD);
        EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
    }
}

}  // namespace
