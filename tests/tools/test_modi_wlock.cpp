// test_modi_wlock.cpp: pausing and resuming change sending through the many-node calls
// 53, 54 and 55 on this node, served by the write-lock thread: the pause returns only
// once the send lock is held, a second pause is refused on the node instead of freezing
// the thread (and not reported to the caller), only the pausing node's resume frees the
// lock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "catalog/table_ddl/table_rows_chg.h"
#include "cluster/calls/remote_call.h"
#include "cluster/cluster_init.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/udp_fixture.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/threads/task_pool_test_hooks.h"
#include "core/base/thd.h"
#include "storage/table/table_row_seam.h"
#include "tools/modi_send.h"
#include "tools/modi_wlock.h"
#include "tools/tools_init.h"
#include "txn/trans.h"

namespace {

struct Wlock : UdpTest {
    int saved_grp = g_task_sched_grp, saved_tcp = g_tcp_thd_num, saved_thd = g_task_thd_num;
    const RowRoadOps* saved_road = row_road_ops;
    const TableChgOps* saved_chg = table_chg_ops;
    const TransModiOps* saved_trans = trans_modi_ops;
    void SetUp() override {
        UdpTest::SetUp();
        clu_nodes[1].bits |= NODE_CLIENTS;
        g_task_sched_grp = 2;
        g_tcp_thd_num = 1;
        g_task_thd_num = 2;
        init_task_pool();
        for (int i = 0; i < 400 && task_idle_num.load() < 2; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        install_msg_seams();
        install_call_handlers();
        init_modi_sender();
        init_modi_wlock_mgr();
    }
    void TearDown() override {
        test_task_pool_stop();
        for (int t = 42; t <= 47; t++) msg_set_handler(t, nullptr);
        for (int t = 60; t <= 62; t++) msg_set_handler(t, nullptr);
        row_road_ops = saved_road;
        table_chg_ops = saved_chg;
        trans_modi_ops = saved_trans;
        g_task_sched_grp = saved_grp;
        g_tcp_thd_num = saved_tcp;
        g_task_thd_num = saved_thd;
        UdpTest::TearDown();
    }
    static bool sending_free() {
        if (pthread_rwlock_tryrdlock(&modi_send_lock) != 0) return false;
        pthread_rwlock_unlock(&modi_send_lock);
        return true;
    }
};

TEST_F(Wlock, PauseHoldsTheSendLockUntilResume) {
    std::thread t([] {
        Thd* thd = thd_create(20, 64 * 1024, true);
        rmc_flush_modi_msgs();
        rmc_pause_modi_send();
        EXPECT_EQ(req_pause_nid, 1);
        EXPECT_FALSE(sending_free()) << "the pause answers once the lock is held";
        // a second pause is refused on the node (the thread lives on); the gather node's
        // start is not stopped by it: nothing is raised
        rmc_pause_modi_send();
        EXPECT_EQ(thd->err_no, 0);
        EXPECT_EQ(req_pause_nid, 1);
        EXPECT_FALSE(sending_free());
        // a resume from another gather node does not end the pause
        resume_modi_send(2);
        EXPECT_EQ(req_pause_nid, 1);
        EXPECT_FALSE(sending_free());
        rmc_resume_modi_send();
        EXPECT_EQ(req_pause_nid, 0);
        EXPECT_TRUE(sending_free());
        thd_destroy(thd);
    });
    t.join();
}

}  // namespace
