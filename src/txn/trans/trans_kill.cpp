// trans_kill.cpp: ending transactions from outside: kills of a root transaction (its
// threads here, its proxies on the participant nodes, then the abort), the kills of old
// transactions, the recurring cleanup of orphaned proxies and dead waits, and the
// transaction steps of a node's death. Design: txn/trans/DESIGN-proxies.md ("Proxies").
#include <stdio.h>
#include <unistd.h>

#include <set>
#include <utility>
#include <vector>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/log.h"
#include "core/threads/maint_thds.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "txn/ctl_var.h"
#include "txn/lock/deadlock.h"
#include "txn/trans.h"
#include "txn/trans/trans_hdr.h"
#include "txn/trans/trans_int.h"
#include "txn/trans/trans_proxy.h"
#include "txn/txn_init.h"

int kill_trans_pause_ms = 1000;

namespace {

// A kill waits for the threads it flagged to leave the transaction, in half-pause steps,
// at most this many: a thread that never leaves (a long computation that checks nothing)
// must not hold the killer, nor be aborted under.
constexpr int KILL_ROUNDS = 120;
constexpr uint64_t OLD_TRANS_IDS = 5242880;         // 5 x 2^20
constexpr uint64_t VERY_OLD_TRANS_IDS = 134217728;  // 2^27
constexpr int64_t OLD_TRANS_SECONDS = 30;
constexpr int64_t TRACE_ORPHANS = 0x40;

ModiStub* of_stub(XListLink* l) { return reinterpret_cast<ModiStub*>(l); }
TransCtl* of_act(XListLink* l) { return static_cast<TransLink*>(l)->ctl; }
TransCtl* of_hash(XListLink* l) { return static_cast<TransLink*>(l)->ctl; }

void pause_ms(int ms) {
    if (ms > 0) sleep_us(useconds_t(ms) * 1000);
}

bool dead_node(uint16_t node) { return node == 0 || !rtrans_node_alive(node); }

bool trace_orphans() { return (rtrans_net_ops->trace_print() & TRACE_ORPHANS) != 0; }

// A proxy whose part is prepared (its mark on disk) waits for its root's outcome: the
// root may have decided to commit, and only the root, or a start that asks it, says so.
// No death, age or kill from here ends it.
bool in_doubt(TransCtl* c) {
    MutexGuard op(trans_op_mutex(c));
    return c->prepared != 0;
}

// Binds the calling thread back to the transaction it had on entry, also when unwinding.
struct BindBack {
    TransCtl* entry;
    BindBack() : entry(_curr_thd->trans) {}
    ~BindBack() { bind_trans(entry); }
    BindBack(const BindBack&) = delete;
    BindBack& operator=(const BindBack&) = delete;
};

// Threads other than the caller bound to the transaction trans_id, each flagged 101
// unless flag is false.
std::vector<Thd*> bound_threads(uint64_t trans_id, bool flag) {
    std::vector<Thd*> got;
    Thd* me = _curr_thd;
    MutexGuard g(trans_bucket_lock(trans_id));
    XList* b = &trans_hash_tab[trans_id % TRANS_HASH_SIZE];
    for (XListLink* l = b->first(); l != b; l = l->next) {
        TransCtl* c = of_hash(l);
        if (c->trans_id != trans_id) continue;
        MutexGuard op(trans_op_mutex(c));
        for (Thd* t = c->thds; t; t = t->trans_next) {
            if (t == me) continue;
            if (flag) t->kill_flag = 101;
            got.push_back(t);
        }
    }
    return got;
}

std::vector<Thd*> flag_bound_threads(uint64_t trans_id) { return bound_threads(trans_id, true); }

// Kills the transaction at its root, ignoring what the kill raises (the old-transaction
// event and the forced checkpoint only ask).
void kill_at_root(uint16_t root_nid, uint64_t root_trans_id, int max_ignored_level) {
    try {
        if (root_nid == uint16_t(my_node_id)) kill_root_trans(root_trans_id);
        else rtrans_net_ops->kill_root_trans(root_nid, root_trans_id);
    } catch (OMEx& e) {
        if (e.level > max_ignored_level) throw;
        clear_error_slot();
    }
}

// Under c's op lock: the awaited stubs of the nodes `gone` names count as answered; the
// waiter is handed back when the count is complete (woken by the caller).
template <class Gone>
Thd* settle_answers(TransCtl* c, XList* stubs, int32_t& replies, int32_t sent, Thd*& waiter, Gone gone) {
    for (XListLink* l = stubs->first(); l != stubs; l = l->next) {
        ModiStub* s = of_stub(l);
        if (s->state != TRANS_STUB_SENT || !gone(s->node)) continue;
        s->state = TRANS_STUB_ANSWERED;
        replies++;
    }
    (void)c;
    if (replies < sent || !waiter) return nullptr;
    Thd* w = waiter;
    waiter = nullptr;
    return w;
}

// Under c's op lock: a replica-sync wait that can no longer complete (a participant
// died) ends with 1125; the waiter is handed back to be woken.
Thd* cancel_sync_wait(TransCtl* c) {
    c->sync_replies = c->sync_expect;
    c->wait_err = ERR_NODE_FAILED;
    Thd* w = c->sync_waiter;
    c->sync_waiter = nullptr;
    return w;
}

}  // namespace

