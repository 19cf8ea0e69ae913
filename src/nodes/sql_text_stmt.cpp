// sql_text_stmt.cpp: the SQL text printer's rules for the other statements a procedural
// body may hold: transaction control, SET, LOCK TABLE, the prepared call, TRUNCATE, DROP,
// CREATE SEQUENCE, GRANT and REVOKE, CREATE and ALTER USER and TABLESPACE, CREATE
// and ALTER DATABASE, CREATE DATABASE LINK, the DIR statements (CREATE TABLE and INDEX:
// sql_text_ddl.cpp). A form no rule writes (another DROP kind) is left to the caller,
// which inside a body raises 850: nothing is ever written short.
// Design: nodes/README.md ("SQL text printer").
#include <stdio.h>
#include <string.h>

#include "core/containers/xstring.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/sql_text_int.h"

namespace {

// DROP kinds: the words before the name, whether the name is one part (written as a
// quoted part, as ColId reads it) and whether CASCADE may follow.
struct DropForm {
    // The statement's object code, matched for equality with DropStmt::obj_kind. These codes are a
    // different numbering from the one sys_obj_type reads: a table is 4 here and 5 there, so the
    // two tables cannot share constants.
    int32_t kind;
    // Ends in a blank, because the name is written straight after it.
    const char* words;
    // True sends the name through part(), false through name(). The name field has to be of the
    // shape the chosen call reads, so a new row needs this flag set to match what the parser
    // stores for that kind.
    bool one_part;
    bool cascade;
};
// Looked up by kind, not by position, so the row order carries no meaning and a row can be added
// anywhere as long as its kind is not already listed.
const DropForm k_drops[] = {
    {4, "DROP TABLE ", false, true},
    {5, "DROP SEQUENCE ", false, true},
    {6, "DROP VIEW ", false, true},
    {8, "DROP INDEX ", false, false},
    {10, "DROP TRIGGER ", false, false},
    {14, "DROP DATABASE LINK ", true, false},
    {15, "DROP SYNONYM ", false, false},
    {16, "DROP PUBLIC SYNONYM ", false, false},
    {17, "DROP MATERIALIZED VIEW ", false, false},
    {12, "DROP USER ", true, true},
    {13, "DROP ROLE ", true, false},
    {3, "DROP SCHEMA ", true, true},
    {20, "DROP POLICY ", true, false},
    {1, "DROP DATABASE ", true, false},
    {2, "DROP TABLESPACE ", true, false},
};

// Looks up the kind first and refuses every unsupported mix before the first put, so a refused
// DROP leaves the output untouched. Kind 5 with cascade set gives "DROP SEQUENCE ", the name, then
// " CASCADE"; kind 8 with cascade set is refused, since its row does not allow it.
bool drop(SqlPrinter& p, const DropStmt* d) {
    const DropForm* f = nullptr;
    // The loop runs on after a match, which does no harm while each kind has one row; with two
    // rows for a kind the later one would win.
    for (const DropForm& x : k_drops)
        if (x.kind == d->obj_kind) f = &x;
    // IF EXISTS is accepted for kind 4 (table) alone and KEEP TABLE for kind 17 (materialized
    // view) alone. Any other kind carrying those flags is refused, because dropping the flag would
    // write a statement with a different meaning.
    if (f == nullptr || (d->if_exists && d->obj_kind != 4) || (d->cascade && !f->cascade) ||
        (d->keep_table && d->obj_kind != 17))
        return false;
    p.put(f->words);
    if (d->if_exists) p.put("IF EXISTS ");
    if (f->one_part) p.part(d->name);
    else p.name(d->name);
    if (d->cascade) p.put(" CASCADE");
    if (d->keep_table) p.put(" KEEP TABLE");
    return true;
}

// The options of CREATE and ALTER SEQUENCE, each after a blank.
bool seq_options(SqlPrinter& p, const List* options) {
    // Indexed by option code, 1 to 12, so the order of the words is fixed by the parser's codes.
    // Slot 0 is a filler. The words that take a value end in a blank and the bare ones do not.
    static const char* const words[] = {nullptr,       " INCREMENT BY ", " MAXVALUE ", " NOMAXVALUE", " MINVALUE ",
                                        " NOMINVALUE", " START WITH ",   " CYCLE",     " NOCYCLE",    " CACHE ",
                                        " NOCACHE",    " ORDER",         " NOORDER"};
    // Options are written in list order, not code order, so the text keeps the sequence the
    // statement was built with. An empty list writes nothing and succeeds.
    for (const List* c = options; c; c = c->next) {
        const SeqOption* o = static_cast<const SeqOption*>(lfirst(c));
        // The range check guards the array index below. It sits inside the loop, so earlier
        // options may already be in the output when a later one is refused.
        if (o == nullptr || o->code < 1 || o->code > 12) return false;
        p.put(words[o->code]);
        // A value reads back as the same text from a string literal (NOCACHE implies its own).
        bool has_value = o->code == 1 || o->code == 2 || o->code == 4 || o->code == 6 || o->code == 9;
        // Code 1 with value 5 gives " INCREMENT BY " and then 5 as a string literal, while code 3
        // gives just " NOMAXVALUE". A missing value becomes an empty literal, so the null never
        // reaches quoted().
        if (has_value) p.quoted(o->value ? o->value : "");
    }
    return true;
}

// Passes the options to seq_options, which ALTER SEQUENCE in body_stmt uses too. COMMENT comes
// after them and belongs to this form alone.
bool sequence(SqlPrinter& p, const CreateSeqStmt* s) {
    p.put("CREATE SEQUENCE ");
    p.name(s->name);
    if (!seq_options(p, s->options)) return false;
    if (s->comment) {
        p.put(" COMMENT ");
        p.quoted(s->comment);
    }
    return true;
}

// Shared by the three GRANT and REVOKE writers. The word ROLE goes before each role and not once
// for the list, so a user and a role can be mixed: a user u and a role r come out as u,ROLE r,
// with the names in whatever form part() writes.
void grantees(SqlPrinter& p, const List* items) {
    for (const List* c = items; c; c = c->next) {
        const Grantee* g = static_cast<const Grantee*>(lfirst(c));
        if (g->kind == 'R') p.put("ROLE ");
        p.part(g->name);
        if (c->next) p.put(",");
    }
}

// System privileges: the words of a privilege code, and whether an object type follows.
struct SysPrivForm {
    // Compared as a whole value, not as a bit mask. That matters because 0x7FFFFF (DBA) contains
    // the bits of most other rows, and a mask test would match several rows at once.
    int32_t code;
    const char* words;
    // When true, words ends in a blank and the name from sys_obj_type completes it. When false,
    // the privilege must come with object type 0.
    bool typed;
};
// One row for each privilege that can be written. A SysPrivilege holding several of these bits
// together, other than the DBA value, matches no row and makes the whole statement fail.
const SysPrivForm k_sys_privs[] = {
    {0x7FFFFF, "DBA", false},   {0x40000000, "SSO", false},  {0x10000000, "AUDITOR", false},
    {2048, "BACKUP", false},    {4096, "RESTORE", false},    {0x80000, "TRACE", false},
    {128, "CREATE ", true},     {256, "CREATE ANY ", true},  {512, "ALTER ANY ", true},
    {1024, "DROP ANY ", true},  {1, "SELECT ANY ", true},    {2, "UPDATE ANY ", true},
    {4, "INSERT ANY ", true},   {8, "DELETE ANY ", true},    {16, "REFERENCES ANY ", true},
    {32, "EXECUTE ANY ", true}, {8192, "VACUUM ANY ", true}, {0x20000, "ENCRYPT ANY ", true},
};

// Object types of a system privilege, by catalog code (nullptr: none).
const char* sys_obj_type(int32_t code) {
    // Indexed by the code itself, so entries cannot be moved. The null slots 0, 6 and 21 are codes
    // without a word here, and 23 entries match the bound in the return below.
    static const char* const words[] = {
        nullptr,    "DATABASE", "TABLESPACE", "UNDO SEGMENT", "SCHEMA",        "TABLE",       nullptr,    "PROCEDURE",
        "SEQUENCE", "VIEW",     "INDEX",      "TRIGGER",      "DATABASE LINK", "REPLICATION", "SNAPSHOT", "SYNONYM",
        "USER",     "ROLE",     "PACKAGE",    "OBJECT",       "DIR",           nullptr,       "JOB"};
    return code >= 0 && code < 23 ? words[code] : nullptr;
}

// Matches the code and its object type together. Privilege 256 with type 5 finds the row that
// yields CREATE ANY TABLE; 256 with type 6 finds nothing, as that type has no word; 2048 needs
// type 0. Callers may therefore use sys_obj_type on a typed match without a null check.
const SysPrivForm* sys_priv_form(const SysPrivilege* v) {
    for (const SysPrivForm& f : k_sys_privs)
        if (f.code == v->privilege && (f.typed ? sys_obj_type(v->obj_type) != nullptr : v->obj_type == 0)) return &f;
    return nullptr;
}

// GRANT and REVOKE of system privileges, with their schema and grantees.
bool change_sys_acl(SqlPrinter& p, const ChangeACLStmt* s) {
    // This form has no object and no object privileges, and CASCADE belongs to REVOKE. A record
    // that mixes them is refused, as is one without grantees, which would end in a bare TO or
    // FROM.
    if (s->object || s->privileges || (s->is_grant && s->cascade) || s->grantees == nullptr) return false;
    // A first pass over the list, made before anything is written. It lets the second pass use
    // sys_priv_form's result without a null check and keeps a refused statement from leaving half
    // a list in the output.
    for (const List* c = s->sys_privs; c; c = c->next)
        if (sys_priv_form(static_cast<const SysPrivilege*>(lfirst(c))) == nullptr) return false;
    p.put(s->is_grant ? "GRANT " : "REVOKE ");
    // One flag, two places: in a REVOKE the grant option is a prefix before the privileges, in a
    // GRANT it is a suffix after the grantees. The same split is used by the object and column
    // forms.
    if (!s->is_grant && s->grant_option) p.put("GRANT OPTION FOR ");
    for (const List* c = s->sys_privs; c; c = c->next) {
        const SysPrivilege* v = static_cast<const SysPrivilege*>(lfirst(c));
        const SysPrivForm* f = sys_priv_form(v);
        p.put(f->words);
        if (f->typed) p.put(sys_obj_type(v->obj_type));
        if (c->next) p.put(",");
    }
    if (s->schema) {
        p.put(" IN SCHEMA ");
        p.part(s->schema);
    }
    p.put(s->is_grant ? " TO " : " FROM ");
    grantees(p, s->grantees);
    if (s->is_grant && s->grant_option) p.put(" WITH GRANT OPTION");
    if (s->cascade) p.put(" CASCADE");
    return true;
}

// GRANT and REVOKE of object privileges.
bool change_acl(SqlPrinter& p, const ChangeACLStmt* s) {
    // System privileges arrive in the same record as object privileges, so the presence of
    // sys_privs picks the writer. Past this line the statement is about one named object.
    if (s->sys_privs) return change_sys_acl(p, s);
    // Object codes in the numbering of sys_obj_type, paired by position with kind_words. Code 0 is
    // accepted and writes no type word, so the name follows ON directly; code 9 gives ON VIEW. The
    // two arrays and the loop bound of 6 must change together.
    static const int32_t kinds[] = {0, 5, 9, 7, 8, 18};
    static const char* const kind_words[] = {"", "TABLE ", "VIEW ", "PROCEDURE ", "SEQUENCE ", "PACKAGE "};
    int k = -1;
    for (int i = 0; i < 6; i++)
        if (kinds[i] == s->obj_kind) k = i;
    if (k < 0 || s->sys_privs || s->schema || s->privileges == 0 || s->object == nullptr) return false;
    // The value -1 stands for ALL and has to be let through before the mask test, because all its
    // bits are set. Anything else must fit in the eleven bits operation_words has words for; a
    // higher bit would be skipped there without a trace, so it is refused here.
    if ((s->privileges != -1 && (s->privileges & ~0x7FF)) || (s->is_grant && s->cascade)) return false;
    p.put(s->is_grant ? "GRANT " : "REVOKE ");
    if (!s->is_grant && s->grant_option) p.put("GRANT OPTION FOR ");
    if (s->privileges == -1) p.put("ALL");
    else operation_words(p, s->privileges);
    p.put(" ON ");
    p.put(kind_words[k]);
    p.name(s->object);
    p.put(s->is_grant ? " TO " : " FROM ");
    grantees(p, s->grantees);
    if (s->is_grant && s->grant_option) p.put(" WITH GRANT OPTION");
    if (s->cascade) p.put(" CASCADE");
    return true;
}

// GRANT and REVOKE of column privileges.
bool change_attr_acl(SqlPrinter& p, const ChangeAttrACLStmt* s) {
    // Rejecting zero and negatives also rejects -1, so ALL is not available for columns, unlike in
    // change_acl. The mask again limits the value to the eleven privileges that have words.
    if (s->privileges <= 0 || (s->privileges & ~0x7FF) || s->columns == nullptr || s->grantees == nullptr ||
        (s->is_grant && s->cascade))
        return false;
    p.put(s->is_grant ? "GRANT " : "REVOKE ");
    if (!s->is_grant && s->grant_option) p.put("GRANT OPTION FOR ");
    // The privileges share a single column list. Bits 3 with columns a and b give
    // SELECT,UPDATE(a,b) ON TABLE, with the column names as parts() writes them.
    operation_words(p, s->privileges);
    p.put("(");
    p.parts(s->columns, ",");
    p.put(") ON TABLE ");
    p.name(s->table);
    p.put(s->is_grant ? " TO " : " FROM ");
    grantees(p, s->grantees);
    if (s->is_grant && s->grant_option) p.put(" WITH GRANT OPTION");
    if (s->cascade) p.put(" CASCADE");
    return true;
}

// Accepts any type sys_obj_type has a word for, plus columns. A missing comment text is refused,
// since there would be nothing to put after IS.
bool comment(SqlPrinter& p, const CommentStmt* s) {
    // Code 6 is tested first because sys_obj_type has no word for it: a column can carry a comment
    // but is not an object type of a system privilege.
    const char* kind = s->obj_type == 6 ? "COLUMN" : sys_obj_type(s->obj_type);
    if (kind == nullptr || s->comment == nullptr) return false;
    p.put("COMMENT ON ");
    p.put(kind);
    p.put(" ");
    p.name(s->name);
    p.put(" IS ");
    p.quoted(s->comment);
    return true;
}

// One record covers two statements, told apart by old_name. When it is set, a column is renamed
// and both names are single parts; when it is null, the table itself is renamed and the new name
// goes through name().
bool rename(SqlPrinter& p, const RenameStmt* s) {
    if (s->table == nullptr || s->new_name == nullptr) return false;
    p.put("ALTER TABLE ");
    p.name(s->table);
    if (s->old_name) {
        p.put(" RENAME ");
        p.part(s->old_name);
        p.put(" TO ");
        p.part(s->new_name);
    } else {
        p.put(" RENAME TO ");
        p.name(s->new_name);
    }
    if (s->cascade) p.put(" CASCADE");
    return true;
}

bool synonym(SqlPrinter& p, const CreateSynonymStmt* s) {
    // Indexed by create_mode, where 1 adds OR REPLACE, 2 adds FORCE and 3 adds both. The range
    // check on the next line protects the lookup.
    static const char* const modes[] = {"CREATE ", "CREATE OR REPLACE ", "CREATE FORCE ", "CREATE OR REPLACE FORCE "};
    if (s->create_mode < 0 || s->create_mode > 3 || s->name == nullptr || s->target == nullptr) return false;
    p.put(modes[s->create_mode]);
    p.put(s->is_public ? "PUBLIC SYNONYM " : "SYNONYM ");
    p.name(s->name);
    p.put(" FOR ");
    p.name(s->target);
    return true;
}

}  // namespace

