// ddl_text.cpp: the CREATE TABLE text of a table: its columns and constraints, its
// partitioning and its storage clauses, regenerated from the descriptor and the catalog.
#include "pl/ddl_text.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/schema_objects/sequence.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/index_catalog.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_open.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/base/thd.h"
#include "core/containers/xstring.h"
#include "crypto/encryptor.h"
#include "nodes/analyze_names.h"
#include "pl/ddl_text_int.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "types/seams/catalog_lookups.h"

static void ddl_append_key_names(XString& text, Table* table, const int32_t* keys, int n);

// Appends body as the inside of a quoted literal; the caller writes the enclosing apostrophes. A
// body of it's becomes it''s, and a null body adds nothing.
void ddl_append_literal(XString& text, const char* body) {
    // UTF-8 continuation and lead bytes never equal "'", so doubling every apostrophe
    // byte leaves each multi-byte character whole.
    for (const char* p = body ? body : ""; *p; p++) {
        if (*p == '\'') text += "'";
        text.append(p, 1);
    }
}

void ddl_append_int(XString& text, long long v) {
    // The longest value, -9223372036854775808, takes 20 characters and a terminator, so 24 bytes
    // are enough.
    char buf[24];
    snprintf(buf, sizeof buf, "%lld", v);
    text += buf;
}

// Reads the partition rows whose owner_col equals owner_id, for tables and indexes alike: the
// caller picks the catalog table and the owner column, and sub picks the column names. If the scan
// does not begin, the list is empty; null names and bounds become empty strings.
std::vector<DdlPartRow> ddl_read_parts(int db, int systab, const char* owner_col, int owner_id, bool sub) {
    const char* no_col = sub ? "SUBPARTI_NO" : "PARTI_NO";
    OMVar k = cata_i4_key(owner_id);
    CScan s(db, sys_tables[systab], owner_col, &k, false);
    std::vector<DdlPartRow> rows;
    if (s.begin())
        while (s.next()) {
            const char* name = get_field_str(&s, sub ? "SUBPARTI_NAME" : "PARTI_NAME");
            const char* val = get_field_str(&s, sub ? "SUBPARTI_VAL" : "PARTI_VAL");
            rows.push_back({get_field_i4(&s, no_col), name ? name : "", val ? val : ""});
        }
    // The separators are written before every partition but number 0, so the list is
    // only well formed in partition-number order, whatever order the scan read.
    std::stable_sort(rows.begin(), rows.end(), [](const DdlPartRow& a, const DdlPartRow& b) { return a.no < b.no; });
    return rows;
}

// Writes one partition: its name, then a bound that depends on the partitioning type. With a
// stored value of 100, type 1 gives VALUES LESS THAN(100) and type 2 gives VALUES(100); for type 3
// the name stands alone. The value is already SQL text, so it is copied without quoting or
// doubling apostrophes.
void ddl_append_bound(XString& text, int type, const DdlPartRow& row) {
    text += quote_name(row.name.c_str()).c_str();
    if (type == 1) {
        text += " VALUES LESS THAN(";
        text += row.val.c_str();
        text += ")";
    } else if (type == 2) {
        text += " VALUES(";
        text += row.val.c_str();
        text += ")";
    }
}

// Appends the method and key columns but leaves the parenthesis open, because callers continue
// differently after it. Whoever gets true must write the ")"; false means that the type is outside
// 1 to 3 and nothing was appended, not even the leading blank.
bool ddl_append_parti_head(XString& text, Table* table, int type, bool sub, const int32_t* keys, int key_num,
                           bool lead_blank) {
    static const char* const methods[] = {"", "RANGE(", "LIST(", "HASH("};
    // This check also keeps the index into methods within its four entries.
    if (type < 1 || type > 3) return false;
    if (lead_blank) text += " ";
    text += sub ? "SUBPARTITION BY " : "PARTITION BY ";
    text += methods[type];
    ddl_append_key_names(text, table, keys, key_num);
    return true;
}

// The quoted names of the table's columns keys[0..n), separated by ",".
static void ddl_append_key_names(XString& text, Table* table, const int32_t* keys, int n) {
    for (int i = 0; i < n; i++) {
        if (i) text += ",";
        int f = keys[i];
        // A key number outside the table's fields is never used as an index; an empty name is
        // quoted in its place.
        text += quote_name(f >= 0 && f < table->field_num ? table->fields[f].name : "").c_str();
    }
}

