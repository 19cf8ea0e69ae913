// catalog_lookups.h: the catalog lookups that the system-information routines call by
// name: the database descriptor (DBInfo), schema and user names, the privilege tests, role
// membership and the nodes' folders. Reached through cata_lookup_ops, which the catalog
// defines and tests may point at a stand-in catalog. Design: types/seams/README.md.
#pragma once
#include <stdint.h>

struct CharSet;

// A database's registry row as cached.
struct DBInfo {
    int32_t db_id;
    char* name;  // UTF-8
    int32_t owner_id;
    CharSet* charset;
    char* charset_name;
    char* time_zone;
    uint8_t online;
    uint8_t open;
    uint8_t reg_modify;
    int32_t encryptor_id;
};

struct CataLookupOps {
    // Fills info (texts in the catalog's memory); false when there is no such database.
    bool (*get_db_info)(int database, DBInfo& info);
    // The schema's name (a copy in curr_mem()), null when none.
    char* (*get_schema_name)(int database, int schema);
    // The user's name (a copy in curr_mem()), null when absent.
    char* (*get_user_name)(int database, int user);
    // Clears from *mask the privilege bits the user holds on the object (object 0 of
    // type 0: the database); true when no requested bit is left.
    bool (*check_auth)(int database, int user, int object, signed char type, long long* mask);
    // The node's installation folder / its parent (copies in curr_mem()); raise 1125
    // when the node is not up.
    char* (*cata_install_dir)(unsigned short node);
    char* (*cata_work_dir)(unsigned short node);
    // The privilege test of one operation (type read as a signed byte), the test for any
    // privilege on the object, and direct membership of member in role.
    bool (*sys_check_auth)(int database, int user, int object, int schema, int owner, signed char type, int op);
    bool (*sys_check_any_auth)(int database, int user, int object, int schema, int owner, signed char type);
    bool (*is_role_member)(int database, int role, int member);
};
// Defined by the catalog (catalog/cata_lookup_defaults.cpp); the cluster layer puts its own
// node folders in at start (cluster/stores/node_dirs.cpp).
extern const CataLookupOps* cata_lookup_ops;
extern const CataLookupOps cata_lookup_ops_default;

inline bool get_db_info(int database, DBInfo& info) { return cata_lookup_ops->get_db_info(database, info); }
inline char* get_schema_name(int database, int schema) { return cata_lookup_ops->get_schema_name(database, schema); }
inline char* get_user_name(int database, int user) { return cata_lookup_ops->get_user_name(database, user); }
inline bool check_auth(int database, int user, int object, signed char type, long long* mask) {
    return cata_lookup_ops->check_auth(database, user, object, type, mask);
}
// The database's administrator: the built-in SYSDBA (user 1), or a user holding every
// database-administration bit (0x7FFFFF) at database level, directly or through roles.
inline bool is_db_admin(int database, int user) {
    if (user == 1) return true;
    long long mask = 0x7FFFFF;
    return check_auth(database, user, 0, 0, &mask);
}
inline char* cata_install_dir(unsigned short node) { return cata_lookup_ops->cata_install_dir(node); }
inline char* cata_work_dir(unsigned short node) { return cata_lookup_ops->cata_work_dir(node); }
