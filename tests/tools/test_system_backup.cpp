// test_system_backup.cpp: the block records of a system backup's data files: each kind of
// block coded as its record (empty, slotted without its free gap, fixed entries without
// their tail, whole) and read back to the same block; headers that do not fit are copied
// whole; hostile records (negative numbers, oversize prefixes and gaps, cut records) raise.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "storage/block/block.h"
#include "tools/backup_file.h"
#include "tools/sysback_int.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int B = 8192;

Bytes block_of(int type, int slots, int free_bytes, uint8_t fill = 0x5A) {
    Bytes b(B, 0);
    for (int i = 24; i < B; i++) b[i] = uint8_t(fill + i);
    b[BLK_OFF_TYPE] = uint8_t(type);
    put_u16le(&b[BLK_OFF_FREE], uint16_t(free_bytes));
    put_u16le(&b[BLK_OFF_SLOTS], uint16_t(slots));
    return b;
}

struct TmpDir {
    std::string dir;
    TmpDir() {
        char tmpl[] = "/tmp/svsysbkXXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~TmpDir() { (void)!system(("rm -rf " + dir).c_str()); }
};

// Writes records as one entry's data and reads them back through the container.
std::unique_ptr<BackupFile> entry_with(const TmpDir& d, const Bytes& data) {
    std::string path = d.dir + "/f.bak";
    {
        std::unique_ptr<BackupFile> w(create_backup_file_os(path.c_str()));
        w->entry_begin("/DATA/X.DBF");
        w->write_file(data.data(), int(data.size()));
        w->entry_end();
        w->close_file();
    }
    std::unique_ptr<BackupFile> r(open_backup_file_os(path.c_str()));
    r->first_entry();
    return r;
}

int raised(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const OMEx& e) {
        return e.number;
    }
    return 0;
}

TEST(SysbackBlockRecord, EachKindOfBlockIsCodedAndReadBack) {
    struct Case {
        const char* what;
        Bytes block;
        int len;          // record length
        uint16_t code;    // u16 after the block number
        Bytes expected;   // the block as restored
    };
    Bytes slotted = block_of(BLK_IOT_ROOT, 10, 7000);
    Bytes slotted_back = slotted;
    std::memset(&slotted_back[1152], 0, 7000);  // the free gap comes back zero
    Bytes fixed = block_of(BLK_RT_LEAF, 0, 1000);
    Bytes fixed_back = fixed;
    std::memset(&fixed_back[B - 1000], 0, 1000);
    Bytes control = block_of(BLK_CONTROL, 0, 0);  // a bitmap or control block: records, no slots
    Bytes lob = block_of(BLK_LOB_INDEX, 3, 100);
    Bytes bad_counts = block_of(BLK_HEAP, 4000, 100);  // slot directory larger than the block
    std::vector<Case> cases = {
        {"empty", Bytes(B, 0), 6, SYSBACK_BLK_EMPTY, Bytes(B, 0)},
        {"slotted", slotted, 4 + 4 + 1152 + 40, 1152, slotted_back},
        {"fixed entries", fixed, 4 + 4 + 7192, SYSBACK_BLK_FIXED, fixed_back},
        {"type 0 with content", control, 6 + B, SYSBACK_BLK_WHOLE, control},
        {"type 17 and up", lob, 6 + B, SYSBACK_BLK_WHOLE, lob},
        {"counts that do not fit", bad_counts, 6 + B, SYSBACK_BLK_WHOLE, bad_counts},
    };
    TmpDir d;
    Bytes all;
    for (size_t i = 0; i < cases.size(); i++) {
        Bytes rec(B + 16);
        int n = sysback_encode_block(int32_t(100 + i), cases[i].block.data(), B, rec.data());
        EXPECT_EQ(n, cases[i].len) << cases[i].what;
        EXPECT_EQ(get_u32le(&rec[0]), 100 + i) << cases[i].what;
        EXPECT_EQ(get_u16le(&rec[4]), cases[i].code) << cases[i].what;
        all.insert(all.end(), rec.begin(), rec.begin() + n);
    }
    // the worked example: a slotted block keeps its prefix and its slot directory
    Bytes rec(B + 16);
    ASSERT_EQ(sysback_encode_block(7, slotted.data(), B, rec.data()), 1200);
    EXPECT_EQ(get_u16le(&rec[6]), 7000);
    EXPECT_EQ(0, std::memcmp(&rec[8 + 1152], &slotted[B - 40], 40));

    auto f = entry_with(d, all);
    for (size_t i = 0; i < cases.size(); i++) {
        Bytes got(B, 0xEE);
        int32_t no = -1;
        ASSERT_TRUE(sysback_decode_block(f.get(), B, got.data(), &no)) << cases[i].what;
        EXPECT_EQ(no, int32_t(100 + i));
        EXPECT_TRUE(got == cases[i].expected) << cases[i].what;
    }
    Bytes got(B);
    int32_t no = 0;
    EXPECT_FALSE(sysback_decode_block(f.get(), B, got.data(), &no)) << "the entry's end ends the records";
}

