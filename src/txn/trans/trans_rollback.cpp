// trans_rollback.cpp: rollback of a command, to a savepoint and of a whole transaction,
// the savepoint levels with their names and UndoSavepoint markers, and abort_trans.
// Rolling back never ends a transaction: only commit_trans does (DESIGN-transactions.md "Transactions").
#include <string.h>
#include <strings.h>

#include <optional>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "txn/trans.h"
#include "txn/trans/trans_int.h"
#include "txn/trans/trans_proxy.h"
#include "txn/undo/undo.h"

namespace {

constexpr int MAX_SP_LEVEL = 32767;
constexpr size_t MAX_SP_NAME = 64;

bool same_name(const char* a, const char* b) {
    if (!a || !b) return false;
    return g_cata_case_sensitive ? strcmp(a, b) == 0 : strcasecmp(a, b) == 0;
}

// Frees the names of levels from..to (inclusive) that exist.
void drop_names(TransCtl* c, int from, int to) {
    for (int k = from; k <= to && k < c->sp_names.size(); k++) {
        if (c->sp_names[k]) mc_free(c->sp_names[k]);
        c->sp_names[k] = nullptr;
    }
}

// A rollback that tells the participants: from the taking of their list until its work
// and their answers are done, no node joins the list (it would miss the rollback and
// follow only the commit after it). A mark an enclosing end set stays.
struct EndTold {
    TransCtl* c;
    bool was;
    bool parts;
    explicit EndTold(TransCtl* ctl) : c(ctl), was(trans_ending(ctl)), parts(trans_end_begins(ctl)) {}
    ~EndTold() {
        if (!was) trans_end_over(c);
    }
    EndTold(const EndTold&) = delete;
    EndTold& operator=(const EndTold&) = delete;
};

// A kill or cancel ended a wait of this root's for a participant's answer, and the
// request it had sent may still be working there: it is stopped, and the copies apply what
// it wrote, before anyone is told to undo. Left running, its change would land after the
// participant's undo, and the end that follows the rollback would commit it beside a
// transaction rolled back everywhere else (or, once the proxy is gone, keep it for good).
void stop_cut_work(TransCtl* c) {
    if (c->root_nid != uint16_t(my_node_id) || c->root_trans_id != c->trans_id) return;  // roots only
    bool cut;
    {
        MutexGuard op(trans_op_mutex(c));
        cut = c->active && c->remote_cut;
    }
    if (cut) trans_stop_part_work(c->trans_id);
}

void run_abort_work(TransCtl* c) {
    for (DeferredCall* d = c->on_abort_list; d; d = d->next)
        if (d->fn) d->fn(d->data, false);
    c->on_commit_list = c->on_abort_list = c->idx_commit_list = nullptr;
}

// The abort work queued at savepoint level `level` or above for a savepoint rollback
// (on_trans_abort_sp) runs now and leaves the list; the rest waits for the abort.
void run_sp_abort_work(TransCtl* c, int level) {
    DeferredCall** at = &c->on_abort_list;
    while (*at) {
        DeferredCall* d = *at;
        if (d->level > level) {
            *at = d->next;
            if (d->fn) d->fn(d->data, false);
        } else {
            at = &d->next;
        }
    }
}

// Steps 4 to 8 of a rollback to level j, with the participants' messages and answers.
void rollback_to_level(TransCtl* c, int j) {
    stop_cut_work(c);
    (void)wait_sync_finish(c);
    EndTold told(c);
    bool parts = told.parts;
    if (parts) send_rtrans_ctls(c, 4, j < 1 ? 0 : j);
    // Changes made since savepoint j carry a savepoint number of j or more.
    if (c->active) trans_modi_ctls(c, 4, j < 1 ? 0 : j);
    int e = c->sp_level;
    drop_idx_delay(c, j < 1 ? 0 : j);
    run_sp_abort_work(c, j < 1 ? 0 : j);
    if (j < 1) {
        undo_trans(c);
        if (c->undo_log.head > 0) reset_undo_log(&c->undo_log);
        c->sp_level = 0;
        drop_names(c, 1, e);
    } else {
        c->sp_level = j;
        undo_trans_to(c, j);
        drop_names(c, j + 1, e);
    }
    bool killed = parts && rtrans_wait_answers(c);
    discard_row_counts(c, j < 1 ? 0 : j, e);
    if (killed) om_raise2(ERR_LVL_ABORT, ERR_ABORT);
}

}  // namespace

TransMemScope::TransMemScope(TransCtl* c) : t(_curr_thd), saved(_curr_thd->cur_mem) { t->cur_mem = &c->mem; }
TransMemScope::~TransMemScope() { t->cur_mem = saved; }

