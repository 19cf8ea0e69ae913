// link_session.cpp: the link session classes. OmbuSession speaks the wire protocol to a
// server of this system over a peer link (key exchange and stream cipher on, auto-commit
// off) and OmbuResult hands on the answer's rows one at a time as they are read, typed by
// the column descriptions. The Oracle pair stands where the vendor's client would be:
// it never logs in, so an Oracle link is refused, never half-used.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core/base/error.h"
#include "net/dblink.h"
#include "net/peer_link.h"

namespace {

// ---------------------------------------------------------------- this system's servers

class OmbuResult : public LinkResult {
public:
    // link: the session's link, closed when the rest of the answer cannot be read; null
    // for an answer read from elsewhere
    OmbuResult(DBLkResult* r, RDBC* link) : res(r), link(link) {}
    ~OmbuResult() override {
        // the rest of the answer is read off, so that the link can take the next request
        try {
            dl_skip_answer(res);
        } catch (const OMEx&) {
            clear_error_slot();
            if (link && link->sock >= 0) ::close(link->sock);
            if (link) link->sock = -1;  // broken: its next use raises
        }
        dl_free_result(res);
    }

    Record* GetNextRecord() override { return dl_next_record(res); }
    int GetFieldNumber() override { return dl_get_col_num(res); }
    const char* GetColName(int i) override { return dl_get_col_name(res, i); }
    const char* GetColTypeName(int i) override { return dl_get_col_type_name(res, i); }
    int32_t GetColPreciScale(int i) override { return i >= 0 && i < res->col_count ? res->columns->col[i]->prec : 0; }
    int GetEffectNum() override { return res->kind == 3 ? res->update_count : res->kind == 4 ? res->delete_count : 1; }
    int GetResultType() override { return res->kind; }
    const char* GetErrInfo() override { return nullptr; }
    bool ResultIsOk() override { return res->ok != 0; }
    uint64_t GetSyncTransPos() override { return uint64_t(res->tail_first); }
    uint64_t GetSyncPos() override { return uint64_t(res->tail_second); }

private:
    DBLkResult* res;
    RDBC* link;
};

class OmbuSession : public LinkSession {
public:
    ~OmbuSession() override { dl_close(link); }
    bool Login(const char* server, uint16_t port, const char* database, const char* user, const char* password,
               const char* charset) override {
        dl_close(link);
        link = dl_login(server, port, database, user, password, charset, nullptr, nullptr, 0, false, true);
        return link != nullptr;
    }
    LinkResult* DirectExcute(const char* sql) override {
        if (!link || !sql) return nullptr;
        DBLkResult* r = dl_direct_execute(link, sql);
        return r ? new OmbuResult(r, link) : nullptr;
    }

private:
    RDBC* link = nullptr;
};

// ---------------------------------------------------------------- the Oracle stand-in

// The vendor client of Oracle servers is not part of this system: a session of
// that kind never logs in, so every use of such a link ends in the link's refusal
class OracleSession : public LinkSession {
public:
    bool Login(const char*, uint16_t, const char* database, const char*, const char*, const char*) override {
        printf("Logined remote oracle database:%s failure!\r\n", database ? database : "");
        fflush(stdout);
        return false;
    }
    LinkResult* DirectExcute(const char*) override { return nullptr; }
};

}  // namespace

LinkResult* new_ombu_result(DBLkResult* answer) { return new OmbuResult(answer, nullptr); }

LinkSession* new_link_session(int kind) {
    switch (kind) {
    case LINK_KIND_OMBU: return new OmbuSession();
    case LINK_KIND_ORACLE: return new OracleSession();
    default: return nullptr;
    }
}
