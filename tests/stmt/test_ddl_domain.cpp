// test_ddl_domain.cpp: CREATE, ALTER and DROP DOMAIN through run_command on a real
// catalog: the stored row and registry entry, the refusals of each statement, every
// ALTER form, OWNER TO with its registry row and a name clash, and a table column over
// a domain (its rules at load, its dependency refusing DROP, ALTER reaching the table).
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>

#include "catalog/schema_objects/domain.h"
#include "catalog/seams/anal_objs.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_load.h"
#include "ddl_fixture.h"
#include "sql/stored/stored_text.h"
#include "storage/table/table_cons.h"

namespace {

// Runs DOMAIN statements end to end and compares their error codes with what the catalog holds
// afterwards. The fixture installs the real text compiler and domain lookup over the global hook
// pointers, which outlive a test and so have to be put back. Most checks go through row(), which
// turns a stored row into a map of strings, with an empty map standing for no row. The other
// checks read the object registry or open a table and inspect its loaded fields and constraints.
struct DdlDomainTest : DdlCataTest {
    const AnalObjsOps* saved_anal = nullptr;
    const ConsTextOps* saved_text = nullptr;
    const TableLoadOps* saved_load = nullptr;
    // The hook pointers are saved after the base start and before the two install calls. Saved any
    // later, they could already be the installed ones, and TearDown would restore nothing. User
    // 300 and its schema share one id, so the owner test can expect 300 in both columns.
    void start() override {
        DdlCataTest::start();
        saved_anal = anal_objs_ops;
        saved_text = cons_text_ops;
        saved_load = table_load_ops;
        install_stored_text_ops();  // defaults and checks compile as on a server
        install_domain_ops();       // column types may name domains, as at start
        committed([] {
            insert_user(DB, 300, "U300");
            insert_schema(DB, 300, 300, "U300");
        });
    }
    void TearDown() override {
        anal_objs_ops = saved_anal;
        cons_text_ops = saved_text;
        table_load_ops = saved_load;
        DdlCataTest::TearDown();
    }
    // The SYS_DOMAINS row of that name in a schema (texts, "<null>" for NULL).
    static std::map<std::string, std::string> row(const char* name, int schema = 1) {
        // The scan key is the name alone, and two schemas may each hold a domain of that name, so
        // the schema is filtered row by row below.
        OMVar k = text(name);
        CScan s(DB, tab(SYSTAB_DOMAINS), "DOMAIN_NAME", &k, false);
        std::map<std::string, std::string> m;
        // A scan that cannot begin gives the same empty map as a missing row. Reading a column of
        // an empty map yields "", so a comparison with an expected value fails instead of
        // crashing.
        if (!s.begin()) return m;
        while (s.next()) {
            if (get_field_i4(&s, "SCHEMA_ID") != schema) continue;
            for (const char* c : {"USER_ID", "DOMAIN_ID", "PRECI_SCALE"}) m[c] = std::to_string(get_field_i4(&s, c));
            for (const char* c : {"TYPE_NAME", "DEF_VAL", "CONS_NAME", "CHECK_VAL", "COMMENTS"}) {
                // A NULL column comes back as a null pointer, which must not reach std::string.
                // The marker also keeps NULL apart from an empty text.
                const char* v = get_field_str(&s, c);
                m[c] = v ? v : "<null>";
            }
            for (const char* c : {"VARYING", "NOTNULL", "IS_GLOBAL", "IS_SYS"}) m[c] = get_field_bool(&s, c) ? "1" : "0";
        }
        return m;
    }
};

TEST_F(DdlDomainTest, CreateStoresTheRowAndTheRegistryEntry) {
    ASSERT_EQ(run("create domain qty as numeric(10,2) not null default 1.5 check (value > 0) comment 'amounts'"), 0);
    auto r = row("QTY");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r["TYPE_NAME"], "NUMERIC");
    // Precision and scale share one integer column, so the expected number is built with prec_word
    // instead of being written out.
    EXPECT_EQ(r["PRECI_SCALE"], std::to_string(prec_word(10, 2)));
    EXPECT_EQ(r["NOTNULL"], "1");
    EXPECT_EQ(r["DEF_VAL"], "1.5");
    EXPECT_EQ(r["CONS_NAME"], "CHK_VAL") << "an unnamed CHECK";
    // The check is stored as text regenerated from the parsed expression, not as typed: value > 0
    // comes back with the name quoted in upper case and each operand in parentheses.
    EXPECT_EQ(r["CHECK_VAL"], "(\"VALUE\") > (0)");
    EXPECT_EQ(r["COMMENTS"], "amounts");
    EXPECT_EQ(r["IS_GLOBAL"], "0");
    EXPECT_EQ(r["IS_SYS"], "0");
    EXPECT_EQ(r["USER_ID"], "1");
    ObjInfo o = get_obj_info(DB, 1, "QTY");
    EXPECT_EQ(o.type, OBJ_TYPE_DOMAIN);
    // The registry entry and the SYS_DOMAINS row must carry the same id, since other lookups go
    // from one to the other by it.
    EXPECT_EQ(std::to_string(o.obj_id), r["DOMAIN_ID"]);

