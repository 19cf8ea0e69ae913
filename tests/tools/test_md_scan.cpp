// test_md_scan.cpp: the multi-column equality scan on a real table with B-tree indexes:
// the index chosen by the longest matching prefix (the earlier one on a tie, none when
// the first key begins no index), exact CHAR keys, IS NULL keys, and update and remove of
// the row the scan found.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "stmt/ddl_alter_fixture.h"
#include "storage/btree/btidx.h"
#include "tools/md_scan.h"

namespace {

struct MDScanTest : AlterDdlTest {
    void start() override {
        AlterDdlTest::start();
        ASSERT_EQ(run("CREATE TABLE M (A INTEGER, B INTEGER, C VARCHAR)"), 0) << _curr_thd->err_text;
        ASSERT_EQ(run("CREATE INDEX M_A ON M(A)"), 0) << _curr_thd->err_text;
        ASSERT_EQ(run("CREATE INDEX M_AB ON M(A, B)"), 0) << _curr_thd->err_text;
        ASSERT_EQ(run("CREATE INDEX M_ABC ON M(A, B, C)"), 0) << _curr_thd->err_text;
        ASSERT_EQ(run("CREATE INDEX M_C ON M(C)"), 0) << _curr_thd->err_text;
        committed([] {
            put(1, 10, "x");
            put(1, 20, "X");
            put(2, -1, "y");
        });
    }
    // A row (A, B, C); a negative B is NULL.
    static void put(int a, int b, const char* c) {
        Table* t = table("M");
        Record* r = new_sys_record(t);
        var_set_fixed(&r->cols[0], 4);
        r->cols[0].val.i4 = a;
        if (b >= 0) {
            var_set_fixed(&r->cols[1], 4);
            r->cols[1].val.i4 = b;
        }
        var_set_bytes(&r->cols[2], c, uint32_t(strlen(c)));
        insert_table_row(t, r, 0);
    }
};

// A key value: an integer, a text, or NULL.
struct K {
    int col;
    enum { INT, TEXT, NUL } kind;
    int i;
    const char* s;
};
OMVar value_of(const K& k) {
    OMVar v{};
    if (k.kind == K::INT) {
        var_set_fixed(&v, 4);
        v.val.i4 = k.i;
    } else if (k.kind == K::TEXT) {
        var_set_bytes(&v, k.s, uint32_t(strlen(k.s)));
    }
    return v;
}
K a(int v) { return {0, K::INT, v, nullptr}; }
K b(int v) { return {1, K::INT, v, nullptr}; }
K b_null() { return {1, K::NUL, 0, nullptr}; }
K a_null() { return {0, K::NUL, 0, nullptr}; }
K c(const char* s) { return {2, K::TEXT, 0, s}; }

struct Found {
    bool found;
    std::string index;  // "" for a table scan
    int key_len;
    std::string c;  // column C of the current row
};
Found lookup(const std::vector<K>& keys) {
    std::vector<int> cols;
    std::vector<OMVar> vals;
    for (const K& k : keys) {
        cols.push_back(k.col);
        vals.push_back(value_of(k));
    }
    Table* t = open_table(1, "M", LOCK_NONE, -1);
    MDScan s(1, t, int(keys.size()), cols.data(), vals.data(), false);
    Found f{s.scan_begin(), s.chosen_index() ? s.chosen_index()->name : "", s.key_len(), ""};
    if (f.found && !var_is_null(&s.current()[2]))
        f.c.assign(static_cast<const char*>(var_data(&s.current()[2])), var_len(&s.current()[2]));
    for (OMVar& v : vals) var_clear(&v);
    return f;
}

// The first index of the table's list whose key columns begin with these field numbers.
std::string first_index_starting(Table* t, std::vector<int> prefix) {
    foreach (cell, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(cell));
        if (idx->key_num < int(prefix.size())) continue;
        bool ok = true;
        for (size_t i = 0; i < prefix.size(); i++) ok = ok && idx->cols[i].field_no == prefix[i];
        if (ok) return idx->name;
    }
    return "";
}

