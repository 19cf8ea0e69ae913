// gstore_dead.h: the cluster's side of settling and repairing global-store copies: the
// batched calls a master sends while it settles a dead node's copies (id 1 the state and
// LSN of a copy, id 3 duplicate masks, id 5 a record to the backup master, id 6 a record
// to the nodes that cache its object) with their handlers, the senders behind the store
// maintainer's entries of storage/gstore/gstore_clu.h, and the sending of the gstore notice
// (message type 22, served by the dispatcher) behind storage/store/gstore_seam.h. Design: cluster/stores/DESIGN-stores.md ("Global
// stores after node death").
#pragma once
#include <stdint.h>

// Batch call id 1: the 32-byte request (head, u32 gstore at 16, u32 local store at 20, u32
// slot at 24) and its answer (head, u32 gstore at 16, u16 slot at 20, u16 state at 22,
// u64 LSN at 24).
constexpr int RBC_GET_LSN_SIZE = 32;

// Registers the handlers of batch calls 1, 3, 5 and 6 and installs the senders (and the
// node-load refresh the migration task uses) into storage's gstore_clu_ops and gstore_seam_ops (copies of the tables installed, only
// these entries changed). From init_upd_comm, after install_gstore_calls.
void install_gstore_dead();
