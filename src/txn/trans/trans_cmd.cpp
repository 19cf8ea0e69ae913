// trans_cmd.cpp: beginning transactions and commands, the end of a command, commit in
// its fixed order, and the operation table the request handler calls. A read-only start
// at levels 0 and 1 defers the transaction lock and XTransBegin to the first writing
// command; a transaction that never wrote ends without any redo (README T3).
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <vector>

#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/log.h"
#include "core/threads/maint_thds.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "txn/recovery/checkpoint.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_writer.h"
#include "txn/trans.h"
#include "txn/trans/trans_hdr.h"
#include "txn/trans/trans_int.h"
#include "txn/trans/trans_proxy.h"
#include "types/seams/catalog_lookups.h"

TransCtl* curr_trans() {
    Thd* thd = _curr_thd;
    if (!thd || !thd->trans) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    return thd->trans;
}

// The database's administrators only.
void trans_require_admin() {
    Thd* t = _curr_thd;
    if (!t || !is_db_admin(t->db_id, t->user_id)) om_raise(ERR_LVL_ERROR, ERR_NO_AUTH);
}

// The session flags for a thread that serves none (tests and internal threads).
static bool trans_strict_commit() {
    Thd* thd = _curr_thd;
    return thd && thd->session && thd->session->strict_commit;
}

uint64_t redo_reg_begin_trans(TransCtl* c) {
    // After the log failed a begin is not logged: a transaction that only reads (an
    // autonomous one of the login triggers, serializable readers) goes on, and one that
    // writes is refused at its first change, whose registration raises.
    if (xlog_failed()) return 0;
    uint8_t item[XTRANS_BEGIN_SIZE];
    xitem_trans_begin(item, get_sys_time(), c->root_nid, c->root_trans_id, c->trans_id, xlog_wrt_pos());
    return reg_redo_item(item, XTRANS_BEGIN_SIZE);
}

uint16_t wait_sync_finish(TransCtl* c) {
    uint16_t r = 0;
    Thd* thd = _curr_thd;
    // The acknowledgements are counted under the op lock by the threads that receive them,
    // so they are read under it too.
    MutexGuard g(trans_op_mutex(c));
    if (c->sync_replies >= c->sync_expect) {
        c->sync_replies = c->sync_expect = 0;
        return 0;
    }
    if (c->dead_proxy_mark) {
        // A participant died: the live ones apply every replica message they received
        // (acknowledging it), and what is still missing after that never comes.
        std::vector<uint16_t> nodes;
        for (XListLink* l = c->proxy_stubs.first(); l != &c->proxy_stubs; l = l->next)
            nodes.push_back(reinterpret_cast<ModiStub*>(l)->node);
        g.unlock();
        rtrans_sync_barrier(nodes);
        g.relock();
        if (c->sync_replies < c->sync_expect) {
            printf("Cancel sync wait(trans_id=%lld)\r\n", (long long)c->trans_id);
            r = ERR_NODE_FAILED;
        }
    } else if (c->sync_replies < c->sync_expect) {
        c->sync_waiter = thd;
        thd->wait_state = 14;
        thd->awaited = 0;
        g.unlock();
        while (sem_wait(&thd->sem) != 0) {}
        r = c->wait_err;
        c->wait_err = 0;
        int k = thd->kill_flag;
        if (k) {
            thd->kill_flag = 0;
            if (k == 101) {
                g.relock();
                c->sync_replies = c->sync_expect = 0;
                g.unlock();
                om_raise2(ERR_LVL_ABORT, ERR_ABORT);
            }
        }
    }
    g.relock();
    c->sync_replies = c->sync_expect = 0;
    return r;
}

