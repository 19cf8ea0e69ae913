// dsync_line.cpp: the data-sync lines: queueing received replica-sync messages per store,
// the line threads that apply them in order, the error path that takes a failed copy out
// of service (and still acknowledges), the barrier and many-node call 46.
#include "cluster/sync/dsync_line.h"
#include "cluster/sync/dsync_line_test_hooks.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "cluster/calls/remote_call.h"
#include "cluster/sync/dsync_msg.h"
#include "cluster/transport/msg_dispatch.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/utils.h"
#include "storage/heap/heap.h"
#include "storage/store/replica_sync.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

static void data_sync_daem(void*);

int dsync_barrier_wait_ms = 60000;

namespace {

struct Line {
    sem_t sem;  // queued messages
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    MsgBuff* head = nullptr;  // linked through MsgBuff::link (guarded by: mu)
    MsgBuff* tail = nullptr;
};
Line lines[DSYNC_LINE_MAX];
std::atomic<int> line_num{0};
pthread_mutex_t start_mu = PTHREAD_MUTEX_INITIALIZER;
int thds_started = 0;  // line numbers handed out (guarded by: start_mu)
int thds_live = 0;     // line threads inside their loop (guarded by: start_mu)
// Set by test_dsync_stop: each line thread leaves its loop at its next wake.
std::atomic<bool> lines_stopping{false};

std::atomic<SyncApplier> appliers[SYNC_CODE_MAX + 1];

// A barrier shared by its waiter and the markers still queued or being applied; the
// last of them frees it, so a line that took a marker before the waiter gave up never
// posts a freed semaphore.
struct Barrier {
    sem_t sem;
    std::atomic<int> refs;
};
void barrier_unref(Barrier* b) {
    if (b->refs.fetch_sub(1) == 1) {
        sem_destroy(&b->sem);
        delete b;
    }
}
Barrier* marker_barrier(const MsgBuff* m) {
    Barrier* b;
    memcpy(&b, msg_bytes(m) + SYNC_HDR_SIZE, sizeof b);
    return b;
}
void marker_set(MsgBuff* m, Barrier* b) { memcpy(msg_bytes(m) + SYNC_HDR_SIZE, &b, sizeof b); }

void line_append(Line& l, MsgBuff* b) {
    b->link = nullptr;
    {
        MutexGuard g(&l.mu);
        if (l.tail) l.tail->link = b;
        else l.head = b;
        l.tail = b;
    }
    sem_post(&l.sem);
}

MsgBuff* line_take(Line& l) {
    MutexGuard g(&l.mu);
    MsgBuff* b = l.head;
    if (!b) return nullptr;
    l.head = b->link;
    if (!l.head) l.tail = nullptr;
    b->link = nullptr;
    return b;
}

// The marker's post: under the line's mutex, so that a waiter giving up (which clears
// the markers it finds under the same mutex) and this line never both drop a reference.
void run_marker(int line, MsgBuff* m) {
    Barrier* b;
    {
        MutexGuard g(&lines[line].mu);
        b = marker_barrier(m);
        marker_set(m, nullptr);
        if (b) sem_post(&b->sem);
    }
    if (b) barrier_unref(b);
}

// The sound end of a message without an applier: printed and dropped, yet acknowledged
// when it asks, so that its writer is not left waiting for ever.
void no_applier(MsgSync* m, int code) {
    printf("syc_err(%d) \r\n", code);
    fflush(stdout);
    sync_ack(m);
}

// An applier failed (error number err): the copy named by the message is taken out of
// service and the writer still gets its acknowledgement.
void on_apply_error(Thd* thd, const MsgSync* m, int err) {
    FreeAllRs(thd);
    uint32_t gsto = sync_gsto(m), sto = sync_sto(m);
    int code = sync_code(m);
    Store* s = sto && !store_is_tmp_no(sto) ? get_store(sto) : nullptr;
    bool failed = s && s->GSTO_NO == gsto;
    // 329: the failing code reported the store error already
    if (err != ERR_BLK_ERROR)
        reg_sys_trace("SYNC_ERR", "src_nid=%d sync_fno:%d src_gno=%d stono=%d src_lsn=%d targ_lsn=%d targ_gno=%d errno=%d",
                      msg_src(m), code, int(gsto), int(sto), int(sync_lsn(m)), s ? int(s->LSN) : 0,
                      s ? int(s->GSTO_NO) : 0, err);
    if (failed) {
        try {
            // in the transaction the applier worked in, before the thread leaves it
            if (thd->trans) unlock(STORE_LOCK2_CLASS | sto, LOCK_X);
            store_set_state_bits(s, STORE_DROPPED);  // state 3: the copy has failed
            save_store_ctl(s, true, false);
        } catch (OMEx&) {
            // the state is changed in memory; the record's save failure is in the log
            clear_error_slot();
        }
        if (err != ERR_BLK_ERROR) report_dsync_error(int64_t(gsto), int(sto), int16_t(code), int16_t(err));
    }
    sync_leave_trans();
    try {
        sync_ack(m);
    } catch (OMEx&) {
        clear_error_slot();
    }
}

void line_thd_body() { data_sync_daem(nullptr); }

// The answer of many-node call 46: empty.
constexpr uint32_t BARRIER_ANSWER = 8;

void _rmc_sync_barrier(MsgBuff*& req) {
    sync_barrier();
    MsgBuff* reply = call_reply_begin(req);
    memset(msg_bytes(reply) + MSG_HDR_SIZE, 0, BARRIER_ANSWER);
    rmc_reply_send(reply, BARRIER_ANSWER);
}

bool node_listed_alive(int node) {
    return node > 0 && node <= CLU_MAX_NODES && clu_nodes[node].node_id == node &&
           clu_nodes[node].state == NODE_STATE_ALIVE;
}

}  // namespace

