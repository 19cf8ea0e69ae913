// test_block.cpp: the block header, the six tuple operations of the slotted layout,
// the worked example of format_block.md, and a fuzz loop over damaged blocks.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include "core/settings.h"
#include "storage/block/block.h"
#include "storage/raise_util.h"
#include "core/byte_order.h"
#include "core/containers/crc32.h"

namespace {

// A block buffer with guard bytes on both sides, to catch a write outside the block.
struct BlockBuf {
    static constexpr int GUARD = 64;
    std::vector<uint8_t> mem;
    BlockBuf() : mem(size_t(g_blk_size) + 2 * GUARD, 0xA5) { blk_format(blk(), BLK_HEAP, 0, 1, true); }
    Block* blk() { return reinterpret_cast<Block*>(mem.data() + GUARD); }
    uint8_t* bytes() { return mem.data() + GUARD; }
    std::vector<uint8_t> image() { return std::vector<uint8_t>(bytes(), bytes() + g_blk_size); }
    bool guards_intact() const {
        for (int i = 0; i < GUARD; i++)
            if (mem[size_t(i)] != 0xA5 || mem[mem.size() - 1 - size_t(i)] != 0xA5) return false;
        return true;
    }
    std::string tup(int n) {
        uint32_t e = blk_slot(blk(), n);
        return std::string(reinterpret_cast<char*>(bytes()) + slot_off(e), size_t(slot_len(e)));
    }
    void check() {
        char why[200];
        EXPECT_EQ(blk_check(blk(), why, sizeof why), 0) << why;
        EXPECT_TRUE(guards_intact());
    }
};

int ins(BlockBuf& b, const std::string& s) {
    return blk_insert_tup(b.blk(), const_cast<char*>(s.data()), short(s.size()));
}

}  // namespace

TEST(Block, FormatAndHeaderFields) {
    BlockBuf b;
    EXPECT_EQ(blk_free(b.blk()), g_blk_size - 24);
    EXPECT_EQ(blk_slot_count(b.blk()), 0);
    EXPECT_EQ(blk_next(b.blk()), -1);
    EXPECT_EQ(blk_type(b.blk()), BLK_HEAP);
    // The type setter keeps the backup change mark.
    blk_set_backup_mark(b.blk(), true);
    blk_set_type(b.blk(), BLK_BT_LEAF);
    EXPECT_TRUE(blk_backup_mark(b.blk()));
    EXPECT_EQ(blk_type(b.blk()), BLK_BT_LEAF);
    EXPECT_EQ(b.bytes()[10], 0x82);
    b.check();
}

// The worked example of format_block.md, byte for byte.
TEST(Block, WorkedExampleBytes) {
    BlockBuf b;
    blk_format(b.blk(), BLK_HEAP, 0, 5, true);
    EXPECT_EQ(ins(b, "abc"), 0);
    EXPECT_EQ(ins(b, "hello"), 1);
    const uint8_t head[] = {0x05, 0,    0,    0,    0, 0, 0, 0, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xD8, 0x1F,
                            0x02, 0x00, 0xFF, 0xFF, 0, 0, 0, 0, 'a',  'b',  'c',  'h',  'e',  'l',  'l',  'o'};
    EXPECT_EQ(std::vector<uint8_t>(b.bytes(), b.bytes() + sizeof head), std::vector<uint8_t>(head, head + sizeof head));
    const uint8_t tail[] = {0x1B, 0x00, 0x05, 0x00, 0x18, 0x00, 0x03, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(b.bytes() + g_blk_size - 8, b.bytes() + g_blk_size),
              std::vector<uint8_t>(tail, tail + sizeof tail));
    b.check();
    // As written, the block carries the CRC-32C of its other bytes at 20-23.
    blk_set_crc(b.bytes(), g_blk_size);
    EXPECT_EQ(get_u32le(b.bytes() + BLK_OFF_CRC), 0xD3617A0Eu);
    EXPECT_TRUE(blk_crc_ok(b.bytes(), g_blk_size));
}

