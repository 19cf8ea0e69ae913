// udt.cpp: the user-defined type lookup (udt_lookup_ops) until the schema-object
// catalog exists: no user-defined type can be created yet, so only descriptors a test
// registered are known; everything else is null (unknown). Design: catalog/README.md
// (user-defined types).
#include <pthread.h>

#include <map>

#include "catalog/udt_test_hooks.h"
#include "core/mutex_guard.h"
#include "types/seams/udt_lookup.h"

namespace {
pthread_mutex_t udt_lock = PTHREAD_MUTEX_INITIALIZER;
std::map<int, TType*>& udt_map() {
    static std::map<int, TType*> m;
    return m;
}

// interim: the schema-object catalog (CREATE TYPE and its cache) is not built yet
TType* registered_udt(int id) {
    MutexGuard guard(&udt_lock);
    auto& m = udt_map();
    auto it = m.find(id);
    return it == m.end() ? nullptr : it->second;
}
}  // namespace

const UdtLookupOps udt_lookup_ops_default = {registered_udt};
const UdtLookupOps* udt_lookup_ops = &udt_lookup_ops_default;

void test_udt_register(int id, TType* type) {
    MutexGuard guard(&udt_lock);
    if (type) udt_map()[id] = type;
    else udt_map().erase(id);
}

void test_udt_clear() {
    MutexGuard guard(&udt_lock);
    udt_map().clear();
}
