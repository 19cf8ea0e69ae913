/* security.y: users, roles, schemas, GRANT and REVOKE of object, column and system
 * privileges, label-security policies, audit rules, encryption and encryptors, connection
 * policies, session kills and profiles. The secrets these statements carry (IDENTIFIED BY,
 * encryptor keys, PASSWORD) are marked for redaction by the lexer as it scans them; the
 * nodes keep them for their handlers. Design: sql/README.md ("Parser", G12). */

%type <node> security_top_stmt security_stmt
%type <node> CreateUserStmt AlterUserStmt user_quota CreateRoleStmt AlterRoleStmt
%type <node> CreateSchemaStmt AlterSchemaStmt DropUserStmt DropRoleStmt DropSchemaStmt
%type <node> GrantStmt RevokeStmt grantee sys_privilege acl_object
%type <node> CreatePolicyStmt AlterPolicyStmt DropPolicyStmt AlterUserPolicyStmt
%type <node> AlterTabPolicyStmt policy_create_member policy_member AuditStmt
%type <node> EncryptStmt encrypt_by CreateEncryptStmt DropEncryptStmt DecryptStmt
%type <node> StartEncryptdb ConnectPolicyStmt DropSessionStmt AbortSessionStmt
%type <node> CreateProfileStmt profile_item
%type <list> user_list opt_user_list opt_default_roles opt_user_quotas user_quotas
%type <list> grantee_list sys_privilege_list policy_create_members policy_members
%type <list> opt_category_list opt_audit_by
%type <str> opt_login_alias opt_password opt_valid_until opt_trust_ip opt_encrypt_by
%type <str> quota_space quota_count opt_schema_owner opt_in_schema acl_table
%type <str> cp_opt_to_ip
%type <ival> opt_user_priority opt_account_lock opt_password_expire privileges
%type <ival> operation_list operation sys_obj_type opt_with_grant_option
%type <ival> opt_grant_option_for opt_hide audit_action audit_items
%type <ival> audit_item audit_obj_items audit_obj_item opt_whenever opt_cascade_word
%type <ival> opt_force_word cp_op cp_mode adm_on_node adm_size_unit opt_immediate
%type <ival> profile_resource profile_value
%type <list> profile_items

