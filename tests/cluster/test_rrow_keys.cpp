// test_rrow_keys.cpp: key checks between nodes: node 2 asks this node to count heap rows
// at a run of positions and the rows of a key in an index-organised let, the same checks
// through this node's senders (to itself and to node 2, whose answers are scripted), the
// bytes a sender writes, the thread's character set put back after a check, and
// requests that do not hold together refused without harm.
#include <climits>

#include "rrow_fixture.h"

namespace {

// The wire form of a key of text values (NUL() for NULL): the cells with addresses as
// 0, then the out-of-line data.
struct WireKey {
    // For one column the cells take 40 bytes: an 8-byte head holding the column count, then 32
    // bytes per value. The data of long values is kept apart because every cell must come before
    // the first byte of it.
    std::vector<uint8_t> cells, data;
    int n = 0;
    explicit WireKey(const std::vector<std::string>& vals) : n(int(vals.size())) {
        Bytes c, d;
        c.u4(uint32_t(n)).u4(0);
        for (const std::string& v : vals) {
            c.u4(TYPE_CHAR).u4(0);
            // NULL is tested first because NUL() is itself a string and would otherwise be encoded
            // as a value. Its cell keeps the type but leaves the flag word 0, without VAR_NOTNULL.
            if (v == NUL()) {
                c.u4(0).u4(0).u8(0).u8(0);
            } else if (v.size() <= 8) {
                // Starting from 0 leaves the bytes past a short value zero: "ab" fills two bytes
                // and the other six stay 0. The sender test compares whole payloads, so these
                // bytes must be predictable.
                uint64_t w = 0;
                memcpy(&w, v.data(), v.size());
                c.u4(VAR_NOTNULL | uint32_t(v.size())).u4(0).u8(w).u8(0);
            } else {
                // The address field is sent as 0 and the bytes go to the data part behind a 16-bit
                // length of their own. That length must agree with the one in the cell: "a key
                // longer than 8" has 19 in both places.
                c.u4(VAR_NOTNULL | VAR_INDIRECT | uint32_t(v.size())).u4(0).u8(0).u8(0);
                d.u2(uint16_t(v.size())).raw(v.data(), v.size());
            }
        }
        cells = c.b;
        data = d.b;
    }
    // The leading 16-bit length covers the cells alone. The data that follows has no total of its
    // own; its extent comes from the lengths of the out-of-line values.
    Bytes& put(Bytes& b) const { return b.u2(uint16_t(cells.size())).raw(cells.data(), cells.size()).raw(data.data(), data.size()); }
};

struct RrowKeys : RrowTest {
    // A request of code 69 or 70.
    Bytes heap_req(const TransHdr& h, uint32_t sto, const std::vector<long long>& pos, const WireKey& k,
                   const std::vector<int>& map) {
        // The positions are preceded by their number, but the column map by its length in bytes,
        // so a map of two columns is announced as 8. The map needs one entry per key column.
        Bytes b;
        b.hdr(h).u4(sto).u4(uint32_t(pos.size()));
        for (long long p : pos) b.u8(uint64_t(p));
        k.put(b).u2(uint16_t(4 * map.size()));
        for (int c : map) b.u4(uint32_t(c));
        return b;
    }
    // A request of code 71 or 72.
    Bytes iot_req(const TransHdr& h, int charset, uint32_t sto, const WireKey& k, int key_cols = 1) {
        // An index-organised request carries no positions and no column map. The character set
        // comes before the store number, and the number of key columns in the index closes the
        // request.
        Bytes b;
        b.hdr(h).u4(uint32_t(charset)).u4(sto);
        return k.put(b).u2(uint16_t(key_cols));
    }
    // Reads the count out of an answer of type 43, whose body must be exactly four bytes. An error
    // or empty answer has already failed the test here; INT_MIN is a value no count can have, so
    // it cannot pass for a real result.
    static int32_t result(const std::vector<uint8_t>& r) {
        EXPECT_FALSE(r.empty());
        if (r.empty()) return INT_MIN;
        EXPECT_EQ(r[MSG_OFF_TYPE], 43) << "error " << err_of(r);
        if (r[MSG_OFF_TYPE] != 43) return INT_MIN;
        EXPECT_EQ(get_u32le(&r[MSG_OFF_LEN]), uint32_t(MSG_HDR_SIZE + 4));
        return int32_t(get_u32le(&r[MSG_HDR_SIZE]));
    }
};

TEST_F(RrowKeys, HeapChecksCountTheLiveRowsWithTheKeyOnTheHolder) {
    TransCtl* w = begin();
    as(w);
    // The order matters, as the cases below pick rows by index: 0 and 1 share "k1", 2 is "k2", 3
    // is "k3" and 4 has the out-of-line key.
    std::vector<ROWID> ids = {insert(st, {"k1", "a"}), insert(st, {"k1", "b"}), insert(st, {"k2", "c"}),
                              insert(st, {"k3", "d"}), insert(st, {"a key longer than 8", "e"})};
    as(own);
    commit(w);
    TransCtl* d = begin();
    as(d);
    // Row 3 is deleted and the delete committed, yet its position stays in the lists below, so the
    // holder has to notice by itself that the position no longer holds a live row.
    ASSERT_EQ(delete_heap_row(st, blk_of(ids[3]), slot_of(ids[3]), 0), 0);
    as(own);
    commit(d);
    // The same positions are kept twice: the senders take the XVector1K with a range, while the
    // requests built by hand take a plain vector already cut to that range.
    XVector1K<long long> list;
    std::vector<long long> all;
    for (ROWID id : ids) {
        list.append((long long)id.addr);
        all.push_back((long long)id.addr);
    }
    struct Case {
        const char* what;
        // The range is half-open: from 1 to 3 covers rows 1 and 2, of which only row 1 has "k1",
        // hence a count of 1. With from equal to to, the request carries no positions at all.
        std::vector<std::string> key;
        std::vector<int> map;
        int from, to;
        int unique;  // rows counted; the foreign-key check answers whether there is one
    } cases[] = {
        {"two rows with the key", {"k1"}, {0}, 0, 5, 2},
        {"one row", {"k2"}, {0}, 0, 5, 1},
        {"no row", {"k9"}, {0}, 0, 5, 0},
        {"the only row was deleted", {"k3"}, {0}, 0, 5, 0},
        {"an out-of-line key value", {"a key longer than 8"}, {0}, 0, 5, 1},
        {"the map names the row column compared", {"b"}, {1}, 0, 5, 1},
        {"two columns", {"k1", "b"}, {0, 1}, 0, 5, 1},
        {"a NULL key value matches nothing", {NUL()}, {0}, 0, 5, 0},
        {"a part of the list", {"k1"}, {0}, 1, 3, 1},
        {"an empty range", {"k1"}, {0}, 2, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<long long> part(all.begin() + c.from, all.begin() + c.to);
        WireKey wk(c.key);
        // asked by node 2
        EXPECT_EQ(result(ask(RFC_HEAP_CHK_UK, heap_req(node2_trans(), st->STORE_NO, part, wk, c.map))), c.unique);
        // Only zero against non-zero is compared for the foreign-key check, so this holds whether
        // the holder answers with a count or a flag.
        EXPECT_EQ(result(ask(RFC_HEAP_CHK_FK, heap_req(node2_trans(), st->STORE_NO, part, wk, c.map))) != 0,
                  c.unique != 0);
        // through this node's senders and the index seam, to this node's own id
        Key* k = text_key(c.key);
        std::vector<int> map = c.map;
        EXPECT_EQ(rfc_heap_chk_uk(1, st->STORE_NO, list, c.from, c.to, k, map.data()), c.unique);
        EXPECT_EQ(remote_row_ops->rfc_heap_chk_fk(1, st->STORE_NO, list, c.from, c.to, k, map.data()) != 0,
                  c.unique != 0);
    }
    // positions whose block the store never used hold no row (and are no media error)
    std::vector<long long> far = {all[0] + (long long)(50ull << 16), all[0]};
    // The unused position comes first and the real "k1" row second, so a count of 1 also shows
    // that the holder goes on to the next position after finding nothing.
    EXPECT_EQ(result(ask(RFC_HEAP_CHK_UK, heap_req(node2_trans(), st->STORE_NO, far, WireKey({"k1"}), {0}))), 1);
    EXPECT_EQ(store_state(st), int(STORE_MAJOR));
    list.clear();
}

TEST_F(RrowKeys, TheSenderWritesTheKeyWithoutAddressesAndRaisesTheHoldersAnswer) {
    TransCtl* x = begin();
    XVector1K<long long> list;
    for (long long p : {0x700000001ll, 0x700010002ll, 0x700020003ll, 0x700030004ll}) list.append(p);
    Key* k = text_key({"ab", "a value longer than eight"});
    int map[2] = {3, 0};
    std::vector<uint8_t> q;
    int got = -1;
    // The range 1 to 3 sends two positions, while node 2 is scripted to answer 3. Getting 3 back
    // shows that the sender returns the holder's number as it is, without limiting it to the
    // positions sent.
    int err = exchange(x, [&] { got = rfc_heap_chk_fk(2, 88, list, 1, 3, k, map); }, q, Bytes().u4(3).b);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), RFC_HEAP_CHK_FK);
    Bytes want;
    // After the caller's transaction header come the store, the count 3 - 1 = 2, and list entries
    // 1 and 2 only; entries 0 and 3 lie outside the range.
    want.hdr(trans_hdr_call_form(x)).u4(88).u4(2).u8(0x700010002ull).u8(0x700020003ull);
    WireKey({"ab", "a value longer than eight"}).put(want).u2(8).u4(3).u4(0);
    EXPECT_EQ(payload(q), want.b);
    // Even a check that changes nothing makes the holder a participant of the caller's
    // transaction.
    EXPECT_EQ(participants(x), std::vector<uint16_t>{2});
    // an index-organised check: the thread's character set, the store, the key, the
    // index's key columns
    std::thread t([&] {
        // The call blocks until it is answered, so it runs on a thread of its own while this one
        // plays node 2. The character set is not an argument: the sender takes it from the calling
        // thread, and the 5 set here must show up in the payload.
        on_thread([&] {
            _curr_thd->db_charset = get_charset_by_id(5);
            bind_trans(x);
            got = rfc_iot_chk_uk(2, 99, k, 2);
            bind_trans(nullptr);
        });
    });
    q = inbox2().next(42);
    ASSERT_FALSE(q.empty());
    answer2(q, Bytes().u4(2).b);
    t.join();
    EXPECT_EQ(got, 2);
    want = Bytes();
    want.hdr(trans_hdr_call_form(x)).u4(5).u4(99);
    WireKey({"ab", "a value longer than eight"}).put(want).u2(2);
    EXPECT_EQ(payload(q), want.b);
    // the holder's errors come back with their numbers; dead holders are not asked
    EXPECT_EQ(exchange(
                  x, [&] { rfc_iot_chk_fk(2, 99, k, 2); }, q, {}, ERR_LVL_ERROR, ERR_RESOURCE_BUSY),
              ERR_RESOURCE_BUSY);
    EXPECT_EQ(exchange(x, [&] { rfc_heap_chk_uk(2, 88, list, 0, 4, k, map); }, q, {}, ERR_LVL_SYSEX, ERR_BLK_ERROR),
              ERR_BLK_ERROR);
    EXPECT_EQ(on_thread([&] { rfc_heap_chk_uk(3, 88, list, 0, 4, k, map); }), ERR_NODE_FAILED);
    // a key value the 16-bit length cannot carry is refused before anything is recorded
    TransCtl* y = begin();
    // The length of an out-of-line value travels in 16 bits, at most 65535, so 70000 would not
    // fit.
    std::string huge(70000, 'h');
    Key* hk = text_key({huge});
    int err2 = on_thread([&] {
        bind_trans(y);
        // The refusal leaves the lambda as an exception, so a destructor unbinds y; a plain
        // statement after the call would be skipped.
        struct Back {
            ~Back() { bind_trans(nullptr); }
        } back;
        rfc_heap_chk_uk(2, 88, list, 0, 4, hk, map);
    });
    EXPECT_EQ(err2, ERR_RPC_PARAM_BAD);
    EXPECT_TRUE(participants(y).empty());
    EXPECT_TRUE(inbox2().next(42, 200).empty());
    // The checks above recorded node 2 in x, and these stubs are released here because x is not
    // ended by a commit or rollback in this test.
    trans_release_proxy_stubs(x);
}

