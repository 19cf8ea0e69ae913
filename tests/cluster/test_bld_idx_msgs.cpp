// Index build requests between nodes: the coordinator's request carries its fields at
// their offsets and names its build by id; node 2's answers end or fail the build, and an
// answer that names no running build (or comes from another node) changes nothing; a
// request this node cannot serve is answered with its error, a short one not at all;
// many sources travel in chained fragments that the receiver joins with every length
// checked.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include "cluster/indexes/bld_idx_msgs.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "exec/index_build/bld_idx_seam.h"
#include "exec/index_build/index_build.h"
#include "peer_fixture.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"

namespace {

std::vector<std::vector<unsigned short>> g_valid;

struct BldIdxMsgTest : ::testing::Test, TwoNodeTable {
    // Sends r from a server thread of node 1; true once it went out without an error.
    static bool sent(const BldIdxReq& r) {
        Outcome o;
        ServerThreads st;
        st.run(o, [&] { send_bld_idx_req(r); });
        bool done = eventually([&] { return o.done.load(); });
        st.join();
        return done && o.level == 0;
    }
    TaskPoolScope pool;
    TwoTransports tt;
    BldIdxOps ops{};
    PE pes[1] = {{2, 3}};
    PE* saved_tab = PE_TAB;
    int saved_num = PE_NUM;
    Table table{};
    Index idx{};

    void SetUp() override {
        make();
        pool.start(2);
        install_msg_seams();
        install_bld_idx_msgs();
        // the table opens and the validity marks are many-node calls of their own
        ops = *bld_idx_ops;
        ops.open_table = [](const XVector<unsigned short>&, int, int, int) {};
        ops.set_valid = [](const XVector<unsigned short>& n, int, int, int, bool) {
            std::vector<unsigned short> v;
            for (int i = 0; i < n.size(); i++) v.push_back(n[i]);
            g_valid.push_back(v);
        };
        bld_idx_ops = &ops;
        g_valid.clear();
        PE_TAB = pes;
        PE_NUM = 1;
        table.parti_num = 2;
        idx.table = &table;
        idx.db_id = 5, idx.table_id = 6, idx.index_id = 7;
        idx.PARTI_TYPE = 1, idx.PARTI_NUM = 2, idx.IS_LOCAL = 1, idx.append_lets = 1;
        tt.start();
    }
    void TearDown() override {
        tt.stop();
        pool.stop();
        msg_set_handler(MSG_BLD_IDX, nullptr);
        msg_set_handler(MSG_IDX_FIN, nullptr);
        bld_idx_ops = &bld_idx_ops_default;
        PE_TAB = saved_tab;
        PE_NUM = saved_num;
        facts.restore();
    }
    // Node 2 posts a message of type with the fields after the header.
    void post2(int type, const std::vector<uint8_t>& fields, int len) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        memset(p + 24, 0, size_t(len - 24));
        p[MSG_OFF_TYPE] = uint8_t(type);
        memcpy(p + 24, fields.data(), fields.size());
        msg_set_len(m, uint32_t(len));
        udp_comm_post(tt.b.c, 1, m);
    }
    void answer2(uint64_t ctl, int slot, int level, int number) {
        std::vector<uint8_t> f(24);
        put_u64le(&f[0], ctl);
        put_u32le(&f[8], uint32_t(slot));
        put_u32le(&f[12], uint32_t(level));
        put_u32le(&f[16], uint32_t(number));
        post2(MSG_IDX_FIN, f, IDX_FIN_LEN);
    }
};

