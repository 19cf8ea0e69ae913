// rrow_fixture.h: what the tests of remote row copies and key checks share: this node
// (1) holds real heap and index-organised stores and serves calls on one task worker; a
// scripted node 2 (a second transport with an inbox) asks it raw requests and answers
// this node's senders; node 3 is dead.
#pragma once
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <thread>
#include <vector>

#include "cluster/calls/remote_call.h"
#include "cluster/rows/rrow_copy.h"
#include "cluster/rows/rrow_keys.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/msg_dispatch.h"
#include "peer_fixture.h"
#include "storage/btree/btree.h"
#include "storage/heap_fixture.h"
#include "storage/iot/iot.h"
#include "storage/table/remote_row_seam.h"
#include "storage/table/table_row_seam.h"
#include "txn/trans/trans_hdr.h"
#include "txn/trans/trans_int.h"
#include "txn/trans/trans_proxy.h"
#include "types/charset.h"
#include "types/registry_setup.h"

namespace {

// Payload bytes in write order.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u1(uint8_t v) { return raw(&v, 1); }
    Bytes& u2(uint16_t v) { return raw(&v, 2); }
    Bytes& u4(uint32_t v) { return raw(&v, 4); }
    Bytes& u8(uint64_t v) { return raw(&v, 8); }
    Bytes& raw(const void* p, size_t n) {
        b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        return *this;
    }
    Bytes& hdr(const TransHdr& h) {
        uint8_t x[TRANS_HDR_LEN];
        trans_hdr_put(x, h);
        return raw(x, TRANS_HDR_LEN);
    }
};

inline std::vector<uint16_t> participants(TransCtl* c) {
    std::vector<uint16_t> v;
    for (XListLink* l = c->proxy_stubs.first(); l != &c->proxy_stubs; l = l->next)
        v.push_back(reinterpret_cast<ModiStub*>(l)->node);
    return v;
}

uint64_t rrow_rec_ids = 0;
uint64_t rrow_next_rid() { return ++rrow_rec_ids; }
uint8_t RROW_CHAR_KEY[1] = {TYPE_CHAR};

// Answers what the serving worker carries from the tasks it ran before: the position of
// its character set (0: none) and 1 when it works in a transaction other than its own.
constexpr int PROBE_CODE = 140;  // a one-node call code no operation uses
inline void worker_probe(MsgBuff*& req) {
    MsgBuff* reply = call_reply_begin(req);
    MsgBuff* cur = reply;
    Thd* t = _curr_thd;
    msg_put_i4(cur, t->db_charset ? int32_t(t->db_charset->position) : 0);
    msg_put_i4(cur, t->trans != t->own_trans ? 1 : 0);
    rfc_reply_send(reply);
}

struct RrowTest : HeapTest {
    ClusterFacts facts;
    uint16_t port1 = 0, port2 = 0;
    TaskPoolScope pool;
    TwoTransports tt;
    uint64_t cookie = 5000;
    uint64_t proxies = 7000;  // ids of node 2's transactions
    uint64_t (*saved_rid)() = nullptr;

    void start() override {
        HeapTest::start();
        ensure_type_registry();
        reg_iot_appliers();
        saved_rid = iot_alloc_rec_id;
        iot_alloc_rec_id = rrow_next_rid;
        ASSERT_TRUE(loopback_two_nodes(facts, port1, port2));
        clu_nodes[3].node_id = 3;
        clu_nodes[3].state = NODE_STATE_DEAD;
        max_node_num = clu_node_num = 3;
        pool.start(1);  // one worker: tests can see what a handler left on its thread
        install_msg_seams();
        install_call_handlers();
        install_rrow_copy();
        install_rrow_keys();
        rfc_set_handler(PROBE_CODE, worker_probe);
        tt.start();
    }
    void TearDown() override {
        tt.stop();
        pool.stop();
        for (int c = RFC_COPY_HEAP_VI; c <= RFC_IOT_CHK_FK; c++) rfc_set_handler(c, nullptr);
        rfc_set_handler(PROBE_CODE, nullptr);
        row_road_ops = &row_road_ops_default;
        remote_row_ops = &remote_row_ops_default;
        for (uint64_t id = 7001; id <= proxies; id++) abort_proxy_trans(2, id);
        bind_trans(own);
        iot_alloc_rec_id = saved_rid;
        facts.restore();
        HeapTest::TearDown();
    }