TEST_F(RrowKeys, IndexOrganisedChecksCountRowsPresentForTheCallerUpToTwo) {
    Store* let = new_store();
    TransCtl* w = begin();
    as(w);
    iot_insert(let, {"a", "1"});
    // Three rows share "b" so that the limit of two is visible. A unique check only needs to tell
    // none, one and more than one apart.
    for (int i = 0; i < 3; i++) iot_insert(let, {"b", std::to_string(i)});
    ROWID gone = iot_insert(let, {"d", "4"});
    as(own);
    commit(w);
    TransCtl* d = begin();
    as(d);
    ASSERT_EQ(delete_iot_row(let, blk_of(gone), slot_of(gone), gone.rec_id, 0), 0);
    as(own);
    commit(d);
    // x stays open during all the cases. Its insert has to count, since it may still commit and a
    // unique check that overlooked it would let a duplicate in.
    TransCtl* x = begin();
    as(x);
    iot_insert(let, {"e", "5"});  // not committed: present for every other transaction
    as(own);
    struct Case {
        const char* what;
        std::string key;
        int want;
    } cases[] = {
        {"three rows count as two", "b", 2}, {"one row", "a", 1}, {"no row", "z", 0},
        {"a committed delete", "d", 0},      {"an uncommitted insert", "e", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Unlike the heap cases, both codes are held to the same number here, so the foreign-key
        // form also answers 2 for "b".
        for (int code : {RFC_IOT_CHK_UK, RFC_IOT_CHK_FK})
            EXPECT_EQ(result(ask(code, iot_req(node2_trans(), 16, let->STORE_NO, WireKey({c.key})))), c.want) << code;
        Key* k = text_key({c.key});
        EXPECT_EQ(rfc_iot_chk_fk(1, let->STORE_NO, k, 1), c.want);
        EXPECT_EQ(remote_row_ops->rfc_iot_chk_uk(1, let->STORE_NO, k, 1), c.want);
    }
}

TEST_F(RrowKeys, ACheckLeavesTheWorkersCharacterSetAndTransactionAsItFoundThem) {
    Store* let = new_store();
    iot_insert(let, {"a", "1"});
    // The pair holds the worker's character set and its transaction; 0 in the second means it is
    // in none. Both are compared after every check.
    auto before = worker_state();
    ASSERT_EQ(before.second, 0);
    for (int cs : {5, 16, 1}) {
        // Asking with the set the worker already has would prove nothing, as a missing restore
        // could not be seen. At least two of the three values remain.
        if (cs == before.first) continue;
        EXPECT_EQ(result(ask(RFC_IOT_CHK_UK, iot_req(node2_trans(), cs, let->STORE_NO, WireKey({"a"})))), 1) << cs;
        EXPECT_EQ(worker_state(), before) << cs;
        // also when the check fails after joining the caller's transaction
        EXPECT_EQ(err_of(ask(RFC_IOT_CHK_UK, iot_req(node2_trans(), cs, 0x0FFFFFF0, WireKey({"a"})))),
                  ERR_STORE_SWITCHING);
        EXPECT_EQ(worker_state(), before) << cs;
    }
}

TEST_F(RrowKeys, AMissingStoreIsAnErrorNotAnAnswerOfNoRow) {
    // "no row" would let a unique check admit a duplicate while the store moves
    std::vector<long long> pos = {0x100000001ll};
    EXPECT_EQ(err_of(ask(RFC_HEAP_CHK_UK, heap_req(node2_trans(), 0x0FFFFFF0, pos, WireKey({"k"}), {0}))),
              ERR_STORE_SWITCHING);
    EXPECT_EQ(err_of(ask(RFC_HEAP_CHK_FK, heap_req(node2_trans(), 0x0FFFFFF0, pos, WireKey({"k"}), {0}))),
              ERR_STORE_SWITCHING);
    for (int code : {RFC_IOT_CHK_UK, RFC_IOT_CHK_FK}) {
        auto r = ask(code, iot_req(node2_trans(), 16, 0x0FFFFFF0, WireKey({"k"})));
        EXPECT_EQ(err_of(r), ERR_STORE_SWITCHING);
        EXPECT_EQ(err_level(r), ERR_LVL_SYSEX);
    }
}

TEST_F(RrowKeys, RequestsThatDoNotHoldTogetherAreRefusedAndTheHolderServesOn) {
    Store* let = new_store();
    TransCtl* w = begin();
    as(w);
    ROWID id = insert(st, {"k1", "a"});
    iot_insert(let, {"k1", "a"});
    as(own);
    commit(w);
    std::vector<long long> pos = {(long long)id.addr};
    WireKey k1({"k1"}), longk({"a key longer than 8"});
    // The key is taken by value, so each case damages its own copy and k1 and longk stay whole for
    // the later requests.
    auto edit = [](WireKey k, const std::function<void(WireKey&)>& f) {
        f(k);
        return k;
    };
    // The edits aim at fixed offsets: byte 0 is the column count, byte 16 the low byte of the
    // first cell's flag and length word, byte 19 its high byte with the flags. Setting byte 16 to
    // 12 claims 12 inline bytes where 8 fit; data[0]-- turns the length 19 into 18 while the cell
    // still says 19.
    struct Bad {
        const char* what;
        int code;
        Bytes req;
    } bad[] = {
        {"key length not 8 + 32 n", RFC_HEAP_CHK_UK,
         heap_req(node2_trans(), st->STORE_NO, pos, edit(k1, [](WireKey& k) { k.cells.push_back(0); }), {0})},
        {"column count unlike the key length", RFC_HEAP_CHK_UK,
         heap_req(node2_trans(), st->STORE_NO, pos, edit(k1, [](WireKey& k) { k.cells[0] = 2; }), {0})},
        {"an object value", RFC_HEAP_CHK_UK,
         heap_req(node2_trans(), st->STORE_NO, pos, edit(k1, [](WireKey& k) { k.cells[19] |= 0x10; }), {0})},
        {"an inline value over 8 bytes", RFC_HEAP_CHK_UK,
         heap_req(node2_trans(), st->STORE_NO, pos, edit(k1, [](WireKey& k) { k.cells[16] = 12; }), {0})},
        {"a data length unlike the value's", RFC_HEAP_CHK_UK,
         heap_req(node2_trans(), st->STORE_NO, pos, edit(longk, [](WireKey& k) { k.data[0]--; }), {0})},
        {"a column map of the wrong length", RFC_HEAP_CHK_FK, heap_req(node2_trans(), st->STORE_NO, pos, k1, {0, 1})},
        {"no column map for a key column", RFC_HEAP_CHK_FK, heap_req(node2_trans(), st->STORE_NO, pos, k1, {})},
        {"a negative position count", RFC_HEAP_CHK_UK,
         Bytes().hdr(node2_trans()).u4(st->STORE_NO).u4(0xFFFFFFFF).u8(uint64_t(pos[0]))},
        {"more positions than the request holds", RFC_HEAP_CHK_UK,
         Bytes().hdr(node2_trans()).u4(st->STORE_NO).u4(1000).u8(uint64_t(pos[0]))},
        {"no key columns in the index", RFC_IOT_CHK_UK, iot_req(node2_trans(), 16, let->STORE_NO, k1, 0)},
        {"too many key columns in the index", RFC_IOT_CHK_UK, iot_req(node2_trans(), 16, let->STORE_NO, k1, 300)},
        {"character set 0", RFC_IOT_CHK_FK, iot_req(node2_trans(), 0, let->STORE_NO, k1)},
        {"a character set beyond the table", RFC_IOT_CHK_FK, iot_req(node2_trans(), 99, let->STORE_NO, k1)},
    };
    for (const Bad& b : bad) EXPECT_EQ(err_of(ask(b.code, b.req)), ERR_RPC_PARAM_BAD) << b.what;
    // every cut of a whole request is refused
    Bytes whole = heap_req(node2_trans(), st->STORE_NO, pos, longk, {0});
    // The long key is used so that cuts also fall inside out-of-line data, besides the header,
    // positions, cells and map. Length 0 lacks even the transaction header.
    for (size_t len = 0; len < whole.b.size(); len++) {
        Bytes cut;
        cut.b.assign(whole.b.begin(), whole.b.begin() + long(len));
        ASSERT_EQ(err_of(ask(RFC_HEAP_CHK_UK, cut)), ERR_RPC_PARAM_BAD) << len;
    }
    // The same store, position and key as in the refused requests now give the right count, so
    // none of the refusals left the holder unable to serve.
    EXPECT_EQ(result(ask(RFC_HEAP_CHK_UK, heap_req(node2_trans(), st->STORE_NO, pos, k1, {0}))), 1);
    EXPECT_EQ(result(ask(RFC_IOT_CHK_UK, iot_req(node2_trans(), 16, let->STORE_NO, k1))), 1);
}

}  // namespace
