// test_gstore_calls.cpp: the global-store registry calls and the store calls between two
// nodes on loopback: what each sender writes and how it reads a scripted answer of node
// 2 (errors, dead targets, the backup master's ids), and this node's handlers answering
// requests node 2 sends, over real system, GSYS and data spaces: the group master's
// create with its copy to the backup, the backup's appliers, the holding node's store
// operations, a node still starting, and malformed requests.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <tuple>

#include "cluster/stores/gstore_calls.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/calls/remote_call.h"
#include "cluster/stores/store_calls.h"
#include "cluster/cluster_init.h"
#include "peer_fixture.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/gstore/gstore_notice.h"
#include "storage/store/gstore_seam.h"
#include "storage/space/space_boot.h"
#include "storage/space_fixture.h"
#include "storage/store_fixture.h"
#include "storage/storage_init.h"
#include "txn/txn_init.h"

namespace {

// Payload bytes in write order (little-endian).
struct Bytes {
    // The writers below append to this vector and return the object, so a payload is built as one
    // chain such as Bytes().u4(201).u2(3).v. That chain gives six bytes: C9 00 00 00 03 00. They
    // change the object in place, so a named Bytes must be copied first if its prefix is to be
    // used again.
    std::vector<uint8_t> v;
    Bytes& u1(uint8_t x) {
        v.push_back(x);
        return *this;
    }
    // Shifts the low byte out first, so the result does not depend on the host's byte order:
    // u2(0x0102) appends 02 and then 01. u4 and u8 work the same way over 4 and 8 bytes.
    Bytes& u2(uint16_t x) {
        for (int i = 0; i < 2; i++) v.push_back(uint8_t(x >> (8 * i)));
        return *this;
    }
    Bytes& u4(uint32_t x) {
        for (int i = 0; i < 4; i++) v.push_back(uint8_t(x >> (8 * i)));
        return *this;
    }
    Bytes& u8(uint64_t x) {
        for (int i = 0; i < 8; i++) v.push_back(uint8_t(x >> (8 * i)));
        return *this;
    }
    // Encodes the record and then writes DUP_MASK over the eight bytes at offset 48, which is
    // where decode_rec reads it back. The two must keep the same offset, or masks would be lost
    // between a scripted answer and the checks on it.
    Bytes& rec(const GStore& g) {
        uint8_t b[GSTO_REC_SIZE];
        gstore_encode(g, b);
        put_u64le(b + 48, g.DUP_MASK);
        v.insert(v.end(), b, b + GSTO_REC_SIZE);
        return *this;
    }
    // As rec, but a store's mask lies at offset 64. The holding node's test reads its answer by
    // the same layout: the store number at 0, the global store's number at 16 and the mask at 64.
    Bytes& store(const Store& s) {
        uint8_t b[STORE_REC_SIZE];
        store_encode(&s, b);
        put_u64le(b + 64, s.DUP_MASK);
        v.insert(v.end(), b, b + STORE_REC_SIZE);
        return *this;
    }
};

// Builds a record whose single copy is store 40 on node 2. With copies 0 the node and store
// numbers stay filled in but the copy count is 0, which is how the tests make a record that exists
// and is not in use. DUP_MASK 0x4 is the bit of node 3, as node n has bit n - 1: 1 << (3 - 1) = 4.
GStore record(uint32_t n, int copies = 1, uint64_t lsn = 3) {
    GStore g = {};
    g.GSTO_NO = n;
    g.HEAD_TAIL_NO = n;
    gsto_set_key(g, uint64_t(5) << 32 | 77);
    gsto_set_head(g, true);
    gsto_set_store_num(g, copies);
    if (copies) gsto_set_state(g, 0, GSTA_MAJOR);
    g.NODE_ID[0] = 2;
    g.STORE_NO[0] = 40;
    g.DUP_MASK = 0x4;
    g.LSN = lsn;
    return g;
}

// The reverse of Bytes::rec. The mask is taken from offset 48 separately after the decoding, so p
// must point at a full record; the tests check the size of an answer or request before most of
// these calls.
GStore decode_rec(const uint8_t* p) {
    GStore g;
    gstore_decode(p, g);
    g.DUP_MASK = get_u64le(p + 48);
    return g;
}

// The same value that record() puts in its key. The backup test compares the key of a record made
// there with this constant, so the two expressions have to change together.
constexpr uint64_t KEY = uint64_t(5) << 32 | 77;

// Nodes 1 (this one) and 2 (a second transport whose inbox the test reads) alive on
// loopback, group 1 mastered by node 1 with node 2 its backup, and this node's system,
// GSYS and data spaces with the global-store table of a fresh instance.
struct GStoreCalls : SpaceTest {
    // Filled at the start of SetUp, before the node table, gate and master settings are
    // overwritten, and put back near the end of TearDown, so that tests of other fixtures in the
    // same process find the values they had.
    ClusterFacts facts;
    TwoTransports wire;
    TaskPoolScope pool;
    ServerThreads servers;
    std::thread wb;
    // Member initialisers run when the fixture is constructed, before SetUp installs the call
    // handlers, so this pointer and the stage below are the values from before the test. saved_wt
    // is different: it is filled in SetUp just before the flag is changed.
    const GStoreCluOps* saved_ops = gstore_clu_ops;
    int saved_stage = my_proc_stage, saved_wt = 0;
    // call_from_2 raises it before use, so the first request carries 0x101. Since the answer must
    // bring the same number back, a late answer to an earlier request is not taken for the current
    // one.
    uint64_t cookie = 0x100;

    void SetUp() override {
        SpaceTest::SetUp();
        // Has to come before the memset of clu_nodes and the assignments after it, since TearDown
        // restores from this snapshot.
        facts.save();
        // the handlers lock the registry's groups in the worker's own transaction, as in
        // the server, whose boot makes the lock table
        init_lock_mgr(256);
        init_msg_pools();
        uint16_t port1 = free_gate_port();
        // Chosen with port1 excluded: both transports live in this process on the loopback
        // address, and equal ports would leave the two nodes without separate gates.
        uint16_t port2 = gate_port_apart({port1});
        ASSERT_TRUE(port1 && port2);
        // Entries other than 1 and 2 stay zero, so node 3, which several tests name, is not alive.
        // The mirror test depends on this when it counts the copies that changes go to.
        memset(clu_nodes, 0, sizeof clu_nodes);
        for (int n = 1; n <= 2; n++) {
            CluNode& e = clu_nodes[n];
            e.node_id = n;
            e.state = NODE_STATE_ALIVE;
            e.gates[0].ip = loopback();
            // The gate's port is kept in network byte order, hence htons; the address from
            // loopback() is stored as it comes.
            e.gates[0].port = htons(n == 1 ? port1 : port2);
            e.gates[0].is_active = 1;
        }
        clu_nodes[1].bits = NODE_STORE_SERVER | NODE_STORAGE;  // copies are placed on this node only
        max_node_num = clu_node_num = 2;
        my_node_id = 1;
        msg_gate_num = 1;
        msg_have_crc = 0;
        max_msg_size = 8192;
        master_grp_num = 1;
        // Node 1 is the master of the single group and node 2 its backup. Tests that need node 2
        // as the master set {2, 1} themselves, and those that go on to use the usual roles
        // afterwards put {1, 2} back.
        masters[0] = {1, 2};
        mirror_nid = 2;
        // Store creation and the store change number are held back while the stage is 1, as the
        // test of the starting node shows. With 2 from the outset the other tests get their
        // answers at once.
        my_proc_stage = 2;
        pool.start(3);
        // The handlers are installed before wire.start, so the first message to arrive already
        // finds its handler in place.
        install_msg_seams();
        install_call_handlers();
        install_gstore_calls();
        wire.start();

        wb = start_sync_wb();
        saved_wt = g_cata_write_through;
        g_cata_write_through = 0;
        // The spaces are made before the store tables and managers are set up, and
        // sys_init_gstores comes last. The resulting table is fresh: control record 1 has NEXT_NO
        // 201, so the first global store created in a test gets number 201 and leaves 202 as the
        // next free one.
        create_gsys_spaces();
        ASSERT_NE(make_sys_space(), nullptr);
        ASSERT_NE(make("D1", {{"/DATA/D1.DBF", 16, -1, 4}}), nullptr);
        reset_store_tables();
        init_stores();
        init_tmp_store_mgr();
        init_gstore_mgr();
        init_tmp_gstore_mgr();
        init_sys_cooperation();
        sys_init_gstores();
    }
    void TearDown() override {
        // The order goes from users to what they use: server threads end while the transport can
        // still carry their calls, then the transport and the task pool stop, and the handlers are
        // cleared after that, when no message can reach them.
        servers.join();
        wire.stop();
        pool.stop();
        for (int t = 42; t <= 47; t++) msg_set_handler(t, nullptr);
        for (int c = 1; c <= RFC_CODE_MAX; c++) rfc_set_handler(c, nullptr);
        // Tells the call layer that both nodes are dead, the same step with which the registration
        // test ends a call that is still waiting, so that state about these nodes is not carried
        // into the next test.
        for (uint16_t n : {1, 2}) rfc_on_node_dead(n);
        gstore_clu_ops = saved_ops;
        my_proc_stage = saved_stage;
        stop_sync_wb(wb);
        reset_store_tables();
        g_cata_write_through = saved_wt;
        facts.restore();
        SpaceTest::TearDown();
    }

