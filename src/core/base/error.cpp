// error.cpp: raising by number, the thread's error slot, queued parse errors and the
// error reply. Texts are formatted with the server's bounded formatter and cut on a
// UTF-8 character boundary, so the slot never holds half a character (README I4).
#include "core/base/error.h"

#include <string.h>
#include <strings.h>

#include "core/base/err_text.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/text_conv.h"
#include "core/base/text_format.h"

namespace {

// Turns an error number into a text and an external code, keeps both in the current thread's slot
// and throws when the level asks for it. Raises with arguments format the row's message, while
// om_raise2 takes none and strips the conversions instead. Parse errors queue on the thread beside
// the slot, in the order they were added. send_err_info joins slot and queue into one reply, so it
// has to run before clear_error_slot empties them.
constexpr int MSG_MAX = 254;       // formatted message bytes (row formats)
constexpr int USER_MSG_MAX = 253;  // level-2 texts


// Formats into out (room for max bytes and a NUL), cutting on a character boundary.
int format_msg(char* out, int max, const char* fmt, va_list ap) {
    int len = om_vsnprintf(out, (size_t)max + 1, fmt, ap);
    // A text that fills the buffer may end inside a character, so its tail is checked.
    if (len >= max) {
        len = utf8_complete(out, len);
        out[len] = 0;
    }
    return len;
}

}  // namespace

const char* err_msg(const ErrInfo* row) {
    // The range test also catches the unknown row, whose number is -1 and would index before the
    // English table.
    if (g_is_zh || row->number < 0 || row->number >= ERR_TAB_SIZE) return row->msg;
    return err_msg_en[row->number];
}

namespace {

// Never returns null: a number outside the table gets a row with empty texts and code 0, so
// callers can read its fields unchecked.
const ErrInfo* row_of(int number) {
    static const ErrInfo unknown = {-1, "", 0, ""};
    if (number < 0 || number >= ERR_TAB_SIZE) return &unknown;
    return &err_info_tab[number];
}

// The slot's text and external code of a raise: level 2 takes the first argument as
// the text (253 bytes at most), other levels format the row's message (254 bytes).
int slot_text(int level, int number, va_list ap, char* text) {
    text[0] = 0;
    if (level == ERR_LVL_USEREX) {
        const char* user = va_arg(ap, const char*);
        om_snprintf(text, USER_MSG_MAX + 1, "%s", user ? user : "");
        int len = (int)strlen(text);
        if (len >= USER_MSG_MAX) text[utf8_complete(text, len)] = 0;
        // A level-2 raise has no external code of its own, so its number serves as one.
        return number;
    }
    const ErrInfo* row = row_of(number);
    if (row->msg[0]) format_msg(text, MSG_MAX, err_msg(row), ap);
    return (int)row->code;
}

// Without a current thread there is no slot and the error is not recorded; the callers that throw
// still do so.
void fill_slot(int level, int number, int code, const char* text) {
    Thd* thd = _curr_thd;
    if (!thd) return;
    thd->err_level = level;
    thd->err_no = number;
    thd->err_code = code;
    size_t n = strlen(text);
    if (n > ERR_TEXT_SIZE - 1) n = ERR_TEXT_SIZE - 1;
    memcpy(thd->err_text, text, n);
    thd->err_text[n] = 0;
}

// Removes every conversion: '%' with the next character, or with two after "%l".
void strip_conversions(const char* fmt, char* out, int max) {
    int o = 0;
    for (const char* p = fmt; *p && o < max;) {
        if (*p != '%') {
            out[o++] = *p++;
            continue;
        }
        p++;
        if (!*p) break;
        if (*p == 'l') {
            p++;
            if (*p) p++;
        } else {
            p++;
        }
    }
    out[utf8_complete(out, o)] = 0;
}

}  // namespace

// Levels up to 3 and those above are thrown as different types, so a handler can catch one group
// and let the other pass.
void throw_ex(int level, int number) {
    if (level <= 3) {
        OMEx1 e;
        e.level = level;
        e.number = number;
        throw e;
    }
    OMEx2 e;
    e.level = level;
    e.number = number;
    throw e;
}

