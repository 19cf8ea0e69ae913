// test_checkpoint.cpp: the checkpoint ring, the smooth and the forced checkpoint on a
// running redo log, and the maintainer answering the redo barrier.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/threads/thd_entry.h"
#include "redo_fixture.h"
#include "txn/recovery/checkpoint.h"
#include "txn/recovery/checkpoint_test_hooks.h"
#include "txn/storage_seam.h"

namespace {

struct ChkptTest : RedoTest {
    void start() override {
        create_redo_log();
        init_checkpoint();
        test_chkpt_minute_shift = 0;
        test_chkpt_stop = false;
    }
    void TearDown() override {
        test_chkpt_minute_shift = 0;
        xlog_on_barrier = nullptr;
        RedoTest::TearDown();
    }
    std::string log_text(const char* name) {
        std::ifstream f(root + "/OMLOG/" + name);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static int count_of(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    }
    void put_items(int n) {
        for (int i = 0; i < n; i++) {
            auto it = make_item(1000, uint32_t(i));
            reg_redo_item(it.data(), 1000);
        }
    }
};

TEST(ChkptClock, AWrappedClockCountsAsLater) {
    struct Case {
        uint32_t y, x;
        bool later;
    } cases[] = {
        {5, 0xFFFFFFF0u, true},  // wrapped past 2^32
        {0xFFFFFFF0u, 5, false}, {100, 99, true}, {99, 100, false}, {7, 7, false},
    };
    for (const Case& c : cases) EXPECT_EQ(chkpt_clock_later(c.y, c.x), c.later) << c.y << " vs " << c.x;
}

TEST_F(ChkptTest, ForcedCheckpointMovesToThePutPositionOnceAndIdleWritesNothing) {
    put_items(20);
    uint64_t put = xlog_put_pos();
    forcibly_checkpoint(true);
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, put);
    EXPECT_EQ(xlog_chkpt_pos(), put);
    EXPECT_GE(xlog_wrt_pos(), put);  // the log was flushed before the position was saved
    std::string events = log_text("EVENT.LOG");
    EXPECT_EQ(count_of(events, "CKPT"), 1) << events;
    EXPECT_NE(events.find("Checkpoint(" + std::to_string(put) + ")"), std::string::npos) << events;

    // Idle: CHKPT_XPOS already equals the put position.
    forcibly_checkpoint(true);
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, put);
    EXPECT_EQ(count_of(log_text("EVENT.LOG"), "CKPT"), 1);
}

// Before the storage installs its services, a checkpoint is refused with ERR_NO_SUPPORT and the
// saved position stays where it was: nothing claims blocks were written that were not.
TEST_F(ChkptTest, ACheckpointBeforeTheStorageIsUpIsRefusedAndKeepsThePosition) {
    put_items(5);
    uint64_t before = g_ctl_var.CHKPT_XPOS, ring = xlog_chkpt_pos();
    const TxnStorageOps* installed = txn_storage_ops;
    txn_storage_ops = &txn_storage_ops_default;
    OMEx e = redo_catch([] { forcibly_checkpoint(true); });
    txn_storage_ops = installed;
    EXPECT_EQ(e.level, ERR_LVL_ERROR);
    EXPECT_EQ(e.number, ERR_NO_SUPPORT);
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, before);
    EXPECT_EQ(xlog_chkpt_pos(), ring);
    clear_error_slot();
}

// The cluster's part as the transport would run it: the calls it got and what it raises.
int cluster_calls = 0;
int cluster_raises = 0;  // level of the error it raises (0: none)
void fake_checkpoint_all() {
    cluster_calls++;
    if (cluster_raises) om_raise2(cluster_raises, ERR_NODE_FAILED);
}
const ChkptClusterOps fake_cluster_chkpt = {fake_checkpoint_all};

