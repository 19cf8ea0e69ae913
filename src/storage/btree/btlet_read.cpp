// btlet_read.cpp: the reads of one let: a range between two keys (with a skip scan over
// leading columns when the keys differ early and later columns restrict each row), the
// equal-key lookups (with a rowid stop, or keeping the latched path in six cache slots)
// and the key-list lookup. Reads take shared latches one at a time, two from a leaf to the
// next (the cached form one per level), and collect only live rows: keyed, rowid neither
// 0 nor -1.
#include <stdio.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/btree/btlet_int.h"
#include "txn/lock/lock.h"

using namespace bt;

namespace {

thread_local Store* skip_store = nullptr;  // the let a skip scan reads (its reports)

bool no_filter_evaluator(Eval*) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return false;
}

constexpr int MAX_LEVELS = 1000;
constexpr int KEYS_PER_RELEASE = 32;

RawCmpFn cmp_of(int type_id) { return key_cmp_fn(type_id); }

// Key columns [from, to) of k against page row r (offsets from h): < 0 the key is below
// it. A keyless row counts as smaller than the key; a damaged row raises ERR_BLK_ERROR at level 7 (the
// caller's handler releases its latches).
int key_cmp(const Store* s, int blk, const Key* k, int from, int to, const PRow& r, int h, int n) {
    if (keyless(r.p, h, n)) return 1;
    if (to > k->col_num) to = k->col_num;
    if (to > n) to = n;
    for (int i = from; i < to; i++) {
        const KeyCol& kc = k->cols[i];
        if (kc.bound) return kc.bound;
        const uint8_t* p;
        int cl;
        if (!row_col(r.p, r.len, h, n, i, p, cl)) raise_blk(s, blk);
        const void* kv = var_is_null(&kc.val) ? nullptr : var_data(&kc.val);
        int kl = kv ? int(var_len(&kc.val)) : 0;
        int c = cmp_of(kc.type_id)(kv, kl, p, cl);
        if (c) return c;
    }
    return 0;
}

// A read over one let: its store, the index's key column count.
struct Reader {
    Store* s;
    int n;
    int blk = -1;         // the latched block
    Buffer* b = nullptr;  // its buffer (null: none)
    int visited = 0;      // leaves followed
    bool owns = true;     // false: b belongs to a latch cache, released by its owner

    void release() {
        if (b && owns) unlock_buff(b, 1, false);
        b = nullptr;
    }
    [[noreturn]] void fail(int at) {
        release();
        raise_blk(s, at);
    }
    bool is_leaf = false;      // the latched block is a leaf (set when it is latched)
    bool cancellable = false;  // next_leaf raises ERR_ABORT at level 4 on a pending cancel

    bool leaf() const { return is_leaf; }
    int count() const { return blk_slot_count(b->block); }
    PRow row(int i) { return row_at(s, blk, b->block, i, is_leaf); }
    int hdr() const { return is_leaf ? BTL_HEAD : BTNL_HEAD; }
    void set(Buffer* nb, int to) {
        b = nb;
        blk = to;
        is_leaf = is_leaf_type(pg_type(nb->block));
    }

    // Key columns [from, to) against the row: < 0 the key is below it.
    int kcmp(const Key* k, int from, int to, const PRow& r, int h) { return key_cmp(s, blk, k, from, to, r, h, n); }
    // Latches block blk shared, checking it is a let page.
    void go(int to) {
        release();
        if (to < 0 || to >= chunk_blocks()) raise_blk(s, to);
        set(latch_page(s, to, BUF_LATCH_S), to);
    }
    // Descends by key columns [0, to): at every level the last row strictly below the key
    // (with right: the last row at or below it). Returns the start slot on the leaf.
    // A child freed while this read went down to it (unlink_count moved) sends it down
    // again from the root.
    int descend(const Key* k, int to, bool right) {
    again:
        go(0);
        for (int level = 0;; level++) {
            int cnt = count();
            if (cnt < 1) {
                if (leaf()) return 0;
                fail(blk);
            }
            int h = hdr(), low = 0, high = cnt - 1;
            while (low < high) {
                int mid = (low + high + 1) / 2;
                int c = kcmp(k, 0, to, row(mid), h);
                if (c > 0 || (right && c == 0)) low = mid;
                else high = mid - 1;
            }
            if (leaf()) return low;
            if (level >= MAX_LEVELS) fail(blk);
            int child = get_i16(row(low).p);
            if (child <= 0) fail(child);
            uint64_t seen = unlink_count();
            go(child);
            if (unlink_count() != seen) goto again;
        }
    }
    // Moves to the next leaf; false at the chain's end (nothing latched then).
    bool next_leaf() {
        // A range read sees a cancel at every leaf: it gathers positions row by row with
        // no operator above to test it meanwhile. Its catch releases the latch.
        if (Thd* t = _curr_thd; cancellable && t && t->kill_flag) {
            const int k = t->kill_flag;
            t->kill_flag = 0;
            if (k == 101) om_raise2(ERR_LVL_ABORT, ERR_ABORT);
        }
        int next = blk_next(b->block);
        if (next >= chunk_blocks() || ++visited > chunk_blocks()) fail(next);
        if (next < 1) {
            release();
            return false;
        }
        // The leaf stays latched until the next one is: an unlink latches the leaf before
        // the one it frees, so the link cannot name a freed leaf meanwhile.
        Buffer* nb = latch_page(s, next, BUF_LATCH_S);
        release();
        set(nb, next);
        if (!leaf()) fail(blk);
        return true;
    }
};

