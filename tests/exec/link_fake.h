// link_fake.h: a fake database-link session for the executor's tests: it records the
// login and every statement sent, answers a scripted list of one-column INTEGER rows
// (none after a refused login), can raise in the middle of the answer, and counts the
// sessions and answers still alive; and a remote table behind such a link.
#pragma once
#include <string>
#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/leaf/remote_scan.h"
#include "storage/block/row.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

struct Fake {
    static inline int sessions = 0, results = 0;
    static inline std::vector<std::string> sent;
    static inline std::string login;
    static inline bool login_ok = true;
    static inline std::vector<int> rows;
    static inline std::string charset;
    static inline int raise_at = -1;  // GetNextRecord raises ERR_NO_SUPPORT at this row (-1 never)
};

class LinkFakeResult : public LinkResult {
public:
    LinkFakeResult() {
        Fake::results++;
        rec = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar)));
        rec->kind = RECORD_KIND;
        rec->n_cols = 1;
    }
    ~LinkFakeResult() override {
        Fake::results--;
        mc_free(rec);
    }
    Record* GetNextRecord() override {
        if (int(at) == Fake::raise_at) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        if (at >= Fake::rows.size()) return nullptr;
        var_set_fixed(&rec->cols[0], 4);
        rec->cols[0].val.i4 = Fake::rows[at++];
        return rec;
    }
    int GetFieldNumber() override { return 1; }
    const char* GetColName(int) override { return "ID"; }
    const char* GetColTypeName(int) override { return "INTEGER"; }
    int32_t GetColPreciScale(int) override { return 0; }
    int GetEffectNum() override { return 1; }
    int GetResultType() override { return 2; }
    const char* GetErrInfo() override { return nullptr; }
    bool ResultIsOk() override { return true; }

private:
    Record* rec;
    size_t at = 0;
};

class LinkFakeSession : public LinkSession {
public:
    LinkFakeSession() { Fake::sessions++; }
    ~LinkFakeSession() override { Fake::sessions--; }
    bool Login(const char* server, uint16_t port, const char* db, const char* user, const char* password,
               const char* charset) override {
        Fake::charset = charset ? charset : "";
        Fake::login = std::string(server) + ":" + std::to_string(port) + "/" + db + " " + user + "/" + password;
        logged_in = Fake::login_ok;
        return logged_in;
    }
    LinkResult* DirectExcute(const char* sql) override {
        Fake::sent.push_back(sql);
        return logged_in ? new LinkFakeResult() : nullptr;
    }

private:
    bool logged_in = false;
};

LinkSession* fake_session(int kind) { return kind == LINK_KIND_OMBU ? new LinkFakeSession() : nullptr; }
char* fake_open(const char* sealed) { return mc_strdup(curr_mem(), std::string("open:" + std::string(sealed)).c_str()); }
const LinkSessionOps fake_ops = {fake_session, fake_open};

// A remote table of one INTEGER column ID behind a link to 10.0.0.9:5200/SYSTEM as U1,
// its password stored as "sealed".
RemoteTable* fake_remote_table(const std::string& name = "SYSDBA.T", int kind = LINK_KIND_OMBU) {
    auto* t = static_cast<RemoteTable*>(mc_alloc0(curr_mem(), sizeof(RemoteTable)));
    t->kind = TAB_REMOTE;
    t->field_num = 1;
    t->fields = static_cast<TField*>(mc_alloc0(curr_mem(), sizeof(TField)));
    t->fields[0].name = mc_strdup(curr_mem(), "ID");
    t->fields[0].type = get_sys_type(TYPE_I4);
    t->link_kind = kind;
    t->port = 5200;
    t->server = mc_strdup(curr_mem(), "10.0.0.9");
    t->database = mc_strdup(curr_mem(), "SYSTEM");
    t->user = mc_strdup(curr_mem(), "U1");
    t->password = mc_strdup(curr_mem(), "sealed");
    t->remote_name = mc_strdup(curr_mem(), name.c_str());
    return t;
}

}  // namespace
