// row_count.cpp: a transaction's inserts and deletes per store and savepoint level, and
// their application at commit. A store's counters change only under its striped mutex,
// which also covers the control-record write and the XRowNum item, so two commits on one
// store log ROW_NUM in the order they applied it (README T4).
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include "core/threads/analyze_registry.h"
#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_writer.h"
#include "txn/storage_seam.h"
#include "txn/store_rec.h"
#include "txn/trans.h"
#include "txn/trans/trans_int.h"
#include "txn/undo/undo.h"

namespace {

// Grows v (in the transaction's memory) so that index k exists; returns its element.
int32_t& level_at(XVector<int32_t>& v, int k, TransCtl* c) {
    if (k >= v.size()) {
        TransMemScope in_trans(c);
        while (v.size() <= k) v.append(0);
    }
    return v[k];
}

constexpr int kInlineMarks = int(sizeof(StoreRowCount::ins_marks) / sizeof(StoreRowCount::ins_marks[0]));

StoreRowCount::CmdInsMark& mark_at(StoreRowCount* r, int i) {
    return i < kInlineMarks ? r->ins_marks[i] : r->ins_more[i - kInlineMarks];
}

StoreRowCount* find_entry(TransCtl* c, Store* s) {
    for (StoreRowCount* r = c->row_counts; r; r = r->next)
        if (r->store == s) return r;
    return nullptr;
}

// The caller holds the transaction's op mutex.
StoreRowCount* entry_of(TransCtl* c, Store* s) {
    if (StoreRowCount* r = find_entry(c, s)) return r;
    StoreRowCount* r = static_cast<StoreRowCount*>(mc_alloc0(&c->mem, sizeof(StoreRowCount)));
    r->store = s;
    r->next = c->row_counts;
    c->row_counts = r;
    return r;
}

void count(Store* s, bool insert) {
    TransCtl* c = curr_trans();
    MutexGuard g(trans_op_mutex(c));
    StoreRowCount* r = entry_of(c, s);
    (insert ? r->cmd_ins : r->cmd_del)++;
}

void sums(StoreRowCount* r, int L, int32_t* net, int32_t* ins, int32_t* del) {
    *ins = r->cmd_ins;
    *del = r->cmd_del;
    for (int k = 0; k <= L && k < r->level_ins.size(); k++) *ins += r->level_ins[k];
    for (int k = 0; k <= L && k < r->level_del.size(); k++) *del += r->level_del[k];
    *net = *ins - *del;
}

void encode_xrow_num(uint8_t out[XROW_NUM_SIZE], uint64_t trans_id, uint32_t sto, int32_t row_num, int32_t net) {
    memset(out, 0, XROW_NUM_SIZE);
    put_u16le(out, XC_ROW_NUM);
    put_u64le(out + 16, trans_id);
    put_u32le(out + 28, sto);
    put_u32le(out + 32, uint32_t(row_num));
    put_u32le(out + 36, uint32_t(net));
}

// Before any count is applied: one undo item per changed store that still exists, holding
// the XRowNum the commit will log. A checkpoint may write a store's control block between
// the count being applied and the commit group reaching the log; the start-up roll-back
// uses the item to take such a count back. All items are written before the first count
// changes, so a failed write leaves every count as it was. The caller holds the mutexes.
void log_row_num_undo(TransCtl* c) {
    for (StoreRowCount* r = c->row_counts; r; r = r->next) {
        int32_t net, ins, del;
        sums(r, c->sp_level, &net, &ins, &del);
        uint32_t sto = r->store->STORE_NO;
        Store* s = txn_storage_ops->get_store(sto);
        if (!s) continue;
        uint8_t it[UNDO_ROW_NUM_SIZE];
        undo_item_head(it, UNDO_ROW_NUM, c->last_undo_pos, c->trans_id, 0);
        encode_xrow_num(it + UNDO_ITEM_HEAD_SIZE, c->trans_id, sto,
                        __atomic_load_n(&s->ROW_NUM, __ATOMIC_RELAXED) + net, net);
        c->last_undo_pos = write_undo_item(&c->undo_log, it, int(sizeof it));
    }
}

// Applies the net change of every changed store that still exists under its striped
// mutex and, when items is given, encodes its XRowNum there; returns how many it encoded.
// The caller holds the mutexes when held is set. With covered, no control record leaves
// for its file before the log holds that position (the UndoRowNum items that take the
// counts back at start).
int apply_all(TransCtl* c, uint8_t* items, bool held, uint64_t covered = 0) {
    int n = 0;
    for (StoreRowCount* r = c->row_counts; r; r = r->next) {
        int32_t net, ins, del;
        sums(r, c->sp_level, &net, &ins, &del);
        r->cmd_ins = r->cmd_del = 0;
        uint32_t sto = r->store->STORE_NO;
        Store* s = txn_storage_ops->get_store(sto);
        if (!s) continue;  // dropped meanwhile
        std::optional<MutexGuard> g;
        if (!held) g.emplace(op_mutex1(sto));
        // atomic: a record written for a page change reads them without the mutex
        const int32_t rows = __atomic_add_fetch(&s->ROW_NUM, net, __ATOMIC_RELAXED);
        __atomic_add_fetch(&s->DEL_NUM, del, __ATOMIC_RELAXED);
        // A load (or a large delete) has its table's statistics looked at soon, not at
        // the next daily run: kept here, reported once the transaction has ended.
        if (int64_t(ins) + del >= ANA_NOTE_CHANGES) {
            r->note_gsto = s->GSTO_NO;
            r->note_changes = uint64_t(int64_t(ins) + del);
            r->note_net = int64_t(ins) - del;
        }
        if (covered) txn_storage_ops->save_store_ctl1(s, covered, false);
        else txn_storage_ops->save_store_ctl(s, false, false);
        if (items) {
            encode_xrow_num(items + size_t(n) * XROW_NUM_SIZE, c->trans_id, sto, rows, net);
        } else {
            uint8_t it[XROW_NUM_SIZE];
            encode_xrow_num(it, c->trans_id, sto, rows, net);
            reg_redo_item(it, XROW_NUM_SIZE);
        }
        n++;
    }
    c->row_notes = c->row_counts;
    c->row_counts = nullptr;
    return n;
}

}  // namespace

