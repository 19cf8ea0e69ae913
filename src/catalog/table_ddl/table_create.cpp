// table_create.cpp: the SYS_TABLES and SYS_LOBS rows of a new table (the services of
// other catalogs that CREATE TABLE reaches: table_create_ops, filled at the catalog's top
// level in table_ops_defaults.cpp).
#include "catalog/table_ddl/table_create.h"

#include <string.h>

#include "catalog/security/auth_cache.h"
#include "catalog/security/security.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "crypto/encryptor.h"
#include "storage/table/table_row.h"

// Builds single catalog rows for a new table: a record is made for the system table, filled column
// by column by name, and inserted only once complete. One function writes the table's own row from
// a filled-in struct, the other the row that lists the stores of one large-object column in one
// partition. The two share no state and do not call each other, so the caller supplies matching
// database and table ids.
void reg_table_info(const TableRowInfo& in) {
    Table* sys = sys_tables[SYSTAB_TABLES];
    Record* r = new_sys_record(sys);
    set_field_i4(r, sys, "DB_ID", in.db_id);
    set_field_i4(r, sys, "USER_ID", in.user_id);
    set_field_i4(r, sys, "SCHEMA_ID", in.schema_id);
    set_field_i4(r, sys, "TABLE_ID", in.table_id);
    set_field_str(r, sys, "TABLE_NAME", in.name);
    set_field_i4(r, sys, "TABLE_TYPE", in.table_type);
    set_field_i4(r, sys, "TEMP_TYPE", in.temp_type);
    set_field_i4(r, sys, "FIELD_NUM", in.field_num);
    set_field_i4(r, sys, "HOTSPOT_NUM", in.hotspot_num);
    // The subpartition columns are set inside this branch too, so subpartition values given for an
    // unpartitioned table are ignored. recreate_table_stores later takes PARTI_TYPE 0 to mean that
    // the stores are in GSTO_NO.
    if (in.parti_type) {
        set_field_i4(r, sys, "PARTI_TYPE", in.parti_type);
        set_field_i4(r, sys, "PARTI_NUM", in.parti_num);
        set_field_str(r, sys, "PARTI_KEY", in.parti_key);
        if (in.auto_parti_word) {
            // The top byte is the type and the low 24 bits are the span: 0x02000005 gives type 2
            // and span 5. The unsigned cast keeps a top byte of 0x80 or more from being
            // sign-extended by the shift.
            set_field_i4(r, sys, "AUTO_PARTI_TYPE", int32_t(uint32_t(in.auto_parti_word) >> 24));
            set_field_i4(r, sys, "AUTO_PARTI_SPAN", in.auto_parti_word & 0xFFFFFF);
            // One less than the partition count: a table created with 4 partitions stores 3.
            set_field_i4(r, sys, "AUTO_PARTI_NO", in.parti_num - 1);
        }
        set_field_i4(r, sys, "SUBPARTI_TYPE", in.subparti_type);
        set_field_i4(r, sys, "SUBPARTI_NUM", in.subparti_num);
        set_field_str(r, sys, "SUBPARTI_KEY", in.subparti_key);
    }
    // The column is a signed 32-bit integer, so a store number of 2^31 or more is held as a
    // negative value; a reader must cast it back to unsigned.
    set_field_i4(r, sys, "GSTO_NO", int32_t(in.gsto_no));
    if (in.ana_policy) set_field_i4(r, sys, "ANA_POLICY", 1);
    set_field_i4(r, sys, "COPY_NUM", in.copy_num);
    set_field_i4(r, sys, "PCTFREE", in.pct_free);
    for (const char* c : {"USE_CACHE", "ONLINE", "ENA_TRANS", "ENA_LOGGING", "VALID"}) set_field_bool(r, sys, c, true);
    set_field_bool(r, sys, "IS_SYS", _curr_thd && _curr_thd->user_id < 0);
    set_field_i4(r, sys, "OLS_PID", 0);
    set_field_bool(r, sys, "ON_COMMIT_DEL", in.on_commit_del);
    set_field_i4(r, sys, "ACL_MASK", 15);
    set_field_i8(r, sys, "CREATE_TIME", get_sys_time());
    // the statement's text is in the session's character set; the catalog keeps UTF-8
    if (in.comments) set_field_dbstr(r, sys, "COMMENTS", in.comments);
    set_field_i4(r, sys, "ENCRY_ID", in.encry_id);
    set_field_i4(r, sys, "ZONE_POLICY", in.zone_policy);
    set_field_i4(r, sys, "COMPRESS_LEVEL", in.compress_level);
    insert_table_row(sys, r, 0);
}

void reg_lob_info(int db, int table_id, int parti_no, int col_no, const uint32_t* stores, int n) {
    Table* sys = sys_tables[SYSTAB_LOBS];
    Record* r = new_sys_record(sys);
    set_field_i4(r, sys, "DB_ID", db);
    set_field_i4(r, sys, "TABLE_ID", table_id);
    set_field_i4(r, sys, "PARTI_NO", parti_no);
    set_field_i4(r, sys, "COL_NO", col_no);
    // one little-endian word per store (per subpartition), whatever the host
    auto* b = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(n) * 4));
    // Stores 1 and 258 become the bytes 01 00 00 00 02 01 00 00, so the field is 8 bytes long and
    // its length divided by 4 gives the count back.
    for (int i = 0; i < n; i++) put_u32le(b + 4 * i, stores[i]);
    set_field_data(r, sys, "LOB_GSTOS", b, n * 4);
    mc_free(b);
    insert_table_row(sys, r, 0);
}
