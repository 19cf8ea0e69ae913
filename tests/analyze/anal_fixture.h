// anal_fixture.h: AnalTest: a temporary instance whose tables are made by the table
// catalog's writers (every type family, partitions, a label column, a dropped column,
// insert and delete protections), the calling thread in database 1, schema 1, user 1;
// helpers that parse SQL with the grammar and analyse a statement, or one clause of a
// parsed SELECT, into a fresh Query.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "catalog/seams/anal_objs.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/tables/table_load.h"
#include "catalog/table_fixture.h"
#include "catalog/tables/table_open.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "sql/analyze/anal_seams.h"
#include "sql/analyze/analyze.h"
#include "sql/parser/parse_request.h"

// In each test file of its own, like the catalog fixture it builds on.
namespace {

struct AnalTest : TableLoadTest {
    Thd* thd = nullptr;
    int saved_db = 0, saved_schema = 0, saved_user = 0;

    // Table ids of the fixture.
    static constexpr int T_ID = 0x200100, U_ID = 0x200200, P_ID = 0x200300, NOINS_ID = 0x200400, NODEL_ID = 0x200500,
                         L_ID = 0x200600, V_ID = 0x200700;

    void start() override {
        TableLoadTest::start();
        init_table_mgr();
        reg_catalog_undo_appliers();
        insert_schema(DB, 1, 1, "SYSDBA");
        thd = _curr_thd;
        saved_db = thd->db_id;
        saved_schema = thd->schema_id;
        saved_user = thd->user_id;
        thd->db_id = DB;
        thd->schema_id = 1;
        thd->user_id = 1;
        // T: one column of each type family, and a dropped column
        make_table(T_ID, "T",
                   {{0, "A", "INTEGER"},
                    {1, "B", "VARCHAR"},
                    {2, "C", "BOOLEAN"},
                    {3, "D", "BIGINT"},
                    {4, "E", "NUMERIC"},
                    {5, "F", "DOUBLE"},
                    {6, "G", "DATE"},
                    {7, "H", "DATETIME"},
                    {8, "I", "BINARY"},
                    {9, "J", "CLOB"},
                    {10, "K", "INTEGER", true},
                    {11, "ID", "INTEGER"},
                    {12, "M", "INTERVAL DAY"}});
        make_table(U_ID, "U", {{0, "ID", "INTEGER"}, {1, "A", "INTEGER"}, {2, "X", "VARCHAR"}});
        make_table(P_ID, "P", {{0, "ID", "INTEGER"}, {1, "NAME", "VARCHAR"}}, {{"PARTI_TYPE", 1}, {"PARTI_NUM", 2}},
                   {{"PARTI_KEY", "\"ID\""}});
        // Real stores: loading counts the table's rows from their major copies.
        add_parti(P_ID, 0, "P0", "10", {index_store(P_ID)});
        add_parti(P_ID, 1, "P1", "MAXVALUES", {index_store(P_ID)});
        // access masks: 2 UPDATE, 4 INSERT, 8 DELETE allowed
        make_table(NOINS_ID, "NOINS", {{0, "ID", "INTEGER"}, {1, "NAME", "VARCHAR"}}, {{"ACL_MASK", 10}});
        make_table(NODEL_ID, "NODEL", {{0, "ID", "INTEGER"}, {1, "NAME", "VARCHAR"}}, {{"ACL_MASK", 6}});
        make_table(L_ID, "L", {{0, "ID", "INTEGER"}, {1, "LABEL", "VARCHAR"}},
                   {{"OLS_PID", 9}, {"OLS_COL_NO", 1}, {"OLS_COL_OPT", 1}});
        make_table(V_ID, "V", {{0, "ID", "INTEGER"}, {1, "Z", "INTEGER"}});
    }
    void TearDown() override {
        anal_objs_ops = &anal_objs_ops_default;
        anal_up_ops = &anal_up_ops_default;
        if (thd) {
            thd->db_id = saved_db;
            thd->schema_id = saved_schema;
            thd->user_id = saved_user;
        }
        TableLoadTest::TearDown();
    }

    static void make_table(int id, const char* name, std::vector<ColDef> cols, const Ints& ints = {},
                           const Texts& texts = {}) {
        add_table(id, name, int(cols.size()), ints, texts);
        for (const ColDef& c : cols) add_col(id, c);
        add_obj(DB, id, name);
    }
    static Table* table(int id) { return reinterpret_cast<Table*>(cache_get_obj(DB, id)); }

    // The statements of a text, parsed by the grammar.
    static List* parse(const char* sql) { return parse_str(sql, false, int(strlen(sql))); }
    static Node* parse1(const char* sql) { return static_cast<Node*>(lfirst(parse(sql))); }
    // A DML statement analysed by its kind (statement mode 0, no WITH list).
    static Query* analyse(const char* sql) {
        Node* n = parse1(sql);
        switch (n->tag) {
        case T_DeleteStmt: return parse_delete(n, 0, nullptr);
        case T_InsertStmt: return parse_insert(n, 0, nullptr);
        case T_InsertMultiTabStmt: return parse_insert_multi_tab(n, 0, nullptr);
        case T_MergeIntoStmt: return parse_mergeinto(n, 0, nullptr);
        default: ADD_FAILURE() << "not a DML statement the analysis takes: " << sql; return nullptr;
        }
    }
    // The FROM list of a SELECT analysed into a fresh query (current clause FROM).
    static Query* from(const char* select, SelectStmt** out = nullptr) {
        auto* s = reinterpret_cast<SelectStmt*>(parse1(select));
        Query* q = make_query(1, nullptr);
        q->read_only = 1;
        q->clause = 1;
        parse_from_clause(q, s->from, REL_QUERY);
        if (out) *out = s;
        return q;
    }
    // Select item k of a SELECT analysed over its FROM list (current clause: select list).
    static Expr* item(Query* q, SelectStmt* s, int k) {
        q->clause = 2;
        auto* t = static_cast<TargetItem*>(nth(k, s->targets));
        return parse_expr(q, t->expr);
    }
    // The one select item of "SELECT <expr> FROM <from>".
    static Expr* select_item(const char* sql, Query** qout = nullptr) {
        SelectStmt* s = nullptr;
        Query* q = from(sql, &s);
        if (qout) *qout = q;
        return item(q, s, 0);
    }
    // "SELECT <expr> FROM T": its one item analysed in the select list, or in clause k.
    static Expr* sel(const std::string& expr, Query** qout = nullptr) {
        return select_item(("SELECT " + expr + " FROM T").c_str(), qout);
    }
    static Expr* in_clause(const std::string& expr, int clause, Query** qout = nullptr) {
        SelectStmt* s = nullptr;
        Query* q = from(("SELECT " + expr + " FROM T").c_str(), &s);
        q->clause = clause;
        if (qout) *qout = q;
        return parse_expr(q, static_cast<TargetItem*>(lfirst(s->targets))->expr);
    }
    // The WHERE condition of a SELECT analysed over its FROM list.
    static Expr* where(const char* sql) {
        SelectStmt* s = nullptr;
        Query* q = from(sql, &s);
        q->clause = 3;
        return parse_expr(q, s->where);
    }
    // The text of the error slot.
    std::string err_text() const { return thd->err_text; }
    static RelColumn* slot(Relation* r, int i) { return r->columns[i]; }
    static ExprAttr* attr(Expr* e) { return e && e->tag == T_ExprColumn ? static_cast<ExprAttr*>(e) : nullptr; }
};

}  // namespace