// ---- threads

void kill_trans_thd(Thd* thd, uint64_t trans_id) {
    int state = thd->wait_state;
    switch (state) {
    case 4:
    case 6:
    case 8: abort_lock_waiter(thd->tid, 101); return;
    case 14:
    case 24:
    case 25: {
        TransCtl* c = lock_active_trans(trans_id);
        if (!c) return;
        Thd** waiter = state == 14 ? &c->sync_waiter : state == 24 ? &c->proxy_waiter : &c->modi_waiter;
        bool wake = *waiter == thd;
        if (wake) {
            c->wait_err = 1;
            *waiter = nullptr;
        }
        pthread_mutex_unlock(trans_op_mutex(c));
        if (wake) wake_trans_waiter(thd);
        return;
    }
    default:
        if (state >= 15 && state <= 23) {
            // The request the thread waited for goes on at its node; the rollback that
            // follows stops it there first (trans_stop_part_work).
            if (TransCtl* c = lock_active_trans(trans_id)) {
                c->remote_cut = 1;
                pthread_mutex_unlock(trans_op_mutex(c));
            }
            rtrans_net_ops->abort_remote_wait(thd, trans_id);
        }
        return;
    }
}

void kill_trans_thds(uint64_t trans_id) {
    for (int round = 0;; round++) {
        std::vector<Thd*> got = flag_bound_threads(trans_id);
        if (got.empty()) return;
        if (round >= KILL_ROUNDS) {
            reg_sys_trace("KILL_TRANS", "trans %ld still has %d working threads after the kill", long(trans_id),
                          int(got.size()));
            om_raise2(ERR_LVL_ERROR, ERR_TRAN_CANNOT_END);
        }
        for (Thd* t : got) kill_trans_thd(t, trans_id);
        pause_ms(kill_trans_pause_ms / 2);
    }
}

// ---- participants

namespace {
std::vector<uint16_t> participant_nodes(uint64_t trans_id, bool alive_only) {
    std::vector<uint16_t> nodes;
    TransCtl* c = lock_active_trans(trans_id);
    if (!c) return nodes;
    for (XListLink* l = c->proxy_stubs.first(); l != &c->proxy_stubs; l = l->next) {
        uint16_t n = of_stub(l)->node;
        if (n == 0 || (alive_only && !rtrans_node_alive(n))) continue;
        nodes.push_back(n);
    }
    pthread_mutex_unlock(trans_op_mutex(c));
    return nodes;
}

void call_each(const std::vector<uint16_t>& nodes, uint64_t trans_id, void (*fn)(int, uint64_t)) {
    for (uint16_t n : nodes) {
        try {
            fn(n, trans_id);
        } catch (OMEx& e) {
            // A dead or unreachable participant is skipped: its death ends its proxy.
            if (e.level > ERR_LVL_ERROR) throw;
            clear_error_slot();
        }
    }
}
}  // namespace

