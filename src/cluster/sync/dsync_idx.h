// dsync_idx.h: the appliers of the index parts' replica-sync messages (B-tree, bitmap,
// full-text and R-tree parts) on this node's copy: one applier finds the copy the message
// names and hands the payload to the storage decoder of the part's kind, which checks it
// and repeats the change. Design: cluster/sync/DESIGN-sync.md ("Replica sync"); layouts:
// format_messages.md.
#pragma once

struct MsgSync;

// Applies one index-part message (the codes install_dsync_idx registers). The copy: a
// named local store must belong to the message's global store (ERR_STORE_SWITCHING at level 7 otherwise); local
// store 0 names this node's duplicate of a B-tree part (none here: the message is
// skipped) and is refused (ERR_STORE_SWITCHING at level 7) for the kinds that have no duplicates, as is any code
// 20 (format conversion) that does not name its store. Payload faults raise ERR_COPY_IDX_REC_EMPTY at level 7.
void _sync_idx_part(MsgSync* m);
// Registers _sync_idx_part with the data-sync lines for the codes of the four kinds.
// Boot (init_upd_comm).
void install_dsync_idx();
