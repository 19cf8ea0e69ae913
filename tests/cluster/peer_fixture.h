// peer_fixture.h: what the tests with a scripted node 2 share: a second transport in the
// process speaks for node 2 and queues every whole message it receives; server threads
// run the code under test and record how it ended; a few task workers serve this node.
#pragma once
#include <deque>
#include <functional>
#include <mutex>

#include "cluster/transport/msg_dispatch.h"
#include "core/base/error.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/threads/task_pool_test_hooks.h"
#include "udp_fixture.h"

// Whole messages node 2 received (first-fragment bytes), oldest first; the fragments of
// each chained one, in order, beside them.
struct PeerInbox {
    std::mutex mu;
    std::deque<std::vector<uint8_t>> q;
    std::deque<std::vector<std::vector<uint8_t>>> chains;
    void clear() {
        std::lock_guard<std::mutex> g(mu);
        q.clear();
        chains.clear();
    }
    // The fragments of the oldest chained message not taken yet, or none after ms.
    std::vector<std::vector<uint8_t>> next_chain(int ms = 3000) {
        for (int i = 0; i <= ms / 5; i++) {
            {
                std::lock_guard<std::mutex> g(mu);
                if (!chains.empty()) {
                    auto c = std::move(chains.front());
                    chains.pop_front();
                    return c;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return {};
    }
    size_t size() {
        std::lock_guard<std::mutex> g(mu);
        return q.size();
    }
    // The next message of type (any type when negative; others before it are dropped),
    // or empty after ms.
    std::vector<uint8_t> next(int type = -1, int ms = 3000) {
        for (int i = 0; i <= ms / 5; i++) {
            {
                std::lock_guard<std::mutex> g(mu);
                while (!q.empty()) {
                    auto d = std::move(q.front());
                    q.pop_front();
                    if (type < 0 || d[MSG_OFF_TYPE] == type) return d;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return {};
    }
};
inline PeerInbox& inbox2() {
    static PeerInbox box;
    return box;
}
// The delivery of node 2's transport: into its inbox.
inline void deliver_to_2(MsgBuff* b) {
    std::vector<uint8_t> d(msg_bytes(b), msg_bytes(b) + msg_len(b));
    std::vector<std::vector<uint8_t>> frags;
    if (b->next_frag)
        for (MsgBuff* f = b; f; f = f->next_frag) frags.emplace_back(msg_bytes(f), msg_bytes(f) + msg_len(f));
    free_udp_buff(b);
    std::lock_guard<std::mutex> g(inbox2().mu);
    inbox2().q.push_back(std::move(d));
    if (!frags.empty()) inbox2().chains.push_back(std::move(frags));
}

// This node's transport (node 1, delivering to the dispatcher) and node 2's, which
// delivers to its inbox; start() makes node 1's the server's transport.
struct TwoTransports {
    UdpNode a, b;
    void start() {
        a.start(1, msg_handler1, true);
        b.start(2, deliver_to_2, true);
        udp_comm = a.c;
        inbox2().clear();
    }
    void stop() {
        udp_comm = nullptr;
        a.stop();
        b.stop();
    }
};

inline bool eventually(const std::function<bool()>& f, int ms = 10000) {
    for (int i = 0; i < ms / 5; i++) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return f();
}

// How a server thread's work ended.
struct Outcome {
    std::atomic<bool> done{false};
    int level = 0, number = 0;
};

// Task workers for one test (n of them, one inner group); stop() puts the settings back.
struct TaskPoolScope {
    int saved_grp = g_task_sched_grp, saved_tcp = g_tcp_thd_num, saved_thd = g_task_thd_num;
    void start(int n) {
        g_task_sched_grp = 2;
        g_tcp_thd_num = 1;
        g_task_thd_num = n;
        init_task_pool();
        for (int i = 0; i < 400 && task_idle_num.load() < n; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void stop() {
        test_task_pool_stop();
        g_task_sched_grp = saved_grp;
        g_tcp_thd_num = saved_tcp;
        g_task_thd_num = saved_thd;
    }
};

// Server threads of one test, joined by join() at its end.
struct ServerThreads {
    std::vector<std::thread> thds;
    // Runs f on a thread with a server thread record (*thd_out gets it); o records the
    // error it ended with; its open resources are released after it.
    void run(Outcome& o, std::function<void()> f, Thd** thd_out = nullptr) {
        std::atomic<bool> started{false};
        thds.emplace_back([&o, f, thd_out, &started] {
            Thd* t = thd_create(20, 64 * 1024, true);
            if (thd_out) *thd_out = t;
            started = true;
            try {
                f();
            } catch (OMEx&) {
                o.level = t->err_level;
                o.number = t->err_no;
                clear_error_slot();
            }
            free_thd_res_list(t);
            o.done = true;
            thd_destroy(t);
        });
        while (!started) std::this_thread::yield();
    }
    void join() {
        for (auto& t : thds) t.join();
        thds.clear();
    }
};

// Runs f on a server thread and waits for it; the error number it ended with (0: none).
inline int on_thread(const std::function<void()>& f, std::string* err_text = nullptr) {
    int number = 0;
    std::thread t([&] {
        Thd* thd = thd_create(20, 64 * 1024, true);
        try {
            f();
        } catch (OMEx&) {
            number = thd->err_no;
            if (err_text) *err_text = thd->err_text;
            clear_error_slot();
        }
        thd_destroy(thd);
    });
    t.join();
    return number;
}
