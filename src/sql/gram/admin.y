/* admin.y: administration statements: cluster changes and shutdown, transaction control,
 * SET and SHOW, database switching, CREATE/ALTER/DROP DATABASE, tablespaces and data files,
 * directories, backup, export, restore, import and bulk load, checkpoints, recompilation,
 * trigger enabling, vocabulary files, large objects by locator, EXPLAIN, the statements the
 * dispatcher refuses, session contexts, and the auxiliary forms (hints, name lists,
 * full-text patterns). Design: sql/README.md ("Parser", G12). */

%type <node> admin_top_stmt admin_stmt
%type <node> AlterCluStmt ShutdownStmt TransactionStmt VariableSetStmt VariableShowStmt
%type <node> ConstraintsSetStmt LoginStmt LogoutStmt CreatedbStmt createdb_opts AlterdbStmt
%type <node> alterdb_opt DropdbStmt CreatespacStmt AlterspacStmt DropspacStmt datafile
%type <node> datafile_clause CreateDirStmt ShowDirStmt DropDirStmt BackupStmt
%type <node> opt_trans_range ImportStmt opt_restore_until opt_load_delims CheckPointStmt
%type <node> RecompileStmt EnableStmt LoadVocableStmt CompileVocableStmt GetLobStmt
%type <node> ExplainStmt CreateContextStmt DropContextStmt ClusterStmt AnalyzeStmt
%type <node> NotifyStmt ListenStmt UnlistenStmt LoadStmt VacuumStmt AssistantStmt
%type <node> hint_body text_pattern
%type <list> datafile_list opt_analyze_columns
%type <str> var_value adm_zone iso_level opt_encoding opt_encryptor_is opt_rename_to
%type <str> adm_delimiter text_item opt_notify_payload
%type <ival> opt_trans_word opt_chain db_limit opt_backup_range backup_to
%type <ival> opt_compress opt_all_node restore_kind opt_append_mode opt_use_mode
%type <ival> opt_with_reindex adm_parallel2 opt_auto_load
%type <ival> opt_verbose opt_analyze opt_restart adm_on_off

%code {
static Node* adm_set(const char* name, const char* value, int32_t scope) {
    // The session handler may change the texts in place (upper case): never a literal.
    VariableSetStmt* s = PN_NEW(VariableSetStmt);
    s->name = mc_strdup(curr_mem(), name);
    s->value = mc_strdup(curr_mem(), value);
    s->scope = scope;
    return (Node*)s;
}

static Node* adm_show(const char* name) {
    VariableShowStmt* s = PN_NEW(VariableShowStmt);
    s->name = mc_strdup(curr_mem(), name);
    return (Node*)s;
}

static Node* adm_transaction(int32_t kind, char* savepoint) {
    TransactionStmt* s = PN_NEW(TransactionStmt);
    s->kind = kind;
    s->savepoint = savepoint;
    return (Node*)s;
}

/* A DROP of a database, tablespace or context; the span only where the form has one. */
static Node* adm_drop(int32_t kind, char* name, const PSQL_YYLTYPE* loc) {
    DropStmt* d = PN_NEW(DropStmt);
    d->obj_kind = kind;
    d->name = name;
    if (loc) gram_set_span(d, *loc);
    return (Node*)d;
}

/* The MAX limits of CREATE and ALTER DATABASE by code (1 USER ... 10 JOB); ALTER's change
 * bit of a limit is 16 << code. */
template <class S>
static void adm_db_limit(S* s, int32_t code, int32_t n) {
    switch (code) {
    case 1: s->max_users = n; break;
    case 2: s->max_connect = n; break;
    case 3: s->max_table = n; break;
    case 4: s->max_trigger = n; break;
    case 5: s->max_view = n; break;
    case 6: s->max_sequence = n; break;
    case 7: s->max_procedure = n; break;
    case 8: s->max_package = n; break;
    case 9: s->max_type = n; break;
    default: s->max_job = n; break;
    }
}

/* MAX SIZE n unit in bytes, an int32: a byte count that does not fit is refused (73). */
static int32_t adm_db_size(LexInfo* info, const PSQL_YYLTYPE* loc, int32_t n, int32_t unit) {
    int64_t bytes = (int64_t)n * unit;
    if (bytes > INT32_MAX || bytes < INT32_MIN) {
        GRAM_POS_ERROR(info, *loc, ERR_DATA_LEN);
        return INT32_MAX;
    }
    return (int32_t)bytes;
}

static AlterdbStmt* adm_alterdb(int32_t change) {
    AlterdbStmt* s = PN_NEW(AlterdbStmt);
    s->change = change;
    return s;
}

/* A data file: sizes in bytes (n < 10^9 and a unit up to 2^30 fit in 64 bits), -1 not
 * given or unlimited. */
static Node* adm_datafile(int64_t init_size, int64_t next_size, int64_t max_size) {
    DataFileSpec* f = (DataFileSpec*)mc_alloc0(curr_mem(), sizeof(DataFileSpec));
    f->init_size = init_size;
    f->next_size = next_size;
    f->max_size = max_size;
    return (Node*)f;
}

#define ADM_BYTES(n, unit) ((int64_t)(n) * (int64_t)(unit))

static Node* adm_createspac(int32_t kind, char* name, int32_t node, List* files) {
    CreatespacStmt* s = PN_NEW(CreatespacStmt);
    s->space_kind = kind;
    s->name = name;
    s->node = node;
    s->data_files = files;
    return (Node*)s;
}

static Node* adm_alterspac(char* name, int32_t node, uint8_t op, Node* file) {
    AlterspacStmt* s = PN_NEW(AlterspacStmt);
    s->name = name;
    s->node = node;
    s->op = op;
    s->data_file = (DataFileSpec*)file;
    return (Node*)s;
}

static Node* adm_dir(NodeTag tag, char* path, int32_t node) {
    // CREATE, SHOW and DROP DIR share one layout.
    CreateDirStmt* s = PN_NEW(CreateDirStmt);
    s->tag = tag;
    s->path = path;
    s->node = node;
    return (Node*)s;
}

/* A 64-bit transaction number: an integer literal, or a longer number's digits. The
 * lexer gives a fraction or an exponent the same token; read up to its first non-digit
 * it would name another transaction, so it is refused as any whole-number clause
 * refuses one (90). */
static int64_t adm_trans_no(LexInfo* info, const PSQL_YYLTYPE* loc, const char* digits) {
    for (const char* p = digits; *p; p++)
        if (*p < '0' || *p > '9') {
            GRAM_POS_ERROR(info, *loc, ERR_PARSE);
            return 0;
        }
    return atoi8(digits);
}

static BackupStmt* adm_backup(int32_t kind, char* name, uint8_t append, char* path) {
    BackupStmt* s = PN_NEW(BackupStmt);
    s->kind = kind;
    s->name = name;
    s->append = append;
    s->path = path;
    s->trans_to = -1;
    return s;
}

static void adm_backup_tail(BackupStmt* s, char* encryptor, int32_t compress, int32_t parallel,
                            uint8_t all_nodes) {
    s->encryptor = encryptor;
    s->compress = compress;
    s->parallel = parallel;
    s->all_nodes = all_nodes;
}

static ImportStmt* adm_import(Node* base, int32_t kind, char* name, char* path) {
    ImportStmt* s = base ? stmt_cast<ImportStmt>(base) : PN_NEW(ImportStmt);
    s->kind = kind;
    s->name = name;
    s->path = path;
    s->append_mode = 1;
    s->import_mode = 1;
    return s;
}

/* A delimiter written as hexadecimal digits: each pair is one byte (an odd last digit
 * is a byte of its own). */
static char* adm_hex_bytes(const char* digits) {
    size_t n = strlen(digits);
    char* out = (char*)mc_alloc(curr_mem(), n / 2 + 2);
    size_t k = 0;
    for (size_t i = 0; i < n; i += 2) {
        auto val = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        int b = val(digits[i]);
        if (i + 1 < n) b = b << 4 | val(digits[i + 1]);
        out[k++] = (char)b;
    }
    out[k] = 0;
    return out;
}

static Node* adm_recompile(int32_t kind, char* name) {
    RecompileStmt* s = PN_NEW(RecompileStmt);
    s->obj_kind = kind;
    s->name = name;
    return (Node*)s;
}

static Node* adm_hint(int32_t hint, List* tables, List* indexes) {
    HintStmt* h = PN_NEW(HintStmt);
    h->hint = hint;
    h->tables = tables;
    h->indexes = indexes;
    return (Node*)h;
}

static Node* adm_pattern(uint8_t op, void* left, Node* right) {
    TextPattern* p = PN_NEW(TextPattern);
    p->op = op;
    p->left = left;
    p->right = right;
    return (Node*)p;
}

static Node* adm_vacuum(uint8_t verbose, uint8_t analyze, char* table, List* columns, const PSQL_YYLTYPE* loc) {
    VacuumStmt* s = PN_NEW(VacuumStmt);
    s->verbose = verbose;
    s->analyze = analyze;
    s->table = table;
    s->columns = columns;
    gram_set_span(s, *loc);
    return (Node*)s;
}
}

