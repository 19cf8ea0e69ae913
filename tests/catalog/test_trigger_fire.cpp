// Which attached triggers of a table fire for one change: enabled, level, event, timing,
// the UPDATE OF test on assigned columns, and a trigger that is not valid.
#include <gtest/gtest.h>

#include <vector>

#include "catalog/seams/schema_objs.h"
#include "catalog/stored_code/trigger.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/init/exec_init.h"
#include "core/containers/list.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"
#include "types/composite/composite.h"
#include "types/registry_setup.h"
#include "types/value.h"

namespace {

// Fires changes at a hand-made table through fire_table_triggers, with the procedure call replaced
// so that running a trigger just records its number. SetUp puts a modified copy of the executor's
// operations behind cons_exec_ops and lends the thread a private value stack. add() attaches
// trigger i together with g_procs[i], and the tests compare g_ran, the numbers in running order,
// with the expected list. g_ran and cons_exec_ops outlive a test, so SetUp clears the first and
// TearDown repoints the second.
std::vector<int> g_ran;
Procedure g_procs[8];
// The number is the distance of p from the start of g_procs, so p must point into that array;
// add() sees to it by giving trigger i the procedure &g_procs[i].
void fake_call(Procedure* p) { g_ran.push_back(int(p - g_procs)); }
void fake_close() {}

struct TriggerFireTest : ::testing::Test {
    ConsExecOps ops{};
    std::vector<OMVar> stack = std::vector<OMVar>(1100);
    void* saved_stack = nullptr;
    int saved_top = 0;
    Trigger trigs[8]{};
    Table table{};

