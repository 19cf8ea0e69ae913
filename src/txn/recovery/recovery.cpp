// recovery.cpp: the start-up roll-forward (replay of the redo log from CHKPT_XPOS to the
// end of the valid log, a group only with its end record), the roll-back of the
// transactions it left open, and the applier table. Every commit replayed is kept, so
// the roll-back never undoes a committed transaction (txn/recovery/DESIGN-recovery.md "Recovery").
#include "txn/recovery/recovery.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/console/exit.h"
#include "core/fault.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/console/xmsg.h"
#include "txn/recovery/checkpoint.h"
#include "txn/ctl_var.h"
#include "txn/recovery/recovery_test_hooks.h"
#include "txn/redo/redo_apply.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_test_hooks.h"
#include "txn/redo/redo_writer.h"
#include "txn/storage_seam.h"
#include "txn/trans.h"
#include "txn/txn_init.h"

void (*test_repair_exit)(int status) = nullptr;

namespace {

RedoApplier appliers[REDO_APPLIER_CODES];

struct RepairTables {
    std::vector<Trans> open;       // begun and not committed in the replayed stretch
    std::vector<Trans> slots;      // the table of commits: commit k in slot k % 10,240
    uint64_t n_commits = 0;        // commits met so far
    std::vector<Trans> committed;  // every commit met, in log order
    std::unordered_set<uint64_t> committed_ids;
    // Commits that decided (a root's) or followed (a participant's) the outcome of a
    // transaction whose participants had put their parts on disk: the only commits the
    // exchange between starting nodes tells and answers, since a rolled-back
    // transaction ends with a commit record too.
    std::vector<Trans> decided;
    // Parts of other nodes' transactions prepared here (XTransPrepare), by id: the undo
    // heads name only an id, and the roll-back asks these parts' roots by this entry.
    // A prepared part is in flight until it ends, so no checkpoint passes its mark.
    std::unordered_map<uint64_t, Trans> prepared;
    std::unordered_map<uint64_t, std::vector<PreparedCount>> prepared_counts;  // by id, the newest mark's
    std::unordered_map<uint64_t, std::vector<PreparedLock>> prepared_locks;    // the same
    // Open transactions whose running origin could not say yet whether they committed
    // (its commit still under way, or its decided record not known to be on disk).
    std::unordered_set<uint64_t> unknown;
    uint64_t max_tid = 0;     // highest id of a replayed XTransBegin
    bool undo_items = false;  // undo-space items were replayed
    uint64_t end = 0;         // where the replay ended
};
RepairTables rp;

pthread_mutex_t cmt_tab_lock = PTHREAD_MUTEX_INITIALIZER;
std::unordered_set<uint64_t> mtrans_committed;  // guarded by: cmt_tab_lock
// The parts of other nodes' transactions prepared here that the replay left open, from
// its end to the end of the roll-back (recovery_holds_part); guarded by: cmt_tab_lock.
std::vector<Trans> held_parts;

void hold_parts(std::vector<Trans> parts) {
    MutexGuard guard(&cmt_tab_lock);
    held_parts = std::move(parts);
}

// Parts kept in doubt by the last roll-back: they outlive its tables (the boot frees them
// before it makes the undo tables again, which need the list).
std::vector<InDoubtPart> kept_in_doubt;

bool no_undo_log(std::vector<Trans>*) { return false; }
void undo_nothing(const Trans*, int) {}
void settle_nothing(const Trans*, int) {}

void say(const char* text) {
    printf("%s", get_xmsg(text));
    fflush(stdout);
}

// A failed replay ends the process with status 3 (the watchdog does not restart it:
// the next start would meet the same item).
void repair_exit() {
    if (test_repair_exit) {
        test_repair_exit(EXIT_ORDERLY);
        return;
    }
    sys_exit(EXIT_ORDERLY);
}

void note_begin(const uint8_t* it) {
    Trans t{get_u16le(it + 24), get_u64le(it + 32), get_u64le(it + 40)};
    if (t.trans_id > rp.max_tid) rp.max_tid = t.trans_id;
    for (const Trans& o : rp.open)
        if (o.trans_id == t.trans_id) return;
    rp.open.push_back(t);
}

void note_commit(const uint8_t* it) {
    uint64_t tid = get_u64le(it + 32);
    auto found = std::find_if(rp.open.begin(), rp.open.end(), [&](const Trans& o) { return o.trans_id == tid; });
    Trans t{get_u16le(it + 16), get_u64le(it + 24), tid};
    if (found != rp.open.end()) {
        t = *found;
        rp.open.erase(found);
        size_t k = size_t(rp.n_commits % REPAIR_COMMIT_SLOTS);
        if (rp.slots.size() <= k) rp.slots.resize(k + 1);
        rp.slots[k] = t;
        rp.n_commits++;
    }
    // Also a transaction begun before the checkpoint: its undo head may survive the
    // commit (the head is freed after the commit record, possibly in a later write), and
    // it must not be undone.
    if (rp.committed_ids.insert(tid).second) rp.committed.push_back(t);
    if (it[XCOMMIT_FLAGS_OFF] & XCOMMIT_DECIDED) rp.decided.push_back(Trans{get_u16le(it + 16), get_u64le(it + 24), tid});
}

// True when the group that begins at item it (read from pos, the position after it) has
// its end record with the same id and total, and every record between reads back: the
// replay applies none of a group until all of it can be applied.
bool group_whole(const uint8_t* it, uint64_t pos) {
    int32_t id = int32_t(get_u32le(it + 16));
    int32_t total = int32_t(get_u32le(it + 20));
    if (total < 0) return false;
    uint64_t look = pos + uint64_t(total);
    for (uint64_t p = pos; p != look;) {
        uint8_t* item = static_cast<uint8_t*>(read_xdata(1, &p));
        if (!item) return false;
        mc_free(item);
        if (p > look) return false;
    }
    uint8_t* end = static_cast<uint8_t*>(read_x(1, &look));
    if (!end) return false;
    bool whole =
        get_u16le(end) == XC_GROUP_END && int32_t(get_u32le(end + 16)) == id && int32_t(get_u32le(end + 20)) == total;
    mc_free(end);
    return whole;
}

void raise_trans_id(uint64_t next) {
    MutexGuard guard(&trans_act_lock);
    if (g_ctl_var.TRANS_ID < next) g_ctl_var.TRANS_ID = next;
}

bool replayed_commit(uint64_t tid) { return rp.committed_ids.count(tid) != 0; }

}  // namespace

