// test_row_sampling.cpp: the row sampling services over a real pipe to this node: every
// G-th row of heap stores (one counter across the stores) with its bounds, and the
// sampling scan's rows over several expressions, each computed on the holding node and
// answered sorted; both equal what a local reading of the same stores gives. Also empty
// lists, null and empty values, a dead node and malformed requests ending in an error at
// the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cluster/calls/eval_wire_pipe.h"
#include "cluster/calls/pipe_values.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/indexes/sample_calls.h"
#include "core/threads/sga.h"
#include "core/threads/sga_test_hooks.h"
#include "exec/init/exec_init.h"
#include "rrow_fixture.h"
#include "storage/scan/uscan.h"
#include "storage/sort/rowpos.h"

Eval* wire_test_col(int col_no);
Eval* wire_test_const(const char* text);

namespace {

using Vals = std::vector<std::string>;

struct RowSampling : RrowTest {
    int saved_hash = 0;
    void start() override {
        RrowTest::start();
        install_rpc_pipes();
        install_sample_calls();
        init_exec_seams();
        saved_hash = g_max_hash_mem;  // sort work memory
        g_max_hash_mem = 1;
        init_sga_mgr(64);
    }
    void TearDown() override {
        test_sga_destroy();
        g_max_hash_mem = saved_hash;
        for (int svc : {RPC_ANALYZE, RPC_AUTO_ANALYZE, RPC_IDX_ANALYZE}) rpc_set_service(svc, nullptr);
        RrowTest::TearDown();
    }
    // Committed rows of two text columns.
    void fill(Store* s, const std::vector<std::vector<std::string>>& rows) {
        TransCtl* w = begin();
        as(w);
        for (const auto& r : rows) insert(s, r);
        as(own);
        commit(w);
    }
    static std::string text(const OMVar& v) {
        return var_is_null(&v) ? NUL() : std::string(static_cast<const char*>(var_data(&v)), var_len(&v));
    }
    static Vals read_sorted(RpcPipe* p) {
        Vals v;
        for (;;) {
            int n = rpc_read_u16(p);
            if (n == 0) return v;
            std::string s(size_t(n), '\0');
            rpc_read(p, s.data(), n);
            v.push_back(s);
        }
    }
    // On a server thread: opens a pipe over the tablets of stos (open), reads its answer
    // (read) and stops it, aborting it on an error. The error number the caller ended
    // with lands in *err, else it must be none.
    template <class Open, class Read>
    static void piped(const std::vector<uint32_t>& stos, Open open, Read read, int* err) {
        int e = on_thread([&] {
            XVector<Tablet> t;
            for (uint32_t s : stos) t.append(Tablet{1, 0, s});
            RpcPipe* p = nullptr;
            try {
                p = open(t, int(stos.size()));
                read(p);
            } catch (...) {
                if (p) rpc_abort(p);
                t.clear();
                throw;
            }
            rpc_stop(p);
            t.clear();
        });
        if (err) *err = e;
        else EXPECT_EQ(e, 0);
    }
    // Service 54 over a real pipe: (smallest, largest, values).
    struct Every {
        std::string lo, hi;
        Vals vals;
    };
    Every every(int col, TypeID type, int step, const std::vector<uint32_t>& stos, int* err = nullptr, int node = 1) {
        Every out;
        piped(
            stos,
            [&](XVector<Tablet>& t, int n) {
                return rpc_analyze_tablets(uint16_t(node), wire_test_col(col), type, step, t, 0, n);
            },
            [&](RpcPipe* p) {
                OMVar lo{}, hi{};
                pipe_get_value(p, &lo);
                pipe_get_value(p, &hi);
                out.lo = text(lo);
                out.hi = text(hi);
                var_clear(&lo);
                var_clear(&hi);
                out.vals = read_sorted(p);
            },
            err);
        return out;
    }
    // Service 55 over a real pipe: per column the values answered.
    std::vector<Vals> sampled(std::vector<int> cols, int step, int mode, const std::vector<uint32_t>& stos,
                              int* err = nullptr) {
        std::vector<Vals> out;
        piped(
            stos,
            [&](XVector<Tablet>& t, int n) {
                std::vector<Eval*> ex;
                std::vector<TypeID> ty;
                for (int c : cols) ex.push_back(wire_test_col(c)), ty.push_back(TYPE_CHAR);
                return rpc_auto_analyze_tablets(1, int(cols.size()), ty.data(), ex.data(), step, mode, t, 0, n);
            },
            [&](RpcPipe* p) {
                for (size_t i = 0; i < cols.size(); i++) {
                    uint64_t n = rpc_read_u64(p);
                    out.push_back(read_sorted(p));
                    EXPECT_EQ(n, out.back().size());
                }
            },
            err);
        return out;
    }
    // The local reading: column col of every row the index-source scan gives here, store
    // after store, in storage order.
    static Vals local_rows(int col, const std::vector<uint32_t>& stos) {
        Vals v;
        EXPECT_EQ(on_thread([&] {
                      Eval* out[1] = {wire_test_col(col)};
                      PlanBuild pb;
                      UISrcScan s(out, 1, nullptr);
                      char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(pb.done())));
                      s.init(ws);
                      for (uint32_t sto : stos) {
                          s.us(ws)->node_id = uint16_t(my_node_id);
                          s.us(ws)->sto_no = sto;
                          if (s.begin(ws))
                              while (s.next(ws)) v.push_back(text(s.state(ws)->row[0]));
                          s.stop(ws);
                      }
                      s.clean(ws);
                      mc_free(ws);
                  }),
                  0);
        return v;
    }
    static Vals sorted_taken(Vals v) {
        v.erase(std::remove_if(v.begin(), v.end(), [](const std::string& s) { return s == NUL() || s.empty(); }),
                v.end());
        std::sort(v.begin(), v.end());
        return v;
    }
};

