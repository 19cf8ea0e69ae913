// test_table_load.cpp: loading table descriptors from catalog rows written with the
// column setters on a temporary instance: columns and their sound forms, normalised
// table settings, temporary tables, statistics and histograms, domains, indexes,
// partitions and large-object stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cata_fixture.h"
#include "catalog/tables/table_load.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/threads/maint_thds.h"
#include "core/containers/hash.h"
#include "core/containers/list.h"
#include "storage/btree/btidx.h"
#include "storage/table/table_cons.h"
#include "table_fixture.h"

namespace {

// The tests here write catalog rows with add_table, add_col and the other helpers and then load,
// since a descriptor is built from the rows present at that moment. A later change to the rows
// reaches a loaded table through a reget call or another load. Loaded tables are given back with
// free_table. Outcomes fall into three kinds: a descriptor, a null return for a table treated as
// absent, and a raised error, whose number raised() returns.
TEST_F(TableLoadTest, HeapTableColumnsAndPseudoColumns) {
    add_table(0x100100, "T1", 3);
    add_col(0x100100, {0, "ID", "INTEGER"});
    add_col(0x100100, {1, "OLD", "INTEGER", true});
    add_col(0x100100, {2, "NAME", "VARCHAR"}, nullptr, "zzz");
    Table* t = disk_open_table(DB, 1, 0x100100, "T1");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, TAB_HEAP);
    EXPECT_EQ(t->hdr.obj_type, OBJ_TYPE_TABLE);
    EXPECT_STREQ(t->hdr.name, "T1");
    EXPECT_EQ(t->hdr.time_stamp, 0);
    EXPECT_EQ(t->acl_mask, 14);
    EXPECT_EQ(t->record_num, 0);  // counted from its stores (none), not RECORD_NUM
    EXPECT_EQ(t->name2fno, nullptr);
    // INTEGER has a fixed stored length of 4; VARCHAR varies, which 0 stands for.
    EXPECT_EQ(t->fields[0].store_len, 4);
    EXPECT_EQ(t->fields[2].store_len, 0);
    EXPECT_EQ(t->fields[2].ts_kind, 'n');
    EXPECT_DOUBLE_EQ(t->fields[2].repeat_rate, 2.5);
    EXPECT_DOUBLE_EQ(t->fields[2].dispersion, 40);
    ASSERT_FALSE(var_is_null(&t->fields[2].max_val));
    EXPECT_EQ(std::string(static_cast<const char*>(var_data(&t->fields[2].max_val)), var_len(&t->fields[2].max_val)),
              "zzz");
    EXPECT_TRUE(var_is_null(&t->fields[0].max_val));
    // A deleted column's name is no column without a name table.
    EXPECT_EQ(get_field_no(t, "OLD"), NO_FIELD);
    EXPECT_EQ(get_field_no(t, "name"), 2);
    // Pseudo columns in any letter case while catalog names ignore case.
    g_cata_caps = true;
    EXPECT_EQ(get_field_no(t, "rowid"), PSEUDO_ROWID);
    EXPECT_EQ(get_field_no(t, "RowVer"), PSEUDO_ROWVER);
    EXPECT_EQ(get_field_no(t, "isDel"), PSEUDO_ISDEL);
    // Not partitioned: one partition, one sub-partition, the single store and row count.
    EXPECT_EQ(t->parti_num, 1);
    EXPECT_EQ(t->subparti_num, 1);
    // Both pointers lead to the table's own members instead of separate arrays, so code that goes
    // by partition number works on an unpartitioned table too. They must not be freed as arrays.
    EXPECT_EQ(t->gsto_nos, &t->gsto_no);
    EXPECT_EQ(t->parti_rec_nums, &t->record_num);
    free_table(t);
    // By id too; a name that finds another id is 191.
    t = load_table(DB, 0x100100);
    ASSERT_NE(t, nullptr);
    free_table(t);
    EXPECT_EQ(raised([] { disk_open_table(DB, 1, 0x100999, "T1"); }), ERR_TAB_NO_EXIST);
    // The trace prints ids in decimal: 1051033 is 0x100999, the id asked for, and 1048832 is
    // 0x100100, the id the name leads to.
    EXPECT_NE(trace_text().find("table T1 not exist oid=1051033,nid=1048832"), std::string::npos);
    // A name that is not found, or not found in that schema, gives null and raises nothing. That
    // differs from the case above, where the name exists but belongs to another id.
    EXPECT_EQ(disk_open_table(DB, 1, 0x100100, "NOPE"), nullptr);
    EXPECT_EQ(disk_open_table(DB, 2, 0x100100, "T1"), nullptr);
}

