// idx_cmds.cpp: the index commands of sv_storage_driver, for the index crash test: heap
// rows kept in step with a unique B-tree index through index maintenance (the insert
// with its uniqueness check, the delete queued to commit), while the index's lets split.
//   ixsetup                 a heap chain and an index chain     -> DRV ixsetup HEAP INDEX
//   ixcheck HEAP INDEX      opens the index, reads every row visible to a new transaction
//                           -> DRV isee KEY ROWID COUNT ENTRY (COUNT: live rows with the
//                           key by the unique check; ENTRY 1 when the key's entries hold
//                           the row), then up to three committed keys inserted again with
//                           the check -> DRV irefused KEY | DRV iaccepted KEY, and
//                           DRV ixcheck done LETS
//   ixcount K ...           the unique check's count of each key  -> DRV icount K N
//   ixdel HEAP INDEX K      deletes the committed row of key K (after ixcheck) in a
//                           transaction of its own and commits it, first removing the
//                           file "txn.commit.before_record.go" so that a commit paused
//                           there by SV_FAULTS waits -> DRV ixdel committing K, DRV ixdel done
//   ixorphans               global stores in use that no chain reaches from their head
//                           -> DRV ixorphans N
//   ixrun HEAP INDEX N SEED BASE   N transactions of inserts (keys from BASE), deletes of
//                           committed rows and duplicates of committed keys (refused with
//                           ERR_DUP_VAL_ON_INDEX, which rolls the transaction back); each transaction
//                           first prints what it changes (DRV ipending commit|rollback
//                           ins KEY ROWID ... del KEY ...), then commits, acknowledged
//                           once durable (DRV idone), or rolls back (DRV irolled); a
//                           change of the index's let count prints DRV ixlets N
// A row is one column: the key in ten digits, padded with letters to KEY_LEN bytes, so a
// let holds some 2,500 entries and splits often. A full heap store makes the chain grow.
#include "idx_cmds.h"
#include "driver_out.h"
#include "heap_cmds.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/block/block.h"
#include "storage/btree/btidx.h"
#include "storage/buffer/buffer.h"
#include "storage/gstore/gstore.h"
#include "storage/heap/heap.h"
#include "storage/block/row.h"
#include "storage/store/store.h"
#include "txn/redo/redo_writer.h"
#include "txn/txn_init.h"
#include "txn/trans.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

constexpr int KEY_LEN = 380;
constexpr uint64_t HEAP_KEY = uint64_t(1) << 32 | 900;
constexpr uint64_t IDX_KEY = uint64_t(1) << 32 | 77;

uint8_t key_types[1] = {uint8_t(TYPE_CHAR)};
IdxCol key_cols[1] = {{0, TYPE_CHAR, nullptr, 0}};
int col0[1] = {0};
IdxPartSlot slots[1];
Index the_idx{};
bool idx_open = false;

Index* find_open(int db, int table, int index) {
    return idx_open && db == the_idx.db_id && table == the_idx.table_id && index == the_idx.index_id ? &the_idx
                                                                                                     : nullptr;
}

// Opens the index on the chain of head x (once per life; the directory is loaded again).
bool open_index(uint32_t x) {
    if (!idx_open) {
        the_idx.db_id = 1;
        the_idx.table_id = 77;
        the_idx.index_id = 5;
        the_idx.mem = create_link_mem(curr_mem(), true);
        the_idx.key_types = key_types;
        the_idx.key_num = 1;
        the_idx.valid = 1;
        the_idx.IS_UNIQUE = 1;
        the_idx.slots = slots;
        the_idx.COPY_NUM = 1;
        the_idx.cols = key_cols;
        the_idx.name = "IX_CRASH";
        btidx_find_open = find_open;
        idx_open = true;
    }
    return open_btidx_parti(&the_idx, 0, x);
}

std::string key_text(long key) {
    char head[16];
    snprintf(head, sizeof head, "%010ld", key);
    std::string t(head);
    while (t.size() < size_t(KEY_LEN)) t += char('a' + (key + long(t.size())) % 26);
    return t;
}