%code {
/* n × unit / 1024 as an int32 count of kilobytes; a count that does not fit queues 73
 * at the clause and gives the largest one. */
static int32_t sec_quota_kb(LexInfo* info, const PSQL_YYLTYPE* loc, int32_t n, int32_t unit) {
    int64_t kb = (int64_t)n * unit / 1024;
    if (kb > INT32_MAX || kb < INT32_MIN) {
        GRAM_POS_ERROR(info, *loc, ERR_DATA_LEN);
        return INT32_MAX;
    }
    return (int32_t)kb;
}

static Node* sec_quota(const char* resource, int32_t value) {
    UserQuota* q = PN_NEW(UserQuota);
    q->resource = mc_strdup(curr_mem(), resource);
    q->value = value;
    return (Node*)q;
}

static Node* sec_grantee(uint8_t kind, char* name) {
    Grantee* g = PN_NEW(Grantee);
    g->kind = kind;
    g->name = name;
    return (Node*)g;
}

static Node* sec_sys_priv(int32_t privilege, int32_t obj_type) {
    SysPrivilege* p = PN_NEW(SysPrivilege);
    p->privilege = privilege;
    p->obj_type = obj_type;
    return (Node*)p;
}

/* An ON target of GRANT or REVOKE: the object kind word and the name, carried to the
 * statement rule in a ChangeACLStmt of their own. */
static Node* sec_acl_object(int32_t kind, char* name) {
    ChangeACLStmt* s = PN_NEW(ChangeACLStmt);
    s->obj_kind = kind;
    s->object = name;
    return (Node*)s;
}

static Node* sec_change_acl(uint8_t is_grant, uint8_t grant_option, int32_t privileges, Node* target,
                            List* sys_privs, char* schema, List* grantees, uint8_t cascade) {
    ChangeACLStmt* s = target ? stmt_cast<ChangeACLStmt>(target) : PN_NEW(ChangeACLStmt);
    s->is_grant = is_grant;
    s->grant_option = grant_option;
    s->privileges = privileges;
    s->sys_privs = sys_privs;
    s->schema = schema;
    s->grantees = grantees;
    s->cascade = cascade;
    return (Node*)s;
}

static Node* sec_change_attr_acl(uint8_t is_grant, uint8_t grant_option, int32_t privileges, List* columns,
                                 char* table, List* grantees, uint8_t cascade) {
    ChangeAttrACLStmt* s = PN_NEW(ChangeAttrACLStmt);
    s->is_grant = is_grant;
    s->grant_option = grant_option;
    s->privileges = privileges;
    s->columns = columns;
    s->table = table;
    s->grantees = grantees;
    s->cascade = cascade;
    return (Node*)s;
}

static Node* sec_alter_role(char* role, int32_t direction, List* users) {
    AlterRoleStmt* s = PN_NEW(AlterRoleStmt);
    s->role = role;
    s->direction = direction;
    s->users = users;
    return (Node*)s;
}

/* A DROP of a security object; the span only where the form carries one. */
static Node* sec_drop(int32_t kind, char* name, int32_t cascade, const PSQL_YYLTYPE* loc) {
    DropStmt* d = PN_NEW(DropStmt);
    d->obj_kind = kind;
    d->name = name;
    d->cascade = cascade;
    if (loc) gram_set_span(d, *loc);
    return (Node*)d;
}

static Node* sec_policy_member(int32_t action) {
    PolicyMember* m = PN_NEW(PolicyMember);
    m->action = action;
    return (Node*)m;
}

static Node* sec_user_policy(int32_t action, char* policy, char* user, char* level, List* categories) {
    AlterUserPolicyStmt* s = PN_NEW(AlterUserPolicyStmt);
    s->action = action;
    s->policy = policy;
    s->user = user;
    s->level = level;
    s->categories = categories;
    return (Node*)s;
}

static Node* sec_tab_policy(int32_t action, char* table, char* name) {
    AlterTabPolicyStmt* s = PN_NEW(AlterTabPolicyStmt);
    s->action = action;
    s->table = table;
    s->name = name;
    return (Node*)s;
}

/* AUDIT and NOAUDIT; the statement may hold SELECT, INSERT, UPDATE or DELETE words, so it
 * ends the DML keyword filter's span as a DML statement does. */
static Node* sec_audit(LexInfo* info, int32_t action, int32_t scope, int32_t items, char* object, List* users,
                       int32_t when) {
    AuditStmt* s = PN_NEW(AuditStmt);
    s->action = action;
    s->scope = scope;
    s->items = items;
    s->object = object;
    s->users = users;
    s->when = when;
    info->dml_keyword = 0;
    return (Node*)s;
}

static Node* sec_encrypt(Node* by, int32_t kind, char* name, uint8_t cascade, uint8_t force) {
    EncryptStmt* s = stmt_cast<EncryptStmt>(by);
    s->target_kind = kind;
    s->name = name;
    s->cascade = cascade;
    s->force = force;
    return (Node*)s;
}

static Node* sec_connect_policy(int32_t op, int32_t mode, char* user, char* database, char* from_ip, char* to_ip,
                                uint8_t all, int32_t node) {
    ConnectPolicyStmt* s = PN_NEW(ConnectPolicyStmt);
    s->op = op;
    s->mode = mode;
    s->user = user;
    s->database = database;
    s->from_ip = from_ip;
    s->to_ip = to_ip;
    s->all = all;
    s->node = node;
    return (Node*)s;
}
}

%%

/* Statements that stand only at the top of a request. */
security_top_stmt:
      CreatePolicyStmt              { $$ = $1; }
    | AlterPolicyStmt               { $$ = $1; }
    | DropPolicyStmt                { $$ = $1; }
    | AlterUserPolicyStmt           { $$ = $1; }
    | AlterTabPolicyStmt            { $$ = $1; }
    | AuditStmt                     { $$ = $1; }
    | EncryptStmt                   { $$ = $1; }
    | DecryptStmt                   { $$ = $1; }
    | CreateEncryptStmt             { $$ = $1; }
    | DropEncryptStmt               { $$ = $1; }
    | StartEncryptdb                { $$ = $1; }
    | ConnectPolicyStmt             { $$ = $1; }
    | DropSessionStmt               { $$ = $1; }
    | AbortSessionStmt              { $$ = $1; }
    ;

/* Statements that may also stand inside a procedural block. */
security_stmt:
      CreateUserStmt                { $$ = $1; }
    | AlterUserStmt                 { $$ = $1; }
    | DropUserStmt                  { $$ = $1; }
    | CreateRoleStmt                { $$ = $1; }
    | AlterRoleStmt                 { $$ = $1; }
    | DropRoleStmt                  { $$ = $1; }
    | CreateSchemaStmt              { $$ = $1; }
    | AlterSchemaStmt               { $$ = $1; }
    | DropSchemaStmt                { $$ = $1; }
    | GrantStmt                     { $$ = $1; }
    | RevokeStmt                    { $$ = $1; }
    | CreateProfileStmt             { $$ = $1; }
    ;

/* ---- users */
CreateUserStmt:
      CREATE USER UserId opt_login_alias opt_user_priority opt_password opt_default_roles
      opt_valid_until opt_account_lock opt_password_expire opt_trust_ip opt_user_quotas
      opt_encrypt_by
        {
            CreateUserStmt* s = PN_NEW(CreateUserStmt);
            s->name = $3;
            s->login_alias = $4;
            s->priority = $5;
            s->password = $6;
            s->default_roles = $7;
            s->valid_until = $8;
            s->lock = $9;
            s->expire = (uint8_t)$10;
            s->trust_ip = $11;
            s->quotas = $12;
            s->encrypt_by = $13;
            $$ = (Node*)s;
        }
    ;

