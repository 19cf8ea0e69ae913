// test_idxpart_calls.cpp: the one-node calls on index parts between this node (1, a real
// transport with task workers and real lets on a scratch tablespace) and a scripted node
// 2: what each sender writes and how it reads node 2's answer, and what each handler does
// on a real let when node 2 asks; dead targets, error answers and malformed payloads.
#include "idxpart_fixture.h"
#include "storage/bitmap/bmplet.h"
#include "storage/fulltext/ftlet.h"
#include "storage/fulltext/word_split.h"
#include "storage/rtree/rtidx.h"
#include "storage/rtree/rtlet.h"
#include "types/charset.h"
#include "types/value.h"

namespace {

// Adds nothing to IdxPartTest beyond a suite name of its own. The tests run in two directions. For
// senders, exchange() runs one call while the test plays node 2: it compares the request's code
// and body with the expected bytes, sends back the given answer or error, and returns the error
// number the caller ended with. For handlers, ask() sends a body as node 2 and hands back the raw
// reply, and the let is then often read directly to confirm the change. Results such as
// ERR_ROW_NOT_FOUND travel in the answer body as an ordinary return value, while raised errors
// travel as a level and a number.
struct IdxPartCalls : IdxPartTest {};

// Key types for requests that the scripted node 2 receives, where the bytes only have to arrive
// unchanged; requests to real lets use I4_TYPES instead. The second entry sets the 0x80 bit so
// that a type byte with its high bit set is covered too.
uint8_t KT2[2] = {TYPE_I4, TYPE_I4 | 0x80};

// ---- senders against the scripted node 2

TEST_F(IdxPartCalls, RowChangeSendersWriteTheirFieldsInOrderAndReturnTheAnswer) {
    BtLRow* bt = lrow(77, {5, std::nullopt});
    int btn = row_len(bt);
    // a row whose i16 length is negative travels with its absolute value
    BtLRow* neg = lrow(78, {6, 7});
    // The length is taken before the field at byte 8 is overwritten, so negn stays positive and
    // can size the expected bytes, while the row itself carries -negn in that field.
    int negn = row_len(neg);
    put_u16le(neg->bytes + 8, uint16_t(-negn));
    const void* c1[1] = {"ab"};
    int l1[1] = {2};
    BmpLRow* bmp = make_bmplrow(4100, c1, l1, 1);
    int bmpn = bmp_lrow_len(bmp);
    FtLRow* ft = make_ftlrow("word", 4, 99, 1);
    int ftn = ftl_len(ft->bytes);
    RtLRow rt = {{1, 2, 3, 4}, 55};
    struct Case {
        const char* what;
        int code;
        std::function<int()> send;
        Bytes want;
        // The i32 that node 2 puts in its answer body, and also the value the sender must return
        // unchanged, whether it is 0, an ERR_ number or a plain count.
        int32_t answer;
    };
    // Most bodies share one order: u32 character set (0 here), u32 store number, the row behind
    // its own 16-bit length, a u8 key count and then that many type bytes. The R-tree bodies begin
    // at the store number instead, and the check sends its key count as a u32.
    std::vector<Case> cases = {
        {"B-tree insert", 90, [&] { return rfc_btlet_insert(2, 321, bt, KT2, 2); },
         Bytes().u4(0).u4(321).data(bt, size_t(btn)).u1(2).data(KT2, 2), 0},
        {"B-tree insert into a full part", 90, [&] { return rfc_btlet_insert(2, 321, bt, KT2, 2); },
         Bytes().u4(0).u4(321).data(bt, size_t(btn)).u1(2).data(KT2, 2), ERR_DISK_SPACE},
        {"B-tree insert of a row with a negative length", 90, [&] { return rfc_btlet_insert(2, 5, neg, KT2, 2); },
         Bytes().u4(0).u4(5).data(neg, size_t(negn)).u1(2).data(KT2, 2), ERR_NOT_MAJOR_COPY},
        {"B-tree delete", 91, [&] { return rfc_btlet_delete(2, 321, bt, KT2, 1); },
         Bytes().u4(0).u4(321).data(bt, size_t(btn)).u1(1).data(KT2, 1), ERR_ROW_NOT_FOUND},
        {"bitmap insert", 96, [&] { return rfc_bmplet_insert(2, 9, bmp, KT2, 1); },
         Bytes().u4(0).u4(9).data(bmp, size_t(bmpn)).u1(1).data(KT2, 1), 0},
        {"bitmap delete", 97, [&] { return rfc_bmplet_delete(2, 9, bmp, KT2, 1); },
         Bytes().u4(0).u4(9).data(bmp, size_t(bmpn)).u1(1).data(KT2, 1), ERR_NOT_MAJOR_COPY},
        {"full-text insert: no occurrence count travels", 107,
         [&] { return rfc_ftlet_insert_item(2, 12, reinterpret_cast<const uint8_t*>("word"), 4, 0x1122334455LL); },
         Bytes().u4(0).u4(12).u2(4).data("word", 4).u8(0x1122334455ULL), 0},
        {"full-text delete", 108, [&] { return rfc_ftlet_delete(2, 12, ft); },
         Bytes().u4(0).u4(12).data(ft, size_t(ftn)), ERR_ROW_NOT_FOUND},
        {"R-tree insert: no character set, no key types", 101, [&] { return rfc_rtlet_insert(2, 13, &rt); },
         Bytes().u4(13).data(&rt, 40), ERR_DISK_SPACE},
        {"R-tree delete: the same fields", 102, [&] { return rfc_rtlet_delete(2, 13, &rt); },
         Bytes().u4(13).data(&rt, 40), ERR_ROW_NOT_FOUND},
        {"check", 54, [&] { return rfc_check_btlet(2, 14, KT2, 2); }, Bytes().u4(0).u4(14).u4(2).data(KT2, 2), 1234},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        int got = -1;
        // The outer 0 means that nothing was raised. It is expected even where the answer is
        // ERR_DISK_SPACE, because that number comes back as the return value checked below.
        EXPECT_EQ(exchange([&] { got = c.send(); }, c.code, c.want.b, Bytes().u4(uint32_t(c.answer)).b), 0);
        EXPECT_EQ(got, c.answer);
    }
}

// A B-tree delete's answer goes on with whether the part then holds no live entry, which
// the deleting node needs to have the part given back; an older holder's answer stops
// after the result.
TEST_F(IdxPartCalls, ABtreeDeleteAnswerSaysWhenThePartHoldsNoEntryAnyMore) {
    BtLRow* bt = lrow(77, {5, 6});
    const Bytes want = Bytes().u4(0).u4(321).data(bt, size_t(row_len(bt))).u1(2).data(KT2, 2);
    struct Case {
        const char* what;
        Bytes answer;
        int32_t result;
        // What the sender must report through its out parameter: byte 1 gives LET_LOOK_EMPTIED and
        // byte 2 LET_LOOK_FEW, while 0, an unknown value such as 9, or no byte at all gives
        // LET_LOOK_NONE.
        int look;
    } cases[] = {
        {"its last entry went", Bytes().u4(0).u1(1), 0, LET_LOOK_EMPTIED},
        {"a few entries are left", Bytes().u4(0).u1(2), 0, LET_LOOK_FEW},
        {"entries are left", Bytes().u4(0).u1(0), 0, LET_LOOK_NONE},
        {"an answer it does not know", Bytes().u4(0).u1(9), 0, LET_LOOK_NONE},
        {"a holder that does not say", Bytes().u4(0), 0, LET_LOOK_NONE},
        {"no such entry", Bytes().u4(ERR_ROW_NOT_FOUND).u1(0), ERR_ROW_NOT_FOUND, LET_LOOK_NONE},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at -1 so that an out parameter left unwritten shows up as a mismatch instead of
        // passing for an answer.
        int look = -1;
        int got = -1;
        EXPECT_EQ(exchange([&] { got = rfc_btlet_delete_noting(2, 321, bt, KT2, 2, &look); }, 91, want.b,
                           c.answer.b),
                  0);
        EXPECT_EQ(got, c.result);
        EXPECT_EQ(look, c.look);
    }
    // the holder: only the delete of the part's last live entry says so
    uint32_t sto = s->STORE_NO;
    // The result is dropped, as the call is made for its effect on the let before the first
    // insert. The key count 2 agrees with the two key types that every request below sends.
    get_btlet_info(0, sto, 2);
    auto call = [&](int code, BtLRow* r) {
        return ask(code, Bytes().u4(0).u4(sto).data(r, size_t(row_len(r))).u1(2).data(I4_TYPES, 2));
    };
    for (int i = 1; i <= 2; i++) ASSERT_EQ(i4_of(call(90, lrow(i, {i * 10, i}))), 0);
    for (int i = 1; i <= 2; i++) {
        auto r = call(91, lrow(i, {i * 10, i}));
        // The body is five bytes: the i32 result and then the look byte, which stands at
        // MSG_HDR_SIZE + 4.
        ASSERT_EQ(r.size(), size_t(MSG_HDR_SIZE + 5)) << i;
        EXPECT_EQ(i4_of(r), 0);
        // After the first delete one of the two entries is still live, so the byte is 0; the
        // second delete takes the last one and the byte becomes 1.
        EXPECT_EQ(r[MSG_HDR_SIZE + 4], i == 2 ? 1 : 0) << i;
    }
    // a part that deletes thin out: a look on the way finds a few entries (below the merge
    // mark) and says so, and the last delete that the part is empty
    for (int i = 1; i <= 300; i++) ASSERT_EQ(i4_of(call(90, lrow(i, {i * 10, i}))), 0);
    std::vector<int> said;
    for (int i = 1; i <= 300; i++) {
        auto r = call(91, lrow(i, {i * 10, i}));
        ASSERT_EQ(r.size(), size_t(MSG_HDR_SIZE + 5)) << i;
        // Only non-zero look bytes are kept, in the order of the deletes, so the list shows how
        // the reports progress and not which delete made them.
        if (r[MSG_HDR_SIZE + 4]) said.push_back(r[MSG_HDR_SIZE + 4]);
    }
    // Must be an ASSERT, since front() and back() on an empty vector are undefined. Two reports
    // are the least that can show both states, and how many come between them is left open.
    ASSERT_GE(said.size(), 2u);
    EXPECT_EQ(said.front(), LET_LOOK_FEW);
    EXPECT_EQ(said.back(), LET_LOOK_EMPTIED);
}

TEST_F(IdxPartCalls, HeaderAndBoundSendersReadWhatTheHolderAnswers) {
    Btlet* made = make_btlet(lrow(1, {42, 43}), 900, 2);
    int hn = btlet_len(made);
    std::vector<uint8_t> head(made->bytes, made->bytes + hn);
    // B-tree header: store and key count asked, the header copied out (read on the
    // calling thread: its memory goes with it)
    std::vector<uint8_t> got;
    EXPECT_EQ(exchange(
                  [&] {
                      // A null result leaves got empty, so the comparison below fails cleanly
                      // instead of reading through a null pointer.
                      if (Btlet* b = rfc_get_btlet_info(2, 31, 2)) got.assign(b->bytes, b->bytes + hn);
                  },
                  51, Bytes().u4(31).u4(2).b, Bytes().data(head.data(), head.size()).b),
              0);
    EXPECT_EQ(got, head);
    // R-tree header: 40 bytes
    Rtlet* rh = make_rtlet(901);
    std::vector<uint8_t> rgot;
    EXPECT_EQ(exchange(
                  [&] {
                      if (Rtlet* r = rfc_get_rtlet_info(2, 32))
                          rgot.assign(reinterpret_cast<uint8_t*>(r), reinterpret_cast<uint8_t*>(r) + 40);
                  },
                  57, Bytes().u4(32).b, Bytes().data(rh, 40).b),
              0);
    EXPECT_EQ(rgot, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(rh), reinterpret_cast<uint8_t*>(rh) + 40));
    // largest key: two values, the second out of line
    OMVar a{}, b{};
    var_set_fixed(&a, 4);
    a.val.i4 = 77;
    std::string longv(40, 'x');
    var_set_bytes(&b, longv.data(), uint32_t(longv.size()));
    MsgBuff* enc = alloc_udp_lbuff(0);
    msg_put_var(enc, &a);
    msg_put_var(enc, &b);
    // The message's own encoder produces the expected answer, so the test does not have to spell
    // out how a value is laid out. The cursor counts from the end of the header, hence
    // MSG_HDR_SIZE at both ends. The bytes are copied out before the buffer is freed.
    std::vector<uint8_t> vals(msg_bytes(enc) + MSG_HDR_SIZE, msg_bytes(enc) + MSG_HDR_SIZE + msg_cursor(enc));
    free_udp_buff(enc);
    int32_t first = 0;
    std::string second;
    EXPECT_EQ(exchange(
                  [&] {
                      OMVar cells[2] = {};
                      rfc_btlet_get_max_val(2, 33, cells, 2);
                      first = cells[0].val.i4;
                      second.assign(static_cast<const char*>(var_data(&cells[1])), var_len(&cells[1]));
                      // The cells are cleared inside the lambda, on the thread that filled them,
                      // and only after first and second have taken copies.
                      var_clear(&cells[0]);
                      var_clear(&cells[1]);
                  },
                  52, Bytes().u4(33).u4(2).b, vals),
              0);
    EXPECT_EQ(first, 77);
    EXPECT_EQ(second, longv);
    var_clear(&b);
    // a header shorter than its own length field is refused
    std::vector<uint8_t> cut = head;
    // The data's length prefix now says hn - 1 while the header's own length field still says hn.
    // The sender has to compare the two and raise ERR_RPC_PARAM_BAD on the calling side.
    cut.pop_back();
    EXPECT_EQ(exchange([&] { rfc_get_btlet_info(2, 31, 2); }, 51, Bytes().u4(31).u4(2).b,
                       Bytes().data(cut.data(), cut.size()).b),
              ERR_RPC_PARAM_BAD);
}

