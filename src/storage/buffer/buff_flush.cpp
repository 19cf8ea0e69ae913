// buff_flush.cpp: which buffers are written and when (flushes of a space, a chunk, a time
// or everything), dropping and un-dirtying blocks, lending blocks to the SGA pool,
// loading a store's blocks, and the two maintenance threads. A flush reports failure
// when any write failed, so a checkpoint never passes a lost change (DESIGN-buffer.md "Buffer pool", B5).
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/base/log.h"
#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/threads/sga.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "storage/block/block.h"
#include "storage/buffer/buff_int.h"
#include "storage/buffer/buffer.h"
#include "storage/buffer/buffer_test_hooks.h"
#include "core/byte_order.h"
#include "core/base/utils.h"
#include "storage/file/data_file.h"
#include "storage/file/dblwr.h"
#include "storage/file/space_table.h"

namespace {

std::atomic<bool> b_kill_buffd{false}, b_buffd_stoped{false}, buffd_running{false};
std::atomic<bool> b_kill_maintd{false}, b_maintd_stoped{false}, maintd_running{false};
uint32_t last_fail_retry = 0;  // sys_clock of the buffer maintainer's last retry of failed writes

// Write step (group mutex held, b dirty): waits out an exclusive holder, then starts the
// write with one more pin and the shared latch bit. Returns with the mutex held.
void write_step(BuffGrp* g, Buffer* b, const char* who) {
    buff_fold(b);
    if ((b->state & BUF_LATCH_MASK) == BUF_LATCH_X) {
        buff_wait_shared(g, b);
        if (b->ref == 0) {
            buff_state_clear(b, BUF_LATCH_MASK);
            if (!(b->state & BUF_DIRTY)) {
                // Written through (or cleared) while we waited.
                if (!blist_empty(&b->waiters)) {
                    WakeList wake;
                    buff_lru_remove(g, b);
                    buff_grant(g, b, wake);
                    int space = int(b->space_id), blk = int(b->blk_sn), state = b->state, ref = b->ref;
                    pthread_mutex_unlock(&g->mutex);
                    reg_sys_trace(who, "flush buff wakeup thd space_id:%d,blk_sn:%d,state:%d,ref:%d", space, blk, state,
                                  ref);
                    wake.post();
                    pthread_mutex_lock(&g->mutex);
                } else {
                    buff_lru_append(g, b);
                }
                buff_maybe_open(b);
                return;
            }
        } else if (!(b->state & BUF_DIRTY)) {
            return;
        }
    }
    // No change may overlap the write: it holds the shared bit (README B3).
    SV_ASSERT((b->state & BUF_LATCH_MASK) != BUF_LATCH_X);
    buff_unqueue_dirty(g, b);
    buff_state_clear(b, BUF_DIRTY);
    b->ref++;
    buff_put(b->state, uint16_t((b->state & ~BUF_LATCH_MASK) | BUF_LATCH_S | BUF_WRITING));
    buff_maybe_open(b);  // readers may go on pinning while it is written
    pthread_mutex_unlock(&g->mutex);
    write_buff(b, false);
    pthread_mutex_lock(&g->mutex);
}

// Retries the group's failed writes once each, at most `most` of them from the oldest
// (mutex held).
void retry_failed(BuffGrp* g, const char* who, int most = INT32_MAX) {
    for (int n = std::min(g->fail_num, most); n > 0 && !blist_empty(&g->fail_queue); n--)
        write_step(g, BUF_OF(g->fail_queue.next, dirty_link), who);
}

// The longest run a batch holds: 2 MiB of 8 KB blocks. A claimed block stays readable; a
// change to it waits until its batch is written.
constexpr size_t FLUSH_BATCH = 256;

// Whether block (space, blk) continues the run the batch holds. A batch is one run of
// adjacent blocks, written as soon as the next claim would not extend it: a claimed block
// is held only through its own run's redo flush and write, never through other runs'
// (hot blocks, claimed among hundreds of others, held their updaters for whole seconds).
bool extends_run(const std::vector<Buffer*>& batch, uint32_t space, uint32_t blk) {
    if (batch.empty()) return true;
    const Buffer* last = batch.back();
    return batch.size() < FLUSH_BATCH && last->space_id == space && last->blk_sn + 1 == blk;
}

// Claims b (group mutex held, b folded, dirty, not latched exclusively, no large block)
// for a batch: off the dirty list, one more pin and the shared latch bit.
void claim_for_batch(BuffGrp* g, Buffer* b, std::vector<Buffer*>& batch) {
    buff_unqueue_dirty(g, b);
    buff_state_clear(b, BUF_DIRTY);
    b->ref++;
    buff_put(b->state, uint16_t((b->state & ~BUF_LATCH_MASK) | BUF_LATCH_S | BUF_WRITING));
    buff_maybe_open(b);  // readers may go on pinning while it is written
    note_batch_claim();
    batch.push_back(b);
}

// Whether a flush up to t (all: everything) takes a block dirty since dirty_time (signed
// difference, so the wrap of the clock does not matter).
inline bool due(bool all, uint32_t t, uint32_t dirty_time) { return all || int32_t(dirty_time - t) <= 0; }

// The dirty blocks of every group (those due), in file order: adjacent blocks of a file
// lie in different groups, so a walk group by group would rarely find them together.
std::vector<uint64_t> dirty_in_file_order(bool all, uint32_t t) {
    std::vector<uint64_t> keys;
    for (int i = 0; i < buff_grp_num; i++) {
        BuffGrp* g = &buff_grps[i];
        MutexGuard guard(&g->mutex);
        keys.reserve(keys.size() + size_t(g->dirty_num));
        for (BLink* l = g->dirty_queue.next; l != &g->dirty_queue; l = l->next) {
            Buffer* b = BUF_OF(l, dirty_link);
            if (!due(all, t, b->dirty_time)) break;
            if (!b->is_lbuff) keys.push_back(uint64_t(b->space_id) << 32 | b->blk_sn);
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Writes every group's dirty list; with `all` false only what became dirty at or before
// t. Blocks are claimed in batches and written by write_buff_batch, adjacent ones
// together, rather than one write (and, on a write-through file, one flush) each. The
// first pass claims in file order so that runs form; it passes over what it cannot claim
// at once. The second walks each group's lists, oldest first, as a single flush does,
// and takes the rest: failed writes to retry, blocks held exclusively, large blocks and
// what became due meanwhile. A block held exclusively is waited for only with no claim
// held: its holder may be waiting for a claimed block.
void flush_groups_batched(bool all, uint32_t t, const char* who) {
    std::vector<Buffer*> batch;
    batch.reserve(FLUSH_BATCH);
    auto drain = [&batch] {
        if (batch.empty()) return;
        write_buff_batch(batch.data(), int(batch.size()));
        batch.clear();
    };
    // Only what had failed before this flush is retried by it (a write failed here is
    // not tried again at once; failures join their list at its end).
    std::vector<int> failed_before(size_t(buff_grp_num), 0);
    for (int i = 0; i < buff_grp_num; i++) {
        MutexGuard guard(&buff_grps[i].mutex);
        failed_before[size_t(i)] = buff_grps[i].fail_num;
    }
    std::vector<uint64_t> keys;
    if (!test_buff_flush_by_group) keys = dirty_in_file_order(all, t);
    for (uint64_t key : keys) {
        const uint32_t space = uint32_t(key >> 32), blk = uint32_t(key);
        if (!extends_run(batch, space, blk)) drain();
        const uint32_t h = buff_key(space, blk);
        BuffGrp* g = buff_grp_of(h);
        MutexGuard guard(&g->mutex);
        Buffer* b = buff_find(buff_bucket_of(g, h), space, blk);
        if (!b || !(b->state & BUF_DIRTY) || (b->state & BUF_WB_FAILED) || b->is_lbuff || !due(all, t, b->dirty_time))
            continue;
        buff_fold(b);
        if ((b->state & BUF_LATCH_MASK) == BUF_LATCH_X) continue;
        claim_for_batch(g, b, batch);
    }
    drain();
    for (int i = 0; i < buff_grp_num; i++) {
        BuffGrp* g = &buff_grps[i];
        pthread_mutex_lock(&g->mutex);
        if (g->fail_num > 0 && !batch.empty()) {
            // a retry may wait for an exclusive holder: no claim is held then
            pthread_mutex_unlock(&g->mutex);
            drain();
            pthread_mutex_lock(&g->mutex);
        }
        retry_failed(g, who, failed_before[size_t(i)]);
        while (!blist_empty(&g->dirty_queue)) {
            Buffer* b = BUF_OF(g->dirty_queue.next, dirty_link);
            if (!due(all, t, b->dirty_time)) break;
            buff_fold(b);
            if ((b->state & BUF_LATCH_MASK) == BUF_LATCH_X || b->is_lbuff ||
                !extends_run(batch, b->space_id, b->blk_sn)) {
                if (!batch.empty()) {
                    pthread_mutex_unlock(&g->mutex);
                    drain();
                    pthread_mutex_lock(&g->mutex);
                    continue;  // the list may have changed meanwhile
                }
                if ((b->state & BUF_LATCH_MASK) == BUF_LATCH_X || b->is_lbuff) {
                    write_step(g, b, who);
                    continue;
                }
            }
            claim_for_batch(g, b, batch);
        }
        pthread_mutex_unlock(&g->mutex);
    }
    drain();
}

// Writes the dirty cached blocks [first, first + n) of a space.
void flush_range(int space, int64_t first, int64_t n, const char* who) {
    for (int64_t blk = first; blk < first + n; blk++) {
        uint32_t key = buff_key(uint32_t(space), uint32_t(blk));
        BuffGrp* g = buff_grp_of(key);
        pthread_mutex_lock(&g->mutex);
        Buffer* b = buff_find(buff_bucket_of(g, key), uint32_t(space), uint32_t(blk));
        // A write already in hand (claimed by another flush, or handed to the write-back
        // and not yet listed as a request) is waited for: the caller counts the block on
        // disk once this returns, and wait_wb_finish does not see such a write yet.
        while (b && !(b->state & BUF_DIRTY) && (b->state & (BUF_WRITING | BUF_WRITE_DROP))) {
            pthread_mutex_unlock(&g->mutex);
            sleep_us(200);
            pthread_mutex_lock(&g->mutex);
            b = buff_find(buff_bucket_of(g, key), uint32_t(space), uint32_t(blk));
        }
        if (b && b->block && (b->state & BUF_DIRTY)) write_step(g, b, who);
        pthread_mutex_unlock(&g->mutex);
    }
}

int blocks_per_chunk() { return g_chunk_size / g_blk_size; }

// Claims block (space, blk) for batch when it is dirty, or writes it at once when it is
// held exclusively or its last write failed (with no claim held: its holder may wait for
// a claimed block); a write of it already in hand is waited for, as in flush_range.
void claim_or_write(uint32_t space, uint32_t blk, std::vector<Buffer*>& batch, void (*drain)(std::vector<Buffer*>&),
                    const char* who) {
    const uint32_t key = buff_key(space, blk);
    BuffGrp* g = buff_grp_of(key);
    MutexGuard guard(&g->mutex);
    for (;;) {
        Buffer* b = buff_find(buff_bucket_of(g, key), space, blk);
        if (!b || !b->block || b->is_lbuff) return;
        if (!(b->state & BUF_DIRTY)) {
            if (!(b->state & (BUF_WRITING | BUF_WRITE_DROP))) return;
            guard.unlock();
            sleep_us(200);
            guard.relock();
            continue;
        }
        buff_fold(b);
        const bool claimable = (b->state & BUF_LATCH_MASK) != BUF_LATCH_X && !(b->state & BUF_WB_FAILED);
        if (claimable && extends_run(batch, space, blk)) {
            claim_for_batch(g, b, batch);
            return;
        }
        if (!batch.empty()) {
            guard.unlock();
            drain(batch);
            guard.relock();
            continue;  // looked up again: it may have been written meanwhile
        }
        write_step(g, b, who);
        return;
    }
}

// Syncs every file of a space; false when one failed (noted for later flushes).
bool sync_space_files(Tablespace* ts) {
    bool ok = true;
    for (DataFile* f = ts->files; f; f = f->next) {
        if (buff_io_ops->fdatasync(f->fd) != 0) {
            note_data_sync_failure(f->path, errno);
            ok = false;
        }
    }
    return ok;
}

// Buffers an eviction pass takes at most in one hold of its group's mutex.
constexpr int EVICT_PASS_TAKE = 10;

// The dirty victims the memory maintainer took in one or more eviction passes of a group
// and has not yet written. They are written together, once a further pass might not fit
// (their copies reach the double-write area with one synchronous write, up to
// DW_MAX_PIECES of them and no more than the write-back requests) or the group's eviction
// ends: a write of the area for every ten victims bounded how fast a pool full of dirty
// blocks gave any back, and sessions queued for free blocks while the maintainer waited
// for the disk. Until they are requests (a redo flush or the area may hold them up) the
// victims are neither dirty nor listed, so a write-back hand is open from before the first
// is taken to the end of their writes: a flush waits for them.
struct EvictWrites {
    std::optional<WbHand> hand;
    Buffer* bufs[DW_MAX_PIECES];
    int n = 0;
    void open() {
        if (!hand) hand.emplace();
    }
    // Only as many as the write-back requests free at once go in one area write, so a
    // group never waits with its later victims latched for the first part's writes.
    bool full() const { return n + EVICT_PASS_TAKE > std::min(DW_MAX_PIECES, int(g_max_wb_num)); }
    // held: as write_buffs.
    void write(std::atomic<int>* held = nullptr) {
        if (test_buff_evict_one_by_one) {
            for (int i = 0; i < n; i++) write_buffs(&bufs[i], 1, held);
        } else if (n > 0) {
            write_buffs(bufs, n, held);
        }
        n = 0;
        hand.reset();
    }
};

// One eviction pass of the memory maintainer over the LRU ring (at most EVICT_PASS_TAKE
// buffers, one turn of the clock): clean victims are dropped, dirty ones taken for w's
// writes (w open, not full). Buffers whose last write failed are passed over.
int evict_take(BuffGrp* g, EvictWrites& w) {
    SV_ASSERT(w.hand && !w.full());
    WakeList wake;
    int taken = 0, lists = 0;
    MutexGuard guard(&g->mutex);
    int budget = g->lru_num + BUF_LRU_LISTS;
    while (taken < EVICT_PASS_TAKE && lists < BUF_LRU_LISTS - 1 && budget-- > 0) {
        BLink* L = &g->lru_queue[g->lru_clock];
        if (blist_empty(L)) {
            buff_put(g->lru_clock, (g->lru_clock + 1) % BUF_LRU_LISTS);
            lists++;
            continue;
        }
        Buffer* b = BUF_OF(L->next, lru_link);
        buff_fold(b);
        buff_lru_remove(g, b);
        // Pinned, or waited for (a release that woke waiters to try again may leave the
        // latch free with later ones still queued): the next release relists it.
        if ((b->ref > 0 || !blist_empty(&b->waiters)) && !(b->state & (BUF_WRITING | BUF_WRITE_DROP))) continue;
        if (b->state & BUF_WB_FAILED) {
            // Kept until a write succeeds; it goes round once more rather than spinning here.
            buff_lru_move(g, b, (g->lru_clock + BUF_LRU_LISTS / 2) % BUF_LRU_LISTS);
            continue;
        }
        taken++;
        if (b->state & (BUF_WRITING | BUF_WRITE_DROP)) {
            buff_put(b->state, uint16_t((b->state & ~BUF_WRITING) | BUF_WRITE_DROP));
        } else if (b->state & BUF_DIRTY) {
            buff_unqueue_dirty(g, b);
            buff_state_clear(b, BUF_DIRTY);
            b->ref++;
            buff_put(b->state, uint16_t((b->state & ~BUF_LATCH_MASK) | BUF_LATCH_S | BUF_WRITE_DROP));
            w.bufs[w.n++] = b;
        } else {
            buff_drop(g, b, wake);
        }
    }
    guard.unlock();
    wake.post();
    return taken;
}

// One pass with its own writes (the tests' single pass).
int evict_pass(BuffGrp* g) {
    EvictWrites w;
    w.open();
    int taken = evict_take(g, w);
    w.write();
    return taken;
}

// The memory maintainer's eviction of group g while more_wanted(g) holds: passes until
// one takes nothing, their dirty victims written together as EvictWrites says. The
// buffers taken.
template <class MoreWanted>
int evict_group(BuffGrp* g, MoreWanted more_wanted) {
    EvictWrites w;
    int work = 0;
    while (more_wanted(g)) {
        w.open();
        int taken = evict_take(g, w);
        work += taken;
        if (w.full()) w.write();
        if (taken == 0) break;
    }
    w.write();
    return work;
}

// Buffers from the eviction hand on that the buffer maintainer keeps clean beyond the
// group's low-water mark: more than one refill of the memory maintainer takes (it evicts up
// to min_free_num + 128 free). Their writes then run on this thread ahead of demand, and
// eviction drops them at once: when the memory maintainer wrote its dirty victims itself, a
// burst of misses outran its synchronous copies to the double-write area and sessions waited
// up to a tenth of a second for a free block while it served other groups.
constexpr int CLEAN_AHEAD_SLACK = 256;
// A group that binds blocks is looked at ahead of its hand once it has bound this many
// since the last look, or this long after it (a look walks the whole span).
constexpr uint32_t CLEAN_AHEAD_STEP = 16;
constexpr int64_t CLEAN_AHEAD_MS = 100;

// The write-back requests of clean-ahead writes not yet ended. They stay below the
// requests less one eviction pass's, so the memory maintainer always finds requests for
// its own victims: when the cleaner could hold them all, a victim's write queued behind
// writes of blocks nobody needed yet.
std::atomic<int> clean_in_flight{0};

int clean_ahead_span(const BuffGrp* g) { return g->min_free_num + CLEAN_AHEAD_SLACK; }

std::atomic<uint64_t> clean_walks{0};  // walks of a span so far (the tests' count)

// Claims for w's writes (w open) up to `room` dirty buffers among the first
// clean_ahead_span(g) from the eviction hand, in the order eviction takes them, as a flush
// claims: off the dirty list, one more pin, the shared bit and BUF_WRITING, so they stay
// cached and on their lists and come back clean. Passed over: buffers latched exclusively,
// writes in flight, failed writes (retried once a second) and large blocks. With `may_skip`,
// no walk is made when the last one claimed nothing, the hand has not moved since and that
// walk is younger than CLEAN_AHEAD_MS: in a full pool the span is looked at every few binds,
// and a clean span then cost a walk of hundreds of descriptors under the mutex each time (a
// buffer passed over as latched and released dirty meanwhile waits for the hand or the time).
int clean_ahead_take(BuffGrp* g, EvictWrites& w, int room, bool may_skip) {
    MutexGuard guard(&g->mutex);
    const int64_t now = mono_ms();
    const BLink* head = g->lru_queue[g->lru_clock].next;
    g->clean_look = g->bind_num;
    if (may_skip && g->clean_taken == 0 && g->clean_clock == g->lru_clock && g->clean_head == head &&
        now - g->clean_look_ms < CLEAN_AHEAD_MS)
        return 0;
    g->clean_look_ms = now;
    g->clean_clock = g->lru_clock;
    g->clean_head = head;
    clean_walks.fetch_add(1, std::memory_order_relaxed);
    const int span = clean_ahead_span(g);
    int seen = 0, taken = 0;
    for (int k = 0; k < BUF_LRU_LISTS && seen < span && taken < room; k++) {
        BLink* L = &g->lru_queue[(g->lru_clock + k) % BUF_LRU_LISTS];
        for (BLink* l = L->next; l != L && seen < span && taken < room; l = l->next) {
            seen++;
            Buffer* b = BUF_OF(l, lru_link);
            const uint16_t st = b->state;
            if ((st & (BUF_DIRTY | BUF_WRITING | BUF_WRITE_DROP | BUF_WB_FAILED)) != BUF_DIRTY || b->is_lbuff ||
                (st & BUF_LATCH_MASK) == BUF_LATCH_X)
                continue;
            buff_fold(b);
            SV_ASSERT((b->state & BUF_LATCH_MASK) != BUF_LATCH_X);  // an exclusive latch closes the shared path
            buff_unqueue_dirty(g, b);
            buff_state_clear(b, BUF_DIRTY);
            b->ref++;
            buff_put(b->state, uint16_t((b->state & ~BUF_LATCH_MASK) | BUF_LATCH_S | BUF_WRITING));
            buff_maybe_open(b);  // readers may go on pinning while it is written
            w.bufs[w.n++] = b;
            taken++;
        }
    }
    g->clean_taken = taken;
    return taken;
}

// The buffer maintainer's look ahead of group g's eviction hand (force: whatever the
// group's state): once the group is near eviction and has bound a few blocks since the last
// look, writes the dirty buffers of the span in area-sized groups. The buffers written.
int clean_ahead(BuffGrp* g, bool force) {
    if (!force) {
        if (buff_peek(g->free_num) >= clean_ahead_span(g)) {
            g->clean_more = false;
            return 0;
        }
        const uint32_t bound = buff_peek(g->bind_num) - buff_peek(g->clean_look);
        if (!g->clean_more &&
            (bound == 0 || (bound < CLEAN_AHEAD_STEP && mono_ms() - g->clean_look_ms < CLEAN_AHEAD_MS)))
            return 0;
    }
    // One area write holds no more than the memory maintainer's own may (EvictWrites::full).
    const int per_write = std::max(1, std::min(DW_MAX_PIECES, int(g_max_wb_num)) - EVICT_PASS_TAKE);
    const int most = std::max(1, int(g_max_wb_num) - EVICT_PASS_TAKE);
    // A look writes about one span at most: a hand that slid as fast as this thread wrote
    // kept it in one group while the others' age-limit writes, the retry of failed writes
    // and the stop waited.
    const int rounds = std::max(1, clean_ahead_span(g) / per_write);
    EvictWrites w;
    int done = 0;
    g->clean_more = true;  // unless a walk finds the span clean below
    for (int round = 0; round < rounds; round++) {
        const int room = std::min(per_write, most - clean_in_flight.load(std::memory_order_relaxed));
        if (room <= 0) break;  // the next look goes on once some of them have ended
        w.open();  // before anything is claimed: a flush waits for what is in hand
        const int taken = clean_ahead_take(g, w, room, !force && round == 0);
        w.write(&clean_in_flight);
        done += taken;
        if (taken < room) {
            g->clean_more = false;
            break;
        }
    }
    return done;
}

void final_flush() {
    for (int i = 0; i < buff_grp_num; i++) {
        BuffGrp* g = &buff_grps[i];
        pthread_mutex_lock(&g->mutex);
        for (BLink* q : {&g->fail_queue, &g->dirty_queue}) {
            int n = q == &g->fail_queue ? g->fail_num : g->dirty_num;
            while (n-- > 0 && !blist_empty(q)) {
                Buffer* b = BUF_OF(q->next, dirty_link);
                if ((b->state & BUF_LATCH_MASK) == BUF_LATCH_X) {
                    // Nobody should hold a latch this late; never write a page mid-change.
                    reg_sys_trace("buff_maint_daem", "latched at stop space_id:%d,blk_sn:%d", int(b->space_id),
                                  int(b->blk_sn));
                    blink_unlink(&b->dirty_link);
                    blist_append(q, &b->dirty_link);
                    continue;
                }
                write_step(g, b, "buff_maint_daem");
            }
        }
        pthread_mutex_unlock(&g->mutex);
    }
    bool ok = wait_wb_finish();
    if (!buff_io_ops->flush_all_spaces()) ok = false;
    int blocks, free, dirty, lru;
    get_buffer_info(blocks, free, dirty, lru);
    if (!ok || dirty > 0)
        reg_sys_trace("buff_maint_daem", "%d dirty buffers could not be written or synced at stop", dirty);
}

}  // namespace

bool test_buff_flush_by_group = false;
bool test_buff_evict_one_by_one = false;

bool flush_buffs(uint32_t t) {
    uint64_t seq = wb_fail_seq.load();
    flush_groups_batched(false, t, "flush_buffs");
    bool ok = wait_wb_finish();
    // A block written but not synced is not on disk: a failed sync fails the flush.
    if (!buff_io_ops->flush_all_spaces()) ok = false;
    return ok && wb_fail_seq.load() == seq;
}

bool flush_all_buffs_ok() {
    uint64_t seq = wb_fail_seq.load();
    flush_groups_batched(true, 0, "flush_all_buffs");
    bool ok = wait_wb_finish();
    if (!buff_io_ops->flush_all_spaces()) ok = false;
    return ok && wb_fail_seq.load() == seq;
}

void flush_all_buffs() {
    if (!flush_all_buffs_ok()) reg_sys_trace("flush_all_buffs", "some dirty buffers could not be written");
}

bool flush_space_buffs(Tablespace* ts) {
    uint64_t seq = wb_fail_seq.load();
    flush_range(ts->id, 0, int64_t(blocks_per_chunk()) * ts->total_chunks, "flush_space_buffs");
    bool ok = wait_wb_finish();
    if (!sync_space_files(ts)) ok = false;
    return ok && !data_sync_failed() && wb_fail_seq.load() == seq;
}

bool flush_chunk_buffs(int space, int chunk) {
    uint64_t seq = wb_fail_seq.load();
    int cpb = blocks_per_chunk();
    flush_range(space, int64_t(chunk) * cpb, cpb, "flush_store_buffs");
    bool ok = wait_wb_finish();
    // Written through the files' write-back descriptors: on disk only once synced.
    if (space >= 0 && space < MAX_SPACE_NUM && all_spaces[space] && !sync_space_files(all_spaces[space])) ok = false;
    return ok && !data_sync_failed() && wb_fail_seq.load() == seq;
}

bool flush_chunk_list_buffs(const uint64_t* chunks, int n) {
    uint64_t seq = wb_fail_seq.load();
    std::vector<uint64_t> list(chunks, chunks + n);
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    std::vector<Buffer*> batch;
    batch.reserve(FLUSH_BATCH);
    auto drain = [](std::vector<Buffer*>& b) {
        if (b.empty()) return;
        write_buff_batch(b.data(), int(b.size()));
        b.clear();
    };
    const uint32_t cpb = uint32_t(blocks_per_chunk());
    std::vector<int> spaces;
    for (uint64_t c : list) {
        const uint32_t space = uint32_t(c >> 32), first = uint32_t(c) * cpb;
        if (spaces.empty() || spaces.back() != int(space)) spaces.push_back(int(space));
        for (uint32_t blk = first; blk < first + cpb; blk++) {
            claim_or_write(space, blk, batch, drain, "flush_chunk_list_buffs");
            if (batch.size() >= FLUSH_BATCH) drain(batch);
        }
    }
    drain(batch);
    bool ok = wait_wb_finish();
    for (int space : spaces)
        if (space >= 0 && space < MAX_SPACE_NUM && all_spaces[space] && !sync_space_files(all_spaces[space]))
            ok = false;
    return ok && !data_sync_failed() && wb_fail_seq.load() == seq;
}

void yield_buff(int space, int blk) {
    uint32_t key = buff_key(uint32_t(space), uint32_t(blk));
    BuffGrp* g = buff_grp_of(key);
    WakeList wake;
    MutexGuard guard(&g->mutex);
    Buffer* b = buff_find(buff_bucket_of(g, key), uint32_t(space), uint32_t(blk));
    if (b) {
        buff_fold(b);
        buff_lru_remove(g, b);
        while (b->state & (BUF_WRITING | BUF_WRITE_DROP)) {
            buff_wait_shared(g, b);  // granted when the write has ended
            if (b->ref == 0) buff_state_clear(b, BUF_LATCH_MASK);
            buff_lru_remove(g, b);
        }
        if (b->state & BUF_DIRTY) {
            buff_unqueue_dirty(g, b);
            buff_state_clear(b, BUF_DIRTY);
        }
        // Requests still queued look the block up again rather than sleep on a buffer
        // that is gone.
        buff_retry_waiters(b, wake);
        buff_drop(g, b, wake);
    }
    guard.unlock();
    wake.post();
}

static void clr_dirty_locked(BuffGrp* g, Buffer* b) {
    if ((b->state & BUF_DIRTY) && !(b->state & (BUF_WRITING | BUF_WRITE_DROP))) {
        buff_unqueue_dirty(g, b);
        buff_state_clear(b, BUF_DIRTY);
    }
}

void clr_buff_dirty(int space, int blk) {
    uint32_t key = buff_key(uint32_t(space), uint32_t(blk));
    BuffGrp* g = buff_grp_of(key);
    MutexGuard guard(&g->mutex);
    Buffer* b = buff_find(buff_bucket_of(g, key), uint32_t(space), uint32_t(blk));
    if (b) clr_dirty_locked(g, b);
}

void clr_buff_dirty(Buffer* buf) {
    BuffGrp* g = buff_grp_of(buf);
    MutexGuard guard(&g->mutex);
    clr_dirty_locked(g, buf);
}

void clr_undo_buff(int& space, int& blk) {
    uint32_t key = buff_key(uint32_t(space), uint32_t(blk));
    BuffGrp* g = buff_grp_of(key);
    BLink* bucket = buff_bucket_of(g, key);
    WakeList wake;
    MutexGuard guard(&g->mutex);
    Buffer* b = buff_find(bucket, uint32_t(space), uint32_t(blk));
    if (b && b->block) {
        clr_dirty_locked(g, b);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(b->block);
        space = int(get_u32le(p + 24));
        blk = int(get_u32le(p + 28));
        return;
    }
    b = alloc_free_buff(g, bucket, uint32_t(space), uint32_t(blk));
    buff_state_set(b, BUF_LATCH_X);
    b->ref = 1;
    guard.unlock();
    bool ok = read_buff(b, true);
    guard.relock();
    b->ref = 0;
    buff_state_clear(b, BUF_LATCH_MASK);
    if (ok) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(b->block);
        space = int(get_u32le(p + 24));
        blk = int(get_u32le(p + 28));
        if (blist_empty(&b->waiters)) buff_drop(g, b, wake);
        else buff_grant(g, b, wake);
    } else {
        buff_fail_read(g, b, wake);
    }
    buff_wake_maint(g);
    guard.unlock();
    wake.post();
}

void* shrink_buff_mem() {
    if (buff_grp_num == 0) return nullptr;
    BuffGrp* g = &buff_grps[0];
    for (int i = 1; i < buff_grp_num; i++)
        if (buff_peek(buff_grps[i].blk_num) > buff_peek(g->blk_num)) g = &buff_grps[i];
    MutexGuard guard(&g->mutex);
    if (g->blk_num <= g->base_blk_num) {
        return nullptr;
    }
    void* blk = buff_take_block(g);
    if (blk) {
        buff_wake_maint(g);
    } else {
        BuffWaiter w{};
        if (maint_sleeping.load()) sem_post(&maint_sema);
        buff_wait(g, &g->blk_waiters, &w, 3, 0);
        blk = w.handed;
    }
    buff_put(g->blk_num, g->blk_num - 1);
    guard.unlock();
    return blk;
}

void load_chunk_buffs(int space, int chunk, int hot_blk, int store_no) {
    const int cpb = blocks_per_chunk();
    const int piece_bytes = 1 << 20;
    const int bpp = piece_bytes / g_blk_size;
    int64_t pieces = (int64_t(g_blk_size) * (hot_blk + 1) + piece_bytes - 1) / piece_bytes;
    MemCtx* mem = curr_mem();
    auto* area = static_cast<uint8_t*>(mc_alloc(mem, size_t(piece_bytes)));
    auto** bufs = static_cast<Buffer**>(mc_alloc0(mem, sizeof(Buffer*) * size_t(bpp)));
    for (int64_t p = 0; p < pieces; p++) {
        int first = int(p) * bpp;
        if (first >= cpb) break;
        int n = bpp < cpb - first ? bpp : cpb - first;
        int base = chunk * cpb + first;
        int miss = -1;
        for (int j = 0; j < n; j++) {
            bufs[j] = nullptr;
            uint32_t key = buff_key(uint32_t(space), uint32_t(base + j));
            BuffGrp* g = buff_grp_of(key);
            BLink* bucket = buff_bucket_of(g, key);
            MutexGuard guard(&g->mutex);
            Buffer* b = buff_find(bucket, uint32_t(space), uint32_t(base + j));
            if (b) {
                if (b->state & BUF_ON_LRU) {
                    buff_lru_move(g, b, (g->lru_clock + 28) % BUF_LRU_LISTS);
                    buff_put(b->priority, 1);
                }
            } else {
                b = alloc_free_buff(g, bucket, uint32_t(space), uint32_t(base + j));
                buff_state_set(b, BUF_LATCH_X);
                b->ref = 1;
                bufs[j] = b;
                if (miss < 0) miss = j;
            }
        }
        if (miss < 0) continue;
        bool ok = buff_io_ops->read_blk(space, base + miss, area, (n - miss) * g_blk_size);
        int bad = -1;
        for (int j = miss; j < n; j++) {
            Buffer* b = bufs[j];
            if (!b) continue;
            bool good = ok;
            if (good) {
                memcpy(b->block, area + size_t(j - miss) * size_t(g_blk_size), size_t(g_blk_size));
                if (blk_encry_id(b->block) != 0)
                    good = buff_io_ops->decrypt_blk && buff_io_ops->decrypt_blk(b->block, g_blk_size, space, base + j);
            }
            if (good) {
                nochk_unlock_buff(b, 3);
                continue;
            }
            // Not loaded: drop the buffer as a failed read does, so that nobody waits on it.
            if (bad < 0) bad = j;
            BuffGrp* g = buff_grp_of(buff_key(uint32_t(space), uint32_t(base + j)));
            WakeList wake;
            MutexGuard guard(&g->mutex);
            buff_fail_read(g, b, wake);
            guard.unlock();
            wake.post();
        }
        if (bad >= 0) {
            mc_free(area);
            mc_free(bufs);
            report_store_error(0, store_no, 329);
            om_raise(ERR_LVL_SYSEX, ERR_BLK_ERROR, my_node_id, store_no, first + bad);
        }
    }
    mc_free(area);
    mc_free(bufs);
}

// --- maintenance threads

void buff_mem_maintd() {
    Thd* thd = _curr_thd;
    maintd_running = true;
    int prev_work = 1;
    for (;;) {
        if (b_kill_maintd.load() && prev_work == 0) break;
        if (thd) {
            thd->loop_count++;
            thd->wait_state = 1;
            thd->awaited = 0;
        }
        int work = 0;
        for (int i = 0; i < buff_grp_num; i++) {
            BuffGrp* g = &buff_grps[i];
            buff_touch_ahead(g);
            int threshold = g->min_free_num >= 257 ? g->min_free_num - 128 : 128;
            if (buff_peek(g->free_num) >= threshold) continue;
            while (buff_peek(g->free_num) <= g->min_free_num + 127) {
                int got = 0;
                if (g_share_sga) {
                    for (int k = 0; k < 10; k++) {
                        SGABlk* s = borrow_sga_blk();
                        if (!s) break;
                        WakeList wake;
                        MutexGuard guard(&g->mutex);
                        buff_put(g->blk_num, g->blk_num + 1);
                        buff_give_block(g, s, wake);
                        guard.unlock();
                        wake.post();
                        got++;
                    }
                }
                if (got) {
                    work += got;
                    continue;
                }
                // Once a burst got nothing: evict until enough is free (below the loop's
                // bound) or a pass takes nothing.
                work += evict_group(g, [](BuffGrp* x) { return buff_peek(x->free_num) <= x->min_free_num + 127; });
                break;
            }
        }
        prev_work = work;
        if (work) continue;
        maint_sleeping = true;
        if (thd) thd->wait_state = 0;
        buff_sem_wait_ms(&maint_sema, 1);
        maint_sleeping = false;
    }
    maintd_running = false;
    b_maintd_stoped = true;
}

void buff_maint_daem() {
    Thd* thd = _curr_thd;
    buffd_running = true;
    const uint32_t limit = uint32_t(g_chkpt_delay) * 60000u - 30000u;
    for (;;) {
        if (b_kill_buffd.load()) {
            final_flush();
            break;
        }
        uint32_t now = sys_clock;
        if (thd) {
            thd->loop_count++;
            thd->wait_state = 1;
            thd->awaited = 0;
        }
        int n = 0;
        bool cut_short = false;
        // Failed writes are retried once a second, not in a tight loop.
        bool retry = now - last_fail_retry >= 1000;
        if (retry) last_fail_retry = now;
        for (int i = 0; i < buff_grp_num; i++) {
            BuffGrp* g = &buff_grps[i];
            pthread_mutex_lock(&g->mutex);
            if (retry && g->fail_num) retry_failed(g, "buff_maint_daem");
            while (!blist_empty(&g->dirty_queue)) {
                Buffer* b = BUF_OF(g->dirty_queue.next, dirty_link);
                if (!(now >= b->dirty_time && now - b->dirty_time > limit)) break;
                write_step(g, b, "buff_maint_daem");
                n++;
            }
            pthread_mutex_unlock(&g->mutex);
            n += clean_ahead(g, false);
            cut_short = cut_short || g->clean_more;
        }
        if (n) continue;
        if (thd) thd->wait_state = 0;
        // A look cut short goes on as soon as some of its writes have ended.
        sleep_ms(cut_short ? 1 : 10);
    }
    buffd_running = false;
    b_buffd_stoped = true;
}

void stop_buff_thds() {
    b_kill_buffd = true;
    if (buffd_running.load())
        while (!b_buffd_stoped.load()) sleep_ms(10);
    else if (buff_grp_num > 0) final_flush();  // the maintainer never ran: its stop is still a full flush
    b_kill_maintd = true;
    if (maintd_running.load())
        while (!b_maintd_stoped.load()) sleep_ms(10);
}

void test_buff_thds_reset_wb();
void test_buff_thds_reset() {
    b_kill_buffd = b_buffd_stoped = false;
    b_kill_maintd = b_maintd_stoped = false;
    last_fail_retry = 0;
    test_buff_thds_reset_wb();
}

int test_buff_evict_pass(int grp) { return evict_pass(&buff_grps[grp]); }

int test_buff_clean_ahead(int grp, bool force) { return clean_ahead(&buff_grps[grp], force); }

uint64_t test_buff_clean_walks() { return clean_walks.load(); }

int test_buff_evict_group(int grp) {
    return evict_group(&buff_grps[grp], [](BuffGrp*) { return true; });
}