AlterUserStmt:
      ALTER USER UserId opt_login_alias opt_user_priority opt_password opt_valid_until
      opt_account_lock opt_password_expire opt_trust_ip opt_user_quotas
        {
            AlterUserStmt* s = PN_NEW(AlterUserStmt);
            s->name = $3;
            s->login_alias = $4;
            s->priority = $5;
            s->password = $6;
            s->valid_until = $7;
            s->lock = $8;
            s->expire = (uint8_t)$9;
            s->trust_ip = $10;
            s->quotas = $11;
            $$ = (Node*)s;
        }
    | ALTER USER UserId RENAME TO UserId
        {
            AlterUserStmt* s = PN_NEW(AlterUserStmt);
            s->name = $3;
            s->new_name = $6;
            $$ = (Node*)s;
        }
    | ALTER USER UserId SET LOGIN ColId
        {
            AlterUserStmt* s = PN_NEW(AlterUserStmt);
            s->name = $3;
            s->login_alias = $6;
            $$ = (Node*)s;
        }
    ;

opt_login_alias:
      %empty                        { $$ = NULL; }
    | LOGIN ColId                   { $$ = $2; }
    ;

opt_user_priority:
      %empty                        { $$ = 0; }
    | PRIORITY ICONST               { $$ = $2; }
    ;

/* The password: a literal (in UTF-8) or a name. */
opt_password:
      %empty                        { $$ = NULL; }
    | IDENTIFIED BY Sconst          { $$ = gram_utf8_text(info, $3); }
    | IDENTIFIED BY ColLabel        { $$ = $3; }
    ;

opt_default_roles:
      %empty                        { $$ = NULL; }
    | DEFAULT ROLE user_list        { $$ = $3; }
    ;

opt_valid_until:
      %empty                        { $$ = NULL; }
    | VALID UNTIL Sconst            { $$ = $3; }
    ;

opt_account_lock:
      %empty                        { $$ = 0; }
    | ACCOUNT _LOCK                 { $$ = 1; }
    | ACCOUNT UNLOCK                { $$ = -1; }
    ;

opt_password_expire:
      %empty                        { $$ = 0; }
    | PASSWORD EXPIRE               { $$ = 1; }
    ;

opt_trust_ip:
      %empty                        { $$ = NULL; }
    | Sconst                        { $$ = $1; }
    ;

opt_encrypt_by:
      %empty                        { $$ = NULL; }
    | ENCRYPT BY Sconst             { $$ = gram_utf8_text(info, $3); }
    ;

opt_user_quotas:
      %empty                        { $$ = NULL; }
    | user_quotas                   { $$ = $1; }
    ;

user_quotas:
      user_quota                    { $$ = gram_list1($1); }
    | user_quotas user_quota        { $$ = lappend($1, $2); }
    ;

/* Sizes are kept in kilobytes, counts as written; UNLIMITED is -1. */
user_quota:
      QUOTA ICONST adm_size_unit ON quota_space
        { $$ = sec_quota($5, sec_quota_kb(info, &@$, $2, $3)); }
    | QUOTA UNLIMITED ON quota_space    { $$ = sec_quota($4, -1); }
    | QUOTA ICONST ON quota_count       { $$ = sec_quota($4, $2); }
    | QUOTA UNLIMITED ON quota_count    { $$ = sec_quota($4, -1); }
    ;

quota_space:
      MEMORY                        { $$ = (char*)"MEMORY"; }
    | TEMP TABLESPACE               { $$ = (char*)"TEMP_SPACE"; }
    | UNDO TABLESPACE               { $$ = (char*)"UNDO_SPACE"; }
    | TABLESPACE                    { $$ = (char*)"SPACE"; }
    ;

quota_count:
      CURSOR                        { $$ = (char*)"CURSOR"; }
    | SESSION                       { $$ = (char*)"SESSION"; }
    | IO                            { $$ = (char*)"IO"; }
    | PROCEDURE                     { $$ = (char*)"PROC"; }
    ;

adm_size_unit:
      K                             { $$ = 1024; }
    | M                             { $$ = 1048576; }
    | G                             { $$ = 1073741824; }
    ;

user_list:
      UserId                        { $$ = gram_list1($1); }
    | user_list ',' UserId          { $$ = lappend($1, $3); }
    ;

DropUserStmt:
      DROP USER UserId opt_behavior { $$ = sec_drop(12, $3, $4, &@$); }
    ;

/* ---- roles and schemas */
CreateRoleStmt:
      CREATE ROLE UserId opt_user_list
        {
            CreateRoleStmt* s = PN_NEW(CreateRoleStmt);
            s->name = $3;
            s->init_users = $4;
            $$ = (Node*)s;
        }
    ;

