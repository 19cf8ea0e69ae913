// test_bldin_ddl.cpp: the DDL routines called as the virtual machine calls them (argument
// cells, a NULL result cell): name resolution and its errors, the type words, the index
// selector, the CLOB result cell and the character set of its text.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "catalog/registry/registry.h"
#include "catalog/registry/auth_chk.h"
#include "catalog/security/security.h"
#include "catalog/security/security_test_hooks.h"
#include "pl/bldin/bldin.h"
#include "pl/bldin/bldin_ddl.h"
#include "pl/ddl_text.h"
#include "stmt/ddl_alter_fixture.h"
#include "types/charset.h"
#include "types/lob/lob.h"

namespace {

// Tests create real tables, call a DDL text routine through call() and compare the outcome with
// what table2sql or index2sql gives directly, so almost no DDL text is spelled out by hand. call()
// builds the argument cells, runs the routine inside committed() and copies the error, message or
// CLOB text into an Out, which the test can examine after the cells are gone. The thread's user id
// and database character set are shared state: tests that change them do so around a call and then
// put them back.
struct BldinDdlTest : AlterDdlTest {
    // A call's outcome: the error number (0 none), whether the result is NULL, and the
    // CLOB text.
    struct Out {
        int err = 0;
        // Stays true after a refusal too, because call() returns before setting it. On its own it
        // does not tell a NULL result from an error.
        bool null = true;
        std::string text;
        std::string msg;
    };
    // Calls the routine on text arguments; a null pointer passes a NULL argument.
    Out call(BldinRoutine r, std::vector<const char*> args) {
        Out o;
        committed([&] {
            std::vector<OMVar> cells(args.size());
            for (size_t i = 0; i < args.size(); i++) {
                // A zeroed cell is a NULL argument, and it stays one when the pointer is null.
                cells[i] = OMVar{};
                if (args[i]) var_set_bytes(&cells[i], args[i], uint32_t(strlen(args[i])));
            }
            OMVar res{};
            o.err = raised([&] { r(cells.data(), &res); });
            if (o.err) {
                // Copied at once, because the thread's error text can be overwritten by later
                // statements.
                o.msg = _curr_thd->err_text;
                EXPECT_TRUE(var_is_null(&res)) << "a refusal leaves the result untouched";
                // Leaves only the lambda; call() still returns o with the error filled in.
                return;
            }
            o.null = var_is_null(&res);
            if (o.null) return;
            // Both flags have to be set together: the result must be an object held through a
            // descriptor, which lob_desc() relies on below.
            EXPECT_EQ(res.len_word & (VAR_OBJECT | VAR_INDIRECT), VAR_OBJECT | VAR_INDIRECT);
            EXPECT_EQ(var_len(&res), 16u);
            const Blob* b = lob_desc(&res);
            // The length comes from the descriptor, not from a terminator. The bytes are copied
            // before the cell is cleared, since clearing releases them.
            o.text.assign(reinterpret_cast<const char*>(b->u.ptr), b->len);
            var_clear(&res);  // the cell releases what it holds
        });
        return o;
    }
    std::string table_text(const char* name) {
        std::string s;
        // The text is copied into a std::string declared outside the lambda, so it stays usable
        // after committed() ends.
        committed([&] { s = table2sql(table(name), false, true); });
        return s;
    }
    std::string index_text(const char* name) {
        std::string s;
        committed([&] {
            int n = 0;
            const char* t = index2sql(table(name), false, n);
            // A null text becomes the empty string, which is the form the routines' empty CLOB
            // takes in Out.
            s = t ? t : "";
        });
        return s;
    }
    // T1 has an identity column and one index; T2 has no index and serves the cases where index
    // text must be empty. A failed ASSERT here returns to the test, which then continues without
    // the tables.
    void make_tables() {
        ASSERT_EQ(run("CREATE TABLE T1 (A INTEGER IDENTITY(3, 2), B VARCHAR(10))"), 0) << _curr_thd->err_text;
        ASSERT_EQ(run("CREATE INDEX I1 ON T1(B)"), 0) << _curr_thd->err_text;
        ASSERT_EQ(run("CREATE TABLE T2 (A INTEGER)"), 0) << _curr_thd->err_text;
    }
};

TEST_F(BldinDdlTest, GetDdlResolvesNamesAndReturnsTheQualifiedTableText) {
    make_tables();
    const std::string want = table_text("T1");
    // The prefix is exactly 29 characters long, counting the quotes and the newline. It makes sure
    // that the comparisons below are against a real, schema-qualified table text.
    EXPECT_EQ(want.substr(0, 29), "CREATE TABLE \"SYSDBA\".\"T1\" (\n");
    // One, two and three name parts all reach the same table, and the text is qualified with the
    // schema even when the caller's name is not.
    for (const char* name : {"T1", "SYSDBA.T1", "X.SYSDBA.T1"}) {
        Out o = call(bldin_get_ddl, {name});
        ASSERT_EQ(o.err, 0) << name << ": " << o.msg;
        EXPECT_FALSE(o.null);
        EXPECT_EQ(o.text, want) << name;
    }
    EXPECT_TRUE(call(bldin_get_ddl, {nullptr}).null);
}

TEST_F(BldinDdlTest, GetDdlRefusals) {
    make_tables();
    // These are registry entries only, with no object created behind them. V1 and SYSV have the
    // same type number and differ in the last argument; that is what separates the empty text from
    // the refusal.
    committed([] {
        reg_obj_info(DB, 1, 1, 0x150001, "V1", 9, false);
        reg_obj_info(DB, 1, 1, 0x150002, "SQ1", 8, false);
        reg_obj_info(DB, 1, 1, 0x150003, "P1", 7, false);
        reg_obj_info(DB, 1, 1, 0x150004, "SYSV", 9, true);
        reg_obj_info(DB, 1, 1, 0x150005, "MV1", 14, false);
    });
    // objects without a text of their own give an empty CLOB, not NULL
    for (const char* name : {"V1", "SQ1", "SYSDBA.P1"}) {
        Out o = call(bldin_get_ddl, {name});
        EXPECT_EQ(o.err, 0) << name << ": " << o.msg;
        EXPECT_FALSE(o.null) << name;
        EXPECT_EQ(o.text, "") << name;
    }
    struct Case {
        const char* name;
        int err;
        const char* in_msg;
    };
    // Has to outlive cases, which keeps only a pointer to its characters.
    const std::string long_name(400, 'N');
    const Case cases[] = {
        {"A.B.C.T1", ERR_OBJ_NAME_ERR, "A"},
        {"NOPE.T1", ERR_SCHEMA_NOT_EXIST, "NOPE"},
        {"NOSUCH", ERR_OBJECT_NOT_FOUND, "NOSUCH"},
        {"SYSV", ERR_OBJECT_EXISTS, "SYSV"},
        {"MV1", ERR_NO_SUPPORT, ""},  // a materialized view has no text and is refused
        {long_name.c_str(), ERR_OBJ_NAME_ERR, ""},
    };
    for (const Case& c : cases) {
        Out o = call(bldin_get_ddl, {c.name});
        EXPECT_EQ(o.err, c.err) << c.name << ": " << o.msg;
        // An empty in_msg is found in any string, so those cases check the error number alone.
        EXPECT_NE(o.msg.find(c.in_msg), std::string::npos) << o.msg;
    }
    // Works because the search is case-sensitive: a capital B in the message could only come from
    // the name's second part, as long as the fixed wording has none.
    EXPECT_EQ(call(bldin_get_ddl, {"A.B.C.T1"}).msg.find("B"), std::string::npos) << "only the first part is named";
}

// Type words match in either case but only as whole words, so TABLES is refused. TRIGER, with one
// G, is the accepted spelling and TRIGGER is refused. Only TABLE and INDEX look the name up; the
// other accepted words return an empty CLOB even for a name that does not exist.
TEST_F(BldinDdlTest, GetDdlP3TypeWordsAndSchema) {
    make_tables();
    const std::string want = table_text("T1");
    struct Case {
        const char* word;
        const char* name;
        const char* schema;
        int err;
        std::string text;
    };
    const Case cases[] = {
        {"table", "T1", nullptr, 0, want},
        {"Table", "SYSDBA.T1", "S2", 0, want},  // a qualified name keeps its own schema
        {"TABLE", "T1", "SYSDBA", 0, want},
        {"TABLE", "T1", "S2", ERR_TAB_NO_EXIST, ""},  // the schema argument qualifies the name
        {"INDEX", "T1", nullptr, 0, index_text("T1")},
        {"index", "T2", nullptr, 0, ""},
        {"TRIGER", "ANY", nullptr, 0, ""},
        {"VIEW", "ANY", nullptr, 0, ""},
        {"package", "ANY", nullptr, 0, ""},
        {"FUNCTION", "ANY", nullptr, 0, ""},
        {"PROCEDURE", "ANY", nullptr, 0, ""},
        {"TRIGGER", "ANY", nullptr, ERR_NO_SUPPORT, ""},
        {"TABLES", "T1", nullptr, ERR_NO_SUPPORT, ""},
        {"TABLE", "NOSUCH", nullptr, ERR_TAB_NO_EXIST, ""},
        {"INDEX", "NOSUCH", nullptr, ERR_TAB_NO_EXIST, ""},
    };
    // Without this, the INDEX case for T1 would also pass if both sides were empty.
    EXPECT_NE(index_text("T1"), "");
    for (const Case& c : cases) {
        Out o = call(bldin_get_ddl_p3, {c.word, c.name, c.schema});
        EXPECT_EQ(o.err, c.err) << c.word << " " << c.name << ": " << o.msg;
        // A refused call has no result to compare: its null flag is still true and its text empty.
        if (c.err) continue;
        EXPECT_FALSE(o.null) << c.word;
        EXPECT_EQ(o.text, c.text) << c.word << " " << c.name;
    }
    // A NULL type word or a NULL name makes the result NULL, whereas a NULL schema only leaves the
    // name unqualified, as in the first case above.
    EXPECT_TRUE(call(bldin_get_ddl_p3, {nullptr, "T1", nullptr}).null);
    EXPECT_TRUE(call(bldin_get_ddl_p3, {"TABLE", nullptr, nullptr}).null);
    EXPECT_NE(call(bldin_get_ddl_p3, {"TABLE", "NOSUCH", nullptr}).msg.find("NOSUCH"), std::string::npos);
}

// The selector is accepted when it is a prefix of ALL in either case, so A, aL and the empty
// string qualify, and NULL counts the same. ALLX is longer than ALL and fails.
TEST_F(BldinDdlTest, GetDdlIndexSelector) {
    make_tables();
    const std::string all = index_text("T1");
    ASSERT_NE(all, "");
    // The cast gives the null entry the same type as the others; a bare nullptr would stop the
    // compiler from deducing the list's element type.
    for (const char* sel : {"ALL", "all", "A", "aL", "", static_cast<const char*>(nullptr)}) {
        Out o = call(bldin_get_ddl_index, {"T1", sel});
        EXPECT_EQ(o.err, 0) << (sel ? sel : "<null>") << ": " << o.msg;
        EXPECT_EQ(o.text, all) << (sel ? sel : "<null>");
    }
    // I1 is a real index of T1 and still gives no text: the selector does not pick an index by
    // name.
    for (const char* sel : {"I1", "ALLX", "B"}) {
        Out o = call(bldin_get_ddl_index, {"T1", sel});
        EXPECT_EQ(o.err, 0);
        EXPECT_FALSE(o.null) << sel;
        EXPECT_EQ(o.text, "") << sel;
    }
    // another selector opens nothing, so even a missing table gives the empty text
    EXPECT_EQ(call(bldin_get_ddl_index, {"NOSUCH", "I1"}).err, 0);
    // Here the selector is accepted, so the table is opened and its absence is reported.
    EXPECT_EQ(call(bldin_get_ddl_index, {"NOSUCH", "ALL"}).err, ERR_TAB_NO_EXIST);
    EXPECT_TRUE(call(bldin_get_ddl_index, {nullptr, "ALL"}).null);
    // A table without indexes gives an empty CLOB, not a NULL result.
    Out none = call(bldin_get_ddl_index, {"T2", "ALL"});
    EXPECT_FALSE(none.null);
    EXPECT_EQ(none.text, "");
}

TEST_F(BldinDdlTest, TheTextArrivesInTheDatabaseCharacterSet) {
    ASSERT_EQ(run("CREATE TABLE TC (A INTEGER COMMENT '中文注释') COMMENT '表'"), 0) << _curr_thd->err_text;
    const std::string utf8 = table_text("TC");
    // ASCII text has the same bytes in UTF-8 and GBK, so the comparison means something only if
    // the Chinese comment really is in the text.
    ASSERT_NE(utf8.find("中文注释"), std::string::npos);
    CharSet* gbk = load_charset("GBK");
    ASSERT_NE(gbk, nullptr);
    CharSet* saved = _curr_thd->db_charset;
    _curr_thd->db_charset = gbk;
    Out o = call(bldin_get_ddl_p3, {"TABLE", "TC", nullptr});
    // Restored before the first ASSERT, which could otherwise return and leave later tests running
    // under GBK.
    _curr_thd->db_charset = saved;
    ASSERT_EQ(o.err, 0) << o.msg;
    std::string want;
    committed([&] {
        int n = 0;
        // The expected bytes come from converting the UTF-8 text taken before the switch; n
        // receives the converted length.
        const char* t = strconv(curr_mem(), om_charset_utf8_general_ci, gbk, utf8.data(), int(utf8.size()), &n);
        want.assign(t, size_t(n));
    });
    EXPECT_EQ(o.text, want);
    // Shows that a conversion took place: the four characters of the column comment take 12 bytes
    // in UTF-8 and 8 in GBK.
    EXPECT_NE(o.text, utf8);
}

TEST_F(BldinDdlTest, OnlyACallerThatMaySeeTheTableGetsItsText) {
    make_tables();
    const std::string tab_text = table_text("T1"), index = index_text("T1");
    Thd* t = _curr_thd;
    const int saved = t->user_id;
    int t1_id = 0;
    // The grant below is made by object id, so the id is read while the test still runs as the
    // original user.
    committed([&] { t1_id = table("T1")->hdr.obj_id; });
    struct Try {
        BldinRoutine fn;
        std::vector<const char*> args;
        // Points at the strings above rather than copying them, so they have to outlive the array.
        const std::string* text;
    } tries[] = {
        {bldin_get_ddl, {"SYSDBA.T1"}, &tab_text},
        {bldin_get_ddl_p3, {"TABLE", "T1", "SYSDBA"}, &tab_text},
        {bldin_get_ddl_p3, {"INDEX", "T1", "SYSDBA"}, &index},
        {bldin_get_ddl_index, {"SYSDBA.T1", "ALL"}, &index},
    };
    constexpr int STRANGER = 77;
    for (const Try& x : tries) {
        // Each entry is tried twice as the same user, first without and then with a privilege, so
        // the grant alone explains the change. The names carry their schema, so it does not matter
        // where an unqualified name would resolve for this user.
        t->user_id = STRANGER;  // no privilege on T1
        Out o = call(x.fn, x.args);
        EXPECT_EQ(o.err, ERR_NO_AUTH) << x.args[0];
        EXPECT_TRUE(o.null);
        // any privilege on the table lets the caller see it
        test_auth_grant(t->db_id, STRANGER, t1_id, OBJ_TYPE_TABLE, AUTH_OP_SELECT);
        o = call(x.fn, x.args);
        // Cleared inside the loop; a grant left over would make the next entry's refusal check
        // fail.
        test_auth_clear();
        t->user_id = saved;
        EXPECT_EQ(o.err, 0) << x.args[0] << ": " << o.msg;
        EXPECT_EQ(o.text, *x.text) << x.args[0];
    }
    // other object types answer their empty text whoever asks
    t->user_id = STRANGER;
    Out v = call(bldin_get_ddl_p3, {"VIEW", "ANY", nullptr});
    t->user_id = saved;
    EXPECT_EQ(v.err, 0);
    EXPECT_EQ(v.text, "");
}

}  // namespace
