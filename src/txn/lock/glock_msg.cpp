// glock_msg.cpp: the lock-message thread: every lock and deadlock message of this node
// is queued here and handled by one thread in arrival order, the deadlock checker's
// resource reports only when nothing else waits. A message is used only when its length,
// its sender and every field check out; anything else is traced "GLOCK_MSG" and dropped.
#include <errno.h>
#include <semaphore.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/base/thd.h"
#include "txn/lock/deadlock.h"
#include "txn/lock/glock_int.h"
#include "txn/lock/glock_test_hooks.h"
#include "txn/lock/lock.h"

namespace {

struct GlMsg {
    GlMsg* next;
    uint32_t len;
    uint8_t data[1];
};

struct GlQueue {
    GlMsg* head = nullptr;
    GlMsg* tail = nullptr;
    int n = 0;
    void push(GlMsg* m) {
        m->next = nullptr;
        if (tail) tail->next = m;
        else head = m;
        tail = m;
        n++;
    }
    GlMsg* pop() {
        GlMsg* m = head;
        if (!m) return nullptr;
        head = m->next;
        if (!head) tail = nullptr;
        n--;
        return m;
    }
};

pthread_mutex_t gl_msg_spin = PTHREAD_MUTEX_INITIALIZER;
sem_t gl_msg_sema;
bool gl_sema_made = false;
GlQueue gl_msg_main;  // gl_msg_head / gl_msg_tail
GlQueue gl_msg_res;   // resource reports (32, 33): gl_msg_res_head / gl_msg_res_tail
std::atomic<int> gl_thd_live{0};
std::atomic<bool> gl_thd_stop{false};

constexpr uint32_t GL_MSG_MAX = 64u << 20;  // a joined report of many lock ids fits easily

void drop(const char* why, int type, int from) {
    reg_sys_trace("GLOCK_MSG", "dropped message type %d from node %d: %s", type, from, why);
}

bool live_node(int n) {
    if (n == my_node_id) return true;
    return n >= 1 && n <= CLU_MAX_NODES && clu_nodes[n].node_id != 0 && clu_nodes[n].state == NODE_STATE_ALIVE;
}

bool mode_ok(int mode) { return mode >= LOCK_S && mode <= LOCK_SIX; }

// Checks and runs one message (the lock-message thread).
void handle(const uint8_t* m, uint32_t len) {
    int type = m[2];
    int from = get_u16le(m + 6);
    if (!live_node(from)) return drop("sender is not a live node", type, from);
    uint16_t me = uint16_t(my_node_id);
    if (type >= MSG_GDL_OWN_RES && type <= MSG_GDL_VICTIM) {
        deliver_gdl_msg(m, len);  // checks its own layouts and senders
        return;
    }
    if (type >= MSG_GLOCK_REQ && type <= MSG_GLOCK_RETURN) {
        if (len != GLOCK_MSG_SIZE) return drop("bad length", type, from);
        uint64_t gid = get_u64le(m + 24);
        int mode = int32_t(get_u32le(m + 32));
        if (!mode_ok(mode) || !(gid & LOCK_GLOBAL_BIT)) return drop("bad id or mode", type, from);
        bool to_master = type == MSG_GLOCK_REQ || type == MSG_GLOCK_CANCEL || type == MSG_GLOCK_RETURN;
        if (to_master && glock_master_node() != me) return drop("this node is not the lock master", type, from);
        if (!to_master && from != glock_master_node()) return drop("sender is not the lock master", type, from);
        switch (type) {
        case MSG_GLOCK_REQ: on_msg_glock_req(uint16_t(from), gid, mode); return;
        case MSG_GLOCK_CANCEL: on_msg_cancel_glock(uint16_t(from), gid, mode); return;
        case MSG_GLOCK_RETURN: on_msg_return_glock(uint16_t(from), gid, mode); return;
        case MSG_GLOCK_GRANT: on_grant_glock(gid, mode); return;
        case MSG_GLOCK_REVOKE: on_revoke_glock(gid, mode); return;
        default: on_cancel_revoke_glock(gid, mode); return;
        }
    }
    if (type == MSG_GLOCK_REL) {
        if (len != GLOCK_COPY_MSG_SIZE) return drop("bad length", type, from);
        int node = get_u16le(m + 24);
        uint64_t gid = get_u64le(m + 32);
        int mode = int32_t(get_u32le(m + 40));
        if (node < 1 || node > CLU_MAX_NODES || clu_nodes[node].node_id == 0 || !mode_ok(mode) ||
            !(gid & LOCK_GLOBAL_BIT))
            return drop("bad node, id or mode", type, from);
        // only the acting master keeps its backup's copy
        if (from == me || from != glock_master_node()) return drop("sender is not the lock master", type, from);
        on_msg_rel_glock(m, len);
        return;
    }
    // 30 is applied directly by the reload, never taken from the wire; 23 and 36 are
    // received and dropped.
    drop("type not served", type, from);
}

void wait_sema() {
    timespec dl;
    wall_time(&dl);
    dl.tv_nsec += 100 * 1000000L;
    if (dl.tv_nsec >= 1000000000L) {
        dl.tv_sec++;
        dl.tv_nsec -= 1000000000L;
    }
    while (sem_timedwait(&gl_msg_sema, &dl) != 0 && errno == EINTR) {}
}

}  // namespace

