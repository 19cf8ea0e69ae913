// test_composite_udt.cpp: user-defined-type values: the packed form (golden bytes, widths,
// readers, unpacking, a mutation loop that must never read past the bytes), comparison,
// text and wire output, copying into a row and the member checks. Type descriptors are
// registered through get_udt's test seam; converters and comparators that belong to other
// type families are replaced for the test by small ones through their tables.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include "catalog/stored_code/udt_test_hooks.h"
#include "composite_test_util.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/xstring.h"
#include "harness/fake_session.h"
#include "registry_setup.h"
#include "types/composite/collection.h"
#include "types/composite/udt_value.h"
#include "types/convert.h"
#include "types/registry.h"
#include "types/scalar/decimal.h"
#include "types/seams/udt_lookup.h"

namespace {

// Turns text such as "01 0C" into the bytes 1 and 12. Digits have to come in pairs, because each
// step takes two characters and moves on by two; spaces may stand between pairs.
std::vector<uint8_t> hex(const char* s) {
    std::vector<uint8_t> out;
    for (const char* p = s; *p;) {
        if (*p == ' ') {
            p++;
            continue;
        }
        out.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

// Small stand-ins for routines of other families, installed through their tables.
int test_i4_cmp(const void* a, int, const void* b, int) {
    int32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    return x < y ? -1 : (x > y ? 1 : 0);
}
// Compares the common prefix first and lets the shorter text come first on a tie, so "ab" sorts
// before "abc". The result is brought to -1, 0 or 1.
int test_bytes_cmp(const void* a, int alen, const void* b, int blen) {
    int r = memcmp(a, b, size_t(alen < blen ? alen : blen));
    if (r) return r < 0 ? -1 : 1;
    return alen < blen ? -1 : (alen > blen ? 1 : 0);
}
// The local string is gone after the return, so this relies on var_set_bytes keeping its own copy
// of the digits.
void test_i4_to_str(OMVar* from, int32_t, OMVar* to) {
    std::string s = std::to_string(from->val.i4);
    var_set_bytes(to, s.data(), uint32_t(s.size()));
}
void test_str_to_str(OMVar* from, int32_t, OMVar* to) { var_set_bytes(to, var_data(from), var_len(from)); }
// These entries have static lifetime because the conversion table stores pointers to them, not
// copies.
const ConvEntry conv_i4_str = {TYPE_I4, TYPE_CHAR, test_i4_to_str, 0};
const ConvEntry conv_str_str = {TYPE_CHAR, TYPE_CHAR, test_str_to_str, 0};

// Builds one member descriptor with its other fields zero. The meaning of prec depends on the
// type: a length for CHAR, a prec_word for NUMERIC, and -1 where none is declared.
TypeMember member(TType* t, int32_t prec) {
    TypeMember m = {};
    m.type = t;
    m.prec = prec;
    return m;
}

// SetUp registers a descriptor under each of these numbers. Tests pass them to unpack_udt_data as
// the expected type and write them into attr_types to mark a nested attribute.
constexpr int T_OBJ3 = 1100;       // (INTEGER, INTEGER, CHAR(10))
constexpr int T_VARR_CHAR = 1101;  // VARRAY(10) OF CHAR(10)
constexpr int T_OBJ_NEST = 1102;   // (INTEGER, INTEGER, T_VARR_CHAR)
constexpr int T_TAB_I4 = 1103;     // TABLE OF INTEGER
constexpr int T_VARR_BIG = 1104;   // VARRAY(1) OF CHAR(400)
constexpr int T_OBJ_CHK = 1105;    // (NUMERIC(5,2), CHAR(3))
constexpr int T_OBJ_TWO = 1106;    // (CHAR(300), CHAR(300))
constexpr int T_TAB_OBJ = 1107;    // TABLE OF T_OBJ3
constexpr int T_OBJ_SELF = 1108;   // (INTEGER, T_OBJ_SELF): nests to any depth

class UdtValues : public ::testing::Test {
protected:
    // The fixture owns the descriptors and, separately, their member arrays in lists. The pointers
    // handed out by obj and coll are borrowed and end with the test.
    std::vector<TType*> types;
    std::vector<TypeMember*> lists;
    // Comparators and converters sit in tables shared by the whole process, so the earlier entries
    // are kept here and restored after each test.
    RawCmpFn saved_i4_cmp = nullptr, saved_char_cmp = nullptr;
    const ConvEntry* saved_conv[2] = {};

    // Builds and registers an object descriptor. The members are copied to the heap because the
    // descriptor keeps just a pointer, and the vector parameter dies with the call.
    TType* obj(int id, std::vector<TypeMember> ms) {
        TType* t = new TType{};
        t->tag = TTYPE_TAG_OBJECT;
        t->type_id = TYPE_OBJECT;
        t->obj_id = id;
        t->n_members = int32_t(ms.size());
        TypeMember* arr = new TypeMember[ms.size()];
        for (size_t i = 0; i < ms.size(); i++) arr[i] = ms[i];
        t->members = arr;
        lists.push_back(arr);
        types.push_back(t);
        test_udt_register(id, t);
        return t;
    }
    // Builds a varray or nested-table descriptor, with the tag chosen by kind. prec describes the
    // element, and the nested tables here are registered with limit 0.
    TType* coll(int id, TypeID kind, TType* elem, int32_t prec, int limit) {
        TType* t = new TType{};
        t->tag = kind == TYPE_VARRAY ? TTYPE_TAG_VARRAY : TTYPE_TAG_TABLE;
        t->type_id = kind;
        t->obj_id = id;
        t->elem_type = elem;
        t->elem_type_id = udt_type_number(elem);
        t->elem_prec = prec;
        t->limit = limit;
        types.push_back(t);
        test_udt_register(id, t);
        return t;
    }

    // The registry must exist before the SysType pointers are used, and the varray and the first
    // object must exist before the types that contain them.
    void SetUp() override {
        ensure_type_registry();
        TType* varr = coll(T_VARR_CHAR, TYPE_VARRAY, SysTypeChar, 10, 10);
        TType* obj3 = obj(T_OBJ3, {member(SysTypeI4, -1), member(SysTypeI4, -1), member(SysTypeChar, 10)});
        obj(T_OBJ_NEST, {member(SysTypeI4, -1), member(SysTypeI4, -1), member(varr, -1)});
        coll(T_TAB_I4, TYPE_NESTTAB, SysTypeI4, -1, 0);
        coll(T_VARR_BIG, TYPE_VARRAY, SysTypeChar, 400, 1);
        obj(T_OBJ_CHK, {member(SysTypeNum, prec_word(5, 2)), member(SysTypeChar, 3)});
        obj(T_OBJ_TWO, {member(SysTypeChar, 300), member(SysTypeChar, 300)});
        coll(T_TAB_OBJ, TYPE_NESTTAB, obj3, -1, 0);
        // A type cannot name itself while it is being built. It is registered with an INTEGER
        // second member, which the next line redirects to the type itself.
        TType* self = obj(T_OBJ_SELF, {member(SysTypeI4, -1), member(SysTypeI4, -1)});
        self->members[1].type = self;
        saved_i4_cmp = SysTypeI4->cmp;
        saved_char_cmp = SysTypeChar->cmp;
        SysTypeI4->cmp = test_i4_cmp;
        SysTypeChar->cmp = test_bytes_cmp;
        // The table is one flat array: the source type picks the row of CONV_DIM entries and the
        // target type the column.
        saved_conv[0] = convertor_tab[TYPE_I4 * CONV_DIM + TYPE_CHAR];
        saved_conv[1] = convertor_tab[TYPE_CHAR * CONV_DIM + TYPE_CHAR];
        convertor_tab[TYPE_I4 * CONV_DIM + TYPE_CHAR] = &conv_i4_str;
        convertor_tab[TYPE_CHAR * CONV_DIM + TYPE_CHAR] = &conv_str_str;
    }
    void TearDown() override {
        SysTypeI4->cmp = saved_i4_cmp;
        SysTypeChar->cmp = saved_char_cmp;
        convertor_tab[TYPE_I4 * CONV_DIM + TYPE_CHAR] = saved_conv[0];
        convertor_tab[TYPE_CHAR * CONV_DIM + TYPE_CHAR] = saved_conv[1];
        // The registry is emptied before the descriptors are deleted, so no lookup can return a
        // freed one.
        test_udt_clear();
        for (TType* t : types) delete t;
        for (TypeMember* m : lists) delete[] m;
    }

    // The object (INTEGER 7, NULL, CHAR "ab") of type T_OBJ3.
    PlsObject* golden_object() {
        PlsObject* o = make_pls_object(3, false);
        *o->attr_types[0] = TYPE_I4;
        *o->attr_types[1] = TYPE_I4;
        *o->attr_types[2] = TYPE_CHAR;
        OMVar a = int_cell(7), c = text_cell("ab");
        // Attributes 0 and 2 are stored and attribute 1 is left alone, which leaves it NULL. The
        // caller owns the object and frees it.
        pls_cell_store(o->attrs[0], &a, PLS_STORE_PROC);
        pls_cell_store(o->attrs[2], &c, PLS_STORE_PROC);
        return o;
    }
    // A null pointer in the list becomes a NULL element. The limit is 10, so a longer list would
    // fail in the append. The caller owns the result unless it hands it to a cell.
    PlsVarray* char_varray(std::vector<const char*> items) {
        PlsVarray* v = make_pls_varray(10, false, TYPE_CHAR);
        for (const char* s : items) {
            if (!s) {
                varray_append(v, 1, false);
                continue;
            }
            OMVar c = text_cell(s);
            append_varray_with_data(v, &c, false);
            var_clear(&c);
        }
        return v;
    }
    // get_udt_len fixes the size of the buffer and pack_udt_data fills exactly that much, so the
    // two have to agree on the layout for every value.
    std::vector<uint8_t> pack(PlsObj* v) {
        std::vector<uint8_t> out(size_t(get_udt_len(v)));
        pack_udt_data(v, out.data(), int(out.size()));
        return out;
    }
    // The text is a separate allocation that must be given back with mc_free. The string is built
    // from the length, not from a terminator.
    std::string text(PlsObj* v) {
        XString x;
        EXPECT_TRUE(udt2str(v, x));
        char* t = x.to_text(curr_mem());
        std::string s(t, size_t(x.length));
        mc_free(t);
        return s;
    }
};

// Accepts any pointer, since every object pointer converts to void*. The compiler will not catch
// an argument that is not a composite value.
PlsObj* as_obj(void* p) { return static_cast<PlsObj*>(p); }

}  // namespace

// ---------------------------------------------------------------- packed form

TEST_F(UdtValues, GoldenObjectPacksByteForByteAndRoundTrips) {
    PlsObject* o = golden_object();
    std::vector<uint8_t> bytes = pack(as_obj(o));
    // Three attributes cost 3 header bytes and 3 one-byte width fields. The data adds 4 bytes for
    // the INTEGER, none for the NULL and 2 for the text, so the total is 12, or 0C.
    EXPECT_EQ(bytes, hex("01 03 00 0C 04 04 07 00 00 00 61 62"));
    PlsObject* u = reinterpret_cast<PlsObject*>(unpack_udt_data(false, bytes.data(), int(bytes.size()), T_OBJ3));
    ASSERT_NE(u, nullptr);
    ASSERT_EQ(u->n_attrs, 3);
    EXPECT_EQ(*u->attr_types[2], TYPE_CHAR);
    EXPECT_EQ(u->attrs[0]->val.i4, 7);
    EXPECT_TRUE(var_is_null(u->attrs[1]));
    EXPECT_EQ(text_of(u->attrs[2]), "ab");
    // The round trip is checked on the bytes, because the NULL attribute keeps udt_cmp from ever
    // calling the two objects equal.
    EXPECT_EQ(pack(as_obj(u)), bytes);
    EXPECT_EQ(udt_cmp(as_obj(o), as_obj(u)), UDT_CMP_UNKNOWN);  // the shared NULL attribute

    // member readers: in range, the NULL one, one past the count
    OMVar out = {};
    // Object members are counted from 0, so 3 is one past the end here. The varray and table
    // readers count from 1.
    get_object_field(bytes.data(), int(bytes.size()), 0, &out);
    EXPECT_EQ(out.val.i4, 7);
    get_object_field(bytes.data(), int(bytes.size()), 2, &out);
    EXPECT_EQ(text_of(&out), "ab");
    get_object_field(bytes.data(), int(bytes.size()), 1, &out);
    EXPECT_TRUE(var_is_null(&out));
    get_object_field(bytes.data(), int(bytes.size()), 3, &out);
    EXPECT_TRUE(var_is_null(&out));
    get_varray_field(bytes.data(), int(bytes.size()), 1, &out);  // not a varray
    EXPECT_TRUE(var_is_null(&out));
    // every truncation is refused
    for (size_t n = 0; n < bytes.size(); n++) {
        // The extra byte keeps the allocation from being empty when n is 0; the length passed on
        // is still n.
        std::unique_ptr<uint8_t[]> cut(new uint8_t[n + 1]);
        memcpy(cut.get(), bytes.data(), n);
        EXPECT_EQ(unpack_udt_data(false, cut.get(), int(n), T_OBJ3), nullptr) << n;
    }
    free_obj(as_obj(u));
    free_obj(as_obj(o));
}

TEST_F(UdtValues, UnpackingRefusesInconsistentBytesAndTypes) {
    std::vector<uint8_t> good = hex("01 03 00 0C 04 04 07 00 00 00 61 62");
    // Rows that reuse the good bytes can fail only because of the type number. The others pair
    // damaged bytes with a registered type, so the refusal has to come from the bytes.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int type;
    } cases[] = {
        {"attribute count not the type's", hex("01 02 00 0B 04 07 00 00 00 61 62"), T_OBJ3},
        {"built-in type number", good, 1013},
        {"unknown type number", good, 1999},
        {"type of another kind", good, T_VARR_CHAR},
        {"first byte 64", hex("41 03 00 0C 04 04 07 00 00 00 61 62"), T_OBJ3},
        {"width code 6", hex("06 03 00 0C 04 04 07 00 00 00 61 62"), T_OBJ3},
        {"kind 3", hex("31 03 00 0C 04 04 07 00 00 00 61 62"), T_OBJ3},
        {"total beyond the bytes", hex("01 03 00 0D 04 04 07 00 00 00 61 62"), T_OBJ3},
        {"offsets descending", hex("01 03 00 0C 05 04 07 00 00 00 61 62"), T_OBJ3},
        {"offset beyond the data", hex("01 03 00 0C 04 09 07 00 00 00 61 62"), T_OBJ3},
        {"negative count", hex("01 FF FF 0C"), T_OBJ3},
        {"varray count above the limit", hex("11 1E 00 00 00 0B 00 00 00 0E 00 00 00 00 00 00 00 00 00 00"),
         T_VARR_CHAR},
    };
    for (auto& c : cases)
        EXPECT_EQ(unpack_udt_data(false, c.bytes.data(), int(c.bytes.size()), c.type), nullptr) << c.what;
    // width codes 3 and 5 carry no offsets: every member reads as NULL
    std::vector<uint8_t> w3 = hex("03 03 00 00 00 00");
    PlsObject* o = reinterpret_cast<PlsObject*>(unpack_udt_data(false, w3.data(), int(w3.size()), T_OBJ3));
    ASSERT_NE(o, nullptr);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(var_is_null(o->attrs[i]));
    free_obj(as_obj(o));
}

TEST_F(UdtValues, OffsetWidthFollowsTheTotalLength) {
    // two CHAR attributes; the one-byte form is 3 + 2 + data bytes long
    struct Case {
        int data;
        int width;
        // With two attributes the size is 3 + 2 * width + data. 250 bytes give 255 and still fit
        // one-byte fields. 251 would give 256, so width 2 is used and the total is 258. 65527
        // gives 65534; 65528 would reach 65535 and already moves to width 4, for 65539.
        int total;
    } cases[] = {{250, 1, 255}, {251, 2, 258}, {65527, 2, 65534}, {65528, 4, 65539}};
    for (auto& c : cases) {
        PlsObject* o = make_pls_object(2, false);
        *o->attr_types[0] = *o->attr_types[1] = TYPE_CHAR;
        // The second text keeps its 100 characters while the first takes up the difference, so
        // what changes from row to row is the offset where the second begins.
        OMVar a = text_cell(std::string(size_t(c.data - 100), 'x')), b = text_cell(std::string(100, 'y'));
        pls_cell_store(o->attrs[0], &a, PLS_STORE_PROC);
        pls_cell_store(o->attrs[1], &b, PLS_STORE_PROC);
        var_clear(&a);
        var_clear(&b);
        std::vector<uint8_t> bytes = pack(as_obj(o));
        EXPECT_EQ(int(bytes.size()), c.total) << c.data;
        EXPECT_EQ(bytes[0], c.width) << c.data;
        OMVar out = {};
        // Reading the last attribute first makes the reader find it through the stored offset, so
        // a width read wrongly gives a wrong text.
        get_object_field(bytes.data(), int(bytes.size()), 1, &out);
        EXPECT_EQ(text_of(&out), std::string(100, 'y'));
        get_object_field(bytes.data(), int(bytes.size()), 0, &out);
        EXPECT_EQ(int(var_len(&out)), c.data - 100);
        // T_OBJ_TWO declares CHAR(300), yet the largest row carries a first text of 65428 bytes
        // and still unpacks. Declared lengths are enforced by the member checks, not by the
        // unpacker.
        PlsObj* u = unpack_udt_data(false, bytes.data(), int(bytes.size()), T_OBJ_TWO);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(udt_cmp(as_obj(o), u), 0);
        // This overload compares a value in memory with packed bytes directly, without the caller
        // unpacking them first.
        EXPECT_EQ(udt_cmp(u, bytes.data(), int(bytes.size())), 0);
        free_obj(u);
        free_obj(as_obj(o));
    }
}

TEST_F(UdtValues, VarrayOfOneLongElementAndTablesWithDeletedPositions) {
    PlsVarray* v = make_pls_varray(1, false, TYPE_CHAR);
    const std::string big(300, 'z');
    OMVar c = text_cell(big);
    append_varray_with_data(v, &c, false);
    var_clear(&c);
    std::vector<uint8_t> bytes = pack(as_obj(v));
    // The upper half of the first byte tells the kind and the lower half the width of the offsets.
    // Here it is a varray with two-byte offsets, needed because 300 bytes of data do not fit
    // one-byte ones.
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes.size(), 9u + 2u + 300u);
    OMVar out = {};
    get_varray_field(bytes.data(), int(bytes.size()), 1, &out);
    EXPECT_EQ(text_of(&out), big);
    EXPECT_EQ(out.val.ptr, bytes.data() + 11);  // a view into the packed bytes
    // Varray positions start at 1 and there is one element, so each of these lies outside. The
    // reader answers with NULL and raises no error.
    for (int n : {0, 2, -1}) {
        get_varray_field(bytes.data(), int(bytes.size()), n, &out);
        EXPECT_TRUE(var_is_null(&out)) << n;
    }
    PlsObj* u = unpack_udt_data(false, bytes.data(), int(bytes.size()), T_VARR_BIG);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(text_of(&reinterpret_cast<PlsVarray*>(u)->cells[0]), big);
    free_obj(u);
    free_obj(as_obj(v));