TEST_F(IdxPartCalls, HolderErrorsAndDeadTargetsReachTheCaller) {
    BtLRow* bt = lrow(1, {1});
    // the holder's error is raised again with its level and number
    std::atomic<int> level{0};
    // Catches the error only to note its level on the thread that raised it, then rethrows so that
    // exchange() still sees the number. The level is atomic because it is written on that thread
    // and read here.
    auto send = [&] {
        try {
            rfc_btlet_insert(2, 5, bt, KT2, 1);
        } catch (OMEx&) {
            level = _curr_thd->err_level;
            throw;
        }
    };
    EXPECT_EQ(exchange(send, 90, Bytes().u4(0).u4(5).data(bt, size_t(row_len(bt))).u1(1).data(KT2, 1).b, {},
                       ERR_LVL_SYSEX, ERR_STORE_SWITCHING),
              ERR_STORE_SWITCHING);
    EXPECT_EQ(level, ERR_LVL_SYSEX);
    // a node that is 0 or not alive: ERR_NODE_FAILED, nothing sent
    for (int node : {0, 3}) {
        SCOPED_TRACE(node);
        EXPECT_EQ(on_thread([&] { rfc_btlet_insert(node, 5, bt, KT2, 1); }), ERR_NODE_FAILED);
        EXPECT_EQ(on_thread([&] { rfc_get_rtlet_info(node, 5); }), ERR_NODE_FAILED);
    }
    // Looked at once after the loop, so it covers both senders for both nodes: no request of type
    // 42 may have reached node 2.
    EXPECT_TRUE(next2(42, 200).empty());
}