TEST_F(MDScanTest, IndexByLongestPrefixAndExactKeys) {
    Table* t = table("M");
    ASSERT_NE(t, nullptr);
    std::string by_a = first_index_starting(t, {0});
    std::string by_ab = first_index_starting(t, {0, 1});
    ASSERT_FALSE(by_a.empty());
    ASSERT_FALSE(by_ab.empty());
    struct Case {
        const char* what;
        std::vector<K> keys;
        Found want;
    } cases[] = {
        {"first key begins no index", {b(20)}, {true, "", 0, "X"}},
        {"one key", {a(2)}, {true, by_a, 1, "y"}},
        {"two keys, the earlier of the equal matches", {a(1), b(20)}, {true, by_ab, 2, "X"}},
        {"gap in the index's keys: prefix of one", {a(1), c("x")}, {true, by_a, 1, "x"}},
        {"CHAR compares exactly", {a(1), b(10), c("X")}, {false, "M_ABC", 3, ""}},
        {"CHAR exact match", {a(1), b(20), c("X")}, {true, "M_ABC", 3, "X"}},
        {"through the text index", {c("X")}, {true, "M_C", 1, "X"}},
        {"IS NULL key: the index bound stops before it", {a(2), b_null()}, {true, by_ab, 1, "y"}},
        {"NULL first key: no index bound", {a_null()}, {false, "", 0, ""}},
        {"no match", {a(3)}, {false, by_a, 1, ""}},
    };
    for (const Case& cs : cases) {
        Found f{};
        EXPECT_EQ(in_trans([&] { f = lookup(cs.keys); }), 0) << cs.what;
        EXPECT_EQ(f.found, cs.want.found) << cs.what;
        EXPECT_EQ(f.index, cs.want.index) << cs.what;
        EXPECT_EQ(f.key_len, cs.want.key_len) << cs.what;
        EXPECT_EQ(f.c, cs.want.c) << cs.what;
    }
    // a column the table does not have
    int bad = 9;
    OMVar v{};
    EXPECT_EQ(raised([&] { MDScan s(1, t, 1, &bad, &v, false); }), ERR_FIELD_NO_EXIST);
}

TEST_F(MDScanTest, UpdateAndRemoveTheRowFound) {
    Table* t = table("M");
    // update: the row found is changed, the others stay
    EXPECT_EQ(in_trans([&] {
                  int cols[2] = {0, 1};
                  OMVar vals[2] = {value_of(a(2)), value_of(b_null())};
                  MDScan s(1, t, 2, cols, vals, true);
                  ASSERT_TRUE(s.scan_begin());
                  Record* r = new_sys_record(t);
                  set_field_str(r, t, "C", "z");
                  ROWID now = s.update(r);
                  EXPECT_NE(now.addr, 0u);
              }),
              0);
    Found f{};
    EXPECT_EQ(in_trans([&] { f = lookup({a(2)}); }), 0);
    EXPECT_EQ(f.c, "z");
    // remove
    EXPECT_EQ(in_trans([&] {
                  int cols[2] = {0, 1};
                  OMVar vals[2] = {value_of(a(1)), value_of(b(10))};
                  MDScan s(1, t, 2, cols, vals, true);
                  ASSERT_TRUE(s.scan_begin());
                  s.remove();
              }),
              0);
    EXPECT_EQ(in_trans([&] { f = lookup({a(1), b(10)}); }), 0);
    EXPECT_FALSE(f.found);
    EXPECT_EQ(in_trans([&] { f = lookup({a(1)}); }), 0);
    EXPECT_TRUE(f.found);
    EXPECT_EQ(f.c, "X");
    // without a row: update refuses, remove does nothing
    EXPECT_EQ(in_trans([&] {
                  int col = 0;
                  OMVar v = value_of(a(7));
                  MDScan s(1, t, 1, &col, &v, true);
                  EXPECT_FALSE(s.scan_begin());
                  s.remove();
                  EXPECT_EQ(raised([&] { s.update(new_sys_record(t)); }), ERR_ROW_NOT_FOUND);
              }),
              0);
}

}  // namespace
