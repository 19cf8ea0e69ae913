// security_test_hooks.h: test-only grants, put straight into the auth cache with the
// privilege bits the operation is checked with, so that unit tests need no SYS_ACLS rows.
// Design: catalog/security/DESIGN-security.md ("Privilege check and login").
#pragma once

// Grants user the operation in database db: on one object (object id and its kind; a
// column is table or view id * 1024 + column with kind 6 or 28), on every object of a
// kind (object 0), or on every object of the database (object 0, kind 0). The bits are
// the object's bit of the operation for an object, its database bit for object 0; an
// operation that no bit grants grants nothing.
void test_auth_grant(int db, int user, int object_id, int kind, int operation);
// Takes back every grant made through test_auth_grant.
void test_auth_clear();
