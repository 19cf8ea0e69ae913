// trans_rctl.cpp: the control messages between a root transaction and its participants
// (cluster message type 21): the sending and the answer count on the root, the lines and
// proxy threads that apply them to the proxies on every node, and the handlers of the
// codes. Design: txn/trans/DESIGN-proxies.md ("Proxies").
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <optional>
#include <vector>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/log.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/utils.h"
#include "core/console/xmsg.h"
#include "txn/recovery/checkpoint.h"
#include "txn/redo/redo_record.h"
#include "txn/trans.h"
#include "txn/trans/trans_hdr.h"
#include "txn/lock/lock_owner.h"
#include "txn/trans/trans_int.h"
#include "txn/recovery/recovery.h"
#include "txn/trans/trans_proxy.h"
#include "txn/txn_init.h"

static void rtrans_finish_commited(TransCtl* proxy);

namespace {

ModiStub* of_stub(XListLink* l) { return reinterpret_cast<ModiStub*>(l); }

// A message to this node is handled at once; another node needs the transport.
void local_send(uint16_t node, uint64_t trans_id, int code, int arg1, int arg2) {
    if (node != uint16_t(my_node_id)) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    deliver_rtrans_msg(RtransMsg{node, code, arg1, arg2, trans_id});
}
void local_refuse(int, uint64_t) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void local_no_wait(Thd*, uint64_t) {}
int64_t local_trace_print() { return 0; }

// One line: the messages of the transactions whose id falls on it, in arrival order, and
// the strictly committed proxies whose records reached the disk.
struct RtransLine {
    sem_t sem;
    pthread_mutex_t mu;
    std::deque<RtransMsg> msgs;  // (guarded by: mu)
    XList committed;             // proxies through proxy_link (guarded by: mu)
};
RtransLine lines[RTRANS_MAX_LINES];
// Read by messages and by proxy threads that may start while the manager stops.
std::atomic<int> line_num{0};
int line_gen = 0;  // (guarded by: proxy_first_lock())
std::atomic<int> running_thds{0};
std::atomic<bool> stopping{false};

struct InitLines {
    InitLines() {
        for (auto& l : lines) {
            sem_init(&l.sem, 0, 0);
            pthread_mutex_init(&l.mu, nullptr);
            xlist_init(&l.committed);
        }
    }
} init_lines;

// Binds the calling thread to a proxy for one handler and back to the transaction it
// had, also when the handler raises.
struct ProxyBind {
    Thd* thd;
    TransCtl* entry;
    explicit ProxyBind(TransCtl* c) : thd(_curr_thd), entry(_curr_thd->trans) { bind_trans(c); }
    ~ProxyBind() { bind_trans(entry); }
    ProxyBind(const ProxyBind&) = delete;
    ProxyBind& operator=(const ProxyBind&) = delete;
};

// The answer to the root, which completes its count; never raises (a root that cannot be
// reached is dead, and its death settles its waits).
void answer_root(uint16_t root_nid, uint64_t root_trans_id, int first_arg = 1) {
    try {
        send_rtrans_ctl(root_nid, root_trans_id, RTRANS_ANSWER, first_arg, 0);
    } catch (OMEx&) {
        clear_error_slot();
    }
}

// A proxy whose control could not be applied: it is rolled back and ended as far as it
// goes, discarded when that fails too, and its block freed. Never raises.
void end_failed_proxy(TransCtl* c) {
    ProxyBind in(c);
    try {
        rollback_trans(c);
        c->aborting = 1;
        commit_trans(c);
    } catch (OMEx&) {
        clear_error_slot();
        discard_trans(c);
    }
}

// Codes 8 and 9 belong to the global deadlock check, which installs its handler.
void (*lock_report_fn)(const RtransMsg&) = nullptr;

// A gather node's control 11: the commit answer, or (an error as its first argument) a
// refusal of the transaction's changes.
void modi_answer(const RtransMsg& m) {
    if (m.arg1 > 0) trans_modi_refused(m.trans_id, m.src, int(m.arg1));
    else trans_modi_answered(m.trans_id, m.src);
}

}  // namespace

