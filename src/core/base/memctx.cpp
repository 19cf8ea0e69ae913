// memctx.cpp: the memory contexts: BinMem (binned, boundary tags, chunks), LinkMem
// (region of separately allocated blocks), the process heap wrappers and the mc_ helpers.
// Boundary tags of neighbouring blocks agree and no two free blocks touch (README I10);
// nothing is raised while a context's own mutex is held (I11).
// Design: src/core/base/DESIGN-memory-contexts.md, "Memory contexts".
#include "core/base/memctx.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx_int.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"

static void* link_mem_alloc_l(MemCtx* ctx, size_t n);

BinMem g_mem_ctx;
BinMem cata_mem_ctx;
BinMem tran_mem_ctx[4];

// ---------------------------------------------------------------------------------------
// Sanitizer build: the caller's area of a block is addressable for exactly the bytes
// asked for; headers, slack and free blocks are poisoned (DESIGN-memory-contexts.md I12). The next/prev
// words of records the process heap supplies (chunks, big blocks, LinkMem blocks) stay
// addressable: LeakSanitizer does not follow pointers kept in poisoned memory, and
// would report every chunk of a list but its ends as leaked.
namespace {

#if defined(SV_ASAN)
void mp_poison(const void* p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
void mp_unpoison(const void* p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
// A heap-supplied record of size bytes starting with next/prev links.
void mp_record(const void* a, size_t size) {
    mp_poison(a, size);
    mp_unpoison(a, sizeof(MemLink));
}
// Raw block handed out: cap bytes of room, of which the first n are the caller's.
void mp_in_use(char* raw, size_t n, size_t cap) {
    mp_poison(raw, cap);
    mp_unpoison(raw, n);
}
// Copies inside the allocator touch poisoned slack; memmove would be intercepted.
// The volatile access keeps the compiler from turning the loop back into memmove.
MC_NOASAN void mp_copy(char* dst, const char* src, size_t n) {
    volatile char* d = dst;
    const volatile char* s = src;
    if (d < s) {
        for (size_t i = 0; i < n; i++) d[i] = s[i];
    } else {
        for (size_t i = n; i > 0; i--) d[i - 1] = s[i - 1];
    }
}
#else
inline void mp_poison(const void*, size_t) {}
inline void mp_record(const void*, size_t) {}
inline void mp_in_use(char*, size_t, size_t) {}
inline void mp_copy(char* dst, const char* src, size_t n) { memmove(dst, src, n); }
#endif

MC_NOASAN inline MemCtx* mp_get_owner(const void* raw) { return *static_cast<MemCtx* const*>(raw); }
MC_NOASAN inline void mp_set_owner(void* raw, MemCtx* owner) { *static_cast<MemCtx**>(raw) = owner; }
// The first 4 bytes of a caller area are zeroed on alloc and free; an area shorter
// than 4 bytes still has them inside its block (the smallest block has 16 data bytes).
MC_NOASAN inline void mp_zero4(void* p) { *static_cast<uint32_t*>(p) = 0; }

// ---------------------------------------------------------------------------------------
// Failures found while a context's mutex is held are raised only after it is released,
// so that the error machinery (logs, their mutexes) is never entered under it (I11).
struct MemPending {
    int level;  // 0: none
    int number;
    int arg;
};
thread_local int t_lock_depth = 0;
thread_local MemPending t_pending = {0, 0, 0};

[[noreturn]] void raise_now(int level, int number, int arg) {
    SV_ASSERT(t_lock_depth == 0);  // DESIGN-memory-contexts.md I11
    // Every message's argument goes with it: the task bound's text prints its megabytes
    // too, and those without one ignore it.
    om_raise(level, number, arg);
    throw_ex(level, number);
}

// Raises at once, or records the failure for the locking entry that will raise it.
void mem_fail(int level, int number, int arg) {
    if (t_lock_depth == 0) raise_now(level, number, arg);
    if (t_pending.level == 0) t_pending = {level, number, arg};
}

void raise_pending() {
    if (t_lock_depth != 0 || t_pending.level == 0) return;
    MemPending p = t_pending;
    t_pending = {0, 0, 0};
    raise_now(p.level, p.number, p.arg);
}

// Holds a locking context's mutex; released on every way out, raising included.
class CtxLock {
public:
    explicit CtxLock(MemCtx* ctx) : ctx_(ctx) {
        pthread_mutex_lock(&ctx_->mutex);
        if (t_lock_depth++ == 0) t_pending = {0, 0, 0};
    }
    ~CtxLock() { release(); }
    CtxLock(const CtxLock&) = delete;
    CtxLock& operator=(const CtxLock&) = delete;
    void release() {
        if (!ctx_) return;
        t_lock_depth--;
        pthread_mutex_unlock(&ctx_->mutex);
        ctx_ = nullptr;
    }

private:
    MemCtx* ctx_;
};

// The locking entries: the unlocked operation under the context's mutex; a failure it
// recorded is raised once the mutex is released.
template <void* (*Op)(MemCtx*, size_t)>
void* locked_alloc(MemCtx* ctx, size_t n) {
    CtxLock lock(ctx);
    void* r = Op(ctx, n);
    lock.release();
    if (!r) raise_pending();
    return r;
}
template <void* (*Op)(MemCtx*, void*, size_t)>
void* locked_realloc(MemCtx* ctx, void* p, size_t n) {
    CtxLock lock(ctx);
    void* r = Op(ctx, p, n);
    lock.release();
    if (!r) raise_pending();
    return r;
}
template <void (*Op)(MemCtx*, void*)>
void locked_free(MemCtx* ctx, void* p) {
    CtxLock lock(ctx);
    Op(ctx, p);
    lock.release();
    raise_pending();
}

// ---------------------------------------------------------------------------------------
// Supply from the parent's entries or the process heap.
void* supply(MemCtx* ctx, size_t n) {
    MemCtx* p = ctx->parent;
    return p ? p->alloc(p, n) : top_mem_alloc(n);
}
void* resupply(MemCtx* ctx, void* a, size_t n) {
    MemCtx* p = ctx->parent;
    return p ? p->realloc(p, a, n) : top_mem_realloc(a, n);
}
void give_back(MemCtx* ctx, void* a) {
    MemCtx* p = ctx->parent;
    if (p) p->free(p, a);
    else top_mem_free(a);
}

// Null-terminated doubly linked lists of chunks, big blocks and LinkMem blocks.
void list_push_front(MemList* list, MemLink* l) {
    ml_set(l, list->first, nullptr);
    if (list->first) ml_set_prev(list->first, l);
    else list->last = l;
    list->first = l;
}
void list_unlink(MemList* list, MemLink* l) {
    MemLink* next = ml_next(l);
    MemLink* prev = ml_prev(l);
    // Its neighbours must name it: a record given back twice (its links overwritten by
    // whoever got the memory) would otherwise cut the list at a wrong place.
    SV_ASSERT(prev ? ml_next(prev) == l : list->first == l);
    SV_ASSERT(next ? ml_prev(next) == l : list->last == l);
    if (prev) ml_set_next(prev, next);
    else list->first = next;
    if (next) ml_set_prev(next, prev);
    else list->last = prev;
    ml_set(l, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------
// BinMem: bins are circular lists whose head is the sentinel.
// Keeps bin_map exact: a bin's bit is set exactly while the bin holds blocks.
MC_HOT void bin_unlink(BinMem* m, char* b) {
    char* back = mb_back(b);
    char* fwd = mb_fwd(b);
    mb_set_fwd(back, fwd);
    mb_set_back(fwd, back);
    // When only the head is left the bin is empty and back is its head. Branch-free:
    // whether a bin empties follows the data, and a mispredicted branch costs more.
    uint64_t emptied = back == fwd;
    size_t i = (size_t)(reinterpret_cast<MemBin*>(back) - m->bins) & 127;
    m->bin_map[i >> 6] &= ~(emptied << (i & 63));
}
MC_HOT void bin_push_back(BinMem* m, int i, char* b) {
    // A block in use filed in a bin would be handed out twice (README I10).
    SV_ASSERT(!(mb_word(b) & MB_USED));
    m->bin_map[i >> 6] |= uint64_t(1) << (i & 63);
    char* head = mb_bin_head(m, i);
    char* last = mb_back(head);
    mb_set_fwd(b, head);
    mb_set_back(b, last);
    mb_set_fwd(last, b);
    mb_set_back(head, b);
}
MC_HOT char* bin_first(BinMem* m, int i) { return static_cast<char*>(m->bins[i].next); }

void bin_init_lists(BinMem* m) {
    for (int i = 0; i < MEM_BIN_COUNT; i++) {
        m->bins[i].hdr = 0;
        m->bins[i].prev = m->bins[i].next = &m->bins[i];
    }
    m->bin_map[0] = m->bin_map[1] = 0;
    m->chunks = {nullptr, nullptr};
    m->bigs = {nullptr, nullptr};
    m->bytes_held = 0;
}

// Cuts the block b (header word w) after size bytes: b keeps them, in use; the rest
// becomes a free block, whose address is returned.
MC_HOT char* split_tags(char* b, uint32_t w, uint32_t size) {
    char* r = b + size;
    uint32_t rest = mb_bytes(w) - size;
    mb_set_word(b, (w & MB_PREV) | MB_NEXT | MB_USED | size);
    mb_set_psize(r, size);
    mb_set_word(r, MB_PREV | (w & MB_NEXT) | rest);
    if (w & MB_NEXT) mb_set_psize(r + rest, rest);
    return r;
}

// Block-use rule: b (already out of its bin) serves a block of size size. A remainder
// too small to be a block stays with the caller's block.
MC_HOT char* use_block(BinMem* m, char* b, uint32_t size, bool rem_to_bin0) {
    uint32_t w = mb_word(b);
    uint32_t have = mb_bytes(w);
    if (have < size + MB_MIN_BLOCK) {
        mb_set_word(b, w | MB_USED);
        return b + MB_HDR;
    }
    char* r = split_tags(b, w, size);
    bin_push_back(m, rem_to_bin0 ? 0 : mb_bin_of(have - size), r);
    return b + MB_HDR;
}

// First block of bin i with at least size bytes, unlinked; null when none.
MC_HOT char* bin_first_fit(BinMem* m, int i, uint32_t size) {
    char* head = mb_bin_head(m, i);
    for (char* b = mb_fwd(head); b != head; b = mb_fwd(b)) {
        if (mb_bytes(mb_word(b)) >= size) {
            bin_unlink(m, b);
            return b;
        }
    }
    return nullptr;
}

// Would holding `more` further bytes pass the context's bound? Then the failure is
// recorded and the bound lifted until the owner sets it again (the next task), so that
// the error's own reporting and the statement's clean-up can still allocate.
bool over_limit(BinMem* m, size_t more) {
    if (!m->limit || m->bytes_held + more <= m->limit) return false;
    int mb = int(m->limit >> 20);
    m->limit = 0;
    mem_fail(ERR_LVL_ERROR, ERR_TASK_MEM_LIMIT, mb);
    return true;
}

char* big_alloc(BinMem* m, size_t size) {
    if (size > UINT32_MAX - MC_BIG_OFF) {  // beyond any permitted max_malloc_once
        mem_fail(ERR_LVL_SYSEX, ERR_MEM_REQUEST_LIMIT, g_max_malloc_once);
        return nullptr;
    }
    if (over_limit(m, size)) return nullptr;
    char* a = static_cast<char*>(supply(m, size + MC_LINK_REC));
    if (!a) return nullptr;
    mp_record(a, size + MC_LINK_REC);
    MemLink* l = reinterpret_cast<MemLink*>(a);
    list_push_front(&m->bigs, l);
    ml_set_size(l, (uint32_t)size);
    char* b = a + MC_LINK_REC;
    mb_set_psize(b, MB_BIG_MARK);
    mb_set_word(b, (uint32_t)size);
    m->bytes_held += size;
    return b + MB_HDR;
}

// The raw allocation, without the sanitizer's bookkeeping.
char* bin_alloc_raw(BinMem* m, size_t n) {
    size_t want = mb_size_for(n);
    if (want >= (size_t)m->chunk_size - MC_LINK_REC) return big_alloc(m, want);
    uint32_t size = (uint32_t)want;
    int start;
    char* b;
    if (size <= MB_SMALL_MAX) {
        int i = (int)(size >> 3);
        // An exact-size block, or one 8 bytes larger (too little to split off): whole.
        // Bins i and i + 1 (at most 63) are both in the first word of bin_map.
        uint64_t bits = (m->bin_map[0] >> i) & 3;
        if (bits) {
            b = bin_first(m, i + (int)(bits & 1 ? 0 : 1));
            bin_unlink(m, b);
            mb_set_word(b, mb_word(b) | MB_USED);
            return b + MB_HDR;
        }
        start = i + 2;
    } else {
        int i = mb_bin_of(size);
        if ((b = bin_first_fit(m, i, size))) return use_block(m, b, size, false);
        start = i + 1;
    }
    // The most recent split remainder first; if too small, it goes to its size bin.
    if (!mb_bin_empty(m, 0)) {
        b = bin_first(m, 0);
        bin_unlink(m, b);
        uint32_t have = mb_bytes(mb_word(b));
        if (have >= size) return use_block(m, b, size, true);
        bin_push_back(m, mb_bin_of(have), b);
    }
    // Bins from start up, first fit in each; empty bins are skipped through bin_map.
    for (int i = start; i <= m->top_bin; i++) {
        uint64_t bits = m->bin_map[i >> 6] >> (i & 63);
        if (!bits) {
            i |= 63;
            continue;
        }
        i += __builtin_ctzll(bits);
        if (i > m->top_bin) break;
        if ((b = bin_first_fit(m, i, size))) return use_block(m, b, size, true);
    }
    if (over_limit(m, m->chunk_size)) return nullptr;
    char* c = static_cast<char*>(supply(m, (size_t)m->chunk_size + MC_LINK_REC));
    if (!c) return nullptr;
    mp_record(c, (size_t)m->chunk_size + MC_LINK_REC);
    MemLink* l = reinterpret_cast<MemLink*>(c);
    list_push_front(&m->chunks, l);
    ml_set_size(l, m->chunk_size);
    m->bytes_held += m->chunk_size;
    b = c + MC_LINK_REC;
    mb_set_psize(b, 0);
    mb_set_word(b, m->chunk_size);
    return use_block(m, b, size, true);
}

// Room of the raw area of the block whose raw address is raw.
inline size_t raw_room(const char* raw) { return mb_bytes(mb_word(raw - MB_HDR)) - MB_HDR; }

void big_free(BinMem* m, char* b) {
    MemLink* l = reinterpret_cast<MemLink*>(b - MC_LINK_REC);
    m->bytes_held -= mb_word(b);
    list_unlink(&m->bigs, l);
    give_back(m, l);
}

void* big_realloc(BinMem* m, char* b, size_t n) {
    size_t size = mb_size_for(n);
    if (size > UINT32_MAX - MC_BIG_OFF) {
        mem_fail(ERR_LVL_SYSEX, ERR_MEM_REQUEST_LIMIT, g_max_malloc_once);
        return nullptr;
    }
    MemLink* l = reinterpret_cast<MemLink*>(b - MC_LINK_REC);
    uint32_t old = mb_word(b);
    if (size > old && over_limit(m, size - old)) return nullptr;
    list_unlink(&m->bigs, l);
    m->bytes_held -= old;
    // On failure the old allocation is still valid: put it back as it was.
    char* a;
    try {
        a = static_cast<char*>(resupply(m, l, size + MC_LINK_REC));
    } catch (...) {
        list_push_front(&m->bigs, l);
        m->bytes_held += old;
        throw;
    }
    if (!a) {
        list_push_front(&m->bigs, l);
        m->bytes_held += old;
        return nullptr;
    }
    mp_record(a, MC_BIG_OFF);
    l = reinterpret_cast<MemLink*>(a);
    list_push_front(&m->bigs, l);
    ml_set_size(l, (uint32_t)size);
    b = a + MC_LINK_REC;
    mb_set_psize(b, MB_BIG_MARK);
    mb_set_word(b, (uint32_t)size);
    m->bytes_held += size;
    mp_in_use(b + MB_HDR, n, size - MB_HDR);
    return b + MB_HDR;
}

// Merges the block b (out of the bins) with a free block that follows it; true when
// that block was the first of bin 0, which sends the merged block there.
MC_HOT bool merge_next(BinMem* m, char* b) {
    uint32_t w = mb_word(b);
    if (!(w & MB_NEXT)) return false;
    char* next = b + mb_bytes(w);
    uint32_t nw = mb_word(next);
    if (nw & MB_USED) return false;
    bool first_of_bin0 = bin_first(m, 0) == next;
    bin_unlink(m, next);
    uint32_t size = mb_bytes(w) + mb_bytes(nw);
    w = (w & (MB_PREV | MB_USED)) | (nw & MB_NEXT) | size;
    mb_set_word(b, w);
    if (w & MB_NEXT) mb_set_psize(b + size, size);
    return first_of_bin0;
}

// Last step of freeing the (merged) block b: it is marked free and filed in bin 0 or
// its size bin, or, when it is a whole chunk and not the last one, the chunk goes back.
MC_HOT void settle_free(BinMem* m, char* b, bool to_bin0) {
    uint32_t w = mb_word(b) & ~MB_USED;
    mb_set_word(b, w);
    uint32_t size = mb_bytes(w);
    if (size == m->chunk_size && m->chunks.first != m->chunks.last) {
        MemLink* c = reinterpret_cast<MemLink*>(b - MC_LINK_REC);
        m->bytes_held -= m->chunk_size;
        list_unlink(&m->chunks, c);
        give_back(m, c);
        return;
    }
    bin_push_back(m, to_bin0 ? 0 : mb_bin_of(size), b);
}

bool is_locking_bin(const MemCtx* ctx) { return ctx->alloc == bin_mem_alloc_l; }
bool is_locking_link(const MemCtx* ctx) { return ctx->alloc == link_mem_alloc_l; }

void give_back_all(BinMem* m) {
    for (MemLink* l = m->chunks.last; l;) {
        MemLink* prev = ml_prev(l);
        give_back(m, l);
        l = prev;
    }
    for (MemLink* l = m->bigs.last; l;) {
        MemLink* prev = ml_prev(l);
        give_back(m, l);
        l = prev;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Size classes from 512 bytes up (DESIGN-memory-contexts.md, "Layout"), computed at compile time.
static constexpr MbBinTab make_bin_tab() {
    MbBinTab t{};
    for (size_t g = 8; g < MB_BIN_TAB_SIZE; g++) {
        size_t s = g * 64;
        t.v[g] = (uint8_t)(s < 2560     ? (s >> 6) + 56
                           : s < 10752  ? (s >> 9) + 91
                           : s < 43520  ? (s >> 12) + 110
                           : s < 174592 ? (s >> 15) + 119
                                        : (s >> 18) + 124);
    }
    return t;
}
const MbBinTab mb_bin_tab = make_bin_tab();
static_assert(make_bin_tab().v[MB_BIN_TAB_SIZE - 1] == 126, "sizes from 699,392 bytes up share bin 126");

int mem_bin_of(size_t s) { return mb_bin_of(s); }

void* bin_mem_alloc(MemCtx* ctx, size_t n) {
    char* raw = bin_alloc_raw(static_cast<BinMem*>(ctx), n);
    if (raw) mp_in_use(raw, n, raw_room(raw));
    return raw;
}

static void bin_mem_free(MemCtx* ctx, void* p) {
    BinMem* m = static_cast<BinMem*>(ctx);
    char* b = static_cast<char*>(p) - MB_HDR;
    if (mb_psize(b) & MB_BIG_MARK) {
        big_free(m, b);
        return;
    }
    uint32_t w = mb_word(b);
    uint32_t size = mb_bytes(w);
    // A block already free (freed twice) is in a bin: filing it again breaks I10.
    SV_ASSERT(w & MB_USED);
    // The neighbours' boundary tags must name this block (I10); else nothing is touched.
    if (w & MB_NEXT) {
        const char* next = b + size;
        if (!(mb_word(next) & MB_PREV) || mb_psize(next) != size) {
            mem_fail(ERR_LVL_ERROR, ERR_MEM_FREE, 0);
            return;
        }
    }
    if (w & MB_PREV) {
        const char* prev = b - mb_psize(b);
        if (!(mb_word(prev) & MB_NEXT) || mb_bytes(mb_word(prev)) != mb_psize(b)) {
            mem_fail(ERR_LVL_ERROR, ERR_MEM_FREE, 0);
            return;
        }
    }
    mp_poison(b, size);
    bool to_bin0 = merge_next(m, b);
    if (w & MB_PREV) {
        char* prev = b - mb_psize(b);
        uint32_t pw = mb_word(prev);
        if (!(pw & MB_USED)) {
            to_bin0 = bin_first(m, 0) == prev || to_bin0;
            bin_unlink(m, prev);
            w = mb_word(b);
            size = mb_bytes(pw) + mb_bytes(w);
            mb_set_word(prev, (pw & MB_PREV) | (w & MB_NEXT) | size);
            if (w & MB_NEXT) mb_set_psize(prev + size, size);
            b = prev;
        }
    }
    settle_free(m, b, to_bin0);
}

static void* bin_mem_realloc(MemCtx* ctx, void* p, size_t n) {
    BinMem* m = static_cast<BinMem*>(ctx);
    if (!p) return bin_mem_alloc(ctx, n);
    char* raw = static_cast<char*>(p);
    char* b = raw - MB_HDR;
    if (mb_psize(b) & MB_BIG_MARK) return big_realloc(m, b, n);
    size_t want = mb_size_for(n);
    uint32_t w = mb_word(b);
    uint32_t size = mb_bytes(w);
    if (size >= want) {
        uint32_t keep = (uint32_t)want;
        if (size >= keep + MB_MIN_BLOCK) {
            // The tail becomes a free block, merged with a free block after it (I10).
            char* t = split_tags(b, w, keep);
            mp_poison(t, size - keep);
            settle_free(m, t, merge_next(m, t));
        }
        mp_in_use(raw, n, raw_room(raw));
        return raw;
    }
    size_t keep_bytes = n < (size_t)size - MB_HDR ? n : (size_t)size - MB_HDR;
    // Grow downwards into a free previous neighbour when that gives enough room.
    char* prev = nullptr;
    uint32_t pw = 0;
    bool to_bin0 = false;
    if (w & MB_PREV) {
        char* cand = b - mb_psize(b);
        if (!(mb_word(cand) & MB_USED)) {
            prev = cand;
            pw = mb_word(prev);
            to_bin0 = m->bins[0].prev == prev;
            bin_unlink(m, prev);
            uint32_t merged = mb_bytes(pw) + size;
            mb_set_word(prev, (pw & MB_PREV) | (w & MB_NEXT) | MB_USED | merged);
            if (w & MB_NEXT) mb_set_psize(prev + merged, merged);
            if (merged >= want) {
                mp_copy(prev + MB_HDR, raw, keep_bytes);
                char* nr = use_block(m, prev, (uint32_t)want, to_bin0);
                // A split-off remainder may border a free block: merge them (I10).
                if (mb_bytes(mb_word(prev)) != merged) {
                    char* r = prev + want;
                    uint32_t rw = mb_word(r);
                    if ((rw & MB_NEXT) && !(mb_word(r + mb_bytes(rw)) & MB_USED)) {
                        bin_unlink(m, r);
                        settle_free(m, r, merge_next(m, r) || to_bin0);
                    }
                }
                mp_in_use(nr, n, raw_room(nr));
                return nr;
            }
        }
    }
    // Takes the merge back, so that a failed resize leaves the caller's block as it was.
    auto undo_merge = [&]() {
        if (!prev) return;
        mb_set_word(prev, pw);
        mb_set_word(b, w);
        if (w & MB_NEXT) mb_set_psize(b + size, size);
        bin_push_back(m, to_bin0 ? 0 : mb_bin_of(mb_bytes(pw)), prev);
    };
    char* nr;
    try {
        nr = bin_alloc_raw(m, n);
    } catch (...) {
        undo_merge();
        throw;
    }
    if (!nr) {
        undo_merge();
        return nullptr;
    }
    mp_copy(nr, raw, keep_bytes);
    mp_in_use(nr, n, raw_room(nr));
    // The old space is released like a free, merged with a free block after it (I10).
    char* old = prev ? prev : b;
    mp_poison(old, mb_bytes(mb_word(old)));
    bool mark = to_bin0 && !mb_bin_empty(m, 0);
    settle_free(m, old, merge_next(m, old) || mark);
    return nr;
}

void* bin_mem_alloc_l(MemCtx* ctx, size_t n) { return locked_alloc<bin_mem_alloc>(ctx, n); }
static void* bin_mem_realloc_l(MemCtx* ctx, void* p, size_t n) { return locked_realloc<bin_mem_realloc>(ctx, p, n); }
static void bin_mem_free_l(MemCtx* ctx, void* p) { locked_free<bin_mem_free>(ctx, p); }

void reset_bin_mem_context(MemCtx* ctx) {
    BinMem* m = static_cast<BinMem*>(ctx);
    give_back_all(m);
    bin_init_lists(m);
}

static void clr_bin_mem_context(MemCtx* ctx) {
    BinMem* m = static_cast<BinMem*>(ctx);
    if (is_locking_bin(ctx)) pthread_mutex_destroy(&ctx->mutex);
    give_back_all(m);
    m->chunks = {nullptr, nullptr};
    m->bigs = {nullptr, nullptr};
    m->bytes_held = 0;
}

// The entries of one kind of context, unlocked and locking.
struct MemEntries {
    MemAllocFn alloc;
    MemReallocFn realloc;
    MemFreeFn free;
    MemAllocFn alloc_l;
    MemReallocFn realloc_l;
    MemFreeFn free_l;
    MemResetFn reset;
    MemResetFn clear;
};

// Fills the MemCtx part of a record; the raw alloc entry never locks.
static void init_entries(MemCtx* ctx, bool locking, MemCtx* parent, const MemEntries& e) {
    memset(ctx, 0, sizeof(MemCtx));
    if (locking) pthread_mutex_init(&ctx->mutex, nullptr);
    ctx->alloc = locking ? e.alloc_l : e.alloc;
    ctx->realloc = locking ? e.realloc_l : e.realloc;
    ctx->free = locking ? e.free_l : e.free;
    ctx->reset = e.reset;
    ctx->clear = e.clear;
    ctx->raw_alloc = e.alloc;
    ctx->parent = parent;
}

void init_bin_mem(BinMem* bin, uint32_t chunk_size, bool locking, MemCtx* parent) {
    // Blocks tile a chunk in multiples of 8, and a chunk must hold more than one block.
    SV_ASSERT(chunk_size % 8 == 0 && chunk_size >= 256);
    static const MemEntries entries = {bin_mem_alloc,     bin_mem_realloc, bin_mem_free,          bin_mem_alloc_l,
                                       bin_mem_realloc_l, bin_mem_free_l,  reset_bin_mem_context, clr_bin_mem_context};
    init_entries(bin, locking, parent, entries);
    bin->chunk_size = chunk_size;
    bin->top_bin = mb_bin_of(chunk_size);
    bin->limit = 0;
    bin_init_lists(bin);
}

// A context record made without a parent comes from g_mem; its own supply is the heap.
static MemCtx* record_source(MemCtx* parent) {
    if (parent) return parent;
    fputs("create_link_mem no parent.\r\n", stdout);
    return g_mem;
}

BinMem* create_bin_mem(MemCtx* parent, uint32_t chunk_size, bool locking) {
    BinMem* bin = static_cast<BinMem*>(mc_alloc0(record_source(parent), sizeof(BinMem)));
    init_bin_mem(bin, chunk_size, locking, parent);
    return bin;
}

// ---------------------------------------------------------------------------------------
// LinkMem. A block is on the list when it has a link or is the list's only block.
static bool link_is_listed(const LinkMem* k, const MemLink* l) {
    return ml_next(l) || ml_prev(l) || k->blocks.first == l;
}

static void* link_mem_alloc(MemCtx* ctx, size_t n) {
    LinkMem* k = static_cast<LinkMem*>(ctx);
    char* a = static_cast<char*>(supply(ctx, n + MC_LINKMEM_HDR));
    if (!a) return nullptr;
    list_push_front(&k->blocks, reinterpret_cast<MemLink*>(a));
    return a + MC_LINKMEM_HDR;
}

static void link_mem_free(MemCtx* ctx, void* p) {
    if (!p) return;
    LinkMem* k = static_cast<LinkMem*>(ctx);
    MemLink* l = reinterpret_cast<MemLink*>(static_cast<char*>(p) - MC_LINKMEM_HDR);
    if (link_is_listed(k, l)) list_unlink(&k->blocks, l);
    give_back(ctx, l);
}

static void* link_mem_realloc(MemCtx* ctx, void* p, size_t n) {
    if (!p) return link_mem_alloc(ctx, n);
    LinkMem* k = static_cast<LinkMem*>(ctx);
    MemLink* l = reinterpret_cast<MemLink*>(static_cast<char*>(p) - MC_LINKMEM_HDR);
    bool listed = link_is_listed(k, l);
    if (listed) list_unlink(&k->blocks, l);
    // On failure the old block is still valid and stays on the list.
    char* a;
    try {
        a = static_cast<char*>(resupply(ctx, l, n + MC_LINKMEM_HDR));
    } catch (...) {
        if (listed) list_push_front(&k->blocks, l);
        throw;
    }
    if (!a) {
        if (listed) list_push_front(&k->blocks, l);
        return nullptr;
    }
    list_push_front(&k->blocks, reinterpret_cast<MemLink*>(a));
    return a + MC_LINKMEM_HDR;
}

static void* link_mem_alloc_l(MemCtx* ctx, size_t n) { return locked_alloc<link_mem_alloc>(ctx, n); }
static void* link_mem_realloc_l(MemCtx* ctx, void* p, size_t n) { return locked_realloc<link_mem_realloc>(ctx, p, n); }
static void link_mem_free_l(MemCtx* ctx, void* p) { locked_free<link_mem_free>(ctx, p); }

void reset_link_mem(MemCtx* ctx) {
    LinkMem* k = static_cast<LinkMem*>(ctx);
    for (MemLink* l = k->blocks.last; l;) {
        MemLink* prev = ml_prev(l);
        give_back(ctx, l);
        l = prev;
    }
    k->blocks = {nullptr, nullptr};
}

void clear_link_mem(MemCtx* ctx) {
    if (is_locking_link(ctx)) pthread_mutex_destroy(&ctx->mutex);
    reset_link_mem(ctx);
}

void init_link_mem(LinkMem* link, bool locking, MemCtx* parent) {
    static const MemEntries entries = {link_mem_alloc,     link_mem_realloc, link_mem_free,  link_mem_alloc_l,
                                       link_mem_realloc_l, link_mem_free_l,  reset_link_mem, clear_link_mem};
    init_entries(link, locking, parent, entries);
    link->blocks = {nullptr, nullptr};
}

LinkMem* create_link_mem(MemCtx* parent, bool locking) {
    LinkMem* link = static_cast<LinkMem*>(mc_alloc0(record_source(parent), sizeof(LinkMem)));
    init_link_mem(link, locking, parent);
    return link;
}

void destroy_mem_ctx(MemCtx* ctx) {
    if (!ctx) return;
    ctx->clear(ctx);
    mc_free(ctx);
}

// ---------------------------------------------------------------------------------------
void init_mem_mgr() {
    init_bin_mem(&g_mem_ctx, MEM_CHUNK_2M, true, nullptr);
    init_bin_mem(&cata_mem_ctx, MEM_CHUNK_2M, true, nullptr);
    for (BinMem& t : tran_mem_ctx) init_bin_mem(&t, MEM_CHUNK_2M, true, nullptr);
    // Each starts holding its first chunk, which it then never gives back.
    g_mem->free(g_mem, g_mem->alloc(g_mem, 1032));
    cata_mem->free(cata_mem, cata_mem->alloc(cata_mem, 1032));
    for (int i = 0; i < 4; i++) tran_mem(i)->free(tran_mem(i), tran_mem(i)->alloc(tran_mem(i), 12));
}

void* top_mem_alloc(size_t n) {
    if (n > ((uint64_t)g_max_malloc_once << 20)) {
        mem_fail(ERR_LVL_SYSEX, ERR_MEM_REQUEST_LIMIT, g_max_malloc_once);
        return nullptr;
    }
    void* p = malloc(n);
    if (!p) p = malloc(n);
    if (!p) mem_fail(ERR_LVL_MEMER, ERR_MEM_ALLOC, 0);
    return p;
}

void* top_mem_realloc(void* p, size_t n) {
    if (n > ((uint64_t)g_max_malloc_once << 20)) {
        mem_fail(ERR_LVL_SYSEX, ERR_MEM_REQUEST_LIMIT, g_max_malloc_once);
        return nullptr;
    }
    void* r = realloc(p, n);
    if (!r) r = realloc(p, n);
    if (!r) mem_fail(ERR_LVL_MEMER, ERR_MEM_ALLOC, 0);
    return r;
}

void top_mem_free(void* p) {
    if (p) free(p);
}

void raise_mem_err(int number) { raise_now(ERR_LVL_MEMER, number, 0); }

MemCtx* curr_mem() { return _curr_thd ? _curr_thd->cur_mem : g_mem; }

// ---------------------------------------------------------------------------------------
// Helpers. A request at or above MEM_MAX_REQUEST is one the process heap refuses anyway;
// refusing it here keeps the size arithmetic below from wrapping.
static inline void check_request(size_t n) {
    if (n >= MEM_MAX_REQUEST) raise_now(ERR_LVL_SYSEX, ERR_MEM_REQUEST_LIMIT, g_max_malloc_once);
}

static inline void* hand_out(MemCtx* owner, void* raw) {
    if (!raw) raise_mem_err(ERR_MEM_ALLOC);
    mp_set_owner(raw, owner);
    mp_poison(raw, MEM_HDR_SIZE);
    return static_cast<char*>(raw) + MEM_HDR_SIZE;
}

void* mc_alloc(MemCtx* ctx, size_t n) {
    check_request(n);
    void* p = hand_out(ctx, ctx->alloc(ctx, n + MEM_HDR_SIZE));
    mp_zero4(p);
    return p;
}

void* mc_alloc0(MemCtx* ctx, size_t n) {
    check_request(n);
    void* p = hand_out(ctx, ctx->alloc(ctx, n + MEM_HDR_SIZE));
    mp_zero4(p);
    memset(p, 0, n);
    return p;
}

void* mc_realloc(MemCtx* ctx, void* p, size_t n) {
    check_request(n);
    if (!p) return hand_out(ctx, ctx->realloc(ctx, nullptr, n + MEM_HDR_SIZE));
    // The block stays with the context that owns it, whatever ctx says.
    char* raw = static_cast<char*>(p) - MEM_HDR_SIZE;
    MemCtx* owner = mp_get_owner(raw);
    return hand_out(owner, owner->realloc(owner, raw, n + MEM_HDR_SIZE));
}

char* mc_strdup(MemCtx* ctx, const char* s) {
    if (!s) return nullptr;
    size_t len = strlen(s);
    char* p = static_cast<char*>(mc_alloc(ctx, len + 2));
    memcpy(p, s, len + 1);
    return p;
}

void mc_free(void* p) {
    if (!p) return;
    char* raw = static_cast<char*>(p) - MEM_HDR_SIZE;
    MemCtx* owner = mp_get_owner(raw);
    mp_zero4(p);
    owner->free(owner, raw);
}

MemCtx* mc_owner(const void* p) { return mp_get_owner(static_cast<const char*>(p) - MEM_HDR_SIZE); }