const RecoveryUndoOps recovery_undo_ops_none = {no_undo_log, undo_nothing, settle_nothing};

void redo_register_applier(uint16_t code, RedoApplier fn) {
    if (code >= REDO_APPLIER_CODES) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    // Two owners of one code would replay each other's items: refuse, so that the clash
    // shows at the first boot rather than as a page changed by the wrong applier.
    if (appliers[code] != nullptr && appliers[code] != fn) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    appliers[code] = fn;
}

RedoApplier redo_replace_applier(uint16_t code, RedoApplier fn) {
    if (code >= REDO_APPLIER_CODES) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    RedoApplier old = appliers[code];
    appliers[code] = fn;
    return old;
}

RedoApplier redo_applier_of(uint16_t code) { return code < REDO_APPLIER_CODES ? appliers[code] : nullptr; }

// Applies one item by its code (the registered applier, redo_apply.h) and keeps the
// tables of transactions. True when applied or nothing was needed, false when its
// applier reported failure; errors of the applier propagate.
static bool do_redo_item(const void* item, uint16_t len) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    uint16_t code = get_u16le(it);
    switch (code) {
    case XC_TRANS_BEGIN: note_begin(it); return true;
    case XC_TRANS_COMMIT: note_commit(it); return true;
    // A prepared part stays open until its commit: its outcome is its root's, asked by
    // the roll-back (xlog_rollback) like any other open part.
    case XC_TRANS_PREPARE:
        rp.prepared[get_u64le(it + 32)] = Trans{get_u16le(it + 16), get_u64le(it + 24), get_u64le(it + 32)};
        rp.prepared_counts[get_u64le(it + 32)] = xitem_prepare_counts(it, len);
        rp.prepared_locks[get_u64le(it + 32)] = xitem_prepare_locks(it, len);
        return true;
    case XC_GROUP_BEGIN:
    case XC_GROUP_END: return true;  // the replay loop reads them
    case XC_ENC_ITEM: {
        // An enciphered item is applied as the item it carries; one that cannot be
        // opened (its encryptor gone from the registry) is a failed item, never skipped
        // silently.
        std::unique_ptr<uint8_t[]> inner(new uint8_t[XENC_INNER_MAX]);
        uint16_t n = 0;
        if (!xitem_open(it, uint32_t(XENC_HEAD_SIZE) + get_u16le(it + 16), inner.get(), &n)) return false;
        const bool ok = get_u16le(inner.get()) != XC_ENC_ITEM && do_redo_item(inner.get(), n);
        explicit_bzero(inner.get(), n);
        return ok;
    }
    default: break;
    }
    RedoApplier fn = redo_applier_of(code);
    if (code >= XC_ALLOC_UNDO_HEAD && code <= XC_UNDO_DATA) {
        if (code != XC_ALLOC_UNDO_HEAD && code != XC_TRUNC_UNDO_UNIT) rp.undo_items = true;
        if (fn) (void)fn(item);
        return true;
    }
    if (code == XC_REPLACE_OV || code == XC_REC_ID) {
        if (fn) (void)fn(item);
        return true;
    }
    return !fn || fn(item) != 0;
}