const RtransNetOps rtrans_net_local = {local_send, local_refuse, local_refuse, local_refuse, local_no_wait,
                                       local_trace_print, nullptr};
const RtransNetOps* rtrans_net_ops = &rtrans_net_local;

void rtrans_set_lock_reports(void (*fn)(const RtransMsg&)) { lock_report_fn = fn; }

void rtrans_sync_barrier(const std::vector<uint16_t>& nodes) {
    std::vector<uint16_t> live;
    for (uint16_t n : nodes)
        if (n != uint16_t(my_node_id) && rtrans_node_alive(n)) live.push_back(n);
    if (live.empty() || !rtrans_net_ops->sync_barrier) return;
    try {
        rtrans_net_ops->sync_barrier(live.data(), int(live.size()));
    } catch (OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
        clear_error_slot();
    }
}

bool rtrans_node_alive(uint16_t node) {
    return node > 0 && node <= CLU_MAX_NODES && clu_nodes[node].state == NODE_STATE_ALIVE;
}

TransCtl* lock_active_trans(uint64_t trans_id) {
    TransCtl* c = get_trans_ctl(trans_id);
    if (!c) return nullptr;
    pthread_mutex_lock(trans_op_mutex(c));
    if (c->trans_id != trans_id || !c->active) {
        pthread_mutex_unlock(trans_op_mutex(c));
        return nullptr;
    }
    return c;
}

void wake_trans_waiter(Thd* thd) {
    thd->wait_res = 0;
    thd->wait_state = 1;
    sem_post(&thd->sem);
}

// ---- the root's side

void send_rtrans_ctl(uint16_t node, uint64_t trans_id, int code, int first_arg, int second_arg) {
    rtrans_net_ops->send_ctl(node, trans_id, code, first_arg, second_arg);
}

bool trans_has_participants(TransCtl* c) {
    MutexGuard g(trans_op_mutex(c));
    return !xlist_empty(&c->proxy_stubs);
}

bool trans_end_begins(TransCtl* c) {
    MutexGuard g(trans_op_mutex(c));
    c->ending = 1;
    return !xlist_empty(&c->proxy_stubs);
}

void trans_end_over(TransCtl* c) {
    MutexGuard g(trans_op_mutex(c));
    c->ending = 0;
}

bool trans_ending(TransCtl* c) {
    MutexGuard g(trans_op_mutex(c));
    return c->ending != 0;
}

void send_rtrans_ctls(TransCtl* c, int code, int first_arg) {
    std::vector<uint16_t> to;
    {
        MutexGuard g(trans_op_mutex(c));
        c->proxy_sent = c->proxy_replies = c->proxy_acks = 0;
        c->unheard = 0;
        for (XListLink* l = c->proxy_stubs.first(); l != &c->proxy_stubs; l = l->next) {
            ModiStub* s = of_stub(l);
            s->state = TRANS_STUB_LISTED;
            if (!rtrans_node_alive(s->node)) continue;
            s->state = TRANS_STUB_SENT;
            c->proxy_sent++;
            to.push_back(s->node);
        }
    }
    // Sent outside the op lock: a full send window parks the sender, and the answers
    // must be able to take the lock meanwhile.
    for (uint16_t node : to) {
        try {
            send_rtrans_ctl(node, c->trans_id, code, first_arg, 0);
        } catch (OMEx&) {
            // Nothing went out, so no answer will come: not awaited.
            clear_error_slot();
            MutexGuard g(trans_op_mutex(c));
            for (XListLink* l = c->proxy_stubs.first(); l != &c->proxy_stubs; l = l->next) {
                ModiStub* s = of_stub(l);
                if (s->node != node || s->state != TRANS_STUB_SENT) continue;
                s->state = TRANS_STUB_ANSWERED;
                c->proxy_replies++;
            }
        }
    }
}

