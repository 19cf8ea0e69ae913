// test_plan_entry_run.cpp: whole SELECTs planned with `plan` and run through the root's
// init, begin, next, stop and clean over three small heap tables with NULLs and
// duplicates; the statement layer's part (LIMIT and OFFSET, reading the output columns)
// is done here. Each statement's rows are written out by hand.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "analyze/view_fixture.h"
#include "catalog/seams/schema_objs.h"
#include "core/fault.h"
#include "exec/join/hash_join.h"
#include "exec/join/index_join.h"
#include "exec/join/nest_join.h"
#include "exec/op_util.h"
#include "exec/subquery/hash_link.h"
#include "exec/subquery/index_link.h"
#include "exec/subquery/sub_qry.h"
#include "plan/plan_fixture.h"
#include "sql/dml_plan.h"
#include "sql/init/plan_dispatch.h"
#include "storage/table/table_row.h"
#include "types/registry.h"

namespace {

struct PlansRunTest : PlanTest {
    static constexpr int EMP_ID = 0x200800, DEPT_ID = 0x200900, PROJ_ID = 0x200A00;
    static constexpr int64_t N = INT64_MIN;  // NULL in the rows below

    void start() override {
        PlanTest::start();
        make_table(EMP_ID, "EMP",
                   {{0, "ID", "INTEGER"}, {1, "NAME", "VARCHAR"}, {2, "DEPT", "INTEGER"}, {3, "SAL", "INTEGER"},
                    {4, "MGR", "INTEGER"}},
                   {{"GSTO_NO", int(index_store(EMP_ID))}});
        make_table(DEPT_ID, "DEPT", {{0, "ID", "INTEGER"}, {1, "DNAME", "VARCHAR"}},
                   {{"GSTO_NO", int(index_store(DEPT_ID))}});
        make_table(PROJ_ID, "PROJ", {{0, "EMP_ID", "INTEGER"}, {1, "HOURS", "INTEGER"}},
                   {{"GSTO_NO", int(index_store(PROJ_ID))}});
        if (indexed()) {
            // B-tree indexes on the join and probe keys, filled as the rows go in
            add_index(DEPT_ID, DEPT_ID + 1, "DEPT_ID_IX", "\"ID\"", false, index_store(DEPT_ID + 1));
            add_index(PROJ_ID, PROJ_ID + 1, "PROJ_EMP_IX", "\"EMP_ID\"", false, index_store(PROJ_ID + 1));
        }
        // two employees named bob, one without a department, one without a salary
        put("EMP", {{1, "ann", 10, 100, N}, {2, "bob", 10, 200, 1}, {3, "cid", 20, 200, 1}, {4, "dan", N, 150, 2},
                     {5, "eve", 20, N, 3}, {6, "bob", 30, 300, 3}});
        put("DEPT", {{10, "acc"}, {20, "dev"}, {40, "ops"}, {N, "tmp"}});
        // a duplicate row, a NULL key and a NULL value, a key no employee has
        put("PROJ", {{1, 5}, {1, 5}, {2, N}, {3, 7}, {N, 3}, {9, 1}});
    }

    virtual bool indexed() const { return false; }

    struct V {
        int64_t i = 0;
        const char* s = nullptr;
        V(int64_t v) : i(v) {}
        V(int v) : i(v) {}
        V(const char* t) : s(t) {}
    };
    void put(const char* name, std::vector<std::vector<V>> rows) {
        Table* t = open_table(DB, name, LockT(0), -1);
        ASSERT_NE(t, nullptr);
        for (auto& row : rows) {
            Record* r = new_sys_record(t);
            for (size_t c = 0; c < row.size(); c++) {
                OMVar* cell = &r->cols[c];
                if (row[c].s) var_set_bytes(cell, row[c].s, uint32_t(strlen(row[c].s)));
                else if (row[c].i != N) {
                    var_set_fixed(cell, 4);
                    cell->val.i4 = int32_t(row[c].i);
                }
            }
            insert_table_row(t, r, 0);
        }
    }

    // The analysed SELECT or set operation.
    static Query* analyse_select(const char* sql) {
        Node* n = parse1(sql);
        if (reinterpret_cast<SelectStmt*>(n)->setop != 0) return parse_setop(nullptr, n, 0, nullptr);
        return parse_select(nullptr, n, 0, nullptr);
    }
    static std::string text_of(const Target& t, OMVar& v) {
        if (var_is_null(&v)) return "N";
        if (t.type_id == TYPE_CHAR) return std::string(static_cast<const char*>(var_data(&v)), var_len(&v));
        if (t.type_id == TYPE_NUM) {
            char buf[NUMERIC_STR_SIZE];
            Decimal d{};
            memcpy(&d, var_data(&v), var_len(&v) < sizeof d ? var_len(&v) : sizeof d);
            numeric2str(&d, int(var_len(&v)), buf);
            return buf;
        }
        if (var_len(&v) == 4) return std::to_string(v.val.i4);
        if (var_len(&v) == 8) return std::to_string(v.val.i8);
        return "?" + std::to_string(t.type_id);
    }
    // One execution in its own workspace: begun, then rows fetched one call at a time.
    struct Exec {
        SelectNode* node;
        char* ws;
        int64_t seen = 0;
        bool done = false;
        std::vector<std::string> rows;
        Exec(SelectNode* n) : node(n) {
            ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(n->work_len) + 8));
            n->root->init(ws);
            done = !n->root->begin(ws);
        }
        // One more row (the statement layer's OFFSET and LIMIT applied); false at the end.
        bool step() {
            while (!done) {
                if (node->limit >= 0 && int64_t(rows.size()) >= node->limit) break;
                if (!node->root->next(ws)) break;
                if (seen++ < node->offset) continue;
                std::string line;
                for (int i = 0; i < node->out_count; i++) {
                    OMVar v{};
                    compute_expr(node->out_cols[i].eval, &v, ws);
                    if (i) line += ',';
                    line += text_of(node->out_cols[i], v);
                    var_clear(&v);
                }
                rows.push_back(line);
                return true;
            }
            if (!done) {
                done = true;
                node->root->stop(ws);
                node->root->clean(ws);
            }
            return false;
        }
    };
    static SelectNode* plan_of(const char* sql) {
        DMLNode* n = plan(curr_mem(), analyse_select(sql));
        EXPECT_NE(n, nullptr);
        EXPECT_EQ(n ? n->tag : 0, T_SelectNode);
        auto* s = static_cast<SelectNode*>(n);
        EXPECT_NE(s ? s->root : nullptr, nullptr) << sql;
        return s;
    }
    // The rows of one execution of sql, or the error it raised.
    static std::vector<std::string> run_sql(const char* sql) {
        try {
            SelectNode* s = plan_of(sql);
            if (!s || !s->root) return {"no plan"};
            Exec e(s);
            while (e.step()) {
            }
            return e.rows;
        } catch (const OMEx& ex) {
            return {"error " + std::to_string(ex.level) + "/" + std::to_string(ex.number) + " " + _curr_thd->err_text};
        }
    }
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
};

