// many_node_notices.h: storage-layout changes told to the nodes that have the table in
// their catalog cache (many-node codes 35 to 45, 53 and 58): an index part split in two, a new
// part appended to a partition or an emptied B-tree part given back, and global-store
// records of a table's chain appended, changed, dropped or cleared. The coordinating node calls a sender after its change;
// the listeners are those the object's master pair registered (listen_nodes: asked of the
// pair by call 123 from a node outside it); only live ones are asked, and errors of level
// 3 or below from them are dropped (the others have applied the notice).
// Every notice must fit one message buffer (ERR_RPC_PARAM_BAD otherwise, nothing sent).
// Design: cluster/services/DESIGN-services.md ("Change notices to listening nodes").
#pragma once
#include <stdint.h>

struct Btlet;
struct Bmplet;
struct Ftlet;
struct Rtlet;
struct GStore;

// Split senders: the other live listeners of (db, table) by many-node call, then this
// node's cached copy of the table (when it has one) by the index code's own function.
// 0, or what the local function gives.
int rnt_split_btlet(int db_id, int table_id, int index_id, int parti_no, uint32_t gsto, Btlet* let, GStore& split,
                    GStore& fresh);
int rnt_split_bmplet(int db_id, int table_id, int index_id, int parti_no, uint32_t gsto, Bmplet* let, GStore& split,
                     GStore& fresh);
int rnt_split_ftlet(int db_id, int table_id, int index_id, int parti_no, uint32_t gsto, Ftlet* let, GStore& split,
                    GStore& fresh);
int rnt_split_rtlet(int db_id, int table_id, int index_id, int parti_no, uint32_t gsto, Rtlet* let, GStore& split,
                    GStore& fresh);
// Append senders, alike.
int rnt_append_btlet(int db_id, int table_id, int index_id, int parti_no, Btlet* let);
int rnt_append_bmplet(int db_id, int table_id, int index_id, int parti_no, Bmplet* let);
int rnt_append_ftlet(int db_id, int table_id, int index_id, int parti_no, Ftlet* let);
// Global-store senders: the other live listeners of the object key; this node's cache is
// the caller's to update.
void rnt_append_gstore(GStore& head, GStore& prev_tail, GStore& fresh);
void rnt_alter_gstore(GStore& g);
void rnt_drop_gstore(uint32_t gsto, uint64_t key);
void rnt_clr_gstores(uint32_t gsto, uint64_t key);
// A record the start freed, in use on no chain (code 53, the record's 72 bytes): every
// other live node of a running cluster (nodes starting together cache no table), since a
// starting master keeps no listeners; the handler (from the
// record's master pair only) takes a B-tree let's entry out of the cached table's
// directories of the chain from its head and drops its own copies of the record and of
// the let before it. Errors of level 3 or below are traced, not raised.
void rnt_freed_gstore(const GStore& g);

// The receiving side of a split or append notice (kind: storage's LetKind), shared with
// the one-node forms: reads the fields from req's payload cursor and updates this node's
// cached table, or the pending splits of a table being opened; a table or index not
// cached is left alone. The caller answers.
struct MsgBuff;
// The wire length of a let header of kind whose bytes at h number room: -1 when its own
// length field is unusable.
int let_header_len(int kind, const uint8_t* h, int room);
void apply_split_notice(MsgBuff* req, int kind);
void apply_append_notice(MsgBuff* req, int kind);

// Registers the handlers of codes 35 to 45, 53 and 58 and points storage's let_notice_ops at
// the senders. Boot (init_upd_comm, after install_many_node_calls).
void install_notice_calls();