bool rtrans_wait_answers(TransCtl* c) {
    Thd* thd = _curr_thd;
    for (;;) {
        MutexGuard g(trans_op_mutex(c));
        if (c->proxy_replies >= c->proxy_sent) {
            c->wait_err = 0;
            return false;
        }
        c->proxy_waiter = thd;
        int16_t saved = thd->wait_state;
        thd->wait_state = 24;
        thd->awaited = 0;
        g.unlock();
        while (sem_wait(&thd->sem) != 0) {
        }
        thd->wait_state = saved;
        g.relock();
        uint16_t err = c->wait_err;
        c->wait_err = 0;
        int k = thd->kill_flag;
        if (k) thd->kill_flag = 0;
        if (k == 101 || err == 1) return true;
    }
}

void on_rtrans_answer(uint16_t node, uint64_t trans_id, int first_arg) {
    TransCtl* c = lock_active_trans(trans_id);
    if (!c) {
        // The ended transaction may be an outcome owed to node, re-sent to it: its answer
        // says its part's commit record is on disk (0: it could not commit, still owed).
        if (first_arg == 1) trans_owed_answered(node, trans_id);
        return;
    }
    Thd* wake = nullptr;
    for (XListLink* l = c->proxy_stubs.first(); l != &c->proxy_stubs; l = l->next) {
        ModiStub* s = of_stub(l);
        // Only an awaited stub counts: a repeated or stray answer leaves the count alone.
        if (s->node != node || s->state != TRANS_STUB_SENT) continue;
        c->proxy_replies++;
        if (c->preparing) {
            if (first_arg == 1) c->prepare_acks++;
            else c->prepare_refused = 1;
        }
        // A decided commit's part that could not commit answers 0: it waits in doubt, so
        // the outcome stays owed to it (not acknowledged).
        if (first_arg == 1 || c->preparing) {
            s->state = TRANS_STUB_ACKED;
            c->proxy_acks++;
        } else {
            s->state = TRANS_STUB_ANSWERED;
        }
        if (c->proxy_replies >= c->proxy_sent && c->proxy_waiter) {
            wake = c->proxy_waiter;
            c->proxy_waiter = nullptr;
        }
        break;
    }
    pthread_mutex_unlock(trans_op_mutex(c));
    if (wake) wake_trans_waiter(wake);
}

void on_rtrans_alive_ask(uint16_t node, uint64_t trans_id) {
    bool wanted = false;
    if (TransCtl* c = lock_active_trans(trans_id)) {
        for (XListLink* l = c->proxy_stubs.first(); l != &c->proxy_stubs && !wanted; l = l->next)
            wanted = of_stub(l)->node == node;
        pthread_mutex_unlock(trans_op_mutex(c));
    }
    if (wanted) return;
    // A decided commit that node did not hear: its prepared part waits in doubt for this
    // answer, and a strict commit makes it answer once its record is on disk.
    const OwedAnswer owed = trans_owed_asked(node, trans_id);
    if (owed == OWED_COMMIT) send_rtrans_ctl(node, trans_id, RTRANS_COMMIT, 1, 0);
    else if (owed == OWED_NONE) send_rtrans_ctl(node, trans_id, RTRANS_ABORT, 0, 0);
}

// Ahead of the prepare (on the same lane and line, so they arrive first), each live
// participant hears the global locks the root holds in a writing mode: this node holds
// them for every part, and a part left in doubt by this node's death takes them over.
static void send_root_glocks(TransCtl* c) {
    std::vector<uint64_t> gids;
    std::vector<uint16_t> to;
    {
        MutexGuard g(trans_op_mutex(c));
        gids = trans_write_glocks_locked(c);
        if (gids.empty()) return;
        for (XListLink* l = c->proxy_stubs.first(); l != &c->proxy_stubs; l = l->next)
            if (rtrans_node_alive(of_stub(l)->node)) to.push_back(of_stub(l)->node);
    }
    for (uint16_t node : to)
        for (uint64_t gid : gids) {
            try {
                send_rtrans_ctl(node, c->trans_id, RTRANS_ROOT_GLOCK, int32_t(uint32_t(gid)),
                                int32_t(uint32_t(gid >> 32)));
            } catch (OMEx&) {
                clear_error_slot();  // its prepare will not reach it either
                break;
            }
        }
}

