// test_msg_codec.cpp: message buffers (pool kinds, chains, joining) and the payload
// codec: where values land when a buffer fills, a round trip of every encoding through
// a chained and joined message, and readers that refuse to run past a message's end.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_codec.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "types/value.h"

namespace {

// The codec tests follow one pattern. A message starts as a single buffer in head, and the put
// calls write through cur, which they take by reference and move to a new fragment when the
// current one is full. msg_close on the last fragment ends the writing. Reading then runs from the
// message's own cursor, after merge_udp_buffs when the chain has several fragments. The tests free
// what they allocate by the head, which releases the whole chain.
struct Codec : ::testing::Test {
    void SetUp() override {
        init_msg_pools();
        // The boundary tests build their payloads from msg_data_size, so the limit has to be set
        // by the pool setup before any of them runs.
        ASSERT_EQ(msg_data_size, msg_lbuff_room() - 200);
    }
    // The code and cookie are distinctive values so that a later fragment's header can be compared
    // with them. The type matters as well, since it decides how a chain is joined.
    static MsgBuff* call_msg(int type = 42) {
        MsgBuff* b = alloc_udp_lbuff(0);
        msg_set_type(b, type);
        put_u16le(msg_bytes(b) + MSG_OFF_CODE, 7);
        put_u64le(msg_bytes(b) + MSG_OFF_COOKIE, 0x1122334455667788ull);
        return b;
    }
    static int chain_len(MsgBuff* b) {
        int n = 0;
        for (; b; b = b->next_frag) n++;
        return n;
    }
    // Expects the reader to refuse with the message-argument error.
    template <class F>
    static void expect_refused(F f) {
        // ADD_FAILURE does not stop the test, so a loop goes on to its next case. Only OMEx is
        // caught; anything else escapes and fails the test. The error slot is cleared so that one
        // refusal cannot satisfy the check of the next.
        try {
            f();
            ADD_FAILURE() << "read past the end";
        } catch (OMEx&) {
            EXPECT_EQ(_curr_thd->err_no, ERR_RPC_PARAM_BAD);
            clear_error_slot();
        }
    }
};

TEST_F(Codec, FragmentsStartExactlyWhenThePayloadLimitIsPassed) {
    std::vector<uint8_t> data(size_t(msg_data_size) + 1, 0x5A);
    MsgBuff* head = call_msg();
    MsgBuff* cur = head;
    msg_put_any(cur, data.data(), msg_data_size);  // exactly the limit: one buffer
    EXPECT_EQ(cur, head);
    msg_put_any(cur, data.data(), 1);  // one more byte starts a second fragment
    ASSERT_NE(cur, head);
    msg_close(cur);
    EXPECT_EQ(chain_len(head), 2);
    // Only the last fragment was passed to msg_close, so the head's length must already have been
    // stored when the writer moved on.
    EXPECT_EQ(msg_len(head), uint32_t(msg_data_size + MSG_HDR_SIZE));
    EXPECT_EQ(msg_len(cur), uint32_t(MSG_HDR_SIZE + 1));
    // each fragment carries the call header
    EXPECT_EQ(get_u16le(msg_bytes(cur) + MSG_OFF_CODE), 7);
    EXPECT_EQ(get_u64le(msg_bytes(cur) + MSG_OFF_COOKIE), 0x1122334455667788ull);
    free_udp_buff(head);
}

TEST_F(Codec, FixedWidthValuesAreNeverSplitButRawBytesAre) {
    MsgBuff* head = call_msg();
    MsgBuff* cur = head;
    std::vector<uint8_t> fill(size_t(msg_data_size) - 3, 1);
    msg_put_any(cur, fill.data(), int(fill.size()));
    msg_put_i4(cur, 0x01020304);  // 3 bytes left: lands at offset 0 of a new fragment
    ASSERT_NE(cur, head);
    // The head ends three bytes short of the limit, and its length leaves out the unused bytes, so
    // they are not part of the payload.
    EXPECT_EQ(msg_len(head), uint32_t(MSG_HDR_SIZE + msg_data_size - 3));
    EXPECT_EQ(get_u32le(msg_bytes(cur) + MSG_HDR_SIZE), 0x01020304u);
    free_udp_buff(head);

    head = cur = call_msg();
    std::vector<uint8_t> fill2(size_t(msg_data_size) - 40, 2), hundred(100, 3);
    msg_put_any(cur, fill2.data(), int(fill2.size()));
    msg_put_any(cur, hundred.data(), 100);  // 40 bytes left: 40 here, 60 in the next
    msg_close(cur);
    EXPECT_EQ(msg_len(head), uint32_t(MSG_HDR_SIZE + msg_data_size));
    EXPECT_EQ(msg_len(cur), uint32_t(MSG_HDR_SIZE + 60));
    free_udp_buff(head);
}

TEST_F(Codec, EveryEncodingRoundTripsThroughAJoinedChain) {
    MsgBuff* head = call_msg();
    MsgBuff* cur = head;
    // 500 bytes over the limit forces a split wherever the array starts. The factor 7 makes
    // neighbouring bytes differ and wrap at 256 (element 37 holds 259 - 256 = 3), so a lost or
    // doubled byte at the join shows in the comparison.
    std::vector<uint8_t> big(size_t(msg_data_size) + 500);
    for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i * 7);
    msg_put_i1(cur, -5);
    msg_put_ui1(cur, 250);
    msg_put_bool(cur, true);
    msg_put_i2(cur, -30000);
    msg_put_ui2(cur, 65000);
    msg_put_i4(cur, -2000000000);
    msg_put_ui4(cur, 4000000000u);
    msg_put_oid(cur, 0x100001);
    msg_put_any(cur, big.data(), int(big.size()));  // spans into a second fragment
    msg_put_ui8(cur, 0xFEDCBA9876543210ull);
    msg_put_data(cur, "hello", 5);
    msg_put_data(cur, nullptr, 0);
    char text[40] = "a value longer than the inline slot";
    // Both values are sent from out-of-line storage, but the length decides how they arrive: 35
    // bytes come back in a block of their own, 8 bytes inside the cell. The third has no
    // VAR_NOTNULL bit and arrives as null.
    OMVar wide{}, narrow{}, null_cell{};
    wide.len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(strlen(text));
    wide.val.ptr = text;
    narrow.len_word = VAR_NOTNULL | VAR_INDIRECT | 8;
    narrow.val.ptr = text;
    null_cell.len_word = 0;
    msg_put_var(cur, &wide);
    msg_put_var(cur, &narrow);
    msg_put_var(cur, &null_cell);
    msg_close(cur);
    ASSERT_EQ(chain_len(head), 2);

