// txn_stream.cpp: the transaction commands of sv_storage_driver.
//
// The test kind (redo and undo code 200, registered here only): block 0 of a local
// store's chunk holds TX_SLOTS slots of 16 bytes from byte 24 (u64 writer, u32 value, u8
// present); bytes 0-7 are the block's change number, raised by every change, and the
// redo applier changes a block only when it is older than the item. A change runs the
// real path: row lock, exclusive latch, undo item first, block change, redo item with
// the buffer's position, unlatch; inserts and deletes are counted in the transaction's
// row counts. The undo applier restores the old slot only when the slot still holds the
// value the item wrote: an undo block may reach the disk before the change it covers
// (its redo waits in the thread's cache), so an item may name a change that was lost.
//
// Commands (output lines "DRV ..."):
//   txown S ...           the stores of the stream (made by earlier lives) that are still
//                         in use; churn leaves them alone
//   txstream N SEED BASE LIVE [CKPT]  N random steps over three transactions (begin,
//                         change, end of a command, rollback of the current command,
//                         savepoint, rollback to one, rollback, strict commit) and
//                         store creations (at most LIVE stores of its own), then returns
//                         with the open ones left open; with CKPT 1 a thread takes full
//                         checkpoints from then on. Values are BASE, BASE + 1, ...
//       -> txcommitting TID S.K=P.V ...   (the transaction's final slots, before commit)
//       -> txcommitted TID                (after the strict commit returned)
//       -> txcreating, txcreated S (durable)
//       -> txdropping S, txdropped S (durable): at its limit of stores the stream drops
//          one no open transaction changed (at most TX_DROPS a run, so that the chunks of
//          dropped stores, freed only by checkpoints or the next start, fit the space),
//          and later creations reuse dropped chunks
//   txone V               one transaction: a slot of a store of the stream (made when
//                         it has none) gets value V, then a strict commit
//       -> txcommitting ..., txcommitted ..., txone done
//   txverify              every store in use: DRV txstore S rows R chg C at SPACE/CHUNK:
//                         K=V ... (its present slots)
//                         then DRV txverify done
#include "txn_stream.h"
#include "driver_out.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "storage/buffer/buffer.h"
#include "storage/heap/ov_store.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_apply.h"
#include "txn/redo/redo_record.h"
#include "txn/trans.h"
#include "txn/txn_init.h"
#include "txn/undo/undo.h"