std::vector<std::vector<std::string>> rows_of(const char* prefix, int n) {
    std::vector<std::vector<std::string>> r;
    for (int i = 0; i < n; i++) r.push_back({std::string(prefix) + std::to_string(100 + i), "v" + std::to_string(i % 7)});
    return r;
}

TEST_F(RowSampling, EveryGthRowOverThePipeEqualsTheLocalReading) {
    Store* b = new_store();
    fill(st, rows_of("r", 15));
    fill(b, rows_of("s", 5));
    const std::vector<uint32_t> both = {st->STORE_NO, b->STORE_NO};
    const Vals local = local_rows(0, both);
    ASSERT_EQ(local.size(), 20u);
    for (int step : {1, 3, 10, 25}) {
        SCOPED_TRACE(step);
        Vals want;
        for (size_t i = 0; i < local.size(); i++)
            if ((i + 1) % size_t(step) == 0) want.push_back(local[i]);
        want = sorted_taken(want);
        Every got = every(0, TYPE_CHAR, step, both);
        EXPECT_EQ(got.vals, want);
        EXPECT_EQ(got.lo, want.empty() ? NUL() : want.front());
        EXPECT_EQ(got.hi, want.empty() ? NUL() : want.back());
    }
    // one counter over both stores: the 10th and the 20th row overall
    EXPECT_EQ(every(0, TYPE_CHAR, 10, both).vals, (Vals{"r109", "s104"}));
    // the second column, computed there: seven distinct values, repeated
    Every second = every(1, TYPE_CHAR, 1, both);
    EXPECT_EQ(second.vals.size(), 20u);
    EXPECT_EQ(second.lo, "v0");
    EXPECT_EQ(second.hi, "v6");
    // no store: two null bounds and the end marker
    Every none = every(0, TYPE_CHAR, 1, {});
    EXPECT_EQ(none.lo, NUL());
    EXPECT_EQ(none.hi, NUL());
    EXPECT_TRUE(none.vals.empty());
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

TEST_F(RowSampling, NullAndEmptyValuesCountForNothing) {
    fill(st, {{NUL(), "a"}, {"", "b"}, {"x", "c"}, {"w", NUL()}});
    Every got = every(0, TYPE_CHAR, 1, {st->STORE_NO});
    EXPECT_EQ(got.vals, (Vals{"w", "x"}));
    EXPECT_EQ(got.lo, "w");
    EXPECT_EQ(got.hi, "x");
    auto cols = sampled({0, 1}, 1, 1, {st->STORE_NO});
    ASSERT_EQ(cols.size(), 2u);
    EXPECT_EQ(cols[0], (Vals{"w", "x"}));
    EXPECT_EQ(cols[1], (Vals{"a", "b", "c"}));
}

TEST_F(RowSampling, TheSamplingScanOverThePipeGivesSortedColumnsOfTheLocalRows) {
    Store* b = new_store();
    fill(st, rows_of("r", 300));
    fill(b, rows_of("s", 40));
    const std::vector<uint32_t> both = {st->STORE_NO, b->STORE_NO};
    const Vals all0 = sorted_taken(local_rows(0, both)), all1 = sorted_taken(local_rows(1, both));
    // step 1 takes every live row, in row mode and in block mode alike
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        auto cols = sampled({1, 0}, 1, mode, both);
        ASSERT_EQ(cols.size(), 2u);
        EXPECT_EQ(cols[0], all1);
        EXPECT_EQ(cols[1], all0);
    }
    // a larger step: a sorted part of the rows, about one in four
    auto some = sampled({0}, 4, 1, both);
    ASSERT_EQ(some.size(), 1u);
    EXPECT_TRUE(std::is_sorted(some[0].begin(), some[0].end()));
    EXPECT_TRUE(std::includes(all0.begin(), all0.end(), some[0].begin(), some[0].end()));
    EXPECT_GT(some[0].size(), 340u / 8);
    EXPECT_LT(some[0].size(), 340u / 2);
    // no store, and no column
    auto none = sampled({0, 1}, 2, 1, {});
    EXPECT_EQ(none, (std::vector<Vals>{{}, {}}));
    EXPECT_TRUE(sampled({}, 2, 1, both).empty());
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

TEST_F(RowSampling, OpenersWriteTheRequestsInOrder) {
    // Each opener to node 2 (a scripted peer): the opening message's request, whose
    // expressions sit between the fields around them.
    auto u4 = [](std::vector<uint8_t>& v, uint32_t x) {
        for (int i = 0; i < 4; i++) v.push_back(uint8_t(x >> (8 * i)));
    };
    struct Case {
        const char* what;
        std::function<void(XVector<Tablet>&)> open;
        std::vector<uint8_t> head, tail;
    };
    std::vector<Case> cases(2);
    cases[0].what = "every G-th row";
    cases[0].open = [](XVector<Tablet>& t) {
        rpc_abort(rpc_analyze_tablets(2, wire_test_col(1), TYPE_CHAR, 7, t, 1, 2));
    };
    cases[0].head = {54, 0};
    u4(cases[0].head, 0);  // the test thread has no character set
    u4(cases[0].tail, TYPE_CHAR), u4(cases[0].tail, 7), u4(cases[0].tail, 2), u4(cases[0].tail, 12),
        u4(cases[0].tail, 13);
    cases[1].what = "the sampling scan";
    cases[1].open = [](XVector<Tablet>& t) {
        Eval* ex[2] = {wire_test_col(0), wire_test_col(1)};
        TypeID ty[2] = {TYPE_CHAR, TYPE_I4};
        rpc_abort(rpc_auto_analyze_tablets(2, 2, ty, ex, 5, 1, t, 0, 1));
    };
    cases[1].head = {55, 0};
    u4(cases[1].head, 0), u4(cases[1].head, 2), u4(cases[1].head, TYPE_CHAR), u4(cases[1].head, TYPE_I4);
    u4(cases[1].tail, 5), u4(cases[1].tail, 1), u4(cases[1].tail, 1), u4(cases[1].tail, 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inbox2().clear();
        std::thread t([&] {
            on_thread([&] {
                XVector<Tablet> tabs;
                for (uint32_t s : {11u, 12u, 13u}) tabs.append(Tablet{2, 0, s});
                c.open(tabs);
                tabs.clear();
            });
        });
        auto open = inbox2().next(MSG_TYPE_RPC_OPEN);
        t.join();
        const size_t at = 44, len = get_u32le(&open[MSG_OFF_LEN]);
        ASSERT_GE(len, at + c.head.size() + c.tail.size());
        EXPECT_EQ(std::vector<uint8_t>(open.begin() + long(at), open.begin() + long(at + c.head.size())), c.head);
        EXPECT_EQ(std::vector<uint8_t>(open.begin() + long(len - c.tail.size()), open.begin() + long(len)), c.tail);
    }
}

TEST_F(RowSampling, ADeadNodeAndAMissingStoreEndInAnErrorAtTheCaller) {
    fill(st, rows_of("r", 3));
    int err = 0;
    every(0, TYPE_CHAR, 1, {st->STORE_NO}, &err, 3);
    EXPECT_EQ(err, ERR_NODE_FAILED);
    every(0, TYPE_CHAR, 1, {st->STORE_NO, 0x0FFFFFF0}, &err);
    EXPECT_EQ(err, ERR_STORE_SWITCHING);
    sampled({0}, 1, 1, {0x0FFFFFF0}, &err);
    EXPECT_EQ(err, ERR_STORE_SWITCHING);
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

TEST_F(RowSampling, AMalformedRequestEndsInAnErrorAtTheCaller) {
    fill(st, rows_of("r", 3));
    const uint32_t sto = st->STORE_NO;
    // Raw requests: the field written in place of each sound one.
    struct Case {
        const char* what;
        int svc;
        std::function<void(RpcPipe*)> write;
        int err;
    };
    auto col = [](RpcPipe* p) { rpc_send_eval(nullptr, p, wire_test_col(0), false); };
    const Case cases[] = {
        {"unknown character set", RPC_ANALYZE,
         [&](RpcPipe* p) { rpc_send_u32(p, 9999); col(p); rpc_send_u32(p, TYPE_CHAR); rpc_send_u32(p, 1); rpc_send_u32(p, 0); },
         ERR_RPC_PARAM_BAD},
        {"step 0", RPC_ANALYZE,
         [&](RpcPipe* p) { rpc_send_u32(p, 0); col(p); rpc_send_u32(p, TYPE_CHAR); rpc_send_u32(p, 0); rpc_send_u32(p, 1); rpc_send_u32(p, sto); },
         ERR_RPC_PARAM_BAD},
        {"a type without a comparison", RPC_ANALYZE,
         [&](RpcPipe* p) { rpc_send_u32(p, 0); col(p); rpc_send_u32(p, 1008); rpc_send_u32(p, 1); rpc_send_u32(p, 1); rpc_send_u32(p, sto); },
         ERR_RPC_PARAM_BAD},
        {"no expression", RPC_ANALYZE,
         [&](RpcPipe* p) { rpc_send_u32(p, 0); rpc_send_eval(nullptr, p, nullptr, false); rpc_send_u32(p, TYPE_CHAR); rpc_send_u32(p, 1); rpc_send_u32(p, 0); },
         ERR_RPC_PARAM_BAD},
        {"a store count past the limit", RPC_ANALYZE,
         [&](RpcPipe* p) { rpc_send_u32(p, 0); col(p); rpc_send_u32(p, TYPE_CHAR); rpc_send_u32(p, 1); rpc_send_u32(p, 0xFFFFFFFF); },
         ERR_RPC_PARAM_BAD},
        {"a column count past the limit", RPC_AUTO_ANALYZE,
         [&](RpcPipe* p) { rpc_send_u32(p, 0); rpc_send_u32(p, 0x7FFFFFFF); },
         ERR_RPC_PARAM_BAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int err = on_thread([&] {
            RpcPipe* p = rpc_begin(1, c.svc);
            try {
                c.write(p);
                rpc_flush(p);
                uint8_t b;
                rpc_read(p, &b, 1);  // the answer: the handler's error instead
            } catch (...) {
                rpc_abort(p);
                throw;
            }
            rpc_stop(p);
        });
        EXPECT_EQ(err, c.err);
    }
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

}  // namespace
