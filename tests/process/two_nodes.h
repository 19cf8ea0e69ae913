// two_nodes.h: the cluster setup file of the process tests and two or more servers started
// together on 127.0.0.1, 127.0.0.2, ..., asked one statement at a time.
#pragma once
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "answer_code.h"
#include "server_session.h"

inline constexpr int STOP_MS = 60000;

using Rows = std::vector<std::string>;

// The fields of a row of "a|b|c".
inline std::vector<std::string> fields(const std::string& row) {
    std::vector<std::string> f;
    for (size_t at = 0, bar;; at = bar + 1) {
        bar = row.find('|', at);
        f.push_back(row.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos) return f;
    }
}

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
    std::string nodes;  // the node entries of the cluster setup
    std::vector<std::string> env;  // "NAME=value" entries every start adds (fault points)
    explicit LoopNodes(int msg_port, std::vector<std::string> roles = {}) {
        const std::string p = std::to_string(msg_port);
        roles.resize(N);
        for (int i = 0; i < N; i++)
            nodes += " NID=" + std::to_string(i + 1) + " RACK=1 PORTS='127.0.0." + std::to_string(i + 1) + ":" + p +
                     "' ROLE='" + (roles[size_t(i)].empty() ? "MSQW" : roles[size_t(i)]) +
                     "' LPU=4 STORE_WEIGHT=6 STATE=DETECT;\n";
        for (int i = 0; i < N; i++) {
            inst[i].write_file("SETUP/sarvik.ini", "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                                                   "    def_undo_space_size = 64;\r\n    size_per_chunk = 1;\r\n"
                                                   "    def_redo_file_size = 32;\r\n"
                                                   "    strictly_commit = true;\r\n    node_dead_delay = 5;\r\n");
            inst[i].write_file("SETUP/cluster.ini", setup_file(N, nodes, i + 1, 120));
        }
    }
    // Every node started, then waited for until it listens.
    ::testing::AssertionResult start() {
        for (int i = 0; i < N; i++) proc[i] = std::make_unique<ServerProc>(inst[i], std::vector<std::string>{"-child"}, env);
        return wait_listening(0, N);
    }
    // Node i's (from 1) cluster setup written again with shake_s handshake attempts.
    void set_shake_time(int i, int shake_s) {
        inst[i - 1].write_file("SETUP/cluster.ini", setup_file(N, nodes, i, shake_s));
    }
    // Node i (from 1) started again alone, into the running cluster, and waited for.
    ::testing::AssertionResult restart(int i) {
        proc[i - 1] = std::make_unique<ServerProc>(inst[i - 1], std::vector<std::string>{"-child"}, env);
        return wait_listening(i - 1, i);
    }
    // Nodes first..last (from 1) started again together, into whatever runs, and waited for.
    ::testing::AssertionResult restart_together(int first, int last) {
        for (int i = first; i <= last; i++)
            proc[i - 1] = std::make_unique<ServerProc>(inst[i - 1], std::vector<std::string>{"-child"}, env);
        return wait_listening(first - 1, last);
    }
    // A session of its own on node i (from 1), for a test that holds it over several requests.
    ::testing::AssertionResult log_in_node(int i, SvClient& c) {
        ClientLogin how = login_of(inst[i - 1]);
        how.timeout_ms = 120000;
        return log_in(c, how, *proc[i - 1]);
    }
    // The rows of one statement on node i (from 1), or the error as "error <code>".
    Rows ask(int i, const std::string& sql) {
        SvClient c;
        EXPECT_TRUE(log_in_node(i, c));
        ClientAnswer a;
        EXPECT_TRUE(c.request(sql, &a)) << sql;
        if (answer_code(a)) return {"error " + std::to_string(answer_code(a))};
        return answer_rows(a);
    }
    // The statement answers want on each of nodes (on every node when none are given).
    void expect_rows(const std::string& sql, const Rows& want, std::vector<int> nodes = {}) {
        if (nodes.empty())
            for (int i = 1; i <= N; i++) nodes.push_back(i);
        for (int node : nodes) EXPECT_EQ(ask(node, sql), want) << sql << " on node " << node;
    }
    // An orderly stop of every node: each must end.
    void stop_all() {
        for (auto& p : proc) p->signal(SIGTERM);
        for (auto& p : proc) EXPECT_GE(p->wait_exit(STOP_MS), 0) << p->output();
    }
    // The nodes (from 1) killed together, then their ends waited for.
    void kill(std::initializer_list<int> nodes) {
        for (int i : nodes) proc[i - 1]->signal(SIGKILL);
        for (int i : nodes) proc[i - 1]->wait_exit(STOP_MS);
    }
    // Whether node seen_by has finished the death of node dead within three minutes.
    bool death_done(int seen_by, int dead) {
        const std::string line = "Node " + std::to_string(dead) + " deaded done.";
        for (int i = 0; i < 1800; i++) {
            if (inst[seen_by - 1].read_file("OMLOG/EVENT.LOG").find(line) != std::string::npos) return true;
            usleep(100000);
        }
        return false;
    }

