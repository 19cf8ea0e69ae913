/* types.y: type names: TypeName and its parts build Typenam nodes with the precision
 * word of each type. Size and precision errors are queued and the node is built anyway:
 * 80 to 89 at the rule's position, 961, 970 and 971 without one. */

%type <tn> TypeName STypename STypename1 ConstTypename ConstTypename1 GenericType
%type <tn> Numeric Bit Character ConstDatetime ConstDatetime1
%type <str> opt_float character opt_charset opt_collate
%type <ival> opt_numeric opt_decimal opt_varying opt_preci opt_with_timez opt_auto_update
%type <ival> opt_sub_label opt_sub_label2 opt_interval
%type <list> col_defs
%type <node> MemberVarDecl

%%

TypeName:
      STypename                     { $$ = $1; gram_set_span($$, @$); }
    | TABLE OF STypename            { $$ = gram_typenam(1005, NULL, &@$); $$->element = $3; }
    | TABLE OF STypename INDEX BY STypename
        {
            $$ = gram_typenam(1006, NULL, &@$);
            $$->element = $3;
            $$->index_type = $6;
        }
    | VARRAY '(' ICONST ')' OF STypename
        {
            $$ = gram_typenam(1004, NULL, &@$);
            $$->array_limit = $3;
            $$->element = $6;
        }
    | VARYING ARRAY '(' ICONST ')' OF STypename
        {
            $$ = gram_typenam(1004, NULL, &@$);
            $$->array_limit = $4;
            $$->element = $7;
        }
    ;

STypename:
      ConstTypename                 { $$ = $1; }
    | GenericType                   { $$ = $1; }
    | name_space '%' ROWTYPE        { $$ = gram_typenam(1009, $1, &@$); }
    | name_space '%' ROW TYPE       { $$ = gram_typenam(1009, $1, &@$); }
    | ROWTYPE OF name_space         { $$ = gram_typenam(1009, $3, &@$); }
    | ROW TYPE OF name_space        { $$ = gram_typenam(1009, $4, &@$); }
    | name_space '%' TYPE           { $$ = gram_typenam(1010, $1, &@$); }
    | TYPE OF name_space            { $$ = gram_typenam(1010, $3, &@$); }
    | REF CURSOR                    { $$ = gram_typenam(1008, NULL, NULL); }
    | RECORD '(' col_defs ')'       { $$ = gram_typenam(1003, NULL, NULL); $$->fields = $3; }
    ;

/* Members of RECORD(...): name [CONSTANT] type [NOT NULL] [DEFAULT value | := value], the
 * member form of the procedural declarations (pl.y). */
col_defs:
      MemberVarDecl                 { $$ = gram_list1($1); }
    | col_defs ',' MemberVarDecl    { $$ = lappend($1, $3); }
    ;

MemberVarDecl:
      ColId opt_constant TypeName opt_not_null opt_member_default
        { $$ = pl_var_def($1, $2, $3, $4, $5, @$); }
    ;

/* The types allowed after the "::" operator. */
STypename1:
      ConstTypename1                { $$ = $1; }
    | GenericType                   { $$ = $1; }
    ;

ConstTypename:
      Numeric                       { $$ = $1; }
    | Bit                           { $$ = $1; }
    | Character                     { $$ = $1; }
    | ConstDatetime                 { $$ = $1; }
    | _RAW_                         { $$ = gram_typenam(0, "BINARY", NULL); }
    | BINARY                        { $$ = gram_typenam(0, "BINARY", NULL); }
    | _RAW_ '(' ICONST ')'          { $$ = gram_typenam(0, "BINARY", NULL); $$->type_mod = $3; }
    | BINARY '(' ICONST ')'         { $$ = gram_typenam(0, "BINARY", NULL); $$->type_mod = $3; }
    ;

ConstTypename1:
      Numeric                       { $$ = $1; }
    | Bit                           { $$ = $1; }
    | Character                     { $$ = $1; }
    | ConstDatetime1                { $$ = $1; }
    | BINARY                        { $$ = gram_typenam(0, "BINARY", NULL); }
    ;

