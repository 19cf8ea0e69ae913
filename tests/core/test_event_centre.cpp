// test_event_centre.cpp: events are handled one by one in the order reported (directly
// and by the running system maintainer), each kind reaches its handler with its payload,
// a raising handler loses no other event, and before the boot installs the handlers
// each event is refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/console/exit.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/threads/event_centre_test_hooks.h"
#include "core/threads/maint_thds.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"

namespace {

std::mutex calls_mutex;
std::vector<std::string> calls;
bool raise_on_node_dead = false;

void record(const std::string& s) {
    std::lock_guard<std::mutex> g(calls_mutex);
    calls.push_back(s);
}

std::vector<std::string> recorded() {
    std::lock_guard<std::mutex> g(calls_mutex);
    return calls;
}

const EventOps recording_ops = {
    [](int node, int state) { record("notice " + std::to_string(node) + " " + std::to_string(state)); },
    [](int node) {
        record("dead " + std::to_string(node));
        if (raise_on_node_dead) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    },
    [](int space, int64_t block) { record("space " + std::to_string(space) + " " + std::to_string(block)); },
    [](int64_t g, int node, int s) {
        record("copy " + std::to_string(g) + " " + std::to_string(node) + " " + std::to_string(s));
    },
    [](bool now) { record(now ? "checkpoint now" : "checkpoint due"); },
    [](int64_t id) { record("kill " + std::to_string(id)); },
    [](int space, int64_t block) { record("block " + std::to_string(space) + " " + std::to_string(block)); },
    []() { record("resend"); },
};

struct EventFixture : ::testing::Test {
    const EventOps* saved_ops = event_ops;
    void SetUp() override {
        init_event_center();
        event_ops = &recording_ops;
        process_events();  // nothing left from another test
        calls.clear();
        raise_on_node_dead = false;
    }
    void TearDown() override {
        process_events();
        event_ops = saved_ops;
    }
};

}  // namespace

TEST_F(EventFixture, EveryKindReachesItsHandlerInTheOrderReported) {
    report_node_dead(7);  // the reporter sends the "dying" notice itself (3)
    report_block_error(4, 99);
    report_store_error((int64_t(1) << 32) | 120, 17, 5);
    report_dsync_error(300, 18, 1, 2);
    report_xlog_rewind();
    report_old_trans(123456789012345);
    EXPECT_EQ(test_event_queue_len(), 6);
    std::vector<std::string> before = recorded();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0], "notice 7 3");
    process_events();
    EXPECT_EQ(test_event_queue_len(), 0);
    std::vector<std::string> want = {
        "notice 7 3",           "notice 7 4",    "dead 7",         "block 4 99",
        "copy 4294967416 1 17", "copy 300 1 18", "checkpoint due", "kill 123456789012345",
    };
    EXPECT_EQ(recorded(), want);
}

TEST_F(EventFixture, AHandlerThatRaisesLosesNoOtherEvent) {
    raise_on_node_dead = true;
    report_xlog_rewind();
    report_node_dead(2);
    report_old_trans(5);
    try {
        process_events();
        ADD_FAILURE() << "the handler's error reaches the caller";
    } catch (const OMEx& e) {
        EXPECT_EQ(e.number, ERR_NO_SUPPORT);
    }
    EXPECT_EQ(test_event_queue_len(), 1);  // the raising event was taken and freed
    process_events();
    std::vector<std::string> want = {"notice 2 3", "checkpoint due", "notice 2 4", "dead 2", "kill 5"};
    EXPECT_EQ(recorded(), want);
}

TEST_F(EventFixture, TheSystemMaintainerHandlesReportsInOrderInOneWakeUp) {
    int saved_state = sys_state;
    sys_state = 1;  // the maintainer waits for the services to run
    test_stop_sys_maint(false);
    make_sys_maint_thd();
    usleep(50 * 1000);
    report_old_trans(1);
    report_old_trans(2);
    report_old_trans(3);
    bool done = false;
    for (int i = 0; i < 200 && !done; i++) {
        usleep(10 * 1000);
        done = test_event_queue_len() == 0 && recorded().size() >= 3;
    }
    test_stop_sys_maint(true);
    ASSERT_TRUE(done);
    std::vector<std::string> got = recorded();
    got.erase(std::remove(got.begin(), got.end(), "resend"), got.end());
    std::vector<std::string> want = {"kill 1", "kill 2", "kill 3"};
    EXPECT_EQ(got, want);
    usleep(1200 * 1000);  // the thread sees the stop after its wait and ends
    sys_state = saved_state;
}

TEST_F(EventFixture, BeforeTheBootInstallsTheHandlersEveryEventIsRefused) {
    event_ops = &event_ops_default;
    report_block_error(4, 99);
    report_space_failed(4, 1);
    report_xlog_rewind();
    int refused = 0;
    while (test_event_queue_len() > 0) {
        try {
            process_events();
        } catch (const OMEx& e) {
            EXPECT_EQ(e.level, ERR_LVL_ERROR);
            EXPECT_EQ(e.number, ERR_NO_SUPPORT);
            refused++;
        }
    }
    EXPECT_EQ(refused, 3);  // each event refused and freed, none lost to another's error
    // A dead node cannot even be announced; the resend counters are simply not there.
    try {
        report_node_dead(3);
        ADD_FAILURE() << "the dying notice is refused";
    } catch (const OMEx& e) {
        EXPECT_EQ(e.number, ERR_NO_SUPPORT);
    }
    EXPECT_EQ(test_event_queue_len(), 0);
    event_ops_default.print_resend_num();
    EXPECT_TRUE(recorded().empty());
}