void om_raise(int level, int number, ...) {
    // A rethrow repeats the level and number already in the slot and leaves before the formatting,
    // so the text stays and nothing is logged twice. The number passed in counts only when there
    // is no thread.
    if (level == ERR_LVL_RETHROW) {
        Thd* thd = _curr_thd;
        throw_ex(thd ? thd->err_level : ERR_LVL_ERROR, thd ? thd->err_no : number);
    }
    char text[MSG_MAX + 1];
    va_list ap;
    va_start(ap, number);
    int code = slot_text(level, number, ap, text);
    va_end(ap);
    if (text[0]) reg_err_log(level, number, code, text);
    fill_slot(level, number, code, text);
    // Levels below ERR_LVL_USEREX return to the caller with the slot filled, so code after such a
    // call still runs.
    if (level >= ERR_LVL_USEREX) throw_ex(level, number);
}

// For raises without arguments: the message is stripped, not formatted, as its conversions would
// have nothing to read. Unlike om_raise it logs even an empty text, and it drops the thread's
// plan_building whatever the level.
void om_raise2(int level, int number) {
    Thd* thd = _curr_thd;
    if (thd) thd->plan_building = nullptr;
    const ErrInfo* row = row_of(number);
    char text[MSG_MAX + 1];
    strip_conversions(err_msg(row), text, MSG_MAX);
    int code = level == ERR_LVL_USEREX ? number : (int)row->code;
    reg_err_log(level, number, code, text);
    fill_slot(level, number, code, text);
    if (level > ERR_LVL_NOTICE) throw_ex(level, number);
}

// Throws again what the slot holds, without logging or changing it, after clearing plan_building
// and opening.
void om_raise0() {
    Thd* thd = _curr_thd;
    if (!thd) throw_ex(ERR_LVL_ERROR, NO_ERR);
    thd->plan_building = nullptr;
    thd->opening = nullptr;
    throw_ex(thd->err_level, thd->err_no);
}

// Fills the slot as om_raise does but neither logs nor throws, so the caller decides what happens
// next.
void set_error(int level, int number, ...) {
    char text[MSG_MAX + 1];
    va_list ap;
    va_start(ap, number);
    int code = slot_text(level, number, ap, text);
    va_end(ap);
    fill_slot(level, number, code, text);
}

// Returns the head of the queue, not the new entry, and null without a thread. An error is skipped
// if a queued one has the same position or the same text, so of two different messages at one
// position the first stays.
ParseErr* add_parse_error(int number, ...) {
    Thd* thd = _curr_thd;
    const ErrInfo* row = row_of(number);
    char text[MSG_MAX + 1];
    va_list ap;
    va_start(ap, number);
    format_msg(text, MSG_MAX, err_msg(row), ap);
    va_end(ap);
    if (!thd) return nullptr;
    int pos = thd->parse_pos;
    ParseErr** tail = &thd->parse_errs;
    for (ParseErr* e = thd->parse_errs; e; e = e->next) {
        // One fault reported by several grammar rules is queued once.
        if (e->pos == pos || strcmp(e->text, text) == 0) return thd->parse_errs;
        tail = &e->next;
    }
    // Taken from the thread's own memory and zeroed, so next is null and ends the list.
    ParseErr* e = static_cast<ParseErr*>(mc_alloc0(&thd->own_mem, sizeof(ParseErr)));
    e->ext_code = (int)row->code;
    e->pos = pos;
    e->text = mc_strdup(&thd->own_mem, text);
    *tail = e;
    return thd->parse_errs;
}

// Empties the slot alone; queued parse errors and the parse position stay.
void clear_error_record() {
    Thd* thd = _curr_thd;
    if (!thd) return;
    thd->err_level = 0;
    thd->err_no = 0;
    thd->err_code = 0;
    thd->err_text[0] = 0;
}

