// remote_scan.cpp: RemoteScan, the scan of a table reached through a database link, and
// the default of the link-session seam (no session class until net installs its own).
#include "exec/leaf/remote_scan.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "exec/ejector/dist_calls.h"
#include "exec/ejector/ejector.h"
#include "exec/leaf/ej_here.h"
#include "exec/leaf/scan_ej.h"
#include "exec/op_util.h"
#include "exec/wire/eval_wire.h"
#include "types/charset.h"
#include "types/composite/composite.h"

namespace {
// Until net installs its link sessions (unit tests of the executor) none can be made.
LinkSession* no_session(int) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
char* no_password(const char*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}

char* copy_text(MemCtx* mem, const char* s) { return s ? mc_strdup(mem, s) : nullptr; }

}  // namespace

const LinkSessionOps link_session_ops_default = {no_session, no_password};
const LinkSessionOps* link_session_ops = &link_session_ops_default;

const char* link_charset_name() {
    Thd* t = _curr_thd;
    CharSet* cs = t ? t->db_charset : nullptr;
    return cs && cs->name ? cs->name : "utf8_general_ci";
}

struct RemoteScan::State {
    ScanState h;
    int64_t fetch_count;
    uint8_t ended;
    LinkSession* session;
    LinkResult* result;
    Record* cur_row;  // the answer's last row: cell i holds remote column i
};

RemoteScan::State* RemoteScan::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

RemoteScan::RemoteScan(MemCtx* mem, RemoteTable* t, Eval** outputs, int output_count, Eval* filter, uint16_t step,
                       uint8_t in_slot)
    : Scan(TAG_REMOTE_SCAN, output_count, int(sizeof(State)), in_slot), link_kind(t->link_kind), port(t->port),
      server(copy_text(mem, t->server)), database(copy_text(mem, t->database)),
      remote_name(copy_text(mem, t->remote_name)), user(copy_text(mem, t->user)), password(copy_text(mem, t->password)),
      query(nullptr) {
    targets = outputs;
    filter2 = filter;
    node_no = step;
}

void RemoteScan::init(char* ws) { scan_init_state(this, ws, int(sizeof(State))); }

int RemoteScan::begin(char* ws) {
    State* s = st(ws);
    s->fetch_count = 0;
    s->ended = 0;
    if (op_const_not_true(filter2, ws)) {
        s->ended = 1;
        return 0;
    }
    stop(ws);  // a new pass logs in afresh
    if (link_kind != LINK_KIND_OMBU && link_kind != LINK_KIND_ORACLE) {
        s->ended = 1;
        return 0;
    }
    s->session = link_session_ops->new_session(link_kind);
    if (!s->session) {
        s->ended = 1;
        return 0;
    }
    // A failed login leaves the session without a connection; its request then gives no
    // answer and the scan has no rows.
    char* clear = link_session_ops->open_password(password);
    s->session->Login(server, uint16_t(port), database, user, clear, link_charset_name());
    explicit_bzero(clear, strlen(clear));
    mc_free(clear);
    const char* sql = query;
    char* text = nullptr;
    if (!sql) {
        // sized to the name: a long remote name is never cut into another statement
        size_t n = strlen(remote_name ? remote_name : "") + 16;
        text = static_cast<char*>(mc_alloc(curr_mem(), n));
        snprintf(text, n, "SELECT * FROM %s", remote_name ? remote_name : "");
        sql = text;
    }
    s->result = s->session->DirectExcute(sql);
    if (text) mc_free(text);
    if (!s->result) {
        delete s->session;
        s->session = nullptr;
        s->ended = 1;
        return 0;
    }
    return 1;
}

int RemoteScan::next(char* ws) {
    State* s = st(ws);
    if (s->ended || !s->result) return 0;
    s->fetch_count++;
    op_check_kill(this, ws);
    Thd* t = _curr_thd;
    for (;;) {
        Record* r = s->result->GetNextRecord();
        if (!r) {
            s->cur_row = nullptr;
            return op_end(this, ws);
        }
        s->cur_row = r;
        Record* saved_rec = t->cur_rec;
        SRow* saved_srow = t->cur_srow;
        t->cur_rec = r;
        t->cur_srow = nullptr;
        struct Put {
            Thd* t;
            Record* r;
            SRow* s;
            ~Put() {
                t->cur_rec = r;
                t->cur_srow = s;
            }
        } put{t, saved_rec, saved_srow};
        if (filter2 && !op_cond_true(filter2, ws)) continue;
        eval_targets(ws);
        return 1;
    }
}

void RemoteScan::stop(char* ws) {
    State* s = st(ws);
    if (s->result) delete s->result;
    s->result = nullptr;
    if (s->session) delete s->session;
    s->session = nullptr;
    s->cur_row = nullptr;
}

void RemoteScan::clean(char* ws) {
    stop(ws);
    scan_free_row(this, ws);
}

int RemoteScan::run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
                    int route_kind, int key_num, Eval** keys, XList* started, XList* second) {
    // The link is read by one ejector on the node that runs this piece of the plan, with
    // its own copies of the link's texts.
    ej_make_here(ws, key_num, keys, col_num, targets, filter2, [&](const EjHereCopies& c) -> DataEj* {
        return ej_new<RmtScanEj>(
            query_id, node_no, uint16_t(parent_step), uint8_t(0), uint16_t(para), uint8_t(route_kind), c.charset_id,
            pe_num, pe_list, target_pe, key_num, c.keys, col_num, c.targets, c.filter, copy_text(c.mem, server),
            int(port), copy_text(c.mem, database), copy_text(c.mem, remote_name), copy_text(c.mem, user),
            copy_text(c.mem, password), copy_text(c.mem, query), link_charset_name(), int(link_kind));
    });
    eje_append(started, PE{int16_t(my_node_id), 0}, node_no);
    eje_append(second, PE{int16_t(my_node_id), 0}, node_no);
    return 1;
}
