/* head.y: declarations of the SQL grammar: parser options, value and location types,
 * every terminal in its fixed order, precedence. The grammar is this file followed by the
 * rule fragments of this folder (gram/CMakeLists order); the assembled file goes to Bison.
 * CAUTION: the order of the %token lines is the symbol order that syntax messages list
 * expected tokens in, and it fixes the token codes 258..855; never reorder, only append
 * after '@'. Design: sql/README.md ("Parser"). */

%define api.pure full
%define api.prefix {psql_yy}
%define parse.error verbose
%locations
%parse-param {List** result} {LexInfo* info}
%lex-param {LexInfo* info}
/* Shift/reduce conflicts of the grammar as reviewed; Bison fails the build on any other
 * count and on any reduce/reduce conflict. */
%expect 0

%code requires {
#include "sql/parser/lexer.h"
#define PSQL_YYLTYPE_IS_DECLARED 1
#define PSQL_YYLTYPE_IS_TRIVIAL 1
}

%code top {
/* The first 200 levels need no heap; a stack of 10,000 entries cannot grow. */
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000
/* The parser's heap blocks (grown stack, long message) are tracked in LexInfo so that a
 * lexical error raised through the parser frees them too. */
#define YYMALLOC(n) gram_block_alloc(info, (n))
#define YYFREE(p) gram_block_free(info, (p))
/* The generated parse function; psql_yyparse (tail.y) wraps it. */
#define psql_yyparse psql_yyparse_tables
}

%code {
#include <string.h>
#include <strings.h>
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "nodes/tree_depth.h"
#include "sql/parser/gram_support.h"
#include "sql/parser/parser.h"

/* Default location: first symbol's start to last symbol's end; an empty rule sits at the
 * end of the symbol below it. */
#define YYLLOC_DEFAULT(Cur, Rhs, N)                                      \
    do {                                                                 \
        if (N) {                                                         \
            (Cur).start_off = YYRHSLOC(Rhs, 1).start_off;                \
            (Cur).start_pos = YYRHSLOC(Rhs, 1).start_pos;                \
            (Cur).end_off = YYRHSLOC(Rhs, N).end_off;                    \
            (Cur).end_pos = YYRHSLOC(Rhs, N).end_pos;                    \
        } else {                                                         \
            (Cur).start_off = (Cur).end_off = YYRHSLOC(Rhs, 0).end_off;  \
            (Cur).start_pos = (Cur).end_pos = YYRHSLOC(Rhs, 0).end_pos;  \
        }                                                                \
    } while (0)

static int psql_yylex(PSQL_YYSTYPE* value, PSQL_YYLTYPE* loc, LexInfo* info) {
    return gram_next_token(value, loc, info);
}
static void psql_yyerror(PSQL_YYLTYPE* loc, List** result, LexInfo* info, const char* msg) {
    base_yyerror(info, msg);
}
}

/* One 8-byte cell: an integer, a text, a node or a list (lexer.h). */
%define api.value.type {union PSQL_YYSTYPE}