uint64_t undo_reg_savepoint(TransCtl* ctl) {
    TransCtl* cur = curr_trans();
    uint8_t rec[UNDO_ITEM_HEAD_SIZE];
    undo_item_head(rec, UNDO_SAVEPOINT, cur->last_undo_pos, ctl->trans_id, int32_t(int16_t(ctl->sp_level)));
    // the command it is taken in: a moved item's change before it is kept by its rollback
    put_u32le(rec + 4, ctl->cmd_id);
    uint64_t pos = write_undo_item(&cur->undo_log, rec, sizeof rec);
    cur->last_undo_pos = pos;
    return pos;
}

void rollback_trans(TransCtl* ctl) {
    TransCtl* c = ctl ? ctl : curr_trans();
    if (!c->active || c->defer_begin) return;
    stop_cut_work(c);
    (void)wait_sync_finish(c);
    // The participants stay listed: the commit that ends the transaction tells them too.
    EndTold told(c);
    bool parts = told.parts;
    if (parts) send_rtrans_ctls(c, 3, 0);
    trans_modi_ctls(c, 3, 0);
    trans_release_modi_stubs(c);
    do_all_on_cmd_err_of(c);
    run_abort_work(c);
    undo_trans(c);
    c->modify_count = 0;
    if (c->undo_log.head > 0) delay_drop_undo(&c->undo_log);
    settle_trans_row_counts(c);
    c->row_counts = nullptr;
    trans_temp_ops->empty_on_commit_tables(c);
    c->dead_proxy_mark = 0;
    if (parts) rtrans_wait_answers_or_raise(c);
}

void rollback_trans_to(int level) {
    TransCtl* c = _curr_thd ? _curr_thd->trans : nullptr;
    if (!c) return;
    do_all_on_cmd_err_of(c);
    rollback_to_level(c, level);
}

void rb_rollback_to(const char* name) {
    TransCtl* c = _curr_thd ? _curr_thd->trans : nullptr;
    if (!c) return;
    do_all_on_cmd_err_of(c);
    if (!name) name = "";
    int j = 0;
    for (int k = c->sp_level; k >= 1 && k < c->sp_names.size(); k--)
        if (same_name(c->sp_names[k], name)) {
            j = k;
            break;
        }
    if (j == 0) {
        // Only a notice: nothing is undone and the savepoints stay.
        om_raise(ERR_LVL_NOTICE, ERR_SP_NO_DEF, name);
        return;
    }
    rollback_to_level(c, j);
}

void rb_create_savepoint(const char* name) {
    TransCtl* c = curr_trans();
    if (!name) name = "";
    if (!c->active) begin_trans(true, false);
    if (c->sp_level >= MAX_SP_LEVEL) om_raise(ERR_LVL_ERROR, ERR_TRAN_LEVEL_MAX, MAX_SP_LEVEL + 1);
    if (strlen(name) > MAX_SP_NAME) om_raise2(ERR_LVL_ERROR, ERR_LONG_LABEL);
    for (int k = 1; k <= c->sp_level && k < c->sp_names.size(); k++)
        if (same_name(c->sp_names[k], name)) drop_names(c, k, k);
    bank_row_counts(c);
    TransMemScope in_trans(c);
    int level = c->sp_level + 1;
    while (c->sp_names.size() <= level) c->sp_names.append(nullptr);
    c->sp_names[level] = mc_strdup(&c->mem, name);
    c->sp_level = level;
    (void)undo_reg_savepoint(c);
    if (trans_has_participants(c)) {
        send_rtrans_ctls(c, 2, level);
        rtrans_wait_answers_or_raise(c);
    }
}

void rb_rollback_cmd(int cmd_num) {
    TransCtl* c = _curr_thd ? _curr_thd->trans : nullptr;
    if (!c) return;
    do_all_on_cmd_err_of(c);
    bool parts = false;
    std::optional<EndTold> told;
    if (c->active && !c->read_only_cmd) {
        stop_cut_work(c);
        (void)wait_sync_finish(c);
        told.emplace(c);
        parts = told->parts;
        if (parts) send_rtrans_ctls(c, 5, cmd_num);
        trans_modi_ctls(c, 5, cmd_num);
        undo_cmd(c, uint32_t(cmd_num));
    }
    if (uint32_t(cmd_num) == c->cmd_id) settle_cmd_row_counts(c);
    if (parts) rtrans_wait_answers_or_raise(c);
}

void rb_abort_trans(TransCtl* ctl) {
    do {
        rollback_trans(ctl);
    } while (pop_autonomous_trans());
    (ctl ? ctl : curr_trans())->aborting = 1;
    commit_trans(ctl);
}
