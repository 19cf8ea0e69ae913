// test_memctx.cpp: memory contexts: block carving and merging, chunk and big-block
// supply, resizing, the helpers' owner header, failures (64, 65, 569), locking and
// the sanitizer build's poisoning. Design: src/core/base/DESIGN-memory-contexts.md, "Memory contexts".
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/memctx_test_hooks.h"
#include "core/base/thd.h"

#if defined(SV_ASAN)
#include <sanitizer/asan_interface.h>
#define TEST_NOASAN __attribute__((no_sanitize_address, noinline))
#else
#define TEST_NOASAN
#endif

namespace {

constexpr uint32_t kChunk = 4096;
constexpr uint32_t kUsed = 4;

// Headers are poisoned in the sanitizer build; the corruption tests write them here.
TEST_NOASAN void poke_u32(void* a, uint32_t v) { *static_cast<uint32_t*>(a) = v; }
TEST_NOASAN uint32_t peek_u32(const void* a) { return *static_cast<const uint32_t*>(a); }

uint32_t block_size(const void* p) { return test_mc_block_word(p) & ~7u; }

// Caller size whose block is exactly `size` bytes (owner header 8 + block header 8 + 8).
size_t caller_n_for(uint32_t size) { return size - 24; }

// A supplier seam: a parent context that counts what it hands out and can refuse.
struct FakeParent : MemCtx {
    int allocs = 0;
    int frees = 0;
    long live = 0;
    bool refuse = false;
};
void* fp_alloc(MemCtx* c, size_t n) {
    auto* f = static_cast<FakeParent*>(c);
    if (f->refuse) return nullptr;
    f->allocs++;
    f->live++;
    return malloc(n);
}
void* fp_realloc(MemCtx* c, void* p, size_t n) {
    auto* f = static_cast<FakeParent*>(c);
    if (f->refuse) return nullptr;
    if (!p) {
        f->allocs++;
        f->live++;
    }
    return realloc(p, n);
}
void fp_free(MemCtx* c, void* p) {
    auto* f = static_cast<FakeParent*>(c);
    f->frees++;
    f->live--;
    free(p);
}
void fp_reset(MemCtx*) {}

struct Parent {
    FakeParent f;
    Parent() {
        f.alloc = fp_alloc;
        f.realloc = fp_realloc;
        f.free = fp_free;
        f.reset = fp_reset;
        f.clear = fp_reset;
        f.raw_alloc = fp_alloc;
        f.parent = nullptr;
    }
    MemCtx* ctx() { return &f; }
};

// Runs fn and expects it to raise (level, number).
void expect_raise(const std::function<void()>& fn, int level, int number) {
    try {
        fn();
        ADD_FAILURE() << "no error raised, expected " << level << "/" << number;
    } catch (const OMEx& e) {
        EXPECT_EQ(e.level, level);
        EXPECT_EQ(e.number, number);
    }
}

void expect_unlocked(MemCtx* ctx) {
    ASSERT_EQ(pthread_mutex_trylock(&ctx->mutex), 0) << "context mutex left locked";
    pthread_mutex_unlock(&ctx->mutex);
}

void expect_sound(const BinMem& m) {
    const char* why = test_bin_mem_check(&m);
    EXPECT_EQ(why, nullptr) << why;
}

// A bin's blocks as (header address, size).
std::vector<std::pair<const void*, uint32_t>> bin_blocks(const BinMem& m, int bin) {
    const void* blocks[64];
    uint32_t sizes[64];
    int n = test_mc_bin_blocks(&m, bin, blocks, sizes, 64);
    std::vector<std::pair<const void*, uint32_t>> out;
    for (int i = 0; i < n && i < 64; i++) out.emplace_back(blocks[i], sizes[i]);
    return out;
}

struct BinCtx {
    BinMem m;
    explicit BinCtx(uint32_t chunk = kChunk, MemCtx* parent = nullptr, bool locking = false) {
        init_bin_mem(&m, chunk, locking, parent);
    }
    ~BinCtx() { m.clear(&m); }
    MemCtx* ctx() { return &m; }
};

}  // namespace

