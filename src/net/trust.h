// trust.h: the client-address rules of the connect policy ("trust.ini" in the SETUP
// folder beside the program's folder): a white list ("trust") and a black list
// ("untrust") of database, user and address range. Design: net/DESIGN-login.md "Trust rules".
#pragma once
#include <stdint.h>

#include <string>

#include "core/containers/xvector.h"

struct MemCtx;
struct Node;
struct SRow;

// The trust level of a login of user to database from addr (host order); 0 = refused.
// SYSTEM / SYSDBA from 127.0.0.1 always passes; a black rule beats every white rule.
int check_trust(const char* database, const char* user, uint64_t addr);

// Parses an address range: "anywhere" (low = high = 0), or dotted IPv4 from and an
// optional to (high >= low). False when malformed.
bool parse_ip_addrs(const char* from, const char* to, uint32_t* low, uint32_t* high);

// Rewrites the trust file from the lists: a temporary file beside it, synced, renamed
// over the old one, so a crash leaves either the old or the new file whole.
void save_trust_setups();

constexpr int POLICY_ADD = 1, POLICY_DROP = 2;
constexpr int POLICY_WHITE = 1, POLICY_BLACK = 2, POLICY_BOTH = 3;
// Applies one policy change to this node's lists and saves them (user or database null
// when the statement names none).
void alter_conn_policy(uint32_t low, uint32_t high, const char* user, const char* database, int op, int mode, bool all);

// The checks of the connect-policy statement before any list is touched: 1039 for a bad
// range or a name that is empty or would not read back as one word of the file, 168
// without the privilege, 188 for everydb outside SYSTEM, 181 for a missing database (168
// for another database than the current one outside SYSTEM). Fills the parsed range.
void check_conn_policy(const char* from_ip, const char* to_ip, const char* user, const char* database, bool all,
                       int cur_db_id, int cur_user_id, uint32_t* low, uint32_t* high);
// How check_conn_policy finds a named database (the catalog's registry; tests replace it).
extern bool (*trust_db_lookup)(const char* name, int* id);

// Runs the connect-policy statement of the current session: its checks, then the change
// on this node, on node n (ON NODE n) or on every live node (ON ALL NODE, node < 0).
void ddl_alter_connect_policy(Node* stmt);
// Sends one policy change to node target (0: every live node); each node applies it with
// alter_conn_policy (this node too, through the transport). A node outside the cluster
// setup raises ERR_CLU_NOT_EXIST_NODE, a named node that is not alive ERR_NODE_FAILED, both before anything is
// sent; the error a node answered last is raised. Defined by the cluster (many-node call
// 56).
void rmc_alter_conn_policy(uint32_t low, uint32_t high, const char* user, const char* database, int op, int mode,
                           bool all, int target);
// Registers the statement's handler with the dispatcher (the session manager's start).
void init_conn_policy_stmt();

// SYS_BLACK_WHITE_LIST: NODEID, LIST_TYPE, DB_NAME, USER_NAME, IP_RANGE; one row per rule
// of this node, black rules first, each list in order; rows packed in ctx.
constexpr int SYS_BLACK_WHITE_LIST_COLS = 5;
void sys_back_white_list_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);

// The rules as the view lists them: "blacklist|db|user|range" lines, black rules first.
std::string trust_rules_text();
// Test hook: empties both lists and points the file at path (no load).
void test_trust_reset(const char* path);