// PCTFREE is held within 0 to 99, so 150 loads as 99, -5 as 0, and 30 stays. The two counts have a
// floor of 1, so a stored 0 loads as 1 and 3 stays.
TEST_F(TableLoadTest, SettingsLoadInTheirSoundRanges) {
    struct Case {
        const char* col;
        int stored;
        int Table::*field;
        int loaded;
    } cases[] = {
        {"PCTFREE", 150, &Table::pct_free, 99},     {"PCTFREE", -5, &Table::pct_free, 0},
        {"PCTFREE", 30, &Table::pct_free, 30},      {"HOTSPOT_NUM", 0, &Table::hotspot_num, 1},
        {"HOTSPOT_NUM", 3, &Table::hotspot_num, 3}, {"SUBPARTI_NUM", 0, &Table::subparti_num, 1},
    };
    int id = 0x100200;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.col) + " " + std::to_string(c.stored));
        // Each case gets its own table id and name, so no row of an earlier case can answer for
        // it. The first is id 0x100201, named S1049089.
        std::string name = "S" + std::to_string(++id);
        add_table(id, name.c_str(), 2, {{c.col, c.stored}});
        add_two_cols(id);
        Table* t = load_table(DB, id);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->*c.field, c.loaded);
        free_table(t);
    }
}

TEST_F(TableLoadTest, OfflineAndUnknownKindsAreAbsent) {
    // The last argument takes the table offline. Absent means a null return without an error,
    // whether it is opened by name or by id.
    add_table(0x100300, "OFF", 2, {}, {}, false);
    add_two_cols(0x100300);
    EXPECT_EQ(disk_open_table(DB, 1, 0x100300, "OFF"), nullptr);
    EXPECT_EQ(load_table(DB, 0x100300), nullptr);
    add_table(0x100301, "ODD", 2, {{"TABLE_TYPE", 7}});
    add_two_cols(0x100301);
    EXPECT_EQ(load_table(DB, 0x100301), nullptr);
    // One column of an unknown type makes the whole table absent, although its other column is
    // sound.
    add_table(0x100302, "BADTYPE");
    add_col(0x100302, {0, "ID", "NO_SUCH_TYPE"});
    add_col(0x100302, {1, "NAME", "VARCHAR"});
    EXPECT_EQ(load_table(DB, 0x100302), nullptr);
}

// With FIELD_NUM 3 the numbers must be 0, 1 and 2 in some order. Counting rows is not enough: {0,
// 1, 1} has three rows but leaves column 2 unfilled, while 3 and -1 would fall outside an array of
// three fields.
TEST_F(TableLoadTest, ColumnNumbersMustEachAppearOnce) {
    struct Case {
        const char* what;
        std::vector<int> numbers;  // FIELD_NUM 3
    } cases[] = {
        {"COL_NO equal to FIELD_NUM", {0, 1, 3}},
        {"a duplicate with one missing", {0, 1, 1}},
        {"a negative number", {0, -1, 2}},
        {"one row short", {0, 1}},
    };
    int id = 0x100400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "BAD" + std::to_string(++id);
        add_table(id, name.c_str(), 3);
        for (size_t i = 0; i < c.numbers.size(); i++) {
            std::string col = "C" + std::to_string(i);
            add_col(id, {c.numbers[i], col.c_str(), "INTEGER"});
        }
        EXPECT_EQ(load_table(DB, id), nullptr);
        // The message says that the table's field count is wrong. It is compared byte for byte, so
        // this source must keep the encoding the trace is written in.
        EXPECT_NE(trace_text().find("表(" + name + ")字段数错误."), std::string::npos);
    }
    // The sound form loads.
    add_table(0x100480, "GOOD", 3);
    // The rows are written as 2, 0, 1, because a column's place comes from its number and not from
    // the order of its row.
    for (int i : {2, 0, 1}) add_col(0x100480, {i, i == 0 ? "A" : i == 1 ? "B" : "C", "INTEGER"});
    Table* t = load_table(DB, 0x100480);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->fields[2].name, "C");
    free_table(t);
}