TEST(MemCtx, SizeClasses) {
    struct Case {
        size_t size;
        int bin;
    } cases[] = {{24, 3},       {504, 63},     {511, 63},     {512, 64},     {2559, 95},
                 {2560, 96},    {10751, 111},  {10752, 112},  {43519, 120},  {43520, 120},
                 {174591, 124}, {174592, 124}, {699391, 126}, {699392, 126}, {MEM_CHUNK_2M, 126}};
    for (const Case& c : cases) EXPECT_EQ(mem_bin_of(c.size), c.bin) << c.size;
    // Every block size up to a 2 MB chunk, against the rule written out.
    for (size_t s = 0; s <= MEM_CHUNK_2M; s += 8) {
        int bin = s < 512      ? (int)(s / 8)
                  : s < 2560   ? (int)(s / 64 + 56)
                  : s < 10752  ? (int)(s / 512 + 91)
                  : s < 43520  ? (int)(s / 4096 + 110)
                  : s < 174592 ? (int)(s / 32768 + 119)
                  : s < 699392 ? (int)(s / 262144 + 124)
                               : 126;
        ASSERT_EQ(mem_bin_of(s), bin) << s;
    }
}

// A block whose rounded size reaches chunk size - 24 is a big block of its own; 8 less
// is carved from a chunk.
TEST(MemCtx, BigBlockThreshold) {
    struct Case {
        uint32_t size;
        bool big;
    } cases[] = {{kChunk - 24, true}, {kChunk - 32, false}};
    for (const Case& c : cases) {
        BinCtx bc;
        char* p = static_cast<char*>(mc_alloc(bc.ctx(), caller_n_for(c.size)));
        memset(p, 0x5A, caller_n_for(c.size));
        EXPECT_EQ(bc.m.bytes_held, c.big ? c.size : kChunk) << c.size;
        EXPECT_EQ(bc.m.chunks.first == nullptr, c.big);
        EXPECT_EQ(bc.m.bigs.first != nullptr, c.big);
        expect_sound(bc.m);
        mc_free(p);
        EXPECT_EQ(bc.m.bytes_held, c.big ? 0u : kChunk);
        expect_sound(bc.m);
    }
}

// A free block of L + 16 serves L whole; one of L + 24 is split, leaving a 24-byte free
// block. Both the small-size path (exact bins, then the larger bins) and the first-fit
// path of larger sizes.
TEST(MemCtx, SmallestSplitRemainder) {
    struct Case {
        uint32_t free_size;  // the one free block in the bins
        uint32_t want;       // rounded size asked for
        bool split;
        int remainder_bin;  // where a 24-byte remainder is filed
    } cases[] = {
        {200, 184, false, -1},
        {200, 176, true, 0},  // found while searching larger bins: remainder to bin 0
        {1000, 984, false, -1},
        {1000, 976, true, 3},  // first fit in its own class: remainder to its size bin
    };
    for (const Case& c : cases) {
        BinCtx bc;
        // a takes free_size, b exactly the rest of the chunk: no other free block remains.
        void* a = mc_alloc(bc.ctx(), caller_n_for(c.free_size));
        void* b = mc_alloc(bc.ctx(), caller_n_for(kChunk - c.free_size));
        ASSERT_EQ(block_size(b), kChunk - c.free_size);
        ASSERT_TRUE(bin_blocks(bc.m, 0).empty());
        mc_free(a);
        ASSERT_EQ(bin_blocks(bc.m, mem_bin_of(c.free_size)).size(), 1u);

        void* p = mc_alloc(bc.ctx(), caller_n_for(c.want));
        EXPECT_EQ(p, a) << c.want;
        uint32_t word = test_mc_block_word(p);
        EXPECT_TRUE(word & kUsed);
        EXPECT_EQ(word & ~7u, c.split ? c.want : c.free_size) << c.want;
        if (c.split) {
            auto rem = bin_blocks(bc.m, c.remainder_bin);
            ASSERT_EQ(rem.size(), 1u) << c.want;
            EXPECT_EQ(rem[0].first, static_cast<const char*>(test_mc_block_of(p)) + c.want);
            EXPECT_EQ(rem[0].second, 24u);
        }
        expect_sound(bc.m);
        mc_free(p);
        mc_free(b);
        EXPECT_EQ(bc.m.bytes_held, kChunk);
        expect_sound(bc.m);
    }
}

