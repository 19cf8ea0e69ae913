// let_notice.h: how a change of an index part's directory (a let split in two, a new let
// appended to a partition, an emptied let given back) or of a global-store record, made
// on this node, reaches every node that has the table in its catalog cache. The cluster
// installs its senders at start (they tell the live listening nodes and then this node's
// own cache); the default serves a process without the transport: this node's open index
// only, and no other node to tell of a global-store change.
#pragma once
#include <stdint.h>

#include "storage/let/let_kinds.h"

struct GStore;

struct LetNoticeOps {
    // The let of global store gsto in slot of the index split; header is the new let's
    // header, lower and upper the two records after the split.
    int (*split_let)(int kind, int db, int table, int index, int slot, uint32_t gsto, void* header, GStore& lower,
                     GStore& upper);
    // A new let appended to slot (B-tree, bitmap, full-text).
    int (*append_let)(int kind, int db, int table, int index, int slot, void* header);
    // A chain's new member (head, previous tail and the new record as they are now), one
    // changed record, one dropped record, and a chain cleared from its first member.
    void (*append_gstore)(GStore& head, GStore& prev_tail, GStore& fresh);
    void (*alter_gstore)(GStore& g);
    void (*drop_gstore)(uint32_t gsto, uint64_t key);
    void (*clr_gstores)(uint32_t gsto, uint64_t key);
    // An emptied let of global store gsto taken off the chain of slot (B-tree): the
    // directories lose its entry, and prev is the record of the let before it, which now
    // links past it. Sent after both records are saved and the let's copies are queued
    // for their delayed drop, before its record is freed.
    void (*remove_let)(int kind, int db, int table, int index, int slot, uint32_t gsto, GStore& prev);
};
extern const LetNoticeOps* let_notice_ops;
extern const LetNoticeOps let_notice_ops_default;
