// redact.cpp: secrets of statement texts replaced by "***". Spans are registered per
// thread together with the text they belong to, so a stale registration can never be
// applied to (or hide the secrets of) another request's text.
#include "core/base/redact.h"

#include <string.h>

#include <vector>

#include "core/base/memctx.h"
#include "core/base/thd.h"

namespace {

constexpr char MASK[] = "***";
constexpr int MASK_LEN = 3;

struct SqlSecrets {
    const char* sql;  // the text the spans belong to; null when none
    int n;            // spans used
    bool all;         // too many spans: the whole text is secret
    SqlSpan spans[SQL_SECRET_MAX];
};

thread_local SqlSecrets t_secrets;

// The statements of one request text, in order, and the one running (-1: none chosen).
struct SqlStmts {
    const char* sql = nullptr;
    std::vector<SqlSpan> spans;
    int current = -1;
};

thread_local SqlStmts t_stmts;

char* copy_out(MemCtx* ctx, const char* text, int len) {
    auto* out = static_cast<char*>(mc_alloc(ctx, size_t(len) + 1));
    memcpy(out, text, size_t(len));
    out[len] = 0;
    return out;
}

int put(char* out, int o, int out_size, const char* src, int n) {
    if (n > out_size - o) n = out_size - o;
    if (n > 0) memcpy(out + o, src, (size_t)n);
    return o + (n > 0 ? n : 0);
}

}  // namespace

int redact_sql(const char* sql, int len, const SqlSpan* spans, int n_spans, char* out, int out_size) {
    int o = 0;
    int pos = 0;  // next byte of sql to copy
    while (pos < len && o < out_size) {
        // The span that starts first among those not yet passed (spans are few).
        int best = -1;
        for (int i = 0; i < n_spans; i++) {
            int s = spans[i].start < 0 ? 0 : spans[i].start;
            if (spans[i].end <= pos || s >= len || spans[i].end <= s) continue;
            if (best < 0 || s < (spans[best].start < 0 ? 0 : spans[best].start)) best = i;
        }
        if (best < 0) return put(out, o, out_size, sql + pos, len - pos);
        int s = spans[best].start < pos ? pos : spans[best].start;
        o = put(out, o, out_size, sql + pos, s - pos);
        // Overlapping or touching spans become one mask.
        int e = spans[best].end;
        for (bool grown = true; grown;) {
            grown = false;
            for (int i = 0; i < n_spans; i++)
                if (spans[i].start <= e && spans[i].end > e) {
                    e = spans[i].end;
                    grown = true;
                }
        }
        o = put(out, o, out_size, MASK, MASK_LEN);
        pos = e < len ? e : len;
    }
    return o;
}

void set_sql_secrets(const char* sql, const SqlSpan* spans, int n_spans) {
    SqlSecrets& t = t_secrets;
    t.sql = sql;
    t.all = n_spans > SQL_SECRET_MAX;
    t.n = t.all ? 0 : n_spans;
    if (t.n > 0) memcpy(t.spans, spans, sizeof(SqlSpan) * (size_t)t.n);
}

void clear_sql_secrets() {
    t_secrets.sql = nullptr;
    t_secrets.n = 0;
    t_secrets.all = false;
    t_stmts.sql = nullptr;
    t_stmts.spans.clear();
    t_stmts.current = -1;
}

bool sql_secrets_known(const char* sql) { return sql && t_secrets.sql == sql; }

int redact_cur_sql(const char* sql, int len, char* out, int out_size) {
    const SqlSecrets& t = t_secrets;
    if (!sql || t.sql != sql) return redact_sql(sql, len, nullptr, 0, out, out_size);
    if (t.all) {
        SqlSpan whole = {0, len};
        return redact_sql(sql, len, &whole, 1, out, out_size);
    }
    return redact_sql(sql, len, t.spans, t.n, out, out_size);
}

void note_sql_stmt(const char* sql, int start, int end) {
    SqlStmts& t = t_stmts;
    if (t.sql != sql) {
        t.sql = sql;
        t.spans.clear();
        t.current = -1;
    }
    t.spans.push_back(SqlSpan{start, end});
}

void select_sql_stmt(const char* sql, int index) {
    SqlStmts& t = t_stmts;
    t.current = sql && t.sql == sql && index >= 0 && index < int(t.spans.size()) ? index : -1;
}

char* stmt_capture_text(MemCtx* ctx) {
    Thd* thd = _curr_thd;
    const char* sql = thd ? thd->cur_sql : nullptr;
    if (!sql) return copy_out(ctx, "", 0);
    if (!sql_secrets_known(sql)) return copy_out(ctx, MASK, MASK_LEN);
    int len = int(strlen(sql));
    int from = 0;
    const SqlStmts& st = t_stmts;
    if (st.sql == sql && st.current >= 0) {
        // Only this statement: the request's other statements (another user's password,
        // say) are none of this change's business.
        const SqlSpan& s = st.spans[size_t(st.current)];
        from = s.start < 0 ? 0 : s.start > len ? len : s.start;
        len = (s.end > len ? len : s.end) - from;
        if (len < 0) len = 0;
    }
    const SqlSecrets& t = t_secrets;
    SqlSpan shifted[SQL_SECRET_MAX];
    int n = 0;
    if (t.all) {
        shifted[n++] = SqlSpan{0, len};
    } else {
        for (int i = 0; i < t.n; i++) shifted[n++] = SqlSpan{t.spans[i].start - from, t.spans[i].end - from};
    }
    const int room = len + 3 * (n + 1) + 8;
    auto* out = static_cast<char*>(mc_alloc(ctx, size_t(room) + 1));
    int w = redact_sql(sql + from, len, shifted, n, out, room);
    out[w] = 0;
    return out;
}
