// udt_test_hooks.h: test-only registration of user-defined type descriptors behind
// get_udt, while the schema-object catalog that will hold them is not built.
// Design: catalog/README.md (user-defined types).
#pragma once

struct TType;

// Makes get_udt(id) return type (null removes the entry). The caller keeps type alive.
void test_udt_register(int id, TType* type);
// Forgets every registered descriptor.
void test_udt_clear();
