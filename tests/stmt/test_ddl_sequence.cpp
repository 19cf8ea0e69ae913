// test_ddl_sequence.cpp: CREATE and ALTER SEQUENCE through run_command on a real
// catalog: the option list sorted (repeated and conflicting options refused before the
// catalog is touched, NOCACHE as "1"), the reserved "$" names, qualified names, the
// privilege of an ordinary user, and the change-capture record of a captured schema.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/schema_objects/sequence.h"
#include "catalog/security/security_test_hooks.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "ddl_fixture.h"

namespace {

std::vector<std::string> g_modi;
// Stands in for modi_send_ddl and notes each call as "kind,schema,type", so an empty list means no
// change record was sent.
void fake_modi_ddl(int kind, int, int schema, int type, int, const char*) {
    g_modi.push_back(std::to_string(kind) + "," + std::to_string(schema) + "," + std::to_string(type));
}

// chg is a member because table_chg_ops points at it for the whole test. It begins as a copy of
// the defaults, so only the sending of change records is replaced.
struct DdlSeqTest : DdlCataTest {
    TableChgOps chg{};
    void start() override {
        DdlCataTest::start();
        g_modi.clear();
        chg = table_chg_ops_default;
        chg.modi_send_ddl = fake_modi_ddl;
        table_chg_ops = &chg;
    }
    // The global pointer must leave chg before the fixture is destroyed, and grants made by
    // test_auth_grant() are cleared so that they do not help a later test.
    void TearDown() override {
        table_chg_ops = &table_chg_ops_default;
        test_auth_clear();
        DdlCataTest::TearDown();
    }
    // Reads one integer column of the sequence with that name, in whatever schema it lies. The
    // value -999 stands for a missing row, which the expected values here do not use.
    static int64_t col(const char* name, const char* c) {
        OMVar k = text(name);
        CScan s(DB, tab(SYSTAB_SEQUENCES), "SEQ_NAME", &k, false);
        int64_t v = s.begin() && s.next() ? get_field_i8(&s, c) : -999;
        var_clear(&k);
        return v;
    }
    // Counts the rows of all sequences; no key is given, so the scan covers the whole table.
    static int seq_rows() {
        CScan s(DB, tab(SYSTAB_SEQUENCES), nullptr, nullptr, false);
        s.begin();
        return s.row_count();
    }
    // SeqOption items as the parser makes them.
    static List* options(std::initializer_list<std::pair<int, const char*>> items) {
        List* l = nullptr;
        for (auto& [code, value] : items) {
            // Each option and its text come from the current memory context, so nothing is freed
            // here. A null value marks an option that is a bare flag.
            auto* o = static_cast<SeqOption*>(mc_alloc0(curr_mem(), sizeof(SeqOption)));
            o->code = uint8_t(code);
            o->value = value ? mc_strdup(curr_mem(), value) : nullptr;
            l = lappend(l, o);
        }
        return l;
    }
};

}  // namespace

TEST_F(DdlSeqTest, RepeatedOrConflictingOptionsAreRefusedNamingTheirGroup) {
    struct Case {
        const char* sql;
        int error;
        const char* group;
    };
    // ERR_SEQ_7017 is for one option given twice, even with the same value, as in "start with 1
    // start with 1". ERR_SEQ_7016 is for two options of a pair that exclude each other, in either
    // order.
    const Case cases[] = {
        {"create sequence q increment by 1 increment by 2", ERR_SEQ_7017, "INCREMENT BY"},
        {"create sequence q start with 1 start with 1", ERR_SEQ_7017, "START WITH"},
        {"create sequence q maxvalue 10 nomaxvalue", ERR_SEQ_7016, "MAXVALUE/NOMAXVALUE"},
        {"create sequence q nominvalue minvalue 1", ERR_SEQ_7016, "MINVALUE/NOMINVALUE"},
        {"create sequence q cycle nocycle", ERR_SEQ_7016, "CYCLE/NOCYCLE"},
        {"create sequence q no cycle cycle", ERR_SEQ_7016, "CYCLE/NOCYCLE"},
        {"create sequence q cache 5 nocache", ERR_SEQ_7016, "CACHE/NOCACHE"},
        {"create sequence q order noorder", ERR_SEQ_7016, "ORDER/NOORDER"},
        {"alter sequence q increment by 1 increment by 1", ERR_SEQ_7017, "INCREMENT BY"},
    };
    // Q exists before the cases run. The CREATE cases still report the option error and not that
    // the name is taken, which shows that the options are checked first.
    committed([&] { EXPECT_EQ(run("create sequence q"), 0); });
    const int before = seq_rows();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(run(c.sql), c.error);
        EXPECT_NE(strstr(_curr_thd->err_text, c.group), nullptr) << _curr_thd->err_text;
    }
    EXPECT_EQ(seq_rows(), before);
}

