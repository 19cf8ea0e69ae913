/* ddl_table.y: CREATE TABLE (columns, constraints, storage, organisation, partitioning),
 * CREATE TABLE ... AS, ALTER TABLE, TRUNCATE, FLASHBACK, RENAME, COMMENT ON, CHECK TABLE,
 * DROP TABLE, and ddl_stmt, the statement rule of this fragment and ddl_object.y. Range
 * errors are queued at the clause and the value is kept. Object-type words, operation bits
 * and delimiter values are those of security.y and admin.y. Design: sql/README.md (G10). */

%type <node> ddl_stmt CreateTabStmt CreateAsStmt AlterTableStmt TruncateStmt FlashBackStmt
%type <node> RenameStmt CommentStmt CheckTabStmt DropTabStmt
%type <node> TableElement columnDef TableConstraint ConstraintElem ColConstraint
%type <node> ColConstraintElem ColConstraintAttr ConstraintProp OptPhysical ext_access
%type <node> PartiSpec SubPartiSpec OptPartition OptSubPartition range_item list_item
%type <node> OptStoreProps store_opts store_opt opt_serial serial_num fk_column_ref
%type <node> alter_table_action alter_item alter_col_action ext_missing constraint_state
%type <list> OptTableElementList TableElementList ColQualList ddl_name_list ddl_name_space_list
%type <list> OptConstraintProps constraint_props range_items list_items cols_as opt_cols_as
%type <list> add_part modify_part alter_items drop_part
%type <str> opt_comment opt_fk_name
%type <str> ext_type ext_dir ext_badfile ext_discard ext_logfile opt_collate_clause opt_exceptions
%type <ival> OptTemp opt_if_not_exists OptOnCommit opt_behavior opt_enable opt_validate
%type <ival> key_actions key_action key_delete key_update opt_constr_attrs
%type <ival> attr_defer attr_init opt_default_on_null opt_keep_index opt_rebuild_gi
%type <ival> opt_interval_unit opt_parti_interval
%type <ival> opt_if_exists opt_column opt_table_kw
%type <str> key_match

%code {
/* A CreateTabStmt or the like is built field by field in the rules; these helpers make
 * the clause nodes that several rules share. Errors are queued, never raised. */

static ConstraintDef* gram_constraint(int32_t contype, Node* expr, const PSQL_YYLTYPE* loc) {
    ConstraintDef* c = PN_NEW(ConstraintDef);
    c->contype = contype;
    c->expr = expr;
    c->enabled = 1;
    if (loc) gram_set_span(c, *loc);
    return c;
}

/* A DEFAULT whose value is the bare NULL literal stores no expression. */
static Node* gram_default_value(Node* e) {
    if (e && IsA(e, T_ConstExpr) && ((ConstExpr*)e)->value_kind == T_Null && ((ConstExpr*)e)->type_name == NULL)
        return NULL;
    return e;
}

static FkConstraint* gram_fk(const char* name, List* columns, const char* ref_table, List* ref_columns,
                             const char* match, int32_t actions) {
    FkConstraint* f = PN_NEW(FkConstraint);
    f->name = (char*)name;
    f->columns = columns;
    f->ref_table = (char*)ref_table;
    f->ref_columns = ref_columns;
    f->match = mc_strdup(curr_mem(), match);
    f->actions = actions;
    f->enabled = 1;
    return f;
}

/* The name and the ENABLE/DISABLE word of a column or table constraint (enabled -1:
 * left as it is). */
static Node* gram_constraint_tail(Node* n, const char* name, int32_t enabled) {
    if (IsA(n, T_FkConstraint)) {
        FkConstraint* f = (FkConstraint*)n;
        if (name) f->name = (char*)name;
        if (enabled >= 0) f->enabled = (uint8_t)enabled;
    } else {
        ConstraintDef* c = (ConstraintDef*)n;
        if (name) c->name = (char*)name;
        if (enabled >= 0) c->enabled = (uint8_t)enabled;
    }
    return n;
}

static StoreProp* gram_store(void) { return PN_NEW(StoreProp); }

/* Storage options merge into the first option that stored something: a later count
 * replaces only when above zero, cache flags are ORed, a later zone replaces when not 0. */
static Node* gram_store_merge(Node* acc, Node* next) {
    if (acc == NULL) return next;
    if (next == NULL) return acc;
    StoreProp* a = (StoreProp*)acc;
    StoreProp* b = (StoreProp*)next;
    if (b->hotspot > 0) a->hotspot = b->hotspot;
    if (b->copy_num > 0) a->copy_num = b->copy_num;
    if (b->pct_free > 0) a->pct_free = b->pct_free;
    if (b->compress > 0) a->compress = b->compress;
    a->cache_flags |= b->cache_flags;
    if (b->zone != 0) a->zone = b->zone;
    return acc;
}

static PartiProp* gram_parti(int32_t type, List* keys, List* items, List* names, int32_t num) {
    PartiProp* p = PN_NEW(PartiProp);
    p->parti_type = type;
    p->keys = keys;
    p->items = items;
    p->names = names;
    p->parti_num = num;
    return p;
}

static Node* gram_parti_item(const char* name, List* values) {
    PartiItem* i = PN_NEW(PartiItem);
    i->name = (char*)name;
    i->values = values;
    return (Node*)i;
}

static AlterTableStmt* gram_alter_table(int32_t kind) {
    AlterTableStmt* s = PN_NEW(AlterTableStmt);
    s->sub_kind = kind;
    return s;
}

static Node* gram_column_item(int32_t action, const char* column, Node* expr, int32_t on_null) {
    AlterColumnItem* i = PN_NEW(AlterColumnItem);
    i->action = action;
    i->column = (char*)column;
    i->default_expr = gram_default_value(expr);
    i->default_on_null = (uint8_t)on_null;
    return (Node*)i;
}

static DropStmt* gram_drop(int32_t kind, const char* name, int32_t cascade, const PSQL_YYLTYPE* loc) {
    DropStmt* d = PN_NEW(DropStmt);
    d->obj_kind = kind;
    d->name = (char*)name;
    d->cascade = cascade;
    if (loc) gram_set_span(d, *loc);
    return d;
}

/* The first plain SELECT of a query (left operands of set operations). */
static SelectStmt* gram_first_select(Node* q) {
    SelectStmt* s = stmt_cast_or_null<SelectStmt>(q);
    while (s && s->setop != 0) s = s->left;
    return s;
}
}