namespace {

bool has_var_prefix(const char* type_name) { return strncasecmp(type_name, "VAR", 3) == 0; }

// The type of a column as CREATE TABLE writes it; w is the precision word, p its upper
// 16 bits (signed) and s its lower 16 bits.
void append_type(XString& text, const TField& f) {
    // For example, a precision word of 655362 (10 * 65536 + 2) splits into p = 10 and s = 2, which
    // a numeric column shows as "(10,2)". A word of 20 has p = 0 and s = 20 and shows as "(20)".
    const char* name = f.type_name ? f.type_name : "";
    const int32_t w = f.prec;
    const int p = int16_t(uint32_t(w) >> 16);
    const int s = int(uint32_t(w) & 0xFFFF);
    char buf[64];
    // Handles intervals ending in seconds, with p for the leading field and s for the fraction: a
    // word of 131078 (2 * 65536 + 6) under INTERVAL DAY gives "INTERVAL DAY(2) TO SECOND(6)".
    auto with_second = [&](const char* head) {
        if (s != 0)
            snprintf(buf, sizeof buf, "%s(%d) TO SECOND(%d)", head, p, s);
        else
            snprintf(buf, sizeof buf, "%s(%d) TO SECOND", head, p);
        text += buf;
    };
    // Time types with a fraction use the whole word as one number instead of two halves; a
    // negative word means that no precision is written.
    auto frac = [&] {
        if (w >= 0) {
            snprintf(buf, sizeof buf, "(%d)", w);
            text += buf;
        }
    };
    // A field without a type descriptor is treated as TYPE_NONE, which has no case here, so only
    // its type name is written.
    switch (f.type ? f.type->type_id : TYPE_NONE) {
        case TYPE_NUM:
        case TYPE_TIME:
        case TYPE_CHAR:
        case TYPE_BIN:
            // The prefix is added only when the stored name lacks it, in any letter case: a
            // varying CHAR becomes VARCHAR, while a name that is already VARCHAR stays as it is.
            if (f.varying && !has_var_prefix(name)) text += "VAR";
            text += name;
            // The word -1 stands for no precision. It has to be tested before the halves are used,
            // since it would otherwise split into p = -1 and s = 65535.
            if (w != -1) {
                if (p == 0)
                    snprintf(buf, sizeof buf, "(%d)", s);
                else
                    snprintf(buf, sizeof buf, "(%d,%d)", p, s);
                text += buf;
            }
            break;
        case TYPE_TIMEZ:
            text += "TIME";
            frac();
            text += " WITH TIME ZONE";
            break;
        case TYPE_DT:
            text += f.ts_kind == 'n' ? name : "TIMESTAMP";
            frac();
            break;
        case TYPE_DTZ:
            text += f.ts_kind == 'n' ? "DATETIME" : "TIMESTAMP";
            frac();
            text += " WITH TIME ZONE";
            break;
        case TYPE_Y:
        case TYPE_MON:
        case TYPE_D:
        case TYPE_H:
        case TYPE_MI:
            // These single-field intervals, like the year-to-month, day-to-hour, day-to-minute and
            // hour-to-minute ones below, use only the upper half of the word.
            text += name;
            snprintf(buf, sizeof buf, "(%d)", p);
            text += buf;
            break;
        case TYPE_Y2M: snprintf(buf, sizeof buf, "INTERVAL YEAR(%d) TO MONTH", p), text += buf; break;
        case TYPE_D2H: snprintf(buf, sizeof buf, "INTERVAL DAY(%d) TO HOUR", p), text += buf; break;
        case TYPE_D2M: snprintf(buf, sizeof buf, "INTERVAL DAY(%d) TO MINUTE", p), text += buf; break;
        case TYPE_H2M: snprintf(buf, sizeof buf, "INTERVAL HOUR(%d) TO MINUTE", p), text += buf; break;
        case TYPE_D2S: with_second("INTERVAL DAY"); break;
        case TYPE_H2S: with_second("INTERVAL HOUR"); break;
        case TYPE_M2S: with_second("INTERVAL MINUTE"); break;
        case TYPE_S:
            text += name;
            if (s != 0)
                snprintf(buf, sizeof buf, "(%d,%d)", p, s);
            else
                snprintf(buf, sizeof buf, "(%d)", p);
            text += buf;
            break;
        default: text += name; break;
    }
}

// Writes one column definition in a fixed order: name, type, identity, NOT NULL, default, comment.
// The number no is both the index into fields and the column number by which the default is looked
// up, so it must not be renumbered when deleted columns are skipped.
void append_column(XString& text, Table* table, int no, const char* comment, bool identity_from_minimum) {
    const TField& f = table->fields[no];
    text += quote_name(f.name).c_str();
    text += " ";
    append_type(text, f);
    if (f.is_serial && f.serial_seq) {
        Sequence* q = f.serial_seq;
        // With a minimum of 1, a current value of 41 and a step of 1, the text is IDENTITY(1,1)
        // when identity_from_minimum is set and IDENTITY(41,1) otherwise.
        int64_t start = q->min_value;
        if (!identity_from_minimum) {
            // the value this node hands out next: a table made again from the text
            // continues after every value already given
            if (q->temporary) {
                start = q->current;
            } else {
                // The lock is held just for this read, so that the value is not taken while
                // another thread advances the sequence. A temporary sequence is read without it.
                MutexGuard g(&q->lock);
                start = q->current;
            }
        }
        text += " IDENTITY(";
        ddl_append_int(text, start);
        text += ",";
        ddl_append_int(text, q->step);
        text += ")";
    }
    if (f.not_null) text += " NOT NULL ";
    // The descriptor only tells that a default exists; its text comes from the catalog, and a null
    // there leaves the clause out.
    if (f.def_val) {
        // The default of a domain column may be the domain's, which the column's row
        // does not hold: then there is no text of the column's own to write.
        if (const char* def = get_field_def_val(table->hdr.db_id, table->hdr.obj_id, no)) {
            text += " DEFAULT ";
            // Written as the statement reads them, so that the text can be run again.
            if (f.on_null == 1)
                text += "ON NULL FOR INSERT ONLY ";
            else if (f.on_null == 2)
                text += "ON NULL FOR INSERT AND UPDATE ";
            text += def;
        }
    }
    if (comment) {
        text += " COMMENT '";
        ddl_append_literal(text, comment);
        text += "'";
    }
}

// Blanks are part of the returned words, because append_foreign_key joins the pieces without
// adding separators of its own.
const char* match_text(char m) {
    switch (m) {
        case 'P': return " MATCH PARTIAL ";
        case 'F': return " MATCH FULL ";
        case 'U': return " ";
        default: return "";
    }
}

// Null for an unknown code makes the caller leave out the whole ON UPDATE or ON DELETE clause.
const char* action_word(char a) {
    switch (a) {
        case 'n': return "NO ACTION ";
        case 'r': return "RESTRICT ";
        case 'c': return "CASCADE ";
        case 'u': return "SET NULL ";
        case 'd': return "SET DEFAULT ";
        default: return nullptr;
    }
}

void append_foreign_key(XString& text, CScan& s, const char* define) {
    // The stored definition holds both column lists back to back. For ("A","B")("X","Y") the match
    // is at offset 8, so the first 9 characters, ("A","B"), follow FOREIGN KEY, and the rest from
    // split + 1, ("X","Y"), follows the referenced table's name. Without a match the whole
    // definition goes before REFERENCES and no referenced columns are written.
    const char* split = strstr(define, ")(");
    text += " FOREIGN KEY ";
    if (split)
        text.append(define, int(split - define) + 1);
    else
        text += define;
    text += " REFERENCES ";
    Table* ref = open_table(_curr_thd->db_id, get_field_i4(&s, "REF_TABLE_ID"), LOCK_NONE);
    // The catalog keeps references consistent; should the referenced table be gone, its
    // id stands in, so the text still shows which table it was and fails when run.
    if (ref) {
        text += quote_name(ref->hdr.name).c_str();
    } else {
        text += "\"#";
        ddl_append_int(text, get_field_i4(&s, "REF_TABLE_ID"));
        text += "\"";
    }
    if (split) text += split + 1;
    text += match_text(get_field_char(&s, "MATCH_TYPE"));
    if (const char* a = action_word(get_field_char(&s, "UPDATE_ACTION"))) {
        text += " ON UPDATE ";
        text += a;
    }
    if (const char* a = action_word(get_field_char(&s, "DELETE_ACTION"))) {
        text += " ON DELETE ";
        text += a;
    }
    text += get_field_bool(&s, "DEFERRABLE") ? " DEFERRABLE " : " NOT DEFERRABLE ";
    text += get_field_bool(&s, "INITDEFERRED") ? " INITIALLY DEFERRED" : " INITIALLY IMMEDIATE ";
}

// A unique constraint that only restates the unique index of a lone identity column.
bool identity_unique(Table* table, const char* define) {
    Index* idx = find_puk_index(table, define);
    // A unique index over several columns is a constraint in its own right and stays in the text,
    // even if one of its columns is an identity.
    if (!idx || idx->key_num != 1) return false;
    int f = idx->cols[0].field_no;
    return f >= 0 && f < table->field_num && table->fields[f].is_serial;
}

// Appends the table's constraints from the catalog. Each begins with its own comma, so this must
// run after the columns have been written and before the closing parenthesis.
void append_constraints(XString& text, Table* table) {
    OMVar k = cata_i4_key(table->hdr.obj_id);
    CScan s(_curr_thd->db_id, sys_tables[SYSTAB_CONSTRAINTS], "TABLE_ID", &k, false);
    if (!s.begin()) return;
    while (s.next()) {
        const char* name = get_field_str(&s, "CONS_NAME");
        if (name && strncmp(name, "IDX_UK", 6) == 0) continue;
        char type = get_field_char(&s, "CONS_TYPE");
        const char* define = get_field_str(&s, "DEFINE");
        if (!define) define = "";
        if (type == 'U' && identity_unique(table, define)) continue;
        text += ", CONSTRAINT";
        text += quote_name(name).c_str();
        switch (type) {
            case 'P': text += " PRIMARY KEY ("; text += define; text += ")"; break;
            case 'U': text += " UNIQUE ("; text += define; text += ")"; break;
            case 'C': text += " CHECK("; text += define; text += ")"; break;
            // The scan is passed while it stands on this row, since the foreign key's remaining
            // properties are read from the same row.
            case 'F': append_foreign_key(text, s, define); break;
            default: break;
        }
    }
}

// Writes one partitioning level of the table, with sub choosing the fields and the catalog table.
// The interval has to come after the key list is closed and before the partition list opens.
void append_parti_clause(XString& text, Table* table, int db, bool sub) {
    const int type = sub ? table->subparti_type : table->parti_type;
    if (!(sub ? ddl_append_parti_head(text, table, type, true, table->subparti_keys, table->subparti_key_num, false)
              : ddl_append_parti_head(text, table, type, false, table->parti_keys, table->parti_key_num, false)))
        return;
    text += ")";
    // Only first-level range partitioning can carry an interval. A span of 1 with auto_parti_type
    // 3 gives " INTERVAL 1 DAY"; a type outside 1 to 4 writes the number without a unit.
    if (!sub && type == 1 && table->auto_parti_type != 0) {
        static const char* const units[] = {"", " YEAR", " MONTH", " DAY", " HOUR"};
        text += " INTERVAL ";
        ddl_append_int(text, table->auto_parti_span);
        if (table->auto_parti_type >= 1 && table->auto_parti_type <= 4) text += units[table->auto_parti_type];
    }
    text += sub ? " SUBPARTITIONS(\n" : " PARTITIONS(\n";
    for (const DdlPartRow& r :
         ddl_read_parts(db, sub ? SYSTAB_SUBPARTIS : SYSTAB_PARTIS, "TABLE_ID", table->hdr.obj_id, sub)) {
        if (r.no != 0) text += ",\n";
        ddl_append_bound(text, type, r);
    }
    text += "\n)\n";
}

}  // namespace

