// many_node_fixture.h: what the tests of the many-node and job-queue calls share: nodes
// 1 (this node) and 2 (scripted) on loopback with task workers serving node 1, node 2's
// answers to this node's requests (data or error), and node 2's requests to this node
// with the answer they got. Base is the test's own fixture (storage, mounts...).
#pragma once
#include <functional>
#include <vector>

#include "cluster/calls/many_node.h"
#include "cluster/calls/remote_call.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/services/cat_calls.h"
#include "cluster/services/job_calls.h"
#include "cluster/services/many_node_notices.h"
#include "cluster/services/space_calls.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/msg_dispatch.h"
#include "core/byte_order.h"
#include "peer_fixture.h"
#include "pl/job/job_catalog.h"
#include "stmt/ddl/ddl.h"
#include "storage/let/let_notice.h"

// The node table of UdpTest (1 and 2 alive on loopback) as a part of another fixture.
struct NetPart : UdpTest {
    void TestBody() override {}
};

template <class Base = ::testing::Test>
struct PeerCalls : Base {
    NetPart net;
    TwoTransports wire;
    TaskPoolScope pool;
    void SetUp() override {
        Base::SetUp();
        net.SetUp();
        max_msg_size = 8192;
        msg_data_size = max_msg_size - 200;
        masters[0] = {1, 0};
        master_grp_num = 1;
        pool.start(2);
        install_msg_seams();
        install_call_handlers();
        install_rpc_pipes();
        install_many_node_calls();
        install_space_calls();
        install_cat_calls();
        install_job_calls();
        install_notice_calls();
        node2_entry = clu_nodes[2];  // before the transports write its live cells
        wire.start();
    }
    void TearDown() override {
        wire.stop();
        pool.stop();
        for (int t = 38; t <= 47; t++) msg_set_handler(t, nullptr);
        for (int c = 0; c <= RMC_CODE_MAX; c++) rmc_set_handler(c, nullptr);
        for (int c = 1; c <= RFC_CODE_MAX; c++) rfc_set_handler(c, nullptr);
        // the seams the install pointed at the senders go back to their defaults
        dir_call_ops = &dir_call_ops_default;
        space_call_ops = &space_call_ops_default;
        job_queue_call_ops = &job_queue_call_ops_default;
        let_notice_ops = &let_notice_ops_default;
        net.TearDown();
        Base::TearDown();
    }
    // A third entry of the node table, alive or not: node 2's entry as set up, since the
    // transports' readers change its gate and beat cells while the test runs.
    static inline CluNode node2_entry{};
    static void add_node3(int state) {
        clu_nodes[3] = node2_entry;
        clu_nodes[3].node_id = 3;
        clu_nodes[3].state = state;
        max_node_num = clu_node_num = 3;
    }
    // Node 2's answer to request q (type 45 or 42): its payload, or an error (level,
    // number) when level is not 0.
    void answer2(const std::vector<uint8_t>& q, const std::vector<uint8_t>& payload, int level = 0, int number = 0) {
        const bool many = q[MSG_OFF_TYPE] == 45;
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = uint8_t(level ? (many ? 47 : 44) : (many ? 46 : 43));
        p[MSG_OFF_TAG] = q[MSG_OFF_TAG];
        memcpy(p + MSG_OFF_CODE, &q[MSG_OFF_CODE], 8);
        memcpy(p + MSG_OFF_COOKIE, &q[MSG_OFF_COOKIE], 8);
        uint32_t n = level ? 0 : uint32_t(payload.size());
        if (n) memcpy(p + MSG_HDR_SIZE, payload.data(), n);
        if (level) {
            put_u16le(p + 32, uint16_t(level));
            put_u16le(p + 34, uint16_t(number));
        }
        msg_set_len(m, MSG_HDR_SIZE + n);
        udp_comm_post(wire.b.c, 1, m);
    }
    // Runs f on a server thread while node 2 answers the one request of type (45 many-
    // node, 42 one-node) it gets; the request's bytes (empty when none came). *err gets
    // what f raised (0: nothing).
    std::vector<uint8_t> serve2(const std::function<void()>& f, const std::vector<uint8_t>& answer, int* err = nullptr,
                                int level = 0, int number = 0, int type = 45) {
        std::vector<uint8_t> q;
        int e = -1;
        std::atomic<bool> done{false};
        std::thread t([&] {
            e = on_thread(f);
            done = true;
        });
        // until the request comes, or the call ended without sending one
        for (int i = 0; i < 400 && q.empty(); i++) {
            bool ended = done;
            q = inbox2().next(type, 5);
            if (ended) break;
        }
        if (!q.empty()) answer2(q, answer, level, number);
        t.join();
        if (err) *err = e;
        return q;
    }
    // Node 2 asks this node: a request of type (45 or 42) with code and payload; the
    // answer it gets (type 46/43, or 47/44 with level and number at 32 and 34).
    // tag: the many-node target's tag (the unit a per-unit call addresses).
    std::vector<uint8_t> ask1(int code, const std::vector<uint8_t>& payload, int type = 45, int tag = 0) {
        static uint64_t cookie = 100;
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = uint8_t(type);
        p[MSG_OFF_TAG] = uint8_t(tag);
        put_u16le(p + MSG_OFF_CODE, uint16_t(code));
        put_u64le(p + MSG_OFF_COOKIE, ++cookie);
        if (!payload.empty()) memcpy(p + MSG_HDR_SIZE, payload.data(), payload.size());
        msg_set_len(m, uint32_t(MSG_HDR_SIZE + payload.size()));
        udp_comm_post(wire.b.c, 1, m);
        for (int i = 0; i < 100; i++) {
            auto r = inbox2().next(-1, 100);
            if (!r.empty() && r[MSG_OFF_TYPE] != type) return r;
        }
        return {};
    }
    // Node 2 asks this node's many-node handler of code; it must answer error (0: the
    // empty answer of 8 zero bytes).
    void expect_answer(int code, const std::vector<uint8_t>& payload, int error) {
        auto r = ask1(code, payload);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(err_number(r), error);
        if (!error) {
            EXPECT_EQ(r.size(), size_t(MSG_HDR_SIZE + 8));
        }
    }
    static int err_number(const std::vector<uint8_t>& r) {
        return r.size() >= MSG_HDR_SIZE && (r[MSG_OFF_TYPE] == 47 || r[MSG_OFF_TYPE] == 44) ? get_u16le(&r[34]) : 0;
    }
};

// Payload builders: little-endian values and counted texts as the family writes them.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& i4(int32_t v) {
        uint8_t x[4];
        put_u32le(x, uint32_t(v));
        b.insert(b.end(), x, x + 4);
        return *this;
    }
    Bytes& u2(uint16_t v) {
        uint8_t x[2];
        put_u16le(x, v);
        b.insert(b.end(), x, x + 2);
        return *this;
    }
    Bytes& u8(uint64_t v) {
        uint8_t x[8];
        put_u64le(x, v);
        b.insert(b.end(), x, x + 8);
        return *this;
    }
    Bytes& u1(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Bytes& raw(const void* p, size_t n) {
        b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        return *this;
    }
    Bytes& text16(const char* s) {
        if (!s) return u2(0);
        u2(uint16_t(strlen(s) + 1));
        return raw(s, strlen(s) + 1);
    }
    Bytes& text32(const char* s) {
        if (!s) return i4(0);
        i4(int32_t(strlen(s) + 1));
        return raw(s, strlen(s) + 1);
    }
};
