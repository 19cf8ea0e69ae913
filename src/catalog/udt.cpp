// udt.cpp: the user-defined type lookup (udt_lookup_ops) until the schema-object
// catalog exists: no user-defined type can be created yet, so only descriptors a test
// registered are known; everything else is null (unknown). Design: catalog/README.md
// (user-defined types).
#include <pthread.h>

#include <map>

#include "catalog/udt_test_hooks.h"
#include "types/seams/udt_lookup.h"

namespace {
pthread_mutex_t udt_lock = PTHREAD_MUTEX_INITIALIZER;
std::map<int, TType*>& udt_map() {
    static std::map<int, TType*> m;
    return m;
}

// interim: the schema-object catalog (CREATE TYPE and its cache) is not built yet
TType* registered_udt(int id) {
    pthread_mutex_lock(&udt_lock);
    auto& m = udt_map();
    auto it = m.find(id);
    TType* t = it == m.end() ? nullptr : it->second;
    pthread_mutex_unlock(&udt_lock);
    return t;
}
}  // namespace

const UdtLookupOps udt_lookup_ops_default = {registered_udt};
const UdtLookupOps* udt_lookup_ops = &udt_lookup_ops_default;

void test_udt_register(int id, TType* type) {
    pthread_mutex_lock(&udt_lock);
    if (type) udt_map()[id] = type;
    else udt_map().erase(id);
    pthread_mutex_unlock(&udt_lock);
}

void test_udt_clear() {
    pthread_mutex_lock(&udt_lock);
    udt_map().clear();
    pthread_mutex_unlock(&udt_lock);
}