%%

/* Every statement of the definition fragments; the DML keyword filter ends with it. */
ddl_stmt:
      CreateTabStmt                 { $$ = $1; info->dml_keyword = 0; }
    | CreateAsStmt                  { $$ = $1; info->dml_keyword = 0; }
    | AlterTableStmt                { $$ = $1; info->dml_keyword = 0; }
    | TruncateStmt                  { $$ = $1; info->dml_keyword = 0; }
    | FlashBackStmt                 { $$ = $1; info->dml_keyword = 0; }
    | RenameStmt                    { $$ = $1; info->dml_keyword = 0; }
    | CommentStmt                   { $$ = $1; info->dml_keyword = 0; }
    | CheckTabStmt                  { $$ = $1; info->dml_keyword = 0; }
    | DropTabStmt                   { $$ = $1; info->dml_keyword = 0; }
    | ddl_object_stmt               { $$ = $1; info->dml_keyword = 0; }
    ;

/* ---- CREATE TABLE */
CreateTabStmt:
      CREATE OptTemp TABLE opt_if_not_exists name_space '(' OptTableElementList ')' OptOnCommit
      OptTransaction OptPhysical OptPartition OptSubPartition OptConstraintProps OptStoreProps
      opt_comment opt_encrypt_by
        {
            CreateTabStmt* s = PN_NEW(CreateTabStmt);
            s->parallel = 1;
            s->temp_kind = $2;
            s->if_not_exists = (uint8_t)$4;
            s->name = $5;
            s->elements = $7;
            s->on_commit = $9;
            s->physical = (PhysiProp*)$11;
            s->partitioning = (PartiProp*)$12;
            s->subpartitioning = (PartiProp*)$13;
            s->constraint_props = $14;
            s->store_props = (StoreProp*)$15;
            s->comment = $16;
            s->encrypt_by = $17;
            $$ = (Node*)s;
        }
    ;

OptTemp:
      %empty                        { $$ = 0; }
    | TEMP                          { $$ = 1; }
    | TEMPORARY                     { $$ = 1; }
    | LOCAL TEMP                    { $$ = 1; }
    | LOCAL TEMPORARY               { $$ = 1; }
    | GLOBAL TEMP                   { $$ = 2; }
    | GLOBAL TEMPORARY              { $$ = 2; }
    ;

opt_if_not_exists:
      %empty                        { $$ = 0; }
    | IF NOT EXISTS                 { $$ = 1; }
    ;

opt_if_exists:
      %empty                        { $$ = 0; }
    | IF EXISTS                     { $$ = 1; }
    ;

/* Elements separated by commas; a null element is skipped. */
OptTableElementList:
      %empty                        { $$ = NULL; }
    | TableElementList              { $$ = $1; }
    ;

TableElementList:
      TableElement                  { $$ = $1 ? gram_list1($1) : NULL; }
    | TableElementList ',' TableElement { $$ = $3 ? lappend($1, $3) : $1; }
    ;

TableElement:
      columnDef                     { $$ = $1; }
    | TableConstraint               { $$ = $1; }
    ;

columnDef:
      ColId TypeName opt_serial ColQualList opt_collate_clause opt_comment
        {
            ColumnDef* c = PN_NEW(ColumnDef);
            c->name = $1;
            c->type = $2;
            c->serial = (SerialDef*)$3;
            c->is_serial = $3 != NULL;
            c->constraints = $4;
            c->comment = $6;
            c->collate = $5;
            c->col_no = -1;
            gram_set_span(c, @$);
            $$ = (Node*)c;
        }
    ;