struct Case {
    const char* sql;
    std::vector<std::string> rows;
    bool ordered = false;  // the statement fixes the order
};

TEST_F(PlansRunTest, SelectsGiveTheirRows) {
    const Case cases[] = {
        // one table, joins of every type
        {"SELECT id, name FROM emp WHERE sal > 150", {"2,bob", "3,cid", "6,bob"}},
        {"SELECT e.name, d.dname FROM emp e, dept d WHERE e.dept = d.id", {"ann,acc", "bob,acc", "cid,dev", "eve,dev"}},
        {"SELECT e.id, d.dname FROM emp e LEFT JOIN dept d ON e.dept = d.id",
         {"1,acc", "2,acc", "3,dev", "4,N", "5,dev", "6,N"}},
        {"SELECT e.id, d.dname FROM emp e RIGHT JOIN dept d ON e.dept = d.id",
         {"1,acc", "2,acc", "3,dev", "5,dev", "N,ops", "N,tmp"}},
        {"SELECT e.id, d.dname FROM emp e FULL JOIN dept d ON e.dept = d.id",
         {"1,acc", "2,acc", "3,dev", "4,N", "5,dev", "6,N", "N,ops", "N,tmp"}},
        {"SELECT e.id FROM emp e LEFT JOIN dept d ON e.dept = d.id WHERE d.dname IS NULL", {"4", "6"}},
        {"SELECT e.name, d.dname, p.hours FROM emp e, dept d, proj p WHERE e.dept = d.id AND p.emp_id = e.id",
         {"ann,acc,5", "ann,acc,5", "bob,acc,N", "cid,dev,7"}},
        {"SELECT COUNT(*) FROM emp, dept", {"24"}},
        // FROM sub-queries
        {"SELECT s.dept, s.n FROM (SELECT dept, COUNT(*) n FROM emp GROUP BY dept) s WHERE s.n > 1", {"10,2", "20,2"}},
        // joined FROM sub-queries, their columns read through their aliases
        {"SELECT s.id, d.dname FROM (SELECT id, dept FROM emp) s JOIN dept d ON s.dept = d.id",
         {"1,acc", "2,acc", "3,dev", "5,dev"}},
        {"SELECT s.dept, s.n, d.dname FROM (SELECT dept, COUNT(*) n FROM emp GROUP BY dept) s LEFT JOIN dept d ON "
         "s.dept = d.id",
         {"10,2,acc", "20,2,dev", "30,1,N", "N,1,N"}},
        {"SELECT a.id, b.dname FROM (SELECT id, dept FROM emp) a JOIN (SELECT id, dname FROM dept) b ON a.dept = b.id",
         {"1,acc", "2,acc", "3,dev", "5,dev"}},
        // a sub-query that stays a sub-query (grouped, distinct, limited) on the inner side of a join
        {"SELECT e.id, s.n FROM emp e JOIN (SELECT dept, COUNT(*) n FROM emp GROUP BY dept) s ON e.dept = s.dept",
         {"1,2", "2,2", "3,2", "5,2", "6,1"}},
        {"SELECT e.id, s.dept FROM emp e LEFT JOIN (SELECT DISTINCT dept FROM emp WHERE dept > 10) s ON e.dept = s.dept",
         {"1,N", "2,N", "3,20", "4,N", "5,20", "6,30"}},
        {"SELECT d.dname, s.n, p.hours FROM dept d JOIN proj p ON p.hours = d.id / 2 JOIN (SELECT dept, COUNT(*) n FROM "
         "emp GROUP BY dept) s ON s.dept = d.id",
         {"acc,2,5", "acc,2,5"}},
        {"SELECT dept, s.n FROM emp e JOIN (SELECT dept, MAX(id) n FROM emp GROUP BY dept) s USING (dept)",
         {"10,2", "10,2", "20,5", "20,5", "30,6"}},
        {"SELECT e.id, d.dname, p.hours FROM emp e JOIN dept d ON e.dept = d.id JOIN proj p ON p.emp_id = e.id",
         {"1,acc,5", "1,acc,5", "2,acc,N", "3,dev,7"}},
        {"SELECT a.id, b.dname FROM (SELECT id, dept FROM emp) a JOIN dept b ON a.dept = b.id JOIN proj c ON c.emp_id = a.id",
         {"1,acc", "1,acc", "2,acc", "3,dev"}},
        {"SELECT a.id, b.dname, c.hours FROM (SELECT id, dept FROM emp) a JOIN (SELECT id, dname FROM dept) b ON "
         "a.dept = b.id JOIN (SELECT emp_id, hours FROM proj) c ON c.emp_id = a.id",
         {"1,acc,5", "1,acc,5", "2,acc,N", "3,dev,7"}},
        {"SELECT a.id, b.dname, c.hours FROM (SELECT id, dept FROM emp) a LEFT JOIN (SELECT id, dname FROM dept) b "
         "ON a.dept = b.id LEFT JOIN (SELECT emp_id, hours FROM proj) c ON c.emp_id = a.id WHERE a.id > 3",
         {"4,N,N", "5,dev,N", "6,N,N"}},
        {"SELECT id, x.dname, c.hours FROM (SELECT id, dname FROM dept) x JOIN (SELECT id, dname n FROM dept) y USING "
         "(id) JOIN (SELECT emp_id, hours FROM proj) c ON c.hours = id / 2",
         {"10,acc,5", "10,acc,5"}},
        {"SELECT id, y.n, c.hours FROM (SELECT id, dname FROM dept) x JOIN (SELECT id, dname n FROM dept) y USING (id) "
         "JOIN (SELECT emp_id, hours FROM proj) c ON c.hours * 4 = id",
         {"20,dev,5", "20,dev,5"}},
        // IN, EXISTS and scalar sub-queries, correlated and not
        {"SELECT id FROM emp WHERE id IN (SELECT emp_id FROM proj)", {"1", "2", "3"}},
        {"SELECT id FROM emp WHERE id NOT IN (SELECT emp_id FROM proj)", {}},
        {"SELECT id FROM emp WHERE id NOT IN (SELECT emp_id FROM proj WHERE emp_id IS NOT NULL)", {"4", "5", "6"}},
        {"SELECT e.id FROM emp e WHERE EXISTS (SELECT 1 FROM proj p WHERE p.emp_id = e.id)", {"1", "2", "3"}},
        {"SELECT e.id FROM emp e WHERE NOT EXISTS (SELECT 1 FROM proj p WHERE p.emp_id = e.id)", {"4", "5", "6"}},
        {"SELECT id FROM emp WHERE sal = (SELECT MAX(sal) FROM emp)", {"6"}},
        {"SELECT e.id, (SELECT MAX(sal) FROM emp) - e.sal FROM emp e", {"1,200", "2,100", "3,100", "4,150", "5,N", "6,0"}},
        {"SELECT e.id FROM emp e WHERE e.sal > (SELECT AVG(x.sal) FROM emp x WHERE x.dept = e.dept)", {"2"}},
        {"SELECT e.id, (SELECT COUNT(*) FROM proj p WHERE p.emp_id = e.id) FROM emp e",
         {"1,2", "2,1", "3,1", "4,0", "5,0", "6,0"}},
        // set operations and WITH
        {"SELECT dept FROM emp UNION SELECT id FROM dept", {"10", "20", "30", "40", "N"}},
        {"SELECT id FROM dept UNION ALL SELECT emp_id FROM proj WHERE hours > 4",
         {"10", "20", "40", "N", "1", "1", "3"}},
        {"SELECT dept FROM emp INTERSECT SELECT id FROM dept", {"10", "20", "N"}},
        {"SELECT dept FROM emp EXCEPT SELECT id FROM dept", {"30"}},
        {"WITH d AS (SELECT id FROM dept WHERE id > 10) SELECT e.id FROM emp e, d WHERE e.dept = d.id", {"3", "5"}},
        // grouping
        {"SELECT dept, SUM(sal) FROM emp GROUP BY dept HAVING COUNT(*) > 1", {"10,300", "20,200"}},
        {"SELECT dept, COUNT(DISTINCT name) FROM emp GROUP BY dept", {"10,2", "20,2", "30,1", "N,1"}},
        {"SELECT COUNT(*) FROM emp HAVING COUNT(*) > 5", {"6"}},
        {"SELECT COUNT(*) FROM emp HAVING COUNT(*) > 6", {}},
        {"SELECT COUNT(*), MAX(sal) FROM emp WHERE id > 100", {"0,N"}},
        {"SELECT dept, COUNT(*) FROM emp WHERE dept IS NOT NULL GROUP BY ROLLUP(dept)",
         {"10,2", "20,2", "30,1", "N,5"}},
        {"SELECT dept, mgr, COUNT(*) FROM emp WHERE dept = 10 GROUP BY CUBE(dept, mgr)",
         {"10,N,1", "10,1,1", "10,N,2", "N,N,1", "N,1,1", "N,N,2"}},
        // hierarchies and windows
        {"SELECT id, LEVEL FROM emp START WITH mgr IS NULL CONNECT BY PRIOR id = mgr",
         {"1,1", "2,2", "3,2", "4,3", "5,3", "6,3"}},
        {"SELECT id, ROW_NUMBER() OVER (PARTITION BY dept ORDER BY id) FROM emp",
         {"1,1", "2,2", "3,1", "5,2", "4,1", "6,1"}},
        {"SELECT id, SUM(sal) OVER (PARTITION BY dept) FROM emp",
         {"1,300", "2,300", "3,200", "5,200", "4,150", "6,300"}},
        // DISTINCT, ordering, limits, ROWNUM
        {"SELECT DISTINCT name FROM emp", {"ann", "bob", "cid", "dan", "eve"}},
        {"SELECT id, sal FROM emp WHERE sal IS NOT NULL ORDER BY sal DESC, id LIMIT 3",
         {"6,300", "2,200", "3,200"}, true},
        {"SELECT id FROM emp ORDER BY id LIMIT 2 OFFSET 1", {"2", "3"}, true},
        {"SELECT s.id FROM (SELECT id FROM emp ORDER BY id DESC) s WHERE ROWNUM <= 2", {"6", "5"}, true},
        {"SELECT id FROM emp WHERE ROWNUM <= 3", {"1", "2", "3"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got = run_sql(c.sql);
        if (c.ordered) EXPECT_EQ(got, c.rows) << c.sql;
        else EXPECT_EQ(sorted(got), sorted(c.rows)) << c.sql;
    }
}

// Every query below the statement applies its own LIMIT and OFFSET, after its DISTINCT,
// grouping, ordering and ROWNUM conditions; a sub-query read again starts its limit afresh.
TEST_F(PlansRunTest, SubQueriesKeepTheirOwnRowLimits) {
    const Case cases[] = {
        {"SELECT COUNT(*) FROM (SELECT * FROM emp LIMIT 1) x", {"1"}},
        {"SELECT COUNT(*) FROM (SELECT * FROM emp LIMIT 1) x WHERE x.id > 0", {"1"}},
        {"SELECT COUNT(*) FROM (SELECT id FROM emp LIMIT 0) x", {"0"}},
        {"SELECT x.id FROM (SELECT id FROM emp ORDER BY id DESC LIMIT 2) x", {"6", "5"}},
        {"SELECT x.id FROM (SELECT id FROM emp ORDER BY id LIMIT 2 OFFSET 3) x", {"4", "5"}},
        {"SELECT x.id FROM (SELECT id FROM emp ORDER BY id LIMIT 5 OFFSET 4) x", {"5", "6"}},
        // DISTINCT and grouping come first: ann, bob, cid (not ann, bob, bob)
        {"SELECT COUNT(*) FROM (SELECT DISTINCT name FROM emp ORDER BY name LIMIT 3) x", {"3"}},
        {"SELECT COUNT(*) FROM (SELECT dept, COUNT(*) FROM emp GROUP BY dept LIMIT 3) x", {"3"}},
        // ROWNUM numbers the rows before the ordering and the limit
        {"SELECT x.id FROM (SELECT id FROM emp WHERE ROWNUM <= 3 ORDER BY id DESC LIMIT 2 OFFSET 1) x", {"2", "1"}},
        // a WITH item, a set operation in FROM, sub-link sub-queries
        {"WITH d AS (SELECT id FROM emp ORDER BY id LIMIT 2) SELECT d.id FROM d", {"1", "2"}},
        {"SELECT COUNT(*) FROM (SELECT id FROM emp UNION ALL SELECT id FROM dept LIMIT 3) x", {"3"}},
        {"(SELECT id FROM emp ORDER BY id LIMIT 1) UNION ALL (SELECT id FROM emp ORDER BY id DESC LIMIT 1)",
         {"1", "6"}},
        {"SELECT id FROM emp WHERE id IN (SELECT emp_id FROM proj WHERE hours > 4 ORDER BY hours DESC LIMIT 1)",
         {"3"}},
        {"SELECT d.id, (SELECT id FROM emp ORDER BY id DESC LIMIT 1) FROM dept d WHERE d.id = 10", {"10,6"}},
        // correlated: the sub-query runs once per outer row, each run with its own limit
        {"SELECT e.id FROM emp e WHERE e.id = (SELECT p.emp_id FROM proj p WHERE p.emp_id = e.id LIMIT 1)",
         {"1", "2", "3"}},
        {"SELECT e.id, x.id FROM emp e, (SELECT id FROM emp ORDER BY id LIMIT 1) x WHERE e.id < 3", {"1,1", "2,1"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got = run_sql(c.sql);
        if (c.ordered) EXPECT_EQ(got, c.rows) << c.sql;
        else EXPECT_EQ(sorted(got), sorted(c.rows)) << c.sql;
    }
    // the statement's own LIMIT stays the statement's: the plan returns every row
    SelectNode* s = plan_of("SELECT id FROM emp ORDER BY id LIMIT 2 OFFSET 1");
    ASSERT_TRUE(s && s->root);
    EXPECT_EQ(s->limit, 2);
    EXPECT_EQ(s->offset, 1);
    EXPECT_NE(s->root->tag, TAG_SUB_QRY);
    // a multi-table INSERT takes its source's rows as they come: the plan applies the limit
    DMLNode* d = plan(curr_mem(), analyse("INSERT ALL INTO proj (emp_id, hours) VALUES (id, sal) "
                                          "SELECT id, sal FROM emp ORDER BY id LIMIT 2 OFFSET 1"));
    ASSERT_TRUE(d && d->tag == T_InsertMultiTabNode);
    SelectNode* src = static_cast<InsertMultiTabNode*>(d)->source;
    ASSERT_TRUE(src && src->root);
    EXPECT_EQ(src->limit, -1);
    EXPECT_EQ(src->offset, 0);
    Exec e(src);
    while (e.step()) {
    }
    EXPECT_EQ(e.rows, (std::vector<std::string>{"2,200", "3,200"}));
}

// ROWNUM numbers only the rows the query's conditions pass: a condition that reads the row
// may pass a later row after rejecting one, so only the others may end the scan.
TEST_F(PlansRunTest, RownumConditionsNumberOnlyPassingRows) {
    const Case cases[] = {
        {"SELECT id FROM emp WHERE ROWNUM <= 3", {"1", "2", "3"}},
        {"SELECT id FROM emp WHERE ROWNUM > 1", {}},
        {"SELECT id FROM emp WHERE ROWNUM = 2", {}},
        {"SELECT id FROM emp WHERE ROWNUM = 1", {"1"}},
        {"SELECT id, ROWNUM FROM emp WHERE ROWNUM = 1 OR sal = 300", {"1,1", "6,2"}},
        {"SELECT id, ROWNUM FROM emp WHERE ROWNUM < 3 OR name = 'eve'", {"1,1", "2,2", "5,3"}},
        {"SELECT id, ROWNUM FROM emp WHERE ROWNUM <= 2 AND sal > 150", {"2,1", "3,2"}},
        {"SELECT id FROM emp WHERE ROWNUM <= 4 AND (ROWNUM = 1 OR sal >= 200)", {"1", "2", "3", "6"}},
        // the same inside a FROM sub-query; the enclosing query's filter comes after the numbering
        {"SELECT x.id FROM (SELECT id FROM emp WHERE ROWNUM > 1) x", {}},
        {"SELECT x.id FROM (SELECT id FROM emp WHERE ROWNUM = 2) x", {}},
        {"SELECT x.r, x.id FROM (SELECT ROWNUM r, id FROM emp WHERE ROWNUM = 1 OR sal = 300) x", {"1,1", "2,6"}},
        {"SELECT x.id FROM (SELECT id FROM emp WHERE ROWNUM <= 2) x WHERE x.id > 1", {"2"}},
        {"SELECT x.r, x.id FROM (SELECT ROWNUM r, id FROM emp) x WHERE x.id > 4", {"5,5", "6,6"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got = run_sql(c.sql);
        if (c.ordered) EXPECT_EQ(got, c.rows) << c.sql;
        else EXPECT_EQ(sorted(got), sorted(c.rows)) << c.sql;
    }
}

// A left-deep chain of arithmetic of any length is analysed, rewritten, planned and run
// without recursion along it: 200,000 terms, far past the levels trees may nest and deep
// enough that any routine recursing along the chain would overflow the stack, answer
// right (folded constants, columns, a condition, products inside a sum of mixed types),
// in time linear in their length.
TEST_F(PlansRunTest, ArithmeticChainsOfAnyLengthAnswerInLinearTime) {
    auto chain = [](const std::string& first, const std::string& term, int n) {
        std::string s = first;
        s.reserve(first.size() + term.size() * size_t(n));
        for (int i = 1; i < n; i++) s += term;
        return s;
    };
    const int n = 200000;
    const struct {
        std::string sql;
        std::vector<std::string> rows;
    } cases[] = {
        {"SELECT " + chain("1", "+1", n), {"200000"}},
        {"SELECT " + chain("0.5", " + 0.25", n), {"50000.25"}},
        {"SELECT " + chain("id", " + id", n) + " FROM emp WHERE id <= 2", {"200000", "400000"}},
        {"SELECT id FROM emp WHERE " + chain("sal", " - id", n) + " > -300000", {"1"}},
        {"SELECT " + chain("id", " * 1 + sal - sal", n / 2) + ", id FROM emp WHERE id > 4", {"N,5", "6,6"}},
        {"SELECT ABS(" + chain("id", " - id", n) + ") FROM emp WHERE id = 6", {"1199988"}},
    };
    for (const auto& c : cases) {
        auto t0 = std::chrono::steady_clock::now();
        std::vector<std::string> got = run_sql(c.sql.c_str());
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(sorted(got), sorted(c.rows)) << c.sql.substr(0, 60);
        // a few hundred milliseconds when linear, even on a loaded machine well under this
        EXPECT_LT(ms, 10000) << c.sql.substr(0, 60);
    }
}

// A left-deep chain of set operations of any length (UNION, UNION ALL, INTERSECT, EXCEPT
// and their mix, with ORDER BY and LIMIT on the whole or inside a FROM) is analysed,
// planned and run without one stack frame per branch, right and in time linear in its
// length; a right operand in parentheses still nests for real.
TEST_F(PlansRunTest, SetOperationChainsOfAnyLengthAnswerInLinearTime) {
    // n branches: first, then each of ops (one after the other, round) with its branch
    auto chain = [](const std::string& first, const std::vector<std::string>& links, int n) {
        std::string s = first;
        for (int i = 1; i < n; i++) s += links[size_t(i) % links.size()];
        return s;
    };
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // a sanitized build runs several times slower: shorter chains (still past the
    // nesting bound, and n as 20,000 is modulo 3 and 4, which the answers depend on),
    // and no time bounds
    const int n = 1208;
    const bool timed = false;
#else
    const int n = 20000;
    const bool timed = true;
#endif
    const std::string one = " UNION ALL SELECT id FROM emp WHERE id = 1";
    const struct {
        std::string sql;
        std::vector<std::string> rows;
        bool ordered;
    } cases[] = {
        {"SELECT COUNT(*) FROM (" + chain("SELECT id FROM emp WHERE id = 1", {one}, n) + ") x", {std::to_string(n)},
         false},
        {chain("SELECT id FROM emp WHERE id = 1", {one}, timed ? 5000 : n) + " ORDER BY 1 LIMIT 2", {"1", "1"}, true},
        {chain("SELECT id FROM emp WHERE id = 1",
               {" UNION SELECT id FROM emp WHERE id = 2", " UNION SELECT id FROM emp WHERE id = 3", one}, n) +
             " ORDER BY 1 DESC",
         {"3", "2", "1"},
         true},
        {chain("SELECT id FROM emp", {" INTERSECT SELECT id FROM emp WHERE id > 2", " INTERSECT SELECT id FROM emp"},
               n),
         {"3", "4", "5", "6"},
         false},
        {chain("SELECT id FROM emp", {" EXCEPT SELECT id FROM emp WHERE id = 1", " MINUS SELECT 2 FROM emp"}, n),
         {"3", "4", "5", "6"},
         false},
        // INTERSECT binds tighter: each "UNION a INTERSECT b" adds a right operand of its own
        {chain("SELECT id FROM emp WHERE id = 1",
               {" UNION ALL SELECT id FROM emp WHERE id < 3 INTERSECT SELECT id FROM emp WHERE id > 1",
                " EXCEPT SELECT id FROM emp WHERE id = 1"},
               n / 2),
         {"2"},
         false},
        {"SELECT COUNT(*), SUM(x.id) FROM (" + chain("SELECT id FROM emp WHERE id = 1", {one}, n) +
             " UNION ALL SELECT id FROM emp WHERE id = 6) x",
         {std::to_string(n + 1) + "," + std::to_string(n + 6)},
         false},
    };
    for (const auto& c : cases) {
        auto t0 = std::chrono::steady_clock::now();
        std::vector<std::string> got = run_sql(c.sql.c_str());
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (c.ordered) EXPECT_EQ(got, c.rows) << c.sql.substr(0, 80);
        else EXPECT_EQ(sorted(got), sorted(c.rows)) << c.sql.substr(0, 80);
        // about a second when linear, even on a loaded machine well under this
        if (timed) EXPECT_LT(ms, 20000) << c.sql.substr(0, 80);
    }
    // A row of a UNION ALL chain costs one call, not one a branch below it: 20,000
    // branches of a row each run in tens of milliseconds (a call a branch a row: seconds).
    SelectNode* s = plan_of(chain("SELECT id FROM emp WHERE id = 1", {one}, n).c_str());
    ASSERT_TRUE(s && s->root);
    auto t0 = std::chrono::steady_clock::now();
    Exec e(s);
    while (e.step()) {}
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(e.rows.size(), size_t(n));
    if (timed) EXPECT_LT(ms, 1500);
}

TEST_F(PlansRunTest, TwoInterleavedExecutionsOfOnePlanGiveTheSameRows) {
    const char* sqls[] = {
        "SELECT e.name, d.dname FROM emp e LEFT JOIN dept d ON e.dept = d.id ORDER BY e.id",
        "SELECT dept, SUM(sal) FROM emp GROUP BY dept",
        "SELECT e.id FROM emp e WHERE EXISTS (SELECT 1 FROM proj p WHERE p.emp_id = e.id)",
    };
    for (const char* sql : sqls) {
        SelectNode* s = plan_of(sql);
        ASSERT_TRUE(s && s->root) << sql;
        Exec a(s), b(s);
        bool more_a = true, more_b = true;
        while (more_a || more_b) {
            if (more_a) more_a = a.step();
            if (more_b) more_b = b.step();
        }
        EXPECT_FALSE(a.rows.empty()) << sql;
        EXPECT_EQ(a.rows, b.rows) << sql;
        EXPECT_EQ(sorted(a.rows), sorted(run_sql(sql))) << sql;
    }
}

// The same three tables with B-tree indexes on DEPT.ID and PROJ.EMP_ID.
struct IndexedPlansRunTest : PlansRunTest {
    bool indexed() const override { return true; }
    void TearDown() override {
        force(nullptr);
        PlansRunTest::TearDown();
    }
    // Arms one of the planner's forcing points (null: none), as a server start would.
    static void force(const char* point) {
        if (point) setenv("SV_FAULTS", point, 1);
        else unsetenv("SV_FAULTS");
        init_fault_points();
    }
    // Whether the operator tree under op holds an operator with that tag.
    static bool holds(Scan* op, int tag) {
        if (!op) return false;
        if (op->tag == tag) return true;
        switch (op->tag) {
        case TAG_INDEX_JOIN:
            return holds(static_cast<IndexJoin*>(op)->index, tag) || holds(static_cast<IndexJoin*>(op)->batched, tag);
        case TAG_NEST_JOIN:
            return holds(static_cast<NestJoin*>(op)->outer, tag) || holds(static_cast<NestJoin*>(op)->inner, tag);
        case TAG_HASH_JOIN:
            return holds(static_cast<HashJoin*>(op)->probe, tag) || holds(static_cast<HashJoin*>(op)->build, tag);
        case TAG_HASH_LINK:
            return holds(static_cast<HashLink*>(op)->outer, tag) || holds(static_cast<HashLink*>(op)->inner, tag);
        case TAG_INDEX_LINK:
            return holds(static_cast<IndexLink*>(op)->outer, tag) || holds(static_cast<IndexLink*>(op)->inner, tag);
        case TAG_SUB_QRY: return holds(static_cast<SubQry*>(op)->input, tag);
        default: return false;
        }
    }
};

// Joins through an index of the inner table and sub-links probing an index, planned from
// the conditions' real keys and run over the indexes: the rows are those of the plans the
// costs choose and those written by hand.
TEST_F(IndexedPlansRunTest, IndexJoinsAndIndexProbesGiveTheRowsOfTheOtherForms) {
    struct Forced {
        const char* point;
        int tag;  // the operator the forced form builds
        const char* sql;
        std::vector<std::string> rows;
    } cases[] = {
        {"sql.path.join_index:error", TAG_INDEX_JOIN, "SELECT e.name, d.dname FROM emp e, dept d WHERE e.dept = d.id",
         {"ann,acc", "bob,acc", "cid,dev", "eve,dev"}},
        // a duplicate key and a NULL value under it
        {"sql.path.join_index:error", TAG_INDEX_JOIN, "SELECT e.id, p.hours FROM emp e, proj p WHERE p.emp_id = e.id",
         {"1,5", "1,5", "2,N", "3,7"}},
        // the strict condition the inclusive key leaves to the filter
        {"sql.path.join_index:error", TAG_INDEX_JOIN,
         "SELECT e.id, p.hours FROM emp e, proj p WHERE p.emp_id = e.id AND p.hours > 5", {"3,7"}},
        {"sql.path.sublink_index:error", TAG_INDEX_LINK, "SELECT id FROM emp WHERE id IN (SELECT emp_id FROM proj)",
         {"1", "2", "3"}},
        {"sql.path.sublink_index:error", TAG_INDEX_LINK,
         "SELECT e.id FROM emp e WHERE EXISTS (SELECT 1 FROM proj p WHERE p.emp_id = e.id)", {"1", "2", "3"}},
        {"sql.path.sublink_index:error", TAG_INDEX_LINK, "SELECT id FROM dept WHERE id IN (SELECT dept FROM emp)",
         {"10", "20"}},
    };
    for (const Forced& c : cases) {
        force(nullptr);
        std::vector<std::string> chosen = run_sql(c.sql);
        EXPECT_EQ(sorted(chosen), sorted(c.rows)) << c.sql;
        force(c.point);
        SelectNode* s = plan_of(c.sql);
        ASSERT_TRUE(s && s->root) << c.sql;
        EXPECT_TRUE(holds(s->root, c.tag)) << c.sql << ": no operator " << c.tag;
        EXPECT_EQ(sorted(run_sql(c.sql)), sorted(c.rows)) << c.sql << " under " << c.point;
    }
    // forms the index cannot serve keep their answers under the forcing points
    const Case others[] = {
        {"SELECT e.id, d.dname FROM emp e LEFT JOIN dept d ON e.dept = d.id",
         {"1,acc", "2,acc", "3,dev", "4,N", "5,dev", "6,N"}},
        {"SELECT e.id FROM emp e WHERE NOT EXISTS (SELECT 1 FROM proj p WHERE p.emp_id = e.id)", {"4", "5", "6"}},
        {"SELECT id FROM emp WHERE id NOT IN (SELECT emp_id FROM proj)", {}},
    };
    for (const char* point : {"sql.path.join_index:error", "sql.path.sublink_index:error"}) {
        force(point);
        for (const Case& c : others) EXPECT_EQ(sorted(run_sql(c.sql)), sorted(c.rows)) << c.sql << " under " << point;
    }
}

// Nested joins read every column from its own relation whichever method joins them (a
// nested join's output once held only its own relation's columns, so a member's column
// asked for by the enclosing join was read from another table's row).
TEST_F(IndexedPlansRunTest, NestedJoinsGiveTheirRowsUnderEveryJoinMethod) {
    const std::vector<std::string> inner = {"1,acc,5", "1,acc,5", "2,acc,N", "3,dev,7"};
    const Case cases[] = {
        {"SELECT e.id, d.dname, p.hours FROM emp e JOIN dept d ON e.dept = d.id JOIN proj p ON p.emp_id = e.id", inner},
        {"SELECT a.id, b.dname, c.hours FROM (SELECT id, dept FROM emp) a JOIN (SELECT id, dname FROM dept) b ON "
         "a.dept = b.id JOIN (SELECT emp_id, hours FROM proj) c ON c.emp_id = a.id",
         inner},
        {"SELECT e.id, d.dname, p.hours FROM emp e LEFT JOIN dept d ON e.dept = d.id LEFT JOIN proj p ON p.emp_id = "
         "e.id",
         {"1,acc,5", "1,acc,5", "2,acc,N", "3,dev,7", "4,N,N", "5,dev,N", "6,N,N"}},
    };
    for (const char* point :
         {(const char*)nullptr, "sql.path.join_nestloop:error", "sql.path.join_hash:error", "sql.path.join_index:error"}) {
        force(point);
        for (const Case& c : cases)
            EXPECT_EQ(sorted(run_sql(c.sql)), sorted(c.rows)) << c.sql << " under " << (point ? point : "costs");
    }
}

// Views in FROM: every use analyses the view's stored SELECT again as a sub-query of the
// statement, which the pull-up, the joins and the planner take like any other.
TEST_F(PlansRunTest, ViewsInFromGiveTheRowsOfTheirQueries) {
    AnalObjsOps ops = anal_objs_ops_default;
    ops.open_view = test_open_view;
    anal_objs_ops = &ops;
    g_test_views.clear();
    make_test_view(DB, 0x300000, "EV", "CREATE VIEW ev (eid, ename, edept) AS SELECT id, name, dept FROM emp WHERE sal >= 150");
    make_test_view(DB, 0x300001, "DV", "CREATE VIEW dv AS SELECT edept, COUNT(*) AS n FROM ev GROUP BY edept");
    const Case cases[] = {
        {"SELECT eid, ename FROM ev", {"2,bob", "3,cid", "4,dan", "6,bob"}},
        {"SELECT v.ename FROM ev v WHERE v.eid < 4", {"bob", "cid"}},
        {"SELECT ev.ename, d.dname FROM ev JOIN dept d ON ev.edept = d.id", {"bob,acc", "cid,dev"}},
        {"SELECT e.ename, d.dname FROM ev e LEFT JOIN dept d ON e.edept = d.id",
         {"bob,acc", "cid,dev", "dan,N", "bob,N"}},
        {"SELECT edept, n FROM dv", {"10,1", "20,1", "N,1", "30,1"}},
        {"SELECT x.a FROM (SELECT eid AS a FROM ev WHERE edept = 10) x", {"2"}},
        {"SELECT ename FROM ev WHERE eid IN (SELECT emp_id FROM proj)", {"bob", "cid"}},
    };
    for (const Case& c : cases) EXPECT_EQ(sorted(run_sql(c.sql)), sorted(c.rows)) << c.sql;
    g_test_views.clear();
}

// TABLE(expression) in FROM: the elements of a varray of INTEGER and of a nested table of
// objects (through their constructors, from a fake type catalog) read as rows, filtered,
// and joined with a table either way round.
struct FuncTypes {
    TType va{}, ob{}, nt{};
    TypeMember ob_members[2]{};
};
FuncTypes* g_func_types = nullptr;
TType* func_udt(int, int, const char* name, int) {
    if (!name) return nullptr;
    if (strcasecmp(name, "VA") == 0) return &g_func_types->va;
    if (strcasecmp(name, "OB") == 0) return &g_func_types->ob;
    if (strcasecmp(name, "NT") == 0) return &g_func_types->nt;
    return nullptr;
}

TEST_F(PlansRunTest, TableFunctionsGiveTheElementsOfTheirCollections) {
    FuncTypes types;
    types.va.tag = TTYPE_TAG_VARRAY;
    types.va.type_id = TYPE_VARRAY;
    types.va.name = const_cast<char*>("VA");
    types.va.elem_type = get_sys_type(TYPE_I4);
    types.va.elem_prec = PREC_NONE;
    types.va.limit = 10;
    types.ob.tag = TTYPE_TAG_OBJECT;
    types.ob.type_id = TYPE_OBJECT;
    types.ob.name = const_cast<char*>("OB");
    types.ob.n_members = 2;
    types.ob.members = types.ob_members;
    types.ob_members[0] = {const_cast<char*>("X"), 0, 0, get_sys_type(TYPE_I4), PREC_NONE, nullptr};
    types.ob_members[1] = {const_cast<char*>("Y"), 0, 0, get_sys_type(TYPE_CHAR), 10, nullptr};
    types.nt.tag = TTYPE_TAG_TABLE;
    types.nt.type_id = TYPE_NESTTAB;
    types.nt.name = const_cast<char*>("NT");
    types.nt.elem_type = &types.ob;
    types.nt.elem_prec = PREC_NONE;
    g_func_types = &types;
    SchemaObjOps ops = schema_obj_ops_default;
    ops.get_udt = func_udt;
    schema_obj_ops = &ops;
    struct Restore {
        ~Restore() {
            schema_obj_ops = &schema_obj_ops_default;
            g_func_types = nullptr;
        }
    } restore;
    const Case cases[] = {
        {"SELECT column_value FROM TABLE(VA(3, 1, 2))", {"3", "1", "2"}, true},
        {"SELECT * FROM TABLE(VA(3, NULL, 2)) WHERE column_value > 2", {"3"}},
        {"SELECT v.n FROM TABLE(VA(1, NULL)) v (n)", {"1", "N"}, true},
        {"SELECT COUNT(*) FROM TABLE(VA())", {"0"}},
        {"SELECT n.x, n.y FROM TABLE(NT(OB(1, 'a'), OB(2, 'b'))) n", {"1,a", "2,b"}, true},
        {"SELECT y FROM TABLE(NT(OB(1, 'a'), OB(2, 'b'))) WHERE x = 2", {"b"}},
        {"SELECT e.name FROM emp e, TABLE(VA(1, 3, 7)) v WHERE e.id = v.column_value", {"ann", "cid"}},
        {"SELECT e.name, n.y FROM TABLE(NT(OB(2, 'x'), OB(5, 'z'))) n JOIN emp e ON e.id = n.x", {"bob,x", "eve,z"}},
        {"SELECT d.dname, v.column_value FROM dept d LEFT JOIN TABLE(VA(10)) v ON d.id = v.column_value",
         {"acc,10", "dev,N", "ops,N", "tmp,N"}},
        {"SELECT ROWNUM, column_value FROM TABLE(VA(5, 6))", {"1,5", "2,6"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got = run_sql(c.sql);
        if (c.ordered) EXPECT_EQ(got, c.rows) << c.sql;
        else EXPECT_EQ(sorted(got), sorted(c.rows)) << c.sql;
    }
}


// Sub-links nested in sub-links are planned once each: the cost grows with the depth, it
// does not double with every level. 100 levels took hours before; a loaded two-core
// machine plans and runs them in well under a second.
TEST_F(PlansRunTest, DeeplyNestedExistsArePlannedInTimeThatGrowsWithTheDepth) {
    std::string sql = "SELECT 1 FROM dept";
    for (int i = 0; i < 100; i++) sql = "SELECT id FROM emp WHERE EXISTS (" + sql + ")";
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(sorted(run_sql(sql.c_str())), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(secs, 10.0);
}

// A cancel (the client's, or its connection closing) seen while a statement is analysed
// or planned ends it there, as a scan ends it between rows; any other kill flag is
// cleared and the work goes on.
TEST_F(PlansRunTest, ACancelEndsAnalysisAndPlanning) {
    const char* sql = "SELECT e.id FROM emp e WHERE e.dept IN (SELECT id FROM dept)";
    auto aborted = [](auto&& step) {
        try {
            step();
        } catch (const OMEx& e) {
            return e.level == ERR_LVL_ABORT && e.number == ERR_ABORT;
        }
        return false;
    };
    _curr_thd->kill_flag = 101;
    EXPECT_TRUE(aborted([&] { analyse_select(sql); }));
    EXPECT_EQ(_curr_thd->kill_flag, 0);
    Query* q = analyse_select(sql);
    _curr_thd->kill_flag = 101;
    EXPECT_TRUE(aborted([&] { plan(curr_mem(), q); }));
    EXPECT_EQ(_curr_thd->kill_flag, 0);
    _curr_thd->kill_flag = 102;
    EXPECT_EQ(sorted(run_sql(sql)), (std::vector<std::string>{"1", "2", "3", "5"}));
    EXPECT_EQ(_curr_thd->kill_flag, 0);
}

}  // namespace