    // This second form covers what the first leaves out: IS in place of AS, a named check, a type
    // without a length, and no default or NOT NULL, which must be stored as NULL and 0.
    ASSERT_EQ(run("create global domain flag is varchar constraint flag_chk check (length(value) < 5)"), 0);
    auto g = row("FLAG");
    EXPECT_EQ(g["IS_GLOBAL"], "1");
    EXPECT_EQ(g["VARYING"], "1");
    EXPECT_EQ(g["CONS_NAME"], "FLAG_CHK");
    EXPECT_EQ(g["DEF_VAL"], "<null>");
    EXPECT_EQ(g["NOTNULL"], "0");
}

TEST_F(DdlDomainTest, CreateRefusals) {
    // Both names have to exist before the table below runs: TAKEN is local to the session's
    // schema, GTAKEN is global, and the clash cases at the end depend on that difference.
    ASSERT_EQ(run("create domain taken as integer"), 0);
    ASSERT_EQ(run("create global domain gtaken as integer"), 0);
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"create domain d1 as integer not null null", ERR_CONSTRAINT_CONFLICT},
        {"create domain d1 as integer null not null", ERR_CONSTRAINT_CONFLICT},
        {"create domain d1 as integer null null", ERR_CONSTRAINT_DEFINED_TWICE},
        {"create domain d1 as integer not null not null", ERR_CONSTRAINT_DEFINED_TWICE},
        {"create domain d1 as integer default 1 default 2", ERR_CONSTRAINT_DEFINED_TWICE},
        {"create domain d1 as integer check (value > 0) check (value < 9)", ERR_CONSTRAINT_DEFINED_TWICE},
        {"create domain d1 as integer check (value + 1)", ERR_BAD_CHECK},  // not a BOOLEAN
        {"create domain d1 as integer check (nosuch > 0)", ERR_BAD_CHECK},
        {"create domain d1 as integer check (value in (select 1))", ERR_BAD_CHECK},
        {"create domain d1 as integer default 'abc'", ERR_BAD_DEFAULT},   // never converts
        {"create domain d1 as integer default nosuch", ERR_BAD_DEFAULT},  // needs a table
        {"create domain d1 as nosuchtype", ERR_TYPE_NO_EXIST},
        {"create domain d1 as taken", ERR_TYPE_NO_EXIST},  // a domain is no base type
        {"create domain a.b.c.d1 as integer", ERR_OBJ_NAME_ERR},
        {"create domain noschema.d1 as integer", ERR_SCHEMA_NOT_EXIST},
        {"create domain taken as integer", ERR_OBJECT_EXISTS},
        {"create global domain taken as integer", ERR_OBJECT_EXISTS},  // any schema's local one
        {"create domain s2.gtaken as integer", ERR_OBJECT_EXISTS},     // a global one clashes everywhere
    };
    // The d1 cases can share one name because each is refused; had one succeeded, the later ones
    // could fail with ERR_OBJECT_EXISTS instead of their own error.
    for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    EXPECT_EQ(row("D1").size(), 0u) << "nothing of a refused statement stays";
    // two local domains of one name in two schemas
    EXPECT_EQ(run("create domain s2.taken as integer"), 0);
    // Schema 200 is S2. The local TAKEN in schema 1 does not stand in the way, unlike the global
    // GTAKEN above.
    EXPECT_FALSE(row("TAKEN", 200).empty());
}

