// test_setup_view.cpp: the settings view's rows and the SHOW answers for settings:
// one row per setting, secrets masked, ranges and access shown, and descriptions in the
// session's character set.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "catalog/sysviews/setup_view.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "harness/fake_session.h"
#include "core/containers/list.h"
#include "storage/block/row.h"
#include "types/charset.h"

namespace {

// Column i of a packed view row, as bytes.
std::string view_col(SRow* row, int i) {
    const uint8_t* data = nullptr;
    int len = 0;
    // The length comes from the row and the bytes are copied by it, so a text in a multi-byte
    // character set arrives unchanged.
    EXPECT_EQ(srow_get_col(row, 60000, i, &data, &len), 1);
    return std::string(reinterpret_cast<const char*>(data), (size_t)len);
}

// The rows of a show_setups answer: 'R', then four columns of big-endian length and bytes.
std::vector<std::vector<std::string>> show_rows(const std::string& b) {
    // Reads the stream back into rows. A column cut short ends the parse and its unfinished row is
    // left out, so callers notice the damage through the row count.
    std::vector<std::vector<std::string>> rows;
    size_t at = 0;
    while (at < b.size()) {
        EXPECT_EQ(b[at], 'R') << "row " << rows.size();
        // EXPECT_EQ records the failure but goes on, so the loop has to be left by hand before
        // other bytes are read as lengths.
        if (b[at] != 'R') break;
        at++;
        std::vector<std::string> cols;
        for (int c = 0; c < 4; c++) {
            if (at + 4 > b.size()) return rows;
            // Each byte is made unsigned before shifting, or a char of 0x80 and above could turn
            // negative and spoil the upper bits. Bytes 0, 0, 0, 11 give n = 11, the length of
            // "listen_port".
            uint32_t n = (uint8_t)b[at] << 24 | (uint8_t)b[at + 1] << 16 | (uint8_t)b[at + 2] << 8 | (uint8_t)b[at + 3];
            at += 4;
            if (at + n > b.size()) return rows;
            cols.push_back(b.substr(at, n));
            at += n;
        }
        rows.push_back(cols);
    }
    return rows;
}

const std::string kPortEn = "client port";  // the note with "is_zh" off (as shipped)
const std::string kPortUtf8 = "侦听端口";
// Written as escapes so that the expected bytes don't depend on the encoding of the source: two
// bytes for each of the four characters, where UTF-8 takes three.
const std::string kPortGbk = "\xD5\xEC\xCC\xFD\xB6\xCB\xBF\xDA";  // the same text in GBK

// Chinese texts for the scope: the character-set cases need a note that is not ASCII.
struct ChineseNotes {
    // The initialiser runs before the constructor body and so still sees the old flag. The
    // destructor restores it even when an ASSERT leaves the test early.
    bool saved = g_is_zh;
    ChineseNotes() { g_is_zh = true; }
    ~ChineseNotes() { g_is_zh = saved; }
};

}  // namespace

TEST(SetupView, OneRowPerSettingWithValueAccessAndRange) {
    MemCtx* mem = create_link_mem(g_mem, false);
    List* rows = nullptr;
    // The list starts as null and is created by the call, with its rows in `mem`, which is
    // destroyed at the end of the test.
    append_setup_rows(mem, &rows);
    EXPECT_EQ(curr_mem(), &_curr_thd->own_mem);  // the thread's context is back
    auto col = [](SRow* row, int i) {
        const uint8_t* data = nullptr;
        int len = 0;
        EXPECT_EQ(srow_get_col(row, 60000, i, &data, &len), 1);
        return std::string(reinterpret_cast<const char*>(data), (size_t)len);
    };
    int n = 0;
    bool saw_port = false, saw_secret = false, saw_bool = false;
    foreach (cell, rows) {
        SRow* row = static_cast<SRow*>(lfirst(cell));
        n++;
        // Columns count from 0: the checks below use 1 for the name, 2 for the value, 3 for
        // access, 6 for the range and 8 for the description.
        EXPECT_EQ(srow_col_count(row, 60000), 9);
        std::string name = col(row, 1);
        if (name == "listen_port") {
            saw_port = true;
            EXPECT_EQ(col(row, 2), "5138");
            EXPECT_EQ(col(row, 3), "R/W");
            EXPECT_EQ(col(row, 6), "[1024,65535]");
            EXPECT_EQ(col(row, 8), kPortEn);
        } else if (name == "sysdba_init_pass") {
            saw_secret = true;
            // The value column carries the mask in place of the password, whatever the setting
            // holds.
            EXPECT_EQ(col(row, 2), "***");
        } else if (name == "use_std_nio") {
            saw_bool = true;
            EXPECT_EQ(col(row, 2), "true");
            EXPECT_EQ(col(row, 6), "{true,false}");
        } else if (name == "size_per_chunk") {
            EXPECT_EQ(col(row, 3), "R");
        }
    }
    EXPECT_EQ(n, GV_ENTRY_NUM - 12);  // every entry but the 12 section titles
    // The branches above check nothing if their setting is missing from the view, so the flags
    // make sure these three were met.
    EXPECT_TRUE(saw_port && saw_secret && saw_bool);
    destroy_mem_ctx(mem);
}

