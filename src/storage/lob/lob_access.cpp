// lob_access.cpp: large objects over a chain of LOB lets. Byte o of an object lies in
// piece (o + 120) / D at data offset (o + 120) mod D; piece k's position is in the
// control record (k < 8) or in up to three levels of index pieces. Every store-level step
// goes to the major copy of its let; positions of one let are sent as one run.
// Layout: format_lob.md; design: storage/lob/DESIGN-lob.md "Large-object access".
#include "storage/lob/lob_access.h"

#include <string.h>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/gstore/gstore.h"
#include "storage/lob/lob_clu.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"

static int alloc_lob_blks(uint32_t gsto, long long* out, int n);
static void release_lob_blks(const long long* poss, int n);

namespace {

constexpr long long LOB_MAX_LEN = 0x7FFFFFFF;

int D() { return lob_piece_data(); }
long long E() { return lob_idx_entries(); }
uint32_t gsto_of(long long pos) { return uint32_t(uint64_t(pos) >> 32); }

Store* local_store(uint32_t sto) { return store_is_tmp_no(sto) ? get_tmp_store(sto) : get_store(sto); }

// Runs step on gsto's major copy, given its node and local store number there; a copy
// that is no longer the major one (1132) makes the global store be read again and the
// step repeated. False when the global store has no major copy.
template <class Step>
bool on_major(uint32_t gsto, Step step) {
    for (;;) {
        uint16_t node = 0;
        uint32_t sto = 0, split = 0;
        get_major_info(gsto, node, sto, split);
        if (node == 0) return false;
        if (step(node, sto) != LOBLET_NOT_MAJOR) return true;
        reget_gstore(gsto);
    }
}

bool here(uint16_t node) { return node == uint16_t(my_node_id); }

// Allocations of this many pieces or more go over a pipe, whose reply has no size limit.
constexpr int ALLOC_BY_PIPE = 100;

// A step that must be made: a let without a major copy cannot take it.
template <class Step>
void must_on_major(uint32_t gsto, Step step) {
    if (!on_major(gsto, step)) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
}

long long get_meta_idx(long long pos, long long j) {
    long long out = 0;
    on_major(gsto_of(pos), [&](uint16_t node, uint32_t sto) {
        return here(node) ? loblet_get_lob_meta_idx(local_store(sto), pos, short(j), out)
                          : lob_clu_ops->get_lob_meta_idx(node, sto, pos, int(j), out);
    });
    return out;
}

void get_idx(long long pos, long long first, long long* out, int n) {
    memset(out, 0, sizeof(long long) * size_t(n));
    on_major(gsto_of(pos), [&](uint16_t node, uint32_t sto) {
        return here(node) ? loblet_get_lob_idx(local_store(sto), pos, int(first), out, n)
                          : lob_clu_ops->get_lob_idx(node, sto, pos, int(first), out, n);
    });
}

void reg_idx(long long pos, long long first, const long long* entries, int n) {
    must_on_major(gsto_of(pos), [&](uint16_t node, uint32_t sto) {
        return here(node) ? loblet_reg_lob_idx(local_store(sto), pos, int(first), const_cast<long long*>(entries), n)
                          : lob_clu_ops->reg_lob_idx(node, sto, pos, int(first), entries, n);
    });
}

long long create_lob_meta_blk(uint32_t gsto) {
    long long pos = 0;
    if (alloc_lob_blks(gsto, &pos, 1) < 1) om_raise2(ERR_LVL_ERROR, ERR_LOB_ALLOC);
    must_on_major(gsto_of(pos), [&](uint16_t node, uint32_t sto) {
        return here(node) ? loblet_init_meta(local_store(sto), pos) : lob_clu_ops->init_meta(node, sto, pos);
    });
    return pos;
}

// Entry j of the index piece at pos, made (a new index piece in gsto's chain) when unset.
long long get_meta_idx_create(uint32_t gsto, long long pos, long long j) {
    long long v = get_meta_idx(pos, j);
    if (v == 0) {
        v = create_lob_meta_blk(gsto);
        reg_idx(pos, j, &v, 1);
    }
    return v;
}

// The first-level index piece and entry of piece k >= 8 (leaf 0: not set yet); with
// gsto, missing index pieces are made in its chain and recorded in ctl.
long long leaf_of(LobCtlRec& ctl, uint32_t gsto, long long k, long long& entry) {
    const long long e = E();
    long long j = k - 8;
    auto idx = [&](uint64_t& slot) -> long long {
        if (slot == 0 && gsto) slot = uint64_t(create_lob_meta_blk(gsto));
        return (long long)slot;
    };
    auto down = [&](long long pos, long long i) -> long long {
        if (!pos) return 0;
        return gsto ? get_meta_idx_create(gsto, pos, i) : get_meta_idx(pos, i);
    };
    if (j < e) {
        entry = j;
        return idx(ctl.idx_pos);
    }
    j -= e;
    if (j < e * e) {
        entry = j % e;
        return down(idx(ctl.l2_idx_pos), j / e);
    }
    j -= e * e;
    entry = j % e;
    long long l2 = down(idx(ctl.meta_idx_pos), j / (e * e));
    return down(l2, (j % (e * e)) / e);
}

// Runs of consecutive positions of one global store: fn(first index, count).
template <class Fn>
void for_runs(const long long* poss, int n, Fn fn) {
    int i = 0;
    while (i < n) {
        int k = i + 1;
        while (k < n && gsto_of(poss[k]) == gsto_of(poss[i])) k++;
        if (!fn(i, k - i)) return;
        i = k;
    }
}

// Writes len bytes into the pieces at poss (the first from its offset); the bytes written.
int lob_write_data(const long long* poss, int n, const char* data, int len, int flags) {
    int done = 0;
    for_runs(poss, n, [&](int i, int cnt) {
        int off = i == 0 ? lob_pos_off(uint64_t(poss[0])) : 0;
        long long room = (long long)D() * cnt - off;
        int run = int(len - done < room ? len - done : room);
        if (run <= 0) return false;
        int written = 0;
        must_on_major(gsto_of(poss[i]), [&](uint16_t node, uint32_t sto) {
            if (!here(node)) return lob_clu_ops->write_data(node, sto, poss + i, cnt, data + done, run, written, flags);
            return loblet_write_data(local_store(sto), const_cast<long long*>(poss + i), cnt,
                                     const_cast<char*>(data + done), run, written, flags);
        });
        done += written;
        return done < len;
    });
    return done;
}

long long* pos_buf(int n) { return static_cast<long long*>(mc_alloc0(curr_mem(), sizeof(long long) * size_t(n))); }

// Frees the buffer of positions on every way out.
struct PosBuf {
    long long* p;
    explicit PosBuf(int n) : p(pos_buf(n > 0 ? n : 1)) {}
    ~PosBuf() { mc_free(p); }
    PosBuf(const PosBuf&) = delete;
    PosBuf& operator=(const PosBuf&) = delete;
};

void save_ctl(LobCtlRec& ctl, int flags) {
    on_major(gsto_of((long long)ctl.first_poss[0]), [&](uint16_t node, uint32_t sto) {
        return here(node) ? loblet_save_lob_ctl(local_store(sto), &ctl, flags)
                          : lob_clu_ops->save_lob_ctl(node, sto, &ctl, flags);
    });
}

void free_index_entries(long long pos) {
    PosBuf e{int(E())};
    get_idx(pos, 0, e.p, int(E()));
    release_lob_blks(e.p, int(E()));
}

}  // namespace

