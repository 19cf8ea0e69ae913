// sysfn_catalog.cpp: system functions over catalog objects: NEXTVAL of a sequence (only
// for its owner, the administrator or a holder of SELECT or UPDATE on it) and the label-security
// texts (LABEL_FROM_CHAR, LABEL_STR_CMP, LABEL_TO_CHAR, MY_LABEL). The label functions
// give NULL without a current database. Design: types/sysfn/README.md.
#include <string.h>

#include <string>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "registry_routines.h"
#include "types/seams/catalog_lookups.h"
#include "types/seams/label_security.h"
#include "types/seams/sequences.h"
#include "types/session_vars.h"

namespace {

constexpr signed char OBJ_TYPE_SEQUENCE = 8;
constexpr long long PRIV_SELECT = 1, PRIV_UPDATE = 2;
constexpr int64_t LABEL_CATEGORIES = 0xFFFFFFFFFFFFLL;  // low 48 bits
constexpr int LABEL_TEXT_MAX = 1997;                    // of a 2,000-byte text


int cur_db() { return _curr_thd ? _curr_thd->db_id : 0; }

// A terminated copy of a CHAR argument (at most max bytes) in the current context.
char* arg_text(const OMVar* v, uint32_t max = 0xFFFFFFF) {
    uint32_t n = var_len(v);
    if (n > max) n = max;
    auto* p = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
    memcpy(p, var_data(v), n);
    p[n] = 0;
    return p;
}

int policy_of(const OMVar* v, uint32_t max = 0xFFFFFFF) {
    char* name = arg_text(v, max);
    int pid = get_policy_id(cur_db(), name);
    mc_free(name);
    return pid;
}

int64_t label_of(int pid, const OMVar* v) {
    char* text = v && !var_is_null(v) ? arg_text(v) : mc_strdup(curr_mem(), "");
    int64_t l = str_to_label(cur_db(), pid, text);
    mc_free(text);
    return l;
}

int16_t level_of(int64_t label) { return static_cast<int16_t>(static_cast<uint64_t>(label) >> 48); }

}  // namespace

// ---------------------------------------------------------------- NEXTVAL
// NEXTVAL(database, id) takes the sequence's next value and records it as the session's
// current value of it; NEXTVAL(database, -id), which the analysis makes of s.CURRVAL,
// answers that recorded value (ERR_IO_FAILED when the session has taken none). One routine
// serves both, so that plans name CURRVAL by the routine number NEXTVAL already has.
void next_seq_val(OMVar* args, OMVar* res) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) {
        var_set_null(res);
        return;
    }
    int db = args[0].val.i4;
    const bool current = args[1].val.i4 < 0;
    const int seq_id = current ? -args[1].val.i4 : args[1].val.i4;
    Sequence* seq = open_sequence(db, seq_id);
    if (!seq) {
        var_set_null(res);
        return;
    }
    // Advancing a sequence is a change: the caller must own it, be the administrator or
    // hold SELECT or UPDATE on it (UPDATE is what the analysis of s.NEXTVAL asks for).
    int user = _curr_thd ? _curr_thd->user_id : 0;
    long long select = PRIV_SELECT, update = PRIV_UPDATE;
    int32_t obj_id = 0, owner_id = 0;
    seq_ops->get_seq_ids(seq, &obj_id, &owner_id);
    if (user != 1 && user != owner_id && !check_auth(db, user, obj_id, OBJ_TYPE_SEQUENCE, &select) &&
        !check_auth(db, user, obj_id, OBJ_TYPE_SEQUENCE, &update))
        om_raise(ERR_LVL_ERROR, ERR_NO_AUTH);
    DBC* session = _curr_thd ? _curr_thd->session : nullptr;
    if (current) {
        int64_t v = 0;
        if (!find_seq_val(session, db, seq_id, &v)) {
            const char* name = seq_ops->get_seq_name ? seq_ops->get_seq_name(seq) : nullptr;
            om_raise(ERR_LVL_ERROR, ERR_SEQ_NO_CURRVAL, name ? name : "");
        }
        var_set_i8(res, v);
        return;
    }
    int64_t v = get_next_seq_val(seq);
    note_seq_val(session, db, seq_id, v);
    var_set_i8(res, v);
}

// ---------------------------------------------------------------- labels
void str_label_from_char(OMVar* args, OMVar* res) {
    if (cur_db() <= 0 || var_is_null(&args[0]) || var_is_null(&args[1])) {
        var_set_null(res);
        return;
    }
    var_set_i8(res, label_of(policy_of(&args[0]), &args[1]));
}

// 0 equal; -1 when the first label's level is lower or the second holds a category the
// first lacks; 1 when the first dominates. A NULL third text counts as the empty text.
void str_label_str_cmp(OMVar* args, OMVar* res) {
    if (cur_db() <= 0 || var_is_null(&args[0]) || var_is_null(&args[1])) {
        var_set_null(res);
        return;
    }
    int pid = policy_of(&args[0]);
    int64_t l1 = label_of(pid, &args[1]);
    int64_t l2 = label_of(pid, &args[2]);
    int r;
    if (l1 == l2) r = 0;
    else if (level_of(l1) < level_of(l2) || (l2 & ~l1 & LABEL_CATEGORIES)) r = -1;
    else r = 1;
    var_set_fixed(res, 4);
    res->val.i4 = r;
}

// The session's login label, whichever policy is named (the name is still looked up).
void str_my_label(OMVar* args, OMVar* res) {
    DBC* s = _curr_thd ? _curr_thd->session : nullptr;
    if (cur_db() <= 0 || var_is_null(&args[0]) || !s) {
        var_set_null(res);
        return;
    }
    (void)policy_of(&args[0], 255);
    var_set_i8(res, s->policy);
}

namespace {
struct LabelText {
    std::string text;
    int64_t label;
    bool first = true;
};
void add_category(void* arg, int cid, const char* name) {
    auto* t = static_cast<LabelText*>(arg);
    int bit = cid % 64;
    if (bit < 0) bit += 64;
    if (!((t->label & LABEL_CATEGORIES) >> bit & 1)) return;
    // a name that does not fit is skipped; later, shorter ones may still fit
    if (t->text.size() + strlen(name) > static_cast<size_t>(LABEL_TEXT_MAX)) return;
    t->text += t->first ? ':' : ',';
    t->text += name;
    t->first = false;
}
}  // namespace

// "LEVEL:CAT,CAT" of a label; NULL when its level has no row.
void str_label_to_char(OMVar* args, OMVar* res) {
    if (cur_db() <= 0 || var_is_null(&args[0]) || var_is_null(&args[1])) {
        var_set_null(res);
        return;
    }
    int pid = policy_of(&args[0]);
    int64_t label = args[1].val.i8;
    char* level = label_sec_ops->level_name(cur_db(), pid, static_cast<uint16_t>(static_cast<uint64_t>(label) >> 48));
    if (!level) {
        var_set_null(res);
        return;
    }
    LabelText t;
    t.text.assign(level, strnlen(level, LABEL_TEXT_MAX));
    t.label = label;
    mc_free(level);
    label_sec_ops->each_category(cur_db(), pid, add_category, &t);
    SetStr(res, t.text.data(), static_cast<uint32_t>(t.text.size()));
}
