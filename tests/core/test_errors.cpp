// test_errors.cpp: raising by number, the error slot, queued parse errors, the reply.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "harness/build_paths.h"
#include "core/base/err_text.h"
#include "core/base/error.h"
#include "core/settings.h"
#include "core/base/text_conv.h"
#include "core/base/thd.h"
#include "harness/fake_session.h"
#include "types/charset.h"

namespace {

// With "is_zh" on: the Chinese texts, whose multi-byte characters show the cuts and the
// character-set conversions of the reply.
struct ErrorsTest : ::testing::Test {
    bool was_zh = false;
    // The slot is cleared first so that a test sees only what it raised itself. Warnings are
    // switched on for each test because a later one turns them off, and TearDown puts back only
    // the language.
    void SetUp() override {
        clear_error_slot();
        g_send_warning = 1;
        was_zh = g_is_zh;
        g_is_zh = true;
    }
    void TearDown() override {
        clear_error_slot();
        g_is_zh = was_zh;
    }
};

// Runs fn and returns a copy of the exception it throws, so a test can look at level and number
// after the slot has been filled. When nothing is thrown, ADD_FAILURE marks the test as failed but
// lets it run on, and the -1, -1 result matches no level or number the tests expect.
template <class Fn>
OMEx catch_ex(Fn fn) {
    try {
        fn();
    } catch (const OMEx& e) {
        return e;
    }
    ADD_FAILURE() << "nothing thrown";
    return OMEx{-1, -1};
}

// Reads four bytes, highest first: 00 00 01 02 gives 258. The casts to unsigned char matter where
// char is signed, since a byte such as 0x80 would otherwise widen to 0xFFFFFF80 and overwrite the
// higher bytes. The caller must make sure that at + 3 lies inside the string.
uint32_t be32(const std::string& s, size_t at) {
    return (uint32_t)(unsigned char)s[at] << 24 | (uint32_t)(unsigned char)s[at + 1] << 16 |
           (uint32_t)(unsigned char)s[at + 2] << 8 | (uint32_t)(unsigned char)s[at + 3];
}

}  // namespace

TEST_F(ErrorsTest, LevelsPickTheExceptionClass) {
    struct Case {
        int level;
        bool is_ex1;
    } cases[] = {{2, true}, {3, true}, {4, false}, {5, false}, {6, false}, {7, false}, {8, false}, {9, false}};
    // Each level must land in exactly one of the two handlers: levels 2 and 3 in OMEx1, 4 to 9 in
    // OMEx2. The flags start afresh for each case, so a level that throws nothing fails one of the
    // two checks at the end.
    for (auto c : cases) {
        bool caught1 = false, caught2 = false;
        try {
            // The user level brings its own number and text, while the other levels name a row of
            // the error table.
            if (c.level == 2) om_raise(ERR_LVL_USEREX, 20001, "user text");
            else om_raise(c.level, ERR_MEM_ALLOC);
        } catch (const OMEx1& e) {
            caught1 = true;
            EXPECT_EQ(e.level, c.level);
        } catch (const OMEx2& e) {
            caught2 = true;
            EXPECT_EQ(e.level, c.level);
        }
        EXPECT_EQ(caught1, c.is_ex1) << c.level;
        EXPECT_EQ(caught2, !c.is_ex1) << c.level;
    }
}

// There is no try block here, so an exception from the notice would fail the test. The level,
// number and text must still be in the thread's slot after om_raise returns.
TEST_F(ErrorsTest, NoticeIsRecordedWithoutThrowing) {
    om_raise(ERR_LVL_NOTICE, ERR_AGG_NULLS_IGNORED);
    EXPECT_EQ(_curr_thd->err_level, ERR_LVL_NOTICE);
    EXPECT_EQ(_curr_thd->err_no, ERR_AGG_NULLS_IGNORED);
    EXPECT_STREQ(_curr_thd->err_text, "统计函数忽略了部分空值");
}

