// memctx_int.h: private layout of the memory contexts (block headers, chunk and link
// records, bins) shared by memctx.cpp and its checker; no other file includes it.
// In the sanitizer build these records are poisoned, so every access goes through the
// accessors below, which are exempt from AddressSanitizer (DESIGN-memory-contexts.md I12).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "core/base/memctx.h"

#if defined(SV_ASAN)
#include <sanitizer/asan_interface.h>
// noinline: an exempt accessor inlined into a checked caller would lose its exemption.
#define MC_NOASAN __attribute__((no_sanitize_address, noinline))
#else
#define MC_NOASAN
#endif
// Small steps of the allocation and free paths, folded into their callers.
#define MC_HOT inline __attribute__((always_inline))

// Block header (inside a chunk): u32 previous size, u32 size | flags; the raw address
// handed out is the header + 8. A free block keeps back and forward links in its first
// 16 data bytes, at the offsets a bin head (MemBin) has them.
constexpr uint32_t MB_PREV = 1;  // a previous block exists in this chunk
constexpr uint32_t MB_NEXT = 2;  // a following block exists in this chunk
constexpr uint32_t MB_USED = 4;  // in use
constexpr uint32_t MB_FLAGS = 7;
constexpr size_t MB_HDR = 8;           // block header
constexpr uint32_t MB_MIN_BLOCK = 24;  // header + two links
constexpr size_t MC_LINK_REC = 24;     // chunk header / big-block link record: next, prev, u32 size
constexpr size_t MC_BIG_OFF = 32;      // raw address of a big block from its allocation
constexpr size_t MC_LINKMEM_HDR = 16;  // LinkMem block: next, prev
constexpr uint32_t MB_BIG_MARK = 1;    // first header word of a big block (odd: no chunk block has it)
constexpr int MB_SMALL_MAX = 503;      // rounded sizes up to this are served from exact bins

static_assert(sizeof(MemBin) == 24, "a bin head is laid out like the start of a free block");
static_assert(sizeof(MemLink) == 16, "link records hold next and prev first");

// Block size for a raw request of n bytes: round_up(n + 16, 8), at least the smallest
// free block so that any block can later hold the two free-list links.
inline size_t mb_size_for(size_t n) {
    size_t size = (n + 16 + 7) & ~size_t(7);
    return size < MB_MIN_BLOCK ? MB_MIN_BLOCK : size;
}

MC_NOASAN inline uint32_t mb_psize(const char* b) { return reinterpret_cast<const uint32_t*>(b)[0]; }
MC_NOASAN inline uint32_t mb_word(const char* b) { return reinterpret_cast<const uint32_t*>(b)[1]; }
MC_NOASAN inline void mb_set_psize(char* b, uint32_t v) { reinterpret_cast<uint32_t*>(b)[0] = v; }
MC_NOASAN inline void mb_set_word(char* b, uint32_t v) { reinterpret_cast<uint32_t*>(b)[1] = v; }
MC_NOASAN inline char* mb_back(const char* b) { return *reinterpret_cast<char* const*>(b + 8); }
MC_NOASAN inline char* mb_fwd(const char* b) { return *reinterpret_cast<char* const*>(b + 16); }
MC_NOASAN inline void mb_set_back(char* b, char* v) { *reinterpret_cast<char**>(b + 8) = v; }
MC_NOASAN inline void mb_set_fwd(char* b, char* v) { *reinterpret_cast<char**>(b + 16) = v; }
inline uint32_t mb_bytes(uint32_t word) { return word & ~MB_FLAGS; }

MC_NOASAN inline MemLink* ml_next(const MemLink* l) { return l->next; }
MC_NOASAN inline MemLink* ml_prev(const MemLink* l) { return l->prev; }
MC_NOASAN inline void ml_set(MemLink* l, MemLink* next, MemLink* prev) {
    l->next = next;
    l->prev = prev;
}
MC_NOASAN inline void ml_set_next(MemLink* l, MemLink* v) { l->next = v; }
MC_NOASAN inline void ml_set_prev(MemLink* l, MemLink* v) { l->prev = v; }
// u32 size word of a chunk header or big-block link record.
MC_NOASAN inline uint32_t ml_size(const MemLink* l) {
    return *reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(l) + 16);
}
MC_NOASAN inline void ml_set_size(MemLink* l, uint32_t v) {
    *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(l) + 16) = v;
}

// Size classes from 512 bytes up, by s >> 6 (every class boundary there is a multiple
// of 64); the last entry serves every larger size (bin 126).
constexpr size_t MB_BIN_TAB_SIZE = 699392 / 64;
struct MbBinTab {
    uint8_t v[MB_BIN_TAB_SIZE];
};
extern const MbBinTab mb_bin_tab;

// Bin of a free block of size s, or of a request of rounded size s (see mem_bin_of).
// Written without branches: whether a merged block is small follows the data.
inline int mb_bin_of(size_t s) {
    size_t g = s >> 6;
    g = g < MB_BIN_TAB_SIZE - 1 ? g : MB_BIN_TAB_SIZE - 1;
    int large = mb_bin_tab.v[g];
    return s < 512 ? (int)(s >> 3) : large;
}

inline char* mb_bin_head(BinMem* m, int i) { return reinterpret_cast<char*>(&m->bins[i]); }
inline const char* mb_bin_head(const BinMem* m, int i) { return reinterpret_cast<const char*>(&m->bins[i]); }
inline bool mb_bin_empty(const BinMem* m, int i) { return m->bins[i].next == &m->bins[i]; }