void dsync_set_applier(int code, SyncApplier fn) {
    if (code > SYNC_CODE_BARRIER && code <= SYNC_CODE_MAX) appliers[code].store(fn);
}

int dsync_line_num() { return line_num.load(); }

int dsync_line_count(int n) { return n > DSYNC_LINE_MAX ? DSYNC_LINE_MAX : n < 1 ? 1 : n; }

void start_dsync_server(int n) {
    int count = dsync_line_count(n);
    {
        MutexGuard g(&start_mu);
        if (line_num.load()) return;
        for (int i = 0; i < count; i++) sem_init(&lines[i].sem, 0, 0);
        line_num.store(count);
    }
    thd_register_body(THD_DSYNC, line_thd_body);
    make_dsync_thd(count);
}

void deliver_dsync_data(MsgBuff* buff) {
    uint32_t count = uint32_t(line_num.load());
    // A marker is made only by this node's barrier; one from the wire would name an
    // address of the sender's.
    if (!count || msg_len(buff) < uint32_t(SYNC_HDR_SIZE) ||
        (get_u16le(msg_bytes(buff) + SYNC_OFF_CODE) & 0x7FFF) == SYNC_CODE_BARRIER) {
        reg_sys_trace("CLU_MSG", "replica-sync message from node %d dropped", msg_src(buff));
        free_udp_buff(buff);
        return;
    }
    uint32_t sto = get_u32le(msg_bytes(buff) + SYNC_OFF_STO);
    uint32_t key = sto ? sto : get_u32le(msg_bytes(buff) + SYNC_OFF_GSTO);
    line_append(lines[key % count], buff);
}

void dsync_apply(MsgBuff* buff) {
    Thd* thd = _curr_thd;
    MsgBuff* msg = buff;
    // the header, for the error path (a joined message is gone by then)
    alignas(MsgBuff) uint8_t hdr[sizeof(MsgBuff) + SYNC_HDR_SIZE];
    memcpy(hdr + sizeof(MsgBuff), msg_bytes(buff), SYNC_HDR_SIZE);
    const MsgSync* head = reinterpret_cast<const MsgSync*>(hdr);
    try {
        if (buff->next_frag) {
            msg = merge_udp_buffs(buff);
            free_udp_buff(buff);
            buff = nullptr;
            if (!msg) sync_bad_msg();
        }
        put_u32le(msg_bytes(msg) + SYNC_OFF_CURSOR, 0);
        MsgSync* m = static_cast<MsgSync*>(msg);
        int code = sync_code(m);
        SyncApplier fn = code > SYNC_CODE_BARRIER && code <= SYNC_CODE_MAX ? appliers[code].load() : nullptr;
        if (fn) fn(m);
        else no_applier(m, code);
    } catch (OMEx&) {
        on_apply_error(thd, head, thd->err_no);
        clear_error_slot();
    } catch (...) {
        // whatever else escapes an applier fails the copy the same way; the line goes on
        on_apply_error(thd, head, ERR_COPY_IDX_REC_EMPTY);
        clear_error_slot();
    }
    if (msg && msg != buff) free_udp_buff(msg);
    if (buff) free_udp_buff(buff);
    if (thd->own_trans) free_trans_locks(thd->own_trans);
}

