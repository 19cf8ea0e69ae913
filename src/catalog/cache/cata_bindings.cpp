// cata_bindings.cpp: the binding caches of built-in operators, functions and aggregates
// (families OP, MT, AG of the catalog cache), behind types/seams/binding_cache.h. The
// entries live as long as the server and register no listener; the first binding of a
// key wins.
#include <stdio.h>
#include <string.h>

#include <string>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/cata_cache_int.h"
#include "core/containers/list.h"
#include "types/seams/binding_cache.h"
#include "types/value.h"

namespace {

// Parts of a key are joined by \1, which no name holds. Every operator an expression
// binds looks its key up here, so a key of usual length is made on the stack.
class JoinedKey {
public:
    JoinedKey(std::initializer_list<const char*> parts) {
        size_t n = 0;
        for (const char* p : parts) {
            if (n > 0 || !long_.empty()) put("\1", 1, n);
            put(p, p ? strlen(p) : 0, n);
        }
        if (long_.empty()) buf_[n] = 0;
    }
    const char* c_str() const { return long_.empty() ? buf_ : long_.c_str(); }

private:
    void put(const char* p, size_t len, size_t& n) {
        if (len == 0) return;
        if (long_.empty() && n + len < sizeof buf_) {
            memcpy(buf_ + n, p, len);
            n += len;
            return;
        }
        if (long_.empty()) long_.assign(buf_, n);
        long_.append(p, len);
    }
    char buf_[128];
    std::string long_;  // the key when it does not fit buf_
};

// A function key: the name, then each argument type's name and type number (an
// unnamed record or cursor type has no name to tell it apart); object types add their
// id, since two schemas may hold types of one name.
std::string method_key(const char* name, List* arg_types) {
    std::string k = name ? name : "";
    foreach (c, arg_types) {
        auto* t = static_cast<TType*>(lfirst(c));
        k += '\1';
        if (!t) continue;
        if (t->name) k += t->name;
        char id[48];
        snprintf(id, sizeof id, "/%d#%lld", int(t->type_id), static_cast<long long>(t->obj_id));
        k += id;
    }
    return k;
}

// An operand the caller names "" is either missing or of an unnamed type, which the
// name cannot tell apart: such keys are not cached (only scored again).
bool operator_keyable(const char* l, const char* r) { return l && *l && r && *r; }

Operator* get_operator(const char* l, const char* name, const char* r) {
    if (!operator_keyable(l, r)) return nullptr;
    return static_cast<Operator*>(cata_cache_get(CF_OP, 0, 0, JoinedKey({l, name, r}).c_str()));
}
void add_operator(const char* l, const char* name, const char* r, Operator* op) {
    if (op && operator_keyable(l, r)) cata_cache_put(CF_OP, 0, 0, JoinedKey({l, name, r}).c_str(), op);
}
Method* get_method(const char* name, List* arg_types) {
    return static_cast<Method*>(cata_cache_get(CF_MT, 0, 0, method_key(name, arg_types).c_str()));
}
void add_method(const char* name, List* arg_types, Method* m) {
    if (m) cata_cache_put(CF_MT, 0, 0, method_key(name, arg_types).c_str(), m);
}
Aggre* get_aggr(const char* name, const char* type_name) {
    return static_cast<Aggre*>(cata_cache_get(CF_AG, 0, 0, JoinedKey({name, type_name}).c_str()));
}
void add_aggr(const char* name, const char* type_name, Aggre* a) {
    if (a) cata_cache_put(CF_AG, 0, 0, JoinedKey({name, type_name}).c_str(), a);
}

}  // namespace

static const CataCacheOps cata_cache_ops_default = {get_operator, add_operator, get_method,
                                                    add_method,   get_aggr,     add_aggr};
const CataCacheOps* cata_cache_ops = &cata_cache_ops_default;
