/* pl.y: procedural units: procedures and functions (also external routines), packages
 * and package bodies, object, varray and nested-table types and type bodies, anonymous
 * blocks, and the declarations units and blocks hold. A block that is a unit's body
 * hands its statements and handlers to the unit, so they are compiled once.
 * Design: sql/README.md ("Parser", procedural units). */

%type <node> pl_unit_stmt CreProcedureStmt ProcDef proc_heading PackDecl PackBody pack_item
%type <node> ClassDeclStmt ClassBodyDefStmt udt_member udt_method AnonyProcedure ext_param
%type <node> pl_decl var_decl type_decl exception_decl pragma_decl cursor_decl
%type <node> opt_var_default opt_member_default func_arg opt_arg_default
%type <list> pack_items pack_procs udt_members udt_methods ext_params pl_decls opt_pl_decls
%type <list> func_args func_arg_list
%type <str> opt_end_name ext_name
%type <ival> opt_authid class_flags class_flag opt_constant opt_not_null
%type <ival> opt_with_context opt_arg_mode pl_integer

%code {
#include "types/charset.h"

/* A UTF-8 copy of the request text between two byte offsets (the text is in the parse's
 * own character set), leading blanks left out. */
static char* pl_source_text(LexInfo* info, int32_t start, int32_t end) {
    while (start < end && strchr(" \t\r\n\f", info->text_start[start])) start++;
    int len = end > start ? end - start : 0;
    CharSet* from = info->charset ? info->charset : om_charset_utf8_general_ci;
    if (!charset_same_ops(from, om_charset_utf8_general_ci)) {
        int n = 0;
        return strconv(curr_mem(), from, om_charset_utf8_general_ci, info->text_start + start, len, &n);
    }
    char* s = (char*)mc_alloc(curr_mem(), (size_t)len + 1);
    memcpy(s, info->text_start + start, (size_t)len);
    s[len] = 0;
    return s;
}

/* A routine heading (ProcDecl). */
static Node* pl_heading(const char* name, List* args, Typenam* ret, int32_t authid, int32_t method_kind,
                        const PSQL_YYLTYPE& loc) {
    ProcDecl* d = PN_NEW(ProcDecl);
    d->name = (char*)name;
    d->args = args;
    d->return_type = ret;
    d->authid = authid;
    d->method_kind = method_kind;
    gram_set_span(d, loc);
    return (Node*)d;
}

/* A routine definition from its heading; the body comes later. */
static ProcDef* pl_procdef(Node* heading, const char* comment, const PSQL_YYLTYPE& loc) {
    ProcDecl* h = (ProcDecl*)heading;
    ProcDef* p = PN_NEW(ProcDef);
    p->name = h->name;
    p->return_type = h->return_type;
    p->args = h->args;
    p->authid = h->authid;
    p->comment = (char*)comment;
    gram_set_span(p, loc);
    return p;
}

/* The block's statements and handlers move to the unit; the block keeps no handlers, so
 * they are compiled once. */
static void pl_take_block(Node* block, List** body, List** handlers) {
    StmtBlock* b = (StmtBlock*)block;
    *body = b->body;
    *handlers = b->handlers;
    b->handlers = NULL;
}

/* Queues err (unit name, end name) at the rule when the end name does not close unit. */
static void pl_check_end(LexInfo* info, const PSQL_YYLTYPE& loc, int err, const char* unit, const char* end) {
    if (end && !end_name_matches(unit, end)) GRAM_POS_ERROR(info, loc, err, unit, end);
}

static Node* pl_var_def(const char* name, int32_t constant, Typenam* type, int32_t not_null, Node* dflt,
                        const PSQL_YYLTYPE& loc) {
    VarDef* v = PN_NEW(VarDef);
    v->name = (char*)name;
    v->constant = (uint8_t)constant;
    v->type = type;
    v->not_null = (uint8_t)not_null;
    v->default_expr = dflt;
    gram_set_span(v, loc);
    return (Node*)v;
}

static Node* pl_type_def(const char* name, Typenam* type, int32_t not_null, const PSQL_YYLTYPE& loc) {
    TypeDef* t = PN_NEW(TypeDef);
    t->name = (char*)name;
    t->type = type;
    t->not_null = (uint8_t)not_null;
    gram_set_span(t, loc);
    return (Node*)t;
}

static Node* pl_udt(int32_t mode, const char* name, int32_t authid, int32_t kind, const PSQL_YYLTYPE& loc) {
    UdtDecl* u = PN_NEW(UdtDecl);
    u->create_mode = mode;
    u->name = (char*)name;
    u->authid = authid;
    u->kind = kind;
    gram_set_span(u, loc);
    return (Node*)u;
}

static Node* pl_ext_param(const char* name, Typenam* type, int32_t kind, const PSQL_YYLTYPE& loc) {
    ExtParam* e = PN_NEW(ExtParam);
    e->name = (char*)name;
    e->type = type;
    e->kind = kind;
    gram_set_span(e, loc);
    return (Node*)e;
}

/* An anonymous block: no name; the body and handlers come from the block. */
static Node* pl_anonymous(List* decls, Node* block, const PSQL_YYLTYPE& loc) {
    ProcDef* p = PN_NEW(ProcDef);
    p->decls = decls;
    pl_take_block(block, &p->body, &p->handlers);
    gram_set_span(p, loc);
    return (Node*)p;
}

static int32_t pl_abs(int32_t v) { return v < 0 ? -v : v; }
}