private:
    // Nodes from..to-1 (from 0) waited for until each listens. A node whose process ends
    // before it listens fails the wait at once, with the tail of its output: a broken start
    // costs seconds, not the whole wait.
    ::testing::AssertionResult wait_listening(int from, int to) {
        bool listening[N] = {};
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(START_MS);
        for (;;) {
            int left = 0;
            for (int i = from; i < to; i++) {
                if (listening[i]) continue;
                // the exit is seen first, so that the output read after it is all it wrote
                const bool ended = !proc[i]->running();
                listening[i] = count_of(proc[i]->output(), listen_line(i)) > 0;
                if (listening[i]) continue;
                if (ended)
                    return ::testing::AssertionFailure() << "node " << i + 1 << " ended during its start:\n"
                                                         << tail(proc[i]->output(), TAIL_LINES);
                left++;
            }
            if (!left) return ::testing::AssertionSuccess();
            if (std::chrono::steady_clock::now() > until) {
                auto failed = ::testing::AssertionFailure() << "nodes did not listen in " << START_MS << " ms:";
                for (int j = from; j < to; j++)
                    failed << "\n---- node " << j + 1 << (listening[j] ? " (listening)" : "") << "\n"
                           << tail(proc[j]->output(), TAIL_LINES);
                return failed;
            }
            usleep(POLL_MS * 1000);
        }
    }
    static constexpr long START_MS = 300000;
    static constexpr long POLL_MS = 20;
    static constexpr int TAIL_LINES = 60;
    std::string listen_line(int i) const { return "Listening at port " + std::to_string(inst[i].port()); }
    // The last n lines of text (all of it when shorter).
    static std::string tail(const std::string& text, int n) {
        size_t at = text.size();
        if (at > 0 && text[at - 1] == '\n') at--;  // the last line's own end
        while (n-- > 0) {
            if (at == 0) return text;
            at = text.rfind('\n', at - 1);
            if (at == std::string::npos) return text;
        }
        return text.substr(at + 1);
    }
};

struct TwoNodes : LoopNodes<2> {
    explicit TwoNodes(int msg_port) : LoopNodes<2>(msg_port) {}
};

// The statement answers on each of nodes what it answers there planned for one node (and
// known, when given); planned for distributed execution with each of degrees (PARALLEL n)
// it answers the same.
template <int N>
void agree(LoopNodes<N>& c, const std::vector<int>& nodes, const std::string& sql, const Rows& known,
           const std::vector<int>& degrees) {
    for (int node : nodes) {
        Rows local = c.ask(node, sql);
        ASSERT_FALSE(local.empty()) << sql;
        ASSERT_NE(local[0].rfind("error ", 0), 0u) << sql << " on node " << node << ": " << local[0];
        if (!known.empty()) {
            EXPECT_EQ(local, known) << sql << " on node " << node;
        }
        for (int degree : degrees) {
            std::string dist = sql + " parallel " + std::to_string(degree);
            EXPECT_EQ(c.ask(node, dist), local) << dist << " on node " << node;
        }
    }
}

// Rows inserted from node `node` into t(id, g, v) and u(id, w): ids first..last, group
// id % 5, a text, and a matching row of u for every third id.
template <int N>
void fill_t_u(LoopNodes<N>& c, int node, int first, int last) {
    std::string t = "insert into t values", u = "insert into u values";
    bool any_u = false;
    for (int i = first; i <= last; i++) {
        t += (i == first ? "(" : ",(") + std::to_string(i) + "," + std::to_string(i % 5) + ",'v" +
             std::to_string(i % 7) + "')";
        if (i % 3 == 0) {
            u += std::string(any_u ? ",(" : "(") + std::to_string(i) + ",'w" + std::to_string(i) + "')";
            any_u = true;
        }
    }
    ASSERT_EQ(c.ask(node, t), Rows{}) << t;
    if (any_u) {
        ASSERT_EQ(c.ask(node, u), Rows{}) << u;
    }
}