bool live_row(const PRow& r, int n) {
    if (keyless(r.p, BTL_HEAD, n)) return false;
    int64_t id = int64_t(get_u64le(r.p));
    return id != 0 && id != BT_DEAD_ROWID;
}

bool pass_filter(Eval* filter, const PRow& r) {
    if (!filter) return true;
    Thd* t = _curr_thd;
    uint8_t* keep = t->cur_key_row;
    t->cur_key_row = const_cast<uint8_t*>(r.p);
    bool ok;
    try {
        ok = btlet_filter_true(filter);
    } catch (...) {
        t->cur_key_row = keep;
        throw;
    }
    t->cur_key_row = keep;
    return ok;
}

// A copy of a key (values copied into cells of their own, in curr_mem()).
Key* copy_key(const Key* k) {
    auto* w = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(k->col_num))));
    w->col_num = k->col_num;
    for (int i = 0; i < k->col_num; i++) {
        w->cols[i].type_id = k->cols[i].type_id;
        w->cols[i].bound = k->cols[i].bound;
        const OMVar* v = &k->cols[i].val;
        if (!var_is_null(v)) var_set_bytes(&w->cols[i].val, var_data(v), var_len(v));
    }
    return w;
}

void free_key(Key* w) {
    for (int i = 0; i < w->col_num; i++) var_clear(&w->cols[i].val);
    mc_free(w);
}

// Copies the first p columns of a page row into the working key (bound codes 0).
void take_prefix(Reader& rd, Key* w, const PRow& r, int p) {
    for (int i = 0; i < p && i < w->col_num; i++) {
        const uint8_t* d;
        int cl;
        if (!row_col(r.p, r.len, BTL_HEAD, rd.n, i, d, cl)) rd.fail(rd.blk);
        w->cols[i].bound = 0;
        if (d) var_set_bytes(&w->cols[i].val, d, uint32_t(cl));
        else var_set_null(&w->cols[i].val);
    }
}

// Every column j in [from, low->col_num) of the row lies within the keys' values.
bool within_bounds(Reader& rd, const Key* low, const Key* high, int from, const PRow& r) {
    for (int j = from; j < low->col_num && j < rd.n; j++) {
        const KeyCol& lc = low->cols[j];
        if (lc.bound == 0 && rd.kcmp(low, j, j + 1, r, BTL_HEAD) > 0) return false;
        if (j < high->col_num && high->cols[j].bound == 0 && rd.kcmp(high, j, j + 1, r, BTL_HEAD) < 0) return false;
    }
    return true;
}

// The widths of a range read: E the effective key width, P the prefix width.
void widths(const Key* low, const Key* high, Key* work, int& E, int& P) {
    E = low->col_num;
    if (E > 1)
        for (int i = 0; i < E; i++)
            if (low->cols[i].type_id == 0 && (i >= high->col_num || high->cols[i].type_id == 0)) {
                E = i;
                break;
            }
    if (E == 0) {
        P = 0;
        return;
    }
    if (low->col_num <= 1) {
        P = E;
        return;
    }
    bool by_bound = false;
    if (low->cols[0].bound || high->cols[0].bound) {
        P = 1;
        by_bound = true;
    } else {
        P = E;
        for (int i = 0; i < E; i++) {
            const KeyCol &a = low->cols[i], &b = high->cols[i];
            if (a.bound || b.bound) {
                P = i + 1;
                break;
            }
            const void* av = var_is_null(&a.val) ? nullptr : var_data(&a.val);
            const void* bv = var_is_null(&b.val) ? nullptr : var_data(&b.val);
            int c = cmp_of(a.type_id)(av, av ? int(var_len(&a.val)) : 0, bv, bv ? int(var_len(&b.val)) : 0);
            if (c) {
                P = i + 1;
                break;
            }
            if (i + 1 < E && (low->cols[i + 1].bound || high->cols[i + 1].bound)) {
                P = i + 2;
                by_bound = true;
                break;
            }
        }
    }
    if (by_bound && work && work->cols[P - 1].type_id == 0 && P - 1 < high->col_num)
        work->cols[P - 1].type_id = high->cols[P - 1].type_id;
}

