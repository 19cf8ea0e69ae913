// login.h: the login of a client connection: the login text, the key exchange and the
// stream cipher and the user check (failed checks: catalog/security/login_fails.h).
// The password is never traced or kept: it lives only in the login buffer, which is
// wiped when the login ends. Design: net/DESIGN-login.md "Login".
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "catalog/security/login_fails.h"

struct DBC;
struct TcpDBC;
struct DBInfo;

// The parsed login text. Text fields point into the (cut) login text; a field the text
// does not give keeps its default.
struct SessionParam {
    int version;        // VERSION, 100 when absent
    char* database;     // DATABASE; null: "SYSTEM"
    char* user;         // USER, SESSION_USER
    char* password;     // PASSWORD
    char* encryptor;    // ENCRYPTOR
    char* charset;      // CHAR_SET, CLIENT_ENCODING (upper case); null: def_charset
    char* time_zone;    // TIME_ZONE (upper case)
    char* time_format;  // TIME_FORMAT
    char* iso_level;    // ISO_LEVEL, SESSION_ISO_LEVEL (upper case)
    int lock_timeout;   // LOCK_TIMEOUT
    int language;       // LANGUAGE: always 0
    int opti_mode;      // OPTIMIZER_MODE; def_optimize_mode when absent or not understood
    uint8_t auto_commit, strict_commit, result_as_char, return_rowid, return_schema;
    uint8_t return_cursor_id, lob_ret, empty_str_as_null, disable_binlog;
    int compat_mode;       // 1 ORACLE, 2 MYSQL, 3 POSTGRESQL, else 0
    int identity_mode;     // 1 NULL_AS_AUTO_INCREMENT, 2 ZERO_AS_AUTO_INCREMENT, else 0
    char* app_name;        // APP_NAME
    char* keyword_filter;  // KEYWORD_FILTER
    char* schema;          // SCHEMA, CURRENT_SCHEMA
    uint8_t is_valid;      // 0 when the character set was unknown (every field cleared)
    // UTF-8 copies of database, user, password and encryptor when the client's character
    // set is another (curr_mem(); null where the field points into the login text)
    char* converted[4];
};

constexpr int LOGIN_BUF_BYTES = 1024;      // one receive; a login must be 1 to 1,023 bytes
constexpr int LOGIN_MIN_TEXT_BYTES = 16;   // shorter texts keep every default
constexpr int LOGIN_NAME_MAX_BYTES = 127;  // database, user and password

// What the login, SET SCHEMA and the session views ask of the catalog: the database
// descriptor by name (false when there is no such database; raises when its row cannot be
// read), a schema's id by name (0 when none), the descriptor by id (as by name) and a
// schema's name by id (a copy in curr_mem(), null when none). The default reads the
// registry (names matched as the catalog folds them); fixtures without a system database
// install their own.
struct NetCatalogOps {
    bool (*find_database)(const char* name, DBInfo& info);
    int (*find_schema)(int db, const char* name);
    bool (*database_by_id)(int db, DBInfo& info);
    char* (*schema_name)(int db, int schema);
};
extern const NetCatalogOps* net_catalog_ops;

// Fills param from text (len bytes); the text is cut into words in place. Database, user,
// password and encryptor are turned from the client's character set into UTF-8 (copies
// that release_login_param wipes and frees).
void split_login(char* text, int len, SessionParam* param);
// Wipes and frees the converted copies of param (the password among them).
void release_login_param(SessionParam* param);

// The pre-login step of a readable session that is not logged in (the receiver holds the
// bucket's net_mutex): key exchange, encrypted or plain login text.
void login_pre_step(TcpDBC* dbc);

// The table of failed password checks (test_forbid, cache_add_forbid, init_forbid_tab)
// is the security catalog's, since USE checks passwords too: catalog/security/login_fails.h.