bool rtrans_prepare(TransCtl* c) {
    bool down = false;
    {
        MutexGuard g(trans_op_mutex(c));
        // A participant already down cannot put its part on disk: what it held of the
        // transaction is not known to be anywhere.
        for (XListLink* l = c->proxy_stubs.first(); l != &c->proxy_stubs; l = l->next)
            if (of_stub(l)->node != 0 && !rtrans_node_alive(of_stub(l)->node)) down = true;
        c->preparing = 1;
        c->prepare_refused = 0;
        c->prepare_acks = 0;
    }
    bool killed = false;
    if (!down) {
        send_root_glocks(c);
        send_rtrans_ctls(c, RTRANS_PREPARE, 0);
        killed = rtrans_wait_answers(c);
    }
    MutexGuard g(trans_op_mutex(c));
    // Answers that the sends' failures, a death or the orphan cleanup counted carry no
    // acknowledgement: only as many prepared answers as messages sent make it whole.
    const bool ok = !down && !killed && !c->prepare_refused && c->prepare_acks >= c->proxy_sent;
    c->preparing = 0;
    g.unlock();
    if (killed) om_raise2(ERR_LVL_ABORT, ERR_ABORT);
    return ok;
}

void rtrans_wait_answers_or_raise(TransCtl* c) {
    if (rtrans_wait_answers(c)) om_raise2(ERR_LVL_ABORT, ERR_ABORT);
}

// ---- the participant's side: the handlers of codes 1 to 5. Each answers the root in
// every case, also when no proxy exists, so that the root's count completes.

void commit_proxy_trans(uint16_t root_nid, uint64_t root_trans_id, bool strict) {
    TransCtl* c = take_proxy_trans(root_nid, root_trans_id);
    if (!c) {
        // A part the start's roll-back still holds open (prepared before a crash) is
        // settled by the roll-back asking the root; an answer now would have the root
        // forget the outcome it owes first. It tells again once this node runs.
        if (recovery_holds_part(root_nid, root_trans_id)) return;
        answer_root(root_nid, root_trans_id);
        return;
    }
    bool ended;
    try {
        ProxyBind in(c);
        ended = commit_proxy_trans(c, strict);
    } catch (OMEx&) {
        const int err = _curr_thd->err_no;
        clear_error_slot();
        if (c->prepared) {
            // Its root decided to commit: rolled back, the part would be lost beside the
            // root's committed changes. It stays in doubt with its locks and rows, and
            // the answer 0 tells the root that it did not commit, so the root keeps the
            // outcome owed and tells it again.
            reg_sys_trace("TRANS", "commit of prepared proxy (rnid=%d rtid=%ld) failed with %d, left in doubt",
                          int(root_nid), long(root_trans_id), err);
            return_proxy_trans(c);
            answer_root(root_nid, root_trans_id, 0);
            return;
        }
        // Out of the table already: left as it is, the block would hang on to its locks
        // and the root would wait for ever.
        reg_sys_trace("TRANS", "commit of proxy (rnid=%d rtid=%ld) failed with %d, rolled back", int(root_nid),
                      long(root_trans_id), err);
        end_failed_proxy(c);
        release_proxy_ctl(c);
        answer_root(root_nid, root_trans_id);
        return;
    }
    if (!ended) return;  // answered once its record is on disk (rtrans_finish_commited)
    release_proxy_ctl(c);
    answer_root(root_nid, root_trans_id);
}

