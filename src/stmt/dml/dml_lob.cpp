// dml_lob.cpp: GET LOB (a byte range of a large object in chunks of at most 64 KiB, CLOB
// chunks of whole characters in the client's character set) and LOCK TABLE. A locator is
// honoured only when it is well formed, names an existing store and was sent to this very
// session; otherwise ERR_STO_INVALID_LOB_POS at level 7 before anything is sent.
#include <string.h>

#include "catalog/registry/auth_chk.h"
#include "catalog/registry/registry.h"
#include "catalog/security/security.h"
#include "catalog/tables/table_open.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "storage/gstore/gstore.h"
#include "stmt/ddl/ddl.h"
#include "stmt/dml/dml_exec.h"
#include "types/charset.h"
#include "types/lob/lob.h"
#include "types/show_answer.h"

namespace {

constexpr uint32_t LOB_CHUNK_BYTES = 65536;
constexpr int LOCATOR_CHARS = 12;  // base64 of the 8-byte address, '=' padded
constexpr int AUDIT_CLASS_LOCK = 20;
constexpr int AUDIT_OP_LOCK = 53;

bool default_store_exists(uint32_t gsto) { return check_gstore_obj_key(gsto, 0); }

[[noreturn]] void bad_locator() {
    om_raise2(ERR_LVL_SYSEX, ERR_STO_INVALID_LOB_POS);
    throw OMEx{ERR_LVL_SYSEX, ERR_STO_INVALID_LOB_POS};  // not reached: level 7 raises
}

bool is_b64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The locator of a GET LOB: its kind letter, the 8-byte address and the CLOB's
// character set (null: the database's).
struct Locator {
    char kind;
    uint8_t addr[8];
    CharSet* charset;
};

Locator parse_locator(const char* text) {
    Locator l{};
    if (!text || strnlen(text, 1 + LOCATOR_CHARS) < size_t(1 + LOCATOR_CHARS)) bad_locator();
    l.kind = text[0];
    if (l.kind != 'B' && l.kind != 'C') bad_locator();
    char b64[LOCATOR_CHARS + 1];
    memcpy(b64, text + 1, LOCATOR_CHARS);
    b64[LOCATOR_CHARS] = 0;
    if (l.kind == 'C' && b64[LOCATOR_CHARS - 1] != '=') {
        // the twelfth character names the CLOB's character set (its id); checked, since
        // it indexes the server's table
        int id = uint8_t(b64[LOCATOR_CHARS - 1]);
        if (id < 1 || id > SYS_CHARSET_COUNT || !sys_charsets[id - 1]) bad_locator();
        l.charset = sys_charsets[id - 1];
        b64[LOCATOR_CHARS - 1] = '=';
    }
    for (int i = 0; i < LOCATOR_CHARS - 1; i++)
        if (!is_b64(b64[i])) bad_locator();
    if (b64[LOCATOR_CHARS - 1] != '=') bad_locator();
    uint8_t out[16];
    if (base64_decode(b64, LOCATOR_CHARS, out) != 8) bad_locator();
    memcpy(l.addr, out, 8);
    return l;
}

// The address's parts must lie in their ranges and its store exist with a copy.
void check_address(const uint8_t* addr) {
    uint64_t a = get_uint_le(addr, 8);
    uint32_t gsto = uint32_t(a >> 32);
    uint32_t block = uint32_t(a >> 16) & 0xFFFF;
    uint32_t piece = uint32_t(a >> 12) & 0xF;
    uint32_t off = uint32_t(a) & 0xFFF;
    uint32_t blocks = g_blk_size > 0 ? uint32_t(g_chunk_size / g_blk_size) : 0;
    if (block >= blocks || piece > 3 || off > 0x7FF || !lob_fetch_ops->store_exists(gsto)) bad_locator();
}

void send_chunk(DBC* dbc, uint32_t source_bytes, const char* bytes, uint32_t n) {
    dbc_send_u32be(dbc, source_bytes);
    dbc_send_lv(dbc, bytes, n);
}

// Bytes that can still be read at cur, capped at ask.
uint32_t readable(const LobCtl& ctl, uint64_t cur, uint32_t ask) {
    uint64_t left = ctl.total_len > cur ? ctl.total_len - cur : 0;
    return left < ask ? uint32_t(left) : ask;
}

void send_blob(DBC* dbc, LobCtl& ctl, uint64_t cur, uint64_t wanted, char* buf, uint32_t cap) {
    while (wanted > 0) {
        uint32_t ask = wanted < cap ? uint32_t(wanted) : cap;
        uint32_t n = readable(ctl, cur, ask);
        // an empty chunk would read as the end mark
        if (n == 0) break;
        read_lob(&ctl, cur, buf, n);
        send_chunk(dbc, n, buf, n);
        cur += n;
        wanted -= n;
        if (n < ask) break;
    }
}

void send_clob(DBC* dbc, LobCtl& ctl, uint64_t cur, uint64_t wanted, char* buf, uint32_t cap, CharSet* from) {
    CharSet* to = dbc->client_charset ? dbc->client_charset : from;
    uint32_t carry = 0;  // an incomplete character left from the previous pass
    while (wanted > 0) {
        uint32_t room = cap - carry;
        uint32_t ask = wanted < room ? uint32_t(wanted) : room;
        uint32_t n = readable(ctl, cur, ask);
        if (n) read_lob(&ctl, cur, buf + carry, n);
        uint32_t total = carry + n;
        uint32_t whole = uint32_t(strwlen(from, buf, int(total)));
        // bytes that never make a character cannot wait for ever: a full buffer goes as it is
        if (whole == 0 && total == cap) whole = total;
        if (whole) {
            if (charset_same_ops(from, to)) {
                send_chunk(dbc, whole, buf, whole);
            } else {
                int out_len = 0;
                char* out = strconv(curr_mem(), from, to, buf, int(whole), &out_len);
                send_chunk(dbc, whole, out, uint32_t(out_len));
                mc_free(out);
            }
            memmove(buf, buf + whole, total - whole);
        }
        carry = total - whole;
        cur += n;
        wanted -= n;
        if (n < ask || n == 0) break;
    }
}

}  // namespace