TEST_F(ChkptTest, TheSystemCheckpointIsThisNodesAloneAndEveryNodesOnACluster) {
    put_items(5);
    sys_checkpoint();  // one node: its own, at once
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, xlog_put_pos());

    const int saved_max = max_node_num;
    max_node_num = 2;
    put_items(5);
    // Without the transport the cluster's part refuses: after the tries, this node
    // checkpoints its own part and the caller goes on.
    sys_checkpoint();
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, xlog_put_pos());
    chkpt_cluster_ops = &fake_cluster_chkpt;
    struct Case {
        int raises;
        bool passes;     // the caller sees the error
        int calls;       // cluster calls made
        bool own_chkpt;  // this node checkpointed itself after them
    } cases[] = {{0, false, 1, false}, {ERR_LVL_ERROR, false, 3, true}, {ERR_LVL_DLOCK, true, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raises);
        put_items(3);
        const uint64_t before = g_ctl_var.CHKPT_XPOS;
        cluster_calls = 0;
        cluster_raises = c.raises;
        bool raised = false;
        try {
            sys_checkpoint();
        } catch (OMEx& e) {
            raised = true;
            EXPECT_EQ(e.number, ERR_NODE_FAILED);
        }
        EXPECT_EQ(raised, c.passes);
        EXPECT_EQ(cluster_calls, c.calls);
        // otherwise the checkpoints are the nodes' own, run by the call
        EXPECT_EQ(g_ctl_var.CHKPT_XPOS, c.own_chkpt ? xlog_put_pos() : before);
        if (c.raises == ERR_LVL_ERROR) {
            EXPECT_EQ(_curr_thd->err_no, 0);  // the dropped error leaves no trace behind
        }
    }
    chkpt_cluster_ops = &chkpt_cluster_ops_default;
    max_node_num = saved_max;
    clear_error_slot();
}

TEST_F(ChkptTest, AFullRingMakesNoSlotAndTraces) {
    // max - min + 2 >= 720 is full: 718 slots fit.
    for (int i = 0; i < 718; i++) create_checkpoint();
    EXPECT_EQ(max_chk_no.load(), 719u);
    EXPECT_EQ(log_text("TRACE.LOG").find("Create delay checkpoint item failure for wrapped"), std::string::npos);
    create_checkpoint();
    EXPECT_EQ(max_chk_no.load(), 719u);
    EXPECT_NE(log_text("TRACE.LOG").find("Create delay checkpoint item failure for wrapped"), std::string::npos);
    // A full checkpoint empties the ring; slots are made again.
    put_items(1);
    forcibly_checkpoint(true);
    EXPECT_EQ(min_chk_no.load(), max_chk_no.load());
    create_checkpoint();
    EXPECT_EQ(max_chk_no.load(), 720u);
}

TEST_F(ChkptTest, TheSmoothCheckpointTakesOnlySlotsOldEnough) {
    g_chkpt_delay = 15;
    put_items(5);
    uint64_t first = xlog_put_pos();
    create_checkpoint();
    put_items(5);
    uint64_t second = xlog_put_pos();
    create_checkpoint();
    put_items(5);

    smoothly_checkpoint();  // no slot is 15 minutes old
    EXPECT_NE(g_ctl_var.CHKPT_XPOS, first);
    EXPECT_EQ(log_text("EVENT.LOG").find("CKPT1"), std::string::npos);

    test_chkpt_minute_shift = 15;
    smoothly_checkpoint();
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, second);  // both slots aged: the newer one's position
    EXPECT_EQ(xlog_chkpt_pos(), second);
    EXPECT_EQ(min_chk_no.load(), max_chk_no.load());
    EXPECT_NE(log_text("EVENT.LOG").find("CKPT1"), std::string::npos);
}

// A commit in flight (from just before its commit record until its undo head reset is
// logged) holds every checkpoint at or below the put position it started at: recovery
// must replay its commit record whenever the head block saved with the checkpoint may
// still name the transaction. Once it leaves, the position moves on.
TEST_F(ChkptTest, ACommitInFlightHoldsTheCheckpointAtItsStartUntilItsHeadResetIsLogged) {
    g_chkpt_delay = 15;
    put_items(5);
    uint64_t start = xlog_put_pos();
    std::optional<CommitInFlight> flight(std::in_place);
    put_items(3);  // the commit record and whatever other threads put meanwhile
    forcibly_checkpoint(true);
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, start);
    EXPECT_EQ(xlog_chkpt_pos(), start);
    {
        // A later commit neither lowers nor frees the position; the oldest one bounds it.
        CommitInFlight later;
        put_items(2);
        forcibly_checkpoint(true);
        EXPECT_EQ(g_ctl_var.CHKPT_XPOS, start);
    }
    // The smooth checkpoint, and the forced catch-up when the log needs room, likewise.
    create_checkpoint();
    put_items(2);
    test_chkpt_minute_shift = 15;
    smoothly_checkpoint();
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, start);
    // Filled close to the end the held position leaves room for (no put waits here).
    while (xlog_put_pos() + 4000 < (start / TEST_FILE + 2) * TEST_FILE) put_items(1);
    forcibly_checkpoint(false);
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, start);

    put_items(1);  // the head reset
    flight.reset();
    uint64_t put = xlog_put_pos();
    forcibly_checkpoint(true);
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, put);
    EXPECT_EQ(xlog_chkpt_pos(), put);
    EXPECT_EQ(commit_flight_bound(put), put);
}