// Code 12: the proxy's part (its items are in the log already) and a prepare mark go to
// disk, so that the part survives a crash of this node whatever the root decides; its
// outcome is then the root's commit record (recovery asks it). Answered 1 also when
// there is nothing to put (no proxy, or one that only read), 0 when the log could not
// be written.
static void prepare_proxy_trans(uint16_t root_nid, uint64_t root_trans_id) {
    TransCtl* c = find_proxy_trans(root_nid, root_trans_id);
    // No proxy: nothing of the part is here, unless an abort (a kill, a death, a cleanup)
    // rolled it back before the prepare came.
    int ok = c || !proxy_trans_aborted(root_nid, root_trans_id) ? 1 : 0;
    if (c && c->active && !c->defer_begin) {
        const uint64_t flight = commit_flight_enter();
        try {
            ProxyBind in(c);
            std::vector<PreparedCount> counts;
            std::vector<PreparedLock> locks;
            {
                MutexGuard op(trans_op_mutex(c));
                counts = trans_prepared_counts_locked(c);
                locks = trans_kept_locks_locked(c);
            }
            // Its delayed index deletes live in memory only: logged before the mark (and
            // again with each copy of it), a start that keeps the part in doubt queues
            // them again, so that its commit does not leave the entries of its deleted rows.
            uint8_t* deletes = idx_delay_log_ops->entries_of(c);
            if (deletes) idx_delay_log_ops->log_kept(c->trans_id, deletes);
            {
                MutexGuard op(trans_op_mutex(c));
                c->prepared_idx_deletes = deletes;
            }
            xlog_reg_rtrans_prepare(c, counts, locks);
            // Under the bucket and op locks: the checkpoint's copies of the mark swap the
            // flight, the death and kill steps read the mark, and an abort that took the
            // proxy out meanwhile has rolled the part back (the mark then settles nothing:
            // the abort's end record follows it).
            if (!mark_proxy_prepared(c, root_nid, root_trans_id, flight)) {
                commit_flight_leave(flight);
                reg_sys_trace("TRANS", "prepare of proxy (rnid=%d rtid=%ld) refused: aborted meanwhile", int(root_nid),
                              long(root_trans_id));
                ok = 0;
            } else {
                SV_FAULT_POINT("txn.proxy.after_prepare");
            }
        } catch (OMEx&) {
            commit_flight_leave(flight);
            reg_sys_trace("TRANS", "prepare of proxy (rnid=%d rtid=%ld) failed with %d", int(root_nid),
                          long(root_trans_id), _curr_thd->err_no);
            clear_error_slot();
            ok = 0;
        }
    }
    answer_root(root_nid, root_trans_id, ok);
}

static void proxy_create_savepoint(uint16_t root_nid, uint64_t root_trans_id, int level) {
    if (TransCtl* c = find_proxy_trans(root_nid, root_trans_id)) {
        ProxyBind in(c);
        c->sp_level = level;
        (void)undo_reg_savepoint(c);
    }
    answer_root(root_nid, root_trans_id);
}

static void rollback_proxy_trans(uint16_t root_nid, uint64_t root_trans_id) {
    if (TransCtl* c = find_proxy_trans(root_nid, root_trans_id)) {
        ProxyBind in(c);
        rollback_trans(c);
    }
    answer_root(root_nid, root_trans_id);
}

static void rollback_proxy_trans_to(uint16_t root_nid, uint64_t root_trans_id, int level) {
    if (TransCtl* c = find_proxy_trans(root_nid, root_trans_id)) {
        ProxyBind in(c);
        rollback_trans_to(level);
    }
    answer_root(root_nid, root_trans_id);
}

static void rollback_proxy_trans_cmd(uint16_t root_nid, uint64_t root_trans_id, uint32_t cmd_id) {
    TransCtl* c = find_proxy_trans(root_nid, root_trans_id);
    // A proxy that only read has nothing of the command to undo.
    if (c && !c->defer_begin) {
        ProxyBind in(c);
        rollback_cmd(int(cmd_id));
    }
    answer_root(root_nid, root_trans_id);
}

// Finishes a strictly committed proxy whose record is on disk: ends it, answers its
// root and frees the block.
static void rtrans_finish_commited(TransCtl* c) {
    uint16_t nid = c->root_nid;
    uint64_t rid = c->root_trans_id;
    {
        ProxyBind in(c);
        // The checkpoint may be held at the flight's position until the end below.
        std::optional<FlightWork> work;
        if (c->in_flight) work.emplace();
        try {
            inactive_trans(c);
            free_trans_locks(c);
            // The delayed index deletes run once the record is durable, as a root's do.
            do_all_idx_delay(c);
            if (c->idx_logged) idx_delay_log_ops->log_done(c->trans_id);
        } catch (OMEx&) {
            reg_sys_trace("TRANS", "end of committed proxy (rnid=%d rtid=%ld) failed with %d", int(nid), long(rid),
                          _curr_thd->err_no);
            clear_error_slot();
        }
        reset_trans_ctl(c);
        if (c->in_flight) commit_flight_leave(c->flight_pos);
        c->in_flight = c->idx_logged = 0;
    }
    answer_root(nid, rid);
    release_proxy_ctl(c);
}