opt_serial:
      %empty                        { $$ = NULL; }
    | AUTO_INCREMENT
        {
            SerialDef* s = PN_NEW(SerialDef);
            s->start = makeInteger(1);
            s->step = makeInteger(1);
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    | IDENTITY
        {
            SerialDef* s = PN_NEW(SerialDef);
            s->start = makeInteger(1);
            s->step = makeInteger(1);
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    | IDENTITY '(' serial_num ',' serial_num ')'
        {
            SerialDef* s = PN_NEW(SerialDef);
            s->start = (Value*)$3;
            s->step = (Value*)$5;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    ;

serial_num:
      ICONST                        { $$ = (Node*)makeInteger($1); }
    | '-' ICONST                    { $$ = (Node*)makeInteger((int32_t)(0u - (uint32_t)$2)); }
    | FCONST                        { $$ = (Node*)makeNumeric(mc_strdup(curr_mem(), $1)); }
    | '-' FCONST
        {
            size_t n = strlen($2);
            char* t = (char*)mc_alloc(curr_mem(), n + 2);
            t[0] = '-';
            memcpy(t + 1, $2, n + 1);
            $$ = (Node*)makeNumeric(t);
        }
    ;

opt_collate_clause:
      %empty                        { $$ = NULL; }
    | COLLATE ColId                 { $$ = $2; GRAM_POS_ERROR(info, @$, ERR_NO_SUP_COLLATE, $2); }
    ;

opt_comment:
      %empty                        { $$ = NULL; }
    | COMMENT Sconst                { $$ = $2; }
    ;

ColQualList:
      %empty                        { $$ = NULL; }
    | ColQualList ColConstraint     { $$ = lappend($1, $2); }
    ;

ColConstraint:
      CONSTRAINT name ColConstraintElem opt_enable
        {
            $$ = gram_constraint_tail($3, $2, $4);
            gram_set_span($$, @$);
        }
    | ColConstraintElem opt_enable  { $$ = gram_constraint_tail($1, NULL, $2); gram_set_span($$, @$); }
    | ColConstraintAttr             { $$ = $1; }
    ;

ColConstraintElem:
      NOT _NULL                     { $$ = (Node*)gram_constraint(2, NULL, NULL); }
    | _NULL                         { $$ = (Node*)gram_constraint(1, NULL, NULL); }
    | UNIQUE                        { $$ = (Node*)gram_constraint(6, NULL, NULL); }
    | PRIMARY KEY                   { $$ = (Node*)gram_constraint(5, NULL, NULL); }
    | CHECK '(' bool_expr ')'       { $$ = (Node*)gram_constraint(4, $3, NULL); }
    | DEFAULT opt_default_on_null b_expr
        {
            ConstraintDef* c = gram_constraint(3, gram_default_value($3), NULL);
            c->default_on_null = (uint8_t)$2;
            $$ = (Node*)c;
        }
    | fk_column_ref                 { $$ = $1; }
    | FOREIGN KEY opt_fk_name fk_column_ref
        {
            if ($3) ((FkConstraint*)$4)->name = $3;
            $$ = $4;
        }
    ;

/* REFERENCES table [(columns)] [MATCH ...] [ON DELETE ...] [ON UPDATE ...] */
fk_column_ref:
      REFERENCES name_space opt_name_list key_match key_actions
        { $$ = (Node*)gram_fk(NULL, NULL, $2, $3, $4, $5); }
    ;

opt_fk_name:
      %empty                        { $$ = NULL; }
    | name                          { $$ = $1; }
    ;

key_match:
      %empty                        { $$ = (char*)"UNSPECIFIED"; }
    | MATCH FULL                    { $$ = (char*)"FULL"; }
    | MATCH PARTIAL                 { $$ = (char*)"PARTIAL"; }
    ;

/* delete action | update action << 4, in either order */
key_actions:
      %empty                        { $$ = 0; }
    | key_delete                    { $$ = $1; }
    | key_update                    { $$ = $1; }
    | key_delete key_update         { $$ = $1 | $2; }
    | key_update key_delete         { $$ = $1 | $2; }
    ;

key_delete: ON _DELETE key_action  { $$ = $3; } ;
key_update: ON UPDATE key_action   { $$ = $3 << 4; } ;

key_action:
      NO ACTION                     { $$ = 0; }
    | RESTRICT                      { $$ = 1; }
    | CASCADE                       { $$ = 2; }
    | SET _NULL                     { $$ = 4; }
    | SET DEFAULT                   { $$ = 8; }
    ;

/* Column attributes: ConstraintDef nodes of kinds 7 to 10, not positioned, enabled 0. */
ColConstraintAttr:
      DEFERRABLE                    { $$ = (Node*)gram_constraint(7, NULL, NULL); ((ConstraintDef*)$$)->enabled = 0; }
    | NOT DEFERRABLE                { $$ = (Node*)gram_constraint(8, NULL, NULL); ((ConstraintDef*)$$)->enabled = 0; }
    | INITIALLY DEFERRED            { $$ = (Node*)gram_constraint(9, NULL, NULL); ((ConstraintDef*)$$)->enabled = 0; }
    | INITIALLY IMMEDIATE           { $$ = (Node*)gram_constraint(10, NULL, NULL); ((ConstraintDef*)$$)->enabled = 0; }
    ;

opt_default_on_null:
      %empty                        { $$ = 0; }
    | ON _NULL                      { $$ = 1; }
    | ON _NULL FOR INSERT ONLY      { $$ = 1; }
    | ON _NULL FOR INSERT AND UPDATE { $$ = 2; }
    ;

opt_enable:
      %empty                        { $$ = 1; }
    | ENABLE                        { $$ = 1; }
    | DISABLE                       { $$ = 0; }
    ;

/* Table constraints: not positioned (the foreign key neither). */
TableConstraint:
      CONSTRAINT name ConstraintElem { $$ = gram_constraint_tail($3, $2, -1); }
    | ConstraintElem                { $$ = $1; }
    ;

ConstraintElem:
      CHECK '(' bool_expr ')' opt_enable
        {
            ConstraintDef* c = gram_constraint(4, $3, NULL);
            c->enabled = (uint8_t)$5;
            $$ = (Node*)c;
        }
    | UNIQUE '(' ddl_name_list ')' opt_enable
        {
            ConstraintDef* c = gram_constraint(6, NULL, NULL);
            c->columns = $3;
            c->enabled = (uint8_t)$5;
            $$ = (Node*)c;
        }
    | PRIMARY KEY '(' ddl_name_list ')' opt_enable
        {
            ConstraintDef* c = gram_constraint(5, NULL, NULL);
            c->columns = $4;
            c->enabled = (uint8_t)$6;
            $$ = (Node*)c;
        }
    | FOREIGN KEY opt_fk_name '(' ddl_name_list ')' REFERENCES name_space opt_name_list key_match
      key_actions opt_constr_attrs opt_enable
        {
            FkConstraint* f = gram_fk($3, $5, $8, $9, $10, $11);
            f->deferrable = (uint8_t)($12 & 1);
            f->initially_deferred = (uint8_t)(($12 >> 1) & 1);
            f->enabled = (uint8_t)$13;
            $$ = (Node*)f;
        }
    ;

/* Attribute values: DEFERRABLE 1, NOT DEFERRABLE 0, INITIALLY IMMEDIATE 0, INITIALLY
 * DEFERRED 2, ORed; INITIALLY DEFERRED alone is 3. attr_defer marks NOT DEFERRABLE with
 * 0x10 so that the pair with INITIALLY DEFERRED is seen. */
opt_constr_attrs:
      %empty                        { $$ = 0; }
    | attr_defer                    { $$ = $1 & 1; }
    | attr_init                     { $$ = $1 == 2 ? 3 : 0; }
    | attr_defer attr_init
        {
            if (($1 & 0x10) && $2 == 2) GRAM_POS_ERROR(info, @$, ERR_INI_DEFER);
            $$ = ($1 & 1) | $2;
        }
    | attr_init attr_defer
        {
            if (($2 & 0x10) && $1 == 2) GRAM_POS_ERROR(info, @$, ERR_INI_DEFER);
            $$ = ($2 & 1) | $1;
        }
    ;

attr_defer:
      DEFERRABLE                    { $$ = 1; }
    | NOT DEFERRABLE                { $$ = 0x10; }
    ;

attr_init:
      INITIALLY DEFERRED            { $$ = 2; }
    | INITIALLY IMMEDIATE           { $$ = 0; }
    ;

OptOnCommit:
      %empty                        { $$ = -1; }
    | ON COMMIT _DELETE ROWS        { $$ = 1; }
    | ON COMMIT PRESERVE ROWS       { $$ = 0; }
    ;

/* Accepted and not kept. */
OptTransaction:
      %empty
    | DISABLE TRANSACTION
    | ENABLE TRANSACTION
    ;

/* ---- organisation: never null (all zero without the clause or for HEAP) */
OptPhysical:
      %empty                        { $$ = (Node*)PN_NEW(PhysiProp); }
    | ORGANIZATION HEAP             { $$ = (Node*)PN_NEW(PhysiProp); }
    | ORGANIZATION INDEX
        {
            PhysiProp* p = PN_NEW(PhysiProp);
            p->index_organized = 1;
            $$ = (Node*)p;
        }
    | ORGANIZATION INDEX '(' ddl_name_list ')'
        {
            PhysiProp* p = PN_NEW(PhysiProp);
            p->index_organized = 1;
            p->iot_keys = $4;
            $$ = (Node*)p;
        }
    | ORGANIZATION EXTERNAL '(' ext_type ext_dir LOCATION Sconst ')'
        {
            PhysiProp* p = PN_NEW(PhysiProp);
            p->external = 1;
            p->file_type = $4;
            p->default_dir = $5;
            p->location = gram_utf8_text(info, $7);
            $$ = (Node*)p;
        }
    | ORGANIZATION EXTERNAL '(' ext_type ext_dir ext_access LOCATION Sconst ')'
        {
            PhysiProp* p = (PhysiProp*)$6;
            p->external = 1;
            p->file_type = $4;
            p->default_dir = $5;
            p->location = gram_utf8_text(info, $8);
            $$ = (Node*)p;
        }
    ;

ext_type:
      %empty                        { $$ = NULL; }
    | TYPE ColId                    { $$ = $2; }
    ;

ext_dir:
      %empty                        { $$ = NULL; }
    | DEFAULT _DIR ColId            { $$ = $3; }
    | DEFAULT _DIR Sconst           { $$ = gram_utf8_text(info, $3); }
    ;

ext_access:
      ACCESS PARAMETERS '(' RECORDS DELIMITED BY adm_delimiter FIELDS TERMINATED BY adm_delimiter
      ext_badfile ext_discard ext_logfile ext_missing ')'
        {
            PhysiProp* p = PN_NEW(PhysiProp);
            p->record_delimiter = $7;
            p->field_terminator = $11;
            p->bad_file = $12;
            p->discard_file = $13;
            p->log_file = $14;
            p->missing_value = $15;
            $$ = (Node*)p;
        }
    ;

ext_badfile:
      %empty                        { $$ = NULL; }
    | BADFILE Sconst                { $$ = gram_utf8_text(info, $2); }
    ;

ext_discard:
      %empty                        { $$ = NULL; }
    | DISCORDFILE Sconst            { $$ = gram_utf8_text(info, $2); }
    ;

ext_logfile:
      %empty                        { $$ = NULL; }
    | LOGFILE Sconst                { $$ = gram_utf8_text(info, $2); }
    ;

ext_missing:
      %empty                        { $$ = NULL; }
    | MISSING FIELD VALUES ARE b_expr { $$ = $5; }
    ;

/* ---- partitioning */
OptPartition:
      %empty                        { $$ = NULL; }
    | PARTITION BY PartiSpec        { $$ = $3; }
    ;

OptSubPartition:
      %empty                        { $$ = NULL; }
    | SUBPARTITION BY SubPartiSpec  { $$ = $3; }
    ;

PartiSpec:
      RANGE '(' ddl_name_list ')' opt_parti_interval PARTITIONS '(' range_items ')'
        {
            PartiProp* p = gram_parti(1, $3, $8, NULL, length($8));
            p->interval = $5;
            $$ = (Node*)p;
        }
    | LIST '(' ddl_name_list ')' PARTITIONS '(' list_items ')'
        { $$ = (Node*)gram_parti(2, $3, $7, NULL, length($7)); }
    | HASH '(' ddl_name_list ')' PARTITIONS ICONST
        { $$ = (Node*)gram_parti(3, $3, NULL, NULL, $6); }
    | HASH '(' ddl_name_list ')' PARTITIONS '(' ddl_name_list ')'
        { $$ = (Node*)gram_parti(3, $3, NULL, $7, length($7)); }
    ;

SubPartiSpec:
      HASH '(' ddl_name_list ')' SUBPARTITIONS ICONST
        { $$ = (Node*)gram_parti(3, $3, NULL, NULL, $6); }
    | HASH '(' ddl_name_list ')' SUBPARTITIONS '(' ddl_name_list ')'
        { $$ = (Node*)gram_parti(3, $3, NULL, $7, length($7)); }
    | LIST '(' ddl_name_list ')' SUBPARTITIONS '(' list_items ')'
        { $$ = (Node*)gram_parti(2, $3, $7, NULL, length($7)); }
    | RANGE '(' ddl_name_list ')' SUBPARTITIONS '(' range_items ')'
        { $$ = (Node*)gram_parti(1, $3, $7, NULL, length($7)); }
    ;

/* INTERVAL n unit: unit << 24 | n; n outside 1..16777215 queues 1208. */
opt_parti_interval:
      %empty                        { $$ = 0; }
    | INTERVAL ICONST opt_interval_unit
        {
            if ($2 < 1 || $2 > 16777215) GRAM_POS_ERROR(info, @$, ERR_BAD_AUTO_PART_STEP);
            $$ = (int32_t)((uint32_t)$3 << 24 | ((uint32_t)$2 & 0xFFFFFFu));
        }
    ;

opt_interval_unit:
      _YEAR                         { $$ = 1; }
    | _MONTH                        { $$ = 2; }
    | _DAY                          { $$ = 3; }
    | _HOUR                         { $$ = 4; }
    ;

range_items:
      range_item                    { $$ = gram_list1($1); }
    | range_items ',' range_item    { $$ = lappend($1, $3); }
    ;

range_item:
      '(' expr_list ')'             { $$ = gram_parti_item(NULL, $2); }
    | '(' MAXVALUES ')'             { $$ = gram_parti_item(NULL, NULL); }
    | ColId VALUES LESS THAN '(' expr_list ')' { $$ = gram_parti_item($1, $6); }
    | ColId VALUES LESS THAN '(' MAXVALUES ')' { $$ = gram_parti_item($1, NULL); }
    ;

list_items:
      list_item                     { $$ = gram_list1($1); }
    | list_items ',' list_item      { $$ = lappend($1, $3); }
    ;

list_item:
      '(' expr_list ')'             { $$ = gram_parti_item(NULL, $2); }
    | '(' OTHERVALUES ')'           { $$ = gram_parti_item(NULL, NULL); }
    | ColId VALUES '(' expr_list ')' { $$ = gram_parti_item($1, $4); }
    | ColId VALUES '(' OTHERVALUES ')' { $$ = gram_parti_item($1, NULL); }
    ;

/* ---- constraint states after the element list */
OptConstraintProps:
      %empty                        { $$ = NULL; }
    | constraint_props              { $$ = $1; }
    ;

constraint_props:
      ConstraintProp                { $$ = gram_list1($1); }
    | constraint_props ConstraintProp { $$ = lappend($1, $2); }
    ;

ConstraintProp:
      CONSTRAINT name constraint_state  { $$ = $3; ((ConstraintProp*)$$)->name = $2; }
    | PRIMARY KEY constraint_state      { $$ = $3; ((ConstraintProp*)$$)->which = 5; }
    | UNIQUE '(' ddl_name_list ')' constraint_state
        {
            $$ = $5;
            ((ConstraintProp*)$$)->which = 6;
            ((ConstraintProp*)$$)->columns = $3;
        }
    ;

constraint_state:
      opt_enable opt_validate opt_exceptions opt_cascade_word
        {
            ConstraintProp* p = PN_NEW(ConstraintProp);
            p->enabled = (uint8_t)$1;
            p->validate = (uint8_t)$2;
            p->exceptions_table = $3;
            p->cascade = (uint8_t)$4;
            $$ = (Node*)p;
        }
    ;

opt_exceptions:
      %empty                        { $$ = NULL; }
    | EXCEPTIONS INTO name_space    { $$ = $3; }
    ;

opt_validate:
      %empty                        { $$ = 1; }
    | VALIDATE                      { $$ = 1; }
    | NOVALIDATE                    { $$ = 0; }
    ;

/* ---- storage options */
OptStoreProps:
      %empty                        { $$ = NULL; }
    | store_opts                    { $$ = $1; }
    ;

store_opts:
      store_opt                     { $$ = $1; }
    | store_opts store_opt          { $$ = gram_store_merge($1, $2); }
    ;

store_opt:
      HOTSPOT ICONST                { StoreProp* p = gram_store(); p->hotspot = $2; $$ = (Node*)p; }
    | COPY NUMBER ICONST            { StoreProp* p = gram_store(); p->copy_num = $3; $$ = (Node*)p; }
    | PCTFREE ICONST
        {
            if ($2 < 0 || $2 > 90) GRAM_POS_ERROR(info, @$, ERR_PCT_FREE);
            StoreProp* p = gram_store();
            p->pct_free = $2;
            $$ = (Node*)p;
        }
    | PCTUSED ICONST
        {
            if ($2 < 10 || $2 > 100) GRAM_POS_ERROR(info, @$, ERR_PCT_USED);
            StoreProp* p = gram_store();
            p->pct_free = (int32_t)(100u - (uint32_t)$2);
            $$ = (Node*)p;
        }
    | CACHE                         { StoreProp* p = gram_store(); p->cache_flags = 2; $$ = (Node*)p; }
    | NOCACHE                       { StoreProp* p = gram_store(); p->cache_flags = 4; $$ = (Node*)p; }
    | CACHE READS                   { StoreProp* p = gram_store(); p->cache_flags = 8; $$ = (Node*)p; }
    | LOGGING                       { StoreProp* p = gram_store(); p->cache_flags = 16; $$ = (Node*)p; }
    | NOLOGGING                     { StoreProp* p = gram_store(); p->cache_flags = 32; $$ = (Node*)p; }
    | COMPRESS                      { StoreProp* p = gram_store(); p->compress = 1; $$ = (Node*)p; }
    | NOCOMPRESS                    { $$ = (Node*)gram_store(); }
    | ZONE BY ICONST                { StoreProp* p = gram_store(); p->zone = $3; $$ = (Node*)p; }
    | ZONE BY LOCAL                 { StoreProp* p = gram_store(); p->zone = -1; $$ = (Node*)p; }
    | INITRANS ICONST               { $$ = NULL; }
    | MAXTRANS ICONST               { $$ = NULL; }
    | COMPUTE STATISTICS            { $$ = NULL; }
    | PCTVERSION ICONST             { $$ = NULL; }
    ;

ddl_name_list:
      ColId                         { $$ = gram_list1($1); }
    | ddl_name_list ',' ColId       { $$ = lappend($1, $3); }
    ;

ddl_name_space_list:
      name_space                    { $$ = gram_list1($1); }
    | ddl_name_space_list ',' name_space { $$ = lappend($1, $3); }
    ;

/* ---- CREATE TABLE ... AS: the query's first plain SELECT carries the new table */
CreateAsStmt:
      CREATE OptTemp TABLE opt_if_not_exists name_space opt_cols_as AS SelectStmt
        {
            SelectStmt* first = gram_first_select($8);
            if (first) {
                if (first->into) GRAM_POS_ERROR(info, @$, ERR_AS_INTO);
                first->create_table = $5;
                first->create_temp = (uint8_t)$2;
                first->create_if_not_exists = (uint8_t)$4;
                first->create_columns = $6;
            }
            $$ = $8;
        }
    ;

opt_cols_as:
      %empty                        { $$ = NULL; }
    | '(' cols_as ')'               { $$ = $2; }
    ;

cols_as:
      ColId
        {
            ColumnDef* c = PN_NEW(ColumnDef);
            c->name = $1;
            $$ = gram_list1(c);
        }
    | cols_as ',' ColId
        {
            ColumnDef* c = PN_NEW(ColumnDef);
            c->name = $3;
            $$ = lappend($1, c);
        }
    ;

/* ---- ALTER TABLE */
AlterTableStmt:
      ALTER TABLE name_space alter_table_action opt_wait
        {
            AlterTableStmt* s = stmt_cast<AlterTableStmt>($4);
            s->table = $3;
            s->wait = $5;
            $$ = $4;
        }
    ;

alter_table_action:
      add_part opt_behavior
        {
            AlterTableStmt* s = gram_alter_table(0);
            s->add_columns = $1;
            s->cascade = $2;
            $$ = (Node*)s;
        }
    | add_part drop_part opt_behavior
        {
            AlterTableStmt* s = gram_alter_table(0);
            s->add_columns = $1;
            s->drop_columns = $2;
            s->cascade = $3;
            $$ = (Node*)s;
        }
    | drop_part opt_behavior
        {
            AlterTableStmt* s = gram_alter_table(0);
            s->drop_columns = $1;
            s->cascade = $2;
            $$ = (Node*)s;
        }
    | modify_part opt_behavior opt_force_word
        {
            AlterTableStmt* s = gram_alter_table(0);
            s->alter_columns = $1;
            s->cascade = $2;
            s->force = (uint8_t)$3;
            $$ = (Node*)s;
        }
    | modify_part drop_part opt_behavior opt_force_word
        {
            AlterTableStmt* s = gram_alter_table(0);
            s->alter_columns = $1;
            s->drop_columns = $2;
            s->cascade = $3;
            s->force = (uint8_t)$4;
            $$ = (Node*)s;
        }
    | add_part modify_part opt_behavior opt_force_word
        {
            AlterTableStmt* s = gram_alter_table(0);
            s->add_columns = $1;
            s->alter_columns = $2;
            s->cascade = $3;
            s->force = (uint8_t)$4;
            $$ = (Node*)s;
        }
    | add_part modify_part drop_part opt_behavior opt_force_word
        {
            AlterTableStmt* s = gram_alter_table(0);
            s->add_columns = $1;
            s->alter_columns = $2;
            s->drop_columns = $3;
            s->cascade = $4;
            s->force = (uint8_t)$5;
            $$ = (Node*)s;
        }
    | MODIFY CONSTRAINT name opt_enable opt_validate opt_exceptions opt_cascade_word opt_keep_index
        {
            AlterTableStmt* s = gram_alter_table(2);
            s->constraints = gram_list1($3);
            s->enable = (uint8_t)$4;
            s->validate = (uint8_t)$5;
            s->exceptions = $6;
            s->cascade = $7;
            s->keep_index = $8 == 1;
            $$ = (Node*)s;
        }
    | DROP CONSTRAINT ddl_name_list opt_keep_index opt_behavior
        {
            AlterTableStmt* s = gram_alter_table(3);
            s->constraints = $3;
            s->keep_index = $4 == 1;
            s->cascade = $5;
            $$ = (Node*)s;
        }
    | ENABLE CONSTRAINT ddl_name_list opt_keep_index opt_behavior
        {
            AlterTableStmt* s = gram_alter_table(4);
            s->constraints = $3;
            s->keep_index = $4 != 0;
            s->cascade = $5;
            $$ = (Node*)s;
        }
    | DISABLE CONSTRAINT ddl_name_list opt_keep_index opt_behavior
        {
            AlterTableStmt* s = gram_alter_table(5);
            s->constraints = $3;
            s->keep_index = $4 != 0;
            s->cascade = $5;
            $$ = (Node*)s;
        }
    | OWNER TO UserId
        {
            AlterTableStmt* s = gram_alter_table(6);
            s->new_owner = $3;
            $$ = (Node*)s;
        }
    | ADD PARTITION ColId VALUES '(' expr_list ')'
        {
            AlterTableStmt* s = gram_alter_table(7);
            s->partition = $3;
            s->bound_kind = 2;
            s->parti_values = $6;
            $$ = (Node*)s;
        }
    | ADD PARTITION ColId VALUES LESS THAN '(' expr_list ')'
        {
            AlterTableStmt* s = gram_alter_table(7);
            s->partition = $3;
            s->bound_kind = 1;
            s->parti_values = $8;
            $$ = (Node*)s;
        }
    | DROP PARTITION ColId opt_rebuild_gi
        {
            AlterTableStmt* s = gram_alter_table(8);
            s->partition = $3;
            s->rebuild_global_index = (uint8_t)$4;
            $$ = (Node*)s;
        }
    | TRUNCATE PARTITION ColId opt_rebuild_gi
        {
            AlterTableStmt* s = gram_alter_table(9);
            s->partition = $3;
            s->rebuild_global_index = (uint8_t)$4;
            $$ = (Node*)s;
        }
    | ENABLE operation_list
        {
            AlterTableStmt* s = gram_alter_table(10);
            s->operations = $2;
            $$ = (Node*)s;
        }
    | DISABLE operation_list
        {
            AlterTableStmt* s = gram_alter_table(11);
            s->operations = $2;
            $$ = (Node*)s;
        }
    | SET ONLINE                    { $$ = (Node*)gram_alter_table(12); }
    | SET OFFLINE                   { $$ = (Node*)gram_alter_table(13); }
    | SET PARTITION ColId ONLINE
        {
            AlterTableStmt* s = gram_alter_table(14);
            s->partition = $3;
            $$ = (Node*)s;
        }
    | SET PARTITION ColId OFFLINE
        {
            AlterTableStmt* s = gram_alter_table(15);
            s->partition = $3;
            $$ = (Node*)s;
        }
    | REBUILD HEAP                  { $$ = (Node*)gram_alter_table(16); }
    | SET SLOW MODIFY ON            { $$ = (Node*)gram_alter_table(17); }
    | SET SLOW MODIFY OFF           { $$ = (Node*)gram_alter_table(18); }
    | SET CACHE BY '(' ddl_name_list ')'
        {
            AlterTableStmt* s = gram_alter_table(19);
            s->cache_keys = $5;
            $$ = (Node*)s;
        }
    | SET CACHE OFF                 { $$ = (Node*)gram_alter_table(20); }
    | REOPEN                        { $$ = (Node*)gram_alter_table(21); }
    ;

add_part:
      ADD opt_column TableElementList           { $$ = $3; }
    | ADD opt_column '(' TableElementList ')'   { $$ = $4; }
    ;

modify_part:
      ALTER opt_column alter_items              { $$ = $3; }
    | ALTER opt_column '(' alter_items ')'      { $$ = $4; }
    | MODIFY opt_column alter_items             { $$ = $3; }
    | MODIFY opt_column '(' alter_items ')'     { $$ = $4; }
    ;

alter_items:
      alter_item                    { $$ = gram_list1($1); }
    | alter_items ',' alter_item    { $$ = lappend($1, $3); }
    ;

alter_item:
      ColId alter_col_action        { ((AlterColumnItem*)$2)->column = $1; $$ = $2; }
    | columnDef                     { $$ = $1; }
    ;

alter_col_action:
      SET DEFAULT opt_default_on_null b_expr { $$ = gram_column_item(0, NULL, $4, $3); }
    | DEFAULT opt_default_on_null b_expr     { $$ = gram_column_item(0, NULL, $3, $2); }
    | DROP DEFAULT                  { $$ = gram_column_item(1, NULL, NULL, 0); }
    | SET NOT _NULL                 { $$ = gram_column_item(2, NULL, NULL, 0); }
    | SET NOTNULL                   { $$ = gram_column_item(2, NULL, NULL, 0); }
    | SET _NULL                     { $$ = gram_column_item(3, NULL, NULL, 0); }
    | DROP NOT _NULL                { $$ = gram_column_item(3, NULL, NULL, 0); }
    | DROP NOTNULL                  { $$ = gram_column_item(3, NULL, NULL, 0); }
    ;

drop_part:
      DROP COLUMN ddl_name_list     { $$ = $3; }
    ;

opt_column:
      %empty                        { $$ = 0; }
    | COLUMN                        { $$ = 1; }
    ;

/* -1 no clause, 1 KEEP INDEX, 0 DROP INDEX */
opt_keep_index:
      %empty                        { $$ = -1; }
    | KEEP INDEX                    { $$ = 1; }
    | DROP INDEX                    { $$ = 0; }
    ;

opt_rebuild_gi:
      %empty                        { $$ = 0; }
    | REBUILD GLOBAL INDEX          { $$ = 1; }
    ;

/* Cascade flag: 1 CASCADE; 0 RESTRICT or nothing. */
opt_behavior:
      %empty                        { $$ = 0; }
    | CASCADE                       { $$ = 1; }
    | RESTRICT                      { $$ = 0; }
    ;

/* ---- TRUNCATE, FLASHBACK, RENAME, COMMENT, CHECK TABLE, DROP TABLE */
TruncateStmt:
      TRUNCATE opt_table_kw name_space opt_wait
        {
            TruncateStmt* s = PN_NEW(TruncateStmt);
            s->table = $3;
            s->wait = $4;
            $$ = (Node*)s;
        }
    ;

opt_table_kw:
      %empty                        { $$ = 0; }
    | TABLE                         { $$ = 1; }
    ;

FlashBackStmt:
      FLASHBACK TABLE name_space TO BEFORE DROP
        {
            FlashBackStmt* s = PN_NEW(FlashBackStmt);
            s->kind = 1;
            s->table = $3;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    | FLASHBACK TABLE name_space TO BEFORE DROP RENAME TO name_space
        {
            FlashBackStmt* s = PN_NEW(FlashBackStmt);
            s->kind = 1;
            s->table = $3;
            s->new_name = $9;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    ;

/* The table itself gets a new name when no old column name is written. */
RenameStmt:
      ALTER TABLE name_space RENAME opt_column TO name_space opt_behavior
        {
            RenameStmt* s = PN_NEW(RenameStmt);
            s->table = $3;
            s->new_name = $7;
            s->cascade = $8;
            $$ = (Node*)s;
        }
    | ALTER TABLE name_space RENAME opt_column ColId TO ColId opt_behavior
        {
            RenameStmt* s = PN_NEW(RenameStmt);
            s->table = $3;
            s->old_name = $6;
            s->new_name = $8;
            s->cascade = $9;
            $$ = (Node*)s;
        }
    ;

CommentStmt:
      COMMENT ON sys_obj_type name_space IS Sconst
        {
            CommentStmt* s = PN_NEW(CommentStmt);
            s->obj_type = $3;
            s->name = $4;
            s->comment = $6;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    | COMMENT ON COLUMN name_space IS Sconst
        {
            CommentStmt* s = PN_NEW(CommentStmt);
            s->obj_type = 6;
            s->name = $4;
            s->comment = $6;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    ;

CheckTabStmt:
      CHECK TABLE ddl_name_space_list
        {
            CheckTabStmt* s = PN_NEW(CheckTabStmt);
            s->tables = $3;
            $$ = (Node*)s;
        }
    ;

DropTabStmt:
      DROP TABLE opt_if_exists name_space opt_behavior
        {
            DropStmt* d = gram_drop(4, $4, $5, &@$);
            d->if_exists = (uint8_t)$3;
            $$ = (Node*)d;
        }
    | DROP TABLE opt_if_exists name_space CASCADE CONSTRAINTS
        {
            DropStmt* d = gram_drop(4, $4, 1, &@$);
            d->if_exists = (uint8_t)$3;
            $$ = (Node*)d;
        }
    ;