TEST_F(DdlSeqTest, SplittingFillsTheOptionTextsAndFlags) {
    SeqProp p{};
    // Codes 1, 4, 6 and 10 carry the texts for increment, minimum, start and cache. The bare codes
    // 3, 7 and 12 account for no_max 1, cycle 1 and order 2. Codes 0 and 13 match no option and
    // leave p alone.
    seq_split_option(options({{1, "5"}, {3, nullptr}, {4, "2"}, {6, "9"}, {7, nullptr}, {10, "1"}, {12, nullptr},
                              {0, "skipped"}, {13, "skipped"}}),
                     &p);
    EXPECT_STREQ(p.increment, "5");
    EXPECT_STREQ(p.min_value, "2");
    // Fields whose option is absent keep the zero state of p, so a null text means "not given"
    // here.
    EXPECT_EQ(p.max_value, nullptr);
    EXPECT_EQ(p.no_max, 1);
    EXPECT_EQ(p.no_min, 0);
    EXPECT_STREQ(p.start, "9");
    EXPECT_EQ(p.cycle, 1);
    EXPECT_STREQ(p.cache, "1");
    EXPECT_EQ(p.order, 2);
}

TEST_F(DdlSeqTest, CreateAndAlterThroughTheDispatcher) {
    EXPECT_EQ(run("create sequence s2.q2 increment by 3 start with 7 nocache comment 'x'"), 0);
    // Before the first draw CURR_VAL holds the start value, 7.
    EXPECT_EQ(col("Q2", "CURR_VAL"), 7);
    EXPECT_EQ(col("Q2", "STEP_VAL"), 3);
    // NOCACHE is stored as a cache of 1, not 0; an explicit "cache 0" is refused further down.
    EXPECT_EQ(col("Q2", "CACHE_VAL"), 1);
    EXPECT_EQ(run("create sequence ignored.s2.q3"), 0);
    // Of a three-part name the first part is dropped without a check: "ignored.s2.q3" lands in
    // schema 200.
    EXPECT_EQ(col("Q3", "SCHEMA_ID"), 200);
    EXPECT_EQ(run("alter sequence s2.q2 increment by 5 maxvalue 100 cycle cache 2"), 0);
    EXPECT_EQ(col("Q2", "STEP_VAL"), 5);
    EXPECT_EQ(col("Q2", "MAX_VAL"), 100);
    EXPECT_EQ(col("Q2", "IS_CYCLE"), 1);
    EXPECT_EQ(col("Q2", "CACHE_VAL"), 2);
    EXPECT_TRUE(g_modi.empty()) << "nothing is captured unless the schema or database is registered";

    struct Case {
        const char* sql;
        int error;
    };
    // The "$" rule applies to the last part of the name, with or without a schema before it. Three
    // parts are accepted above, four are not.
    const Case cases[] = {
        {"create sequence $q", ERR_SEQ_NAME},
        {"create sequence s2.$q", ERR_SEQ_NAME},
        {"create sequence nope.q", ERR_SCHEMA_NOT_EXIST},
        {"create sequence a.b.c.d", ERR_OBJ_NAME_ERR},
        {"create sequence s2.q2", ERR_OBJ_EXIST},
        {"alter sequence nope start with 1", ERR_SEQ_NO_EXIST},
        {"create sequence q4 cache 0", ERR_DATA_LEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(run(c.sql), c.error);
    }
}

TEST_F(DdlSeqTest, AnOrdinaryUserNeedsTheRight) {
    constexpr int USER = 30;
    // The user is set on the thread and on the session, so that both agree on who runs the
    // statement.
    _curr_thd->user_id = USER;
    fs.dbc.curr_user_id = USER;
    EXPECT_EQ(run("create sequence s2.mine"), ERR_NO_AUTH);
    test_auth_grant(DB, USER, 0, SEQ_TYPE, 10);  // CREATE of sequences in the database
    EXPECT_EQ(run("create sequence s2.mine"), 0);
    // A sequence made without options starts at 1.
    EXPECT_EQ(col("MINE", "CURR_VAL"), 1);
    // The teardown then runs as user 1 again.
    _curr_thd->user_id = 1;
    fs.dbc.curr_user_id = 1;
}
