// link_session.cpp: the link session classes. OmbuSession speaks the wire protocol to a
// server of this system through the project's client (key exchange and stream cipher on,
// auto-commit off) and OmbuResult turns the answer's rows into in-memory rows typed by
// the column descriptions. The Oracle pair stands where the vendor's client would be:
// it never logs in, so an Oracle link is refused, never half-used.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/memctx.h"
#include "core/settings.h"
#include "net/client.h"
#include "net/dblink.h"
#include "storage/row.h"
#include "types/composite/composite.h"
#include "types/lob/lob.h"
#include "types/scalar/decimal.h"
#include "types/value.h"

namespace {

constexpr int NUMERIC_TEXT_MAX = 63;

// ---------------------------------------------------------------- values of a row

void bad_length() { om_raise2(ERR_LVL_ERROR, E_570); }

bool is_fixed4(uint32_t t) {
    return t == TYPE_I4 || t == TYPE_DATE || t == TYPE_TIME || (t >= TYPE_Y && t <= TYPE_MI);
}

void swap_doubles(uint8_t* p, int count) {
    for (int i = 0; i < count; i++) {
        uint64_t v = get_u64be(p + 8 * i);
        memcpy(p + 8 * i, &v, 8);
    }
}

// One value of an 'R' message into a cell, by the column's TypeID.
void decode_value(uint32_t type, const WireValue& wv, OMVar* cell) {
    var_clear(cell);  // frees a large object the cell owned
    if (wv.is_null || wv.bytes.empty()) return;
    const auto* b = reinterpret_cast<const uint8_t*>(wv.bytes.data());
    const uint32_t L = uint32_t(wv.bytes.size());
    switch (type) {
    case TYPE_BOOL: var_set_bool(cell, b[0] == 'T' || b[0] == 't'); return;
    case TYPE_I1:
        if (L != 1) bad_length();
        var_set_fixed(cell, 1);
        cell->val.b[0] = b[0];
        return;
    case TYPE_I2:
        if (L != 2) bad_length();
        var_set_fixed(cell, 2);
        cell->val.i2 = int16_t(get_u16be(b));
        return;
    case TYPE_R4:
        if (L != 4) bad_length();
        var_set_fixed(cell, 4);
        cell->val.i4 = int32_t(get_u32be(b));  // the IEEE bits in host order
        return;
    case TYPE_I8:
    case TYPE_R8:
        if (L != 8) bad_length();
        var_set_i8(cell, int64_t(get_u64be(b)));
        return;
    case TYPE_DT:
        // sent in milliseconds; kept in microseconds
        if (L != 8) bad_length();
        var_set_i8(cell, int64_t(get_u64be(b)) * 1000);
        return;
    case TYPE_TIMEZ:
    case TYPE_DTZ: {
        const uint32_t want = type == TYPE_TIMEZ ? 6 : 10;
        if (L != want) bad_length();
        uint8_t host[10];
        const uint32_t tl = L - 2;
        for (uint32_t i = 0; i < tl; i++) host[i] = b[tl - 1 - i];
        host[tl] = b[tl + 1];
        host[tl + 1] = b[tl];
        var_set_bytes(cell, host, L);
        return;
    }
    case TYPE_NUM: {
        if (L > uint32_t(NUMERIC_TEXT_MAX)) om_raise2(ERR_LVL_ERROR, E_571);
        Decimal d{};
        if (str2numeric(reinterpret_cast<const char*>(b), int(L), &d, -1) != 0) bad_length();
        var_set_bytes(cell, &d, uint32_t(numeric_trim_len(&d)));
        return;
    }
    case TYPE_GUID:
    case TYPE_CHAR: {
        // the link logs in with the database's own character set: no conversion
        uint32_t n = L;
        while (n > 0 && b[n - 1] == 0) n--;
        SetStr(cell, reinterpret_cast<const char*>(b), n);
        return;
    }
    case TYPE_CLOB:
    case TYPE_BLOB: lob_make_owned(cell, b, L == 1 && b[0] == 0 ? 0 : L, 0); return;
    case TYPE_GEOMETRY:
    case TYPE_POLYLINE:
    case TYPE_POLYGON: {
        if (L < 32) bad_length();
        std::string v = wv.bytes;
        swap_doubles(reinterpret_cast<uint8_t*>(v.data()), 4);  // the bounding box
        lob_make_owned(cell, v.data(), L, 0);
        return;
    }
    case TYPE_POINT:
    case TYPE_BOX: {
        const uint32_t want = type == TYPE_POINT ? 16 : 32;
        if (L != want) bad_length();
        uint8_t v[32];
        memcpy(v, b, L);
        swap_doubles(v, int(L / 8));
        var_set_bytes(cell, v, L);
        return;
    }
    default:
        if (is_fixed4(type)) {
            if (L != 4) bad_length();
            var_set_fixed(cell, 4);
            cell->val.i4 = int32_t(get_u32be(b));
            return;
        }
        if (type >= TYPE_D2S && type <= TYPE_S) {
            if (L != 8) bad_length();
            var_set_i8(cell, int64_t(get_u64be(b)));
            return;
        }
        var_set_bytes(cell, b, L);  // BINARY, ROWVERSION, ROWID and the rest: as sent
        return;
    }
}

// ---------------------------------------------------------------- this system's servers

class OmbuResult : public LinkResult {
public:
    explicit OmbuResult(ClientAnswer&& a) : answer(std::move(a)) {
        for (pos = 0; pos < answer.msgs.size(); pos++) {
            const WireMsg& m = answer.msgs[pos];
            switch (m.code) {
            case 'A':
                kind = 2;
                columns = &m;
                pos++;
                return;  // the rows follow
            case 'U':
                kind = 3;
                update_count = int(m.count);
                break;
            case 'D':
                kind = 4;
                delete_count = int(m.count);
                break;
            case 'I': kind = 1; break;
            case 'E':
            case 'F': ok = false; break;
            default: break;
            }
        }
    }
    ~OmbuResult() override { free_row(); }

