// test_join_methods.cpp: the same joins and sub-queries over tables with NULLs and
// duplicate keys, on servers started with each join method and each sub-link form forced
// (the "sql.path.*" fault points, armed from SV_FAULTS): every forced run gives the
// answers SQL's three-valued logic gives, the same as the planner's own choice.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "answer_code.h"
#include "server_session.h"

namespace {

constexpr int START_MS = 120000;

struct Case {
    const char* sql;
    std::vector<std::string> rows;  // sorted, columns joined by '|'
    const char* skip_under = nullptr;  // a forced form under which the statement is not run yet
};

// l.k: 10, 20, NULL, 20; r.k: 20, 30, NULL, 20 (both indexed).
const char* const SETUP[] = {
    "create table jm_l (id integer primary key, k integer)",
    "create table jm_r (id integer primary key, k integer)",
    "insert into jm_l values (1, 10), (2, 20), (3, NULL), (4, 20)",
    "insert into jm_r values (1, 20), (2, 30), (3, NULL), (4, 20)",
    "create index jm_l_k on jm_l (k)",
    "create index jm_r_k on jm_r (k)",
};

const Case CASES[] = {
    {"select l.id, r.id from jm_l l join jm_r r on l.k = r.k", {"2|1", "2|4", "4|1", "4|4"}},
    {"select l.id, r.id from jm_l l left join jm_r r on l.k = r.k", {"1|NULL", "2|1", "2|4", "3|NULL", "4|1", "4|4"}},
    {"select l.id, r.id from jm_l l right join jm_r r on l.k = r.k", {"2|1", "2|4", "4|1", "4|4", "NULL|2", "NULL|3"}},
    {"select l.id, r.id from jm_l l full join jm_r r on l.k = r.k",
     {"1|NULL", "2|1", "2|4", "3|NULL", "4|1", "4|4", "NULL|2", "NULL|3"}},
    {"select id from jm_l where k in (select k from jm_r)", {"2", "4"}},
    {"select id from jm_l where k not in (select k from jm_r)", {}},
    {"select id from jm_l where k not in (select k from jm_r where k is not null)", {"1"}},
    {"select id from jm_r where k not in (select k from jm_l where k is not null)", {"2"}},
    {"select id from jm_l where exists (select 1 from jm_r where jm_r.k = jm_l.k)", {"2", "4"}},
    {"select id from jm_l where not exists (select 1 from jm_r where jm_r.k = jm_l.k)", {"1", "3"}},
    {"select id from jm_l where k = any (select k from jm_r)", {"2", "4"}},
    {"select id from jm_l where k >= all (select k from jm_r where k < 25)", {"2", "4"}},
    {"select id from jm_l where k in (select k from jm_r where jm_r.id > jm_l.id)", {"2"}},
    {"select id, (select max(r.id) from jm_r r where r.k = l.k) from jm_l l", {"1|NULL", "2|4", "3|NULL", "4|4"}},
    // rows: a pair of non-NULL values that differ makes the row comparison FALSE, whatever
    // NULL another pair holds; (NULL, 3) against (NULL, 3) is UNKNOWN
    {"select id from jm_l where (k, id) not in (select k, id from jm_r)", {"1", "2"}},
    {"select id from jm_l where (k, id) not in (select k, id from jm_r where id <> 3)", {"1", "2", "3"}},
    {"select id from jm_l where (k, 3) not in (select k, id from jm_r)", {}},
    {"select id from jm_l where (k, id) <> all (select k, id from jm_r where k is null or k > 25)", {"1", "2", "4"}},
    {"select id from jm_l where (k, id) in (select k, id from jm_r)", {"4"}},
    {"select id from jm_l where (k, id) not in (select k, id from jm_r where jm_r.id = jm_l.id)", {"1", "2"}},
    {"select id from jm_l where (k, id) = any (select k, id from jm_r where jm_r.id = jm_l.id)", {"4"}},
};

std::vector<std::string> sorted_rows(const ClientAnswer& a) {
    std::vector<std::string> out = answer_rows(a);
    std::sort(out.begin(), out.end());
    return out;
}

class JoinMethods : public ::testing::TestWithParam<const char*> {};

TEST_P(JoinMethods, ForcedFormsGiveTheAnswersOfSql) {
    TestInstance inst{InstanceSetup::Made};
    std::vector<std::string> env;
    if (*GetParam()) env.push_back(std::string("SV_FAULTS=") + GetParam() + ":error");
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(inst, &p, env, START_MS));
    SvClient c;
    ClientAnswer a;
    ASSERT_TRUE(log_in(c, login_of(inst), *p));
    for (const char* sql : SETUP) {
        ASSERT_TRUE(c.request(sql, &a)) << sql;
        ASSERT_EQ(answer_code(a), 0) << sql << ": " << a.error()->text;
    }
    for (const Case& k : CASES) {
        if (k.skip_under && strcmp(k.skip_under, GetParam()) == 0) continue;
        ASSERT_TRUE(c.request(k.sql, &a)) << k.sql;
        if (answer_code(a) != 0) {
            ADD_FAILURE() << k.sql << ": " << a.error()->text;
            continue;
        }
        EXPECT_EQ(sorted_rows(a), k.rows) << k.sql;
    }
}

INSTANTIATE_TEST_SUITE_P(Forced, JoinMethods,
                         ::testing::Values("", "sql.path.join_nestloop", "sql.path.join_hash", "sql.path.join_index",
                                           "sql.path.sublink_filter", "sql.path.sublink_hash",
                                           "sql.path.sublink_index"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             std::string n = *i.param ? i.param + strlen("sql.path.") : "cost_choice";
                             return n;
                         });

}  // namespace