namespace {
[[noreturn]] void refuse() {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    __builtin_unreachable();
}
int no_open(uint16_t, uint32_t, long long, LobCtlRec&, bool) { refuse(); }
int no_save(uint16_t, uint32_t, LobCtlRec*, int) { refuse(); }
int no_alloc(uint16_t, uint32_t, long long*, int, int&) { refuse(); }
int no_init_meta(uint16_t, uint32_t, long long) { refuse(); }
int no_meta_idx(uint16_t, uint32_t, long long, int, long long&) { refuse(); }
int no_reg_idx(uint16_t, uint32_t, long long, int, const long long*, int) { refuse(); }
int no_get_idx(uint16_t, uint32_t, long long, int, long long*, int) { refuse(); }
int no_free(uint16_t, uint32_t, const long long*, int) { refuse(); }
int no_write(uint16_t, uint32_t, const long long*, int, const char*, int, int&, int) { refuse(); }
int no_read(uint16_t, uint32_t, const long long*, int, char*, int) { refuse(); }
}  // namespace

// Without the cluster a let held by another node cannot be reached.
const LobCluOps lob_clu_ops_default = {no_open,    no_save,     no_alloc, no_alloc, no_init_meta, no_meta_idx,
                                       no_reg_idx, no_get_idx, no_free,  no_write, no_read};
