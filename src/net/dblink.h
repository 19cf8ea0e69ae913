// dblink.h: database links: the SYS_DBLINKS entries (CREATE DATABASE LINK, the drop, the
// existence test), the remote table descriptor of "table@link" and the link session
// classes (a server of this system over a peer link, net/peer_link.h; the foreign kinds,
// whose vendor clients are not part of the system, never log in). Design: net/DESIGN-links.md
// ("Database links").
#pragma once
#include <stdint.h>

#include "exec/leaf/remote_scan.h"

struct Node;

// Validates and inserts a SYS_DBLINKS row; connect is "database@host:port" and is split
// in place. The password is kept sealed (seal_link_password), never in clear. A private
// link belongs to the thread's user (RESERVED1 holds its id), a public one to everybody
// (RESERVED1 "PUBLIC").
void reg_db_link(int db, const char* name, char* connect, const char* user, const char* password,
                 const char* connect_str, int kind, bool is_public = false);
// Whether the database has a link of that name.
bool check_db_link(int db, const char* name);
// Removes the link's row; a name with no row is not an error. Another user's private
// link is removed only by the administrator (168 otherwise).
void drop_db_link(int db, const char* name);
// The remote table "table" through the link: its columns and row count asked of the
// linked server. Raises 331 for an unknown link, 168 for another user's private link
// and 1167 when the server cannot be reached; null when the server refuses the column
// query.
RemoteTable* open_remote_table(int db, const char* link, const char* table, int lock_mode);

// The kind of a FOR word: "ombu" 0, "oracle" 1, "mssql"/"sqlserver" 2, "mysql" 3, "db2" 4
// (any case; null or empty 0); -1 for any other word.
int dblink_kind_of(const char* word);
// The stored form of a link password: "$L1$" and base64 of a random 12-byte nonce, the
// AES-256-GCM cipher text and its 16-byte tag, under a key derived from the setting
// "sys_encryptor_key"; it fits the 128-byte PASSWORD column. Passwords over
// DBLINK_PASSWORD_MAX bytes are refused (ERR_PASS_LENGTH_EXCEED).
constexpr int DBLINK_PASSWORD_MAX = 64;
char* seal_link_password(const char* clear);
// The clear password of a stored form (a copy in curr_mem()); ERR_BAD_DECRYPT_PASSWORD when it cannot be
// opened (a changed key, a damaged value).
char* open_link_password(const char* stored);

// The link result of an answer of a server of this system (what OmbuSession's requests
// return): rows read and decoded by the column types one at a time. It owns the answer;
// deleting it reads off what is left, so that the link can take the next request.
struct DBLkResult;
LinkResult* new_ombu_result(DBLkResult* answer);

// A new link session of the kind (0 this system's servers, 1 the Oracle stand-in), or
// null for a kind without one.
LinkSession* new_link_session(int kind);

// Registers CREATE DATABASE LINK with the dispatcher and installs the link drop, the
// analysis's remote tables and the executor's link sessions (from init_session_mgr).
void init_dblink();
