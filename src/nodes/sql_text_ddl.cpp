// sql_text_ddl.cpp: the SQL text printer's rules for CREATE TABLE (columns, types, column
// and table constraints, partitions), ALTER TABLE, CREATE and ALTER INDEX, REINDEX,
// EXTEND INDEX, ANALYZE and VACUUM, the DOMAIN statements and CREATE MATERIALIZED VIEW,
// as a procedural body holds them. A clause the rules do not write (organisation,
// storage, constraint states) makes the rule answer false, which inside a body raises
// 850: nothing is ever written short.
// Design: nodes/README.md ("SQL text printer").
#include <stddef.h>
#include <string.h>

#include "core/containers/xstring.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/sql_text_int.h"

namespace {

// Turns one four-bit action code into its words. Anything else gives null, 0 and mixed bits such
// as 3 included, and references() relies on that null to refuse a code it cannot write.
const char* key_action(int32_t code) {
    switch (code) {
    case 1: return "RESTRICT";
    case 2: return "CASCADE";
    case 4: return "SET NULL";
    case 8: return "SET DEFAULT";
    default: return nullptr;
    }
}

// REFERENCES and what follows it, shared by the column and the table form.
bool references(SqlPrinter& p, const FkConstraint* f) {
    // The low four bits hold the ON DELETE action and the next four the ON UPDATE action. With
    // actions 0x42, del is 2 (CASCADE) and upd is 4 (SET NULL). A zero half means the clause is
    // left out.
    int32_t del = f->actions & 0xF, upd = (f->actions >> 4) & 0xF;
    // Bits above the two halves have no words, so they refuse the constraint. The zero test comes
    // first because key_action() also gives null for 0, which is a valid "no action written".
    if ((f->actions & ~0xFF) || (del && !key_action(del)) || (upd && !key_action(upd)) || f->ref_table == nullptr)
        return false;
    // The match text must be one of three words. UNSPECIFIED passes but writes nothing, while null
    // or any other word is refused.
    bool full = f->match && strcmp(f->match, "FULL") == 0;
    bool partial = f->match && strcmp(f->match, "PARTIAL") == 0;
    if (!full && !partial && (f->match == nullptr || strcmp(f->match, "UNSPECIFIED") != 0)) return false;
    p.put("REFERENCES ");
    p.name(f->ref_table);
    if (f->ref_columns) {
        p.put("(");
        p.parts(f->ref_columns, ",");
        p.put(")");
    }
    if (full) p.put(" MATCH FULL");
    if (partial) p.put(" MATCH PARTIAL");
    if (del) {
        p.put(" ON DELETE ");
        p.put(key_action(del));
    }
    if (upd) {
        p.put(" ON UPDATE ");
        p.put(key_action(upd));
    }
    return true;
}

// A default value after its words: ON NULL by its code (1 for INSERT, 2 for INSERT AND
// UPDATE); DEFAULT NULL keeps no expression.
bool default_value(SqlPrinter& p, const char* words, uint8_t on_null, const Node* value) {
    // Codes above 2 are refused before anything is written. With words "DEFAULT ", code 1 and the
    // value 5 the text is DEFAULT ON NULL 5; with code 0 and no value it is DEFAULT NULL.
    if (on_null > 2) return false;
    p.put(words);
    if (on_null == 1) p.put("ON NULL ");
    else if (on_null == 2) p.put("ON NULL FOR INSERT AND UPDATE ");
    if (value) p.node(value);
    else p.put("NULL");
    return true;
}

// Writes the optional CONSTRAINT prefix with its own trailing blank, so callers put the
// constraint's words straight after it whether or not there is a name.
void constraint_name(SqlPrinter& p, const char* name) {
    if (name == nullptr) return;
    p.put("CONSTRAINT ");
    p.part(name);
    p.put(" ");
}

// One constraint of a column definition, after a blank.
bool column_constraint(SqlPrinter& p, const Node* n) {
    if (IsA(n, T_FkConstraint)) {
        const FkConstraint* f = reinterpret_cast<const FkConstraint*>(n);
        // A column list belongs to the table form only. Deferral on a column is written from
        // separate list items (contype 7 to 10 below), so flags set on the key itself have no text
        // here.
        if (f->columns || f->deferrable || f->initially_deferred) return false;
        constraint_name(p, f->name);
        // The name is already in the output when references() refuses. After a false answer the
        // text is incomplete, so a caller has to pass the false on and not use what was written.
        if (!references(p, f)) return false;
        // Enabled is the state that needs no word; only the other one is written.
        if (!f->enabled) p.put(" DISABLE");
        return true;
    }
    // The tag is tested before the cast, as reinterpret_cast itself checks nothing.
    if (!IsA(n, T_ConstraintDef)) return false;
    const ConstraintDef* c = reinterpret_cast<const ConstraintDef*>(n);
    if (c->columns) return false;
    if (c->contype >= 7 && c->contype <= 10) {
        // Deferral attributes: never named, never enabled.
        static const char* const words[] = {"DEFERRABLE", "NOT DEFERRABLE", "INITIALLY DEFERRED",
                                            "INITIALLY IMMEDIATE"};
        if (c->name || c->enabled || c->expr) return false;
        // The range test above keeps the index within 0 to 3: contype 8, for example, takes
        // words[1], NOT DEFERRABLE. A new code needs both the range and the array extended.
        p.put(words[c->contype - 7]);
        return true;
    }
    // Only CHECK and DEFAULT hold an expression (DEFAULT NULL keeps none).
    if (c->contype < 1 || c->contype > 6 || (c->contype == 4 && c->expr == nullptr) ||
        (c->contype != 3 && c->contype != 4 && c->expr != nullptr) || (c->default_on_null && c->contype != 3))
        return false;
    constraint_name(p, c->name);
    switch (c->contype) {
    case 1: p.put("NULL"); break;
    case 2: p.put("NOT NULL"); break;
    case 3:
        // This is the one contype whose expression may be null here; default_value() then writes
        // NULL in its place.
        if (!default_value(p, "DEFAULT ", c->default_on_null, c->expr)) return false;
        break;
    case 4:
        p.put("CHECK (");
        p.node(c->expr);
        p.put(")");
        break;
    case 5: p.put("PRIMARY KEY"); break;
    case 6: p.put("UNIQUE"); break;
    }
    if (!c->enabled) p.put(" DISABLE");
    return true;
}

// IDENTITY start and step: an integer or a numeric text.
bool serial_value(SqlPrinter& p, const Value* v) {
    if (v == nullptr) return false;
    // An integer goes through num(), while a numeric is kept as text and is written as it stands,
    // without quotes. Any other tag, or a numeric without text, is refused.
    if (v->tag == T_Integer) p.num(v->val.ival);
    else if (v->tag == T_Numeric && v->val.str) p.put(v->val.str);
    else return false;
    return true;
}

// Writes a column as name, type, IDENTITY, constraints and comment, in that order. CREATE TABLE,
// ALTER TABLE ADD and ALTER TABLE MODIFY all come through here, so a change affects the three of
// them.
bool column(SqlPrinter& p, const ColumnDef* c) {
    // The flag and the IDENTITY record must agree. A flag without a record, or a record without
    // its flag, is refused because the text could show only one of the two.
    if (c->type == nullptr || c->is_serial != (c->serial != nullptr)) return false;
    p.part(c->name);
    p.put(" ");
    p.type_name(c->type);
    if (c->serial) {
        p.put(" IDENTITY(");
        if (!serial_value(p, c->serial->start)) return false;
        p.put(",");
        if (!serial_value(p, c->serial->step)) return false;
        p.put(")");
    }
    // List order is kept, so a deferral attribute stays behind the constraint it follows in the
    // tree.
    for (const List* l = c->constraints; l; l = l->next) {
        p.put(" ");
        if (!column_constraint(p, static_cast<const Node*>(lfirst(l)))) return false;
    }
    if (c->comment) {
        p.put(" COMMENT ");
        p.quoted(c->comment);
    }
    return true;
}

// Writes a constraint that names its own columns. Unlike the column form, a foreign key here
// carries its deferral words itself, after the REFERENCES part and before DISABLE.
bool table_constraint(SqlPrinter& p, const Node* n) {
    if (IsA(n, T_FkConstraint)) {
        const FkConstraint* f = reinterpret_cast<const FkConstraint*>(n);
        // INITIALLY DEFERRED reads back as deferrable too.
        if (f->columns == nullptr || (f->initially_deferred && !f->deferrable)) return false;
        constraint_name(p, f->name);
        p.put("FOREIGN KEY (");
        p.parts(f->columns, ",");
        p.put(") ");
        if (!references(p, f)) return false;
        if (f->deferrable) p.put(" DEFERRABLE");
        if (f->initially_deferred) p.put(" INITIALLY DEFERRED");
        if (!f->enabled) p.put(" DISABLE");
        return true;
    }
    // There is no tag test before this cast: table_element(), the one caller, passes only the two
    // constraint kinds, and the foreign key has returned above. A new caller has to keep to that.
    const ConstraintDef* c = reinterpret_cast<const ConstraintDef*>(n);
    if (c->default_on_null) return false;
    constraint_name(p, c->name);
    // CHECK needs an expression and no columns; the two keys need columns and no expression. Every
    // other contype, such as NOT NULL or DEFAULT, ends in the refusal below, as it has no table
    // form.
    if (c->contype == 4 && c->expr && c->columns == nullptr) {
        p.put("CHECK (");
        p.node(c->expr);
        p.put(")");
    } else if ((c->contype == 5 || c->contype == 6) && c->columns && c->expr == nullptr) {
        p.put(c->contype == 5 ? "PRIMARY KEY (" : "UNIQUE (");
        p.parts(c->columns, ",");
        p.put(")");
    } else {
        return false;
    }
    if (!c->enabled) p.put(" DISABLE");
    return true;
}

// The organisation clause without ORGANIZATION (a heap table): every field zero.
bool plain_heap(const PhysiProp* ph) {
    // One field set is enough to make this false. A record with, say, a log file but without
    // external is then neither a heap nor an external table, and organization() refuses it.
    return ph != nullptr && !ph->external && !ph->file_type && !ph->default_dir && !ph->record_delimiter &&
           !ph->field_terminator && !ph->bad_file && !ph->discard_file && !ph->location && !ph->log_file &&
           !ph->missing_value;
}

// The organisation clause after a blank: nothing for a heap, else ORGANIZATION EXTERNAL
// with its file options (delimiters as hexadecimal digits, so any byte reads back).
bool organization(SqlPrinter& p, const PhysiProp* ph) {
    // A null record is refused, whereas a heap record succeeds with nothing written. Callers
    // therefore need a record even for an ordinary table.
    if (ph == nullptr) return false;
    if (plain_heap(ph)) return true;
    if (!ph->external || ph->location == nullptr) return false;
    bool access = ph->record_delimiter != nullptr;
    // The two delimiters come together or not at all, since ACCESS PARAMETERS writes both.
    if (access != (ph->field_terminator != nullptr)) return false;
    // The extra files and the missing value are written inside ACCESS PARAMETERS. Without
    // delimiters that part is left out, so these fields would be lost from the text; the record is
    // refused instead.
    if (!access && (ph->bad_file || ph->discard_file || ph->log_file || ph->missing_value)) return false;
    if (access && (!*ph->record_delimiter || !*ph->field_terminator)) return false;
    p.put(" ORGANIZATION EXTERNAL (");
    if (ph->file_type) {
        p.put("TYPE ");
        p.part(ph->file_type);
        p.put(" ");
    }
    if (ph->default_dir) {
        p.put("DEFAULT DIR ");
        p.quoted(ph->default_dir);
        p.put(" ");
    }
    if (access) {
        p.put("ACCESS PARAMETERS (RECORDS DELIMITED BY ");
        hex_bytes(p, ph->record_delimiter);
        p.put(" FIELDS TERMINATED BY ");
        hex_bytes(p, ph->field_terminator);
        // Offsets let one loop write three optional fields of the same shape. Every field listed
        // must be a char pointer, because the loop reads it through a cast, and the order of the
        // rows is the order in the text.
        static const struct {
            const char* word;
            size_t off;
        } files[] = {{" BADFILE ", offsetof(PhysiProp, bad_file)},
                     {" DISCORDFILE ", offsetof(PhysiProp, discard_file)},
                     {" LOGFILE ", offsetof(PhysiProp, log_file)}};
        for (const auto& f : files) {
            const char* text = *reinterpret_cast<char* const*>(reinterpret_cast<const char*>(ph) + f.off);
            if (text == nullptr) continue;
            p.put(f.word);
            p.quoted(text);
        }
        if (ph->missing_value) {
            p.put(" MISSING FIELD VALUES ARE ");
            p.node(ph->missing_value);
        }
        // The blank after the bracket separates it from LOCATION, as the optional parts before
        // also end in a blank. With only a location a.txt the whole clause is ORGANIZATION
        // EXTERNAL (LOCATION 'a.txt').
        p.put(") ");
    }
    p.put("LOCATION ");
    p.quoted(ph->location);
    p.put(")");
    return true;
}

// The constraint states written after the partitions of CREATE TABLE, every word given.
bool constraint_states(SqlPrinter& p, const List* props) {
    foreach (l, const_cast<List*>(props)) {
        const Node* n = static_cast<const Node*>(lfirst(l));
        if (!IsA(n, T_ConstraintProp)) return false;
        const ConstraintProp* c = reinterpret_cast<const ConstraintProp*>(n);
        // Each field picks between two wordings at most, so a value above 1 could not be told
        // apart from 1 in the text.
        if (c->enabled > 1 || c->validate > 1 || c->cascade > 1) return false;
        // The constraint is found in one of three ways: by name (0), as the primary key (5), or as
        // a unique key by its columns (6). A record that mixes them, such as a primary key with a
        // name, is refused.
        if (c->which == 0 && c->name && !c->columns) {
            p.put(" CONSTRAINT ");
            p.part(c->name);
        } else if (c->which == 5 && !c->name && !c->columns) {
            p.put(" PRIMARY KEY");
        } else if (c->which == 6 && !c->name && c->columns) {
            p.put(" UNIQUE (");
            p.parts(c->columns, ",");
            p.put(")");
        } else {
            return false;
        }
        p.put(c->enabled ? " ENABLE" : " DISABLE");
        p.put(c->validate ? " VALIDATE" : " NOVALIDATE");
        if (c->exceptions_table) {
            p.put(" EXCEPTIONS INTO ");
            p.name(c->exceptions_table);
        }
        if (c->cascade) p.put(" CASCADE");
    }
    return true;
}

// The storage options: the merged record the grammar keeps (cache bits ORed), written
// option by option; NOCOMPRESS alone stands for a record with nothing set.
bool storage(SqlPrinter& p, const StoreProp* sp) {
    // No record at all means no storage clause, which differs from a record with nothing set.
    if (sp == nullptr) return true;
    static const struct {
        int32_t bit;
        const char* word;
    } caches[] = {{2, " CACHE"}, {4, " NOCACHE"}, {8, " CACHE READS"}, {16, " LOGGING"}, {32, " NOLOGGING"}};
    // 62 is the sum of the five cache bits below (2+4+8+16+32), so a bit without a word is
    // refused. A new row in the table needs this mask widened as well.
    if (sp->hotspot < 0 || sp->copy_num < 0 || sp->pct_free < 0 || sp->pct_free > 90 || (sp->cache_flags & ~62) ||
        sp->compress < 0 || sp->compress > 1 || sp->zone < -1)
        return false;
    // The length is kept to find out at the end whether any option was written.
    const int32_t before = p.out.length;
    if (sp->hotspot) {
        p.put(" HOTSPOT ");
        p.num(sp->hotspot);
    }
    if (sp->copy_num) {
        p.put(" COPY NUMBER ");
        p.num(sp->copy_num);
    }
    if (sp->pct_free) {
        p.put(" PCTFREE ");
        p.num(sp->pct_free);
    }
    // Several bits may be set at once and each adds its word in table order: flags 18 (2+16) give
    // CACHE LOGGING.
    for (const auto& c : caches)
        if (sp->cache_flags & c.bit) p.put(c.word);
    if (sp->compress) p.put(" COMPRESS");
    // Zone has three meanings: -1 is LOCAL, 0 writes nothing, and a positive number is written as
    // it is. Values below -1 were refused above.
    if (sp->zone == -1) p.put(" ZONE BY LOCAL");
    else if (sp->zone) {
        p.put(" ZONE BY ");
        p.num(sp->zone);
    }
    // An unchanged length means no option had a text. Without this word the record would look the
    // same as no record.
    if (p.out.length == before) p.put(" NOCOMPRESS");
    return true;
}

// One element of CREATE TABLE or of ALTER TABLE ... ADD.
bool table_element(SqlPrinter& p, const Node* e) {
    // Columns and constraints may be mixed in one list; the tag of each element decides its rule,
    // and a kind other than these three refuses the whole statement.
    if (IsA(e, T_ColumnDef)) return column(p, reinterpret_cast<const ColumnDef*>(e));
    if (IsA(e, T_ConstraintDef) || IsA(e, T_FkConstraint)) return table_constraint(p, e);
    return false;
}

bool table_elements(SqlPrinter& p, const List* items) {
    for (const List* l = items; l; l = l->next) {
        if (!table_element(p, static_cast<const Node*>(lfirst(l)))) return false;
        if (l->next) p.put(",");
    }
    return true;
}

// A column change of ALTER TABLE ... MODIFY: a new definition or one action.
bool alter_item(SqlPrinter& p, const Node* n) {
    // A full column definition in the list is a redefinition and uses the same text as in CREATE
    // TABLE.
    if (IsA(n, T_ColumnDef)) return column(p, reinterpret_cast<const ColumnDef*>(n));
    if (!IsA(n, T_AlterColumnItem)) return false;
    const AlterColumnItem* i = reinterpret_cast<const AlterColumnItem*>(n);
    // Only SET DEFAULT (action 0) has a place for the default fields. With another action they
    // would be dropped from the text, so they are refused.
    if (i->action != 0 && (i->default_expr || i->default_on_null)) return false;
    p.part(i->column);
    switch (i->action) {
    case 0: return default_value(p, " SET DEFAULT ", i->default_on_null, i->default_expr);
    case 1: p.put(" DROP DEFAULT"); return true;
    case 2: p.put(" SET NOT NULL"); return true;
    case 3: p.put(" SET NULL"); return true;
    default: return false;
    }
}

// ALTER TABLE's column changes: ADD, MODIFY and DROP COLUMN in that order.
bool alter_columns(SqlPrinter& p, const AlterTableStmt* s) {
    // At least one of the three lists must be there, and FORCE is accepted only together with
    // MODIFY.
    if ((!s->add_columns && !s->alter_columns && !s->drop_columns) || (s->force && !s->alter_columns)) return false;
    // The separator stays empty until a clause has been written, so the first clause has no extra
    // blank. With ADD and DROP COLUMN but no MODIFY, the blank set after ADD is used by DROP
    // COLUMN.
    const char* sep = "";
    if (s->add_columns) {
        p.put("ADD (");
        if (!table_elements(p, s->add_columns)) return false;
        p.put(")");
        sep = " ";
    }
    if (s->alter_columns) {
        p.put(sep);
        p.put("MODIFY (");
        for (const List* l = s->alter_columns; l; l = l->next) {
            if (!alter_item(p, static_cast<const Node*>(lfirst(l)))) return false;
            if (l->next) p.put(",");
        }
        p.put(")");
        sep = " ";
    }
    if (s->drop_columns) {
        p.put(sep);
        p.put("DROP COLUMN ");
        p.parts(s->drop_columns, ",");
    }
    if (s->cascade) p.put(" CASCADE");
    if (s->force) p.put(" FORCE");
    return true;
}

// One partition of a RANGE or LIST partitioning, in either written form.
bool parti_item(SqlPrinter& p, const Node* n, bool range) {
    if (!IsA(n, T_PartiItem)) return false;
    const PartiItem* i = reinterpret_cast<const PartiItem*>(n);
    // A named partition gives "P1" VALUES LESS THAN (10) for RANGE or "P1" VALUES (10) for LIST;
    // an unnamed one is just (10).
    if (i->name) {
        p.part(i->name);
        p.put(range ? " VALUES LESS THAN (" : " VALUES (");
    } else {
        p.put("(");
    }
    // No value list stands for the catch-all partition, whose word depends on the partitioning
    // type.
    if (i->values) p.nodes(i->values, ",");
    else p.put(range ? "MAXVALUES" : "OTHERVALUES");
    p.put(")");
    return true;
}

// PARTITION BY (or SUBPARTITION BY) and its partitions, after a blank.
bool partitioning(SqlPrinter& p, const PartiProp* pp, bool sub) {
    static const char* const units[] = {nullptr, " YEAR", " MONTH", " DAY", " HOUR"};
    static const char* const types[] = {nullptr, "RANGE (", "LIST (", "HASH ("};
    if (pp == nullptr) return true;
    if (pp->parti_type < 1 || pp->parti_type > 3 || pp->keys == nullptr) return false;
    bool hash = pp->parti_type == 3;
    // HASH has no items, only names or a bare count. RANGE and LIST need items and no separate
    // names. Whichever list is used must have parti_num entries, and an interval is allowed only
    // on a top-level RANGE.
    if ((hash && pp->items) || (!hash && (pp->names || pp->items == nullptr || length(pp->items) != pp->parti_num)) ||
        (pp->names && length(pp->names) != pp->parti_num) || (pp->interval && (sub || pp->parti_type != 1)))
        return false;
    p.put(sub ? " SUBPARTITION BY " : " PARTITION BY ");
    p.put(types[pp->parti_type]);
    p.parts(pp->keys, ",");
    p.put(")");
    if (pp->interval) {
        // The top byte is the unit and the low 24 bits are the count: 0x02000003 gives unit 2 and
        // count 3, written INTERVAL 3 MONTH. The unsigned cast keeps the shift from copying a sign
        // bit. Unit 0 has no word and is refused.
        uint32_t unit = static_cast<uint32_t>(pp->interval) >> 24;
        if (unit < 1 || unit > 4) return false;
        p.put(" INTERVAL ");
        p.num(pp->interval & 0xFFFFFF);
        p.put(units[unit]);
    }
    p.put(sub ? " SUBPARTITIONS " : " PARTITIONS ");
    // Unnamed HASH partitions are written as a count alone, for example PARTITIONS 8, with no
    // brackets.
    if (hash && pp->names == nullptr) {
        p.num(pp->parti_num);
        return true;
    }
    p.put("(");
    if (hash) {
        p.parts(pp->names, ",");
    } else {
        for (const List* l = pp->items; l; l = l->next) {
            if (!parti_item(p, static_cast<const Node*>(lfirst(l)), pp->parti_type == 1)) return false;
            if (l->next) p.put(",");
        }
    }
    p.put(")");
    return true;
}

// The two-part parallel option of index statements, after a blank. Bare PARALLEL (part b
// -1) has no text: PARALLEL is a keyword only before a number.
bool parallel2(SqlPrinter& p, int32_t a, int32_t b) {
    if (b < 0) return false;
    // Parts 4 and 2 give PARALLEL 4,2, and parts 4 and 0 give PARALLEL 4. Parts 1 and 0 write
    // nothing, but 1 and 2 are written in full.
    if (b > 0) {
        p.put(" PARALLEL ");
        p.num(a);
        p.put(",");
        p.num(b);
    } else if (a != 1) {
        p.put(" PARALLEL ");
        p.num(a);
    }
    return true;
}

}  // namespace

