// wire_format.cpp: encoding of requests and decoding of answers of the client wire
// protocol. Decoding is bounded: every length is checked against the bytes at hand
// before it is used (format_wire.md).
#include "net/wire_format.h"

#include <stdio.h>
#include <string.h>

#include "core/byte_order.h"
#include "types/datetime/wire_text.h"
#include "types/scalar/real.h"

namespace {
// Appends requests to a string the caller owns, and turns received bytes into one WireMsg at a
// time, a value into its display text and an error text into its parts. Nothing is kept between
// calls, so the caller hands the column count of the last 'A' message to the decoding of each 'R'.
// Decoding runs a Cursor over the bytes; its short_ flag stays set once a read fails, so a message
// case may read its fields in a row and leave the test to the end. A message cut off by the end of
// the buffer is decoded again from its first byte when more bytes are there.
void put_u16(std::string& out, uint16_t v) {
    uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    out.append(reinterpret_cast<char*>(b), 2);
}
void put_u32(std::string& out, uint32_t v) {
    uint8_t b[4];
    put_u32be(b, v);
    out.append(reinterpret_cast<char*>(b), 4);
}
// L = 0 is NULL, so an empty text or large object travels as one zero byte, which the
// server reads back as empty (the empty form of the other types is NULL).
void put_value(std::string& out, uint16_t type_id, const WireValue& v) {
    if (v.is_null) {
        put_u32(out, 0);
        return;
    }
    // An empty CHAR goes out as 00 00 00 01 00. An empty value of type 7 passes this test and goes
    // out as 00 00 00 00, the same bytes as a null.
    if (v.bytes.empty() && (type_id == WIRE_TYPE_CHAR || type_id == WIRE_TYPE_CLOB || type_id == WIRE_TYPE_BLOB)) {
        put_u32(out, 1);
        out += '\0';
        return;
    }
    put_u32(out, uint32_t(v.bytes.size()));
    out += v.bytes;
}

// A bounded cursor over received bytes.
struct Cursor {
    const uint8_t* p;
    const uint8_t* end;
    // Never cleared: after one failed read has() refuses even a read that would fit, so no later
    // field is taken from the wrong place.
    bool short_ = false;
    bool has(size_t n) {
        // Compares n with the bytes left instead of adding it to p, because a huge length from the
        // wire could carry the pointer past its range.
        if (size_t(end - p) < n) short_ = true;
        return !short_;
    }
    uint32_t u32() {
        // The 0 returned here is also a valid number, so a caller has to look at short_ to tell
        // the two apart.
        if (!has(4)) return 0;
        uint32_t v = get_u32be(p);
        p += 4;
        return v;
    }
    bool bytes(size_t n, std::string* out) {
        if (!has(n)) return false;
        out->assign(reinterpret_cast<const char*>(p), n);
        p += n;
        return true;
    }
    bool text(std::string* out) {
        uint32_t n = u32();
        return !short_ && bytes(n, out);
    }
    // Length 0 sets is_null and leaves bytes empty. A text sent as one zero byte keeps that byte
    // here; wire_value_text strips it.
    bool value(WireValue* v) {
        uint32_t n = u32();
        if (short_) return false;
        v->is_null = n == 0;
        return bytes(n, &v->bytes);
    }
};

// Reads 1 to 8 big-endian bytes as a signed number, the sign taken from the top bit of the first
// byte. FF FE gives 0xFFFE with bits = 16; bit 15 is set, so the upper 48 bits are filled with
// ones and the result is -2. No bytes give 0.
int64_t be_int(const std::string& b) {
    uint64_t v = 0;
    for (unsigned char c : b) v = v << 8 | c;
    int bits = int(b.size()) * 8;
    // Eight bytes fill the word already, and a shift by 64 would be undefined, hence the upper
    // limit on bits.
    if (bits > 0 && bits < 64 && (v >> (bits - 1)) & 1) v |= ~uint64_t(0) << bits;
    return int64_t(v);
}
}  // namespace

void wire_put_request(std::string& out, const std::string& sql, const std::vector<std::vector<WireParam>>& rows,
                      int version) {
    out += '?';
    put_u32(out, uint32_t(sql.size()));
    out += sql;
    // This zero byte is not counted in the length written before the text.
    out += '\0';
    // The count is taken from the first row and written once, so the later rows must hold as many
    // values.
    size_t count = rows.empty() ? 0 : rows[0].size();
    if (count == 0) {
        put_u32(out, 0);
        return;
    }
    // Low half: parameters in a row; high half: number of rows, left 0 for a single row. Three
    // parameters in two rows give 0x00020003, in one row 0x00000003.
    uint32_t w = uint32_t(count) | (rows.size() > 1 ? uint32_t(rows.size()) << 16 : 0);
    put_u32(out, w);
    for (const WireParam& p : rows[0]) {
        put_u16(out, uint16_t(p.name.size()));
        out += p.name;
        put_u16(out, p.flags);
        put_u16(out, p.type_id);
        put_value(out, p.type_id, p.value);
    }
    if (rows.size() < 2) return;
    // Collected apart because its length in bytes has to stand before it. Names and flags are sent
    // with the first row alone.
    std::string chunk;
    for (size_t r = 1; r < rows.size(); r++)
        for (const WireParam& p : rows[r]) {
            if (version == 301) chunk += char(uint8_t(p.type_id));
            put_value(chunk, p.type_id, p.value);
        }
    put_u32(out, uint32_t(chunk.size()));
    out += chunk;
}