GenericType:
      name_space
        {
            if (strcasecmp($1, "SYS_REFCURSOR") == 0)
                $$ = gram_typenam(1008, NULL, NULL);
            else
                $$ = gram_generic_typenam($1);
        }
    ;

Numeric:
      _FLOAT opt_float              { $$ = gram_typenam(0, $2, NULL); }
    | _DOUBLE                       { $$ = gram_typenam(0, "DOUBLE", NULL); }
    | _DECIMAL opt_decimal          { $$ = gram_typenam(0, "NUMERIC", NULL); $$->type_mod = $2; }
    | DEC opt_decimal               { $$ = gram_typenam(0, "NUMERIC", NULL); $$->type_mod = $2; }
    | NUMBER opt_decimal            { $$ = gram_typenam(0, "NUMERIC", NULL); $$->type_mod = $2; }
    | _NUMERIC opt_numeric          { $$ = gram_typenam(0, "NUMERIC", NULL); $$->type_mod = $2; }
    ;

opt_float:
      '(' ICONST ')'
        {
            if ($2 < 1) {
                GRAM_POS_ERROR(info, @$, ERR_FLOAT_PREC1);
                $$ = (char*)"FLOAT";
            } else if ($2 > 128) {
                GRAM_POS_ERROR(info, @$, ERR_FLOAT_PREC2);
                $$ = (char*)"FLOAT";
            } else {
                $$ = (char*)($2 <= 32 ? "FLOAT" : "DOUBLE");
            }
        }
    | %empty                        { $$ = (char*)"FLOAT"; }
    ;

opt_numeric:
      '(' ICONST ',' ICONST ')'
        {
            if ($2 < 1 || $2 > 38)
                GRAM_POS_ERROR(info, @$, ERR_NUM_PREC, $2, 38);
            if ($4 < 0 || $4 > $2)
                GRAM_POS_ERROR(info, @$, ERR_NUM_SCALE, $4, $2);
            $$ = PREC_WORD($2, $4);
        }
    | '(' ICONST ')'
        {
            if ($2 < 1 || $2 > 38)
                GRAM_POS_ERROR(info, @$, ERR_NUM_PREC, $2, 38);
            $$ = PREC_WORD($2, 0);
        }
    | %empty                        { $$ = 0xC0000; }
    ;

opt_decimal:
      '(' ICONST ',' ICONST ')'
        {
            if ($2 < 1 || $2 > 38)
                GRAM_POS_ERROR(info, @$, ERR_DECI_PREC, $2, 38);
            if ($4 < 0 || $4 > $2)
                GRAM_POS_ERROR(info, @$, ERR_DECI_SCALE, $4, $2);
            $$ = PREC_WORD($2, $4);
        }
    | '(' ICONST ')'
        {
            if ($2 < 1 || $2 > 38)
                GRAM_POS_ERROR(info, @$, ERR_DECI_PREC, $2, 38);
            $$ = PREC_WORD($2, 0);
        }
    | '(' '*' ',' ICONST ')'
        {
            if ($4 > 12)
                GRAM_POS_ERROR(info, @$, ERR_DECI_SCALE, $4, 12);
            $$ = 0xC0000 | $4;
        }
    | '(' ICONST ',' '*' ')'
        {
            if ($2 < 1 || $2 > 38)
                GRAM_POS_ERROR(info, @$, ERR_DECI_PREC, $2, 38);
            if ($2 < 3)
                GRAM_POS_ERROR(info, @$, ERR_DECI_SCALE, 3, $2);
            $$ = PREC_WORD($2, 3);
        }
    | '(' '*' ')'                   { $$ = 0xC0000; }
    | '(' '*' ',' '*' ')'           { $$ = 0xC0003; }
    | %empty                        { $$ = 0xC0000; }
    ;