// Stands outside the unnamed namespace, so other source files can link to it. An element with
// arguments is written as a function call with a possibly qualified name, and one without as a
// single column name.
bool print_index_elem(SqlPrinter& p, const Node* n) {
    if (!IsA(n, T_IndexElem)) return false;
    const IndexElem* e = reinterpret_cast<const IndexElem*>(n);
    if (e->args) {
        p.name(e->name);
        p.put("(");
        p.nodes(e->args, ",");
        p.put(")");
    } else {
        p.part(e->name);
    }
    if (e->desc == 1) p.put(" DESC");
    else if (e->desc) return false;
    return true;
}

bool SqlPrinter::create_table(const CreateTabStmt* s) {
    // A table made from a query is refused. The range tests also protect the lookup in heads[]
    // below, which uses temp_kind as its index.
    if (s->query || (s->subpartitioning && !s->partitioning) || s->physical == nullptr || s->temp_kind < 0 ||
        s->temp_kind > 2 || s->on_commit < -1 || s->on_commit > 1)
        return false;
    static const char* const heads[] = {"CREATE TABLE ", "CREATE TEMPORARY TABLE ", "CREATE GLOBAL TEMPORARY TABLE "};
    put(heads[s->temp_kind]);
    if (s->if_not_exists) put("IF NOT EXISTS ");
    name(s->name);
    put("(");
    if (!table_elements(*this, s->elements)) return false;
    put(")");
    // The value -1 falls through both tests and writes no ON COMMIT clause.
    if (s->on_commit == 1) put(" ON COMMIT DELETE ROWS");
    else if (s->on_commit == 0) put(" ON COMMIT PRESERVE ROWS");
    // The clauses from here on follow a fixed order: organisation, partitions, subpartitions,
    // constraint states, storage, comment, encryption. Each helper puts its own leading blank, so
    // an absent clause leaves no gap.
    if (!organization(*this, s->physical)) return false;
    if (!partitioning(*this, s->partitioning, false) || !partitioning(*this, s->subpartitioning, true)) return false;
    if (!constraint_states(*this, s->constraint_props) || !storage(*this, s->store_props)) return false;
    if (s->comment) {
        put(" COMMENT ");
        quoted(s->comment);
    }
    if (s->encrypt_by) {
        put(" ENCRYPT BY ");
        quoted(s->encrypt_by);
    }
    return true;
}

