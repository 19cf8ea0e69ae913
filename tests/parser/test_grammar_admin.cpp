// test_grammar_admin.cpp: the security and administration statements: users and quotas,
// privileges, audit and encryption rules, connection policies, SET and SHOW (names,
// values, scopes), transactions, databases and data files, backup, restore and load,
// hints and text patterns, and the redaction of the secrets these statements carry.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "core/base/redact.h"
#include "core/containers/list.h"
#include "parser/parse_test_util.h"
#include "nodes/parse_nodes.h"
#include "sql/parser/parser.h"

namespace {

// Fixture shared by the tests below. The error slot outlives a single parse, so it is cleared on
// both sides of a test: an error that one test provokes on purpose must not be counted against the
// next one.
class AdminGrammar : public ::testing::Test {
protected:
    void SetUp() override { clear_error_slot(); }
    void TearDown() override { clear_error_slot(); }
};

// Maps a null C string to "(null)", because building a std::string from a null pointer is
// undefined. A field the parser left unset then shows up as a readable mismatch instead of a
// crash. Checks for absence compare with nullptr directly, or pass both sides through here.
std::string str(const char* s) { return s ? s : "(null)"; }
// The list cell is cast to a C string without a check, so use it just on lists of names, not on
// lists of nodes.
std::string nth_text(int n, List* l) { return str((const char*)nth(n, l)); }

// ---------------------------------------------------------------- users, roles, schemas

TEST_F(AdminGrammar, CreateAndAlterUser) {
    // The tag is asserted rather than expected, so that a wrong node stops the test before its
    // fields are read through the wrong struct type.
    CreateUserStmt* u = one<CreateUserStmt>("CREATE USER U IDENTIFIED BY 'x' ACCOUNT UNLOCK");
    ASSERT_TRUE(IsA(u, T_CreateUserStmt));
    // lock has three states: -1 for ACCOUNT UNLOCK, 1 for ACCOUNT LOCK and 0 when the clause is
    // absent. Code that treats it as a boolean would take UNLOCK for LOCK.
    EXPECT_EQ(u->lock, -1);
    EXPECT_EQ(str(u->password), "x");
    u = one<CreateUserStmt>("CREATE USER U");
    EXPECT_EQ(u->lock, 0);
    EXPECT_EQ(u->priority, 0);
    EXPECT_EQ(u->password, nullptr);

    // Puts the options into one statement to show that they combine. Unquoted words are folded to
    // upper case (al gives AL, pw gives PW), while quoted ones keep their text. The address that
    // follows PASSWORD EXPIRE goes into trust_ip.
    u = one<CreateUserStmt>(
        "CREATE USER u LOGIN al PRIORITY 5 IDENTIFIED BY pw DEFAULT ROLE r1, r2 VALID UNTIL '2030-01-01' "
        "ACCOUNT LOCK PASSWORD EXPIRE '10.0.0.1' QUOTA 1 K ON MEMORY ENCRYPT BY 'e1'");
    EXPECT_EQ(str(u->name), "U");
    EXPECT_EQ(str(u->login_alias), "AL");
    EXPECT_EQ(u->priority, 5);
    EXPECT_EQ(str(u->password), "PW");
    EXPECT_EQ(length(u->default_roles), 2);
    EXPECT_EQ(str(u->valid_until), "2030-01-01");
    EXPECT_EQ(u->lock, 1);
    EXPECT_EQ(u->expire, 1);
    EXPECT_EQ(str(u->trust_ip), "10.0.0.1");
    EXPECT_EQ(length(u->quotas), 1);
    EXPECT_EQ(str(u->encrypt_by), "e1");

    // ALTER USER reuses the clauses of CREATE USER with the same encodings, so lock is again 1 for
    // LOCK, and a quota is again one entry in a list.
    AlterUserStmt* a = one<AlterUserStmt>("ALTER USER u RENAME TO v");
    EXPECT_EQ(str(a->new_name), "V");
    a = one<AlterUserStmt>("ALTER USER u SET LOGIN al");
    EXPECT_EQ(str(a->login_alias), "AL");
    a = one<AlterUserStmt>("ALTER USER u IDENTIFIED BY 'p' ACCOUNT LOCK QUOTA UNLIMITED ON IO");
    EXPECT_EQ(str(a->password), "p");
    EXPECT_EQ(a->lock, 1);
    EXPECT_EQ(length(a->quotas), 1);
}

// Sizes are stored in kilobytes, counts as written, and UNLIMITED as -1 in both groups. So 2 M
// gives 2 * 1024 = 2048 and 3 G gives 3 * 1048576 = 3145728. The refused 4096 G would be 4096 *
// 1048576 = 2^32 kilobytes, which cut to an int32 would read as 0.
TEST_F(AdminGrammar, QuotasInKilobytesAndCounts) {
    struct Case {
        const char* quota;
        const char* resource;
        int32_t value;
    } cases[] = {
        {"QUOTA 2 M ON MEMORY", "MEMORY", 2048},
        {"QUOTA 5 K ON TEMP TABLESPACE", "TEMP_SPACE", 5},
        {"QUOTA 3 G ON UNDO TABLESPACE", "UNDO_SPACE", 3 * 1048576},
        {"QUOTA 7 M ON TABLESPACE", "SPACE", 7168},
        {"QUOTA UNLIMITED ON TABLESPACE", "SPACE", -1},
        {"QUOTA 9 ON CURSOR", "CURSOR", 9},
        {"QUOTA UNLIMITED ON CURSOR", "CURSOR", -1},
        {"QUOTA 4 ON SESSION", "SESSION", 4},
        {"QUOTA 8 ON IO", "IO", 8},
        {"QUOTA 6 ON PROCEDURE", "PROC", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quota);
        // Only the quota clause varies between the rows, so a failure points at that clause;
        // SCOPED_TRACE names it.
        CreateUserStmt* u = one<CreateUserStmt>(std::string("CREATE USER u ") + c.quota);
        ASSERT_NE(u, nullptr);
        UserQuota* q = (UserQuota*)lfirst(u->quotas);
        ASSERT_TRUE(IsA(q, T_UserQuota));
        EXPECT_EQ(str(q->resource), c.resource);
        EXPECT_EQ(q->value, c.value);
    }
    // A size whose kilobytes do not fit an int32 is refused, not wrapped.
    EXPECT_EQ(errors_of("CREATE USER u QUOTA 4096 G ON MEMORY"), std::vector<int>{ERR_DATA_LEN});
    // A memory quota needs its unit. The plain number that CURSOR or SESSION takes is a syntax
    // error here, so a size can't be mistaken for a count.
    EXPECT_EQ(errors_of("CREATE USER u QUOTA 5 ON MEMORY"), std::vector<int>{ERR_SYNTAX_EXPECTED});
}

TEST_F(AdminGrammar, RolesSchemasAndDrops) {
    CreateRoleStmt* r = one<CreateRoleStmt>("CREATE ROLE r INITIALLY USER a, b");
    EXPECT_EQ(length(r->init_users), 2);
    // Granting a role builds an AlterRoleStmt, not the ChangeACLStmt used for privileges. GRANT
    // and REVOKE share the node and differ by the sign of direction, 1 or -1.
    AlterRoleStmt* g = one<AlterRoleStmt>("GRANT ROLE r TO a, b");
    ASSERT_TRUE(IsA(g, T_AlterRoleStmt));
    EXPECT_EQ(g->direction, 1);
    EXPECT_EQ(length(g->users), 2);
    g = one<AlterRoleStmt>("REVOKE ROLE r FROM a");
    EXPECT_EQ(g->direction, -1);
    CreateSchemaStmt* cs = one<CreateSchemaStmt>("CREATE SCHEMA s AUTHORIZATION u");
    EXPECT_EQ(str(cs->owner), "U");
    // OWNER TO fills new_owner and leaves new_name null, so a reader of the node can tell a change
    // of owner from a rename.
    AlterSchemaStmt* as = one<AlterSchemaStmt>("ALTER SCHEMA s OWNER TO u");
    EXPECT_EQ(str(as->new_owner), "U");
    EXPECT_EQ(as->new_name, nullptr);

    // The same DropStmt serves these object types, with obj_kind telling them apart. RESTRICT and
    // no word at all both give cascade 0. The span column records which forms carry their source
    // range: USER, ROLE, SCHEMA and CONTEXT do; POLICY, DATABASE and TABLESPACE do not.
    struct Case {
        const char* text;
        int32_t kind;
        int32_t cascade;
        bool span;
    } cases[] = {
        {"DROP USER u CASCADE", 12, 1, true},  {"DROP USER u RESTRICT", 12, 0, true}, {"DROP ROLE u", 13, 0, true},
        {"DROP SCHEMA u CASCADE", 3, 1, true}, {"DROP POLICY u", 20, 0, false},       {"DROP DATABASE u", 1, 0, false},
        {"DROP TABLESPACE u", 2, 0, false},    {"DROP CONTEXT u", 24, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DropStmt* d = one<DropStmt>(c.text);
        ASSERT_TRUE(IsA(d, T_DropStmt));
        EXPECT_EQ(d->obj_kind, c.kind);
        EXPECT_EQ(d->cascade, c.cascade);
        EXPECT_EQ(str(d->name), "U");
        // An end offset of 0 means that no span was recorded, since a parsed statement can't end
        // at offset 0.
        EXPECT_EQ(d->span.end_off != 0, c.span);
    }
}

// ---------------------------------------------------------------- privileges

TEST_F(AdminGrammar, GrantAndRevoke) {
    // ALL is stored as -1, which has every bit of the mask set. An obj_kind of 0 means that no
    // kind word was written before the object's name.
    ChangeACLStmt* s = one<ChangeACLStmt>("GRANT ALL ON T TO U");
    ASSERT_TRUE(IsA(s, T_ChangeACLStmt));
    EXPECT_EQ(s->privileges, -1);
    EXPECT_EQ(s->obj_kind, 0);
    EXPECT_EQ(s->is_grant, 1);

    // Object privileges are a bit mask: SELECT is 1 and UPDATE is 2, so the pair gives 3. INSERT
    // is 4, which is why UPDATE with INSERT gives 6 further down.
    s = one<ChangeACLStmt>("GRANT SELECT, UPDATE ON TABLE T TO ROLE R WITH GRANT OPTION");
    EXPECT_EQ(s->privileges, 3);
    EXPECT_EQ(s->obj_kind, 5);
    EXPECT_EQ(s->grant_option, 1);
    Grantee* ge = (Grantee*)lfirst(s->grantees);
    EXPECT_EQ(ge->kind, 'R');
    EXPECT_EQ(str(ge->name), "R");

    // A kind word that is also a name stands for the object when nothing follows it.
    s = one<ChangeACLStmt>("GRANT EXECUTE ON PROCEDURE TO PUBLIC, ROLE");
    EXPECT_EQ(s->obj_kind, 0);
    EXPECT_EQ(str(s->object), "PROCEDURE");
    // ROLE has no name after it, so it is itself the name of a grantee, and the kind is 'U' rather
    // than the 'R' that TO ROLE R gives.
    EXPECT_EQ(((Grantee*)nth(1, s->grantees))->kind, 'U');
    // Here a name does follow PROCEDURE, so the word is the object kind, 7. The qualified name is
    // kept as one folded text with its dot.
    s = one<ChangeACLStmt>("GRANT EXECUTE ON PROCEDURE s.p TO u");
    EXPECT_EQ(s->obj_kind, 7);
    EXPECT_EQ(str(s->object), "S.P");

    // A column list after a privilege switches the result to ChangeAttrACLStmt. A caller that
    // handles grants has to expect both node types.
    ChangeAttrACLStmt* c = one<ChangeAttrACLStmt>("GRANT SELECT(A, B) ON T TO U");
    ASSERT_TRUE(IsA(c, T_ChangeAttrACLStmt));
    EXPECT_EQ(length(c->columns), 2);
    EXPECT_EQ(c->privileges, 1);
    // The column list is written once, after the last privilege, yet the mask holds both. GRANT
    // OPTION FOR sets the same grant_option field as WITH GRANT OPTION, so its meaning depends on
    // is_grant.
    c = one<ChangeAttrACLStmt>("REVOKE GRANT OPTION FOR UPDATE, INSERT (a) ON TABLE t FROM u CASCADE");
    EXPECT_EQ(c->is_grant, 0);
    EXPECT_EQ(c->grant_option, 1);
    EXPECT_EQ(c->privileges, 6);
    EXPECT_EQ(c->cascade, 1);

    // System privileges do not go into the mask of the statement but into sys_privs, as pairs of
    // privilege and object type. ANY has a bit of its own: CREATE ANY TABLE is 256, while CREATE
    // VIEW in the table below is 128.
    s = one<ChangeACLStmt>("GRANT CREATE ANY TABLE TO U");
    ASSERT_EQ(length(s->sys_privs), 1);
    SysPrivilege* p = (SysPrivilege*)lfirst(s->sys_privs);
    EXPECT_EQ(p->privilege, 256);
    EXPECT_EQ(p->obj_type, 5);

    // An obj_type of 0 marks privileges that are not tied to an object type, such as DBA or TRACE.
    // TABLE, PROCEDURE and VIEW use the numbers 5, 7 and 9 that obj_kind uses elsewhere, so a
    // renumbering has to reach both.
    struct Priv {
        const char* text;
        int32_t privilege, obj_type;
    } privs[] = {
        {"DBA", 0x7FFFFF, 0},
        {"SSO", 0x40000000, 0},
        {"AUDITOR", 0x10000000, 0},
        {"BACKUP DATABASE", 2048, 0},
        {"RESTORE", 4096, 0},
        {"TRACE", 0x80000, 0},
        {"CREATE VIEW", 128, 9},
        {"ALTER ANY INDEX", 512, 10},
        {"DROP ANY SEQUENCE", 1024, 8},
        {"SELECT ANY TABLE", 1, 5},
        {"EXECUTE ANY PROCEDURE", 32, 7},
        {"VACUUM ANY TABLE", 8192, 5},
        {"ENCRYPT ANY TABLE", 0x20000, 5},
        {"CREATE DATABASE LINK", 128, 12},
        {"CREATE UNDO SEGMENT", 128, 3},
        {"CREATE DIR", 128, 20},
        {"CREATE JOB", 128, 22},
        {"CREATE ROLE", 128, 17},
    };
    for (const Priv& c2 : privs) {
        SCOPED_TRACE(c2.text);
        // Adds IN SCHEMA to each row, which shows that the schema clause is accepted after these
        // privileges and lands in the statement, not in the SysPrivilege.
        s = one<ChangeACLStmt>(std::string("REVOKE ") + c2.text + " IN SCHEMA s FROM u");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(str(s->schema), "S");
        SysPrivilege* sp = (SysPrivilege*)lfirst(s->sys_privs);
        EXPECT_EQ(sp->privilege, c2.privilege);
        EXPECT_EQ(sp->obj_type, c2.obj_type);
    }
    // The DML words of a GRANT do not leave the keyword filter on for what follows.
    LexInfo li;
    // Drives the lexer and parser by hand because the check needs the LexInfo after the parse, and
    // the other helpers return just the resulting nodes.
    lex_init(&li, "GRANT SELECT ON t TO u", nullptr, false);
    List* result = nullptr;
    ASSERT_EQ(psql_yyparse(&result, &li), 0);
    // A filter left on here would affect how later words are read as keywords, so the grammar has
    // to switch it off again after the privilege list.
    EXPECT_EQ(li.dml_keyword, 0);
}

// ---------------------------------------------------------------- policies, audit, encryption

TEST_F(AdminGrammar, PoliciesAndAudit) {
    // CREATE and ALTER POLICY share the PolicyMember node, and their action codes are one
    // numbering: 2 and 4 for adding a level or category here, 1, 3, 5, 6 and 7 for the changes
    // below.
    CreatePolicyStmt* cp = one<CreatePolicyStmt>("CREATE POLICY p ADD LEVEL l1 AS 10, ADD CATEGORY c1");
    ASSERT_EQ(length(cp->members), 2);
    PolicyMember* m = (PolicyMember*)lfirst(cp->members);
    EXPECT_EQ(m->action, 2);
    EXPECT_EQ(m->level_value, 10);
    EXPECT_EQ(((PolicyMember*)nth(1, cp->members))->action, 4);
    AlterPolicyStmt* ap = one<AlterPolicyStmt>(
        "ALTER POLICY p RENAME TO q, ALTER LEVEL a RENAME TO b, ALTER CATEGORY c RENAME TO d, DROP CATEGORY d, "
        "DROP LEVEL b");
    std::vector<int> actions;
    // Collects the codes in list order and compares the whole vector, so a member that is lost,
    // doubled or out of the order of the statement fails. Drops written after a rename must stay
    // after it.
    for (List* c = ap->members; c; c = c->next) actions.push_back(((PolicyMember*)lfirst(c))->action);
    EXPECT_EQ(actions, (std::vector<int>{1, 3, 5, 6, 7}));

    // action is 1 for ADD and 3 for ALTER. The categories form a list, while a user gets one level
    // per statement here.
    AlterUserPolicyStmt* up = one<AlterUserPolicyStmt>("ALTER USER POLICY p ADD u LEVEL l CATEGORY c1, c2");
    EXPECT_EQ(up->action, 1);
    EXPECT_EQ(length(up->categories), 2);
    EXPECT_EQ(one<AlterUserPolicyStmt>("ALTER USER POLICY p ALTER u CATEGORY c")->action, 3);
    AlterTabPolicyStmt* tp = one<AlterTabPolicyStmt>("ALTER TABLE POLICY s.t ADD p COLUMN c HIDE LABEL 'l:c'");
    EXPECT_EQ(tp->action, 1);
    EXPECT_EQ(tp->hide, 1);
    EXPECT_EQ(str(tp->label), "l:c");
    // NOT HIDE gives 0 and HIDE gives 1, so the field holds the wanted state.
    EXPECT_EQ(one<AlterTabPolicyStmt>("ALTER TABLE POLICY t ALTER c NOT HIDE")->hide, 0);

    // scope is 2 when an ON clause names an object and 1 otherwise. items is a bit mask in which
    // TABLE and VIEW together give 192 = 64 + 128, and ALL gives -1. when is 1 for success, 2 for
    // failure and 3, both bits, when no WHENEVER is written. NO SUCCESSFUL is accepted as a
    // spelling of NOT SUCCESSFUL.
    struct Case {
        const char* text;
        int32_t action, scope, items, when, users;
    } cases[] = {
        {"AUDIT TABLE, VIEW BY U1", 1, 1, 192, 3, 1},
        {"AUDIT ALL ON T", 1, 2, -1, 3, 0},
        {"NOAUDIT SELECT, INSERT ON t BY a, b WHENEVER NOT SUCCESSFUL", 2, 2, 0x90000, 2, 2},
        {"AUDIT EXECUTE ON p WHENEVER NO SUCCESSFUL", 1, 2, 0x200000, 2, 0},
        {"AUDIT INSERT ANY TABLE, USER POLICY, DATABASE LINK WHENEVER SUCCESSFUL", 1, 1, 0x10810000, 1, 0},
        {"AUDIT LOGIN, CONNECT, TABLE POLICY", 1, 1, 0x1000002, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        AuditStmt* a = one<AuditStmt>(c.text);
        ASSERT_TRUE(IsA(a, T_AuditStmt));
        EXPECT_EQ(a->action, c.action);
        EXPECT_EQ(a->scope, c.scope);
        EXPECT_EQ(a->items, c.items);
        EXPECT_EQ(a->when, c.when);
        EXPECT_EQ(length(a->users), c.users);
    }
}

TEST_F(AdminGrammar, EncryptionAndConnectPolicies) {
    // Both ends of the number range are enforced in the parser: 1 is too low and 256 too high,
    // while 255, tested next, is the highest value accepted.
    EXPECT_EQ(errors_of("ENCRYPT TABLE T BY 1"), std::vector<int>{ERR_ENCRYPTOR_NUMBER_RANGE});
    EXPECT_EQ(errors_of("ENCRYPT DATABASE BY 256"), std::vector<int>{ERR_ENCRYPTOR_NUMBER_RANGE});
    EncryptStmt* e = one<EncryptStmt>("ENCRYPT TABLE T BY 255");
    EXPECT_EQ(e->target_kind, 3);
    EXPECT_EQ(e->encryptor_no, 255);
    // BY takes a number or a quoted name. The number goes to encryptor_no and the name to
    // encryptor_name, so a reader has to find out which of the two was given.
    e = one<EncryptStmt>("ENCRYPT USER u BY 'e1' CASCADE FORCE");
    EXPECT_EQ(e->target_kind, 2);
    EXPECT_EQ(str(e->encryptor_name), "e1");
    EXPECT_EQ(e->cascade, 1);
    EXPECT_EQ(e->force, 1);
    // ALL is a list of one null entry, not an empty list. Code that walks tables must test the
    // entry before using it as a name.
    DecryptStmt* d = one<DecryptStmt>("DECRYPT ALL");
    ASSERT_EQ(length(d->tables), 1);
    EXPECT_EQ(lfirst(d->tables), nullptr);
    CreateEncryptStmt* ce = one<CreateEncryptStmt>("CREATE ENCRYPTOR 'n' BY 'k'");
    EXPECT_EQ(str(ce->key), "k");

    // mode combines ENABLE = 1 and DISABLE = 2. When neither word is given it is 3, so DROP ALL
    // covers both sorts of policy. op is 1 for ADD and 2 for DROP.
    ConnectPolicyStmt* c = one<ConnectPolicyStmt>("ALTER CONNECT POLICY DROP ALL");
    EXPECT_EQ(c->op, 2);
    EXPECT_EQ(c->mode, 3);
    EXPECT_EQ(c->all, 1);
    c = one<ConnectPolicyStmt>("ALTER CONNECT POLICY ADD DISABLE 'u' LOGIN 'db' FROM '1.1.1.1' TO '1.1.1.9' ON NODE 2");
    EXPECT_EQ(c->op, 1);
    EXPECT_EQ(c->mode, 2);
    EXPECT_EQ(str(c->user), "u");
    EXPECT_EQ(str(c->database), "db");
    EXPECT_EQ(str(c->to_ip), "1.1.1.9");
    EXPECT_EQ(c->node, 2);
    // ENABLE narrows the drop to mode 1. The user was not written and stays null, and ON ALL NODE
    // is stored as node -1.
    c = one<ConnectPolicyStmt>("ALTER CONNECT POLICY DROP ALL ENABLE LOGIN 'db' ON ALL NODE");
    EXPECT_EQ(c->mode, 1);
    EXPECT_EQ(c->user, nullptr);
    EXPECT_EQ(c->node, -1);

    DropSessionStmt* ds = one<DropSessionStmt>("DROP SESSION 12 IMMEDIATE");
    EXPECT_EQ(ds->session_id, 12);
    EXPECT_EQ(ds->immediate, 1);
    // The offset points just past the last character: the text "DROP SESSION 12 IMMEDIATE" is 25
    // characters long.
    EXPECT_EQ(ds->span.end_off, 25);
    AbortSessionStmt* ab = one<AbortSessionStmt>("ABORT SESSION 7");
    EXPECT_EQ(ab->session_id, 7);
    CreateProfileStmt* pf = one<CreateProfileStmt>(
        "CREATE PROFILE p LIMIT SESSION_PER_USER 2 CPU_PER_CALL UNLIMITED PASSWORD_LOCK_TIME DEFAULT");
    ASSERT_EQ(length(pf->limits), 3);
    // nth counts from zero, so this is the second limit, CPU_PER_CALL. UNLIMITED is stored as -1
    // and DEFAULT as 0, so a stored 0 must not be read as a limit of nothing.
    ProfileItem* it = (ProfileItem*)nth(1, pf->limits);
    EXPECT_EQ(it->resource, 3);
    EXPECT_EQ(it->value, -1);
    it = (ProfileItem*)nth(2, pf->limits);
    EXPECT_EQ(it->resource, 17);
    EXPECT_EQ(it->value, 0);
}

// ---------------------------------------------------------------- secrets

// The text the command log and the error log would keep of a client request.
std::string redacted(const char* text) {
    // The text has to be parsed before it is masked. redact_cur_sql gets no LexInfo, so what the
    // parse learned about secrets reaches it through state outside this function.
    LexInfo li;
    lex_init(&li, text, nullptr, true);
    List* result = nullptr;
    try {
        // The return code is ignored and OMEx is swallowed because a statement that fails to parse
        // is still logged, and its text must be masked too.
        psql_yyparse(&result, &li);
    } catch (const OMEx&) {}
    // The returned length, not a terminator, bounds the result. The buffer holds 512 bytes, so a
    // longer test text would need a larger one.
    char out[512];
    int n = redact_cur_sql(text, (int)strlen(text), out, (int)sizeof out);
    // Has to come after the masking, which still needs the recorded secrets, and before the next
    // call, so that the secrets of one text do not influence the next.
    clear_sql_secrets();
    return std::string(out, (size_t)n);
}

TEST_F(AdminGrammar, SecretsAreRedacted) {
    // A row passes when its secret is gone and a mask is present. The second check matters because
    // an empty result would satisfy the first one alone.
    struct Case {
        const char* text;
        const char* secret;
    } cases[] = {
        {"CREATE USER u IDENTIFIED BY 'S3cr3t' ACCOUNT UNLOCK", "S3cr3t"},
        {"ALTER USER u IDENTIFIED BY s3cr3tname", "s3cr3tname"},
        {"USE db USER = u PASSWORD = 'S3cr3t'", "S3cr3t"},
        {"START DATABASE WITH PASSWORD 'S3cr3t'", "S3cr3t"},
        {"CREATE ENCRYPTOR 'enc' BY 'K3y'", "K3y"},
        // A syntax error before the secret does not log it either.
        {"CREATE USER u ) IDENTIFIED BY 'S3cr3t'", "S3cr3t"},
        // Texts that procedural code runs carry their secrets quoted once more.
        {"BEGIN EXECUTE IMMEDIATE 'alter user u1 identified by ''Pw#1'''; END", "Pw#1"},
        {"DECLARE s VARCHAR := 'CREATE ENCRYPTOR ''e'' BY ''K3y'''; BEGIN EXECUTE IMMEDIATE s; END", "K3y"},
        {"BEGIN EXECUTE IMMEDIATE 'use db user = u password = ''S3cr3t'''; END", "S3cr3t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Some rows are broken on purpose and leave an error behind, so the slot is emptied for
        // each row and not just for each test.
        clear_error_slot();
        std::string r = redacted(c.text);
        EXPECT_EQ(r.find(c.secret), std::string::npos) << r;
        EXPECT_NE(r.find("***"), std::string::npos) << r;
    }
    // Compares the whole text: the mask replaces the literal together with its quotes, and what
    // stands before and after it is kept unchanged.
    EXPECT_EQ(redacted("CREATE USER u IDENTIFIED BY 'S3cr3t' ACCOUNT UNLOCK"),
              "CREATE USER u IDENTIFIED BY *** ACCOUNT UNLOCK");
    // An encryptor's name is not a secret.
    EXPECT_EQ(redacted("ENCRYPT TABLE t BY 'enc'"), "ENCRYPT TABLE t BY 'enc'");
    // A literal that names a secret-bearing keyword is masked whole; others stay.
    EXPECT_EQ(redacted("BEGIN EXECUTE IMMEDIATE 'alter user u1 identified by ''Pw#1'''; PUTLINE('done'); END"),
              "BEGIN EXECUTE IMMEDIATE ***; PUTLINE('done'); END");
}

// ---------------------------------------------------------------- administration

TEST_F(AdminGrammar, TransactionStatements) {
    // ROLLBACK, ABORT and ROLLBACK TO share kind 8, and a savepoint name is what makes the
    // rollback partial. In ROLLBACK TO SAVEPOINT with nothing after it, the last word is itself
    // the savepoint's name.
    struct Case {
        const char* text;
        int32_t kind;
        const char* savepoint;
    } cases[] = {
        {"BEGIN", 6, nullptr},
        {"BEGIN TRANSACTION", 6, nullptr},
        {"COMMIT WORK", 7, nullptr},
        {"COMMIT AND NO CHAIN", 7, nullptr},
        {"ROLLBACK TRAN AND NO CHAIN", 8, nullptr},
        {"ABORT", 8, nullptr},
        {"ROLLBACK TO S1", 8, "S1"},
        {"ROLLBACK TO SAVEPOINT S1", 8, "S1"},
        {"ROLLBACK TO SAVEPOINT", 8, "SAVEPOINT"},
        {"SAVEPOINT sp", 9, "SP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TransactionStmt* t = one<TransactionStmt>(c.text);
        ASSERT_TRUE(IsA(t, T_TransactionStmt));
        EXPECT_EQ(t->kind, c.kind);
        // Both sides pass through str, so a null savepoint matches a null expectation.
        EXPECT_EQ(str(t->savepoint), str(c.savepoint));
    }
    // BEGIN alone is a transaction; with statements up to END it is a block, inside which
    // the transaction and SET statements stand as statements of their own.
    clear_error_slot();
    // The text has many semicolons but gives two statements. The first BEGIN ends at its semicolon
    // and is a transaction, while the second is followed by statements up to END and becomes one
    // block that holds them.
    Parsed p = parse("BEGIN; BEGIN COMMIT; SET x TO 1; SAVEPOINT s; ROLLBACK TO s; END");
    EXPECT_EQ(p.rc, 0);
    // The queue is checked in addition to rc, so an error recorded by a parse that still returns 0
    // is not missed.
    EXPECT_TRUE(queued_numbers().empty());
    ASSERT_EQ(length(p.result), 2);
    EXPECT_TRUE(IsA(lfirst(p.result), T_TransactionStmt));
    EXPECT_FALSE(IsA(nth(1, p.result), T_TransactionStmt));
    // AND NO CHAIN is accepted in the table above, but AND CHAIN is refused for COMMIT and
    // ROLLBACK alike, with the same error number.
    EXPECT_EQ(errors_of("COMMIT AND CHAIN"), std::vector<int>{ERR_FRAME_STACK_OV});
    EXPECT_EQ(errors_of("ROLLBACK WORK AND CHAIN"), std::vector<int>{ERR_FRAME_STACK_OV});

    ShutdownStmt* s = one<ShutdownStmt>("SHUTDOWN RESTART IMMEDIATE");
    EXPECT_EQ(s->restart, 1);
    EXPECT_EQ(s->immediate, 1);
    s = one<ShutdownStmt>("SHUTDOWN");
    EXPECT_EQ(s->restart, 0);
    EXPECT_EQ(s->immediate, 0);
}

TEST_F(AdminGrammar, SetNamesValuesAndScopes) {
    // Values are kept as text whatever their type, so 12345678901, too large for an int32, and
    // -1.5 survive unchanged. Plain SET gives scope 0 and ALTER SESSION SET gives 3; the special
    // forms are mapped to parameter names and most of them use 3. Isolation levels become digits:
    // READ ONLY 0, READ COMMITTED 1, REPEATABLE READ 2, SERIALIZABLE 3.
    struct Case {
        const char* text;
        const char* name;
        const char* value;
        int32_t scope;
    } cases[] = {
        {"SET X TO -5", "X", "-5", 0},
        {"SET X TO 999999999", "X", "999999999", 0},
        {"SET X TO 1.5", "X", "1.5", 0},
        {"SET X TO -1.5", "X", "-1.5", 0},
        {"SET X TO 12345678901", "X", "12345678901", 0},
        {"SET X TO 'Txt'", "X", "Txt", 0},
        {"SET X TO abc", "X", "ABC", 0},
        {"SET X TO TRUE", "X", "TRUE", 0},
        {"SET X TO DEFAULT", "X", "DEFAULT", 0},
        {"SET X ON", "X", "ON", 0},
        {"SET SESSION TO 'a'", "SESSION", "a", 0},
        {"ALTER SESSION SET X = 5", "X", "5", 3},
        {"ALTER SESSION SET X = abc", "X", "ABC", 3},
        {"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE", "ISO_LEVEL", "3", 3},
        {"SET TRANSACTION ISOLATION LEVEL READ ONLY", "ISO_LEVEL", "0", 3},
        {"SET TRANSACTION READ WRITE", "TRANS_READONLY", "OFF", 3},
        {"SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ COMMITTED", "SESSION_ISO_LEVEL", "1", 3},
        {"SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ", "SESSION_ISO_LEVEL", "2", 3},
        {"SET SESSION AUTHORIZATION 'u1'", "SESSION_USER", "u1", 3},
        {"SET ROLLBACK ALL ON", "ROLLBACK_ALL", "ON", 0},
        {"SET AUTO COMMIT OFF", "AUTO_COMMIT", "OFF", 3},
        {"SET CURRENT SCHEMA DEFAULT", "CURRENT_SCHEMA", "DEFAULT", 3},
        {"SET SCHEMA s1", "CURRENT_SCHEMA", "S1", 3},
        {"SET SCHEMA 's1'", "CURRENT_SCHEMA", "s1", 3},
        {"SET AUDIT OFF", "$ENABLE_AUDIT", "OFF", 0},
        {"SET NULL NULL", "EMPTY_STR_AS_NULL", "OFF", 0},
        {"SET NULL ''", "EMPTY_STR_AS_NULL", "ON", 0},
        {"SET NAMES 'GBK'", "CLIENT_ENCODING", "GBK", 3},
        // The time zone goes to the session's TIME_ZONE parameter; DEFAULT, LOCAL and a
        // bare SET NAMES give the text DEFAULT, never a missing value.
        {"SET TIME ZONE '+08:00'", "TIME_ZONE", "+08:00", 3},
        {"SET TIME ZONE DEFAULT", "TIME_ZONE", "DEFAULT", 3},
        {"SET TIME ZONE LOCAL", "TIME_ZONE", "DEFAULT", 3},
        {"SET NAMES DEFAULT", "CLIENT_ENCODING", "DEFAULT", 3},
        {"SET NAMES", "CLIENT_ENCODING", "DEFAULT", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VariableSetStmt* s = one<VariableSetStmt>(c.text);
        ASSERT_TRUE(IsA(s, T_VariableSetStmt));
        EXPECT_EQ(str(s->name), c.name);
        EXPECT_EQ(str(s->value), c.value);
        EXPECT_EQ(s->scope, c.scope);
    }
    // The session handler may upper-case the texts in place.
    VariableSetStmt* s = one<VariableSetStmt>("SET AUTO COMMIT ON");
    // Both words here come from the grammar, not from the text as written. They must be writable
    // copies: if the parser handed out string literals, these two writes would be undefined and
    // would usually crash.
    s->name[0] = 'a';
    s->value[0] = 'o';

    // SHOW has to map its multi-word forms to the names SET uses, such as AUTO_COMMIT and
    // ISO_LEVEL, or a value set by one could not be read by the other.
    struct Show {
        const char* text;
        const char* name;
    } shows[] = {
        {"SHOW x", "X"},
        {"SHOW USER", "USER"},
        {"SHOW TIME ZONE", "TIME_ZONE"},
        {"SHOW TRANSACTION ISOLATION LEVEL", "ISO_LEVEL"},
        {"SHOW AUTO COMMIT", "AUTO_COMMIT"},
        {"SHOW ROLLBACK ALL", "ROLLBACK_ALL"},
        {"SHOW CURRENT SCHEMA", "CURRENT_SCHEMA"},
    };
    for (const Show& c : shows) {
        SCOPED_TRACE(c.text);
        VariableShowStmt* v = one<VariableShowStmt>(c.text);
        ASSERT_TRUE(IsA(v, T_VariableShowStmt));
        EXPECT_EQ(str(v->name), c.name);
    }
    ConstraintsSetStmt* cs = one<ConstraintsSetStmt>("SET CONSTRAINTS c1, c2 DEFERRED");
    EXPECT_EQ(length(cs->names), 2);
    EXPECT_EQ(cs->deferred, 1);
    // ALL is expressed by a null list, unlike DECRYPT ALL, which gives a list with a null entry.
    cs = one<ConstraintsSetStmt>("SET CONSTRAINTS ALL IMMEDIATE");
    EXPECT_EQ(cs->names, nullptr);
    EXPECT_EQ(cs->deferred, 0);

    LoginStmt* l = one<LoginStmt>("USE db USER = u PASSWORD = 'p'");
    EXPECT_EQ(str(l->database), "DB");
    EXPECT_EQ(str(l->user), "U");
    EXPECT_EQ(str(l->password), "p");
}

TEST_F(AdminGrammar, DatabasesAndDataFiles) {
    // MAX USER is given twice on purpose: a repeated option is accepted and the last one wins, so
    // 20 replaces 10.
    CreatedbStmt* c = one<CreatedbStmt>(
        "CREATE DATABASE D MAX USER 10 MAX USER 20 CHARACTER SET gbk MAX SIZE 100 M ENABLE AUDIT MAX JOB 3 "
        "ENCRYPT BY 'e'");
    ASSERT_TRUE(IsA(c, T_CreatedbStmt));
    EXPECT_EQ(str(c->name), "D");
    EXPECT_EQ(c->max_users, 20);
    EXPECT_EQ(str(c->charset), "GBK");
    EXPECT_EQ(c->max_size, 100 * 1048576);
    EXPECT_EQ(c->audit, 1);
    EXPECT_EQ(c->max_job, 3);
    EXPECT_EQ(str(c->encrypt_by), "e");
    // MAX SIZE is a byte count in an int32: 2 G does not fit and is refused.
    EXPECT_EQ(errors_of("CREATE DATABASE D MAX SIZE 2 G"), std::vector<int>{ERR_DATA_LEN});
    // 3 G is 3221225472 bytes, above the int32 limit of 2147483647. The largest whole number of
    // gigabytes that fits is 1, which the check further down accepts.
    EXPECT_EQ(errors_of("ALTER DATABASE D MAX SIZE 3 G"), std::vector<int>{ERR_DATA_LEN});

    // change tells which field of the node the statement set. The values are separate bits, one
    // per option, so the executor can tell them apart without looking at the fields themselves.
    struct Alter {
        const char* option;
        int32_t change;
    } alters[] = {
        {"RENAME TO e", 1},         {"TIME ZONE '+01:00'", 4}, {"COMMENT 'c'", 8},        {"MAX SIZE 1 G", 16},
        {"MAX USER NUMBER 20", 32}, {"MAX CONNECT 2", 64},     {"MAX TABLE 2", 128},      {"MAX TRIGGER 2", 256},
        {"MAX VIEW 2", 512},        {"MAX SEQUENCE 2", 1024},  {"MAX PROCEDURE 2", 2048}, {"MAX PACKAGE 2", 4096},
        {"MAX TYPE 2", 8192},       {"MAX JOB 2", 16384},
    };
    for (const Alter& a : alters) {
        SCOPED_TRACE(a.option);
        AlterdbStmt* s = one<AlterdbStmt>(std::string("ALTER DATABASE d ") + a.option);
        ASSERT_TRUE(IsA(s, T_AlterdbStmt));
        EXPECT_EQ(s->change, a.change);
    }
    AlterdbStmt* a = one<AlterdbStmt>("ALTER DATABASE D MAX USER NUMBER 20");
    EXPECT_EQ(a->max_users, 20);
    EXPECT_EQ(one<AlterdbStmt>("ALTER DATABASE D MAX SIZE 1 G")->max_size, 1073741824);
    // CREATE DATABASE takes many options in a row, but ALTER DATABASE takes one: a second option
    // is a syntax error.
    EXPECT_EQ(errors_of("ALTER DATABASE D MAX USER 2 MAX VIEW 3"), std::vector<int>{ERR_SYNTAX_EXPECTED});

    // The constants are 64-bit because file sizes are: 999999 * G is about 1.07e15 and would
    // overflow 32-bit arithmetic.
    const int64_t K = 1024, M = 1024 * K, G = 1024 * M;
    // Sizes are in bytes and the defaults depend on what is written. With no clause the three
    // fields are -1. Once something is written, a missing SIZE gives init 0. MAXSIZE without NEXT
    // leaves next at -1, and NEXT without MAXSIZE leaves max at 0. AUTO EXTEND OFF sets next to 0
    // and max to the initial size, so SIZE 8 M gives 8 M, 0, 8 M.
    struct File {
        const char* clause;
        int64_t init, next, max;
    } files[] = {
        {"", -1, -1, -1},
        {"AUTO EXTEND OFF", 0, 0, 0},
        {"SIZE 8 M AUTO EXTEND OFF", 8 * M, 0, 8 * M},
        {"SIZE 8 M MAXSIZE UNLIMITED", 8388608, -1, -1},
        {"SIZE 8 M MAXSIZE 1 G", 8 * M, -1, G},
        {"SIZE 2 K NEXT 1 K MAXSIZE UNLIMITED", 2 * K, K, -1},
        {"SIZE 999 G NEXT 16 M MAXSIZE 999999 G", 999 * G, 16 * M, 999999 * G},
        {"NEXT 1 M MAXSIZE 9 M", 0, M, 9 * M},
        {"MAXSIZE 5 G", 0, -1, 5 * G},
        {"NEXT 1 M", 0, M, 0},
    };
    for (const File& f : files) {
        SCOPED_TRACE(f.clause);
        CreatespacStmt* s = one<CreatespacStmt>(std::string("CREATE TABLESPACE ts DATAFILE 'a.dbf' ") + f.clause);
        ASSERT_TRUE(IsA(s, T_CreatespacStmt));
        ASSERT_EQ(length(s->data_files), 1);
        DataFileSpec* d = (DataFileSpec*)lfirst(s->data_files);
        EXPECT_EQ(str(d->path), "a.dbf");
        EXPECT_EQ(d->init_size, f.init);
        EXPECT_EQ(d->next_size, f.next);
        EXPECT_EQ(d->max_size, f.max);
    }
    // TEMP changes space_kind from the plain 2 to 4. The node clause applies to the statement,
    // while the files form a list.
    CreatespacStmt* t = one<CreatespacStmt>("CREATE TEMP TABLESPACE ts ON NODE 3 DATAFILE 'a', 'b'");
    EXPECT_EQ(t->space_kind, 4);
    EXPECT_EQ(t->node, 3);
    EXPECT_EQ(length(t->data_files), 2);
    EXPECT_EQ(one<CreatespacStmt>("CREATE TABLESPACE ts DATAFILE 'a'")->space_kind, 2);
    // op is a letter, not a number. ALTER works on a single data_file pointer where CREATE has a
    // list, and ON ALL NODE is again -1.
    AlterspacStmt* as = one<AlterspacStmt>("ALTER TABLESPACE ts ON ALL NODE ALTER DATAFILE 'c' NEXT 1 M");
    EXPECT_EQ(as->op, 'a');
    EXPECT_EQ(as->node, -1);
    EXPECT_EQ(as->data_file->next_size, M);
    ShowDirStmt* sd = one<ShowDirStmt>("SHOW DIR '/d' ON NODE 4");
    ASSERT_TRUE(IsA(sd, T_ShowDirStmt));
    EXPECT_EQ(str(sd->path), "/d");
    EXPECT_EQ(sd->node, 4);
}

TEST_F(AdminGrammar, BackupRestoreImportAndLoad) {
    // Pins the defaults of a bare backup: compression is on, one worker is used, and the
    // transaction range runs from 0 to -1, where -1 means no upper end.
    BackupStmt* b = one<BackupStmt>("BACKUP DATABASE TO '/x'");
    ASSERT_TRUE(IsA(b, T_BackupStmt));
    EXPECT_EQ(b->kind, 1);
    EXPECT_EQ(b->trans_from, 0);
    EXPECT_EQ(b->trans_to, -1);
    EXPECT_EQ(b->compress, 1);
    EXPECT_EQ(b->parallel, 1);
    b = one<BackupStmt>(
        "BACKUP SYSTEM INCREMENT APPEND TO '/s' ONLINE ENCRYPTOR IS 'e' NOCOMPRESS PARALLEL 4 ALL NODE");
    EXPECT_EQ(b->kind, 0);
    EXPECT_EQ(b->increment, 1);
    EXPECT_EQ(b->append, 1);
    EXPECT_EQ(b->online, 1);
    EXPECT_EQ(str(b->encryptor), "e");
    EXPECT_EQ(b->compress, 0);
    EXPECT_EQ(b->parallel, 4);
    EXPECT_EQ(b->all_nodes, 1);
    b = one<BackupStmt>("BACKUP TABLE s.t TO '/t'");
    EXPECT_EQ(b->kind, 4);
    EXPECT_EQ(str(b->name), "S.T");
    // Without a PARALLEL clause a table backup gives 0, where the database backup above gives 1,
    // so the default depends on the kind.
    EXPECT_EQ(b->parallel, 0);
    // EXPORT reuses BackupStmt with its own kind. The upper number is past the int32 range, which
    // shows that the bounds are carried in 64 bits. With no TO clause, path stays null.
    b = one<BackupStmt>("EXPORT TABLE t TRANSACTION BETWEEN 5 AND 12345678901 PARALLEL 2");
    EXPECT_EQ(b->kind, 7);
    EXPECT_EQ(b->trans_from, 5);
    EXPECT_EQ(b->trans_to, 12345678901LL);
    EXPECT_EQ(b->path, nullptr);
    EXPECT_EQ(one<BackupStmt>("EXPORT DATABASE")->trans_to, -1);
    // A transaction number past the 64-bit range is refused, not wrapped.
    EXPECT_EQ(errors_of("EXPORT DATABASE TRANSACTION BETWEEN 1 AND 99999999999999999999"),
              std::vector<int>{ERR_DATA_LEN});

    // RESTORE, LOAD and IMPORT all build an ImportStmt, told apart by kind. ALL TABLE has kind 2,
    // the same as RESTORE USER below, and is recognised by its null name.
    ImportStmt* r = one<ImportStmt>("RESTORE ALL TABLE FROM '/x'");
    ASSERT_TRUE(IsA(r, T_ImportStmt));
    EXPECT_EQ(r->kind, 2);
    EXPECT_EQ(r->name, nullptr);
    // CURRENT TIME is stored as the text NOW in until_time, the field for a point in time; a
    // transaction number goes to until_trans instead.
    r = one<ImportStmt>("RESTORE SYSTEM FROM '/x' UNTIL CURRENT TIME");
    EXPECT_EQ(r->kind, 0);
    EXPECT_EQ(str(r->until_time), "NOW");
    EXPECT_EQ(one<ImportStmt>("RESTORE SYSTEM FROM '/x' UNTIL TRANSACTION 99999999999")->until_trans, 99999999999LL);
    // A transaction number is a whole number: a fraction or an exponent is a syntax error,
    // not the number before its point.
    for (const char* text : {"RESTORE SYSTEM FROM '/x' UNTIL TRANSACTION 1.5",
                             "RESTORE SYSTEM FROM '/x' UNTIL TRANSACTION 12345678901.0",
                             "RESTORE SYSTEM FROM '/x' UNTIL TRANSACTION 1e3",
                             "EXPORT DATABASE TRANSACTION BETWEEN 2.5 AND 9",
                             "EXPORT DATABASE TRANSACTION BETWEEN 1 AND 7.9"})
        EXPECT_EQ(errors_of(text), std::vector<int>{ERR_PARSE}) << text;
    // r still points at the UNTIL CURRENT TIME statement parsed above. The parses in between,
    // failed ones included, must not free or reuse its node.
    EXPECT_EQ(r->all_nodes, 0);
    r = one<ImportStmt>("RESTORE SYSTEM FROM '/x' ENCRYPTOR IS 'k' UNTIL CURRENT TIME ALL NODE");
    EXPECT_EQ(r->kind, 0);
    EXPECT_EQ(r->all_nodes, 1);
    EXPECT_EQ(str(r->until_time), "NOW");
    r = one<ImportStmt>("RESTORE USER u RENAME TO v FROM '/x' PARALLEL 3 WITH REINDEX");
    EXPECT_EQ(r->kind, 2);
    EXPECT_EQ(str(r->new_name), "V");
    EXPECT_EQ(r->parallel, 3);
    EXPECT_EQ(r->reindex, 1);

    // The two PARALLEL numbers are packed into one int32, the second in the upper 16 bits: 2 << 16
    // | 4 is 131072 + 4 = 131076. With one number or none the upper half is 0.
    ImportStmt* l = one<ImportStmt>("LOAD TABLE T FROM STREAM PARALLEL 4, 2");
    EXPECT_EQ(l->kind, 6);
    EXPECT_EQ(l->parallel, 2 << 16 | 4);
    EXPECT_EQ(one<ImportStmt>("LOAD TABLE T FROM STREAM")->parallel, 1);
    // The second number has to fit the upper half of a signed int32, so 32767 is its limit. 40000
    // << 16 would be 2621440000, past 2147483647.
    EXPECT_EQ(errors_of("LOAD TABLE T FROM STREAM PARALLEL 4, 40000"), std::vector<int>{ERR_DATA_LEN});
    // The delimiter is written as hex digits in mixed case and has to arrive as the two bytes they
    // stand for. USE MODE 3 is stored as import_mode 1, whereas USE MODE 2, at the end of this
    // test, is stored as 2.
    l = one<ImportStmt>(
        "LOAD REPLACE TABLE t FROM STREAM RECORDS DELIMITED BY X'0d0A' FIELDS TERMINATED BY '|' WITH REINDEX USE MODE 3");
    EXPECT_EQ(l->append_mode, 2);
    EXPECT_EQ(str(l->record_delimiter), "\r\n");
    EXPECT_EQ(str(l->field_terminator), "|");
    EXPECT_EQ(l->reindex, 1);
    EXPECT_EQ(l->import_mode, 1);
    // The first FROM introduces the source and the second belongs to the SELECT, which is kept as
    // the query of the statement.
    ImportStmt* i = one<ImportStmt>("IMPORT TABLE t (a, b) FROM SELECT x, y FROM s");
    EXPECT_EQ(i->kind, 5);
    EXPECT_EQ(length(i->columns), 2);
    ASSERT_NE(i->query, nullptr);
    EXPECT_EQ(one<ImportStmt>("IMPORT APPEND TABLE t FROM STREAM USE MODE 2")->import_mode, 2);
}

TEST_F(AdminGrammar, HintsNameListsAndTextPatterns) {
    struct Case {
        const char* text;
        int32_t hint;
        int tables, indexes;
    } cases[] = {
        {"HINT ALL_ROWS", 1, 0, 0},   {"HINT RESULT_CACHE", 5, 0, 0}, {"HINT FULL(s.t)", 6, 1, 0},
        {"HINT INDEX(T I)", 7, 1, 1}, {"HINT NOINDEX(t i)", 8, 1, 1}, {"HINT USE_HASH(a, b)", 13, 2, 0},
        {"HINT PARALLEL", 16, 0, 0},  {"HINT ORDERD", 19, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        HintStmt* h = one<HintStmt>(c.text);
        // The C++ type is HintStmt but its tag is T_AssistantStmt, so code that switches on tags
        // has to use the latter.
        ASSERT_TRUE(IsA(h, T_AssistantStmt));
        EXPECT_EQ(h->hint, c.hint);
        EXPECT_EQ(length(h->tables), c.tables);
        EXPECT_EQ(length(h->indexes), c.indexes);
    }
    // The table checks just the lengths, and INDEX(T I) has one name in each list. Reading the
    // names here catches the two being swapped.
    HintStmt* h = one<HintStmt>("HINT INDEX(T I)");
    EXPECT_EQ(nth_text(0, h->tables), "T");
    EXPECT_EQ(nth_text(0, h->indexes), "I");
    EXPECT_EQ(errors_of("HINT BOGUS"), std::vector<int>{ERR_PARSE});

    // This text yields a bare List instead of a statement node, so there is no tag to check.
    List* names = one<List>("@(a, b)");
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(length(names), 2);
    EXPECT_EQ(nth_text(0, names), "A");

    // '-' binds looser than '&', ',', '|' and '^'; all associate to the left.
    std::function<std::string(const Node*)> show = [&](const Node* n) -> std::string {
        // Prints a pattern with full parentheses, so that the shape of the tree can be compared as
        // text. op decides what left is: for 't' and '[' it is a C string, otherwise another node.
        // op must therefore be tested before left is followed. std::function is needed because the
        // lambda calls itself.
        const TextPattern* p = (const TextPattern*)n;
        if (p->op == 't') return (const char*)p->left;
        if (p->op == '[') return "[" + std::string((const char*)p->left) + "]";
        return "(" + show((const Node*)p->left) + (char)p->op + show(p->right) + ")";
    };
    // The shapes also show two rewrites: '-' is stored as '^' and ',' as '&'. In "a - b , c" the
    // comma binds first, giving (A^(B&C)), although a written '^' ranks with the comma, as the row
    // with [c] shows. Words are folded, keywords such as select are ordinary words, and numbers
    // keep their text.
    struct Pat {
        const char* text;
        const char* shape;
    } pats[] = {
        {"LEXER a", "A"},
        {"LEXER a & b | c", "((A&B)|C)"},
        {"LEXER a - b , c", "(A^(B&C))"},
        {"LEXER (a - b) , [c] ^ 12", "(((A^B)&[C])^12)"},
        {"LEXER 1.5 & select", "(1.5&SELECT)"},
        {"LEXER 中国 & 银行", "(中国&银行)"},
    };
    for (const Pat& p : pats) {
        SCOPED_TRACE(p.text);
        Node* n = one<Node>(p.text);
        ASSERT_TRUE(IsA(n, T_TextPattern));
        EXPECT_EQ(show(n), p.shape);
    }
}

TEST_F(AdminGrammar, OtherAdministrationStatements) {
    AlterCluStmt* c = one<AlterCluStmt>("ALTER CLUSTER ADD NODE 3 DESCRIBE 'n3'");
    EXPECT_EQ(c->action, 1);
    EXPECT_EQ(c->node_id, 3);
    EXPECT_EQ(str(c->describe), "n3");
    // The span includes the closing quote: the whole text is 38 characters long.
    EXPECT_EQ(c->span.end_off, 38);
    EXPECT_EQ(one<AlterCluStmt>("ALTER CLUSTER SET NODE 2 OFFLINE")->action, 2);

    // PROCEDURE and FUNCTION share kind 7, so the node does not say which word was written.
    struct Recompile {
        const char* word;
        int32_t kind;
    } kinds[] = {{"VIEW", 9},  {"PROCEDURE", 7}, {"FUNCTION", 7}, {"PACKAGE", 18},
                 {"TYPE", 19}, {"TABLE", 5},     {"TRIGGER", 11}};
    for (const Recompile& k : kinds) {
        SCOPED_TRACE(k.word);
        RecompileStmt* r = one<RecompileStmt>(std::string("ALTER ") + k.word + " s.x RECOMPILE");
        ASSERT_TRUE(IsA(r, T_RecompileStmt));
        EXPECT_EQ(r->obj_kind, k.kind);
        EXPECT_EQ(str(r->name), "S.X");
    }
    // ALTER TRIGGER without a further word means enable, so leaving out DISABLE does switch the
    // trigger on.
    EXPECT_EQ(one<EnableStmt>("ALTER TRIGGER tr")->enable, 1);
    EXPECT_EQ(one<EnableStmt>("ALTER TRIGGER tr DISABLE")->enable, 0);

    ExplainStmt* e = one<ExplainStmt>("EXPLAIN VERBOSE SELECT a FROM t PARALLEL 2");
    EXPECT_EQ(e->verbose, 1);
    ASSERT_TRUE(IsA(e->stmt, T_SelectStmt));
    // PARALLEL belongs to the explained SELECT, not to EXPLAIN, so it is read from the inner
    // statement.
    EXPECT_EQ(((SelectStmt*)e->stmt)->parallel, 2);
    CreateContextStmt* cc = one<CreateContextStmt>("CREATE OR REPLACE FORCE CONTEXT c USING s.p");
    // OR REPLACE together with FORCE gives 3, and with neither in effect the mode is 0; NOFORCE
    // just spells out the default.
    EXPECT_EQ(cc->create_mode, 3);
    EXPECT_EQ(str(cc->package), "S.P");
    EXPECT_EQ(one<CreateContextStmt>("CREATE NOFORCE CONTEXT c USING p")->create_mode, 0);
    GetLobStmt* g = one<GetLobStmt>("GET LOB 'l' OFFSET 10 LIMIT 20");
    EXPECT_EQ(g->offset, 10);
    EXPECT_EQ(g->limit, 20);
    EXPECT_EQ(one<CompileVocableStmt>("RECOMPILE VOCABLE TABLE 'v' AUTO LOAD")->auto_load, 1);

    // Statements the dispatcher refuses still parse into their nodes.
    struct Refused {
        const char* text;
        NodeTag tag;
    } refused[] = {
        {"ALTER TABLE t CLUSTER BY a", T_ClusterStmt},
        {"ANALYZE TABLE t COMPUTE STATISTICS", T_AnalyzeStmt},
        {"NOTIFY ev 'x'", T_NotifyStmt},
        {"LISTEN ev", T_ListenStmt},
        {"UNLISTEN *", T_UnlistenStmt},
        {"LOAD 'f'", T_LoadStmt},
        {"LOGOUT DATABASE", T_LogoutStmt},
        {"VACUUM VERBOSE ANALYZE t (a)", T_VacuumStmt},
        {"DROP ENCRYPTOR", T_DropEncryptStmt},
        {"DECRYPT TABLE a, b", T_DecryptStmt},
        {"START DATABASE WITH PASSWORD 'p'", T_StartEncryptDbStmt},
    };
    // Only the parse result is checked here, by its tag; whether a statement is then refused is
    // decided after parsing.
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.text);
        Node* n = one<Node>(r.text);
        // nodeTag reads through the pointer, so a null result must end the test first.
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(nodeTag(n), r.tag);
    }
    AnalyzeStmt* an = one<AnalyzeStmt>("ANALYZE TABLE t COMPUTE STATISTICS FOR COLUMNS (a, b)");
    EXPECT_EQ(an->mode, 1);
    EXPECT_EQ(length(an->columns), 2);
    EXPECT_EQ(str(one<UnlistenStmt>("UNLISTEN *")->name), "*");
}

}  // namespace