// For a table error the slot's code comes from the row (5021) and differs from the row number that
// the exception carries; "T1" replaces the %s of the row's text.
TEST_F(ErrorsTest, SlotTakesRowTextCodeAndArguments) {
    OMEx e = catch_ex([] { om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, "T1"); });
    EXPECT_EQ(e.level, ERR_LVL_ERROR);
    EXPECT_EQ(e.number, ERR_TAB_NO_EXIST);
    EXPECT_EQ(_curr_thd->err_code, 5021);
    EXPECT_STREQ(_curr_thd->err_text, "表或视图T1不存在");

    // A user error has no row to take a code from: its number, 20042, becomes the code and its
    // text is stored as given.
    e = catch_ex([] { om_raise(ERR_LVL_USEREX, 20042, "raised by the user"); });
    EXPECT_EQ(_curr_thd->err_code, 20042);
    EXPECT_STREQ(_curr_thd->err_text, "raised by the user");
}

TEST_F(ErrorsTest, LongTextsAreCutOnACharacterBoundary) {
    std::string name(300, 'x');
    name.replace(250, 3, "表");  // a 3-byte character straddling byte 254
    catch_ex([&] { om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name.c_str()); });
    size_t n = strlen(_curr_thd->err_text);
    EXPECT_LE(n, 254u);
    // The result must end on a complete character.
    unsigned char last = (unsigned char)_curr_thd->err_text[n - 1];
    // In UTF-8 a byte below 0x80 is a whole character by itself, while every byte of a longer
    // character is 0x80 or above.
    EXPECT_TRUE(last < 0x80) << "cut inside a character";

    // A user text is held to an exact length: 400 bytes come back as 253.
    std::string user(400, 'u');
    catch_ex([&] { om_raise(ERR_LVL_USEREX, 20001, user.c_str()); });
    EXPECT_EQ(strlen(_curr_thd->err_text), 253u);
}

// om_raise2 is given no arguments, so the conversions are taken out of the row's text instead of
// being filled in: "(%dM)" becomes "(M)", and the characters around the conversion stay.
TEST_F(ErrorsTest, Raise2RemovesConversions) {
    catch_ex([] { om_raise2(ERR_LVL_ERROR, ERR_ROW_SIZE); });
    EXPECT_STREQ(_curr_thd->err_text, "记录长度超过块的空闲空间");
    catch_ex([] { om_raise2(ERR_LVL_SYSEX, ERR_MEM_REQUEST_LIMIT); });
    EXPECT_STREQ(_curr_thd->err_text, "单次内存分配申请超过最大限额(M)");
}

TEST_F(ErrorsTest, Raise0RethrowsTheSlotAndClearsThePlan) {
    catch_ex([] { om_raise(ERR_LVL_DLOCK, ERR_DEADLOCK); });
    // Any non-null value will do as a marker. It is no real address, so om_raise0 has to reset the
    // field without following it.
    _curr_thd->plan_building = (void*)1;
    OMEx e = catch_ex([] { om_raise0(); });
    EXPECT_EQ(e.level, ERR_LVL_DLOCK);
    EXPECT_EQ(e.number, ERR_DEADLOCK);
    EXPECT_EQ(_curr_thd->plan_building, nullptr);
    // The slot survives the earlier catch and om_raise0, so the rethrow level still finds the
    // deadlock there. The exception carries the recorded level, not the rethrow level passed in.
    e = catch_ex([] { om_raise(ERR_LVL_RETHROW, NO_ERR); });
    EXPECT_EQ(e.level, ERR_LVL_DLOCK);
}

TEST_F(ErrorsTest, Ex1HandlerLetsAbortsPass) {
    // Stands for a statement that handles only OMEx1. It returns true for an error it caught and
    // false if om_raise came back without throwing; an OMEx2 leaves the lambda and reaches the
    // caller.
    auto statement = [](int level) {
        try {
            om_raise(level, ERR_ABORT);
        } catch (const OMEx1&) {
            return true;  // an expected statement failure
        }
        return false;
    };
    EXPECT_TRUE(statement(3));
    for (int level : {4, 5, 7, 8, 9}) EXPECT_THROW(statement(level), OMEx2) << level;
}

