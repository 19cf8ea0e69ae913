// test_rrow_copy.cpp: row version copies between nodes: node 2 asks this node for the
// visible version, current image and before image of heap and index-organised rows
// (judged by a proxy of node 2's transaction, or by the caller's own transaction), this
// node's senders write their requests and rebuild the caller's cell from node 2's
// answers, long images come back across chained replies, and requests naming a missing
// store or cut short are refused without harm.
#include "rrow_fixture.h"

namespace {

struct RrowCopy : RrowTest {
    // Columns of the image a reply carries (empty: no row; the reply must be type 43).
    static std::vector<std::string> image_cols(const std::vector<uint8_t>& r, bool iot, bool* deleted = nullptr) {
        EXPECT_EQ(r.empty() ? 0 : r[MSG_OFF_TYPE], 43) << "error " << (r.empty() ? 0 : err_of(r));
        if (r.empty() || r[MSG_OFF_TYPE] != 43) return {"<error>"};
        auto p = payload(r);
        EXPECT_GE(p.size(), 2u);
        uint16_t n = get_u16le(p.data());
        EXPECT_EQ(p.size(), size_t(2 + n));
        if (!n) return {};
        if (deleted) *deleted = (p[2 + HEAP_ROW_HEAD] & 1) != 0;
        if (iot) return iot_cols(p.data() + 2, n);
        OMVar v{};
        var_set_bytes(&v, p.data() + 2, n);
        auto c = cols(v);
        var_clear(&v);
        return c;
    }
    Bytes heap_req(const TransHdr& h, uint32_t sto, ROWID id) {
        return Bytes().hdr(h).u4(sto).u2(uint16_t(blk_of(id))).u2(uint16_t(slot_of(id)));
    }
    Bytes iot_req(const TransHdr& h, uint32_t sto, ROWID id) { return heap_req(h, sto, id).u8(id.rec_id); }
    static Record* changed(const std::vector<std::string>& vals, int col) {
        Record* r = record(vals);
        r->cols[col].buf_word |= VAR_COL_CHANGED;
        return r;
    }
};

TEST_F(RrowCopy, HeapCopiesAnswerTheVersionsOfTheCallersTransaction) {
    TransCtl* w = begin();
    as(w);
    ROWID live = insert(st, {"live", "1"}), gone = insert(st, {"gone", "2"}), upd = insert(st, {"upd", "old"});
    as(own);
    commit(w);
    TransCtl* d = begin();
    as(d);
    ASSERT_EQ(delete_heap_row(st, blk_of(gone), slot_of(gone), 0), 0);
    as(own);
    commit(d);
    // x, still active, inserts one row and updates another
    TransCtl* x = begin();
    as(x);
    ROWID fresh = insert(st, {"fresh", "3"});
    ASSERT_EQ(update_heap_row(st, blk_of(upd), slot_of(upd), changed({"upd", "new"}, 1), 0), 0);
    as(own);
    ROWID past_slots{live.addr + 40, 0};            // a slot beyond the block's slots
    ROWID past_blocks{live.addr + (30ull << 16), 0};  // a block the store has not used
    const std::vector<std::string> none;
    struct Case {
        const char* what;
        ROWID id;
        std::vector<std::string> vi, ai, bi;
    } cases[] = {
        {"committed row", live, {"live", "1"}, {"live", "1"}, {"live", "1"}},
        // the row has no earlier version: its before image is the row as it stands
        {"insert of an active transaction", fresh, none, {"fresh", "3"}, {"fresh", "3"}},
        {"update of an active transaction", upd, {"upd", "old"}, {"upd", "new"}, {"upd", "old"}},
        {"committed delete", gone, none, {"gone", "2"}, {"gone", "2"}},
        {"slot beyond the block", past_slots, none, none, none},
        {"block beyond the used ones", past_blocks, none, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool del = false;
        EXPECT_EQ(image_cols(ask(RFC_COPY_HEAP_VI, heap_req(node2_trans(), st->STORE_NO, c.id)), false), c.vi);
        EXPECT_EQ(image_cols(ask(RFC_COPY_HEAP_AI, heap_req(node2_trans(), st->STORE_NO, c.id)), false, &del), c.ai);
        EXPECT_EQ(del, c.id.addr == gone.addr);  // the current image keeps the delete mark
        EXPECT_EQ(image_cols(ask(RFC_COPY_HEAP_BI, heap_req(node2_trans(), st->STORE_NO, c.id)), false), c.bi);
    }
    // the writer's own call sees its own changes (found by id, no proxy); a call to
    // this node's own id still goes through the transport and records no participant
    OMVar cell{};
    as(x);
    rfc_copy_heap_vi(1, st->STORE_NO, blk_of(fresh), slot_of(fresh), &cell);
    EXPECT_EQ(cols(cell), (std::vector<std::string>{"fresh", "3"}));
    rfc_copy_heap_vi(1, st->STORE_NO, blk_of(upd), slot_of(upd), &cell);
    EXPECT_EQ(cols(cell), (std::vector<std::string>{"upd", "new"}));
    // the same through the table road's seam
    row_road_ops->rfc_copy_heap_row(1, st->STORE_NO, blk_of(gone), slot_of(gone), &cell, false);
    EXPECT_EQ(cols(cell), (std::vector<std::string>{"gone", "2"}));
    as(own);
    EXPECT_TRUE(participants(x).empty());
    var_clear(&cell);
}

// Node 2's transaction keeps one proxy here across its requests: under REPEATABLE READ
// a delete committed after the proxy's snapshot leaves the row visible to it, while a
// new READ COMMITTED transaction no longer sees it.
TEST_F(RrowCopy, AProxySnapshotOutlivesALaterDelete) {
    TransCtl* w = begin();
    as(w);
    ROWID id = insert(st, {"kept", "1"});
    as(own);
    commit(w);
    TransHdr rr = node2_trans(2);
    EXPECT_EQ(image_cols(ask(RFC_COPY_HEAP_VI, heap_req(rr, st->STORE_NO, id)), false),
              (std::vector<std::string>{"kept", "1"}));
    TransCtl* d = begin();
    as(d);
    ASSERT_EQ(delete_heap_row(st, blk_of(id), slot_of(id), 0), 0);
    as(own);
    commit(d);
    EXPECT_EQ(image_cols(ask(RFC_COPY_HEAP_VI, heap_req(rr, st->STORE_NO, id)), false),
              (std::vector<std::string>{"kept", "1"}));
    EXPECT_TRUE(image_cols(ask(RFC_COPY_HEAP_VI, heap_req(node2_trans(1), st->STORE_NO, id)), false).empty());
}

TEST_F(RrowCopy, TheCallersCellIsFilledByTheBufferRulesAndLongImagesCrossChainedReplies) {
    ROWID small = insert(st, {"s", text(60)});
    ROWID big = insert(st, {"b", text(50000, 'q')});  // longer than one message buffer
    OMVar local{};
    copy_ai_row(st, blk_of(big), slot_of(big), &local);
    const uint32_t n_small = [&] {
        OMVar v{};
        copy_ai_row(st, blk_of(small), slot_of(small), &v);
        uint32_t n = var_len(&v);
        var_clear(&v);
        return n;
    }();
    ASSERT_GT(n_small, 8u);
    {
        SCOPED_TRACE("no own buffer: exactly the length");
        OMVar c{};
        rfc_copy_heap_ai(1, st->STORE_NO, blk_of(small), slot_of(small), &c);
        EXPECT_EQ(var_len(&c), n_small);
        EXPECT_EQ(var_cap(&c), n_small);
        EXPECT_TRUE(c.len_word & VAR_INDIRECT);
        EXPECT_EQ(c.val.ptr, c.own_buf);
        var_clear(&c);
    }
    {
        SCOPED_TRACE("a buffer large enough: reused, nothing allocated");
        OMVar c{};
        void* buf = var_reserve(&c, n_small + 100);
        rfc_copy_heap_ai(1, st->STORE_NO, blk_of(small), slot_of(small), &c);
        EXPECT_EQ(c.own_buf, buf);
        EXPECT_EQ(var_cap(&c), n_small + 100);
        // an empty answer keeps the buffer for the next row
        rfc_copy_heap_ai(1, st->STORE_NO, blk_of(small), short(slot_of(small) + 50), &c);
        EXPECT_TRUE(var_is_null(&c));
        EXPECT_EQ(c.len_word, 0u);
        EXPECT_EQ(c.val.ptr, nullptr);
        EXPECT_EQ(c.own_buf, buf);
        EXPECT_EQ(var_cap(&c), n_small + 100);
        var_clear(&c);
    }
    {
        SCOPED_TRACE("a buffer too small: grown to twice the length");
        OMVar c{};
        var_reserve(&c, 10);
        rfc_copy_heap_ai(1, st->STORE_NO, blk_of(big), slot_of(big), &c);
        EXPECT_EQ(var_cap(&c), 2 * var_len(&local));
        ASSERT_EQ(var_len(&c), var_len(&local));
        EXPECT_EQ(memcmp(var_data(&c), var_data(&local), var_len(&c)), 0);
        var_clear(&c);
    }
    var_clear(&local);
}

TEST_F(RrowCopy, TheSenderWritesItsRequestAndRebuildsTheCellFromTheAnswer) {
    TransCtl* x = begin();
    std::vector<uint8_t> q;
    OMVar cell{};
    // an index-organised copy: 44 bytes of payload, the record id's high 16 bits dropped
    int err = exchange(
        x, [&] { rfc_copy_iot_ai(2, 77, 3, 4, 0xABCD000000000005ull, &cell); }, q,
        Bytes().u2(5).raw("abcde", 5).b);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), RFC_COPY_IOT_AI);
    EXPECT_EQ(payload(q), Bytes().hdr(trans_hdr_call_form(x)).u4(77).u2(3).u2(4).u8(5).b);
    // five bytes stay in the cell itself
    EXPECT_EQ(var_len(&cell), 5u);
    EXPECT_FALSE(cell.len_word & VAR_INDIRECT);
    EXPECT_EQ(memcmp(var_data(&cell), "abcde", 5), 0);
    EXPECT_EQ(participants(x), std::vector<uint16_t>{2});
    // a heap copy: 36 bytes; an empty answer into a cell that owns an object frees it
    Record* obj = make_record(1, false);
    var_set_bytes(&obj->cols[0], "attribute value", 15);
    OMVar owner{};
    owner.val.ptr = obj;
    owner.len_word = VAR_NOTNULL | VAR_OBJECT | 8;
    owner.buf_word = VAR_OWNS_OBJ;
    err = exchange(x, [&] { rfc_copy_heap_bi(2, 77, -1, 9, &owner); }, q, Bytes().u2(0).b);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), RFC_COPY_HEAP_BI);
    EXPECT_EQ(payload(q), Bytes().hdr(trans_hdr_call_form(x)).u4(77).u2(0xFFFF).u2(9).b);
    EXPECT_EQ(owner.len_word, 0u);
    EXPECT_EQ(owner.buf_word, 0u);
    EXPECT_EQ(owner.val.ptr, nullptr);
    // answers that do not hold together, errors and dead holders
    struct Bad {
        const char* what;
        std::vector<uint8_t> reply;
        int level, number, want;
    } bad[] = {
        {"an image longer than the reply", Bytes().u2(100).raw("abc", 3).b, 0, 0, ERR_RPC_PARAM_BAD},
        {"no length at all", {}, 0, 0, ERR_RPC_PARAM_BAD},
        {"the holder no longer has the store", {}, ERR_LVL_SYSEX, ERR_STORE_SWITCHING, ERR_STORE_SWITCHING},
        {"an unreadable block", {}, ERR_LVL_SYSEX, ERR_BLK_ERROR, ERR_BLK_ERROR},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(exchange(x, [&] { rfc_copy_heap_vi(2, 77, 1, 1, &cell); }, q, b.reply, b.level, b.number), b.want);
    }
    for (uint16_t node : {0, 3}) {
        EXPECT_EQ(on_thread([&] { rfc_copy_heap_vi(node, 77, 1, 1, &cell); }), ERR_NODE_FAILED) << node;
    }
    EXPECT_TRUE(inbox2().next(42, 200).empty());  // nothing was sent to them
    var_clear(&cell);
    trans_release_proxy_stubs(x);
}

