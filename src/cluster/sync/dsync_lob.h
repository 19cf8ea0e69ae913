// dsync_lob.h: the appliers of the replica-sync messages of LOB lets (codes 52 to 56) on
// this node's copy: each reads its payload bounded by the message, checks that the named
// local store is a copy of the message's global store (ERR_STORE_SWITCHING at level 7 otherwise, also for a
// message without a local store number) and calls the let's replay (storage/lob/loblet.h
// on_sync_*). Layout: format_messages.md ("LOB let sync").
#pragma once

struct MsgSync;

// Registers the five appliers with the data-sync lines. Boot (init_upd_comm).
void install_dsync_lob();