namespace {

void t_begin(bool read_only, bool) {
    while (!enable_trans) sleep_us(1000);
    TransCtl* c = curr_trans();
    if (c->active) {
        if (c->defer_begin && !read_only) {
            c->defer_begin = 0;
            take_trans_lock(c);
        }
        return;
    }
    init_trans(c, c->iso_level <= 1 ? read_only : false);
    c->read_only = c->iso_level == 0;
    c->implicit = 1;
}

void t_begin_command(bool read_only) {
    TransCtl* c = curr_trans();
    if (!c->active) {
        // A write that level 0 refuses must not take the transaction lock or write a
        // begin record first: the transaction begins as the reader it stays.
        t_begin(read_only || c->iso_level == 0, false);
        if (!read_only && (c->iso_level == 0 || c->read_only)) om_raise2(ERR_LVL_ERROR, ERR_WRITE_IN_READ_ONLY_TRAN);
        c->in_cmd = 1;
        return;
    }
    if (c->iso_level <= 1) {
        c->read_only_cmd = read_only;
    } else {
        c->read_only_cmd = 0;
        read_only = false;
    }
    if (!read_only && (c->iso_level == 0 || c->read_only)) om_raise2(ERR_LVL_ERROR, ERR_WRITE_IN_READ_ONLY_TRAN);
    if (!read_only && c->defer_begin) {
        c->defer_begin = 0;
        take_trans_lock(c);
    }
    c->cmd_time = sys_time;
    c->in_cmd = 1;
}

// The participants that did not answer the commit themselves (their part's record may
// not be on disk): their answers were counted by a death, a failed send or a cut, or
// never came before a kill ended the wait.
std::vector<uint16_t> parts_not_answered(TransCtl* c) {
    MutexGuard g(trans_op_mutex(c));
    std::vector<uint16_t> nodes;
    for (XListLink* l = c->proxy_stubs.first(); l != &c->proxy_stubs; l = l->next) {
        const ModiStub* s = reinterpret_cast<ModiStub*>(l);
        if (s->node != 0 && s->state != TRANS_STUB_ACKED) nodes.push_back(s->node);
    }
    return nodes;
}

// Every participant: none has heard the decision yet.
std::vector<uint16_t> every_part(TransCtl* c) {
    MutexGuard g(trans_op_mutex(c));
    std::vector<uint16_t> nodes;
    for (XListLink* l = c->proxy_stubs.first(); l != &c->proxy_stubs; l = l->next) {
        const ModiStub* s = reinterpret_cast<ModiStub*>(l);
        if (s->node != 0) nodes.push_back(s->node);
    }
    return nodes;
}

// Resets the block of a transaction whose end record is in the log. The reset of its undo
// head needs redo, which a log that failed since refuses: the commit must not turn into
// an error for it. The head then stays used and names the transaction until the next
// start, whose recovery finds the record and keeps the work, as after an unknown outcome.
void reset_committed(TransCtl* c) {
    const long id = long(c->trans_id);
    try {
        reset_trans_ctl_body(c);
    } catch (OMEx& e) {
        if (!xlog_failed()) throw;
        reg_sys_trace("TRANS", "trans %ld ended; its undo head is left to the next start: error %d/%d", id,
                      int(e.level), int(e.number));
        clear_error_slot();
        c->undo_log = UndoLog{};
        reset_trans_ctl_body(c);
    }
}

void t_commit(TransCtl* ctl) {
    TransCtl* c = ctl ? ctl : curr_trans();
    if (!c->active) {
        c->on_commit_list = c->on_abort_list = c->idx_commit_list = nullptr;
        c->cmd_id = 0;
        // An abort of a block whose transaction already ended (an error path after the
        // end, such as an answer of outcome unknown) marks it aborting on its way here: left
        // set, the block's next transaction would commit with participants undecided.
        c->aborting = 0;
        trans_release_modi_stubs(c);  // a rolled-back transaction's, already told
        return;
    }
    if (wait_sync_finish(c)) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    bool strict = trans_strict_commit();
    do_all_on_cmd_ok(c);
    do_all_on_commit(c);
    // No node joins the list from here on. Every participant puts its part on disk
    // before the record is written: the record then decides for all of them, and a
    // crash of any of them leaves no part that the others' recovery cannot settle. One
    // that cannot (down, dying, its log failed) fails the commit before anything is
    // decided, and the caller's error path rolls the transaction back everywhere.
    bool parts = trans_end_begins(c);
    const bool decides = parts && !c->aborting;
    if (decides) {
        bool prepared = false;
        try {
            prepared = rtrans_prepare(c);
        } catch (OMEx&) {
            trans_end_over(c);
            throw;
        }
        if (!prepared) {
            trans_end_over(c);
            om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
        }
    }
    // The gather nodes learn of the commit once nothing but the record can fail it (a
    // deferred check that fails makes the caller roll back, and a rollback after the
    // commit control would come too late: the items would be written), and after every
    // change the deferred work made. Their answers are awaited after the record.
    trans_modi_ctls(c, 1, 0);
    SV_FAULT_POINT("txn.commit.before_record");
    // In flight from just before the commit record until the undo head is reset: no
    // checkpoint passes the commit before the reset is logged (checkpoint.h). A local
    // transaction that wrote nothing (begin still deferred, no undo, no row counts, no
    // delayed deletes, as known after its deferred work ran) puts no record and resets no
    // head (T3): there is nothing for a checkpoint to pass, so it stays out of the flights
    // and their lock, which every reading autocommit statement would take otherwise.
    const bool wrote_nothing =
        !parts && c->defer_begin && !c->row_counts && c->undo_log.head <= 0 && !c->idx_commit_list;
    std::optional<CommitInFlight> flight;
    if (!wrote_nothing) flight.emplace();
    // Logged inside the flight, so no checkpoint passes them before the deletes ran and
    // their end is logged: recovery finishes the deletes of a replayed commit.
    bool logged = c->idx_commit_list && idx_delay_log_ops->log_pending(c, c->idx_commit_list);
    // With participants the record is on disk before any of them commits its part: a
    // participant's commit must never stand beside a root that recovery rolls back.
    // Marked only now: a failure before the record (a gather node's refusal) decided
    // nothing, and the end record of the rollback that follows must not say it did.
    if (decides) c->commit_flags |= XCOMMIT_DECIDED;
    uint64_t record_last = 0;  // set once the record is in the log
    bool durable = false, wait_ended = false;
    try {
        durable = commit_row_counts(c, strict || decides, &record_last);
    } catch (OMEx& e) {
        // A record already in the log may be replayed at the next start: the caller's error
        // path would roll back a commit that stands there, and that the parts of a decided
        // one follow (its wait for the write ended without it, as when the log closes).
        if (record_last == 0) throw;
        reg_sys_trace("TRANS", "trans %ld: the wait for its commit record ended: error %d/%d", long(c->trans_id),
                      int(e.level), int(e.number));
        clear_error_slot();
        wait_ended = true;
    }
    if (!durable) {
        // The record is in the log but not known to be on disk (the log failed, or the
        // wait for it ended): the commit may be replayed at the next start or not. It is
        // neither rolled back here (it may have reached the disk) nor finished with more
        // redo: the transaction leaves as committed and the client is told the outcome is
        // unknown, so that it does not simply apply the work again. Its undo head is not
        // reset (that needs redo): it stays used and names the transaction until the next
        // start, whose recovery keeps or undoes the work by the commit record. A decided
        // outcome stays owed to every part, told only once the record is on disk: the
        // parts wait in doubt meanwhile, and a restart of this node settles them by its
        // replay (the record replayed is owed again; one not replayed leaves the
        // transaction open, rolled back, and the parts' question answered with an abort).
        if (decides) trans_owe_outcome(c->root_nid, c->root_trans_id, c->trans_id, every_part(c), record_last + 1);
        c->undo_log = UndoLog{};
        inactive_trans_ctl(c);
        free_trans_locks_body(c);
        reset_trans_ctl_body(c);
        trans_release_modi_stubs(c);
        om_raise(ERR_LVL_ERROR, ERR_COMMIT_UNKNOWN,
                 wait_ended ? "the wait for the commit record's write ended before it" : xlog_failure_text());
    }
    // From here the transaction is committed whatever fails: its record is on disk, or
    // will be replayed from the log. A step that raises is traced and the commit goes on,
    // since the caller's error path would roll back rows the next start finds committed
    // (and, decided, what its parts follow). Parts not told are owed the outcome below,
    // and the client is answered that the commit succeeded. A delayed index delete never
    // fails the commit itself (each failure is traced where it runs); what can fail is the
    // record of their end, after they ran, and a start that replays the stretch finds them
    // done.
    auto step = [&](const char* what, const std::function<void()>& fn) {
        try {
            fn();
        } catch (OMEx& e) {
            reg_sys_trace("TRANS", "trans %ld %s, but %s failed: error %d/%d", long(c->trans_id),
                          c->aborting ? "ended" : "committed", what, int(e.level), int(e.number));
            clear_error_slot();
        }
    };
    if (decides || record_last != 0) {
        const char* point = decides ? "txn.commit.after_record" : "txn.commit.after_local_record";
        step("a step after its record", [point] {
            if (SV_FAULT_POINT(point)) om_raise(ERR_LVL_ERROR, ERR_IO_FAILED, point);
        });
    }
    // A decided part is answered once its commit record is on disk, whatever the strict
    // setting: only then may this node forget the outcome it decided for that part.
    if (parts) send_rtrans_ctls(c, 1, strict || decides ? 1 : 0);
    step("its delayed index deletes", [&] {
        do_all_idx_delay(c);
        if (!logged) return;
        // The end record cannot be put (the log failed, or a kill ended its wait for room).
        if (SV_FAULT_POINT("txn.commit.idx_delay_done"))
            om_raise(ERR_LVL_ERROR, ERR_IO_FAILED, "txn.commit.idx_delay_done");
        idx_delay_log_ops->log_done(c->trans_id);
    });
    // After the row counts, which would otherwise count the emptied rows again; the
    // tables' stores are this node's own and unlogged, so the record's place is free.
    step("emptying its ON COMMIT tables", [&] { trans_temp_ops->empty_on_commit_tables(c); });
    if (c->undo_log.head > 0) SV_FAULT_POINT("txn.commit.before_head_reset");
    // Still in the table, so that the answers find the transaction by its id. A kill (the
    // administrator's, or the client's cancel) ends these waits but not the commit, which is
    // durable by now: the client is answered that it committed, or, when a participant did
    // not answer, that the outcome is unknown.
    const bool modi_cut = trans_wait_modi_answers(c);
    const bool parts_cut = parts && rtrans_wait_answers(c);
    const std::vector<uint16_t> not_answered = decides ? parts_not_answered(c) : std::vector<uint16_t>{};
    // Decided and durable here, but a participant this node is cut off from never said it
    // committed its part: the client must not take the commit for done.
    const bool unheard = decides && trans_unheard(c);
    const bool cut_unheard = decides && parts_cut && !not_answered.empty();
    // Inside the commit's flight, so the decision stays in the replayed stretch until its
    // first copy is in the log.
    if (decides) trans_owe_outcome(c->root_nid, c->root_trans_id, c->trans_id, not_answered);
    const bool aborting = c->aborting;
    if (modi_cut || parts_cut)
        reg_sys_trace("TRANS", "trans %ld %s; a kill ended its wait for the %s answers", long(c->trans_id),
                      aborting ? "ended" : "committed", parts_cut ? "participants'" : "gather nodes'");
    inactive_trans_ctl(c);
    free_trans_locks_body(c);
    reset_committed(c);
    trans_release_modi_stubs(c);
    if (!aborting) {
        // A kill that came for this transaction found it committing, and it committed: the
        // session's next request must not be told that it was aborted. Cleared once the
        // transaction is out of the table, where no later kill finds it by its id.
        MutexGuard op(trans_op_mutex(c));
        c->killed = 0;
    }
    if (unheard) om_raise(ERR_LVL_ERROR, ERR_COMMIT_UNKNOWN, "a node holding part of it cannot be reached");
    if (cut_unheard) om_raise(ERR_LVL_ERROR, ERR_COMMIT_UNKNOWN, "a kill ended the wait for a node holding part of it");
}

void t_end_command() {
    TransCtl* c = curr_trans();
    if (uint16_t r = wait_sync_finish(c)) {
        (void)r;
        rollback_cmd(int(c->cmd_id));
        c->dead_proxy_mark = 0;
        om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    }
    do_all_on_cmd_ok(c);
    c->in_cmd = 0;
    Thd* thd = _curr_thd;
    if (thd->session) {
        thd->compiler = nullptr;
        if (c->implicit && thd->session->auto_commit) {
            t_commit(c);
            return;
        }
    }
    bank_row_counts(c);
}

void t_on_cmd_err() {
    Thd* thd = _curr_thd;
    if (thd && thd->trans) do_all_on_cmd_err_of(thd->trans);
}


void t_free_locks(TransCtl* c) { free_trans_locks_body(c); }
void t_inactive(TransCtl* c) { inactive_trans_ctl(c); }
void t_reset(TransCtl* c) { reset_trans_ctl_body(c); }

}  // namespace