const LobCluOps* lob_clu_ops = &lob_clu_ops_default;

int lob_pieces_for(long long len) { return int((len + LOB_CTL_SIZE + D() - 1) / D()); }

// Steps the operations above are made of.
static int alloc_lob_blks(uint32_t gsto, long long* out, int n) {
    uint32_t head = get_head_gstore(gsto, nullptr);
    if (!head) head = gsto;
    uint32_t cur = get_tail_gstore(gsto, nullptr);
    if (!cur) cur = gsto;
    int total = 0;
    while (total < n) {
        int got = 0;
        must_on_major(cur, [&](uint16_t node, uint32_t sto) {
            int want = n - total;
            if (here(node)) return loblet_alloc_blks(local_store(sto), out + total, want, got);
            return want >= ALLOC_BY_PIPE ? lob_clu_ops->alloc_blks_pipe(node, sto, out + total, want, got)
                                         : lob_clu_ops->alloc_blks(node, sto, out + total, want, got);
        });
        total += got;
        if (total >= n) break;
        // The last let is full: the rest comes from a new one appended after it.
        uint32_t next = append_gstore(head, cur, nullptr);
        if (!next) break;
        cur = next;
    }
    return total;
}

static void release_lob_blks(const long long* poss, int n) {
    int end = 0;
    while (end < n && gsto_of(poss[end]) != 0) end++;
    for_runs(poss, end, [&](int i, int cnt) {
        uint16_t node = 0;
        uint32_t sto = 0, split = 0;
        get_major_info(gsto_of(poss[i]), node, sto, split);
        if (node == 0) return true;  // a let without a major copy keeps its pieces
        // the result is not looked at: a let that changed hands keeps the pieces
        if (here(node)) loblet_free_blks(local_store(sto), const_cast<long long*>(poss + i), cnt);
        else lob_clu_ops->free_blks(node, sto, poss + i, cnt);
        return true;
    });
}

void get_lob_poss(const LobCtlRec& c, long long first, long long* out, int n) {
    LobCtlRec ctl = c;
    int i = 0;
    while (i < n) {
        long long k = first + i;
        if (k < 8) {
            out[i++] = (long long)ctl.first_poss[k];
            continue;
        }
        long long entry = 0;
        long long leaf = leaf_of(ctl, 0, k, entry);
        int cnt = int(n - i < E() - entry ? n - i : E() - entry);
        if (leaf) get_idx(leaf, entry, out + i, cnt);
        else memset(out + i, 0, sizeof(long long) * size_t(cnt));
        i += cnt;
    }
}