%%

pl_unit_stmt:
      CreProcedureStmt              { $$ = $1; }
    | PackDecl                      { $$ = $1; }
    | PackBody                      { $$ = $1; }
    | ClassDeclStmt                 { $$ = $1; }
    | ClassBodyDefStmt              { $$ = $1; }
    | AnonyProcedure                { $$ = $1; }
    ;

/* Invoker rights: DEFINER 1, CURRENT_USER and USER 2; another word queues 987. */
opt_authid:
      %empty                        { $$ = 0; }
    | AUTHID DEFAULT                { $$ = 0; }
    | AUTHID USER                   { $$ = 2; }
    | AUTHID ColId
        {
            if (strcasecmp($2, "CURRENT_USER") == 0) $$ = 2;
            else if (strcasecmp($2, "DEFINER") == 0) $$ = 1;
            else {
                GRAM_POS_ERROR(info, @$, ERR_BAD_AUTHID);
                $$ = 0;
            }
        }
    ;

is_as:
      IS
    | AS
    ;

opt_end_name:
      %empty                        { $$ = NULL; }
    | name_space                    { $$ = $1; }
    ;

opt_deterministic:
      %empty
    | DETERMINISTIC
    ;

/* ---- routines */
CreProcedureStmt:
      create_mode ProcDef
        {
            CreProcedureStmt* c = PN_NEW(CreProcedureStmt);
            c->create_mode = $1;
            c->language = mc_strdup(curr_mem(), "PLSQL");
            c->proc = (ProcDef*)$2;
            gram_set_span(c, @$);
            $$ = (Node*)c;
        }
    | ProcDef
        {
            CreProcedureStmt* c = PN_NEW(CreProcedureStmt);
            c->language = mc_strdup(curr_mem(), "PLSQL");
            c->proc = (ProcDef*)$1;
            gram_set_span(c, @$);
            $$ = (Node*)c;
        }
    ;

proc_heading:
      FUNCTION name_space func_args RETURN TypeName opt_authid opt_deterministic
        { $$ = pl_heading($2, $3, $5, $6, 0, @$); }
    | FUNCTION name_space func_args RETURN SELF AS RESULT opt_authid opt_deterministic
        { $$ = pl_heading($2, $3, NULL, $8, 1, @$); }
    | PROCEDURE name_space func_args opt_authid opt_deterministic
        { $$ = pl_heading($2, $3, NULL, $4, 0, @$); }
    ;