void trans_count_insert(Store* s) { count(s, true); }
void trans_count_delete(Store* s) { count(s, false); }

void trans_count_insert_at(Store* s, int blk, int slot) {
    TransCtl* c = curr_trans();
    MutexGuard g(trans_op_mutex(c));
    StoreRowCount* r = entry_of(c, s);
    r->cmd_ins++;
    const int n = r->ins_mark_num;
    // Commands only rise in a transaction; an entry is added for a newer one only, so the
    // entries stay in order for the search below.
    if (n > 0 && mark_at(r, n - 1).cmd >= c->cmd_id) return;
    // Rolled-back rows stay in the store as deleted rows, so the places recorded before a
    // command or savepoint rollback keep dividing the rows: no rollback takes one back.
    const StoreRowCount::CmdInsMark m{c->cmd_id, int16_t(blk), int16_t(slot)};
    if (n < kInlineMarks) {
        r->ins_marks[n] = m;
    } else {
        TransMemScope in_trans(c);
        r->ins_more.append(m);
    }
    r->ins_mark_num = n + 1;
}

bool trans_cmd_insert_start(Store* s, uint32_t from_cmd, int16_t& blk, int16_t& slot) {
    Thd* thd = _curr_thd;
    TransCtl* c = thd ? thd->trans : nullptr;
    if (!c || !c->active) return false;
    MutexGuard g(trans_op_mutex(c));
    StoreRowCount* r = find_entry(c, s);
    if (!r) return false;
    // the first entry of a command numbered from_cmd or later (commands rise)
    int lo = 0, hi = r->ins_mark_num;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (mark_at(r, mid).cmd < from_cmd) lo = mid + 1;
        else hi = mid;
    }
    if (lo == r->ins_mark_num) return false;
    blk = mark_at(r, lo).blk;
    slot = mark_at(r, lo).slot;
    return true;
}

