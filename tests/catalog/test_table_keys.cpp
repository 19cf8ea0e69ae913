// test_table_keys.cpp: what the catalog derives from a table's indexes: the key text of
// an index, the repeat rate of a column that is a whole unique key, and the modify key.
#include <gtest/gtest.h>

#include <vector>

#include "catalog/tables/index_text.h"
#include "catalog/tables/modify_key.h"
#include "catalog/table_ddl/table_stats.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "types/registry_setup.h"

namespace {

// Columns: 0 "ID" INTEGER, 1 "A""B" CHAR(20), 2 "C" CHAR(4), 3 "R" DOUBLE, 4 "V" INTEGER
// (dropped), 5 "N" INTEGER.
struct KeyTable {
    TField f[6]{};
    Table t{};
    std::vector<Index*> owned;

    KeyTable() {
        ensure_type_registry();
        const char* names[6] = {"ID", "A\"B", "C", "R", "V", "N"};
        TType* types[6] = {SysTypeI4, SysTypeChar, SysTypeChar, SysTypeR8, SysTypeI4, SysTypeI4};
        int precs[6] = {PREC_NONE, 20, 4, PREC_NONE, PREC_NONE, PREC_NONE};
        for (int i = 0; i < 6; i++) {
            f[i].name = const_cast<char*>(names[i]);
            f[i].type = types[i];
            f[i].prec = precs[i];
        }
        f[4].deleted = 1;
        t.fields = f;
        t.field_num = 6;
        t.hdr.mem = create_link_mem(g_mem, false);
        t.record_num = 1234;
    }
    ~KeyTable() {
        for (Index* i : owned) {
            delete[] i->cols;
            delete i;
        }
        freeList(t.indexes);
        destroy_mem_ctx(t.hdr.mem);
    }
    // An index over the given columns (negative: descending), appended to the list.
    Index* add(std::vector<int> cols, bool unique, bool primary = false) {
        Index* i = new Index{};
        i->table = &t;
        i->key_num = int(cols.size());
        i->cols = new IdxCol[cols.size()]{};
        for (size_t k = 0; k < cols.size(); k++) {
            int c = cols[k] < 0 ? -cols[k] : cols[k];
            i->cols[k].field_no = c;
            i->cols[k].type_id = f[c].type->type_id;
            i->cols[k].desc = cols[k] < 0;
        }
        i->IS_UNIQUE = unique;
        i->IS_PRIMARY = primary;
        t.indexes = lappend(t.indexes, i);
        owned.push_back(i);
        return i;
    }
    std::vector<int> mkey() const { return std::vector<int>(t.mkeys, t.mkeys + t.mkey_num); }
};

TEST(TableKeys, IndexKeyTextQuotesNamesAndMarksDescending) {
    KeyTable kt;
    EXPECT_STREQ(index_key2str(kt.add({1, -2}, false)), "\"A\"\"B\",\"C\" DESC");
    EXPECT_STREQ(index_key2str(kt.add({}, false)), "");
    Index* one = kt.add({0}, true);
    EXPECT_STREQ(index_key2str(one), "\"ID\"");
    EXPECT_EQ(compute_idx_key_len(kt.add({1, 2, 0}, false)), 20 + 4 + 8);
}

TEST(TableKeys, FieldRepeatOfASingleColumnUniqueKey) {
    KeyTable kt;
    kt.add({1, 2}, true);  // two columns: says nothing of either
    kt.add({5}, false);    // not unique
    kt.add({0}, false, true);
    compute_field_repeat(&kt.t);
    EXPECT_EQ(kt.f[0].repeat_rate, 1.0);
    EXPECT_EQ(kt.f[0].dispersion, 1234.0);
    for (int c : {1, 2, 5}) EXPECT_EQ(kt.f[c].repeat_rate, 0.0) << c;
}

TEST(TableKeys, ModifyKeyChoosesFewestColumnsThenShortest) {
    KeyTable kt;
    kt.add({0, 5}, true);
    kt.add({1}, true);  // CHAR(20): one column but 20 bytes
    kt.add({0}, true);  // INTEGER: 8 bytes
    build_modify_key(&kt.t, false);
    EXPECT_EQ(kt.mkey(), (std::vector<int>{0}));
    EXPECT_TRUE(kt.f[0].key_used);
    kt.add({2}, true);  // CHAR(4) is shorter still, but the key is built already
    build_modify_key(&kt.t, false);
    EXPECT_EQ(kt.mkey(), (std::vector<int>{0}));
    build_modify_key(&kt.t, true);
    EXPECT_EQ(kt.mkey(), (std::vector<int>{2}));
}

TEST(TableKeys, ModifyKeyWithoutAUsableIndexTakesComparableColumns) {
    KeyTable kt;
    kt.add({3}, true);   // a DOUBLE key column rules the index out
    kt.add({5}, false);  // not unique
    build_modify_key(&kt.t, false);
    // Every live column but the DOUBLE one, in column order.
    EXPECT_EQ(kt.mkey(), (std::vector<int>{0, 1, 2, 5}));
    for (int c : {0, 1, 2, 5}) EXPECT_TRUE(kt.f[c].key_used) << c;
    EXPECT_FALSE(kt.f[3].key_used);
}

}  // namespace
