// session_admin.h: acting on sessions the caller does not own: counting, finding,
// killing and closing them, and pushing user and package changes into them. Every walk
// holds one bucket's net_mutex at a time, never two.
#pragma once
#include <stdint.h>

struct DBC;
struct DbcRing;

// The session of dbc_list with this id, or null. CAUTION: the record is returned
// without any hold and records are reused: a caller locks the session's bucket
// net_mutex and checks DBC::id again before acting on it.
DBC* find_dbc(uint32_t session_id);
// The database of the session of dbc_list with this id (read under its bucket's
// net_mutex), -1 when there is none.
int dbc_db_id(uint32_t session_id);
// Busy client sessions (a request queued or running, or a transaction open).
int get_act_sess_num();
// Logged-in sessions of database db (user 0: any user) over the three rings.
int get_act_sess_num(int db, int user);
// Logged-in client sessions of every database, idle ones included (SHUTDOWN counts them).
int count_logged_sessions();
// Ends a session: an idle one is closed; a busy one gets its root transaction killed and
// is closed by its request handler when the request ends. Returns once it is gone (an
// unknown id after one pause); raises ERR_SESSION_NOT_KILLABLE when its transaction runs an autonomous one.
void kill_session(uint32_t session_id);
// Cancels the request the session is running (caller holds its bucket net_mutex): the
// running thread's kill flag is set and a lock or peer wait it sleeps in is ended, so the
// statement stops with ERR_ABORT at level 4 and its transaction is rolled back. Once per request; nothing
// when no thread runs a request of the session. A cancel asked by the client's cancel
// byte leaves `cancel_sent` at 2: the request handler then undoes the statement only.
void cancel_running_stmt(DBC* d);
// Ends a session within about a second: an idle one is closed at once; a busy one has its
// running request cancelled and is closed by its request handler when that has unwound.
// Returns once the session is gone (DROP SESSION).
void end_session(uint32_t session_id);
// The running request is about to read input from its client (a stream of IMPORT or
// LOAD): from now on the receiver leaves the input alone and watches only for the client
// going away.
void stop_cancel_watch(DBC* d);
// Kills the session's root transaction; the connection stays.
void kill_session_trans(uint32_t session_id);
// Closes a session once it is idle, without aborting its running request.
void close_dbc(uint32_t session_id);
// Closes every client session; of one database; every one but the caller's.
void close_all_dbcs();
void close_all_dbcs(int db);
void close_all_dbcs(DBC* except);
// Pushes user changes into the matching sessions of database db.
void alter_user_dbc(int db, int64_t user, const char* name, const int32_t* quota);
void set_dbcs_policy(int db, int user, int64_t policy);
void set_dbcs_encry(int db, int user, int encryptor_id);
// Sessions of database db standing in schema (a dropped one) go back to their
// logged-in user's default schema, from their next request on.
void reset_dbcs_schema(int db, int schema);
// Drops the state of package pkg from every session.
void remove_package_instances(int pkg);
