/* names.y: names and the keyword classes. A keyword class yields the keyword's text; a
 * keyword in none of unreserved_keyword, collabel_keyword and reserved_keyword (and not
 * one of the extra words of ColId and name) can never be a name. */

%type <str> TokenId ColId ColLabel UserId name name_space func_name
%type <str> database_name space_name index_name file_name Sconst
%type <str> unreserved_keyword collabel_keyword reserved_keyword Keywords

%%

TokenId:
      IDENT                         { $$ = $1; }
    | unreserved_keyword            { $$ = $1; }
    ;

ColId:
      TokenId                       { $$ = $1; }
    | LANGUAGE                      { $$ = $1; }
    | SUBTYPE                       { $$ = $1; }
    | TYPE                          { $$ = $1; }
    ;

/* Where a label is wanted (after a dot, after AS, a user name) every keyword class fits. */
ColLabel:
      ColId                         { $$ = $1; }
    | collabel_keyword              { $$ = $1; }
    | reserved_keyword              { $$ = $1; }
    ;

UserId:
      ColLabel                      { $$ = $1; }
    ;

name:
      ColId                         { $$ = $1; }
    | ARRAY | BOTH | CASE | CLUSTER | CONSTRUCTOR | DECLARE | _FALSE | FETCH | FUNCTION
    | GET_FORMAT | LIMIT | MEMBER | IFNULL | INITIALLY | PRAGMA | PRIMARY | PROCEDURE
    | RENAME | STATIC | TIMESTAMPADD | TIMESTAMPDIFF | TRAILING | UNBOUNDED | WHERE
    ;

/* A dotted name is one text; over 384 bytes queues 305 and is still built. */
name_space:
      name                          { $$ = $1; }
    | SELF '.' name                 { $$ = gram_dotted_name("SELF", $3); }
    | name_space '.' name           { $$ = gram_dotted_name($1, $3); }
    ;

func_name:
      name_space                    { $$ = $1; }
    | BETWEEN                       { $$ = (char*)"BETWEEN"; }
    | ILIKE                         { $$ = (char*)"ILIKE"; }
    | _IN                           { $$ = (char*)"IN"; }
    | IS                            { $$ = (char*)"IS"; }
    | ISNULL                        { $$ = (char*)"ISNULL"; }
    | LIKE                          { $$ = (char*)"LIKE"; }
    | NOTNULL                       { $$ = (char*)"NOTNULL"; }
    ;

database_name:  TokenId             { $$ = $1; } ;
space_name:     TokenId             { $$ = $1; } ;
index_name:     TokenId             { $$ = $1; } ;

file_name:
      Sconst                        { $$ = gram_utf8_text(info, $1); }
    ;

/* A string literal (in the character set the lexer converted it to). */
Sconst:
      SCONST                        { $$ = $1; }
    ;