    // ---- node 2 as the called node
    static std::vector<uint8_t> next_request(int ms = 3000) { return inbox2().next(42, ms); }
    // Answers request q as node 2 would. The eight bytes from the code and the cookie are copied
    // from the request, since the waiting call is found by them. The level alone decides the kind:
    // answer(q, {}, 3, 1144) sends type 44 with 3 at offset 32 and 1144 at offset 34, while level
    // 0 sends type 43 whatever the number is.
    void answer(const std::vector<uint8_t>& q, const std::vector<uint8_t>& payload, int level = 0, int number = 0) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = uint8_t(level ? 44 : 43);
        memcpy(p + MSG_OFF_CODE, &q[MSG_OFF_CODE], 8);
        memcpy(p + MSG_OFF_COOKIE, &q[MSG_OFF_COOKIE], 8);
        if (level) {
            put_u16le(p + 32, uint16_t(level));
            put_u16le(p + 34, uint16_t(number));
        }
        if (!payload.empty()) memcpy(p + MSG_HDR_SIZE, payload.data(), payload.size());
        msg_set_len(m, uint32_t(MSG_HDR_SIZE + payload.size()));
        udp_comm_post(wire.b.c, 1, m);
    }
    // The message must hold at least a full header, because the range starts MSG_HDR_SIZE bytes
    // in. An empty vector, which is what the inbox gives after a timeout, has to be ruled out by
    // the caller first.
    static std::vector<uint8_t> payload_of(const std::vector<uint8_t>& q) {
        return std::vector<uint8_t>(q.begin() + MSG_HDR_SIZE, q.end());
    }

    // ---- node 2 as the caller: a request, then the answer (type 43 or 44); requests
    // this node sends meanwhile are answered empty and their codes kept in asked.
    struct Answer {
        // Type 0 means that no message came within the wait. Level and number are filled for type
        // 44 and stay 0 for type 43, so a test that looks at the number also learns that the
        // request was refused.
        int type = 0, level = 0, number = 0;
        std::vector<uint8_t> payload;
    };
    // Requests pile up here over several calls, in the order node 2 received them. call_from_2
    // does not empty the list, so a test clears it before it counts or indexes what the next
    // request causes.
    std::vector<std::vector<uint8_t>> asked;
    using Script = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& request)>;
    // Plays both sides of node 2 on the test thread. A handler here may call node 2 before it
    // answers, for example to copy a new record to the backup, and would wait for that answer; so
    // the loop serves such requests, through script when one is given, until the answer with the
    // current cookie arrives. The 5 seconds apply to each wait for a message and not to the whole
    // call.
    Answer call_from_2(int code, const std::vector<uint8_t>& args, Script script = nullptr) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = 42;
        put_u16le(p + MSG_OFF_CODE, uint16_t(code));
        put_u64le(p + MSG_OFF_COOKIE, ++cookie);
        if (!args.empty()) memcpy(p + MSG_HDR_SIZE, args.data(), args.size());
        msg_set_len(m, uint32_t(MSG_HDR_SIZE + args.size()));
        udp_comm_post(wire.b.c, 1, m);
        for (;;) {
            auto d = inbox2().next(-1, 5000);
            if (d.empty()) return {};
            int t = d[MSG_OFF_TYPE];
            if (t == 42) {
                // Stored before it is answered, and the answer is what lets the handler go on. By
                // the time the final answer arrives, asked therefore holds the requests that came
                // before it.
                asked.push_back(d);
                answer(d, script ? script(d) : std::vector<uint8_t>{});
                continue;
            }
            // Anything that is neither an answer nor an error for the current cookie is skipped
            // and the wait starts anew.
            if ((t != 43 && t != 44) || get_u64le(&d[MSG_OFF_COOKIE]) != cookie) continue;
            Answer a;
            a.type = t;
            if (t == 44) {
                a.level = get_u16le(&d[32]);
                a.number = get_u16le(&d[34]);
            }
            a.payload = payload_of(d);
            return a;
        }
    }
    // Runs f on a server thread and waits for its end; the number it raised (0 none).
    int on_server(std::function<void()> f, std::function<void()> meanwhile = nullptr) {
        Outcome o;
        servers.run(o, std::move(f));
        // f usually blocks in a call to node 2, so the test thread has to script the answer while
        // f is still running. An ASSERT that fails inside meanwhile leaves just that lambda; the
        // wait and the join below still happen, which matters because the thread writes its result
        // into the local o.
        if (meanwhile) meanwhile();
        EXPECT_TRUE(eventually([&] { return o.done.load(); }));
        servers.join();
        return o.number;
    }
};

// Each case runs one sender on a server thread while the test thread reads the request as node 2,
// compares code and payload with the expected bytes and sends the reply. Where a sender returns
// several things, the case packs them into one 64-bit number so that a single comparison covers
// them.
TEST_F(GStoreCalls, SendersWriteTheirRequestsAndReadTheirAnswers) {
    masters[0] = {2, 1};  // node 2 masters the group: the duplicate calls find it there
    GStore r206 = record(206), r401 = record(401);
    // The fields that the store record case adds up. LSN and GSTO_NO give 12345 + 201 = 12546 and
    // the mask 0x5, nodes 1 and 3, is shifted up by 40 bits, so a field lost in decoding changes
    // the sum.
    Store st = {};
    st.STORE_NO = 17;
    st.GSTO_NO = 201;
    st.SPACE_ID = 3;
    st.LSN = 12345;
    st.DUP_MASK = 0x5;
    // Three nodes and their three store numbers, matched by position. On the wire each list is
    // preceded by its length in bytes and not in entries: 3 * 2 = 6 for the nodes and 3 * 4 = 12
    // for the stores.
    uint16_t nodes[3] = {1, 2, 3};
    uint32_t stos[3] = {10, 11, 12};
    struct Case {
        const char* what;
        int code;
        std::function<uint64_t()> call;
        std::vector<uint8_t> request;  // without the operation id of a registration
        std::vector<uint8_t> reply;
        uint64_t result;
        bool id_at_end = false;  // a registration: its id ends the request and is the result
    };
    // Shared by the cases that read a record. The lambdas hold references to them and run later,
    // in the loop, so both must live as long as the case table.
    GStore out;
    Store sout;
    std::vector<Case> cases = {
        {"init", 22, [&] { rfc_init_gstore(2, KEY, 301, 2, 4); return uint64_t(0); },
         Bytes().u8(KEY).u4(301).u4(2).u4(4).v, {}, 0},
        {"create", 23, [&] { return uint64_t(rfc_create_gstore(2, KEY, 1, 0, 2, 5)); },
         Bytes().u8(KEY).u4(1).u4(0).u4(2).u4(5).v, Bytes().rec(r401).u4(401).v, 401},
        {"append", 24, [&] { rfc_append_gstore(2, 201, 205, out); return uint64_t(out.GSTO_NO); },
         Bytes().u4(201).u4(205).v, Bytes().rec(r206).v, 206},
        {"append import", 25, [&] { rfc_append_imp_gstore(2, 201, out); return uint64_t(out.GSTO_NO); },
         Bytes().u4(201).v, Bytes().rec(r206).v, 206},
        {"drop", 26, [&] { rfc_drop_gstores(2, 201, KEY); return uint64_t(0); }, Bytes().u4(201).u8(KEY).v, {}, 0},
        {"drop duplicates", 27, [&] { rfc_drop_gstores_dup(2, 201); return uint64_t(0); }, Bytes().u4(201).v, {}, 0},
        {"truncate", 28, [&] { rfc_trunc_gstores(2, 201); return uint64_t(0); }, Bytes().u4(201).v, {}, 0},
        {"get", 30, [&] { rfc_get_gstore(2, 206, out); return out.DUP_MASK << 32 | out.GSTO_NO; }, Bytes().u4(206).v,
         Bytes().rec(r206).v, uint64_t(0x4) << 32 | 206},
        {"get again", 38, [&] { rfc_reget_gstore(2, 206, out); return uint64_t(out.LSN); }, Bytes().u4(206).v,
         Bytes().rec(r206).v, 3},
        {"build duplicate", 31, [&] { return uint64_t(rfc_build_gstore_dup(201, 3)); }, Bytes().u4(201).u2(3).v,
         Bytes().u1(1).v, 1},
        {"remove duplicate", 32, [&] { return uint64_t(rfc_remove_gstore_dup(201, 3)); }, Bytes().u4(201).u2(3).v,
         Bytes().u1(0).v, 0},
        {"check used", 37, [&] { return uint64_t(rfc_check_store_used(2, 201, 9)); }, Bytes().u4(201).u4(9).v,
         Bytes().u4(1).v, 1},
        {"encryptor", 127, [&] { rfc_encry_gstores(2, 201, 3); return uint64_t(0); }, Bytes().u4(201).u4(3).v, {}, 0},
        {"register append", 1,
         [&] { return uint64_t(rfc_reg_append_gstore(record(1), record(201), record(205), r206)); },
         Bytes().rec(record(1)).rec(record(201)).rec(record(205)).rec(r206).v, {}, 0, true},
        {"register drop", 2, [&] { return uint64_t(rfc_reg_drop_gstore(record(201), r206)); },
         Bytes().rec(record(201)).rec(r206).v, {}, 0, true},
        {"register truncate", 3, [&] { return uint64_t(rfc_reg_trunc_gstore(r206)); }, Bytes().rec(r206).v, {}, 0, true},
        {"register modify", 4, [&] { return uint64_t(rfc_reg_modify_gstore(r206)); }, Bytes().rec(r206).v, {}, 0, true},
        {"re-register", 5, [&] { rfc_rereg_modify_gstore(7, r206); return uint64_t(0); }, Bytes().rec(r206).u4(7).v, {},
         0},
        {"unregister", 6, [&] { rfc_unreg_sys_oper(7); return uint64_t(0); }, Bytes().u4(7).v, {}, 0},
        {"copy create", 33, [&] { rfc_sync_create_gstore(record(1), r206); return uint64_t(0); },
         Bytes().rec(record(1)).rec(r206).v, {}, 0},
        {"copy drop", 34, [&] { rfc_sync_drop_gstores(201); return uint64_t(0); }, Bytes().u4(201).v, {}, 0},
        {"copy save", 35, [&] { rfc_sync_save_gstore(r206); return uint64_t(0); }, Bytes().rec(r206).v, {}, 0},
        {"copy duplicate mask", 36, [&] { rfc_sync_dupli_gstore(201, 0x30); return uint64_t(0); },
         Bytes().u4(201).u8(0x30).v, {}, 0},
        {"copy encryptor", 128, [&] { rfc_sync_encry_gstores(201, 4); return uint64_t(0); }, Bytes().u4(201).u4(4).v,
         {}, 0},
        {"restart check", 130, [&] { return rfc_get_free_gstore_lsn(2, 1); }, Bytes().u4(1).v, Bytes().u8(987654321).v,
         987654321},
        {"delayed store drop", 29, [&] { rfc_delay_drop_store(2, 17); return uint64_t(0); }, Bytes().u4(17).v, {}, 0},
        {"create store", 39, [&] { return uint64_t(rfc_create_store(2, 201, 0, 1, 2)); },
         Bytes().u4(201).u4(0).u4(1).u4(2).v, Bytes().u4(17).v, 17},
        {"drop store", 40, [&] { rfc_drop_store(2, 17); return uint64_t(0); }, Bytes().u4(17).v, {}, 0},
        {"zero store", 41, [&] { rfc_zero_store(2, 17); return uint64_t(0); }, Bytes().u4(17).v, {}, 0},
        {"store change number", 42, [&] { return rfc_get_store_lsn(2, 17); }, Bytes().u4(17).v, Bytes().u8(99).v, 99},
        {"store state", 43, [&] { rfc_set_store_state(2, 17, 2); return uint64_t(0); }, Bytes().u4(17).u4(2).v, {}, 0},
        {"store mirrors", 44, [&] { return uint64_t(rfc_set_store_mirror(2, 17, 0x19, nodes, stos, 0x6)); },
         Bytes().u4(17).u4(0x19).u2(6).u2(1).u2(2).u2(3).u2(12).u4(10).u4(11).u4(12).u8(0x6).v, {}, 1},
        {"replicate", 45,
         [&] {
             // Starts at -1 so that a call which leaves it alone is noticed: the upper half of the
             // result would then be 0xFFFFFFFF instead of the 1 that the reply carries in its
             // first byte.
             int copied = -1;
             uint32_t sto = rfc_replicate_store(2, 17, 3, 0, &copied);
             return uint64_t(copied) << 32 | sto;
         },
         Bytes().u4(17).u2(3).u4(0).v, Bytes().u1(1).u4(44).v, uint64_t(1) << 32 | 44},
        {"store record", 46,
         [&] {
             rfc_get_store(2, 17, sout);
             return sout.LSN + sout.GSTO_NO + (sout.DUP_MASK << 40);
         },
         Bytes().u4(17).v, Bytes().store(st).v, 12345 + 201 + (uint64_t(0x5) << 40)},
        {"build store duplicate", 47, [&] { return uint64_t(rfc_build_store_dup(2, 17, 3)); }, Bytes().u4(17).u2(3).v,
         Bytes().u1(1).v, 1},
        {"remove duplicate mask", 48, [&] { return uint64_t(rfc_remove_dup_mask(2, 17, 3)); }, Bytes().u4(17).u2(3).v,
         Bytes().u1(1).v, 1},
        {"drop duplicate store", 49, [&] { rfc_drop_dup_store(2, 201); return uint64_t(0); }, Bytes().u4(201).v, {}, 0},
        {"row count, no transaction", 50, [&] { return uint64_t(rfc_get_store_row_num(2, 17)); },
         Bytes().u8(0).u2(0).u2(0).u4(0).u2(0).u1(0).u1(0).u4(17).v, Bytes().u4(1234).v, 1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A value that no case expects, so a call that raised an error before returning is not
        // mistaken for one that returned 0.
        uint64_t result = ~0ull, sent_id = 0;
        int raised = on_server([&] { result = c.call(); }, [&] {
            auto q = next_request();
            ASSERT_FALSE(q.empty());
            EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), c.code);
            auto p = payload_of(q);
            // The id is chosen by the sender and cannot stand in the table, so it is cut off and
            // compared with the returned value further down. This is done just when the payload is
            // exactly four bytes longer than expected; any other length is left whole and fails
            // the comparison.
            if (c.id_at_end && p.size() == c.request.size() + 4) {
                sent_id = get_u32le(&p[c.request.size()]);
                p.resize(c.request.size());
            }
            // Sent before the payload is compared. EXPECT does not stop the lambda in either
            // order, but the server thread is released without waiting for a long mismatch to be
            // printed.
            answer(q, c.reply);
            EXPECT_EQ(p, c.request);
        });
        EXPECT_EQ(raised, 0);
        if (c.id_at_end) {
            EXPECT_NE(sent_id, 0u);
            EXPECT_EQ(result, sent_id);
        } else {
            EXPECT_EQ(result, c.result);
        }
    }
    // The loop takes one request per case, so a sender that sent a second one would leave it in
    // the inbox, where it would upset the next case or show up here.
    EXPECT_TRUE(next_request(100).empty()) << "one request per call";
}

