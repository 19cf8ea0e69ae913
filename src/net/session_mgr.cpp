// session_mgr.cpp: the connection pool, the session rings and the teardown of a
// connection. A teardown always closes the socket and returns the record to the pool,
// also when one of its steps raises (net README I3).
#include "core/os_clock.h"
#include "net/login.h"
#include "net/session_mgr.h"
#include "net/sess_params.h"

#include <arpa/inet.h>
#include <string.h>
#include <unistd.h>

#include "catalog/security/login_fails.h"
#include "catalog/security/security.h"
#include "catalog/tables/table_open.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/utils.h"
#include "net/dblink.h"
#include "net/net_front_int.h"
#include "net/params.h"
#include "net/session_test_hooks.h"
#include "net/session_views.h"
#include "net/trust.h"
#include "pl/proc_run.h"
#include "pl/vm/tracer.h"
#include "stmt/dispatch/dispatch.h"
#include "stmt/dispatch/stmt_services.h"
#include "txn/trans.h"

static void tcp_close1(DBC* dbc);
static void set_dbc_state1(DBC* dbc, int state);
static void tcp_close(DBC* dbc);

DbcRing dbc_list[TCP_BUCKET_MAX];
DbcRing act_dbc_list[TCP_BUCKET_MAX];
DbcRing dbc_null_list[TCP_BUCKET_MAX];
pthread_mutex_t net_mutex[NET_MUTEX_NUM];
BinMem* net_mem = nullptr;
std::atomic<int64_t> conn_num{0};
DBC* g_dbg_dbc = nullptr;
std::atomic<int64_t> net_r_n{0};
std::atomic<int64_t> net_w_n{0};
int teardown_kill_wait_ms = 2000;
int teardown_kill_wait2_ms = 3000;

namespace {
// The pool: records, the free ring through pool_next/pool_prev (head: the last returned,
// taken from the far end) and the session id counter, all guarded by tcp_pool_spin.
pthread_mutex_t tcp_pool_spin = PTHREAD_MUTEX_INITIALIZER;
TcpDBC* tcp_pool = nullptr;
int tcp_pool_n = 0;
DBC* free_tcp_list = nullptr;
uint32_t session_seed = 1;

constexpr uint32_t SESSION_HEAP_CHUNK = 256 * 1024;
constexpr uint32_t NET_MEM_CHUNK = 4u << 20;

// Recursive: a session's close operation unlinks it under its bucket mutex, and the
// request handler, the sweep and session administration call close while holding it.
struct InitNetMutex {
    InitNetMutex() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        for (auto& m : net_mutex) pthread_mutex_init(&m, &attr);
        pthread_mutexattr_destroy(&attr);
    }
} init_net_mutex;

void free_push(DBC* d) {
    if (!free_tcp_list) {
        d->pool_next = d->pool_prev = d;
    } else {
        DBC* h = free_tcp_list;
        d->pool_next = h;
        d->pool_prev = h->pool_prev;
        h->pool_prev->pool_next = d;
        h->pool_prev = d;
    }
    free_tcp_list = d;
}

// The far end: the record returned longest ago.
DBC* free_take() {
    if (!free_tcp_list) return nullptr;
    DBC* d = free_tcp_list->pool_prev;
    if (d == free_tcp_list) {
        free_tcp_list = nullptr;
    } else {
        d->pool_prev->pool_next = d->pool_next;
        d->pool_next->pool_prev = d->pool_prev;
    }
    d->pool_next = d->pool_prev = nullptr;
    return d;
}

void ring_remove(DBC* d) {
    auto* ring = static_cast<DbcRing*>(d->ring);
    SV_ASSERT(ring && d->ring_next && d->ring_prev);  // I1: it is in this ring
    if (d->ring_next == d) {
        ring->head = nullptr;
    } else {
        d->ring_prev->ring_next = d->ring_next;
        d->ring_next->ring_prev = d->ring_prev;
        if (ring->head == d) ring->head = d->ring_next;
    }
    d->ring_next = d->ring_prev = nullptr;
    d->ring = nullptr;
}

void set_quota_defaults(DBC* d) {
    for (int i = 0; i < 7; i++) d->quota[i] = -1;
    for (int i = 7; i < 14; i++) d->quota[i] = 0;
}

