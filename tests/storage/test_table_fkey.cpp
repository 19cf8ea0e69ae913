// test_table_fkey.cpp: the actions of foreign keys over a parent and child loaded from
// catalog rows: every action on an unreferenced key, NO ACTION and RESTRICT on delete
// and on key updates, cascaded deletes, SET NULL, SET DEFAULT (per row, and refused when
// the default names no parent), cascaded updates into a column of another type, child
// scans through an index on a leading part of the key, and children loading while
// threads change their cached parent (the mirror lists under ThreadSanitizer).
#include <gtest/gtest.h>

#include <tuple>

#include "cons_fixture.h"
#include "exec/scan/table_scans.h"
#include "types/seams/sequences.h"

namespace {

struct FkeyTest : ConsTest {
    Table* p = nullptr;  // P(ID INTEGER primary key, V INTEGER)
    Table* c = nullptr;  // C(ID INTEGER primary key, PID <child_type>) PID -> P(ID)
    int base = 0x600000;
    ROWID prow[4]{};

    // A fresh pair with the given actions (tables of a new id range each time).
    // indexed: the child has an index on PID, so its rows are found by key.
    void make(char upd, char del, const char* child_type = "INTEGER", bool indexed = false) {
        base += 0x1000;
        std::string n = std::to_string(base);
        make_table(base, ("P" + n).c_str(), {{"ID", "INTEGER"}, {"V", "INTEGER"}}, {"\"ID\""});
        std::vector<std::string> keys{"\"ID\""};
        if (indexed) keys.push_back("~\"PID\"");
        make_table(base + 1, ("C" + n).c_str(), {{"ID", "INTEGER"}, {"PID", child_type}}, keys);
        add_cons(base + 1, "C_FK", 'F', "(\"PID\")(\"ID\")", base, 'U', upd, del);
        p = open(base);
        c = open(base + 1);
        for (int k : {1, 2, 3}) prow[k] = insert_table_row(p, row(p, {k, 10 * k}), 0);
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
        EXPECT_EQ(catch_ex([&] { on_delete(1); }).number, ERR_KEY_REFERENCED);
        EXPECT_EQ(catch_ex([&] { on_update(2, 7); }).number, ERR_KEY_REFERENCED);
        // Setting the key to NULL, or to its old value, is no key change.
        EXPECT_EQ(on_update(1, NUL), 1);
        EXPECT_EQ(on_update(1, 1), 1);
        // An update that does not touch the key.
        EXPECT_EQ(on_fk_chged(mirror(), p, assign(p, {1, 10}, {{1, 11}}), row(p, {1, 10}), 'u'), 1);
        EXPECT_EQ(rows_of(c), all_children);
    }
}

TEST_F(FkeyTest, CascadedDeleteRemovesOnlyTheKeysChildren) {
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed);
        make('n', 'c', "INTEGER", indexed);
        EXPECT_EQ(on_delete(1), 1);
        EXPECT_EQ(rows_of(c), (Rows{{3, 2}, {4, NUL}}));
        EXPECT_EQ(on_delete(2), 1);
        EXPECT_EQ(rows_of(c), (Rows{{4, NUL}}));
    }
}

// A two-column key whose child has an index on its first column only: the children are
// found through that index, and the second column is checked on each fetched row, so a
// child sharing only the first column is left alone. An index over both columns, listed
// after it, is preferred.
TEST_F(FkeyTest, IndexOnALeadingPartOfTheKeyFindsTheChildren) {
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole);
        base += 0x1000;
        std::string n = std::to_string(base);
        make_table(base, ("P" + n).c_str(), {{"A", "INTEGER"}, {"B", "INTEGER"}}, {"\"A\",\"B\""});
        std::vector<std::string> keys{"\"ID\"", "~\"PA\""};
        if (whole) keys.push_back("~\"PA\",\"PB\"");
        make_table(base + 1, ("C" + n).c_str(), {{"ID", "INTEGER"}, {"PA", "INTEGER"}, {"PB", "INTEGER"}}, keys);
        add_cons(base + 1, "C_FK2", 'F', "(\"PA\",\"PB\")(\"A\",\"B\")", base, 'U', 'n', 'c');
        p = open(base);
        c = open(base + 1);
        for (auto [a, b] : std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {2, 1}}) insert_table_row(p, row(p, {a, b}), 0);
        for (auto [id, a, b] : std::vector<std::tuple<int, int, int>>{{1, 1, 1}, {2, 1, 2}, {3, 2, 1}, {4, 1, 1}})
            insert_table_row(c, row(c, {id, a, b}), 0);
        FkeyCons* m = mirror();
        ASSERT_NE(m, nullptr);
        auto* scan = dynamic_cast<BtIdxScan*>(m->scan);
        ASSERT_NE(scan, nullptr) << "the child index serves";
        EXPECT_EQ(scan->index->key_num, whole ? 2 : 1);
        EXPECT_EQ(on_fk_chged(m, p, nullptr, row(p, {1, 1}), 'd'), 1);
        EXPECT_EQ(rows_of(c), (Rows{{2, 1, 2}, {3, 2, 1}}));
        EXPECT_EQ(on_fk_chged(m, p, nullptr, row(p, {2, 2}), 'd'), 1) << "no child has both";
        EXPECT_EQ(rows_of(c), (Rows{{2, 1, 2}, {3, 2, 1}}));
    }
}