void trans_stop_part_work(uint64_t trans_id) {
    if (TransCtl* c = lock_active_trans(trans_id)) {
        c->remote_cut = 0;  // a cut from here on marks it again
        pthread_mutex_unlock(trans_op_mutex(c));
    }
    std::vector<uint16_t> nodes = participant_nodes(trans_id, true);
    call_each(nodes, trans_id, rtrans_net_ops->kill_proxy_thds);
    // the replica changes the stopped workers sent are applied before the abort
    rtrans_sync_barrier(nodes);
}

static void kill_proxy_transs(uint64_t trans_id) {
    call_each(participant_nodes(trans_id, false), trans_id, rtrans_net_ops->kill_proxy_trans);
}

// ---- root transactions

void kill_root_trans(uint64_t trans_id) {
    MutexGuard maint(&trans_maint_lock);
    BindBack back;
    TransCtl* c = nullptr;
    {
        MutexGuard g(trans_bucket_lock(trans_id));
        XList* b = &trans_hash_tab[trans_id % TRANS_HASH_SIZE];
        for (XListLink* l = b->first(); l != b; l = l->next) {
            TransCtl* t = of_hash(l);
            // A root of this node: a proxy whose root id happens to equal its own id is not.
            if (t->trans_id == trans_id && t->root_trans_id == trans_id && t->root_nid == uint16_t(my_node_id)) {
                c = t;
                break;
            }
        }
        if (!c) om_raise2(ERR_LVL_ERROR, ERR_ROOT_TRAN_NOT_FOUND);
        if (c->inner) om_raise2(ERR_LVL_ERROR, ERR_TRAN_CANNOT_END);
        c->killed = 1;
        bind_trans(c);
    }
    kill_trans_thds(trans_id);
    pause_ms(kill_trans_pause_ms);
    trans_stop_part_work(trans_id);
    kill_proxy_transs(trans_id);
    // A commit woken by the kill may have ended the transaction meanwhile, and its block may
    // hold the next one: the id and the active flag are read under the op lock, under which
    // the commit's end clears them. Once found here still active, nothing else ends it: its
    // threads have left, and a new request waits while the kill is bound to it.
    uint64_t now_id = 0;
    bool same = false;
    {
        MutexGuard op(trans_op_mutex(c));
        now_id = c->trans_id;
        same = now_id == trans_id && c->active;
    }
    if (same) {
        abort_trans(c);
    } else {
        reg_sys_trace("KILL_TRANS", "transid change kill_tid=%ld curr_tid=%ld", long(trans_id), long(now_id));
    }
    bind_trans(back.entry);
    reg_sys_event("KILL_TRANS", "SYSTEM", "", "Kill transaction %ld", long(trans_id));
}

void kill_root_trans_ctl(TransCtl* c) {
    uint64_t busy_id = 0;
    bool told = false, unseen = false;
    {
        MutexGuard op(trans_op_mutex(c));  // a request running in it may be ending it
        busy_id = c->trans_id;
        told = busy_id && c->kill_told == busy_id;
        // set until the told request's error path takes it, or the session's next request
        // when that request ended without meeting the kill
        unseen = c->killed != 0;
    }
    if (told) {
        // An earlier round told the request running in it, which is on its way out: its
        // error path rolls the transaction back (bound to none while it waits for the
        // statement's other threads to leave). Flagged again, the rollback's waits would
        // end and it would stop half way, leaving the changes it had not undone; aborted
        // here, the transaction would be rolled back twice at once. Only a thread that
        // went to sleep with the flag unseen is woken again.
        std::vector<Thd*> bound = bound_threads(busy_id, false);
        if (!bound.empty() || !unseen) {
            for (Thd* t : bound)
                if (t->kill_flag == 101) kill_trans_thd(t, busy_id);
            return;
        }
        // the request ended without meeting the kill, leaving the transaction open: it
        // is aborted here as an idle one is
    }
    if (busy_id && !flag_bound_threads(busy_id).empty()) {
        // A request is running in it. The session layer asks with its session lock held,
        // so the kill must not wait for that request: its waits are cancelled (the
        // threads are flagged 101), and the request's own error path aborts the
        // transaction, which tells the participants.
        {
            MutexGuard op(trans_op_mutex(c));
            c->killed = 1;
            c->kill_told = busy_id;
        }
        for (Thd* t : flag_bound_threads(busy_id)) kill_trans_thd(t, busy_id);
        return;
    }
    MutexGuard maint(&trans_maint_lock);
    BindBack back;
    bind_trans(c);
    c->killed = 1;
    uint64_t id = c->trans_id;
    if (!id || c->inner) return;
    kill_trans_thds(id);
    if (c->inner) return;
    pause_ms(kill_trans_pause_ms / 2);
    trans_stop_part_work(id);
    kill_proxy_transs(id);
    {
        MutexGuard op(trans_op_mutex(c));
        c->sync_replies = c->sync_expect;
        c->proxy_replies = c->proxy_sent;
    }
    abort_trans(c);
    bind_trans(back.entry);
    reg_sys_event("KILL_TRANS", "SYSTEM", "", "Kill transaction %ld", long(id));
}

