// test_table_cons.cpp: the constraint handlers over tables loaded from catalog rows:
// unique keys (changed keys only, the check mode, the delayed form), foreign keys from
// the child (null rules of each match type, self-references, a missing parent, the
// deferred form), check conditions and view conditions, and the records the loader makes.
#include <gtest/gtest.h>

#include "catalog/tables/index_catalog.h"
#include "cons_fixture.h"
#include "core/settings.h"

namespace {

struct TableConsTest : ConsTest {
    Table* p = nullptr;  // P(ID INTEGER primary key, A INTEGER)
    Table* c = nullptr;  // C(ID primary key, PID, PA) foreign key (PID, PA) -> P(ID, A) via P's unique (ID, A)
    void make_pair(char match, int base = 0x500100, bool deferred = false) {
        std::string n = std::to_string(base);
        make_table(base, ("P" + n).c_str(), {{"ID", "INTEGER"}, {"A", "INTEGER"}}, {"\"ID\"", "\"ID\",\"A\""});
        add_cons(base, "P_UK", 'U', "\"ID\",\"A\"");
        make_table(base + 0x100, ("C" + n).c_str(), {{"ID", "INTEGER"}, {"PID", "INTEGER"}, {"PA", "INTEGER"}}, {"\"ID\""});
        // The child lists the parent's columns in the other order than its index.
        add_cons(base + 0x100, "C_FK", 'F', "(\"PA\",\"PID\")(\"A\",\"ID\")", base, match, 'n', 'n', deferred);
        p = open(base);
        c = open(base + 0x100);
    }
};

TEST_F(TableConsTest, LoaderMakesKeyForeignKeyAndMirrorRecords) {
    make_pair('F');
    auto* pk = cons_of<CheckUKey>(p, CONS_UNIQUE);
    ASSERT_NE(pk, nullptr);
    EXPECT_EQ(pk->key_num, 1);
    EXPECT_EQ(pk->keys[0], 0);
    EXPECT_TRUE(pk->valid && pk->enabled);
    auto* fk = cons_of<CheckFKey>(c, CONS_FKEY);
    ASSERT_NE(fk, nullptr);
    EXPECT_EQ(fk->match_type, 'F');
    EXPECT_EQ(fk->parent_id, 0x500100);
    // Resolved against the cached parent's unique index, in that index's column order.
    ASSERT_NE(fk->parent_index, nullptr);
    EXPECT_TRUE(fk->parent_index->IS_UNIQUE);
    EXPECT_EQ(fk->child_cols[0], 1);
    EXPECT_EQ(fk->parent_cols[1], 1);
    EXPECT_TRUE(c->fields[1].key_used && c->fields[2].key_used);
    // The parent gained the mirror, its scan built.
    auto* m = cons_of<FkeyCons>(p, CONS_FKREF);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->child, c);
    EXPECT_NE(m->scan, nullptr);
    EXPECT_EQ(m->del_action, 'n');
    // Closing the child leaves the mirror waiting: the parent's next delete reopens the
    // child and still finds its rows.
    insert_table_row(p, row(p, {1, 10}), 0);
    insert_table_row(c, row(c, {7, 1, 10}), 0);
    close_table(c, 0);
    EXPECT_EQ(m->child, nullptr);
    EXPECT_EQ(m->scan, nullptr);
    EXPECT_EQ(catch_ex([&] { on_fk_chged(m, p, nullptr, row(p, {1, 10}), 'd'); }).number, ERR_KEY_REFERENCED);
    EXPECT_NE(m->child, nullptr);
    EXPECT_NE(m->child, c);
}

