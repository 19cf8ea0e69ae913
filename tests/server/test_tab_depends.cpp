// test_tab_depends.cpp: a table's dependency rows rebuilt through the analysis: the
// routines, packages, sequences and object types its defaults and checks call, each
// once, each text parsed in its own form first (no failed probe in the error log);
// texts that are more than one expression refused; the thread's identity restored.
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>

#include <set>
#include <tuple>

#include "analyze/anal_fixture.h"
#include "catalog/registry/depends.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/sequence.h"
#include "catalog/seams/schema_objs.h"
#include "server/cata_seams.h"

namespace {

constexpr int SEQ_ID = 0x300100, FN_ID = 0x300200, PK_ID = 0x300300, OB_ID = 0x300400, D_ID = 0x300500;

struct Fakes {
    Sequence seq{};
    Procedure fn{}, get{};
    PLPackage pk{};
    TType ob{};
    TypeMember ob_members[2]{};
};
Fakes* fk = nullptr;

bool is(const char* a, const char* b) { return a && strcasecmp(a, b) == 0; }
Sequence* fake_seq(int, int, const char* name, int) { return is(name, "S1") ? &fk->seq : nullptr; }
Procedure* fake_proc(int, int, const char* name, int) { return is(name, "FN") ? &fk->fn : nullptr; }
PLPackage* fake_pack(int, int, const char* name, int) { return is(name, "PK") ? &fk->pk : nullptr; }
TType* fake_udt(int, int, const char* name, int) { return is(name, "OB") ? &fk->ob : nullptr; }
Procedure* fake_member(PLPackage*, const char* name, List*) { return is(name, "GET") ? &fk->get : nullptr; }
Procedure* no_member_func(TType*, const char*, int, List*) { return nullptr; }
// NEXTVAL's privilege leaf opens its sequence by id.
Sequence* fake_seq_by_id(int, int id) { return id == SEQ_ID ? &fk->seq : nullptr; }
// Loading D compiles its default: nothing to run here, only to name.
Eval* no_default(MemCtx*, const char*, TType*, int32_t) { return nullptr; }
const SchemaObjOps fake_ops = {fake_seq, fake_proc, fake_pack, fake_udt, fake_member, no_member_func};

FormalParam* formal(const char* name) {
    auto* f = static_cast<FormalParam*>(mc_alloc0(curr_mem(), sizeof(FormalParam)));
    f->name = const_cast<char*>(name);
    f->type = SysTypeI4;
    f->precision = -1;
    f->mode = 1;
    return f;
}

struct TabDependsTest : AnalTest {
    Fakes fakes;
    SeqOps seqs{};
    const SeqOps* saved_seqs = nullptr;
    void start() override {
        AnalTest::start();
        fk = &fakes;
        fakes.seq.hdr = {};
        fakes.seq.hdr.db_id = DB;
        fakes.seq.hdr.obj_id = SEQ_ID;
        fakes.seq.hdr.schema_id = 1;
        fakes.seq.hdr.owner_id = 1;
        fakes.fn.name = const_cast<char*>("FN");
        fakes.fn.db_id = DB;
        fakes.fn.schema_id = 1;
        fakes.fn.ret_type = SysTypeI4;
        fakes.fn.ret_prec = -1;
        fakes.fn.params = lappend(nullptr, formal("X"));
        fakes.fn.obj_id = FN_ID;
        fakes.fn.user_id = 1;
        fakes.fn.valid = 1;
        fakes.pk.hdr.name = const_cast<char*>("PK");
        fakes.pk.hdr.schema_id = 1;
        fakes.pk.hdr.owner_id = 1;
        fakes.pk.hdr.obj_id = PK_ID;
        fakes.get.name = const_cast<char*>("GET");
        fakes.get.ret_type = SysTypeI4;
        fakes.get.ret_prec = -1;
        fakes.get.package = &fakes.pk;
        fakes.get.valid = 1;
        fakes.get.params = lappend(nullptr, formal("K"));
        fakes.ob.tag = TTYPE_TAG_OBJECT;
        fakes.ob.name = const_cast<char*>("OB");
        fakes.ob.obj_id = OB_ID;
        fakes.ob.n_members = 2;
        fakes.ob.members = fakes.ob_members;
        fakes.ob_members[0] = {const_cast<char*>("X"), 0, 0, SysTypeI4, -1, nullptr};
        fakes.ob_members[1] = {const_cast<char*>("Y"), 0, 0, SysTypeI4, -1, nullptr};
        schema_obj_ops = &fake_ops;
        saved_seqs = seq_ops;
        seqs = *seq_ops;
        seqs.open_sequence = fake_seq_by_id;
        seq_ops = &seqs;
        tab_depend_ops = &tab_depend_ops_anal;
        g_fake_ops.parse_default_val = no_default;
        add_obj(DB, SEQ_ID, "S1", OBJ_TYPE_SEQUENCE);
        add_obj(DB, FN_ID, "FN", OBJ_TYPE_PROC);
        add_obj(DB, OB_ID, "OB", OBJ_TYPE_UDT);
        add_obj(DB, PK_ID, "PK", OBJ_TYPE_PACKAGE);
    }
    void TearDown() override {
        schema_obj_ops = &schema_obj_ops_default;
        seq_ops = saved_seqs;
        tab_depend_ops = &tab_depend_ops_default;
        fk = nullptr;
        AnalTest::TearDown();
    }
    // Table D (ID INTEGER DEFAULT id_default, N INTEGER) with CHECK rows of the texts.
    static void make_d(const char* id_default, std::vector<const char*> checks) {
        add_table(D_ID, "D", 2);
        add_col(D_ID, {0, "ID", "INTEGER"}, nullptr, nullptr, id_default);
        add_col(D_ID, {1, "N", "INTEGER"});
        add_obj(DB, D_ID, "D");
        Table* c = tab(SYSTAB_CONSTRAINTS);
        int k = 0;
        for (const char* text : checks) {
            Record* r = new_sys_record(c);
            set_field_i4(r, c, "DB_ID", DB);
            set_field_i4(r, c, "TABLE_ID", D_ID);
            std::string name = "D_C" + std::to_string(k++);
            set_field_str(r, c, "CONS_NAME", name.c_str());
            set_field_str(r, c, "CONS_TYPE", "C");
            set_field_str(r, c, "DEFINE", text);
            insert_table_row(c, r, 0);
        }
    }
    // Bytes of the error log, which every raise writes to.
    static off_t error_log_bytes() {
        struct stat st {};
        return stat("OMLOG/ERROR.LOG", &st) == 0 ? st.st_size : 0;
    }
    // (OBJ_TYPE1, OBJ_ID1) of D's dependency rows, and how many rows there are.
    static std::multiset<std::pair<int, int>> depends_of_d() {
        std::multiset<std::pair<int, int>> out;
        OMVar k = i4(D_ID);
        CScan s(DB, tab(SYSTAB_DEPENDS), "OBJ_ID2", &k, false);
        if (s.begin())
            while (s.next()) out.insert({get_field_i4(&s, "OBJ_TYPE1"), get_field_i4(&s, "OBJ_ID1")});
        return out;
    }
};

TEST_F(TabDependsTest, CalledObjectsOfDefaultsAndChecksBecomeDependencies) {
    make_d("S1.NEXTVAL", {"FN(N) > 0", "PK.GET(ID) < 10 AND FN(ID + 1) <> 3", "OB(ID, N) IS NOT NULL", "N > 5",
                          "'a''b' IS NOT NULL"});
    const off_t logged = error_log_bytes();
    rebuild_tab_depends(DB, 0, D_ID);
    // a check is parsed as a condition and a default as a value first: no probe failed
    EXPECT_EQ(error_log_bytes(), logged);
    std::multiset<std::pair<int, int>> want = {
        {OBJ_TYPE_SEQUENCE, SEQ_ID}, {OBJ_TYPE_PROC, FN_ID}, {OBJ_TYPE_PACKAGE, PK_ID}, {OBJ_TYPE_UDT, OB_ID}};
    EXPECT_EQ(depends_of_d(), want) << "each object once, plain comparisons add none";
    // Rebuilding again gives the same rows, not a second set.
    rebuild_tab_depends(DB, 0, D_ID);
    EXPECT_EQ(depends_of_d(), want);
}

TEST_F(TabDependsTest, TextsOfMoreThanOneExpressionAreRefused) {
    const char* bad[] = {"1 FROM T", "N > 0, FN(N) > 0", "FN(N) > 0; DROP TABLE T", "N AS X",
                         "N > 0 WHERE 1 = 1", "N > 0 UNION SELECT 1"};
    for (const char* text : bad) {
        make_d(nullptr, {text});
        int db = thd->db_id, schema = thd->schema_id, user = thd->user_id;
        thd->user_id = 7;  // the analysis runs as the owner and gives the caller's back
        const off_t logged = error_log_bytes();
        EXPECT_EQ(raised([] { rebuild_tab_depends(DB, 0, D_ID); }), ERR_PARSE) << text;
        EXPECT_GT(error_log_bytes(), logged) << text;
        EXPECT_EQ(thd->user_id, 7) << text;
        thd->user_id = user;
        EXPECT_EQ(thd->db_id, db);
        EXPECT_EQ(thd->schema_id, schema);
        // the next case makes D again
        OMVar k = i4(D_ID);
        for (int t : {SYSTAB_TABLES, SYSTAB_COLUMNS, SYSTAB_CONSTRAINTS}) {
            CScan s(DB, tab(t), "TABLE_ID", &k, true);
            if (s.begin())
                while (s.next()) s.remove();
        }
        delete_obj_info(DB, D_ID);
    }
}

}  // namespace
