// heap_cmds.cpp: the heap commands of sv_storage_driver, for the heap crash test.
//   heapstore                 make a heap store                         -> DRV heapstore N
//   heap STORE N SEED BASE    N transactions of random inserts (short and long rows),
//                             updates and deletes of rows made in this run, keys from
//                             BASE; each transaction first prints what it will change
//                             (DRV hpending ...), then commits or rolls back; a commit
//                             is acknowledged (DRV hdone) only once its redo is on disk
//   hcheck STORE              every row visible to a new transaction, read whole
//                             -> DRV hsee KEY VER BLK SLOT ok|bad ..., then DRV hcheck done
// A row is {"k<key>", "v<version>", payload}; the payload's length and bytes follow from
// key and version, so a row that does not read back whole is seen as "bad".
#include "heap_cmds.h"
#include "driver_out.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/heap/heap.h"
#include "storage/store/store.h"
#include "txn/redo/redo_writer.h"
#include "txn/trans.h"
#include "txn/txn_init.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

std::string payload(long key, long ver) {
    unsigned h = unsigned(key * 2654435761u + unsigned(ver) * 40503u);
    size_t n = h % 9 == 0 ? size_t(9000 + h % 12000) : size_t(h % 300);
    return std::string(n, char('a' + (key + ver) % 26));
}

Record* record(long key, long ver) {
    std::string vals[3] = {"k" + std::to_string(key), "v" + std::to_string(ver), payload(key, ver)};
    auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + 3 * sizeof(OMVar)));
    r->kind = RECORD_KIND;
    r->n_cols = 3;
    for (int i = 0; i < 3; i++) var_set_bytes(&r->cols[i], vals[i].data(), uint32_t(vals[i].size()));
    return r;
}

TransCtl* my_trans() {
    Thd* t = _curr_thd;
    if (!t->own_trans) {
        TransCtl* c = alloc_trans_ctl();
        c->iso_level = 1;
        t->own_trans = c;
    }
    bind_trans(t->own_trans);
    return t->own_trans;
}

void begin() { drv_begin(); }

struct Live {
    long ver;
    short blk, slot;
};

void heap_run(Store* s, long n, unsigned seed, long base) {
    std::map<long, Live> live;  // committed rows of this run
    long next_key = base;
    for (long i = 0; i < n; i++) {
        begin();
        std::map<long, Live> mine = live;
        std::string pending;
        int ops = 1 + int(rand_r(&seed) % 4);
        bool full = false, failed = false;
        try {
            for (int j = 0; j < ops && !full; j++) {
                unsigned k = rand_r(&seed) % 10;
                // Inserts stop at three quarters of the chunk, so the store never fills.
                bool room = s->HOT_BLK_NO < heap_blks_per_chunk() * 3 / 4;
                if ((k < 5 && room) || mine.empty()) {
                    if (!room) break;
                    long key = next_key++;
                    ROWID id{};
                    Row* row = make_heap_row(curr_mem(), record(key, 0), false);
                    int rc = insert_heap_row(s, row, 0, id, 0);
                    mc_free(row);
                    if (rc != 0) {
                        full = true;
                        break;
                    }
                    mine[key] = Live{0, short(uint16_t(id.addr >> 16)), short(uint16_t(id.addr))};
                    pending += " ins " + std::to_string(key) + " " + std::to_string(mine[key].blk) + " " +
                               std::to_string(mine[key].slot);
                    continue;
                }
                auto it = mine.begin();
                std::advance(it, long(rand_r(&seed) % mine.size()));
                long key = it->first;
                Live& l = it->second;
                if (k < 8) {
                    Record* r = record(key, l.ver + 1);
                    for (int c = 0; c < 3; c++) r->cols[c].buf_word |= VAR_COL_CHANGED;
                    update_heap_row(s, l.blk, l.slot, r, HEAP_F_PARTIAL);
                    l.ver++;
                    pending += " upd " + std::to_string(key) + " " + std::to_string(l.ver);
                } else {
                    delete_heap_row(s, l.blk, l.slot, 0);
                    pending += " del " + std::to_string(key);
                    mine.erase(it);
                }
            }
        } catch (const OMEx& e) {
            // A refused change (a row that cannot grow in place) fails its transaction.
            out("herror %d", e.number);
            failed = true;
        }
        bool commit = !failed && rand_r(&seed) % 10 < 7;
        out("hpending %s%s", commit ? "commit" : "rollback", pending.c_str());
        drv_end(commit);
        if (commit) live = mine;
        out(commit ? "hdone" : "hrolled");
        if (full) return out("hfull");
    }
}

void heap_check(Store* s) {
    begin();
    OMVar img{};
    for (int b = 0; b <= s->HOT_BLK_NO; b++) {
        Buffer* buf = lock_space_buff(s->SPACE_ID, heap_space_blk(s, b), BUF_LATCH_S, 0);
        int slots = buf ? blk_slot_count(buf->block) : 0;
        if (buf) unlock_buff(buf, 1, false);
        for (int slot = 0; slot < slots; slot++) {
            copy_vi_row(s, short(b), short(slot), &img);
            if (var_is_null(&img)) continue;
            const uint8_t* p = static_cast<const uint8_t*>(var_data(&img));
            int len = int(var_len(&img));
            const SRow* sr = reinterpret_cast<const SRow*>(p + HEAP_ROW_HEAD);
            const uint8_t* d[3];
            int l[3];
            bool ok = srow_col_count(sr, len - HEAP_ROW_HEAD) == 3;
            for (int c = 0; c < 3 && ok; c++) {
                ok = srow_get_col(sr, len - HEAP_ROW_HEAD, c, &d[c], &l[c]) == 1;
                // A value written in place keeps its column's space, zero-filled.
                while (ok && l[c] > 0 && d[c][l[c] - 1] == 0) l[c]--;
            }
            long key = -1, ver = -1;
            if (ok) {
                key = atol(std::string(reinterpret_cast<const char*>(d[0]) + 1, size_t(l[0] - 1)).c_str());
                ver = atol(std::string(reinterpret_cast<const char*>(d[1]) + 1, size_t(l[1] - 1)).c_str());
                std::string want = payload(key, ver);
                ok = size_t(l[2]) == want.size() && memcmp(d[2], want.data(), want.size()) == 0;
            }
            out("hsee %ld %ld %d %d %s", key, ver, b, slot, ok ? "ok" : "bad");
        }
    }
    var_clear(&img);
    commit_trans(_curr_thd->trans);
    out("hcheck done");
}

}  // namespace

void drv_begin() {
    TransCtl* c = my_trans();
    init_trans(c, false);
    c->defer_begin = 0;
}

void drv_end(bool commit) {
    TransCtl* c = _curr_thd->trans;
    if (!commit) rollback_trans(c);
    commit_trans(c);
    if (commit) flush_redo_log(0);
}

bool run_heap_line(const std::string& op, long a, long b, long c, long d) {
    if (op == "heapstore") {
        begin();
        Store* s = create_store(0, 0, STORE_MAJOR, 0, 0, 0, -1);
        s->HOT_BLK_NO = -1;
        save_store_ctl(s, true, true);
        commit_trans(_curr_thd->trans);
        flush_redo_log(0);
        out("heapstore %u", s->STORE_NO);
        return true;
    }
    if (op == "heap" || op == "hcheck") {
        Store* s = get_store(uint32_t(a));
        if (!s) {
            out("error no store %ld", a);
            return true;
        }
        if (op == "heap") heap_run(s, b, unsigned(c), d);
        else heap_check(s);
        return true;
    }
    return false;
}
