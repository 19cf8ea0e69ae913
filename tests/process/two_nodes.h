// two_nodes.h: the cluster setup file of the process tests and two or more servers started
// together on 127.0.0.1, 127.0.0.2, ..., asked one statement at a time.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "answer_code.h"
#include "server_session.h"

inline constexpr int STOP_MS = 60000;

inline std::string setup_file(int max_nodes, const std::string& nodes, int my_nid = 1, int shake_s = 0) {
    return "#MAX_NODES=" + std::to_string(max_nodes) +
           " MASTER_GRPS=1 PROTOCOL='UDP' MSG_PORT_NUM=1 MAX_SEND_WIN=128\n"
           " MSG_HAVE_CRC=0 MERGE_SMALL_MSG=1 MSG_SIZE=2048 TIMEOUT=10000 RPC_WINDOW=8\n"
           " EJE_WINDOW=8 MAX_SHAKE_TIME=" +
           std::to_string(shake_s) + " MY_NID=" + std::to_string(my_nid) + " CHECK_RACK=0\n" + nodes;
}
// N nodes on 127.0.0.1, 127.0.0.2, ... with one message port, commits written through and
// a node found dead after 5 missed beats; node i has roles[i - 1] (all of them masters,
// storage, query and worker nodes when not given). All start together (the first start
// makes the system database on the catalog master, the others wait for it).
template <int N>
struct LoopNodes {
    TestInstance inst[N];
    std::unique_ptr<ServerProc> proc[N];
    explicit LoopNodes(int msg_port, std::vector<std::string> roles = {}) {
        const std::string p = std::to_string(msg_port);
        roles.resize(N);
        std::string nodes;
        for (int i = 0; i < N; i++)
            nodes += " NID=" + std::to_string(i + 1) + " RACK=1 PORTS='127.0.0." + std::to_string(i + 1) + ":" + p +
                     "' ROLE='" + (roles[size_t(i)].empty() ? "MSQW" : roles[size_t(i)]) +
                     "' LPU=4 STORE_WEIGHT=6 STATE=DETECT;\n";
        for (int i = 0; i < N; i++) {
            inst[i].write_file("SETUP/sarvik.ini", "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                                                   "    def_undo_space_size = 64;\r\n    size_per_chunk = 1;\r\n"
                                                   "    strictly_commit = true;\r\n    node_dead_delay = 5;\r\n");
            inst[i].write_file("SETUP/cluster.ini", setup_file(N, nodes, i + 1, 120));
        }
    }
    ::testing::AssertionResult start() {
        for (int i = 0; i < N; i++) proc[i] = std::make_unique<ServerProc>(inst[i], std::vector<std::string>{"-child"});
        for (int i = 0; i < N; i++)
            if (!proc[i]->wait_output("Listening at port " + std::to_string(inst[i].port()), 300000)) {
                auto failed = ::testing::AssertionFailure() << "node " << i + 1 << " did not listen:";
                for (int j = 0; j < N; j++) failed << "\n---- node " << j + 1 << "\n" << proc[j]->output();
                return failed;
            }
        return ::testing::AssertionSuccess();
    }
    // The rows of one statement on node i (from 1), or the error as "error <code>".
    std::vector<std::string> ask(int i, const std::string& sql) {
        SvClient c;
        ClientLogin how = login_of(inst[i - 1]);
        how.timeout_ms = 120000;
        EXPECT_TRUE(log_in(c, how, *proc[i - 1]));
        ClientAnswer a;
        EXPECT_TRUE(c.request(sql, &a)) << sql;
        if (answer_code(a)) return {"error " + std::to_string(answer_code(a))};
        return answer_rows(a);
    }
};

struct TwoNodes : LoopNodes<2> {
    explicit TwoNodes(int msg_port) : LoopNodes<2>(msg_port) {}
};