Record* record(long key) {
    std::string t = key_text(key);
    auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar)));
    r->kind = RECORD_KIND;
    r->n_cols = 1;
    var_set_bytes(&r->cols[0], t.data(), uint32_t(t.size()));
    return r;
}

void free_record(Record* r) {
    var_clear(&r->cols[0]);
    mc_free(r);
}

Store* store_of(uint32_t g) {
    uint16_t node;
    uint32_t sto, split;
    get_major_info(g, node, sto, split);
    return get_store(sto);
}

std::vector<uint32_t> heap_chain(uint32_t h) {
    std::vector<uint32_t> v;
    for (uint32_t n = h; n && v.size() < 10000; n = get_next_gstore(n, nullptr)) v.push_back(n);
    return v;
}

std::map<long, long long> live;  // committed rows: key -> rowid (filled by ixcheck)

// Inserts the row of key into the chain's tail, growing the chain when it is full.
long long insert_row(uint32_t h, long key) {
    Record* rec = record(key);
    Row* row = make_heap_row(curr_mem(), rec, false);
    free_record(rec);
    for (int tries = 0;; tries++) {
        uint32_t tail = get_tail_gstore(h, nullptr);
        ROWID id{};
        int rc = insert_heap_row(store_of(tail), row, 0, id, 0);
        if (rc == 0) {
            mc_free(row);
            return (long long)id.addr;
        }
        if (tries > 2) {
            mc_free(row);
            om_raise2(ERR_LVL_ERROR, rc);
        }
        append_gstore(h, tail, nullptr);
    }
}

void index_insert(long key, long long rowid) {
    Record* rec = record(key);
    try {
        insert_btidx(&the_idx, rec, rowid, true);
    } catch (...) {
        free_record(rec);
        throw;
    }
    free_record(rec);
}

// Deletes the row of key at rowid and queues its entry's delete to the commit.
void delete_row(long key, long long rowid) {
    uint64_t a = uint64_t(rowid);
    int rc = delete_heap_row(store_of(uint32_t(a >> 32)), short(uint16_t(a >> 16)), short(uint16_t(a)), 0);
    if (rc != 0) om_raise2(ERR_LVL_ERROR, rc);
    Record* rec = record(key);
    delete_btidx(&the_idx, rec, rowid);
    free_record(rec);
}

void ixrun(uint32_t h, uint32_t x, long n, unsigned seed, long base) {
    if (!open_index(x)) return out("error index not loaded");
    int lets = slots[0].count;
    out("ixready %d", lets);
    long next_key = base;
    for (long i = 0; i < n; i++) {
        drv_begin();
        std::map<long, long long> mine = live;
        std::map<long, bool> touched;
        std::string pending;
        int ops = 1 + int(rand_r(&seed) % 4);
        bool failed = false;
        try {
            for (int j = 0; j < ops; j++) {
                unsigned k = rand_r(&seed) % 20;
                if (k < 13 || mine.size() <= touched.size() + 1) {
                    long key = next_key++;
                    long long rowid = insert_row(h, key);
                    // The entry written before the row is announced: a kill between the
                    // two leaves an entry of an uncommitted row, which counts 0.
                    index_insert(key, rowid);
                    mine[key] = rowid;
                    touched[key] = true;
                    pending += " ins " + std::to_string(key) + " " + std::to_string(rowid);
                    continue;
                }
                auto it = mine.begin();
                std::advance(it, long(rand_r(&seed) % mine.size()));
                if (touched.count(it->first)) continue;
                long key = it->first;
                long long rowid = it->second;
                touched[key] = true;
                if (k < 18) {
                    delete_row(key, rowid);
                    mine.erase(it);
                    pending += " del " + std::to_string(key);
                    continue;
                }
                // A second row with a committed key: the check after its entry refuses it.
                long long dup = insert_row(h, key);
                try {
                    index_insert(key, dup);
                    out("iaccepted %ld", key);
                } catch (const OMEx& e) {
                    if (e.number != ERR_DUP_VAL_ON_INDEX) throw;
                }
                failed = true;
                break;
            }
        } catch (const OMEx& e) {
            out("ierror %d", e.number);
            failed = true;
        }
        bool commit = !failed && rand_r(&seed) % 10 < 7;
        out("ipending %s%s", commit ? "commit" : "rollback", pending.c_str());
        drv_end(commit);
        if (commit) live = mine;
        out(commit ? "idone" : "irolled");
        thd_release_held();
        if (slots[0].count != lets) out("ixlets %d", lets = slots[0].count);
    }
    out("ixrun done");
}

