// test_utils.cpp: integer text, ASCII comparisons, base64, CRC-16, the server clock,
// the import warning, binding to a transaction and releasing held resources.
#include <gtest/gtest.h>

#include <limits.h>
#include <pthread.h>
#include <string.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/text_conv.h"
#include "core/base/thd_trans.h"
#include "core/base/utils.h"
#include "harness/fake_session.h"
#include "types/charset.h"
#include "types/seams/catalog_lookups.h"

// Checks the helpers through tables of inputs and exact expected results, then through state hung
// on the current thread. The binding and registry tests swap a global operations pointer for a
// local table and must put the old pointer back before returning, since the local table dies with
// the test. The transaction tests likewise restore the thread's own TransCtl, because later tests
// run on the same thread record.
TEST(Utils, IntegerText) {
    struct Case {
        int64_t v;
        const char* text;
    };
    const Case i4[] = {{0, "0"}, {7, "7"}, {-1, "-1"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
    for (const Case& c : i4) {
        // Twelve bytes is the exact worst case: "-2147483648" has 11 characters, plus the
        // terminating zero.
        char buf[12];
        EXPECT_EQ(i4toa((int32_t)c.v, buf), (int)strlen(c.text));
        EXPECT_STREQ(buf, c.text);
    }
    const Case i8[] = {{INT64_MIN, "-9223372036854775808"}, {INT64_MAX, "9223372036854775807"}, {-10, "-10"}};
    for (const Case& c : i8) {
        // The longest text, "-9223372036854775808", has 20 characters, so 21 bytes leave just
        // enough for the terminator.
        char buf[21];
        EXPECT_EQ(i8toa(c.v, buf), (int)strlen(c.text));
        EXPECT_STREQ(buf, c.text);
    }
}

TEST(Utils, AsciiComparisons) {
    struct Case {
        const char* a;
        const char* b;
        int icmp;
        int cmp;
    };
    // Results are exactly -1, 0 or 1. "abc" against "ABD" gives -1 without case, as c sorts before
    // d, but 1 with case, as 'a' (0x61) is above 'A' (0x41). A high byte sorts below ASCII, as a
    // signed char does: 0xe4 counts as -28 against 97 for 'a'. The end of a string still sorts
    // before it, so "ab" stays below "ab\xe4".
    const Case cases[] = {
        {"abc", "ABD", -1, 1}, {"ab", "AB", 0, 1},       {"ab", "abc", -1, -1},    {"abc", "ab", 1, 1},
        {"", "", 0, 0},        {"a_", "A[", 1, 1},       {"ab", "ab\xe4", -1, -1},  // prefix before a high byte
        {"\xe4", "a", -1, -1}, {"Zeta", "alpha", 1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(astricmp(c.a, c.b), c.icmp) << c.a << " / " << c.b;
        EXPECT_EQ(astrcmp(c.a, c.b), c.cmp) << c.a << " / " << c.b;
    }
}

TEST(Utils, Base64EncodeAndDecode) {
    struct Case {
        std::string bytes;
        const char* text;
    };
    const Case cases[] = {{"", ""},        {"A", "QQ=="},        {"AB", "QUI="},
                          {"ABC", "QUJD"}, {"ABCD", "QUJDRA=="}, {std::string("\x00\xff\xfe", 3), "AP/+"}};
    for (const Case& c : cases) {
        // Starts at -1 so that a length the function fails to set cannot pass, not even for the
        // empty input, whose length is 0.
        int n = -1;
        char* t = base64_encode(c.bytes.data(), (int)c.bytes.size(), &n);
        EXPECT_STREQ(t, c.text);
        EXPECT_EQ(n, (int)strlen(c.text));
        int m = -1;
        uint8_t* d = base64_decode(t, n, &m);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::string((char*)d, m), c.bytes);
        // The decoded buffer carries a zero after its m bytes, so its room must always include one
        // byte more than the data.
        EXPECT_EQ(d[m], 0);
        mc_free(t);
        mc_free(d);
    }
    struct Dec {
        const char* text;
        bool valid;
        std::string bytes;
    };
    // Two characters carry 12 bits, enough for one byte, so "QQ" gives "A". A single left-over
    // character carries only 6 bits and yields nothing, so "QUJDR" gives just "ABC". An "=" is
    // accepted only after at least two characters of a group.
    const Dec decs[] = {
        {"QQ", true, "A"},                                         // unpadded: the buffer must hold the byte
        {"QUI", true, "AB"},      {"QUJD\r\nRA==", true, "ABCD"},  // a line break is skipped
        {"Q U\tI", true, "AB"},   {"QUJDR", true, "ABC"},          // one character left over: dropped
        {"QUJD=", false, ""},                                      // "=" after no character of a group
        {"QUJDR===", false, ""},                                   // after one
        {"QUI=QUI=", true, "AB"},                                  // decoding stops at the first "="
    };
    for (const Dec& c : decs) {
        SCOPED_TRACE(c.text);
        int len = (int)strlen(c.text);
        int m = -1;
        uint8_t* d = base64_decode(c.text, len, &m);
        // Null marks refused text. An empty but valid text returns a real buffer of length 0, so
        // callers can tell the two apart.
        if (!c.valid) {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::string((char*)d, m), c.bytes);
        mc_free(d);
        // The buffer form, into exactly the room it asks for.
        std::string room(base64_decode_room(len), '\x55');
        // The string has exactly the bytes base64_decode_room asks for, so a larger need would run
        // off its end.
        EXPECT_EQ(base64_decode(c.text, len, (uint8_t*)room.data()), (int)c.bytes.size());
        EXPECT_EQ(room.substr(0, c.bytes.size()), c.bytes);
    }
    char buf[16];
    EXPECT_EQ(base64_encode("AB", 2, buf), 4);
    EXPECT_STREQ(buf, "QUI=");
}

TEST(Utils, Base64DecodeNeverWritesPastItsRoom) {
    // Random texts of alphabet characters, "=", blanks and line breaks, of every length up
    // to 64: the decoder must stay inside base64_decode_room(length) bytes.
    const char pool[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/+/=\r\n \t";
    // A fixed seed makes every run try the same texts, so a failure can be repeated. Values are
    // taken from the upper 16 bits because the low bits of such a generator repeat after short
    // cycles.
    uint32_t seed = 12345;
    for (int round = 0; round < 20000; round++) {
        seed = seed * 1103515245u + 12345u;
        int len = (int)(seed >> 16) % 65;
        std::string text;
        for (int i = 0; i < len; i++) {
            seed = seed * 1103515245u + 12345u;
            // Subtracting 1 keeps the terminating zero of pool out of the draw.
            char c = pool[(seed >> 16) % (sizeof pool - 1)];
            text += (round & 1) && c == '=' ? 'Q' : c;  // odd rounds: unpadded texts
        }
        size_t room = base64_decode_room(len);
        // Eight guard bytes follow the permitted room; any change to them shows a write past it.
        std::string buf(room + 8, '\x5a');
        int n = base64_decode(text.c_str(), len, (uint8_t*)buf.data());
        // At most room - 1 data bytes may come back, which leaves one for the terminator. The cast
        // also makes a negative result fail, as it becomes a huge unsigned number.
        ASSERT_LE((size_t)n, room - 1) << text;
        ASSERT_EQ(buf.substr(room), std::string(8, '\x5a')) << text;
        int m = 0;
        uint8_t* d = base64_decode(text.c_str(), len, &m);
        // Null is allowed here, since random texts can have "=" in a refused position; only when
        // both forms decode must their lengths agree.
        if (d) {
            EXPECT_EQ(m, n);
            mc_free(d);
        }
    }
}

TEST(Utils, Crc16Xmodem) {
    EXPECT_EQ(crc("", 0), 0u);
    // A negative length is treated like an empty input and gives 0.
    EXPECT_EQ(crc("123456789", -3), 0u);
    EXPECT_EQ(crc("123456789", 9), 0x31C3u);
    EXPECT_EQ(crc("A", 1), 0x58E5u);
    // Covers every byte value, including those from 128 up, which would index the table wrongly if
    // taken as signed.
    unsigned char all[256];
    for (int i = 0; i < 256; i++) all[i] = (unsigned char)i;
    EXPECT_EQ(crc(all, 256), 0x7E55u);
    // The entry for byte 1 is the CRC polynomial 0x1021 itself.
    EXPECT_EQ(crctttab[1], 0x1021);
    EXPECT_EQ(crctttab[255], 0x1EF0);
}

TEST(Utils, ServerClockCarriesTheTimeZoneOffset) {
    struct timeval before, after;
    gettimeofday(&before, nullptr);
    int64_t t = get_sys_time();
    gettimeofday(&after, nullptr);
    // g_sys_timez is in seconds and the clock in microseconds. Both bounds get the same offset, so
    // the reading must fall between the two gettimeofday calls.
    int64_t off = (int64_t)g_sys_timez * 1000000;
    EXPECT_GE(t, before.tv_sec * 1000000LL + before.tv_usec + off);
    EXPECT_LE(t, after.tv_sec * 1000000LL + after.tv_usec + off);
}

TEST(Utils, ImportWarningFraming) {
    FakeSession s;
    send_import_err_info(&s.dbc, "row 3 skipped");
    // The frame is 'W', a four-byte length with the high byte first, the text and a zero. The
    // length counts the zero: 13 + 1 = 14, or 0x0e. Extra data follows that zero and is counted
    // too, so the second message has 3 + 1 + 3 = 7.
    std::string w = std::string("W\x00\x00\x00\x0e", 5) + "row 3 skipped" + std::string(1, '\0');
    EXPECT_EQ(s.sent, w);
    s.sent.clear();
    send_import_err_info(&s.dbc, "bad", 3, "xyz");
    EXPECT_EQ(s.sent, std::string("W\x00\x00\x00\x07", 5) + "bad" + std::string(1, '\0') + "xyz");
    EXPECT_EQ(s.flushes, 2);
}

TEST(Utils, BindTransAndFreeAllRs) {
    Thd* thd = _curr_thd;
    TransCtl* own = thd->trans;
    auto* other = reinterpret_cast<TransCtl*>(&thd->err_text);  // any address: only identity matters here
    bind_trans(other);
    EXPECT_EQ(thd->trans, other);
    bind_trans(other);
    EXPECT_EQ(thd->trans, other);
    bind_trans(own);
    EXPECT_EQ(thd->trans, own);

    pthread_mutex_t m1 = PTHREAD_MUTEX_INITIALIZER, m2 = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&m1);
    thd_push_held(HELD_MUTEX, &m1);
    pthread_mutex_lock(&m2);
    thd_push_held(HELD_MUTEX, &m2);
    FreeAllRs(thd);
    EXPECT_EQ(thd->held_count, 0);
    // trylock returns 0 only for a free mutex, so this shows that FreeAllRs unlocked both, not
    // merely that it emptied the stack.
    EXPECT_EQ(pthread_mutex_trylock(&m1), 0);
    EXPECT_EQ(pthread_mutex_trylock(&m2), 0);
    pthread_mutex_unlock(&m1);
    pthread_mutex_unlock(&m2);
}

namespace {

// The transaction manager's bound-thread lists, as a fake that records each change.
std::vector<std::string> list_changes;
// Records the address in decimal, so 0x1000 appears as 4096 in the expected list, and whether the
// thread passed in is the caller.
void rec_link(TransCtl* t, Thd* thd) {
    list_changes.push_back("link " + std::to_string(reinterpret_cast<uintptr_t>(t)) +
                           (thd == _curr_thd ? " me" : " other"));
}
void rec_unlink(TransCtl* t, Thd* thd) {
    list_changes.push_back("unlink " + std::to_string(reinterpret_cast<uintptr_t>(t)) +
                           (thd == _curr_thd ? " me" : " other"));
}

}  // namespace

TEST(Utils, BindTransMovesTheThreadBetweenBoundLists) {
    // Starts from the default table, so the entries other than the two recorders stay usable.
    ThdTransOps fake = thd_trans_ops_default;
    fake.link_thd = rec_link;
    fake.unlink_thd = rec_unlink;
    const ThdTransOps* saved = thd_trans_ops;
    thd_trans_ops = &fake;
    Thd* thd = _curr_thd;
    TransCtl* own = thd->trans;
    // Cleared directly and not through bind_trans, so that no unlink of the thread's own
    // transaction gets into the record. It is put back the same way at the end.
    thd->trans = nullptr;
    list_changes.clear();
    auto* a = reinterpret_cast<TransCtl*>(uintptr_t(0x1000));  // only identity matters here
    auto* b = reinterpret_cast<TransCtl*>(uintptr_t(0x2000));
    bind_trans(a);
    bind_trans(a);  // already bound: no change
    bind_trans(b);
    bind_trans(nullptr);  // leaves b's list, joins none
    std::vector<std::string> want = {"link 4096 me", "unlink 4096 me", "link 8192 me", "unlink 8192 me"};
    EXPECT_EQ(list_changes, want);
    EXPECT_EQ(thd->trans, nullptr);
    thd_trans_ops = saved;
    thd->trans = own;
}

TEST(Utils, TheLexerIsAbsent) {
    EXPECT_EQ(load_lexer("/x"), nullptr);
    free_lexer(nullptr);
}

// Stands in for the database registry and knows ids 7 and 8 only. For another id it returns false
// and leaves info untouched, which get_db_charset turns into null.
bool registry_of_two(int db, DBInfo& info) {
    if (db != 7 && db != 8) return false;
    info = DBInfo{};
    info.db_id = db;
    info.charset = db == 7 ? load_charset("GBK") : om_charset_utf8_general_ci;
    return true;
}

TEST(Utils, DatabaseCharsetComesFromTheRegistry) {
    // Before the character sets are installed no registry is reachable.
    const TextConvOps* saved_conv = text_conv_ops;
    text_conv_ops = &text_conv_ops_default;
    try {
        get_db_charset(7);
        ADD_FAILURE() << "nothing thrown";
    } catch (const OMEx& e) {
        EXPECT_EQ(e.number, ERR_NO_SUPPORT);
    }
    clear_error_slot();
    text_conv_ops = saved_conv;
    CataLookupOps ops = cata_lookup_ops_default;
    ops.get_db_info = registry_of_two;
    cata_lookup_ops = &ops;
    EXPECT_EQ(get_db_charset(7), load_charset("GBK"));
    EXPECT_EQ(get_db_charset(8), om_charset_utf8_general_ci);
    EXPECT_EQ(get_db_charset(9), nullptr);  // no such database
    cata_lookup_ops = &cata_lookup_ops_default;
}