// The user clauses CREATE and ALTER USER share, each after a blank, in the grammar's
// order. The password is written as a string, since a stored routine's text must read
// back as the same statement; nothing here logs it. A quota of space is kept in
// kilobytes and written as a size; -1 is UNLIMITED.
struct UserClauses {
    // Null for a clause not given, as with the other pointers here. The struct borrows the
    // statement's pointers for the length of one call and owns nothing.
    const char* login_alias;
    // 0 means no PRIORITY clause; a negative value is refused.
    int32_t priority;
    const char* password;
    const List* default_roles;
    const char* valid_until;
    // Three states: 1 writes ACCOUNT LOCK, -1 writes ACCOUNT UNLOCK and 0 writes neither, which
    // lets ALTER USER leave the lock as it is.
    int32_t lock;
    uint8_t expire;
    const char* trust_ip;
    const List* quotas;
};

// A size in bytes as a count and the smallest unit that holds it in nine digits (a
// longer number reads as a decimal); every size the grammar keeps is a whole number of
// kilobytes.
static bool size_text(SqlPrinter& p, int64_t bytes) {
    // The order from small to large unit matters: the loop below takes the first that fits. 1 GB
    // is 1048576 K, which fits in nine digits; 1 TB would be 1073741824 K, ten digits, so it is
    // written as 1048576 M.
    static const char* const units[] = {" K", " M", " G"};
    int64_t unit = 1024;
    for (const char* u : units) {
        // Zero comes out as 0 K. A negative size fails for every unit, and so does one that is not
        // a multiple of 1024, because the larger units are multiples of it. A size too long in K
        // must also divide evenly by M or G; it is refused and not rounded.
        if (bytes >= 0 && bytes % unit == 0 && bytes / unit <= 999999999) {
            p.num(bytes / unit);
            p.put(u);
            return true;
        }
        unit *= 1024;
    }
    return false;
}

