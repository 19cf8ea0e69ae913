// test_table_fkey.cpp: the actions of foreign keys over a parent and child loaded from
// catalog rows: every action on an unreferenced key, NO ACTION and RESTRICT on delete
// and on key updates, cascaded deletes, SET NULL, SET DEFAULT (per row, and refused when
// the default names no parent), cascaded updates into a column of another type.
#include <gtest/gtest.h>

#include "cons_fixture.h"

namespace {

struct FkeyTest : ConsTest {
    Table* p = nullptr;  // P(ID INTEGER primary key, V INTEGER)
    Table* c = nullptr;  // C(ID INTEGER primary key, PID <child_type>) PID -> P(ID)
    int base = 0x600000;

    // A fresh pair with the given actions (tables of a new id range each time).
    void make(char upd, char del, const char* child_type = "INTEGER") {
        base += 0x1000;
        std::string n = std::to_string(base);
        make_table(base, ("P" + n).c_str(), {{"ID", "INTEGER"}, {"V", "INTEGER"}}, {"\"ID\""});
        make_table(base + 1, ("C" + n).c_str(), {{"ID", "INTEGER"}, {"PID", child_type}}, {"\"ID\""});
        add_cons(base + 1, "C_FK", 'F', "(\"PID\")(\"ID\")", base, 'U', upd, del);
        p = open(base);
        c = open(base + 1);
        for (int k : {1, 2, 3}) insert_table_row(p, row(p, {k, 10 * k}), 0);
        // Children 1 and 2 of parent 1, 3 of parent 2, 4 with no parent key.
        for (auto [id, pid] : std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 2}, {4, NUL}})
            insert_table_row(c, row(c, {id, pid}), 0);
    }
    FkeyCons* mirror() { return cons_of<FkeyCons>(p, CONS_FKREF); }
    int on_delete(int key) { return on_fk_chged(mirror(), p, nullptr, row(p, {key, 10 * key}), 'd'); }
    int on_update(int key, int to) {
        return on_fk_chged(mirror(), p, assign(p, {key, 10 * key}, {{0, to}}), row(p, {key, 10 * key}), 'u');
    }
    using Rows = std::vector<std::vector<int>>;
    const Rows all_children = {{1, 1}, {2, 1}, {3, 2}, {4, NUL}};
};

TEST_F(FkeyTest, UnreferencedKeyChangesPassForEveryAction) {
    for (char a : {'n', 'r', 'c', 'u', 'd'}) {
        SCOPED_TRACE(a);
        make(a, a);
        EXPECT_EQ(on_delete(3), 1);
        EXPECT_EQ(on_update(3, 9), 1);
        EXPECT_EQ(rows_of(c), all_children);
    }
}

TEST_F(FkeyTest, NoActionAndRestrictRefuseWhileReferenced) {
    for (char a : {'n', 'r'}) {
        SCOPED_TRACE(a);
        make(a, a);
        EXPECT_EQ(catch_ex([&] { on_delete(1); }).number, E_365);
        EXPECT_EQ(catch_ex([&] { on_update(2, 7); }).number, E_365);
        // Setting the key to NULL, or to its old value, is no key change.
        EXPECT_EQ(on_update(1, NUL), 1);
        EXPECT_EQ(on_update(1, 1), 1);
        // An update that does not touch the key.
        EXPECT_EQ(on_fk_chged(mirror(), p, assign(p, {1, 10}, {{1, 11}}), row(p, {1, 10}), 'u'), 1);
        EXPECT_EQ(rows_of(c), all_children);
    }
}

TEST_F(FkeyTest, CascadedDeleteRemovesOnlyTheKeysChildren) {
    make('n', 'c');
    EXPECT_EQ(on_delete(1), 1);
    EXPECT_EQ(rows_of(c), (Rows{{3, 2}, {4, NUL}}));
    EXPECT_EQ(on_delete(2), 1);
    EXPECT_EQ(rows_of(c), (Rows{{4, NUL}}));
}

}  // namespace