namespace {

constexpr uint16_t TX_CODE = 200;  // redo and undo code of the test kind
constexpr int TX_SLOTS = 48;
constexpr int TX_SLOT_OFF = 24;
constexpr int TX_SLOT_SIZE = 16;
constexpr int TX_REDO_SIZE = 40;
constexpr int TX_UNDO_SIZE = UNDO_ITEM_HEAD_SIZE + 48;
constexpr uint64_t TX_LOCK_CLASS = 3;  // row locks of the test kind
constexpr int TX_TRANS = 3;            // transactions of the stream
constexpr int TX_DROPS = 2;            // store drops of one run

struct Cell {
    uint64_t tid = 0;
    uint32_t value = 0;
    uint8_t present = 0;
    bool operator==(const Cell&) const = default;
};

int store_blk(const Store* s) { return s->CHUNK_NO * (g_chunk_size / g_blk_size); }
uint8_t* slot_at(Buffer* b, int k) { return reinterpret_cast<uint8_t*>(b->block) + TX_SLOT_OFF + TX_SLOT_SIZE * k; }
Cell read_cell(const uint8_t* p) { return Cell{get_u64le(p), get_u32le(p + 8), p[12]}; }
void write_cell(uint8_t* p, const Cell& c) {
    put_u64le(p, c.tid);
    put_u32le(p + 8, c.value);
    p[12] = c.present;
}

// Sets slot k of a latched block, raises its change number and logs the change.
void change_slot(Buffer* b, int space, int blk, int k, const Cell& c) {
    uint8_t* pg = reinterpret_cast<uint8_t*>(b->block);
    uint64_t chg = get_u64le(pg) + 1;
    put_u64le(pg, chg);
    write_cell(slot_at(b, k), c);
    uint8_t it[TX_REDO_SIZE] = {};
    put_u16le(it, TX_CODE);
    put_u64le(it + 8, chg);
    put_u32le(it + 16, uint32_t(space));
    put_u32le(it + 20, uint32_t(blk));
    put_u16le(it + 24, uint16_t(k));
    it[26] = c.present;
    put_u32le(it + 28, c.value);
    put_u64le(it + 32, c.tid);
    uint64_t pos = reg_redo_item(it, TX_REDO_SIZE);
    if (pos > b->xpos) b->xpos = pos;
}

int redo_tx_item(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    int k = get_u16le(it + 24);
    if (k >= TX_SLOTS) return 0;
    Buffer* b = lock_space_buff(int(get_u32le(it + 16)), int(get_u32le(it + 20)), BUF_LATCH_X, BUF_NO_CHECK);
    if (!b) return 0;
    uint8_t* pg = reinterpret_cast<uint8_t*>(b->block);
    uint64_t chg = get_u64le(it + 8);
    if (get_u64le(pg) < chg) {
        put_u64le(pg, chg);
        write_cell(slot_at(b, k), Cell{get_u64le(it + 32), get_u32le(it + 28), it[26]});
    }
    unlock_buff(b, 1, false);
    return 1;
}

// Undo item after the header: u32 space, u32 block, u32 store, u16 slot, then the old
// cell at 16 and the new one at 32 (u64 writer, u32 value, u8 present, 3 bytes not set).
bool undo_tx_item(const void* item, int) {
    const uint8_t* it = static_cast<const uint8_t*>(item) + UNDO_ITEM_HEAD_SIZE;
    int space = int(get_u32le(it)), blk = int(get_u32le(it + 4)), k = get_u16le(it + 12);
    if (k >= TX_SLOTS) return false;
    Cell old = read_cell(it + 16), now = read_cell(it + 32);
    Buffer* b = lock_space_buff(space, blk, BUF_LATCH_X, BUF_NO_CHECK);
    if (!b) return false;
    // Only a change that reached the block is taken back.
    if (read_cell(slot_at(b, k)) == now) change_slot(b, space, blk, k, old);
    unlock_buff(b, 1, false);
    return true;
}

struct Key {
    uint32_t store;
    int slot;
    auto operator<=>(const Key&) const = default;
};

struct Txn {
    TransCtl* ctl = nullptr;
    bool open = false;
    std::map<Key, Cell> cur;                 // the slots changed, as they stand now
    std::map<Key, Cell> cmd_mark;            // cur when the current command began
    std::vector<std::map<Key, Cell>> marks;  // cur when each savepoint level was made
    std::set<Key> locked;                    // every slot locked since the begin
};

DBC strict_session{};  // the session flags the commits run under

// Runs a commit or an abort under a session with strict commit.
template <class F>
void strictly(F f) {
    Thd* thd = _curr_thd;
    DBC* saved = thd->session;
    strict_session.strict_commit = 1;
    strict_session.auto_commit = 0;
    thd->session = &strict_session;
    try {
        f();
    } catch (...) {
        thd->session = saved;
        throw;
    }
    thd->session = saved;
}

std::set<uint32_t> owned;  // the stream's stores

struct Stream {
    unsigned r;
    uint32_t next_value;
    long live_max;
    int drops = 0;
    std::vector<uint32_t> stores;
    Txn tx[TX_TRANS];

    unsigned rnd(unsigned n) { return unsigned(rand_r(&r)) % n; }

    bool locked_by_other(const Txn& me, const Key& k) {
        for (Txn& t : tx)
            if (&t != &me && t.locked.count(k)) return true;
        return false;
    }