void rtrans_handle_msg(const RtransMsg& m) {
    int code = m.code;
    try {
        switch (code) {
        case RTRANS_COMMIT: commit_proxy_trans(m.src, m.trans_id, m.arg1 != 0); break;
        case RTRANS_PREPARE: prepare_proxy_trans(m.src, m.trans_id); break;
        case RTRANS_ROOT_GLOCK:
            proxy_note_root_glock(m.src, m.trans_id, uint64_t(uint32_t(m.arg2)) << 32 | uint32_t(m.arg1));
            break;
        case RTRANS_SAVEPOINT: proxy_create_savepoint(m.src, m.trans_id, m.arg1); break;
        case RTRANS_ROLLBACK: rollback_proxy_trans(m.src, m.trans_id); break;
        case RTRANS_ROLLBACK_TO: rollback_proxy_trans_to(m.src, m.trans_id, m.arg1); break;
        case RTRANS_ROLLBACK_CMD: rollback_proxy_trans_cmd(m.src, m.trans_id, uint32_t(m.arg1)); break;
        case RTRANS_ALIVE_ASK: on_rtrans_alive_ask(m.src, m.trans_id); break;
        case RTRANS_ABORT:
            // Only the root of a proxy reaches it (the key is the sending node): its
            // outcome, which ends a prepared part too.
            abort_proxy_trans(m.src, m.trans_id, true);
            printf(get_xmsg("Clear dead rtrans(nid=%d trans_id=%ld)\r\n"), int(m.src), long(m.trans_id));
            fflush(stdout);
            break;
        case RTRANS_ROOT_LOCKS:
        case RTRANS_PROXY_LOCKS:
            if (lock_report_fn) lock_report_fn(m);
            else reg_sys_trace("RTRANS", "lock report (code %d) from node %d dropped: no deadlock check", code, m.src);
            break;
        case RTRANS_ANSWER: on_rtrans_answer(m.src, m.trans_id, m.arg1); break;
        case RTRANS_MODI_ANSWER: modi_answer(m); break;
        default: reg_sys_trace("RTRANS", "control code %d from node %d dropped", code, m.src); break;
        }
    } catch (OMEx&) {
        int err = _curr_thd->err_no;
        clear_error_slot();
        reg_sys_trace("RTRANS", "control code %d of trans %ld from node %d failed with %d", code, long(m.trans_id),
                      int(m.src), err);
        if (code == RTRANS_PREPARE) answer_root(m.src, m.trans_id, 0);  // not prepared: the root rolls back
        if (code >= RTRANS_SAVEPOINT && code <= RTRANS_ROLLBACK_CMD) {
            // The proxy is in no known state: it is ended, and the root still gets its
            // answer rather than waiting for ever. A prepared part is ended so only by
            // its root's rollback; after another failed control it waits for its root.
            try {
                abort_proxy_trans(m.src, m.trans_id, code == RTRANS_ROLLBACK);
            } catch (OMEx&) {
                clear_error_slot();
            }
            answer_root(m.src, m.trans_id);
        }
    }
}

// ---- lines and proxy threads

int rtrans_line_num() { return line_num; }

int rtrans_line_of(uint64_t trans_id) {
    const int n = line_num.load();
    return n > 0 ? int(trans_id % uint64_t(n)) : 0;
}