void kill_old_trans(int64_t trans_id) {
    uint16_t nid = 0;
    uint64_t rid = 0;
    if (TransCtl* c = lock_active_trans(uint64_t(trans_id))) {
        if (!c->prepared) {
            nid = c->root_nid;
            rid = c->root_trans_id;
        }
        pthread_mutex_unlock(trans_op_mutex(c));
    }
    if (nid == 0) return;
    try {
        kill_at_root(nid, rid, 255);
    } catch (OMEx&) {
        clear_error_slot();
    }
}

void kill_old_transs(uint64_t redo_pos) {
    // Each transaction is tried once: one that cannot be killed here (a proxy whose root
    // only got the request) would otherwise come up as the oldest again and again; the
    // next oldest is taken instead.
    std::set<uint64_t> tried;
    for (;;) {
        uint16_t nid = 0;
        uint64_t rid = 0;
        {
            MutexGuard g(&trans_act_lock);
            for (XListLink* l = active_trans_list.last(); l != &active_trans_list; l = l->prev) {
                TransCtl* c = of_act(l);
                if (tried.count(c->trans_id)) continue;
                if (c->start_xpos > redo_pos) return;
                tried.insert(c->trans_id);
                if (in_doubt(c)) continue;  // its mark moves with the checkpoints instead
                nid = c->root_nid;
                rid = c->root_trans_id;
                break;
            }
        }
        if (rid == 0) return;
        kill_at_root(nid, rid, ERR_LVL_ERROR);
    }
}

// ---- the recurring cleanup

namespace {
uint64_t min_tid0 = 0;

uint64_t oldest_active_or_next() {
    MutexGuard g(&trans_act_lock);
    if (xlist_empty(&active_trans_list)) return g_ctl_var.TRANS_ID;
    return of_act(active_trans_list.last())->trans_id;
}

// One collected transaction of the cleanup.
void clear_one(uint64_t id, uint64_t next_id) {
    uint16_t nid;
    uint64_t rid;
    bool doubt;
    {
        MutexGuard g(trans_bucket_lock(id));
        XList* b = &trans_hash_tab[id % TRANS_HASH_SIZE];
        TransCtl* c = nullptr;
        for (XListLink* l = b->first(); l != b && !c; l = l->next)
            if (of_hash(l)->trans_id == id) c = of_hash(l);
        if (!c) return;
        nid = c->root_nid;
        rid = c->root_trans_id;
        doubt = in_doubt(c);
    }
    // A part in doubt waits for its root's outcome; every round asks its running root
    // already (trans_ask_roots_in_doubt).
    if (doubt) return;
    if (next_id - id > VERY_OLD_TRANS_IDS) {
        if (nid == 0) return;
        if (nid == uint16_t(my_node_id)) kill_root_trans(rid);
        else if (rtrans_node_alive(nid)) rtrans_net_ops->kill_root_trans(nid, rid);
        else abort_proxy_trans(nid, rid);
        return;
    }
    if (nid != uint16_t(my_node_id)) {
        if (nid == 0) return;
        if (rtrans_node_alive(nid)) {
            // The root answers 7 when it no longer wants this node's proxy.
            send_rtrans_ctl(nid, rid, RTRANS_ALIVE_ASK, 0, 0);
        } else {
            abort_proxy_trans(nid, rid);
            if (trace_orphans()) reg_sys_trace("TRANS", "Clear orphan xtrans(rnid=%d rtid=%ld)", int(nid), long(rid));
        }
        return;
    }
    // A local root: waits on participants that died are settled.
    TransCtl* c = lock_active_trans(id);
    if (!c) return;
    Thd* wake = nullptr;
    uint16_t dead = 0;
    bool sync_cancel = false;
    if (c->proxy_waiter && c->proxy_replies < c->proxy_sent) {
        wake = settle_answers(c, &c->proxy_stubs, c->proxy_replies, c->proxy_sent, c->proxy_waiter, dead_node);
    } else if (c->sync_waiter && c->sync_replies < c->sync_expect) {
        for (XListLink* l = c->proxy_stubs.first(); l != &c->proxy_stubs && !sync_cancel; l = l->next)
            if (dead_node(of_stub(l)->node)) {
                dead = of_stub(l)->node;
                sync_cancel = true;
            }
        if (sync_cancel) wake = cancel_sync_wait(c);
    }
    pthread_mutex_unlock(trans_op_mutex(c));
    if (wake) wake_trans_waiter(wake);
    if (sync_cancel && trace_orphans())
        reg_sys_trace("TRANS", "check_deaded_proxy Cancel sync wait(trans_id=%ld,sub_nid=%d)", long(id), int(dead));
}
}  // namespace

