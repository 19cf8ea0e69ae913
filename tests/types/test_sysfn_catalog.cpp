// test_sysfn_catalog.cpp: NEXTVAL with its rights check, the label-security texts over a
// fake policy (levels, categories, the comparison rules, texts that do not fit) and
// BACKFILE_TYPE over fake backup containers (closed on every path, errors included).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>

#include "catalog/schema_objects/sequence.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "harness/fake_session.h"
#include "intreal_test_util.h"
#include "registry_routines.h"
#include "storage/file/mount.h"
#include "types/seams/backup_files.h"
#include "types/seams/catalog_lookups.h"
#include "types/seams/label_security.h"
#include "types/seams/mount_paths.h"

using namespace irtest;

namespace {

// Builds the string from the stored length, so the data need not end in a NUL and a wrong length
// shows up in the comparison.
std::string text(const OMVar& v) { return std::string(static_cast<const char*>(var_data(&v)), var_len(&v)); }

// Sets the thread's database and user for one test.
struct AsUser {
    // These initializers run before the constructor body, so they save the old ids before it
    // overwrites them. The destructor puts them back, which lets scopes nest, as the database 0
    // scope does inside FakePolicy's own.
    int db = _curr_thd->db_id, user = _curr_thd->user_id;
    AsUser(int d, int u) { _curr_thd->db_id = d, _curr_thd->user_id = u; }
    ~AsUser() { _curr_thd->db_id = db, _curr_thd->user_id = user; }
};

// ---------------------------------------------------------------- NEXTVAL
Sequence seq{};
// fake_next increments before it returns, so the first value handed out is 42. The expected 42, 43
// and 44 depend on this start and on the order of the calls.
int64_t seq_next = 41;
int granted_user = 0;  // holds SELECT on sequence 7
int updater = 0;       // holds UPDATE on it, the right NEXTVAL's analysis asks for
Sequence* fake_open_seq(int, int id) { return id == 7 ? &seq : nullptr; }
int64_t fake_next(Sequence*) { return ++seq_next; }
void fake_ids(const Sequence* s, int32_t* obj_id, int32_t* owner_id) {
    *obj_id = s->hdr.obj_id;
    *owner_id = s->hdr.owner_id;
}
const SeqOps fake_seq = {fake_open_seq, fake_next, fake_ids, nullptr};
// The mask holds the rights still wanted: each right the user holds clears its bit, and the answer
// is true once none is left. For user 60, a mask of 1 becomes 0 and passes, while a mask of 2
// stays 2 and fails.
bool fake_auth(int, int user, int object, signed char type, long long* mask) {
    if (user == granted_user && object == 7 && type == 8) *mask &= ~1LL;
    if (user == updater && object == 7 && type == 8) *mask &= ~2LL;
    return *mask == 0;
}

TEST(SysFnCatalog, NextvalNeedsOwnershipOrARight) {
    seq.hdr.obj_id = 7;
    seq.hdr.owner_id = 50;
    seq_ops = &fake_seq;
    // A copy of the default table, so that only the rights check is replaced. It lives on this
    // stack frame, so the global pointer must be set back before the test returns.
    CataLookupOps lookups = cata_lookup_ops_default;
    lookups.check_auth = fake_auth;
    cata_lookup_ops = &lookups;
    granted_user = 60;
    updater = 65;
    OMVar a[2] = {cell_i4(2), cell_i4(7)}, r{};
    {
        AsUser u(2, 50);  // the owner
        next_seq_val(a, &r);
        EXPECT_EQ(r.val.i8, 42);
    }
    {
        AsUser u(2, 60);  // holds SELECT
        next_seq_val(a, &r);
        EXPECT_EQ(r.val.i8, 43);
    }
    {
        AsUser u(2, 65);  // holds UPDATE
        next_seq_val(a, &r);
        EXPECT_EQ(r.val.i8, 44);
    }
    {
        AsUser u(2, 70);  // neither: refused and the sequence is not advanced
        EXPECT_EQ(raised([&] { next_seq_val(a, &r); }), ERR_NO_AUTH);
        // The counter still stands at the updater's 44, which shows that the refusal comes before
        // fake_next is called.
        EXPECT_EQ(seq_next, 44);
        // fake_open_seq knows only id 7, so id 8 finds no sequence. The result is NULL rather than
        // a rights error, even for this user without rights.
        OMVar missing[2] = {cell_i4(2), cell_i4(8)};
        next_seq_val(missing, &r);
        EXPECT_TRUE(var_is_null(&r));
        OMVar nul[2] = {cell_i4(2), cell_null()};
        next_seq_val(nul, &r);
        EXPECT_TRUE(var_is_null(&r));
    }
    seq_ops = &seq_ops_default;
    cata_lookup_ops = &cata_lookup_ops_default;
}

// ---------------------------------------------------------------- labels
// Policy "P" (id 3): levels 1 "L1", 2 "L2"; categories 1 "CA", 2 "CB", 66 "CC" (bit 2 too).
std::map<std::string, int> levels = {{"L1", 1}, {"L2", 2}};
// "CC" is left out on purpose of the lookup by name: fake_label would refuse it, and only
// fake_cats reports it when a label is turned back into text.
std::map<std::string, int> cats = {{"CA", 1}, {"CB", 2}};
std::string long_cat;
int fake_policy(int, const char* name) { return std::string(name) == "P" ? 3 : 0; }
// Packs a label into 64 bits: the level id from bit 48 up, and one bit per category at its id
// modulo 64. Without a colon the whole text is read as categories, and an empty text gives 0. Both
// lookups rely on om_raise not returning, since the iterator is dereferenced right after.
int64_t fake_label(int, int pid, char* t) {
    EXPECT_EQ(pid, 3);
    std::string s(t);
    int64_t l = 0;
    size_t colon = s.find(':');
    if (colon != std::string::npos) {
        auto it = levels.find(s.substr(0, colon));
        if (it == levels.end()) om_raise(ERR_LVL_ERROR, ERR_PLEVEL_NOT_EXIST, s.substr(0, colon).c_str());
        l = int64_t(it->second) << 48;
        s = s.substr(colon + 1);
    }
    while (!s.empty()) {
        size_t comma = s.find(',');
        // With no comma left, find gives npos and substr takes the whole rest; s is then emptied,
        // which ends the loop.
        std::string c = s.substr(0, comma);
        auto it = cats.find(c);
        if (it == cats.end()) om_raise(ERR_LVL_ERROR, ERR_PCATA_NOT_EXIST, c.c_str());
        l |= int64_t(1) << (it->second % 64);
        s = comma == std::string::npos ? "" : s.substr(comma + 1);
    }
    return l;
}
// Returns a copy made in the current memory context, so the map's own string is never handed out.
// An unknown level id gives null.
char* fake_level(int, int, int lid) {
    for (auto& [name, id] : levels)
        if (id == lid) return mc_strdup(curr_mem(), name.c_str());
    return nullptr;
}
// Reports the categories in a fixed order. The long name shares id 2 with "CB" and comes before
// it, so a label with bit 2 set meets the long name while shorter ones are still to come.
void fake_cats(int, int, void (*fn)(void*, int, const char*), void* arg) {
    fn(arg, 1, "CA");
    if (!long_cat.empty()) fn(arg, 2, long_cat.c_str());
    fn(arg, 2, "CB");
    fn(arg, 66, "CC");
}
const LabelSecOps fake_labels = {fake_policy, fake_label, fake_level, fake_cats};

// Installs the fake label functions and runs the test as user 50 in database 2. The destructor
// also empties long_cat, so that a long name does not leak into the next test.
struct FakePolicy {
    AsUser u{2, 50};
    FakePolicy() { label_sec_ops = &fake_labels; }
    ~FakePolicy() {
        label_sec_ops = &label_sec_ops_default;
        long_cat.clear();
    }
};

TEST(SysFnCatalog, LabelTextsAndComparison) {
    FakePolicy fp;
    OMVar r{};
    OMVar from[2] = {cell_str("P"), cell_str("L2:CA,CB")};
    str_label_from_char(from, &r);
    int64_t l = r.val.i8;
    // CA sets bit 1 (value 2) and CB sets bit 2 (value 4), which together make 6 below the level 2
    // at bit 48.
    EXPECT_EQ(l, int64_t(2) << 48 | 6);

    struct Cmp {
        const char *a, *b;
        int want;
    } cmps[] = {
        {"L2:CA,CB", "L2:CB,CA", 0},
        {"L1:CA", "L2:CA", -1},     // lower level
        {"L2:CA", "L1:CA,CB", -1},  // the second holds a category the first lacks
        {"L2:CA,CB", "L1:CA", 1},   // dominates
    };
    // A result of -1 means that the first label does not dominate the second, not that it is
    // smaller: "L2:CA" has the higher level but lacks CB.
    for (const Cmp& c : cmps) {
        OMVar a[3] = {cell_str("P"), cell_str(c.a), cell_str(c.b)};
        str_label_str_cmp(a, &r);
        EXPECT_EQ(r.val.i4, c.want) << c.a << " vs " << c.b;
    }
    OMVar third_null[3] = {cell_str("P"), cell_str("L1:CA"), cell_null()};
    str_label_str_cmp(third_null, &r);  // NULL counts as the empty text (level 0, no categories)
    EXPECT_EQ(r.val.i4, 1);

    OMVar bad[2] = {cell_str("P"), cell_str("L9:CA")};
    EXPECT_EQ(raised([&] { str_label_from_char(bad, &r); }), ERR_PLEVEL_NOT_EXIST);

    // LABEL_TO_CHAR: the level name, then the set categories; CID 66 is bit 2 as well.
    OMVar to[2] = {cell_str("P"), cell_i8(l)};
    str_label_to_char(to, &r);
    EXPECT_EQ(text(r), "L2:CA,CB,CC");
    OMVar level_only[2] = {cell_str("P"), cell_i8(int64_t(1) << 48)};
    str_label_to_char(level_only, &r);
    EXPECT_EQ(text(r), "L1");
    // Level 9 has no name, so the whole result is NULL although the bit of CA is set.
    OMVar no_level[2] = {cell_str("P"), cell_i8(int64_t(9) << 48 | 2)};
    str_label_to_char(no_level, &r);
    EXPECT_TRUE(var_is_null(&r));
    // A name that does not fit the 2,000-byte text is skipped; later ones still go in.
    long_cat.assign(1996, 'X');
    // "L2:CA," takes 6 bytes, and 1,996 more would make 2,002.
    str_label_to_char(to, &r);
    EXPECT_EQ(text(r), "L2:CA,CB,CC");
    // One that fits fills the text up: the shorter names after it no longer do.
    long_cat.assign(1990, 'X');
    // Here 6 + 1,990 = 1,996 bytes are accepted, but ",CB" would bring the text to 1,999 and is
    // left out, so the usable length is a little under 2,000.
    str_label_to_char(to, &r);
    EXPECT_EQ(text(r), "L2:CA," + long_cat);
    var_clear(&r);
}

TEST(SysFnCatalog, LabelsWithoutDatabaseOrSession) {
    FakePolicy fp;
    OMVar r{};
    OMVar p = cell_str("P");
    FakeSession s;
    s.dbc.policy = 12345;
    DBC* saved = _curr_thd->session;
    _curr_thd->session = &s.dbc;
    str_my_label(&p, &r);
    EXPECT_EQ(r.val.i8, 12345);
    {
        AsUser none(0, 50);
        str_my_label(&p, &r);
        EXPECT_TRUE(var_is_null(&r));
        // This text has no colon, so fake_label would look up "L1" as a category and raise. The
        // NULL therefore also shows that a missing database is noticed before the label is looked
        // up.
        OMVar from[2] = {cell_str("P"), cell_str("L1")};
        str_label_from_char(from, &r);
        EXPECT_TRUE(var_is_null(&r));
    }
    // The fake session is a local, so the thread must stop pointing at it before the test ends.
    _curr_thd->session = saved;
}

// ---------------------------------------------------------------- BACKFILE_TYPE
struct FakeContainer {
    // An empty string stands for a container without a first entry: fk_first then returns null.
    std::string first;
    std::string items;  // bytes read in turn
    bool has_sys_tables = false;
    // Opening does not rewind this or reset closed, so a container serves one reading each time
    // the map is filled.
    size_t pos = 0;
    bool closed = false;
};
std::map<std::string, FakeContainer> containers;
FakeContainer* last_opened;
// Looks only at the name after the last slash and ignores the folder. The returned handle is the
// map entry itself under another pointer type, which the other fake functions cast back.
BackupFile* fk_open(const char* path) {
    std::string p(path);
    auto it = containers.find(p.substr(p.rfind('/') + 1));
    if (it == containers.end()) return nullptr;
    last_opened = &it->second;
    return reinterpret_cast<BackupFile*>(last_opened);
}
const char* fk_first(BackupFile* f) {
    auto* c = reinterpret_cast<FakeContainer*>(f);
    return c->first.empty() ? nullptr : c->first.c_str();
}
int fk_read(BackupFile* f, void* buf, int n) {
    auto* c = reinterpret_cast<FakeContainer*>(f);
    // Near the end fewer bytes than asked for are returned, and 0 once all are read, which is how
    // a cut-off file is imitated.
    int k = int(std::min<size_t>(size_t(n), c->items.size() - c->pos));
    memcpy(buf, c->items.data() + c->pos, size_t(k));
    c->pos += size_t(k);
    return k;
}
bool fk_to_entry(BackupFile* f, const char* name) {
    return std::string(name) == "$SYS_TABLES" && reinterpret_cast<FakeContainer*>(f)->has_sys_tables;
}
void fk_close(BackupFile* f) { reinterpret_cast<FakeContainer*>(f)->closed = true; }
const BackupFileOps fake_backup = {fk_open, fk_first, fk_read, fk_to_entry, fk_close};

// Forms one text item: the letter S, a 4-byte length in the machine's byte order, then the bytes.
// "header" becomes 1 + 4 + 6 = 11 bytes.
std::string tagged(const std::string& s) {
    uint32_t n = uint32_t(s.size());
    std::string out = "S";
    out.append(reinterpret_cast<const char*>(&n), 4);
    return out + s;
}

TEST(SysFnCatalog, BackfileTypeByFirstEntry) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/svbackXXXXXX";
    std::string dir = mkdtemp(tmpl);
    clear_mount_info();
    add_mount("/B", dir.c_str());
    const MountPathOps* saved_paths = mount_path_ops;
    mount_path_ops = &mount_path_ops_storage;
    AsUser admin(1, 1);
    backup_file_ops = &fake_backup;
    // The two good dumps differ in has_sys_tables, which decides between db_exp and tab_exp; the
    // lower-case first entry must be recognised too. "bad.dmp" starts with a wrong tag, and
    // "short.dmp" keeps 7 of 11 bytes, so its text breaks off after two letters.
    containers = {
        {"full.bak", {"Sarvik Backup File", "", false}},
        {"db.dmp", {"Sarvik Dump File", tagged("header") + "rest", true}},
        {"tab.dmp", {"sarvik dump file", tagged(std::string(1000, 'h')), false}},
        {"bad.dmp", {"Sarvik Dump File", "X1234", false}},
        {"short.dmp", {"Sarvik Dump File", tagged("header").substr(0, 7), false}},
        {"other", {"Something", "", false}},
        {"noblank", {"Sarvik", "", false}},
    };
    struct Case {
        const char* file;
        const char* want;  // null: raises 71
    } cases[] = {{"full.bak", "sys_back"}, {"db.dmp", "db_exp"},   {"tab.dmp", "tab_exp"}, {"other", "unknown"},
                 {"noblank", "unknown"},   {"missing", "unknown"}, {"bad.dmp", nullptr},   {"short.dmp", nullptr}};
    OMVar r{};
    for (const Case& c : cases) {
        last_opened = nullptr;
        OMVar path = cell_str((std::string("/B/") + c.file).c_str());
        if (c.want) {
            test_backf_type(&path, &r);
            EXPECT_EQ(text(r), c.want) << c.file;
        } else {
            EXPECT_EQ(raised([&] { test_backf_type(&path, &r); }), ERR_DATA_FORMAT) << c.file;
        }
        // This runs after the raising cases as well, so it covers closing on the error path. For
        // "missing" nothing was opened and the check is skipped.
        if (last_opened) {
            EXPECT_TRUE(last_opened->closed) << c.file;
        }
    }
    // A path outside the mount folders is never opened.
    last_opened = nullptr;
    // fk_open would find "full.bak" in any folder, so a null last_opened proves that the path was
    // turned down before the open.
    OMVar outside = cell_str("/elsewhere/full.bak");
    test_backf_type(&outside, &r);
    EXPECT_EQ(text(r), "unknown");
    EXPECT_EQ(last_opened, nullptr);
    // Only the administrator may probe files.
    {
        AsUser other(1, 9);
        OMVar p = cell_str("/B/full.bak");
        EXPECT_EQ(raised([&] { test_backf_type(&p, &r); }), ERR_NO_AUTH);
    }
    var_clear(&r);
    backup_file_ops = &backup_file_ops_default;
    containers.clear();
    mount_path_ops = saved_paths;
    clear_mount_info();
    // rmdir removes only an empty folder, which suffices because the fake containers exist in
    // memory alone.
    rmdir(dir.c_str());
}

}  // namespace