TEST_F(TableConsTest, UniqueKeyProbesOnlyForChangedKeysAndInTheCheckMode) {
    make_pair('U');
    insert_table_row(p, row(p, {1, 10}), 0);
    auto* pk = cons_of<CheckUKey>(p, CONS_UNIQUE);
    EXPECT_EQ(check_ukey(pk, p, row(p, {2, 10}), nullptr, 'i'), 1);
    EXPECT_EQ(catch_ex([&] { check_ukey(pk, p, row(p, {1, 11}), nullptr, 'i'); }).number, ERR_DUP_VAL_ON_INDEX);
    // With the index unusable a probe raises ERR_PK_INDEX_UNUSABLE: the cases below pass without one.
    pk->index->valid = 0;
    Record* old = row(p, {1, 10});
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> cells;
        bool probes;
    } cases[] = {
        {"key given its old value", {{0, 1}}, false},
        {"key set to NULL", {{0, NUL}}, false},
        {"only another column", {{1, 99}}, false},
        {"key changed", {{0, 7}}, true},
    };
    for (auto& k : cases) {
        Record* n = assign(p, {1, 10}, k.cells);
        if (k.probes) EXPECT_EQ(catch_ex([&] { check_ukey(pk, p, n, old, 'u'); }).number, 56) << k.what;
        else EXPECT_EQ(check_ukey(pk, p, n, old, 'u'), 1) << k.what;
    }
    EXPECT_EQ(check_ukey(pk, p, nullptr, old, 'd'), 1);
    // Any mode but 2 leaves keys to the index insert.
    g_chk_uk_mode = 1;
    EXPECT_EQ(check_ukey(pk, p, row(p, {1, 10}), nullptr, 'i'), 1);
    pk->index->valid = 1;
}

TEST_F(TableConsTest, ForeignKeyNullRulesByMatchType) {
    int base = 0x510000;
    for (char match : {'F', 'U'}) {
        SCOPED_TRACE(match);
        make_pair(match, base);
        base += 0x10000;
        insert_table_row(p, row(p, {1, 10}), 0);
        auto* fk = cons_of<CheckFKey>(c, CONS_FKEY);
        struct Case {
            int pid, pa;
            int full, other;  // error number (0 passes) under MATCH FULL and others
        } cases[] = {
            {1, 10, 0, 0},
            {1, 11, ERR_FK, ERR_FK},
            {1, NUL, ERR_FK, 0},
            {NUL, 10, ERR_FK, 0},
            {NUL, NUL, 0, 0},  // wholly null references nothing, MATCH FULL too
        };
        for (auto& k : cases) {
            int want = match == 'F' ? k.full : k.other;
            Record* r = row(c, {5, k.pid, k.pa});
            if (want) EXPECT_EQ(catch_ex([&] { check_fkey(fk, c, r, nullptr, 'i'); }).number, want) << k.pid << "," << k.pa;
            else EXPECT_EQ(check_fkey(fk, c, r, nullptr, 'i'), 1) << k.pid << "," << k.pa;
        }
        // An update that leaves the key alone does not look it up, nor does a delete.
        EXPECT_EQ(check_fkey(fk, c, assign(c, {5, 3, 3}, {{0, 9}}), row(c, {5, 3, 3}), 'u'), 1);
        EXPECT_EQ(check_fkey(fk, c, nullptr, row(c, {5, 3, 3}), 'd'), 1);
        EXPECT_EQ(catch_ex([&] { check_fkey(fk, c, assign(c, {5, 1, 10}, {{1, 2}}), row(c, {5, 1, 10}), 'u'); }).number,
                  ERR_FK);
    }
}

TEST_F(TableConsTest, SelfReferenceAndMissingParent) {
    // T(ID primary key, PARENT) with PARENT -> T(ID).
    make_table(0x500300, "T", {{"ID", "INTEGER"}, {"PARENT", "INTEGER"}}, {"\"ID\""});
    add_cons(0x500300, "T_FK", 'F', "(\"PARENT\")(\"ID\")", 0x500300, 'U', 'n', 'c');
    Table* t = open(0x500300);
    auto* fk = cons_of<CheckFKey>(t, CONS_FKEY);
    ASSERT_NE(fk->parent_index, nullptr);
    auto* m = cons_of<FkeyCons>(t, CONS_FKREF);
    EXPECT_EQ(m->child, t);
    EXPECT_EQ(m->del_action, 'c');
    // A row that is its own parent needs no stored parent; another key does.
    EXPECT_EQ(check_fkey(fk, t, row(t, {4, 4}), nullptr, 'i'), 1);
    EXPECT_EQ(catch_ex([&] { check_fkey(fk, t, row(t, {4, 3}), nullptr, 'i'); }).number, ERR_FK);
    EXPECT_EQ(check_fkey(fk, t, assign(t, {4, 4}, {{0, 6}, {1, 6}}), row(t, {4, 4}), 'u'), 1);

    // A foreign key whose parent table is gone: ERR_FK_REF_TABLE_NOT_FOUND with its name.
    make_table(0x500400, "O", {{"ID", "INTEGER"}, {"PID", "INTEGER"}}, {"\"ID\""});
    add_cons(0x500400, "O_FK", 'F', "(\"PID\")(\"ID\")", 0x5004FF);
    Table* o = open(0x500400);
    auto* ofk = cons_of<CheckFKey>(o, CONS_FKEY);
    EXPECT_EQ(ofk->parent_index, nullptr);
    EXPECT_EQ(catch_ex([&] { check_fkey(ofk, o, row(o, {1, 2}), nullptr, 'i'); }).number, 977);
    EXPECT_NE(last_err_text().find("O_FK"), std::string::npos);
}