    MsgBuff* m = merge_udp_buffs(head);
    ASSERT_NE(m, nullptr);
    // The chain is freed before anything is read, so the joined message must hold its own copy of
    // the payload.
    free_udp_buff(head);
    EXPECT_EQ(msg_get_i1(m), -5);
    EXPECT_EQ(msg_get_ui1(m), 250);
    EXPECT_TRUE(msg_get_bool(m));
    EXPECT_EQ(msg_get_i2(m), -30000);
    EXPECT_EQ(msg_get_ui2(m), 65000);
    EXPECT_EQ(msg_get_i4(m), -2000000000);
    EXPECT_EQ(msg_get_ui4(m), 4000000000u);
    // An object id has no reader of its own here; it travels as four bytes and is read as an
    // unsigned 32-bit value.
    EXPECT_EQ(msg_get_ui4(m), 0x100001u);
    std::vector<uint8_t> back(big.size());
    msg_get_any(m, back.data(), int(back.size()));
    EXPECT_EQ(back, big);
    EXPECT_EQ(msg_get_ui8(m), 0xFEDCBA9876543210ull);
    int n = 0;
    void* s = msg_read_data(m, &n);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(memcmp(s, "hello", 5), 0);
    int32_t before = msg_cursor(m);
    EXPECT_EQ(msg_read_data(m), nullptr);  // length 0: null, cursor past the u16
    EXPECT_EQ(msg_cursor(m), before + 2);
    OMVar v;
    msg_get_var(m, &v);  // 35 bytes: out of line in a new block
    EXPECT_TRUE(v.len_word & VAR_INDIRECT);
    // Writer and reader share one process, so a sender's pointer passed through unchanged would
    // still lead to the right text. Only this comparison tells the two apart.
    EXPECT_NE(v.val.ptr, static_cast<void*>(text));
    EXPECT_EQ(v.own_buf, v.val.ptr);
    EXPECT_EQ(memcmp(v.val.ptr, text, strlen(text)), 0);
    EXPECT_EQ(v.buf_word & VAR_CAP_MASK, strlen(text));
    msg_get_var(m, &v);  // 8 bytes: inline
    EXPECT_FALSE(v.len_word & VAR_INDIRECT);
    EXPECT_EQ(memcmp(v.val.b, text, 8), 0);
    EXPECT_EQ(v.own_buf, nullptr);
    msg_get_var(m, &v);
    EXPECT_FALSE(v.len_word & VAR_NOTNULL);
    // The cursor counts from the end of the header, so adding the header size gives the message
    // length exactly when every payload byte has been consumed.
    EXPECT_EQ(uint32_t(msg_cursor(m)) + MSG_HDR_SIZE, msg_len(m));
    expect_refused([&] { msg_get_i1(m); });  // nothing after the last value
    free_udp_buff(m);
}