TEST_F(BldIdxMsgTest, RequestsAnsweredByTheBuildingNode) {
    Outcome o;
    ServerThreads st;
    st.run(o, [&] { build_lparti_btidx(&idx, 4, 3); });
    // partition 0, then (after its answer) partition 1, each to node 2's unit 3
    for (int part = 0; part < 2; part++) {
        auto q = inbox2().next(MSG_BLD_IDX);
        ASSERT_EQ(q.size(), size_t(BLD_IDX_LEN));
        EXPECT_EQ(get_u16le(&q[MSG_OFF_SRC]), 1);
        const uint64_t ctl = get_u64le(&q[24]);
        EXPECT_EQ(get_u32le(&q[32]), 0u);  // slot
        EXPECT_EQ(get_u32le(&q[48]), 5u);
        EXPECT_EQ(get_u32le(&q[52]), 6u);
        EXPECT_EQ(get_u32le(&q[56]), 7u);
        EXPECT_EQ(get_u32le(&q[64]), uint32_t(part));
        EXPECT_EQ(get_u32le(&q[68]), 3u);
        EXPECT_EQ(get_u32le(&q[72]), 0u);  // no prepared sources
        EXPECT_EQ(get_u16le(&q[76]), 2);
        EXPECT_EQ(q[78], 3);
        EXPECT_EQ(get_u32le(&q[80]), 0u);
        EXPECT_EQ(q[84], 1);
        // answers for another build or slot are dropped; the build waits on
        answer2(ctl + 77, 0, 0, 0);
        answer2(ctl, 9, 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        EXPECT_FALSE(o.done);
        EXPECT_EQ(inbox2().size(), 0u);
        answer2(ctl, 0, part == 1 ? ERR_LVL_ERROR : 0, part == 1 ? ERR_RPC_PARAM_BAD : 0);
    }
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    st.join();
    // node 2's failure is the build's, and nothing is marked valid
    EXPECT_EQ(o.level, ERR_LVL_ERROR);
    EXPECT_EQ(o.number, ERR_RPC_PARAM_BAD);
    EXPECT_TRUE(g_valid.empty());
}

// This node serving node 2's requests: one it cannot serve is answered with the error
// and the request's build and slot; a short one gets no answer.
TEST_F(BldIdxMsgTest, ServedRequestAnswersItsError) {
    std::vector<uint8_t> f(BLD_IDX_LEN - 24);
    put_u64le(&f[0], 0x1234);   // the coordinator's build
    put_u32le(&f[8], 2);        // slot
    put_u32le(&f[60 - 24], 9999);  // a character set that names no entry
    post2(MSG_BLD_IDX, f, BLD_IDX_LEN);
    auto a = inbox2().next(MSG_IDX_FIN);
    ASSERT_EQ(a.size(), size_t(IDX_FIN_LEN));
    EXPECT_EQ(get_u64le(&a[24]), 0x1234u);
    EXPECT_EQ(get_u32le(&a[32]), 2u);
    EXPECT_EQ(get_u32le(&a[36]), uint32_t(ERR_LVL_ERROR));
    EXPECT_EQ(get_u32le(&a[40]), uint32_t(ERR_RPC_PARAM_BAD));
    post2(MSG_BLD_IDX, f, BLD_IDX_LEN - 12);
    EXPECT_TRUE(inbox2().next(MSG_IDX_FIN, 400).empty());
}

// A global index's partition travels with its prepared sources: P processing elements
// (node, unit, 0), then P handles, after the fixed fields; the length counts them.
TEST_F(BldIdxMsgTest, APreparedPartitionCarriesItsSourcesAndHandles) {
    const PE srcs[2] = {{1, 0}, {2, 1}};
    const uint64_t handles[2] = {0x1122334455667788ull, 42};
    BldIdxReq r{0x99, 1, 5, 6, 7, 3, 0, 2, 4, 0, 2, srcs, handles};
    ASSERT_TRUE(sent(r));
    auto q = inbox2().next(MSG_BLD_IDX);
    ASSERT_EQ(q.size(), size_t(85 + 2 * 12));
    EXPECT_EQ(get_u32le(&q[16]), uint32_t(85 + 2 * 12));
    EXPECT_EQ(get_u64le(&q[24]), 0x99u);
    EXPECT_EQ(get_u32le(&q[64]), 3u);
    EXPECT_EQ(get_u32le(&q[72]), 2u);
    EXPECT_EQ(get_u16le(&q[76]), 2);
    EXPECT_EQ(q[78], 4);
    const std::vector<uint8_t> pes(q.begin() + 85, q.begin() + 93);
    EXPECT_EQ(pes, (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 1, 0}));
    EXPECT_EQ(get_u64le(&q[93]), handles[0]);
    EXPECT_EQ(get_u64le(&q[101]), handles[1]);
}