// Writes the parenthesized body of CREATE TABLE. Column comments are gathered in one catalog scan
// first, indexed by column number, so that the column loop need not search the catalog for each
// comment.
void get_tab_fields(Table* table, XString& text, bool identity_from_minimum) {
    const int n = table->field_num;
    std::vector<const char*> comments(size_t(n > 0 ? n : 0), nullptr);
    {
        OMVar k = cata_i4_key(table->hdr.obj_id);
        CScan s(_curr_thd->db_id, sys_tables[SYSTAB_COLUMNS], "TABLE_ID", &k, false);
        if (s.begin())
            while (s.next()) {
                int no = get_field_i4(&s, "COL_NO");
                // The range check keeps a catalog row whose number does not fit the descriptor
                // from writing outside the vector.
                if (no >= 0 && no < n) comments[size_t(no)] = get_field_str(&s, "COMMENTS");
            }
    }
    text += " (\n";
    bool first = true;
    for (int i = 0; i < n; i++) {
        // Deleted columns keep their place in fields, so i still matches the catalog's column
        // number. The comma therefore depends on first and not on i: if column 0 is deleted,
        // column 1 is written without a leading comma.
        if (table->fields[i].deleted) continue;
        if (!first) text += ",\n";
        first = false;
        append_column(text, table, i, comments[size_t(i)], identity_from_minimum);
    }
    append_constraints(text, table);
    text += "\n)\n";
}