TEST_F(DdlDomainTest, AlterForms) {
    ASSERT_EQ(run("create domain qty as integer default 1 check (value > 0)"), 0);
    // The steps form one sequence on a single domain, so their order matters. The default, for
    // example, goes from 1 to NULL to 7: SET DEFAULT 2 is refused while 1 is there, DROP DEFAULT
    // clears it, a second drop fails, and only then is 7 accepted.
    struct Step {
        const char* sql;
        int err;
        const char* col;   // the column to look at afterwards, or null
        const char* want;
    } steps[] = {
        {"alter domain qty set default 2", ERR_DOMAIN_HAS_DEFAULT, "DEF_VAL", "1"},
        {"alter domain qty drop default", 0, "DEF_VAL", "<null>"},
        {"alter domain qty drop default", ERR_BAD_DEFAULT, nullptr, nullptr},
        {"alter domain qty set default 'x'", ERR_BAD_DEFAULT, "DEF_VAL", "<null>"},
        {"alter domain qty set default 7", 0, "DEF_VAL", "7"},
        {"alter domain qty set not null", 0, "NOTNULL", "1"},
        {"alter domain qty drop not null", 0, "NOTNULL", "0"},
        {"alter domain qty set not null", 0, "NOTNULL", "1"},
        {"alter domain qty set null", 0, "NOTNULL", "0"},
        {"alter domain qty drop constraint other", ERR_DOMAIN_NO_CONSTRAINT, "CONS_NAME", "CHK_VAL"},
        {"alter domain qty drop constraint chk_val", 0, "CHECK_VAL", "<null>"},
        {"alter domain qty drop constraint chk_val", ERR_DOMAIN_NO_CONSTRAINT, nullptr, nullptr},
        {"alter domain qty add check (value + 1)", ERR_BAD_CHECK, "CHECK_VAL", "<null>"},
        {"alter domain qty add constraint small check (value < 10)", 0, "CONS_NAME", "SMALL"},
        {"alter domain qty add check (value < 20)", 0, "CHECK_VAL", "(\"VALUE\") < (20)"},  // replaces
        {"alter domain qty add check (value < 20)", 0, "CONS_NAME", "CHK_VAL"},
        {"alter domain nosuch set not null", ERR_DOMAIN_NOT_FOUND, nullptr, nullptr},
        {"alter domain qty owner to nobody", ERR_USER_NO_EXIST, "USER_ID", "1"},
    };
    // The row is read again after every step that names a column, refused ones included, which
    // shows that a failed ALTER left the old value. The same ADD CHECK runs twice because a step
    // can look at one column only: first the text, then the name, which has gone from SMALL back
    // to CHK_VAL.
    for (const Step& s : steps) {
        EXPECT_EQ(run(s.sql), s.err) << s.sql;
        if (s.col) {
            EXPECT_EQ(row("QTY")[s.col], s.want) << s.sql;
        }
    }
}