void trans_count_banked(Store* s, bool insert) {
    TransCtl* c = curr_trans();
    MutexGuard g(trans_op_mutex(c));
    StoreRowCount* r = entry_of(c, s);
    level_at(insert ? r->level_ins : r->level_del, c->sp_level, c)++;
}

void bank_row_counts(TransCtl* c) {
    int L = c->sp_level;
    for (StoreRowCount* r = c->row_counts; r; r = r->next) {
        level_at(r->level_ins, L, c) += r->cmd_ins;
        level_at(r->level_del, L, c) += r->cmd_del;
        r->cmd_ins = r->cmd_del = 0;
    }
}

void settle_cmd_row_counts(TransCtl* c) {
    int L = c->sp_level;
    for (StoreRowCount* r = c->row_counts; r; r = r->next) {
        if (r->cmd_ins > 0) {
            // rolled-back inserts stay in the store as deleted rows
            level_at(r->level_ins, L, c) += r->cmd_ins;
            level_at(r->level_del, L, c) += r->cmd_ins;
        }
        r->cmd_ins = r->cmd_del = 0;
    }
}

void discard_row_counts(TransCtl* c, int from, int to) {
    for (StoreRowCount* r = c->row_counts; r; r = r->next) {
        r->cmd_ins = r->cmd_del = 0;
        for (int k = from; k <= to; k++) {
            if (k < r->level_ins.size()) r->level_ins[k] = 0;
            if (k < r->level_del.size()) r->level_del[k] = 0;
        }
    }
}

void settle_trans_row_counts(TransCtl* c) {
    for (StoreRowCount* r = c->row_counts; r; r = r->next) {
        int32_t d = r->cmd_ins;
        for (int k = 0; k <= c->sp_level && k < r->level_ins.size(); k++) d += r->level_ins[k];
        r->cmd_ins = r->cmd_del = 0;
        uint32_t sto = r->store->STORE_NO;
        Store* s = txn_storage_ops->get_store(sto);
        if (!s) continue;
        MutexGuard g(op_mutex1(sto));
        __atomic_add_fetch(&s->DEL_NUM, d, __ATOMIC_RELAXED);
    }
    c->row_counts = nullptr;
}

void apply_row_counts(TransCtl* c) { apply_all(c, nullptr, false); }

void report_row_notes(TransCtl* c) {
    StoreRowCount* r = c->row_notes;
    c->row_notes = nullptr;
    // the note only queues the store for the analysis thread
    for (; r; r = r->next)
        if (r->note_changes) note_store_changes(r->note_gsto, r->note_changes, r->note_net);
}

std::vector<PreparedCount> trans_prepared_counts_locked(TransCtl* c) {
    std::vector<PreparedCount> out;
    for (StoreRowCount* r = c->row_counts; r; r = r->next) {
        int32_t net, ins, del;
        sums(r, c->sp_level, &net, &ins, &del);
        if (ins || del) out.push_back(PreparedCount{r->store->STORE_NO, ins, del});
    }
    return out;
}

void trans_restore_row_counts(TransCtl* c, const std::vector<PreparedCount>& counts) {
    MutexGuard g(trans_op_mutex(c));
    for (const PreparedCount& k : counts) {
        Store* s = txn_storage_ops->get_store(k.store);
        if (!s) continue;
        StoreRowCount* r = entry_of(c, s);
        level_at(r->level_ins, 0, c) += k.ins;
        level_at(r->level_del, 0, c) += k.del;
    }
}