%%

/* Statements that stand only at the top of a request. */
admin_top_stmt:
      AlterCluStmt                  { $$ = $1; }
    | ShutdownStmt                  { $$ = $1; }
    | RecompileStmt                 { $$ = $1; }
    | EnableStmt                    { $$ = $1; }
    | LoadVocableStmt               { $$ = $1; }
    | CompileVocableStmt            { $$ = $1; }
    | GetLobStmt                    { $$ = $1; }
    | AssistantStmt                 { $$ = $1; }
    | CreateContextStmt             { $$ = $1; }
    | DropContextStmt               { $$ = $1; }
    | LoginStmt                     { $$ = $1; }
    | LogoutStmt                    { $$ = $1; }
    | NotifyStmt                    { $$ = $1; }
    | ListenStmt                    { $$ = $1; }
    | UnlistenStmt                  { $$ = $1; }
    ;

/* Statements that may also stand inside a procedural block. */
admin_stmt:
      TransactionStmt               { $$ = $1; }
    | VariableSetStmt               { $$ = $1; }
    | VariableShowStmt              { $$ = $1; }
    | ConstraintsSetStmt            { $$ = $1; }
    | CreatedbStmt                  { $$ = $1; }
    | AlterdbStmt                   { $$ = $1; }
    | DropdbStmt                    { $$ = $1; }
    | CreatespacStmt                { $$ = $1; }
    | AlterspacStmt                 { $$ = $1; }
    | DropspacStmt                  { $$ = $1; }
    | CreateDirStmt                 { $$ = $1; }
    | ShowDirStmt                   { $$ = $1; }
    | DropDirStmt                   { $$ = $1; }
    | BackupStmt                    { $$ = $1; }
    | ImportStmt                    { $$ = $1; }
    | CheckPointStmt                { $$ = $1; }
    | ExplainStmt                   { $$ = $1; }
    | ClusterStmt                   { $$ = $1; }
    | AnalyzeStmt                   { $$ = $1; }
    | VacuumStmt                    { $$ = $1; }
    | LoadStmt                      { $$ = $1; }
    ;