TEST_F(RrowCopy, IndexOrganisedCopiesFindTheRowByItsRecordId) {
    Store* let = new_store();
    TransCtl* w = begin();
    as(w);
    ROWID a = iot_insert(let, {"a", "1"}), b = iot_insert(let, {"b", "old"});
    as(own);
    commit(w);
    TransCtl* x = begin();
    as(x);
    ROWID c = iot_insert(let, {"c", "3"});
    ASSERT_EQ(update_iot_row(let, blk_of(b), slot_of(b), b.rec_id, changed({"b", "new"}, 1), 0), 0);
    as(own);
    const std::vector<std::string> none;
    ROWID lost{a.addr, 999999};
    struct Case {
        const char* what;
        ROWID id;
        std::vector<std::string> vi, ai, bi;
    } cases[] = {
        {"committed row", a, {"a", "1"}, {"a", "1"}, {"a", "1"}},
        {"insert of an active transaction", c, none, {"c", "3"}, {"c", "3"}},
        {"update of an active transaction", b, {"b", "old"}, {"b", "new"}, {"b", "old"}},
        {"a record id found nowhere", lost, none, none, none},
        {"a block beyond the used ones", ROWID{a.addr + (40ull << 16), a.rec_id}, none, none, none},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(image_cols(ask(RFC_COPY_IOT_VI, iot_req(node2_trans(), let->STORE_NO, k.id)), true), k.vi);
        EXPECT_EQ(image_cols(ask(RFC_COPY_IOT_AI, iot_req(node2_trans(), let->STORE_NO, k.id)), true), k.ai);
        EXPECT_EQ(image_cols(ask(RFC_COPY_IOT_BI, iot_req(node2_trans(), let->STORE_NO, k.id)), true), k.bi);
    }
    // rows moved to later blocks by splits are followed along the chain
    std::vector<std::pair<std::string, ROWID>> rows;
    as(w = begin());
    for (int i = 0; i < 300; i++) {
        std::string k = "k" + std::to_string(1000 + (i * 7919) % 1000);
        rows.push_back({k, iot_insert(let, {k, text(150)})});
    }
    as(own);
    commit(w);
    ASSERT_GT(let->HOT_BLK_NO, 3);
    for (size_t i = 0; i < rows.size(); i += 13) {
        auto got = image_cols(ask(RFC_COPY_IOT_AI, iot_req(node2_trans(), let->STORE_NO, rows[i].second)), true);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], rows[i].first);
    }
    // and through the index-organised seam to this node's own id
    OMVar cell{};
    remote_row_ops->rfc_copy_iot_row(1, let->STORE_NO, blk_of(a), slot_of(a), a.rec_id, &cell, true);
    ASSERT_FALSE(var_is_null(&cell));
    EXPECT_EQ(iot_cols(static_cast<const uint8_t*>(var_data(&cell)), int(var_len(&cell)))[0], "a");
    var_clear(&cell);
}