Bit:
      BIT opt_varying opt_preci
        {
            $$ = gram_typenam(0, "BIT", NULL);
            $$->varying = (uint8_t)$2;
            $$->type_mod = $3;
        }
    ;

Character:
      character opt_charset opt_preci
        {
            $$ = gram_typenam(0, "CHAR", NULL);
            $$->charset = $2;
            $$->type_mod = $3;
            $$->varying = strcmp($1, "CHAR") != 0;
        }
    ;

character:
      CHARACTER opt_varying         { $$ = (char*)($2 ? "VARCHAR" : "CHAR"); }
    | NCHAR opt_varying             { $$ = (char*)($2 ? "VARCHAR" : "CHAR"); }
    | NATIONAL CHARACTER opt_varying { $$ = (char*)($3 ? "VARCHAR" : "CHAR"); }
    | VARCHAR                       { $$ = (char*)"VARCHAR"; }
    | NVARCHAR                      { $$ = (char*)"VARCHAR"; }
    | VARCHAR2                      { $$ = (char*)"VARCHAR"; }
    | NVARCHAR2                     { $$ = (char*)"VARCHAR"; }
    ;

opt_varying:
      VARYING                       { $$ = 1; }
    | %empty                        { $$ = 0; }
    ;

opt_preci:
      '(' ICONST opt_char ')'
        {
            if ($2 < 1)
                GRAM_POS_ERROR(info, @$, ERR_STR_LEN1);
            else if ($2 > 60000)
                GRAM_POS_ERROR(info, @$, ERR_STR_LEN2, 60000);
            $$ = $2;
        }
    | %empty                        { $$ = -1; }
    ;

opt_char:
      CHARACTER
    | %empty
    ;

opt_charset:
      CHARACTER SET ColId           { $$ = $3; }
    | CHARACTER SET Sconst          { $$ = gram_utf8_text(info, $3); }
    | %empty                        { $$ = NULL; }
    ;

opt_collate:
      COLLATE ColId                 { $$ = $2; }
    | %empty                        { $$ = NULL; }
    ;

ConstDatetime:
      TIMESTAMP opt_sub_label opt_with_timez opt_auto_update
        {
            $$ = gram_typenam(0, $3 ? "DATETIME WITH TIME ZONE" : "DATETIME", NULL);
            $$->is_timestamp = 1;
            $$->auto_update = $4 ? 'u' : 'i';
            $$->type_mod = $2 < 0 ? 6 : $2;
            if ($2 > 6)
                add_parse_error(ERR_SCALE_TOO_LARGE, "TIMESTAMP", 6);
        }
    | TIME opt_sub_label opt_with_timez
        {
            $$ = gram_typenam(0, $3 ? "TIME WITH TIME ZONE" : "TIME", NULL);
            $$->type_mod = $2 < 0 ? 3 : $2;
            if ($2 > 3)
                add_parse_error(ERR_SCALE_TOO_LARGE, "TIME", 3);
        }
    | _DATE                         { $$ = gram_typenam(0, "DATE", NULL); }
    | DATETIME opt_sub_label opt_with_timez
        {
            $$ = gram_typenam(0, $3 ? "DATETIME WITH TIME ZONE" : "DATETIME", NULL);
            $$->type_mod = $2 < 0 ? 6 : $2;
            if ($2 > 6)
                add_parse_error(ERR_SCALE_TOO_LARGE, "DATETIME", 6);
        }
    | INTERVAL opt_interval
        {
            $$ = gram_typenam(0, interval_names[((uint32_t)$2 >> 28 & 0xF) - 1], NULL);
            $$->type_mod = $2 & 0x0FFFFFFF;
        }
    ;