void glock_msg_queues_init() {
    MutexGuard g(&gl_msg_spin);
    if (!gl_sema_made) {
        sem_init(&gl_msg_sema, 0, 0);
        gl_sema_made = true;
    }
    for (GlQueue* q : {&gl_msg_main, &gl_msg_res})
        while (GlMsg* m = q->pop()) free(m);
    while (sem_trywait(&gl_msg_sema) == 0) {}
    gl_thd_stop = false;
}

void deliver_glock_msg(const uint8_t* msg, uint32_t len) {
    if (len < 24 || len > GL_MSG_MAX || get_u32le(msg + 16) != len) {
        drop("length does not match", len >= 3 ? msg[2] : -1, len >= 8 ? get_u16le(msg + 6) : -1);
        return;
    }
    auto* m = static_cast<GlMsg*>(malloc(offsetof(GlMsg, data) + len));
    if (!m) return drop("no memory", msg[2], get_u16le(msg + 6));
    m->len = len;
    memcpy(m->data, msg, len);
    int type = msg[2];
    {
        MutexGuard g(&gl_msg_spin);
        if (!gl_sema_made) {
            sem_init(&gl_msg_sema, 0, 0);
            gl_sema_made = true;
        }
        (type == MSG_GDL_OWN_RES || type == MSG_GDL_WAIT_RES ? gl_msg_res : gl_msg_main).push(m);
    }
    sem_post(&gl_msg_sema);
}

// Takes the next message: the main queue first, reports only when it is empty.
static GlMsg* next_glock_msg() {
    MutexGuard g(&gl_msg_spin);
    GlMsg* m = gl_msg_main.pop();
    return m ? m : gl_msg_res.pop();
}

void glock_msg_handle_daem() {
    Thd* thd = _curr_thd;
    gl_thd_live.fetch_add(1);
    thd->wait_state = 0;
    int handled = 0;
    while (!gl_thd_stop) {
        wait_sema();
        GlMsg* m = next_glock_msg();
        if (!m) continue;
        thd->loop_count++;
        __atomic_store_n(&thd->wait_res, uint64_t(0), __ATOMIC_RELAXED);
        thd->kill_flag = 0;
        thd->wait_state = 1;
        bool reset = ++handled % 1000 == 0;
        try {
            handle(m->data, m->len);
        } catch (OMEx& e) {
            // the thread serves every lock message of the node: it drops the message, not itself
            reg_sys_trace("GLOCK_MSG", "message type %d failed: error %d/%d", int(m->data[2]), int(e.level),
                          int(e.number));
            clear_error_slot();
            reset = true;
        }
        free(m);
        if (reset && thd->cur_mem->reset) thd->cur_mem->reset(thd->cur_mem);
        thd->wait_state = 0;
    }
    gl_thd_live.fetch_sub(1);
}

void stop_glock_server_thd() {
    gl_thd_stop = true;
    while (gl_thd_live.load() > 0) sleep_us(1000);
}

int test_glock_queued_msgs() {
    MutexGuard g(&gl_msg_spin);
    return gl_msg_main.n + gl_msg_res.n;
}

// --- the default transport: this node only

namespace {

void post_local(uint16_t node, const uint8_t* msg, uint32_t len) {
    if (node == uint16_t(my_node_id)) {
        deliver_glock_msg(msg, len);
        return;
    }
    // no transport is installed: another node cannot be reached
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

// Without a transport no backup is reachable: the copy is skipped, as for a dead backup.
void sync_own_none(uint16_t, uint64_t, int) {}

void load_glocks_none(int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

// Only this node is reachable, and it is always the master here: never asked.
bool inherit_none(uint16_t, uint16_t, uint64_t, int) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return false;
}

}  // namespace

const GlockNetOps glock_net_ops_default = {post_local, sync_own_none, load_glocks_none, inherit_none};
const GlockNetOps* glock_net_ops = &glock_net_ops_default;