TEST_F(Codec, ReadersRefuseEveryTruncationOfAMessage) {
    MsgBuff* b = call_msg();
    MsgBuff* cur = b;
    msg_put_i4(cur, 1);
    msg_put_data(cur, "abcdef", 6);
    OMVar wide{};
    char text[] = "0123456789abcdef";
    wide.len_word = VAR_NOTNULL | VAR_INDIRECT | 16;
    wide.val.ptr = text;
    msg_put_var(cur, &wide);
    msg_put_ui8(cur, 9);
    msg_close(cur);
    uint32_t full = msg_len(b);
    // The lengths run from a bare header to one byte short of complete. With 3 payload bytes the
    // first read fails; with 5 it succeeds and the u16 length after it fails; at full - 1 only the
    // final 8-byte read is left to fail.
    for (uint32_t len = MSG_HDR_SIZE; len < full; len++) {
        // Only the recorded length shrinks; the bytes behind it stay in the buffer. The refusal
        // must therefore come from the length check, not from bad content. The cursor is reset
        // because the previous pass left it part way.
        msg_set_len(b, len);
        msg_set_cursor(b, 0);
        expect_refused([&] {
            msg_get_i4(b);
            msg_read_data(b);
            OMVar v;
            msg_get_var(b, &v);
            msg_get_ui8(b);
        });
    }
    free_udp_buff(b);
}