opt_user_list:
      %empty                        { $$ = NULL; }
    | INIT USER user_list           { $$ = $3; }
    | INITIALLY USER user_list      { $$ = $3; }
    ;

AlterRoleStmt:
      GRANT ROLE UserId TO user_list    { $$ = sec_alter_role($3, 1, $5); }
    | REVOKE ROLE UserId FROM user_list { $$ = sec_alter_role($3, -1, $5); }
    ;

DropRoleStmt:
      DROP ROLE UserId              { $$ = sec_drop(13, $3, 0, &@$); }
    ;

CreateSchemaStmt:
      CREATE SCHEMA ColId opt_schema_owner
        {
            CreateSchemaStmt* s = PN_NEW(CreateSchemaStmt);
            s->name = $3;
            s->owner = $4;
            $$ = (Node*)s;
        }
    ;

opt_schema_owner:
      %empty                        { $$ = NULL; }
    | AUTHORIZATION UserId          { $$ = $2; }
    ;

AlterSchemaStmt:
      ALTER SCHEMA ColId RENAME TO ColId
        {
            AlterSchemaStmt* s = PN_NEW(AlterSchemaStmt);
            s->name = $3;
            s->new_name = $6;
            $$ = (Node*)s;
        }
    | ALTER SCHEMA ColId OWNER TO UserId
        {
            AlterSchemaStmt* s = PN_NEW(AlterSchemaStmt);
            s->name = $3;
            s->new_owner = $6;
            $$ = (Node*)s;
        }
    ;

DropSchemaStmt:
      DROP SCHEMA ColId opt_behavior { $$ = sec_drop(3, $3, $4, &@$); }
    ;

/* ---- GRANT and REVOKE. Both may hold SELECT, INSERT, UPDATE or DELETE words, so they end
 * the DML keyword filter's span as a DML statement does. */
GrantStmt:
      GRANT privileges ON acl_object TO grantee_list opt_with_grant_option
        { $$ = sec_change_acl(1, $7, $2, $4, NULL, NULL, $6, 0); info->dml_keyword = 0; }
    | GRANT operation_list '(' name_list ')' ON acl_table TO grantee_list opt_with_grant_option
        { $$ = sec_change_attr_acl(1, $10, $2, $4, $7, $9, 0); info->dml_keyword = 0; }
    | GRANT sys_privilege_list opt_in_schema TO grantee_list opt_with_grant_option
        { $$ = sec_change_acl(1, $6, 0, NULL, $2, $3, $5, 0); info->dml_keyword = 0; }
    ;

RevokeStmt:
      REVOKE opt_grant_option_for privileges ON acl_object FROM grantee_list opt_behavior
        { $$ = sec_change_acl(0, $2, $3, $5, NULL, NULL, $7, $8); info->dml_keyword = 0; }
    | REVOKE opt_grant_option_for operation_list '(' name_list ')' ON acl_table FROM grantee_list
      opt_behavior
        { $$ = sec_change_attr_acl(0, $2, $3, $5, $8, $10, $11); info->dml_keyword = 0; }
    | REVOKE opt_grant_option_for sys_privilege_list opt_in_schema FROM grantee_list opt_behavior
        { $$ = sec_change_acl(0, $2, 0, NULL, $3, $4, $6, $7); info->dml_keyword = 0; }
    ;

/* ALL is -1; otherwise the OR of the operation bits. */
privileges:
      ALL                           { $$ = -1; }
    | ALL PRIVILEGES                { $$ = -1; }
    | operation_list                { $$ = $1; }
    ;

operation_list:
      operation                     { $$ = $1; }
    | operation_list ',' operation  { $$ = $1 | $3; }
    ;

operation:
      SELECT                        { $$ = 1; }
    | UPDATE                        { $$ = 2; }
    | INSERT                        { $$ = 4; }
    | _DELETE                       { $$ = 8; }
    | REFERENCES                    { $$ = 16; }
    | EXECUTE                       { $$ = 32; }
    | INDEX                         { $$ = 64; }
    | ALTER                         { $$ = 128; }
    | DROP                          { $$ = 256; }
    | TRIGGER                       { $$ = 512; }
    | VACUUM                        { $$ = 1024; }
    ;

/* The kind words are written out beside the bare name so that a name that is also a
 * kind word (PROCEDURE, SEQUENCE, PACKAGE) needs no look-ahead past it. */
acl_object:
      name_space                    { $$ = sec_acl_object(0, $1); }
    | TABLE name_space              { $$ = sec_acl_object(5, $2); }
    | VIEW name_space               { $$ = sec_acl_object(9, $2); }
    | PROCEDURE name_space          { $$ = sec_acl_object(7, $2); }
    | SEQUENCE name_space           { $$ = sec_acl_object(8, $2); }
    | PACKAGE name_space            { $$ = sec_acl_object(18, $2); }
    ;

acl_table:
      name_space                    { $$ = $1; }
    | TABLE name_space              { $$ = $2; }
    ;