// Rounds of 100 rising keys, each committed, after which the round before loses every key
// but each keep-th (committed): the lets left behind keep a few entries each, and merge.
void ixsparse(uint32_t h, uint32_t x, long rounds, long keep, long base) {
    if (!open_index(x)) return out("error index not loaded");
    int lets = slots[0].count;
    out("ixready %d", lets);
    long next_key = base;
    std::vector<long> before;
    std::map<long, long long> mine;
    std::string pending;
    auto commit = [&] {
        out("ipending commit%s", pending.c_str());
        drv_end(true);
        live = mine;
        out("idone");
        thd_release_held();
        pending.clear();
    };
    for (long r = 0; r < rounds; r++) {
        drv_begin();
        mine = live;
        std::vector<long> keys;
        for (int i = 0; i < 100; i++) {
            long key = next_key++;
            long long rowid = insert_row(h, key);
            index_insert(key, rowid);
            mine[key] = rowid;
            keys.push_back(key);
            pending += " ins " + std::to_string(key) + " " + std::to_string(rowid);
        }
        commit();
        drv_begin();
        for (long key : before) {
            auto it = mine.find(key);
            if (key % keep == 0 || it == mine.end()) continue;
            delete_row(key, it->second);
            mine.erase(it);
            pending += " del " + std::to_string(key);
        }
        commit();
        before = keys;
        if (slots[0].count != lets) out("ixlets %d", lets = slots[0].count);
    }
    out("ixsparse done");
}

int unique_count(long key) {
    Record* rec = record(key);
    int n = btidx_check_unique(&the_idx, rec, col0, col0, 1);
    free_record(rec);
    return n;
}

void ixdel(uint32_t h, uint32_t x, long key) {
    auto it = live.find(key);
    if (!open_index(x) || it == live.end()) return out("error no row %ld", key);
    (void)h;
    drv_begin();
    delete_row(key, it->second);
    unlink("txn.commit.before_record.go");
    out("ixdel committing %ld", key);
    commit_trans(_curr_thd->trans);
    flush_redo_log(0);
    live.erase(it);
    out("ixdel done");
}

void ixcheck(uint32_t h, uint32_t x) {
    if (!open_index(x)) return out("error index not loaded");
    live.clear();
    drv_begin();
    OMVar img{};
    for (uint32_t g : heap_chain(h)) {
        Store* s = store_of(g);
        if (!s) {
            out("error heap %u has no store", g);
            continue;
        }
        for (int b = 0; b <= s->HOT_BLK_NO; b++) {
            Buffer* buf = lock_space_buff(s->SPACE_ID, heap_space_blk(s, b), BUF_LATCH_S, 0);
            int n = buf ? blk_slot_count(buf->block) : 0;
            if (buf) unlock_buff(buf, 1, false);
            for (int slot = 0; slot < n; slot++) {
                copy_vi_row(s, short(b), short(slot), &img);
                if (var_is_null(&img)) continue;
                const uint8_t* p = static_cast<const uint8_t*>(var_data(&img));
                int len = int(var_len(&img));
                const SRow* sr = reinterpret_cast<const SRow*>(p + HEAP_ROW_HEAD);
                const uint8_t* d;
                int l;
                long long rowid = (long long)(uint64_t(g) << 32 | uint64_t(uint16_t(b)) << 16 | uint16_t(slot));
                if (srow_get_col(sr, len - HEAP_ROW_HEAD, 0, &d, &l) != 1 || l != KEY_LEN) {
                    out("isee bad %lld", rowid);
                    continue;
                }
                long key = atol(std::string(reinterpret_cast<const char*>(d), 10).c_str());
                bool whole = key_text(key) == std::string(reinterpret_cast<const char*>(d), size_t(l));
                Record* rec = record(key);
                XVector1K<long long> pos;
                get_uk_conflict_rowid(&the_idx, 1, col0, rec, pos);
                free_record(rec);
                bool entry = false;
                for (int i = 0; i < pos.size(); i++) entry |= pos[i] == rowid;
                pos.clear();
                out("isee %ld %lld %d %d%s", key, rowid, unique_count(key), entry ? 1 : 0, whole ? "" : " bad");
                live[key] = rowid;
            }
        }
    }
    var_clear(&img);
    commit_trans(_curr_thd->trans);
    // The check still refuses a committed key.
    int tried = 0;
    for (auto it = live.begin(); it != live.end() && tried < 3; ++it, tried++) {
        drv_begin();
        long long rowid = insert_row(h, it->first);
        try {
            index_insert(it->first, rowid);
            out("iaccepted %ld", it->first);
        } catch (const OMEx& e) {
            out(e.number == ERR_DUP_VAL_ON_INDEX ? "irefused %ld" : "ierror %ld", it->first);
        }
        drv_end(false);
        thd_release_held();
    }
    out("ixcheck done %d", slots[0].count);
}

