// ddl_sequence.cpp: CREATE SEQUENCE (ddl_cre_sequence) and ALTER SEQUENCE
// (ddl_alt_sequence) inside the DDL frame, and the sorting of their option list. An
// option given twice, or with its opposite, is refused before the catalog is touched;
// the catalog converts and checks the values (DESIGN-objects.md "CREATE and ALTER SEQUENCE").
#include <string.h>

#include "catalog/schema_objects/schemas.h"
#include "catalog/schema_objects/sequence.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "stmt/ddl/ddl.h"
#include "stmt/objects/ddl_objects.h"

namespace {

constexpr int MODI_DDL_CREATE = 8, MODI_DDL_ALTER = 9;

// Option kinds as the parser writes them, their group's bit in the seen word, the error
// of a repeated group and the group's name in that error.
struct OptionGroup {
    int bit;
    int error;
    const char* name;
};
constexpr int SEQ_OPT_LAST = 12;
const OptionGroup GROUPS[SEQ_OPT_LAST + 1] = {
    {0, 0, nullptr},
    {1, ERR_SEQ_7017, "INCREMENT BY"},         // 1 INCREMENT BY
    {2, ERR_SEQ_7016, "MAXVALUE/NOMAXVALUE"},  // 2 MAXVALUE
    {2, ERR_SEQ_7016, "MAXVALUE/NOMAXVALUE"},  // 3 NOMAXVALUE
    {4, ERR_SEQ_7016, "MINVALUE/NOMINVALUE"},  // 4 MINVALUE
    {4, ERR_SEQ_7016, "MINVALUE/NOMINVALUE"},  // 5 NOMINVALUE
    {6, ERR_SEQ_7017, "START WITH"},           // 6 START WITH
    {7, ERR_SEQ_7016, "CYCLE/NOCYCLE"},        // 7 CYCLE
    {7, ERR_SEQ_7016, "CYCLE/NOCYCLE"},        // 8 NOCYCLE
    {9, ERR_SEQ_7016, "CACHE/NOCACHE"},        // 9 CACHE
    {9, ERR_SEQ_7016, "CACHE/NOCACHE"},        // 10 NOCACHE
    {11, ERR_SEQ_7016, "ORDER/NOORDER"},       // 11 ORDER
    {11, ERR_SEQ_7016, "ORDER/NOORDER"},       // 12 NOORDER
};

void capture(int kind, int schema, int id) {
    Thd* thd = _curr_thd;
    if (ddl_captured(thd->db_id, schema))
        table_chg_ops->modi_send_ddl(kind, thd->db_id, schema, SEQ_TYPE, id, thd->cur_sql ? thd->cur_sql : "");
}

void cre_sequence_body(Node* n) {
    auto* s = stmt_cast<CreateSeqStmt>(n);
    const char* name = s->name ? s->name : "";
    ddl_audit(AUDIT_CLS_SEQUENCE, 0, 0, name, SEQ_TYPE, DDL_OP_CREATE);
    // "$" names belong to the sequences of serial columns
    const char* last = strrchr(name, '.');
    if (name[0] == '$' || (last && last[1] == '$')) om_raise2(ERR_LVL_ERROR, ERR_SEQ_NAME);
    DdlName dn = ddl_resolve_name(name);
    SeqProp prop{};
    seq_split_option(s->options, &prop);
    const int id = cmd_create_sequence(name, &prop, s->comment);
    capture(MODI_DDL_CREATE, dn.schema_id, id);
}

void alt_sequence_body(Node* n) {
    auto* s = stmt_cast<AlterSeqStmt>(n);
    const char* name = s->name ? s->name : "";
    ddl_audit(AUDIT_CLS_SEQUENCE, 0, 0, name, SEQ_TYPE, DDL_OP_ALTER);
    const int db = _curr_thd->db_id;
    ddl_lock_db(db);
    DdlName dn = ddl_resolve_name(name);
    SeqProp prop{};
    seq_split_option(s->options, &prop);
    const int id = cmd_alt_sequence(db, name, &prop);
    capture(MODI_DDL_ALTER, dn.schema_id, id);
}

}  // namespace

// The bit of a group in the seen word: the error (level 3, naming the group) when it is
// set already, else set.
static void seq_check_option(int& seen, int bit, int error, const char* group) {
    if (seen & (1 << bit)) om_raise(ERR_LVL_ERROR, error, group);
    seen |= 1 << bit;
}

void seq_split_option(List* options, SeqProp* prop) {
    int seen = 0;
    foreach (c, options) {
        auto* o = static_cast<SeqOption*>(lfirst(c));
        if (!o || o->code == 0 || o->code > SEQ_OPT_LAST) continue;
        const OptionGroup& g = GROUPS[o->code];
        seq_check_option(seen, g.bit, g.error, g.name);
        switch (o->code) {
        case 1: prop->increment = o->value; break;
        case 2: prop->max_value = o->value; break;
        case 3: prop->no_max = 1; break;
        case 4: prop->min_value = o->value; break;
        case 5: prop->no_min = 1; break;
        case 6: prop->start = o->value; break;
        case 7: prop->cycle = 1; break;
        case 8: prop->cycle = 2; break;
        case 9:
        case 10: prop->cache = o->value; break;
        case 11: prop->order = 1; break;
        case 12: prop->order = 2; break;
        default: break;
        }
    }
}

void ddl_cre_sequence(Node* stmt) { ddl_run(cre_sequence_body, stmt); }
void ddl_alt_sequence(Node* stmt) { ddl_run(alt_sequence_body, stmt); }
