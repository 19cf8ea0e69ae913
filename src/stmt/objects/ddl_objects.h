// ddl_objects.h: the statements of schema objects other than tables: views and their
// recompilation, procedures and functions, packages, object types, triggers, domains and
// sequences. Each handler runs in the DDL frame. Design: stmt/DESIGN-objects.md.
#pragma once

struct List;
struct Node;
struct Relation;
struct SeqProp;

// The handlers, registered with the dispatcher by init_ddl_handlers (stmt/stmt_init.h).
void ddl_cre_view(Node* stmt);        // ViewStmt (CREATE [OR REPLACE] [FORCE] VIEW)
void ddl_recompile(Node* stmt);       // RecompileStmt (ALTER ... RECOMPILE)
// CreProcedureStmt (CREATE [OR REPLACE] [FORCE] PROCEDURE/FUNCTION) and the maintenance
// mode the routine catalog asks about before a system routine is dropped.
void init_proc_ddl();
void init_pack_ddl();  // CREATE [OR REPLACE] PACKAGE and PACKAGE BODY
void init_udt_ddl();   // CREATE [OR REPLACE] TYPE and TYPE BODY
void init_trig_ddl();  // CREATE TRIGGER
void ddl_create_domain(Node* stmt);   // CreateDomainStmt
void ddl_alter_domain(Node* stmt);    // AlterDomainStmt
void ddl_drop_domain(Node* stmt);     // DropDomainStmt (CASCADE refuses a used domain as RESTRICT does)
void ddl_cre_sequence(Node* stmt);    // CreateSeqStmt
void ddl_alt_sequence(Node* stmt);    // AlterSeqStmt

// Sorts the option list (SeqOption) of CREATE and ALTER SEQUENCE into a zeroed prop:
// a group given twice is ERR_SEQ_7017 ("INCREMENT BY", "START WITH"), a group given twice or
// with its opposite ERR_SEQ_7016 ("MAXVALUE/NOMAXVALUE" and the like). Kinds 0 and above 12
// are skipped.
void seq_split_option(List* options, SeqProp* prop);

// One relation of a view's analysed query: a table or view of another database that is
// not a system object raises ERR_VIEW_OTHER_DATABASE naming it "schema.name"; joins and set operations are
// examined on both sides, sub-queries (a view's included) relation by relation.
void check_view_member(int database, Relation* rel);