opt_with_grant_option:
      %empty                        { $$ = 0; }
    | WITH GRANT OPTION             { $$ = 1; }
    ;

opt_grant_option_for:
      %empty                        { $$ = 0; }
    | GRANT OPTION FOR              { $$ = 1; }
    ;

opt_in_schema:
      %empty                        { $$ = NULL; }
    | _IN SCHEMA ColId              { $$ = $3; }
    ;

grantee_list:
      grantee                       { $$ = gram_list1($1); }
    | grantee_list ',' grantee      { $$ = lappend($1, $3); }
    ;

grantee:
      ROLE UserId                   { $$ = sec_grantee('R', $2); }
    | UserId                        { $$ = sec_grantee('U', $1); }
    ;

sys_privilege_list:
      sys_privilege                 { $$ = gram_list1($1); }
    | sys_privilege_list ',' sys_privilege { $$ = lappend($1, $3); }
    ;

sys_privilege:
      DBA                           { $$ = sec_sys_priv(0x7FFFFF, 0); }
    | SSO                           { $$ = sec_sys_priv(0x40000000, 0); }
    | AUDITOR                       { $$ = sec_sys_priv(0x10000000, 0); }
    | BACKUP                        { $$ = sec_sys_priv(2048, 0); }
    | BACKUP DATABASE               { $$ = sec_sys_priv(2048, 0); }
    | RESTORE                       { $$ = sec_sys_priv(4096, 0); }
    | RESTORE DATABASE              { $$ = sec_sys_priv(4096, 0); }
    | TRACE                         { $$ = sec_sys_priv(0x80000, 0); }
    | CREATE sys_obj_type           { $$ = sec_sys_priv(128, $2); }
    | CREATE ANY sys_obj_type       { $$ = sec_sys_priv(256, $3); }
    | ALTER ANY sys_obj_type        { $$ = sec_sys_priv(512, $3); }
    | DROP ANY sys_obj_type         { $$ = sec_sys_priv(1024, $3); }
    | SELECT ANY sys_obj_type       { $$ = sec_sys_priv(1, $3); }
    | UPDATE ANY sys_obj_type       { $$ = sec_sys_priv(2, $3); }
    | INSERT ANY sys_obj_type       { $$ = sec_sys_priv(4, $3); }
    | _DELETE ANY sys_obj_type      { $$ = sec_sys_priv(8, $3); }
    | REFERENCES ANY sys_obj_type   { $$ = sec_sys_priv(16, $3); }
    | EXECUTE ANY sys_obj_type      { $$ = sec_sys_priv(32, $3); }
    | VACUUM ANY sys_obj_type       { $$ = sec_sys_priv(8192, $3); }
    | ENCRYPT ANY sys_obj_type      { $$ = sec_sys_priv(0x20000, $3); }
    ;

/* Object type codes of the catalog. */
sys_obj_type:
      DATABASE                      { $$ = 1; }
    | TABLESPACE                    { $$ = 2; }
    | UNDO SEGMENT                  { $$ = 3; }
    | SCHEMA                        { $$ = 4; }
    | TABLE                         { $$ = 5; }
    | PROCEDURE                     { $$ = 7; }
    | SEQUENCE                      { $$ = 8; }
    | VIEW                          { $$ = 9; }
    | INDEX                         { $$ = 10; }
    | TRIGGER                       { $$ = 11; }
    | DATABASE LINK                 { $$ = 12; }
    | REPLICATION                   { $$ = 13; }
    | SNAPSHOT                      { $$ = 14; }
    | SYNONYM                       { $$ = 15; }
    | USER                          { $$ = 16; }
    | ROLE                          { $$ = 17; }
    | PACKAGE                       { $$ = 18; }
    | OBJECT                        { $$ = 19; }
    | _DIR                          { $$ = 20; }
    | JOB                           { $$ = 22; }
    ;

/* ---- label-security policies */
CreatePolicyStmt:
      CREATE POLICY ColId policy_create_members
        {
            CreatePolicyStmt* s = PN_NEW(CreatePolicyStmt);
            s->name = $3;
            s->members = $4;
            $$ = (Node*)s;
        }
    | CREATE POLICY ColId
        {
            CreatePolicyStmt* s = PN_NEW(CreatePolicyStmt);
            s->name = $3;
            $$ = (Node*)s;
        }
    ;

policy_create_members:
      policy_create_member          { $$ = gram_list1($1); }
    | policy_create_members ',' policy_create_member { $$ = lappend($1, $3); }
    ;

policy_create_member:
      ADD LEVEL ColId AS ICONST
        {
            PolicyMember* m = (PolicyMember*)sec_policy_member(2);
            m->level = $3;
            m->level_value = $5;
            $$ = (Node*)m;
        }
    | ADD CATEGORY ColId
        {
            PolicyMember* m = (PolicyMember*)sec_policy_member(4);
            m->category = $3;
            $$ = (Node*)m;
        }
    ;