TEST_F(TableLoadTest, HistogramsStopAtTheirCountAndTheirText) {
    struct Case {
        const char* text;
        std::vector<double> values;  // empty with has = false: no histogram
        bool has;
    } cases[] = {
        {"3[0.5,0.25]", {0.5, 0.25}, true},        // announces three, lists two
        {"2[0.5,0.25,0.125]", {0.5, 0.25}, true},  // announces two, lists three
        {"2[0.5,0.25]", {0.5, 0.25}, true},        //
        {"4[0.5,0.25", {0.5}, true},               // the text ends without ']'
        {"999999999[1]", {1}, true},               // a count the text cannot hold
        {"-3[1,2]", {}, true},                     //
        {"5", {}, false},                          // no '['
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The text is a count and then the values in brackets. The result keeps the smaller of the
        // count and the number of values closed by a comma or a bracket, so "4[0.5,0.25" keeps
        // only 0.5: nothing closes 0.25.
        Histo* h = parse_histogram(curr_mem(), c.text);
        // Null and empty are different answers: "5" has no list and gives null, while "-3[1,2]"
        // gives a histogram that holds 0 values.
        if (!c.has) {
            EXPECT_EQ(h, nullptr);
            continue;
        }
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->count, int(c.values.size()));
        for (size_t i = 0; i < c.values.size(); i++) EXPECT_DOUBLE_EQ(h->values[i], c.values[i]);
    }
    // Through a load.
    add_table(0x100500, "H");
    add_col(0x100500, {0, "ID", "INTEGER"}, "3[0.5,0.25]");
    add_col(0x100500, {1, "NAME", "VARCHAR"}, "7");
    Table* t = load_table(DB, 0x100500);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->fields[0].histogram, nullptr);
    EXPECT_EQ(t->fields[0].histogram->count, 2);
    EXPECT_EQ(t->fields[1].histogram, nullptr);
    free_table(t);
}

TEST_F(TableLoadTest, DomainCheckNamesTheColumnWhereverItSaysValue) {
    Table* dt = tab(SYSTAB_DOMAINS);
    Record* r = new_sys_record(dt);
    set_field_i4(r, dt, "DB_ID", DB);
    set_field_i4(r, dt, "SCHEMA_ID", 1);
    set_field_i4(r, dt, "DOMAIN_ID", 0x100050);
    set_field_str(r, dt, "DOMAIN_NAME", "SMALLQTY");
    set_field_str(r, dt, "TYPE_NAME", "INTEGER");
    set_field_i4(r, dt, "PRECI_SCALE", -1);
    set_field_bool(r, dt, "NOTNULL", true);
    set_field_str(r, dt, "CHECK_VAL", "\"VALUE\" > 0 AND \"VALUE\" < 10");
    insert_table_row(dt, r, 0);
    add_table(0x100600, "D");
    add_col(0x100600, {0, "ID", "INTEGER"});
    // The column's row says VARCHAR and the domain says INTEGER, so the type checked below can
    // only have come from the domain. The quote inside the name tests the quoting of the check
    // text.
    add_col(0x100600, {1, "Q\"ty", "VARCHAR", false, 0x100050});
    Table* t = load_table(DB, 0x100600);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->fields[1].type->type_id, TYPE_I4);  // the domain's base type
    EXPECT_STREQ(t->fields[1].type_name, "INTEGER");
    EXPECT_TRUE(t->fields[1].not_null);
    ASSERT_EQ(g_checks.size(), 1u);
    // Both places that said "VALUE" now name the column. Its own quote is doubled, as a quoted
    // name needs, so Q"ty is written "Q""ty"; without that the name would end after Q.
    EXPECT_EQ(g_checks[0], "\"Q\"\"ty\" > 0 AND \"Q\"\"ty\" < 10");
    EXPECT_EQ(length(t->constraints), 1);
    free_table(t);
    // Until checks can be compiled the real maker keeps the check as an entry that is not
    // valid: the table loads, and no change that needs the check passes it unchecked.
    table_load_ops = &table_load_ops_default;
    t = load_table(DB, 0x100600);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(length(t->constraints), 1);
    auto* ck = static_cast<Constraint*>(lfirst(t->constraints));
    EXPECT_EQ(ck->kind, CONS_CHECK);
    EXPECT_FALSE(ck->valid);
    free_table(t);
}