unreserved_keyword:
      _ABSOLUTE | ACCESS | ACTION | ADD | AFTER | AGGREGATE | ARCHIVELOG | ARE | AT
    | AUTHORIZATION | ACCOUNT | AUTO | AUTO_INCREMENT | APPEND | AUDITOR | ALL_ROWS
    | BACKWARD | BEFORE | BACKUP | BADFILE | BLOCK | BLOCKS | BUFFER_POOL | BREAK | BODY
    | BOUND | BUILD | BY | _CALL | _CATCH | CACHE | CATEGORY | CHUNK | COLLECT | COMPUTE
    | CONTAINS | CURSOR_QUOTA | COLLATE | COPY | CORRESPONDING | COMPLETE | CHAIN
    | CHARACTERISTICS | COMMITTED | CONSTRAINTS | CREATEDB | CREATEUSER | CYCLE | COLUMNS
    | CPU_PER_SESSION | CPU_PER_CALL | CONNECT_NODES | CHOOSE | _CONTXT | _DOMAIN_
    | DATABASE | DEFERRED | DELIMITERS | _DAY | _DIR | DO | DRIVEN | DEALLOCATE
    | DETERMINISTIC | DISASSEMBLE | DATAFILE | DBA | DECRYPT | DESCRIBE | DISCORDFILE
    | DELIMITED | DEMAND | DISABLE | EACH | ENCODING | ESCAPE | EXCLUSIVE | EXECUTE | EVERY
    | EXCEPTIONS | EXIST | EXPIRE | EXPORT | ENABLE | ELEMENT | ENCRYPTOR | ENCRYPT
    | EXTEND | EXTERNAL | FORCE | FORWARD | FAILED_LOGIN_ATTEMPTS | FINAL | FLASHBACK
    | FOLLOWING | FORALL | FREELIST | FREELISTS | FILTER | FIRST | FIELDS | FIELD | FAST
    | FOUND | FIRST_ROWS | G | GET | GLOBAL | GROUPING | GOTO | GROUPS | GENERATED
    | HANDLER | HIDE | HINT | HEAP | HASH | HOTSPOT | _HOUR | IDENTIFIED | IMPORT | INDICES
    | INIT | INITIAL | INITRANS | INOUT | INSENSITIVE | INSTANTIABLE | INDICATOR
    | INCREMENT | INHERITS | INSERT | INSTEAD | ISOLATION | INDEX_JOIN | INDEX_ASC
    | INDEX_DESC | INDEX_FSS | IDENTITY | IDENTIFIER | INCLUDE | INDEXTYPE | IO | ISOPEN
    | _IGNORE | JOB | K | KEEP | KEY | KEYSET | LEVEL | LOCATION | LOB | LOGGING | LOGOFF
    | LOGON | LOGFILE | LEVELS | LAST | LENGTH | LESS | LOGIN | LOGOUT | LOCATOR | LABEL
    | LOAD | LIBRARY | LIST | LISTAGG | MATCHED | MAXEXTENTS | MAXTRANS | MINEXTENTS
    | MODIFY | MATCH | MAXVALUE | MINVALUE | MODE | M | MATERIALIZED | MAX_STORE_NUM
    | MAX_CONNECT_TIME | MAX_IDLE_TIME | MEMORY | MERGE | MISSING | MAXSIZE | MOVEMENT
    | _MONTH | _MINUTE | _MICROSECOND | _MAX | NAMES | NO | NOCREATEDB | NOCREATEUSER
    | NOMAXVALUE | NOMINVALUE | NOTHING | NOTIFY | NESTED | NOAUDIT | NOCOMPRESS | NODE
    | NOLOGGING | NOVALIDATE | NOFORCE | NOFOUND | NOTFOUND | NOCACHE | NOORDER | NULLS
    | NOAPPEND | NOINDEX | NAME | NEW | NEXT | NOARCHIVELOG | NATIONAL | NONE | OIDS
    | OPERATOR | OPTION | OWNER | OF | OFFSET | OPEN | ONLY | OBJECT | ONLINE | OFFLINE
    | OIDINDEX | ORGANIZATION | ORDERD | OLD | OVERLAPS | _O_JOIN | _OUTER | PASSWORD
    | PARTIAL | PASSWORD_LIFE_PERIOD | PASSWORD_LOCK_TIME | PCTINCREASE | PCTVERSION
    | PERIOD | PRECISION | PRECEDING | PREPARE | PRIVILEGES | PROCEDURAL | PROTECTED
    | PARTITIONS | PARAMETERS | PACKAGE | PCTFREE | PCTUSED | PRIORITY | PROFILE | PUBLIC
    | PREBUILT | PRIVATE_SGA | PRESERVE | _QUARTER | QUERY | QUOTA | REINDEX | _RELATIVE
    | REVOKE | ROW | RULE | READS | RANGE | RECYCLE | RESTORE | RESULT_CACHE | ROWTYPE
    | RECORD | RECOMPILE | REPLICATION | RESTART | READ | ROLE | ROWCOUNT
    | READS_PER_SESSION | READS_PER_CALL | ROWS | REF | REPLACE | REFERENCING | RESOURCE
    | REBUILD | RECORDS | REOPEN | RESULT | REFRESH | REDUCED | REWRITE | RUN | _REPEATABLE
    | _ROWID | SCHEMA | SESSION | SEQUENCE | SERIALIZABLE | SHARE | STATEMENT | SAVEPOINT
    | SCROLL | SNAPSHOT | STATISTICS | STORE | SUCCESSFUL | SYNONYM | SHOW | _SECOND
    | SEGMENT | SETS | STEP | STREAM | SIBLINGS | SLOW | SESSION_PER_USER | STORE_NODES
    | STANDBY | SSO | STOP | SPATIAL | SPLIT | SYSARGS | SYSTEM | STORAGE | SUBPARTITIONS
    | _SIZE_ | TEMP | TEMPLATE | TEMPORARY | TRUSTED | TOTAL_RESOURCE_LIMIT
    | TEMPSPACE_QUOTA | TABLESPACE | THROW | TRUNCATE | TRACE | TRIM | THAN | TERMINATED
    | _TRY | UNTIL | UNPROTECTED | UNLIMITED | UNIFORM | UNDO | UNLISTEN | UNLOCK
    | USE_HASH | VALID | VALIDATE | VARRAY | VALUE | VERSION | VOCABLE | _WEEK | WHENEVER
    | WRITE | XML | _YEAR | ZONE
    ;