// The prefix (first p columns) of a page row against the working key's: < 0 below it.
int prefix_cmp_rows(Reader& rd, Key* w, const PRow& r, int p) { return -rd.kcmp(w, 0, p, r, BTL_HEAD); }

}  // namespace

bool (*btlet_filter_true)(Eval* filter) = no_filter_evaluator;

bool fast_skip_scan_pos(Block* leaf, Key* working, int n, int prefix_width, int16_t& pos) {
    // A leaf is read under its caller's latch; a damaged row reports the let being read.
    Store none = {};
    Store& dummy = skip_store ? *skip_store : none;
    int cnt = blk_slot_count(leaf);
    if (cnt < 1 || pos >= cnt) return false;
    auto row = [&](int i) { return row_at(&dummy, -1, leaf, i, true); };
    auto kc = [&](const Key* k, int from, int to, const PRow& r) {
        return key_cmp(&dummy, -1, k, from, to, r, BTL_HEAD, n);
    };
    // 1. the first row whose prefix is above the working key's
    int low = pos, high = cnt - 1;
    while (low < high) {
        int mid = (low + high + 1) / 2;
        if (kc(working, 0, prefix_width, row(mid)) >= 0) low = mid;
        else high = mid - 1;
    }
    int at = low;
    while (at < cnt && kc(working, 0, prefix_width, row(at)) >= 0) at++;
    if (at >= cnt) return false;
    // 2. a target beyond this leaf
    PRow last = row(cnt - 1);
    if (keyless(last.p, BTL_HEAD, n)) return false;
    PRow r = row(at);
    bool same_prefix = true;
    for (int i = 0; i < prefix_width && i < n; i++) {
        const uint8_t *p1, *p2;
        int l1, l2;
        if (!row_col(r.p, r.len, BTL_HEAD, n, i, p1, l1) || !row_col(last.p, last.len, BTL_HEAD, n, i, p2, l2))
            raise_blk(&dummy, -1);
        if (l1 != l2 || (p1 == nullptr) != (p2 == nullptr) || (p1 && memcmp(p1, p2, size_t(l1)) != 0)) {
            same_prefix = false;
            break;
        }
    }
    if (same_prefix && kc(working, prefix_width, working->col_num, last) > 0) return false;
    // 3. the next prefix into the working key
    for (int i = 0; i < prefix_width && i < working->col_num; i++) {
        const uint8_t* d;
        int cl;
        row_col(r.p, r.len, BTL_HEAD, n, i, d, cl);
        working->cols[i].bound = 0;
        if (d) var_set_bytes(&working->cols[i].val, d, uint32_t(cl));
        else var_set_null(&working->cols[i].val);
    }
    // 4. the last row strictly below the whole working key
    low = at;
    high = cnt - 1;
    while (low < high) {
        int mid = (low + high + 1) / 2;
        if (kc(working, 0, working->col_num, row(mid)) > 0) low = mid;
        else high = mid - 1;
    }
    pos = int16_t(low);
    return true;
}