void set_mtrans_commit(uint64_t gid) {
    MutexGuard guard(&cmt_tab_lock);
    mtrans_committed.insert(gid);
}

int chk_mtrans_commit(uint64_t gid) {
    {
        MutexGuard guard(&cmt_tab_lock);
        if (mtrans_committed.count(gid)) return MTRANS_COMMITTED;
    }
    // Still running here: its commit may lie anywhere from its prepare to the moment it
    // owes its outcome, its decided record perhaps written already. Looked at before the
    // outcomes owed: a commit owes its outcome before it leaves the table, so a
    // transaction gone by now has its outcome there.
    if (TransCtl* c = recovery_trans_ops->lock_active_trans(gid)) {
        const bool root = c->root_nid == uint16_t(my_node_id);
        pthread_mutex_unlock(trans_op_mutex(c));
        if (root) return MTRANS_UNKNOWN;
    }
    switch (recovery_trans_ops->owed_decision(gid)) {
    case OWED_COMMIT: return MTRANS_COMMITTED;
    case OWED_NOT_YET: return MTRANS_UNKNOWN;  // decided, the record not known on disk
    case OWED_NONE: break;
    }
    return MTRANS_NOT_COMMITTED;
}

bool recovery_holds_part(uint16_t root_nid, uint64_t root_trans_id) {
    MutexGuard guard(&cmt_tab_lock);
    return std::any_of(held_parts.begin(), held_parts.end(),
                       [&](const Trans& t) { return t.node == root_nid && t.gtrans_id == root_trans_id; });
}

void remove_act_trans(uint64_t tid) {
    MutexGuard guard(&cmt_tab_lock);
    auto found = std::find_if(rp.open.begin(), rp.open.end(), [&](const Trans& o) { return o.trans_id == tid; });
    if (found != rp.open.end()) rp.open.erase(found);
}