    // The header of a new transaction of node 2 at an isolation level: node 1 serves it
    // in a proxy of its own.
    TransHdr node2_trans(int iso = 1) { return TransHdr{++proxies, 0, 2, 0, 1, int16_t(iso), 1, 1}; }
    // The header naming a transaction of this node.
    static TransHdr local_trans(const TransCtl* c) { return TransHdr{c->trans_id, 0, 1, 0, c->cmd_id, 1, 0, 0}; }

    // Node 2 asks node 1 (code, payload); the reply (type 43) or error (44) it gets.
    std::vector<uint8_t> ask(int code, const Bytes& body) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = 42;
        put_u16le(p + MSG_OFF_CODE, uint16_t(code));
        put_u64le(p + MSG_OFF_COOKIE, ++cookie);
        if (!body.b.empty()) memcpy(p + MSG_HDR_SIZE, body.b.data(), body.b.size());
        msg_set_len(m, uint32_t(MSG_HDR_SIZE + body.b.size()));
        udp_comm_post(tt.b.c, 1, m);
        for (;;) {
            auto r = inbox2().next(-1, 10000);
            if (r.empty()) return r;
            if ((r[MSG_OFF_TYPE] == 43 || r[MSG_OFF_TYPE] == 44) && get_u64le(&r[MSG_OFF_COOKIE]) == cookie) return r;
        }
    }
    // The worker's character set and whether it is still in another transaction.
    std::pair<int, int> worker_state() {
        auto r = ask(PROBE_CODE, Bytes());
        if (r.size() != size_t(MSG_HDR_SIZE + 8)) return {-1, -1};
        return {int(get_u32le(&r[MSG_HDR_SIZE])), int(get_u32le(&r[MSG_HDR_SIZE + 4]))};
    }
    static int err_of(const std::vector<uint8_t>& r) { return r[MSG_OFF_TYPE] == 44 ? get_u16le(&r[34]) : 0; }
    static int err_level(const std::vector<uint8_t>& r) { return r[MSG_OFF_TYPE] == 44 ? get_u16le(&r[32]) : 0; }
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
        udp_comm_post(tt.b.c, 1, m);
    }
    // Runs send on a server thread bound to trans while node 2 answers its one request
    // (q gets the request); the error the sender ended with (0: none).
    int exchange(TransCtl* trans, std::function<void()> send, std::vector<uint8_t>& q, const std::vector<uint8_t>& reply,
                 int level = 0, int number = 0) {
        std::atomic<int> err{-1};
        std::thread t([&] {
            err = on_thread([&] {
                bind_trans(trans);
                struct Back {
                    ~Back() { bind_trans(nullptr); }
                } back;
                send();
            });
        });
        q = inbox2().next(42);
        EXPECT_FALSE(q.empty());
        if (!q.empty()) answer2(q, reply, level, number);
        t.join();
        return err;
    }

    // A search key of text values (NUL() for NULL), in curr_mem().
    static Key* text_key(const std::vector<std::string>& vals) {
        int n = int(vals.size());
        auto* k = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(n))));
        k->col_num = n;
        for (int i = 0; i < n; i++) {
            k->cols[i].type_id = TYPE_CHAR;
            if (vals[size_t(i)] == NUL()) var_set_null(&k->cols[i].val);
            else var_set_bytes(&k->cols[i].val, vals[size_t(i)].data(), uint32_t(vals[size_t(i)].size()));
        }
        return k;
    }
    // An index-organised row of text columns (the first is the key) into let s.
    ROWID iot_insert(Store* s, const std::vector<std::string>& vals) {
        BRow* r = make_iot_row(curr_mem(), record(vals));
        ROWID id{};
        EXPECT_EQ(insert_iot_row(s, r, RROW_CHAR_KEY, 1, id, 0), 0);
        return id;
    }
    // Columns of an index-organised row image.
    static std::vector<std::string> iot_cols(const uint8_t* p, int len) {
        std::vector<std::string> out;
        const SRow* sr = reinterpret_cast<const SRow*>(p + IOT_ROW_HEAD);
        int n = srow_col_count(sr, len - IOT_ROW_HEAD);
        for (int i = 0; i < n; i++) {
            const uint8_t* d;
            int l;
            int r = srow_get_col(sr, len - IOT_ROW_HEAD, i, &d, &l);
            out.push_back(r == 0 ? NUL() : std::string(reinterpret_cast<const char*>(d), size_t(l)));
        }
        return out;
    }
};

}  // namespace