void trans_on_node_back(uint16_t) {
    // Every part and outcome, not only node's: cheap, and one that waited for another
    // node back earlier goes too.
    for (void (*step)() : {trans_owed_tell, trans_ask_roots_in_doubt}) {
        try {
            step();
        } catch (OMEx&) {
            clear_error_slot();
        }
    }
}

void clear_corpse_trans(void*) {
    // Outcomes are told and asked for every round, whatever the ages: a root or a
    // participant back in the cluster hears within a round, and a part in doubt holds
    // its locks no longer than that once its root runs; one whose root's node is down
    // takes the table locks of the cluster its root held that it does not hold yet.
    for (void (*step)() : {trans_owed_tell, trans_ask_roots_in_doubt, trans_take_root_glocks_in_doubt}) {
        try {
            step();
        } catch (OMEx&) {
            clear_error_slot();
        }
    }
    uint64_t oldest = oldest_active_or_next();
    // Only when the oldest transaction stayed the same for a whole interval.
    if (oldest != min_tid0) {
        min_tid0 = oldest;
        return;
    }
    SV_FAULT_POINT("txn.corpse.before_scan");
    std::vector<uint64_t> ids;
    uint64_t next_id;
    {
        MutexGuard g(&trans_act_lock);
        // The next id and the time are read under the lock the list is walked under: every
        // listed transaction began before both, so `next_id - id` is its true age. Read
        // earlier, a transaction begun in between would count as started in the future
        // (taken for old), and the next one's id difference would wrap (taken for very old,
        // and killed).
        const int64_t now = sys_time;
        next_id = g_ctl_var.TRANS_ID;
        for (XListLink* l = active_trans_list.last(); l != &active_trans_list; l = l->prev) {
            TransCtl* c = of_act(l);
            bool old = next_id - c->trans_id > OLD_TRANS_IDS || now - c->start_time > OLD_TRANS_SECONDS ||
                       c->start_time > now;
            if (!old) break;
            ids.push_back(c->trans_id);
        }
    }
    for (uint64_t id : ids) {
        try {
            clear_one(id, next_id);
        } catch (OMEx&) {
            clear_error_slot();
            uint16_t nid = 0;
            uint64_t rid = id;
            if (TransCtl* c = lock_active_trans(id)) {
                nid = c->root_nid;
                rid = c->root_trans_id;
                pthread_mutex_unlock(trans_op_mutex(c));
            }
            reg_sys_trace("ClrCorpseErr", "clear corpse trans(rnid:%d,rtrans_id:%ld) excepted", int(nid), long(rid));
        }
    }
    min_tid0 = oldest_active_or_next();
}

// ---- node death

