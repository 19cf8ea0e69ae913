// listing.cpp: the small result sets that list the data types, operators and functions
// to a client: 'A', the columns, then 'R' rows; a client may stop the listing with '.'
// at each 200-row pause. Design: types/README.md (routine tables).
#include <string.h>
#include "core/session.h"
#include "types/charset.h"
#include "types/registry/registry_int.h"

void listing_text(DBC* c, const char* text) {
    if (!text || !*text) {
        dbc_send_u32be(c, 0);
        return;
    }
    int len = static_cast<int>(strlen(text));
    CharSet* to = c->client_charset;
    if (!to || !om_charset_utf8_general_ci || to == om_charset_utf8_general_ci) {
        dbc_send_lv(c, text, static_cast<uint32_t>(len));  // no client set yet: UTF-8 as it is
        return;
    }
    int out_len = 0;
    char* s = strconv(om_charset_utf8_general_ci, to, text, len, nullptr, 0, &out_len);
    dbc_send_lv(c, s, static_cast<uint32_t>(out_len));
}

void listing_header(DBC* c, const ListingColumn* cols, int n) {
    dbc_send(c, "A", 1);
    dbc_send_u32be(c, static_cast<uint32_t>(n));
    for (int i = 0; i < n; i++) {
        listing_text(c, cols[i].name);
        dbc_send_u32be(c, static_cast<uint32_t>(cols[i].type_id));
        dbc_send_u32be(c, static_cast<uint32_t>(cols[i].prec));
        dbc_send_u32be(c, 0);
    }
}

bool listing_pause(DBC* c, int rows) {
    if (rows % 200 != 0) return false;
    c->ops->flush(c);
    if (c->ops->test_in(c) <= 0) return false;
    char b = 0;
    if (c->ops->read(c, &b, 1) != 1) return false;
    return b == '.';
}