TEST_F(GStoreCalls, AReadFromAFailedMasterWaitsForTheNodeDeathAndAsksWhoeverServesThen) {
    masters[0] = {2, 1};
    GStore got = {};
    bool found = false;
    on_server([&] { found = reget_gstore(206, got); }, [&] {
        auto q = next_request();
        ASSERT_FALSE(q.empty());
        EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), RFC_REGET_GSTORE);
        // Set before the error goes out. If the error reached the caller first, it could find no
        // death in progress and ask again at once, and the check of the silent 400 ms would depend
        // on timing.
        deading_num = 1;
        answer(q, {}, ERR_LVL_ERROR, 1125);
        EXPECT_TRUE(next_request(400).empty()) << "asked again while a death is processed";
        // Ends the death that reget_gstore is waiting for. The next request comes to node 2 again
        // because masters still names it; its answer is the one that counts.
        deading_num = 0;
        q = next_request();
        ASSERT_FALSE(q.empty());
        answer(q, Bytes().rec(record(206)).v);
    });
    EXPECT_TRUE(found);
    EXPECT_EQ(got.GSTO_NO, 206u);
    EXPECT_EQ(cache_get_gstore(206)->GSTO_NO, 206u);  // renewed in this node's cache

    // the master dropped it meanwhile: the record without copies replaces the cached one
    on_server([&] { found = reget_gstore(206, got); }, [&] {
        auto q = next_request();
        ASSERT_FALSE(q.empty());
        // No copies, and change number 9 against the 3 of the record cached in the first part. The
        // function reports the global store as not found, but the cache must still take the new
        // record, and 9 is how the check below tells the two apart.
        answer(q, Bytes().rec(record(206, 0, 9)).v);
    });
    EXPECT_FALSE(found);
    EXPECT_EQ(cache_get_gstore(206)->LSN, 9u);
    EXPECT_FALSE(gsto_in_use(*cache_get_gstore(206)));
}

