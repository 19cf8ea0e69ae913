// database_drop.h: taking a database offline and dropping it (DROP DATABASE's steps).
// Design: catalog/DESIGN-drops.md ("Dropping a database").
#pragma once

// Sets ONLINE of the database of that name (ERR_DB_NO_EXIST when there is none). Offline, this
// node closes what it caches of the database (objects, descriptor, users, rights,
// schemas, audit rules); either way the next lookup reads the flag from the row.
void set_database_online(const char* name, bool online);
// Drops database db in the caller's transaction: the other nodes are told (notice 7);
// its objects go through their kinds' drops (stores queued for removal after commit,
// tables in the recycle bin included), then its synonyms, users, roles and rights,
// audit rules, schemas, every other row of the shared system tables with its DB_ID
// (except the change-capture rows, drop_all_modify_info's), its SYS_DATABASES row and
// this node's cached descriptor (again at commit). False when there is no such database
// or db is the system database; the drops' own errors are raised (a table this
// transaction uses: ERR_DROP_TABLE_IN_USE; a kind whose drop is not available: ERR_NO_SUPPORT) and the caller's
// rollback restores every row.
bool drop_database(int db);
// Removes the change-capture catalog rows (SYS_MODIFY_LOGS, SYS_SUBSCRIBERS, SYS_STREAMS)
// of a dropped database.
void drop_all_modify_info(int db);
// Points DROP DATABASE's steps (named_drop_ops) at these, its session closing at
// db_session_ops, and the other nodes' notice 7 at the same closing; run at start.
void install_database_drop_ops();
