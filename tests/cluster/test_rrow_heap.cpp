// test_rrow_heap.cpp: heap row changes on another node's copy, as one-node calls (73 to
// 81) and as pipe services (44, 46 to 52): each served on this node against a real heap
// store whose mirror is a scripted node 2 (so the replica sync of a change lists node 2);
// what the caller records; what node 2 receives when it is the holder; malformed
// requests refused without harm.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "cluster/calls/remote_call.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/rows/rrow_heap.h"
#include "cluster/rows/rrow_heap_pipe.h"
#include "cluster/sync/dsync_line.h"
#include "cluster/sync/dsync_msg.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/msg_dispatch.h"
#include "exec/init/exec_init.h"
#include "peer_fixture.h"
#include "storage/heap_fixture.h"
#include "storage/sort/rowpos.h"
#include "storage/table/table_row_seam.h"
#include "txn/trans/trans_hdr.h"
#include "txn/trans/trans_int.h"

// Expression builders of test_eval_wire_msg.cpp (the expression records cannot share a
// file with the cluster fixtures).
Eval* wire_test_col(int col_no);
Eval* wire_test_const(const char* text);
Eval* wire_test_unnumbered_oper(Eval* operand);

namespace {

std::vector<uint16_t> participants(TransCtl* c) {
    std::vector<uint16_t> v;
    for (XListLink* l = c->proxy_stubs.first(); l != &c->proxy_stubs; l = l->next)
        v.push_back(reinterpret_cast<ModiStub*>(l)->node);
    return v;
}

// Payload bytes in write order (little-endian).
struct Wire {
    std::vector<uint8_t> b;
    Wire& u1(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Wire& u2(uint16_t v) { return raw(&v, 2); }
    Wire& u4(uint32_t v) { return raw(&v, 4); }
    Wire& u8(uint64_t v) { return raw(&v, 8); }
    Wire& raw(const void* p, size_t n) {
        b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        return *this;
    }
    Wire& hdr(const TransHdr& h) {
        uint8_t x[TRANS_HDR_LEN];
        trans_hdr_put(x, h);
        return raw(x, TRANS_HDR_LEN);
    }
};

struct RrowHeap : HeapTest {
    ClusterFacts facts;
    uint16_t port1 = 0, port2 = 0;
    TaskPoolScope pool;
    TwoTransports tt;
    TransCtl* x = nullptr;  // the caller's transaction, begun on this node
    uint64_t cookie = 5000;

    void start() override {
        HeapTest::start();
        ASSERT_TRUE(loopback_two_nodes(facts, port1, port2));
        clu_nodes[3].node_id = 3;  // node 3 is dead
        clu_nodes[3].state = 4;
        max_node_num = clu_node_num = 3;
        pool.start(3);
        install_msg_seams();
        install_call_handlers();
        install_rpc_pipes();
        install_dsync();
        install_rrow_heap();
        install_rrow_heap_pipe();
        tt.start();
        st->GSTO_NO = 500;
        mirror_on_2(st);
        x = begin();
    }
    void TearDown() override {
        tt.stop();
        pool.stop();
        sync_send_ops = &sync_send_ops_default;
        row_road_ops = &row_road_ops_default;
        for (int c = 1; c <= RFC_CODE_MAX; c++) rfc_set_handler(c, nullptr);
        for (int v = 1; v <= RPC_SVC_MAX; v++) rpc_set_service(v, nullptr);
        if (x) {
            trans_release_proxy_stubs(x);
            x->sync_expect = x->sync_replies = 0;
        }
        facts.restore();
        HeapTest::TearDown();
    }
    // The store's one mirror is node 2's store 77 (state 2): every change of it is
    // shipped there, and node 2 is listed in the reply.
    static void mirror_on_2(Store* s) {
        s->MIRROR_NID1 = 2;
        s->MIRROR_STO1 = 77;
        s->MIRROR_NID2 = 0;
        s->flags_b = uint8_t((s->flags_b & ~STO_MIRROR_STA) | 2 | 2 << 2);
        s->DUP_MASK = 0;
    }
    void reset_x() {
        trans_release_proxy_stubs(x);
        x->sync_expect = 0;
    }
    // Runs f on this thread in x; the error number it raised (0: none), level in *level.
    int in_x(const std::function<void()>& f, int* level = nullptr) {
        as(x);
        int n = 0;
        try {
            f();
        } catch (OMEx&) {
            n = _curr_thd->err_no;
            if (level) *level = _curr_thd->err_level;
            clear_error_slot();
        }
        as(own);
        return n;
    }
    // Node 2 asks node 1 (code, payload): the reply (type 43) or error (44) it gets.
    std::vector<uint8_t> ask(int code, const Wire& body) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = 42;
        put_u16le(p + MSG_OFF_CODE, uint16_t(code));
        put_u64le(p + MSG_OFF_COOKIE, ++cookie);
        memcpy(p + MSG_HDR_SIZE, body.b.data(), body.b.size());
        msg_set_len(m, uint32_t(MSG_HDR_SIZE + body.b.size()));
        udp_comm_post(tt.b.c, 1, m);
        for (;;) {
            auto r = inbox2().next(-1, 10000);
            if (r.empty()) return r;
            if ((r[MSG_OFF_TYPE] == 43 || r[MSG_OFF_TYPE] == 44) && get_u64le(&r[MSG_OFF_COOKIE]) == cookie) return r;
        }
    }
    static int err_of(const std::vector<uint8_t>& r) { return r[MSG_OFF_TYPE] == 44 ? get_u16le(&r[34]) : 0; }
    // Node 2 answers request q with payload body.
    void answer(const std::vector<uint8_t>& q, const Wire& body) {
        MsgBuff* b = alloc_udp_lbuff(0);
        uint8_t* m = msg_bytes(b);
        m[MSG_OFF_TYPE] = 43;
        memcpy(m + MSG_OFF_CODE, &q[MSG_OFF_CODE], 8);
        memcpy(m + MSG_OFF_COOKIE, &q[MSG_OFF_COOKIE], 8);
        memcpy(m + MSG_HDR_SIZE, body.b.data(), body.b.size());
        msg_set_len(b, uint32_t(MSG_HDR_SIZE + body.b.size()));
        udp_comm_post(tt.b.c, 1, b);
    }
    static std::vector<uint8_t> payload(const std::vector<uint8_t>& m) {
        return {m.begin() + MSG_HDR_SIZE, m.begin() + get_u32le(&m[MSG_OFF_LEN])};
    }
    // Runs send on a server thread in x while node 2, the holder, answers its one
    // request with reply; the request's payload; the error the sender ended with.
    std::vector<uint8_t> to_node2(const std::function<void()>& send, int code, const Wire& reply, int* err) {
        std::atomic<int> e{-1};
        TransCtl* t = x;
        std::thread th([&] {
            e = on_thread([&] {
                bind_trans(t);
                try {
                    send();
                } catch (OMEx&) {
                    bind_trans(nullptr);
                    throw;
                }
                bind_trans(nullptr);
            });
        });
        auto q = inbox2().next(42);
        std::vector<uint8_t> got;
        if (!q.empty()) {
            EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), code);
            got = payload(q);
            answer(q, reply);
        }
        th.join();
        *err = e;
        return got;
    }
    // The columns of the row at id as x sees it.
    std::vector<std::string> row_of(ROWID id) { return vi_as(x, st, id); }
    std::vector<uint8_t> row_wire(const std::vector<std::string>& vals) {
        Row* r = row(vals);
        int len = heap_tup_len(r->bytes, HEAP_TUP_MAX);
        return std::vector<uint8_t>(r->bytes, r->bytes + len);
    }
    // Runs f on a server thread; a pipe it leaves open on an error is aborted as the
    // request frame would. The error number (0: none).
    static int piped(const std::function<void()>& f) {
        return on_thread([&] {
            try {
                f();
            } catch (OMEx&) {
                free_thd_res_list(_curr_thd);
                throw;
            }
        });
    }
    // Drains node 2's inbox of replica-sync messages; how many there were.
    static int sync_msgs() {
        int n = 0;
        while (!inbox2().next(MSG_TYPE_SYNC, 200).empty()) n++;
        return n;
    }
};