// Records the positions of pieces first to first + n - 1 in ctl and its index pieces
// (made in the chain of gsto when missing); ctl is saved by the caller.
static void reg_lob_poss(LobCtlRec& ctl, uint32_t gsto, const long long* entries, long long first, int n) {
    int i = 0;
    while (i < n) {
        long long k = first + i;
        if (k < 8) {
            ctl.first_poss[k] = uint64_t(entries[i++]);
            continue;
        }
        long long entry = 0;
        long long leaf = leaf_of(ctl, gsto, k, entry);
        int cnt = int(n - i < E() - entry ? n - i : E() - entry);
        reg_idx(leaf, entry, entries + i, cnt);
        i += cnt;
    }
}

void create_lob(LobCtlRec& ctl, uint32_t gsto, const char* data, int len, int flags) {
    if (len < 0) om_raise2(ERR_LVL_ERROR, ERR_LOB_WRITE);
    const int m = lob_pieces_for(len);
    PosBuf poss(m);
    if (alloc_lob_blks(gsto, poss.p, m) < m) om_raise2(ERR_LVL_ERROR, ERR_LOB_ALLOC);
    memset(&ctl, 0, sizeof ctl);
    ctl.bi_pos = LOB_NO_BI;
    for (int i = 0; i < m && i < 8; i++) ctl.first_poss[i] = uint64_t(poss.p[i]);
    ctl.piece_num = m;
    ctl.lob_len = len;
    if (m > 8) reg_lob_poss(ctl, gsto, poss.p + 8, 8, m - 8);
    // Piece 0: the control record (no writer, no older version: visible to every reader)
    // and the first bytes.
    int first = len < D() - LOB_CTL_SIZE ? len : D() - LOB_CTL_SIZE;
    auto* p0 = static_cast<char*>(mc_alloc(curr_mem(), size_t(D())));
    lob_ctl_encode(ctl, reinterpret_cast<uint8_t*>(p0));
    if (first > 0) memcpy(p0 + LOB_CTL_SIZE, data, size_t(first));
    try {
        lob_write_data(poss.p, 1, p0, LOB_CTL_SIZE + first, flags | LOB_F_NEW);
    } catch (...) {
        mc_free(p0);
        throw;
    }
    mc_free(p0);
    if (len > first) lob_write_data(poss.p + 1, m - 1, data + first, len - first, flags | LOB_F_NEW);
}

void open_lob(LobCtlRec& ctl, long long addr, bool for_write) {
    if (!on_major(gsto_of(addr), [&](uint16_t node, uint32_t sto) {
            return here(node) ? loblet_open_lob(local_store(sto), addr, ctl, for_write)
                              : lob_clu_ops->open_lob(node, sto, addr, ctl, for_write);
        }))
        memset(&ctl, 0, sizeof ctl);
}

int read_lob(LobCtlRec& ctl, unsigned off, char* buf, int n) {
    if (n <= 0 || ctl.lob_len <= 0 || off >= unsigned(ctl.lob_len)) return 0;
    if ((long long)n > ctl.lob_len - (long long)off) n = int(ctl.lob_len - (long long)off);
    long long at = (long long)off + LOB_CTL_SIZE;
    long long k = at / D();
    int f = int(at % D());
    int cnt = int((n + f + D() - 1) / D());
    PosBuf poss(cnt);
    get_lob_poss(ctl, k, poss.p, cnt);
    poss.p[0] |= f;
    int got = 0;
    for_runs(poss.p, cnt, [&](int i, int c) {
        uint32_t g = gsto_of(poss.p[i]);
        if (g < 2) return false;  // an unset position
        int o = i == 0 ? f : 0;
        long long room = (long long)D() * c - o;
        int run = int(n - got < room ? n - got : room);
        int r = 0;
        if (!on_major(g, [&](uint16_t node, uint32_t sto) {
                r = here(node) ? loblet_read_data(local_store(sto), poss.p + i, c, buf + got, run)
                               : lob_clu_ops->read_data(node, sto, poss.p + i, c, buf + got, run);
                return 0;
            }))
            return false;
        got += r;
        return r == run && got < n;
    });
    // The bytes actually read: a caller must not take unfilled bytes for the object's.
    return got;
}