// A unique key is valid exactly while its index is: a table loaded while the index was
// not valid (a restore without its entries, a rebuild cut short) refuses rows with
// 1246, and once the index is valid again (REINDEX) the same loaded entry refuses
// duplicates and takes good rows, without the table being loaded again.
TEST_F(TableConsTest, AUniqueKeyFollowsItsIndexsValidMark) {
    make_pair('F');
    insert_table_row(p, row(p, {1, 10}), 0);
    auto* pk = cons_of<CheckUKey>(p, CONS_UNIQUE);
    ASSERT_NE(pk, nullptr);
    const int index_id = pk->index->index_id;
    set_index_valid(DB, index_id, false);
    close_table(p, 0);
    p = open(0x500100);
    pk = cons_of<CheckUKey>(p, CONS_UNIQUE);
    ASSERT_NE(pk, nullptr);
    ASSERT_FALSE(pk->index->valid);
    EXPECT_EQ(catch_ex([&] { insert_table_row(p, row(p, {2, 20}), 0); }).number, ERR_CONS_VALID);
    // The rebuild marks the index valid in place, as REINDEX does.
    set_index_valid(DB, index_id, true);
    pk->index->valid = 1;
    EXPECT_EQ(catch_ex([&] { insert_table_row(p, row(p, {1, 30}), 0); }).number, ERR_DUP_VAL_ON_INDEX);
    insert_table_row(p, row(p, {2, 20}), 0);
    // And the other way: an index that stops being valid stops its key at once.
    pk->index->valid = 0;
    EXPECT_EQ(catch_ex([&] { insert_table_row(p, row(p, {3, 30}), 0); }).number, ERR_CONS_VALID);
    pk->index->valid = 1;
}

TEST_F(TableConsTest, CheckConditionsAndViewConditions) {
    g_conds["A > 0"] = [](Table* t) { return cmp_const(t, 1, ">", 0); };
    make_table(0x500500, "K", {{"ID", "INTEGER"}, {"A", "INTEGER"}, {"B", "INTEGER"}}, {"\"ID\""});
    add_cons(0x500500, "K_CK", 'C', "A > 0");
    add_cons(0x500500, "K_BAD", 'C', "B IN (SELECT 1)");  // does not compile
    Table* k = open(0x500500);
    auto* ck = cons_of<CheckVal>(k, CONS_CHECK);
    ASSERT_TRUE(ck->valid);
    ASSERT_EQ(ck->ref_num, 1);
    EXPECT_EQ(ck->refs[0], 1);
    EXPECT_TRUE(k->fields[1].key_used);
    struct Case {
        int a;
        int err;
    } cases[] = {{5, 0}, {0, ERR_CHECK_VIOLATED}, {NUL, 0}};  // only FALSE violates: NULL (UNKNOWN) passes
    for (auto& x : cases) {
        Record* r = row(k, {1, x.a, 0});
        if (x.err) EXPECT_EQ(catch_ex([&] { check_val(ck, k, r, nullptr, 'i'); }).number, x.err) << x.a;
        else EXPECT_EQ(check_val(ck, k, r, nullptr, 'i'), 1);
    }
    // An update that does not assign A is not evaluated; one that does is.
    EXPECT_EQ(check_val(ck, k, assign(k, {1, -5, 0}, {{2, 7}}), row(k, {1, -5, 0}), 'u'), 1);
    EXPECT_EQ(catch_ex([&] { check_val(ck, k, assign(k, {1, 5, 0}, {{1, -1}}), row(k, {1, 5, 0}), 'u'); }).number, ERR_CHECK_VIOLATED);
    // The thread's current row is as before, also after a violation.
    EXPECT_EQ(_curr_thd->cur_rec, nullptr);
    // A condition that did not compile leaves its entry not valid, and the table loads.
    auto* bad = cons_of<CheckVal>(k, CONS_CHECK, 1);
    EXPECT_FALSE(bad->valid);
    EXPECT_EQ(catch_ex([&] { check_constraint(bad, k, row(k, {1, 1, 1}), nullptr, 'i'); }).number, ERR_CONS_VALID);
    // View conditions.
    Eval* cond = cmp_const(k, 1, ">", 3);
    check_view_cond(k, cond, row(k, {1, 4, 0}));
    EXPECT_EQ(catch_ex([&] { check_view_cond(k, cond, row(k, {1, 3, 0})); }).number, ERR_VIEW_CHECK_VIOLATED);
    EXPECT_EQ(catch_ex([&] { check_view_cond(k, cond, row(k, {1, NUL, 0})); }).number, ERR_VIEW_CHECK_VIOLATED);
    // An unknown kind is refused by the dispatcher.
    Constraint odd{};
    odd.kind = 9;
    EXPECT_EQ(catch_ex([&] { check_constraint(&odd, k, row(k, {1, 1, 1}), nullptr, 'i'); }).number, ERR_CONSTRAINT);
}