void btlet_get_rowposs(Store* s, Key* low, Key* high, int n, Eval* filter, XVector1K<long long>& out) {
    Reader rd{s, n};
    rd.cancellable = true;
    int E, P;
    widths(low, high, nullptr, E, P);
    try {
        if (P == E) {
            int i = rd.descend(low, low->col_num, false);
            // Entries come in key order: once one reaches low every later one does, and a
            // leaf whose last keyed entry is within high holds no entry past it, so a range
            // compares keys at its two ends, not twice an entry.
            bool past_low = false;
            for (;;) {
                int cnt = rd.count();
                bool leaf_within_high = false;
                for (int j = cnt - 1; j >= i; j--) {
                    PRow last = rd.row(j);
                    if (keyless(last.p, BTL_HEAD, n)) continue;
                    leaf_within_high = rd.kcmp(high, 0, high->col_num, last, BTL_HEAD) >= 0;
                    break;
                }
                for (; i < cnt; i++) {
                    PRow r = rd.row(i);
                    if (keyless(r.p, BTL_HEAD, n)) continue;
                    if (!leaf_within_high && rd.kcmp(high, 0, high->col_num, r, BTL_HEAD) < 0) {
                        rd.release();
                        return;
                    }
                    if (!past_low) {
                        if (rd.kcmp(low, 0, low->col_num, r, BTL_HEAD) > 0) continue;
                        past_low = true;
                    }
                    if (live_row(r, n) && pass_filter(filter, r)) out.append((long long)get_u64le(r.p));
                }
                if (!rd.next_leaf()) return;
                i = 0;
            }
        }
        // Skip scan: the keys differ on column P - 1 and later columns restrict each row.
        Key* w = copy_key(low);
        widths(low, high, w, E, P);
        skip_store = s;
        try {
            int i = rd.descend(w, w->col_num, false);
            for (;;) {
                if (i >= rd.count()) {
                    if (!rd.next_leaf()) break;
                    i = 0;
                    continue;
                }
                PRow r = rd.row(i);
                if (keyless(r.p, BTL_HEAD, n)) {
                    i++;
                    continue;
                }
                int c = rd.kcmp(w, 0, P, r, BTL_HEAD);
                if (c > 0) {
                    i++;
                    continue;
                }
                if (c == 0 && rd.kcmp(high, P, high->col_num, r, BTL_HEAD) >= 0) {
                    if (live_row(r, n) && within_bounds(rd, low, high, P, r) && pass_filter(filter, r))
                        out.append((long long)get_u64le(r.p));
                    i++;
                    continue;
                }
                // d. past the working prefix: end, or jump to the next prefix value
                if (rd.kcmp(high, 0, high->col_num, r, BTL_HEAD) < 0) break;
                int cnt = rd.count();
                PRow last = rd.row(cnt - 1);
                if (i < cnt - 1 && !keyless(last.p, BTL_HEAD, n) && prefix_cmp_rows(rd, w, last, P) > 0) {
                    int16_t pos = int16_t(i);
                    if (fast_skip_scan_pos(rd.b->block, w, n, P, pos)) {
                        i = pos;
                        continue;
                    }
                }
                int j = rd.descend(w, P, true);
                bool found = false;
                for (;;) {
                    int cn = rd.count();
                    for (; j < cn; j++) {
                        PRow x = rd.row(j);
                        if (keyless(x.p, BTL_HEAD, n)) continue;
                        if (prefix_cmp_rows(rd, w, x, P) > 0) {
                            take_prefix(rd, w, x, P);
                            found = true;
                            break;
                        }
                    }
                    if (found || !rd.next_leaf()) break;
                    j = 0;
                }
                if (!found) break;
                i = rd.descend(w, w->col_num, false);
            }
        } catch (...) {
            free_key(w);
            throw;
        }
        rd.release();
        free_key(w);
    } catch (...) {
        rd.release();
        throw;
    }
}

bool btlet_has_live_between(Store* s, Key* low, Key* high, int n) {
    if (!s) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    Reader rd{s, n};
    try {
        int i = rd.descend(low, low->col_num, false);
        for (;;) {
            int cnt = rd.count();
            for (; i < cnt; i++) {
                PRow r = rd.row(i);
                if (keyless(r.p, BTL_HEAD, n)) continue;
                if (rd.kcmp(high, 0, high->col_num, r, BTL_HEAD) < 0) {
                    rd.release();
                    return false;
                }
                if (rd.kcmp(low, 0, low->col_num, r, BTL_HEAD) > 0 || !live_row(r, n)) continue;
                rd.release();
                return true;
            }
            if (!rd.next_leaf()) return false;
            i = 0;
        }
    } catch (...) {
        rd.release();
        throw;
    }
}

