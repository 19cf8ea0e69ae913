// test_table_rows_chg.cpp: the DDL handlers' changes of table and column catalog rows on
// a temporary instance: column rows, SYS_TABLES columns, the hash-cache key, the owner
// change with its checks, and the small lookups.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cata_fixture.h"
#include "catalog/registry/registry.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "storage/raise_util.h"

namespace {

// Id of the table that start() registers, and the default key of vals and ints. TAB + 1 and TAB +
// 9 have no SYS_TABLES row, so the tests use them for lookups that must miss.
constexpr int TAB = 0x100070;

// Starts each test with user 1, schema 1 "SYSDBA" and its table "T", and swaps table_chg_ops for
// fakes that log their calls as text. The hooks are plain function pointers without an object, so
// the log has to be static, and start() must empty it between tests.
struct TableRows : CataTest {
    static std::vector<std::string> calls;
    // Besides logging, it inserts a real schema row with id 50, so the id it returns can be
    // resolved to a name afterwards.
    static int fake_create_schema(int db, const char* name, int user) {
        calls.push_back("schema " + std::string(name));
        insert_schema(db, 50, user, name);
        return 50;
    }
    // The object id is logged as 1 when it is TAB, else 0. "acl 1>102 1 5" therefore reads: from
    // user 1 to user 102, on TAB, object type 5.
    static void fake_acl(int, int from, int to, int obj, int type) {
        calls.push_back("acl " + std::to_string(from) + ">" + std::to_string(to) + " " + std::to_string(obj == TAB) +
                        " " + std::to_string(type));
    }
    static void fake_modi(int kind, int, int, int, int, const char*) {
        calls.push_back("modi " + std::to_string(kind));
    }
    static void fake_drop_serial(int, int seq) { calls.push_back("drop seq " + std::to_string(seq)); }
    TableChgOps fakes{fake_create_schema, fake_acl, fake_modi, fake_drop_serial};