// A block of an enciphered store is recorded as its data file holds it: the case and the
// counts of the clear block, the enciphered bytes, and the flag on its number, which the
// reader hands back with the bytes as recorded (the free gap zero).
TEST(SysbackBlockRecord, AnEncipheredBlockKeepsItsStoredBytesAndFlag) {
    Bytes clear = block_of(BLK_IOT_ROOT, 10, 7000);
    Bytes stored = clear;
    for (int i = 12; i < B; i++) stored[size_t(i)] = uint8_t(stored[size_t(i)] ^ 0x5A);
    Bytes rec(B + 16);
    const int n = sysback_encode_block(7, clear.data(), B, rec.data(), stored.data());
    ASSERT_EQ(n, 1200);
    EXPECT_EQ(get_u32le(&rec[0]), 7u | SYSBACK_BLK_ENCIPHERED);
    EXPECT_EQ(get_u16le(&rec[4]), 1152);
    EXPECT_EQ(0, std::memcmp(&rec[8], stored.data(), 1152));
    EXPECT_EQ(0, std::memcmp(&rec[8 + 1152], &stored[B - 40], 40));
    TmpDir d;
    auto f = entry_with(d, Bytes(rec.begin(), rec.begin() + n));
    Bytes got(B, 0xEE), expected = stored;
    std::memset(&expected[1152], 0, 7000);
    int32_t no = 0;
    bool sealed = false;
    ASSERT_TRUE(sysback_decode_block(f.get(), B, got.data(), &no, &sealed));
    EXPECT_EQ(no, 7);
    EXPECT_TRUE(sealed);
    EXPECT_TRUE(got == expected);
}

TEST(SysbackBlockRecord, HostileRecordsRaise) {
    auto rec = [](int32_t no, std::vector<uint16_t> words, size_t payload) {
        Bytes b(4);
        put_u32le(b.data(), uint32_t(no));
        for (uint16_t w : words) {
            b.push_back(uint8_t(w));
            b.push_back(uint8_t(w >> 8));
        }
        b.resize(b.size() + payload, 0x11);
        return b;
    };
    struct Case {
        const char* what;
        Bytes data;
        int error;
    };
    std::vector<Case> cases = {
        {"negative block number", rec(-1, {SYSBACK_BLK_EMPTY}, 0), ERR_BAD_BACKUP_DATA},
        {"an enciphered empty block", rec(int32_t(3 | SYSBACK_BLK_ENCIPHERED), {SYSBACK_BLK_EMPTY}, 0),
         ERR_BAD_BACKUP_DATA},
        {"prefix and gap past the block", rec(1, {8000, 300}, 8192), ERR_BAD_BACKUP_DATA},
        {"fixed prefix longer than the block", rec(1, {SYSBACK_BLK_FIXED, 9000}, 9000), ERR_BAD_BACKUP_DATA},
        {"whole block cut short", rec(1, {SYSBACK_BLK_WHOLE}, 100), ERR_BACKUP_FILE_INCOMPLETE},
        {"slotted record cut short", rec(1, {100, 50}, 120), ERR_BACKUP_FILE_INCOMPLETE},
        {"number without a code", rec(1, {}, 0), ERR_BACKUP_FILE_INCOMPLETE},
    };
    for (const Case& c : cases) {
        TmpDir d;
        auto f = entry_with(d, c.data);
        Bytes got(B);
        int32_t no = 0;
        EXPECT_EQ(raised([&] { sysback_decode_block(f.get(), B, got.data(), &no); }), c.error) << c.what;
    }
}

TEST(SysbackBlockRecord, FileHeadRoundTrip) {
    SysbackFileHead h{2, 67108864ull, 8192, 1, 8192};
    uint8_t b[SYSBACK_FILE_HEAD_BYTES];
    std::memset(b, 0xFF, sizeof b);
    sysback_encode_file_head(h, b);
    EXPECT_EQ(get_u64le(b + 24), 0u) << "the reserved field";
    SysbackFileHead back{};
    sysback_decode_file_head(b, &back);
    EXPECT_EQ(back.kind, 2);
    EXPECT_EQ(back.size, 67108864ull);
    EXPECT_EQ(back.blk_size, 8192);
    EXPECT_EQ(back.file_index, 1);
    EXPECT_EQ(back.first_blk, 8192);
}

}  // namespace