// The last chunk is kept when it empties; any other empty chunk goes back at once.
TEST(MemCtx, EmptyChunkGivenBackUnlessLast) {
    Parent parent;
    BinCtx bc(kChunk, parent.ctx());
    void* only = mc_alloc(bc.ctx(), 100);
    mc_free(only);
    EXPECT_EQ(bc.m.bytes_held, kChunk);
    EXPECT_EQ(parent.f.live, 1);

    void* a = mc_alloc(bc.ctx(), kChunk - 200);  // nearly the whole first chunk
    void* b = mc_alloc(bc.ctx(), 500);           // needs a second chunk
    EXPECT_EQ(bc.m.bytes_held, 2ull * kChunk);
    EXPECT_EQ(parent.f.allocs, 2);
    mc_free(b);
    EXPECT_EQ(bc.m.bytes_held, kChunk);
    EXPECT_EQ(parent.f.frees, 1);
    expect_sound(bc.m);
    mc_free(a);
    EXPECT_EQ(bc.m.bytes_held, kChunk);
    EXPECT_EQ(parent.f.frees, 1);
    expect_sound(bc.m);

    bc.m.reset(&bc.m);
    EXPECT_EQ(bc.m.bytes_held, 0u);
    EXPECT_EQ(parent.f.live, 0);
    void* again = mc_alloc(bc.ctx(), 64);  // usable after a reset
    EXPECT_EQ(bc.m.bytes_held, kChunk);
    mc_free(again);
}

// Every helper raises ERR_MEM_ALLOC at level 9 when the supplier gives nothing, for every kind of context,
// and a locking context's mutex is free again afterwards.
TEST(MemCtx, OutOfMemoryRaises64) {
    struct Kind {
        const char* name;
        bool link;
        bool locking;
    } kinds[] = {
        {"bin", false, false}, {"bin locking", false, true}, {"link", true, false}, {"link locking", true, true}};
    std::vector<std::pair<const char*, std::function<void(MemCtx*)>>> helpers = {
        {"mc_alloc", [](MemCtx* c) { mc_alloc(c, 100); }},
        {"mc_alloc0", [](MemCtx* c) { mc_alloc0(c, 100); }},
        {"mc_realloc", [](MemCtx* c) { mc_realloc(c, nullptr, 100); }},
        {"mc_strdup", [](MemCtx* c) { mc_strdup(c, "text"); }},
        {"big block", [](MemCtx* c) { mc_alloc(c, 3 * kChunk); }},
    };
    for (const Kind& k : kinds) {
        Parent parent;
        parent.f.refuse = true;
        BinMem bin;
        LinkMem link;
        MemCtx* ctx;
        if (k.link) {
            init_link_mem(&link, k.locking, parent.ctx());
            ctx = &link;
        } else {
            init_bin_mem(&bin, kChunk, k.locking, parent.ctx());
            ctx = &bin;
        }
        for (auto& [name, fn] : helpers) {
            SCOPED_TRACE(std::string(k.name) + " " + name);
            expect_raise([&] { fn(ctx); }, 9, 64);
            if (k.locking) expect_unlocked(ctx);
        }
        // A resize that cannot be served leaves the block where it was.
        parent.f.refuse = false;
        char* p = static_cast<char*>(mc_alloc(ctx, 40));
        strcpy(p, "kept");
        parent.f.refuse = true;
        expect_raise([&] { mc_realloc(ctx, p, 3 * kChunk); }, 9, 64);
        EXPECT_STREQ(p, "kept") << k.name;
        if (!k.link) expect_sound(bin);
        ctx->clear(ctx);
        EXPECT_EQ(parent.f.live, 0) << k.name;
    }
}

// Requests above max_malloc_once MB are refused with ERR_MEM_REQUEST_LIMIT at level 7 naming the limit.
TEST(MemCtx, OversizeRequestRaises569) {
    ASSERT_EQ(g_max_malloc_once, 512);
    const size_t over = (size_t(512) << 20) + 1;
    BinCtx own;
    LinkMem link;
    init_link_mem(&link, false, nullptr);
    std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"top_mem_alloc", [&] { top_mem_alloc(over); }},
        {"own BinMem", [&] { mc_alloc(own.ctx(), over); }},
        {"locking g_mem", [&] { mc_alloc(g_mem, over); }},
        {"LinkMem", [&] { mc_alloc(&link, over); }},
        {"size that would wrap", [&] { mc_alloc(own.ctx(), SIZE_MAX - 4); }},
        {"resize", [&] { mc_realloc(own.ctx(), mc_alloc(own.ctx(), 10), over); }},
    };
    for (auto& [name, fn] : cases) {
        SCOPED_TRACE(name);
        expect_raise(fn, 7, 569);
        EXPECT_NE(strstr(_curr_thd->err_text, "(512M)"), nullptr) << _curr_thd->err_text;
    }
    expect_unlocked(g_mem);
    link.clear(&link);
}