bool quota(SqlPrinter& p, const UserQuota* q) {
    // Pairs of the resource name kept in the record and the words written after ON. Resources in
    // this table are measured in space, those in the next one are plain counts, and the loop index
    // i tells the two apart when the value is written.
    static const char* const spaces[][2] = {{"MEMORY", "MEMORY"},
                                            {"TEMP_SPACE", "TEMP TABLESPACE"},
                                            {"UNDO_SPACE", "UNDO TABLESPACE"},
                                            {"SPACE", "TABLESPACE"}};
    static const char* const counts[][2] = {
        {"CURSOR", "CURSOR"}, {"SESSION", "SESSION"}, {"IO", "IO"}, {"PROC", "PROCEDURE"}};
    // The value -1 is the lowest allowed, as it stands for UNLIMITED. A resource name found in
    // neither table is refused at the end, before anything is written.
    if (q == nullptr || !IsA(q, T_UserQuota) || q->resource == nullptr || q->value < -1) return false;
    for (int i = 0; i < 2; i++) {
        const char* const(*table)[2] = i == 0 ? spaces : counts;
        for (int j = 0; j < 4; j++) {
            // The comparison is exact, including case, so the record must hold the resource name
            // in the spelling of the first column.
            if (strcmp(q->resource, table[j][0]) != 0) continue;
            p.put(" QUOTA ");
            if (q->value == -1) p.put("UNLIMITED");
            else if (i == 1) p.num(q->value);
            else if (!size_text(p, int64_t{q->value} * 1024)) return false;
            p.put(" ON ");
            p.put(table[j][1]);
            return true;
        }
    }
    return false;
}

// Checks the plain values first, then writes each clause that is set. The quotas come last and can
// still fail one by one, so a false result may leave earlier clauses in the output.
static bool user_clauses(SqlPrinter& p, const UserClauses& u) {
    if (u.priority < 0 || (u.lock != 0 && u.lock != 1 && u.lock != -1) || u.expire > 1) return false;
    if (u.login_alias) {
        p.put(" LOGIN ");
        p.part(u.login_alias);
    }
    if (u.priority) {
        p.put(" PRIORITY ");
        p.num(u.priority);
    }
    if (u.password) {
        p.put(" IDENTIFIED BY ");
        p.quoted(u.password);
    }
    if (u.default_roles) {
        p.put(" DEFAULT ROLE ");
        p.parts(u.default_roles, ",");
    }
    if (u.valid_until) {
        p.put(" VALID UNTIL ");
        p.quoted(u.valid_until);
    }
    if (u.lock) p.put(u.lock == 1 ? " ACCOUNT LOCK" : " ACCOUNT UNLOCK");
    if (u.expire) p.put(" PASSWORD EXPIRE");
    // Has no keyword of its own: the bare string after the other clauses is the whole clause, so
    // it relies on its place in the order to be read correctly.
    if (u.trust_ip) {
        p.put(" ");
        p.quoted(u.trust_ip);
    }
    for (const List* c = u.quotas; c; c = c->next)
        if (!quota(p, static_cast<const UserQuota*>(lfirst(c)))) return false;
    return true;
}

// Copies the fields into UserClauses so that CREATE and ALTER share one writer, though their
// records are different types. ENCRYPT BY is not a shared clause and follows the quotas.
static bool create_user(SqlPrinter& p, const CreateUserStmt* s) {
    p.put("CREATE USER ");
    p.part(s->name);
    UserClauses u{s->login_alias, s->priority, s->password, s->default_roles, s->valid_until,
                  s->lock,        s->expire,   s->trust_ip, s->quotas};
    if (!user_clauses(p, u)) return false;
    if (s->encrypt_by) {
        p.put(" ENCRYPT BY ");
        p.quoted(s->encrypt_by);
    }
    return true;
}