ConstDatetime1:
      TIMESTAMP opt_sub_label
        {
            $$ = gram_typenam(0, "DATETIME", NULL);
            $$->is_timestamp = 1;
            $$->auto_update = 'i';
            $$->type_mod = $2 < 0 ? 6 : $2;
            if ($2 > 6)
                add_parse_error(ERR_SCALE_TOO_LARGE, "TIMESTAMP", 6);
        }
    | TIME opt_sub_label
        {
            $$ = gram_typenam(0, "TIME", NULL);
            $$->type_mod = $2 < 0 ? 3 : $2;
            if ($2 > 3)
                add_parse_error(ERR_SCALE_TOO_LARGE, "TIME", 3);
        }
    | _DATE                         { $$ = gram_typenam(0, "DATE", NULL); }
    | DATETIME opt_sub_label opt_with_timez
        {
            $$ = gram_typenam(0, $3 ? "DATETIME WITH TIME ZONE" : "DATETIME", NULL);
            $$->type_mod = $2 < 0 ? 6 : $2;
            if ($2 > 6)
                add_parse_error(ERR_SCALE_TOO_LARGE, "DATETIME", 6);
        }
    | INTERVAL opt_interval
        {
            $$ = gram_typenam(0, interval_names[((uint32_t)$2 >> 28 & 0xF) - 1], NULL);
            $$->type_mod = $2 & 0x0FFFFFFF;
        }
    ;

opt_with_timez:
      WITH TIME ZONE                { $$ = 1; }
    | WITHOUT TIME ZONE             { $$ = 0; }
    | %empty %prec LOWER_THAN_WITH  { $$ = 0; }
    ;

opt_auto_update:
      AUTO UPDATE                   { $$ = 1; }
    | %empty                        { $$ = 0; }
    ;

opt_sub_label:
      '(' ICONST ')'
        {
            if ($2 > 10)
                add_parse_error(ERR_PREC_SCALE_TOO_LARGE);
            $$ = $2;
        }
    | %empty                        { $$ = -1; }
    ;

opt_sub_label2:
      '(' ICONST ')'
        {
            if ($2 > 12)
                add_parse_error(ERR_PREC_SCALE_TOO_LARGE);
            $$ = PREC_WORD($2 > 0xFFF ? 0xFFF : $2, 6);
        }
    | '(' ICONST ',' ICONST ')'
        {
            if ($2 > 12 || $4 > 9)
                add_parse_error(ERR_PREC_SCALE_TOO_LARGE);
            $$ = PREC_WORD($2 > 0xFFF ? 0xFFF : $2, $4 > 0xFFFF ? 0xFFFF : $4);
        }
    | %empty                        { $$ = 0x90006; }
    ;

opt_interval:
      _YEAR opt_sub_label                       { $$ = gram_interval_word(1, $2, 0); }
    | _MONTH opt_sub_label                      { $$ = gram_interval_word(2, $2, 0); }
    | _YEAR opt_sub_label TO _MONTH             { $$ = gram_interval_word(3, $2, 0); }
    | _DAY opt_sub_label                        { $$ = gram_interval_word(4, $2, 0); }
    | _HOUR opt_sub_label                       { $$ = gram_interval_word(5, $2, 0); }
    | _MINUTE opt_sub_label                     { $$ = gram_interval_word(6, $2, 0); }
    | _SECOND opt_sub_label2
        { $$ = gram_interval_word(7, $2 >> 16 & 0xFFF, $2 & 0xFFFF); }
    | _DAY opt_sub_label TO _HOUR               { $$ = gram_interval_word(8, $2, 0); }
    | _DAY opt_sub_label TO _MINUTE             { $$ = gram_interval_word(9, $2, 0); }
    | _DAY opt_sub_label TO _SECOND opt_sub_label { $$ = gram_interval_word(10, $2, $5); }
    | _HOUR opt_sub_label TO _MINUTE            { $$ = gram_interval_word(11, $2, 0); }
    | _HOUR opt_sub_label TO _SECOND opt_sub_label { $$ = gram_interval_word(12, $2, $5); }
    | _MINUTE opt_sub_label TO _SECOND opt_sub_label { $$ = gram_interval_word(13, $2, $5); }
    ;
