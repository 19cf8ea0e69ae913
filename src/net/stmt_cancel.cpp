// stmt_cancel.cpp: stopping a running request from outside its thread: the cancel of
// its statement (DROP SESSION, the client's cancel byte, the client going away) and the
// receiver's look at the input of a session whose request runs.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/log.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "net/net_front_int.h"
#include "net/params.h"
#include "net/session_admin.h"
#include "net/session_mgr.h"
#include "net/session_test_hooks.h"
#include "txn/trans.h"
#include "txn/trans/trans_proxy.h"

namespace {
constexpr int END_PAUSE_MS = 20;

int buckets() { return g_tcp_thd_num >= 1 && g_tcp_thd_num <= TCP_BUCKET_MAX ? g_tcp_thd_num : 1; }

DBC* find_in(DbcRing* ring, uint32_t id) {
    if (!ring->head) return nullptr;
    DBC* d = ring->head;
    do {
        if (uint32_t(d->session_id) == id) return d;
        d = d->ring_next;
    } while (d != ring->head);
    return nullptr;
}

// The client is gone or broke the protocol: its request is cancelled and the session
// closes when the request ends (its writes fail at once, nothing more is read).
void client_gone(TcpDBC* t, const char* why) {
    if (test_client_gone_seen) test_client_gone_seen(t);
    t->alive = 0;
    t->net_fail = NET_FAILED;
    cancel_running_stmt(t);
    reg_sys_trace("TCP_NET_ERR", "session %d: %s while its request runs", t->session_id, why);
    // Its worker sets the session idle without this mutex, then looks for the mark; both
    // sides fence between their store and their load (set_dbc_state). A session still busy
    // here is closed by its worker, which will see the mark; one idle by now is this
    // receiver's, and its worker may have looked before the mark was made. One whose
    // answering worker waits for its next request is that worker's: it reads the socket
    // without the mutex, so the socket must not be closed (and its number reused by the
    // next connection) under it; the worker sees the hang-up and hands the session back.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    uint8_t st = t->state.load();
    if ((st == DBC_IDLE || st == 3) && !t->linger) {
        unlink_dbc(t);
        t->ops->close(t);
    }
}
}  // namespace

void (*test_client_gone_seen)(DBC* dbc) = nullptr;

namespace {
// The id of the session's transaction as it is now: the request's thread begins and ends
// transactions while the cancel runs, and the id changes only under the op lock.
uint64_t current_trans_id(const TransCtl* c) {
    if (!c) return 0;
    MutexGuard op(trans_op_mutex(c));
    return c->trans_id;
}
}  // namespace

void cancel_running_stmt(DBC* d) {
    Thd* t = d->run_thd;
    if (!t || d->state != DBC_RUNNING) return;
    TransCtl* c = d->trans;
    if (d->cancel_sent) {
        // A thread that went to sleep in a wait (for a peer's rows, say) just after the
        // wake-up was tried would sleep on with the flag unseen: while the flag waits, it
        // is woken again (the receivers call this on every pass, DROP SESSION every round).
        if (t->kill_flag == 101) kill_trans_thd(t, current_trans_id(c));
        return;
    }
    d->cancel_sent = 1;
    d->cancel_watch = 0;
    t->kill_flag = 101;
    // A thread asleep in a lock wait or waiting for a peer is woken to see the flag.
    kill_trans_thd(t, current_trans_id(c));
}

void end_session(uint32_t session_id) {
    int b = int(session_id % unsigned(buckets()));
    for (;;) {
        {
            MutexGuard guard(&net_mutex[b]);
            DBC* d = find_in(&dbc_list[b], session_id);
            if (!d) d = find_in(&act_dbc_list[b], session_id);
            if (!d) return;
            if (!held_by_worker(d)) {
                unlink_dbc(d);
                d->ops->close(d);
                return;
            }
            // Busy: its request handler closes it once the request ends. A request still
            // queued is cancelled as soon as a worker takes it (the next round). An idle
            // session whose answering worker waits for its next request is closed once
            // that worker lets it go.
            d->net_fail = NET_FAILED;
            cancel_running_stmt(d);
        }
        sleep_us(END_PAUSE_MS * 1000);
    }
}

void stop_cancel_watch(DBC* d) {
    MutexGuard guard(&net_mutex[unsigned(d->bucket) % NET_MUTEX_NUM]);
    d->cancel_watch = 0;
}

short running_poll_events(DBC* d) { return short(d->cancel_watch == 1 ? POLLIN | POLLRDHUP : POLLRDHUP); }

void running_input(TcpDBC* t, short revents) {
    if (t->state != DBC_RUNNING || !t->alive) return;
    // The peer shut its side: it sends nothing more, no cancel either, so it is gone
    // (a client of this protocol half-closes only when it leaves).
    if (revents & (POLLHUP | POLLERR | POLLRDHUP)) {
        client_gone(t, "the client closed its connection");
        return;
    }
    if (t->cancel_watch != 1) return;
    // The request reads nothing more: whatever comes now is keep-alive bytes and the
    // client's cancel ('.'), taken here so that the request is stopped at once.
    uint8_t buf[64];
    ssize_t r;
    do r = recv(t->sock, buf, sizeof buf, MSG_DONTWAIT);
    while (r < 0 && errno == EINTR);
    if (r == 0) {
        client_gone(t, "the client closed its connection");
        return;
    }
    if (r < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) client_gone(t, "the connection broke");
        return;
    }
    if (t->encrypted) net_stream_crypt(t->rx_cipher, buf, int(r));
    net_r_n.fetch_add(r);
    bool cancel = false;
    for (ssize_t i = 0; i < r; i++) {
        if (buf[i] == '.') {
            cancel = true;
        } else if (buf[i] != '>') {
            // The client's next request, sent before this answer: it runs after this one,
            // and from now on the client's bytes follow it, so none of them is a cancel.
            keep_ahead(t, buf + i, uint64_t(r - i));
            t->cancel_watch = 0;
            break;
        }
    }
    if (cancel && !t->cancel_sent) {
        cancel_running_stmt(t);
        // the running thread may see its flag from here on; it reads the mark below only
        // under this bucket's mutex, held throughout
        (void)SV_FAULT_POINT("net.cancel.before_mark");
        // 2: the stop is the client's own, which ends the statement only
        if (t->cancel_sent) t->cancel_sent = 2;
    }
}
