// test_cons_rows.cpp: constraint rows written by reg_constraint and reg_fkconstraint and
// read back by the table loader: letters, DEFINE texts, the referenced table, match
// type, actions and deferral of a foreign key, generated names and taken names.
#include <gtest/gtest.h>

#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include "cata_fixture.h"
#include "catalog/table_ddl/cons_rows.h"
#include "catalog/registry/registry.h"
#include "catalog/tables/table_load.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/containers/name_gen.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "nodes/parse_nodes.h"
#include "storage/table/table_cons.h"
#include "table_fixture.h"

namespace {

List* names(std::initializer_list<const char*> l) {
    List* out = nullptr;
    for (const char* n : l) out = lappend(out, mc_strdup(curr_mem(), n));
    return out;
}

FkConstraint* fkey(const char* name, const char* ref_table) {
    auto* f = makeNode(FkConstraint, T_FkConstraint);
    f->name = name ? mc_strdup(curr_mem(), name) : nullptr;
    f->ref_table = mc_strdup(curr_mem(), ref_table);
    f->columns = names({"NAME"});
    f->ref_columns = names({"ID"});
    f->match = mc_strdup(curr_mem(), "UNSPECIFIED");
    return f;
}

// The table's rows as "TYPE NAME DEFINE".
std::vector<std::string> cons_rows(int table_id) {
    std::vector<std::string> out;
    OMVar k = cata_i4_key(table_id);
    CScan s(TableLoadTest::DB, sys_tables[SYSTAB_CONSTRAINTS], "TABLE_ID", &k, false);
    if (s.begin())
        while (s.next())
            out.push_back(std::string(1, get_field_char(&s, "CONS_TYPE")) + " " + get_field_str(&s, "CONS_NAME") + " " +
                          get_field_str(&s, "DEFINE"));
    return out;
}

struct ConsRowsTest : TableLoadTest {
    static constexpr int PARENT = 0x101a00, CHILD = 0x101a10;
    void start() override {
        TableLoadTest::start();
        for (auto [id, name] : {std::pair{PARENT, "PARENT"}, std::pair{CHILD, "CHILD"}}) {
            add_table(id, name);
            add_two_cols(id);
            add_index(id, id + 1, (std::string(name) + "_PK").c_str(), "\"ID\"", true, index_store(id + 1));
            reg_obj_info(DB, 1, 1, id, name, OBJ_TYPE_TABLE, false);
        }
    }
};

TEST_F(ConsRowsTest, RowsOfEveryKindLoadBackIntoTheTable) {
    reg_constraint(DB, CHILD, "C_PK", 'P', "\"ID\"");
    reg_constraint(DB, CHILD, "C_CK", 'C', "\"ID\" > 0");
    reg_constraint(DB, CHILD, "C_NN", 'N', "\"NAME\"");
    reg_constraint(DB, CHILD, "C_DF", 'D', "'x'");
    FkConstraint* f = fkey("C_FK", "PARENT");
    f->match = mc_strdup(curr_mem(), "PARTIAL");
    f->actions = 2 | 4 << 4;  // ON DELETE CASCADE ON UPDATE SET NULL
    f->deferrable = 1;
    f->initially_deferred = 1;
    reg_fkconstraint(DB, 1, 1, CHILD, f);
    FkConstraint* g = fkey("C_FK2", "PARENT");
    g->actions = 1 | 8 << 4;  // RESTRICT, SET DEFAULT
    g->deferrable = 1;        // deferrable but not initially deferred: not deferred
    reg_fkconstraint(DB, 1, 1, CHILD, g);
    EXPECT_EQ(cons_rows(CHILD), (std::vector<std::string>{"P C_PK \"ID\"", "C C_CK \"ID\" > 0", "N C_NN \"NAME\"",
                                                           "D C_DF 'x'", "F C_FK (\"NAME\")(\"ID\")",
                                                           "F C_FK2 (\"NAME\")(\"ID\")"}));

    Table* t = load_table(DB, CHILD);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(g_key_names, (std::vector<std::string>{"C_PK", "C_FK", "C_FK2"}));
    ASSERT_EQ(g_keys.size(), 3u);
    EXPECT_EQ(g_keys[0].second, get_index(t, CHILD + 1));  // the key over its index
    const ConsRow& fk = g_keys[1].first;
    EXPECT_EQ(fk.ref_table_id, PARENT);
    EXPECT_EQ(fk.match_type, 'P');
    EXPECT_EQ(fk.delete_action, 'c');
    EXPECT_EQ(fk.update_action, 'u');
    EXPECT_TRUE(fk.deferred);
    EXPECT_TRUE(fk.enable && fk.valid);
    EXPECT_STREQ(fk.define, "(\"NAME\")(\"ID\")");
    const ConsRow& fk2 = g_keys[2].first;
    EXPECT_EQ(fk2.match_type, 'U');
    EXPECT_EQ(fk2.delete_action, 'r');
    EXPECT_EQ(fk2.update_action, 'd');
    EXPECT_FALSE(fk2.deferred);
    EXPECT_EQ(g_checks, (std::vector<std::string>{"\"ID\" > 0"}));
    free_table(t);

    // The real makers: the primary key over its index, the check (not compiled here),
    // and the two foreign keys resolved against the cached parent's primary key.
    table_load_ops = &table_load_ops_default;
    t = load_table(DB, CHILD);
    ASSERT_NE(t, nullptr);
    std::vector<int> kinds;
    foreach (cell, t->constraints) kinds.push_back(static_cast<Constraint*>(lfirst(cell))->kind);
    EXPECT_EQ(kinds, (std::vector<int>{CONS_UNIQUE, CONS_CHECK, CONS_FKEY, CONS_FKEY}));
    auto* ck = static_cast<CheckFKey*>(lfirst(lnext(lnext(t->constraints))));
    EXPECT_STREQ(ck->name, "C_FK");
    EXPECT_EQ(ck->key_num, 1);
    EXPECT_EQ(ck->match_type, 'P');
    free_table(t);
}

TEST_F(ConsRowsTest, NamesAreCheckedAndGeneratedAndTheParentMustBeATable) {
    reg_constraint(DB, CHILD, "TAKEN", 'U', "\"NAME\"");
    // A name is the database's: another table cannot take it, nor can a foreign key.
    EXPECT_EQ(raised([] { reg_constraint(DB, PARENT, "TAKEN", 'C', "\"ID\" > 1"); }), ERR_CONS_EXIST);
    EXPECT_EQ(raised([] { reg_fkconstraint(DB, 1, 1, CHILD, fkey("TAKEN", "PARENT")); }), ERR_CONS_EXIST);
    // The referenced table must exist and be a table.
    EXPECT_EQ(raised([] { reg_fkconstraint(DB, 1, 1, CHILD, fkey("FK_X", "NOPE")); }), ERR_TAB_NO_EXIST);
    reg_obj_info(DB, 1, 1, 0x101a20, "SEQ1", 3, false);
    EXPECT_EQ(raised([] { reg_fkconstraint(DB, 1, 1, CHILD, fkey("FK_X", "SEQ1")); }), ERR_TAB_NO_EXIST);
    EXPECT_EQ(cons_rows(CHILD).size(), 1u) << "refused keys leave no row";

    // Unnamed keys get distinct generated names, given back in the key.
    FkConstraint* a = fkey(nullptr, "PARENT");
    FkConstraint* b = fkey(nullptr, "PARENT");
    reg_fkconstraint(DB, 1, 1, CHILD, a);
    reg_fkconstraint(DB, 1, 1, CHILD, b);
    ASSERT_TRUE(a->name && b->name);
    EXPECT_TRUE(std::regex_match(a->name, std::regex("CONS_S[0-9]+"))) << a->name;
    EXPECT_STRNE(a->name, b->name);
    EXPECT_EQ(cons_rows(CHILD).size(), 3u);
}

}  // namespace