void copy_name(char* to, size_t size, const char* from) { snprintf(to, size, "%s", from ? from : ""); }

// Runs one teardown step; a raise is traced and the teardown goes on.
template <typename F>
void teardown_step(DBC* d, const char* what, F&& f) {
    try {
        f();
    } catch (const OMEx& e) {
        reg_sys_trace("DBC", "teardown of dbc_no:%d, %s failed(err_no:%d)", d->dbc_no, what, e.number);
    }
}

void close_socket(TcpDBC* t) {
    if (t->sock > 0) close(t->sock);
    t->sock = 0;
}

void free_ciphers(DBC* d) {
    if (d->rx_cipher) mc_free(d->rx_cipher);
    if (d->tx_cipher) mc_free(d->tx_cipher);
    d->rx_cipher = d->tx_cipher = nullptr;
    d->encrypted = 0;
}

void free_heap(DBC* d) {
    MemCtx* m = d->heap;
    d->heap = nullptr;
    d->vars = nullptr;
    d->contexts = nullptr;
    d->seq_vals = nullptr;
    d->keyword_filter = nullptr;
    d->lob_issued = nullptr;
    memset(d->pack_insts, 0, sizeof d->pack_insts);
    if (m) destroy_mem_ctx(m);
}

void return_record(TcpDBC* t) {
    prelogin_leave(t);
    rq_uncount(t);
    t->state = 0;
    t->trust = 0;
    t->teardown_word = 0;
    MutexGuard guard(&tcp_pool_spin);
    free_push(t);
}

const DBCOps tcp_ops_std = {tcp_read, tcp_send, set_dbc_state, tcp_test_in, tcp_flush, tcp_close};
const DBCOps tcp_ops_poll = {tcp_read, tcp_send, set_dbc_state1, tcp_test_in, tcp_flush, tcp_close1};

// The close operation of both front ends.
void close_common(DBC* dbc) {
    auto* t = static_cast<TcpDBC*>(dbc);
    {
        // Its receiver reads its socket without the mutex just now: the socket is not
        // closed (nor its number given to the next connection) under that receive. The
        // session leaves its ring and counts as gone; the receiver makes the close.
        MutexGuard guard(&net_mutex[unsigned(t->bucket) % NET_MUTEX_NUM]);
        if (t->rx_reading) {
            unlink_dbc(t);
            t->alive = 0;
            t->rx_close = true;
            return;
        }
    }
    Thd* thd = _curr_thd;
    if (thd && thd->session == dbc) {
        try {
            if (t->alive && t->send_len > 0) tcp_flush(t);
        } catch (const OMEx&) {
            // The peer is gone; the teardown below still runs.
        }
        MutexGuard guard(&net_mutex[unsigned(t->bucket) % NET_MUTEX_NUM]);
        unlink_dbc(t);
    }
    delete_tcp_dbc(t);
}
}  // namespace

int dbc_bucket(uint32_t session_id) {
    int n = g_tcp_thd_num >= 1 && g_tcp_thd_num <= TCP_BUCKET_MAX ? g_tcp_thd_num : 1;
    return int(session_id % unsigned(n));
}

void ring_add(DbcRing* ring, DBC* d) {
    SV_ASSERT(!d->ring && !d->ring_next && !d->ring_prev);  // I1: in at most one ring
    if (!ring->head) {
        d->ring_next = d->ring_prev = d;
    } else {
        DBC* h = ring->head;
        d->ring_next = h;
        d->ring_prev = h->ring_prev;
        h->ring_prev->ring_next = d;
        h->ring_prev = d;
    }
    ring->head = d;
    d->ring = ring;
}

void ring_move(DBC* d, DbcRing* to) {
    if (d->ring_next) ring_remove(d);
    ring_add(to, d);
}

int ring_snapshot(DbcRing* ring, DBC** out, int cap) {
    int n = 0;
    if (!ring->head) return 0;
    DBC* d = ring->head->ring_prev;  // oldest first
    for (;;) {
        if (n == cap) break;
        out[n++] = d;
        if (d == ring->head) break;
        d = d->ring_prev;
    }
    return n;
}

int ring_count(DbcRing* ring) {
    int n = 0;
    if (!ring->head) return 0;
    DBC* d = ring->head;
    do {
        n++;
        d = d->ring_next;
    } while (d != ring->head);
    return n;
}

