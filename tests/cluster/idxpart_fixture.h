// idxpart_fixture.h: what the index-part tests share: this node (1) with a real
// transport, task workers and real lets on a scratch tablespace (or, over another
// storage fixture, an index on real global stores), a scripted node 2 (a second
// transport whose messages land in an inbox) and a dead node 3; payload builders and
// node 2's side of a one-node call.
#pragma once
#include <gtest/gtest.h>

#include <string.h>

#include "cluster/calls/remote_call.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/indexes/idx_streams.h"
#include "cluster/indexes/idxpart_calls.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/msg_dispatch.h"
#include "peer_fixture.h"
#include "storage/let/idxlet_clu.h"
#include "storage/btree_fixture.h"

namespace {

// Payload bytes in write order.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u1(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Bytes& u2(uint16_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
        return *this;
    }
    Bytes& u4(uint32_t v) {
        for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Bytes& u8(uint64_t v) {
        for (int i = 0; i < 8; i++) b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Bytes& raw(const void* p, size_t n) {
        b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        return *this;
    }
    Bytes& data(const void* p, size_t n) { return u2(uint16_t(n)).raw(p, n); }
};

// The facts of a two-node cluster on loopback (this node 1, node 2 scripted, node 3 dead).
struct TwoNodeFacts : UdpTest {
    void TestBody() override {}
};

// The wire on top of a storage fixture Base (real lets, or an index over real global
// stores).
template <class Base>
struct IdxPartWire : Base {
    TwoNodeFacts facts2;
    TwoTransports wire;
    TaskPoolScope pool;
    uint64_t cookie = 1000;

    void SetUp() override {
        Base::SetUp();
        facts2.SetUp();
        max_msg_size = 8192;
        CluNode& e = clu_nodes[3];
        e.node_id = 3;
        e.state = NODE_STATE_DEAD;
        max_node_num = clu_node_num = 3;
        pool.start(3);
        install_msg_seams();
        install_call_handlers();
        install_rpc_pipes();
        install_idxpart_calls();
        install_idx_streams();
        wire.start();
    }
    void TearDown() override {
        wire.stop();
        pool.stop();
        for (int t = 38; t <= 50; t++) msg_set_handler(t, nullptr);
        for (int c = 1; c <= RFC_CODE_MAX; c++) rfc_set_handler(c, nullptr);
        for (int v = 1; v <= RPC_SVC_MAX; v++) rpc_set_service(v, nullptr);
        idxlet_clu_ops = &idxlet_clu_ops_default;
        facts2.TearDown();
        Base::TearDown();
    }
    static std::vector<uint8_t> next2(int type, int ms = 3000) { return inbox2().next(type, ms); }
    static std::vector<uint8_t> payload(const std::vector<uint8_t>& m) {
        return {m.begin() + MSG_HDR_SIZE, m.begin() + get_u32le(&m[MSG_OFF_LEN])};
    }
    // Node 2's answer to call q: the reply payload, or an error (level, number).
    void answer2(const std::vector<uint8_t>& q, const std::vector<uint8_t>& body, int level = 0, int number = 0) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = uint8_t(level ? 44 : 43);
        memcpy(p + MSG_OFF_CODE, &q[MSG_OFF_CODE], 8);
        memcpy(p + MSG_OFF_COOKIE, &q[MSG_OFF_COOKIE], 8);
        if (level) {
            put_u16le(p + 32, uint16_t(level));
            put_u16le(p + 34, uint16_t(number));
        }
        if (!body.empty()) memcpy(p + MSG_HDR_SIZE, body.data(), body.size());
        msg_set_len(m, uint32_t(MSG_HDR_SIZE + body.size()));
        udp_comm_post(wire.b.c, 1, m);
    }
    // Node 2 asks node 1 (code, payload); the reply (type 43) or error (44) it gets.
    std::vector<uint8_t> ask(int code, const Bytes& body) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = 42;
        put_u16le(p + MSG_OFF_CODE, uint16_t(code));
        put_u64le(p + MSG_OFF_COOKIE, ++cookie);
        memcpy(p + MSG_HDR_SIZE, body.b.data(), body.b.size());
        msg_set_len(m, uint32_t(MSG_HDR_SIZE + body.b.size()));
        udp_comm_post(wire.b.c, 1, m);
        for (;;) {
            auto r = next2(-1, 10000);
            if (r.empty()) return r;
            if ((r[MSG_OFF_TYPE] == 43 || r[MSG_OFF_TYPE] == 44) && get_u64le(&r[MSG_OFF_COOKIE]) == cookie) return r;
        }
    }
    static int err_of(const std::vector<uint8_t>& r) { return r[MSG_OFF_TYPE] == 44 ? get_u16le(&r[34]) : 0; }
    static int err_level(const std::vector<uint8_t>& r) { return r[MSG_OFF_TYPE] == 44 ? get_u16le(&r[32]) : 0; }
    static int32_t i4_of(const std::vector<uint8_t>& r) { return int32_t(get_u32le(&r[MSG_HDR_SIZE])); }

    // Runs the sender on a server thread while node 2 answers its one request; checks
    // the request's code and payload; the error the sender ended with (0: none).
    int exchange(std::function<void()> send, int code, const std::vector<uint8_t>& want,
                 const std::vector<uint8_t>& reply, int level = 0, int number = 0) {
        std::atomic<int> err{-1};
        std::thread t([&] { err = on_thread(send); });
        auto q = next2(42);
        EXPECT_FALSE(q.empty());
        if (!q.empty()) {
            EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), code);
            EXPECT_EQ(payload(q), want);
            answer2(q, reply, level, number);
        }
        t.join();
        return err;
    }
};
using IdxPartTest = IdxPartWire<BtTest>;

// Streams that storage opens to node 2 are served by this node's receiver (point
// stream_open at open_via_1, real_ops at the table it replaces); the nodes asked are
// recorded.
const IdxletCluOps* real_ops = nullptr;
std::vector<int> stream_nodes;
inline LetStream* open_via_1(int kind, int node, uint32_t sto, int k, bool log) {
    stream_nodes.push_back(node);
    return real_ops->stream_open(kind, node == 2 ? 1 : node, sto, k, log);
}

}  // namespace