    void create() {
        out("txcreating");
        uint32_t no = create_store(0, 0, STORE_MAJOR, 0, 0, 0, -1)->STORE_NO;
        flush_redo_log(0);
        out("txcreated %u", no);
        owned.insert(no);
        stores.push_back(no);
    }
    void drop() {
        std::vector<size_t> free;
        for (size_t i = 0; i < stores.size(); i++) {
            bool held = false;
            for (Txn& t : tx)
                for (const Key& k : t.locked) held |= k.store == stores[i];
            if (!held) free.push_back(i);
        }
        if (free.empty()) return;
        size_t i = free[rnd(unsigned(free.size()))];
        uint32_t no = stores[i];
        out("txdropping %u", no);
        drop_store(no);
        flush_redo_log(0);
        out("txdropped %u", no);
        drops++;
        owned.erase(no);
        stores.erase(stores.begin() + long(i));
    }
    void change(Txn& t) {
        if (stores.empty()) return;
        Key k{stores[rnd(unsigned(stores.size()))], int(rnd(TX_SLOTS))};
        if (locked_by_other(t, k)) return;
        Store* s = get_store(k.store);
        if (!s) return;
        TransCtl* c = t.ctl;
        if (lock(lock_res_id(TX_LOCK_CLASS, uint64_t(k.store) << 16 | uint64_t(k.slot)), LOCK_X, 0) == 0) {
            out("error lock %u.%d not granted", k.store, k.slot);
            return;
        }
        t.locked.insert(k);
        int space = s->SPACE_ID, blk = store_blk(s);
        Buffer* b = lock_space_buff(space, blk, BUF_LATCH_X, BUF_NO_CHECK);
        if (!b) {
            out("error block %d/%d", space, blk);
            return;
        }
        Cell old = read_cell(slot_at(b, k.slot));
        Cell now{c->trans_id, next_value++, uint8_t(old.present && rnd(10) < 3 ? 0 : 1)};
        uint8_t it[TX_UNDO_SIZE] = {};
        undo_item_head(it, TX_CODE, c->last_undo_pos, c->trans_id, int32_t(c->cmd_id));
        put_u32le(it + UNDO_ITEM_HEAD_SIZE, uint32_t(space));
        put_u32le(it + UNDO_ITEM_HEAD_SIZE + 4, uint32_t(blk));
        put_u32le(it + UNDO_ITEM_HEAD_SIZE + 8, k.store);
        put_u16le(it + UNDO_ITEM_HEAD_SIZE + 12, uint16_t(k.slot));
        write_cell(it + UNDO_ITEM_HEAD_SIZE + 16, old);
        write_cell(it + UNDO_ITEM_HEAD_SIZE + 32, now);
        c->last_undo_pos = write_undo_item(&c->undo_log, it, TX_UNDO_SIZE);
        change_slot(b, space, blk, k.slot, now);
        unlock_buff(b, 1, false);
        c->modify_count++;
        if (!old.present && now.present) trans_count_insert(s);
        if (old.present && !now.present) trans_count_delete(s);
        t.cur[k] = now;
    }

    void end(Txn& t) {
        t.open = false;
        t.cur.clear();
        t.cmd_mark.clear();
        t.marks.clear();
        t.locked.clear();
    }

    // A new command of t: its changes carry the next command number, and a command
    // rollback takes back only them (the row counts so far are banked at their level).
    void next_command(Txn& t) {
        bank_row_counts(t.ctl);
        t.ctl->cmd_id++;
        t.cmd_mark = t.cur;
    }

    void commit(Txn& t) {
        std::string l = "txcommitting " + std::to_string(t.ctl->trans_id);
        for (auto& [k, c] : t.cur)
            l += " " + std::to_string(k.store) + "." + std::to_string(k.slot) + "=" + std::to_string(c.present) + "." +
                 std::to_string(c.value);
        out("%s", l.c_str());
        uint64_t tid = t.ctl->trans_id;
        strictly([] { commit_trans(nullptr); });
        out("txcommitted %llu", (unsigned long long)tid);
        end(t);
    }

