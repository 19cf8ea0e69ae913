// udt_test_hooks.h: test-only registration of user-defined type descriptors behind
// get_udt, so that unit tests need no stored CREATE TYPE.
// Design: catalog/stored_code/DESIGN-stored-code.md ("User-defined types").
#pragma once

struct TType;

// Makes get_udt(id) return type (null removes the entry). The caller keeps type alive.
void test_udt_register(int id, TType* type);
// Forgets every registered descriptor.
void test_udt_clear();
