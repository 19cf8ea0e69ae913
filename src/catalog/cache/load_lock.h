// load_lock.h: the database's load lock, which orders the loads into the catalog cache:
// a loader takes it after the object's lock and before the cache's own locks, looks in
// the cache again and loads only then, so an object is loaded once per node.
// Design: catalog/DESIGN-cache.md ("Catalog cache").
#pragma once
#include <stdint.h>

// Lock resources of a table object and the load lock of a database.
constexpr uint64_t TABLE_OBJ_LOCK = 0x20ull << 56;
constexpr uint64_t DB_LOAD_LOCK = 0x12ull << 56;
inline uint64_t table_obj_lock(int db, int id) { return TABLE_OBJ_LOCK | uint64_t(uint32_t(db)) << 32 | uint32_t(id); }
inline uint64_t db_load_lock(int db) { return DB_LOAD_LOCK | uint32_t(db); }

// Command-failure callback: releases, in X mode, the local lock whose id data points to.
void delay_unlock(void* data, bool ok);
// The database's node-local loader lock (db_load_lock) held for one load: taken in X
// without time-out, given back when the holder goes (also on a raise) unless this
// transaction held it before; a command that fails later gives it back through its
// on-error callbacks.
struct LoaderLock {
    explicit LoaderLock(int db);
    ~LoaderLock();
    LoaderLock(const LoaderLock&) = delete;
    LoaderLock& operator=(const LoaderLock&) = delete;
    uint64_t id;
    bool fresh;  // taken by this holder
};
