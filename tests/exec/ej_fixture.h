// ej_fixture.h: what the ejector tests share: the send seam's loop-back (every message
// goes to this process's registry, as the default does) with a count of the messages
// posted by type and a scripted cancel call, task workers for the ejectors that run as
// tasks, packed rows of integers, consumers that only collect, and a producer driven by
// the test thread.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/threads/task_pool_test_hooks.h"
#include "core/base/thd.h"
#include "exec/init/exec_init.h"
#include "exec/ejector/ejector.h"
#include "nodes/eval_nodes.h"
#include "storage/block/row.h"
#include "types/value.h"

namespace ejtest {

inline std::atomic<int>& posted(int type) {
    static std::atomic<int> n[256];
    return n[type & 255];
}
inline void reset_posted() {
    for (int t = 0; t < 256; t++) posted(t) = 0;
}
// The cancel call as the test scripts it (null: this node answers through its registry).
inline std::function<void(const uint16_t*, int, uint64_t, uint64_t, uint8_t*)>& cancel_script() {
    static std::function<void(const uint16_t*, int, uint64_t, uint64_t, uint8_t*)> f;
    return f;
}

inline void loop_post(uint16_t node, MsgBuff* b) {
    posted(ej_msg_ops_default.bytes(b)[EJ_OFF_TYPE])++;
    if (node != my_node_id) {  // other nodes are out of reach here
        ej_msg_ops_default.release(b);
        return;
    }
    ej_msg_ops_default.post(node, b);
}
inline void loop_cancel(const uint16_t* nodes, int n, uint64_t q, uint64_t cookie, uint8_t* counts) {
    if (cancel_script()) return cancel_script()(nodes, n, q, cookie, counts);
    ej_msg_ops_default.cancel_call(nodes, n, q, cookie, counts);
}
inline const EjMsgOps loop_ops = {
    ej_msg_ops_default.alloc, ej_msg_ops_default.bytes,   ej_msg_ops_default.link, ej_msg_ops_default.next_frag,
    loop_post,                loop_post,                  ej_msg_ops_default.release, ej_msg_ops_default.join,
    loop_cancel};

// Waits until f holds (at most ms).
inline bool eventually(const std::function<bool()>& f, int ms = 5000) {
    for (int i = 0; i < ms / 2; i++) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return f();
}

// A packed row of integer columns (NULL where null[i]), in the current memory context.
inline SRow* int_row(std::vector<int64_t> v, int* len, std::vector<bool> null = {}) {
    std::vector<OMVar> cells(v.size());
    for (size_t i = 0; i < v.size(); i++)
        if (i >= null.size() || !null[i]) var_set_i8(&cells[i], v[i]);
    return make_srow(cells.data(), int(cells.size()), *len);
}
inline int64_t col_i8(SRow* row, int len, int i) {
    const uint8_t* d = nullptr;
    int n = 0;
    if (srow_get_col(row, len, i, &d, &n) != 1 || n != 8) return INT64_MIN;
    int64_t v;
    memcpy(&v, d, 8);
    return v;
}
// Column i of row slot `slot` (1, 2; 0 the current packed row).
inline Eval* slot_col(int i, int slot = 2) {
    auto* e = static_cast<EvalSlotCol*>(mc_alloc0(curr_mem(), sizeof(EvalSlotCol)));
    e->tag = EVAL_SLOT_COL;
    e->type = TYPE_I8;
    e->row_sel = int16_t(slot);
    e->col_no = i;
    return e;
}
inline Eval** arr(std::vector<Eval*> v) {
    auto* a = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
    return a;
}
// n elements {1, 0}, {1, 1}, ... of this node.
inline std::vector<int16_t> units(int n, int node = 1) {
    std::vector<int16_t> v;
    for (int i = 0; i < n; i++) {
        v.push_back(int16_t(node));
        v.push_back(int16_t(i));
    }
    return v;
}

// A consumer that only collects: in-pipe 1 fed by `senders`, never run as a task.
struct Sink : DataEj {
    Sink(uint64_t q, uint16_t step, uint8_t lpu, int senders, int pipes = 1)
        : DataEj(0, q, step, 0, lpu, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr) {
        make_in_pipes(pipes, senders);
        running = 1;
    }
    std::vector<int> signals;
    void on_signal(int s) override { signals.push_back(s); }
};

// A producer the test thread drives (registered so that receipts find it).
struct Feeder : DataEj {
    template <class... A>
    explicit Feeder(A&&... a) : DataEj(static_cast<A&&>(a)...) {
        running = 1;  // no message starts it as a task
    }
};

// Everything an ejector test needs; TearDown leaves no ejector registered.
struct EjTest : ::testing::Test {
    int saved_node = my_node_id, saved_data = msg_data_size, saved_wind = eje_wind_num, saved_gates = msg_gate_num;
    int saved_grp = g_task_sched_grp, saved_tcp = g_tcp_thd_num, saved_thd = g_task_thd_num;
    bool pool = false;
    CluNode saved_self{};
    std::vector<DataEj*> owned;
    uint64_t q = 0;
    void SetUp() override {
        init_exec_seams();
        init_eject_system();
        my_node_id = 1;
        saved_self = clu_nodes[1];
        clu_nodes[1].node_id = 1;
        clu_nodes[1].state = NODE_STATE_ALIVE;
        msg_gate_num = 1;
        msg_data_size = 200;  // small messages: a few rows fill one
        eje_wind_num = 8;
        ej_msg_ops = &loop_ops;
        cancel_script() = nullptr;
        reset_posted();
        q = ej_new_query_id();
    }
    void TearDown() override {
        if (pool) {
            test_task_pool_stop();
            g_task_sched_grp = saved_grp;
            g_tcp_thd_num = saved_tcp;
            g_task_thd_num = saved_thd;
        }
        for (DataEj* e : owned) {
            unreg_ejector(e);
            e->clear(nullptr);
            ej_destroy(e);
        }
        ej_msg_ops = &ej_msg_ops_default;
        cancel_script() = nullptr;
        clu_nodes[1] = saved_self;
        my_node_id = saved_node, msg_data_size = saved_data, eje_wind_num = saved_wind, msg_gate_num = saved_gates;
    }
    void start_pool(int n = 3) {
        g_task_sched_grp = 2;
        g_tcp_thd_num = 1;
        g_task_thd_num = n;
        init_task_pool();
        init_eject_system();
        pool = true;
        eventually([&] { return task_idle_num.load() >= n; });
    }
    // Registers e and frees it at the end of the test.
    template <class T>
    T* keep(T* e) {
        reg_ejector(e);
        owned.push_back(e);
        return e;
    }
    // Rows of in-pipe `pipe` of s as their first columns, with their hashes when asked.
    static std::vector<int64_t> drain(DataEj* s, std::vector<uint32_t>* hashes = nullptr, int pipe = 1) {
        std::vector<int64_t> out;
        for (;;) {
            uint32_t h = 0;
            SRow* r = hashes ? s->get_srow(pipe, h) : s->get_srow(pipe);
            if (!r) return out;
            out.push_back(col_i8(r, s->row_len, 0));
            if (hashes) hashes->push_back(h);
        }
    }
};

// This node alone for ejectors that the test thread runs one after another inside another
// fixture (so no task pool): the registry, node 1 alive, the loop-back seam and a window wide
// enough that every producer sends all its rows before its consumer reads. Restores all
// at the end of the scope.
struct EjSolo {
    int saved_node = my_node_id, saved_wind = eje_wind_num, saved_gates = msg_gate_num;
    CluNode saved_self = clu_nodes[1];
    EjSolo() {
        init_exec_seams();
        init_eject_system();
        my_node_id = 1;
        clu_nodes[1].node_id = 1;
        clu_nodes[1].state = NODE_STATE_ALIVE;
        msg_gate_num = 1;
        eje_wind_num = 255;
        ej_msg_ops = &loop_ops;
        cancel_script() = nullptr;
    }
    ~EjSolo() {
        ej_msg_ops = &ej_msg_ops_default;
        clu_nodes[1] = saved_self;
        my_node_id = saved_node, eje_wind_num = saved_wind, msg_gate_num = saved_gates;
    }
    EjSolo(const EjSolo&) = delete;
    EjSolo& operator=(const EjSolo&) = delete;
};

// Runs f on a thread with a server thread record; the error number it ended with.
struct Runner {
    std::thread t;
    std::atomic<bool> done{false};
    std::atomic<Thd*> thd{nullptr};
    int level = 0, number = 0;
    void start(std::function<void()> f) {
        t = std::thread([this, f] {
            Thd* me = thd_create(20, 64 * 1024, true);
            thd = me;
            try {
                f();
            } catch (OMEx&) {
                level = me->err_level;
                number = me->err_no;
                clear_error_slot();
            }
            done = true;
            thd_destroy(me);
        });
        eventually([&] { return thd.load() != nullptr; });
    }
    void join() {
        if (t.joinable()) t.join();
    }
    ~Runner() { join(); }
};

// The loop-back set-up of EjTest for fixtures that derive from another one (the spill
// fixture): enter in SetUp, leave in TearDown. Messages hold up to 7,000 bytes and every
// out-pipe may have 255 unread, so a test can queue thousands of rows in an ejector's
// in-pipes before running it on the test thread.
struct EjLoop {
    int saved_node = 0, saved_data = 0, saved_wind = 0, saved_gates = 0;
    CluNode saved_self{};
    void enter() {
        init_exec_seams();
        init_eject_system();
        saved_node = my_node_id, saved_data = msg_data_size, saved_wind = eje_wind_num, saved_gates = msg_gate_num;
        my_node_id = 1;
        saved_self = clu_nodes[1];
        clu_nodes[1].node_id = 1;
        clu_nodes[1].state = NODE_STATE_ALIVE;
        msg_gate_num = 1;
        msg_data_size = 7000;
        eje_wind_num = 255;
        ej_msg_ops = &loop_ops;
        cancel_script() = nullptr;
    }
    void leave() {
        ej_msg_ops = &ej_msg_ops_default;
        clu_nodes[1] = saved_self;
        my_node_id = saved_node, msg_data_size = saved_data, eje_wind_num = saved_wind, msg_gate_num = saved_gates;
    }
};

// Rows of integers with NULL written as ej_null, as tests write them.
constexpr int64_t ej_null = INT64_MIN;
using IntRows = std::vector<std::vector<int64_t>>;

// Sends the rows through p by eject_srow, each the thread's current row while it goes
// (ej_null cells as NULL), then ends p unless `end` is false.
inline void feed_rows(DataEj* p, const IntRows& rows, bool end = true) {
    Thd* t = _curr_thd;
    for (auto& v : rows) {
        std::vector<bool> null;
        for (int64_t x : v) null.push_back(x == ej_null);
        int len = 0;
        SRow* r = int_row(v, &len, null);
        t->row_slot1 = t->row_slot2 = r;
        p->eject_srow(nullptr, r, len);
        t->row_slot1 = t->row_slot2 = nullptr;
        mc_free(r);
    }
    if (end) p->end_eject();
}
// Every row of in-pipe `pipe` of s, `cols` integer columns each (NULL as ej_null; a column
// of another width as its 4-byte value).
inline IntRows collect_rows(DataEj* s, int cols, int pipe = 1) {
    IntRows out;
    while (SRow* r = s->get_srow(pipe)) {
        std::vector<int64_t> v;
        for (int i = 0; i < cols; i++) {
            const uint8_t* d = nullptr;
            int n = 0;
            int64_t x = ej_null;
            if (srow_get_col(r, s->row_len, i, &d, &n) == 1) {
                if (n == 8) memcpy(&x, d, 8);
                else if (n == 4) {
                    int32_t y;
                    memcpy(&y, d, 4);
                    x = y;
                }
            }
            v.push_back(x);
        }
        out.push_back(v);
    }
    return out;
}

}  // namespace ejtest