    // The base start() comes first because the inserts below need the instance it sets up. The
    // table gets both an object row and a SYS_TABLES row, since the owner change is checked in
    // both.
    void start() override {
        CataTest::start();
        calls.clear();
        table_chg_ops = &fakes;
        _curr_thd->schema_id = 1;
        _curr_thd->user_id = 1;
        insert_schema(1, 1, 1, "SYSDBA");
        add_obj(1, TAB, "T");
        Table* t = tab(SYSTAB_TABLES);
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", 1);
        set_field_i4(r, t, "USER_ID", 1);
        set_field_i4(r, t, "SCHEMA_ID", 1);
        set_field_i4(r, t, "TABLE_ID", TAB);
        set_field_str(r, t, "TABLE_NAME", "T");
        // 15 sets all four low bits, which gives the ACL test bits to clear and set again.
        set_field_i4(r, t, "ACL_MASK", 15);
        set_field_bool(r, t, "REG_MODIFY", false);
        insert_table_row(t, r, 0);
    }
    // The default hooks go back first: fakes is a member of this fixture, so a pointer left to it
    // would dangle once the test object is gone.
    void TearDown() override {
        table_chg_ops = &table_chg_ops_default;
        CataTest::TearDown();
    }
    // Text column values of the rows of a system table keyed by key_col = key.
    static std::vector<std::string> vals(int pos, const char* key_col, const char* c, int key = TAB) {
        // The scan gets the address of k, so k is declared before it and outlives it.
        OMVar k = i4(key);
        CScan s(1, tab(pos), key_col, &k, false);
        return col(s, c);
    }
    // The same of an INTEGER or BOOLEAN column.
    static std::vector<int> ints(int pos, const char* key_col, const char* c, int key = TAB) {
        OMVar k = i4(key);
        CScan s(1, tab(pos), key_col, &k, false);
        std::vector<int> v;
        // A field of length 1 is read as a boolean and any other as a 4-byte integer, so true
        // comes back as 1. When begin() fails the result is an empty vector, which no expected
        // value here matches.
        if (s.begin())
            while (s.next()) v.push_back(get_field_len(&s, c) == 1 ? int(get_field_bool(&s, c)) : get_field_i4(&s, c));
        return v;
    }
};
std::vector<std::string> TableRows::calls;

// Each column name is quoted and a quote inside it is doubled, so A"B becomes "A""B". The list's
// "id" matches the field "ID" regardless of case, and the stored text keeps the list's spelling.
TEST_F(TableRows, HashKeyTextAndItsRemovalAsNull) {
    TField f[2]{};
    f[0].name = const_cast<char*>("ID");
    f[1].name = const_cast<char*>("A\"B");
    Table t{};
    t.hdr.db_id = 1;
    t.hdr.obj_id = TAB;
    t.hdr.name = const_cast<char*>("T");
    t.fields = f;
    t.field_num = 2;
    List* names = lappend(lappend(nullptr, const_cast<char*>("id")), const_cast<char*>("A\"B"));
    set_table_hash_key(&t, names);
    EXPECT_EQ(vals(SYSTAB_TABLES, "TABLE_ID", "CACHE_HASH_KEY"), std::vector<std::string>{"\"id\",\"A\"\"B\""});
    // An unknown column must raise before the row is written; the key read back next is still the
    // earlier one.
    OMEx e = catch_ex([&] { set_table_hash_key(&t, lappend(nullptr, const_cast<char*>("NOPE"))); });
    EXPECT_EQ(e.number, ERR_FIELD_NO_EXIST);
    EXPECT_EQ(vals(SYSTAB_TABLES, "TABLE_ID", "CACHE_HASH_KEY"), std::vector<std::string>{"\"id\",\"A\"\"B\""});
    set_table_hash_key(&t, nullptr);  // no columns: NULL, not an empty text
    EXPECT_EQ(vals(SYSTAB_TABLES, "TABLE_ID", "CACHE_HASH_KEY"), std::vector<std::string>{"<null>"});
    // Removing the key also needs an existing table row, so an id without one raises even with a
    // null list.
    t.hdr.obj_id = TAB + 1;
    EXPECT_EQ(catch_ex([&] { set_table_hash_key(&t, nullptr); }).number, ERR_TAB_NO_EXIST);
}

// One call has to make the schema, hand over the ACL entries and rewrite the table, object and
// synonym rows. Users go from 1 to 102 and schemas from 1 to 50.
TEST_F(TableRows, OwnerChangeCreatesTheMissingSchemaAndMovesEverything) {
    // The synonym refers to its target by schema id and name, so it would point to the wrong
    // schema if TARG_SCHE_ID stayed at 1 after the move.
    Table* syn = tab(SYSTAB_SYNONYMS);
    Record* r = new_sys_record(syn);
    set_field_i4(r, syn, "DB_ID", 1);
    set_field_i4(r, syn, "SYNO_ID", 0x100071);
    set_field_str(r, syn, "SYNO_NAME", "S");
    set_field_i4(r, syn, "TARG_SCHE_ID", 1);
    set_field_str(r, syn, "TARG_NAME", "T");
    insert_table_row(syn, r, 0);
    insert_user(1, 102, "APPUSER");  // a user without a schema yet (the built-in users have theirs)
    EXPECT_TRUE(chg_table_owner(1, "SYSDBA.T", "APPUSER"));
    EXPECT_EQ(calls, (std::vector<std::string>{"schema APPUSER", "acl 1>102 1 5"}));  // not logged: no modify log
    EXPECT_EQ(ints(SYSTAB_TABLES, "TABLE_ID", "USER_ID"), (std::vector<int>{102}));
    EXPECT_EQ(ints(SYSTAB_TABLES, "TABLE_ID", "SCHEMA_ID"), (std::vector<int>{50}));
    EXPECT_EQ(ints(SYSTAB_OBJECTS, "OBJ_ID", "SCHEMA_ID"), (std::vector<int>{50}));
    EXPECT_EQ(ints(SYSTAB_SYNONYMS, "SYNO_ID", "TARG_SCHE_ID", 0x100071), (std::vector<int>{50}));
    // The name is put together through schema id 50, so this also shows that the new schema row is
    // found.
    EXPECT_STREQ(get_table_name(1, TAB), "APPUSER.T");
}

// Each case must raise with no hook called and the owner and schema ids still 1. That is also why
// the cases can run one after another without a reset.
TEST_F(TableRows, OwnerChangeRefusesBeforeAnythingChanges) {
    insert_schema(1, 50, 102, "APPUSER");
    reg_obj_info(1, 102, 50, 0x100072, "T", 9, false);  // APPUSER already owns a "T"
    insert_user(1, 102, "APPUSER");
    // GUEST exists, so the cases that name it fail because of the table name and not the user.
    insert_user(1, 4, "GUEST");
    std::string long_name(400, 'X');
    // "A.B.T" has one part too many and the 400-character name is too long; both give the same
    // name error. An unknown schema and an unknown table have separate errors.
    struct Case {
        const char* table;
        const char* user;
        int err;
    } cases[] = {
        {"T", "APPUSER", ERR_USER_OBJECT_EXISTS}, {"T", "NOBODY", ERR_USER_NO_EXIST},
        {"A.B.T", "GUEST", ERR_OBJ_NAME_ERR},         {long_name.c_str(), "GUEST", ERR_OBJ_NAME_ERR},
        {"NOSCH.T", "GUEST", ERR_SCHEMA_NOT_EXIST},   {"NOTAB", "GUEST", ERR_TAB_NO_EXIST},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(catch_ex([&] { chg_table_owner(1, c.table, c.user); }).number, c.err) << c.table << " " << c.user;
        EXPECT_TRUE(calls.empty()) << c.table;
        EXPECT_EQ(ints(SYSTAB_TABLES, "TABLE_ID", "USER_ID"), (std::vector<int>{1}));
        EXPECT_EQ(ints(SYSTAB_OBJECTS, "OBJ_ID", "SCHEMA_ID"), (std::vector<int>{1}));
    }
    // Without a schema catalog the missing schema cannot be made: refused, not skipped.
    table_chg_ops = &table_chg_ops_default;
    EXPECT_EQ(catch_ex([] { chg_table_owner(1, "T", "GUEST"); }).number, ERR_NO_SUPPORT);
}

// Takes two column rows through registration, change and lookup, then changes the table row they
// belong to. The steps build on each other: the later ones count both columns and use the new
// table name.
TEST_F(TableRows, ColumnRowsAndTableColumns) {
    reg_attr(1, TAB, "ID", 0, 0, "INTEGER", -1, false, true, true, 7, 'n', nullptr, nullptr, "the key", 0);
    // An empty comment reads back as "<null>", just like a missing default value.
    reg_attr(1, TAB, "OLD", 1, 3, "CHAR", 10, true, false, false, 0, 'n', nullptr, "'x'", "", 0);
    EXPECT_EQ(vals(SYSTAB_COLUMNS, "TABLE_ID", "COMMENTS"), (std::vector<std::string>{"the key", "<null>"}));
    EXPECT_EQ(vals(SYSTAB_COLUMNS, "TABLE_ID", "DEF_VAL"), (std::vector<std::string>{"<null>", "'x'"}));
    // A serial column that stays serial: the old sequence goes, the new id is kept, and
    // the columns not named keep their values.
    alt_attr(1, TAB, "ID", 0, 0, "BIGINT", -1, false, true, true, 8, 'c', nullptr, nullptr);
    EXPECT_EQ(calls, std::vector<std::string>{"drop seq 7"});
    EXPECT_EQ(ints(SYSTAB_COLUMNS, "TABLE_ID", "SERIAL_ID"), (std::vector<int>{8, 0}));
    EXPECT_EQ(vals(SYSTAB_COLUMNS, "TABLE_ID", "TIMESTAMP_T"), (std::vector<std::string>{"c", "n"}));
    EXPECT_EQ(vals(SYSTAB_COLUMNS, "TABLE_ID", "COMMENTS"), (std::vector<std::string>{"the key", "<null>"}));
    // The column is given by its number, here 1 for "OLD", not by its name.
    clr_attr_domain_id(1, TAB, 1);
    EXPECT_EQ(ints(SYSTAB_COLUMNS, "TABLE_ID", "DOMAIN_ID"), (std::vector<int>{0, 0}));
    EXPECT_EQ(scan_get_field_no(1, TAB, "OLD"), 1);
    // -100 is the answer for a name without a column row; nothing is raised.
    EXPECT_EQ(scan_get_field_no(1, TAB, "NEW"), -100);

    set_table_field_num(1, TAB, 0);  // counts every column row, a dropped one too
    EXPECT_EQ(ints(SYSTAB_TABLES, "TABLE_ID", "FIELD_NUM"), (std::vector<int>{2}));
    // False clears the given bits and true sets them: 15 without 4 and 8 leaves 3, and adding 8
    // gives 11.
    set_table_acl(1, TAB, false, 4 | 8);
    EXPECT_EQ(ints(SYSTAB_TABLES, "TABLE_ID", "ACL_MASK"), (std::vector<int>{3}));
    set_table_acl(1, TAB, true, 8);
    EXPECT_EQ(ints(SYSTAB_TABLES, "TABLE_ID", "ACL_MASK"), (std::vector<int>{11}));
    // The object row must take the new name too, and the calls further down find the table only as
    // "T2".
    set_table_name(1, TAB, "T2");
    EXPECT_EQ(vals(SYSTAB_OBJECTS, "OBJ_ID", "OBJ_NAME"), std::vector<std::string>{"T2"});
    EXPECT_STREQ(get_table_name(1, TAB), "SYSDBA.T2");
    // An unknown table id gives a null name instead of an error.
    EXPECT_EQ(get_table_name(1, TAB + 9), nullptr);

    set_table_online(1, "T2", false);
    EXPECT_EQ(ints(SYSTAB_TABLES, "TABLE_ID", "ONLINE"), (std::vector<int>{0}));
    set_slow_modify(1, "T2", true);
    EXPECT_EQ(ints(SYSTAB_TABLES, "TABLE_ID", "SLOW_MODIFY"), (std::vector<int>{1}));
    EXPECT_EQ(catch_ex([] { set_table_online(1, "NOTAB", true); }).number, ERR_TAB_NO_EXIST);
    // This comes last because the switched user lacks the right to change the table.
    _curr_thd->user_id = 4;  // GUEST may not alter the table
    EXPECT_EQ(catch_ex([] { set_slow_modify(1, "T2", false); }).number, ERR_NO_AUTH);
}

// Rows 0 and 2 are of type "F" and row 1 is of type "P", yet all three carry a REF_TABLE_ID. Only
// the type can keep 0x100081 out of the list.
TEST_F(TableRows, ReferencedTables) {
    Table* c = tab(SYSTAB_CONSTRAINTS);
    for (int i = 0; i < 3; i++) {
        Record* r = new_sys_record(c);
        set_field_i4(r, c, "DB_ID", 1);
        set_field_i4(r, c, "TABLE_ID", TAB);
        set_field_str(r, c, "CONS_NAME", ("C" + std::to_string(i)).c_str());
        set_field_str(r, c, "CONS_TYPE", i == 1 ? "P" : "F");
        set_field_i4(r, c, "REF_TABLE_ID", 0x100080 + i);
        insert_table_row(c, r, 0);
    }
    List* refs = get_ref_tab_oids(1, TAB);
    // An ASSERT, because the next lines read two list cells and must not run on a shorter list.
    ASSERT_EQ(length(refs), 2);
    EXPECT_EQ(lfirsti(refs), 0x100080);
    EXPECT_EQ(lfirsti(lnext(refs)), 0x100082);
}

}  // namespace
