// let_row.h: what the pages of every let kind share below their own row layouts: the
// descent path from the root and where the key offsets of a row start. Layouts:
// storage/btree/format_btree.md.
#pragma once
#include <stdint.h>

#include "txn/redo_codes.h"

struct Store;

// Leaf and non-leaf rows of a B-tree let; the other kinds keep the non-leaf layout.
constexpr int BTL_HEAD = 10;     // leaf row: offsets of the key columns start here
constexpr int BTNL_HEAD = 4;     // non-leaf row: offsets start here
constexpr int64_t BT_DEAD_ROWID = -1;

// Redo items the shared builders write or look at: the split's first step (every kind's
// layout), and a commit's delayed index deletes (XC_IDX_DELAY, txn/redo_codes.h), which
// take the system encryptor.
constexpr int XBT_SPLIT1_SIZE = 28;

// The descent path: (block, slot) pairs from the root down; at most 40 pairs.
constexpr int VSTACK_CELLS = 80;
struct VStack {
    int32_t cells[VSTACK_CELLS];
    int32_t depth;  // cells in use (two per pair)
    void clear() { depth = 0; }
    // Pushes a pair; a full path reports the store and raises ERR_BLK_ERROR at level 7.
    void push(const Store* s, int blk, int slot);
    // Pops the top pair; false when the path is empty.
    bool pop(int& blk, int& slot);
    int pairs() const { return depth / 2; }
};