TEST_F(ErrorsTest, SetErrorRecordsOnly) {
    set_error(ERR_LVL_ERROR, ERR_DATA_LEN);
    EXPECT_EQ(_curr_thd->err_no, ERR_DATA_LEN);
    EXPECT_EQ(_curr_thd->err_code, 17005);
    EXPECT_STREQ(_curr_thd->err_text, "数值超界");
    // Row 0 has an empty text, so recording NO_ERR wipes the text of the error before it.
    set_error(ERR_LVL_ERROR, NO_ERR);
    EXPECT_STREQ(_curr_thd->err_text, "");
}

TEST_F(ErrorsTest, ParseErrorsAreQueuedOncePerPositionAndText) {
    _curr_thd->parse_pos = 1 << 16 | 4;
    add_parse_error(ERR_SYNTAX_EXPECTED, "a");
    add_parse_error(ERR_SYNTAX_EXPECTED, "b");  // same position: dropped
    _curr_thd->parse_pos = 3 << 16 | 0;
    add_parse_error(ERR_SYNTAX_EXPECTED, "a");  // same text: dropped
    // "c" is accepted at the position where "a" was just dropped, so a dropped error does not use
    // up its position. The call returns the head of the queue, not the new entry: q is "a", and
    // "c" follows it.
    ParseErr* q = add_parse_error(ERR_SYNTAX_EXPECTED, "c");
    ASSERT_NE(q, nullptr);
    ASSERT_NE(q->next, nullptr);
    EXPECT_EQ(q->next->next, nullptr);
    EXPECT_STREQ(q->text, "期待符号: a");
    EXPECT_EQ(q->ext_code, 19132);
    EXPECT_STREQ(q->next->text, "期待符号: c");
}

TEST_F(ErrorsTest, ReplyCarriesPositionAndQueuedErrors) {
    FakeSession s;
    _curr_thd->parse_pos = 1 << 16 | 4;  // line 2, column 5
    add_parse_error(ERR_SYNTAX_EXPECTED, "x");
    catch_ex([] { om_raise(ERR_LVL_ERROR, ERR_PARSE); });
    // The reply is one kind byte, a four-byte length and the text, which therefore starts at
    // offset 5. The raised error comes first, and the queued one follows on a new line after a
    // tab, each with its own code and position.
    send_err_info(&s.dbc);
    const std::string& b = s.sent;
    ASSERT_GT(b.size(), 5u);
    EXPECT_EQ(b[0], 'E');
    std::string text = b.substr(5);
    EXPECT_EQ(be32(b, 1), text.size());  // counts the terminating NUL
    EXPECT_EQ(text.back(), '\0');
    EXPECT_EQ(std::string(text.c_str()), "[E19132 L2 C5] 语法错误\r\n\t[E19132 L2 C5] 期待符号: x");
    EXPECT_EQ(s.flushes, 1);
}

TEST_F(ErrorsTest, ReplyWithoutPositionAndWarnings) {
    FakeSession s;
    catch_ex([] { om_raise(ERR_LVL_ERROR, ERR_MEM_ALLOC); });
    send_err_info(&s.dbc);
    // Without a parse position the brackets hold the code alone, with no L and C parts.
    EXPECT_EQ(std::string(s.sent.c_str() + 5), "[E19016] 内存分配失败");
    EXPECT_EQ(be32(s.sent, 1), strlen("[E19016] 内存分配失败") + 1);

    FakeSession w;
    om_raise(ERR_LVL_NOTICE, ERR_AGG_NULLS_IGNORED);
    send_err_info(&w.dbc);
    EXPECT_EQ(w.sent[0], 'W');
    FakeSession off;
    // The slot still holds the notice that went out as 'W' just above, so the switch alone decides
    // that this session gets no bytes at all.
    g_send_warning = 0;
    send_err_info(&off.dbc);
    EXPECT_TRUE(off.sent.empty());
}

