// ejector_int.h: what the ejector base and the registry share (this folder only): the
// waits of the ejector pipes and cancels, and the transport fields of a new message.
// A waiter is woken exactly once: cleared under the mutex, posted after it (README E2).
#pragma once
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "exec/ejector/ejector.h"

// Sleeps on the thread's semaphore (retrying when interrupted).
inline void ej_wait(Thd* t) {
    while (sem_wait(&t->sem) != 0 && errno == EINTR) {
    }
}
// Waits, with mu held on entry and on return, until a waker has taken t out of `slot`: a
// post that came from elsewhere (the semaphore also serves other waits) does not end it.
// The wait counts as one for a queued task: the other end of the pipe (or the cancel's
// call) may be a task of this node still in the FIFO behind every busy worker, which a
// plan of degree d on one server makes likely (it holds about 2d + scans + 1 workers),
// so the pool grows at once rather than after the checker's five looks (task_pool.h I13).
inline void ej_wait_taken(Thd* t, Thd* const& slot, pthread_mutex_t* mu) {
    do {
        pthread_mutex_unlock(mu);
        {
            TaskLockWait counted;
            ej_wait(t);
        }
        pthread_mutex_lock(mu);
    } while (slot == t);
}
// Clears a waiter slot (its mutex held) and marks the thread running; the thread to wake.
inline Thd* ej_take_waiter(Thd*& slot) {
    Thd* t = slot;
    slot = nullptr;
    if (t) {
        t->wait_state = 1;
        t->awaited = 0;
    }
    return t;
}
// Posts the taken waiter (after the mutex is released); null does nothing.
inline void ej_wake(Thd* t) {
    if (t) sem_post(&t->sem);
}
// Type, this node as source, the target and the length of a new ejector message.
inline void ej_put_header(uint8_t* m, int type, int dst, uint32_t len) {
    m[EJ_OFF_TYPE] = uint8_t(type);
    put_u16le(m + EJ_OFF_SRC, uint16_t(my_node_id));
    put_u16le(m + EJ_OFF_DST, uint16_t(dst));
    put_u32le(m + EJ_OFF_LEN, len);
}
// The waiting thread of e (its stripe mutex held): a reader of an in-pipe, else a writer of
// an out-pipe (only the ejector's own thread waits in its pipes), taken as above.
inline Thd* ej_take_any_waiter(DataEj* e) {
    for (int i = 0; i < e->in_num; i++)
        if (e->in_pipes[i].waiter) return ej_take_waiter(e->in_pipes[i].waiter);
    for (int i = 0; i < e->out_num; i++)
        if (e->out_pipes[i].waiter) return ej_take_waiter(e->out_pipes[i].waiter);
    return nullptr;
}
// A receipt (53) for the data message at `data` to its sender, gone or not; the caller
// posts it to the node at offset EJ_OFF_SRC of the data message.
MsgBuff* ej_receipt_for(const uint8_t* data, bool gone);
