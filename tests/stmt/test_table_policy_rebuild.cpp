// test_table_policy_rebuild.cpp: the label column of a data policy, called as its DDL
// statement would (inside the DDL frame): the catalog rows, every row copied into new
// stores with the label column holding the default, an empty table given new empty
// stores, and a failed copy rolling back to the old definition, stores and rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/table_ddl/table_rebuild.h"
#include "core/err_names.h"
#include "ddl_alter_fixture.h"
#include "tools/table_import.h"

namespace {

void failing_import(int, const char*) { om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, "BROKEN"); }
const TableTransferOps failing_ops = {failing_import};

// The policy the DDL body applies: column LBL at 2, default 5, policy 9, options 0.
void apply_policy(Node*) {
    Table* t = open_table(_curr_thd->db_id, "EMP", LOCK_NONE, -1);
    ASSERT_NE(t, nullptr);
    rebld_tab_data_policy(t, "LBL", 2, "5", 9, 0);
}

struct PolicyRebuildTest : AlterDdlTest {
    void start() override {
        AlterDdlTest::start();
        table_transfer_ops = &table_transfer_ops_import;
    }
    void TearDown() override {
        table_transfer_ops = &table_transfer_ops_default;
        AlterDdlTest::TearDown();
    }
    int apply() {
        return raised([] { ddl_run(apply_policy, nullptr); });
    }
    // SYS_TABLES: "GSTO_NO FIELD_NUM OLS_PID OLS_COL_NO OLS_COL_OPT".
    static std::string table_row() {
        OMVar k = i4(EMP);
        CScan s(DB, tab(SYSTAB_TABLES), "TABLE_ID", &k, false);
        if (!s.begin() || !s.next()) return "none";
        std::string out;
        for (const char* c : {"GSTO_NO", "FIELD_NUM", "OLS_PID", "OLS_COL_NO", "OLS_COL_OPT"})
            out += (out.empty() ? "" : " ") + std::to_string(get_field_i4(&s, c));
        return out;
    }
    static std::string label_column() {
        OMVar k = i4(EMP), c = i4(2);
        CScan s(DB, tab(SYSTAB_COLUMNS), "TABLE_ID", &k, false);
        s.add_key("COL_NO", &c);
        if (!s.begin() || !s.next()) return "none";
        const char* def = get_field_str(&s, "DEF_VAL");
        return std::string(get_field_str(&s, "COL_NAME")) + " " + get_field_str(&s, "TYPE_NAME") + " " +
               std::to_string(get_field_i4(&s, "SCALE")) + " " + (get_field_bool(&s, "NOT_NULL") ? "1" : "0") + " " +
               (def ? def : "NULL");
    }
    // Each stored row's ID and, when the table has one, its label: "id:label".
    static std::vector<std::string> stored_rows() {
        Table* t = table("EMP");
        std::vector<std::string> out;
        if (!t) return out;
        CScan s(0, t, nullptr, nullptr, false);
        if (s.begin())
            while (s.next()) {
                std::string r = std::to_string(get_field_i4(&s, "ID"));
                if (t->field_num > 2) r += ":" + std::to_string(get_field_i8(&s, "LBL"));
                out.push_back(r);
            }
        std::sort(out.begin(), out.end());
        return out;
    }
    static uint32_t heap() { return uint32_t(std::stoul(table_row())); }
};

TEST_F(PolicyRebuildTest, EveryRowGetsTheDefaultLabelInNewStores) {
    make_emp(3);
    ASSERT_EQ(run("CREATE INDEX I1 ON EMP(ID)"), 0) << _curr_thd->err_text;
    uint32_t old_heap = heap();
    int stores_before = stores_of(EMP);
    ASSERT_EQ(apply(), 0) << _curr_thd->err_text;
    EXPECT_NE(heap(), old_heap);
    EXPECT_EQ(table_row(), std::to_string(heap()) + " 3 9 2 0");
    EXPECT_EQ(label_column(), "LBL BIGINT 8 0 5");
    Table* t = table("EMP");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->field_num, 3);
    EXPECT_EQ(t->ols_pid, 9);
    EXPECT_EQ(t->ols_col_no, 2);
    EXPECT_EQ(t->fields[2].ols_pid, 9) << "the loaded column is the table's label column";
    EXPECT_EQ(t->gsto_no, heap()) << "the cached table reads the new stores";
    EXPECT_EQ(stored_rows(), (std::vector<std::string>{"1:5", "2:5", "3:5"}));
    // the old heap and index stores went after the commit; the index holds the copied rows
    EXPECT_EQ(stores_of(EMP), stores_before);
    EXPECT_EQ(check_index(index_of("EMP", "I1")).rows, 3);
}

TEST_F(PolicyRebuildTest, AnEmptyTableGetsNewEmptyStores) {
    make_emp(0);
    uint32_t old_heap = heap();
    int stores_before = stores_of(EMP);
    ASSERT_EQ(apply(), 0) << _curr_thd->err_text;
    EXPECT_NE(heap(), old_heap);
    EXPECT_EQ(table_row(), std::to_string(heap()) + " 3 9 2 0");
    EXPECT_EQ(stores_of(EMP), stores_before);
    EXPECT_TRUE(stored_rows().empty());
}

TEST_F(PolicyRebuildTest, AFailedCopyLeavesTheOldDefinitionStoresAndRows) {
    make_emp(3);
    uint32_t old_heap = heap();
    int stores_before = stores_of(EMP);
    table_transfer_ops = &failing_ops;
    EXPECT_EQ(apply(), ERR_FIELD_NO_EXIST);
    table_transfer_ops = &table_transfer_ops_import;
    EXPECT_EQ(table_row(), std::to_string(old_heap) + " 2 0 0 0");
    EXPECT_EQ(label_column(), "none");
    EXPECT_EQ(stores_of(EMP), stores_before) << "the new stores went with the rollback";
    Table* t = table("EMP");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->field_num, 2);
    EXPECT_EQ(t->gsto_no, old_heap);
    EXPECT_EQ(stored_rows(), (std::vector<std::string>{"1", "2", "3"}));
    // and the policy applies afterwards
    ASSERT_EQ(apply(), 0) << _curr_thd->err_text;
    EXPECT_EQ(stored_rows(), (std::vector<std::string>{"1:5", "2:5", "3:5"}));
}

}  // namespace
