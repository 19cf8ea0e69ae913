// labels.h: label security: the policies of a database with their levels and categories
// (SYS_POLICIES, SYS_LEVELS, SYS_CATEGORIES), the labels of users (SYS_USERS.OLS_*) and
// the label columns of tables (SYS_TABLES.OLS_*). A label is one 64-bit word: the level
// number in bits 48 to 63, one bit per category id in bits 0 to 47. Nothing of the
// policies is cached: every lookup reads the rows in the caller's transaction. Errors are
// level 3. Design: catalog/policies/DESIGN-audit-policies.md ("Label security").
#pragma once
#include <stdint.h>

// get_policy_id and str_to_label are the seam's (one definition for every floor); the
// catalog's label_sec_ops behind them is the one this file describes.
#include "types/seams/label_security.h"

struct List;

constexpr int LABEL_LEVEL_MAX = 30000;  // level numbers run from 0 to it
constexpr int LABEL_CATEGORY_MAX = 47;  // category ids run from 0 to it
constexpr uint64_t LABEL_CATEGORY_BITS = 0xFFFFFFFFFFFFull;

// --- lookups by name (names compare as the catalog scan compares VARCHAR keys)
// get_policy_id(db, name): POLICY_ID, 0 when there is none.
int get_level_id(int db, int policy_id, const char* name);  // LID, -1 when none
int get_cate_id(int db, int policy_id, const char* name);   // CID, -1 when none
// True while a SYS_USERS or SYS_TABLES row of the database holds the policy id.
bool policy_in_use(int db, int policy_id);

// --- policies, levels and categories; every check comes before the first change
void create_policy(int db, const char* name);                            // 296
void rename_policy(int db, const char* old_name, const char* new_name);  // 296, 297
// The policy right of the current user (168, before the name is looked up), 297, 302;
// the levels and categories go with the row, and the drop is sent to the modify log.
void drop_policy(int db, const char* name);
void add_policy_level(int db, const char* policy, const char* level, int number);           // 297, 298, 863
void rename_level(int db, const char* policy, const char* old_name, const char* new_name);  // 297, 298, 299
void drop_policy_level(int db, const char* policy, const char* level);                      // 297, 302, 299
// The lowest free id 0..47 (306 when none is free); 297, 300.
void add_policy_category(int db, const char* policy, const char* category);
void rename_category(int db, const char* policy, const char* old_name, const char* new_name);  // 297, 300, 301
void drop_policy_category(int db, const char* policy, const char* category);                   // 297, 314, 301

// --- labels
// str_to_label(db, policy id, text): the label of a text "level:cat,cat" under the
// policy: no ':' names categories only, a trailing ',' is ignored; an unknown level
// raises 299, an unknown category 301 (the last written is looked up first). The text is
// split in place.
// A's level is at least B's and A holds every category of B.
inline bool label_dominates(uint64_t a, uint64_t b) {
    return (a >> 48) >= (b >> 48) && (b & LABEL_CATEGORY_BITS & ~a) == 0;
}

// --- users. Both change this node's cached user and sessions at once and tell the other
// nodes (notices 47, 48); a rollback of the statement puts the cache and the sessions
// back. A level or category list the statement leaves out keeps its stored value.
// 158 (no such user, or one barred from login), 297, 299 (level), 351 (category).
void set_user_policy(int db, const char* user, const char* policy, const char* level, List* categories);
// 158, 297, 1156 (the user does not hold that policy).
void drop_user_policy(int db, const char* user, const char* policy);
// A label notice, on the node that made the change and on every node that receives it:
// 47 sets the cached user's policy and label and its sessions' label word, 48 clears them.
void on_policy_notify(int action, int db, int user, int policy, int64_t label);

// --- tables (by name in the current schema; 191, 402, 403, 410 for a table whose rows
// cannot be labelled). add_tab_policy gives the table a new last BIGINT label column
// (replacing the label column of an earlier policy) and rebuilds its stores: 297, 1157
// (already under a policy), 221 (the column name is taken), 299/301 (default label).
void add_tab_policy(int db, const char* table, const char* column, const char* policy, bool hide,
                    const char* default_label);
// The table leaves the policy; its label column stays, hidden and no longer compared (304).
void del_tab_policy(int db, const char* table, const char* policy);
// Hides or shows the label column (304 when the table is not under that policy).
void alter_tab_policy(int db, const char* table, const char* policy, bool hide);