int btlet_get_rowposs(Store* s, Key* key, int n, int64_t rowid, XVector1K<long long>& out) {
    if (!s) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    Reader rd{s, n};
    try {
        int i = rd.descend(key, key->col_num, false);
        for (;;) {
            int cnt = rd.count();
            for (; i < cnt; i++) {
                PRow r = rd.row(i);
                if (keyless(r.p, BTL_HEAD, n)) continue;
                int c = rd.kcmp(key, 0, key->col_num, r, BTL_HEAD);
                if (c < 0) {
                    rd.release();
                    return 0;
                }
                if (c > 0 || !live_row(r, n)) continue;
                if (int64_t(get_u64le(r.p)) == rowid) {
                    rd.release();
                    return 1;
                }
                out.append((long long)get_u64le(r.p));
            }
            if (!rd.next_leaf()) return 0;
            i = 0;
        }
    } catch (...) {
        rd.release();
        throw;
    }
}

namespace {

void release_cache(Buffer** cache) {
    for (int i = 0; i < BT_LATCH_CACHE; i++) {
        if (cache[i]) unlock_buff(cache[i], 1, false);
        cache[i] = nullptr;
    }
}

bool cached_is(Buffer* b, const Store* s, int blk) {
    return b && int(b->space_id) == s->SPACE_ID && int(b->blk_sn) == s->CHUNK_NO * chunk_blocks() + blk;
}

}  // namespace

void btlet_get_rowposs(Store* s, Key* key, int n, Buffer** cache, XVector1K<long long>& out) {
    if (!s) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    Reader rd{s, n};
    rd.owns = false;
    auto fail = [&](int at) {
        rd.b = nullptr;
        release_cache(cache);
        raise_blk(s, at);
    };
    auto at_level = [&](int level, int blk) {
        if (!cached_is(cache[level], s, blk)) {
            if (cache[level]) unlock_buff(cache[level], 1, false);
            cache[level] = nullptr;
            if (blk < 0 || blk >= chunk_blocks()) fail(blk);
            Buffer* b = lock_space_buff(s->SPACE_ID, s->CHUNK_NO * chunk_blocks() + blk, BUF_LATCH_S, 0);
            if (!b) fail(blk);
            cache[level] = b;
            if (!page_ok(b->block)) fail(blk);
        }
        rd.set(cache[level], blk);
    };
    try {
        int level = 0, blk = 0;
        at_level(0, 0);
        int i;
        for (;;) {
            int cnt = rd.count();
            if (cnt < 1 && !rd.leaf()) fail(blk);
            int h = rd.hdr(), low = 0, high = cnt > 0 ? cnt - 1 : 0;
            while (low < high) {
                int mid = (low + high + 1) / 2;
                if (rd.kcmp(key, 0, key->col_num, rd.row(mid), h) > 0) low = mid;
                else high = mid - 1;
            }
            if (rd.leaf()) {
                i = low;
                break;
            }
            int child = get_i16(rd.row(low).p);
            if (child <= 0) fail(child);
            if (++level >= BT_LATCH_CACHE) {
                // Deeper than the cache: the uncached form reads it.
                rd.b = nullptr;
                release_cache(cache);
                btlet_get_rowposs(s, key, n, int64_t(-1), out);
                return;
            }
            blk = child;
            at_level(level, blk);
        }
        int visited = 0;
        for (;;) {
            int cnt = rd.count();
            for (; i < cnt; i++) {
                PRow r = rd.row(i);
                if (keyless(r.p, BTL_HEAD, n)) continue;
                int c = rd.kcmp(key, 0, key->col_num, r, BTL_HEAD);
                if (c < 0) {
                    rd.b = nullptr;
                    return;  // the leaf stays in its slot for the next key
                }
                if (c == 0 && live_row(r, n)) out.append((long long)get_u64le(r.p));
            }
            int next = blk_next(rd.b->block);
            if (next >= chunk_blocks() || ++visited > chunk_blocks()) fail(next);
            unlock_buff(cache[level], 1, false);
            cache[level] = nullptr;
            rd.b = nullptr;
            if (next < 1) return;
            blk = next;
            at_level(level, blk);
            if (!rd.leaf()) fail(blk);
            i = 0;
        }
    } catch (...) {
        rd.b = nullptr;
        release_cache(cache);
        throw;
    }
}

void btlet_get_rowposs(Store* s, XVector<KeyEx*>& keys, int n, int first, int count, XVector1K<long long>& out) {
    StoreLock lk(s, LOCK_IS);
    Buffer* cache[BT_LATCH_CACHE] = {};
    try {
        for (int k = 0; k < count; k++) {
            btlet_get_rowposs(s, keys[first + k]->key, n, cache, out);
            if ((k + 1) % KEYS_PER_RELEASE == 0) release_cache(cache);
        }
    } catch (...) {
        release_cache(cache);
        throw;
    }
    release_cache(cache);
}
