// idxdir_batch.h: the batched calls that load the let directory of an index partition
// when it opens: id 8 (B-tree and index-organised lets), 9 (bitmap) and 10 (full-text),
// one item per let to the holder of its major copy, all of an open in one batch. The
// handlers read the let's header there; the answers land in the opener's directory
// through storage's routines. Layouts: format_messages.md ("Batched calls"). Design:
// cluster/indexes/DESIGN-indexes.md ("Index directories").
#pragma once
#include <stdint.h>

#include <vector>

struct Index;
struct IdxPartSlot;
struct BtletBatchItem;
typedef void (*BtletReplyFn)(Index* idx, IdxPartSlot* slot, uint16_t node, const uint8_t* reply, int len);

// Registers the handlers of ids 8 to 10 and the answer routine, and installs the batch
// into storage's loaders. From init_upd_comm, after install_batch_calls.
void install_idxdir_batch();