// The worked example of the layout document, byte for byte (the character set is the
// sending thread's).
TEST_F(BldIdxMsgTest, OneSourceRequestAsTheLayoutDocumentShowsIt) {
    const PE srcs[1] = {{2, 1}};
    const uint64_t handles[1] = {5};
    BldIdxReq r{7, 0, 1, 2, 3, 4, 2, 2, 0, 1, 1, srcs, handles};
    ASSERT_TRUE(sent(r));
    auto q = inbox2().next(MSG_BLD_IDX);
    ASSERT_EQ(q.size(), 97u);
    const std::vector<uint8_t> want = {
        0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,     //
        0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0, 0,  //
        0x03, 0, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0x02, 0, 0, 0,  //
        0x01, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0, 0x01,  //
        0, 0x05, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> got(q.begin() + 24, q.end());
    for (int i = 60; i < 64; i++) got[size_t(i - 24)] = 0;
    EXPECT_EQ(got, want);
}

// Sources past one buffer: the request continues in chained fragments that each repeat
// the fixed fields, and the payloads after them join into exactly the P processing
// elements and P handles, none cut between two fragments.
TEST_F(BldIdxMsgTest, ManySourcesTravelInChainedFragments) {
    const int room = msg_lbuff_room() - 85;
    const int limit = msg_data_size > 0 && msg_data_size < room ? msg_data_size : room;
    const int n = limit / 12 + 40;  // more than one fragment holds
    std::vector<PE> srcs;
    std::vector<uint64_t> handles;
    for (int i = 0; i < n; i++) {
        srcs.push_back(PE{int16_t(1 + i % 2), int16_t(i % 7)});
        handles.push_back(0x0102030400000000ull + uint64_t(i));
    }
    BldIdxReq r{0x99, 1, 5, 6, 7, 3, 0, 2, 4, 0, n, srcs.data(), handles.data()};
    ASSERT_TRUE(sent(r));
    auto frags = inbox2().next_chain();
    ASSERT_GE(frags.size(), 2u);
    std::vector<uint8_t> joined(frags[0]);
    for (size_t f = 0; f < frags.size(); f++) {
        const auto& q = frags[f];
        ASSERT_GE(q.size(), 85u);
        EXPECT_LE(q.size(), size_t(85 + limit));
        EXPECT_EQ(get_u32le(&q[16]), uint32_t(q.size()));
        EXPECT_EQ(get_u16le(&q[14]), f) << "fragment index";
        EXPECT_TRUE(std::equal(q.begin() + 24, q.begin() + 85, frags[0].begin() + 24)) << f;
        if (f > 0) joined.insert(joined.end(), q.begin() + 85, q.end());
    }
    ASSERT_EQ(joined.size(), size_t(85 + 12 * n));
    EXPECT_EQ(get_u32le(&joined[72]), uint32_t(n));
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(get_u16le(&joined[size_t(85 + 4 * i)]), uint16_t(srcs[size_t(i)].node)) << i;
        EXPECT_EQ(joined[size_t(85 + 4 * i + 2)], uint8_t(srcs[size_t(i)].unit)) << i;
        EXPECT_EQ(get_u64le(&joined[size_t(85 + 4 * n + 8 * i)]), handles[size_t(i)]) << i;
    }
}

// A request as node 2 would send it, in fragments of the given payload lengths (each
// repeating the fixed fields), with its build id, slot and P sources.
struct ChainSpec {
    const char* what;
    int sources;              // P written at offset 72
    std::vector<int> cuts;    // payload bytes per fragment
    int bad_fixed_frag = -1;  // a fragment whose repeated slot differs from the first's
    int short_frag = -1;      // a fragment that ends inside the fixed fields
};