// ---- handlers on real lets, asked by node 2

TEST_F(IdxPartCalls, BtreeHandlersChangeAndReadARealLet) {
    uint32_t sto = s->STORE_NO;
    get_btlet_info(0, sto, 2);
    // Insert (90) and delete (91) take the same body, so one helper serves both and only the code
    // changes.
    auto ins = [&](BtLRow* r, int code = 90) {
        return ask(code, Bytes().u4(0).u4(sto).data(r, size_t(row_len(r))).u1(2).data(I4_TYPES, 2));
    };
    for (int i = 1; i <= 5; i++) {
        auto r = ins(lrow(i, {i * 10, i}));
        ASSERT_FALSE(r.empty());
        ASSERT_EQ(err_of(r), 0);
        EXPECT_EQ(i4_of(r), 0);
    }
    // Counts on the store itself, without going through a call, so the handlers' own answers are
    // not what proves the inserts.
    EXPECT_EQ(btlet_check_irows(s, I4_TYPES, 2), 5);
    // delete: present, then absent
    EXPECT_EQ(i4_of(ins(lrow(3, {30, 3}), 91)), 0);
    EXPECT_EQ(i4_of(ins(lrow(3, {30, 3}), 91)), ERR_ROW_NOT_FOUND);
    // check counts the live rows
    auto c = ask(54, Bytes().u4(0).u4(sto).u4(2).data(I4_TYPES, 2));
    ASSERT_EQ(err_of(c), 0);
    EXPECT_EQ(i4_of(c), 4);
    // header: the part's descriptor as the holder makes it
    auto h = ask(51, Bytes().u4(sto).u4(2));
    ASSERT_EQ(err_of(h), 0);
    Btlet* local = get_btlet_info(0, sto, 2);
    // The length field may be negative, so its absolute value is used; the handler sends that many
    // bytes behind a 16-bit length.
    int hn = btlet_len(local) < 0 ? -btlet_len(local) : btlet_len(local);
    EXPECT_EQ(get_u16le(&h[MSG_HDR_SIZE]), hn);
    EXPECT_EQ(memcmp(&h[MSG_HDR_SIZE + 2], local->bytes, size_t(hn)), 0);
    // bounds: smallest and largest keys, and empty values for a store the holder lacks
    struct Bound {
        int code;
        uint32_t sto;
        bool null;
        int32_t first;
    };
    // The live first keys are 10, 20, 40 and 50 after the delete of 30, so the smallest is 10 and
    // the largest 50. Unlike the header and check calls, which raise an error for a store the
    // holder lacks, the bound call answers normally with null values.
    for (Bound b : {Bound{53, sto, false, 10}, Bound{52, sto, false, 50}, Bound{52, 999999, true, 0}}) {
        SCOPED_TRACE(b.code);
        auto r = ask(b.code, Bytes().u4(b.sto).u4(2));
        ASSERT_EQ(err_of(r), 0);
        // The reply is copied into a message buffer with the cursor at 0, just behind the header,
        // so that the real decoder can read it. Each read moves the cursor on, so the values must
        // be taken in key order.
        MsgBuff* m = alloc_udp_lbuff(0);
        memcpy(msg_bytes(m), r.data(), r.size());
        msg_set_cursor(m, 0);
        OMVar v[2] = {};
        msg_get_var(m, &v[0]);
        msg_get_var(m, &v[1]);
        free_udp_buff(m);
        EXPECT_EQ(var_is_null(&v[0]), b.null);
        EXPECT_EQ(var_is_null(&v[1]), b.null);
        if (!b.null) {
            EXPECT_EQ(v[0].val.i4, b.first);
        }
    }
}