/* Named tokens, codes 258 to 853 in this order. Keyword tokens carry their text. */
%token <str> PROFILE SESSION_PER_USER CPU_PER_SESSION CPU_PER_CALL MAX_CONNECT_TIME
%token <str> MAX_IDLE_TIME READS_PER_SESSION READS_PER_CALL TOTAL_RESOURCE_LIMIT PRIVATE_SGA
%token <str> MAX_STORE_NUM CONNECT_NODES STORE_NODES TEMPSPACE_QUOTA CURSOR_QUOTA
%token <str> FAILED_LOGIN_ATTEMPTS PASSWORD_LIFE_PERIOD PASSWORD_LOCK_TIME NOMINVALUE
%token <str> NOMAXVALUE _ABSOLUTE ACTION ADD ALL ALTER AND ANY AS _ASC AT _BEGIN BETWEEN
%token <str> BOTH BY MODIFY ROLLUP CUBE GROUPING SETS CASCADE CASE CAST CHARACTER CHECK
%token <str> CLOSE COALESCE COLLATE COLUMN COLUMNS COMMIT CONSTRAINT CONSTRAINTS CREATE
%token <str> CROSS CURSOR _DAY DEC _DECIMAL DECLARE DEFAULT _DELETE DESC DISTINCT _DOUBLE
%token <str> DROP ELSE _END ESCAPE EXCEPT EXECUTE _CALL EXISTS _FALSE FETCH _FLOAT FOR
%token <str> FOREIGN FROM FULL MINUS GLOBAL GRANT _GROUP HAVING _HOUR CORRESPONDING _IN
%token <str> _INNER INSENSITIVE INSERT INTERSECT INTO IS ISOLATION JOIN KEY LANGUAGE LEADING
%token <str> LEFT LEVEL LIKE LOCAL MATCH _MINUTE _MONTH NAMES NATIONAL NATURAL NCHAR NEXT NO
%token <str> NOT NULLIF _NULL _NUMERIC NUMBER OF ON ONLY OPTION OR ORDER _OUTER OVERLAPS
%token <str> PARTIAL PRECISION PRIMARY PRIOR PRIVILEGES PROCEDURE PUBLIC READ WRITE
%token <str> REFERENCES _RELATIVE REVOKE RIGHT ROLLBACK SCHEMA SCROLL _SECOND SELECT SESSION
%token <str> SET SOME TABLE TEMPORARY THEN _DATE DATETIME INTERVAL TIME TIMESTAMP TO
%token <str> TRAILING TRANSACTION TRAN TRIM _TRUE UNION UNIQUE UPDATE USER USING VALUES
%token <str> VARYING VIEW FINALLY WHEN WHERE WITH WORK _YEAR ZONE REF DECODE DBA SSO AUDITOR
%token <str> RESOURCE ENCRYPT ENCRYPTOR IDENTIFIED DECRYPT ACCOUNT UNLOCK EXPIRE ROLE RECORD
%token <str> _REPEATABLE AUTO SAVEPOINT CURRENT NODE ONLINE OFFLINE SPATIAL BOUND EXPORT
%token <str> IMPORT APPEND VOCABLE _TRY _CATCH WHILE _O_JOIN OPEN INDICES TOP _DOMAIN_
%token <str> EXTERNAL BADFILE DISCORDFILE MISSING ARE RECORDS FIELDS FIELD NEWLINE DELIMITED
%token <str> TERMINATED MATERIALIZED _ROWID BUILD PREBUILT REDUCED REWRITE DEMAND QUERY
%token <str> MAXVALUES OTHERVALUES SLOW FOUND NOFOUND NOTFOUND ISOPEN ROWCOUNT NULLS EXTRACT
%token <str> FLASHBACK LOGON LOGOFF CHAIN CHARACTERISTICS DEFERRABLE DEFERRED IMMEDIATE
%token <str> INITIALLY INOUT OFF _OUT RESTRICT TRIGGER WITHOUT FILTER LEXER FIRST LAST
%token <str> COMMITTED SERIALIZABLE _ABORT ACCESS AFTER AGGREGATE ANALYZE BACKWARD BEFORE
%token <str> BINARY BIT CHECKPOINT CLUSTER COMMENT COPY CREATEDB CREATEUSER CYCLE DATABASE
%token <str> DELIMITERS DO EACH ENCODING EXCLUSIVE EXPLAIN EXTEND FORCE NOFORCE FORWARD
%token <str> FUNCTION HANDLER ILIKE INCREMENT INDEX INHERITS INSTEAD ISNULL LIMIT LISTEN
%token <str> PRIORITY LOAD LOCATION _LOCK _MAX MAXVALUE MINVALUE MODE NOCREATEDB
%token <str> NOCREATEUSER NONE NOTHING NOTIFY NOTNULL OFFSET OIDS OPERATOR OWNER PASSWORD
%token <str> PROCEDURAL REINDEX RENAME ROW RULE SEQUENCE SETOF SHARE SHOW START STATEMENT
%token <str> TEMP TEMPLATE TRUNCATE TRUSTED UNLISTEN UNTIL VACUUM VALID VERBOSE VERSION INIT
%token <str> BLOCK K M G _SIZE_ TABLESPACE LOGIN LOGOUT CONSTANT REBUILD MERGE SPLIT
%token <str> IDENTITY RECOMPILE IDENT FCONST SCONST BITCONST AUTHORIZATION DATAFILE
%token <str> ARCHIVELOG NOARCHIVELOG STANDBY PROTECTED UNPROTECTED LOGFILE MAXSIZE UNLIMITED
%token <str> UNIFORM UNDO BLOCKS MATCHED WITHIN CONTAINS EQUALS DISJOINT TOUCHES CROSSES
%token <str> INTERSECTS BCONTAINS BWITHIN BINTERSECTS ABOVE UNDER LEFTOF RIGHTOF LOVERLAPS
%token <str> ROVERLAPS AOVERLAPS BOVERLAPS UOVERLAPS LEVELS OBJECT IDENTIFIER SYSTEM
%token <str> GENERATED OIDINDEX ROWS PRESERVE ORGANIZATION HEAP ELEMENT TYPE NESTED STORE
%token <str> RETURN LOCATOR VALUE VARRAY ARRAY LOB ENABLE STORAGE DISABLE CACHE NOCACHE
%token <str> READS LOGGING NOLOGGING XML MOVEMENT PCTFREE PCTUSED PARTITION RANGE LESS THAN
%token <str> LIST LISTAGG SUBPARTITION HASH SUBPARTITIONS PARTITIONS NOPARALLEL PARALLEL
%token <str> VALIDATE NOVALIDATE EXCEPTIONS KEEP _DIR THROW KEYSET DRIVEN PACKAGE REPLACE
%token <str> EXCEPTION LOOP GOTO EXIT CONTINUE REVERSE IF ELSIF MEMBER BODY BACKUP RESTORE
%token <str> CONNECT SNAPSHOT EVERY LINK SYNONYM REFRESH INCLUDE TRACE STEP BREAK RUN STOP
%token <str> GET REPLICATION PERIOD HOTSPOT FAST COMPLETE RAISE ENDIF ENDFOR ENDLOOP ENDCASE
%token <str> JOB SEGMENT TWO_DOT CATEGORY POLICY LABEL HIDE AUDIT NOAUDIT WHENEVER
%token <str> SUCCESSFUL USE SHUTDOWN RESTART PREPARE LEAVE ASSIGN ROWTYPE DEALLOCATE NVL
%token <str> NVL2 CHUNK MINEXTENTS MAXEXTENTS PCTINCREASE FREELISTS FREELIST GROUPS
%token <str> BUFFER_POOL RECYCLE PCTVERSION INITIAL NOCOMPRESS COMPRESS INITRANS MAXTRANS
%token <str> VARCHAR NVARCHAR VARCHAR2 NVARCHAR2 COMPUTE STATISTICS SUBTYPE CONSTRUCTOR
%token <str> STATIC FINAL INSTANTIABLE AUTHID SELF RESULT DETERMINISTIC BULK COLLECT FORALL
%token <str> _RAW_ INDEXTYPE PRAGMA NAME PARAMETERS LIBRARY _CONTXT INDICATOR LENGTH
%token <str> RETURNING NOORDER NOCYCLE REFERENCING NEW OLD LEAST GREATEST WAIT NOWAIT
%token <str> DESCRIBE STREAM QUOTA IO MEMORY DISASSEMBLE OVER PRECEDING FOLLOWING UNBOUNDED
%token <str> SIBLINGS EXIST EXCEPTION_INIT UNIONJOIN Op LE GE NE HINT _HINT_TEXT ALL_ROWS
%token <str> FIRST_ROWS NOINDEX CHOOSE RESULT_CACHE INDEX_JOIN INDEX_ASC INDEX_DESC
%token <str> INDEX_FSS USE_HASH NOAPPEND ORDERD _IGNORE SYSARGS AUTO_INCREMENT
%token <ival> ICONST
%token <str> TIMESTAMPADD TIMESTAMPDIFF _WEEK _QUARTER _MICROSECOND SEPARATOR GET_FORMAT
%token <str> IFNULL REOPEN