// The row asks for 3 copies, 5 hot spots and 4 partitions of 2 sub-partitions, and each of these
// must load as 1. The store and row-count pointers then lead to the table's own members, as for an
// unpartitioned heap table.
TEST_F(TableLoadTest, TemporaryTableHasOneOfEverything) {
    add_table(0x100700, "TMP", 2,
              {{"TEMP_TYPE", 1},
               {"COPY_NUM", 3},
               {"HOTSPOT_NUM", 5},
               {"PARTI_TYPE", 3},
               {"PARTI_NUM", 4},
               {"SUBPARTI_TYPE", 3},
               {"SUBPARTI_NUM", 2}});
    add_two_cols(0x100700);
    int64_t saved_clock = sys_time_us;
    // The clock is fixed during the load so that the time stamp can be compared exactly; the heap
    // table in the first test loads with 0 instead. It is put back before the first assertion,
    // which could leave the function early.
    sys_time_us = 1234567;
    Table* t = load_table(DB, 0x100700);
    sys_time_us = saved_clock;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->temp_type, 1);
    EXPECT_EQ(t->copy_num, 1);
    EXPECT_EQ(t->hotspot_num, 1);
    EXPECT_EQ(t->parti_num, 1);
    EXPECT_EQ(t->subparti_num, 1);
    EXPECT_EQ(t->record_num, 0);
    EXPECT_NE(t->gsto_no, 0u);
    EXPECT_EQ(t->gsto_nos, &t->gsto_no);
    EXPECT_EQ(t->parti_rec_nums, &t->record_num);
    EXPECT_EQ(t->hdr.time_stamp, 1234567);
    free_table(t);
}

TEST_F(TableLoadTest, LabelColumnIsHiddenAndKeyUsed) {
    // OLS_COL_NO is a field number, so 1 is NAME. With a policy the field is both hidden and
    // marked key_used; in the second table, which names no policy, it is hidden but not key_used.
    add_table(0x100800, "L", 2, {{"OLS_PID", 9}, {"OLS_COL_NO", 1}, {"OLS_COL_OPT", 1}});
    add_two_cols(0x100800);
    Table* t = load_table(DB, 0x100800);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->fields[1].ols_pid, 9);
    EXPECT_TRUE(t->fields[1].hidden);
    EXPECT_TRUE(t->fields[1].key_used);
    EXPECT_FALSE(t->fields[0].hidden);
    free_table(t);
    // Without a policy the named column is hidden.
    add_table(0x100801, "L2", 2, {{"OLS_COL_NO", 1}});
    add_two_cols(0x100801);
    t = load_table(DB, 0x100801);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->fields[1].hidden);
    EXPECT_FALSE(t->fields[1].key_used);
    free_table(t);
}

TEST_F(TableLoadTest, IndexesLoadAndABrokenPartLeavesItInvalid) {
    add_table(0x100900, "IX");
    add_two_cols(0x100900);
    add_index(0x100900, 0x100901, "PK_IX", "\"ID\"", true, index_store(0x100901));
    add_index(0x100900, 0x100902, "NAME_IX", "\"NAME\" DESC", false, 0);  // no store: will not open
    Table* t = load_table(DB, 0x100900);
    ASSERT_NE(t, nullptr);
    // The index that does not open stays in the list with its valid flag off, so the table still
    // loads and the index can still be found by id.
    ASSERT_EQ(length(t->indexes), 2);
    Index* pk = get_index(t, "pk_ix");
    ASSERT_NE(pk, nullptr);
    EXPECT_EQ(get_index(t, 0x100901), pk);
    EXPECT_TRUE(pk->valid);
    EXPECT_TRUE(pk->IS_PRIMARY);
    ASSERT_EQ(pk->key_num, 1);
    EXPECT_EQ(pk->cols[0].field_no, 0);
    EXPECT_EQ(pk->key_types[0], uint8_t(TYPE_I4));
    Index* nx = get_index(t, 0x100902);
    ASSERT_NE(nx, nullptr);
    EXPECT_FALSE(nx->valid);
    EXPECT_EQ(nx->cols[0].field_no, 1);
    EXPECT_TRUE(nx->cols[0].desc);
    EXPECT_TRUE(t->fields[0].is_pkey);
    EXPECT_FALSE(t->fields[1].is_pkey);
    // NAME is a key column of NAME_IX alone, so this shows that an index marks its columns
    // key_used even when it is not valid.
    EXPECT_TRUE(t->fields[0].key_used && t->fields[1].key_used);
    EXPECT_EQ(get_index(t, 12345), nullptr);
    EXPECT_EQ(get_index(t, "NOPE"), nullptr);
    free_table(t);
    // A key the plain reader cannot take refuses the load rather than leave an index
    // that nothing maintains; an unknown column is 220.
    add_table(0x100910, "IX2");
    add_two_cols(0x100910);
    add_index(0x100910, 0x100911, "EXPR_IX", "UPPER(\"NAME\")", false, 0);
    // The load raises and hands back no table, so there is nothing to free.
    EXPECT_EQ(raised([] { load_table(DB, 0x100910); }), ERR_NO_SUPPORT);
    add_table(0x100920, "IX3");
    add_two_cols(0x100920);
    add_index(0x100920, 0x100921, "BAD_IX", "\"GONE\"", false, 0);
    EXPECT_EQ(raised([] { load_table(DB, 0x100920); }), ERR_FIELD_NO_EXIST);
}