TEST_F(GStoreCalls, TheGlobalStoresReachOtherNodesThroughTheirCalls) {
    // The table that the fixture's setup leaves in place, which is what the global-store code
    // itself calls through. The cases go through it to see which call each operation becomes.
    const GStoreCluOps& C = *gstore_clu_ops;
    EXPECT_EQ(C.group_num(), 1);
    EXPECT_EQ(C.group_master(1), 1);
    EXPECT_EQ(C.group_backup(1), 2);
    clu_nodes[1].bits |= NODE_DOWN;  // standing by: its backup node acts
    EXPECT_EQ(C.group_master(1), 2);
    EXPECT_EQ(C.group_backup(1), 1);
    // Cleared again so that node 1 counts as the working master for the rest of the test. The cast
    // makes the complement an unsigned 32-bit mask in which just this flag is 0.
    clu_nodes[1].bits &= ~uint32_t(NODE_DOWN);

    GStore r = record(206), out;
    uint8_t state = 0;
    uint64_t lsn = 0;
    struct Case {
        const char* what;
        std::function<uint64_t()> call;
        int code;  // the call node 2 receives
        std::vector<uint8_t> reply;
        uint64_t result;
    };
    // These cases check which call arrives and what comes back; the request bytes are compared in
    // the test of the senders. Some operations pack small numbers into one argument. Shifts bind
    // tighter than |, so 0 | 2 << 8 | 5 << 16 is 512 + 327680 = 328192, with the 0, 2 and 5 in
    // separate bit ranges.
    std::vector<Case> cases = {
        {"read", [&] { return uint64_t(C.master_call(2, GMC_GET, 206, 0, 0, &out)); }, RFC_REGET_GSTORE,
         Bytes().rec(r).v, 206},
        {"create", [&] { return uint64_t(C.master_call(2, GMC_CREATE, 1, 0 | 2 << 8 | 5 << 16, KEY, &out)); },
         RFC_CREATE_GSTORE, Bytes().rec(r).u4(206).v, 206},
        {"append", [&] { return uint64_t(C.master_call(2, GMC_APPEND, 201, 205, 0, &out)); }, RFC_APPEND_GSTORE,
         Bytes().rec(r).v, 206},
        {"append import", [&] { return uint64_t(C.master_call(2, GMC_APPEND_IMP, 201, 0, 0, &out)); },
         RFC_APPEND_IMP_GSTORE, Bytes().rec(r).v, 206},
        {"drop", [&] { return uint64_t(C.master_call(2, GMC_DROP, 201, 0, KEY, nullptr)); }, RFC_DROP_GSTORES, {}, 0},
        {"truncate", [&] { return uint64_t(C.master_call(2, GMC_TRUNC, 201, 0, 0, nullptr)); }, RFC_TRUNC_GSTORES, {},
         0},
        {"encryptor", [&] { return uint64_t(C.master_call(2, GMC_ENCRY, 201, 3, 0, nullptr)); }, RFC_ENCRY_GSTORES, {},
         0},
        {"initialise", [&] { return uint64_t(C.master_call(2, GMC_INIT, 7, 1 | 2 << 8, KEY, nullptr)); },
         RFC_INIT_GSTORE, {}, 0},
        {"check used", [&] { return uint64_t(C.master_call(2, GMC_CHECK_USED, 201, 9, 1, nullptr)); },
         RFC_CHECK_STORE_USED, Bytes().u4(1).v, 1},
        {"backup: create", [&] { GStore two[2] = {record(1), r}; C.sync_backup(2, 6, two, 2); return uint64_t(0); },
         RFC_SYNC_CREATE_GSTORE, {}, 0},
        {"backup: saved record", [&] { C.sync_backup(2, 8, &r, 1); return uint64_t(0); }, RFC_SYNC_SAVE_GSTORE, {}, 0},
        {"backup: release", [&] { C.sync_backup(2, 34, &r, 1); return uint64_t(0); }, RFC_SYNC_DROP_GSTORES, {}, 0},
        {"backup: encryptor", [&] { C.sync_backup(2, 11, &r, 1); return uint64_t(0); }, RFC_SYNC_ENCRY_GSTORES, {}, 0},
        {"store creation", [&] { return uint64_t(C.create_store(2, 206, 0, 2, 0)); }, RFC_CREATE_STORE,
         Bytes().u4(31).v, 31},
        {"store zero", [&] { C.zero_store(2, 31); return uint64_t(0); }, RFC_ZERO_STORE, {}, 0},
        {"store drop", [&] { C.drop_store(2, 31); return uint64_t(0); }, RFC_DROP_STORE, {}, 0},
        {"store delayed drop", [&] { C.delay_drop_store(2, 31); return uint64_t(0); }, RFC_DELAY_DROP_STORE, {}, 0},
        {"duplicate drop", [&] { C.drop_dup_store(2, 206); return uint64_t(0); }, RFC_DROP_DUP_STORE, {}, 0},
    };
    Store held = {};
    held.STORE_NO = 31;
    held.GSTO_NO = 206;
    held.SPACE_ID = 3;
    held.LSN = 55;
    // The state is kept as a bit field inside flags_a, so it is shifted into place. get_copy_lsn
    // should give it back as plain STORE_COPY together with the change number 55.
    held.flags_a = uint8_t(STORE_COPY << STO_STA_SHIFT);
    // Same store number, state and change number, but owned by global store 207. Store numbers can
    // be used again, so the caller must compare the owner as well before it takes the record for
    // the copy of 206.
    Store other = held;
    other.GSTO_NO = 207;
    Store unused = {};
    for (auto [what, st, expect_state, expect_lsn] :
         {std::tuple<const char*, Store, int, uint64_t>{"the copy", held, STORE_COPY, 55},
          {"a record of another global store", other, STO_LSN_NONE, 0},
          {"a record not in use", unused, STO_LSN_NONE, 0}}) {
        // The reply is encoded right away, but the lambda runs in the loop further down, after st
        // and the expected values are gone. es and el therefore hold their own copies; a
        // structured binding could not simply be captured by name in C++17 either. The result 1
        // says that both state and change number matched.
        cases.push_back({what,
                         [&, es = expect_state, el = expect_lsn] {
                             C.get_copy_lsn(2, 206, 31, state, lsn);
                             return uint64_t(state == es && lsn == el);
                         },
                         RFC_GET_STORE, Bytes().store(st).v, 1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t result = ~0ull;
        int raised = on_server([&] { result = c.call(); }, [&] {
            auto q = next_request();
            ASSERT_FALSE(q.empty());
            EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), c.code);
            answer(q, c.reply);
        });
        EXPECT_EQ(raised, 0);
        EXPECT_EQ(result, c.result);
    }
    // an append reaches the backup as a registration and its unregistration
    GStore four[4] = {record(1), record(201), record(205), r};
    // Kept out of the table because it produces two requests and the loop there answers one. The
    // registration has to be answered before the unregistration is sent, so the script takes them
    // in that order.
    on_server([&] { C.sync_backup(2, 7, four, 4); }, [&] {
        for (int code : {RFC_REG_APPEND_GSTORE, RFC_UNREG_SYS_OPER}) {
            auto q = next_request();
            ASSERT_FALSE(q.empty());
            EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), code);
            answer(q, {});
        }
    });
    // a local store asks the master whether its global store still lists it
    masters[0] = {2, 1};
    // With the group mastered by node 2, the store layer's own table has to name node 2 as well.
    // This is the path by which a local store finds out whom to ask about its global store.
    EXPECT_EQ(gstore_seam_ops_default.gstore_master(206), 2);
    bool used = false;
    on_server([&] { used = gstore_seam_ops_default.check_store_used(2, 206, 1, 31); }, [&] {
        auto q = next_request();
        ASSERT_FALSE(q.empty());
        EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), RFC_CHECK_STORE_USED);
        // The payload names the global store and the store, 206 and 31, but not the node, though
        // node 1 is among the arguments. The master compares the copy with the node that sent the
        // request.
        EXPECT_EQ(payload_of(q), Bytes().u4(206).u4(31).v);
        answer(q, Bytes().u4(1).v);
    });
    EXPECT_TRUE(used);
    masters[0] = {1, 2};
    // a holding node that does not answer is not taken for a missing copy
    EXPECT_EQ(on_server([&] { C.get_copy_lsn(2, 206, 31, state, lsn); }, [&] {
                  auto q = next_request();
                  ASSERT_FALSE(q.empty());
                  answer(q, {}, ERR_LVL_ERROR, 1125);
              }),
              1125);
}

TEST_F(GStoreCalls, CreateRenewsTheCacheOnlyWithARecordThatHasCopies) {
    for (int copies : {1, 0}) {
        SCOPED_TRACE(copies);
        // A different number in each round, so that the record cached in the first round cannot
        // answer the lookup of the second.
        uint32_t n = copies ? 402 : 403;
        uint32_t got = 0;
        on_server([&] { got = rfc_create_gstore(2, KEY, 1, 0, 0, 0); }, [&] {
            auto q = next_request();
            ASSERT_FALSE(q.empty());
            answer(q, Bytes().rec(record(n, copies)).u4(n).v);
        });
        EXPECT_EQ(got, n);
        GStore r;
        // The number is returned in both rounds, but the lookup succeeds just for 402, whose
        // record has a copy. A record without copies must not appear in the cache as a usable
        // global store.
        EXPECT_EQ(cache_get_gstore(n, r), copies == 1);
    }
}