/* One-character tokens and the two precedence names, in symbol order. */
%token '=' '<' '>' '+' '-' '*' '/' '%' '~'
%token UMINUS
%token '.' '[' ']' '(' ')'
%token TYPECAST
%token '^' '&' ',' '|' ';' ':' '?' '@'

/* Parse modes: the first token of a parse that reads one construct alone instead of a
 * statement list (a type name, a name). Only the driver makes them (codes 856 on, in this
 * order: ParseMode of parser.h); the lexer never returns these codes. */
%token MODE_TYPE_NAME MODE_TYPE_NAME1 MODE_NAME MODE_FUNC_NAME
%token MODE_COLID MODE_COLLABEL MODE_USERID MODE_TOKENID
%token MODE_DATABASE_NAME MODE_SPACE_NAME MODE_INDEX_NAME
%token MODE_FILE_NAME MODE_CHARSET MODE_COLLATE MODE_KEYWORD

/* Precedence, lowest first; all left-associative. Each family orders the operators of
 * one nonterminal and a token keeps one level everywhere. */
%left UNION EXCEPT MINUS
%left INTERSECT
%left OR
%left AND
%left NOT
%left '+' '-'
%left Op
%left '*' '/'
%left AT
%left '^' '|' '&' ','
/* The shifts the grammar needs, each a rule marked with one of the LOWER_THAN_ names
 * (or a keyword of the first line) against a token of the second line, so that no
 * conflict is left to Bison's defaults and %expect stays 0:
 * - a parenthesised sub-select followed by ')' belongs to an enclosing parenthesised
 *   select before it becomes a scalar sub-query (c_expr: select_with_parens);
 * - INTO table followed by '(' in a multi-table INSERT branch begins a column list;
 * - CONTAINS or OVERLAPS followed by '(' begins the call form, not a name;
 * - a time or timestamp type followed by WITH takes WITH TIME ZONE;
 * - a string literal followed by another continues the concatenated literal;
 * - an ORDER BY item followed by USING takes USING as its operator clause (so in
 *   OPEN c FOR SELECT ... ORDER BY x USING ..., USING belongs to the sort item). */
%nonassoc LOWER_THAN_PAREN LOWER_THAN_WITH LOWER_THAN_SCONST CONTAINS OVERLAPS LOWER_THAN_USING
%nonassoc ')' '(' WITH SCONST USING
/* Joins associate to the left: a join keyword ends a complete join. */
%left CROSS JOIN NATURAL UNIONJOIN LEFT RIGHT FULL _INNER