    Record* GetNextRecord() override {
        if (!columns) return nullptr;
        while (pos < answer.msgs.size()) {
            const WireMsg& m = answer.msgs[pos++];
            if (m.code == 'R') return fill_row(m);
            if (m.code == 'T') {
                trans_pos = m.positions[0];
                sync_pos = m.positions[1];
                continue;
            }
            if (m.code == 'E' || m.code == 'F') {
                ok = false;
                break;
            }
            if (m.code == 'K') break;
        }
        pos = answer.msgs.size();
        return nullptr;
    }
    int GetFieldNumber() override { return columns ? int(columns->columns.size()) : 0; }
    const char* GetColName(int i) override { return col(i) ? col(i)->name.c_str() : nullptr; }
    const char* GetColTypeName(int i) override {
        if (!col(i)) return nullptr;
        TType* t = col(i)->type_id < uint32_t(SYS_DTYPE_SLOTS) ? get_sys_type(TypeID(col(i)->type_id)) : nullptr;
        return t && t->name ? t->name : "UNKNOW";
    }
    int32_t GetColPreciScale(int i) override { return col(i) ? int32_t(col(i)->prec) : 0; }
    int GetEffectNum() override { return kind == 3 ? update_count : kind == 4 ? delete_count : 1; }
    int GetResultType() override { return kind; }
    const char* GetErrInfo() override { return nullptr; }
    bool ResultIsOk() override { return ok; }
    uint64_t GetSyncTransPos() override { return trans_pos; }
    uint64_t GetSyncPos() override { return sync_pos; }

private:
    const WireColumn* col(int i) const {
        return columns && i >= 0 && size_t(i) < columns->columns.size() ? &columns->columns[size_t(i)] : nullptr;
    }
    void free_row() {
        if (!row) return;
        for (int i = 0; i < row->n_cols; i++) var_clear(&row->cols[i]);
        mc_free(row);
        row = nullptr;
    }
    Record* fill_row(const WireMsg& m) {
        const size_t n = columns->columns.size();
        if (!row) {
            row = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar) * (n ? n : 1)));
            row->kind = RECORD_KIND;
            row->n_cols = int16_t(n);
        }
        for (size_t i = 0; i < n; i++) {
            static const WireValue null_value;
            decode_value(columns->columns[i].type_id, i < m.values.size() ? m.values[i] : null_value, &row->cols[i]);
        }
        return row;
    }

    ClientAnswer answer;
    size_t pos = 0;
    const WireMsg* columns = nullptr;
    Record* row = nullptr;  // reused for every row
    bool ok = true;
    int kind = 0;
    int update_count = 0;
    int delete_count = 0;
    uint64_t trans_pos = 0;  // from a 'T' record, read with the rows
    uint64_t sync_pos = 0;
};

class OmbuSession : public LinkSession {
public:
    bool Login(const char* server, uint16_t port, const char* database, const char* user, const char* password,
               const char* charset) override {
        ClientLogin how;
        how.host = server ? server : "";
        how.port = port;
        how.database = database ? database : "";
        how.user = user ? user : "";
        how.password = password ? password : "";
        how.ssl = true;
        how.timeout_ms = (g_net_timeout > 0 ? g_net_timeout : 100) * 1000;
        how.extra = "AUTO_COMMIT=OFF";
        if (charset && *charset) how.extra += std::string(" CHAR_SET=") + charset;
        auto c = std::make_unique<SvClient>();
        ClientAnswer a;
        // a refused login is final; only a connection that could not be made is tried again
        for (int attempt = 0; attempt < 5; attempt++) {
            if (c->login(how, &a)) {
                client = std::move(c);
                break;
            }
            if (a.error() || !a.msgs.empty()) break;
            usleep(1000);
        }
        explicit_bzero(how.password.data(), how.password.size());
        return client != nullptr;
    }
    LinkResult* DirectExcute(const char* sql) override {
        if (!client || !sql) return nullptr;
        ClientAnswer a;
        if (!client->request(sql, &a) || a.closed) {
            client.reset();
            om_raise2(ERR_LVL_ERROR, ERR_ABORT);  // the link broke in the middle of its answer
        }
        return new_ombu_result(std::move(a));
    }

private:
    std::unique_ptr<SvClient> client;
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

LinkResult* new_ombu_result(ClientAnswer&& answer) { return new OmbuResult(std::move(answer)); }

LinkSession* new_link_session(int kind) {
    switch (kind) {
    case LINK_KIND_OMBU: return new OmbuSession();
    case LINK_KIND_ORACLE: return new OracleSession();
    default: return nullptr;
    }
}

