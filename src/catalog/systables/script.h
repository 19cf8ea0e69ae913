// script.h: SQL texts the catalog runs as the internal user: run_script_sql (the
// statement layer runs them through script_sql_ops, which it installs at start; before
// that ERR_NO_SUPPORT) and the installation's init script, run once when the system database is
// made. Design: catalog/DESIGN-system-tables.md ("Init script").
#pragma once

struct CharSet;
struct Thd;

// The calling thread's database, schema and user switched for a scope, put back however
// the scope ends (internal SQL, texts analysed as an object's owner).
struct ThdIdentityScope {
    Thd* t;
    int db, schema, user;
    ThdIdentityScope(int db_id, int schema_id, int user_id);
    ~ThdIdentityScope();
    ThdIdentityScope(const ThdIdentityScope&) = delete;
    ThdIdentityScope& operator=(const ThdIdentityScope&) = delete;
};

// The thread's whole naming context (database with a character set, schema, user)
// switched for a scope: compiling an object as its owner, making a database's built-in
// accounts as the internal user. Put back however the scope ends.
struct NamingScope {
    ThdIdentityScope ids;
    CharSet* saved_charset;
    NamingScope(int db, int schema, int user, CharSet* charset);
    ~NamingScope();
    NamingScope(const NamingScope&) = delete;
    NamingScope& operator=(const NamingScope&) = delete;
};
// The database's character set; UTF8_GENERAL_CI when it has none or its row cannot be
// read (stored texts are then read as the server stores them).
CharSet* db_charset_or_default(int db);

// This node's installation folder (the program's folder); the boot sets it.
extern char install_dir[1024];

struct ScriptSqlOps {
    // Parses and runs the statements of text in an internal session of the thread's
    // database, schema and user, in an autonomous transaction: committed, or rolled back
    // and the error raised again.
    void (*run)(const char* text, CharSet* charset);
};
extern const ScriptSqlOps* script_sql_ops;
extern const ScriptSqlOps script_sql_ops_default;

// Runs text; ERR_PARSE when it holds no statement (only blanks and line ends).
void run_script_sql(const char* text, CharSet* charset);
// "sarvik_init.sql" of install_dir: split at lines holding only "/" (trailing CR and
// blanks ignored), each piece that is not blank run with run_script_sql in database 1,
// schema 1, as the internal user (-1), the thread's identity restored afterwards. A
// failing piece is traced ("INIT_SQL", with its ordinal) after its error was logged, and
// the next piece runs. A missing file is traced and nothing runs. The number of pieces
// that failed.
int run_init_script();
// Creates SYS_AUDIT_RESULTS in the security officer's schema (2) or the auditor's (3) of
// database db, as the internal user; the thread's identity is restored, errors pass on.
void init_syssso_audit_result(int db);
void init_sysauditor_audit_result(int db);
