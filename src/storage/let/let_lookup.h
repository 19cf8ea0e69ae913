// let_lookup.h: the row positions an index let held by another node gives, asked of that
// node: the B-tree let's entries equal to a key (up to a stop position), the bitmap let's
// entries between two keys, the R-tree let's entries overlapping any of n rectangles and
// the full-text let's entries of a word. Each appends the holder's answer to out in the
// order the holder's lookup produced it. The cluster installs let_lookup_ops at start;
// until then another node cannot be reached and every entry refuses with ERR_NO_SUPPORT.
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"

struct Key;
struct Rect;

struct LetLookupOps {
    // As btlet_get_rowposs's one-key form on the holder: 1 when the lookup met the entry
    // of position stop (it ends there; -1 names no entry), else 0.
    int (*bt_rowposs)(uint16_t node, uint32_t sto, Key* key, int key_num, int64_t stop, XVector1K<long long>& out);
    void (*bmp_rowposs)(uint16_t node, uint32_t sto, Key* low, Key* high, int key_num, XVector1K<long long>& out);
    void (*rt_rowposs)(uint16_t node, uint32_t sto, int n, Rect* rects, XVector1K<long long>& out);
    void (*ft_rowposs)(uint16_t node, uint32_t sto, const uint8_t* word, int len, XVector1K<long long>& out);
};
extern const LetLookupOps* let_lookup_ops;
extern const LetLookupOps let_lookup_ops_default;