AlterPolicyStmt:
      ALTER POLICY ColId policy_members
        {
            AlterPolicyStmt* s = PN_NEW(AlterPolicyStmt);
            s->name = $3;
            s->members = $4;
            $$ = (Node*)s;
        }
    ;

policy_members:
      policy_member                 { $$ = gram_list1($1); }
    | policy_members ',' policy_member { $$ = lappend($1, $3); }
    ;

policy_member:
      policy_create_member          { $$ = $1; }
    | RENAME TO ColId
        {
            PolicyMember* m = (PolicyMember*)sec_policy_member(1);
            m->new_name = $3;
            $$ = (Node*)m;
        }
    | ALTER LEVEL ColId RENAME TO ColId
        {
            PolicyMember* m = (PolicyMember*)sec_policy_member(3);
            m->level = $3;
            m->level_new_name = $6;
            $$ = (Node*)m;
        }
    | ALTER CATEGORY ColId RENAME TO ColId
        {
            PolicyMember* m = (PolicyMember*)sec_policy_member(5);
            m->category = $3;
            m->category_new_name = $6;
            $$ = (Node*)m;
        }
    | DROP CATEGORY ColId
        {
            PolicyMember* m = (PolicyMember*)sec_policy_member(6);
            m->category = $3;
            $$ = (Node*)m;
        }
    | DROP LEVEL ColId
        {
            PolicyMember* m = (PolicyMember*)sec_policy_member(7);
            m->level = $3;
            $$ = (Node*)m;
        }
    ;

DropPolicyStmt:
      DROP POLICY ColId             { $$ = sec_drop(20, $3, 0, NULL); }
    ;

AlterUserPolicyStmt:
      ALTER USER POLICY ColId ADD UserId LEVEL ColId opt_category_list
        { $$ = sec_user_policy(1, $4, $6, $8, $9); }
    | ALTER USER POLICY ColId ALTER UserId LEVEL ColId
        { $$ = sec_user_policy(2, $4, $6, $8, NULL); }
    | ALTER USER POLICY ColId ALTER UserId CATEGORY name_list
        { $$ = sec_user_policy(3, $4, $6, NULL, $8); }
    | ALTER USER POLICY ColId DROP UserId
        { $$ = sec_user_policy(4, $4, $6, NULL, NULL); }
    ;

opt_category_list:
      %empty                        { $$ = NULL; }
    | CATEGORY name_list            { $$ = $2; }
    ;

AlterTabPolicyStmt:
      ALTER TABLE POLICY name_space ADD ColId COLUMN ColId opt_hide LABEL Sconst
        {
            AlterTabPolicyStmt* s = stmt_cast<AlterTabPolicyStmt>(sec_tab_policy(1, $4, $6));
            s->column = $8;
            s->hide = (uint8_t)$9;
            s->label = gram_utf8_text(info, $11);
            $$ = (Node*)s;
        }
    | ALTER TABLE POLICY name_space ALTER ColId opt_hide
        {
            AlterTabPolicyStmt* s = stmt_cast<AlterTabPolicyStmt>(sec_tab_policy(2, $4, $6));
            s->hide = (uint8_t)$7;
            $$ = (Node*)s;
        }
    | ALTER TABLE POLICY name_space DROP ColId
        { $$ = sec_tab_policy(3, $4, $6); }
    ;

opt_hide:
      %empty                        { $$ = 0; }
    | HIDE                          { $$ = 1; }
    | NOT HIDE                      { $$ = 0; }
    ;

/* ---- audit rules */
AuditStmt:
      audit_action audit_items opt_audit_by opt_whenever
        { $$ = sec_audit(info, $1, 1, $2, NULL, $3, $4); }
    | audit_action ALL opt_audit_by opt_whenever
        { $$ = sec_audit(info, $1, 1, -1, NULL, $3, $4); }
    | audit_action ALL ON name_space opt_audit_by opt_whenever
        { $$ = sec_audit(info, $1, 2, -1, $4, $5, $6); }
    | audit_action audit_obj_items ON name_space opt_audit_by opt_whenever
        { $$ = sec_audit(info, $1, 2, $2, $4, $5, $6); }
    ;

audit_action:
      AUDIT                         { $$ = 1; }
    | NOAUDIT                       { $$ = 2; }
    ;

audit_items:
      audit_item                    { $$ = $1; }
    | audit_items ',' audit_item    { $$ = $1 | $3; }
    ;