WireStatus wire_decode_msg(const uint8_t* p, size_t n, size_t ncols, WireMsg* msg, size_t* used) {
    // Must come before p[0] is read.
    if (n == 0) return WireStatus::Short;
    Cursor c{p + 1, p + n};
    *msg = WireMsg{};
    msg->code = char(p[0]);
    switch (msg->code) {
    case 'K': break;
    case 'U':
    case 'D':
    case 'N': msg->count = c.u32(); break;
    case 'I':
    case 'M':
    case 'F': c.text(&msg->text); break;
    case 'E':
    case 'W':
        if (c.text(&msg->text) && !msg->text.empty() && msg->text.back() == '\0') msg->text.pop_back();
        break;
    case 'A': {
        uint32_t cols = c.u32();
        // A column takes at least 16 bytes: a count beyond the bytes at hand waits for them.
        for (uint32_t i = 0; i < cols && !c.short_; i++) {
            WireColumn col;
            c.text(&col.name);
            col.type_id = c.u32();
            col.prec = c.u32();
            col.flags = c.u32();
            // A column cut off by the end of the buffer is not added.
            if (!c.short_) msg->columns.push_back(std::move(col));
        }
        break;
    }
    case 'R':
        // The row carries no count of its own; with a wrong ncols the decoder would stop at the
        // wrong byte and misread the next message.
        msg->values.resize(ncols);
        for (size_t i = 0; i < ncols && !c.short_; i++) c.value(&msg->values[i]);
        break;
    case 'P':
        msg->count = c.u32();
        msg->type_id = c.u32();
        msg->values.resize(1);
        c.value(&msg->values[0]);
        break;
    case 'O': {
        msg->type_id = c.u32();
        std::string name;
        if (c.text(&name)) msg->text = name.empty() || name.back() != '\0' ? name : name.substr(0, name.size() - 1);
        break;
    }
    // Same fields as in 'A' but in another order: here flags come before the type and the
    // precision.
    case '$': {
        uint32_t cnt = c.u32();
        for (uint32_t i = 0; i < cnt && !c.short_; i++) {
            WireColumn col;
            c.text(&col.name);
            col.flags = c.u32();
            col.type_id = c.u32();
            col.prec = c.u32();
            if (!c.short_) msg->columns.push_back(std::move(col));
        }
        break;
    }
    case '&': c.has(8) ? (void)(c.p += 8) : (void)0; break;
    case 'T':
        for (uint64_t& pos : msg->positions) {
            // The high word is read in a statement of its own, since the order of two reads within
            // one expression is not fixed.
            const uint64_t hi = c.u32();
            pos = hi << 32 | c.u32();
        }
        break;
    default: return WireStatus::Bad;
    }
    // Here msg may be partly filled and *used is untouched; neither may be relied on unless the
    // answer is Ok.
    if (c.short_) return WireStatus::Short;
    *used = size_t(c.p - p);
    return WireStatus::Ok;
}

std::string wire_value_text(uint32_t type_id, const WireValue& v, bool as_text) {
    if (v.is_null) return "NULL";
    const std::string& b = v.bytes;
    char buf[64];
    // With RESULT=CHAR numbers arrive as their text, whatever their length.
    switch (as_text && type_id != 2 ? 0 : type_id) {
    case 2: return b.empty() ? "NULL" : b[0] == 'T' ? "true" : b[0] == 'F' ? "false" : "unknown";
    case 3:
    case 4:
    case 5:
    case 6:
        // Another length cannot be a binary integer; the value then falls through to the text form
        // at the end.
        if (b.size() != 1 && b.size() != 2 && b.size() != 4 && b.size() != 8) break;
        snprintf(buf, sizeof buf, "%lld", (long long)be_int(b));
        return buf;
    case 8:
        if (b.size() == 4) {
            // be_int may have extended the sign; the cast cuts that off and leaves the 32 bits of
            // the float. The bytes 3F 80 00 00 become 1.0.
            uint32_t w = uint32_t(be_int(b));
            float f;
            memcpy(&f, &w, 4);
            return std::string(buf, size_t(float_to_text(f, buf)));
        }
        break;
    case 9:
        if (b.size() == 8) {
            uint64_t w = uint64_t(be_int(b));
            double d;
            memcpy(&d, &w, 8);
            return std::string(buf, size_t(double_to_text(d, buf)));
        }
        break;
    default:
        // dates, times and intervals read as a session with RESULT=CHAR would get them
        if (type_id >= 10 && type_id <= 27) {
            char text[DT_WIRE_TEXT_BUF];
            int n = dt_wire_text(type_id, reinterpret_cast<const uint8_t*>(b.data()), b.size(), text);
            if (n >= 0) return std::string(text, size_t(n));
        }
        break;
    }
    // Text-like values (CHAR, NUMERIC text, RESULT=CHAR forms): an empty text travels as
    // one zero byte.
    std::string s = b;
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

bool wire_error_head(const std::string& text, int* code, int* line, int* col, std::string* message) {
    *code = *line = *col = 0;
    int used = 0;
    // sscanf does not count %n in its result, so used > 0 is what proves that the closing bracket
    // matched too. For "[E12 L3 C4] bad" used is 12 and the message is "bad".
    if (sscanf(text.c_str(), "[E%d L%d C%d] %n", code, line, col, &used) == 3 && used > 0) {
        *message = text.substr(size_t(used));
        return true;
    }
    *line = *col = 0;
    // Cleared again so that the test below speaks for the second pattern alone.
    used = 0;
    if (sscanf(text.c_str(), "[E%d] %n", code, &used) == 1 && used > 0) {
        *message = text.substr(size_t(used));
        return true;
    }
    *message = text;
    return false;
}