// Either renames the user or changes its clauses, never both. A record with a new name and another
// clause set is refused, because writing just the rename would lose the other change.
static bool alter_user(SqlPrinter& p, const AlterUserStmt* s) {
    p.put("ALTER USER ");
    p.part(s->name);
    if (s->new_name) {
        // RENAME TO takes no other clause.
        if (s->login_alias || s->priority || s->password || s->valid_until || s->lock || s->expire || s->trust_ip ||
            s->quotas)
            return false;
        p.put(" RENAME TO ");
        p.part(s->new_name);
        return true;
    }
    // The initialisers go by position and must follow the field order of UserClauses. The null in
    // the fourth place is default_roles, so DEFAULT ROLE is written for CREATE USER alone.
    UserClauses u{s->login_alias, s->priority, s->password, nullptr,  s->valid_until,
                  s->lock,        s->expire,   s->trust_ip, s->quotas};
    return user_clauses(p, u);
}

// ON NODE of the administration statements: 0 none, -1 every node.
static void on_node(SqlPrinter& p, int32_t node) {
    if (node == -1) p.put(" ON ALL NODE");
    else if (node > 0) {
        p.put(" ON NODE ");
        p.num(node);
    }
}

// One data file: its path and sizes in bytes, -1 for one not given or UNLIMITED. Every
// given form reads back from SIZE (a missing SIZE or NEXT is kept as 0, as SIZE 0 K is).
bool data_file(SqlPrinter& p, const DataFileSpec* f) {
    if (f == nullptr || f->path == nullptr) return false;
    p.quoted(f->path);
    int64_t init = f->init_size, next = f->next_size, max = f->max_size;
    // Without a SIZE there is nothing for NEXT or MAXSIZE to follow, so the path must stand alone.
    // If either of the others is set, the file is refused.
    if (init == -1) return next == -1 && max == -1;
    if (init < 0 || next < -1 || max < -1) return false;
    p.put(" SIZE ");
    if (!size_text(p, init)) return false;
    // A file that cannot grow has no step and a maximum equal to its size. This test must come
    // before the NEXT branch, which would otherwise write the same values as NEXT 0 K with a
    // MAXSIZE.
    if (next == 0 && max == init) {
        p.put(" AUTO EXTEND OFF");
        return true;
    }
    // A next of -1 skips the clause and goes on to MAXSIZE. For example, 10485760, 1048576 and -1
    // give SIZE 10240 K NEXT 1024 K MAXSIZE UNLIMITED.
    if (next >= 0) {
        p.put(" NEXT ");
        if (!size_text(p, next)) return false;
    }
    p.put(" MAXSIZE ");
    if (max == -1) p.put("UNLIMITED");
    else if (!size_text(p, max)) return false;
    return true;
}

// The MAX limits of CREATE and ALTER DATABASE, in the grammar's code order (USER first).
const char* const k_db_limit_words[] = {" MAX USER ", " MAX CONNECT ",  " MAX TABLE ",     " MAX TRIGGER ",
                                        " MAX VIEW ", " MAX SEQUENCE ", " MAX PROCEDURE ", " MAX PACKAGE ",
                                        " MAX TYPE ", " MAX JOB "};

// A template because the CREATE and ALTER DATABASE records are separate types with the same field
// names. The order of the values must match k_db_limit_words, since both callers use one index for
// the limit and its words.
template <typename S>
void db_limits(const S* s, int32_t (&out)[10]) {
    const int32_t v[] = {s->max_users,    s->max_connect,   s->max_table,   s->max_trigger, s->max_view,
                         s->max_sequence, s->max_procedure, s->max_package, s->max_type,    s->max_job};
    for (int i = 0; i < 10; i++) out[i] = v[i];
}

// CREATE DATABASE: each option given once; DISABLE and a zero limit are the defaults and
// read back the same unwritten.
static bool create_database(SqlPrinter& p, const CreatedbStmt* s) {
    int32_t limits[10];
    db_limits(s, limits);
    // A comment is refused because this form writes no such clause; ALTER DATABASE does have one.
    // The three flags must be 0 or 1.
    if (s->comment || s->max_size < 0 || s->encrypt > 1 || s->policy > 1 || s->audit > 1) return false;
    p.put("CREATE DATABASE ");
    p.part(s->name);
    if (s->charset) {
        p.put(" CHARACTER SET ");
        p.quoted(s->charset);
    }
    if (s->time_zone) {
        p.put(" TIME ZONE ");
        p.quoted(s->time_zone);
    }
    // Limits are written in table order. A negative one is found when its turn comes, so the text
    // may already hold the options before it.
    for (int i = 0; i < 10; i++) {
        if (limits[i] < 0) return false;
        if (limits[i] == 0) continue;
        p.put(k_db_limit_words[i]);
        p.num(limits[i]);
    }
    // The size is in bytes and goes through size_text, so it must be a whole number of kilobytes.
    // Zero means not given.
    if (s->max_size) {
        p.put(" MAX SIZE ");
        if (!size_text(p, s->max_size)) return false;
    }
    if (s->encrypt) p.put(" ENABLE ENCRYPT");
    if (s->policy) p.put(" ENABLE POLICY");
    if (s->audit) p.put(" ENABLE AUDIT");
    if (s->encrypt_by) {
        p.put(" ENCRYPT BY ");
        p.quoted(s->encrypt_by);
    }
    return true;
}

// ALTER DATABASE: exactly one option, named by its bit in change (16 << code for the MAX
// limits but USER, which is spelt MAX USER NUMBER).
static bool alter_database(SqlPrinter& p, const AlterdbStmt* s) {
    p.put("ALTER DATABASE ");
    p.part(s->name);
    // Matches the whole value, so a record with two bits set reaches the default, matches no limit
    // code either, and is refused.
    switch (s->change) {
    case 1:
        if (s->new_name == nullptr) return false;
        p.put(" RENAME TO ");
        p.part(s->new_name);
        return true;
    case 4:
    case 8:
        if ((s->change == 4 ? s->time_zone : s->comment) == nullptr) return false;
        p.put(s->change == 4 ? " TIME ZONE " : " COMMENT ");
        p.quoted(s->change == 4 ? s->time_zone : s->comment);
        return true;
    case 16: p.put(" MAX SIZE "); return s->max_size >= 0 && size_text(p, s->max_size);
    // This is 16 << 1, the code 1 limit, handled here because its wording differs from the entry
    // in k_db_limit_words. The loop after the switch therefore starts at code 2.
    case 32:
        if (s->max_users < 0) return false;
        p.put(" MAX USER NUMBER ");
        p.num(s->max_users);
        return true;
    default: break;
    }
    int32_t limits[10];
    db_limits(s, limits);
    for (int code = 2; code <= 10; code++) {
        // Codes count from 1 and the arrays from 0, hence code - 1. A change of 64 is 16 << 2, so
        // code 2, and writes MAX CONNECT with limits[1]; 16384 is code 10 and writes MAX JOB.
        // Unlike in CREATE, a limit of 0 is written, since here it is the change asked for.
        if (s->change != 16 << code) continue;
        if (limits[code - 1] < 0) return false;
        p.put(k_db_limit_words[code - 1]);
        p.num(limits[code - 1]);
        return true;
    }
    return false;
}