TEST_F(DdlDomainTest, OwnerToMovesTheDomainAndRefusesAClash) {
    ASSERT_EQ(run("create domain qty as integer"), 0);
    // One CLASH goes into U300's schema and one into the session's own, so that moving the second
    // to u300 later meets the first.
    ASSERT_EQ(run("create domain u300.clash as integer"), 0);
    ASSERT_EQ(run("create domain clash as integer"), 0);
    // The id is taken before the move, because it must stay the same while schema and owner
    // change; the registry is then searched both by this id and by the new schema and name.
    const int id = std::stoi(row("QTY")["DOMAIN_ID"]);
    ASSERT_EQ(run("alter domain qty owner to u300"), 0);
    EXPECT_TRUE(row("QTY").empty());
    auto moved = row("QTY", 300);
    EXPECT_EQ(moved["USER_ID"], "300");
    ObjInfo o = get_obj_info(DB, id);
    EXPECT_EQ(o.owner_id, 300);
    EXPECT_EQ(o.schema_id, 300) << "the registry row moves with it";
    EXPECT_EQ(get_obj_info(DB, 300, "QTY").obj_id, id);
    EXPECT_EQ(run("alter domain clash owner to u300"), ERR_OBJECT_EXISTS) << "u300 has a CLASH already";
    // The refused move must leave the owner as it was, and the same domain is then moved
    // successfully to another user.
    EXPECT_EQ(row("CLASH")["USER_ID"], "1");
    // a user who has no schema yet gets one named after the user
    committed([] { insert_user(DB, 301, "U301"); });
    ASSERT_EQ(run("alter domain clash owner to u301"), 0);
    // The new schema takes the user's id, 301, as its own, and the domain is found under the
    // qualified name.
    EXPECT_EQ(get_domain(DB, "U301.CLASH", false).schema_id, 301);
}

TEST_F(DdlDomainTest, AColumnOverADomainTakesItsRulesAndKeepsItFromBeingDropped) {
    ASSERT_EQ(run("create domain qty as integer not null default 5 check (value > 0)"), 0);
    ASSERT_EQ(run("create table t (id integer, q qty)"), 0) << _curr_thd->err_text;
    Table* t = open_table(DB, "T", LOCK_NONE, 0);
    ASSERT_NE(t, nullptr);
    // Index 1 is column q; id is at 0. The CREATE TABLE gave q no rule of its own, so NOT NULL,
    // the default and the check can only come from the domain.
    EXPECT_TRUE(t->fields[1].not_null);
    EXPECT_NE(t->fields[1].def_val, nullptr) << "the domain's default";
    // The loaded column carries the domain's base type, integer, not a type of the domain itself.
    EXPECT_EQ(t->fields[1].type->type_id, TYPE_I4);
    int checks = 0;
    // The constraint list may hold other kinds too, so only checks are counted; exactly one means
    // the domain's check was neither lost nor added twice.
    foreach (c, t->constraints)
        if (static_cast<Constraint*>(lfirst(c))->kind == CONS_CHECK) checks++;
    EXPECT_EQ(checks, 1) << "the domain's check on the column";

    EXPECT_EQ(run("drop domain qty"), ERR_DOMAIN_HAS_DEPENDENTS);
    // CASCADE does not override the refusal: while a column uses the domain, both forms fail and
    // the row stays.
    EXPECT_EQ(run("drop domain qty cascade"), ERR_DOMAIN_HAS_DEPENDENTS);
    EXPECT_FALSE(row("QTY").empty());

    // a change of the domain reaches the table at its next load
    ASSERT_EQ(run("alter domain qty drop not null"), 0);
    // The table is opened again instead of reading the earlier pointer, because the altered rule
    // is only seen in a fresh load.
    t = open_table(DB, "T", LOCK_NONE, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->fields[1].not_null);

    ASSERT_EQ(run("drop table t"), 0);
    // The same statement that was refused above now passes, as the dependency went away with the
    // table.
    EXPECT_EQ(run("drop domain qty"), 0);
    EXPECT_TRUE(row("QTY").empty());
    // Type 0 is how the registry lookup reports that no object has this name.
    EXPECT_EQ(get_obj_info(DB, 1, "QTY").type, 0);
    EXPECT_EQ(run("drop domain qty"), ERR_DOMAIN_NOT_FOUND);
}

}  // namespace