// Node 2 refuses each call and the table says what the caller sees. How much is dropped depends on
// the call: a registration drops an error of level 3 but raises one of level 4, copies to the
// backup drop level 4 too, and the removal of a duplicate mask raises level 3.
TEST_F(GStoreCalls, ErrorAnswersAreRaisedOrDroppedAsEachCallSays) {
    struct Case {
        const char* what;
        std::function<uint64_t()> call;
        int level, number;  // node 2's error
        int raised;         // what the caller sees raised (0 none)
        uint64_t result;    // when nothing is raised
    };
    GStore out;
    Store sout;
    uint16_t nodes[3] = {1, 2, 0};
    uint32_t stos[3] = {5, 6, 0};
    std::vector<Case> cases = {
        {"a master's error reaches the caller", [&] { rfc_get_gstore(2, 201, out); return uint64_t(0); }, 3, 1144,
         1144, 0},
        {"a degraded master refuses the create", [&] { return uint64_t(rfc_create_gstore(2, KEY, 1, 0, 0, 0)); }, 3,
         1210, 1210, 0},
        {"a holding node's error reaches the caller", [&] { return uint64_t(rfc_create_store(2, 201, 0, 1, 0)); }, 7,
         329, 329, 0},
        {"a registration keeps its id", [&] { return uint64_t(rfc_reg_modify_gstore(record(201)) != 0); }, 3, 500, 0,
         1},
        {"a registration is not dropped past level 3", [&] { return uint64_t(rfc_reg_modify_gstore(record(201))); },
         4, 1, 1, 0},
        {"a copy drops every error", [&] { rfc_sync_save_gstore(record(201)); return uint64_t(7); }, 4, 1, 0, 7},
        {"an unregistration drops every error", [&] { rfc_unreg_sys_oper(3); return uint64_t(7); }, 5, 32, 0, 7},
        {"mirrors told: 0 after a dropped error",
         [&] { return uint64_t(rfc_set_store_mirror(2, 5, 9, nodes, stos, 0)); }, 3, 500, 0, 0},
        {"store record: zeros after a dropped error",
         [&] {
             // Filled with 0xFF first, so that the zeros compared below must have been written by
             // the call and are not left over from an earlier state of sout.
             memset(&sout, 0xFF, sizeof sout);
             rfc_get_store(2, 5, sout);
             Store z = {};
             return uint64_t(memcmp(&sout, &z, sizeof z) == 0);
         },
         3, 500, 0, 1},
        {"replicate: 0 and not copied",
         [&] {
             // Neither 0 nor 1, so a result of 0 shows that the call itself reset the flag after
             // the error.
             int copied = 9;
             uint32_t s = rfc_replicate_store(2, 5, 3, 0, &copied);
             return uint64_t(copied) << 32 | s;
         },
         3, 500, 0, 0},
        {"duplicate store drop drops every error", [&] { rfc_drop_dup_store(2, 201); return uint64_t(7); }, 7, 329, 0,
         7},
        {"restart check: 0 on any error", [&] { return rfc_get_free_gstore_lsn(2, 1); }, 7, 329, 0, 0},
        {"duplicate mask: raised", [&] { return uint64_t(rfc_remove_dup_mask(2, 5, 0)); }, 3, 500, 500, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t result = ~0ull;
        int raised = on_server([&] { result = c.call(); }, [&] {
            auto q = next_request();
            ASSERT_FALSE(q.empty());
            answer(q, {}, c.level, c.number);
        });
        EXPECT_EQ(raised, c.raised);
        // After a raised error the assignment to result did not take place and it still holds its
        // starting value, so there is nothing to compare.
        if (!c.raised) {
            EXPECT_EQ(result, c.result);
        }
    }
}

TEST_F(GStoreCalls, DeadOrMissingTargetsAreAnsweredWithoutSending) {
    // The node entry stays in the table but is no longer alive, which is the state a caller meets
    // between a node's failure and the end of its clean-up. No case below gives a script, since
    // nothing should reach node 2.
    clu_nodes[2].state = NODE_STATE_DYING;
    GStore out;
    Store sout;
    uint16_t nodes[3] = {1, 2, 0};
    uint32_t stos[3] = {5, 6, 0};
    struct Case {
        const char* what;
        std::function<uint64_t()> call;
        int raised;
        uint64_t result;
    };
    std::vector<Case> cases = {
        {"registration without a live backup: id 0", [] { return uint64_t(rfc_reg_modify_gstore(record(201))); }, 0,
         0},
        {"unregistration: nothing", [] { rfc_unreg_sys_oper(1); return uint64_t(7); }, 0, 7},
        {"copy: nothing", [] { rfc_sync_save_gstore(record(201)); return uint64_t(7); }, 0, 7},
        {"delayed drop on a dying node: nothing", [] { rfc_delay_drop_store(2, 5); return uint64_t(7); }, 0, 7},
        {"delayed drop on node 0: nothing", [] { rfc_delay_drop_store(0, 5); return uint64_t(7); }, 0, 7},
        {"mirrors: 0", [&] { return uint64_t(rfc_set_store_mirror(2, 5, 9, nodes, stos, 0)); }, 0, 0},
        {"store record: zeros",
         [&] {
             // As in the test of dropped errors, the record is spoiled beforehand so that number
             // and change number 0 can come just from the call.
             memset(&sout, 0xFF, sizeof sout);
             rfc_get_store(2, 5, sout);
             return uint64_t(sout.STORE_NO) + sout.LSN;
         },
         0, 0},
        {"restart check: 0", [] { return rfc_get_free_gstore_lsn(2, 1); }, 0, 0},
        {"store change number: the node failed", [] { return rfc_get_store_lsn(2, 5); }, 1125, 0},
        {"a master's record: the node failed", [&] { rfc_get_gstore(2, 201, out); return uint64_t(0); }, 1125, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t result = ~0ull;
        EXPECT_EQ(on_server([&] { result = c.call(); }), c.raised);
        if (!c.raised) {
            EXPECT_EQ(result, c.result);
        }
    }
    clu_nodes[2].state = NODE_STATE_ALIVE;
    // Node 2 is alive again but there is no backup configured. A registration must give id 0 here
    // too, the value that means nothing was registered; id starts at 9 so that the 0 is known to
    // come from the call.
    mirror_nid = 0;
    uint32_t id = 9;
    EXPECT_EQ(on_server([&] { id = rfc_reg_modify_gstore(record(201)); }), 0);
    EXPECT_EQ(id, 0u);
    // One check for the whole test: the inbox was not read during the cases, so a request sent by
    // any of them would still be waiting here.
    EXPECT_TRUE(next_request(200).empty()) << "nothing was sent";
}

TEST_F(GStoreCalls, RegistrationIdsFollowOneAnotherAndSurviveTheBackupsDeath) {
    // The first id is compared with 0 alone and not with a fixed number, because the sequence may
    // already have been used by earlier tests in the same process. The second must be exactly one
    // higher.
    uint32_t ids[2] = {0, 0};
    for (uint32_t& id : ids) {
        on_server([&] { id = rfc_reg_modify_gstore(record(201)); }, [&] {
            auto q = next_request();
            ASSERT_FALSE(q.empty());
            answer(q, {});
        });
    }
    EXPECT_NE(ids[0], 0u);
    EXPECT_EQ(ids[1], ids[0] + 1);
    // the backup dies while the registration waits: the id is kept, nothing is raised
    uint32_t id = 0;
    int raised = on_server([&] { id = rfc_reg_append_gstore(record(1), record(201), record(201), record(206)); }, [&] {
        // Taking the request out of the inbox proves that it was sent. If the node were marked
        // dead earlier, the call would return id 0 without sending, which is a different case.
        ASSERT_FALSE(next_request().empty());
        clu_nodes[2].state = NODE_STATE_DYING;
        // Ends the waiting call. The state is changed first so that the woken sender already sees
        // node 2 as dying. The id it was given is kept: ids[1] + 1, with no error raised.
        rfc_on_node_dead(2);
    });
    EXPECT_EQ(raised, 0);
    EXPECT_EQ(id, ids[1] + 1);
}

TEST_F(GStoreCalls, MasterCreatesCopiesTheRecordToTheBackupAndAnswersReads) {
    // Runs the whole life of a global store through the master's handlers: create, read, append,
    // encryptor and drop. Later steps use the numbers and records of earlier ones, so the order of
    // the blocks matters.
    Answer a = call_from_2(RFC_CREATE_GSTORE, Bytes().u8(KEY).u4(1).u4(0).u4(0).u4(0).v);
    ASSERT_EQ(a.type, 43);
    // The answer is the new record followed by its number as four bytes, the form that
    // rfc_create_gstore reads on the asking node.
    ASSERT_EQ(a.payload.size(), size_t(GSTO_WIRE_SIZE + 4));
    GStore made = decode_rec(a.payload.data());
    uint32_t n = get_u32le(&a.payload[GSTO_WIRE_SIZE]);
    EXPECT_EQ(n, 201u);  // the first record of a fresh table
    EXPECT_EQ(made.GSTO_NO, n);
    EXPECT_EQ(gsto_key(made), KEY);
    EXPECT_EQ(gsto_store_num(made), 1);
    EXPECT_EQ(made.NODE_ID[0], 1);  // the only storage node holds the copy

    // the backup master got the control record and the new record before the answer
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(get_u16le(&asked[0][MSG_OFF_CODE]), RFC_SYNC_CREATE_GSTORE);
    ASSERT_EQ(asked[0].size(), size_t(MSG_HDR_SIZE + 2 * GSTO_WIRE_SIZE));
    GStore ctl = decode_rec(&asked[0][MSG_HDR_SIZE]);
    GStore told = decode_rec(&asked[0][MSG_HDR_SIZE + GSTO_WIRE_SIZE]);
    EXPECT_EQ(ctl.GSTO_NO, 1u);
    // The control record of group 1 holds the head of the free list. Record 201 was taken from it,
    // so the backup is told 202. Both records travel in one request, which keeps the backup's free
    // list in step with its new record.
    EXPECT_EQ(ctl.NEXT_NO, 202u);
    EXPECT_EQ(told.GSTO_NO, 201u);
    EXPECT_EQ(told.STORE_NO[0], made.STORE_NO[0]);

    // reads: the record, a number whose page the master never loaded (all zeros)
    struct Read {
        const char* what;
        int code;
        uint32_t gsto;
        uint32_t expect;
    };
    for (const Read& r : {Read{"get", RFC_GET_GSTORE, n, n}, Read{"get again", RFC_REGET_GSTORE, n, n},
                          Read{"never loaded", RFC_REGET_GSTORE, 1 + 7 * GSTO_BATCH_RECS, 0},
                          Read{"number 0", RFC_GET_GSTORE, 0, 0}}) {
        SCOPED_TRACE(r.what);
        Answer g = call_from_2(r.code, Bytes().u4(r.gsto).v);
        ASSERT_EQ(g.type, 43);
        ASSERT_EQ(g.payload.size(), size_t(GSTO_WIRE_SIZE));
        GStore got = decode_rec(g.payload.data());
        EXPECT_EQ(got.GSTO_NO, r.expect);
        if (!r.expect) {
            // The whole payload is compared and not just the number, so an answer of zeros cannot
            // carry parts of another record.
            EXPECT_EQ(g.payload, std::vector<uint8_t>(GSTO_WIRE_SIZE, 0));
        }
    }
    // the store check compares the copy with the asking node: node 2 holds none
    Answer used = call_from_2(RFC_CHECK_STORE_USED, Bytes().u4(n).u4(made.STORE_NO[0]).v);
    // The copy lies on node 1 and the question comes from node 2, so the answer is 0 even though
    // the store number is right.
    EXPECT_EQ(used.payload, Bytes().u4(0).v);
    // the restart check: the control record's change number; a group it keeps no table of: 0
    Answer lsn = call_from_2(RFC_GET_FREE_GSTORE_LSN, Bytes().u4(1).v);
    EXPECT_EQ(lsn.payload, Bytes().u8(get_free_gstore_lsn(1)).v);
    EXPECT_NE(get_free_gstore_lsn(1), 0u);
    EXPECT_EQ(call_from_2(RFC_GET_FREE_GSTORE_LSN, Bytes().u4(9).v).payload, Bytes().u8(0).v);

    // an append: registered with the backup (applied there at once) and unregistered; a
    // stale tail appends nothing and answers the current tail
    asked.clear();
    // The arguments are the head and the tail as the caller knows it. The chain has one record, so
    // both are 201. The new record is the next free one, 202.
    Answer app = call_from_2(RFC_APPEND_GSTORE, Bytes().u4(n).u4(n).v);
    ASSERT_EQ(app.type, 43);
    uint32_t added = decode_rec(app.payload.data()).GSTO_NO;
    EXPECT_EQ(added, 202u);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(get_u16le(&asked[0][MSG_OFF_CODE]), RFC_REG_APPEND_GSTORE);
    // Four records and the operation id. The new record is the fourth, at index 3, and the id
    // follows it; the unregistration below must carry the same id, or the backup would keep the
    // operation as unfinished.
    ASSERT_EQ(asked[0].size(), size_t(MSG_HDR_SIZE + 4 * GSTO_WIRE_SIZE + 4));
    EXPECT_EQ(decode_rec(&asked[0][MSG_HDR_SIZE + 3 * GSTO_WIRE_SIZE]).GSTO_NO, added);
    uint32_t id = get_u32le(&asked[0][MSG_HDR_SIZE + 4 * GSTO_WIRE_SIZE]);
    EXPECT_EQ(get_u16le(&asked[1][MSG_OFF_CODE]), RFC_UNREG_SYS_OPER);
    EXPECT_EQ(get_u32le(&asked[1][MSG_HDR_SIZE]), id);
    asked.clear();
    // The tail in this request is still 201 while the chain now ends at 202. Another caller has
    // appended in the meantime, so the master hands out 202 again instead of growing the chain
    // twice for the same need.
    Answer stale = call_from_2(RFC_APPEND_GSTORE, Bytes().u4(n).u4(n).v);
    EXPECT_EQ(decode_rec(stale.payload.data()).GSTO_NO, added);
    EXPECT_TRUE(asked.empty());

    // an encryptor: the backup is told the chain's head and the new encryptor
    Answer enc = call_from_2(RFC_ENCRY_GSTORES, Bytes().u4(n).u4(3).v);
    EXPECT_EQ(enc.type, 43);
    // Checked on the appended record, not on the head that the request named: the master applies
    // the encryptor along the chain. The backup gets just the head's number and has to walk its
    // own copy of the chain.
    EXPECT_EQ(cache_get_gstore(added)->ENCRY_ID, 3);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(get_u16le(&asked[0][MSG_OFF_CODE]), RFC_SYNC_ENCRY_GSTORES);
    EXPECT_EQ(payload_of(asked[0]), Bytes().u4(n).u4(3).v);

    // a drop through the master: the backup is told, the record goes back on the free list
    asked.clear();
    Answer d = call_from_2(RFC_DROP_GSTORES, Bytes().u4(n).u8(KEY).v);
    EXPECT_EQ(d.type, 43);
    GStore gone;
    EXPECT_FALSE(cache_get_gstore(n, gone));
    // The drop may cause further requests, so the test asks for at least one and checks the first.
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(get_u16le(&asked[0][MSG_OFF_CODE]), RFC_SYNC_DROP_GSTORES);
    EXPECT_EQ(get_u32le(&asked[0][MSG_HDR_SIZE]), n);
    // a read of the dropped record answers it without copies, with a higher change number
    Answer after = call_from_2(RFC_REGET_GSTORE, Bytes().u4(n).v);
    ASSERT_EQ(after.payload.size(), size_t(GSTO_WIRE_SIZE));
    GStore dropped = decode_rec(after.payload.data());
    EXPECT_EQ(dropped.GSTO_NO, n);
    EXPECT_EQ(gsto_store_num(dropped), 0);
    // The dropped record is still answered under its number. Its higher change number marks it as
    // newer than the record handed out at creation, so a node that reads it again can replace what
    // it has cached.
    EXPECT_GT(dropped.LSN, made.LSN);
    EXPECT_EQ(call_from_2(RFC_CHECK_STORE_USED, Bytes().u4(n).u4(made.STORE_NO[0]).v).payload, Bytes().u4(0).v);
}

TEST_F(GStoreCalls, ReadingDuplicatesAreBuiltByTheMajorsHolderAndRemovedWithTheBackupTold) {
    uint32_t n = 0;
    on_server([&] { n = create_gstore(KEY, 1, 0, 0, 0); }, [&] {
        // create_gstore is called directly here and copies the new record to the backup before it
        // returns. Without this answer the server thread would keep waiting.
        auto q = next_request();  // the backup's copy of the create
        ASSERT_FALSE(q.empty());
        answer(q, {});
    });
    ASSERT_NE(n, 0u);
    // A copy by value. The changes made to r further down do not reach the cache until
    // cache_set_gstore is called.
    GStore r = *cache_get_gstore(n);
    uint32_t sto = r.STORE_NO[0];
    ASSERT_EQ(r.NODE_ID[0], 1);

    // held here: the reading duplicate is removed from this node's store and the record
    cache_get_gstore(n)->DUP_MASK = 0x2;
    get_store(sto)->DUP_MASK = 0x2;
    Answer a = call_from_2(RFC_REMOVE_GSTORE_DUP, Bytes().u4(n).u2(2).v);
    EXPECT_EQ(a.payload, Bytes().u1(1).v);
    EXPECT_EQ(get_store(sto)->DUP_MASK, 0u);
    EXPECT_EQ(cache_get_gstore(n)->DUP_MASK, 0u);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(get_u16le(&asked[0][MSG_OFF_CODE]), RFC_SYNC_DUPLI_GSTORE);
    EXPECT_EQ(payload_of(asked[0]), Bytes().u4(n).u8(0).v);
    asked.clear();
    // The bit is already gone, so the answer is 0 and the backup is not told again.
    EXPECT_EQ(call_from_2(RFC_REMOVE_GSTORE_DUP, Bytes().u4(n).u2(2).v).payload, Bytes().u1(0).v);
    EXPECT_TRUE(asked.empty()) << "no bit, nothing to do";

    // held on node 2: it builds the duplicate for node 3, the bit is set and copied
    r.NODE_ID[0] = 2;
    r.STORE_NO[0] = 40;
    r.LSN++;
    cache_set_gstore(r);
    // Node 2 is both the holder and the backup in this test. It reports success for the build
    // request and gives the copy of the mask an empty answer, which is enough for a call that
    // expects no result.
    auto holder = [](const std::vector<uint8_t>& q) {
        return get_u16le(&q[MSG_OFF_CODE]) == RFC_BUILD_STORE_DUP ? Bytes().u1(1).v : std::vector<uint8_t>{};
    };
    a = call_from_2(RFC_BUILD_GSTORE_DUP, Bytes().u4(n).u2(3).v, holder);
    EXPECT_EQ(a.payload, Bytes().u1(1).v);
    // Node 3 has bit 1 << 2 = 0x4. The order of the requests matters: the holder builds the
    // duplicate first, and the mask is set and copied afterwards, so no node is listed as having a
    // duplicate that was not built.
    EXPECT_EQ(cache_get_gstore(n)->DUP_MASK, 0x4u);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(get_u16le(&asked[0][MSG_OFF_CODE]), RFC_BUILD_STORE_DUP);
    EXPECT_EQ(payload_of(asked[0]), Bytes().u4(40).u2(3).v);
    EXPECT_EQ(payload_of(asked[1]), Bytes().u4(n).u8(0x4).v);
    // a holder that fails: nothing is set
    asked.clear();
    auto failing = [](const std::vector<uint8_t>&) { return std::vector<uint8_t>{}; };  // no u8: refused
    EXPECT_EQ(call_from_2(RFC_BUILD_GSTORE_DUP, Bytes().u4(n).u2(4).v, failing).payload, Bytes().u1(0).v);
    EXPECT_EQ(cache_get_gstore(n)->DUP_MASK, 0x4u);
    // Just the request to the holder was sent. Node 4's bit, 0x8, was not set, so there was no new
    // mask to copy to the backup.
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(GStoreCalls, BackupAppliesTheMastersCopiesAndRegistrations) {
    masters[0] = {2, 1};  // node 2 masters the group, this node is its backup
    // The head of the free list in the control record, which is the number a master would hand out
    // next. The backup's table has the same free list, so the test can work out the two records
    // that a real create would send.
    uint32_t n = cache_get_gstore(1, 0)->NEXT_NO;
    GStore ctl = *cache_get_gstore(1, 0);
    GStore rec = *cache_get_gstore(n);
    // Takes n off the free list by moving the head to the record after it, as the master does.
    // This is read before rec is overwritten with the new record, which has no such link.
    ctl.NEXT_NO = rec.NEXT_NO;
    ctl.LSN++;
    rec = record(n);
    rec.DUP_MASK = 0;
    EXPECT_EQ(call_from_2(RFC_SYNC_CREATE_GSTORE, Bytes().rec(ctl).rec(rec).v).type, 43);
    GStore got;
    ASSERT_TRUE(cache_get_gstore(n, got));
    EXPECT_EQ(gsto_key(got), KEY);
    EXPECT_EQ(cache_get_gstore(1, 0)->NEXT_NO, ctl.NEXT_NO);

    // The change numbers rise through this test, from 3 over 50, 51 and 52 to 60, so a check of
    // the cached number shows which of the requests was applied last.
    rec.LSN = 50;
    rec.STORE_NO[0] = 41;
    EXPECT_EQ(call_from_2(RFC_SYNC_SAVE_GSTORE, Bytes().rec(rec).v).type, 43);
    ASSERT_TRUE(cache_get_gstore(n, got));
    EXPECT_EQ(got.STORE_NO[0], 41u);
    EXPECT_EQ(call_from_2(RFC_SYNC_DUPLI_GSTORE, Bytes().u4(n).u8(0x6).v).type, 43);
    EXPECT_EQ(cache_get_gstore(n)->DUP_MASK, 0x6u);
    EXPECT_EQ(call_from_2(RFC_SYNC_ENCRY_GSTORES, Bytes().u4(n).u4(3).v).type, 43);
    EXPECT_EQ(cache_get_gstore(n)->ENCRY_ID, 3);

    // registrations are kept until unregistered; a re-registration replaces the record
    int before = sys_op_count();
    EXPECT_EQ(call_from_2(RFC_REG_MODIFY_GSTORE, Bytes().rec(rec).u4(77).v).type, 43);
    GStore changed = rec;
    changed.LSN = 51;
    EXPECT_EQ(call_from_2(RFC_REREG_MODIFY_GSTORE, Bytes().rec(changed).u4(77).v).type, 43);
    GStore kept;
    // Id 77 was registered with change number 50 and registered again with 51. Finding 51 shows
    // that the second call replaced the kept record instead of adding a second entry.
    ASSERT_TRUE(sys_op_record(77, kept));
    EXPECT_EQ(kept.LSN, 51u);
    EXPECT_EQ(call_from_2(RFC_REG_TRUNC_GSTORE, Bytes().rec(changed).u4(78).v).type, 43);
    EXPECT_EQ(cache_get_gstore(n)->LSN, 51u);  // a truncate's record is written at once
    changed.LSN = 52;
    EXPECT_EQ(call_from_2(RFC_REG_DROP_GSTORE, Bytes().rec(changed).rec(changed).u4(79).v).type, 43);
    EXPECT_EQ(cache_get_gstore(n)->LSN, 52u);  // and so are a drop's
    // Ids 77, 78 and 79 are kept; the re-registration of 77 added nothing. The loop below also
    // unregisters 999, which was not registered, and that is answered normally as well.
    EXPECT_EQ(sys_op_count(), before + 3);
    for (uint32_t id : {77u, 78u, 79u, 999u}) EXPECT_EQ(call_from_2(RFC_UNREG_SYS_OPER, Bytes().u4(id).v).type, 43);
    EXPECT_EQ(sys_op_count(), before);

    EXPECT_EQ(call_from_2(RFC_SYNC_DROP_GSTORES, Bytes().u4(n).v).type, 43);
    EXPECT_FALSE(cache_get_gstore(n, got));
    // The dropped record is the head of the free list again, as it was before the create.
    EXPECT_EQ(cache_get_gstore(1, 0)->NEXT_NO, n);

    // copies come only from this node's partner in the group's master pair
    masters[0] = {1, 0};
    rec.LSN = 60;
    Answer refused = call_from_2(RFC_SYNC_SAVE_GSTORE, Bytes().rec(rec).v);
    EXPECT_EQ(refused.type, 44);
    EXPECT_EQ(refused.number, ERR_RPC_PARAM_BAD);
    EXPECT_EQ(call_from_2(RFC_UNREG_SYS_OPER, Bytes().u4(1).v).number, ERR_RPC_PARAM_BAD);
    masters[0] = {2, 1};

    // the partner's death drops what it registered, unfinished; another node's does not
    EXPECT_EQ(call_from_2(RFC_REG_MODIFY_GSTORE, Bytes().rec(rec).u4(80).v).type, 43);
    // Node 3 is not the partner, so the operation registered under id 80 must stay. The call for
    // node 2 then drops it, as the node that would have unregistered it is gone.
    gstore_calls_on_node_dead(3);
    EXPECT_EQ(sys_op_count(), before + 1);
    gstore_calls_on_node_dead(2);
    EXPECT_EQ(sys_op_count(), 0);
}

TEST_F(GStoreCalls, HoldingNodeServesItsStores) {
    // Global store 201 need not exist on this node: the holder makes the store for the number it
    // is given. The third argument selects the role, and 2 gives a store in state STORE_COPY,
    // where the test of the starting node passes 1 and gets STORE_MAJOR.
    Answer made = call_from_2(RFC_CREATE_STORE, Bytes().u4(201).u4(0).u4(2).u4(0).v);
    ASSERT_EQ(made.type, 43);
    uint32_t sto = get_u32le(made.payload.data());
    ASSERT_NE(sto, 0u);
    Store* s = get_store(sto);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(store_state(s), STORE_COPY);
    s->DUP_MASK = 0x5;

    Answer rec = call_from_2(RFC_GET_STORE, Bytes().u4(sto).v);
    ASSERT_EQ(rec.payload.size(), size_t(STORE_WIRE_SIZE));
    EXPECT_EQ(get_u32le(&rec.payload[0]), sto);
    EXPECT_EQ(get_u32le(&rec.payload[16]), 201u);
    EXPECT_EQ(get_u64le(&rec.payload[64]), 0x5u);
    EXPECT_EQ(call_from_2(RFC_GET_STORE_LSN, Bytes().u4(sto).v).payload, Bytes().u8(s->LSN).v);

    // mirrors: the holding node keeps its own state and the two other copies
    Bytes mirror;
    // Entries are matched by position: node 2 with store 55, node 1 with sto and node 3 with 66.
    // Node 1 is put in the middle so that the handler has to find its own entry and cannot rely on
    // it being first or last.
    mirror.u4(sto).u4(0x19).u2(6).u2(2).u2(1).u2(3).u2(12).u4(55).u4(sto).u4(66).u8(0x2);
    EXPECT_EQ(call_from_2(RFC_SET_STORE_MIRROR, mirror.v).type, 43);
    // Which of the two other nodes lands in which field is left open; it matters that both are
    // there and that this node is not listed as its own mirror.
    EXPECT_TRUE((s->MIRROR_NID1 == 2 && s->MIRROR_NID2 == 3) || (s->MIRROR_NID1 == 3 && s->MIRROR_NID2 == 2));

    EXPECT_EQ(store_state(s), STORE_COPY);  // its own entry of the list
    // changes go to the usable mirrors on live nodes only: node 3 is not alive
    EXPECT_EQ(store_other_copies(s), 1);
    clu_nodes[2].state = NODE_STATE_DYING;
    EXPECT_EQ(store_other_copies(s), 0);
    clu_nodes[2].state = NODE_STATE_ALIVE;
    // the duplicate mask: one node's bit, then node 0 clears it whole
    s->DUP_MASK = 0x7;
    EXPECT_EQ(call_from_2(RFC_REMOVE_DUP_MASK, Bytes().u4(sto).u2(2).v).payload, Bytes().u1(1).v);
    EXPECT_EQ(s->DUP_MASK & 0x2u, 0u);
    EXPECT_NE(s->DUP_MASK, 0u);
    EXPECT_EQ(call_from_2(RFC_REMOVE_DUP_MASK, Bytes().u4(sto).u2(0).v).payload, Bytes().u1(1).v);
    EXPECT_EQ(s->DUP_MASK, 0u);

    EXPECT_EQ(call_from_2(RFC_ZERO_STORE, Bytes().u4(sto).v).type, 43);
    // The zeros before the store number are the 20-byte transaction header, 8 + 2 + 2 + 4 + 2 + 1
    // + 1, in the form sent by a caller without a transaction. The store number follows it.
    Answer rows = call_from_2(RFC_GET_STORE_ROW_NUM, Bytes().u8(0).u2(0).u2(0).u4(0).u2(0).u1(0).u1(0).u4(sto).v);
    EXPECT_EQ(rows.payload, Bytes().u4(0).v);
    EXPECT_EQ(call_from_2(RFC_SET_STORE_STATE, Bytes().u4(sto).u4(1).v).type, 43);
    EXPECT_EQ(store_state(s), STORE_MAJOR);
    EXPECT_EQ(call_from_2(RFC_DROP_STORE, Bytes().u4(sto).v).type, 43);
    // The record still exists after the drop and its state says so; s is not cleared. This is why
    // the test can go on using the pointer.
    EXPECT_EQ(store_state(s), STORE_DROPPED);

    // a store number the node does not have
    const uint32_t none = 0x00ABCDEF;
    struct Missing {
        const char* what;
        int code;
        std::vector<uint8_t> args, reply;
    };
    // An unknown store is no error for these calls: each answers type 43 with zeros or nothing. A
    // caller may ask about a store that was dropped in the meantime, and a repeated drop must not
    // fail.
    std::vector<Missing> missing = {
        {"change number 0", RFC_GET_STORE_LSN, Bytes().u4(none).v, Bytes().u8(0).v},
        {"a zero record", RFC_GET_STORE, Bytes().u4(none).v, std::vector<uint8_t>(STORE_WIRE_SIZE, 0)},
        {"no duplicate mask", RFC_REMOVE_DUP_MASK, Bytes().u4(none).u2(2).v, Bytes().u1(0).v},
        {"row count 0", RFC_GET_STORE_ROW_NUM, Bytes().u8(0).u2(0).u2(0).u4(0).u2(0).u1(0).u1(0).u4(none).v,
         Bytes().u4(0).v},
        {"zero: nothing", RFC_ZERO_STORE, Bytes().u4(none).v, {}},
        {"state: nothing", RFC_SET_STORE_STATE, Bytes().u4(none).u4(2).v, {}},
        {"drop: nothing", RFC_DROP_STORE, Bytes().u4(none).v, {}},
        {"delayed drop: nothing", RFC_DELAY_DROP_STORE, Bytes().u4(none).v, {}},
        {"duplicate of a store not held: nothing", RFC_DROP_DUP_STORE, Bytes().u4(201).v, {}},
        {"not copied, store 0", RFC_REPLICATE_STORE, Bytes().u4(none).u2(2).u4(0).v, Bytes().u1(0).u4(0).v},
        {"no duplicate built", RFC_BUILD_STORE_DUP, Bytes().u4(none).u2(2).v, Bytes().u1(0).v},
    };
    for (const Missing& m : missing) {
        SCOPED_TRACE(m.what);
        Answer a = call_from_2(m.code, m.args);
        EXPECT_EQ(a.type, 43);
        EXPECT_EQ(a.payload, m.reply);
    }
}

// A node still starting (a node joining the running cluster before the end of its
// roll-back) answers a store's creation and a store's change number only once its stores
// settle: the master's repair would otherwise choose its copy as the major while it still
// holds rows of unfinished transactions.
TEST_F(GStoreCalls, ANodeStillStartingAnswersTheStoreCreationAndChangeNumberOnceItsStoresSettle) {
    // Node 2's request, with the node at stage 1; its answer once the stage reaches 2.
    auto answered_at_stage_2 = [&](int code, const std::vector<uint8_t>& args) {
        // Set before the request is posted, so the handler cannot run at stage 2 by chance.
        // call_from_2 would not do here, since it blocks until the answer comes and the answer is
        // held back until the stage changes.
        my_proc_stage = 1;
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = 42;
        put_u16le(p + MSG_OFF_CODE, uint16_t(code));
        // A fixed number below those that call_from_2 uses, which start at 0x101. The answers are
        // picked by type alone, one request at a time.
        put_u64le(p + MSG_OFF_COOKIE, 0x55);
        memcpy(p + MSG_HDR_SIZE, args.data(), args.size());
        msg_set_len(m, uint32_t(MSG_HDR_SIZE + args.size()));
        udp_comm_post(wire.b.c, 1, m);
        EXPECT_TRUE(inbox2().next(43, 300).empty()) << "answered before stage 2";
        // Releases the waiting handler. The request is not sent again, so the answer read next
        // shows that it was kept and served later and not thrown away.
        my_proc_stage = 2;
        return inbox2().next(43, 3000);
    };
    auto a = answered_at_stage_2(RFC_CREATE_STORE, Bytes().u4(201).u4(0).u4(1).u4(0).v);
    ASSERT_FALSE(a.empty());
    uint32_t sto = get_u32le(&a[MSG_HDR_SIZE]);
    ASSERT_NE(get_store(sto), nullptr);
    EXPECT_EQ(store_state(get_store(sto)), STORE_MAJOR);
    // The stage goes back to 1 inside the helper, so the second request waits just like the first.
    // It uses the store made by the first one, and its answer is compared with the number read
    // directly on this node.
    a = answered_at_stage_2(RFC_GET_STORE_LSN, Bytes().u4(sto).v);
    ASSERT_EQ(a.size(), size_t(MSG_HDR_SIZE + 8));
    EXPECT_EQ(get_u64le(&a[MSG_HDR_SIZE]), get_store_lsn(sto));
}

TEST_F(GStoreCalls, MalformedRequestsAreRefusedAndTheNodeServesOn) {
    struct Case {
        const char* what;
        int code;
        std::vector<uint8_t> args;
    };
    // Typical mistakes, one per case. In the mirror request with the wrong length, the node list
    // claims 4 bytes, two nodes, where three nodes take 6; the store list after it is complete, so
    // the refusal is due to that length.
    std::vector<Case> cases = {
        {"create cut short", RFC_CREATE_GSTORE, Bytes().u8(KEY).u4(1).v},
        {"registration without its id", RFC_REG_APPEND_GSTORE, Bytes().rec(record(1)).rec(record(201)).v},
        {"a record cut short", RFC_SYNC_SAVE_GSTORE, std::vector<uint8_t>(40, 1)},
        {"an empty restart check", RFC_GET_FREE_GSTORE_LSN, {}},
        {"mirror nodes of the wrong length", RFC_SET_STORE_MIRROR,
         Bytes().u4(5).u4(1).u2(4).u2(1).u2(2).u2(12).u4(1).u4(2).u4(3).u8(0).v},
        {"mirror list cut short", RFC_SET_STORE_MIRROR, Bytes().u4(5).u4(1).u2(6).u2(1).v},
        {"row count without its header", RFC_GET_STORE_ROW_NUM, Bytes().u4(5).v},
        {"store creation cut short", RFC_CREATE_STORE, Bytes().u4(201).v},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answer a = call_from_2(c.code, c.args);
        EXPECT_EQ(a.type, 44);
        EXPECT_EQ(a.level, ERR_LVL_ERROR);
        EXPECT_EQ(a.number, ERR_RPC_PARAM_BAD);
    }
    // A well-formed request after the refusals is still answered, so none of them left the handler
    // or its worker stuck.
    EXPECT_EQ(call_from_2(RFC_GET_FREE_GSTORE_LSN, Bytes().u4(1).v).type, 43);
    EXPECT_TRUE(asked.empty());

    // every request cut anywhere short of its end is refused before anything is done
    GStore g = record(201);
    // A transaction header with some fields set, 20 bytes long. Below it is copied before the
    // store number is added, because the writers change the object they are called on.
    Bytes hdr;
    hdr.u8(1).u2(1).u2(0).u4(1).u2(1).u1(0).u1(0);
    // Complete requests, listed so that they can be cut. The full length itself is not sent, so
    // the stores and records they name need not exist. Node 2 is the partner in the master pair
    // here, so the copies and registrations are not refused for coming from the wrong node.
    std::vector<std::pair<int, std::vector<uint8_t>>> whole = {
        {RFC_REG_APPEND_GSTORE, Bytes().rec(g).rec(g).rec(g).rec(g).u4(5).v},
        {RFC_REG_DROP_GSTORE, Bytes().rec(g).rec(g).u4(5).v},
        {RFC_REG_TRUNC_GSTORE, Bytes().rec(g).u4(5).v},
        {RFC_REG_MODIFY_GSTORE, Bytes().rec(g).u4(5).v},
        {RFC_REREG_MODIFY_GSTORE, Bytes().rec(g).u4(5).v},
        {RFC_UNREG_SYS_OPER, Bytes().u4(5).v},
        {RFC_INIT_GSTORE, Bytes().u8(KEY).u4(301).u4(1).u4(0).v},
        {RFC_CREATE_GSTORE, Bytes().u8(KEY).u4(1).u4(0).u4(0).u4(0).v},
        {RFC_APPEND_GSTORE, Bytes().u4(201).u4(201).v},
        {RFC_APPEND_IMP_GSTORE, Bytes().u4(201).v},
        {RFC_DROP_GSTORES, Bytes().u4(201).u8(KEY).v},
        {RFC_DROP_GSTORES_DUP, Bytes().u4(201).v},
        {RFC_TRUNC_GSTORES, Bytes().u4(201).v},
        {RFC_GET_GSTORE, Bytes().u4(201).v},
        {RFC_BUILD_GSTORE_DUP, Bytes().u4(201).u2(2).v},
        {RFC_REMOVE_GSTORE_DUP, Bytes().u4(201).u2(2).v},
        {RFC_SYNC_CREATE_GSTORE, Bytes().rec(g).rec(g).v},
        {RFC_SYNC_DROP_GSTORES, Bytes().u4(201).v},
        {RFC_SYNC_SAVE_GSTORE, Bytes().rec(g).v},
        {RFC_SYNC_DUPLI_GSTORE, Bytes().u4(201).u8(1).v},
        {RFC_CHECK_STORE_USED, Bytes().u4(201).u4(3).v},
        {RFC_REGET_GSTORE, Bytes().u4(201).v},
        {RFC_ENCRY_GSTORES, Bytes().u4(201).u4(2).v},
        {RFC_SYNC_ENCRY_GSTORES, Bytes().u4(201).u4(2).v},
        {RFC_GET_FREE_GSTORE_LSN, Bytes().u4(1).v},
        {RFC_DELAY_DROP_STORE, Bytes().u4(3).v},
        {RFC_CREATE_STORE, Bytes().u4(201).u4(0).u4(1).u4(0).v},
        {RFC_DROP_STORE, Bytes().u4(3).v},
        {RFC_ZERO_STORE, Bytes().u4(3).v},
        {RFC_GET_STORE_LSN, Bytes().u4(3).v},
        {RFC_SET_STORE_STATE, Bytes().u4(3).u4(1).v},
        {RFC_SET_STORE_MIRROR, Bytes().u4(3).u4(1).u2(6).u2(1).u2(2).u2(3).u2(12).u4(1).u4(2).u4(3).u8(0).v},
        {RFC_GET_STORE, Bytes().u4(3).v},
        {RFC_REMOVE_DUP_MASK, Bytes().u4(3).u2(1).v},
        {RFC_DROP_DUP_STORE, Bytes().u4(201).v},
        {RFC_GET_STORE_ROW_NUM, Bytes(hdr).u4(3).v},
        {RFC_REPLICATE_STORE, Bytes().u4(3).u2(2).u4(0).v},
        {RFC_BUILD_STORE_DUP, Bytes().u4(3).u2(2).v},
    };
    uint32_t free_head = cache_get_gstore(1, 0)->NEXT_NO;
    for (auto& [code, args] : whole) {
        // Goes from an empty payload to one byte short of the whole. The six bytes of the last
        // entry, for example, give six requests, cut at 0 to 5.
        for (size_t cut = 0; cut < args.size(); cut++) {
            SCOPED_TRACE(testing::Message() << "code " << code << " cut at " << cut);
            Answer a = call_from_2(code, std::vector<uint8_t>(args.begin(), args.begin() + long(cut)));
            // ASSERT ends the test at the first wrong answer; the trace above names the call and
            // the cut, and the remaining cuts would add little.
            ASSERT_EQ(a.type, 44);
            EXPECT_EQ(a.number, ERR_RPC_PARAM_BAD);
        }
    }
    EXPECT_TRUE(asked.empty());
    // A create that took a record before it had read its last argument would have moved this head.
    // Together with the empty lists before and after it, this shows that the arguments are read in
    // full before a handler acts.
    EXPECT_EQ(cache_get_gstore(1, 0)->NEXT_NO, free_head) << "nothing was taken off the free list";
    EXPECT_EQ(sys_op_count(), 0);
}

}  // namespace
