// test_import_source.cpp: the check that refuses an import from a query into a table the
// query reads, over analysed queries: joins, FROM sub-queries and set-operation chains of
// any length (walked in a loop) are looked through.
#include <gtest/gtest.h>

#include <string>

#include "analyze/anal_fixture.h"
#include "harness/small_stack.h"
#include "sql/analyze/analyze_later.h"
#include "tools/import_int.h"

namespace {

struct ImportSourceTest : AnalTest {
    Query* query(const char* sql) {
        Node* n = parse1(sql);
        return reinterpret_cast<SelectStmt*>(n)->setop ? parse_setop(nullptr, n, 1, nullptr)
                                                       : parse_select(nullptr, n, 1, nullptr);
    }
};

TEST_F(ImportSourceTest, FindsTheTargetWhereverTheQueryReadsIt) {
    struct Case {
        const char* sql;
        bool reads_u;
    } cases[] = {
        {"SELECT id FROM U", true},
        {"SELECT id FROM T", false},
        {"SELECT t.id FROM T JOIN U ON t.id = u.id", true},
        {"SELECT id FROM (SELECT id FROM U) x", true},
        {"SELECT id FROM T UNION SELECT id FROM U", true},
        {"SELECT id FROM T INTERSECT SELECT id FROM T", false},
    };
    for (const Case& c : cases) {
        Query* q = query(c.sql);
        Table* u = table(U_ID);  // cached once a query has opened it
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(query_reads_table(q, u), c.reads_u) << c.sql;
    }
    // a left-deep chain of 20,000 set operations, walked in a loop on a 256 KB stack (one
    // frame a link overflowed it): the target in the first branch and in the last
    for (bool first : {true, false}) {
        std::string sql = first ? "SELECT id FROM U" : "SELECT id FROM T";
        for (int i = 0; i < 20000; i++) sql += i % 2 ? " UNION SELECT id FROM T" : " UNION ALL SELECT id FROM T";
        sql += first ? " EXCEPT SELECT id FROM T" : " EXCEPT SELECT id FROM U";
        Query* q = query(sql.c_str());
        bool got = false;
        Table* u = table(U_ID);
        run_on_small_stack([&] { got = query_reads_table(q, u); });
        EXPECT_TRUE(got) << first;
    }
}

}  // namespace