    // positions 1..5 with 2 and 4 deleted pack as three elements, renumbered
    PlsTab* t = make_pls_tab(-1, false, TYPE_I4);
    tab_append(t, 5, false);
    for (int p = 1; p <= 5; p++) {
        OMVar x = int_cell(p * 10);
        set_tab_member(t, p, &x, PLS_STORE_TAKE);
    }
    del_tab_member1(t, 2);
    del_tab_member1(t, 4);
    bytes = pack(as_obj(t));
    EXPECT_EQ(bytes[0], 0x21);
    // The stored count is the number of live elements, 3, not the table's count of 5.
    EXPECT_EQ(bytes[5], 3);
    // Packed position 2 holds 30, which stood at position 3 in memory. The gaps are lost in the
    // packed form, so positions may differ after a round trip.
    get_ttable_field(bytes.data(), int(bytes.size()), 2, &out);
    EXPECT_EQ(out.val.i4, 30);
    EXPECT_EQ(text(as_obj(t)), "[10,30,50]");
    free_obj(as_obj(t));
}

TEST_F(UdtValues, NestedTableOf2500ElementsUnpacksIntoThreeChunks) {
    PlsTab* t = make_pls_tab(-1, false, TYPE_I4);
    tab_append(t, 2500, false);
    for (int p = 1; p <= 2500; p++) {
        OMVar x = int_cell(p);
        set_tab_member(t, p, &x, PLS_STORE_TAKE);
    }
    std::vector<uint8_t> bytes = pack(as_obj(t));
    // 2500 integers are 10000 bytes of data, too much for one-byte offsets but well within
    // two-byte ones.
    EXPECT_EQ(bytes[0], 0x22);
    PlsTab* u = reinterpret_cast<PlsTab*>(unpack_udt_data(false, bytes.data(), int(bytes.size()), T_TAB_I4));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->count, 2500);
    EXPECT_EQ(u->live, 2500);
    // 2500 elements need three chunks of 1000, so slot 2 is filled and slot 3 stays null.
    EXPECT_NE(u->chunks[2], nullptr);
    EXPECT_EQ(u->chunks[3], nullptr);
    EXPECT_EQ(nth_tab_member(u, 2500)->val.i4, 2500);
    // Position 1001 is the first cell of the second chunk, where a mistake in splitting positions
    // into chunk and cell would show.
    EXPECT_EQ(nth_tab_member(u, 1001)->val.i4, 1001);
    EXPECT_EQ(udt_cmp(as_obj(t), as_obj(u)), 0);
    free_obj(as_obj(u));
    free_obj(as_obj(t));
}