TEST_F(Codec, MalformedValueCellsAreRefused) {
    struct Case {
        const char* what;
        uint16_t cell_size;
        uint32_t len_word;
        uint16_t sent;  // bytes of out-of-line data announced (and present)
    };
    // Each row breaks one rule of a cell. In the second, for example, the cell claims 40 bytes
    // while the u16 after it announces 10.
    const Case cases[] = {
        {"cell of the wrong size", 16, VAR_NOTNULL | 4, 0},
        {"data length differs from the cell", 24, VAR_NOTNULL | VAR_INDIRECT | 40, 10},
        {"composite reference", 24, VAR_NOTNULL | VAR_OBJECT, 0},
        {"inline cell longer than its slot", 24, VAR_NOTNULL | 12, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MsgBuff* b = call_msg();
        MsgBuff* cur = b;
        msg_put_ui2(cur, c.cell_size);
        // The array is as large as the biggest cell_size in the table; a row with a larger one
        // would read past it.
        uint8_t cell[24] = {};
        put_u32le(cell, c.len_word);
        msg_put_any(cur, cell, c.cell_size);
        if (c.len_word & VAR_INDIRECT) {
            msg_put_ui2(cur, c.sent);
            std::vector<uint8_t> d(c.sent, 1);
            msg_put_any(cur, d.data(), c.sent);
        }
        msg_close(cur);
        expect_refused([&] {
            OMVar v;
            msg_get_var(b, &v);
        });
        free_udp_buff(b);
    }
    // a value the u16 length cannot carry is refused on the writer's side
    MsgBuff* b = call_msg();
    MsgBuff* cur = b;
    std::vector<char> huge(70000, 'x');
    OMVar v{};
    v.len_word = VAR_NOTNULL | VAR_INDIRECT | 70000;
    v.val.ptr = huge.data();
    // A u16 ends at 65535. Cut to 16 bits, 70000 would become 4464 and 65536 would become 0, so
    // the reader would lose its place in the message.
    expect_refused([&] { msg_put_var(cur, &v); });
    expect_refused([&] { msg_put_data(cur, huge.data(), 65536); });
    free_udp_buff(b);
}

TEST_F(Codec, ObjectTableChainsUnresolvedReferencesAndPatchesThem) {
    RObjTab tab;
    // The starting values are neither null nor a real address, which proves that map overwrites
    // the caller's pointer.
    void* first = reinterpret_cast<void*>(1);
    void* second = reinterpret_cast<void*>(2);
    tab.map(5, &first);
    // Waiting pointers form a list threaded through themselves: the newest holds the address of
    // the one before, and null ends it. They must stay at the same address until set walks the
    // list and replaces each link with the object.
    tab.map(5, &second);  // the second reference links to the first
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, static_cast<void*>(&first));
    int obj = 0;
    tab.set(5, &obj);
    EXPECT_EQ(first, &obj);
    EXPECT_EQ(second, &obj);
    void* third = nullptr;
    tab.map(5, &third);  // resolved now
    EXPECT_EQ(third, &obj);
    // Slot numbers start at 0, so SLOTS itself is the first one out of range.
    expect_refused([&] { tab.map(RObjTab::SLOTS, &third); });
}

TEST_F(Codec, JoiningFollowsTheTypesFragmentHeader) {
    // type 42: fragments joined after their 48-byte headers
    MsgBuff* head = call_msg(42);
    MsgBuff* cur = head;
    msg_put_i4(cur, 11);
    // This starts a new fragment although the current one has plenty of room, giving three
    // fragments of 48 + 4 bytes. Joined, they keep one header and 12 bytes of payload.
    append_msg_buff(cur);
    msg_put_i4(cur, 22);
    append_msg_buff(cur);
    msg_put_i4(cur, 33);
    msg_close(cur);
    MsgBuff* m = merge_udp_buffs(head);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(msg_len(m), uint32_t(MSG_HDR_SIZE + 12));
    EXPECT_EQ(msg_get_i4(m), 11);
    EXPECT_EQ(msg_get_i4(m), 22);
    EXPECT_EQ(msg_get_i4(m), 33);
    free_udp_buff(m);
    // a type without a fragment header: the first datagram only
    msg_set_type(head, 20);
    m = merge_udp_buffs(head);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(msg_len(m), uint32_t(MSG_HDR_SIZE + 4));
    free_udp_buff(m);
    // a fragment whose length is shorter than its header cannot be joined
    msg_set_type(head, 42);
    // Taking a 48-byte header off a length of 10 would give a negative payload size. Joining
    // reports this with null instead of an error, and the chain still belongs to the caller.
    msg_set_len(head->next_frag, 10);
    EXPECT_EQ(merge_udp_buffs(head), nullptr);
    free_udp_buff(head);
}