/* ---- cluster and shutdown */
AlterCluStmt:
      ALTER CLUSTER ADD NODE ICONST DESCRIBE Sconst
        {
            AlterCluStmt* s = PN_NEW(AlterCluStmt);
            s->node_id = $5;
            s->action = 1;
            s->describe = $7;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    | ALTER CLUSTER ADD NODE ICONST DESCRIBE ColId
        {
            AlterCluStmt* s = PN_NEW(AlterCluStmt);
            s->node_id = $5;
            s->action = 1;
            s->describe = $7;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    | ALTER CLUSTER SET NODE ICONST OFFLINE
        {
            AlterCluStmt* s = PN_NEW(AlterCluStmt);
            s->node_id = $5;
            s->action = 2;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    | ALTER CLUSTER DROP NODE ICONST
        {
            AlterCluStmt* s = PN_NEW(AlterCluStmt);
            s->node_id = $5;
            s->action = 3;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    ;

ShutdownStmt:
      SHUTDOWN opt_restart opt_immediate
        {
            ShutdownStmt* s = PN_NEW(ShutdownStmt);
            s->restart = (uint8_t)$2;
            s->immediate = (uint8_t)$3;
            $$ = (Node*)s;
        }
    ;

opt_restart:
      %empty                        { $$ = 0; }
    | RESTART                       { $$ = 1; }
    ;

/* ---- transactions */
TransactionStmt:
      _BEGIN opt_trans_word                     { $$ = adm_transaction(TRANS_STMT_BEGIN, NULL); }
    | COMMIT opt_trans_word opt_chain           { $$ = adm_transaction(TRANS_STMT_COMMIT, NULL); }
    | ROLLBACK opt_trans_word opt_chain         { $$ = adm_transaction(TRANS_STMT_ROLLBACK, NULL); }
    | _ABORT opt_trans_word                     { $$ = adm_transaction(TRANS_STMT_ROLLBACK, NULL); }
    | ROLLBACK TO ColId                         { $$ = adm_transaction(TRANS_STMT_ROLLBACK, $3); }
    | ROLLBACK TO SAVEPOINT ColId               { $$ = adm_transaction(TRANS_STMT_ROLLBACK, $4); }
    | SAVEPOINT ColId                           { $$ = adm_transaction(TRANS_STMT_SAVEPOINT, $2); }
    ;

opt_trans_word:
      %empty                        { $$ = 0; }
    | WORK                          { $$ = 0; }
    | TRAN                          { $$ = 0; }
    | TRANSACTION                   { $$ = 0; }
    ;

/* Chained transactions are not supported: AND CHAIN queues error 7. */
opt_chain:
      %empty                        { $$ = 0; }
    | AND NO CHAIN                  { $$ = 0; }
    | AND CHAIN                     { GRAM_POS_ERROR(info, @$, ERR_FRAME_STACK_OV); $$ = 0; }
    ;

/* ---- SET and SHOW. Scope 3 marks the session settings that go to the session's own
 * parameters only; scope 0 the names that may also be server variables. */
VariableSetStmt:
      SET ColId TO var_value        { $$ = adm_set($2, $4, 0); }
    | SET ColId TO Sconst           { $$ = adm_set($2, gram_utf8_text(info, $4), 0); }
    | SET ColId TO ColId            { $$ = adm_set($2, $4, 0); }
    | SET ColId ON                  { $$ = adm_set($2, "ON", 0); }
    | SET ColId OFF                 { $$ = adm_set($2, "OFF", 0); }
    | ALTER SESSION SET ColId '=' var_value     { $$ = adm_set($4, $6, 3); }
    | ALTER SESSION SET ColId '=' Sconst        { $$ = adm_set($4, $6, 3); }
    | ALTER SESSION SET ColId '=' ColId         { $$ = adm_set($4, $6, 3); }
    | SET TIME ZONE adm_zone        { $$ = adm_set("TIME_ZONE", $4, 3); }
    | SET TRANSACTION ISOLATION LEVEL iso_level { $$ = adm_set("ISO_LEVEL", $5, 3); }
    | SET TRANSACTION READ ONLY     { $$ = adm_set("TRANS_READONLY", "ON", 3); }
    | SET TRANSACTION READ WRITE    { $$ = adm_set("TRANS_READONLY", "OFF", 3); }
    | SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL iso_level
        { $$ = adm_set("SESSION_ISO_LEVEL", $8, 3); }
    | SET SESSION TRANSACTION ISOLATION LEVEL iso_level
        { $$ = adm_set("SESSION_ISO_LEVEL", $6, 3); }
    | SET SESSION AUTHORIZATION Sconst  { $$ = adm_set("SESSION_USER", $4, 3); }
    | SET SESSION AUTHORIZATION UserId  { $$ = adm_set("SESSION_USER", $4, 3); }
    | SET NAMES opt_encoding        { $$ = adm_set("CLIENT_ENCODING", $3, 3); }
    | SET AUTO COMMIT adm_on_off    { $$ = adm_set("AUTO_COMMIT", ($4 ? "ON" : "OFF"), 3); }
    | SET ROLLBACK ALL adm_on_off   { $$ = adm_set("ROLLBACK_ALL", ($4 ? "ON" : "OFF"), 0); }
    | SET CURRENT SCHEMA ColId      { $$ = adm_set("CURRENT_SCHEMA", $4, 3); }
    | SET CURRENT SCHEMA DEFAULT    { $$ = adm_set("CURRENT_SCHEMA", "DEFAULT", 3); }
    | SET SCHEMA ColId              { $$ = adm_set("CURRENT_SCHEMA", $3, 3); }
    | SET SCHEMA DEFAULT            { $$ = adm_set("CURRENT_SCHEMA", "DEFAULT", 3); }
    | SET SCHEMA Sconst             { $$ = adm_set("CURRENT_SCHEMA", gram_utf8_text(info, $3), 3); }
    | SET AUDIT adm_on_off          { $$ = adm_set("$ENABLE_AUDIT", ($3 ? "ON" : "OFF"), 0); }
    | SET _NULL _NULL               { $$ = adm_set("EMPTY_STR_AS_NULL", "OFF", 0); }
    | SET _NULL Sconst              { $$ = adm_set("EMPTY_STR_AS_NULL", "ON", 0); }
    ;

/* A setting value other than a string literal or a name. */
var_value:
      _TRUE                         { $$ = (char*)"TRUE"; }
    | _FALSE                        { $$ = (char*)"FALSE"; }
    | ON                            { $$ = (char*)"ON"; }
    | OFF                           { $$ = (char*)"OFF"; }
    | ICONST                        { $$ = gram_int_text($1); }
    | '-' ICONST                    { $$ = gram_int_text(-(int64_t)$2); }
    | FCONST                        { $$ = $1; }
    | '-' FCONST                    { $$ = gram_neg_text($2); }
    | DEFAULT                       { $$ = (char*)"DEFAULT"; }
    ;

adm_on_off:
      ON                            { $$ = 1; }
    | OFF                           { $$ = 0; }
    ;

/* DEFAULT and LOCAL (and SET NAMES alone) give the text "DEFAULT", never a missing value:
 * the session handler then applies the configured default or refuses the text. */
adm_zone:
      Sconst                        { $$ = gram_utf8_text(info, $1); }
    | DEFAULT                       { $$ = (char*)"DEFAULT"; }
    | LOCAL                         { $$ = (char*)"DEFAULT"; }
    ;

opt_encoding:
      %empty                        { $$ = (char*)"DEFAULT"; }
    | Sconst                        { $$ = gram_utf8_text(info, $1); }
    | DEFAULT                       { $$ = (char*)"DEFAULT"; }
    ;

iso_level:
      READ ONLY                     { $$ = (char*)"0"; }
    | READ COMMITTED                { $$ = (char*)"1"; }
    | _REPEATABLE READ              { $$ = (char*)"2"; }
    | SERIALIZABLE                  { $$ = (char*)"3"; }
    ;

VariableShowStmt:
      SHOW ColId                    { $$ = adm_show($2); }
    | SHOW USER                     { $$ = adm_show("USER"); }
    | SHOW TIME ZONE                { $$ = adm_show("TIME_ZONE"); }
    | SHOW TRANSACTION ISOLATION LEVEL { $$ = adm_show("ISO_LEVEL"); }
    | SHOW AUTO COMMIT              { $$ = adm_show("AUTO_COMMIT"); }
    | SHOW ROLLBACK ALL             { $$ = adm_show("ROLLBACK_ALL"); }
    | SHOW CURRENT SCHEMA           { $$ = adm_show("CURRENT_SCHEMA"); }
    ;

ConstraintsSetStmt:
      SET CONSTRAINTS ALL DEFERRED
        {
            ConstraintsSetStmt* s = PN_NEW(ConstraintsSetStmt);
            s->deferred = 1;
            $$ = (Node*)s;
        }
    | SET CONSTRAINTS ALL IMMEDIATE { $$ = (Node*)PN_NEW(ConstraintsSetStmt); }
    | SET CONSTRAINTS name_list DEFERRED
        {
            ConstraintsSetStmt* s = PN_NEW(ConstraintsSetStmt);
            s->names = $3;
            s->deferred = 1;
            $$ = (Node*)s;
        }
    | SET CONSTRAINTS name_list IMMEDIATE
        {
            ConstraintsSetStmt* s = PN_NEW(ConstraintsSetStmt);
            s->names = $3;
            $$ = (Node*)s;
        }
    ;

/* ---- database switching */
LoginStmt:
      USE database_name
        {
            LoginStmt* s = PN_NEW(LoginStmt);
            s->database = $2;
            $$ = (Node*)s;
        }
    | USE database_name PASSWORD '=' Sconst
        {
            LoginStmt* s = PN_NEW(LoginStmt);
            s->database = $2;
            s->password = gram_utf8_text(info, $5);
            $$ = (Node*)s;
        }
    | USE database_name USER '=' UserId PASSWORD '=' Sconst
        {
            LoginStmt* s = PN_NEW(LoginStmt);
            s->database = $2;
            s->user = $5;
            s->password = gram_utf8_text(info, $8);
            $$ = (Node*)s;
        }
    ;

LogoutStmt:
      LOGOUT DATABASE               { $$ = (Node*)PN_NEW(LogoutStmt); }
    ;

/* ---- databases */
CreatedbStmt:
      CREATE DATABASE database_name createdb_opts
        {
            stmt_cast<CreatedbStmt>($4)->name = $3;
            $$ = $4;
        }
    ;

/* Options in any order; a repeated option replaces the earlier value. */
createdb_opts:
      %empty                        { $$ = (Node*)PN_NEW(CreatedbStmt); }
    | createdb_opts CHARACTER SET ColId
        { stmt_cast<CreatedbStmt>($1)->charset = $4; $$ = $1; }
    | createdb_opts CHARACTER SET Sconst
        { stmt_cast<CreatedbStmt>($1)->charset = gram_utf8_text(info, $4); $$ = $1; }
    | createdb_opts TIME ZONE Sconst
        { stmt_cast<CreatedbStmt>($1)->time_zone = gram_utf8_text(info, $4); $$ = $1; }
    | createdb_opts _MAX USER ICONST
        { adm_db_limit(stmt_cast<CreatedbStmt>($1), 1, $4); $$ = $1; }
    | createdb_opts db_limit ICONST
        { adm_db_limit(stmt_cast<CreatedbStmt>($1), $2, $3); $$ = $1; }
    | createdb_opts _MAX _SIZE_ ICONST adm_size_unit
        {
            PSQL_YYLTYPE loc = @2;
            loc.end_off = @5.end_off;
            loc.end_pos = @5.end_pos;
            stmt_cast<CreatedbStmt>($1)->max_size = adm_db_size(info, &loc, $4, $5);
            $$ = $1;
        }
    | createdb_opts ENABLE ENCRYPT  { stmt_cast<CreatedbStmt>($1)->encrypt = 1; $$ = $1; }
    | createdb_opts DISABLE ENCRYPT { stmt_cast<CreatedbStmt>($1)->encrypt = 0; $$ = $1; }
    | createdb_opts ENABLE POLICY   { stmt_cast<CreatedbStmt>($1)->policy = 1; $$ = $1; }
    | createdb_opts DISABLE POLICY  { stmt_cast<CreatedbStmt>($1)->policy = 0; $$ = $1; }
    | createdb_opts ENABLE AUDIT    { stmt_cast<CreatedbStmt>($1)->audit = 1; $$ = $1; }
    | createdb_opts DISABLE AUDIT   { stmt_cast<CreatedbStmt>($1)->audit = 0; $$ = $1; }
    | createdb_opts ENCRYPT BY Sconst
        { stmt_cast<CreatedbStmt>($1)->encrypt_by = gram_utf8_text(info, $4); $$ = $1; }
    ;

/* The MAX limits that CREATE and ALTER DATABASE spell alike (USER differs). */
db_limit:
      _MAX CONNECT                  { $$ = 2; }
    | _MAX TABLE                    { $$ = 3; }
    | _MAX TRIGGER                  { $$ = 4; }
    | _MAX VIEW                     { $$ = 5; }
    | _MAX SEQUENCE                 { $$ = 6; }
    | _MAX PROCEDURE                { $$ = 7; }
    | _MAX PACKAGE                  { $$ = 8; }
    | _MAX TYPE                     { $$ = 9; }
    | _MAX JOB                      { $$ = 10; }
    ;

AlterdbStmt:
      ALTER DATABASE database_name alterdb_opt
        {
            stmt_cast<AlterdbStmt>($4)->name = $3;
            $$ = $4;
        }
    ;

/* Exactly one option, recorded as its bit in change. */
alterdb_opt:
      RENAME TO database_name
        {
            AlterdbStmt* s = adm_alterdb(1);
            s->new_name = $3;
            $$ = (Node*)s;
        }
    | TIME ZONE Sconst
        {
            AlterdbStmt* s = adm_alterdb(4);
            s->time_zone = gram_utf8_text(info, $3);
            $$ = (Node*)s;
        }
    | COMMENT Sconst
        {
            AlterdbStmt* s = adm_alterdb(8);
            s->comment = $2;
            $$ = (Node*)s;
        }
    | _MAX _SIZE_ ICONST adm_size_unit
        {
            AlterdbStmt* s = adm_alterdb(16);
            s->max_size = adm_db_size(info, &@$, $3, $4);
            $$ = (Node*)s;
        }
    | _MAX USER NUMBER ICONST
        {
            AlterdbStmt* s = adm_alterdb(32);
            adm_db_limit(s, 1, $4);
            $$ = (Node*)s;
        }
    | db_limit ICONST
        {
            AlterdbStmt* s = adm_alterdb(16 << $1);
            adm_db_limit(s, $1, $2);
            $$ = (Node*)s;
        }
    ;

DropdbStmt:
      DROP DATABASE database_name   { $$ = adm_drop(1, $3, NULL); }
    ;

/* ---- tablespaces and data files */
CreatespacStmt:
      CREATE TABLESPACE space_name adm_on_node DATAFILE datafile_list
        { $$ = adm_createspac(2, $3, $4, $6); }
    | CREATE TEMP TABLESPACE space_name adm_on_node DATAFILE datafile_list
        { $$ = adm_createspac(4, $4, $5, $7); }
    | CREATE TEMPORARY TABLESPACE space_name adm_on_node DATAFILE datafile_list
        { $$ = adm_createspac(4, $4, $5, $7); }
    ;

datafile_list:
      datafile                      { $$ = gram_list1($1); }
    | datafile_list ',' datafile    { $$ = lappend($1, $3); }
    ;

datafile:
      file_name datafile_clause
        {
            ((DataFileSpec*)$2)->path = $1;
            $$ = $2;
        }
    ;

datafile_clause:
      %empty                        { $$ = adm_datafile(-1, -1, -1); }
    | AUTO EXTEND OFF               { $$ = adm_datafile(0, 0, 0); }
    | _SIZE_ ICONST adm_size_unit AUTO EXTEND OFF
        { $$ = adm_datafile(ADM_BYTES($2, $3), 0, ADM_BYTES($2, $3)); }
    | _SIZE_ ICONST adm_size_unit MAXSIZE UNLIMITED
        { $$ = adm_datafile(ADM_BYTES($2, $3), -1, -1); }
    | _SIZE_ ICONST adm_size_unit MAXSIZE ICONST adm_size_unit
        { $$ = adm_datafile(ADM_BYTES($2, $3), -1, ADM_BYTES($5, $6)); }
    | _SIZE_ ICONST adm_size_unit NEXT ICONST adm_size_unit MAXSIZE UNLIMITED
        { $$ = adm_datafile(ADM_BYTES($2, $3), ADM_BYTES($5, $6), -1); }
    | _SIZE_ ICONST adm_size_unit NEXT ICONST adm_size_unit MAXSIZE ICONST adm_size_unit
        { $$ = adm_datafile(ADM_BYTES($2, $3), ADM_BYTES($5, $6), ADM_BYTES($8, $9)); }
    | NEXT ICONST adm_size_unit MAXSIZE ICONST adm_size_unit
        { $$ = adm_datafile(0, ADM_BYTES($2, $3), ADM_BYTES($5, $6)); }
    | MAXSIZE ICONST adm_size_unit  { $$ = adm_datafile(0, -1, ADM_BYTES($2, $3)); }
    | NEXT ICONST adm_size_unit     { $$ = adm_datafile(0, ADM_BYTES($2, $3), 0); }
    ;

AlterspacStmt:
      ALTER TABLESPACE space_name adm_on_node ADD DATAFILE datafile
        { $$ = adm_alterspac($3, $4, '+', $7); }
    | ALTER TABLESPACE space_name adm_on_node ALTER DATAFILE datafile
        { $$ = adm_alterspac($3, $4, 'a', $7); }
    ;

DropspacStmt:
      DROP TABLESPACE space_name    { $$ = adm_drop(2, $3, NULL); }
    ;

/* ---- directories */
CreateDirStmt:
      CREATE _DIR file_name adm_on_node { $$ = adm_dir(T_CreateDirStmt, $3, $4); }
    ;

ShowDirStmt:
      SHOW _DIR file_name adm_on_node   { $$ = adm_dir(T_ShowDirStmt, $3, $4); }
    ;

DropDirStmt:
      DROP _DIR file_name adm_on_node   { $$ = adm_dir(T_DropDirStmt, $3, $4); }
    ;

/* ---- backup and export */
BackupStmt:
      BACKUP SYSTEM opt_backup_range backup_to file_name opt_online opt_encryptor_is opt_compress
      parallel_opt opt_all_node
        {
            BackupStmt* s = adm_backup(0, NULL, (uint8_t)$4, $5);
            s->increment = (uint8_t)$3;
            s->online = (uint8_t)$6;
            adm_backup_tail(s, $7, $8, $9, (uint8_t)$10);
            $$ = (Node*)s;
        }
    | BACKUP DATABASE opt_backup_range backup_to file_name opt_online opt_encryptor_is opt_compress
      parallel_opt opt_all_node
        {
            BackupStmt* s = adm_backup(1, NULL, (uint8_t)$4, $5);
            s->increment = (uint8_t)$3;
            s->online = (uint8_t)$6;
            adm_backup_tail(s, $7, $8, $9, (uint8_t)$10);
            $$ = (Node*)s;
        }
    | BACKUP restore_kind name_space backup_to file_name opt_encryptor_is opt_compress opt_all_node
        {
            BackupStmt* s = adm_backup($2, $3, (uint8_t)$4, $5);
            adm_backup_tail(s, $6, $7, 0, (uint8_t)$8);
            $$ = (Node*)s;
        }
    | EXPORT DATABASE opt_trans_range opt_encryptor_is opt_compress parallel_opt
        {
            BackupStmt* s = stmt_cast<BackupStmt>($3);
            s->kind = 6;
            adm_backup_tail(s, $4, $5, $6, 0);
            $$ = (Node*)s;
        }
    | EXPORT TABLE name_space opt_trans_range opt_encryptor_is opt_compress parallel_opt
        {
            BackupStmt* s = stmt_cast<BackupStmt>($4);
            s->kind = 7;
            s->name = $3;
            adm_backup_tail(s, $5, $6, $7, 0);
            $$ = (Node*)s;
        }
    ;

opt_backup_range:
      %empty                        { $$ = 0; }
    | ALL                           { $$ = 0; }
    | INCREMENT                     { $$ = 1; }
    ;

backup_to:
      TO                            { $$ = 0; }
    | APPEND TO                     { $$ = 1; }
    ;

opt_encryptor_is:
      %empty                        { $$ = NULL; }
    | ENCRYPTOR IS Sconst           { $$ = gram_utf8_text(info, $3); }
    ;

opt_compress:
      %empty                        { $$ = 1; }
    | COMPRESS                      { $$ = 1; }
    | NOCOMPRESS                    { $$ = 0; }
    ;

opt_all_node:
      %empty                        { $$ = 0; }
    | ALL NODE                      { $$ = 1; }
    ;

/* The transaction range of an export, in a BackupStmt of its own; numbers of ten digits
 * or more come as decimal literals. */
opt_trans_range:
      %empty                        { $$ = (Node*)adm_backup(0, NULL, 0, NULL); }
    | TRANSACTION BETWEEN ICONST AND ICONST
        {
            BackupStmt* s = adm_backup(0, NULL, 0, NULL);
            s->trans_from = $3;
            s->trans_to = $5;
            $$ = (Node*)s;
        }
    | TRANSACTION BETWEEN ICONST AND FCONST
        {
            BackupStmt* s = adm_backup(0, NULL, 0, NULL);
            s->trans_from = $3;
            s->trans_to = adm_trans_no(info, &@5, $5);
            $$ = (Node*)s;
        }
    | TRANSACTION BETWEEN FCONST AND ICONST
        {
            BackupStmt* s = adm_backup(0, NULL, 0, NULL);
            s->trans_from = adm_trans_no(info, &@3, $3);
            s->trans_to = $5;
            $$ = (Node*)s;
        }
    | TRANSACTION BETWEEN FCONST AND FCONST
        {
            BackupStmt* s = adm_backup(0, NULL, 0, NULL);
            s->trans_from = adm_trans_no(info, &@3, $3);
            s->trans_to = adm_trans_no(info, &@5, $5);
            $$ = (Node*)s;
        }
    ;

/* ---- restore, import and load */
ImportStmt:
      RESTORE SYSTEM FROM file_name opt_encryptor_is opt_restore_until parallel_opt opt_all_node
        {
            ImportStmt* s = adm_import($6, RESTORE_SYSTEM, NULL, $4);
            s->encryptor = $5;
            s->parallel = $7;
            s->all_nodes = (uint8_t)$8;
            $$ = (Node*)s;
        }
    | RESTORE DATABASE database_name FROM file_name opt_encryptor_is opt_with_reindex parallel_opt
      opt_all_node
        {
            ImportStmt* s = adm_import(NULL, RESTORE_DATABASE, $3, $5);
            s->encryptor = $6;
            s->reindex = (uint8_t)$7;
            s->parallel = $8;
            s->all_nodes = (uint8_t)$9;
            $$ = (Node*)s;
        }
    | RESTORE restore_kind name_space opt_rename_to FROM file_name opt_encryptor_is parallel_opt
      opt_with_reindex opt_all_node
        {
            ImportStmt* s = adm_import(NULL, $2, $3, $6);
            s->new_name = $4;
            s->encryptor = $7;
            s->parallel = $8;
            s->reindex = (uint8_t)$9;
            s->all_nodes = (uint8_t)$10;
            $$ = (Node*)s;
        }
    | RESTORE ALL TABLE FROM file_name opt_encryptor_is parallel_opt
        {
            ImportStmt* s = adm_import(NULL, RESTORE_USER, NULL, $5);
            s->encryptor = $6;
            s->parallel = $7;
            $$ = (Node*)s;
        }
    | IMPORT opt_append_mode TABLE name_space FROM STREAM opt_use_mode
        {
            ImportStmt* s = adm_import(NULL, IMPORT_TABLE, $4, NULL);
            s->append_mode = $2;
            s->import_mode = $7;
            $$ = (Node*)s;
        }
    | IMPORT opt_append_mode TABLE name_space FROM STREAM RECORDS DELIMITED BY adm_delimiter
      FIELDS TERMINATED BY adm_delimiter opt_use_mode
        {
            ImportStmt* s = adm_import(NULL, IMPORT_TABLE, $4, NULL);
            s->append_mode = $2;
            s->record_delimiter = $10;
            s->field_terminator = $14;
            s->import_mode = $15;
            $$ = (Node*)s;
        }
    | IMPORT opt_append_mode TABLE name_space FROM SelectStmt
        {
            ImportStmt* s = adm_import(NULL, IMPORT_TABLE, $4, NULL);
            s->append_mode = $2;
            s->query = stmt_cast<SelectStmt>($6);
            info->dml_keyword = 0;
            $$ = (Node*)s;
        }
    | IMPORT opt_append_mode TABLE name_space '(' name_list ')' FROM SelectStmt
        {
            ImportStmt* s = adm_import(NULL, IMPORT_TABLE, $4, NULL);
            s->append_mode = $2;
            s->columns = $6;
            s->query = stmt_cast<SelectStmt>($9);
            info->dml_keyword = 0;
            $$ = (Node*)s;
        }
    | LOAD opt_append_mode TABLE name_space FROM STREAM opt_load_delims opt_with_reindex opt_use_mode
      adm_parallel2
        {
            // USE MODE is accepted and not kept: the loader has one mode.
            ImportStmt* s = adm_import($7, LOAD_TABLE, $4, NULL);
            s->append_mode = $2;
            s->reindex = (uint8_t)$8;
            s->parallel = $10;
            $$ = (Node*)s;
        }
    ;

restore_kind:
      USER                          { $$ = RESTORE_USER; }
    | SCHEMA                        { $$ = RESTORE_SCHEMA; }
    | TABLE                         { $$ = RESTORE_TABLE; }
    ;

opt_rename_to:
      %empty                        { $$ = NULL; }
    | RENAME TO name_space          { $$ = $3; }
    ;

/* The UNTIL clause of RESTORE SYSTEM, in an ImportStmt of its own. */
opt_restore_until:
      %empty                        { $$ = NULL; }
    | UNTIL CURRENT TIME
        {
            ImportStmt* s = PN_NEW(ImportStmt);
            s->until_time = mc_strdup(curr_mem(), "NOW");
            $$ = (Node*)s;
        }
    | UNTIL TIME Sconst
        {
            ImportStmt* s = PN_NEW(ImportStmt);
            s->until_time = gram_utf8_text(info, $3);
            $$ = (Node*)s;
        }
    | UNTIL TRANSACTION ICONST
        {
            ImportStmt* s = PN_NEW(ImportStmt);
            s->until_trans = $3;
            $$ = (Node*)s;
        }
    | UNTIL TRANSACTION FCONST
        {
            ImportStmt* s = PN_NEW(ImportStmt);
            s->until_trans = adm_trans_no(info, &@3, $3);
            $$ = (Node*)s;
        }
    ;

opt_append_mode:
      %empty                        { $$ = 1; }
    | APPEND                        { $$ = 1; }
    | REPLACE                       { $$ = 2; }
    ;

opt_use_mode:
      %empty                        { $$ = 1; }
    | USE MODE ICONST               { $$ = $3; }
    ;

opt_with_reindex:
      %empty                        { $$ = 0; }
    | WITH REINDEX                  { $$ = 1; }
    ;

opt_load_delims:
      %empty                        { $$ = NULL; }
    | RECORDS DELIMITED BY adm_delimiter FIELDS TERMINATED BY adm_delimiter
        {
            ImportStmt* s = PN_NEW(ImportStmt);
            s->record_delimiter = $4;
            s->field_terminator = $8;
            $$ = (Node*)s;
        }
    ;

/* A string literal as written, or hexadecimal digits decoded into bytes. */
adm_delimiter:
      Sconst                        { $$ = $1; }
    | BITCONST                      { $$ = adm_hex_bytes($1); }
    ;

/* The two-part parallel option: PARALLEL a, b gives b << 16 | a (parsing workers in the
 * high half, insert workers in the low half); halves that do not fit queue 73. */
adm_parallel2:
      %empty                        { $$ = 1; }
    | NOPARALLEL                    { $$ = 1; }
    | PARALLEL                      { $$ = -1; }
    | PARALLEL ICONST               { $$ = $2; }
    | PARALLEL ICONST ',' ICONST
        {
            if ($2 > 0xFFFF || $4 > 0x7FFF) GRAM_POS_ERROR(info, @$, ERR_DATA_LEN);
            $$ = (int32_t)(((uint32_t)$4 & 0x7FFF) << 16 | ((uint32_t)$2 & 0xFFFF));
        }
    ;

CheckPointStmt:
      CHECKPOINT                    { $$ = (Node*)PN_NEW(CheckPointStmt); }
    | CHECKPOINT ICONST
        {
            CheckPointStmt* s = PN_NEW(CheckPointStmt);
            s->node_no = $2;
            $$ = (Node*)s;
        }
    ;

/* ---- recompilation, triggers, vocabularies, large objects */
/* The kind words are written out so that ALTER TABLE name stays one prefix with the other
 * ALTER TABLE forms. */
RecompileStmt:
      ALTER VIEW name_space RECOMPILE       { $$ = adm_recompile(9, $3); }
    | ALTER PROCEDURE name_space RECOMPILE  { $$ = adm_recompile(7, $3); }
    | ALTER FUNCTION name_space RECOMPILE   { $$ = adm_recompile(7, $3); }
    | ALTER PACKAGE name_space RECOMPILE    { $$ = adm_recompile(18, $3); }
    | ALTER TYPE name_space RECOMPILE       { $$ = adm_recompile(19, $3); }
    | ALTER TABLE name_space RECOMPILE      { $$ = adm_recompile(5, $3); }
    | ALTER TRIGGER name_space RECOMPILE    { $$ = adm_recompile(11, $3); }
    ;

EnableStmt:
      ALTER TRIGGER name_space opt_enable
        {
            EnableStmt* s = PN_NEW(EnableStmt);
            s->obj_kind = 11;
            s->name = $3;
            s->enable = (uint8_t)$4;
            $$ = (Node*)s;
        }
    ;

LoadVocableStmt:
      LOAD VOCABLE TABLE Sconst
        {
            LoadVocableStmt* s = PN_NEW(LoadVocableStmt);
            s->file = $4;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    ;

CompileVocableStmt:
      RECOMPILE VOCABLE TABLE Sconst opt_auto_load
        {
            CompileVocableStmt* s = PN_NEW(CompileVocableStmt);
            s->file = $4;
            s->auto_load = (uint8_t)$5;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    ;

opt_auto_load:
      %empty                        { $$ = 0; }
    | AUTO LOAD                     { $$ = 1; }
    ;

GetLobStmt:
      GET LOB Sconst OFFSET ICONST LIMIT ICONST
        {
            GetLobStmt* s = PN_NEW(GetLobStmt);
            s->locator = $3;
            s->offset = $5;
            s->limit = $7;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    ;

ExplainStmt:
      EXPLAIN opt_verbose dml_stmt
        {
            ExplainStmt* s = PN_NEW(ExplainStmt);
            s->stmt = $3;
            s->verbose = (uint8_t)$2;
            $$ = (Node*)s;
        }
    ;

opt_verbose:
      %empty                        { $$ = 0; }
    | VERBOSE                       { $$ = 1; }
    ;

/* ---- session contexts */
CreateContextStmt:
      create_mode _CONTXT ColId USING name_space
        {
            CreateContextStmt* s = PN_NEW(CreateContextStmt);
            s->create_mode = $1;
            s->name = $3;
            s->package = $5;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    ;

DropContextStmt:
      DROP _CONTXT ColId            { $$ = adm_drop(24, $3, &@$); }
    ;

/* ---- statements the dispatcher refuses */
ClusterStmt:
      ALTER TABLE name_space CLUSTER BY name_list
        {
            ClusterStmt* s = PN_NEW(ClusterStmt);
            s->table = $3;
            s->columns = $6;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    ;

AnalyzeStmt:
      ANALYZE TABLE name_space COMPUTE STATISTICS opt_analyze_columns
        {
            AnalyzeStmt* s = PN_NEW(AnalyzeStmt);
            s->table = $3;
            s->mode = 1;
            s->columns = $6;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    ;

opt_analyze_columns:
      %empty                        { $$ = NULL; }
    | FOR ALL COLUMNS               { $$ = NULL; }
    | FOR COLUMNS '(' name_list ')' { $$ = $4; }
    ;

NotifyStmt:
      NOTIFY ColId opt_notify_payload
        {
            NotifyStmt* s = PN_NEW(NotifyStmt);
            s->name = $2;
            s->payload = $3;
            $$ = (Node*)s;
        }
    ;

opt_notify_payload:
      %empty                        { $$ = NULL; }
    | Sconst                        { $$ = gram_utf8_text(info, $1); }
    ;

ListenStmt:
      LISTEN ColId
        {
            ListenStmt* s = PN_NEW(ListenStmt);
            s->name = $2;
            $$ = (Node*)s;
        }
    ;

UnlistenStmt:
      UNLISTEN ColId
        {
            UnlistenStmt* s = PN_NEW(UnlistenStmt);
            s->name = $2;
            $$ = (Node*)s;
        }
    | UNLISTEN '*'
        {
            UnlistenStmt* s = PN_NEW(UnlistenStmt);
            s->name = mc_strdup(curr_mem(), "*");
            $$ = (Node*)s;
        }
    ;

LoadStmt:
      LOAD Sconst
        {
            LoadStmt* s = PN_NEW(LoadStmt);
            s->file = $2;
            $$ = (Node*)s;
        }
    ;

VacuumStmt:
      VACUUM opt_verbose opt_analyze
        { $$ = adm_vacuum((uint8_t)$2, (uint8_t)$3, NULL, NULL, &@$); }
    | VACUUM opt_verbose opt_analyze name_space
        { $$ = adm_vacuum((uint8_t)$2, (uint8_t)$3, $4, NULL, &@$); }
    | VACUUM opt_verbose opt_analyze name_space '(' name_list ')'
        { $$ = adm_vacuum((uint8_t)$2, (uint8_t)$3, $4, $6, &@$); }
    ;

opt_analyze:
      %empty                        { $$ = 0; }
    | ANALYZE                       { $$ = 1; }
    ;

/* ---- auxiliary forms that internal callers parse: an optimizer hint ("HINT ...;"), a
 * name list ("@(a, b)": the statement's value is the List of names) and a full-text
 * search pattern. */
AssistantStmt:
      HINT hint_body                { $$ = $2; }
    | '@' '(' name_list ')'         { $$ = (Node*)$3; }
    | LEXER text_pattern            { $$ = $2; }
    ;

hint_body:
      ALL_ROWS                      { $$ = adm_hint(1, NULL, NULL); }
    | FIRST_ROWS                    { $$ = adm_hint(2, NULL, NULL); }
    | CHOOSE                        { $$ = adm_hint(3, NULL, NULL); }
    | RULE                          { $$ = adm_hint(4, NULL, NULL); }
    | RESULT_CACHE                  { $$ = adm_hint(5, NULL, NULL); }
    | FULL '(' name_space ')'       { $$ = adm_hint(6, gram_list1($3), NULL); }
    | INDEX '(' name_space name ')' { $$ = adm_hint(7, gram_list1($3), gram_list1($4)); }
    | NOINDEX '(' name_space name ')' { $$ = adm_hint(8, gram_list1($3), gram_list1($4)); }
    | INDEX_JOIN                    { $$ = adm_hint(9, NULL, NULL); }
    | INDEX_ASC                     { $$ = adm_hint(10, NULL, NULL); }
    | INDEX_DESC                    { $$ = adm_hint(11, NULL, NULL); }
    | INDEX_FSS                     { $$ = adm_hint(12, NULL, NULL); }
    | USE_HASH '(' name_space ',' name_space ')'
        { $$ = adm_hint(13, lappend(gram_list1($3), $5), NULL); }
    | CACHE                         { $$ = adm_hint(14, NULL, NULL); }
    | NOCACHE                       { $$ = adm_hint(15, NULL, NULL); }
    | IDENT
        {
            // PARALLEL without a number reaches the grammar as a name.
            if (strcasecmp($1, "PARALLEL") != 0) GRAM_POS_ERROR(info, @$, ERR_PARSE);
            $$ = adm_hint(16, NULL, NULL);
        }
    | APPEND                        { $$ = adm_hint(17, NULL, NULL); }
    | NOAPPEND                      { $$ = adm_hint(18, NULL, NULL); }
    | ORDERD                        { $$ = adm_hint(19, NULL, NULL); }
    ;

/* '&' and ',' give '&'; '-' and '^' give '^' (the precedence of head.y orders them). */
text_pattern:
      text_pattern '&' text_pattern { $$ = adm_pattern('&', $1, $3); }
    | text_pattern ',' text_pattern { $$ = adm_pattern('&', $1, $3); }
    | text_pattern '|' text_pattern { $$ = adm_pattern('|', $1, $3); }
    | text_pattern '^' text_pattern { $$ = adm_pattern('^', $1, $3); }
    | text_pattern '-' text_pattern { $$ = adm_pattern('^', $1, $3); }
    | '[' text_item ']'             { $$ = adm_pattern('[', $2, NULL); }
    | '(' text_pattern ')'          { $$ = $2; }
    | text_item                     { $$ = adm_pattern('t', $1, NULL); }
    ;

text_item:
      Keywords                      { $$ = $1; }
    | IDENT                         { $$ = $1; }
    | FCONST                        { $$ = $1; }
    | ICONST                        { $$ = gram_int_text($1); }
    ;