TEST_F(RrowCopy, AMissingStoreOrAShortRequestIsRefusedAndTheHolderServesOn) {
    ROWID id = insert(st, {"r", "1"});
    for (int code = RFC_COPY_HEAP_VI; code <= RFC_COPY_IOT_BI; code++) {
        SCOPED_TRACE(code);
        auto r = ask(code, iot_req(node2_trans(), 0x0FFFFFF0, id));
        EXPECT_EQ(err_of(r), ERR_STORE_SWITCHING);
        EXPECT_EQ(err_level(r), ERR_LVL_SYSEX);
        EXPECT_EQ(worker_state().second, 0);  // the worker left the caller's transaction
        // every cut of a whole request is refused as malformed
        Bytes whole = code >= RFC_COPY_IOT_VI ? iot_req(node2_trans(), st->STORE_NO, id) : heap_req(node2_trans(), st->STORE_NO, id);
        for (size_t len : {size_t(0), size_t(20), size_t(TRANS_HDR_LEN + 2), whole.b.size() - 1}) {
            Bytes cut;
            cut.b.assign(whole.b.begin(), whole.b.begin() + long(len));
            EXPECT_EQ(err_of(ask(code, cut)), ERR_RPC_PARAM_BAD) << len;
        }
    }
    EXPECT_EQ(image_cols(ask(RFC_COPY_HEAP_AI, heap_req(node2_trans(), st->STORE_NO, id)), false),
              (std::vector<std::string>{"r", "1"}));
}

}  // namespace
