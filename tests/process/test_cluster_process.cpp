// test_cluster_process.cpp: the cluster setup file at start, against a real server: a
// refused file and a file naming more than one node stop the start with status 3 and a
// SYS_START_ERR event; a file naming only this node runs it, and SHOW CLUSTERS and
// SYS_CLUSTERS show the node as the file gives it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "answer_code.h"
#include "server_session.h"

namespace {

constexpr int STOP_MS = 60000;

std::string setup_file(int max_nodes, const std::string& nodes) {
    return "#MAX_NODES=" + std::to_string(max_nodes) +
           " MASTER_GRPS=1 PROTOCOL='UDP' MSG_PORT_NUM=1 MAX_SEND_WIN=128\n"
           " MSG_HAVE_CRC=0 MERGE_SMALL_MSG=1 MSG_SIZE=2048 TIMEOUT=10000 RPC_WINDOW=8\n"
           " EJE_WINDOW=8 MAX_SHAKE_TIME=0 MY_NID=1 CHECK_RACK=0\n" +
           nodes;
}
const std::string NODE1 = " NID=1 RACK=1 PORTS='127.0.0.1:5600' ROLE='MSQW' LPU=4 STORE_WEIGHT=6 STATE=DETECT;\n";
const std::string NODE2 = " NID=2 RACK=1 PORTS='127.0.0.2:5600' ROLE='MSQW' LPU=4 STORE_WEIGHT=6 STATE=DETECT;\n";

TEST(ClusterProcess, RefusedSetupsStopTheStart) {
    struct Case {
        std::string file, text;
    };
    const Case cases[] = {
        {setup_file(2, NODE1 + NODE2), "cluster.ini names more than one node"},
        {setup_file(1, " NID=1 RACK=1 PORTS='127.0.0.1:5600' ROLE='MSQW' LPU=4 STORE_WEIGHT=0 STATE=DETECT;\n"),
         "cluster.ini node info format error,STORE_WEIGHT must between [1,10]."},
    };
    for (const Case& c : cases) {
        TestInstance inst;
        inst.write_file("SETUP/cluster.ini", c.file);
        ServerProc p(inst, {"-child"});
        EXPECT_EQ(p.wait_exit(STOP_MS), 3) << p.output();
        EXPECT_NE(p.output().find(c.text), std::string::npos) << p.output();
        std::string events = inst.read_file("OMLOG/EVENT.LOG");
        EXPECT_NE(events.find("SYS_START_ERR"), std::string::npos) << events;
        EXPECT_NE(events.find(c.text), std::string::npos) << events;
    }
}

TEST(ClusterProcess, AOneNodeSetupRunsAndShowsItsNode) {
    TestInstance inst;
    inst.write_file("SETUP/cluster.ini", setup_file(1, NODE1));
    std::unique_ptr<ServerProc> proc;
    ASSERT_TRUE(start_server(inst, &proc));
    EXPECT_NE(proc->output().find("This machine cluster id is 1."), std::string::npos) << proc->output();
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(inst), *proc));
    ClientAnswer a;
    ASSERT_TRUE(c.request("show clusters", &a));
    std::vector<std::string> rows = answer_rows(a);
    ASSERT_EQ(rows.size(), 1u) << answer_codes(a) << error_text(a);
    // node, rack, gates, M S Q W, alive, units, weight; the message size after the small-message rule
    EXPECT_EQ(rows[0].rfind("1|1|127.0.0.1:5600|29|2|4|6|", 0), 0u) << rows[0];
    EXPECT_NE(rows[0].find("|23001|4120|"), std::string::npos) << rows[0];
    ASSERT_TRUE(c.request("select node_id, node_ip, node_port, proc_num from sys_clusters", &a));
    rows = answer_rows(a);
    ASSERT_EQ(rows.size(), 1u) << answer_codes(a) << error_text(a);
    EXPECT_EQ(rows[0], "1|127.0.0.1:5600|5600|4");
    // this node's start is stamped at load: its boot time is recent
    ASSERT_TRUE(c.request("select count(*) from sys_clusters where boot_time > '2020-01-01 00:00:00'", &a));
    rows = answer_rows(a);
    ASSERT_EQ(rows.size(), 1u) << answer_codes(a) << error_text(a);
    EXPECT_EQ(rows[0], "1");
}

}  // namespace