    void SetUp() override {
        ensure_type_registry();
        init_exec_seams();
        // A copy of the installed table keeps the other operations real; just the two entries set
        // below are fakes.
        ops = *cons_exec_ops;
        ops.call_proc = fake_call;
        ops.close_proc_cursors = fake_close;
        cons_exec_ops = &ops;
        saved_stack = _curr_thd->value_stack;
        saved_top = _curr_thd->value_top;
        _curr_thd->value_stack = stack.data();
        _curr_thd->value_top = 0;
        g_ran.clear();
        table.hdr.obj_type = OBJ_TYPE_TABLE;
        table.triggers = nullptr;
    }
    void TearDown() override {
        freeList(table.triggers);
        // ops dies with the fixture, so the global must stop pointing at it before the test object
        // goes.
        cons_exec_ops = &cons_exec_ops_exec;
        _curr_thd->value_stack = saved_stack;
        _curr_thd->value_top = saved_top;
    }
    // An attached, compiled, enabled and valid row trigger.
    Trigger* add(int timing, int events, int level = TRIG_LEVEL_ROW) {
        // The list length is the next free slot, so numbers follow the order of the add() calls.
        // trigs and g_procs have eight entries, which limits a test to eight triggers.
        int i = length(table.triggers);
        Trigger* t = &trigs[i];
        t->name = const_cast<char*>("T");
        t->timing = timing;
        t->events = events;
        t->level = level;
        t->proc = &g_procs[i];
        t->enabled = t->valid = t->compiled = 1;
        table.triggers = lappend(table.triggers, t);
        return t;
    }
};

// The number after each add() is what g_ran records. A row-level INSERT with AFTER timing matches
// 0, 4 and 5, but 4 is disabled, so {0, 5} runs; 3 has the same event and timing and runs only for
// the statement level.
TEST_F(TriggerFireTest, MatchesLevelEventTimingAndEnabledInListOrder) {
    add(TRIG_AFTER, TRIG_INSERT);                        // 0
    add(TRIG_BEFORE, TRIG_INSERT | TRIG_DELETE);         // 1
    add(TRIG_AFTER, TRIG_DELETE);                        // 2
    add(TRIG_AFTER, TRIG_INSERT, TRIG_LEVEL_STMT);       // 3
    add(TRIG_AFTER, TRIG_INSERT)->enabled = 0;           // 4
    add(TRIG_AFTER, TRIG_INSERT | TRIG_UPDATE);          // 5
    Record* n = make_record(2, false);
    struct Case {
        int level, event, timing;
        std::vector<int> fired;
    } cases[] = {
        {TRIG_LEVEL_ROW, TRIG_INSERT, TRIG_RUN_BEFORE, {1}},
        {TRIG_LEVEL_ROW, TRIG_INSERT, TRIG_RUN_AFTER, {0, 5}},
        {TRIG_LEVEL_ROW, TRIG_DELETE, TRIG_RUN_AFTER, {2}},
        {TRIG_LEVEL_STMT, TRIG_INSERT, TRIG_RUN_AFTER, {3}},
        {TRIG_LEVEL_ROW, TRIG_UPDATE, TRIG_RUN_BEFORE, {}},
    };
    for (const Case& c : cases) {
        g_ran.clear();
        EXPECT_FALSE(fire_table_triggers(&table, c.level, c.event, c.timing, n, nullptr, false, nullptr));
        EXPECT_EQ(g_ran, c.fired) << "level " << c.level << " event " << c.event << " timing " << c.timing;
    }
    // Firing must give back whatever it took of the value stack and return to nesting depth zero.
    EXPECT_EQ(_curr_thd->value_top, 0);
    EXPECT_EQ(_curr_thd->trig_depth, 0);
}

TEST_F(TriggerFireTest, UpdateOfNeedsOneOfItsColumnsAssigned) {
    Trigger* t = add(TRIG_BEFORE, TRIG_UPDATE);
    // Column numbers count from zero: 1 is the second column, so the flag set on cols[0] below
    // must not satisfy the list.
    int32_t cols[] = {1};
    t->n_update_of = 1;
    t->update_of = cols;
    Record* n = make_record(3, false);
    Record* o = make_record(3, false);
    n->cols[0].buf_word |= VAR_COL_CHANGED;  // another column assigned
    fire_table_triggers(&table, TRIG_LEVEL_ROW, TRIG_UPDATE, TRIG_RUN_BEFORE, n, o, true, nullptr);
    EXPECT_TRUE(g_ran.empty());
    n->cols[1].buf_word |= VAR_COL_CHANGED;  // assigned, whatever the value
    fire_table_triggers(&table, TRIG_LEVEL_ROW, TRIG_UPDATE, TRIG_RUN_BEFORE, n, o, true, nullptr);
    EXPECT_EQ(g_ran, std::vector<int>{0});
    // without the assigned flags (a foreign-key action's update) the list does not apply
    g_ran.clear();
    n->cols[1].buf_word &= ~VAR_COL_CHANGED;
    fire_table_triggers(&table, TRIG_LEVEL_ROW, TRIG_UPDATE, TRIG_RUN_BEFORE, n, o, false, nullptr);
    EXPECT_EQ(g_ran, std::vector<int>{0});
}

TEST_F(TriggerFireTest, NotValidRaises899OnlyWhenItWouldFire) {
    add(TRIG_AFTER, TRIG_INSERT);
    add(TRIG_AFTER, TRIG_INSERT)->valid = 0;
    add(TRIG_AFTER, TRIG_INSERT);
    Record* n = make_record(1, false);
    // a delete does not reach it
    EXPECT_NO_THROW(fire_table_triggers(&table, TRIG_LEVEL_ROW, TRIG_DELETE, TRIG_RUN_AFTER, nullptr, n, false, nullptr));
    int number = 0;
    try {
        fire_table_triggers(&table, TRIG_LEVEL_ROW, TRIG_INSERT, TRIG_RUN_AFTER, n, nullptr, false, nullptr);
    } catch (const OMEx& e) {
        number = e.number;
    }
    EXPECT_EQ(number, ERR_TRIGGER_INVALID);
    EXPECT_EQ(g_ran, std::vector<int>{0});  // those before it ran; the walk ends there
}

// An empty trigger list and a null table are both accepted and give false.
TEST_F(TriggerFireTest, TableWithoutTriggersRunsNothing) {
    Record* n = make_record(1, false);
    EXPECT_FALSE(fire_table_triggers(&table, TRIG_LEVEL_ROW, TRIG_INSERT, TRIG_RUN_BEFORE, n, nullptr, false, nullptr));
    EXPECT_FALSE(fire_table_triggers(nullptr, TRIG_LEVEL_ROW, TRIG_INSERT, TRIG_RUN_BEFORE, n, nullptr, false, nullptr));
    EXPECT_TRUE(g_ran.empty());
}

}  // namespace