TEST_F(TableConsTest, DelayedAndDeferredChecksReadTheRowAsItIsNow) {
    // A plain index on C.PID stands for a unique key whose entries may meet duplicates
    // within a command.
    make_table(0x500600, "D", {{"ID", "INTEGER"}, {"K", "INTEGER"}}, {"~\"K\""});
    Table* d = open(0x500600);
    Index* ki = static_cast<Index*>(lfirst(d->indexes));
    Constraint* uk = make_check_ukey("D_UK", ki);
    ROWID a = insert_table_row(d, row(d, {1, 7}), 0);
    DelayChk ia{uk, d, a};
    delay_chk_cons(&ia, true);  // only the row itself has the key
    ROWID b = insert_table_row(d, row(d, {2, 7}), 0);
    EXPECT_EQ(catch_ex([&] { delay_chk_cons(&ia, true); }).number, ERR_DUP_VAL_ON_INDEX);
    delete_table_row(d, b, row(d, {2, 7}), 0);
    delay_chk_cons(&ia, true);

    // A deferred foreign key: the road stores an orphan and queues its check; the check
    // reads the row's latest image, and a row deleted later in the transaction is not
    // checked, so that commit succeeds.
    make_pair('U', 0x520000, true);
    auto* fk = cons_of<CheckFKey>(c, CONS_FKEY);
    ASSERT_TRUE(fk->deferred);
    ROWID orphan = insert_table_row(c, row(c, {1, 3, 3}), 0);
    DelayChk io{fk, c, orphan};
    EXPECT_EQ(catch_ex([&] { delay_chk_cons(&io, true); }).number, ERR_FK);
    insert_table_row(p, row(p, {3, 3}), 0);
    delay_chk_cons(&io, true);
    ROWID gone = insert_table_row(c, row(c, {2, 9, 9}), 0);
    delete_table_row(c, gone, row(c, {2, 9, 9}), 0);
    DelayChk ig{fk, c, gone};
    delay_chk_cons(&ig, true);
    // A marker address (nothing stored) queues nothing and checks nothing.
    queue_delay_chk(fk, c, ROWID{~0ull, 0xFFFFFFFFFFFFull}, true);
    DelayChk marker{fk, c, ROWID{~0ull, 0}};
    delay_chk_cons(&marker, true);
    end_command();
    commit_trans(nullptr);
    EXPECT_EQ(rows_of(c), (std::vector<std::vector<int>>{{1, 3, 3}}));
    // An orphan still there at commit fails the commit, and the rollback removes it.
    begin_command(false);
    insert_table_row(c, row(c, {5, 8, 8}), 0);
    end_command();
    EXPECT_EQ(catch_ex([&] { commit_trans(nullptr); }).number, ERR_FK);
    rollback_trans(nullptr);
    commit_trans(nullptr);
    EXPECT_EQ(rows_of(c), (std::vector<std::vector<int>>{{1, 3, 3}}));
}

}  // namespace
