// security_test_hooks.h: test-only grants behind sys_check_auth, while the security
// catalog that will hold the real privileges is not built.
// Design: catalog/README.md (security.h).
#pragma once

// Grants user the operation in database db: on one object (object id and its kind; a
// column is table or view id * 1024 + column with kind 6 or 28), on every object of a
// kind (object 0), or on every object of the database (object 0, kind 0).
void test_auth_grant(int db, int user, int object_id, int kind, int operation);
// Forgets every grant.
void test_auth_clear();