// The PARTITION BY and SUBPARTITION BY clauses, each ending in a line feed; nothing for a
// table that is not partitioned. Partitions are written in partition-number order.
static void get_tab_parti(Table* table, XString& text) {
    if (table->parti_type == 0) return;
    append_parti_clause(text, table, table->hdr.db_id, false);
    if (table->subparti_type != 0) append_parti_clause(text, table, table->hdr.db_id, true);
}

// Copies the text into the current memory context, so the result outlives the XString it was built
// in. Two zero bytes follow the text, which is why length + 2 bytes are allocated.
char* ddl_text_copy(const XString& text) {
    char* out = static_cast<char*>(mc_alloc(curr_mem(), size_t(text.length) + 2));
    text.copy_to(out);
    out[text.length] = 0;
    out[text.length + 1] = 0;
    return out;
}

// Builds the whole statement in order: table kind and name, columns and constraints, partitioning,
// storage clauses, comment, encryption. The result is a copy in the current memory context and is
// never an empty text.
char* table2sql(Table* table, bool placeholder_name, bool qualified_name) {
    XString text;
    text += "CREATE ";
    if (table->temp_type == 1)
        text += "LOCAL TEMP ";
    else if (table->temp_type == 2)
        text += "GLOBAL TEMP ";
    text += "TABLE ";
    // The placeholder takes precedence over the schema-qualified name, and the caller has to fill
    // in the name.
    if (placeholder_name) {
        text += "%s";
    } else {
        if (qualified_name) {
            text += quote_name(get_schema_name(table->hdr.db_id, table->hdr.schema_id)).c_str();
            text += ".";
        }
        text += quote_name(table->hdr.name).c_str();
    }
    // qualified_name also decides where identities start: true writes the sequence's minimum,
    // false its current value. This holds with a placeholder name too, so changing the flag
    // changes more than the table's name.
    get_tab_fields(table, text, qualified_name);
    get_tab_parti(table, text);
    text += "PCTFREE ";
    ddl_append_int(text, table->pct_free);
    text += "\nCOPY NUMBER ";
    ddl_append_int(text, table->copy_num);
    text += "\n";
    if (table->compress_level != 0) text += "COMPRESS\n";
    {
        OMVar k = cata_i4_key(table->hdr.obj_id);
        CScan s(_curr_thd->db_id, sys_tables[SYSTAB_TABLES], "TABLE_ID", &k, false);
        if (s.begin() && s.next())
            if (const char* comment = get_field_str(&s, "COMMENTS")) {
                text += " COMMENT '";
                ddl_append_literal(text, comment);
                text += "'\n";
            }
    }
    // An encry_id of 0 means no encryption clause; otherwise the encryptor is written by name, not
    // by its number.
    if (table->encry_id != 0) {
        text += "ENCRYPT BY '";
        ddl_append_literal(text, get_encryptor_name(table->encry_id));
        text += "'\n";
    }
    text += ";\n";
    return ddl_text_copy(text);
}