void mark_dead_proxy(uint16_t node) {
    {
        MutexGuard g(&trans_act_lock);
        for (XListLink* l = active_trans_list.first(); l != &active_trans_list; l = l->next) {
            TransCtl* c = of_act(l);
            if (c->root_nid != uint16_t(my_node_id)) continue;
            MutexGuard op(trans_op_mutex(c));
            for (XListLink* k = c->proxy_stubs.first(); k != &c->proxy_stubs; k = k->next)
                if (of_stub(k)->node == node) {
                    c->dead_proxy_mark = 1;
                    break;
                }
        }
    }
    // Before the barrier that leads to step 11, where the lock master drops node's grants:
    // the parts in doubt here hold their roots' table locks of the cluster by then.
    trans_inherit_root_glocks(node);
}

void trans_on_node_silent(uint16_t node) {
    std::vector<Thd*> wake;
    auto is_silent = [node](uint16_t n) { return n == node; };
    {
        MutexGuard g(&trans_act_lock);
        for (XListLink* l = active_trans_list.first(); l != &active_trans_list; l = l->next) {
            TransCtl* c = of_act(l);
            if (!c->active || c->root_nid != uint16_t(my_node_id)) continue;
            MutexGuard op(trans_op_mutex(c));
            if (c->proxy_replies >= c->proxy_sent) continue;
            const int32_t before = c->proxy_replies;
            Thd* w = settle_answers(c, &c->proxy_stubs, c->proxy_replies, c->proxy_sent, c->proxy_waiter, is_silent);
            if (c->proxy_replies > before) c->unheard = 1;
            if (w) wake.push_back(w);
        }
    }
    for (Thd* w : wake) wake_trans_waiter(w);
}

bool trans_unheard(TransCtl* c) {
    MutexGuard op(trans_op_mutex(c));
    return c->unheard != 0;
}

void trans_on_node_dead(uint16_t node) {
    std::vector<std::pair<uint16_t, uint64_t>> proxies;
    std::vector<uint64_t> sync_ids;
    std::vector<Thd*> wake;
    auto is_dead = [node](uint16_t n) { return n == node; };
    {
        MutexGuard g(&trans_act_lock);
        for (XListLink* l = active_trans_list.first(); l != &active_trans_list; l = l->next) {
            TransCtl* c = of_act(l);
            if (!c->active) continue;
            MutexGuard op(trans_op_mutex(c));
            // A prepared part stays in doubt and keeps its locks: its root may have decided.
            if (c->root_nid != uint16_t(my_node_id) && !c->prepared)
                proxies.push_back({c->root_nid, c->root_trans_id});
            if (c->proxy_replies < c->proxy_sent)
                if (Thd* w = settle_answers(c, &c->proxy_stubs, c->proxy_replies, c->proxy_sent, c->proxy_waiter, is_dead))
                    wake.push_back(w);
            if (c->modi_replies < c->modi_sent) {
                if (Thd* w = settle_answers(c, &c->modi_stubs, c->modi_replies, c->modi_sent, c->modi_waiter, is_dead))
                    wake.push_back(w);
            } else if (c->dead_proxy_mark && c->sync_waiter && c->sync_replies < c->sync_expect) {
                sync_ids.push_back(c->trans_id);
            }
        }
    }
    // The semaphore posts do not block; they follow the pass only to keep it short.
    for (Thd* w : wake) wake_trans_waiter(w);
    // The replica messages in flight to the live participants are applied (and
    // acknowledged) first; what is still missing then is settled with 1125.
    for (uint64_t id : sync_ids) rtrans_sync_barrier(participant_nodes(id, true));
    for (uint64_t id : sync_ids) {
        TransCtl* c = lock_active_trans(id);
        if (!c) continue;
        Thd* w = c->sync_waiter && c->sync_replies < c->sync_expect ? cancel_sync_wait(c) : nullptr;
        pthread_mutex_unlock(trans_op_mutex(c));
        if (w) wake_trans_waiter(w);
    }
    for (auto& p : proxies) {
        try {
            if (p.first == node || dead_node(p.first)) abort_proxy_trans(p.first, p.second);
            else send_rtrans_ctl(p.first, p.second, RTRANS_ALIVE_ASK, 0, 0);
        } catch (OMEx&) {
            clear_error_slot();
            reg_sys_trace("ClrCorpseErr", "clear corpse trans(rnid:%d,rtrans_id:%ld) excepted", int(p.first),
                          long(p.second));
        }
    }
}
