// cata_fixture.h: CataTest: a temporary instance (redo log, transactions, undo, data and
// system spaces, global stores of a single node) with the executor's readers installed
// and the system database made, as a first start makes it; helpers that insert rows and
// run scans.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "catalog/security/auth_cache.h"
#include "catalog/cache/cata_cache_test_hooks.h"
#include "catalog/catalog_init.h"
#include "catalog/systables/cata_read.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/stored_code/view.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/settings.h"
#include "core/base/utils.h"
#include "exec/init/exec_init.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/space/space_boot.h"
#include "storage/storage_init.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "storage/heap_fixture.h"
#include "types/registry_setup.h"

struct CataTest : HeapTest {
    CluNode saved_node{};
    bool saved_caps = false, saved_name_idx = false;
    int saved_retry = 0;

    void start() override {
        HeapTest::start();
        cata_cache_test_reset();  // nothing cached from an instance of an earlier test
        init_auth_mgr(32, 32, 32, 32);  // nor users, roles or privileges
        ensure_type_registry();
        saved_node = clu_nodes[1];
        saved_caps = g_cata_caps;
        saved_name_idx = g_enable_sys_name_idx;
        saved_retry = cscan_retry_ms;
        clu_nodes[1].bits = NODE_STORE_SERVER | NODE_STORAGE;
        clu_nodes[1].state = NODE_STATE_ALIVE;
        gstore_clu_ops = &gstore_clu_ops_default;
        create_gsys_spaces();
        init_gstore_mgr();
        init_tmp_gstore_mgr();
        sys_init_gstores();
        init_exec_seams();
        for (Table*& t : sys_tables) t = nullptr;
        for (Table*& t : sys_vtables) t = nullptr;
        // The system views compile through the analysis, which these tests do not
        // install: unless a test installed a compiler first, they are cached uncompiled.
        const bool no_compiler = view_compile_ops == &view_compile_ops_default;
        if (no_compiler) view_compile_ops = &uncompiled_views;
        init_system_database();
        if (no_compiler) view_compile_ops = &view_compile_ops_default;
    }
    void TearDown() override {
        for (Table*& t : sys_tables) t = nullptr;
        for (Table*& t : sys_vtables) t = nullptr;
        cata_read_ops = &cata_read_ops_default;
        g_cata_caps = saved_caps;
        g_enable_sys_name_idx = saved_name_idx;
        cscan_retry_ms = saved_retry;
        clu_nodes[1] = saved_node;
        HeapTest::TearDown();
    }
    static void leave_uncompiled(View*, const char*) {}
    static void no_recompile(int, int, int, const char*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
    static constexpr ViewCompileOps uncompiled_views = {leave_uncompiled, no_recompile};
    static Table* tab(int pos) { return sys_tables[pos]; }
    // The number of the error f raised (its level into *level), 0 when it raised none.
    static int raised(const std::function<void()>& f, int* level = nullptr) {
        try {
            f();
        } catch (const OMEx& e) {
            if (level) *level = e.level;
            return e.number;
        }
        return 0;
    }
    static OMVar i4(int v) {
        OMVar k{};
        var_set_fixed(&k, 4);
        k.val.i4 = v;
        return k;
    }
    static OMVar text(const char* s) {
        OMVar k{};
        var_set_bytes(&k, s, uint32_t(strlen(s)));
        return k;
    }
    // A SYS_OBJECTS row of database db.
    static void add_obj(int db, int id, const char* name, int type = 5, int schema = 1, int owner = 1) {
        Table* t = sys_tables[SYSTAB_OBJECTS];
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", db);
        set_field_i4(r, t, "USER_ID", owner);
        set_field_i4(r, t, "SCHEMA_ID", schema);
        set_field_i4(r, t, "OBJ_ID", id);
        set_field_str(r, t, "OBJ_NAME", name);
        set_field_i4(r, t, "OBJ_TYPE", type);
        set_field_bool(r, t, "DROPED", false);
        insert_table_row(t, r, 0);
    }
    // A SYS_SCHEMAS row of database db.
    static void insert_schema(int db, int id, int user, const char* name) {
        Table* s = sys_tables[SYSTAB_SCHEMAS];
        Record* r = new_sys_record(s);
        set_field_i4(r, s, "DB_ID", db);
        set_field_i4(r, s, "SCHEMA_ID", id);
        set_field_i4(r, s, "USER_ID", user);
        set_field_str(r, s, "SCHEMA_NAME", name);
        insert_table_row(s, r, 0);
    }
    // A SYS_USERS row: by default a user admitted from an hour ago for ten years, so it
    // may log in now; the fields below override that. Digest null: no password.
    struct UserRowFields {
        int db = 1, id = 0;
        const char* name = nullptr;
        const char* alias = nullptr;
        bool is_role = false;
        const uint8_t* digest = nullptr;
        int64_t start = 0, until = 0;  // 0: the defaults above
        bool locked = false, expired = false;
        const char* trust_ip = nullptr;
        int priority = 1, session_quota = -1;
        int ols_pid = 0, ols_lid = 0;
        int64_t ols_cids = 0;
        int encry_id = 0;
    };
    static void insert_user_row(const UserRowFields& u) {
        Table* t = sys_tables[SYSTAB_USERS];
        Record* r = new_sys_record(t);
        const int64_t now = get_sys_time(), hour = 3600000000LL;
        set_field_i4(r, t, "DB_ID", u.db);
        set_field_i4(r, t, "USER_ID", u.id);
        set_field_str(r, t, "USER_NAME", u.name);
        set_field_bool(r, t, "IS_ROLE", u.is_role);
        if (u.digest) set_field_data(r, t, "PASSWORD", u.digest, 16);
        if (!u.is_role) {
            set_field_i8(r, t, "START_TIME", u.start ? u.start : now - hour);
            set_field_i8(r, t, "UNTIL_TIME", u.until ? u.until : now + 87600 * hour);
            set_field_bool(r, t, "LOCKED", u.locked);
            set_field_bool(r, t, "EXPIRED", u.expired);
            set_field_i4(r, t, "PRIORITY", u.priority);
            set_field_i4(r, t, "SESSION_QUOTA", u.session_quota);
            set_field_i4(r, t, "TEMP_SPACE_QUOTA", -1);
            set_field_i4(r, t, "CURSOR_QUOTA", -1);
            set_field_i4(r, t, "IO_QUOTA", -1);
            set_field_i4(r, t, "OLS_PID", u.ols_pid);
            set_field_i4(r, t, "OLS_LID", u.ols_lid);
            set_field_i8(r, t, "OLS_CIDS", u.ols_cids);
            set_field_i4(r, t, "ENCRY_ID", u.encry_id);
        }
        if (u.alias) set_field_str(r, t, "ALIAS", u.alias);
        if (u.trust_ip) set_field_str(r, t, "TRUST_IP", u.trust_ip);
        set_field_bool(r, t, "IS_SYS", false);
        insert_table_row(t, r, 0);
    }
    // A SYS_ACLS row: the grantor's own grant (ORG_GRANTOR_ID = grantor), no grant option.
    static void insert_acl_row(int db, int grantor, int grantee, int object, int type, int64_t bits) {
        Table* t = sys_tables[SYSTAB_ACLS];
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", db);
        set_field_i4(r, t, "GRANTOR_ID", grantor);
        set_field_i4(r, t, "GRANTEE_ID", grantee);
        set_field_i4(r, t, "OBJECT_ID", object);
        set_field_i4(r, t, "OBJECT_TYPE", type);
        set_field_i8(r, t, "AUTHORITY", bits);
        set_field_i8(r, t, "REGRANT", 0);
        set_field_i4(r, t, "ORG_GRANTOR_ID", grantor);
        insert_table_row(t, r, 0);
    }
    // A user that can be found by name (a password of sixteen 1 bytes), unless it is
    // already there.
    static void insert_user(int db, int id, const char* name) {
        if (get_user_id(db, name) > 0) return;
        static const uint8_t pass[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        UserRowFields u;
        u.db = db;
        u.id = id;
        u.name = name;
        u.digest = pass;
        insert_user_row(u);
    }
    // The values of one column over the rows of a scan, in order ("<null>" for NULL).
    static std::vector<std::string> col(CScan& s, const char* c) {
        std::vector<std::string> v;
        if (s.begin())
            while (s.next()) {
                char* x = get_field_str(&s, c);
                v.push_back(x ? x : "<null>");
            }
        return v;
    }
};