bool commit_proxy_trans(TransCtl* c, bool strict) {
    if (!c->active) {
        c->on_commit_list = c->on_abort_list = c->idx_commit_list = nullptr;
        c->cmd_id = 0;
        return true;
    }
    // Without proxy threads to finish it, a queued strict commit could never end: it is
    // refused before any commit work runs.
    if (strict && !c->defer_begin && !xlog_rtrans_commited) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    // A prepared part commits by its root's decision: its record says so, for the
    // exchange between nodes that start together (recovery).
    if (c->prepared) c->commit_flags |= XCOMMIT_DECIDED;
    do_all_on_cmd_ok(c);
    do_all_on_commit(c);
    if (c->defer_begin) {
        apply_row_counts(c);
        do_all_idx_delay(c);
        inactive_trans_ctl(c);
        free_trans_locks_body(c);
        reset_trans_ctl_body(c);
        return true;
    }
    if (!strict) {
        CommitInFlight flight;
        bool logged = c->idx_commit_list && idx_delay_log_ops->log_pending(c, c->idx_commit_list);
        commit_row_counts(c, false);
        do_all_idx_delay(c);
        if (logged) idx_delay_log_ops->log_done(c->trans_id);
        inactive_trans_ctl(c);
        free_trans_locks_body(c);
        reset_trans_ctl_body(c);
        return true;
    }
    apply_row_counts(c);
    // In flight from just before the record until the proxy thread has reset its undo
    // head (C5); the delayed index deletes are logged inside it and run there too, once
    // the record is on disk (T5).
    c->flight_pos = commit_flight_enter();
    c->in_flight = 1;
    try {
        c->idx_logged = c->idx_commit_list && idx_delay_log_ops->log_pending(c, c->idx_commit_list);
        Thd* thd = _curr_thd;
        if (thd->trans == c && thd->own_trans) bind_trans(thd->own_trans);
        xlog_reg_rtrans_commit(c, true);
    } catch (...) {
        commit_flight_leave(c->flight_pos);
        c->in_flight = 0;
        throw;
    }
    return false;
}

const TransOps trans_ops_default = {t_begin,         t_commit,     rb_abort_trans, rb_rollback_to, rb_create_savepoint,
                                    rb_rollback_cmd, t_free_locks, t_on_cmd_err,   t_inactive,     t_reset,
                                    t_begin_command, t_end_command};
const TransOps* trans_ops = &trans_ops_default;
