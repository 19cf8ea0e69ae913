// script.cpp: internal SQL texts and the installation's init script.
#include "catalog/systables/script.h"

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/thd.h"
#include "types/charset.h"
#include "types/seams/catalog_lookups.h"

// Runs SQL text on the catalog's behalf. A text goes through run_script_sql to whatever runner
// script_sql_ops points at; until the statement layer installs its own, that runner refuses with
// ERR_NO_SUPPORT. The init script, cut into pieces, and the audit result tables take this same
// path, under a ThdIdentityScope that makes the calling thread the internal user meanwhile.
// install_dir must be set before run_init_script, which builds the script's path from it.
char install_dir[1024];

namespace {

// Without the statement layer (unit tests of the catalog) a script's statement cannot
// run; the statement layer installs its runner at start.
void no_sql(const char*, CharSet*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// The pieces of a script: text between lines whose only content is "/".
std::vector<std::string> split_pieces(const std::string& text) {
    std::vector<std::string> pieces;
    std::string cur, line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        size_t a = line.find_first_not_of(" \t\r"), b = line.find_last_not_of(" \t\r");
        if (a != std::string::npos && a == b && line[a] == '/') {
            pieces.push_back(cur);
            cur.clear();
            continue;
        }
        cur += line;
        cur += '\n';
    }
    // Text after the last separator is a piece too; a script ending in "/" yields an empty one,
    // which run_init_script skips.
    pieces.push_back(cur);
    return pieces;
}

constexpr int INTERNAL_USER = -1;

}  // namespace

// Members are initialised in declaration order, so t is set before the old ids are read through
// it.
ThdIdentityScope::ThdIdentityScope(int d, int s, int u)
    : t(_curr_thd), db(t->db_id), schema(t->schema_id), user(t->user_id) {
    t->db_id = d;
    t->schema_id = s;
    t->user_id = u;
}
ThdIdentityScope::~ThdIdentityScope() {
    t->db_id = db;
    t->schema_id = schema;
    t->user_id = user;
}

NamingScope::NamingScope(int db, int schema, int user, CharSet* charset)
    : ids(db, schema, user), saved_charset(ids.t->db_charset) {
    ids.t->db_charset = charset;
}
// Restores only the character set; the destructor of ids then restores database, schema and user.
NamingScope::~NamingScope() { ids.t->db_charset = saved_charset; }

CharSet* db_charset_or_default(int db) {
    DBInfo info{};
    try {
        if (get_db_info(db, info) && info.charset) return info.charset;
    } catch (OMEx1&) {
        // The failure is answered with the default, so its error record must not stay behind.
        clear_error_record();
    }
    return om_charset_utf8_general_ci;
}

const ScriptSqlOps script_sql_ops_default = {no_sql};
const ScriptSqlOps* script_sql_ops = &script_sql_ops_default;

void run_script_sql(const char* text, CharSet* charset) {
    if (!text || blank(text)) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    script_sql_ops->run(text, charset);
}

int run_init_script() {
    std::string path = std::string(install_dir) + "/sarvik_init.sql";
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        reg_sys_trace("INIT_SQL", "no init script %s", path.c_str());
        return 0;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    int n = 0, failed = 0;
    for (const std::string& piece : split_pieces(ss.str())) {
        if (blank(piece)) continue;
        n++;
        // Built anew for each piece and outside the try, so a failing piece still gets the
        // identity restored.
        ThdIdentityScope as_internal(1, 1, INTERNAL_USER);
        try {
            run_script_sql(piece.c_str(), om_charset_utf8_general_ci);
        } catch (const OMEx& e) {
            failed++;
            reg_sys_trace("INIT_SQL", "sarvik_init.sql statement %d failed: [E%d]", n, e.number);
        }
    }
    return failed;
}

namespace {

// The name carries no schema, so the identity set by audit_results_in decides where the table is
// created.
constexpr const char* AUDIT_RESULTS_SQL =
    "CREATE TABLE SYS_AUDIT_RESULTS(SCHEMA_ID INTEGER,USER_ID INTEGER,OBJ_ID INTEGER,OBJ_NAME VARCHAR(128),"
    "OBJ_TYPE INTEGER,ACTION INTEGER,SUCCESS BOOLEAN,IP VARCHAR(20),SQL_TEXT VARCHAR(1024),ERR_INFO "
    "VARCHAR(256),OPTIME DATETIME,AUDIT_TYPE INTEGER);";
constexpr int SYSSSO_SCHEMA = 2;
constexpr int SYSAUDITOR_SCHEMA = 3;

void audit_results_in(int db, int schema) {
    ThdIdentityScope as_internal(db, schema, INTERNAL_USER);
    run_script_sql(AUDIT_RESULTS_SQL, om_charset_utf8_general_ci);
}

}  // namespace

void init_syssso_audit_result(int db) { audit_results_in(db, SYSSSO_SCHEMA); }
void init_sysauditor_audit_result(int db) { audit_results_in(db, SYSAUDITOR_SCHEMA); }
