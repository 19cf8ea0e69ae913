// plan_auth.h: the privilege check of an analysed statement before it is planned, and the
// privilege trees (AuthChk) that stored objects collect and evaluate when they are used.
// Every single decision is sys_check_auth's (catalog/security.h); design: sql/README.md
// "Privileges".
#pragma once
#include <stdint.h>

struct Expr;
struct MemCtx;
struct Query;

// Node codes of an AuthChk that is not a leaf.
constexpr int32_t AUTH_CHK_AND = 57;
constexpr int32_t AUTH_CHK_OR = 58;

// Operation codes of a leaf (those of sys_check_auth).
constexpr int32_t AUTH_OP_SELECT = 0;
constexpr int32_t AUTH_OP_INSERT = 1;
constexpr int32_t AUTH_OP_UPDATE = 2;  // also NEXTVAL of a sequence
constexpr int32_t AUTH_OP_DELETE = 3;

// Object kinds of a leaf.
constexpr int8_t AUTH_KIND_TABLE = 5;
constexpr int8_t AUTH_KIND_COLUMN = 6;
constexpr int8_t AUTH_KIND_ROUTINE = 7;
constexpr int8_t AUTH_KIND_SEQUENCE = 8;
constexpr int8_t AUTH_KIND_VIEW = 9;
constexpr int8_t AUTH_KIND_TYPE = 19;
constexpr int8_t AUTH_KIND_VIEW_COLUMN = 28;

// The object id a column is checked under: table or view id * 1024 + column number.
constexpr int32_t auth_column_id(int32_t object_id, int32_t column) { return object_id * 1024 + column; }

// One node of a privilege tree. A leaf asks for operation `op` on one object; AND (57) and
// OR (58) nodes join two trees. Both shapes share one layout of 24 bytes: two i32 words,
// then four i32 leaf words or two pointers. A null tree needs nothing.
struct AuthChk {
    int32_t op;    // leaf: operation code 0 to 3; else AUTH_CHK_AND or AUTH_CHK_OR
    int32_t zero;  // always 0
    union {
        struct {
            int32_t object_id;  // object id, column id (auth_column_id) or 0 for every table
            int32_t schema_id;  // 0 for column and type leaves
            int32_t owner_id;   // 0 for column and type leaves
            int32_t kind;       // object kind, read as a signed byte
        } leaf;
        struct {
            AuthChk* left;
            AuthChk* right;
        } node;
    };
};
static_assert(sizeof(AuthChk) == 24, "AuthChk is the 24-byte node that stored objects hold");

// Checks that the thread's current user holds every privilege q needs (the tables, views
// and columns it reads or changes, its sub-queries and sub-links); raises 3/168 "权限不够"
// at the first one missing. Called by the planner entry on every statement before it is
// planned, and by CREATE VIEW on the view's query.
void check_access_auth(Query* q);

// The privilege tree of q, allocated from ctx; null when q needs nothing. Alternatives of
// one access (every table of the database, the table or view, its columns) are joined by
// OR, everything else by AND. Raises 3/990 for an object of another database that is not
// a system object, 3/870 for an invalid routine.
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
