// test_many_node.cpp: the frame shared by the many-node system operations (targets, dead
// targets and their policies, answers, counted texts, one-buffer requests) and the
// node-wide members (InfiniBand notice, buffer flush, redo flush), against node 2
// scripted on loopback, and their handlers on this node.
#include <gtest/gtest.h>

#include <string>

#include "cluster/transport/msg_codec.h"
#include "core/base/memctx.h"
#include "many_node_fixture.h"

namespace {

using ManyNode = PeerCalls<>;
using B = std::vector<uint8_t>;

TEST_F(ManyNode, TargetSetsAndDeadTargetPolicies) {
    add_node3(NODE_STATE_DEAD);
    uint16_t out[CLU_MAX_NODES];
    // one or all live: 0 is every live node, this one included; the checks come first
    EXPECT_EQ(mc_one_or_all(0, out), 2);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(on_thread([&] { mc_one_or_all(9, out); }), ERR_CLU_NOT_EXIST_NODE);
    EXPECT_EQ(on_thread([&] { mc_one_or_all(3, out); }), ERR_NODE_FAILED);
    clu_nodes[2].bits = NODE_CLIENTS;
    EXPECT_EQ(mc_live_with_role(NODE_CLIENTS, out), 1);
    EXPECT_EQ(out[0], 2);

    struct Case {
        const char* what;
        int policy;
        bool sent;  // node 2 gets the request
        int raised;
    };
    const Case cases[] = {
        {"refuse: nothing sent, 1125", MC_REFUSE, false, ERR_NODE_FAILED},
        {"send to the rest: 2 served, then 1125", MC_SEND_REST, true, ERR_NODE_FAILED},
        {"quiet refuse: nothing sent, nothing raised", MC_REFUSE | MC_QUIET, false, 0},
        {"quiet send to the rest: 2 served, nothing raised", MC_SEND_REST | MC_QUIET, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint16_t list[] = {2, 3};
        int err = -1;
        auto q = serve2([&] { mc_call(list, 2, 48, c.policy, [](MsgBuff*&) {}); }, B(8), &err);
        EXPECT_EQ(!q.empty(), c.sent);
        EXPECT_EQ(err, c.raised);
    }
    // the redo flush is quiet refuse: a dead listed node sends nothing and raises nothing
    uint16_t list[] = {2, 3};
    int err = -1;
    EXPECT_TRUE(serve2([&] { rmc_flush_xlog(list, 2); }, B(8), &err).empty());
    EXPECT_EQ(err, 0);
}

TEST_F(ManyNode, AnswersErrorsAndTheNodeWideMembers) {
    add_node3(NODE_STATE_DEAD);
    // code 1 goes to every live node but this one and the new node; payload u16 node
    int err = -1;
    auto q = serve2([] { rmc_notify_ib_connect(3); }, B(8), &err);
    ASSERT_EQ(q.size(), size_t(MSG_HDR_SIZE + 2));
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), 1);
    EXPECT_EQ(get_u16le(&q[48]), 3);
    EXPECT_EQ(err, 0);
    // nobody but the new node alive: nothing sent
    EXPECT_TRUE(serve2([] { rmc_notify_ib_connect(2); }, B(8), &err).empty());
    EXPECT_EQ(err, 0);
    // code 33 to every live node (this one handles its own part through the transport)
    q = serve2([] { rmc_flush_buffs(); }, B(8), &err);
    ASSERT_EQ(q.size(), size_t(MSG_HDR_SIZE));
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), 33);
    EXPECT_EQ(err, 0);
    // an error answer is raised on the caller with its level and number
    uint16_t two[] = {2};
    serve2([&] { mc_call(two, 1, 48, MC_REFUSE, [](MsgBuff*&) {}); }, B(), &err, ERR_LVL_ERROR, ERR_ADD_SPACE_FILE);
    EXPECT_EQ(err, ERR_ADD_SPACE_FILE);
    // ... and dropped by a quiet call
    serve2([&] { mc_call(two, 1, 48, MC_REFUSE | MC_QUIET, [](MsgBuff*&) {}); }, B(), &err, ERR_LVL_ERROR,
           ERR_ADD_SPACE_FILE);
    EXPECT_EQ(err, 0);
    // but not one above level 3
    serve2([&] { mc_call(two, 1, 48, MC_REFUSE | MC_QUIET, [](MsgBuff*&) {}); }, B(), &err, ERR_LVL_ABORT, 1);
    EXPECT_EQ(err, 1);
    // answers of a fixed size land per target in order
    uint8_t got[8] = {};
    B seven(8);
    seven[0] = 7;
    serve2([&] { mc_call(two, 1, 57, MC_REFUSE, [](MsgBuff*&) {}, got, 8); }, seven, &err);
    EXPECT_EQ(got[0], 7);
    // the handlers here answer empty: 8 zero bytes, 56 on the wire
    for (int code : {1, 33, 48}) {
        SCOPED_TRACE(code);
        auto r = ask1(code, code == 1 ? Bytes().u2(2).b : B());
        ASSERT_EQ(r.size(), size_t(MSG_HDR_SIZE + 8)) << "answered error " << err_number(r);
        EXPECT_EQ(r[MSG_OFF_TYPE], 46);
        EXPECT_EQ(get_u64le(&r[48]), 0u);
    }
    // a malformed code-1 request is answered with ERR_RPC_PARAM_BAD
    EXPECT_EQ(err_number(ask1(1, B())), ERR_RPC_PARAM_BAD);
    EXPECT_EQ(err_number(ask1(1, Bytes().u2(999).b)), ERR_RPC_PARAM_BAD);
}