// Children loaded while other threads insert and delete rows of their cached parent:
// each child load completes the parent's mirror waiting for it, or gives the parent a new
// one, while the writers walk the parent's constraint list and use the mirrors' scans
// (run under ThreadSanitizer by ./dev test --tsan).
TEST_F(FkeyTest, ChildrenLoadWhileThreadsChangeTheirParent) {
    base += 0x1000;
    const int pid = base;
    constexpr int KIDS = 6, WRITERS = 4, ROWS = 40;
    make_table(pid, ("P" + std::to_string(pid)).c_str(), {{"ID", "INTEGER"}, {"V", "INTEGER"}}, {"\"ID\""});
    auto make_child = [&](int k) {
        std::string n = std::to_string(pid + 1 + k);
        make_table(pid + 1 + k, ("C" + n).c_str(), {{"ID", "INTEGER"}, {"PID", "INTEGER"}}, {"\"ID\"", "~\"PID\""});
        add_cons(pid + 1 + k, ("FK" + n).c_str(), 'F', "(\"PID\")(\"ID\")", pid, 'U', 'n', 'c');
    };
    for (int k = 0; k < KIDS / 2; k++) make_child(k);  // their mirrors wait for them
    p = open(pid);
    for (int k = KIDS / 2; k < KIDS; k++) make_child(k);  // their loads add mirrors
    insert_table_row(p, row(p, {1, 10}), 0);
    auto report = [](int k, const OMEx& e) { ADD_FAILURE() << "thread " << k << ": " << e.level << "/" << e.number; };
    EXPECT_EQ(in_trans_threads(WRITERS + 2, [&](int k) {
                  if (k >= WRITERS) {
                      // Loaders: every child, each given a row of parent 1.
                      for (int j = 0; j < KIDS; j++) {
                          int kid = (j + k) % KIDS;
                          Table* ct = open_table(DB, pid + 1 + kid, LOCK_NONE);
                          ASSERT_NE(ct, nullptr);
                          insert_table_row(ct, row(ct, {100 * k + kid, 1}), 0);
                      }
                      return;
                  }
                  for (int i = 0; i < ROWS; i++) {
                      int key = 1000 * (k + 1) + i;
                      ROWID r = insert_table_row(p, row(p, {key, i}), 0);
                      delete_table_row(p, r, row(p, {key, i}), 0);
                  }
              }, report),
              0);
    int mirrors = 0;
    foreach (cell, p->constraints) {
        auto* c = static_cast<Constraint*>(lfirst(cell));
        if (c->kind != CONS_FKREF) continue;
        auto* m = static_cast<FkeyCons*>(c);
        mirrors++;
        EXPECT_TRUE(m->child && m->scan && m->valid) << m->name;
    }
    EXPECT_EQ(mirrors, KIDS) << "one mirror per child, none twice";
    for (int k = 0; k < KIDS; k++) EXPECT_EQ(rows_of(open(pid + 1 + k)).size(), 2u) << k;
}