// Records in use on no chain: neither a head nor reached from one (every group here).
void ixorphans() {
    int groups = gstore_group_num();
    std::set<uint32_t> reached;
    for (int g = 1; g <= groups; g++) {
        for (int i = 1; i < gstore_batch_num(g) * int(GSTO_BATCH_RECS); i++) {
            GStore* h = cache_get_gstore(g, i);
            if (!h || !gsto_in_use(*h) || !gsto_is_head(*h)) continue;
            for (uint32_t n = h->GSTO_NO; n && reached.insert(n).second;) {
                GStore* r = cache_get_gstore(n);
                n = r && gsto_in_use(*r) ? r->NEXT_NO : 0;
            }
        }
    }
    int orphans = 0;
    for (int g = 1; g <= groups; g++) {
        for (int i = 1; i < gstore_batch_num(g) * int(GSTO_BATCH_RECS); i++) {
            GStore* r = cache_get_gstore(g, i);
            if (r && gsto_in_use(*r) && !reached.count(r->GSTO_NO)) orphans++;
        }
    }
    out("ixorphans %d", orphans);
}

}  // namespace

bool run_idx_line(const std::string& op, std::istringstream& in) {
    if (op == "ixsetup") {
        drv_begin();
        uint32_t h = create_gstore(HEAP_KEY, 1, 0, 0, 0);
        uint32_t x = create_gstore(IDX_KEY, 1, 0, 0, 0);
        commit_trans(_curr_thd->trans);
        flush_redo_log(0);
        out("ixsetup %u %u", h, x);
    } else if (op == "ixcheck") {
        long h = 0, x = 0;
        in >> h >> x;
        ixcheck(uint32_t(h), uint32_t(x));
    } else if (op == "ixcount") {
        drv_begin();
        for (long k; in >> k;) out("icount %ld %d", k, unique_count(k));
        commit_trans(_curr_thd->trans);
    } else if (op == "ixorphans") {
        ixorphans();
    } else if (op == "ixdel") {
        long h = 0, x = 0, k = 0;
        in >> h >> x >> k;
        ixdel(uint32_t(h), uint32_t(x), k);
    } else if (op == "ixsparse") {
        long h = 0, x = 0, n = 0, keep = 0, base = 0;
        in >> h >> x >> n >> keep >> base;
        ixsparse(uint32_t(h), uint32_t(x), n, keep < 1 ? 1 : keep, base);
    } else if (op == "ixrun") {
        long h = 0, x = 0, n = 0, seed = 0, base = 0;
        in >> h >> x >> n >> seed >> base;
        ixrun(uint32_t(h), uint32_t(x), n, unsigned(seed), base);
    } else {
        return false;
    }
    return true;
}