// Moves the slot's error to the end of the queue, at the current parse position and without the
// duplicate test of add_parse_error. The text is copied before the slot is cleared, and an err_no
// of 0 means there is nothing to move.
void queue_slot_error() {
    Thd* thd = _curr_thd;
    if (!thd || !thd->err_no) return;
    ParseErr** tail = &thd->parse_errs;
    while (*tail) tail = &(*tail)->next;
    ParseErr* e = static_cast<ParseErr*>(mc_alloc0(&thd->own_mem, sizeof(ParseErr)));
    e->ext_code = thd->err_code;
    e->pos = thd->parse_pos;
    e->text = mc_strdup(&thd->own_mem, thd->err_text);
    *tail = e;
    clear_error_record();
}

void clear_error_slot() {
    Thd* thd = _curr_thd;
    if (!thd) return;
    clear_error_record();
    for (ParseErr* e = thd->parse_errs; e;) {
        // Read before the entry is freed.
        ParseErr* next = e->next;
        mc_free(e->text);
        mc_free(e);
        e = next;
    }
    thd->parse_errs = nullptr;
    thd->parse_pos = 0;
}

static int append_head(char* out, size_t room, int code, int pos) {
    // pos holds the line in its upper 16 bits and the column in the lower 16, both from 0:
    // 0x00020005 prints as L3 C6. A pos of 0 prints the code alone.
    if (pos != 0) return om_snprintf(out, room, "[E%d L%d C%d] ", code, (pos >> 16) + 1, (pos & 0xFFFF) + 1);
    return om_snprintf(out, room, "[E%d] ", code);
}

// Builds the reply text of send_err_info (UTF-8, before conversion); the result
// belongs to the current memory context.
static char* build_err_reply_text(int* len_out) {
    Thd* thd = _curr_thd;
    size_t room = 320;
    // The 48 spare bytes per entry cover its line break, tab and bracketed head, which take at
    // most 33.
    for (ParseErr* e = thd->parse_errs; e; e = e->next) room += strlen(e->text) + 48;
    char* out = static_cast<char*>(mc_alloc(curr_mem(), room));
    int len = append_head(out, room, thd->err_code, thd->parse_pos);
    len += om_snprintf(out + len, room - len, "%s", thd->err_text);
    for (ParseErr* e = thd->parse_errs; e; e = e->next) {
        if (e->pos != 0)
            len += om_snprintf(out + len, room - len, "\r\n\t[E%d L%d C%d] %s", e->ext_code, (e->pos >> 16) + 1,
                               (e->pos & 0xFFFF) + 1, e->text);
        else len += om_snprintf(out + len, room - len, "\r\n\t[E%d] %s", e->ext_code, e->text);
    }
    *len_out = len;
    return out;
}

void send_err_info(DBC* session) {
    Thd* thd = _curr_thd;
    if (!thd || !session) return;
    // Notices reach the client only while g_send_warning is on.
    if (thd->err_level == ERR_LVL_NOTICE && !g_send_warning) return;
    int len = 0;
    char* text = build_err_reply_text(&len);
    CharSet* utf8 = text_utf8_charset();
    if (!text_same_charset(utf8, session->client_charset))
        text = text_convert(utf8, session->client_charset, text, len, nullptr, 0, &len);
    char kind = thd->err_level == ERR_LVL_NOTICE ? 'W' : 'E';
    dbc_send(session, &kind, 1);
    // The length sent is one more than the text's, to count the closing NUL.
    dbc_send_lv(session, text, (uint32_t)len + 1);
    session->ops->flush(session);
    mc_free(text);
}

// Ignores case and skips rows without a name; null or an empty name finds nothing.
const ErrInfo* get_sys_err_info(const char* name) {
    if (!name || !*name) return nullptr;
    for (int i = 0; i < ERR_TAB_SIZE; i++)
        if (err_info_tab[i].name[0] && strcasecmp(err_info_tab[i].name, name) == 0) return &err_info_tab[i];
    return nullptr;
}

// Code 0 matches row 0 alone, so other rows with code 0 are not found by it. If rows share a code,
// the lowest number wins.
const ErrInfo* get_sys_err_info_by_code(int64_t code) {
    for (int i = 0; i < ERR_TAB_SIZE; i++)
        if (err_info_tab[i].code == code && (code != 0 || i == 0)) return &err_info_tab[i];
    return nullptr;
}