audit_item:
      SYSARGS                       { $$ = 1; }
    | LOGIN                         { $$ = 2; }
    | CONNECT                       { $$ = 2; }
    | DATABASE                      { $$ = 4; }
    | USER                          { $$ = 8; }
    | ROLE                          { $$ = 16; }
    | SCHEMA                        { $$ = 32; }
    | TABLE                         { $$ = 64; }
    | VIEW                          { $$ = 128; }
    | INDEX                         { $$ = 256; }
    | PROCEDURE                     { $$ = 512; }
    | TRIGGER                       { $$ = 1024; }
    | SEQUENCE                      { $$ = 2048; }
    | GRANT                         { $$ = 4096; }
    | REVOKE                        { $$ = 8192; }
    | AUDIT                         { $$ = 0x4000; }
    | NOAUDIT                       { $$ = 0x8000; }
    | INSERT TABLE                  { $$ = 0x10000; }
    | INSERT ANY TABLE              { $$ = 0x10000; }
    | UPDATE TABLE                  { $$ = 0x20000; }
    | UPDATE ANY TABLE              { $$ = 0x20000; }
    | _DELETE TABLE                 { $$ = 0x40000; }
    | _DELETE ANY TABLE             { $$ = 0x40000; }
    | SELECT TABLE                  { $$ = 0x80000; }
    | SELECT ANY TABLE              { $$ = 0x80000; }
    | _LOCK TABLE                   { $$ = 0x100000; }
    | _LOCK ANY TABLE               { $$ = 0x100000; }
    | EXECUTE PROCEDURE             { $$ = 0x200000; }
    | EXECUTE ANY PROCEDURE         { $$ = 0x200000; }
    | POLICY                        { $$ = 0x400000; }
    | USER POLICY                   { $$ = 0x800000; }
    | TABLE POLICY                  { $$ = 0x1000000; }
    | TABLESPACE                    { $$ = 0x2000000; }
    | PACKAGE                       { $$ = 0x4000000; }
    | TYPE                          { $$ = 0x8000000; }
    | DATABASE LINK                 { $$ = 0x10000000; }
    | SYNONYM                       { $$ = 0x20000000; }
    ;

audit_obj_items:
      audit_obj_item                { $$ = $1; }
    | audit_obj_items ',' audit_obj_item { $$ = $1 | $3; }
    ;

audit_obj_item:
      INSERT                        { $$ = 0x10000; }
    | UPDATE                        { $$ = 0x20000; }
    | _DELETE                       { $$ = 0x40000; }
    | SELECT                        { $$ = 0x80000; }
    | EXECUTE                       { $$ = 0x200000; }
    ;

opt_audit_by:
      %empty                        { $$ = NULL; }
    | BY user_list                  { $$ = $2; }
    ;

/* NOT is taken beside NO: both spellings mean an unsuccessful statement. */
opt_whenever:
      %empty                        { $$ = 3; }
    | WHENEVER SUCCESSFUL           { $$ = 1; }
    | WHENEVER NO SUCCESSFUL        { $$ = 2; }
    | WHENEVER NOT SUCCESSFUL       { $$ = 2; }
    ;

/* ---- encryption */
EncryptStmt:
      ENCRYPT DATABASE encrypt_by opt_cascade_word opt_force_word
        { $$ = sec_encrypt($3, 1, NULL, (uint8_t)$4, (uint8_t)$5); }
    | ENCRYPT USER UserId encrypt_by opt_cascade_word opt_force_word
        { $$ = sec_encrypt($4, 2, $3, (uint8_t)$5, (uint8_t)$6); }
    | ENCRYPT TABLE name_space encrypt_by opt_force_word
        { $$ = sec_encrypt($4, 3, $3, 0, (uint8_t)$5); }
    ;

/* An encryptor number (2 to 255) or name. */
encrypt_by:
      BY ICONST
        {
            EncryptStmt* s = PN_NEW(EncryptStmt);
            if ($2 < 2 || $2 > 255) GRAM_POS_ERROR(info, @$, ERR_ENCRYPTOR_NUMBER_RANGE);
            s->encryptor_no = $2;
            $$ = (Node*)s;
        }
    | BY Sconst
        {
            EncryptStmt* s = PN_NEW(EncryptStmt);
            s->encryptor_name = gram_utf8_text(info, $2);
            $$ = (Node*)s;
        }
    ;

opt_cascade_word:
      %empty                        { $$ = 0; }
    | CASCADE                       { $$ = 1; }
    ;

opt_force_word:
      %empty                        { $$ = 0; }
    | FORCE                         { $$ = 1; }
    ;

CreateEncryptStmt:
      CREATE ENCRYPTOR Sconst BY Sconst
        {
            CreateEncryptStmt* s = PN_NEW(CreateEncryptStmt);
            s->name = gram_utf8_text(info, $3);
            s->key = gram_utf8_text(info, $5);
            $$ = (Node*)s;
        }
    ;

DropEncryptStmt:
      DROP ENCRYPTOR                { $$ = (Node*)PN_NEW(DropEncryptStmt); }
    ;

DecryptStmt:
      DECRYPT TABLE update_list
        {
            DecryptStmt* s = PN_NEW(DecryptStmt);
            s->tables = $3;
            $$ = (Node*)s;
        }
    | DECRYPT ALL
        {
            DecryptStmt* s = PN_NEW(DecryptStmt);
            s->tables = gram_list1(NULL);
            $$ = (Node*)s;
        }
    ;

