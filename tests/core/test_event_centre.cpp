// test_event_centre.cpp: events are handled one by one in the order reported (directly
// and by the running system maintainer), each kind reaches its handler with its payload,
// a raising handler loses no other event, and the space-error classification.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/mount.h"
#include "core/boot.h"
#include "core/error.h"
#include "core/event_centre.h"
#include "core/event_centre_test_hooks.h"
#include "core/settings.h"
#include "core/thd.h"
#include "core/thd_entry.h"
#include "storage/data_file.h"
#include "storage/tablespace.h"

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
    void SetUp() override {
        init_event_center();
        process_events();  // nothing left from another test
        event_ops = &recording_ops;
        calls.clear();
        raise_on_node_dead = false;
    }
    void TearDown() override {
        process_events();
        event_ops = &event_ops_default;
    }
};

}  // namespace

TEST_F(EventFixture, EveryKindReachesItsHandlerInTheOrderReported) {
    report_node_dead(7);       // the reporter sends the "dying" notice itself (3)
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
        "notice 7 3", "notice 7 4", "dead 7", "block 4 99", "copy 4294967416 1 17", "copy 300 1 18",
        "checkpoint due", "kill 123456789012345",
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

namespace {

struct SpaceFixture : EventFixture {
    std::string dir;
    std::string old_cwd;
    Tablespace ts{};
    DataFile f1{}, f2{};
    int mode = g_ioerr_report_mode;
    void SetUp() override {
        EventFixture::SetUp();
        char tmpl[] = "/tmp/sv-event-XXXXXX";
        dir = mkdtemp(tmpl);
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        std::filesystem::create_directories(dir + "/data");
        FILE* f = fopen((dir + "/data/D2.DBF").c_str(), "w");
        fclose(f);
        add_mount("/DATA", (dir + "/data").c_str());
        f1.path = const_cast<char*>("/DATA/D1.DBF");  // missing: a broken path
        f2.path = const_cast<char*>("/DATA/D2.DBF");
        int chunk_blocks = g_chunk_size / g_blk_size;
        f1.blk_num = chunk_blocks * 2;
        f2.blk_num = chunk_blocks * 2;
        f1.next = &f2;
        ts.files = &f1;
        ts.id = 5;
        all_spaces[5] = &ts;
    }
    void TearDown() override {
        all_spaces[5] = nullptr;
        g_ioerr_report_mode = mode;
        clear_mount_info();
        std::filesystem::current_path(old_cwd);
        std::filesystem::remove_all(dir);
        EventFixture::TearDown();
    }
};

}  // namespace

TEST_F(SpaceFixture, ASpaceErrorFailsTheSpaceOrOneBlockByWhereTheBlockLies) {
    int64_t chunk_blocks = g_chunk_size / g_blk_size;
    int64_t in_f2 = chunk_blocks * 2 + 3;  // past the first chunk, in a file that exists
    struct Case {
        const char* label;
        int space;
        int64_t block;
        int mode;
        bool failed;
        const char* want;  // null: nothing queued
    } cases[] = {
        {"first chunk", 5, 1, 0, false, "space 5 1"},
        {"sound file, later chunk", 5, in_f2, 0, false, nullptr},
        {"report mode on", 5, in_f2, 1, false, nullptr},
        {"broken file path", 5, chunk_blocks + 1, 0, false, nullptr},
        {"past the last file", 5, chunk_blocks * 4, 0, false, ""},
        {"unknown space", 6, 1, 0, false, ""},
        {"space already failed", 5, 1, 0, true, ""},
        {"space out of range", -1, 1, 0, false, ""},
    };
    std::string in_f2_text = std::to_string(in_f2);
    std::string broken_text = std::to_string(chunk_blocks + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        calls.clear();
        g_ioerr_report_mode = c.mode;
        ts.media_err = c.failed;
        report_space_error(c.space, c.block);
        process_events();
        std::string want;
        if (c.want) want = c.want;
        else if (std::string(c.label) == "sound file, later chunk") want = "block 5 " + in_f2_text;
        else if (std::string(c.label) == "report mode on") want = "space 5 " + in_f2_text;
        else want = "space 5 " + broken_text;
        std::vector<std::string> got = recorded();
        if (want.empty()) {
            EXPECT_TRUE(got.empty());
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], want);
        }
    }
}