TEST_F(Codec, BuffersBeyondThePoolGoBackToMemoryAndChainsFreeWhole) {
    // drain the pool's lane 0 and the thread's cache, then take three more
    int64_t before = msg_lbuff_count();
    std::vector<MsgBuff*> taken;
    while (msg_lbuff_count() == before) taken.push_back(alloc_udp_lbuff(0));
    // The allocation that raised the count is the last one in the list, so this is the first
    // buffer made outside the pool.
    MsgBuff* extra = taken.back();
    taken.pop_back();
    // The loop ends once the count stands three above the start; the cap of 200 keeps it from
    // running forever if the count stops rising.
    for (int i = 0; i < 200 && msg_lbuff_count() <= before + 2; i++) taken.push_back(alloc_udp_lbuff(0));
    ASSERT_EQ(msg_lbuff_count(), before + 3);
    EXPECT_EQ(extra->pool_kind, MSG_POOL_LARGE_EXTRA);
    // chain the three extra buffers: freeing the head releases all three
    MsgBuff* b2 = taken.back();
    taken.pop_back();
    MsgBuff* b3 = taken.back();
    taken.pop_back();
    ASSERT_EQ(b2->pool_kind, MSG_POOL_LARGE_EXTRA);
    ASSERT_EQ(b3->pool_kind, MSG_POOL_LARGE_EXTRA);
    extra->next_frag = b2;
    b2->next_frag = b3;
    free_udp_buff(extra);
    EXPECT_EQ(msg_lbuff_count(), before);
    // These came from the pool or the cache, so returning them must leave the count unchanged.
    for (MsgBuff* b : taken) free_udp_buff(b);
    EXPECT_EQ(msg_lbuff_count(), before);
    // a reused buffer comes back with a zeroed header and the lane asked for
    MsgBuff* r = alloc_udp_lbuff(0);
    EXPECT_EQ(r->next_frag, nullptr);
    EXPECT_EQ(r->send_cnt, 0);
    EXPECT_EQ(r->pool_kind, MSG_POOL_LARGE);
    free_udp_buff(r);
}

TEST_F(Codec, WorkedExampleEncodesByteForByte) {
    // The length is 48 header bytes plus 4 for the integer, 2 for the data length and 2 for the
    // text, 56 in all. Header fields the test does not set must be zero, so the comparison also
    // relies on allocation clearing the header.
    const uint8_t golden[] = {0x00, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x38, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0d, 0x00, 0x00, 0x00,
                              0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x02, 0x00, 0x61, 0x62};
    MsgBuff* b = alloc_udp_lbuff(0);
    msg_set_type(b, 42);
    msg_set_src(b, 1);
    msg_set_dst(b, 2);
    put_u16le(msg_bytes(b) + MSG_OFF_CODE, 13);
    put_u32le(msg_bytes(b) + MSG_OFF_CALL_SEQ, 5);
    put_u64le(msg_bytes(b) + MSG_OFF_COOKIE, 0x10);
    MsgBuff* cur = b;
    msg_put_i4(cur, 7);
    msg_put_data(cur, "ab", 2);
    msg_close(cur);
    ASSERT_EQ(msg_len(b), sizeof golden);
    EXPECT_EQ(memcmp(msg_bytes(b), golden, sizeof golden), 0);
    EXPECT_EQ(msg_get_i4(b), 7);
    int n;
    void* ab = msg_read_data(b, &n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(memcmp(ab, "ab", 2), 0);
    free_udp_buff(b);
}

TEST_F(Codec, HeaderChecksumIsXmodem) {
    // This is the standard check input for the XMODEM variant. That variant starts from 0, so an
    // empty input gives 0.
    EXPECT_EQ(crc("123456789", 9), 0x31C3u);
    EXPECT_EQ(crc("x", 0), 0u);
}

}  // namespace