TEST_F(IdxPartCalls, OtherKindsHandlersOnRealLets) {
    // full text: an item inserted from another node counts one occurrence
    Store* fs = new_let(11);
    get_ftlet_info(0, fs->STORE_NO);
    auto r = ask(107, Bytes().u4(0).u4(fs->STORE_NO).u2(4).data("WORD", 4).u8(500));
    ASSERT_EQ(err_of(r), 0);
    EXPECT_EQ(i4_of(r), 0);
    XVector1K<long long> out;
    ftlet_get_rowposs(fs, reinterpret_cast<const uint8_t*>("WORD"), 4, out);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0], 500);
    FtLRow* del = make_ftlrow("WORD", 4, 500, 1);
    EXPECT_EQ(i4_of(ask(108, Bytes().u4(0).u4(fs->STORE_NO).data(del, size_t(ftl_len(del->bytes))))), 0);
    // A fresh vector, because out already holds position 500 and would blur a check for an empty
    // result.
    XVector1K<long long> after;
    ftlet_get_rowposs(fs, reinterpret_cast<const uint8_t*>("WORD"), 4, after);
    EXPECT_EQ(after.size(), 0);
    // R-tree: insert and header
    Store* rs = new_let(12);
    RtLRow rt = {{1, 1, 2, 2}, 700};
    EXPECT_EQ(i4_of(ask(101, Bytes().u4(rs->STORE_NO).data(&rt, 40))), 0);
    EXPECT_EQ(rtlet_count(rs), 1);
    // R-tree delete: the entry goes, a second delete finds nothing
    EXPECT_EQ(i4_of(ask(102, Bytes().u4(rs->STORE_NO).data(&rt, 40))), 0);
    EXPECT_EQ(rtlet_count(rs), 0);
    EXPECT_EQ(i4_of(ask(102, Bytes().u4(rs->STORE_NO).data(&rt, 40))), ERR_ROW_NOT_FOUND);
    // Inserting the same row again shows that the let still takes entries after its last one was
    // deleted.
    EXPECT_EQ(i4_of(ask(101, Bytes().u4(rs->STORE_NO).data(&rt, 40))), 0);
    auto rh = ask(57, Bytes().u4(rs->STORE_NO));
    ASSERT_EQ(err_of(rh), 0);
    EXPECT_EQ(get_u16le(&rh[MSG_HDR_SIZE]), 40);
    // The data starts two bytes into the body, behind its 16-bit length of 40, and opens with the
    // global store number 12 that new_let was given.
    EXPECT_EQ(get_u32le(&rh[MSG_HDR_SIZE + 2]), 12u);
    // bitmap: insert then delete of one position
    Store* bs = new_let(13);
    get_bmplet_info(0, bs->STORE_NO, 1);
    int32_t v = 8;
    const void* c1[1] = {&v};
    int l1[1] = {4};
    BmpLRow* br = make_bmplrow(4100, c1, l1, 1);
    // One body serves both calls below: the delete names the same position and key as the insert,
    // and only the code differs.
    Bytes req = Bytes().u4(0).u4(bs->STORE_NO).data(br, size_t(bmp_lrow_len(br))).u1(1).data(I4_TYPES, 1);
    EXPECT_EQ(i4_of(ask(96, req)), 0);
    KeyBuf k = make_key({KCol{8}});
    XVector1K<long long> pos;
    // The same key is passed as lower and upper bound, which narrows the range to the single value
    // 8.
    bmplet_get_rowposs(bs, k.k(), k.k(), 1, pos);
    ASSERT_EQ(pos.size(), 1);
    EXPECT_EQ(pos[0], 4100);
    EXPECT_EQ(i4_of(ask(97, req)), 0);
    XVector1K<long long> cleared;
    bmplet_get_rowposs(bs, k.k(), k.k(), 1, cleared);
    EXPECT_EQ(cleared.size(), 0);
}