bool SqlPrinter::alter_table(const AlterTableStmt* s) {
    if (s->table == nullptr) return false;
    put("ALTER TABLE ");
    name(s->table);
    put(" ");
    // sub_kind selects the action. Cases that succeed leave by break, not by return, so that the
    // wait option after the switch is written for all of them.
    switch (s->sub_kind) {
    case 0:
        if (!alter_columns(*this, s)) return false;
        break;
    case 3:
    case 4:
    case 5:
        // DROP keeps its index unless KEEP INDEX; ENABLE and DISABLE unless DROP INDEX.
        if (s->constraints == nullptr) return false;
        put(s->sub_kind == 3 ? "DROP CONSTRAINT " : s->sub_kind == 4 ? "ENABLE CONSTRAINT " : "DISABLE CONSTRAINT ");
        parts(s->constraints, ",");
        // The same flag is written from opposite sides. With keep_index false, kind 3 adds nothing
        // while kinds 4 and 5 add DROP INDEX; with it true, kind 3 adds KEEP INDEX and the other
        // two add nothing.
        if (s->sub_kind == 3 && s->keep_index) put(" KEEP INDEX");
        if (s->sub_kind != 3 && !s->keep_index) put(" DROP INDEX");
        if (s->cascade) put(" CASCADE");
        break;
    case 2:
        // This action takes exactly one constraint, unlike DROP, ENABLE and DISABLE above, which
        // write a whole list.
        if (length(s->constraints) != 1) return false;
        put("MODIFY CONSTRAINT ");
        parts(s->constraints, ",");
        put(s->enable ? " ENABLE" : " DISABLE");
        put(s->validate ? " VALIDATE" : " NOVALIDATE");
        if (s->exceptions) {
            put(" EXCEPTIONS INTO ");
            name(s->exceptions);
        }
        if (s->cascade) put(" CASCADE");
        if (s->keep_index) put(" KEEP INDEX");
        break;
    case 6:
        put("OWNER TO ");
        part(s->new_owner);
        break;
    case 7:
        // The bound kind chooses the wording: 1 for upper bounds, 2 for listed values. Any other
        // kind has no text.
        if (s->bound_kind != 1 && s->bound_kind != 2) return false;
        put("ADD PARTITION ");
        part(s->partition);
        put(s->bound_kind == 1 ? " VALUES LESS THAN (" : " VALUES (");
        nodes(s->parti_values, ",");
        put(")");
        break;
    case 8:
    case 9:
        put(s->sub_kind == 8 ? "DROP PARTITION " : "TRUNCATE PARTITION ");
        part(s->partition);
        if (s->rebuild_global_index) put(" REBUILD GLOBAL INDEX");
        break;
    case 10:
    case 11:
        // At least one operation must be set, and only the low eleven bits are accepted; zero,
        // negative and higher values are refused.
        if (s->operations <= 0 || (s->operations & ~0x7FF)) return false;
        put(s->sub_kind == 10 ? "ENABLE " : "DISABLE ");
        operation_words(*this, s->operations);
        break;
    case 14:
    case 15:
        put("SET PARTITION ");
        part(s->partition);
        put(s->sub_kind == 14 ? " ONLINE" : " OFFLINE");
        break;
    case 19:
        if (s->cache_keys == nullptr) return false;
        put("SET CACHE BY (");
        parts(s->cache_keys, ",");
        put(")");
        break;
    default: {
        // The actions without operands; MODIFY CONSTRAINT (2) keeps no name in its tree,
        // so it has no text that would read back as the statement it was.
        static const struct {
            int32_t kind;
            const char* words;
        } bare[] = {
            {12, "SET ONLINE"},          {13, "SET OFFLINE"},   {16, "REBUILD HEAP"}, {17, "SET SLOW MODIFY ON"},
            {18, "SET SLOW MODIFY OFF"}, {20, "SET CACHE OFF"}, {21, "REOPEN"}};
        const char* words = nullptr;
        for (const auto& b : bare)
            if (b.kind == s->sub_kind) words = b.words;
        // A sub_kind with neither a case nor a row in the table, such as 1, ends here.
        if (words == nullptr) return false;
        put(words);
        break;
    }
    }
    dml_tail(0, s->wait, 0);
    return true;
}