TEST_F(UdtValues, MutatedPackedValuesNeverReadPastTheirBytes) {
    // goldens: an object with a nested varray, and a table of objects
    PlsObject* o = make_pls_object(3, false);
    *o->attr_types[0] = *o->attr_types[1] = TYPE_I4;
    *o->attr_types[2] = T_VARR_CHAR;
    OMVar a = int_cell(7);
    pls_cell_store(o->attrs[0], &a, PLS_STORE_PROC);
    // The attribute takes ownership of the varray, so freeing o at the end releases it as well.
    pls_cell_own(o->attrs[2], as_obj(char_varray({"x", nullptr, "a longer element text"})), false);
    PlsTab* t = make_pls_tab(-1, false, T_OBJ3);
    for (int i = 0; i < 3; i++) {
        OMVar e = {};
        pls_cell_own(&e, as_obj(golden_object()), false);
        append_tab_with_data(t, &e, false);
        var_clear(&e);
    }
    struct Golden {
        std::vector<uint8_t> bytes;
        int type;
    } goldens[] = {{pack(as_obj(o)), T_OBJ_NEST}, {pack(as_obj(t)), T_TAB_OBJ}};
    // Each golden value must unpack unchanged first. Otherwise every mutation could be refused for
    // the same unrelated reason and the loop would prove nothing.
    for (auto& g : goldens) {
        PlsObj* back = unpack_udt_data(false, g.bytes.data(), int(g.bytes.size()), g.type);
        ASSERT_NE(back, nullptr);
        free_obj(back);
    }
    // The seed is fixed, so a failing iteration comes back on every run and can be debugged.
    std::mt19937 rng(20261213);
    int unpacked = 0;
    for (int iter = 0; iter < 6000; iter++) {
        const Golden& g = goldens[iter % 2];
        std::vector<uint8_t> m = g.bytes;
        switch (rng() % 4) {
        case 0:  // flip bits
            // Flips one to four bits chosen at random. The same bit may be picked twice, which
            // undoes the first flip.
            for (int k = 0, n = 1 + int(rng() % 4); k < n; k++) m[rng() % m.size()] ^= uint8_t(1u << (rng() % 8));
            break;
        case 1:  // truncate
            // The new length runs from 0 to one less than the original, so the empty value is
            // tried too.
            m.resize(rng() % m.size());
            break;
        case 2: {  // an extreme length, count or offset
            static const uint8_t extremes[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
            // Stays within the first 16 bytes, where header fields and early offsets sit, and
            // overwrites up to four bytes in a row so that a whole wide field can change.
            size_t at = rng() % (m.size() < 16 ? m.size() : 16);
            for (size_t k = at; k < m.size() && k < at + 4; k++) m[k] = extremes[rng() % 6];
            break;
        }
        default:  // random bytes
            for (auto& b : m) b = uint8_t(rng());
            break;
        }
        // an exactly sized copy, so a read past the end is a sanitizer report
        size_t n = m.size();
        std::unique_ptr<uint8_t[]> buf(new uint8_t[n ? n : 1]);
        // Skipped for an empty value, because data() of an empty vector may be null and memcpy
        // must not be given a null pointer.
        if (n) memcpy(buf.get(), m.data(), n);
        PlsObj* v = unpack_udt_data(false, buf.get(), int(n), g.type);
        // A refusal is a fine outcome for damaged bytes. What the unpacker accepts, though, must
        // be sound enough to be measured, packed again and freed.
        if (v) {
            unpacked++;
            int len = get_udt_len(v);
            // The extra parentheses matter: without them the line would declare a function named
            // again instead of a vector.
            std::vector<uint8_t> again((size_t(len)));
            pack_udt_data(v, again.data(), len);
            free_obj(v);
        }
        OMVar out = {};
        // Runs from -1 to 4 to cover a negative index, the first member under either way of
        // counting, and positions past the end of both golden values.
        for (int i = -1; i < 5; i++) {
            get_object_field(buf.get(), int(n), i, &out);
            get_varray_field(buf.get(), int(n), i, &out);
            get_ttable_field(buf.get(), int(n), i, &out);
            if (!var_is_null(&out) && var_len(&out) > 8) {
                const uint8_t* p = static_cast<const uint8_t*>(out.val.ptr);
                // A view into the packed value has to begin and end inside buf. A damaged offset
                // that slipped through would give a pointer or length reaching outside.
                ASSERT_GE(p, buf.get());
                ASSERT_LE(p + var_len(&out), buf.get() + n);
            }
        }
        // The results do not matter here, as damaged bytes have no expected answer. The calls run
        // for their reads, and each buffer meets both in-memory values, so comparison across kinds
        // is covered too.
        udt_cmp(buf.get(), buf.get(), int(n));
        udt_cmp(as_obj(o), buf.get(), int(n));
        udt_cmp(as_obj(t), buf.get(), int(n));
    }
    EXPECT_GT(unpacked, 0);  // some mutations still describe a value
    free_obj(as_obj(t));
    free_obj(as_obj(o));
}

// ---------------------------------------------------------------- comparison

TEST_F(UdtValues, EqualityIsThreeValued) {
    // Stores the number in attributes 0 and 1, which removes the NULL that golden_object leaves.
    // The text is then the only place a NULL can come from, so an unknown result is due to it
    // alone.
    auto obj3 = [&](int a, const char* c) {
        PlsObject* o = golden_object();
        OMVar x = int_cell(a);
        pls_cell_store(o->attrs[0], &x, PLS_STORE_PROC);
        pls_cell_store(o->attrs[1], &x, PLS_STORE_PROC);
        if (c) {
            OMVar s = text_cell(c);
            pls_cell_store(o->attrs[2], &s, PLS_STORE_PROC);
        } else {
            var_clear(o->attrs[2]);
        }
        return as_obj(o);
    };
    // The cell is marked as owner, but the loop below drops it without clearing it. The value
    // therefore survives to be wrapped again for the next form.
    auto cell_of = [](PlsObj* v) {
        OMVar c = {};
        pls_cell_own(&c, v, false);
        return c;
    };
    // The cell points into keep and owns nothing, so keep must live as long as the cell is used.
    // len_word carries the flags and the length in one word.
    auto packed_cell = [&](PlsObj* v, std::vector<uint8_t>& keep) {
        keep = pack(v);
        OMVar c = {};
        c.len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(keep.size());
        c.val.ptr = keep.data();
        return c;
    };
    struct Case {
        const char* what;
        PlsObj* a;
        PlsObj* b;
        int eq;  // 1 TRUE, 0 FALSE, -1 UNKNOWN
    } cases[] = {
        {"equal objects", obj3(7, "ab"), obj3(7, "ab"), 1},
        {"one attribute differs", obj3(7, "ab"), obj3(8, "ab"), 0},
        {"texts of different length", obj3(7, "ab"), obj3(7, "abc"), 0},
        {"a shared NULL attribute", obj3(7, nullptr), obj3(7, nullptr), -1},
        {"object against varray", obj3(7, "ab"), as_obj(char_varray({"ab"})), 0},
        {"equal varrays", as_obj(char_varray({"a", "b"})), as_obj(char_varray({"a", "b"})), 1},
        {"all-NULL varrays", as_obj(char_varray({nullptr})), as_obj(char_varray({nullptr})), -1},
        {"empty varrays", as_obj(char_varray({})), as_obj(char_varray({})), -1},
    };
    for (auto& c : cases) {
        // Each pair runs through all three forms, since the answer must not depend on whether an
        // operand is in memory or packed.
        for (int form = 0; form < 3; form++) {  // in memory, mixed, both packed
            std::vector<uint8_t> ka, kb;
            OMVar args[2];
            args[0] = form == 2 ? packed_cell(c.a, ka) : cell_of(c.a);
            args[1] = form >= 1 ? packed_cell(c.b, kb) : cell_of(c.b);
            if (form >= 1) args[1].buf_word = 0;
            OMVar res = {};
            udt_e_cmp(args, &res);
            // Unknown is not a NULL cell. The result is always one byte that is present: 1 for
            // true, 0 for false and 0xFF for unknown.
            ASSERT_FALSE(var_is_null(&res));
            EXPECT_EQ(var_len(&res), 1u);
            int want = c.eq < 0 ? 0xFF : c.eq;
            EXPECT_EQ(res.val.b[0], want) << c.what << " form " << form;
            udt_ne_cmp(args, &res);
            // Only true and false swap under "not equal". Unknown stays 0xFF, so the second
            // operator is not simply one minus the first.
            int want_ne = c.eq < 0 ? 0xFF : 1 - c.eq;
            EXPECT_EQ(res.val.b[0], want_ne) << c.what << " form " << form;
            if (form == 2) args[0].buf_word = 0;
        }
        // Freed once, after the last form, because the argument cells were used as borrowers
        // throughout.
        free_obj(c.a);
        free_obj(c.b);
    }
    // a NULL operand is unknown
    OMVar args[2] = {};
    OMVar res = {};
    udt_e_cmp(args, &res);
    EXPECT_EQ(res.val.b[0], 0xFF);
    // two packed values of different lengths are FALSE at once
    std::vector<uint8_t> ka = hex("01 01 00 04 07 00 00 00"), kb = hex("01 01 00 05 07 00 00 00 00");
    OMVar pa = {}, pb = {};
    pa.len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(ka.size());
    pa.val.ptr = ka.data();
    pb.len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(kb.size());
    pb.val.ptr = kb.data();
    OMVar two[2] = {pa, pb};
    udt_e_cmp(two, &res);
    EXPECT_EQ(res.val.b[0], 0);
}

TEST_F(UdtValues, OperatorsExistOnlyForEqualityBetweenOneType) {
    TType* a = get_udt(T_OBJ3);
    TType* b = get_udt(T_OBJ_NEST);
    Operator* eq = get_udt_operator("=", a, a);
    ASSERT_NE(eq, nullptr);
    EXPECT_EQ(eq->function, udt_e_cmp);
    Operator* ne = get_operator("<>", a, a);  // through the registry's binding
    ASSERT_NE(ne, nullptr);
    EXPECT_EQ(ne->function, udt_ne_cmp);
    // Ordering, two different composite types, and a composite type against a scalar all have no
    // operator. The lookup reports that with null, so callers must test the result before using
    // it.
    EXPECT_EQ(get_udt_operator("<", a, a), nullptr);
    EXPECT_EQ(get_udt_operator("=", a, b), nullptr);
    EXPECT_EQ(get_udt_operator("=", a, SysTypeI4), nullptr);
}

// ---------------------------------------------------------------- text, wire, rows

TEST_F(UdtValues, TextFormAndWireWriter) {
    PlsObject* o = make_pls_object(3, false);
    *o->attr_types[0] = *o->attr_types[1] = TYPE_I4;
    *o->attr_types[2] = T_VARR_CHAR;
    OMVar seven = int_cell(7);
    pls_cell_store(o->attrs[0], &seven, PLS_STORE_PROC);
    pls_cell_own(o->attrs[2], as_obj(char_varray({"x", "y"})), false);
    // A NULL member leaves nothing between its commas, and a nested value appears in brackets of
    // its own.
    EXPECT_EQ(text(as_obj(o)), "[7,,[x,y]]");
    PlsVarray* v = char_varray({"a", nullptr, "b"});
    EXPECT_EQ(text(as_obj(v)), "[a,,b]");
    XString none;
    EXPECT_FALSE(udt2str(nullptr, none));

    // a text far longer than any fixed buffer
    PlsTab* t = make_pls_tab(-1, false, TYPE_CHAR);
    const std::string item(100, 'k');
    for (int i = 0; i < 1000; i++) {
        OMVar c = text_cell(item);
        append_tab_with_data(t, &c, false);
        var_clear(&c);
    }
    std::string long_text = text(as_obj(t));
    // Two brackets, 1000 texts of 100 characters and the 999 commas between them make 101001
    // characters.
    EXPECT_EQ(long_text.size(), 2u + 1000u * 100u + 999u);

    FakeSession s;
    OMVar cell = {};
    // The cell now owns the object, so clearing the cell further down frees it and no free_obj for
    // it follows.
    pls_cell_own(&cell, as_obj(o), false);
    udt_output(&cell, &s.dbc);
    // The text is preceded by its length in four bytes, highest first: 10 characters give 00 00 00
    // 0A. The length 14 is spelled out because the literal starts with zero bytes, which would
    // otherwise end it at once.
    EXPECT_EQ(s.sent, std::string("\0\0\0\x0A[7,,[x,y]]", 14));
    s.sent.clear();
    OMVar nul = {};
    udt_output(&nul, &s.dbc);
    // A NULL value goes out as the four length bytes alone, all zero, with no text behind them.
    EXPECT_EQ(s.sent, std::string(4, '\0'));
    var_clear(&cell);
    free_obj(as_obj(v));
    free_obj(as_obj(t));
}

TEST_F(UdtValues, ObjectToRecordCopiesIntoTheRowsCells) {
    PlsObject* o = make_pls_object(3, false);
    OMVar a = int_cell(5), c = text_cell(std::string(20, 'c'));
    pls_cell_store(o->attrs[0], &a, PLS_STORE_PROC);
    pls_cell_store(o->attrs[2], &c, PLS_STORE_PROC);
    pls_cell_own(o->attrs[1], as_obj(char_varray({"v"})), false);
    // With two cells for three attributes, the copy stops at the end of the row and the third
    // attribute is dropped without an error.
    Record* r = make_record(2, false);  // fewer cells than attributes
    // Gives the second cell an old text, so the copy has to replace a value already there with an
    // object.
    r->cols[1] = text_cell("old");
    object_to_record(as_obj(o), r);
    EXPECT_EQ(r->kind, PLS_KIND_RECORD);
    EXPECT_EQ(r->n_cols, 2);
    EXPECT_EQ(r->cols[0].val.i4, 5);
    ASSERT_TRUE(pls_is_obj(&r->cols[1]));
    EXPECT_NE(r->cols[1].val.ptr, o->attrs[1]->val.ptr);  // a clone the row owns
    EXPECT_TRUE(r->cols[1].buf_word & VAR_OWNS_OBJ);
    // The source is freed before the row is read. A row that merely pointed at the source's varray
    // would now be reading released memory.
    free_obj(as_obj(o));
    EXPECT_EQ(text_of(&reinterpret_cast<PlsVarray*>(r->cols[1].val.ptr)->cells[0]), "v");
    free_obj(as_obj(r));
}

// ---------------------------------------------------------------- checks

TEST_F(UdtValues, CharMembersAreCutOrRefusedAsTheSettingSays) {
    // The setting is global, so its value is kept and put back at the end for the tests that
    // follow.
    bool saved = g_str_trunc_warning;
    struct Case {
        const char* in;
        bool warn;
        // The limit of 3 counts characters, not bytes: the last row keeps three characters of
        // three bytes each and loses the x at byte 9. Spare blanks are blanked out with zero bytes
        // and raise nothing, even with the warning off. Losing other text is an error, or a cut
        // when warnings are on.
        int err;
        std::string bytes;  // the cell's bytes after the check (its length is kept)
    } cases[] = {
        {"abcd", false, ERR_STRING_TOO_LONG, std::string("abcd", 4)},
        {"abcd", true, 0, std::string("abc\0", 4)},
        {"ab ", false, 0, std::string("ab\0", 3)},
        {"abc  ", false, 0, std::string("abc\0\0", 5)},
        {"\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97x", true, 0, std::string("\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\0", 10)},
    };
    for (auto& c : cases) {
        g_str_trunc_warning = c.warn;
        // Clears what the previous row left, so that a notice found below belongs to this row.
        clear_error_slot();
        OMVar cell = text_cell(c.in);
        int err = err_of([&] { check_udt_member(&cell, TYPE_CHAR, 3); });
        EXPECT_EQ(err, c.err) << c.in;
        EXPECT_EQ(std::string(static_cast<const char*>(var_data(&cell)), var_len(&cell)), c.bytes) << c.in;
        // Holds for the rows where warnings are on and text was really lost. The call then returns
        // normally and leaves a notice with the same error number.
        if (c.warn && c.bytes != c.in) {
            EXPECT_EQ(_curr_thd->err_level, ERR_LVL_NOTICE);
            EXPECT_EQ(_curr_thd->err_no, ERR_STRING_TOO_LONG);
        }
        var_clear(&cell);
    }
    // through the object's declared member types
    g_str_trunc_warning = false;
    PlsObject* o = make_pls_object(2, false);
    OMVar s = text_cell("abcd");
    // Attribute 0 stays NULL and is passed over. The four-character text in the CHAR(3) member is
    // what raises the error.
    pls_cell_store(o->attrs[1], &s, PLS_STORE_PROC);
    EXPECT_EQ(err_of([&] { check_udt_value(as_obj(o), get_udt(T_OBJ_CHK)); }), ERR_STRING_TOO_LONG);
    g_str_trunc_warning = saved;
    free_obj(as_obj(o));
}

TEST_F(UdtValues, NumericMembersAreRescaledToTheirPrecision) {
    // NUMERIC(5,2) leaves three digits before the point. Extra decimals are cut, not rounded:
    // 123.456 becomes 123.45, and 999.999 becomes 999.99, where rounding up would give 1000.00 and
    // no longer fit. 12345.6 has five digits before the point and is refused.
    struct Case {
        const char* in;
        int err;
        const char* out;
    } cases[] = {
        {"123.456", 0, "123.45"}, {"-1.5", 0, "-1.5"}, {"12345.6", ERR_DATA_LEN, nullptr}, {"999.999", 0, "999.99"}};
    for (auto& c : cases) {
        Decimal d;
        // PREC_NONE leaves the number as written, so any rescaling seen later comes from the
        // member check.
        ASSERT_EQ(str2numeric(c.in, int(strlen(c.in)), &d, PREC_NONE), 0);
        OMVar cell = {};
        var_set_bytes(&cell, &d, uint32_t(numeric_trim_len(&d)));
        int err = err_of([&] { check_udt_member(&cell, TYPE_NUM, prec_word(5, 2)); });
        EXPECT_EQ(err, c.err) << c.in;
        if (!c.err) {
            char txt[NUMERIC_STR_SIZE];
            // The cell holds a trimmed decimal that may be shorter than the structure. Copying it
            // into a zeroed Decimal leaves the remaining bytes defined.
            Decimal back = {};
            memcpy(&back, var_data(&cell), var_len(&cell));
            numeric2str(&back, int(var_len(&cell)), txt);
            EXPECT_STREQ(txt, c.out);
            // The scale becomes 2 even for -1.5, whose text still shows one decimal. The text
            // alone would not reveal whether the value had been rescaled.
            EXPECT_EQ(numeric_scale(&back, int(var_len(&cell))), 2);
        }
        var_clear(&cell);
    }
}

// A value nested deeper than the unpacker follows (UDT_MAX_DEPTH levels below the value)
// would pack and then read back as NULL: packing refuses it with ERR_DATA_LEN, while comparison
// and the text form still work on it in memory.
TEST_F(UdtValues, PackingRefusesWhatTheReaderCannotReadBack) {
    // levels objects (i, next), the innermost (levels, NULL)
    auto chain = [](int levels, int top = 1) {
        PlsObj* inner = nullptr;
        for (int i = levels; i >= 1; i--) {
            PlsObject* o = make_pls_object(2, false);
            *o->attr_types[0] = TYPE_I4;
            *o->attr_types[1] = T_OBJ_SELF;
            OMVar a = int_cell(i == 1 ? top : i);
            pls_cell_store(o->attrs[0], &a, PLS_STORE_PROC);
            if (inner) pls_cell_own(o->attrs[1], inner, false);
            inner = as_obj(o);
        }
        return inner;
    };
    // A chain of n objects has n - 1 levels below the outermost. UDT_MAX_DEPTH + 1 objects
    // therefore just reach the limit and pack, and one more is refused.
    struct Case {
        int levels;
        bool packs;
    } cases[] = {{1, true}, {64, true}, {UDT_MAX_DEPTH + 1, true}, {UDT_MAX_DEPTH + 2, false}, {300, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        PlsObj* v = chain(c.levels);
        // The refusal already comes while measuring, so a caller that sizes its buffer first
        // learns of it before any byte is written.
        int e = err_of([&] { get_udt_len(v); });
        if (c.packs) {
            ASSERT_EQ(e, 0);
            std::vector<uint8_t> bytes = pack(v);
            PlsObj* back = unpack_udt_data(false, bytes.data(), int(bytes.size()), T_OBJ_SELF);
            ASSERT_NE(back, nullptr);
            // Compared as bytes, because the NULL in the innermost object would make udt_cmp
            // answer unknown even for a perfect copy.
            EXPECT_EQ(pack(back), bytes);
            free_obj(back);
        } else {
            EXPECT_EQ(e, ERR_DATA_LEN);
            std::vector<uint8_t> out(16);
            // Packing checks the depth itself and does not rely on the caller having measured
            // first.
            EXPECT_EQ(err_of([&] { pack_udt_data(v, out.data(), 0); }), ERR_DATA_LEN);
            clear_error_slot();
            // the same chain: the NULL at the bottom makes it not comparable; another
            // first member decides at once
            PlsObj* w = chain(c.levels);
            EXPECT_EQ(udt_cmp(v, w), UDT_CMP_UNKNOWN);
            free_obj(w);
            // The outermost numbers are now 1 and 0, so the comparison is settled before it gets
            // down to the NULL.
            w = chain(c.levels, 0);
            EXPECT_NE(udt_cmp(v, w), 0);
            EXPECT_NE(udt_cmp(v, w), UDT_CMP_UNKNOWN);
            // Just the start of the text is checked, which is enough to show that the nested
            // objects are written out in order.
            EXPECT_EQ(text(v).substr(0, 5), "[1,[2");
            free_obj(w);
        }
        clear_error_slot();
        free_obj(v);
    }
}