void deliver_rtrans_msg(const RtransMsg& m) {
    if (m.code == RTRANS_ANSWER) {
        on_rtrans_answer(m.src, m.trans_id, m.arg1);
        return;
    }
    if (m.code == RTRANS_MODI_ANSWER) {
        modi_answer(m);
        return;
    }
    if (line_num == 0) {
        // No proxy threads (a process that never started them): handled here.
        rtrans_handle_msg(m);
        return;
    }
    RtransLine& l = lines[rtrans_line_of(m.trans_id)];
    {
        MutexGuard g(&l.mu);
        l.msgs.push_back(m);
    }
    sem_post(&l.sem);
}

// The redo writer's hand-over of a strictly committed proxy whose record is on disk.
static void on_rtrans_commited(TransCtl* p) {
    if (line_num == 0) {
        rtrans_finish_commited(p);
        return;
    }
    RtransLine& l = lines[rtrans_line_of(p->trans_id)];
    {
        MutexGuard g(&l.mu);
        xlist_append(&l.committed, &p->proxy_link);
    }
    sem_post(&l.sem);
}

// Body of the proxy threads (kind 20).
static void rtrans_proc_daem() {
    Thd* thd = _curr_thd;
    int line;
    {
        MutexGuard g(proxy_first_lock());
        const int n = line_num.load();
        line = line_gen++ % (n > 0 ? n : 1);
    }
    running_thds.fetch_add(1);
    RtransLine& l = lines[line];
    // The entry gave the thread its own block; one started before the manager was
    // installed takes one here, and gives back only what it took.
    TransCtl* taken = nullptr;
    if (!thd->own_trans) {
        taken = alloc_trans_ctl();
        taken->iso_level = 1;
        thd->own_trans = taken;
    }
    TransCtl* own = thd->own_trans;
    bind_trans(own);
    thd->wait_state = 0;
    uint64_t handled = 0;
    for (;;) {
        while (sem_wait(&l.sem) != 0) {
        }
        if (stopping.load()) break;
        MutexGuard g(&l.mu);
        if (!xlist_empty(&l.committed)) {
            // Committed proxies go first: their roots wait on them.
            XListLink* k = l.committed.first();
            xlist_remove(k);
            g.unlock();
            thd->wait_state = 1;
            thd->loop_count++;
            thd->wait_res = 0;
            thd->kill_flag = 0;
            rtrans_finish_commited(static_cast<TransLink*>(k)->ctl);
            thd->wait_state = 0;
            continue;
        }
        if (l.msgs.empty()) continue;  // a spurious post
        RtransMsg m = l.msgs.front();
        l.msgs.pop_front();
        g.unlock();
        thd->wait_state = 1;
        thd->loop_count++;
        thd->wait_res = 0;
        thd->kill_flag = 0;
        rtrans_handle_msg(m);
        if (thd->trans != own) bind_trans(own);
        {
            bool owns;
            {
                MutexGuard og(trans_op_mutex(own));
                owns = !xlist_empty(&own->owned_locks);
            }
            if (owns) free_trans_locks(own);
        }
        if (++handled % 100 == 0) thd->cur_mem->reset(thd->cur_mem);
        thd->wait_state = 0;
    }
    bind_trans(nullptr);
    if (taken) {
        thd->own_trans = nullptr;
        release_trans_ctl(taken);
    }
    running_thds.fetch_sub(1);
}

void init_trans_proxy(int, int thread_count) {
    init_proxy_table();
    int n = thread_count < 1 ? 1 : thread_count > RTRANS_MAX_LINES ? RTRANS_MAX_LINES : thread_count;
    {
        MutexGuard g(proxy_first_lock());
        line_gen = 0;
    }
    line_num = n;
    xlog_rtrans_commited = on_rtrans_commited;
    thd_register_body(THD_RTRANS, rtrans_proc_daem);
    make_rtrans_thd(n);
}

void stop_trans_proxy() {
    int n = line_num;
    stopping = true;
    for (int i = 0; i < 2000 && running_thds.load() > 0; i++) {
        for (int k = 0; k < n; k++) sem_post(&lines[k].sem);
        sleep_us(5000);
    }
    for (int k = 0; k < n; k++) {
        while (sem_trywait(&lines[k].sem) == 0) {
        }
    }
    line_num = 0;
    stopping = false;
    xlog_rtrans_commited = nullptr;
}