    void step() {
        unsigned op = rnd(100);
        if (op < 3) {
            if (long(stores.size()) < live_max) create();
            else if (drops < TX_DROPS) drop();
            return;
        }
        Txn& t = tx[rnd(TX_TRANS)];
        bind_trans(t.ctl);
        if (!t.open) {
            begin_trans(false, false);
            t.open = true;
            next_command(t);
        }
        if (op < 54) {
            change(t);
        } else if (op < 58) {
            next_command(t);
        } else if (op < 61) {
            rollback_cmd(int(t.ctl->cmd_id));
            t.cur = t.cmd_mark;
            next_command(t);
        } else if (op < 68) {
            std::string name = "sp" + std::to_string(t.ctl->sp_level + 1);
            create_savepoint(name.c_str());
            t.marks.push_back(t.cur);
            next_command(t);
        } else if (op < 75) {
            if (t.marks.empty()) return;
            int j = int(rnd(unsigned(t.marks.size()))) + 1;
            std::string name = "sp" + std::to_string(j);
            rollback_trans_to(name.c_str());
            t.cur = t.marks[size_t(j - 1)];
            t.marks.resize(size_t(j));
            next_command(t);
        } else if (op < 80) {
            strictly([] { abort_trans(nullptr); });
            end(t);
        } else if (op < 92) {
            commit(t);
        }
    }
};

std::atomic<bool> checkpointing{false};

// Full checkpoints while the stream runs, so that blocks, undo blocks and the store
// controls reach the disk at moments the stream does not choose.
void checkpointer(unsigned seed) {
    Thd* thd = thd_create(9, 64 * 1024, true);
    (void)thd;
    while (checkpointing) {
        usleep(useconds_t(50 + rand_r(&seed) % 250) * 1000);
        try {
            forcibly_checkpoint(true);
        } catch (const OMEx& e) {
            out("error checkpoint %d", e.number);
        }
        thd_release_held();
    }
}

void run_stream(long n, long seed, long base, long live, bool checkpoints) {
    Stream st;
    st.r = unsigned(seed);
    st.next_value = uint32_t(base);
    st.live_max = live > 0 ? live : 8;
    for (uint32_t no : owned) {
        Store* s = get_store(no);
        if (s && store_state(s) == STORE_MAJOR) st.stores.push_back(no);
    }
    Thd* thd = _curr_thd;
    TransCtl* own = thd->trans;
    for (Txn& t : st.tx) {
        t.ctl = alloc_trans_ctl();
        t.ctl->iso_level = 1;
    }
    if (st.stores.empty()) st.create();
    if (checkpoints && !checkpointing.exchange(true)) std::thread(checkpointer, unsigned(seed)).detach();
    out("txready");
    for (long i = 0; i < n; i++) {
        try {
            st.step();
        } catch (const OMEx& e) {
            out("error %d", e.number);
            thd_release_held();
        }
    }
    bind_trans(own);
    out("txstream done");
}

// One transaction that changes one slot of a store of the stream (made when it has none)
// and commits strictly: a fixed sequence for tests that stop a commit at a fault point.
void run_one(uint32_t value) {
    Stream st;
    st.r = 1;
    st.next_value = value;
    st.live_max = 1;
    for (uint32_t no : owned) {
        Store* s = get_store(no);
        if (s && store_state(s) == STORE_MAJOR) st.stores.push_back(no);
    }
    Thd* thd = _curr_thd;
    TransCtl* own = thd->trans;
    Txn& t = st.tx[0];
    t.ctl = alloc_trans_ctl();
    t.ctl->iso_level = 1;
    if (st.stores.empty()) st.create();
    bind_trans(t.ctl);
    begin_trans(false, false);
    t.open = true;
    st.next_command(t);
    st.change(t);
    st.commit(t);
    bind_trans(own);
    out("txone done");
}

void verify() {
    uint32_t limit = uint32_t(store_batch_num.load()) * STORE_BATCH_RECS;
    for (uint32_t no = FIRST_STORE_NO; no < limit; no++) {
        Store* s = store_rec(no);
        // Overflow-store heads that serve no space own no chunk: nothing to read.
        if (!s || store_state(s) != STORE_MAJOR || !s->SPACE_ID || s->SPACE_ID == OV_NO_SPACE) continue;
        Buffer* b = lock_space_buff(s->SPACE_ID, store_blk(s), BUF_LATCH_S, BUF_NO_CHECK);
        if (!b) {
            out("txstore %u unreadable", no);
            continue;
        }
        std::string l = "txstore " + std::to_string(no) + " rows " + std::to_string(s->ROW_NUM) + " chg " +
                        std::to_string(get_u64le(reinterpret_cast<uint8_t*>(b->block))) + " at " +
                        std::to_string(s->SPACE_ID) + "/" + std::to_string(s->CHUNK_NO) + ":";
        for (int k = 0; k < TX_SLOTS; k++) {
            Cell c = read_cell(slot_at(b, k));
            if (c.present) l += " " + std::to_string(k) + "=" + std::to_string(c.value);
        }
        unlock_buff(b, 1, false);
        out("%s", l.c_str());
    }
    out("txverify done");
}

}  // namespace

void txn_stream_register() {
    redo_register_applier(TX_CODE, redo_tx_item);
    undo_register_applier(TX_CODE, undo_tx_item);
}

bool txn_stream_owns(uint32_t sto) { return owned.count(sto) != 0; }

bool txn_stream_line(const std::string& op, std::istringstream& in) {
    if (op == "txstream") {
        long n = 0, seed = 0, base = 1, live = 0, checkpoints = 0;
        in >> n >> seed >> base >> live >> checkpoints;
        run_stream(n, seed, base, live, checkpoints != 0);
    } else if (op == "txown") {
        // Only the stores still in use: a drop in flight at the last kill may have gone
        // through, and churn, which runs next, could make the freed record a store of its
        // own, which the stream must then leave alone.
        for (uint32_t no; in >> no;) {
            Store* s = get_store(no);
            if (s && store_state(s) == STORE_MAJOR) owned.insert(no);
        }
    } else if (op == "txone") {
        long value = 1;
        in >> value;
        run_one(uint32_t(value));
    } else if (op == "txverify") {
        verify();
    } else {
        return false;
    }
    return true;
}
