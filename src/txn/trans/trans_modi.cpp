// trans_modi.cpp: the transaction's side of change capture: the stubs of the gather
// nodes that received its changes, the controls at commit and rollback, and the commit's
// bounded wait for the gather nodes' answers. Design: txn/trans/DESIGN-transactions.md ("Transactions").
#include <errno.h>
#include <semaphore.h>
#include <time.h>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/base/thd.h"
#include "txn/trans.h"
#include "txn/trans/trans_int.h"

int trans_modi_wait_ms = 30000;

namespace {

ModiStub* of_stub(XListLink* l) { return reinterpret_cast<ModiStub*>(l); }

void no_modi_ctls(TransCtl*, int, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
const TransModiOps trans_modi_none = {no_modi_ctls};

// Under c's op lock: wakes the committing thread once every awaited answer is in.
void wake_if_done(TransCtl* c) {
    if (c->modi_replies < c->modi_sent || !c->modi_waiter) return;
    Thd* w = c->modi_waiter;
    c->modi_waiter = nullptr;
    sem_post(&w->sem);
}

}  // namespace

const TransModiOps* trans_modi_ops = &trans_modi_none;

void trans_add_modi_stub(TransCtl* c, uint16_t node) {
    MutexGuard g(trans_op_mutex(c));
    for (XListLink* l = c->modi_stubs.first(); l != &c->modi_stubs; l = l->next)
        if (of_stub(l)->node == node) return;
    g.unlock();
    ModiStub* s = take_trans_stub();
    s->node = node;
    s->state = MODI_STUB_NONE;
    g.relock();
    // Another thread of the transaction may have added it meanwhile.
    for (XListLink* l = c->modi_stubs.first(); l != &c->modi_stubs; l = l->next)
        if (of_stub(l)->node == node) {
            g.unlock();
            give_trans_stubs_one(s);
            return;
        }
    xlist_append(&c->modi_stubs, &s->link);
}

void trans_release_modi_stubs(TransCtl* c) {
    XList got;
    xlist_init(&got);
    {
        MutexGuard g(trans_op_mutex(c));
        if (xlist_empty(&c->modi_stubs)) return;
        ListMov2List(&got, &c->modi_stubs);
        c->modi_sent = c->modi_replies = 0;
    }
    give_trans_stubs(&got);
}

void trans_modi_answered(uint64_t trans_id, uint16_t node) {
    TransCtl* c = lock_active_trans(trans_id);
    if (!c) return;
    for (XListLink* l = c->modi_stubs.first(); l != &c->modi_stubs; l = l->next) {
        ModiStub* s = of_stub(l);
        if (s->node != node || s->state != MODI_STUB_AWAITED) continue;
        s->state = MODI_STUB_ANSWERED;
        c->modi_replies++;
        wake_if_done(c);
        break;
    }
    pthread_mutex_unlock(trans_op_mutex(c));
}

void trans_modi_refused(uint64_t trans_id, uint16_t node, int err) {
    TransCtl* c = lock_active_trans(trans_id);
    if (!c) return;
    // Kept with the transaction's id, so a block reused by a later transaction is not
    // refused by a late message.
    c->modi_refused_id = trans_id;
    c->modi_refused_err = err;
    pthread_mutex_unlock(trans_op_mutex(c));
    reg_sys_trace("MODI", "trans %ld: changes refused by gather node %d (error %d)", long(trans_id), int(node), err);
}

void add_modi_srv_stub(uint16_t node) {
    MutexGuard g(&trans_act_lock);
    for (XListLink* l = active_trans_list.first(); l != &active_trans_list; l = l->next) {
        TransCtl* c = static_cast<TransLink*>(l)->ctl;
        if (c->root_nid != uint16_t(my_node_id)) continue;
        trans_add_modi_stub(c, node);
    }
}

void trans_modi_on_node_dead(uint16_t node) {
    MutexGuard g(&trans_act_lock);
    for (XListLink* l = active_trans_list.first(); l != &active_trans_list; l = l->next) {
        TransCtl* c = static_cast<TransLink*>(l)->ctl;
        MutexGuard op(trans_op_mutex(c));
        for (XListLink* k = c->modi_stubs.first(); k != &c->modi_stubs; k = k->next) {
            ModiStub* s = of_stub(k);
            if (s->node != node || s->state != MODI_STUB_AWAITED) continue;
            s->state = MODI_STUB_ANSWERED;
            c->modi_replies++;
        }
        wake_if_done(c);
    }
}

void trans_modi_ctls(TransCtl* c, int code, int value) {
    {
        MutexGuard g(trans_op_mutex(c));
        if (xlist_empty(&c->modi_stubs)) return;
        // Before the commit control: the caller rolls back, and the gather nodes drop
        // the items instead of queueing what their writer cannot take.
        if (code == 1 && c->modi_refused_id == c->trans_id && c->modi_refused_err > 0) {
            int err = c->modi_refused_err;
            g.unlock();
            om_raise2(ERR_LVL_ERROR, err);
        }
    }
    trans_modi_ops->send_modify_ctls(c, code, value);
}

bool trans_wait_modi_answers(TransCtl* c) {
    Thd* thd = _curr_thd;
    timespec end;
    mono_time(&end);
    end.tv_sec += trans_modi_wait_ms / 1000;
    end.tv_nsec += long(trans_modi_wait_ms % 1000) * 1000000L;
    if (end.tv_nsec >= 1000000000L) {
        end.tv_sec++;
        end.tv_nsec -= 1000000000L;
    }
    int16_t saved_state = thd->wait_state;
    for (;;) {
        MutexGuard g(trans_op_mutex(c));
        if (c->modi_replies >= c->modi_sent) return false;
        timespec now;
        mono_time(&now);
        bool late = now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec);
        if (late || thd->kill_flag == 101) {
            if (late)
                reg_sys_trace("MODI", "commit of trans %ld gave up waiting for %d gather answers after %d ms",
                              long(c->trans_id), int(c->modi_sent - c->modi_replies), trans_modi_wait_ms);
            thd->wait_state = saved_state;
            if (late) return false;
            thd->kill_flag = 0;
            return true;
        }
        c->modi_waiter = thd;
        thd->wait_state = 25;
        g.unlock();
        // Slices of 100 ms, so that a kill is seen without an answer. The clock of
        // sem_timedwait is the real-time one; the deadline above is monotonic.
        timespec slice;
        wall_time(&slice);
        slice.tv_nsec += 100000000L;
        if (slice.tv_nsec >= 1000000000L) {
            slice.tv_sec++;
            slice.tv_nsec -= 1000000000L;
        }
        int rc = sem_timedwait(&thd->sem, &slice);
        g.relock();
        if (c->modi_waiter == thd) {
            c->modi_waiter = nullptr;  // nobody posted for this wait
        } else if (rc != 0) {
            // The answer's post arrived after the time-out: take it, so that it does not
            // wake the thread's next, unrelated wait.
            g.unlock();
            while (sem_wait(&thd->sem) != 0 && errno == EINTR) {}
        }
        thd->wait_state = saved_state;
    }
}