const LobFetchOps lob_fetch_ops_default = {default_store_exists};
const LobFetchOps* lob_fetch_ops = &lob_fetch_ops_default;

void get_lob_data(GetLobStmt* stmt) {
    Thd* thd = _curr_thd;
    DBC* dbc = thd->session;
    Locator loc = parse_locator(stmt->locator);
    check_address(loc.addr);
    if (!lob_was_issued(dbc, loc.addr)) bad_locator();
    if (stmt->offset < 0) bad_locator();
    uint64_t wanted = stmt->limit > 0 ? uint64_t(stmt->limit) : 0;
    uint32_t cap = wanted < LOB_CHUNK_BYTES ? uint32_t(wanted) : LOB_CHUNK_BYTES;
    LobCtl ctl;
    open_lob(&ctl, loc.addr, false);
    char* buf = static_cast<char*>(mc_alloc(curr_mem(), cap ? cap : 1));
    struct BufGuard {
        char* p;
        ~BufGuard() { mc_free(p); }
    } guard{buf};

    bool clob = loc.kind == 'C';
    dbc_send(dbc, "A", 1);
    dbc_send_u32be(dbc, 1);
    send_result_column(dbc, clob ? "CLOBDATA" : "LOBDATA", clob ? TYPE_CHAR : TYPE_BIN, -1, 0);
    dbc_send(dbc, "R", 1);
    if (clob) {
        CharSet* from = loc.charset ? loc.charset : dbc->db_charset ? dbc->db_charset : thd->db_charset;
        if (!from) from = om_charset_utf8_general_ci;
        send_clob(dbc, ctl, uint64_t(stmt->offset), wanted, buf, cap, from);
    } else {
        send_blob(dbc, ctl, uint64_t(stmt->offset), wanted, buf, cap);
    }
    dbc_send_u32be(dbc, 0);
}

namespace {
// Locking a table keeps others from it, so it takes a right on the table, checked before
// any lock is asked for: SELECT for the share modes, INSERT, UPDATE or DELETE for the
// exclusive ones. The owner and the administrators hold them all. A name that is no table
// is left to the open, which reports it.
void check_lock_right(Thd* thd, const char* name, LockT mode) {
    ObjInfo info = get_obj_info(thd->db_id, -1, name);
    if (info.type != OBJ_TYPE_TABLE || info.obj_id == 0) return;
    auto may = [&](int op) {
        return sys_check_auth(thd->db_id, thd->user_id, info.obj_id, info.schema_id, info.owner_id, AUTH_KIND_TABLE,
                              op);
    };
    bool shared = mode == LOCK_S || mode == LOCK_IS;
    bool ok = shared ? may(AUTH_OP_SELECT) : may(AUTH_OP_INSERT) || may(AUTH_OP_UPDATE) || may(AUTH_OP_DELETE);
    if (!ok) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
}
}  // namespace

void dml_do_lock(LockStmt* stmt) {
    Thd* thd = _curr_thd;
    const char* first = stmt->tables ? static_cast<const char*>(lfirst(stmt->tables)) : "";
    ddl_audit(AUDIT_CLASS_LOCK, thd->schema_id, 0, first, OBJ_TYPE_TABLE, AUDIT_OP_LOCK);
    foreach (c, stmt->tables) {
        const char* name = static_cast<const char*>(lfirst(c));
        check_lock_right(thd, name, LockT(stmt->mode));
        // an older error in the slot must not be taken for this open's
        thd->err_level = 0;
        thd->err_no = 0;
        Table* t = open_table(thd->db_id, name, LockT(stmt->mode), stmt->wait);
        if (t) continue;
        if (thd->err_level >= ERR_LVL_USEREX) om_raise0();
        om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    }
}
