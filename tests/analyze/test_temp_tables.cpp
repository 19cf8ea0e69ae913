// test_temp_tables.cpp: check_local_temp_table over analysed queries: the first
// session-local temporary table is found wherever the query reads or writes it.
#include "anal_fixture.h"

#include <string>

#include "core/base/memctx.h"
#include "harness/small_stack.h"
#include "sql/analyze/analyze_later.h"

namespace {

struct TempTableTest : AnalTest {
    // Marks a loaded descriptor session-local for the test's span; closing at tear-down
    // must see it as the catalog table it is.
    struct Mark {
        Table* t;
        explicit Mark(Table* table) : t(table) { t->temp_type = 1; }
        ~Mark() { t->temp_type = 0; }
    };
};

TEST_F(TempTableTest, FindsTheTableWhereverTheQueryUsesIt) {
    const char* cases[] = {
        "SELECT 1 FROM T, U",                               // FROM list
        "SELECT 1 FROM T JOIN (V JOIN U ON TRUE) ON TRUE",  // inner join side
    };
    for (const char* sql : cases) {
        Query* q = from(sql);
        ASSERT_NE(q, nullptr) << sql;
        EXPECT_EQ(check_local_temp_table(q), nullptr) << sql;
        Mark m(table(U_ID));
        char* name = check_local_temp_table(q);
        ASSERT_NE(name, nullptr) << sql;
        EXPECT_STREQ(name, "U");
        EXPECT_NE(name, table(U_ID)->hdr.name) << "a copy, not the descriptor's text";
    }
    // DML targets
    Query* ins = analyse("INSERT INTO U VALUES (1, 2, 'x')");
    Query* del = analyse("DELETE FROM U");
    {
        Mark m(table(U_ID));
        EXPECT_STREQ(check_local_temp_table(ins), "U");
        EXPECT_STREQ(check_local_temp_table(del), "U");
    }
    // a FROM sub-query (made by hand until SELECT analysis lands), a sub-link's query,
    // and a relation whose kind is another one
    Query* in_from = from("SELECT 1 FROM T");
    auto* sub = static_cast<RSubQry*>(mc_alloc0(curr_mem(), sizeof(RSubQry)));
    sub->tag = T_RSubQry;
    sub->query = from("SELECT 1 FROM V, U");
    in_from->from_list = lappend(in_from->from_list, sub);
    Query* outer = from("SELECT 1 FROM T");
    auto* link = static_cast<ExprSubLink*>(mc_alloc0(curr_mem(), sizeof(ExprSubLink)));
    link->tag = T_ExprSubLink;
    link->subquery = from("SELECT 1 FROM U");
    outer->sublinks = lappend(outer->sublinks, link);
    Mark m(table(U_ID));
    EXPECT_STREQ(check_local_temp_table(in_from), "U");
    EXPECT_STREQ(check_local_temp_table(outer), "U");
    EXPECT_EQ(check_relation_temp_table(static_cast<Relation*>(lfirst(link->subquery->from_list)), 2), nullptr);
    EXPECT_EQ(check_local_temp_table(nullptr), nullptr);
}

// A left-deep chain of 20,000 set operations is walked in a loop: on a 256 KB stack (one
// frame a link overflowed it) the table is found in the chain's last branch.
TEST_F(TempTableTest, FindsTheTableInALongSetOperationChain) {
    std::string sql = "SELECT id FROM T";
    for (int i = 0; i < 20000; i++) sql += i % 2 ? " UNION SELECT id FROM T" : " UNION ALL SELECT id FROM T";
    sql += " EXCEPT SELECT id FROM U";
    Query* q = parse_setop(nullptr, parse1(sql.c_str()), 0, nullptr);
    ASSERT_NE(q, nullptr);
    Mark m(table(U_ID));
    char* name = nullptr;
    run_on_small_stack([&] { name = check_local_temp_table(q); });
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "U");
}

}  // namespace