bool SqlPrinter::create_index(const IndexStmt* s) {
    // The scope is -1 for no word, 0 for LOCAL and 1 for GLOBAL. Partitions of the index's own are
    // accepted only with GLOBAL, and subpartitions only under partitions.
    if (s->index_type == nullptr || s->elems == nullptr || s->parti_scope < -1 || s->parti_scope > 1 ||
        s->vocable_every < 0 || ((s->partitioning || s->subpartitioning) && s->parti_scope != 1) ||
        (s->subpartitioning && !s->partitioning))
        return false;
    put(s->unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ");
    part(s->name);
    put(" ON ");
    name(s->table);
    put("(");
    for (const List* l = s->elems; l; l = l->next) {
        if (!print_index_elem(*this, static_cast<const Node*>(lfirst(l)))) return false;
        if (l->next) put(",");
    }
    put(")");
    // The DEFAULT index type is left unwritten; any other type is named.
    if (strcmp(s->index_type, "DEFAULT") != 0) {
        put(" INDEXTYPE IS ");
        name(s->index_type);
    }
    // The two arrays are read by the same index, so an option and its words must hold the same
    // place in both. Null options are skipped.
    const char* const texts[] = {s->vocable_table, s->filter, s->lexer};
    const char* const words[] = {" USING VOCABLE TABLE ", " USING FILTER ", " USING LEXER "};
    for (int i = 0; i < 3; i++) {
        if (texts[i] == nullptr) continue;
        put(words[i]);
        quoted(texts[i]);
    }
    if (s->vocable_every) {
        put(" FOR EVERY ");
        num(s->vocable_every);
        put(" VOCABLE");
    }
    if (s->parti_scope == 0) put(" LOCAL");
    else if (s->parti_scope == 1) put(" GLOBAL");
    if (!partitioning(*this, s->partitioning, false) || !partitioning(*this, s->subpartitioning, true)) return false;
    if (s->online) put(" ONLINE");
    if (!parallel2(*this, s->parallel, s->parallel_b)) return false;
    dml_tail(0, s->wait, 0);
    return true;
}

// Handles five statement kinds by their tag and answers false for any other node.
bool SqlPrinter::index_admin(const Node* n) {
    if (IsA(n, T_AlterIndexStmt)) {
        const AlterIndexStmt* s = stmt_cast<AlterIndexStmt>(n);
        put("ALTER INDEX ");
        name(s->index);
        // The codes for adding a partition (7) and for slow modify (17, 18) are the same as in
        // alter_table(); renaming (22) appears only here. A code whose operand is missing falls to
        // the refusal at the end.
        if (s->sub_kind == 7 && (s->bound_kind == 1 || s->bound_kind == 2)) {
            put(" ADD PARTITION ");
            part(s->partition);
            put(s->bound_kind == 1 ? " VALUES LESS THAN (" : " VALUES (");
            nodes(s->parti_values, ",");
            put(")");
        } else if (s->sub_kind == 17 || s->sub_kind == 18) {
            put(s->sub_kind == 17 ? " SLOW MODIFY ON" : " SLOW MODIFY OFF");
        } else if (s->sub_kind == 22 && s->new_name) {
            put(" RENAME TO ");
            part(s->new_name);
        } else {
            return false;
        }
        dml_tail(0, s->wait, 0);
        return true;
    }
    if (IsA(n, T_ReindexStmt)) {
        const ReindexStmt* s = stmt_cast<ReindexStmt>(n);
        // Scope 1 is one name, while scope 2 adds .* after it. A partition can be given only with
        // scope 1.
        if ((s->scope != 1 && s->scope != 2) || (s->scope == 2 && s->partition)) return false;
        put("REINDEX ");
        name(s->name);
        if (s->scope == 2) put(".*");
        if (s->partition) {
            put(" PARTITION ");
            part(s->partition);
        }
        if (s->force) put(" FORCE");
        if (s->fast) put(" FAST");
        if (s->online) put(" ONLINE");
        if (!parallel2(*this, s->parallel, s->parallel_b)) return false;
        dml_tail(0, s->wait, 0);
        return true;
    }
    if (IsA(n, T_ExtendStmt)) {
        const ExtendStmt* s = stmt_cast<ExtendStmt>(n);
        put("EXTEND INDEX ");
        name(s->index);
        if (s->where) {
            put(" WHERE ");
            node(s->where);
        }
        return true;
    }
    if (IsA(n, T_VacuumStmt)) {
        const VacuumStmt* s = stmt_cast<VacuumStmt>(n);
        // The column list is written directly after the table name, so it cannot stand without
        // one.
        if (s->columns && s->table == nullptr) return false;
        put("VACUUM");
        if (s->verbose) put(" VERBOSE");
        if (s->analyze) put(" ANALYZE");
        if (s->table) {
            put(" ");
            name(s->table);
        }
        if (s->columns) {
            put("(");
            parts(s->columns, ",");
            put(")");
        }
        return true;
    }
    if (IsA(n, T_AnalyzeStmt)) {
        const AnalyzeStmt* s = stmt_cast<AnalyzeStmt>(n);
        // Mode 1 is the COMPUTE STATISTICS form, the only one with a text here.
        if (s->mode != 1) return false;
        put("ANALYZE TABLE ");
        name(s->table);
        put(" COMPUTE STATISTICS");
        if (s->columns) {
            put(" FOR COLUMNS (");
            parts(s->columns, ",");
            put(")");
        }
        return true;
    }
    return false;
}

namespace {

// CASCADE or RESTRICT of the domain statements, kept as the word's token code.
bool domain_behavior(SqlPrinter& p, int32_t behavior) {
    // The two numbers must stay equal to the parser's token codes for these words. Any other value
    // is refused, 0 included, so a successful call always writes one of them.
    if (behavior != 297 && behavior != 509) return false;
    p.put(behavior == 297 ? " CASCADE" : " RESTRICT");
    return true;
}

// A domain takes NULL, NOT NULL, DEFAULT and CHECK (only CHECK named), always enabled.
bool domain_constraint(SqlPrinter& p, const Node* n) {
    if (n == nullptr || !IsA(n, T_ConstraintDef)) return false;
    const ConstraintDef* c = reinterpret_cast<const ConstraintDef*>(n);
    // Narrows what a domain accepts and then leaves the writing to column_constraint(). That
    // function still refuses a CHECK without an expression.
    if (c->contype < 1 || c->contype > 4 || !c->enabled || c->default_on_null || (c->name && c->contype != 4))
        return false;
    return column_constraint(p, n);
}

}  // namespace

bool SqlPrinter::domain(const Node* n) {
    if (IsA(n, T_CreateDomainStmt)) {
        const CreateDomainStmt* s = stmt_cast<CreateDomainStmt>(n);
        // is_global serves as a yes or no, so a value above 1 is refused.
        if (s->type == nullptr || s->is_global > 1) return false;
        put(s->is_global ? "CREATE GLOBAL DOMAIN " : "CREATE DOMAIN ");
        name(s->name);
        put(" AS ");
        type_name(s->type);
        for (const List* c = s->constraints; c; c = c->next) {
            put(" ");
            if (!domain_constraint(*this, static_cast<const Node*>(lfirst(c)))) return false;
        }
        if (s->comment) {
            put(" COMMENT ");
            quoted(s->comment);
        }
        return true;
    }
    if (IsA(n, T_DropDomainStmt)) {
        const DropDomainStmt* s = stmt_cast<DropDomainStmt>(n);
        put("DROP DOMAIN ");
        name(s->name);
        return domain_behavior(*this, s->behavior);
    }
    if (!IsA(n, T_AlterDomainStmt)) return false;
    const AlterDomainStmt* s = stmt_cast<AlterDomainStmt>(n);
    put("ALTER DOMAIN ");
    name(s->name);
    switch (s->action) {
    case 1:
        // A null expression is refused here, whereas alter_item() writes it as NULL for a table
        // column.
        if (s->default_expr == nullptr) return false;
        put(" SET DEFAULT ");
        node(s->default_expr);
        return true;
    case 2: put(" DROP DEFAULT"); return true;
    case 3: put(" SET NOT NULL"); return true;
    case 4: put(" SET NULL"); return true;
    case 5: {
        const ConstraintDef* c = s->constraint;
        // The name is held both in the constraint and in the statement. Both must be null or both
        // equal, as the text can show only one. The null comparison comes before strcmp, which
        // therefore gets two real strings.
        if (c == nullptr || c->contype != 4 || c->expr == nullptr ||
            (c->name == nullptr) != (s->constraint_name == nullptr) ||
            (c->name && strcmp(c->name, s->constraint_name) != 0))
            return false;
        put(" ADD ");
        // Writes the optional name and the check, giving for example ADD CONSTRAINT "C" CHECK
        // (...) CASCADE once the behaviour word follows.
        if (!domain_constraint(*this, reinterpret_cast<const Node*>(c))) return false;
        return domain_behavior(*this, s->behavior);
    }
    case 6:
        if (s->constraint_name == nullptr) return false;
        put(" DROP CONSTRAINT ");
        part(s->constraint_name);
        return domain_behavior(*this, s->behavior);
    case 7:
        if (s->new_owner == nullptr) return false;
        put(" OWNER TO ");
        part(s->new_owner);
        return true;
    default: return false;
    }
}

// CREATE MATERIALIZED VIEW: a heap only; the refresh bits as the one clause that makes
// them; the start time always written (left out it reads back as 'NOW'); the period in
// the largest unit that divides it.
bool SqlPrinter::materialized_view(const CreateMViewStmt* s) {
    int32_t r = s->refresh;
    // Only the refresh bits 1, 16, 32 and 256 have words. Bit 32 (COMPLETE) cannot be joined with
    // 16 (FAST) or 1 (ON COMMIT), which is what the test against 17 (16+1) rules out.
    if (s->query == nullptr || s->start_time == nullptr || s->physical == nullptr || s->prebuilt < 0 ||
        s->prebuilt > 2 || s->build < 0 || s->build > 1 || s->rewrite < 0 || s->rewrite > 2 || s->period < 0 ||
        (r & ~(1 | 16 | 32 | 256)) || ((r & 32) && (r & 17)))
        return false;
    put("CREATE MATERIALIZED VIEW ");
    name(s->name);
    if (s->prebuilt) put(s->prebuilt == 2 ? " ON PREBUILT TABLE WITH REDUCED PRECISION" : " ON PREBUILT TABLE");
    if (s->columns) {
        put(" (");
        parts(s->columns, ",");
        put(")");
    }
    if (!organization(*this, s->physical)) return false;
    if (s->build) put(" BUILD IMMEDIATE");
    // The order of the tests matters, as 16 must be seen before 1: 17 gives REFRESH FAST ON COMMIT
    // and 1 alone REFRESH FORCE ON COMMIT. 256 alone gives REFRESH FORCE ON DEMAND WITH ROWID, and
    // 288 (256+32) gives REFRESH COMPLETE WITH ROWID.
    if (r & 32) put(" REFRESH COMPLETE");
    else if (r & 16) put(r & 1 ? " REFRESH FAST ON COMMIT" : " REFRESH FAST");
    else if (r & 1) put(" REFRESH FORCE ON COMMIT");
    else if (r & 256) put(" REFRESH FORCE ON DEMAND");
    if (r & 256) put(" WITH ROWID");
    put(" START WITH ");
    quoted(s->start_time);
    // A period of zero writes no clause. This test is needed because zero divides by every unit
    // and would come out as 0 DAY.
    if (s->period) {
        static const struct {
            int32_t seconds;
            const char* word;
        } units[] = {{86400, " DAY"}, {3600, " HOUR"}, {60, " MINUTE"}, {1, " SECOND"}};
        // The units run from largest to smallest and the first that divides evenly wins: 7200
        // becomes 2 HOUR, and 5400 becomes 90 MINUTE. One second divides everything, so the loop
        // always writes a period.
        for (const auto& u : units) {
            if (s->period % u.seconds != 0) continue;
            put(" PERIOD ");
            num(s->period / u.seconds);
            put(u.word);
            break;
        }
    }
    if (s->rewrite) put(s->rewrite == 2 ? " ENABLE GLOBAL QUERY REWRITE" : " ENABLE QUERY REWRITE");
    put(" AS ");
    node(reinterpret_cast<const Node*>(s->query));
    if (s->comment) {
        put(" COMMENT ");
        quoted(s->comment);
    }
    return true;
}