bool commit_row_counts(TransCtl* c, bool strict, uint64_t* record_last) {
    if (!c->row_counts) {
        if (c->defer_begin) return true;
        // A transaction without an undo log changed no logged rows: after the log failed
        // (its begin was not logged either) it ends without a record, so that readers
        // keep working; a record could not be written anyway.
        if (c->undo_log.head <= 0 && xlog_failed()) return true;
        uint64_t pos = xlog_reg_trans_commit(c, false);
        if (record_last) *record_last = pos + XTRANS_COMMIT_SIZE + REDO_FRAME_BYTES - 1;
        if (!strict || g_data_persistence == 2) return true;
        // Without an undo log nothing logged changed: its outcome loses nothing either way.
        return xlog_commit_durable(pos + XTRANS_COMMIT_SIZE + REDO_FRAME_BYTES - 1) || c->undo_log.head <= 0;
    }
    // The mutexes of every changed store, in slot order so that two commits never wait
    // on each other, are held from the first count to the end of the group.
    std::vector<int> slots;
    int n = 0;
    for (StoreRowCount* r = c->row_counts; r; r = r->next, n++) slots.push_back(int(r->store->STORE_NO & 127));
    std::sort(slots.begin(), slots.end());
    slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
    struct Held {
        std::vector<int>& s;
        size_t n = 0;
        ~Held() {
            while (n) pthread_mutex_unlock(&__op_mutex1[s[--n]]);
        }
    } held{slots};
    for (int slot : slots) {
        pthread_mutex_lock(&__op_mutex1[slot]);
        held.n++;
    }
    // A transaction without an undo log changed no logged rows: nothing of it is rolled
    // back at start, so there is nothing to take back either.
    // The items' redo may wait in the thread's cache (undo writes are cached): it goes
    // into the log before any count changes, and each control record waits for it, so a
    // count never reaches the disk without the item that takes it back.
    uint64_t covered = 0;
    if (c->undo_log.head > 0) {
        log_row_num_undo(c);
        covered = xlog_put_cache();
    }
    std::vector<uint8_t> bytes(size_t(n) * XROW_NUM_SIZE);
    int k = apply_all(c, bytes.data(), true, covered);
    std::vector<XGroupItem> items(static_cast<size_t>(k));
    for (int i = 0; i < k; i++)
        items[size_t(i)] = XGroupItem{bytes.data() + size_t(i) * XROW_NUM_SIZE, uint16_t(XROW_NUM_SIZE)};
    uint64_t end = xlog_reg_commit_group(c, items.data(), k, false);
    if (record_last && end) *record_last = end - 1;
    while (held.n) pthread_mutex_unlock(&__op_mutex1[slots[--held.n]]);
    if (!strict || !end) return true;
    // The sync that would make this commit durable fails (a client's commit that changed
    // rows; the start's own commits are not strict).
    if (SV_FAULT_POINT("txn.commit.sync")) xlog_set_failed("sync", xlog_wrt_pos(), EIO);
    // A record that reached the disk just before the log failed is answered as unknown
    // too: the rest of the commit needs redo, which the failed log refuses, and raising
    // that refusal would leave the transaction half-ended in its session.
    return xlog_commit_durable(end - 1) && !xlog_failed();
}

