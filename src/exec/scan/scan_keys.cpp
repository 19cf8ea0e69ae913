// scan_keys.cpp: the allocation of key-bound arrays.
#include "exec/scan/scan_keys.h"

#include "core/base/memctx.h"

// Allocates all bounds as one block and stamps each count, leaving the parts null.
IKey* make_ikeys(MemCtx* mem, int n, int count) {
    // Two bounds of three columns take 2 * 4 = 8 words; n <= 0 still allocates one, its count left
    // 0.
    size_t words = size_t(n > 0 ? n : 1) * size_t(count + 1);
    auto* k = static_cast<IKey*>(mc_alloc0(mem ? mem : g_mem, words * sizeof(uint64_t)));
    for (int i = 0; i < n; i++) ikey_at(k, i, count)->count = count;
    return k;
}