StartEncryptdb:
      START DATABASE WITH PASSWORD Sconst
        {
            StartEncryptdb* s = PN_NEW(StartEncryptdb);
            s->password = gram_utf8_text(info, $5);
            $$ = (Node*)s;
        }
    ;

/* ---- connection policies */
ConnectPolicyStmt:
      ALTER CONNECT POLICY cp_op cp_mode Sconst LOGIN Sconst FROM Sconst cp_opt_to_ip adm_on_node
        {
            $$ = sec_connect_policy($4, $5, gram_utf8_text(info, $6), gram_utf8_text(info, $8),
                                    gram_utf8_text(info, $10), $11, 0, $12);
        }
    | ALTER CONNECT POLICY DROP ALL cp_mode adm_on_node
        { $$ = sec_connect_policy(2, $6, NULL, NULL, NULL, NULL, 1, $7); }
    | ALTER CONNECT POLICY DROP ALL cp_mode LOGIN Sconst adm_on_node
        { $$ = sec_connect_policy(2, $6, NULL, gram_utf8_text(info, $8), NULL, NULL, 1, $9); }
    | ALTER CONNECT POLICY DROP ALL cp_mode Sconst LOGIN Sconst adm_on_node
        {
            $$ = sec_connect_policy(2, $6, gram_utf8_text(info, $7), gram_utf8_text(info, $9), NULL, NULL, 1,
                                    $10);
        }
    | ALTER CONNECT POLICY DROP ALL adm_on_node
        { $$ = sec_connect_policy(2, 3, NULL, NULL, NULL, NULL, 1, $6); }
    ;

cp_op:
      ADD                           { $$ = 1; }
    | DROP                          { $$ = 2; }
    ;

cp_mode:
      ENABLE                        { $$ = 1; }
    | DISABLE                       { $$ = 2; }
    ;

cp_opt_to_ip:
      %empty                        { $$ = NULL; }
    | TO Sconst                     { $$ = gram_utf8_text(info, $2); }
    ;

/* The node option: none 0, ON ALL NODE -1, ON NODE n. */
adm_on_node:
      %empty                        { $$ = 0; }
    | ON ALL NODE                   { $$ = -1; }
    | ON NODE ICONST                { $$ = $3; }
    ;

/* ---- sessions */
DropSessionStmt:
      DROP SESSION ICONST opt_immediate
        {
            DropSessionStmt* s = PN_NEW(DropSessionStmt);
            s->session_id = $3;
            s->immediate = (uint8_t)$4;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    ;

opt_immediate:
      %empty                        { $$ = 0; }
    | IMMEDIATE                     { $$ = 1; }
    ;

AbortSessionStmt:
      _ABORT SESSION ICONST
        {
            AbortSessionStmt* s = PN_NEW(AbortSessionStmt);
            s->session_id = $3;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    ;

/* ---- profiles */
CreateProfileStmt:
      CREATE PROFILE ColId LIMIT profile_items
        {
            CreateProfileStmt* s = PN_NEW(CreateProfileStmt);
            s->name = $3;
            s->limits = $5;
            $$ = (Node*)s;
        }
    ;

profile_items:
      profile_item                  { $$ = gram_list1($1); }
    | profile_items profile_item    { $$ = lappend($1, $2); }
    ;

profile_item:
      profile_resource profile_value
        {
            ProfileItem* p = PN_NEW(ProfileItem);
            p->resource = $1;
            p->value = $2;
            $$ = (Node*)p;
        }
    ;

profile_resource:
      SESSION_PER_USER              { $$ = 1; }
    | CPU_PER_SESSION               { $$ = 2; }
    | CPU_PER_CALL                  { $$ = 3; }
    | MAX_CONNECT_TIME              { $$ = 4; }
    | MAX_IDLE_TIME                 { $$ = 5; }
    | READS_PER_SESSION             { $$ = 6; }
    | READS_PER_CALL                { $$ = 7; }
    | TOTAL_RESOURCE_LIMIT          { $$ = 8; }
    | PRIVATE_SGA                   { $$ = 9; }
    | MAX_STORE_NUM                 { $$ = 10; }
    | CONNECT_NODES                 { $$ = 11; }
    | STORE_NODES                   { $$ = 12; }
    | TEMPSPACE_QUOTA               { $$ = 13; }
    | CURSOR_QUOTA                  { $$ = 14; }
    | FAILED_LOGIN_ATTEMPTS         { $$ = 15; }
    | PASSWORD_LIFE_PERIOD          { $$ = 16; }
    | PASSWORD_LOCK_TIME            { $$ = 17; }
    ;

profile_value:
      ICONST                        { $$ = $1; }
    | DEFAULT                       { $$ = 0; }
    | UNLIMITED                     { $$ = -1; }
    ;