ProcDef:
      proc_heading opt_comment is_as opt_pl_decls StmtBlock opt_end_name
        {
            ProcDef* p = pl_procdef($1, $2, @$);
            p->decls = $4;
            pl_take_block($5, &p->body, &p->handlers);
            pl_check_end(info, @$, ERR_PROC_END_NAME, p->name, $6);
            $$ = (Node*)p;
        }
    | proc_heading opt_comment is_as LANGUAGE name NAME ext_name
        {
            ProcDef* p = pl_procdef($1, $2, @$);
            p->language = $5;
            p->external_name = $7;
            $$ = (Node*)p;
        }
    | proc_heading opt_comment is_as LANGUAGE name NAME ext_name LIBRARY name_space opt_with_context
      PARAMETERS '(' ext_params ')'
        {
            ProcDef* p = pl_procdef($1, $2, @$);
            p->language = $5;
            p->external_name = $7;
            p->library = $9;
            p->with_context = (uint8_t)$10;
            p->ext_params = $13;
            $$ = (Node*)p;
        }
    ;

ext_name:
      ColId                         { $$ = $1; }
    | SCONST                        { $$ = $1; }
    ;

opt_with_context:
      %empty                        { $$ = 0; }
    | WITH _CONTXT                  { $$ = 1; }
    ;

ext_params:
      ext_param                     { $$ = gram_list1($1); }
    | ext_params ',' ext_param      { $$ = lappend($1, $3); }
    ;

ext_param:
      _CONTXT                       { $$ = pl_ext_param(mc_strdup(curr_mem(), "CONTXT"), NULL, 0, @$); }
    | ColId STypename               { $$ = pl_ext_param($1, $2, 1, @$); }
    | ColId INDICATOR STypename     { $$ = pl_ext_param($1, $3, 2, @$); }
    | ColId LENGTH STypename        { $$ = pl_ext_param($1, $3, 3, @$); }
    ;

/* Formal parameters: name [IN | OUT | IN OUT] type [:= value | DEFAULT value]. */
func_args:
      %empty                        { $$ = NULL; }
    | '(' ')'                       { $$ = NULL; }
    | '(' func_arg_list ')'         { $$ = $2; }
    ;

func_arg_list:
      func_arg                      { $$ = gram_list1($1); }
    | func_arg_list ',' func_arg    { $$ = lappend($1, $3); }
    ;

func_arg:
      ColLabel opt_arg_mode TypeName opt_arg_default
        {
            FuncArg* a = PN_NEW(FuncArg);
            a->name = $1;
            a->mode = $2;
            a->type = $3;
            a->default_expr = $4;
            gram_set_span(a, @$);
            $$ = (Node*)a;
        }
    ;

opt_arg_mode:
      %empty                        { $$ = 1; }
    | _IN                           { $$ = 1; }
    | _OUT                          { $$ = 2; }
    | _IN _OUT                      { $$ = 3; }
    ;

opt_arg_default:
      %empty                        { $$ = NULL; }
    | ASSIGN b_expr                 { $$ = $2; }
    | DEFAULT b_expr                { $$ = $2; }
    ;

/* ---- packages */
PackDecl:
      create_mode PACKAGE name_space opt_authid opt_comment is_as pack_items _END opt_end_name
        {
            // The end name of a specification is not checked.
            PackDecl* p = PN_NEW(PackDecl);
            p->create_mode = $1;
            p->name = $3;
            p->authid = $4;
            p->comment = $5;
            p->items = $7;
            gram_set_span(p, @$);
            $$ = (Node*)p;
        }
    ;

pack_items:
      %empty                        { $$ = NULL; }
    | pack_items pack_item ';'      { $$ = lappend($1, $2); }
    ;

pack_item:
      pl_decl                       { $$ = $1; }
    | proc_heading                  { $$ = $1; }
    ;

PackBody:
      create_mode PACKAGE BODY name_space is_as opt_pl_decls pack_procs _END opt_end_name
        {
            PackBody* p = PN_NEW(PackBody);
            p->create_mode = $1;
            p->name = $4;
            p->decls = $6;
            p->procs = $7;
            pl_check_end(info, @$, ERR_PACKAGE_END_NAME, p->name, $9);
            gram_set_span(p, @$);
            $$ = (Node*)p;
        }
    | create_mode PACKAGE BODY name_space is_as opt_pl_decls pack_procs StmtBlock opt_end_name
        {
            PackBody* p = PN_NEW(PackBody);
            p->create_mode = $1;
            p->name = $4;
            p->decls = $6;
            p->procs = $7;
            pl_take_block($8, &p->init, &p->handlers);
            pl_check_end(info, @$, ERR_PACKAGE_END_NAME, p->name, $9);
            gram_set_span(p, @$);
            $$ = (Node*)p;
        }
    ;