TEST_F(TableLoadTest, IndexOrganisedTableAnswersOnlyItsOrganisingIndex) {
    add_table(0x100a00, "IOT", 2, {{"TABLE_TYPE", 1}});
    add_two_cols(0x100a00);
    add_index(0x100a00, 0x100a01, "IOT_PK", "\"ID\"", true, index_store(0x100a01));
    add_index(0x100a00, 0x100a02, "IOT_NAME", "\"NAME\"", false, index_store(0x100a02));
    Table* t = load_table(DB, 0x100a00);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, TAB_IOT);
    ASSERT_NE(t->iot_index, nullptr);
    // The primary index becomes the organising one, and get_index answers with that same object
    // and not a second descriptor of it.
    EXPECT_EQ(t->iot_index->index_id, 0x100a01);
    EXPECT_TRUE(t->iot_index->iot);
    EXPECT_EQ(get_index(t, 0x100a01), t->iot_index);
    EXPECT_EQ(get_index(t, 0x100a02), nullptr);  // listed, but never answered by id
    free_table(t);
    // Without a primary index (CREATE TABLE opens the table before it makes that index)
    // the table loads with no organising index and no partitioning.
    add_table(0x100a10, "IOT2", 2, {{"TABLE_TYPE", 1}});
    add_two_cols(0x100a10);
    Table* bare = load_table(DB, 0x100a10);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->kind, TAB_IOT);
    EXPECT_EQ(bare->iot_index, nullptr);
    EXPECT_EQ(bare->parti_type, 0);
    free_table(bare);
}

TEST_F(TableLoadTest, PartitionsLoadNamesBoundsOnlineBitsAndStores) {
    add_table(0x100b00, "P", 2, {{"PARTI_TYPE", 1}, {"PARTI_NUM", 3}}, {{"PARTI_KEY", "\"ID\""}});
    add_two_cols(0x100b00);
    // The stores are made first because the partition rows carry their numbers.
    const uint32_t p0 = index_store(0x100b00), p1 = index_store(0x100b00), p2 = index_store(0x100b00);
    add_parti(0x100b00, 0, "P0", "10", {p0});
    add_parti(0x100b00, 1, "P1", "20", {p1}, false);
    add_parti(0x100b00, 2, "PMAX", "MAXVALUES", {p2});
    // The number 7 is past PARTI_NUM 3, so using it as an index would write beyond arrays made for
    // three partitions.
    add_parti(0x100b00, 7, "STRAY", "30", {104});  // outside the count: ignored
    Table* t = load_table(DB, 0x100b00);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->parti_num, 3);
    EXPECT_EQ(t->subparti_num, 1);
    ASSERT_EQ(t->parti_key_num, 1);
    EXPECT_EQ(t->parti_keys[0], 0);
    EXPECT_TRUE(t->fields[0].key_used);
    EXPECT_STREQ(t->parti_names[2], "PMAX");
    ASSERT_NE(t->parti_bounds[0], nullptr);
    // The first index is the partition, the second the key column. The bound's text is converted
    // to the key column's type, so "20" becomes the integer 20.
    EXPECT_EQ(t->parti_bounds[1][0].val.i4, 20);
    EXPECT_EQ(t->parti_bounds[2], nullptr);  // MAXVALUES
    // One bit for each partition, the lowest for partition 0: P0 and PMAX are online, which sets
    // bits 0 and 2, and P1 was added offline, which leaves bit 1 clear.
    EXPECT_EQ(t->parti_online[0], 0b101);
    EXPECT_EQ(t->gsto_nos[0], p0);
    EXPECT_EQ(t->gsto_nos[2], p2);
    // With three partitions the row counts need an array of their own, unlike the unpartitioned
    // case, where the pointer leads to record_num.
    EXPECT_NE(t->parti_rec_nums, &t->record_num);
    EXPECT_EQ(t->parti_rec_nums[2], 0);
    free_table(t);
    // A key column that does not exist is 220.
    add_table(0x100b10, "P2", 2, {{"PARTI_TYPE", 3}, {"PARTI_NUM", 2}}, {{"PARTI_KEY", "\"ID\",\"NOPE\""}});
    add_two_cols(0x100b10);
    // ID exists and NOPE does not: one unknown name refuses the whole load.
    EXPECT_EQ(raised([] { load_table(DB, 0x100b10); }), ERR_FIELD_NO_EXIST);
}