bool held_by_worker(const DBC* d) {
    if (d->state > 3) return true;
    if (d->sess_type != DBC_TCP) return false;
    auto* t = static_cast<const TcpDBC*>(d);
    return t->linger || t->rx_reading;
}

void unlink_dbc(DBC* d) {
    if (!d->ring_next) return;
    ring_remove(d);
    if (g_dbg_dbc == d) g_dbg_dbc = nullptr;
    int64_t was = conn_num.fetch_sub(1);
    SV_ASSERT(was > 0);  // I2: lowered once per session the listener counted
}

// n records from net_mem, the first n free with dbc_no 1..n.
static void create_tcp_pool(int n) {
    if (n < 1) n = 1;
    tcp_pool = static_cast<TcpDBC*>(mc_alloc0(net_mem, sizeof(TcpDBC) * size_t(n + 8)));
    tcp_pool_n = n;
    MutexGuard guard(&tcp_pool_spin);
    free_tcp_list = nullptr;
    for (int i = 0; i < n; i++) {
        tcp_pool[i].dbc_no = i + 1;
        free_push(&tcp_pool[i]);
    }
}

void init_session_mgr() {
    init_forbid_tab();
    for (int b = 0; b < TCP_BUCKET_MAX; b++) dbc_list[b].head = act_dbc_list[b].head = dbc_null_list[b].head = nullptr;
    conn_num = 0;
    g_dbg_dbc = nullptr;
    init_sess_param_seam();
    init_conn_policy_stmt();
    init_dblink();
    reg_net_vtab_makers();
    if (!net_mem) net_mem = create_bin_mem(g_mem, NET_MEM_CHUNK, true);
    create_tcp_pool(g_max_user_num);
    register_front_end_bodies();
}

TcpDBC* create_tcp_dbc(int sock, uint64_t peer_addr) {
    MutexGuard guard(&tcp_pool_spin);
    auto* t = static_cast<TcpDBC*>(free_take());
    if (!t) return nullptr;
    uint32_t sid = session_seed++;
    guard.unlock();

    int no = t->dbc_no;
    memset(static_cast<void*>(t), 0, sizeof *t);
    t->dbc_no = no;
    t->sess_type = DBC_TCP;
    t->sock = sock;
    t->client_ip = htonl(uint32_t(peer_addr));
    t->session_id = int(sid);
    t->bucket = dbc_bucket(sid);
    t->ops = g_std_net_io ? &tcp_ops_std : &tcp_ops_poll;
    try {
        t->heap = create_bin_mem(net_mem, SESSION_HEAP_CHUNK, false);
        t->trans = take_trans_ctl();
    } catch (const OMEx&) {
        // Nothing of the record is linked yet: give back what was taken and the slot.
        free_heap(t);
        t->sock = 0;
        return_record(t);
        throw;
    }
    t->alive = 1;
    t->return_cursor_id = 1;
    t->iso_level = 1;
    t->filter_policy = g_def_filter_policy;
    t->auto_commit = g_auto_commit ? 1 : 0;
    copy_name(t->charset_name, sizeof t->charset_name, g_client_encoding);
    copy_name(t->timezone_name, sizeof t->timezone_name, g_def_timezone);
    copy_name(t->time_zone, sizeof t->time_zone, g_def_timezone);
    copy_name(t->time_format, sizeof t->time_format, g_def_time_format);
    t->login_time = sys_time;
    // The login time-out of the sweep counts from here for a connection that never speaks.
    t->last_time = int64_t(sys_time);
    set_quota_defaults(t);
    return t;
}