static bool create_space(SqlPrinter& p, const CreatespacStmt* s) {
    // Kind 2 is an ordinary tablespace and 4 a temporary one; other kinds have no wording here. At
    // least one data file is required, as DATAFILE cannot stand alone.
    if ((s->space_kind != 2 && s->space_kind != 4) || s->data_files == nullptr) return false;
    p.put(s->space_kind == 4 ? "CREATE TEMPORARY TABLESPACE " : "CREATE TABLESPACE ");
    p.part(s->name);
    on_node(p, s->node);
    p.put(" DATAFILE ");
    for (const List* c = s->data_files; c; c = c->next) {
        if (!data_file(p, static_cast<const DataFileSpec*>(lfirst(c)))) return false;
        if (c->next) p.put(",");
    }
    return true;
}

static bool alter_space(SqlPrinter& p, const AlterspacStmt* s) {
    // The op is a character code: '+' adds a file and 'a' alters one. Any other operation is
    // refused before writing.
    if (s->op != '+' && s->op != 'a') return false;
    p.put("ALTER TABLESPACE ");
    p.part(s->name);
    on_node(p, s->node);
    p.put(s->op == '+' ? " ADD DATAFILE " : " ALTER DATAFILE ");
    // Takes a single file, not a list as CREATE does. A null file is caught by data_file, after
    // the opening words have been put.
    return data_file(p, s->data_file);
}

// CREATE [PUBLIC] DATABASE LINK: the password, as for a user, is written as a string so
// that the routine's text reads back.
static bool create_link(SqlPrinter& p, const CreateLinkStmt* s) {
    // The connect string and the user are required and written without a test further down. The
    // kind and the password are optional.
    if (s->connect == nullptr || s->user == nullptr || s->is_public > 1) return false;
    p.put(s->is_public ? "CREATE PUBLIC DATABASE LINK " : "CREATE DATABASE LINK ");
    p.part(s->name);
    if (s->link_kind) {
        p.put(" FOR ");
        p.quoted(s->link_kind);
    }
    p.put(" CONNECT TO ");
    p.quoted(s->connect);
    p.put(" USER ");
    p.part(s->user);
    if (s->password) {
        p.put(" IDENTIFIED BY ");
        p.quoted(s->password);
    }
    return true;
}

// The common tail of BACKUP and EXPORT; parallel_ok when the form takes PARALLEL n.
static bool backup_tail(SqlPrinter& p, const BackupStmt* s, bool parallel_ok) {
    // Called after the target and path are written, so a refusal here leaves a partial statement
    // behind. The order ENCRYPTOR, NOCOMPRESS, PARALLEL is the same for both callers.
    if (s->encryptor) {
        p.put(" ENCRYPTOR IS ");
        p.quoted(s->encryptor);
    }
    // Compression is the default and 1 is left unwritten; 0 has to be spelt out. Other values have
    // no words and are refused.
    if (s->compress == 0) p.put(" NOCOMPRESS");
    else if (s->compress != 1) return false;
    if (parallel_ok) {
        if (s->parallel < 1) return false;  // bare PARALLEL reads as a name
        if (s->parallel != 1) {
            p.put(" PARALLEL ");
            p.num(s->parallel);
        }
    } else if (s->parallel != 0) {
        return false;
    }
    return true;
}

// BACKUP SYSTEM, DATABASE, USER, SCHEMA and TABLE; EXPORT DATABASE and TABLE.
bool backup(SqlPrinter& p, const BackupStmt* s) {
    // Kinds 2 to 4 end in a blank because a name follows; SYSTEM and DATABASE do not, because the
    // next words bring their own leading blank.
    static const char* const kinds[] = {"SYSTEM", "DATABASE", "USER ", "SCHEMA ", "TABLE "};
    if (s->kind >= 0 && s->kind <= 4) {
        // A name must be present exactly when the kind is 2 or above. The values 0 and -1 are how
        // the record says that no transaction range was given, and a range belongs to EXPORT.
        if (s->path == nullptr || (s->kind >= 2) != (s->name != nullptr) || s->trans_from != 0 || s->trans_to != -1)
            return false;
        if (s->kind >= 2 && (s->increment || s->online)) return false;
        p.put("BACKUP ");
        p.put(kinds[s->kind]);
        if (s->name) p.name(s->name);
        if (s->increment) p.put(" INCREMENT");
        p.put(s->append ? " APPEND TO " : " TO ");
        p.quoted(s->path);
        if (s->online) p.put(" ONLINE");
        // PARALLEL is allowed for SYSTEM and DATABASE alone; the user, schema and table forms must
        // hold 0 there. ALL NODE comes after this tail, so it cannot be moved up beside ONLINE.
        if (!backup_tail(p, s, s->kind <= 1)) return false;
        if (s->all_nodes) p.put(" ALL NODE");
        return true;
    }
    if (s->kind != 6 && s->kind != 7) return false;
    // EXPORT has no path and none of the BACKUP flags. The last test asks for a name with kind 7
    // (table) and for none with kind 6 (database).
    if (s->path || s->increment || s->append || s->online || s->all_nodes || (s->kind == 7) != (s->name != nullptr))
        return false;
    p.put(s->kind == 6 ? "EXPORT DATABASE" : "EXPORT TABLE ");
    if (s->name) p.name(s->name);
    // A range is written if either end differs from its default, and then both must be zero or
    // more. From 0 to 100 gives TRANSACTION BETWEEN 0 AND 100; from 5 to -1 has no upper end and
    // is refused.
    if (s->trans_to != -1 || s->trans_from != 0) {
        if (s->trans_from < 0 || s->trans_to < 0) return false;
        p.put(" TRANSACTION BETWEEN ");
        p.num(s->trans_from);
        p.put(" AND ");
        p.num(s->trans_to);
    }
    return backup_tail(p, s, true);
}

// The two delimiters go together: both null writes nothing and succeeds, one alone is refused, and
// so is an empty one. They are written in hex so that control characters survive: a newline and a
// bar give RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY X'7C'.
bool delimiters(SqlPrinter& p, const ImportStmt* s) {
    if ((s->record_delimiter == nullptr) != (s->field_terminator == nullptr)) return false;
    if (s->record_delimiter == nullptr) return true;
    if (!*s->record_delimiter || !*s->field_terminator) return false;
    p.put(" RECORDS DELIMITED BY ");
    hex_bytes(p, s->record_delimiter);
    p.put(" FIELDS TERMINATED BY ");
    hex_bytes(p, s->field_terminator);
    return true;
}

// PARALLEL n of RESTORE (1 when not written).
static bool restore_parallel(SqlPrinter& p, int32_t parallel) {
    if (parallel < 1) return false;
    if (parallel != 1) {
        p.put(" PARALLEL ");
        p.num(parallel);
    }
    return true;
}