TEST_F(TableLoadTest, KeyNameListsUndoDoubledQuotes) {
    struct Case {
        const char* text;
        std::vector<std::string> names;
    } cases[] = {
        {"\"A\",\"B\"", {"A", "B"}},
        {"\"say \"\"hi\"\"\",plain", {"say \"hi\"", "plain"}},
        {"", {}},
        {"\"a,b\"", {"a,b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> got;
        // Undoing quotes can only shorten a name, so the length of the whole text plus the
        // terminating zero is room enough for each one.
        std::string out(strlen(c.text) + 1, '\0');
        // pos carries the reading place from call to call and must start at 0. Each call writes
        // one name to out, and false ends the list, at once for an empty text. A comma inside
        // quotes belongs to the name, so "a,b" is one name.
        int pos = 0;
        while (next_key_name(c.text, &pos, out.data())) got.push_back(out.c_str());
        EXPECT_EQ(got, c.names);
    }
}

TEST_F(TableLoadTest, LargeObjectStoresComeFromTheirRows) {
    add_table(0x100c00, "LOB", 3);
    add_two_cols(0x100c00);
    add_col(0x100c00, {2, "DOC", "CLOB"});
    Table* lt = tab(SYSTAB_LOBS);
    Record* r = new_sys_record(lt);
    set_field_i4(r, lt, "DB_ID", DB);
    set_field_i4(r, lt, "TABLE_ID", 0x100c00);
    set_field_i4(r, lt, "PARTI_NO", 0);
    set_field_i4(r, lt, "COL_NO", 2);
    // The column holds store numbers as raw 4-byte values, here one for partition 0. This test
    // makes no store 4242; it checks only that the number is carried into the descriptor.
    uint32_t head = 4242;
    set_field_data(r, lt, "LOB_GSTOS", &head, 4);
    insert_table_row(lt, r, 0);
    Table* t = load_table(DB, 0x100c00);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->lob_field_num, 1);
    EXPECT_EQ(t->lob_cols[0].field_no, 2);
    EXPECT_EQ(t->lob_cols[0].gsto_no, 4242u);
    // An unpartitioned table keeps its one store number in the member itself, and the array
    // pointer leads there.
    EXPECT_EQ(t->lob_cols[0].gsto_nos, &t->lob_cols[0].gsto_no);
    free_table(t);
}

TEST_F(TableLoadTest, StatisticsAndSettingsReload) {
    add_table(0x100d00, "ST");
    add_two_cols(0x100d00);
    Table* t = load_table(DB, 0x100d00);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->fields[0].histogram, nullptr);
    {
        // The block ends the scan before the reget calls below read the same rows. The scan runs
        // over every column row of the table, so NAME gets the new values as well as ID.
        Table* ct = tab(SYSTAB_COLUMNS);
        OMVar k = i4(0x100d00);
        CScan s(DB, ct, "TABLE_ID", &k, true);
        ASSERT_TRUE(s.begin());
        while (s.next()) {
            Record* r = new_sys_record(ct);
            set_field_str(r, ct, "HISTOGRAM", "1[0.75]");
            set_field_str(r, ct, "MAX_VAL", "99");
            set_field_str(r, ct, "MIN_VAL", "not a number");
            set_field_i1(r, ct, "ANA_FLAG", 2);
            s.update(r);
        }
        change_table(0x100d00, {{"ANA_POLICY", 2}, {"ANA_PERIOD", 60}, {"RECORD_NUM", 1234}});
    }
    // Each reget call refreshes its own part. This one brings the row count, histograms and
    // extreme values but leaves ana_policy at 0 until reget_table_stat_cfg, and the columns'
    // ana_flag waits for reget_table_col_cfg.
    reget_table_stats(t);
    // Taken from RECORD_NUM here, whereas a load counts the rows of the table's stores.
    EXPECT_EQ(t->record_num, 1234);
    ASSERT_NE(t->fields[0].histogram, nullptr);
    EXPECT_DOUBLE_EQ(t->fields[0].histogram->values[0], 0.75);
    ASSERT_FALSE(var_is_null(&t->fields[0].max_val));
    EXPECT_EQ(t->fields[0].max_val.val.i4, 99);
    EXPECT_TRUE(var_is_null(&t->fields[0].min_val));  // not convertible: NULL
    EXPECT_EQ(t->ana_policy, 0);
    reget_table_stat_cfg(t);
    EXPECT_EQ(t->ana_policy, 2);
    EXPECT_EQ(t->ana_period, 60);
    EXPECT_EQ(t->fields[1].ana_flag, 0);
    reget_table_col_cfg(t);
    EXPECT_EQ(t->fields[1].ana_flag, 2);
    free_table(t);
}