pack_procs:
      ProcDef ';'                   { $$ = gram_list1($1); }
    | pack_procs ProcDef ';'        { $$ = lappend($1, $2); }
    ;

/* ---- object types */
ClassDeclStmt:
      create_mode TYPE name_space opt_authid is_as OBJECT '(' udt_members ')' class_flags opt_comment
        {
            UdtDecl* u = (UdtDecl*)pl_udt($1, $3, $4, 1001, @$);
            u->members = $8;
            u->class_flags = $10;
            u->comment = $11;
            $$ = (Node*)u;
        }
    | create_mode TYPE name_space opt_authid UNDER name_space '(' udt_members ')' class_flags opt_comment
        {
            UdtDecl* u = (UdtDecl*)pl_udt($1, $3, $4, 1001, @$);
            u->supertype = $6;
            u->members = $8;
            u->class_flags = $10;
            u->comment = $11;
            $$ = (Node*)u;
        }
    | create_mode TYPE name_space opt_authid is_as VARRAY '(' ICONST ')' OF STypename opt_comment
        {
            UdtDecl* u = (UdtDecl*)pl_udt($1, $3, $4, 1004, @$);
            u->varray_limit = $8;
            u->elem_type = $11;
            u->comment = $12;
            $$ = (Node*)u;
        }
    | create_mode TYPE name_space opt_authid is_as TABLE OF STypename opt_comment
        {
            UdtDecl* u = (UdtDecl*)pl_udt($1, $3, $4, 1005, @$);
            u->elem_type = $8;
            u->comment = $9;
            $$ = (Node*)u;
        }
    ;

/* FINAL 1, NOT INSTANTIABLE 2; NOT FINAL and INSTANTIABLE add nothing. */
class_flags:
      %empty                        { $$ = 0; }
    | class_flags class_flag        { $$ = $1 | $2; }
    ;

class_flag:
      FINAL                         { $$ = 1; }
    | NOT FINAL                     { $$ = 0; }
    | INSTANTIABLE                  { $$ = 0; }
    | NOT INSTANTIABLE              { $$ = 2; }
    ;

udt_members:
      udt_member                    { $$ = gram_list1($1); }
    | udt_members ',' udt_member    { $$ = lappend($1, $3); }
    ;

udt_member:
      MemberVarDecl                 { $$ = $1; }
    | CONSTRUCTOR proc_heading      { $$ = $2; ((ProcDecl*)$$)->method_kind = 1; }
    | STATIC proc_heading           { $$ = $2; ((ProcDecl*)$$)->method_kind = 2; }
    | MEMBER proc_heading           { $$ = $2; ((ProcDecl*)$$)->method_kind = 4; }
    ;

opt_member_default:
      %empty                        { $$ = NULL; }
    | DEFAULT b_expr                { $$ = $2; }
    | ASSIGN b_expr                 { $$ = $2; }
    ;

ClassBodyDefStmt:
      create_mode TYPE BODY name_space is_as udt_methods _END opt_end_name
        {
            // The end name of a type body is not checked.
            UdtBody* b = PN_NEW(UdtBody);
            b->create_mode = $1;
            b->name = $4;
            b->methods = $6;
            gram_set_span(b, @$);
            $$ = (Node*)b;
        }
    ;

udt_methods:
      udt_method ';'                { $$ = gram_list1($1); }
    | udt_methods udt_method ';'    { $$ = lappend($1, $2); }
    ;

udt_method:
      CONSTRUCTOR ProcDef           { $$ = $2; ((ProcDef*)$$)->method_kind = 1; }
    | STATIC ProcDef                { $$ = $2; ((ProcDef*)$$)->method_kind = 2; }
    | MEMBER ProcDef                { $$ = $2; ((ProcDef*)$$)->method_kind = 4; }
    ;