// RESTORE, IMPORT and LOAD (one record, by kind).
bool restore(SqlPrinter& p, const ImportStmt* s) {
    // Indexed by kind, so RESTORE_USER, RESTORE_SCHEMA and RESTORE_TABLE must keep the values 2, 3
    // and 4. The empty slots belong to the kinds that write their own words.
    static const char* const kinds[] = {"", "", "USER ", "SCHEMA ", "TABLE "};
    bool copy_in = s->kind == IMPORT_TABLE || s->kind == LOAD_TABLE;
    if (s->kind < RESTORE_SYSTEM || s->kind > LOAD_TABLE) return false;
    // One record serves all the kinds, so fields that belong to IMPORT and LOAD must hold their
    // defaults in a RESTORE: null pointers and 1 for both modes. A set field would otherwise
    // vanish from the text. RESTORE also needs a path, which IMPORT and LOAD refuse.
    if (!copy_in && (s->record_delimiter || s->field_terminator || s->columns || s->query || s->append_mode != 1 ||
                     s->import_mode != 1 || s->path == nullptr))
        return false;
    if (s->kind != RESTORE_SYSTEM && (s->until_time || s->until_trans)) return false;
    if (s->encryptor && copy_in) return false;
    switch (s->kind) {
    case RESTORE_SYSTEM:
        // RESTORE SYSTEM has no words for these options, so each one set is refused.
        if (s->name || s->new_name || s->reindex || s->all_nodes) return false;
        p.put("RESTORE SYSTEM FROM ");
        p.quoted(s->path);
        break;
    case RESTORE_DATABASE:
        if (s->name == nullptr || s->new_name) return false;
        p.put("RESTORE DATABASE ");
        p.part(s->name);
        p.put(" FROM ");
        p.quoted(s->path);
        break;
    case RESTORE_USER:
    case RESTORE_SCHEMA:
    case RESTORE_TABLE:
        if (s->name == nullptr) {
            // RESTORE ALL TABLE keeps the kind of RESTORE USER with no name.
            if (s->kind != RESTORE_USER || s->new_name || s->reindex || s->all_nodes) return false;
            p.put("RESTORE ALL TABLE FROM ");
            p.quoted(s->path);
            break;
        }
        p.put("RESTORE ");
        p.put(kinds[s->kind]);
        p.name(s->name);
        if (s->new_name) {
            p.put(" RENAME TO ");
            p.name(s->new_name);
        }
        p.put(" FROM ");
        p.quoted(s->path);
        break;
    default: {
        // The cases above have taken the other kinds, so this is IMPORT or LOAD. Both need a
        // target table.
        if (s->name == nullptr || s->new_name || s->path || s->all_nodes) return false;
        if (s->append_mode != 1 && s->append_mode != 2) return false;
        p.put(s->kind == IMPORT_TABLE ? "IMPORT " : "LOAD ");
        if (s->append_mode == 2) p.put("REPLACE ");
        p.put("TABLE ");
        p.name(s->name);
        if (s->kind == LOAD_TABLE) {
            // USE MODE is not kept by LOAD; PARALLEL a, b is b << 16 | a.
            p.put(" FROM STREAM");
            // LOAD reads from a stream alone, so a query or a column list is refused. The call to
            // delimiters is last in the test because it also writes.
            if (s->query || s->columns || !delimiters(p, s)) return false;
            if (s->reindex) p.put(" WITH REINDEX");
            // Split as below, -1 would come out as the pair 65535,65535, so it is stopped first.
            if (s->parallel == -1) return false;
            // The cast to unsigned makes the right shift fill with zeros. A value of 131075 is 2
            // << 16 | 3, giving a = 3 and b = 2, written PARALLEL 3,2. When b is 0 the second
            // number is left out, and 1 as a whole is the unwritten default.
            uint32_t a = static_cast<uint32_t>(s->parallel) & 0xFFFF, b = static_cast<uint32_t>(s->parallel) >> 16;
            if (s->parallel != 1) {
                p.put(" PARALLEL ");
                p.num(a);
                if (b) {
                    p.put(",");
                    p.num(b);
                }
            }
            return true;
        }
        // IMPORT has no PARALLEL and must hold 0, while in LOAD the unwritten value is 1.
        if (s->reindex || s->parallel != 0 || s->import_mode < 0) return false;
        // A query replaces the stream, so delimiters and a mode other than the default make no
        // sense with it. The optional column list goes before FROM, and without a query a column
        // list is refused further down.
        if (s->query) {
            if (s->record_delimiter || s->field_terminator || s->import_mode != 1) return false;
            if (s->columns) {
                p.put(" (");
                p.parts(s->columns, ",");
                p.put(")");
            }
            p.put(" FROM");
            p.node(reinterpret_cast<const Node*>(s->query));
            return true;
        }
        if (s->columns) return false;
        p.put(" FROM STREAM");
        if (!delimiters(p, s)) return false;
        if (s->import_mode != 1) {
            p.put(" USE MODE ");
            p.num(s->import_mode);
        }
        return true;
    }
    }
    // Reached by the RESTORE kinds alone, since IMPORT and LOAD have returned by now and were
    // refused an encryptor at the top.
    if (s->encryptor) {
        p.put(" ENCRYPTOR IS ");
        p.quoted(s->encryptor);
    }
    if (s->kind == RESTORE_SYSTEM) {
        // The restore can stop at a time or at a transaction, not both. With neither set, no UNTIL
        // clause is written; a transaction number of 0 counts as not set.
        if (s->until_time && s->until_trans) return false;
        // The stored text NOW is how UNTIL CURRENT TIME is kept, so it is turned back into the
        // keyword form and not quoted as a time.
        if (s->until_time && strcmp(s->until_time, "NOW") == 0) {
            p.put(" UNTIL CURRENT TIME");
        } else if (s->until_time) {
            p.put(" UNTIL TIME ");
            p.quoted(s->until_time);
        } else if (s->until_trans) {
            if (s->until_trans < 0) return false;
            p.put(" UNTIL TRANSACTION ");
            p.num(s->until_trans);
        }
        return restore_parallel(p, s->parallel);
    }
    // WITH REINDEX stands before PARALLEL for a database and after it for a user, schema or table.
    // The two branches differ in nothing else, and merging them would put the words in the wrong
    // order for one of the forms.
    if (s->kind == RESTORE_DATABASE) {
        if (s->reindex) p.put(" WITH REINDEX");
        if (!restore_parallel(p, s->parallel)) return false;
    } else {
        if (!restore_parallel(p, s->parallel)) return false;
        if (s->reindex) p.put(" WITH REINDEX");
    }
    if (s->all_nodes) p.put(" ALL NODE");
    return true;
}

// CREATE PROFILE: each limit by its resource word, in the written order.
static bool create_profile(SqlPrinter& p, const CreateProfileStmt* s) {
    // Indexed by resource code, 1 to 17, with an unused slot 0. The bounds test in the loop must
    // follow any change in length.
    static const char* const words[] = {"",
                                        "SESSION_PER_USER",
                                        "CPU_PER_SESSION",
                                        "CPU_PER_CALL",
                                        "MAX_CONNECT_TIME",
                                        "MAX_IDLE_TIME",
                                        "READS_PER_SESSION",
                                        "READS_PER_CALL",
                                        "TOTAL_RESOURCE_LIMIT",
                                        "PRIVATE_SGA",
                                        "MAX_STORE_NUM",
                                        "CONNECT_NODES",
                                        "STORE_NODES",
                                        "TEMPSPACE_QUOTA",
                                        "CURSOR_QUOTA",
                                        "FAILED_LOGIN_ATTEMPTS",
                                        "PASSWORD_LIFE_PERIOD",
                                        "PASSWORD_LOCK_TIME"};
    if (s->name == nullptr || s->limits == nullptr) return false;
    p.put("CREATE PROFILE ");
    p.part(s->name);
    p.put(" LIMIT");
    foreach (c, s->limits) {
        const ProfileItem* item = static_cast<const ProfileItem*>(lfirst(c));
        if (!IsA(item, T_ProfileItem) || item->resource < 1 || item->resource > 17 || item->value < -1) return false;
        p.put(" ");
        p.put(words[item->resource]);
        // Two values are reserved: 0 is written as DEFAULT and -1 as UNLIMITED, so neither appears
        // as a number. Resource 15 with value 3 gives FAILED_LOGIN_ATTEMPTS 3, and with 0 gives
        // FAILED_LOGIN_ATTEMPTS DEFAULT.
        if (item->value == 0) p.put(" DEFAULT");
        else if (item->value == -1) p.put(" UNLIMITED");
        else {
            p.put(" ");
            p.num(item->value);
        }
    }
    return true;
}