TEST_F(ManyNode, RequestsFitOneBufferAndTextsAreCounted) {
    uint16_t two[] = {2};
    // a request past one buffer is refused whole: nobody receives a part of it
    std::string big(size_t(msg_data_size) + 10, 'x');
    int err = -1;
    EXPECT_TRUE(serve2([&] { mc_call(two, 1, 28, MC_REFUSE, [&](MsgBuff*& cur) { mc_put_text16(cur, big.c_str()); }); },
                       B(8), &err)
                    .empty());
    EXPECT_EQ(err, ERR_RPC_PARAM_BAD);
    // texts: null is count 0; "" is count 1 and the zero byte; i32 counts alike
    auto q = serve2([&] {
        mc_call(two, 1, 48, MC_REFUSE, [](MsgBuff*& cur) {
            mc_put_text16(cur, nullptr);
            mc_put_text16(cur, "");
            mc_put_text16(cur, "ab");
            mc_put_text32(cur, nullptr);
            mc_put_text32(cur, "");
        });
    }, B(8));
    EXPECT_EQ(B(q.begin() + 48, q.end()), Bytes().text16(nullptr).text16("").text16("ab").text32(nullptr).text32("").b);
    // reading back: a text must end with the zero byte it counts, inside the message
    struct Case {
        const char* what;
        B payload;
        int error;
        const char* text;
    };
    const Case cases[] = {
        {"null", Bytes().u2(0).b, 0, nullptr},
        {"empty", Bytes().text16("").b, 0, ""},
        {"text", Bytes().text16("/DATA/x").b, 0, "/DATA/x"},
        {"no zero byte", Bytes().u2(2).raw("ab", 2).b, ERR_RPC_PARAM_BAD, nullptr},
        {"count past the message", Bytes().u2(500).raw("ab", 3).b, ERR_RPC_PARAM_BAD, nullptr},
        {"no count", B(1), ERR_RPC_PARAM_BAD, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string got = "<null>";
        int e = on_thread([&] {
            MsgBuff* m = alloc_udp_lbuff(0);
            memcpy(msg_bytes(m) + MSG_HDR_SIZE, c.payload.data(), c.payload.size());
            msg_set_len(m, uint32_t(MSG_HDR_SIZE + c.payload.size()));
            msg_set_cursor(m, 0);
            try {
                char* s = mc_get_text16(m);
                if (s) got = s;
            } catch (OMEx&) {
                free_udp_buff(m);
                throw;
            }
            free_udp_buff(m);
        });
        EXPECT_EQ(e, c.error);
        if (!c.error) {
            EXPECT_EQ(got, c.text ? c.text : "<null>");
        }
    }
}

}  // namespace
