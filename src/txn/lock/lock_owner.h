// lock_owner.h: a transaction's lock owners as the transaction manager walks them (its end
// frees them, a proxy's prepare lists them): the owner index of owned_locks and the lists
// of a part's kept locks. Every call here runs under the transaction's op lock (L5).
// Design: txn/lock/DESIGN-locks.md ("Locks").
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/xlist.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_record.h"

struct TransCtl;

inline LockOwner* owner_of_trans_link(XListLink* l) {
    return reinterpret_cast<LockOwner*>(reinterpret_cast<char*>(l) - offsetof(LockOwner, trans_link));
}

// An owner into (out of) t's owned_locks; find gives t's owner of id or null, in constant
// time however many locks t holds (the index of owned_locks, L5). take moves every owner
// of t to the end of `to`, reset forgets them (t's list is emptied elsewhere).
void trans_link_owner_locked(TransCtl* t, LockOwner* owner);
void trans_unlink_owner_locked(TransCtl* t, LockOwner* owner);
LockOwner* trans_find_owner_locked(TransCtl* t, uint64_t id);
void trans_take_owners_locked(TransCtl* t, XList* to);
void trans_owner_index_reset(TransCtl* t);

// The locks of this node's table c holds on objects, with their modes: not its
// transaction lock, nor another's, nor a global grant of its own; then, in IX, the global
// locks its root noted for it (root_glocks, bit 59 set), which it takes itself once its
// root's node is gone. A prepared part's mark carries them.
std::vector<PreparedLock> trans_kept_locks_locked(TransCtl* c);
// The global ids (bit 59) c holds in X, IX or SIX: what a root lists to its participants
// before its prepare.
std::vector<uint64_t> trans_write_glocks_locked(TransCtl* c);
// Notes gid among the global locks of c's root (root_glocks), once.
void trans_note_root_glock_locked(TransCtl* c, uint64_t gid);