void xlog_rollforward(int64_t time_limit, uint64_t tid_limit) {
    clean_repair();
    hold_parts({});
    sys_state = 5;
    say("Repairing database\r\n");
    say("Rollforward repairing...");
    reg_sys_event("REPAIR", "", "", "Repairing system");

    uint64_t pos = xlog_wrt_pos();  // open_redo_log put it at CHKPT_XPOS
    uint64_t end = pos;
    bool limited = false, stopped = false;
    for (;;) {
        uint64_t at = pos;
        uint8_t* it = static_cast<uint8_t*>(read_x(1, &pos));
        if (!it) break;
        uint16_t code = get_u16le(it);
        if (code == XC_TRANS_BEGIN && ((time_limit > 0 && int64_t(get_u64le(it + 16)) >= time_limit) ||
                                       (tid_limit != 0 && get_u64le(it + 40) > tid_limit))) {
            mc_free(it);
            limited = true;
            break;
        }
        // A group counts only with its end record: a crash in its write replays none of it.
        if (code == XC_GROUP_BEGIN && !group_whole(it, pos)) {
            mc_free(it);
            break;
        }
        bool ok = true, stop = false;
        try {
            ok = do_redo_item(it, uint16_t(pos - at - REDO_FRAME_BYTES));
        } catch (OMEx& e) {
            thd_release_held();
            if (!(e.level == ERR_LVL_SYSEX && e.number == ERR_BLK_ERROR && max_node_num > 1)) {
                reg_sys_event("REPAIR_CRASH", "", "", "XPOS=%lu,XTYPE=%d", (unsigned long)at, int(code));
                repair_exit();
                stop = true;
            }
        }
        mc_free(it);
        if (stop) {
            stopped = true;
            break;
        }
        if (!ok) {
            reg_sys_event("REPAIR_ERR", "", "", "XPOS=%lu,XTYPE=%d", (unsigned long)at, int(code));
            if (g_exit_when_redo_err) {
                repair_exit();
                stopped = true;
                break;
            }
        }
        end = pos;
    }

    // A record that does not read back where the replay ended is the torn end of the log,
    // unless records made after it was on disk follow: then it was damaged and the start
    // stops here, before anything moves (R6).
    if (!limited && !stopped) xlog_check_damage(end);
    rp.end = end;
    // Stopped by a limit, the log still holds valid records past the stop. New records are
    // put after all of them: written over from the stop, a stale record could begin just
    // where the new ones end and read as valid at the next replay.
    uint64_t tail = end;
    if (limited) {
        uint64_t p = end;
        while (uint8_t* it = static_cast<uint8_t*>(read_x(1, &p))) {
            mc_free(it);
            tail = p;
        }
        reg_sys_event("REPAIR", "", "", "Rollforward stopped at the limit: XPOS=%lu, log end %lu",
                      (unsigned long)end, (unsigned long)tail);
    }
    // The records replayed may not all be on disk yet (written before the crash, never
    // synced): new records count everything before them as durable.
    xlog_sync_files();
    set_curr_xpos(tail);
    txn_storage_ops->check_all_spaces();
    flush_redo_log(0);
    if (rp.max_tid && g_ctl_var.TRANS_ID <= rp.max_tid) raise_trans_id(rp.max_tid + 1);
    txn_storage_ops->flush_all_buffs();
    for (const Trans& t : rp.decided)
        if (t.node == my_node_id) set_mtrans_commit(t.gtrans_id);
    // A participant that did not hear one of these decisions asks for it at a start of
    // nodes together, maybe a later one: they stay owed, and in the log, until every
    // node runs again.
    recovery_trans_ops->owe_replayed(rp.decided);
    std::vector<Trans> parts;
    for (const auto& p : rp.prepared)
        if (!rp.committed_ids.count(p.first)) parts.push_back(p.second);
    hold_parts(std::move(parts));
    say("ok.\r\n");
}