TEST_F(IdxPartCalls, LongKeysTravelInSeveralFragmentsBothWays) {
    // small messages: a 1,000-byte key spans several fragments
    int saved = msg_data_size;
    msg_data_size = 300;
    Store* st = new_let(14);
    get_btlet_info(0, st->STORE_NO, 1);
    uint8_t tc[1] = {TYPE_CHAR};
    std::string big(1000, 'k');
    const void* c1[1] = {big.data()};
    int l1[1] = {int(big.size())};
    BtLRow* row = make_btlrow(9, c1, l1, 1);
    // node 2's insert arrives in fragments and is joined before the handler reads it
    MsgBuff* m = alloc_udp_lbuff(0);
    // The msg_put_ calls move m on to the newest fragment when one fills up, so the first must be
    // remembered for posting. The type, code and cookie are written before any put, while m is
    // still that first fragment.
    MsgBuff* head = m;
    msg_bytes(m)[MSG_OFF_TYPE] = 42;
    put_u16le(msg_bytes(m) + MSG_OFF_CODE, 90);
    put_u64le(msg_bytes(m) + MSG_OFF_COOKIE, ++cookie);
    msg_put_i4(m, 0);
    msg_put_ui4(m, st->STORE_NO);
    msg_put_data(m, row, row_len(row));
    msg_put_ui1(m, 1);
    msg_put_data(m, tc, 1);
    msg_close(m);
    EXPECT_NE(head, m) << "the request spans fragments";
    udp_comm_post(wire.b.c, 1, head);
    std::vector<uint8_t> r;
    // Takes whatever reaches node 2 and keeps only the message with this request's cookie, giving
    // up after 20 tries so that a lost answer fails the test instead of hanging it.
    for (int i = 0; i < 20 && r.empty(); i++) {
        auto d = next2(-1, 500);
        if (!d.empty() && get_u64le(&d[MSG_OFF_COOKIE]) == cookie) r = d;
    }
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(err_of(r), 0);
    EXPECT_EQ(i4_of(r), 0);
    // node 2's answer to the largest key spans fragments and is joined for the caller
    std::string got;
    std::atomic<int> err{-1};
    // the value lives in the calling thread's memory: read and freed there
    std::thread t([&] {
        err = on_thread([&] {
            OMVar cells[1] = {};
            rfc_btlet_get_max_val(2, 33, cells, 1);
            got.assign(static_cast<const char*>(var_data(&cells[0])), var_len(&cells[0]));
            var_clear(&cells[0]);
        });
    });
    auto q = next2(42);
    ASSERT_FALSE(q.empty());
    OMVar v{};
    var_set_bytes(&v, big.data(), uint32_t(big.size()));
    MsgBuff* rm = alloc_udp_lbuff(0);
    MsgBuff* rhead = rm;
    msg_bytes(rm)[MSG_OFF_TYPE] = 43;
    // Code and cookie are echoed from the request so that the answer is matched to the call that
    // is waiting for it.
    memcpy(msg_bytes(rm) + MSG_OFF_CODE, &q[MSG_OFF_CODE], 8);
    memcpy(msg_bytes(rm) + MSG_OFF_COOKIE, &q[MSG_OFF_COOKIE], 8);
    msg_put_var(rm, &v);
    msg_close(rm);
    var_clear(&v);
    EXPECT_NE(rhead, rm) << "the answer spans fragments";
    udp_comm_post(wire.b.c, 1, rhead);
    // The join comes before got is read, as it is a plain string written by the other thread, and
    // before msg_data_size changes back, so the call has finished using the small size.
    t.join();
    msg_data_size = saved;
    EXPECT_EQ(err, 0);
    EXPECT_EQ(got, big);
}