TEST(SetupShow, ShowSetupsSendsOneRowOfFourColumnsPerSetting) {
    FakeSession s;  // no client character set: texts go out as UTF-8
    show_setups(&s.dbc);
    const std::string& b = s.sent;
    size_t at = 0;
    int rows = 0;
    // Reads one length-prefixed column and moves `at` past it. It returns false when the buffer
    // ends too soon, which the caller's ASSERT turns into the end of the test.
    auto column = [&](std::string* out) {
        if (at + 4 > b.size()) return false;
        uint32_t n = (uint8_t)b[at] << 24 | (uint8_t)b[at + 1] << 16 | (uint8_t)b[at + 2] << 8 | (uint8_t)b[at + 3];
        at += 4;
        if (at + n > b.size()) return false;
        *out = b.substr(at, n);
        at += n;
        return true;
    };
    std::string first[4];
    while (at < b.size()) {
        ASSERT_EQ(b[at], 'R') << "row " << rows;
        at++;
        std::string cols[4];
        for (std::string& c : cols) ASSERT_TRUE(column(&c)) << "row " << rows;
        EXPECT_EQ(cols[1], "T");
        // Kept for the checks after the loop, which also fix the order: the first row sent is
        // listen_port.
        if (rows == 0)
            for (int i = 0; i < 4; i++) first[i] = cols[i];
        if (cols[0] == "size_per_chunk") {
            EXPECT_EQ(cols[2], "R");
        }
        rows++;
    }
    EXPECT_EQ(rows, GV_ENTRY_NUM - 12);
    EXPECT_EQ(first[0], "listen_port");
    EXPECT_EQ(first[2], "R/W");
    EXPECT_EQ(first[3], kPortEn);
    {
        // The flag is read when the rows are built, so the same process can answer in either
        // language. A fresh session keeps this answer apart from the one already collected in `s`.
        ChineseNotes zh;
        FakeSession z;
        show_setups(&z.dbc);
        EXPECT_EQ(show_rows(z.sent).at(0).at(3), kPortUtf8);
    }
    // An unknown name is reported through the return value.
    EXPECT_FALSE(show_setup(&s.dbc, "no_such_setting"));
}

TEST(SetupView, DescriptionsComeInTheSessionsCharacterSet) {
    ChineseNotes zh;
    FakeSession s;
    s.dbc.client_charset = load_charset("gbk");
    ASSERT_NE(s.dbc.client_charset, nullptr);
    Thd* thd = _curr_thd;
    DBC* saved = thd->session;
    // The view takes the character set from the thread's session, so the fake one is installed
    // just for this call. It is put back before any check that could leave the test, because the
    // thread would otherwise keep a pointer to a destroyed local.
    thd->session = &s.dbc;
    MemCtx* mem = create_link_mem(g_mem, false);
    List* rows = nullptr;
    append_setup_rows(mem, &rows);
    thd->session = saved;
    bool saw_port = false;
    foreach (cell, rows) {
        SRow* row = static_cast<SRow*>(lfirst(cell));
        if (view_col(row, 1) != "listen_port") continue;
        saw_port = true;
        EXPECT_EQ(view_col(row, 8), kPortGbk);
        EXPECT_EQ(view_col(row, 6), "[1024,65535]");  // not a text for people: as stored
    }
    EXPECT_TRUE(saw_port);
    destroy_mem_ctx(mem);
}

TEST(SetupShow, NamesAccessAndDescriptionsComeInTheSessionsCharacterSet) {
    ChineseNotes zh;
    FakeSession s;
    s.dbc.client_charset = load_charset("gbk");
    ASSERT_NE(s.dbc.client_charset, nullptr);
    // Here the session is passed directly, so the thread's own session needs no change.
    show_setups(&s.dbc);
    std::vector<std::vector<std::string>> rows = show_rows(s.sent);
    // Must be an ASSERT: rows[0] below would be out of bounds if the answer could not be parsed.
    ASSERT_EQ(rows.size(), size_t(GV_ENTRY_NUM - 12));
    EXPECT_EQ(rows[0], (std::vector<std::string>{"listen_port", "T", "R/W", kPortGbk}));
}