namespace {

void cluster_refused() { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void set_commit_refused(int, uint64_t) { cluster_refused(); }
int chk_commit_refused(int, uint64_t) {
    cluster_refused();
    return 0;
}


// The transactions still open here whose live origin answers that they committed there
// are taken out of the open ones: never undone here.
void ask_origins() {
    std::vector<Trans> open;
    {
        MutexGuard guard(&cmt_tab_lock);
        open = rp.open;
    }
    for (const Trans& t : open) {
        if (t.node == my_node_id || !clu_node_alive(t.node)) continue;
        const int answer = recovery_cluster_ops->chk_mtrans_commit(t.node, t.gtrans_id);
        if (answer == MTRANS_COMMITTED) remove_act_trans(t.trans_id);
        else if (answer == MTRANS_UNKNOWN) rp.unknown.insert(t.trans_id);
    }
}

// Starting together, the nodes first tell each transaction's origin which of its
// transactions committed here, then ask the origins about the transactions still open
// here; the barriers keep every node's answers complete before anyone asks. A node
// joining a running cluster only asks: the running origins settled their own
// transactions when this node died (a root's decision it did not hear stays owed to it,
// and is what its origin answers), and they pass no barrier.
void exchange_mtrans_commits() {
    sys_state = 5;
    if (clu_proc_stage >= 2) {
        ask_origins();
        return;
    }
    const RecoveryClusterOps* ops = recovery_cluster_ops;
    ops->barrier();
    for (const Trans& t : rp.decided)
        if (t.node != my_node_id && clu_node_alive(t.node)) ops->set_mtrans_commit(t.node, t.gtrans_id);
    ops->barrier();
    ask_origins();
    ops->barrier();
}

// The open transactions left after the exchange that are prepared parts of roots whose
// node did not start with this one, or whose running root could not say yet, stay in
// doubt (taken out of table, not undone and their heads not reset): rolled back, such a
// part would be lost beside its root's decided commit once the root's node starts and
// replays it, or once the running root finishes its commit, a commit its client may
// have been told of. Each one's mark is put again under a flight of its own, so that the
// checkpoint that ends the roll-back keeps it in the replayed stretch.
void keep_in_doubt(std::vector<Trans>* table) {
    std::vector<Trans> undo;
    for (const Trans& t : *table) {
        if (t.node == my_node_id || (clu_node_alive(t.node) && !rp.unknown.count(t.trans_id)) ||
            rp.prepared.count(t.trans_id) == 0) {
            undo.push_back(t);
            continue;
        }
        std::vector<uint8_t> deletes;
        if (recovery_commit_work) deletes = recovery_commit_work->take_kept(t.trans_id);
        const uint64_t flight = commit_flight_enter();
        try {
            if (!deletes.empty()) {
                std::vector<uint8_t> block(4);
                put_u32le(block.data(), uint32_t(deletes.size()));
                block.insert(block.end(), deletes.begin(), deletes.end());
                idx_delay_log_ops->log_kept(t.trans_id, block.data());
            }
            xlog_reg_prepare_copy(t.node, t.gtrans_id, t.trans_id, rp.prepared_counts[t.trans_id],
                                  rp.prepared_locks[t.trans_id]);
        } catch (...) {
            commit_flight_leave(flight);
            throw;
        }
        kept_in_doubt.push_back(
            InDoubtPart{t, flight, rp.prepared_counts[t.trans_id], std::move(deletes), rp.prepared_locks[t.trans_id]});
        reg_sys_event("REPAIR", "", "", "prepared part of node %d transaction %lu (here %lu) kept in doubt for its root",
                      int(t.node), (unsigned long)t.gtrans_id, (unsigned long)t.trans_id);
    }
    if (!kept_in_doubt.empty()) {
        printf("%d prepared transaction part(s) kept in doubt until their roots answer.\r\n",
               int(kept_in_doubt.size()));
        fflush(stdout);
    }
    *table = std::move(undo);
}

// Ends a prepared part that its root answered committed as its commit would have: the
// decided record with the counts of its mark, and its kept index deletes carried out. The
// deletes are logged as a commit's pending ones before the record and their end after
// them: a crash in between has the next start, which finds the part committed and never
// asks again, finish them from the log (the kept copies are never carried out alone).
void commit_part(const Trans& t) {
    std::vector<uint8_t> block;
    if (recovery_commit_work) {
        const std::vector<uint8_t> deletes = recovery_commit_work->take_kept(t.trans_id);
        if (!deletes.empty()) {
            block.resize(4);
            put_u32le(block.data(), uint32_t(deletes.size()));
            block.insert(block.end(), deletes.begin(), deletes.end());
            idx_delay_log_ops->log_settled(t.trans_id, block.data());
        }
    }
    recovery_trans_ops->commit_settled_part(t.node, t.gtrans_id, t.trans_id, rp.prepared_counts[t.trans_id]);
    reg_sys_event("REPAIR", "", "", "prepared part of node %d transaction %lu (here %lu) committed by its root",
                  int(t.node), (unsigned long)t.gtrans_id, (unsigned long)t.trans_id);
    if (block.empty()) return;
    idx_delay_log_ops->run_kept(block.data(), true);
    idx_delay_log_ops->log_done(t.trans_id);
}

}  // namespace

const std::vector<InDoubtPart>& in_doubt_parts() { return kept_in_doubt; }

std::vector<InDoubtPart> take_in_doubt_parts() {
    std::vector<InDoubtPart> parts;
    parts.swap(kept_in_doubt);
    return parts;
}

const RecoveryClusterOps recovery_cluster_ops_default = {cluster_refused, set_commit_refused, chk_commit_refused};
const RecoveryClusterOps* recovery_cluster_ops = &recovery_cluster_ops_default;

void xlog_rollback() {
    if (g_skip_boot_rollback) {
        hold_parts({});
        say("skip rollback repairing \r\n");
        reg_sys_trace("UndoMaint", "skip rollback repairing");
        return;
    }
    std::vector<Trans> table = rp.open;
    reg_sys_trace("UndoMaint", "redo uncommit num %d", int(table.size()));
    std::vector<Trans> heads;
    bool have_heads = recovery_undo_ops->load_uncommited_trans(&heads);
    // A head names its transaction's id only: a prepared part takes its root and the
    // root's id from its mark, so that the exchange below asks the root for its outcome.
    for (Trans& t : heads) {
        auto p = rp.prepared.find(t.trans_id);
        if (p != rp.prepared.end()) t = p->second;
    }
    if (have_heads) {
        table = heads;
        reg_sys_trace("UndoMaint", "undo uncommit num %d", int(table.size()));
        if (!table.empty()) rp.undo_items = true;
    }
    // A commit that reached the log before the crash finished its transaction, even when
    // the undo head it frees afterwards was not written yet.
    std::vector<Trans> settled;
    std::vector<Trans> committed_parts;  // prepared here, committed by their roots' answers
    for (const Trans& t : heads)
        if (rp.committed_ids.count(t.trans_id) != 0) settled.push_back(t);
    table.erase(std::remove_if(table.begin(), table.end(),
                               [](const Trans& t) { return rp.committed_ids.count(t.trans_id) != 0; }),
                table.end());
    {
        // The other nodes' calls of the exchange below remove from this table.
        MutexGuard guard(&cmt_tab_lock);
        rp.open = table;
    }
    // The count says what the undo below rolls back: on a cluster it is known only after
    // the exchange and once the parts kept in doubt are taken out.
    if (max_node_num > 1) {
        exchange_mtrans_commits();
        std::vector<Trans> left;
        {
            MutexGuard guard(&cmt_tab_lock);
            left = rp.open;
        }
        // Committed on their origin: never undone here, and their heads are reset with
        // the others settled, or the next start would find them open again. A prepared
        // part among them ends below as its own commit would have.
        for (const Trans& t : table)
            if (std::none_of(left.begin(), left.end(), [&](const Trans& o) { return o.trans_id == t.trans_id; })) {
                if (have_heads) settled.push_back(t);
                if (rp.prepared.count(t.trans_id)) committed_parts.push_back(t);
            }
        table = left;
        keep_in_doubt(&table);
    }
    printf(get_xmsg("%d transaction will be rollbacked.\r\n"), int(table.size()));
    fflush(stdout);
    say("Rollback repairing...");
    // Also on a node joining a running cluster: the copies it keeps as they are (a store
    // whose only copy it holds) would otherwise serve what its unfinished transactions
    // wrote as committed, with no undo log left after the start. Copies that the running
    // majors repair later are overwritten whole, and undone before that changes nothing
    // they keep.
    if (!table.empty()) {
        raise_trans_id(g_ctl_var.TRANS_ID + 1);
        recovery_undo_ops->undo_log_rollback(table.data(), int(table.size()));
        if (have_heads) settled.insert(settled.end(), table.begin(), table.end());
    }
    // The index deletes that committed transactions queued to after their commit record
    // and a crash cut off: finished now, before the checkpoint passes their log.
    if (recovery_commit_work) recovery_commit_work->finish(replayed_commit);
    // The heads of the settled transactions are reset before the position moves: a head
    // left naming a committed transaction after the checkpoint passed its commit record
    // would have the next start undo that transaction (the head of a commit cut short by
    // the crash is reset by nothing else before the undo tables are formatted). Those of
    // the transactions undone or committed in the stretch go first, ahead of the groups
    // of the parts committed below: a crash after such a group then finds the undone ones
    // settled, whereas found open again, one that changed the part's store by the part's
    // amount would take its count back from the value the part's group set. The counts the
    // undo took back are logged as sets (undo_set_row_num) and go into the log with the
    // resets, so a crash after them still finds those counts taken back.
    std::vector<Trans> parts_settled, others_settled;
    for (const Trans& t : settled)
        (std::any_of(committed_parts.begin(), committed_parts.end(),
                     [&](const Trans& p) { return p.trans_id == t.trans_id; })
             ? parts_settled
             : others_settled)
            .push_back(t);
    if (!others_settled.empty()) {
        recovery_undo_ops->settle_heads(others_settled.data(), int(others_settled.size()));
        (void)xlog_put_cache();
    }
    // A part its root answered committed ends with its commit record and the row counts
    // its mark carried, in one group, and removes the index entries of the rows it
    // deleted; before its head is reset, so that a crash in between finds it committed
    // (and its counts in the log) rather than open with its mark forgotten. After the undo
    // above: a transaction undone takes a count of its own back only while the store
    // still holds the value its commit would have set.
    for (const Trans& t : committed_parts) commit_part(t);
    if (!parts_settled.empty()) recovery_undo_ops->settle_heads(parts_settled.data(), int(parts_settled.size()));

    // Everything the replay and the roll-back changed goes to disk before the checkpoint
    // position moves past the replayed stretch.
    txn_storage_ops->flush_store_ctls(false);
    bool written = txn_storage_ops->flush_all_buffs_ok();
    flush_redo_log(0);
    if (written) {
        g_ctl_var.CHKPT_XPOS = commit_flight_bound(xlog_wrt_pos());
        txn_storage_ops->save_ctl();
        xlog_set_chkpt_pos(g_ctl_var.CHKPT_XPOS);
        (void)SV_FAULT_POINT("txn.recovery.after_checkpoint");
    } else {
        reg_sys_trace("UndoMaint", "some dirty buffers could not be written: the checkpoint stays");
    }
    clean_repair();
    hold_parts({});
    say("ok.\r\n");
}

const RecoveryCommitWorkOps* recovery_commit_work = nullptr;

void clean_repair() {
    if (recovery_commit_work) recovery_commit_work->forget();
    uint64_t end = rp.end;
    rp = RepairTables{};
    rp.end = end;
    MutexGuard guard(&cmt_tab_lock);
    mtrans_committed.clear();
}

// --- test views
std::vector<Trans> test_repair_open() { return rp.open; }
std::vector<Trans> test_repair_commit_slots() { return rp.slots; }
bool test_repair_committed(uint64_t tid) { return rp.committed_ids.count(tid) != 0; }
uint64_t test_repair_max_tid() { return rp.max_tid; }
uint64_t test_repair_end() { return rp.end; }
