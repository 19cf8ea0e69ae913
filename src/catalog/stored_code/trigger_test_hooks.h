// trigger_test_hooks.h: the check of a trigger creator's rights over one privilege tree of
// the body, reachable alone so that a test can give it trees of any shape and length.
// Design: catalog/stored_code/DESIGN-stored-code.md ("Triggers").
#pragma once

struct AuthChk;

// Whether user passes the tree in database db; a refused leaf records 927 with the
// object's kind and name (when it has one) without raising. A null tree needs nothing.
bool check_trig_auth(int user, int db, const AuthChk* tree);
