// plan_auth.h: the privilege check of an analysed statement before it is planned, and the
// privilege trees (AuthChk, catalog/registry/auth_chk.h) that stored objects collect and evaluate
// when they are used. Every single decision is sys_check_auth's (catalog/security/security.h);
// design: sql/stored/DESIGN-stored.md "Privileges".
#pragma once
#include <stdint.h>

#include "catalog/registry/auth_chk.h"  // the tree itself and its codes

struct Expr;
struct MemCtx;
struct Query;

// Checks that the thread's current user holds every privilege q needs (the tables, views
// and columns it reads or changes, its sub-queries and sub-links); raises ERR_NO_AUTH "权限不够"
// at the first one missing. Called by the planner entry on every statement before it is
// planned, and by CREATE VIEW on the view's query.
void check_access_auth(Query* q);

// The privilege tree of q, allocated from ctx; null when q needs nothing. Alternatives of
// one access (every table of the database, the table or view, its columns) are joined by
// OR, everything else by AND. Raises error 990 for an object of another database that is not
// a system object, ERR_PROC_UNUSABLE for an invalid routine.
AuthChk* collect_access_auth(MemCtx* ctx, Query* q);

// The privilege tree of an expression for `operation` on the columns it names (other
// objects ask for what their use needs: NEXTVAL update, a routine or type its operation),
// allocated from ctx; null when it needs nothing. Raises as collect_access_auth.
AuthChk* collect_expr_auth(MemCtx* ctx, Expr* e, int operation);

// Evaluates a stored tree for user in database db: an AND node fails when its left tree
// fails and otherwise answers its right tree, an OR node succeeds when its left tree
// succeeds and otherwise answers its right tree, a leaf answers sys_check_auth, and a null
// tree succeeds.
bool eval_auth_chk(const AuthChk* tree, int db, int user);