TEST_F(TableLoadTest, HashCacheHoldsEveryRowByItsKey) {
    uint32_t store = create_gstore(uint64_t(DB) << 32 | 0x100e00u, 1, 1, 0, 0);
    add_table(0x100e00, "HC", 2, {{"GSTO_NO", int(store)}});
    add_two_cols(0x100e00);
    Table* t = load_table(DB, 0x100e00);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->hash_buckets, nullptr);  // no CACHE_HASH_KEY: no cache
    for (int i = 1; i <= 3; i++) {
        Record* r = new_sys_record(t);
        var_set_fixed(&r->cols[0], 4);
        r->cols[0].val.i4 = i;
        std::string name = "n" + std::to_string(i);
        var_set_bytes(&r->cols[1], name.data(), uint32_t(name.size()));
        insert_table_row(t, r, 0);
    }
    free_table(t);
    // The cache is built during a load, so the setting is changed after the three rows are stored
    // and the table is then loaded again.
    change_table(0x100e00, {}, {{"CACHE_HASH_KEY", "\"NAME\""}});
    t = load_table(DB, 0x100e00);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->hash_buckets, nullptr);
    ASSERT_EQ(t->hash_key_num, 1);
    EXPECT_EQ(t->hash_keys[0], 1);
    int rows = 0;
    for (int i = 1; i <= 3; i++) {
        std::string name = "n" + std::to_string(i);
        // This must match the loader's hash exactly: the bytes of the name without a terminating
        // zero, and 0 as the first argument. Otherwise the search goes to the wrong bucket.
        uint32_t h = uint32_t(tag_hash(0, name.data(), int(name.size())));
        bool found = false;
        // The low TAB_HASH_BITS bits of the hash choose the bucket. Rows with different hashes can
        // share one, so the whole hash is compared along the chain.
        for (HashRow* r = t->hash_buckets[h & ((1u << TAB_HASH_BITS) - 1)]; r; r = r->next)
            if (r->hash == h) found = true, rows++;
        EXPECT_TRUE(found) << name;
    }
    // Every match is counted, so 3 also rules out a row that is cached twice.
    EXPECT_EQ(rows, 3);
    free_table(t);
    // A key column that does not exist is 220.
    change_table(0x100e00, {}, {{"CACHE_HASH_KEY", "\"GONE\""}});
    EXPECT_EQ(raised([] { load_table(DB, 0x100e00); }), ERR_FIELD_NO_EXIST);
}

