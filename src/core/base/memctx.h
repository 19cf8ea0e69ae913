// memctx.h: memory contexts: the binned BinMem, the region LinkMem, and the
// helpers every caller allocates through (mc_alloc, mc_alloc0, mc_realloc, mc_strdup, mc_free).
// Every block handed to a caller is preceded by 8 bytes naming its owning context,
// so it can be freed or resized from its address alone (README I1).
#pragma once
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "core/relaxed_cell.h"

struct MemCtx;
typedef void* (*MemAllocFn)(MemCtx* ctx, size_t n);
typedef void* (*MemReallocFn)(MemCtx* ctx, void* raw, size_t n);
typedef void (*MemFreeFn)(MemCtx* ctx, void* raw);
typedef void (*MemResetFn)(MemCtx* ctx);

// The allocator interface. Every context record begins with these entries, in this order.
// The first three work on raw blocks (no owner header); callers use the mc_ helpers.
struct MemCtx {
    MemAllocFn alloc;       // raw block of at least n bytes, or null
    MemReallocFn realloc;   // resize a raw block (null: allocate); may move; null on failure
    MemFreeFn free;         // give a raw block back
    MemResetFn reset;       // give back everything; the context stays usable (never locks)
    MemResetFn clear;       // give back everything and destroy the mutex; context finished
    MemAllocFn raw_alloc;   // alloc without locking, for a caller holding the mutex
    MemCtx* parent;         // supplier of chunks/blocks; null = process heap
    pthread_mutex_t mutex;  // used only by the locking variants
};

// Links of chunks, big blocks and LinkMem blocks (24 bytes with the size word).
struct MemLink {
    MemLink* next;
    MemLink* prev;
};
struct MemList {
    MemLink* first;
    MemLink* last;
};

// A bin head is laid out like the start of a free block: header word, back link, forward link.
struct MemBin {
    uint64_t hdr;  // unused; makes heads and free blocks link alike
    void* prev;    // last free block (back link)
    void* next;    // first free block (forward link)
};

constexpr int MEM_BIN_COUNT = 127;
constexpr int MEM_HDR_SIZE = 8;            // owner header before every caller address
constexpr size_t MEM_CHUNK_2M = 2u << 20;  // chunk size of every process-wide context
// CAUTION: above the largest permitted max_malloc_once (4,095 MB), so the heap would
// refuse such a request anyway; the helpers refuse it (ERR_MEM_REQUEST_LIMIT at level 7) before any size arithmetic.
constexpr size_t MEM_MAX_REQUEST = size_t(4096) << 20;

// Binned context with boundary tags; carves blocks out of chunks.
struct BinMem : MemCtx {
    uint32_t chunk_size;         // bytes per chunk (blocks tile it exactly)
    int32_t top_bin;             // bin of the chunk size; the bin search stops there
    uint64_t bytes_held;         // sum of chunk sizes and big-block sizes
    MemList chunks;              // chunks, newest first
    MemList bigs;                // big blocks, newest first
    MemBin bins[MEM_BIN_COUNT];  // 0: split remainders; 1: unused; 2..126 by size class
    uint64_t bin_map[2];         // bit i: bin i may hold blocks (set on filing, cleared when a
                                 // search finds the bin empty); lets the search skip empty bins
    uint64_t limit;              // 0, or the most bytes_held may reach (a task's bound, set by
                                 // its worker); passing it fails the request with ERR_TASK_MEM_LIMIT once
};

// Region context: every block is its own allocation on one list; reset frees them all.
struct LinkMem : MemCtx {
    MemList blocks;  // newest first
};

// Process-wide contexts (locking BinMem, 2 MB chunks, no parent), made by init_mem_mgr.
extern BinMem g_mem_ctx;
extern BinMem cata_mem_ctx;
extern BinMem tran_mem_ctx[4];
#define g_mem (static_cast<MemCtx*>(&g_mem_ctx))
#define cata_mem (static_cast<MemCtx*>(&cata_mem_ctx))
#define tran_mem(i) (static_cast<MemCtx*>(&tran_mem_ctx[(i)]))

void init_mem_mgr();

// Construction. create_* take the record from the parent (or g_mem when parent is null).
void init_bin_mem(BinMem* bin, uint32_t chunk_size, bool locking, MemCtx* parent);
BinMem* create_bin_mem(MemCtx* parent, uint32_t chunk_size, bool locking);
void init_link_mem(LinkMem* link, bool locking, MemCtx* parent);
LinkMem* create_link_mem(MemCtx* parent, bool locking);
// Destroys a context made by create_*: clear, then free the record.
void destroy_mem_ctx(MemCtx* ctx);

// Raw entries (installed in the records; exposed for tests and benchmarks).
void* bin_mem_alloc(MemCtx* ctx, size_t n);
void* bin_mem_alloc_l(MemCtx* ctx, size_t n);
void reset_bin_mem_context(MemCtx* ctx);
void reset_link_mem(MemCtx* ctx);
void clear_link_mem(MemCtx* ctx);

// The bin of a free block of size s, or of a request of rounded size s.
int mem_bin_of(size_t s);

// Process heap: refuse n above max_malloc_once MB (ERR_MEM_REQUEST_LIMIT
// at level 7); retry once; then ERR_MEM_ALLOC at level 9.
void* top_mem_alloc(size_t n);
void* top_mem_realloc(void* p, size_t n);
void top_mem_free(void* p);
extern RelaxedCell<int> g_max_malloc_once;  // MB; setting "max_malloc_once" (SET changes it)

// Raises level 9 with the given number (64 for a failed allocation); does not return.
[[noreturn]] void raise_mem_err(int number);

// The calling thread's current context (its Thd's); g_mem when the thread has no record.
MemCtx* curr_mem();

// --- helpers: every caller allocates through these; they raise ERR_MEM_ALLOC at level 9 and never return null.
// Result blocks belong to ctx (for mc_realloc, to the block's owner).
void* mc_alloc(MemCtx* ctx, size_t n);
void* mc_alloc0(MemCtx* ctx, size_t n);
// Resizes through the owner named in p's header (ctx is used only when p is null).
void* mc_realloc(MemCtx* ctx, void* p, size_t n);
char* mc_strdup(MemCtx* ctx, const char* s);
void mc_free(void* p);
// The context that owns a caller block.
MemCtx* mc_owner(const void* p);