collabel_keyword:
      _ABORT | CAST | CHARACTER | COALESCE | CONSTRAINT | CROSS | CURRENT | COMMENT | CUBE
    | DEFERRABLE | _END | EXCEPT | EXPLAIN | MINUS | FOREIGN | FINALLY | ILIKE | _INNER
    | ISNULL | JOIN | LEADING | LEFT | LISTEN | LOCAL | LEAST | NATURAL | NCHAR | NOTNULL
    | NULLIF | NOWAIT | NOCYCLE | OFF | REFERENCES | RIGHT | ROLLUP | SETOF | SOME
    | SHUTDOWN | SELF | TRANSACTION | TRAN | TOP | _TRUE | USING | VACUUM | WHEN | GREATEST
    | WAIT | WORK | PRIOR
    ;

reserved_keyword:
      ALL | ALTER | ANALYZE | AND | ANY | ARRAY | AUTHID | AS | _ASC | BETWEEN | BINARY
    | BIT | BOTH | CASE | CHECK | CLUSTER | CONNECT | COLUMN | CONSTANT | CONSTRUCTOR
    | COMPRESS | CREATE | _DATE | DATETIME | DECLARE | _DECIMAL | DEFAULT | _DELETE | DEC
    | DESC | DISTINCT | DROP | _DOUBLE | ELSE | EXISTS | _FALSE | FETCH | _FLOAT | FOR
    | FROM | FUNCTION | GET_FORMAT | GRANT | _GROUP | HAVING | _IN | IFNULL | INDEX
    | INITIALLY | INTERSECT | INTO | IMMEDIATE | IS | LINK | LIMIT | LIKE | _LOCK | NOT
    | _NULL | _NUMERIC | NUMBER | NVARCHAR | NVARCHAR2 | MEMBER | ON | OR | ORDER | _OUT
    | PRAGMA | PRIMARY | PROCEDURE | _RAW_ | RENAME | SELECT | SEPARATOR | SET | STATIC
    | TABLE | THEN | TO | TRAILING | TRIGGER | TIME | TIMESTAMP | TIMESTAMPADD
    | TIMESTAMPDIFF | UNBOUNDED | UNION | UNIQUE | UPDATE | VALUES | VARCHAR | VARCHAR2
    | VERBOSE | VIEW | WHERE
    ;

/* The words of a full-text search pattern. */
Keywords:
      unreserved_keyword            { $$ = $1; }
    | collabel_keyword              { $$ = $1; }
    | reserved_keyword              { $$ = $1; }
    | _BEGIN | _HINT_TEXT | ABOVE | AOVERLAPS | ASSIGN | AUDIT | BCONTAINS | BINTERSECTS
    | BITCONST | BOVERLAPS | BULK | BWITHIN | CASCADE | CHECKPOINT | CLOSE | COMMIT
    | CONTINUE | CROSSES | CURSOR | DECODE | DISJOINT | ELSIF | ENDCASE | ENDFOR | ENDIF
    | ENDLOOP | EQUALS | EXCEPTION | EXIT | EXTRACT | FULL | IF | INTERSECTS | INTERVAL
    | LEAVE | LEFTOF | LEXER | LOOP | LOVERLAPS | MAXVALUES | NEWLINE | NOPARALLEL | NVL
    | NVL2 | OTHERVALUES | OVER | PARALLEL | PARTITION | POLICY | RAISE | RESTRICT | RETURN
    | RETURNING | REVERSE | RIGHTOF | ROLLBACK | ROVERLAPS | SCONST | START | SUBPARTITION
    | TOUCHES | UNDER | UNIONJOIN | UOVERLAPS | USE | USER | VARYING | WHILE | WITH
    | WITHIN | WITHOUT
    ;
