// event_centre.cpp: the event queue (a FIFO under event_spin, counted by maint_sema),
// its reporters and the system maintenance thread that drains it. Only the maintainer
// takes events off the queue, and it handles them without holding event_spin.
#include "core/threads/event_centre.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"

namespace {
// Before the boot installs the owners' handlers nothing can handle an event.
void refuse_notice(int, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void refuse_node(int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void refuse_block(int, int64_t) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void refuse_copy(int64_t, int, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void refuse_checkpoint(bool) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void refuse_kill(int64_t) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void no_resend_counters() {}
}  // namespace

// The refusing stubs raise ERR_NO_SUPPORT, but the last slot does nothing: the maintainer calls
// print_resend_num on every third round even with an empty queue, so a raise there would recur for
// as long as no handlers are installed.
const EventOps event_ops_default = {
    refuse_notice,     refuse_node, refuse_block, refuse_copy,
    refuse_checkpoint, refuse_kill, refuse_block, no_resend_counters,
};
const EventOps* event_ops = &event_ops_default;

namespace {

pthread_mutex_t event_spin = PTHREAD_MUTEX_INITIALIZER;
sem_t maint_sema;
// While this is false, queue_event links events without posting. They are not lost, because
// process_events empties the whole list whatever the semaphore's count is.
bool sema_made = false;
SysEvent* events_head = nullptr;  // guarded by: event_spin
SysEvent* events_tail = nullptr;
std::atomic<bool> maint_stop{false};  // tests only: set while the maintainer runs

// The record is zeroed, so fields a reporter leaves unset read as 0. It belongs to the queue once
// queued, and process_events frees it after handling.
SysEvent* new_event(int32_t kind) {
    auto* ev = static_cast<SysEvent*>(mc_alloc0(cata_mem, sizeof(SysEvent)));
    ev->kind = kind;
    return ev;
}

// Appends at the tail, so events are handled in the order reported. The post comes after the
// unlock, so the woken maintainer does not run straight into a mutex still held here.
void queue_event(SysEvent* ev) {
    MutexGuard guard(&event_spin);
    ev->next = nullptr;
    if (events_tail) events_tail->next = ev;
    else events_head = ev;
    events_tail = ev;
    guard.unlock();
    if (sema_made) sem_post(&maint_sema);
}

void handle_event(SysEvent* ev) {
    switch (ev->kind) {
    case EV_NODE_DEAD:
        event_ops->broadcast_node_state_msg(ev->node, NODE_NOTICE_DEAD);
        event_ops->on_node_dead(ev->node);
        break;
    case EV_SPACE_ERROR: event_ops->on_space_error_batch(ev->space, ev->block); break;
    case EV_STORE_ERROR:
    // Both kinds end in the same call for this node's copy of the store; code and code2 are not
    // read here.
    case EV_DSYNC_ERROR: event_ops->rnt_invalid_copy(ev->gsto_no, my_node_id, ev->sto_no); break;
    case EV_XLOG_REWIND: event_ops->forcibly_checkpoint(false); break;
    case EV_OLD_TRANS: event_ops->kill_old_trans(ev->trans_id); break;
    case EV_BLOCK_ERROR: event_ops->on_block_error(ev->space, ev->block); break;
    default: break;  // unknown kinds are dropped
    }
}

void queue_space_event(int32_t kind, int space, int64_t block) {
    SysEvent* ev = new_event(kind);
    ev->space = space;
    ev->block = block;
    queue_event(ev);
}

// Validity changes bypass the event queue and go to the task pool, so they have no ordering
// relative to queued events.
void queue_validity(int obj_kind, int db_id, int obj_id, bool all, bool value) {
    // The task worker frees the record when it has run the task.
    auto* v = static_cast<ValidTask*>(mc_alloc0(g_mem, sizeof(ValidTask)));
    v->obj_kind = obj_kind;
    v->db_id = db_id;
    v->obj_id = obj_id;
    v->all = all ? 1 : 0;
    v->value = value ? 1 : 0;
    add_task(TASK_OBJ_VALID, v, TASK_MODE_ANY, 0);
}

}  // namespace

void init_event_center() {
    pthread_mutex_init(&event_spin, nullptr);
    // The semaphore is made only once, so a repeated call keeps its count.
    if (!sema_made) {
        sem_init(&maint_sema, 0, 0);
        sema_made = true;
    }
    thd_register_body(THD_SYS_MAINT, system_maint_daem);
}

// The first broadcast runs in the reporter's own thread; if it raises, no event is queued and the
// error reaches the caller.
void report_node_dead(int node) {
    // The other nodes hear first that the node is dying; the take-over runs later.
    event_ops->broadcast_node_state_msg(node, NODE_NOTICE_DYING);
    SysEvent* ev = new_event(EV_NODE_DEAD);
    ev->node = (uint16_t)node;
    queue_event(ev);
}

void report_space_failed(int space, int64_t block) { queue_space_event(EV_SPACE_ERROR, space, block); }
void report_block_error(int space, int64_t block) { queue_space_event(EV_BLOCK_ERROR, space, block); }

void report_store_error(int64_t gsto_no, int sto_no, int16_t code) {
    SysEvent* ev = new_event(EV_STORE_ERROR);
    ev->gsto_no = gsto_no;
    ev->sto_no = sto_no;
    ev->code = code;
    queue_event(ev);
}

void report_dsync_error(int64_t gsto_no, int sto_no, int16_t code, int16_t code2) {
    SysEvent* ev = new_event(EV_DSYNC_ERROR);
    ev->gsto_no = gsto_no;
    ev->sto_no = sto_no;
    ev->code = code;
    ev->code2 = code2;
    queue_event(ev);
}

void report_xlog_rewind() { queue_event(new_event(EV_XLOG_REWIND)); }

void report_old_trans(int64_t trans_id) {
    SysEvent* ev = new_event(EV_OLD_TRANS);
    ev->trans_id = trans_id;
    queue_event(ev);
}

void report_view_invalid(int db_id, int obj_id) { queue_validity(9, db_id, obj_id, false, false); }
void report_proc_invalid(int db_id, int obj_id) { queue_validity(7, db_id, obj_id, false, false); }
void report_trig_invalid(int db_id, int obj_id) { queue_validity(11, db_id, obj_id, false, false); }
void report_pack_invalid(int db_id, int obj_id) { queue_validity(18, db_id, obj_id, false, false); }
void report_pack_all_ok(int db_id, int obj_id, bool body_valid) { queue_validity(18, db_id, obj_id, true, body_valid); }

// Drains until the list is empty, not one event per post. With three events queued and three
// posts, the first wake handles all three and the next two waits return at once to an empty list.
void process_events() {
    for (;;) {
        MutexGuard guard(&event_spin);
        SysEvent* ev = events_head;
        if (!ev) return;
        events_head = ev->next;
        // Without this the tail would point at an event about to be freed, and the next
        // queue_event would write its link there.
        if (!events_head) events_tail = nullptr;
        guard.unlock();
        // The event is freed even when its handler raises; the error reaches the caller.
        struct Freer {
            SysEvent* ev;
            ~Freer() { mc_free(ev); }
        } freer{ev};
        handle_event(ev);
    }
}

// A raise ends only the current round. With events A, B and C queued and A raising, A is freed
// while B and C stay queued for the next round, which starts within about a second even without a
// new post.
void system_maint_daem() {
    Thd* thd = _curr_thd;
    uint64_t rounds = 0;
    while (!maint_stop) {
        thd->wait_state = 0;
        struct timespec until;
        wall_time(&until);
        until.tv_sec += 1;
        // The deadline is absolute, so retrying after a signal does not lengthen the wait. A
        // timeout also leaves the loop, and the round then runs as usual.
        while (sem_timedwait(&maint_sema, &until) != 0 && errno == EINTR) {}
        thd->wait_state = 1;
        rounds++;
        thd->loop_count = rounds;
        try {
            process_events();
            // Counts rounds, not seconds: posts make rounds come faster than one a second, and a
            // round whose event handling raised skips this call.
            if (rounds % 3 == 0) event_ops->print_resend_num();
        } catch (const OMEx&) {
            // Dropped: the raise already wrote the error log; the next event still runs.
        }
        // Placed after the catch so that failed rounds release their memory too.
        thd->own_mem.reset(&thd->own_mem);
    }
}

// An event being handled is already unlinked and is not counted.
int test_event_queue_len() {
    MutexGuard guard(&event_spin);
    int n = 0;
    for (SysEvent* e = events_head; e; e = e->next) n++;
    return n;
}

// The flag is tested only between rounds, so a waiting maintainer notices it after its wait ends,
// at most about a second later.
void test_stop_sys_maint(bool stop) { maint_stop = stop; }