// A full checkpoint covers everything logged before it was called, which DDL and loads
// that write rows without redo count on: a commit in flight on another thread that began
// earlier is waited for rather than holding the position before the caller's items. The
// caller's own flight cannot be waited for: the position stays held and the CHECKPOINT
// statement's form answers it.
TEST_F(ChkptTest, AFullCheckpointWaitsForOlderCommitsInFlightOfOtherThreads) {
    put_items(5);
    static std::atomic<bool> entered, may_leave;
    entered = may_leave = false;
    std::thread committer([&] {
        CommitInFlight flight;
        put_items(1);  // the commit record
        entered = true;
        while (!may_leave.load()) std::this_thread::yield();
        put_items(1);  // the head reset
    });
    while (!entered.load()) std::this_thread::yield();
    put_items(3);  // the rows' items of the caller
    uint64_t called_at = xlog_put_pos();
    // the commit leaves only once the checkpoint waits for it
    test_chkpt_older_flight_wait = [] { may_leave = true; };
    forcibly_checkpoint(true);
    test_chkpt_older_flight_wait = nullptr;
    may_leave = true;
    committer.join();
    EXPECT_GE(g_ctl_var.CHKPT_XPOS, called_at);
    EXPECT_GE(xlog_chkpt_pos(), called_at);

    uint64_t start = xlog_put_pos();
    {
        CommitInFlight own;
        put_items(2);
        OMEx e = redo_catch([] { local_checkpoint(); });
        EXPECT_EQ(e.number, ERR_IO_FAILED);
        EXPECT_EQ(g_ctl_var.CHKPT_XPOS, start);
        clear_error_slot();
    }
    EXPECT_NE(log_text("TRACE.LOG").find("held before"), std::string::npos);
}

// A commit that leaves after a checkpoint read the put position, but before the
// checkpoint looked at the commits in flight, may dirty its head block (the reset is
// logged first, applied after) only after the clock the checkpoint writes buffers up to:
// the position must still be held at the commit's start, read at the same moment as the
// put position. Likewise a slot made while a commit is in flight keeps its start.
TEST_F(ChkptTest, ACommitLeavingWhileACheckpointRunsStillHoldsItsPosition) {
    g_chkpt_delay = 15;
    put_items(5);
    uint64_t start = xlog_put_pos();
    static std::optional<CommitInFlight> flight;
    flight.emplace();
    put_items(3);  // the commit record and the head reset
    test_chkpt_after_put = [] { flight.reset(); };
    forcibly_checkpoint(true);
    test_chkpt_after_put = nullptr;
    EXPECT_FALSE(flight.has_value());
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, start);
    EXPECT_EQ(xlog_chkpt_pos(), start);

    // A slot made while a commit was in flight, consumed after it left.
    flight.emplace();
    uint64_t second = xlog_put_pos();
    put_items(3);
    create_checkpoint();
    flight.reset();
    put_items(2);
    test_chkpt_minute_shift = 15;
    smoothly_checkpoint();
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, second);

    // Nothing in flight: the position moves to the put position.
    uint64_t put = xlog_put_pos();
    forcibly_checkpoint(true);
    EXPECT_EQ(g_ctl_var.CHKPT_XPOS, put);
}

TEST_F(ChkptTest, TheMaintainerKeepsTheLogWithinTwoFilesOfTheCheckpoint) {
    g_chkpt_delay = 15;
    std::thread maint([] {
        thd_create(THD_CHKPT_MAINT, 64 * 1024, true);
        chkpt_maint_daem();
        thd_destroy(_curr_thd);
    });
    std::atomic<bool> done{false};
    std::atomic<bool> lapped{false};
    std::thread watch([&] {
        while (!done) {
            // The put position first: the checkpoint only moves forwards.
            uint64_t put = xlog_put_pos();
            uint64_t c = xlog_chkpt_pos();
            if (put > (c / TEST_FILE + 2) * TEST_FILE) lapped = true;
            usleep(200);
        }
    });
    // A long stream of changes: 12 redo files' worth.
    uint64_t target = 12 * TEST_FILE;
    while (xlog_put_pos() < target) put_items(10);
    done = true;
    watch.join();
    test_chkpt_stop = true;
    maint.join();
    EXPECT_FALSE(lapped.load());
    EXPECT_GE(g_ctl_var.CHKPT_XPOS, target - 2 * TEST_FILE);
    EXPECT_NE(log_text("EVENT.LOG").find("CKPT"), std::string::npos);
}

}  // namespace