// Reads up to the terminating zero byte, so the input cannot contain one, and an empty string
// gives X''. Null is not accepted; delimiters tests for both cases before it calls.
void hex_bytes(SqlPrinter& p, const char* bytes) {
    static const char digits[] = "0123456789ABCDEF";
    p.put("X'");
    // The bytes are read as unsigned because a plain char may be signed, and a byte above 127
    // would then give a negative index into digits. The byte 0x7C splits into 7 and 12 and is
    // written 7C.
    for (const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes); *b; b++) {
        char pair[3] = {digits[*b >> 4], digits[*b & 15], 0};
        p.put(pair);
    }
    p.put("'");
}

// Bit i stands for words[i], and the words come out in bit order whatever order they were first
// given in. The value 5 has bits 0 and 2 set and gives SELECT,INSERT. Bits above 10 are passed
// over, so callers mask with 0x7FF and handle -1 (ALL) themselves.
void operation_words(SqlPrinter& p, int32_t bits) {
    static const char* const words[] = {"SELECT", "UPDATE", "INSERT", "DELETE",  "REFERENCES", "EXECUTE",
                                        "INDEX",  "ALTER",  "DROP",   "TRIGGER", "VACUUM"};
    bool first = true;
    for (int i = 0; i < 11; i++) {
        if (!(bits & (1 << i))) continue;
        if (!first) p.put(",");
        p.put(words[i]);
        first = false;
    }
}