TEST_F(IdxPartCalls, MissingStoresAndMalformedRequestsAreRefused) {
    uint32_t sto = s->STORE_NO;
    get_btlet_info(0, sto, 2);
    BtLRow* row = lrow(1, {1, 2});
    int n = row_len(row);
    std::vector<uint8_t> bytes(row->bytes, row->bytes + n);
    // In a row, bytes 8 and 9 hold the length and bytes 10 and 11 a key offset. Pointing the
    // offset at n + 50 leaves the length correct, so only a check of the offset itself can catch
    // it.
    std::vector<uint8_t> bad_off = bytes;
    put_u16le(bad_off.data() + 10, uint16_t(n + 50));  // a key offset past the row
    struct Case {
        const char* what;
        int code;
        Bytes body;
        int level, number;
    };
    // A store the holder lacks is ERR_LVL_SYSEX with ERR_STORE_SWITCHING, and a malformed body is
    // ERR_LVL_ERROR with ERR_RPC_PARAM_BAD. Each malformed case breaks one agreement: a row sent
    // as n - 1 bytes whose own field says n, a word length of 9 with 4 bytes behind it, two keys
    // with one type, or a promise of 40 bytes with none following.
    std::vector<Case> cases = {
        {"insert into a store the holder lacks", 90,
         Bytes().u4(0).u4(999999).data(bytes.data(), bytes.size()).u1(2).data(I4_TYPES, 2), ERR_LVL_SYSEX,
         ERR_STORE_SWITCHING},
        {"check of a store the holder lacks", 54, Bytes().u4(0).u4(999999).u4(2).data(I4_TYPES, 2), ERR_LVL_SYSEX,
         ERR_STORE_SWITCHING},
        {"header of a store the holder lacks", 51, Bytes().u4(999999).u4(2), ERR_LVL_SYSEX, ERR_STORE_SWITCHING},
        {"row shorter than its length field", 90,
         Bytes().u4(0).u4(sto).data(bytes.data(), bytes.size() - 1).u1(2).data(I4_TYPES, 2), ERR_LVL_ERROR,
         ERR_RPC_PARAM_BAD},
        {"key offset past the row", 90,
         Bytes().u4(0).u4(sto).data(bad_off.data(), bad_off.size()).u1(2).data(I4_TYPES, 2), ERR_LVL_ERROR,
         ERR_RPC_PARAM_BAD},
        {"key types not the key count", 90,
         Bytes().u4(0).u4(sto).data(bytes.data(), bytes.size()).u1(2).data(I4_TYPES, 1), ERR_LVL_ERROR,
         ERR_RPC_PARAM_BAD},
        {"unknown character set", 90, Bytes().u4(250).u4(sto).data(bytes.data(), bytes.size()).u1(2).data(I4_TYPES, 2),
         ERR_LVL_ERROR, ERR_RPC_PARAM_BAD},
        {"request cut short", 90, Bytes().u4(0).u4(sto).u2(40), ERR_LVL_ERROR, ERR_RPC_PARAM_BAD},
        {"full-text word not its length", 107, Bytes().u4(0).u4(sto).u2(9).data("WORD", 4).u8(1), ERR_LVL_ERROR,
         ERR_RPC_PARAM_BAD},
        {"R-tree row not 40 bytes", 101, Bytes().u4(sto).data("abc", 3), ERR_LVL_ERROR, ERR_RPC_PARAM_BAD},
        {"R-tree delete row not 40 bytes", 102, Bytes().u4(sto).data("abc", 3), ERR_LVL_ERROR, ERR_RPC_PARAM_BAD},
        {"R-tree delete in a store the holder lacks", 102, Bytes().u4(999999).data(std::string(40, '\0').data(), 40),
         ERR_LVL_SYSEX, ERR_STORE_SWITCHING},
        {"negative value count", 52, Bytes().u4(sto).u4(uint32_t(-1)), ERR_LVL_ERROR, ERR_RPC_PARAM_BAD},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = ask(c.code, c.body);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(err_level(r), c.level);
        EXPECT_EQ(err_of(r), c.number);
    }
    // nothing reached the let
    EXPECT_EQ(btlet_check_irows(s, I4_TYPES, 2), 0);
}

