// test_let_lookup_calls.cpp: the let lookups over real pipes (to this node): each service
// answers exactly what the let's own lookup gives in place, in its order; the stop
// position, an empty key list, a probe run over interleaved lets and the caller's
// position past its node's run; the descriptors of lets; keys and values crossing whole;
// a store the holder does not have (ERR_STORE_SWITCHING at level 7), a dead node
// (ERR_NODE_FAILED) and malformed requests ending in an error at the caller.
#include <gtest/gtest.h>

#include "cluster/calls/pipe_values.h"
#include "cluster/indexes/let_lookup_calls.h"
#include "exec/ejector/dist_calls.h"
#include "exec/scan/table_scans.h"
#include "idxpart_fixture.h"
#include "storage/let/let_lookup.h"
#include "storage/rtree/rtlet.h"

namespace {

struct LetLookup : IdxPartTest {
    Store* s2 = nullptr;
    void SetUp() override {
        IdxPartTest::SetUp();
        install_let_lookup_calls();
        mc_free(get_btlet_info(0, s->STORE_NO, 1));  // formats the let
        // let s: keys 0..9 five times each (positions 1..50), and the key 42 three times
        for (int i = 0; i < 50; i++) EXPECT_EQ(btlet_insert(s, lrow(i + 1, {i % 10}), I4_TYPES, 1), 0);
        for (int r : {100, 101, 102}) EXPECT_EQ(btlet_insert(s, lrow(r, {42}), I4_TYPES, 1), 0);
        s2 = new_let(8);
        mc_free(get_btlet_info(0, s2->STORE_NO, 1));
        for (int i = 0; i < 20; i++) EXPECT_EQ(btlet_insert(s2, lrow(1000 + i, {i % 4}), I4_TYPES, 1), 0);
    }
    void TearDown() override {
        dist_calls = &dist_calls_default;
        let_lookup_ops = &let_lookup_ops_default;
        IdxPartTest::TearDown();
    }
};

TEST_F(LetLookup, EachLookupAnswersWhatTheLetGivesInPlaceInItsOrder) {
    KeyBuf lo3 = make_key({{3}}), hi5 = make_key({{5}}), k42 = make_key({{42}}), k3 = make_key({{3}});
    // What a call on a server thread answers is copied out there: the thread's memory
    // goes with it, so a vector grown in it must not be read or freed here.
    XVector1K<long long> here;
    std::vector<long long> there;
    // range form
    btlet_get_rowposs(s, lo3.k(), hi5.k(), 1, nullptr, here);
    ASSERT_EQ(on_thread([&] {
                  XVector1K<long long> v;
                  rpc_get_bt_rowposs(1, s->STORE_NO, lo3.k(), hi5.k(), 1, nullptr, v);
                  there = to_vec(v);
              }),
              0);
    EXPECT_EQ(there, to_vec(here));
    EXPECT_EQ(here.size(), 15);
    // one key: with no stop every entry, with the second of three equal entries the first
    here.clear();
    ASSERT_EQ(btlet_get_rowposs(s, k42.k(), 1, -1, here), 0);
    ASSERT_EQ(here.size(), 3);
    struct Stop {
        int64_t stop;
        std::vector<long long> want;
        int met;
    };
    for (const Stop& c : {Stop{-1, to_vec(here), 0}, Stop{here[1], {here[0]}, 1}}) {
        SCOPED_TRACE(c.stop);
        int met = -1;
        ASSERT_EQ(on_thread([&] {
                      XVector1K<long long> v;
                      met = rpc_get_bt_rowposs(1, s->STORE_NO, k42.k(), 1, c.stop, v);
                      there = to_vec(v);
                  }),
                  0);
        EXPECT_EQ(there, c.want);
        EXPECT_EQ(met, c.met);
    }
    // a key list: each key in order; none gives the count 0
    Key* keys[2] = {k42.k(), k3.k()};
    XVector1K<long long> want;
    for (Key* k : keys) btlet_get_rowposs(s, k, 1, -1, want);
    ASSERT_EQ(on_thread([&] {
                  XVector1K<long long> v;
                  rpc_get_bt_rowposs(1, s->STORE_NO, keys, 0, 2, 1, v);
                  there = to_vec(v);
              }),
              0);
    EXPECT_EQ(there, to_vec(want));
    ASSERT_EQ(on_thread([&] {
                  XVector1K<long long> v;
                  rpc_get_bt_rowposs(1, 999999, keys, 1, 1, 1, v);
                  there = to_vec(v);
              }),
              0);
    EXPECT_EQ(there.size(), 0u);
}

TEST_F(LetLookup, AProbeRunLooksUpEachLetGroupInOrderAndMovesThePositionPastItsNode) {
    KeyBuf a1 = make_key({{1}}), a2 = make_key({{2}}), b = make_key({{3}}), a3 = make_key({{7}});
    KeyEx e[] = {{1, s->STORE_NO, a1.k()}, {1, s->STORE_NO, a2.k()}, {1, s2->STORE_NO, b.k()},
                 {1, s->STORE_NO, a3.k()}, {3, s->STORE_NO, a1.k()}};
    XVector<KeyEx*> entries;
    for (KeyEx& x : e) entries.append(&x);
    // in place: the groups A, B, A in turn
    XVector1K<long long> here;
    int at = 0;
    collect_bt_rowposs(entries, 1, at, here);
    ASSERT_EQ(at, 4);
    std::vector<long long> there;
    int pos = 0;
    ASSERT_EQ(on_thread([&] {
                  XVector1K<long long> v;
                  rpc_get_bt_rowposs(entries, 1, pos, v);
                  there = to_vec(v);
              }),
              0);
    EXPECT_EQ(pos, 4);  // the entry of node 3 is next
    EXPECT_EQ(there, to_vec(here));
    EXPECT_EQ(here.size(), 5 + 5 + 5 + 5);
    // the executor's probe form reaches the same answer through its operation table
    // the answer lies in the calling thread's memory, gone with the thread: copied out there
    std::vector<uint8_t> answer;
    ASSERT_EQ(on_thread([&] {
                  int len = 0;
                  const uint8_t* a = dist_calls->rpc_get_bt_rowposs_keys(1, entries, 0, 4, 1, &len);
                  answer.assign(a, a + len);
                  mc_free(const_cast<uint8_t*>(a));
              }),
              0);
    XVector1K<long long> got;
    bt_append_pos_answer(answer.data(), int(answer.size()), got);
    EXPECT_EQ(to_vec(got), to_vec(here));
}

TEST_F(LetLookup, TheDescriptorsOfTheLetsComeBackAsThePartCodeMakesThem) {
    Btlet* d = get_btlet_info(1, s->STORE_NO, 1);
    std::vector<uint8_t> want(d->bytes, d->bytes + abs(btlet_len(d)));
    mc_free(d);
    std::vector<uint8_t> got;
    ASSERT_EQ(on_thread([&] {
                  rpc_with_pipe(
                      1, RPC_SVC_LOAD_BTLETS,
                      [&](RpcPipe* p) {
                          rpc_send_u32(p, 0);  // B-tree
                          rpc_send_u32(p, 1);  // key columns
                          rpc_send_u32(p, 1);
                          rpc_send_u32(p, s->STORE_NO);
                          rpc_flush(p);
                          int n = int(rpc_read_u32(p));
                          got.resize(size_t(n));
                          rpc_read(p, got.data(), n);
                          EXPECT_EQ(rpc_read_u32(p), 0u);
                      },
                      false);
              }),
              0);
    EXPECT_EQ(got, want);
}

TEST_F(LetLookup, KeysAndValuesCrossWhole) {
    // a text column longer than a cell's inline bytes, a NULL column and a bound code
    static Key* seen = nullptr;
    rpc_set_service(5, [](RpcPipe* p) {
        seen = pipe_get_key(p, 8);
        rpc_send_u8(p, 1);
    });
    KeyBuf k = make_key({{7}, {std::nullopt}, hi()});
    std::string text(300, 'x');
    KeyCol& c = k.k()->cols[1];
    c.type_id = TYPE_CHAR;
    c.val.len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(text.size());
    c.val.val.ptr = text.data();
    ASSERT_EQ(on_thread([&] {
                  rpc_with_pipe(
                      1, 5,
                      [&](RpcPipe* p) {
                          pipe_put_key(p, k.k());
                          rpc_flush(p);
                          rpc_read_u8(p);
                      },
                      false);
              }),
              0);
    ASSERT_NE(seen, nullptr);
    ASSERT_EQ(seen->col_num, 3);
    EXPECT_EQ(seen->cols[0].type_id, TYPE_I4);
    EXPECT_EQ(seen->cols[0].val.val.i4, 7);
    EXPECT_EQ(seen->cols[1].type_id, TYPE_CHAR);
    EXPECT_EQ(std::string(static_cast<const char*>(var_data(&seen->cols[1].val)), var_len(&seen->cols[1].val)), text);
    EXPECT_EQ(seen->cols[2].bound, 1);
    pipe_free_key(seen);
    seen = nullptr;
    // a key above the holder's limit is refused there and reaches the caller as ERR_RPC_PARAM_BAD
    std::vector<uint8_t> big(size_t(key_size(40)), 0);
    Key* wide = reinterpret_cast<Key*>(big.data());
    wide->col_num = 40;
    XVector1K<long long> out;
    EXPECT_EQ(on_thread([&] { rpc_get_bt_rowposs(1, s->STORE_NO, wide, 1, -1, out); }), ERR_RPC_PARAM_BAD);
}

TEST_F(LetLookup, AStoreTheHolderDoesNotHaveADeadNodeAndBadCountsEndInErrors) {
    KeyBuf k = make_key({{1}});
    Rect r{0, 0, 1, 1};
    XVector1K<long long> out;
    struct Case {
        const char* what;
        std::function<void()> call;
        int err;
    };
    const uint32_t gone = 999999;
    const Case cases[] = {
        {"range", [&] { rpc_get_bt_rowposs(1, gone, k.k(), k.k(), 1, nullptr, out); }, ERR_STORE_SWITCHING},
        {"one key", [&] { rpc_get_bt_rowposs(1, gone, k.k(), 1, -1, out); }, ERR_STORE_SWITCHING},
        {"bitmap", [&] { rpc_get_bmp_rowposs(1, gone, k.k(), k.k(), 1, out); }, ERR_STORE_SWITCHING},
        {"r-tree", [&] { rpc_get_rt_rowposs(1, gone, 1, &r, out); }, ERR_STORE_SWITCHING},
        {"full text", [&] { rpc_get_ft_rowposs(1, gone, reinterpret_cast<const uint8_t*>("ab"), 2, out); },
         ERR_STORE_SWITCHING},
        {"dead node", [&] { rpc_get_bt_rowposs(3, s->STORE_NO, k.k(), 1, -1, out); }, 1125},
        {"negative rectangle count", [&] { rpc_get_rt_rowposs(1, s->STORE_NO, -1, &r, out); }, ERR_RPC_PARAM_BAD},
        {"text over 32767 bytes", [&] { rpc_get_ft_rowposs(1, s->STORE_NO, nullptr, 40000, out); }, ERR_RPC_PARAM_BAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(on_thread(c.call), c.err);
        EXPECT_EQ(out.size(), 0);
    }
    // storage's lookups reach another node's let through the installed table
    EXPECT_EQ(on_thread([&] { let_lookup_ops->bt_rowposs(1, s->STORE_NO, k.k(), 1, -1, out); }), 0);
    EXPECT_EQ(out.size(), 5);
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

}  // namespace
