// system_views.cpp: the built-in system views: their texts, made once from a table of
// facts (name, table read, filter rule), their compilation into cached views of the
// system database at start, and the rows of SYS_SYSTEM_VIEWS. A view's position in the
// fact table is its identity (object id, VIEW_ID): never reorder it.
// Design: catalog/DESIGN-system-tables.md ("System views").
#include "catalog/sysviews/system_views.h"

#include <stdio.h>

#include <string>

#include "catalog/cache/cata_cache.h"
#include "catalog/schema_objects/databases.h"
#include "catalog/systables/script.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/stored_code/view.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/console/xmsg.h"
#include "nodes/analyze_names.h"
#include "types/charset.h"
#include "storage/block/row.h"
#include "types/rows/sysview_row.h"
#include "types/value.h"

namespace {

// How a view filters the rows of its table. Each family has its ordinary filter; the
// other rules are the members that differ from it.
enum Rule : uint8_t {
    ORDINARY,  // DBA_/SSO_/AUDIT_: the database; USER_: and the owner; ALL_: or a privilege
    NO_FILTER,
    DB_ONLY,       // the database alone, whatever the family
    OWNER,         // the USER_ filter, whatever the family
    TABLE_OWNED,   // rows of a table (or of a table's index): DBA_ the database; USER_ the
                   // table's owner; ALL_ the table's owner or a privilege on it
    WHERE,         // arg is the whole condition
    FULL_TEXT,     // arg is the whole statement
};

struct Fact {
    const char* name;
    const char* table;  // the table read (null for FULL_TEXT)
    Rule rule;
    const char* arg;   // WHERE: the condition; FULL_TEXT: the statement; ALL_ ORDINARY: the id column
    int obj_type;      // ALL_ ORDINARY: the object type the privilege is tested on
    const char* more;  // appended to the filter (null: nothing)
};

constexpr const char* VALID_TOO = " AND VALID=TRUE";

// CAUTION: positions are object ids and VIEW_IDs (system_views.h); append nothing in
// between, and keep SYS_VIEW_NUM in step.
const Fact FACTS[] = {
    {"DBA_DATABASES", nullptr, FULL_TEXT,
     "CREATE VIEW DBA_DATABASES AS SELECT * FROM SYS_DATABASES WHERE (CASE  WHEN CURRENT_DB_ID=1 THEN 1 WHEN "
     "CURRENT_DB_ID!=1 THEN DB_ID END)=(CASE  WHEN CURRENT_DB_ID=1 THEN 1 WHEN CURRENT_DB_ID!=1 THEN CURRENT_DB_ID  "
     "END);",
     0, nullptr},
    {"DBA_SESSIONS", "SYS_ALL_SESSIONS", ORDINARY, nullptr, 0, nullptr},
    {"DBA_TABLESPACES", "SYS_TABLESPACES", NO_FILTER, nullptr, 0, nullptr},
    {"DBA_DATAFILES", "SYS_DATAFILES", NO_FILTER, nullptr, 0, nullptr},
    {"DBA_SCHEMAS", "SYS_SCHEMAS", ORDINARY, nullptr, 0, nullptr},
    {"DBA_USERS", "SYS_USERS", WHERE, "DB_ID=CURRENT_DB_ID AND IS_ROLE=FALSE", 0, nullptr},
    {"DBA_ROLES", "SYS_USERS", WHERE, "DB_ID=CURRENT_DB_ID AND IS_ROLE=TRUE", 0, nullptr},
    {"DBA_ROLE_MEMBERS", "SYS_ROLE_MEMBERS", ORDINARY, nullptr, 0, nullptr},
    {"DBA_ACLS", "SYS_ACLS", ORDINARY, nullptr, 0, nullptr},
    {"DBA_TABLES", "SYS_TABLES", ORDINARY, nullptr, 0, VALID_TOO},
    {"DBA_PARTIS", "SYS_PARTIS", TABLE_OWNED, nullptr, 0, nullptr},
    {"DBA_SUBPARTIS", "SYS_SUBPARTIS", TABLE_OWNED, nullptr, 0, nullptr},
    {"DBA_COLUMNS", "SYS_COLUMNS", TABLE_OWNED, nullptr, 0, nullptr},
    {"DBA_CONSTRAINTS", "SYS_CONSTRAINTS", TABLE_OWNED, nullptr, 0, nullptr},
    {"DBA_INDEXES", "SYS_INDEXES", TABLE_OWNED, nullptr, 0, nullptr},
    {"DBA_IDX_PARTIS", "SYS_IDX_PARTIS", TABLE_OWNED, nullptr, 0, nullptr},
    {"DBA_IDX_SUBPARTIS", "SYS_IDX_SUBPARTIS", TABLE_OWNED, nullptr, 0, nullptr},
    {"DBA_LOBS", "SYS_LOBS", TABLE_OWNED, nullptr, 0, nullptr},
    {"DBA_VIEWS", "SYS_VIEWS", ORDINARY, nullptr, 0, nullptr},
    {"DBA_VIEW_COLUMNS", "SYS_VIEW_COLUMNS", ORDINARY, nullptr, 0, nullptr},
    {"DBA_TRIGGERS", "SYS_TRIGGERS", ORDINARY, nullptr, 0, nullptr},
    {"DBA_SEQUENCES", "SYS_SEQUENCES", ORDINARY, nullptr, 0, nullptr},
    {"DBA_TYPES", "SYS_TYPES", ORDINARY, nullptr, 0, nullptr},
    {"DBA_PROCEDURES", "SYS_PROCEDURES", ORDINARY, nullptr, 0, nullptr},
    {"DBA_PACKAGES", "SYS_PACKAGES", ORDINARY, nullptr, 0, nullptr},
    {"DBA_SYNONYMS", "SYS_SYNONYMS", ORDINARY, nullptr, 0, nullptr},
    {"DBA_DEPENDS", "SYS_DEPENDS", ORDINARY, nullptr, 0, nullptr},
    {"DBA_DBLINKS", "SYS_DBLINKS", ORDINARY, nullptr, 0, nullptr},
    {"DBA_OBJECTS", "SYS_OBJECTS", ORDINARY, nullptr, 0, nullptr},
    {"DBA_JOBS", "SYS_JOBS", ORDINARY, nullptr, 0, nullptr},
    {"DBA_METHODS", "SYS_METHODS", NO_FILTER, nullptr, 0, nullptr},
    {"DBA_STREAMS", "SYS_STREAMS", ORDINARY, nullptr, 0, nullptr},
    {"DBA_SUBSCRIBERS", "SYS_SUBSCRIBERS", ORDINARY, nullptr, 0, nullptr},
    {"DBA_MODIFY_LOGS", "SYS_MODIFY_LOGS", ORDINARY, nullptr, 0, nullptr},
    {"DBA_BACKUP_PLANS", "SYS_BACKUP_PLANS", ORDINARY, nullptr, 0, nullptr},
    {"DBA_BACKUP_ITEMS", "SYS_BACKUP_ITEMS", ORDINARY, nullptr, 0, nullptr},
    {"DBA_POLICIES", "SYS_VPD_POLICIES", ORDINARY, nullptr, 0, nullptr},
    {"SSO_POLICIES", "SYS_POLICIES", ORDINARY, nullptr, 0, nullptr},
    {"SSO_LEVELS", "SYS_LEVELS", ORDINARY, nullptr, 0, nullptr},
    {"SSO_CATEGORIES", "SYS_CATEGORIES", ORDINARY, nullptr, 0, nullptr},
    // Both audit views read the audit definitions: no separate table of rules exists.
    {"AUDIT_DEFS", "SYS_AUDIT_DEFS", ORDINARY, nullptr, 0, nullptr},
    {"AUDIT_RULES", "SYS_AUDIT_DEFS", ORDINARY, nullptr, 0, nullptr},
    {"USER_DATABASES", "SYS_DATABASES", WHERE, "USER_ID=CURRENT_USERID OR DB_ID=CURRENT_DB_ID", 0, nullptr},
    {"USER_SESSIONS", "SYS_ALL_SESSIONS", ORDINARY, nullptr, 0, nullptr},
    {"USER_TABLESPACES", "SYS_TABLESPACES", NO_FILTER, nullptr, 0, nullptr},
    {"USER_DATAFILES", "SYS_DATAFILES", NO_FILTER, nullptr, 0, nullptr},
    {"USER_SCHEMAS", "SYS_SCHEMAS", ORDINARY, nullptr, 0, nullptr},
    {"USER_USERS", nullptr, FULL_TEXT,
     "CREATE VIEW USER_USERS AS SELECT * FROM SYS_USERS WHERE DB_ID=CURRENT_DB_ID AND IS_ROLE='F' AND  "
     "USER_ID=CURRENT_USERID;",
     0, nullptr},
    {"USER_ACLS", "SYS_ACLS", WHERE, "DB_ID=CURRENT_DB_ID AND GRANTEE_ID=CURRENT_USERID", 0, nullptr},
    {"USER_TABLES", "SYS_TABLES", ORDINARY, nullptr, 0, VALID_TOO},
    {"USER_PARTIS", "SYS_PARTIS", TABLE_OWNED, nullptr, 0, nullptr},
    {"USER_SUBPARTIS", "SYS_SUBPARTIS", TABLE_OWNED, nullptr, 0, nullptr},
    {"USER_COLUMNS", "SYS_COLUMNS", TABLE_OWNED, nullptr, 0, nullptr},
    {"USER_CONSTRAINTS", "SYS_CONSTRAINTS", TABLE_OWNED, nullptr, 0, nullptr},
    {"USER_INDEXES", "SYS_INDEXES", TABLE_OWNED, nullptr, 0, nullptr},
    {"USER_IDX_PARTIS", "SYS_IDX_PARTIS", TABLE_OWNED, nullptr, 0, nullptr},
    {"USER_IDX_SUBPARTIS", "SYS_IDX_SUBPARTIS", TABLE_OWNED, nullptr, 0, nullptr},
    {"USER_LOBS", "SYS_LOBS", TABLE_OWNED, nullptr, 0, nullptr},
    {"USER_VIEWS", "SYS_VIEWS", ORDINARY, nullptr, 0, nullptr},
    {"USER_VIEW_COLUMNS", nullptr, FULL_TEXT,
     "CREATE VIEW USER_VIEW_COLUMNS AS SELECT SYS_VIEW_COLUMNS.* FROM SYS_VIEW_COLUMNS INNER JOIN SYS_VIEWS ON "
     "SYS_VIEW_COLUMNS.DB_ID=SYS_VIEWS.DB_ID AND SYS_VIEW_COLUMNS.VIEW_ID=SYS_VIEWS.VIEW_ID WHERE "
     "SYS_VIEW_COLUMNS.DB_ID=CURRENT_DB_ID  AND SYS_VIEWS.USER_ID=CURRENT_USERID;",
     0, nullptr},
    {"USER_TRIGGERS", "SYS_TRIGGERS", ORDINARY, nullptr, 0, nullptr},
    {"USER_SEQUENCES", "SYS_SEQUENCES", ORDINARY, nullptr, 0, nullptr},
    {"USER_TYPES", "SYS_TYPES", ORDINARY, nullptr, 0, nullptr},
    {"USER_PROCEDURES", "SYS_PROCEDURES", ORDINARY, nullptr, 0, nullptr},
    {"USER_PACKAGES", "SYS_PACKAGES", ORDINARY, nullptr, 0, nullptr},
    {"USER_SYNONYMS", "SYS_SYNONYMS", ORDINARY, nullptr, 0, nullptr},
    {"USER_DEPENDS", "SYS_DEPENDS", WHERE,
     "DB_ID=CURRENT_DB_ID AND (OWNER_ID1=CURRENT_USERID OR OWNER_ID2=CURRENT_USERID)", 0, nullptr},
    {"USER_OBJECTS", nullptr, FULL_TEXT,
     "CREATE VIEW USER_OBJECTS AS SELECT * FROM SYS_OBJECTS WHERE DB_ID=CURRENT_DB_ID AND USER_ID=CURRENT_USERID;", 0,
     nullptr},
    {"USER_JOBS", nullptr, FULL_TEXT,
     "CREATE VIEW USER_JOBS AS SELECT * FROM SYS_JOBS  WHERE DB_ID=CURRENT_DB_ID AND USER_ID=CURRENT_USERID;", 0,
     nullptr},
    {"USER_METHODS", "SYS_METHODS", NO_FILTER, nullptr, 0, nullptr},
    {"USER_STREAMS", nullptr, FULL_TEXT,
     "CREATE VIEW USER_STREAMS AS SELECT SYS_STREAMS.* FROM SYS_STREAMS INNER JOIN SYS_SUBSCRIBERS ON "
     "SYS_SUBSCRIBERS.SUBS_ID=SYS_STREAMS.SUBS_ID WHERE SYS_SUBSCRIBERS.DB_ID=CURRENT_DB_ID AND "
     "SYS_SUBSCRIBERS.USER_ID=CURRENT_USERID;",
     0, nullptr},
    {"USER_SUBSCRIBERS", "SYS_SUBSCRIBERS", ORDINARY, nullptr, 0, nullptr},
    {"USER_MODIFY_LOGS", "SYS_MODIFY_LOGS", DB_ONLY, nullptr, 0, nullptr},
    {"USER_POLICIES", "SYS_VPD_POLICIES", ORDINARY, nullptr, 0, nullptr},
    {"ALL_DATABASES", "SYS_DATABASES", WHERE, "USER_ID=CURRENT_USERID OR DB_ID=CURRENT_DB_ID", 0, nullptr},
    {"ALL_SESSIONS", "SYS_ALL_SESSIONS", OWNER, nullptr, 0, nullptr},
    {"ALL_TABLESPACES", "SYS_TABLESPACES", NO_FILTER, nullptr, 0, nullptr},
    {"ALL_DATAFILES", "SYS_DATAFILES", NO_FILTER, nullptr, 0, nullptr},
    {"ALL_SCHEMAS", "SYS_SCHEMAS", ORDINARY, "SCHEMA_ID", 4, nullptr},
    {"ALL_USERS", nullptr, FULL_TEXT,
     "CREATE VIEW ALL_USERS AS SELECT * FROM SYS_USERS  WHERE DB_ID=CURRENT_DB_ID AND IS_ROLE='F';", 0, nullptr},
    {"ALL_ACLS", nullptr, FULL_TEXT,
     "CREATE VIEW ALL_ACLS AS SELECT * FROM SYS_ACLS WHERE DB_ID=CURRENT_DB_ID AND (GRANTEE_ID=CURRENT_USERID OR "
     "GRANTOR_ID=CURRENT_USERID OR ORG_GRANTOR_ID=CURRENT_USERID);",
     0, nullptr},
    {"ALL_TABLES", nullptr, FULL_TEXT,
     "CREATE VIEW ALL_TABLES AS SELECT * FROM SYS_TABLES WHERE DB_ID=CURRENT_DB_ID AND VALID=TRUE AND (USER_ID = "
     "CURRENT_USERID OR CHECK_AUTH(TABLE_ID,SCHEMA_ID,USER_ID,5,0)<>0);",
     0, nullptr},
    {"ALL_PARTIS", "SYS_PARTIS", TABLE_OWNED, nullptr, 0, nullptr},
    {"ALL_SUBPARTIS", "SYS_SUBPARTIS", TABLE_OWNED, nullptr, 0, nullptr},
    {"ALL_COLUMNS", "SYS_COLUMNS", TABLE_OWNED, nullptr, 0, nullptr},
    {"ALL_CONSTRAINTS", "SYS_CONSTRAINTS", TABLE_OWNED, nullptr, 0, nullptr},
    {"ALL_INDEXES", "SYS_INDEXES", TABLE_OWNED, nullptr, 0, nullptr},
    {"ALL_IDX_PARTIS", "SYS_IDX_PARTIS", TABLE_OWNED, nullptr, 0, nullptr},
    {"ALL_IDX_SUBPARTIS", "SYS_IDX_SUBPARTIS", TABLE_OWNED, nullptr, 0, nullptr},
    {"ALL_LOBS", "SYS_LOBS", TABLE_OWNED, nullptr, 0, nullptr},
    {"ALL_VIEWS", "SYS_VIEWS", ORDINARY, "VIEW_ID", 9, nullptr},
    {"ALL_VIEW_COLUMNS", nullptr, FULL_TEXT,
     "CREATE VIEW ALL_VIEW_COLUMNS AS SELECT SYS_VIEW_COLUMNS.* FROM SYS_VIEW_COLUMNS INNER JOIN SYS_VIEWS ON "
     "SYS_VIEW_COLUMNS.DB_ID=SYS_VIEWS.DB_ID AND SYS_VIEW_COLUMNS.VIEW_ID=SYS_VIEWS.VIEW_ID WHERE "
     "SYS_VIEW_COLUMNS.DB_ID=CURRENT_DB_ID  AND (SYS_VIEWS.USER_ID=CURRENT_USERID OR "
     "CHECK_AUTH(SYS_VIEW_COLUMNS.VIEW_ID,SYS_VIEWS.SCHEMA_ID,SYS_VIEWS.USER_ID,9,0)<>0);",
     0, nullptr},
    {"ALL_TRIGGERS", "SYS_TRIGGERS", ORDINARY, "TRIG_ID", 11, nullptr},
    {"ALL_SEQUENCES", nullptr, FULL_TEXT,
     "CREATE VIEW ALL_SEQUENCES AS SELECT *,SEQ_NAME AS SEQUENCE_NAME FROM SYS_SEQUENCES WHERE DB_ID=CURRENT_DB_ID "
     "AND (USER_ID = CURRENT_USERID OR CHECK_AUTH(SEQ_ID,SCHEMA_ID,USER_ID,8,0)<>0);",
     0, nullptr},
    {"ALL_TYPES", "SYS_TYPES", ORDINARY, "TYPE_ID", 19, nullptr},
    {"ALL_PROCEDURES", "SYS_PROCEDURES", ORDINARY, "PROC_ID", 7, nullptr},
    {"ALL_PACKAGES", "SYS_PACKAGES", ORDINARY, "PACK_ID", 18, nullptr},
    {"ALL_SYNONYMS", "SYS_SYNONYMS", ORDINARY, "SYNO_ID", 15, nullptr},
    {"ALL_DEPENDS", nullptr, FULL_TEXT,
     "CREATE VIEW ALL_DEPENDS AS SELECT * FROM SYS_DEPENDS WHERE DB_ID=CURRENT_DB_ID AND (OWNER_ID1=CURRENT_USERID OR "
     "OWNER_ID2=CURRENT_USERID OR  CHECK_AUTH(OBJ_ID1,OWNER_ID1,OWNER_ID1,OBJ_TYPE1,0)<>0 OR  "
     "CHECK_AUTH(OBJ_ID2,OWNER_ID2,OWNER_ID2,OBJ_TYPE2,0)<>0);",
     0, nullptr},
    {"ALL_OBJECTS", nullptr, FULL_TEXT,
     "CREATE VIEW ALL_OBJECTS AS SELECT * FROM SYS_OBJECTS WHERE DB_ID=CURRENT_DB_ID AND (USER_ID=CURRENT_USERID OR "
     "CHECK_AUTH(OBJ_ID,SCHEMA_ID,USER_ID,OBJ_TYPE,0)<>0);",
     0, nullptr},
    {"ALL_JOBS", nullptr, FULL_TEXT,
     "CREATE VIEW  ALL_JOBS AS SELECT * FROM SYS_JOBS WHERE DB_ID=CURRENT_DB_ID AND (USER_ID=CURRENT_USERID OR "
     "CHECK_AUTH(JOB_ID,USER_ID,USER_ID,22,0)<>0);",
     0, nullptr},
    {"ALL_METHODS", "SYS_METHODS", NO_FILTER, nullptr, 0, nullptr},
    {"ALL_STREAMS", nullptr, FULL_TEXT,
     "CREATE VIEW ALL_STREAMS AS SELECT STM.* FROM SYS_STREAMS STM INNER JOIN SYS_SUBSCRIBERS SUB ON "
     "SUB.SUBS_ID=STM.SUBS_ID WHERE SUB.DB_ID=CURRENT_DB_ID AND SUB.USER_ID=CURRENT_USERID;",
     0, nullptr},
    {"ALL_SUBSCRIBERS", "SYS_SUBSCRIBERS", OWNER, nullptr, 0, nullptr},
    {"ALL_MODIFY_LOGS", "SYS_MODIFY_LOGS", DB_ONLY, nullptr, 0, nullptr},
    {"ALL_POLICIES", "SYS_VPD_POLICIES", DB_ONLY, nullptr, 0, nullptr},
    {"ALL_KEYWORDS", "SYS_KEYWORDS", NO_FILTER, nullptr, 0, nullptr},
};
static_assert(sizeof(FACTS) / sizeof(FACTS[0]) == SYS_VIEW_NUM, "one fact per system view");

enum Family { DBA, USER, ALL };

// The name begins with prefix, ASCII letters compared without case.
bool has_prefix(const char* name, const char* prefix) {
    for (; *prefix; name++, prefix++) {
        char a = *name, b = *prefix;
        if (a >= 'a' && a <= 'z') a = char(a - 32);
        if (a != b) return false;
    }
    return true;
}

Family family_of(const char* name) {
    if (has_prefix(name, "USER_")) return USER;
    if (has_prefix(name, "ALL_")) return ALL;
    return DBA;  // DBA_, SSO_ and AUDIT_ filter alike
}

constexpr const char* DB_FILTER = "DB_ID=CURRENT_DB_ID";
constexpr const char* OWNER_FILTER = "DB_ID=CURRENT_DB_ID AND USER_ID = CURRENT_USERID";

// The test that the current user owns, or (with_auth) may read, the table a row belongs
// to. Rows of an index reach their table through SYS_INDEXES. The table is matched in the
// row's own database: table ids are given per database, so an id alone would find another
// database's table and its owner.
std::string table_owned(const std::string& t, bool with_auth) {
    std::string s = " AND EXISTS(SELECT 1 FROM SYS_TABLES";
    if (t.compare(0, 8, "SYS_IDX_") == 0)
        s += " INNER JOIN SYS_INDEXES ON SYS_INDEXES.DB_ID=SYS_TABLES.DB_ID AND "
             "SYS_INDEXES.TABLE_ID=SYS_TABLES.TABLE_ID WHERE SYS_INDEXES.DB_ID=" +
             t + ".DB_ID AND SYS_INDEXES.INDEX_ID=" + t + ".INDEX_ID";
    else
        s += " WHERE SYS_TABLES.DB_ID=" + t + ".DB_ID AND SYS_TABLES.TABLE_ID=" + t + ".TABLE_ID";
    s += "  AND (SYS_TABLES.USER_ID = CURRENT_USERID";
    if (with_auth) s += " OR CHECK_AUTH(SYS_TABLES.TABLE_ID,SYS_TABLES.SCHEMA_ID,SYS_TABLES.USER_ID,5,0)<>0";
    return s + "))";
}

std::string filter_of(const Fact& f, Family fam) {
    const std::string t = f.table;
    switch (f.rule) {
    case NO_FILTER: return "";
    case DB_ONLY: return DB_FILTER;
    case OWNER: return OWNER_FILTER;
    case WHERE: return f.arg;
    case TABLE_OWNED:
        if (fam == DBA) return DB_FILTER;
        return DB_FILTER + table_owned(t, fam == ALL);
    case ORDINARY:
        if (fam == DBA) return DB_FILTER;
        if (fam == USER) return OWNER_FILTER;
        return std::string("DB_ID=CURRENT_DB_ID AND (USER_ID = CURRENT_USERID OR CHECK_AUTH(") + f.arg +
               ",SCHEMA_ID,USER_ID," + std::to_string(f.obj_type) + ",0)<>0)";
    case FULL_TEXT: break;
    }
    return "";
}

// Partitions are listed in partition order.
std::string order_of(const std::string& t) {
    if (t == "SYS_PARTIS") return " ORDER BY SYS_PARTIS.DB_ID,SYS_PARTIS.TABLE_ID,SYS_PARTIS.PARTI_NO";
    if (t == "SYS_IDX_PARTIS") return " ORDER BY SYS_IDX_PARTIS.DB_ID,SYS_IDX_PARTIS.INDEX_ID,SYS_IDX_PARTIS.PARTI_NO";
    return "";
}

// Secret columns are never shown (password digests, link passwords): a view over a table
// that holds one lists the table's columns with that one as a typed NULL. Column names are
// quoted since some are keywords (USER).
struct Secret {
    const char* table;
    const char* column;
    const char* null_of_type;
};
const Secret SECRETS[] = {
    {"SYS_USERS", "PASSWORD", "CAST(NULL AS BINARY)"},
    {"SYS_DBLINKS", "PASSWORD", "CAST(NULL AS VARCHAR(128))"},
};

std::string hide_secrets(std::string text) {
    for (const Secret& s : SECRETS) {
        const std::string star = std::string("SELECT * FROM ") + s.table + " ";
        size_t at = text.find(star);
        if (at == std::string::npos) continue;
        const SysTabDef* def = nullptr;
        for (const SysTabDef& d : sys_tables_defs)
            if (d.name && astricmp(d.name, s.table) == 0) def = &d;
        if (!def) continue;
        std::string cols;
        for (int i = 0; i < def->col_num; i++) {
            if (i) cols += ',';
            if (astricmp(def->cols[i].name, s.column) == 0)
                cols += std::string(s.null_of_type) + " AS " + quote_name(s.column);
            else
                cols += quote_name(def->cols[i].name);
        }
        text.replace(at + 7, 1, cols);
    }
    return text;
}

std::string text_of(const Fact& f) {
    if (f.rule == FULL_TEXT) return hide_secrets(f.arg);
    std::string filter = filter_of(f, family_of(f.name));
    if (f.more) filter += f.more;
    std::string s = std::string("CREATE VIEW ") + f.name + " AS SELECT * FROM " + f.table;
    if (!filter.empty()) s += " WHERE " + filter;
    return hide_secrets(s + order_of(f.table) + ";");
}

struct Defs {
    std::string texts[SYS_VIEW_NUM];
    SysViewDef defs[SYS_VIEW_NUM];
    Defs() {
        for (int i = 0; i < SYS_VIEW_NUM; i++) {
            texts[i] = text_of(FACTS[i]);
            defs[i] = {FACTS[i].name, texts[i].c_str()};
        }
    }
};

}  // namespace

