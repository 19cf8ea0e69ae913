// test_index_catalog.cpp: SYS_INDEXES rows written through the index catalog (the row,
// key text, validity and key kind) and the index lookups on a descriptor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cata_fixture.h"
#include "catalog/tables/index_catalog.h"

namespace {

// Builds one table descriptor in memory with an index on A and a unique index on A, B descending,
// and separately writes SYS_INDEXES rows under the same ids. One test changes those rows through
// the catalog calls and reads them back by scan; the other writes no rows and searches only the
// descriptor's index list.
constexpr int TAB = 0x100090;

struct IndexRows : CataTest {
    TField f[2]{};
    Table t{};
    IdxCol cols_a[1]{}, cols_ab[2]{};
    Index by_a{}, by_ab{};

    void start() override {
        CataTest::start();
        f[0].name = const_cast<char*>("A");
        f[1].name = const_cast<char*>("B");
        t.hdr.db_id = 1;
        t.hdr.obj_id = TAB;
        t.fields = f;
        t.field_num = 2;
        // Key columns name fields by position in t.fields, so 0 is A and 1 is B.
        cols_a[0].field_no = 0;
        cols_ab[0].field_no = 0;
        cols_ab[1].field_no = 1;
        cols_ab[1].desc = 1;
        for (Index* i : {&by_a, &by_ab}) {
            i->db_id = 1;
            i->table_id = TAB;
            i->table = &t;
        }
        by_a.index_id = 0x100091;
        by_a.key_num = 1;
        by_a.cols = cols_a;
        by_ab.index_id = 0x100092;
        by_ab.key_num = 2;
        by_ab.cols = cols_ab;
        by_ab.IS_UNIQUE = 1;
        // The list holds pointers to fixture members, so a test that edits cols_a changes what
        // by_a describes.
        t.indexes = lappend(lappend(nullptr, &by_a), &by_ab);
    }
    static void reg(int id, const char* name, const char* keys, bool unique) {
        IndexRowInfo in{};
        in.name = name;
        in.key_num = 1;
        in.keys = keys;
        in.copy_num = 1;
        in.is_unique = unique;
        reg_index_info(1, TAB, id, in);
    }
    // Scans the rows of TAB and gives "name=value" for one flag column, with "null" kept apart
    // from 0; the expected lists also fix the scan order, IA before IAB.
    static std::vector<std::string> flags(const char* c) {
        OMVar k = i4(TAB);
        CScan s(1, tab(SYSTAB_INDEXES), "TABLE_ID", &k, false);
        std::vector<std::string> v;
        if (s.begin())
            while (s.next())
                v.push_back(std::string(get_field_str(&s, "INDEX_NAME")) + "=" +
                            (cata_test_null(&s, c) ? "null" : std::to_string(int(get_field_bool(&s, c)))));
        return v;
    }
};

TEST_F(IndexRows, RowsKeysValidityAndKind) {
    reg(0x100091, "IA", "\"A\"", false);
    reg(0x100092, "IAB", "\"A\",\"B\" DESC", true);
    EXPECT_EQ(flags("VALID"), (std::vector<std::string>{"IA=1", "IAB=1"}));
    EXPECT_EQ(flags("IS_SYS"), (std::vector<std::string>{"IA=0", "IAB=0"}));
    EXPECT_EQ(get_index_id(1, TAB, "iab"), 0x100092);
    EXPECT_EQ(get_index_id(1, TAB, "NONE"), 0);

    set_index_valid(1, 0x100091, false);
    // The two flags make IA primary and unique: it was registered with unique false, yet IS_UNIQUE
    // reads 1 below.
    cata_set_index_type(1, 0x100091, true, true);
    EXPECT_EQ(flags("VALID"), (std::vector<std::string>{"IA=0", "IAB=1"}));
    EXPECT_EQ(flags("IS_PRIMARY"), (std::vector<std::string>{"IA=1", "IAB=0"}));
    set_index_not_uk(&t, "\"a\",\"b\" desc");  // the key text under the catalog-case rule
    EXPECT_EQ(flags("IS_UNIQUE"), (std::vector<std::string>{"IA=1", "IAB=0"}));

    // KEYS follows the in-memory keys.
    cols_a[0].field_no = 1;
    // by_a now points at field 1, so its row's text turns from "A" to "B"; IAB's row keeps its
    // text because only by_a is passed.
    rebuild_index_keys(&by_a);
    OMVar k = i4(TAB);
    CScan s(1, tab(SYSTAB_INDEXES), "TABLE_ID", &k, false);
    EXPECT_EQ(col(s, "KEYS"), (std::vector<std::string>{"\"B\"", "\"A\",\"B\" DESC"}));
}

TEST_F(IndexRows, LookupsOnTheDescriptor) {
    int a[1] = {0}, ab[2] = {0, 1}, b[1] = {1};
    EXPECT_EQ(find_index(&t, a, 1), &by_a);
    EXPECT_EQ(find_index(&t, ab, 2), &by_ab);
    // B is only the second key of by_ab, and a trailing key alone does not match.
    EXPECT_EQ(find_index(&t, b, 1), nullptr);
    EXPECT_EQ(find_index_by_keys(&t, "\"A\""), &by_a);
    EXPECT_EQ(find_puk_index(&t, "\"A\""), nullptr);  // not unique
    EXPECT_EQ(find_puk_index(&t, "\"A\",\"B\" DESC"), &by_ab);
}

}  // namespace