TEST_F(TableLoadTest, ConstraintsLoadWithTheirKeysAndLetters) {
    add_table(0x100f00, "CONS");
    add_two_cols(0x100f00);
    add_index(0x100f00, 0x100f01, "CONS_PK", "\"ID\"", true, index_store(0x100f01));
    struct Row {
        const char* name;
        const char* type;
        const char* define;
        const char* match;
        const char* update;
    } rows[] = {
        {"PK1", "P", "\"id\"", nullptr, nullptr},         // its index, letters ignored
        {"UK1", "U", "\"NAME\"", nullptr, nullptr},       // no index has that key: none
        {"CK1", "C", "\"ID\" > 0", nullptr, nullptr},     // through the check compiler
        {"FK1", "F", "(\"NAME\")(\"N\")", "P", nullptr},  // partial, missing action 'n'
        {"FK2", "F", "(\"NAME\")(\"N\")", "x", "c"},      // unknown match: unspecified
        {"NN1", "N", "\"ID\"", nullptr, nullptr},         // carried by the column
    };
    Table* ct = tab(SYSTAB_CONSTRAINTS);
    for (const Row& d : rows) {
        Record* r = new_sys_record(ct);
        set_field_i4(r, ct, "DB_ID", DB);
        set_field_i4(r, ct, "TABLE_ID", 0x100f00);
        set_field_str(r, ct, "CONS_NAME", d.name);
        set_field_str(r, ct, "CONS_TYPE", d.type);
        set_field_str(r, ct, "DEFINE", d.define);
        // A null here leaves the column unset, which is how the rows test the letters used when
        // nothing is stored.
        if (d.match) set_field_str(r, ct, "MATCH_TYPE", d.match);
        if (d.update) set_field_str(r, ct, "UPDATE_ACTION", d.update);
        // Only foreign keys name a parent. No table 0x100f50 is made in this test, so the parent
        // cannot be found.
        set_field_i4(r, ct, "REF_TABLE_ID", *d.type == 'F' ? 0x100f50 : 0);
        set_field_bool(r, ct, "DEFERRABLE", true);
        set_field_bool(r, ct, "INITDEFERRED", true);
        set_field_bool(r, ct, "ENABLE", true);
        set_field_bool(r, ct, "VALID", true);
        insert_table_row(ct, r, 0);
    }
    // Lets the key text "id" of PK1 match the column ID, and so its index.
    g_cata_caps = true;
    Table* t = load_table(DB, 0x100f00);
    ASSERT_NE(t, nullptr);
    // UK1 is missing because no index has its key, CK1 goes to g_checks instead, and NN1 makes no
    // entry of its own. g_keys holds the same three keys in the same order.
    EXPECT_EQ(g_key_names, (std::vector<std::string>{"PK1", "FK1", "FK2"}));
    ASSERT_EQ(g_keys.size(), 3u);
    EXPECT_EQ(g_keys[0].second, get_index(t, 0x100f01));
    EXPECT_EQ(g_keys[1].second, nullptr);
    EXPECT_EQ(g_keys[1].first.match_type, 'P');
    EXPECT_EQ(g_keys[1].first.update_action, 'n');
    EXPECT_EQ(g_keys[1].first.delete_action, 'n');
    EXPECT_EQ(g_keys[1].first.ref_table_id, 0x100f50);
    EXPECT_TRUE(g_keys[1].first.deferred);  // a heap table's deferrable, initially deferred key
    EXPECT_EQ(g_keys[2].first.match_type, 'U');
    EXPECT_EQ(g_keys[2].first.update_action, 'c');
    EXPECT_EQ(g_checks, (std::vector<std::string>{"\"ID\" > 0"}));
    // Six rows give four entries: PK1, CK1, FK1 and FK2.
    EXPECT_EQ(length(t->constraints), 4);
    free_table(t);
    // The real makers: the key over its index, the check not valid until checks compile,
    // the two foreign keys waiting for their parent.
    table_load_ops = &table_load_ops_default;
    t = load_table(DB, 0x100f00);
    ASSERT_NE(t, nullptr);
    std::vector<int> kinds;
    foreach (cell, t->constraints) kinds.push_back(static_cast<Constraint*>(lfirst(cell))->kind);
    EXPECT_EQ(kinds, (std::vector<int>{CONS_UNIQUE, CONS_CHECK, CONS_FKEY, CONS_FKEY}));
    // The third entry, FK1, which follows the unique key and the check in the order just compared.
    // Stepping by position depends on that order.
    auto* fk = static_cast<CheckFKey*>(lfirst(lnext(lnext(t->constraints))));
    EXPECT_EQ(fk->match_type, 'P');
    EXPECT_EQ(fk->parent_index, nullptr);
    EXPECT_TRUE(fk->deferred);
    free_table(t);
}

}  // namespace
