// table_create.h: the catalog rows CREATE TABLE writes for a new table (its SYS_TABLES
// row, its SYS_LOBS rows) and what it asks of other catalogs (identity sequences,
// encryptors, temporary-space quotas). Every row belongs to the caller's
// transaction. Design: catalog/table_ddl/DESIGN-table-ddl.md ("Table catalog rows").
#pragma once
#include <stdint.h>

struct MemCtx;
struct Sequence;

// The values of a new SYS_TABLES row; the columns not named here stay NULL.
struct TableRowInfo {
    int32_t db_id, user_id, schema_id, table_id;
    const char* name;
    int32_t table_type;  // 0 heap, 1 index-organised
    int32_t temp_type;   // 0 ordinary, 2 global temporary
    int32_t field_num, hotspot_num;
    int32_t parti_type, parti_num;  // parti_type 0: PARTI_* stay NULL
    const char* parti_key;
    int32_t auto_parti_word;  // INTERVAL word; 0: AUTO_PARTI_* stay NULL
    int32_t subparti_type, subparti_num;
    const char* subparti_key;
    uint32_t gsto_no;
    bool ana_policy;  // ANA_POLICY 1, else NULL
    int32_t copy_num, pct_free;
    bool on_commit_del;
    const char* comments;  // in the session's character set (stored as UTF-8), or null
    int32_t encry_id, zone_policy, compress_level;
};
// Inserts the row: USE_CACHE, ONLINE, ENA_TRANS, ENA_LOGGING and VALID true, IS_SYS for
// the server's own sessions, OLS_PID 0, ACL_MASK 15, CREATE_TIME now.
void reg_table_info(const TableRowInfo& info);
// One SYS_LOBS row: LOB_GSTOS holds the n store numbers (one per subpartition, else
// one) as 32-bit little-endian words, as the loader reads them.
void reg_lob_info(int db, int table_id, int parti_no, int col_no, const uint32_t* stores, int n);

// What CREATE TABLE asks of the schema-object, crypto and security catalogs; the
// defaults (filled at the catalog's top level, table_ops_defaults.cpp) are the real
// services (the sequence catalog, the encryptor registry, the session's quota), and
// tests point the table at fakes.
struct TableCreateOps {
    // A new sequence; its id (the sequence catalog's cmd_create_sequence).
    int (*cmd_create_sequence)(int db, const char* name, int user, bool cycle, int64_t start, int64_t min_val,
                               int64_t max_val, int64_t step, int cache, bool is_sys, const char* comment);
    // The id of the encryptor of that name, 0 when none; whether an id names one (0 does).
    int (*get_encryptor_id)(int db, const char* name);
    bool (*exist_encryptor)(int db, int id);
    // Whether the session's user may use temporary space.
    bool (*has_temp_quota)(int db, int user);
    // The in-memory sequence of a session temporary table's identity column, in mem
    // (the sequence catalog's create_temp_sequence, in the table's database).
    Sequence* (*create_temp_sequence)(MemCtx* mem, int db, int64_t start, int64_t step);
};
extern const TableCreateOps table_create_ops_default;
extern const TableCreateOps* table_create_ops;