TEST_F(FkeyTest, CascadeOverTwoLevelsThroughTheRoads) {
    make('n', 'c', "INTEGER", true);
    // G(ID, CID) -> C(ID) ON DELETE CASCADE: grandchildren 1 and 2 of child 1, 3 of child 3.
    int g = base + 2;
    make_table(g, ("G" + std::to_string(g)).c_str(), {{"ID", "INTEGER"}, {"CID", "INTEGER"}}, {"\"ID\""});
    add_cons(g, "G_FK", 'F', "(\"CID\")(\"ID\")", base + 1, 'U', 'n', 'c');
    Table* gt = open(g);
    for (auto [id, cid] : std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 3}}) insert_table_row(gt, row(gt, {id, cid}), 0);
    delete_table_row(p, prow[1], row(p, {1, 10}), 0);
    EXPECT_EQ(rows_of(c), (Rows{{3, 2}, {4, NUL}}));
    EXPECT_EQ(rows_of(gt), (Rows{{3, 3}}));
    // A child insert without its parent is refused by the road; SET NULL through the
    // parent's delete keeps the rest of the child row.
    EXPECT_EQ(catch_ex([&] { insert_table_row(c, row(c, {9, 1}), 0); }).number, ERR_FK);
}

TEST_F(FkeyTest, SetNullAndSetDefaultChangeOnlyTheKey) {
    make('n', 'u');
    EXPECT_EQ(on_delete(1), 1);
    EXPECT_EQ(rows_of(c), (Rows{{1, NUL}, {2, NUL}, {3, 2}, {4, NUL}}));

    // SET DEFAULT evaluates the default once per child row: a serial column takes the
    // next value of its sequence for each.
    make('d', 'd');
    SeqOps seq = seq_ops_default;
    static int64_t next_val;
    next_val = 2;
    seq.get_next_seq_val = [](Sequence*) { return next_val++; };
    seq_ops = &seq;
    c->fields[1].is_serial = 1;
    EXPECT_EQ(on_delete(1), 1);
    EXPECT_EQ(rows_of(c), (Rows{{1, 2}, {2, 3}, {3, 2}, {4, NUL}}));
    // A default that names no parent fails and leaves the child as it was.
    next_val = 77;
    EXPECT_EQ(catch_ex([&] { on_update(2, 5); }).number, ERR_FK);
    seq_ops = &seq_ops_default;
    c->fields[1].is_serial = 0;
    EXPECT_EQ(rows_of(c), (Rows{{1, 2}, {2, 3}, {3, 2}, {4, NUL}}));
}

TEST_F(FkeyTest, CascadedUpdateConvertsToTheChildColumnsType) {
    make('c', 'n', "BIGINT", true);
    EXPECT_EQ(on_update(2, 7), 1);
    EXPECT_EQ(rows_of(c), (Rows{{1, 1}, {2, 1}, {3, 7}, {4, NUL}}));
    auto* m = mirror();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(c->fields[1].type->type_id, TYPE_I8);
}

// A self-referencing chain far deeper than the nesting limit: the cascade stops with a
// clear error at the limit and the thread's stack holds; a chain within the limit is
// deleted whole from its head.
TEST_F(FkeyTest, LongSelfReferencingCascadeNeverExhaustsTheStack) {
    int id = base + 0x10;
    make_table(id, "CHAIN", {{"ID", "INTEGER"}, {"PARENT", "INTEGER"}}, {"\"ID\"", "~\"PARENT\""});
    add_cons(id, "CHAIN_FK", 'F', "(\"PARENT\")(\"ID\")", id, 'U', 'n', 'c');
    Table* t = open(id);
    auto build = [&](int from, int n) {
        ROWID head{};
        for (int i = from; i < from + n; i++) {
            ROWID r = insert_table_row(t, row(t, {i, i == from ? i : i - 1}), 0);
            if (i == from) head = r;
        }
        return head;
    };
    ROWID head = build(1, 10000);
    OMEx e = catch_ex([&] { delete_table_row(t, head, row(t, {1, 1}), 0); });
    EXPECT_EQ(e.number, ERR_SQL_RECURSION_LIMIT);
    rollback_trans(nullptr);
    commit_trans(nullptr);
    begin_command(false);
    head = build(20001, 1500);
    delete_table_row(t, head, row(t, {20001, 20001}), 0);
    int left = 0;
    for (auto& r : rows_of(t)) left += r[0] > 20000;
    EXPECT_EQ(left, 0);
}

}  // namespace