void delete_tcp_dbc(DBC* dbc) {
    auto* t = static_cast<TcpDBC*>(dbc);
    Thd* thd = _curr_thd;
    TransCtl* saved = thd ? thd->trans : nullptr;
    TransCtl* trans = t->trans;
    // the session's own tracer goes, and a run tracing this session is let go
    teardown_step(t, "releasing the tracer", [&] { trace_stop(t); });
    if (trans) {
        if (trans->killed) {
            sleep_us(useconds_t(teardown_kill_wait_ms) * 1000);
            reg_sys_trace("KILL_TRANS", "delete dbc,trans %ld,in_trans:%d,thd_type:%d", long(trans->id), trans->id != 0,
                          thd ? thd->kind : 0);
        }
        if (thd) bind_trans(trans);
        teardown_step(t, "closing cursors", [&] {
            trace_unbind(t);
            close_all_cursor(t);
            if (t->proc_cursors) close_proc_cursors(t);
        });
        // the prepared statements' lock references go before the transaction's locks
        teardown_step(t, "closing prepared statements", [&] { stmt_service_ops->close_all_prepares(t); });
        teardown_step(t, "closing temporary tables", [&] { close_session_temp_tables(t); });
        teardown_step(t, "ending the transaction", [&] {
            if (trans->id != 0) {
                if (trans->killed) {
                    sleep_us(useconds_t(teardown_kill_wait2_ms) * 1000);
                    reg_sys_trace("KILL_TRANS", "delete dbc again,trans %ld", long(trans->id));
                    if (thd) bind_trans(trans);
                }
                abort_trans(trans);
                free_trans_locks(trans);
            }
        });
        if (thd) bind_trans(saved);
        teardown_step(t, "returning the transaction", [&] { return_trans_ctl(trans); });
        t->trans = nullptr;
    }
    teardown_step(t, "releasing the session count", [&] { release_session_quota(t); });
    free_ciphers(t);
    teardown_step(t, "freeing the heap", [&] { free_heap(t); });
    close_socket(t);
    return_record(t);
    if (thd) bind_trans(saved);
}

void free_tcp_dbc(DBC* dbc) {
    auto* t = static_cast<TcpDBC*>(dbc);
    // a login that counted its session and then failed to answer gives the count back
    teardown_step(t, "releasing the session count", [&] { release_session_quota(t); });
    free_ciphers(t);
    teardown_step(t, "freeing the heap", [&] { free_heap(t); });
    if (t->trans) {
        TransCtl* trans = t->trans;
        teardown_step(t, "returning the transaction", [&] { return_trans_ctl(trans); });
        t->trans = nullptr;
    }
    close_socket(t);
    return_record(t);
}

// The request's worker hands its session back without the bucket mutex (the end of the
// answer): what it wrote to the record (the answer's buffer, the read positions, the time)
// is released with the state, and whoever acts on an idle session (the receiver, the sweep,
// administration) has loaded that state first. receiver_session_idle then fences, so that
// a mark a receiver made on the session while it saw it busy is either seen by the worker
// after this (the request handler closes the session) or the receiver sees the session
// idle and closes it itself (stmt_cancel.cpp).
void set_dbc_state(DBC* dbc, int state) {
    dbc->last_time = int64_t(sys_time);
    dbc->state.store(uint8_t(state), std::memory_order_release);
    if (state == DBC_IDLE) receiver_session_idle(dbc);
}

static void set_dbc_state1(DBC* dbc, int state) { set_dbc_state(dbc, state); }

static void tcp_close(DBC* dbc) { close_common(dbc); }
static void tcp_close1(DBC* dbc) { close_common(dbc); }

// ---- test hooks

void test_reset_session_mgr(int pool_n) {
    if (!net_mem) net_mem = create_bin_mem(g_mem, NET_MEM_CHUNK, true);
    for (int b = 0; b < TCP_BUCKET_MAX; b++) dbc_list[b].head = act_dbc_list[b].head = dbc_null_list[b].head = nullptr;
    conn_num = 0;
    g_dbg_dbc = nullptr;
    create_tcp_pool(pool_n);
    MutexGuard guard(&tcp_pool_spin);
    session_seed = 1;
}

void test_set_session_seed(uint32_t seed) {
    MutexGuard guard(&tcp_pool_spin);
    session_seed = seed;
}

int test_free_records() {
    MutexGuard guard(&tcp_pool_spin);
    if (!free_tcp_list) return 0;
    int n = 0;
    DBC* d = free_tcp_list;
    do {
        n++;
        d = d->pool_next;
    } while (d != free_tcp_list);
    return n;
}

void test_login_dbc(DBC* dbc, int user_id, int db_id) {
    dbc->trust = 1;
    dbc->logged_in = 1;
    dbc->state = DBC_IDLE;
    dbc->curr_user_id = dbc->login_user_id = dbc->schema_id = user_id;
    dbc->db_id = db_id;
}

int test_ring_count(DbcRing* ring) { return ring_count(ring); }