// The fragments of a request as node 2 would send them: fixed fields with build 0x4321,
// slot 3 and P = c.sources, payload bytes 1, 2, 3, ... cut as c.cuts says.
MsgBuff* make_chain(const ChainSpec& c) {
    MsgBuff* head = nullptr;
    MsgBuff** at = &head;
    uint8_t next = 1;
    for (size_t f = 0; f < c.cuts.size(); f++) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        memset(p + 24, 0, 85 - 24);
        put_u64le(p + 24, 0x4321);
        put_u32le(p + 32, int(f) == c.bad_fixed_frag ? 4 : 3);
        put_u32le(p + 72, uint32_t(c.sources));
        for (int i = 0; i < c.cuts[f]; i++) p[85 + i] = next++;
        p[MSG_OFF_TYPE] = MSG_BLD_IDX;
        msg_set_len(m, uint32_t(int(f) == c.short_frag ? 60 : 85 + c.cuts[f]));
        *at = m;
        at = &m->next_frag;
    }
    return head;
}

// A received chain joins into one request only when every continuation repeats the
// fixed fields and the joined length is exactly what P sources give; node 2's request
// that does not join is answered ERR_RPC_PARAM_BAD with its first fragment's build and slot.
TEST_F(BldIdxMsgTest, ChainedRequestsAreJoinedAndEveryLengthChecked) {
    const ChainSpec cases[] = {
        {"sound, two fragments", 3, {12, 24}},
        {"sound, three fragments", 4, {16, 16, 16}},
        {"sound, one fragment", 2, {24}},
        {"a fragment short by one source's handle", 3, {12, 16}},
        {"a fragment with bytes past the sources", 3, {12, 28}},
        {"P larger than the payload", 5, {12, 24}},
        {"a negative P", -1, {12, 24}},
        {"a continuation for another slot", 3, {12, 24}, 1},
        {"a continuation without the fixed fields", 3, {12, 24}, -1, 1},
        {"a first fragment without the fixed fields", 0, {11}, -1, 0},
    };
    for (const ChainSpec& c : cases) {
        SCOPED_TRACE(c.what);
        const bool sound = c.what[0] == 's';
        MsgBuff* head = make_chain(c);
        std::vector<uint8_t> out;
        EXPECT_EQ(bld_idx_req_join(head, out), sound);
        free_udp_buff(head);
        if (!sound) continue;
        ASSERT_EQ(out.size(), size_t(85 + 12 * c.sources));
        EXPECT_EQ(get_u64le(&out[24]), 0x4321u);
        for (int i = 0; i < 12 * c.sources; i++) EXPECT_EQ(out[size_t(85 + i)], uint8_t(i + 1)) << i;
    }
    for (const ChainSpec& c : {cases[3], cases[7]}) {
        SCOPED_TRACE(c.what);
        udp_comm_post(tt.b.c, 1, make_chain(c));
        auto a = inbox2().next(MSG_IDX_FIN);
        ASSERT_EQ(a.size(), size_t(IDX_FIN_LEN));
        EXPECT_EQ(get_u64le(&a[24]), 0x4321u);
        EXPECT_EQ(get_u32le(&a[32]), 3u);
        EXPECT_EQ(get_u32le(&a[36]), uint32_t(ERR_LVL_ERROR));
        EXPECT_EQ(get_u32le(&a[40]), uint32_t(ERR_RPC_PARAM_BAD));
    }
}

// Every truncation of a one-fragment request with two sources: answered ERR_RPC_PARAM_BAD while the
// fixed fields are there, dropped unanswered once they are cut.
TEST_F(BldIdxMsgTest, EveryTruncationOfARequestIsRefused) {
    std::vector<uint8_t> f(85 + 24 - 24, 0);
    put_u64le(&f[0], 0x77);
    put_u32le(&f[8], 1);
    put_u32le(&f[52 - 24], 99999);
    put_u32le(&f[72 - 24], 2);
    for (int len = 85 + 24 - 1; len >= 80; len--) {
        SCOPED_TRACE(len);
        post2(MSG_BLD_IDX, f, len);
        auto a = inbox2().next(MSG_IDX_FIN, len < 85 ? 300 : 3000);
        if (len < 85) {
            EXPECT_TRUE(a.empty());
            continue;
        }
        ASSERT_EQ(a.size(), size_t(IDX_FIN_LEN));
        EXPECT_EQ(get_u64le(&a[24]), 0x77u);
        EXPECT_EQ(get_u32le(&a[40]), uint32_t(ERR_RPC_PARAM_BAD));
    }
}

}  // namespace
