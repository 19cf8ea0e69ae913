// let_split.h: the split of a full let, one driver for every index kind: the node that
// splits it (the let's group master, or its backup master), the driver there (locks, the
// two parts' copies, the bounded retries of the holder's move, the chain link in one redo
// group, the notices), the split of a temporary index's let on this node, and the seals
// this node's splits stand by. A kind brings only its holder's move and its headers
// (LetSplitForm). Design: storage/let/README.md "Splits".
#pragma once
#include <stdint.h>

#include <vector>

#include "txn/lock/lock.h"

struct GStore;
struct Index;

namespace bt {

// Locks of a split (or of a let given back), taken one by one and given back in reverse
// order at the scope's end.
class ScopedLocks {
public:
    ScopedLocks() = default;
    ScopedLocks(const ScopedLocks&) = delete;
    ScopedLocks& operator=(const ScopedLocks&) = delete;
    ~ScopedLocks() {
        for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
            if (it->global) gunlock(it->id, it->mode);
            else unlock(it->id, it->mode);
        }
    }
    void take(uint64_t id, int mode, bool global) {
        if (global) glock(id, mode, -1);
        else lock(id, mode, -1);
        held_.push_back({id, mode, global});
    }
    // The same without waiting; false when another holds it.
    bool try_take(uint64_t id, int mode, bool global) {
        if ((global ? glock(id, mode, 0) : lock(id, mode, 0)) == LOCK_NOT_GRANTED) return false;
        held_.push_back({id, mode, global});
        return true;
    }

private:
    struct Held {
        uint64_t id;
        int mode;
        bool global;
    };
    std::vector<Held> held_;
};

// A seal on a holder's copy (node, store number) of let gsto that a split run on this node
// stands by, which let_split_seal_stands answers for: from aim() until end(). A split that
// stops without end() leaves it standing: it goes once saved() was called and the let's
// record names that copy no more, and stays while this node lives otherwise. One copy at
// a time: aiming at another stands the one before down.
class SplitStand {
public:
    explicit SplitStand(uint32_t gsto) : gsto_(gsto) {}
    SplitStand(const SplitStand&) = delete;
    SplitStand& operator=(const SplitStand&) = delete;
    ~SplitStand();
    // The copy the next move is asked of.
    void aim(int node, uint32_t sto);
    // The split's records were saved: the copy is queued for its drop or soon will be.
    void saved();
    void end();
    int node() const { return node_; }
    uint32_t sto() const { return sto_; }
    uint32_t gsto() const { return gsto_; }

private:
    uint32_t gsto_;
    int node_ = 0;
    uint32_t sto_ = 0;
};

}  // namespace bt

// What a let split needs of an index kind: the kind of header the backup master and the
// nodes are told of (LetKind, let_kinds.h); the holder's move, which on the node
// of the let's major copy (or, for another node, through the cluster) moves the lower
// half of store sto's entries into the lower part's copies and the rest into the upper
// part's, and answers the upper part's header (curr_mem()); restore (may be null), which
// puts the full let back in use when the split is given up after its entries moved;
// zone0: the new global store takes zone 0 rather than the old one's; keyed: a request to
// the group master carries the index's key types; add_split, this node's directory told
// of a temporary index's split.
struct LetSplitForm {
    int let_kind;
    void* (*holder)(uint16_t node, uint32_t sto, GStore& lower, GStore& upper, int key_num, uint8_t* key_types);
    void (*restore)(const GStore& rec);
    bool zone0;
    bool keyed;
    void (*add_split)(Index* idx, int slot, uint32_t gsto, void* let, GStore& lower, GStore& upper);
    // Ends the seal the holder's move put on the old let (its major copy sto on node),
    // once its copies are queued for their drop or the split is given up; none for a kind
    // whose move seals nothing.
    void (*unseal)(int node, uint32_t sto, uint32_t gsto, int key_num) = nullptr;
};
// Whether a split run on this node stands by the seal on holder's copy sto of let gsto:
// from before the holder is asked to move until the split ends the seal (given up, or
// its old copies queued for their drop), and while this node lives when the split stopped
// after its notices (the directories that heard them name the new parts).
bool let_split_seal_stands(int holder, uint32_t sto, uint32_t gsto);
constexpr int LET_SPLIT_TRIES = 20;
// On the let's group master: splits let gsto of the slot unless its split number is no
// longer `split`. A failed move is retried (50 ms apart, the let's record read again) at
// most LET_SPLIT_TRIES times, then its error passes on with the old let intact.
void sys_split_let_with(const LetSplitForm& form, int db_id, int table_id, int index_id, int slot, uint32_t head,
                        uint32_t gsto, uint32_t split, int copy_num, int key_num, uint8_t* key_types);
// The node that splits let gsto: its group's master, or the backup master when the master
// is not alive; ERR_NODE_FAILED when neither is.
int let_split_master(uint32_t gsto);
// Has a full let split: a temporary index's on this node; a lasting index's by the node
// let_split_master names, asked when it is another node.
void split_full_let_with(const LetSplitForm& form, Index* idx, int slot, uint32_t gsto, uint32_t split);