uint64_t commit_settled_part(uint16_t node, uint64_t gtrans_id, uint64_t trans_id,
                             const std::vector<PreparedCount>& counts) {
    struct Change {
        Store* s;
        int32_t rows, del;
    };
    std::vector<Change> changes;
    std::vector<int> slots;
    for (const PreparedCount& k : counts)
        if (Store* s = txn_storage_ops->get_store(k.store)) {
            changes.push_back(Change{s, k.ins - k.del, k.del});
            slots.push_back(int(k.store & 127));
        }
    std::sort(slots.begin(), slots.end());
    slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
    std::deque<MutexGuard> held;  // in slot order, as a commit takes them
    for (int slot : slots) held.emplace_back(&__op_mutex1[slot]);
    // The counts as the commit sets them, logged in the commit's group: a crash before the
    // group leaves the part open for the next start to settle again, a crash after it
    // replays the values the group holds (set, not added), so they count once either way.
    // No undo item takes them back, so no control record may reach its file before the
    // group does.
    std::vector<uint8_t> bytes(changes.size() * XROW_NUM_SIZE);
    std::vector<XGroupItem> items;
    for (size_t i = 0; i < changes.size(); i++) {
        Store* s = changes[i].s;
        // A mark has one entry per store; should two name one, each value follows the
        // earlier ones', as the in-memory counts below do.
        int32_t rows = __atomic_load_n(&s->ROW_NUM, __ATOMIC_RELAXED);
        for (size_t j = 0; j < i; j++)
            if (changes[j].s == s) rows += changes[j].rows;
        encode_xrow_num(bytes.data() + i * XROW_NUM_SIZE, trans_id, s->STORE_NO, rows + changes[i].rows,
                        changes[i].rows);
        items.push_back(XGroupItem{bytes.data() + i * XROW_NUM_SIZE, uint16_t(XROW_NUM_SIZE)});
    }
    const uint64_t end =
        xlog_reg_commit_group(node, gtrans_id, trans_id, XCOMMIT_DECIDED, items.data(), int(items.size()), false);
    for (const Change& c : changes) {
        __atomic_add_fetch(&c.s->ROW_NUM, c.rows, __ATOMIC_RELAXED);
        __atomic_add_fetch(&c.s->DEL_NUM, c.del, __ATOMIC_RELAXED);
        if (end) txn_storage_ops->save_store_ctl1(c.s, end - 1, false);
        else txn_storage_ops->save_store_ctl(c.s, false, false);
    }
    return end;
}

int64_t trans_store_rownum(Store* s) {
    TransCtl* c = _curr_thd ? _curr_thd->trans : nullptr;
    int64_t n = __atomic_load_n(&s->ROW_NUM, __ATOMIC_RELAXED);  // commits add to it meanwhile
    if (!c) return n;
    MutexGuard g(trans_op_mutex(c));
    for (StoreRowCount* r = c->row_counts; r; r = r->next) {
        if (r->store != s) continue;
        int32_t net, ins, del;
        sums(r, c->sp_level, &net, &ins, &del);
        return n + net;
    }
    return n;
}

int redo_set_row_num(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    Store* s = txn_storage_ops->get_store(get_u32le(it + 28));
    if (s) {
        __atomic_store_n(&s->ROW_NUM, int32_t(get_u32le(it + 32)), __ATOMIC_RELAXED);
        txn_storage_ops->save_store_ctl(s, false, false);
    }
    return 1;
}

bool undo_row_num_item(const void* item) {
    const uint8_t* x = static_cast<const uint8_t*>(item) + UNDO_ITEM_HEAD_SIZE;
    Store* s = txn_storage_ops->get_store(get_u32le(x + 28));
    // Only a count that reached the store is taken back; a later commit on the store
    // cannot have reached the log before this one (counts of a store are logged in order).
    if (!s || __atomic_load_n(&s->ROW_NUM, __ATOMIC_RELAXED) != int32_t(get_u32le(x + 32))) return false;
    undo_set_row_num(x);
    return true;
}

void undo_set_row_num(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    const uint32_t sto = get_u32le(it + 28);
    Store* s = txn_storage_ops->get_store(sto);
    if (!s) return;
    MutexGuard g(op_mutex1(sto));
    const int32_t net = int32_t(get_u32le(it + 36));
    const int32_t rows = __atomic_sub_fetch(&s->ROW_NUM, net, __ATOMIC_RELAXED);
    // The value taken back is logged as a set: the start resets the transaction's head
    // before it writes the control blocks, so a crash in between replays the reset and
    // finds the transaction settled, and only this item brings the count back then.
    uint8_t x[XROW_NUM_SIZE];
    encode_xrow_num(x, get_u64le(it + 16), sto, rows, -net);
    reg_redo_item(x, XROW_NUM_SIZE);
    txn_storage_ops->save_store_ctl(s, false, false);
}