// Picks a rule by node tag and returns true once the whole statement is written. False means no
// rule fits, but text may already have been put by then, as when a later option in a list is
// refused, so the output is not usable after a false return.
bool SqlPrinter::body_stmt(const Node* n) {
    switch (n->tag) {
    case T_TransactionStmt: {
        const TransactionStmt* t = stmt_cast<TransactionStmt>(n);
        // A savepoint on COMMIT or BEGIN has no wording, so it is refused and not ignored.
        // SAVEPOINT needs its name, and ROLLBACK takes one or does without.
        if (t->kind == TRANS_STMT_COMMIT && !t->savepoint) {
            put("COMMIT");
        } else if (t->kind == TRANS_STMT_ROLLBACK) {
            put("ROLLBACK");
            if (t->savepoint) {
                put(" TO SAVEPOINT ");
                part(t->savepoint);
            }
        } else if (t->kind == TRANS_STMT_SAVEPOINT && t->savepoint) {
            put("SAVEPOINT ");
            part(t->savepoint);
        } else if (t->kind == TRANS_STMT_BEGIN && !t->savepoint) {
            put("BEGIN TRANSACTION");  // bare BEGIN would read as a block inside a body
        } else {
            return false;
        }
        return true;
    }
    case T_VariableSetStmt: {
        // Every SET form reads back as the same name, value and scope in one of the two
        // general forms.
        const VariableSetStmt* s = stmt_cast<VariableSetStmt>(n);
        // Scope 0 is written as SET with TO, and scope 3 as ALTER SESSION SET with an equals sign.
        // Other scopes have no form here and are refused.
        if (s->scope != 0 && s->scope != 3) return false;
        put(s->scope == 3 ? "ALTER SESSION SET " : "SET ");
        part(s->name);
        put(s->scope == 3 ? " = " : " TO ");
        quoted(s->value ? s->value : "");
        return true;
    }
    case T_LockStmt: {
        static const char* const modes[] = {"", " IN SHARE MODE", " IN EXCLUSIVE MODE", " IN ROW SHARE MODE",
                                            " IN ROW EXCLUSIVE MODE"};
        const LockStmt* s = stmt_cast<LockStmt>(n);
        // Mode 0 holds a filler in the table and is refused, so a lock is written with its mode
        // spelt out.
        if (s->mode < 1 || s->mode > 4) return false;
        put("LOCK TABLE ");
        names(s->tables, ",");
        put(modes[s->mode]);
        dml_tail(0, s->wait, 0);
        return true;
    }
    case T_ExePrepareStmt: {
        const ExePrepareStmt* s = stmt_cast<ExePrepareStmt>(n);
        put("? ");
        part(s->name);
        // A call opens a cursor or passes arguments; no form is written for both at once. With
        // neither, the text ends after the name.
        if (s->cursor && s->args) return false;
        if (s->cursor) {
            put(" AS CURSOR ");
            part(s->cursor);
            // The largest 32-bit integer stands for no row limit, so RETURN is left out for it.
            // Every other count is written.
            if (s->max_rows != 2147483647) {
                put(" RETURN ");
                num(s->max_rows);
            }
        } else if (s->args) {
            put("(");
            nodes(s->args, ",");
            put(")");
        }
        return true;
    }
    case T_TruncateStmt: {
        const TruncateStmt* s = stmt_cast<TruncateStmt>(n);
        put("TRUNCATE TABLE ");
        name(s->table);
        dml_tail(0, s->wait, 0);
        return true;
    }
    case T_DropStmt: return drop(*this, stmt_cast<DropStmt>(n));
    case T_CreateSeqStmt: return sequence(*this, stmt_cast<CreateSeqStmt>(n));
    case T_ChangeACLStmt: return change_acl(*this, stmt_cast<ChangeACLStmt>(n));
    case T_CreateTabStmt: return create_table(stmt_cast<CreateTabStmt>(n));
    case T_IndexStmt: return create_index(stmt_cast<IndexStmt>(n));
    case T_AlterTableStmt: return alter_table(stmt_cast<AlterTableStmt>(n));
    case T_AlterSeqStmt: {
        const AlterSeqStmt* s = stmt_cast<AlterSeqStmt>(n);
        // An ALTER SEQUENCE without options would change nothing, so it is refused, whereas CREATE
        // SEQUENCE allows an empty list.
        if (s->options == nullptr) return false;
        put("ALTER SEQUENCE ");
        name(s->name);
        return seq_options(*this, s->options);
    }
    case T_ChangeAttrACLStmt: return change_attr_acl(*this, stmt_cast<ChangeAttrACLStmt>(n));
    case T_CommentStmt: return comment(*this, stmt_cast<CommentStmt>(n));
    case T_RenameStmt: return rename(*this, stmt_cast<RenameStmt>(n));
    case T_CreateSynonymStmt: return synonym(*this, stmt_cast<CreateSynonymStmt>(n));
    case T_DeallocateStmt:
        put("DEALLOCATE ");
        part(stmt_cast<DeallocateStmt>(n)->name);
        return true;
    case T_CheckPointStmt: {
        put("CHECKPOINT");
        int node_no = stmt_cast<CheckPointStmt>(n)->node_no;
        if (node_no) {
            // Room for the blank, a sign, ten digits and the closing zero, which is 13 bytes for a
            // 32-bit int. Node 0 means none was named and CHECKPOINT stands alone.
            char b[16];
            snprintf(b, sizeof b, " %d", node_no);
            put(b);
        }
        return true;
    }
    case T_VariableShowStmt:
        // The special forms (SHOW TIME ZONE ...) keep a name that reads back the same.
        put("SHOW ");
        part(stmt_cast<VariableShowStmt>(n)->name);
        return true;
    case T_ConstraintsSetStmt: {
        const ConstraintsSetStmt* s = stmt_cast<ConstraintsSetStmt>(n);
        put("SET CONSTRAINTS ");
        // A null list means ALL, which is written out because the statement needs something
        // between CONSTRAINTS and the mode.
        if (s->names) parts(s->names, ",");
        else put("ALL");
        put(s->deferred ? " DEFERRED" : " IMMEDIATE");
        return true;
    }
    case T_PrepareStmt: {
        const PrepareStmt* s = stmt_cast<PrepareStmt>(n);
        // Just the form with prepared equal to 1 can be written as PREPARE name AS statement. The
        // inner statement goes through ruled(), and its result becomes the result of this one, so
        // a body that cannot be written makes the PREPARE fail too.
        if (s->prepared != 1 || s->stmt == nullptr) return false;
        put("PREPARE ");
        part(s->name);
        put(" AS ");
        return ruled(s->stmt);
    }
    case T_CheckTabStmt:
        if (stmt_cast<CheckTabStmt>(n)->tables == nullptr) return false;
        put("CHECK TABLE ");
        names(stmt_cast<CheckTabStmt>(n)->tables, ",");
        return true;
    case T_ExplainStmt: {
        const ExplainStmt* s = stmt_cast<ExplainStmt>(n);
        if (s->stmt == nullptr) return false;
        put(s->verbose ? "EXPLAIN VERBOSE " : "EXPLAIN ");
        return ruled(s->stmt);
    }
    case T_ClusterStmt: {
        const ClusterStmt* s = stmt_cast<ClusterStmt>(n);
        if (s->columns == nullptr) return false;
        // Clustering is written as a clause of ALTER TABLE, so the text does not open with a word
        // of its own as the node's tag might suggest.
        put("ALTER TABLE ");
        name(s->table);
        put(" CLUSTER BY ");
        parts(s->columns, ",");
        return true;
    }
    case T_AlterIndexStmt:
    case T_ReindexStmt:
    case T_ExtendStmt:
    case T_AnalyzeStmt:
    case T_VacuumStmt: return index_admin(n);
    case T_CreateRoleStmt: {
        const CreateRoleStmt* s = stmt_cast<CreateRoleStmt>(n);
        put("CREATE ROLE ");
        part(s->name);
        if (s->init_users) {
            put(" INIT USER ");
            parts(s->init_users, ",");
        }
        return true;
    }
    case T_AlterRoleStmt: {
        const AlterRoleStmt* s = stmt_cast<AlterRoleStmt>(n);
        // Direction 1 grants and -1 revokes. Other values are refused, because the tests below
        // would treat them as a revoke.
        if ((s->direction != 1 && s->direction != -1) || s->users == nullptr) return false;
        put(s->direction == 1 ? "GRANT ROLE " : "REVOKE ROLE ");
        part(s->role);
        put(s->direction == 1 ? " TO " : " FROM ");
        parts(s->users, ",");
        return true;
    }
    case T_CreateSchemaStmt: {
        const CreateSchemaStmt* s = stmt_cast<CreateSchemaStmt>(n);
        put("CREATE SCHEMA ");
        part(s->name);
        if (s->owner) {
            put(" AUTHORIZATION ");
            part(s->owner);
        }
        return true;
    }
    case T_AlterSchemaStmt: {
        const AlterSchemaStmt* s = stmt_cast<AlterSchemaStmt>(n);
        // True when both are set or both are null: the statement makes exactly one change, a new
        // name or a new owner. This is what lets the lines below pick the words and the value from
        // new_name alone.
        if ((s->new_name == nullptr) == (s->new_owner == nullptr)) return false;
        put("ALTER SCHEMA ");
        part(s->name);
        put(s->new_name ? " RENAME TO " : " OWNER TO ");
        part(s->new_name ? s->new_name : s->new_owner);
        return true;
    }
    case T_CreateUserStmt: return create_user(*this, stmt_cast<CreateUserStmt>(n));
    case T_AlterUserStmt: return alter_user(*this, stmt_cast<AlterUserStmt>(n));
    case T_CreatedbStmt: return create_database(*this, stmt_cast<CreatedbStmt>(n));
    case T_AlterdbStmt: return alter_database(*this, stmt_cast<AlterdbStmt>(n));
    case T_CreatespacStmt: return create_space(*this, stmt_cast<CreatespacStmt>(n));
    case T_AlterspacStmt: return alter_space(*this, stmt_cast<AlterspacStmt>(n));
    case T_CreateLinkStmt: return create_link(*this, stmt_cast<CreateLinkStmt>(n));
    case T_MViewStmt: return materialized_view(stmt_cast<CreateMViewStmt>(n));
    case T_CreateDomainStmt:
    case T_AlterDomainStmt:
    case T_DropDomainStmt: return domain(n);
    case T_BackupStmt: return backup(*this, stmt_cast<BackupStmt>(n));
    case T_ImportStmt: return restore(*this, stmt_cast<ImportStmt>(n));
    case T_LoadStmt:
        // This node is the plain LOAD of a file. Loading a table from a stream has the
        // T_ImportStmt tag and is written by restore().
        if (stmt_cast<LoadStmt>(n)->file == nullptr) return false;
        put("LOAD ");
        quoted(stmt_cast<LoadStmt>(n)->file);
        return true;
    case T_FlashBackStmt: {
        const FlashBackStmt* s = stmt_cast<FlashBackStmt>(n);
        // Kind 1, TO BEFORE DROP, is the one form of flashback written here; the other kinds go
        // back to the caller as unsupported.
        if (s->kind != 1 || s->table == nullptr) return false;
        put("FLASHBACK TABLE ");
        name(s->table);
        put(" TO BEFORE DROP");
        if (s->new_name) {
            put(" RENAME TO ");
            name(s->new_name);
        }
        return true;
    }
    case T_CreateProfileStmt: return create_profile(*this, stmt_cast<CreateProfileStmt>(n));
    case T_CreateDirStmt:
    case T_ShowDirStmt:
    case T_DropDirStmt: {
        // The three share one field list, so one record reads all three: the only cast
        // here that is not checked against its own tag.
        const CreateDirStmt* s = reinterpret_cast<const CreateDirStmt*>(n);
        if (s->path == nullptr) return false;
        // The tag picks the opening words, while path and node are read the same way for all
        // three. Adding a field to one of the three records and not to the others would break the
        // shared cast above.
        put(n->tag == T_CreateDirStmt ? "CREATE DIR " : n->tag == T_ShowDirStmt ? "SHOW DIR " : "DROP DIR ");
        quoted(s->path);
        on_node(*this, s->node);
        return true;
    }
    default: return false;
    }
}
