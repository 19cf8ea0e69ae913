// xmsg.cpp: the hash index of the message table. The hash is over the exact bytes, so
// a text differing in case normally misses even though candidates are compared ASCII
// case-insensitively; the index is written once at start and read without locks.
#include "core/console/xmsg.h"

#include <stdint.h>

#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/utils.h"

namespace {

constexpr int XMSG_BUCKETS = 1024;
constexpr int32_t XMSG_MOD = 1048583;

struct XMsgNode {
    XMsgNode* next;
    int32_t rem;  // hash remainder (may be negative)
    const XMsg* pair;
};

XMsgNode** xmsg_htab;  // XMsgHashTab: XMSG_BUCKETS lists

// h = h * 37 XOR c over signed characters in 32-bit signed arithmetic (wrapping), then
// the remainder of signed division.
int32_t xmsg_rem(const char* s) {
    uint32_t h = 0;
    for (const char* p = s; *p; p++) h = (h * 37u) ^ (uint32_t)(int32_t)(signed char)*p;
    return (int32_t)h % XMSG_MOD;
}

int bucket_of(int32_t rem) { return (int)((uint32_t)rem & (XMSG_BUCKETS - 1)); }

}  // namespace

void init_xmsg_htab() {
    if (xmsg_htab) return;
    auto** tab = static_cast<XMsgNode**>(mc_alloc0(g_mem, sizeof(XMsgNode*) * XMSG_BUCKETS));
    for (int i = 0; i < xmsg_num; i++) {
        auto* n = static_cast<XMsgNode*>(mc_alloc(g_mem, sizeof(XMsgNode)));
        n->rem = xmsg_rem(xmsg_info[i].en);
        n->pair = &xmsg_info[i];
        int b = bucket_of(n->rem);
        n->next = tab[b];
        tab[b] = n;
    }
    xmsg_htab = tab;
}

const char* get_xmsg(const char* text) {
    if (!g_is_zh || !xmsg_htab || !text) return text;
    int32_t rem = xmsg_rem(text);
    for (const XMsgNode* n = xmsg_htab[bucket_of(rem)]; n; n = n->next)
        if (n->rem == rem && astricmp(n->pair->en, text) == 0) return n->pair->zh;
    return text;
}