TEST_F(ErrorsTest, ReplyComesInTheSessionsCharacterSet) {
    const std::string gbk_text = "[E19016] \xC4\xDA\xB4\xE6\xB7\xD6\xC5\xE4\xCA\xA7\xB0\xDC";  // 内存分配失败
    FakeSession s;
    s.dbc.client_charset = load_charset("gbk");
    ASSERT_NE(s.dbc.client_charset, nullptr);
    catch_ex([] { om_raise(ERR_LVL_ERROR, ERR_MEM_ALLOC); });
    send_err_info(&s.dbc);
    // The text is compared together with its terminating NUL, which the conversion must keep.
    EXPECT_EQ(s.sent.substr(5), gbk_text + std::string(1, '\0'));
    // The six Chinese characters take 12 bytes in GBK and 18 in UTF-8. With the 9 bytes before
    // them and the NUL, the length must be 22; a length taken before the conversion would say 28.
    EXPECT_EQ(be32(s.sent, 1), gbk_text.size() + 1);  // the converted length
    // Before the character sets are installed the text goes out as it is (UTF-8).
    const TextConvOps* saved = text_conv_ops;
    // The table is shared by the whole process, so it is swapped only around this one call and put
    // back before the check. The error in the slot is sent a second time without being raised
    // again.
    text_conv_ops = &text_conv_ops_default;
    FakeSession raw;
    raw.dbc.client_charset = s.dbc.client_charset;
    send_err_info(&raw.dbc);
    text_conv_ops = saved;
    EXPECT_EQ(std::string(raw.sent.c_str() + 5), "[E19016] 内存分配失败");
}

TEST(ErrorTable, RowsMatchTheDataFileAndNamedRows) {
    // A row's index must equal its number, because the tests below, like this one, reach a row by
    // indexing the table with its error number.
    for (int i = 0; i < ERR_TAB_SIZE; i++) ASSERT_EQ(err_info_tab[i].number, i);
    struct Row {
        int number;
        const char* name;
        int code;
        const char* msg;
    } rows[] = {
        {0, "NO_ERR", 0, ""},
        {11, "ERR_CMD_ENDED_EARLY", 19011, "当前命令提前中止"},
        {64, "ERR_MEM_ALLOC", 19016, "内存分配失败"},
        {65, "ERR_MEM_FREE", 19017, "内存释放时出错"},
        {73, "ERR_DATA_LEN", 17005, "数值超界"},
        {191, "ERR_TAB_NO_EXIST", 5021, "表或视图%s不存在"},
        {569, "ERR_MEM_REQUEST_LIMIT", 19116, "单次内存分配申请超过最大限额(%dM)"},
        {837, "ERR_CMD_TOO_LONG", 19196, "命令长度超过最大允许长度%d"},
        {1075, "ERR_REGEX", 19216, "正则表达式错误(%d:%s)"},
        {1288, "ERR_SYSVAR_ILLEGAL", 1021, "系统参数%s的合法取值范围为:%s"},
        {1298, "ERR_NO_COMMON_TYPE", 17097, nullptr},
    };
    for (auto& r : rows) {
        const ErrInfo& e = err_info_tab[r.number];
        EXPECT_STREQ(e.name, r.name) << r.number;
        EXPECT_EQ(e.code, r.code) << r.number;
        // A null msg in the list means that the text of that row is not compared, only its name
        // and code.
        if (r.msg) {
            EXPECT_STREQ(e.msg, r.msg) << r.number;
        }
    }
}

