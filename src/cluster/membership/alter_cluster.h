// alter_cluster.h: ALTER CLUSTER: the statement, the cluster-change message (system sync,
// type 57, sub-code 1) every other live node applies, and its applier, which changes the
// node table and saves "cluster.ini". A change is checked whole before anything of it is
// applied or sent. Design: cluster/membership/DESIGN-membership.md ("ALTER CLUSTER") and format_messages.md.
#pragma once
#include <stdint.h>

#include "cluster/sync/dsync_msg.h"  // the header it shares with replica-sync messages

struct AlterCluStmt;
struct MsgBuff;

constexpr int MSG_TYPE_SYS_SYNC = 57;
constexpr int SYS_SYNC_ALTER = 1;   // sub-code of the cluster-change message
constexpr int SETUP_KEY_MAX = 127;  // longest key of a description item
constexpr int SETUP_VALUE_MAX = 1023;

enum AlterCluAction { ALTER_CLU_ADD = 1, ALTER_CLU_OFFLINE = 2, ALTER_CLU_DROP = 3 };

// The statement (tag 400): refuses a node id outside 1 to MAX_NODES and an ADD of a node
// the table holds (1161), checks the change here (1134), sends it to every other live
// node and applies it on this one. The dispatcher has made its own checks (1210, 188,
// 168) before.
void alter_cluster(AlterCluStmt* stmt);
// The same for (action, node id, description: action 1 only).
void alter_cluster_change(int action, int node, const char* description);
// Applies one cluster-change message (joined, payload at offset 56): raises ERR_BAD_CLUSTER_SETTING when
// the message or the description is unsound, and then changes nothing. Taking this node
// offline or dropping it ends the process with status 2.
void on_msg_alter_system(MsgBuff* msg);
// Handler of type 57 (msg_handler2); owns the message. Used only from a live node other
// than this one; errors of level 3 or below are traced and dropped.
void on_msg_sys_sync(MsgBuff* msg);
// Reads the next KEY=VALUE item of text from *pos (key: SETUP_KEY_MAX + 1 bytes, value:
// SETUP_VALUE_MAX + 1); true when both are non-empty. A quote in the key, or a key or
// value above its size, makes the item invalid.
bool get_setup(const char* text, int* pos, char* key, char* value);

// The node-death take-over the applier runs for a node taken offline or dropped
// (on_node_dead); tests point it at a recorder.
extern void (*alter_node_dead_fn)(int node);
// Registers the statement handler and the type-57 handler. Boot (init_upd_comm).
void install_alter_cluster();