TEST_F(IdxPartCalls, MutatedRequestsAreAnsweredAndNeverCrashTheHolder) {
    uint32_t sto = s->STORE_NO;
    get_btlet_info(0, sto, 2);
    BtLRow* bt = lrow(5, {50, 5});
    FtLRow* ft = make_ftlrow("WORD", 4, 9, 1);
    RtLRow rt = {{1, 1, 2, 2}, 3};
    // Well-formed requests that the loop damages in turn. With nine entries and 240 rounds, the
    // first six are used 27 times and the last three 26 times.
    std::vector<std::pair<int, Bytes>> golden = {
        {90, Bytes().u4(0).u4(sto).data(bt, size_t(row_len(bt))).u1(2).data(I4_TYPES, 2)},
        {91, Bytes().u4(0).u4(sto).data(bt, size_t(row_len(bt))).u1(2).data(I4_TYPES, 2)},
        {107, Bytes().u4(0).u4(sto).u2(4).data("WORD", 4).u8(9)},
        {108, Bytes().u4(0).u4(sto).data(ft, size_t(ftl_len(ft->bytes)))},
        {101, Bytes().u4(sto).data(&rt, 40)},
        {102, Bytes().u4(sto).data(&rt, 40)},
        {51, Bytes().u4(sto).u4(2)},
        {52, Bytes().u4(sto).u4(2)},
        {54, Bytes().u4(0).u4(sto).u4(2).data(I4_TYPES, 2)},
    };
    // The seed is fixed, so every run makes the same sequence and the request number in a failure
    // message identifies the same bytes again.
    uint64_t x = 12345;
    auto rnd = [&] {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat after short periods, so the upper 31 bits are
        // used.
        return uint32_t(x >> 33);
    };
    int answered = 0;
    for (int i = 0; i < 240; i++) {
        auto& g = golden[size_t(i) % golden.size()];
        // Works on a copy, so the damage of one round does not carry over to the next use of the
        // same entry.
        Bytes b = g.second;
        switch (rnd() % 3) {
            case 0:  // bit flips
                // The three flips may fall on the same bit and cancel in part, or hit harmless
                // data, so a damaged request can still be a valid one.
                for (int f = 0; f < 3; f++) b.b[rnd() % b.b.size()] ^= uint8_t(1u << (rnd() % 8));
                break;
            case 1:  // cut short
                // The new size lies between 0 and one less than the old, so the body is always
                // shortened and may become empty.
                b.b.resize(rnd() % b.b.size());
                break;
            default: {  // an extreme length or count
                // Stops one short of the last byte so that at + 1 stays inside the body. The pair
                // FF 7F reads as 32767 in little-endian order, the largest positive 16-bit length.
                size_t at = rnd() % (b.b.size() - 1);
                b.b[at] = 0xFF;
                b.b[at + 1] = 0x7F;
            }
        }
        auto r = ask(g.first, b);
        // Success and refusal both count here; what matters is that some answer comes back for
        // each request.
        ASSERT_FALSE(r.empty()) << "request " << i << " went unanswered";
        answered++;
    }
    EXPECT_EQ(answered, 240);
    // the holder still serves a sound request
    auto ok = ask(54, Bytes().u4(0).u4(sto).u4(2).data(I4_TYPES, 2));
    // Only the absence of an error is checked and not the row count, since some of the damaged
    // inserts and deletes may have taken effect.
    EXPECT_EQ(err_of(ok), 0);
}

}  // namespace
