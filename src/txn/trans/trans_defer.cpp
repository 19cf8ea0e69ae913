// trans_defer.cpp: deferred work of commands and transactions, and autonomous
// transactions. Every list runs newest first; command callbacks run unprotected (an
// error stops their list); commit callbacks make a commit fail only with a user error
// (a deferred constraint) before the commit record, never after it.
#include <string.h>

#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "txn/trans.h"
#include "txn/trans/trans_int.h"

namespace {

void push(DeferredCall** list, DeferFn fn, void* data, int level = 0) {
    TransCtl* c = curr_trans();
    DeferredCall* d = static_cast<DeferredCall*>(mc_alloc(&c->mem, sizeof(DeferredCall)));
    d->fn = fn;
    d->data = data;
    d->level = level;
    d->next = *list;
    *list = d;
}

// Commit work, newest first: an abort is traced once and stops the delayed index deletes
// that remain; other errors are traced, except that before the commit record
// (checks_fail) a user error passes on and fails the commit: a deferred constraint the
// transaction's rows violate must not be committed.
void run_commit_work(TransCtl* c, DeferredCall* list, bool checks_fail = false) {
    bool abort_traced = false;
    for (DeferredCall* d = list; d; d = d->next) {
        if (!d->fn) continue;
        try {
            d->fn(d->data, true);
        } catch (OMEx& e) {
            if (checks_fail && e.level <= ERR_LVL_ERROR) throw;
            if (e.level == ERR_LVL_ABORT) {
                if (abort_traced) continue;
                abort_traced = true;
                c->delay_stop = 1;
            }
            reg_sys_trace("TRANS_COMMIT", "on_commit err_no:%d,err_level:%d,r_nid:%d,r_tid:%ld,l_tid:%ld", e.number,
                          e.level, int(c->root_nid), long(c->root_trans_id), long(c->trans_id));
        }
    }
}

void run(DeferredCall* d, bool ok) {
    for (; d; d = d->next)
        if (d->fn) d->fn(d->data, ok);
}

}  // namespace

void on_cmd_ok(DeferFn fn, void* data) { push(&curr_trans()->cmd_ok_list, fn, data); }
void on_cmd_err(DeferFn fn, void* data) { push(&curr_trans()->cmd_err_list, fn, data); }
void on_cmd_end(DeferFn fn, void* data) { push(&curr_trans()->cmd_end_list, fn, data); }
void on_cmd_idx_delay(DeferFn fn, void* data) { push(&curr_trans()->idx_delay_list, fn, data); }
void on_trans_commit(DeferFn fn, void* data) { push(&curr_trans()->on_commit_list, fn, data); }
void on_trans_abort(DeferFn fn, void* data) { push(&curr_trans()->on_abort_list, fn, data); }
void on_trans_abort_sp(DeferFn fn, void* data) {
    push(&curr_trans()->on_abort_list, fn, data, curr_trans()->sp_level + 1);
}

void do_all_on_cmd_ok(TransCtl* c) {
    run(c->cmd_ok_list, true);
    run(c->cmd_end_list, true);
    // A command's deletes run in the order it queued them, each remembering the level a
    // rollback to a savepoint may drop it at.
    for (DeferredCall* d = c->idx_delay_list; d; d = d->next) push(&c->idx_commit_list, d->fn, d->data, c->sp_level);
    c->cmd_ok_list = c->cmd_end_list = c->cmd_err_list = c->idx_delay_list = nullptr;
}

void do_all_on_cmd_err_of(TransCtl* c) {
    run(c->cmd_err_list, false);
    run(c->cmd_end_list, false);
    c->cmd_err_list = c->cmd_end_list = c->cmd_ok_list = c->idx_delay_list = nullptr;
}

void do_all_on_commit(TransCtl* c) {
    // Taken off first, so that the rollback after a failed check does not run it again.
    DeferredCall* list = c->on_commit_list;
    c->on_commit_list = nullptr;
    run_commit_work(c, list, true);
    c->on_abort_list = nullptr;
}

void do_all_idx_delay(TransCtl* c) {
    DeferredCall* list = c->idx_commit_list;
    c->idx_commit_list = nullptr;
    if (list && idx_delay_log_ops->run_together) idx_delay_log_ops->run_together(c, list);
    run_commit_work(c, list);
    c->delay_stop = 0;
    c->delay_del_num = 0;
}

void drop_idx_delay(TransCtl* c, int level) {
    DeferredCall** at = &c->idx_commit_list;
    while (*at) {
        if ((*at)->level >= level) *at = (*at)->next;
        else at = &(*at)->next;
    }
}

void trans_queue_kept_idx_deletes(TransCtl* c, const uint8_t* entries, size_t n) {
    if (n == 0) return;
    auto* block = static_cast<uint8_t*>(mc_alloc(&c->mem, 4 + n));
    put_u32le(block, uint32_t(n));
    memcpy(block + 4, entries, n);
    auto* d = static_cast<DeferredCall*>(mc_alloc(&c->mem, sizeof(DeferredCall)));
    d->fn = idx_delay_log_ops->run_kept;
    d->data = block;
    d->level = 0;
    d->next = c->idx_commit_list;
    c->idx_commit_list = d;
    MutexGuard op(trans_op_mutex(c));
    c->prepared_idx_deletes = block;
}

bool trans_count_delay_del(TransCtl* c) {
    if (g_idx_delay_del_limit > 0) {
        int before = c->delay_del_num++;
        if (before > g_idx_delay_del_limit) c->delay_stop = 1;
    }
    return c->delay_stop != 0;
}

namespace {
bool log_nothing(TransCtl*, DeferredCall*) { return false; }
void ended_nothing(uint64_t) {}
void done_nothing(TransCtl*) {}
uint8_t* no_entries(TransCtl*) { return nullptr; }
void keep_nothing(uint64_t, const uint8_t*) {}
void run_nothing(void*, bool) {}
}  // namespace
const IdxDelayLogOps idx_delay_log_none = {log_nothing, ended_nothing, no_entries, keep_nothing, run_nothing,
                                           keep_nothing, nullptr};
const IdxDelayLogOps* idx_delay_log_ops = &idx_delay_log_none;
static const TransTempTableOps trans_temp_none = {done_nothing};
const TransTempTableOps* trans_temp_ops = &trans_temp_none;

void begin_autonomous_trans() {
    TransCtl* outer = curr_trans();
    TransCtl* n = alloc_trans_ctl();
    n->iso_level = 1;
    n->outer = outer;
    outer->inner = n;
    bind_trans(n);
    init_trans(n, false);
}

bool pop_autonomous_trans() {
    TransCtl* t = curr_trans();
    if (!t->outer) return false;
    commit_trans(t);
    TransCtl* o = t->outer;
    bind_trans(o);
    release_trans_ctl(t);
    o->inner = nullptr;
    return true;
}