// A context's bound (a task's max_task_mem) counts everything it holds, its children's
// chunks and big blocks included, whichever way the bytes are asked for: passing it
// raises ERR_TASK_MEM_LIMIT once and lifts the bound, so that the failing request can still report
// and clean up; below it nothing is refused.
TEST(MemCtx, BoundOnBytesHeldRaises1308Once) {
    const uint64_t bound = uint64_t(1) << 20;
    struct Case {
        const char* name;
        std::function<void(MemCtx*)> grow;
    } cases[] = {
        {"chunks", [](MemCtx* c) { for (int i = 0; i < 4096; i++) mc_alloc(c, 1000); }},
        {"big block", [](MemCtx* c) { mc_alloc(c, size_t(2) << 20); }},
        {"resize", [](MemCtx* c) { mc_realloc(c, mc_alloc(c, 200000), size_t(2) << 20); }},
        {"child context", [](MemCtx* c) {
             BinMem* child = create_bin_mem(c, kChunk, false);
             for (int i = 0; i < 4096; i++) mc_alloc(child, 1000);
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        BinCtx own;
        own.m.limit = bound;
        mc_alloc(own.ctx(), 500000);  // below the bound: served
        expect_raise([&] { c.grow(own.ctx()); }, 3, ERR_TASK_MEM_LIMIT);
        EXPECT_NE(strstr(_curr_thd->err_text, "1M"), nullptr) << _curr_thd->err_text;
        EXPECT_LE(own.m.bytes_held, bound);
        EXPECT_EQ(own.m.limit, 0u);
        mc_alloc(own.ctx(), size_t(2) << 20);  // lifted: the clean-up may allocate
        expect_sound(own.m);
    }
}

// mc_realloc resizes through the owner named in the block's header, not the context given.
TEST(MemCtx, ReallocKeepsOwner) {
    BinCtx one, two;
    char* p = static_cast<char*>(mc_alloc(one.ctx(), 100));
    memcpy(p, "owned by one", 13);
    char* q = static_cast<char*>(mc_realloc(two.ctx(), p, 3000));
    EXPECT_EQ(mc_owner(q), one.ctx());
    EXPECT_STREQ(q, "owned by one");
    EXPECT_EQ(two.m.bytes_held, 0u);
    void* fresh = mc_realloc(two.ctx(), nullptr, 10);
    EXPECT_EQ(mc_owner(fresh), two.ctx());
    mc_free(q);
    mc_free(fresh);
    expect_sound(one.m);
    expect_sound(two.m);
}

TEST(MemCtx, ReallocInPlaceAndDownward) {
    {
        // Shrinking keeps the address; a tail of 24 bytes or more becomes a free block,
        // joined with free space after it.
        BinCtx bc;
        char* p = static_cast<char*>(mc_alloc(bc.ctx(), 1000));  // block 1024
        for (int i = 0; i < 1000; i++) p[i] = (char)i;
        EXPECT_EQ(mc_realloc(bc.ctx(), p, 990), p);  // needs 1016: too little to split off
        EXPECT_EQ(block_size(p), 1024u);
        void* guard = mc_alloc(bc.ctx(), 40);        // keeps the tail below apart from the rest
        EXPECT_EQ(mc_realloc(bc.ctx(), p, 100), p);  // block 128, tail 896
        EXPECT_EQ(block_size(p), 128u);
        const char* tail_at = static_cast<const char*>(test_mc_block_of(p)) + 128;
        auto tail = bin_blocks(bc.m, mem_bin_of(896));
        ASSERT_EQ(tail.size(), 1u);
        EXPECT_EQ(tail[0].first, tail_at);
        mc_free(guard);  // the tail, the guard's block and the rest become one free block
        auto rest = bin_blocks(bc.m, 0);
        ASSERT_EQ(rest.size(), 1u);
        EXPECT_EQ(rest[0].first, tail_at);
        EXPECT_EQ(rest[0].second, kChunk - 128);
        EXPECT_EQ(mc_realloc(bc.ctx(), p, 40), p);  // block 64: the tail joins the free block
        rest = bin_blocks(bc.m, 0);
        ASSERT_EQ(rest.size(), 1u);
        EXPECT_EQ(rest[0].second, kChunk - 64);
        for (int i = 0; i < 40; i++) ASSERT_EQ(p[i], (char)i);
        expect_sound(bc.m);
        mc_free(p);
        expect_sound(bc.m);
    }
    {
        // Growing into a free previous neighbour moves the data down into it.
        BinCtx bc;
        char* a = static_cast<char*>(mc_alloc(bc.ctx(), 200));
        char* b = static_cast<char*>(mc_alloc(bc.ctx(), 100));
        void* guard = mc_alloc(bc.ctx(), 50);
        mc_free(a);
        for (int i = 0; i < 100; i++) b[i] = (char)(100 - i);
        char* moved = static_cast<char*>(mc_realloc(bc.ctx(), b, 250));
        EXPECT_EQ(moved, a);
        EXPECT_EQ(mc_owner(moved), bc.ctx());
        for (int i = 0; i < 100; i++) ASSERT_EQ(moved[i], (char)(100 - i));
        expect_sound(bc.m);
        mc_free(moved);
        mc_free(guard);
        expect_sound(bc.m);
    }
    {
        // Too small a neighbour: the data goes to a new block and the old space is freed.
        BinCtx bc;
        char* c = static_cast<char*>(mc_alloc(bc.ctx(), 16));
        char* d = static_cast<char*>(mc_alloc(bc.ctx(), 40));
        void* guard = mc_alloc(bc.ctx(), 50);
        mc_free(c);
        memcpy(d, "forty bytes of text, not more than forty", 40);
        char* e = static_cast<char*>(mc_realloc(bc.ctx(), d, 600));
        EXPECT_NE(e, c);
        EXPECT_NE(e, d);
        EXPECT_EQ(memcmp(e, "forty bytes of text, not more than forty", 40), 0);
        expect_sound(bc.m);
        mc_free(e);
        mc_free(guard);
        expect_sound(bc.m);
    }
    {
        // A big block stays big whatever its new size, and keeps its data.
        BinCtx bc;
        auto block_for = [](size_t n) -> uint64_t { return (n + 8 + 16 + 7) & ~size_t(7); };
        char* big = static_cast<char*>(mc_alloc(bc.ctx(), 2 * kChunk));
        memset(big, 'x', 2 * kChunk);
        EXPECT_EQ(bc.m.bytes_held, block_for(2 * kChunk));
        big = static_cast<char*>(mc_realloc(bc.ctx(), big, 3 * kChunk));
        EXPECT_EQ(bc.m.bytes_held, block_for(3 * kChunk));
        big = static_cast<char*>(mc_realloc(bc.ctx(), big, 10));
        EXPECT_EQ(bc.m.bytes_held, block_for(10));
        EXPECT_EQ(bc.m.chunks.first, nullptr);
        EXPECT_EQ(memcmp(big, "xxxxxxxxxx", 10), 0);
        expect_sound(bc.m);
        mc_free(big);
        EXPECT_EQ(bc.m.bytes_held, 0u);
    }
}

// The neighbours' boundary tags are checked at free; a mismatch raises ERR_MEM_FREE, changes
// nothing, and leaves a locking context's mutex free.
TEST(MemCtx, CorruptBoundaryTagRaises65) {
    for (bool locking : {false, true}) {
        BinCtx bc(kChunk, nullptr, locking);
        char* a = static_cast<char*>(mc_alloc(bc.ctx(), 40));
        char* b = static_cast<char*>(mc_alloc(bc.ctx(), 40));
        void* guard = mc_alloc(bc.ctx(), 40);
        struct Case {
            const char* what;
            void* field;  // header word overwritten
            void* freed;  // block freed
        } cases[] = {
            {"following block's previous size", const_cast<void*>(test_mc_block_of(b)), a},
            {"previous block's size", static_cast<char*>(const_cast<void*>(test_mc_block_of(a))) + 4, b},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (locking ? " locking" : ""));
            uint32_t saved = peek_u32(c.field);
            poke_u32(c.field, saved + 8);
            expect_raise([&] { mc_free(c.freed); }, 3, 65);
            if (locking) expect_unlocked(bc.ctx());
            poke_u32(c.field, saved);
            expect_sound(bc.m);
        }
        mc_free(a);
        mc_free(b);
        mc_free(guard);
        expect_sound(bc.m);
    }
}

// A raw block given back twice (as a child gives chunks and big blocks back to its
// parent) ends the process before it is filed or unlinked a second time: caught by its
// own free flag, or by list links that the first free's new owner wrote over.
TEST(MemCtx, BlockGivenBackTwiceEndsTheProcess) {
    BinCtx parent(16 * kChunk);
    BinCtx child(kChunk, parent.ctx());
    struct Case {
        const char* what;
        MemCtx* ctx;
        size_t n;
        const char* message;
    } cases[] = {
        {"block of a chunk", parent.ctx(), 40, "assertion failed: w & MB_USED"},
        {"big block", child.ctx(), 2 * kChunk, "assertion failed: prev \\? ml_next\\(prev\\) == l"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* before = c.ctx->alloc(c.ctx, 40);
        void* raw = c.ctx->alloc(c.ctx, c.n);
        void* after = parent.ctx()->alloc(parent.ctx(), 40);
        c.ctx->free(c.ctx, raw);
        EXPECT_DEATH(c.ctx->free(c.ctx, raw), c.message);
        c.ctx->free(c.ctx, before);
        parent.ctx()->free(parent.ctx(), after);
        expect_sound(child.m);
        expect_sound(parent.m);
    }
}

TEST(MemCtx, StrdupAndZeroing) {
    BinCtx bc;
    EXPECT_EQ(mc_strdup(bc.ctx(), nullptr), nullptr);
    char* empty = mc_strdup(bc.ctx(), "");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');
    EXPECT_EQ(mc_owner(empty), bc.ctx());
    char* s = mc_strdup(bc.ctx(), "多字节 text");
    EXPECT_STREQ(s, "多字节 text");
    mc_free(empty);
    mc_free(s);

    // The first 4 bytes of a block are zero when handed out again; mc_alloc0 zeroes all.
    char* p = static_cast<char*>(mc_alloc(bc.ctx(), 64));
    memset(p, 0xAA, 64);
    mc_free(p);
    char* q = static_cast<char*>(mc_alloc(bc.ctx(), 64));
    ASSERT_EQ(q, p);
    EXPECT_EQ(peek_u32(q), 0u);
    memset(q, 0xAA, 64);
    mc_free(q);
    char* r = static_cast<char*>(mc_alloc0(bc.ctx(), 64));
    for (int i = 0; i < 64; i++) ASSERT_EQ(r[i], 0);
    mc_free(r);
    mc_free(nullptr);  // nothing to do
}

// A LinkMem hands every block back to its supplier: one by one, or all on reset.
TEST(MemCtx, LinkMemGivesEverythingBack) {
    Parent parent;
    LinkMem link;
    init_link_mem(&link, false, parent.ctx());
    // A lone block has no links, yet it is on the list: freeing it must take it off.
    void* lone = mc_alloc(&link, 10);
    mc_free(lone);
    EXPECT_EQ(parent.f.live, 0);
    EXPECT_EQ(link.blocks.first, nullptr);

    std::vector<char*> ps;
    for (int i = 0; i < 6; i++) ps.push_back(static_cast<char*>(mc_alloc(&link, 100 + i * 1000)));
    mc_free(ps[2]);
    mc_free(ps[5]);
    strcpy(ps[0], "survives a move");
    ps[0] = static_cast<char*>(mc_realloc(&link, ps[0], 50000));
    EXPECT_STREQ(ps[0], "survives a move");
    EXPECT_EQ(mc_owner(ps[0]), &link);
    char* dup = mc_strdup(&link, "dup");
    EXPECT_EQ(parent.f.live, 5);
    link.reset(&link);
    EXPECT_EQ(parent.f.live, 0);
    EXPECT_EQ(parent.f.frees, parent.f.allocs);
    (void)dup;

    void* after = mc_alloc(&link, 8);  // usable after a reset
    EXPECT_EQ(parent.f.live, 1);
    mc_free(after);
    link.clear(&link);
    EXPECT_EQ(parent.f.live, 0);
}

// Contexts under contexts: chunks of a child BinMem and blocks of a LinkMem are ordinary
// raw blocks of their parent, and go back to it.
TEST(MemCtx, NestedContexts) {
    Parent root;
    BinCtx parent(64 * 1024, root.ctx());
    BinMem* child = create_bin_mem(parent.ctx(), kChunk, false);
    LinkMem* link = create_link_mem(parent.ctx(), true);
    EXPECT_EQ(mc_owner(child), parent.ctx());
    std::vector<void*> ps;
    for (int i = 0; i < 200; i++) {
        ps.push_back(mc_alloc(child, 10 + (i * 37) % 900));
        ps.push_back(mc_alloc(link, 10 + (i * 53) % 3000));
    }
    void* big = mc_alloc(child, 3 * kChunk);
    expect_sound(*child);
    expect_sound(parent.m);
    for (void* p : ps) mc_free(p);
    mc_free(big);
    expect_sound(*child);
    destroy_mem_ctx(child);
    destroy_mem_ctx(link);
    expect_sound(parent.m);
    EXPECT_EQ(parent.m.bytes_held, 64u * 1024);  // only its kept chunk
}

TEST(MemCtx, CreateWithoutParentUsesGMem) {
    testing::internal::CaptureStdout();
    BinMem* bin = create_bin_mem(nullptr, kChunk, false);
    LinkMem* link = create_link_mem(nullptr, false);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "create_link_mem no parent.\r\ncreate_link_mem no parent.\r\n");
    EXPECT_EQ(mc_owner(bin), g_mem);
    EXPECT_EQ(mc_owner(link), g_mem);
    EXPECT_EQ(bin->parent, nullptr);
    mc_free(mc_alloc(bin, 100));
    mc_free(mc_alloc(link, 100));
    destroy_mem_ctx(bin);
    destroy_mem_ctx(link);
}

TEST(MemCtx, ProcessContextsAndCurrMem) {
    for (int i = 0; i < 4; i++) {
        const BinMem& t = tran_mem_ctx[i];
        EXPECT_EQ(t.alloc, bin_mem_alloc_l);
        EXPECT_EQ(t.chunk_size, MEM_CHUNK_2M);
        EXPECT_GE(t.bytes_held, MEM_CHUNK_2M);  // primed: holds its first chunk
    }
    EXPECT_GE(g_mem_ctx.bytes_held, MEM_CHUNK_2M);
    EXPECT_GE(cata_mem_ctx.bytes_held, MEM_CHUNK_2M);
    EXPECT_EQ(curr_mem(), _curr_thd->cur_mem);
    MemCtx* other = nullptr;
    std::thread([&] { other = curr_mem(); }).join();
    EXPECT_EQ(other, g_mem);  // a thread without a record
}

// Random operations checked against the content written and the context's invariants.
TEST(MemCtx, RandomOperationsKeepInvariants) {
    Parent parent;
    BinCtx bc(8192, parent.ctx());
    std::mt19937 rng(1108);
    struct Live {
        unsigned char* p;
        size_t n;
        unsigned char fill;
    };
    std::vector<Live> live;
    auto check = [](const Live& l) {
        for (size_t i = 0; i < l.n; i++)
            if (l.p[i] != l.fill) return false;
        return true;
    };
    auto size = [&]() -> size_t {
        unsigned r = rng() % 100;
        if (r < 70) return rng() % 512;
        if (r < 95) return 512 + rng() % 4000;
        return 8000 + rng() % 20000;  // big blocks
    };
    for (int op = 0; op < 20000; op++) {
        unsigned r = rng() % 10;
        if (r < 5 || live.empty()) {
            Live l{nullptr, size(), (unsigned char)(rng() & 0xFF)};
            l.p = static_cast<unsigned char*>(mc_alloc(bc.ctx(), l.n));
            memset(l.p, l.fill, l.n);
            live.push_back(l);
        } else if (r < 8) {
            size_t i = rng() % live.size();
            ASSERT_TRUE(check(live[i])) << "op " << op;
            mc_free(live[i].p);
            live[i] = live.back();
            live.pop_back();
        } else {
            Live& l = live[rng() % live.size()];
            ASSERT_TRUE(check(l)) << "op " << op;
            size_t n = size();
            l.p = static_cast<unsigned char*>(mc_realloc(bc.ctx(), l.p, n));
            if (n > l.n) memset(l.p + l.n, l.fill, n - l.n);
            l.n = n;
        }
        if (op % 250 == 0) {
            const char* why = test_bin_mem_check(&bc.m);
            ASSERT_EQ(why, nullptr) << "op " << op << ": " << why;
        }
    }
    for (const Live& l : live) {
        ASSERT_TRUE(check(l));
        mc_free(l.p);
    }
    expect_sound(bc.m);
    // Freed space always joins its free neighbours, so all of it is one chunk again.
    EXPECT_EQ(bc.m.bytes_held, 8192u);
    bc.m.reset(&bc.m);
    EXPECT_EQ(parent.f.live, 0);
}

// One locking context shared by 8 threads, itself supplied by a locking context.
TEST(MemCtx, LockingContextFromEightThreads) {
    BinCtx supplier(MEM_CHUNK_2M, nullptr, true);
    BinMem* shared = create_bin_mem(supplier.ctx(), 64 * 1024, true);
    std::vector<std::thread> threads;
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([shared, t, &bad] {
            std::mt19937 rng(t + 1);
            std::vector<std::pair<unsigned char*, size_t>> mine;
            auto intact = [t](const std::pair<unsigned char*, size_t>& b) {
                for (size_t i = 0; i < b.second; i++)
                    if (b.first[i] != (unsigned char)(t * 31 + i)) return false;
                return true;
            };
            auto fill = [t](unsigned char* p, size_t from, size_t to) {
                for (size_t i = from; i < to; i++) p[i] = (unsigned char)(t * 31 + i);
            };
            for (int op = 0; op < 20000; op++) {
                unsigned r = rng() % 10;
                size_t n = rng() % 10 == 0 ? 70000 + rng() % 10000 : rng() % 2000;
                if (r < 5 || mine.empty()) {
                    auto* p = static_cast<unsigned char*>(mc_alloc(shared, n));
                    fill(p, 0, n);
                    mine.emplace_back(p, n);
                } else if (r < 8) {
                    size_t i = rng() % mine.size();
                    bad[t] += !intact(mine[i]);
                    mc_free(mine[i].first);
                    mine[i] = mine.back();
                    mine.pop_back();
                } else {
                    auto& b = mine[rng() % mine.size()];
                    bad[t] += !intact(b);
                    b.first = static_cast<unsigned char*>(mc_realloc(shared, b.first, n));
                    if (n > b.second) fill(b.first, b.second, n);
                    b.second = n;
                }
            }
            for (auto& b : mine) {
                bad[t] += !intact(b);
                mc_free(b.first);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; t++) EXPECT_EQ(bad[t], 0) << "thread " << t;
    expect_sound(*shared);
    EXPECT_EQ(shared->bigs.first, nullptr);
    EXPECT_EQ(shared->bytes_held, 64u * 1024);
    destroy_mem_ctx(shared);
    // Everything came back to the supplier, which keeps only its last chunk.
    expect_sound(supplier.m);
    EXPECT_EQ(supplier.m.bytes_held, MEM_CHUNK_2M);
}

#if defined(SV_ASAN)
// In the sanitizer build only the caller's bytes are addressable; headers, slack and
// freed blocks are poisoned, so an overflow inside a context is reported. (The links of
// a LinkMem block stay addressable for the leak checker; its owner header is poisoned.)
TEST(MemCtx, SanitizerPoisonsWhatCallersMustNotTouch) {
    BinCtx bc;
    LinkMem link;
    init_link_mem(&link, false, nullptr);
    struct Case {
        const char* what;
        MemCtx* ctx;
        size_t n;
        int header_bytes;  // poisoned bytes just before the caller's area
    } cases[] = {
        {"bin block", bc.ctx(), 10, 16}, {"big block", bc.ctx(), 2 * kChunk + 3, 16}, {"link block", &link, 13, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char* p = static_cast<char*>(mc_alloc(c.ctx, c.n));
        for (int i = 1; i <= c.header_bytes; i++) EXPECT_TRUE(__asan_address_is_poisoned(p - i)) << i;
        EXPECT_EQ(__asan_region_is_poisoned(p, c.n), nullptr);
        EXPECT_TRUE(__asan_address_is_poisoned(p + c.n));  // first byte past the request
        char* q = static_cast<char*>(mc_realloc(c.ctx, p, c.n + 5));
        EXPECT_EQ(__asan_region_is_poisoned(q, c.n + 5), nullptr);
        EXPECT_TRUE(__asan_address_is_poisoned(q + c.n + 5));
        mc_free(q);
        if (c.ctx == bc.ctx()) {
            EXPECT_TRUE(__asan_address_is_poisoned(q));  // freed block
        }
    }
    // A free block inside a chunk is poisoned whole, its links included.
    void* a = mc_alloc(bc.ctx(), 100);
    void* guard = mc_alloc(bc.ctx(), 100);
    mc_free(a);
    auto freed = bin_blocks(bc.m, mem_bin_of(128));
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(__asan_region_is_poisoned(const_cast<void*>(freed[0].first), 128), freed[0].first);
    for (int off = 0; off < 128; off += 8)
        EXPECT_TRUE(__asan_address_is_poisoned(static_cast<const char*>(freed[0].first) + off)) << off;
    mc_free(guard);
    link.clear(&link);
}

// Chunks that a context holds are not reported as leaks at exit: the leak checker can
// follow the chunk list.
TEST(MemCtx, SanitizerSeesHeldChunks) {
    static BinMem held;  // supplied by the process heap
    init_bin_mem(&held, 4096, false, nullptr);
    for (int i = 0; i < 5; i++) mc_alloc(&held, 3000);  // five chunks, kept to the end
    EXPECT_EQ(held.bytes_held, 5u * 4096);
    for (int i = 0; i < 5; i++) mc_alloc(g_mem, 1500000);  // and five chunks of g_mem
}
#endif