TEST(BlockCrc, CheckValuesAndTheTwoImplementationsAgree) {
    EXPECT_EQ(crc32c_of("123456789", 9), 0xE3069283u);
    EXPECT_EQ(crc32_of("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32c_of("", 0), 0u);
    std::mt19937 rng(51);
    std::vector<uint8_t> buf(9100);
    for (auto& c : buf) c = uint8_t(rng());
    for (size_t len :
         {size_t(1), size_t(7), size_t(8), size_t(9), size_t(63), size_t(4096), size_t(8168), size_t(8999)}) {
        for (size_t at : {size_t(0), size_t(1), size_t(3)}) {
            EXPECT_EQ(crc32c_of(buf.data() + at, len), crc32c_update_table(0, buf.data() + at, len))
                << len << "@" << at;
            // Continuing in two pieces gives the same value as one pass.
            EXPECT_EQ(crc32c_update(crc32c_of(buf.data() + at, len / 2), buf.data() + at + len / 2, len - len / 2),
                      crc32c_of(buf.data() + at, len));
        }
    }
}

// Every single flipped bit, anywhere in the block, makes the block unreadable; so does a
// torn write (first half of a newer write over the second half of an older one); a block
// never written (all zero) reads as such, but a zero CRC never covers non-zero bytes.
TEST(BlockCrc, FlippedBitsTornWritesAndZeroBlocks) {
    BlockBuf b;
    blk_format(b.blk(), BLK_HEAP, 0, 7, true);
    ins(b, "some row data");
    std::vector<uint8_t> old_img = b.image();
    blk_set_crc(old_img.data(), g_blk_size);
    ins(b, "a second row");
    blk_set_crc(b.bytes(), g_blk_size);
    std::vector<uint8_t> img = b.image();
    ASSERT_TRUE(blk_crc_ok(img.data(), g_blk_size));
    int missed = 0;
    for (int bit = 0; bit < g_blk_size * 8; bit++) {
        img[size_t(bit / 8)] ^= uint8_t(1u << (bit % 8));
        if (blk_crc_ok(img.data(), g_blk_size)) missed++;
        img[size_t(bit / 8)] ^= uint8_t(1u << (bit % 8));
    }
    EXPECT_EQ(missed, 0);

    std::vector<uint8_t> torn = img;
    std::copy(old_img.begin() + g_blk_size / 2, old_img.end(), torn.begin() + g_blk_size / 2);
    ASSERT_NE(torn, img);
    EXPECT_FALSE(blk_crc_ok(torn.data(), g_blk_size));
    torn = old_img;  // the older write's first half over the newer second half
    std::copy(img.begin() + g_blk_size / 2, img.end(), torn.begin() + g_blk_size / 2);
    EXPECT_FALSE(blk_crc_ok(torn.data(), g_blk_size));

    std::vector<uint8_t> zero(size_t(g_blk_size), 0);
    EXPECT_TRUE(blk_crc_ok(zero.data(), g_blk_size));
    zero[4000] = 1;
    EXPECT_FALSE(blk_crc_ok(zero.data(), g_blk_size));
    zero[4000] = 0;
    zero[BLK_OFF_CRC] = 1;  // a CRC over nothing
    EXPECT_FALSE(blk_crc_ok(zero.data(), g_blk_size));

    // blk_set_crc seals every whole block of a run and only those.
    std::vector<uint8_t> run(size_t(g_blk_size) * 2 + 100, 0x5A);
    blk_set_crc(run.data(), int(run.size()));
    EXPECT_TRUE(blk_crc_ok(run.data(), g_blk_size));
    EXPECT_TRUE(blk_crc_ok(run.data() + g_blk_size, g_blk_size));
    EXPECT_EQ(run.back(), 0x5A);
}

TEST(Block, InsertExactlyTheFreeSpaceThenOneByteMore) {
    BlockBuf b;
    int f = blk_free(b.blk());
    std::string big(size_t(f - 4 + 1), 'x');
    auto before = b.image();
    OMEx e = catch_ex([&] { ins(b, big); });
    EXPECT_EQ(e.level, ERR_LVL_SYSEX);
    EXPECT_EQ(e.number, ERR_ROW_SIZE);
    EXPECT_EQ(b.image(), before);

    big.pop_back();
    EXPECT_EQ(ins(b, big), 0);
    EXPECT_EQ(blk_free(b.blk()), 0);
    b.check();
    before = b.image();
    e = catch_ex([&] { ins(b, "y"); });
    EXPECT_EQ(e.number, ERR_ROW_SIZE);
    EXPECT_EQ(b.image(), before);
    // Every insert form checks room first.
    e = catch_ex([&] { blk_insert_nth_tup_i(b.blk(), 0, const_cast<char*>("y"), 1); });
    EXPECT_EQ(e.number, ERR_ROW_SIZE);
    e = catch_ex([&] { blk_insert_ov_tup(b.blk(), 1, const_cast<char*>("y"), 1); });
    EXPECT_EQ(e.number, ERR_ROW_SIZE);
    EXPECT_EQ(b.image(), before);
}

TEST(Block, InsertNthMovesLaterSlotsUp) {
    BlockBuf b;
    ins(b, "s0");
    ins(b, "s1");
    ins(b, "s2");
    EXPECT_EQ(blk_insert_nth_tup_i(b.blk(), 0, const_cast<char*>("new"), 3), 3);
    EXPECT_EQ(blk_slot_count(b.blk()), 4);
    EXPECT_EQ(b.tup(0), "new");
    EXPECT_EQ(b.tup(1), "s0");
    EXPECT_EQ(b.tup(2), "s1");
    EXPECT_EQ(b.tup(3), "s2");
    EXPECT_EQ(blk_insert_nth_tup_i(b.blk(), 7, const_cast<char*>("end"), 3), 4);
    EXPECT_EQ(b.tup(4), "end");
    b.check();
    OMEx e = catch_ex([&] { blk_insert_nth_tup_i(b.blk(), -1, const_cast<char*>("z"), 1); });
    EXPECT_EQ(e.number, ERR_ROW_NO);
    b.check();
}

TEST(Block, ReplaceShorterKeepsLengthLongerMovesLaterTuples) {
    BlockBuf b;
    std::string t40(40, 'a'), t10(10, 'b'), t50(50, 'c');
    ins(b, "first");
    ins(b, t40);
    ins(b, "after");
    int f = blk_free(b.blk());
    int after_off = slot_off(blk_slot(b.blk(), 2));
    EXPECT_EQ(blk_replace_nth_tup(b.blk(), 1, const_cast<char*>(t10.data()), 10), 1);
    EXPECT_EQ(slot_len(blk_slot(b.blk(), 1)), 40);
    EXPECT_EQ(blk_free(b.blk()), f);
    EXPECT_EQ(b.tup(1), t10 + std::string(30, 'a'));  // old bytes behind the new tuple stay

    EXPECT_EQ(blk_replace_nth_tup(b.blk(), 1, const_cast<char*>(t50.data()), 50), 1);
    EXPECT_EQ(b.tup(1), t50);
    EXPECT_EQ(slot_off(blk_slot(b.blk(), 2)), after_off + 10);
    EXPECT_EQ(b.tup(2), "after");
    EXPECT_EQ(blk_free(b.blk()), f - 10);
    b.check();
}

TEST(Block, DeleteKeepsSlotThenOverflowInsertReusesIt) {
    BlockBuf b;
    ins(b, "zero");
    ins(b, "one-one");
    ins(b, "two");
    int f = blk_free(b.blk());
    blk_delete_nth_tup(b.blk(), 1);
    EXPECT_EQ(blk_slot_count(b.blk()), 3);
    uint32_t e1 = blk_slot(b.blk(), 1);
    EXPECT_TRUE(e1 & SLOT_DELETED);
    EXPECT_EQ(slot_len(e1), 0);
    EXPECT_EQ(b.tup(2), "two");
    EXPECT_EQ(slot_off(blk_slot(b.blk(), 2)), 24 + 4);  // shifted down behind "zero"
    EXPECT_EQ(blk_free(b.blk()), f + 7);
    b.check();

    f = blk_free(b.blk());
    EXPECT_EQ(blk_insert_ov_tup(b.blk(), 1, const_cast<char*>("ov"), 2), 1);
    uint32_t e = blk_slot(b.blk(), 1);
    EXPECT_TRUE(e & SLOT_OVERFLOW);
    EXPECT_FALSE(e & SLOT_DELETED);
    EXPECT_EQ(b.tup(1), "ov");
    EXPECT_EQ(blk_free(b.blk()), f - 2);
    EXPECT_EQ(blk_slot_count(b.blk()), 3);
    b.check();
    OMEx x = catch_ex([&] { blk_insert_ov_tup(b.blk(), 5, const_cast<char*>("q"), 1); });
    EXPECT_EQ(x.number, ERR_ROW_NO);
}

// An overflow tuple may reuse a slot only when the slot holds no bytes: a live tuple's
// slot is refused with the block unchanged (its tuple would be orphaned and the free
// count left short); deleted and empty slots are taken.
TEST(Block, OverflowInsertRefusesALiveSlot) {
    BlockBuf b;
    ins(b, "live");
    ins(b, "");  // empty slot
    ins(b, "gone");
    blk_delete_nth_tup(b.blk(), 2);
    auto before = b.image();
    OMEx e = catch_ex([&] { blk_insert_ov_tup(b.blk(), 0, const_cast<char*>("ov"), 2); });
    EXPECT_EQ(e.level, ERR_LVL_SYSEX);
    EXPECT_EQ(e.number, ERR_ROW_NO);
    EXPECT_EQ(b.image(), before);
    EXPECT_EQ(b.tup(0), "live");
    for (int slot : {1, 2}) {
        EXPECT_EQ(blk_insert_ov_tup(b.blk(), short(slot), const_cast<char*>("ov"), 2), slot);
        EXPECT_EQ(b.tup(slot), "ov");
        b.check();
    }
    EXPECT_EQ(blk_slot_count(b.blk()), 3);
    // The slot now holds the overflow tuple: a second reuse is refused as well.
    before = b.image();
    e = catch_ex([&] { blk_insert_ov_tup(b.blk(), 2, const_cast<char*>("xx"), 2); });
    EXPECT_EQ(e.number, ERR_ROW_NO);
    EXPECT_EQ(b.image(), before);
}

TEST(Block, DeleteWithSlotOnTheLastSlot) {
    BlockBuf b;
    ins(b, "aaaa");
    ins(b, "bbbbbbbb");
    int f = blk_free(b.blk());
    blk_delete_nth_tup_i(b.blk(), 1);
    EXPECT_EQ(blk_slot_count(b.blk()), 1);
    EXPECT_EQ(blk_free(b.blk()), f + 8 + 4);
    b.check();  // includes: the free area (old tuple and old slot entry) is all zero
    ins(b, "c");
    blk_delete_nth_tup_i(b.blk(), 0);
    EXPECT_EQ(b.tup(0), "c");
    EXPECT_EQ(slot_off(blk_slot(b.blk(), 0)), 24);
    b.check();
}

TEST(Block, SlotNumberOutOfRangeRaises28WithTheLastSlot) {
    BlockBuf b;
    ins(b, "a");
    ins(b, "b");
    ins(b, "c");
    auto before = b.image();
    struct Case {
        const char* op;
        int n;
    } cases[] = {{"replace", -1}, {"replace", 3}, {"delete", -1}, {"delete", 3}, {"delete_i", -1}, {"delete_i", 3}};
    for (auto c : cases) {
        std::string op = c.op;
        OMEx e = catch_ex([&] {
            if (op == "replace") blk_replace_nth_tup(b.blk(), c.n, const_cast<char*>("x"), 1);
            else if (op == "delete") blk_delete_nth_tup(b.blk(), c.n);
            else blk_delete_nth_tup_i(b.blk(), c.n);
        });
        EXPECT_EQ(e.level, ERR_LVL_SYSEX) << c.op << c.n;
        EXPECT_EQ(e.number, ERR_ROW_NO) << c.op << c.n;
        EXPECT_NE(last_err_text().find(std::to_string(c.n)), std::string::npos) << last_err_text();
        EXPECT_NE(last_err_text().find("2"), std::string::npos) << last_err_text();
        EXPECT_EQ(b.image(), before);
    }
}

// Growing a deleted slot: the tuple that followed it starts at the same offset and must
// move with the bytes.
TEST(Block, GrowingADeletedSlotMovesTheTupleSharingItsOffset) {
    BlockBuf b;
    ins(b, "aaa");
    ins(b, "bbb");
    ins(b, "ccc");
    blk_delete_nth_tup(b.blk(), 1);
    EXPECT_EQ(slot_off(blk_slot(b.blk(), 1)), slot_off(blk_slot(b.blk(), 2)));
    blk_replace_nth_tup(b.blk(), 1, const_cast<char*>("BBBBB"), 5);
    EXPECT_EQ(b.tup(0), "aaa");
    EXPECT_EQ(b.tup(1), "BBBBB");
    EXPECT_EQ(b.tup(2), "ccc");
    b.check();
}

TEST(Block, DamagedEntryBeyondTheDataAreaRaises30) {
    BlockBuf b;
    ins(b, "aaaa");
    ins(b, "bbbb");
    // Slot 1 claims 100 bytes: its tuple would end beyond the data area.
    uint8_t* e = b.bytes() + g_blk_size - 8;
    e[2] = 100;
    auto before = b.image();
    for (int op = 0; op < 3; op++) {
        OMEx x = catch_ex([&] {
            if (op == 0) blk_delete_nth_tup(b.blk(), 1);
            else if (op == 1) blk_delete_nth_tup_i(b.blk(), 1);
            else blk_replace_nth_tup(b.blk(), 1, const_cast<char*>("x"), 1);
        });
        EXPECT_EQ(x.level, ERR_LVL_SYSEX);
        EXPECT_EQ(x.number, ERR_REP_TUP_SIZE);
        EXPECT_EQ(b.image(), before);
    }
    EXPECT_TRUE(b.guards_intact());
}

// Random operations against a model: after each step the block holds exactly the
// model's tuples and passes the checker.
TEST(Block, RandomOperationsAgreeWithAModel) {
    BlockBuf b;
    std::vector<std::string> model;  // by slot; "\x01del" marks a deleted slot
    const std::string DEL = "\x01"
                            "del";
    std::mt19937 rng(17);
    for (int step = 0; step < 20000; step++) {
        int k = int(model.size());
        int op = int(rng() % 5);
        std::string t(size_t(rng() % 120), char('a' + rng() % 26));
        int n = k ? int(rng() % uint32_t(k)) : 0;
        try {
            if (op == 0) {
                ins(b, t);
                model.push_back(t);
            } else if (op == 1) {
                blk_insert_nth_tup_i(b.blk(), n, t.data(), int(t.size()));
                model.insert(model.begin() + std::min(n, k), t);
            } else if (op == 2 && k) {
                blk_replace_nth_tup(b.blk(), n, t.data(), short(t.size()));
                std::string& m = model[size_t(n)];
                if (m == DEL) m.clear();
                if (t.size() <= m.size()) m.replace(0, t.size(), t);
                else m = t;
            } else if (op == 3 && k) {
                blk_delete_nth_tup(b.blk(), n);
                model[size_t(n)] = DEL;
            } else if (op == 4 && k) {
                blk_delete_nth_tup_i(b.blk(), n);
                model.erase(model.begin() + n);
            }
        } catch (const OMEx& e) {
            ASSERT_EQ(e.number, ERR_ROW_SIZE);  // only a full block may refuse
            if (blk_slot_count(b.blk()) > 40) {
                for (int i = blk_slot_count(b.blk()) - 1; i >= 0; i--) blk_delete_nth_tup_i(b.blk(), i);
                model.clear();
            }
        }
        ASSERT_EQ(blk_slot_count(b.blk()), int(model.size()));
        for (size_t i = 0; i < model.size(); i++)
            ASSERT_EQ(model[i] == DEL ? std::string() : model[i], b.tup(int(i))) << step;
        char why[200];
        ASSERT_EQ(blk_check(b.blk(), why, sizeof why), 0) << why << " step " << step;
    }
    EXPECT_TRUE(b.guards_intact());
}

// Damaged blocks (header and slot bytes flipped) never make an operation touch memory
// outside the block; they either work or raise level 7.
TEST(Block, FuzzDamagedBlocks) {
    BlockBuf golden;
    for (int i = 0; i < 20; i++) ins(golden, std::string(size_t(10 + i), char('a' + i)));
    std::mt19937 rng(2026);
    for (int iter = 0; iter < 20000; iter++) {
        BlockBuf b;
        std::copy(golden.bytes(), golden.bytes() + g_blk_size, b.bytes());
        int flips = 1 + int(rng() % 4);
        for (int f = 0; f < flips; f++) {
            int at = (rng() & 1) ? int(rng() % 24) : g_blk_size - 1 - int(rng() % 100);
            b.bytes()[at] = (rng() & 1) ? uint8_t(rng()) : uint8_t(b.bytes()[at] ^ (1u << (rng() % 8)));
        }
        char why[200];
        (void)blk_check(b.blk(), why, sizeof why);
        int n = int(rng() % 24) - 2;
        std::string t(size_t(rng() % 64), 'q');
        try {
            switch (rng() % 6) {
            case 0: blk_insert_tup(b.blk(), t.data(), short(t.size())); break;
            case 1: blk_insert_nth_tup_i(b.blk(), n, t.data(), int(t.size())); break;
            case 2: blk_insert_ov_tup(b.blk(), short(n), t.data(), short(t.size())); break;
            case 3: blk_replace_nth_tup(b.blk(), n, t.data(), short(t.size())); break;
            case 4: blk_delete_nth_tup(b.blk(), n); break;
            default: blk_delete_nth_tup_i(b.blk(), n); break;
            }
        } catch (const OMEx& e) {
            ASSERT_EQ(e.level, ERR_LVL_SYSEX);
        }
        ASSERT_TRUE(b.guards_intact()) << iter;
    }
}