int read_lob(long long addr, unsigned off, char* buf, int n) {
    LobCtlRec ctl;
    open_lob(ctl, addr, false);
    return read_lob(ctl, off, buf, n);
}

int write_lob(LobCtlRec& ctl, unsigned off, const char* data, int n, int flags) {
    if (n < 0) om_raise2(ERR_LVL_ERROR, ERR_LOB_WRITE);
    long long offp = (long long)off < ctl.lob_len ? (long long)off : ctl.lob_len;
    if (offp + n > LOB_MAX_LEN - LOB_CTL_SIZE) om_raise2(ERR_LVL_ERROR, ERR_LOB_WRITE);
    if (n == 0) return 0;
    long long at = offp + LOB_CTL_SIZE;
    long long k = at / D();
    int f = int(at % D());
    int m = int((n + f + D() - 1) / D());
    int o = int(ctl.piece_num - k > 0 ? ctl.piece_num - k : 0);
    if (o > m) o = m;
    if (k + m > ctl.piece_num) {
        int missing = int(k + m - ctl.piece_num);
        uint32_t head = get_head_gstore(gsto_of((long long)ctl.first_poss[0]), nullptr);
        if (!head) head = gsto_of((long long)ctl.first_poss[0]);
        PosBuf fresh(missing);
        int got = alloc_lob_blks(head, fresh.p, missing);
        reg_lob_poss(ctl, head, fresh.p, ctl.piece_num, got);
        ctl.piece_num += got;
        // The grown piece list is kept whatever becomes of the transaction.
        save_ctl(ctl, LOB_F_NEW);
        if (got < missing) om_raise2(ERR_LVL_ERROR, ERR_LOB_ALLOC);
    }
    PosBuf poss(m);
    get_lob_poss(ctl, k, poss.p, m);
    poss.p[0] |= f;
    long long w = (long long)D() * o - f;
    if (w < 0) w = 0;
    if (w > n) w = n;
    if (w > 0) lob_write_data(poss.p, o, data, int(w), flags);
    if (n > w) lob_write_data(poss.p + o, m - o, data + w, int(n - w), flags | LOB_F_NEW);
    if (offp + n > ctl.lob_len) ctl.lob_len = int32_t(offp + n);
    return n;
}

void trunc_lob(LobCtlRec& ctl, unsigned len, int flags) {
    if ((long long)len > (long long)D() * ctl.piece_num - LOB_CTL_SIZE) om_raise2(ERR_LVL_ERROR, ERR_INVALID_LOB);
    ctl.lob_len = int32_t(len);
    save_ctl(ctl, flags);
}

void delete_lob(LobCtlRec& ctl) {
    if (ctl.piece_num > 0) {
        PosBuf poss(ctl.piece_num);
        get_lob_poss(ctl, 0, poss.p, ctl.piece_num);
        release_lob_blks(poss.p, ctl.piece_num);
    }
    const int e = int(E());
    if (ctl.meta_idx_pos) {
        PosBuf l2s(e);
        get_idx((long long)ctl.meta_idx_pos, 0, l2s.p, e);
        for (int i = 0; i < e; i++)
            if (l2s.p[i]) free_index_entries(l2s.p[i]);
        release_lob_blks(l2s.p, e);
        long long m = (long long)ctl.meta_idx_pos;
        release_lob_blks(&m, 1);
    }
    if (ctl.l2_idx_pos) {
        free_index_entries((long long)ctl.l2_idx_pos);
        long long l2 = (long long)ctl.l2_idx_pos;
        release_lob_blks(&l2, 1);
    }
    if (ctl.idx_pos) {
        long long l1 = (long long)ctl.idx_pos;
        release_lob_blks(&l1, 1);
    }
}

void delete_lob(long long addr) {
    LobCtlRec ctl;
    open_lob(ctl, addr, true);
    delete_lob(ctl);
}