TEST(ErrorTable, ConstantsAreNamedAfterTheRows) {
    // A named row by its name (ERR_ put before one without it); a row without a name has
    // none (below); a name repeated by a later row keeps the earliest row (as the lookup
    // by name does), the later one gets its own number as suffix; names that carry digits
    // of their own are kept as they are.
    struct Case {
        int constant;
        int number;
        const char* row_name;
    } cases[] = {
        {NO_ERR, 0, "NO_ERR"},
        {ERR_ABORT, 1, "ERR_ABORT"},
        {ERR_CMD_ENDED_EARLY, 11, "ERR_CMD_ENDED_EARLY"},
        {ERR_DATA_LEN, 73, "ERR_DATA_LEN"},
        {ERR_ROLE_EXIST, 278, "ROLE_EXIST"},  // a name without ERR_ gains it; the row's stays
        {ERR_WARN_INITIAL_PASSWORD, 334, "WARN_INITIAL_PASSWORD"},
        {ERR_NO_SUPPORT, 245, "ERR_NO_SUPPORT"},
        {ERR_STRING_TOO_LONG, 963, "ERR_STRING_TOO_LONG"},
        {ERR_DATA_LEN_1212, 1212, "ERR_DATA_LEN"},
        {ERR_2043, 1241, "ERR_2043"},
        {ERR_NO_COMMON_TYPE, 1298, "ERR_NO_COMMON_TYPE"},
        {ERR_REDO_READ, 1299, "ERR_REDO_READ"},
        {ERR_COMMIT_UNKNOWN, 1301, "ERR_COMMIT_UNKNOWN"},
        {ERR_SEQ_NO_CURRVAL, 1302, "ERR_SEQ_NO_CURRVAL"},
        {ERR_RESTORE_DB_NOT_CURRENT, 1303, "ERR_RESTORE_DB_NOT_CURRENT"},
        {ERR_FTIDX_NO_SPLIT, 1304, "ERR_FTIDX_NO_SPLIT"},
        {ERR_PATH_NOT_MAPPED, 1305, "ERR_PATH_NOT_MAPPED"},
        {ERR_IDX_KEY_NOT_OF_ROW, 1306, "ERR_IDX_KEY_NOT_OF_ROW"},
        {ERR_IDX_KEY_ONE_COLUMN, 1307, "ERR_IDX_KEY_ONE_COLUMN"},
        {ERR_TASK_MEM_LIMIT, 1308, "ERR_TASK_MEM_LIMIT"},
        {ERR_CMD_CLIENT_CANCELLED, ERR_TAB_SIZE - 1, "ERR_CMD_CLIENT_CANCELLED"},
    };
    // The constant itself is the index into the table, so one that has drifted from its row fails
    // on the number and usually on the name too.
    for (const Case& c : cases) {
        EXPECT_EQ(c.constant, c.number) << c.row_name;
        EXPECT_STREQ(err_info_tab[c.constant].name, c.row_name) << c.number;
    }
    // Rows 73 and 1212 share this name, and the lookup must give 73. The next lookup uses the
    // row's own name, without the ERR_ that only the constant gains.
    EXPECT_EQ(get_sys_err_info("ERR_DATA_LEN")->number, ERR_DATA_LEN);
    EXPECT_EQ(get_sys_err_info("ROLE_EXIST")->number, ERR_ROLE_EXIST);
}