// ---------------------------------------------------------------- one-node calls

TEST_F(RrowHeap, AnInsertOnTheHolderRecordsItsReplicaOnceWithOneAcknowledgement) {
    struct Case {
        const char* what;
        std::vector<std::string> vals;
        int msgs;  // replica-sync messages node 2 receives
    } cases[] = {
        {"a row that fits one block", {"abc", NUL(), text(30, 'q')}, 1},
        {"a row continued in overflow pieces", {text(9000, 'L'), "z"}, 2},
    };
    for (const Case& c : cases) {
        reset_x();
        ROWID id{};
        int rc = -1;
        EXPECT_EQ(in_x([&] { rc = rfc_insert_heap_row(1, st->STORE_NO, row(c.vals), 0, id, 0); }), 0) << c.what;
        EXPECT_EQ(rc, 0) << c.what;
        EXPECT_EQ(row_of(id), c.vals) << c.what;
        // this node (the target) gets no stub; node 2 is listed once and awaited once
        EXPECT_EQ(participants(x), std::vector<uint16_t>{2}) << c.what;
        EXPECT_EQ(x->sync_expect, 1) << c.what;
        EXPECT_GE(sync_msgs(), c.msgs) << c.what;
    }
}

TEST_F(RrowHeap, AnUpdateCarriesMarkedNullsAndInlineAndLongValues) {
    ROWID id{};
    as(x);
    id = insert(st, {"one", "two", "three", "four"});
    as(own);
    sync_msgs();
    reset_x();
    Record* rec = record({NUL(), "12345678", "123456789", NUL()});
    rec->cols[0].buf_word |= VAR_COL_CHANGED;  // NULL with the mark: the column becomes NULL
    rec->cols[1].buf_word |= VAR_COL_CHANGED;  // exactly 8 bytes: inline on the holder
    rec->cols[2].buf_word |= VAR_COL_CHANGED;  // 9 bytes: used in place in the request
    int rc = -1;
    EXPECT_EQ(in_x([&] { rc = rfc_update_heap_row(1, st->STORE_NO, blk_of(id), slot_of(id), rec, 0); }), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(row_of(id), (std::vector<std::string>{NUL(), "12345678", "123456789", "four"}));
    EXPECT_EQ(participants(x), std::vector<uint16_t>{2});
    EXPECT_EQ(x->sync_expect, 1);
}

TEST_F(RrowHeap, CopyDeleteAnswersTheImageAndASecondDeleteAnswers802WithEmptyLists) {
    as(x);
    ROWID id = insert(st, {"keep", text(40, 'i')});
    as(own);
    OMVar want{};
    copy_ai_row(st, blk_of(id), slot_of(id), &want);
    sync_msgs();
    reset_x();
    OMVar img{};
    int rc = -1;
    EXPECT_EQ(in_x([&] { rc = rfc_copy_delete_heap_row(1, st->STORE_NO, blk_of(id), slot_of(id), &img, 0); }), 0);
    EXPECT_EQ(rc, 0);
    ASSERT_FALSE(var_is_null(&img));
    ASSERT_EQ(var_len(&img), var_len(&want));
    EXPECT_EQ(memcmp(var_data(&img), var_data(&want), var_len(&want)), 0);
    EXPECT_TRUE(row_of(id).empty());
    EXPECT_EQ(x->sync_expect, 1);
    // the row is gone: both delete forms answer 802, shipping nothing, awaiting nothing more
    EXPECT_EQ(in_x([&] { rc = rfc_copy_delete_heap_row(1, st->STORE_NO, blk_of(id), slot_of(id), &img, 0); }), 0);
    EXPECT_EQ(rc, HEAP_GONE);
    EXPECT_EQ(in_x([&] { rc = rfc_delete_heap_row(1, st->STORE_NO, blk_of(id), slot_of(id), 0); }), 0);
    EXPECT_EQ(rc, HEAP_GONE);
    EXPECT_EQ(x->sync_expect, 1);
    // a plain delete of another row
    as(x);
    ROWID other = insert(st, {"other"});
    as(own);
    EXPECT_EQ(in_x([&] { rc = rfc_delete_heap_row(1, st->STORE_NO, blk_of(other), slot_of(other), 0); }), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(row_of(other).empty());
    var_clear(&img);
    var_clear(&want);
}

TEST_F(RrowHeap, NotTheWritableCopyAnswers1132AndAMissingStoreRaises847) {
    Store* cp = new_store(STORE_COPY);
    mirror_on_2(cp);
    Record* rec = record({"a"});
    rec->cols[0].buf_word |= VAR_COL_CHANGED;
    OMVar img{};
    ROWID id{};
    struct Case {
        const char* what;
        std::function<int()> call;
    } cases[] = {
        {"insert", [&] { return rfc_insert_heap_row(1, cp->STORE_NO, row({"a"}), 0, id, 0); }},
        {"update", [&] { return rfc_update_heap_row(1, cp->STORE_NO, 0, 0, rec, 0); }},
        {"copy-delete", [&] { return rfc_copy_delete_heap_row(1, cp->STORE_NO, 0, 0, &img, 0); }},
        {"delete", [&] { return rfc_delete_heap_row(1, cp->STORE_NO, 0, 0, 0); }},
    };
    for (const Case& c : cases) {
        reset_x();
        int rc = -1;
        EXPECT_EQ(in_x([&] { rc = c.call(); }), 0) << c.what;
        EXPECT_EQ(rc, HEAP_NOT_MAJOR) << c.what;
        EXPECT_TRUE(participants(x).empty()) << c.what;  // nothing shipped: empty lists
        EXPECT_EQ(x->sync_expect, 0) << c.what;
    }
    EXPECT_EQ(sync_msgs(), 0);
    // a store this node does not have: ERR_STORE_SWITCHING at level 7 raised again in the caller
    int level = 0;
    EXPECT_EQ(in_x([&] { rfc_delete_heap_row(1, 0x0FFFFFF0, 0, 0, 0); }, &level), ERR_STORE_SWITCHING);
    EXPECT_EQ(level, ERR_LVL_SYSEX);
    EXPECT_EQ(in_x([&] { rfc_import_heap_row(1, 0x0FFFFFF0, row({"a"}), 0, id, 0); }), ERR_STORE_SWITCHING);
    var_clear(&img);
}

TEST_F(RrowHeap, AnImportJoinsNoTransactionAndRecordsNoParticipant) {
    ROWID id{};
    int rc = -1;
    EXPECT_EQ(in_x([&] { rc = rfc_import_heap_row(1, st->STORE_NO, row({"imp", "x"}), 0, id, 0); }), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(row_of(id), (std::vector<std::string>{"imp", "x"}));
    EXPECT_TRUE(participants(x).empty());
    EXPECT_EQ(x->sync_expect, 0);
}

// The holder is node 2: the request as it leaves, and the caller's recording of the reply.
TEST_F(RrowHeap, RequestsToNode2FollowTheirLayoutsAndTheReplyListsAreRecorded) {
    auto rw = row_wire({"abc", "de"});
    uint16_t L = uint16_t(rw.size() + 8);
    std::vector<uint8_t> spare(8, 0);
    auto with_spare = rw;
    with_spare.insert(with_spare.end(), spare.begin(), spare.end());
    // lists: mirror node 3 and the copy-node mask bits 0 (this node) and 1 (node 2)
    Wire lists;
    lists.u4(1).u2(4).u2(3).u2(0).u8(0x3);

    // import: store, flags i32, L, row and spare bytes, free space i32; no header
    int err = -1;
    ROWID id{};
    int rc = -1;
    auto q = to_node2(
        [&] {
            rc = rfc_import_heap_row(2, 41, row({"abc", "de"}), 15, id, 4);
        },
        RFC_IMPORT_HEAP_ROW, Wire().u8(0x0000002A00010002ull).u8(0).u4(0), &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(q, Wire().u4(41).u4(4).u2(L).raw(with_spare.data(), with_spare.size()).u4(15).b);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(id.addr, 0x0000002A00010002ull);
    EXPECT_TRUE(participants(x).empty());

    // insert: header, store, L, row and spare, free space and flags as i16
    TransHdr h = trans_hdr_call_form(x);
    q = to_node2(
        [&] {
            rc = rfc_insert_heap_row(2, 41, row({"abc", "de"}), 15, id, 2);
        },
        RFC_INSERT_HEAP_ROW, Wire().raw(lists.b.data(), lists.b.size()).u8(7).u8(0).u4(0), &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(q, Wire().hdr(h).u4(41).u2(L).raw(with_spare.data(), with_spare.size()).u2(15).u2(2).b);
    EXPECT_EQ(participants(x), (std::vector<uint16_t>{3, 2}));  // target first, then the mirror
    EXPECT_EQ(x->sync_expect, 3);                               // the mirror and both mask bits
    reset_x();

    // update: no marked cell and no length sends k = 0; the target alone is recorded
    Record* none = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + 3 * sizeof(OMVar)));
    none->kind = RECORD_KIND;
    none->n_cols = 3;
    q = to_node2([&] { rc = rfc_update_heap_row(2, 41, 5, 6, none, 1); }, RFC_UPDATE_HEAP_ROW,
                 Wire().u4(0).u8(0).u4(HEAP_NOT_MAJOR), &err);
    EXPECT_EQ(q, Wire().hdr(h).u4(41).u2(5).u2(6).u2(3).u2(0).u2(1).b);
    EXPECT_EQ(rc, HEAP_NOT_MAJOR);
    EXPECT_EQ(participants(x), std::vector<uint16_t>{2});
    EXPECT_EQ(x->sync_expect, 0);
    reset_x();

    // update entries: marked NULL with its length bits, an unmarked value with a length,
    // an 8- and a 9-byte value; an unmarked empty cell is not sent
    Record* rec = record({NUL(), "kept", "12345678", "123456789", NUL()});
    rec->cols[0].len_word = 12;  // NULL with length bits
    rec->cols[0].buf_word |= VAR_COL_CHANGED;
    rec->cols[2].buf_word |= VAR_COL_CHANGED;
    rec->cols[3].buf_word |= VAR_COL_CHANGED;
    q = to_node2([&] { rc = rfc_update_heap_row(2, 41, 5, 6, rec, 0); }, RFC_UPDATE_HEAP_ROW, Wire().u4(0).u8(0).u4(0),
                 &err);
    Wire want;
    want.hdr(h).u4(41).u2(5).u2(6).u2(5).u2(4);
    want.u2(0).u1(1).u1(1).u2(12);
    want.u2(1).u1(0).u1(0).u2(4).raw("kept", 4);
    want.u2(2).u1(1).u1(0).u2(8).raw("12345678", 8);
    want.u2(3).u1(1).u1(0).u2(9).raw("123456789", 9);
    want.u2(0);
    EXPECT_EQ(q, want.b);
    reset_x();

    // copy-delete: the image arrives into the caller's cell, a NULL image stays NULL
    // the image's bytes live in the sending thread's memory, which ends with that thread:
    // they are read there, and the cell is dropped, never freed here
    OMVar img{};
    std::string image;
    q = to_node2(
        [&] {
            rc = rfc_copy_delete_heap_row(2, 41, 5, 6, &img, 0);
            image.assign(static_cast<const char*>(var_data(&img)), var_len(&img));
        },
        RFC_COPY_DELETE_HEAP_ROW, Wire().u4(0).u8(0).u2(9).raw("123456789", 9).u4(0), &err);
    EXPECT_EQ(q, Wire().hdr(h).u4(41).u2(5).u2(6).u2(0).b);
    EXPECT_EQ(image, "123456789");
    img = OMVar{};
    q = to_node2([&] { rc = rfc_copy_delete_heap_row(2, 41, 5, 6, &img, 0); }, RFC_COPY_DELETE_HEAP_ROW,
                 Wire().u4(0).u8(0).u2(0).u4(HEAP_GONE), &err);
    EXPECT_TRUE(var_is_null(&img));
    EXPECT_EQ(rc, HEAP_GONE);

    // a reply whose lists are malformed is refused (ERR_RPC_PARAM_BAD); the target stays listed
    reset_x();
    q = to_node2([&] { rfc_delete_heap_row(2, 41, 5, 6, 0); }, RFC_DELETE_HEAP_ROW, Wire().u4(3).u2(4).u4(0), &err);
    EXPECT_EQ(err, ERR_RPC_PARAM_BAD);
    EXPECT_EQ(participants(x), std::vector<uint16_t>{2});
    // a dead holder: ERR_NODE_FAILED before anything is sent, and nothing for the commit to reach
    reset_x();
    EXPECT_EQ(in_x([&] { rfc_delete_heap_row(3, 41, 5, 6, 0); }), ERR_NODE_FAILED);
    EXPECT_EQ(participants(x), std::vector<uint16_t>{});
}

TEST_F(RrowHeap, CellsThatCannotTravelAreRefusedBeforeAnythingIsSent) {
    static int obj_body;
    struct Case {
        const char* what;
        std::function<void(OMVar*)> make;
    } cases[] = {
        {"a composite value",
         [](OMVar* v) {
             v->len_word = 8 | VAR_NOTNULL | VAR_OBJECT;
             v->val.ptr = &obj_body;
         }},
        {"an inline cell longer than its slot", [](OMVar* v) { v->len_word = 12 | VAR_NOTNULL; }},
    };
    for (const Case& c : cases) {
        Record* rec = record({"a", "b"});
        c.make(&rec->cols[1]);
        rec->cols[1].buf_word |= VAR_COL_CHANGED;
        reset_x();
        inbox2().clear();
        EXPECT_EQ(in_x([&] { rfc_update_heap_row(2, 41, 0, 0, rec, 0); }), ERR_RPC_PARAM_BAD) << c.what;
        EXPECT_TRUE(participants(x).empty()) << c.what;
        EXPECT_EQ(piped([&] { rpc_update_heap_row(2, 41, 0, 0, rec, 0); }), ERR_RPC_PARAM_BAD) << c.what;
        EXPECT_TRUE(inbox2().next(42, 200).empty()) << c.what;
    }
}

TEST_F(RrowHeap, MalformedRequestsAreRefusedAndTheHolderServesOn) {
    as(x);
    ROWID id = insert(st, {"victim", "row"});
    as(own);
    TransHdr h = trans_hdr_call_form(x);
    auto rw = row_wire({"abc"});
    uint16_t L = uint16_t(rw.size() + 8);
    std::vector<uint8_t> padded = rw;
    padded.resize(rw.size() + 8);
    uint32_t sto = st->STORE_NO;
    short b = blk_of(id), s = slot_of(id);
    struct Case {
        const char* what;
        int code;
        Wire body;
    } cases[] = {
        {"header cut short", RFC_INSERT_HEAP_ROW, Wire().u8(x->trans_id).u4(0)},
        {"row length past the request", RFC_INSERT_HEAP_ROW,
         Wire().hdr(h).u4(sto).u2(uint16_t(L + 40)).raw(padded.data(), padded.size())},
        {"row shorter than its header says", RFC_INSERT_HEAP_ROW,
         Wire().hdr(h).u4(sto).u2(uint16_t(L - 2)).raw(padded.data(), padded.size() - 2).u2(0).u2(0)},
        {"no room for a row header", RFC_INSERT_HEAP_ROW, Wire().hdr(h).u4(sto).u2(8).u8(0).u2(0).u2(0)},
        {"import row length past the request", RFC_IMPORT_HEAP_ROW,
         Wire().u4(sto).u4(0).u2(500).raw(padded.data(), padded.size())},
        {"update column index not below the count", RFC_UPDATE_HEAP_ROW,
         Wire().hdr(h).u4(sto).u2(uint16_t(b)).u2(uint16_t(s)).u2(2).u2(1).u2(2).u1(1).u1(0).u2(1).u1('x').u2(0)},
        {"update negative column index", RFC_UPDATE_HEAP_ROW,
         Wire().hdr(h).u4(sto).u2(uint16_t(b)).u2(uint16_t(s)).u2(2).u2(1).u2(0xFFFF).u1(1).u1(1).u2(0).u2(0)},
        {"update value past the request", RFC_UPDATE_HEAP_ROW,
         Wire().hdr(h).u4(sto).u2(uint16_t(b)).u2(uint16_t(s)).u2(2).u2(1).u2(0).u1(1).u1(0).u2(300).raw("abc", 3)},
        {"update more entries than cells", RFC_UPDATE_HEAP_ROW,
         Wire()
             .hdr(h)
             .u4(sto)
             .u2(uint16_t(b))
             .u2(uint16_t(s))
             .u2(1)
             .u2(2)
             .u2(0)
             .u1(1)
             .u1(1)
             .u2(0)
             .u2(0)
             .u1(1)
             .u1(1)
             .u2(0)
             .u2(0)},
        {"update negative cell count", RFC_UPDATE_HEAP_ROW,
         Wire().hdr(h).u4(sto).u2(uint16_t(b)).u2(uint16_t(s)).u2(0x8000).u2(0).u2(0)},
        {"copy-delete block outside the chunk", RFC_COPY_DELETE_HEAP_ROW, Wire().hdr(h).u4(sto).u2(0x7FFF).u2(0).u2(0)},
        {"delete negative block", RFC_DELETE_HEAP_ROW, Wire().hdr(h).u4(sto).u2(0xFFFF).u2(0).u2(0)},
    };
    for (const Case& c : cases) {
        auto r = ask(c.code, c.body);
        ASSERT_FALSE(r.empty()) << c.what;
        EXPECT_EQ(err_of(r), ERR_RPC_PARAM_BAD) << c.what;
    }
    // nothing was changed, the copy is still in service, and a sound request is served
    EXPECT_EQ(row_of(id), (std::vector<std::string>{"victim", "row"}));
    EXPECT_EQ(store_state(st), STORE_MAJOR);
    auto r = ask(RFC_DELETE_HEAP_ROW, Wire().hdr(h).u4(sto).u2(uint16_t(b)).u2(uint16_t(s)).u2(0));
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(err_of(r), 0);
    EXPECT_EQ(get_u32le(&r[r.size() - 4]), 0u);
    EXPECT_TRUE(row_of(id).empty());
}

// Fixed-seed mutations of the row and the update record of sound requests (the header
// names no transaction, the update an empty slot, so nothing waits on a lock): each one
// is answered, a result or an error, and the holder serves on.
TEST_F(RrowHeap, MutatedRowsAndRecordsAreAnsweredNeverMisread) {
    auto rw = row_wire({"abc", NUL(), text(20, 'm')});
    rw.resize(rw.size() + 8);
    Wire ins;
    ins.hdr(TransHdr{}).u4(st->STORE_NO).u2(uint16_t(rw.size())).raw(rw.data(), rw.size()).u2(0).u2(0);
    Wire upd;
    upd.hdr(TransHdr{}).u4(st->STORE_NO).u2(0).u2(400).u2(3).u2(2);
    upd.u2(0).u1(1).u1(1).u2(5);
    upd.u2(2).u1(1).u1(0).u2(9).raw("123456789", 9);
    upd.u2(0);
    const size_t ins_from = TRANS_HDR_LEN + 4, upd_from = TRANS_HDR_LEN + 8;
    std::mt19937 rng(20261216);
    int answered = 0, refused = 0;
    for (int i = 0; i < 600; i++) {
        bool is_ins = i % 2 == 0;
        Wire w = is_ins ? ins : upd;
        size_t from = is_ins ? ins_from : upd_from;
        switch (rng() % 3) {
        case 0: w.b.resize(from + rng() % (w.b.size() - from + 1)); break;  // cut short
        case 1:
            for (int k = 0, n = 1 + int(rng() % 3); k < n; k++)
                w.b[from + rng() % (w.b.size() - from)] ^= uint8_t(rng());
            break;
        default:  // an extreme length or count
            put_u16le(&w.b[from + (rng() % 2) * 2], uint16_t(rng() % 2 ? 0xFFFF : rng() % 400));
            break;
        }
        auto r = ask(is_ins ? RFC_INSERT_HEAP_ROW : RFC_UPDATE_HEAP_ROW, w);
        ASSERT_FALSE(r.empty()) << i;
        answered++;
        if (err_of(r)) refused++;
    }
    EXPECT_EQ(answered, 600);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(store_state(st), STORE_MAJOR);
    auto r = ask(RFC_INSERT_HEAP_ROW, ins);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(err_of(r), 0);
}

// A request from node 2's transaction runs in a proxy of it here: its change is undone
// when that transaction rolls back, not by this node's own work.
TEST_F(RrowHeap, ARequestFromNode2WorksInAProxyOfItsTransaction) {
    TransHdr h{};
    h.trans_id = 0x2200000055ull;
    h.node = 2;
    h.iso_level = 1;
    h.cmd_id = 1;
    auto rw = row_wire({"from", "node2"});
    rw.resize(rw.size() + 8);
    auto r = ask(RFC_INSERT_HEAP_ROW,
                 Wire().hdr(h).u4(st->STORE_NO).u2(uint16_t(rw.size())).raw(rw.data(), rw.size()).u2(0).u2(0));
    ASSERT_FALSE(r.empty());
    ASSERT_EQ(err_of(r), 0);
    auto p = payload(r);
    // lists: node 2's store 77 is the mirror; then the row id and result 0
    ASSERT_EQ(p.size(), size_t(4 + 2 + 4 + 8 + 16 + 4));
    EXPECT_EQ(get_u32le(&p[0]), 1u);
    EXPECT_EQ(get_u16le(&p[6]), 2);
    EXPECT_EQ(get_u32le(&p[34]), 0u);
    ROWID id{get_u64le(&p[18]), 0};
    // the writer is the proxy, not this node's x (which cannot see the uncommitted row)
    const std::vector<uint8_t> t = tup(st, id);
    ASSERT_FALSE(t.empty());
    EXPECT_NE(tup_tid(t.data()), x->trans_id & 0xFFFFFFFFFFFFull);
    EXPECT_TRUE(row_of(id).empty());
}

// ---------------------------------------------------------------- pipes

TEST_F(RrowHeap, PipeInsertUpdateAndCopyDeleteServeTheRealStore) {
    ROWID id{};
    int rc = -1;
    // insert: short and continued rows
    for (auto vals : {std::vector<std::string>{"p1", NUL(), "zz"}, std::vector<std::string>{text(9000, 'P')}}) {
        reset_x();
        EXPECT_EQ(in_x([&] { rc = rpc_insert_heap_row(1, st->STORE_NO, row(vals), 0, id, 0); }), 0);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(row_of(id), vals);
        EXPECT_EQ(participants(x), std::vector<uint16_t>{2});
        EXPECT_EQ(x->sync_expect, 1);
    }
    as(x);
    id = insert(st, {"a", "b", "c", "d"});
    as(own);
    // update: marked NULL, an 8-byte value held out of line by the sender, a 9-byte value;
    // an unmarked cell with a value is not sent and the column keeps its value
    char eight[8];
    memcpy(eight, "ABCDEFGH", 8);
    Record* rec = record({NUL(), "x", "123456789", "not sent"});
    rec->cols[0].buf_word |= VAR_COL_CHANGED;
    rec->cols[1].len_word = 8 | VAR_NOTNULL | VAR_INDIRECT;
    rec->cols[1].val.ptr = eight;
    rec->cols[1].buf_word |= VAR_COL_CHANGED;
    rec->cols[2].buf_word |= VAR_COL_CHANGED;
    reset_x();
    EXPECT_EQ(in_x([&] { rc = rpc_update_heap_row(1, st->STORE_NO, blk_of(id), slot_of(id), rec, 0); }), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(row_of(id), (std::vector<std::string>{NUL(), "ABCDEFGH", "123456789", "d"}));
    EXPECT_EQ(x->sync_expect, 1);
    // no marked cell: k = 0, an update with an all-empty record leaves the row as it was
    Record* none = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + 4 * sizeof(OMVar)));
    none->kind = RECORD_KIND;
    none->n_cols = 4;
    EXPECT_EQ(in_x([&] { rc = rpc_update_heap_row(1, st->STORE_NO, blk_of(id), slot_of(id), none, 0); }), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(row_of(id), (std::vector<std::string>{NUL(), "ABCDEFGH", "123456789", "d"}));
    // copy-delete: the image in a buffer of exactly its length; again: 802
    OMVar want{};
    copy_ai_row(st, blk_of(id), slot_of(id), &want);
    OMVar img{};
    EXPECT_EQ(in_x([&] { rc = rpc_copy_delete_heap_row(1, st->STORE_NO, blk_of(id), slot_of(id), &img, 0); }), 0);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(var_len(&img), var_len(&want));
    EXPECT_EQ(var_cap(&img), var_len(&want));
    EXPECT_EQ(memcmp(var_data(&img), var_data(&want), var_len(&want)), 0);
    EXPECT_EQ(in_x([&] { rc = rpc_copy_delete_heap_row(1, st->STORE_NO, blk_of(id), slot_of(id), &img, 0); }), 0);
    EXPECT_EQ(rc, HEAP_GONE);
    var_clear(&img);
    var_clear(&want);
}

TEST_F(RrowHeap, PipeCopiesGiveTheVisibleTheCurrentAndTheBeforeImage) {
    as(x);
    ROWID id = insert(st, {"old"});
    as(own);
    reset_x();
    commit(x);
    TransCtl* y = begin();
    as(y);
    Record* rec = record({"new"});
    rec->cols[0].buf_word |= VAR_COL_CHANGED;
    ASSERT_EQ(update_heap_row(st, blk_of(id), slot_of(id), rec, 0), 0);
    as(own);
    TransCtl* z = begin();
    struct Case {
        const char* what;
        void (*copy)(uint16_t, uint32_t, short, short, OMVar*);
        TransCtl* in;
        short slot;
        std::vector<std::string> want;
    } cases[] = {
        {"visible to the writer", rpc_copy_heap_vi, y, slot_of(id), {"new"}},
        {"visible to another transaction", rpc_copy_heap_vi, z, slot_of(id), {"old"}},
        {"current image", rpc_copy_heap_ai, z, slot_of(id), {"new"}},
        {"before image", rpc_copy_heap_bi, z, slot_of(id), {"old"}},
        {"before image of a slot past the block", rpc_copy_heap_bi, z, 500, {}},
        {"current image of a slot past the block", rpc_copy_heap_ai, z, 500, {}},
    };
    for (const Case& c : cases) {
        OMVar out{};
        as(c.in);
        int err = 0;
        try {
            c.copy(1, st->STORE_NO, blk_of(id), c.slot, &out);
        } catch (OMEx&) {
            err = _curr_thd->err_no;
            clear_error_slot();
        }
        as(own);
        EXPECT_EQ(err, 0) << c.what;
        EXPECT_EQ(cols(out), c.want) << c.what;
        if (!c.want.empty()) {
            EXPECT_FALSE(var_is_null(&out)) << c.what;
        }
        var_clear(&out);
    }
    // a caller whose transaction has not begun sends a bare 0 and joins nothing there
    // (the row is read on the calling thread: its memory goes with it)
    std::vector<std::string> got;
    int err = on_thread([&] {
        OMVar out{};
        rpc_copy_heap_ai(1, st->STORE_NO, blk_of(id), slot_of(id), &out);
        got = cols(out);
        var_clear(&out);
    });
    EXPECT_EQ(err, 0);
    EXPECT_EQ(got, std::vector<std::string>{"new"});
    trans_release_proxy_stubs(y);
    y->sync_expect = 0;
}

TEST_F(RrowHeap, AnImportBatchAnswersHowFarItGot) {
    // fill the store until a row of 3000 bytes no longer fits (no mirror, no undo)
    st->MIRROR_NID1 = 0;
    as(x);
    int rc = 0;
    for (int i = 0; i < 5000 && rc == 0; i++) insert(st, {text(3000, 'f')}, 0, HEAP_F_NO_UNDO, &rc);
    as(own);
    ASSERT_EQ(rc, HEAP_NO_ROOM);
    auto rows_in = [&](const std::vector<std::vector<std::string>>& batch, uint32_t& n, uint32_t& bytes) {
        return piped([&] {
            RpcPipe* p = rpc_import_rows_begin(1, st->STORE_NO, 0);
            for (auto& vals : batch) rpc_import_rows_send(p, row(vals));
            rpc_import_rows_end(p, n, bytes);
        });
    };
    uint32_t n = 99, bytes = 99;
    EXPECT_EQ(rows_in({}, n, bytes), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(bytes, 0u);
    // the third row does not fit: two taken, the rest read and dropped, the pipe ends well
    // (the count may still hold the serving end of the empty batch's pipe, let go after
    // its answer: the pipes are back once the count is no higher than this)
    int pipes = rpc_pipe_count();
    std::vector<std::vector<std::string>> batch = {{"i1"}, {"i22"}, {text(3000, 'g')}, {"i4"}};
    EXPECT_EQ(rows_in(batch, n, bytes), 0);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(bytes, uint32_t(row_wire({"i1"}).size() + row_wire({"i22"}).size()));
    // the serving side lets its end of the pipe go after the answer
    EXPECT_TRUE(eventually([&] { return rpc_pipe_count() <= pipes; }));
    // the one-node insert of a row that no longer fits answers 47 with the row address -1
    ROWID full{};
    int rc47 = -1;
    EXPECT_EQ(in_x([&] { rc47 = rfc_insert_heap_row(1, st->STORE_NO, row({text(3000, 'h')}), 0, full, 0); }), 0);
    EXPECT_EQ(rc47, HEAP_NO_ROOM);
    EXPECT_EQ(full.addr, ~0ull);
    // no such store: the whole batch fails with ERR_STORE_SWITCHING at level 7
    EXPECT_EQ(piped([&] {
                  RpcPipe* p = rpc_import_rows_begin(1, 0x0FFFFFF0, 0);
                  rpc_import_rows_send(p, row({"a"}));
                  rpc_import_rows_end(p, n, bytes);
              }),
              ERR_STORE_SWITCHING);
}

TEST_F(RrowHeap, ARebuildSkipsStoresItDoesNotHaveAndRunsItsColumnExpressionsOnTheHolder) {
    as(x);
    ROWID id = insert(st, {"r1", "c"});
    as(own);
    reset_x();
    commit(x);
    XVector<Tablet> lets;
    lets.append(Tablet{1, 0, 0x0FFFFFF0});
    lets.append(Tablet{1, 0, st->STORE_NO});
    // column expressions cross the pipe and run over each stored row there: the row
    // becomes (its second column, a constant)
    init_exec_seams();
    Eval* k = wire_test_const("constant over eight bytes");
    Eval* exprs[2] = {wire_test_col(1), k};
    int lens[2] = {0, 0};
    int pipes = rpc_pipe_count();
    int err = on_thread([&] {
        RpcPipe* p = rpc_rebuild_heap(1, 2, exprs, lens, lets, 0, 2);
        ASSERT_NE(p, nullptr);
        rpc_stop(p);
    });
    EXPECT_EQ(err, 0);
    EXPECT_EQ(vi(st, id), (std::vector<std::string>{"c", "constant over eight bytes"}));
    // a length that would reach past a value's data is refused, and nothing is left behind
    lens[0] = 50;
    EXPECT_EQ(piped([&] {
                  RpcPipe* p = rpc_rebuild_heap(1, 2, exprs, lens, lets, 0, 2);
                  rpc_stop(p);
              }),
              ERR_BAD_PARAMETER);
    // an expression the wire cannot carry is refused before the pipe is complete
    Eval* bad = wire_test_unnumbered_oper(k);
    EXPECT_EQ(piped([&] { rpc_rebuild_heap(1, 1, &bad, lens, lets, 0, 2); }), ERR_RPC_PARAM_BAD);
    EXPECT_TRUE(eventually([&] { return rpc_pipe_count() <= pipes; }));
    // no expression: every row of the store is rewritten as a row of no column
    err = on_thread([&] {
        RpcPipe* p = rpc_rebuild_heap(1, 0, nullptr, nullptr, lets, 0, 2);
        ASSERT_NE(p, nullptr);
        rpc_stop(p);
    });
    EXPECT_EQ(err, 0);
    const std::vector<uint8_t> t = tup(st, id);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(srow_col_count(reinterpret_cast<const SRow*>(t.data() + HEAP_ROW_HEAD), int(t.size()) - HEAP_ROW_HEAD),
              0);
    // a dead node: null, nothing raised
    EXPECT_EQ(on_thread([&] { EXPECT_EQ(rpc_rebuild_heap(3, 0, nullptr, nullptr, lets, 0, 2), nullptr); }), 0);
}

TEST_F(RrowHeap, MalformedPipeRequestsAreRefusedAndNoPipeIsLeftBehind) {
    as(x);
    ROWID id = insert(st, {"victim"});
    as(own);
    reset_x();
    commit(x);
    uint32_t sto = st->STORE_NO;
    uint16_t b = uint16_t(blk_of(id)), s = uint16_t(slot_of(id));
    auto rw = row_wire({"abc"});
    uint8_t cell_obj[24] = {};
    put_u32le(cell_obj, 8 | VAR_NOTNULL | VAR_OBJECT);
    uint8_t cell_wide[24] = {};
    put_u32le(cell_wide, 9 | VAR_NOTNULL);  // inline, yet longer than the 8-byte slot
    struct Case {
        const char* what;
        int svc;
        Wire body;
        int error;
    } cases[] = {
        {"insert row longer than any tuple", RPC_SVC_INSERT_HEAP_ROW, Wire().u8(0).u4(sto).u4(70000), ERR_REC_LEN},
        {"insert row shorter than its header says", RPC_SVC_INSERT_HEAP_ROW,
         Wire().u8(0).u4(sto).u4(uint32_t(rw.size() - 1)).raw(rw.data(), rw.size() - 1).u2(0).u2(0), ERR_RPC_PARAM_BAD},
        {"update column index not below the count", RPC_SVC_UPDATE_HEAP_ROW,
         Wire().u8(0).u4(sto).u2(b).u2(s).u2(0).u2(1).u2(1).u2(1).u1(1).u2(0), ERR_RPC_PARAM_BAD},
        {"update more entries than cells", RPC_SVC_UPDATE_HEAP_ROW, Wire().u8(0).u4(sto).u2(b).u2(s).u2(0).u2(1).u2(2),
         ERR_RPC_PARAM_BAD},
        {"update composite value", RPC_SVC_UPDATE_HEAP_ROW,
         Wire().u8(0).u4(sto).u2(b).u2(s).u2(0).u2(1).u2(1).u2(0).u1(0).raw(cell_obj, 24), ERR_RPC_PARAM_BAD},
        {"update inline value over 8 bytes", RPC_SVC_UPDATE_HEAP_ROW,
         Wire().u8(0).u4(sto).u2(b).u2(s).u2(0).u2(1).u2(1).u2(0).u1(0).raw(cell_wide, 24), ERR_RPC_PARAM_BAD},
        {"copy block outside the chunk", RPC_SVC_COPY_HEAP_BI, Wire().u8(0).u4(sto).u2(0x7FFF).u2(0),
         ERR_RPC_PARAM_BAD},
        {"copy of a store this node does not have", RPC_SVC_COPY_HEAP_VI, Wire().u8(0).u4(0x0FFFFFF0).u2(0).u2(0),
         ERR_STORE_SWITCHING},
        {"import row with a header longer than the row", RPC_SVC_IMPORT_ROWS,
         Wire().u4(sto).u4(0).u2(3).raw("abc", 3).u2(0), ERR_RPC_PARAM_BAD},
        {"rebuild with more cells than a record holds", RPC_SVC_REBUILD_HEAP, Wire().u4(0x10000), ERR_RPC_PARAM_BAD},
    };
    int pipes = rpc_pipe_count();
    for (const Case& c : cases) {
        int err = piped([&] {
            RpcPipe* p = rpc_begin(1, c.svc);
            rpc_send(p, c.body.b.data(), int(c.body.b.size()));
            rpc_flush(p);
            uint8_t any[4];
            rpc_read(p, any, 4);  // the closing 0 of a served request, or the error
            rpc_stop(p);
        });
        EXPECT_EQ(err, c.error) << c.what;
    }
    EXPECT_TRUE(eventually([&] { return rpc_pipe_count() <= pipes; }));
    EXPECT_EQ(vi_as(own, st, id), std::vector<std::string>{"victim"});
    EXPECT_EQ(store_state(st), STORE_MAJOR);
}

}  // namespace