const SysViewDef* sys_view_defs() {
    static const Defs d;
    return d.defs;
}

int32_t sys_view_obj_id(int pos, const char* name) {
    if (has_prefix(name, "DBA_")) return 500 + pos;
    if (has_prefix(name, "SSO_")) return 516 + pos;
    if (has_prefix(name, "AUDIT_")) return 523 + pos;
    return 600 + pos;
}

namespace {

constexpr int SYSTEM_DB = 1;

// A built-in view's record before compilation: system flag, owner 1 in schema 1 of the
// system database, its own memory, no check option.
View* new_system_view(int pos, const SysViewDef& def) {
    auto* v = static_cast<View*>(mc_alloc0(cata_mem, sizeof(View)));
    v->is_sys = 1;
    v->mem = create_link_mem(cata_mem, false);
    v->obj_type = OBJ_TYPE_VIEW;
    v->obj_id = sys_view_obj_id(pos, def.name);
    v->name = mc_strdup(cata_mem, def.name);
    v->db_id = SYSTEM_DB;
    v->schema_id = 1;
    v->owner_id = 1;
    v->check_option = 0;
    return v;
}

}  // namespace

void open_system_views() {
    printf("%s", get_xmsg("Open all system views..."));
    fflush(stdout);
    reg_sys_event("SYS_START", "SYSTEM", "", "%s", "Open all system views...");
    DBInfo info{};
    CharSet* cs = load_db_info(SYSTEM_DB, info) && info.charset ? info.charset : om_charset_utf8_general_ci;
    const SysViewDef* defs = sys_view_defs();
    for (int p = 0; p < SYS_VIEW_NUM; p++) {
        // Compiled once per process: a view already cached stays as it is.
        if (cache_get_obj(SYSTEM_DB, 1, defs[p].name)) continue;
        View* v = new_system_view(p, defs[p]);
        try {
            NamingScope as_owner(SYSTEM_DB, 1, 1, cs);
            compile_view(v, defs[p].define);
            cache_add_obj(SYSTEM_DB, 1, v->name, v);
        } catch (...) {
            free_view(v);
            throw;
        }
    }
    printf("%s", get_xmsg("ok\r\n"));
    fflush(stdout);
}

using namespace sysview;

void sys_views_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    const SysViewDef* defs = sys_view_defs();
    const int64_t now = get_sys_time();
    RowRecord r(13);
    for (int p = 0; p < SYS_VIEW_NUM; p++) {
        var_set_null(r.col(0));  // DB_ID
        set_int(r.col(1), 1);    // SCHEMA_ID
        set_int(r.col(2), 1);    // USER_ID
        set_int(r.col(3), p);    // VIEW_ID: the position
        set_text(r.col(4), defs[p].name);
        set_text(r.col(5), defs[p].define);
        set_int(r.col(6), 0);  // OPTION
        set_bigint(r.col(7), now);
        set_bool(r.col(8), true);                         // VALID
        for (int c = 9; c < 13; c++) var_set_null(r.col(c));  // IS_SYS, COMMENTS, reserved
        rows.append(make_srow(ctx, r.rec));
    }
}