/* ---- anonymous blocks */
AnonyProcedure:
      DECLARE pl_decls StmtBlock opt_end_name { $$ = pl_anonymous($2, $3, @$); }
    | DECLARE StmtBlock opt_end_name          { $$ = pl_anonymous(NULL, $2, @$); }
    | StmtBlock opt_end_name                  { $$ = pl_anonymous(NULL, $1, @$); }
    ;

/* ---- declarations, each followed by a semicolon */
opt_pl_decls:
      %empty                        { $$ = NULL; }
    | DECLARE                       { $$ = NULL; }
    | DECLARE pl_decls              { $$ = $2; }
    | pl_decls                      { $$ = $1; }
    ;

pl_decls:
      pl_decl ';'                   { $$ = gram_list1($1); }
    | pl_decls pl_decl ';'          { $$ = lappend($1, $2); }
    ;

pl_decl:
      var_decl                      { $$ = $1; }
    | type_decl                     { $$ = $1; }
    | exception_decl                { $$ = $1; }
    | pragma_decl                   { $$ = $1; }
    | cursor_decl                   { $$ = $1; }
    ;

/* A variable's name is a TokenId: TYPE and SUBTYPE begin type declarations. */
var_decl:
      TokenId opt_constant TypeName opt_not_null opt_var_default
        { $$ = pl_var_def($1, $2, $3, $4, $5, @$); }
    ;

opt_constant:
      %empty                        { $$ = 0; }
    | CONSTANT                      { $$ = 1; }
    ;

opt_not_null:
      %empty                        { $$ = 0; }
    | NOT _NULL                     { $$ = 1; }
    ;

opt_var_default:
      %empty                        { $$ = NULL; }
    | DEFAULT bool_expr             { $$ = $2; }
    | ASSIGN bool_expr              { $$ = $2; }
    | ASSIGN DEFAULT bool_expr      { $$ = $3; }
    ;

type_decl:
      TYPE ColId IS TypeName opt_not_null    { $$ = pl_type_def($2, $4, $5, @$); }
    | SUBTYPE ColId IS TypeName opt_not_null { $$ = pl_type_def($2, $4, $5, @$); }
    ;

/* E EXCEPTION [n]: the code is the number's absolute value, -1 without one. */
exception_decl:
      TokenId EXCEPTION
        {
            ExceptionDef* e = PN_NEW(ExceptionDef);
            e->name = $1;
            e->error_code = -1;
            gram_set_span(e, @$);
            $$ = (Node*)e;
        }
    | TokenId EXCEPTION pl_integer
        {
            ExceptionDef* e = PN_NEW(ExceptionDef);
            e->name = $1;
            e->error_code = pl_abs($3);
            gram_set_span(e, @$);
            $$ = (Node*)e;
        }
    ;

pl_integer:
      ICONST                        { $$ = $1; }
    | '-' ICONST                    { $$ = -$2; }
    ;

pragma_decl:
      PRAGMA ColId
        {
            PragmaDef* p = PN_NEW(PragmaDef);
            p->name = $2;
            gram_set_span(p, @$);
            $$ = (Node*)p;
        }
    | PRAGMA ColId '(' name_list ')'
        {
            PragmaDef* p = PN_NEW(PragmaDef);
            p->name = $2;
            p->args = $4;
            gram_set_span(p, @$);
            $$ = (Node*)p;
        }
    | PRAGMA EXCEPTION_INIT '(' ColId ',' pl_integer ')'
        {
            ExceptionItem* x = PN_NEW(ExceptionItem);
            x->exception = $4;
            x->error_code = pl_abs($6);
            PragmaDef* p = PN_NEW(PragmaDef);
            p->name = $2;
            p->args = gram_list1(x);
            gram_set_span(p, @$);
            $$ = (Node*)p;
        }
    ;

cursor_decl:
      CURSOR ColId func_args is_as SelectStmt parallel_opt opt_wait
        {
            CursorDef* c = PN_NEW(CursorDef);
            c->name = $2;
            c->flags = 1;
            c->params = $3;
            c->query = stmt_cast<SelectStmt>($5);
            c->query->parallel = $6;
            c->query->wait = $7;
            info->dml_keyword = 0;
            gram_set_span(c, @$);
            $$ = (Node*)c;
        }
    ;