TEST(ErrorTable, ARowWithoutANameHasNoConstant) {
    // Nothing raises a row without a name, so the generated header gives it no constant;
    // rows keep their numbers (the wire's) whether named or not.
    EXPECT_STREQ(err_info_tab[511].name, "");
    FILE* f = fopen((std::string(sv_bin_dir()) + "/../gen/core/err_names.h").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[4096];
    int constants = 0, unnamed = 0;
    while (fgets(line, sizeof line, f)) {
        int num = -1;
        char name[256];
        // Only lines that yield both a name and a number count as constants; other lines of the
        // header are skipped. The width of 255 leaves room for the NUL in name[256].
        if (sscanf(line, "constexpr int %255[A-Za-z0-9_] = %d;", name, &num) != 2) continue;
        constants++;
        EXPECT_STRNE(err_info_tab[num].name, "") << line;
        if (strncmp(name, "E_", 2) == 0) unnamed++;
    }
    fclose(f);
    EXPECT_EQ(unnamed, 0);
    int named = 0;
    for (int i = 0; i < ERR_TAB_SIZE; i++) named += err_info_tab[i].name[0] != 0;
    // No constant may point at an unnamed row, as checked in the loop, so equal totals also show
    // up a named row that was left without its constant.
    EXPECT_EQ(constants, named);
}

TEST(ErrorTable, EveryRowOfTheDataFileIsInTheTable) {
    FILE* f = fopen((std::string(sv_source_dir()) + "/src/core/data/errors.tsv").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[4096];
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);  // header
    int n = 0;
    while (fgets(line, sizeof line, f)) {
        std::string s(line);
        // The English text is the last column and runs to the end of the line, so a newline left
        // in place would make its comparison fail.
        if (!s.empty() && s.back() == '\n') s.pop_back();
        size_t t1 = s.find('\t'), t2 = s.find('\t', t1 + 1), t3 = s.find('\t', t2 + 1), t4 = s.find('\t', t3 + 1);
        ASSERT_NE(t4, std::string::npos) << s;
        int num = std::stoi(s.substr(0, t1));
        // Rows must be numbered from 0 without gaps or repeats. This stops the test before a
        // misnumbered row is used as an index into the tables.
        ASSERT_EQ(num, n);
        EXPECT_EQ(s.substr(t1 + 1, t2 - t1 - 1), err_info_tab[num].name);
        EXPECT_EQ(std::stoll(s.substr(t2 + 1, t3 - t2 - 1)), err_info_tab[num].code);
        EXPECT_EQ(s.substr(t3 + 1, t4 - t3 - 1), err_info_tab[num].msg);
        EXPECT_EQ(s.substr(t4 + 1), err_msg_en[num]);
        n++;
    }
    fclose(f);
    EXPECT_EQ(n, ERR_TAB_SIZE);
}

// A raise takes the row's text in the language of the console texts: English while
// "is_zh" is off (the default), Chinese while it is on, arguments and cuts alike.
TEST(ErrorTable, TheTextFollowsIsZh) {
    // This test does not use the fixture, so it saves the language itself and restores it at the
    // end.
    const bool was_zh = g_is_zh;
    struct Case {
        bool zh;
        const char* formatted;  // ERR_TAB_NO_EXIST with "T1"
        // Removing a conversion leaves the spaces around it, hence the two spaces after "length"
        // and the one at the end.
        const char* stripped;   // ERR_ROW_SIZE without its arguments
    } cases[] = {{false, "Table or view T1 does not exist", "Record length  exceeds the block's free space "},
                 {true, "表或视图T1不存在", "记录长度超过块的空闲空间"}};
    for (const Case& c : cases) {
        g_is_zh = c.zh;
        clear_error_slot();
        // The exception is swallowed because only the text left in the slot matters here.
        try {
            om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, "T1");
        } catch (const OMEx&) {}
        EXPECT_STREQ(_curr_thd->err_text, c.formatted);
        EXPECT_EQ(_curr_thd->err_code, 5021);
        set_error(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, "T1");
        EXPECT_STREQ(_curr_thd->err_text, c.formatted);
        try {
            om_raise2(ERR_LVL_ERROR, ERR_ROW_SIZE);
        } catch (const OMEx&) {}
        EXPECT_STREQ(_curr_thd->err_text, c.stripped);
        // err_msg chooses the language but does no formatting, so the %s is still in the text.
        EXPECT_STREQ(err_msg(&err_info_tab[ERR_TAB_NO_EXIST]),
                     c.zh ? "表或视图%s不存在" : "Table or view %s does not exist");
    }
    clear_error_slot();
    g_is_zh = was_zh;
}

TEST(ErrorTable, Lookups) {
    // The lower-case spelling finds the row as well, so the lookup does not depend on case.
    EXPECT_EQ(get_sys_err_info("err_no_data_found"), &err_info_tab[ERR_NO_DATA_FOUND]);
    EXPECT_EQ(get_sys_err_info("ERR_DATA_LEN"), &err_info_tab[ERR_DATA_LEN]);  // lowest of 73 and 1212
    // An unknown name gives null, not the NO_ERR row, and so does an unknown code; callers have to
    // check before they use the row.
    EXPECT_EQ(get_sys_err_info("no_such_error"), nullptr);
    EXPECT_EQ(get_sys_err_info_by_code(19016), &err_info_tab[ERR_MEM_ALLOC]);
    EXPECT_EQ(get_sys_err_info_by_code(19025), &err_info_tab[ERR_BIT_LEN1]);
    EXPECT_EQ(get_sys_err_info_by_code(99999), nullptr);
}
