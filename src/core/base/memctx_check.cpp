// memctx_check.cpp: the BinMem checker and the test views of memctx_test_hooks.h.
// It only reads; a violation is reported, never repaired.
// Design: src/core/base/DESIGN-memory-contexts.md, "Memory contexts" (invariant I10).
#include <unordered_set>

#include "core/base/memctx_int.h"
#include "core/base/memctx_test_hooks.h"

// Two headers lie before the caller's address: MEM_HDR_SIZE bytes, and before those the 8-byte
// block header whose second word is read here.
uint32_t test_mc_block_word(const void* p) { return mb_word(static_cast<const char*>(p) - MEM_HDR_SIZE - MB_HDR); }

const void* test_mc_block_of(const void* p) { return static_cast<const char*>(p) - MEM_HDR_SIZE - MB_HDR; }

// The count goes on past max, so a result above max tells the caller the list was cut short.
// Either array may be null, and max 0 only counts.
int test_mc_bin_blocks(const BinMem* m, int bin, const void** blocks, uint32_t* sizes, int max) {
    const char* head = mb_bin_head(m, bin);
    int count = 0;
    for (const char* b = mb_fwd(head); b != head; b = mb_fwd(b), count++) {
        if (count < max) {
            if (blocks) blocks[count] = b;
            if (sizes) sizes[count] = mb_bytes(mb_word(b));
        }
    }
    return count;
}

// Returns at the first violation. The bins are walked before the chunks because the chunk walk
// looks up each block in the set the bins filled.
const char* test_bin_mem_check(const BinMem* m) {
    constexpr size_t walk_limit = size_t(1) << 26;  // guards against a cycle in a corrupt list
    std::unordered_set<const char*> binned;
    for (int i = 0; i < MEM_BIN_COUNT; i++) {
        const char* head = mb_bin_head(m, i);
        const char* prev = head;
        size_t steps = 0;
        for (const char* b = mb_fwd(head); b != head; prev = b, b = mb_fwd(b)) {
            if (++steps > walk_limit) return "bin list does not end";
            // prev starts as the head itself, so the first block must link back to the head.
            if (mb_back(b) != prev) return "bin back link does not match";
            uint32_t w = mb_word(b);
            if (w & MB_USED) return "block in use found in a bin";
            if (i == 1) return "bin 1 is not empty";
            // Bin 0 is exempt from the size test. By mb_bin_of a free block of 40 bytes belongs in
            // bin 40 >> 3 = 5.
            if (i >= 2 && mem_bin_of(mb_bytes(w)) != i) return "block filed in the wrong size bin";
            if (!binned.insert(b).second) return "block filed twice";
        }
        // In an empty bin prev is still the head, so the head must point back to itself.
        if (mb_back(head) != prev) return "bin head's back link is not its last block";
        // One bit per bin in 64-bit words: bin 70 is bit 6 of word 1.
        bool mapped = (m->bin_map[i >> 6] >> (i & 63)) & 1;
        if (mapped != (steps > 0)) return "bin map disagrees with the bin";
    }
    uint64_t held = 0;
    size_t free_blocks = 0;
    const MemLink* prev_chunk = nullptr;
    size_t steps = 0;
    for (const MemLink* l = m->chunks.first; l; prev_chunk = l, l = ml_next(l)) {
        if (++steps > walk_limit) return "chunk list does not end";
        if (ml_prev(l) != prev_chunk) return "chunk back link does not match";
        if (ml_size(l) != m->chunk_size) return "chunk header size differs from the chunk size";
        held += m->chunk_size;
        // chunk_size covers the blocks alone; the 24-byte link record before them is counted
        // neither in end nor in held.
        const char* b = reinterpret_cast<const char*>(l) + MC_LINK_REC;
        const char* end = b + m->chunk_size;
        if (mb_word(b) & MB_PREV) return "first block of a chunk has a previous-block flag";
        bool prev_free = false;
        for (;;) {
            uint32_t w = mb_word(b);
            uint32_t size = mb_bytes(w);
            // The lower bound also keeps the walk moving, since a size of 0 would loop forever;
            // the upper one keeps the next header read inside the chunk.
            if (size < MB_MIN_BLOCK || b + size > end) return "block size out of its chunk";
            if (!(w & MB_USED)) {
                // Free neighbours must have been merged into one block.
                if (prev_free) return "two free blocks side by side";
                free_blocks++;
                if (!binned.count(b)) return "free block is in no bin";
            } else if (binned.count(b)) {
                return "block in use is in a bin";
            }
            prev_free = !(w & MB_USED);
            if (!(w & MB_NEXT)) {
                if (b + size != end) return "last block does not end its chunk";
                break;
            }
            const char* next = b + size;
            if (next >= end) return "following-block flag on the chunk's last block";
            // The size is stored twice: after a 40-byte block, the next header must have MB_PREV
            // set and 40 as its previous size.
            if (!(mb_word(next) & MB_PREV) || mb_psize(next) != size) return "boundary tags disagree";
            b = next;
        }
    }
    if (m->chunks.last != prev_chunk) return "chunk list's last is not its tail";
    // A sole chunk may be wholly free.
    if (m->chunks.first && m->chunks.first != m->chunks.last) {
        for (const MemLink* l = m->chunks.first; l; l = ml_next(l)) {
            const char* b = reinterpret_cast<const char*>(l) + MC_LINK_REC;
            // Equality with the whole word means no flag is set: one free block without neighbours
            // fills the chunk.
            if (mb_word(b) == m->chunk_size) return "an empty chunk is kept beside others";
        }
    }
    // Every free block was found in the set, so a larger set means a bin links to something no
    // chunk contains.
    if (free_blocks != binned.size()) return "a bin holds a block outside the chunks";
    const MemLink* prev_big = nullptr;
    steps = 0;
    for (const MemLink* l = m->bigs.first; l; prev_big = l, l = ml_next(l)) {
        if (++steps > walk_limit) return "big-block list does not end";
        if (ml_prev(l) != prev_big) return "big-block back link does not match";
        const char* b = reinterpret_cast<const char*>(l) + MC_LINK_REC;
        // The mark is odd while chunk block sizes are multiples of 8, which tells the two kinds
        // apart.
        if (mb_psize(b) != MB_BIG_MARK || mb_word(b) != ml_size(l)) return "big-block header is wrong";
        held += ml_size(l);
    }
    if (m->bigs.last != prev_big) return "big-block list's last is not its tail";
    if (held != m->bytes_held) return "bytes held differ from the chunks and big blocks";
    return nullptr;
}