// Body of a line thread; returns only when a test stops the lines (dsync_line_test_hooks.h).
static void data_sync_daem(void*) {
    Thd* thd = _curr_thd;
    int line;
    {
        MutexGuard g(&start_mu);
        line = thds_started++ % DSYNC_LINE_MAX;
        thds_live++;
    }
    if (!thd->own_trans) {
        thd->own_trans = alloc_trans_ctl();
        thd->own_trans->iso_level = 1;
    }
    bind_trans(thd->own_trans);
    Line& l = lines[line];
    uint64_t done = 0;
    for (;;) {
        thd->wait_state = 0;
        while (sem_wait(&l.sem) != 0 && errno == EINTR) {
        }
        if (lines_stopping.load()) break;
        MsgBuff* b = line_take(l);
        if (!b) continue;
        thd->awaited = 0;
        thd->kill_flag = 0;
        thd->wait_state = 1;
        if ((get_u16le(msg_bytes(b) + SYNC_OFF_CODE) & 0x7FFF) == SYNC_CODE_BARRIER) {
            run_marker(line, b);
            free_udp_buff(b);
        } else {
            dsync_apply(b);
        }
        thd->loop_count++;
        if (++done % 20 == 0) reset_bin_mem_context(&thd->own_mem);
    }
    MutexGuard g(&start_mu);
    thds_live--;
}

void test_dsync_stop() {
    int n = line_num.load();
    if (!n) return;
    // every line thread first takes its line, so that each line's post below wakes its own
    for (int i = 0; i < 10000; i++) {
        {
            MutexGuard g(&start_mu);
            if (thds_started >= n) break;
        }
        sleep_us(1000);
    }
    lines_stopping.store(true);
    for (int i = 0; i < n; i++) sem_post(&lines[i].sem);
    for (;;) {
        {
            MutexGuard g(&start_mu);
            if (thds_live == 0) break;
        }
        sleep_us(1000);
    }
    for (int i = 0; i < n; i++) {
        while (MsgBuff* b = line_take(lines[i])) {
            if ((get_u16le(msg_bytes(b) + SYNC_OFF_CODE) & 0x7FFF) == SYNC_CODE_BARRIER) run_marker(i, b);
            free_udp_buff(b);
        }
        sem_destroy(&lines[i].sem);
    }
    MutexGuard g(&start_mu);
    thds_started = 0;
    line_num.store(0);
    lines_stopping.store(false);
}

bool sync_barrier() {
    int n = line_num.load();
    if (!n) return true;
    auto* b = new Barrier;
    sem_init(&b->sem, 0, 0);
    b->refs = n + 1;
    for (int i = 0; i < n; i++) {
        MsgBuff* m = alloc_udp_lbuff(-1);
        msg_bytes(m)[MSG_OFF_TYPE] = MSG_TYPE_SYNC;
        put_u16le(msg_bytes(m) + SYNC_OFF_CODE, SYNC_CODE_BARRIER);
        marker_set(m, b);
        msg_set_len(m, SYNC_HDR_SIZE + 8);
        line_append(lines[i], m);
    }
    int got = 0;
    bool ok = true;
    while (got < n) {
        timespec until;
        wall_time(&until);
        until.tv_sec += dsync_barrier_wait_ms / 1000;
        until.tv_nsec += long(dsync_barrier_wait_ms % 1000) * 1000000;
        if (until.tv_nsec >= 1000000000) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000;
        }
        if (sem_timedwait(&b->sem, &until) == 0) {
            got++;
            continue;
        }
        if (errno == EINTR) continue;
        ok = false;
        reg_sys_trace("SYNC_WARNING", "sync_barrier timeout line_no:%d", got);
        // markers still queued will not post: each gives its reference back here
        for (int i = 0; i < n; i++) {
            MutexGuard g(&lines[i].mu);
            for (MsgBuff* q = lines[i].head; q; q = q->link) {
                if ((get_u16le(msg_bytes(q) + SYNC_OFF_CODE) & 0x7FFF) != SYNC_CODE_BARRIER || marker_barrier(q) != b)
                    continue;
                marker_set(q, nullptr);
                barrier_unref(b);
                break;
            }
        }
        sleep_us(2 * 1000000);
        break;
    }
    barrier_unref(b);
    return ok;
}

void sync_on_node_dead(uint16_t) {}

void rmc_sync_barrier(const uint16_t* nodes, int n) {
    std::vector<uint16_t> others;
    bool me = false;
    for (int i = 0; i < n; i++) {
        if (nodes[i] == my_node_id) me = true;
        else others.push_back(nodes[i]);
    }
    if (me) sync_barrier();
    if (others.empty()) return;
    bool any_live = false;
    for (uint16_t x : others) any_live = any_live || node_listed_alive(x);
    MsgBuff* req = nullptr;
    Receipt* r = rmc_begin(others.data(), int(others.size()), 0, 0, nullptr, !any_live, &req);
    rmc_call(r, RMC_SYNC_BARRIER, req);
}

void install_dsync() {
    sync_send_ops = &sync_send_ops_udp;
    msg_set_handler(MSG_TYPE_SYNC, deliver_dsync_data);
    msg_set_handler(MSG_TYPE_SYNC_ACK, on_msg_dsync_resp);
    rmc_set_handler(RMC_SYNC_BARRIER, _rmc_sync_barrier);
    install_dsync_appliers();
}
