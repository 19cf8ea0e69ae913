// dtype_tab.cpp: the built-in type descriptors (sys_dtypes and the SysType globals),
// made once at start and read without locks afterwards; lookups by name and number,
// descriptor copies and comparisons, value sizes and the data-type listing.
// Design: types/README.md (value cells and the type registry).
#include <string.h>
#include "core/base/error.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "core/session.h"
#include "registry_routines.h"
#include "types/charset.h"
#include "types/registry/registry_int.h"
#include "types/seams/udt_lookup.h"

// One array, indexed by type_id, holds the built-in descriptors, and the SysType globals point at
// the same objects. init_dtype_tab fills both and has to run before the rest: until then a lookup
// by number yields a null SysTypeNull, and the listing has no rows. Name lookups scan the array
// and may go on to the session's user-defined types, while number lookups index it directly. The
// listing walks the array too and sends its cells through the output routines of SysTypeI4 and
// SysTypeBool.
TType* sys_dtypes[SYS_DTYPE_SLOTS];
TType *SysTypeNull, *SysTypeBool, *SysTypeI1, *SysTypeI2, *SysTypeI4, *SysTypeI8, *SysTypeR4, *SysTypeR8, *SysTypeNum,
    *SysTypeChar, *SysTypeClob, *SysTypeBin, *SysTypeBlob, *SysTypeDate, *SysTypeTime, *SysTypeTz, *SysTypeDt,
    *SysTypeDtz, *SysTypeY, *SysTypeMon, *SysTypeD, *SysTypeH, *SysTypeMi, *SysTypeS, *SysTypeY2M, *SysTypeD2H,
    *SysTypeD2M, *SysTypeD2S, *SysTypeH2M, *SysTypeH2S, *SysTypeM2S, *SysTypeRowver, *SysTypeGUID, *SysTypeRowID,
    *SysTypeRefCur, *SysTypeStream;

// Memory comes zeroed from cata_mem, so fields not set here stay 0 or null. The name is
// duplicated, so the caller's string need not outlive the call.
TType* new_sys_type(TypeID id, const char* name, int32_t len, uint8_t is_lob, RawCmpFn cmp, WireOutFn output) {
    TType* t = static_cast<TType*>(mc_alloc0(cata_mem, sizeof(TType)));
    t->tag = TTYPE_TAG_SCALAR;
    t->name = mc_strdup(cata_mem, name);
    t->type_id = id;
    t->len = len;
    t->is_lob = is_lob;
    t->cmp = cmp;
    t->output = output;
    return t;
}

void init_dtype_tab() {
    // Creation order; the spatial types have no global of their own.
    struct Step {
        TType* (*factory)();
        TType** global;
    };
    static const Step steps[] = {
        {make_type_bool, &SysTypeBool},     {make_type_tinyint, &SysTypeI1},    {make_type_smallint, &SysTypeI2},
        {make_type_integer, &SysTypeI4},    {make_type_bigint, &SysTypeI8},     {make_type_float, &SysTypeR4},
        {make_type_double, &SysTypeR8},     {make_type_numeric, &SysTypeNum},   {make_type_char, &SysTypeChar},
        {make_type_clob, &SysTypeClob},     {make_type_binary, &SysTypeBin},    {make_type_blob, &SysTypeBlob},
        {make_type_date, &SysTypeDate},     {make_type_time, &SysTypeTime},     {make_type_timez, &SysTypeTz},
        {make_type_datetime, &SysTypeDt},   {make_type_datetimez, &SysTypeDtz}, {make_type_tly, &SysTypeY},
        {make_type_tlmon, &SysTypeMon},     {make_type_tld, &SysTypeD},         {make_type_tlh, &SysTypeH},
        {make_type_tlmi, &SysTypeMi},       {make_type_tls, &SysTypeS},         {make_type_tlym, &SysTypeY2M},
        {make_type_tldh, &SysTypeD2H},      {make_type_tldm, &SysTypeD2M},      {make_type_tlds, &SysTypeD2S},
        {make_type_tlhm, &SysTypeH2M},      {make_type_tlhs, &SysTypeH2S},      {make_type_tlms, &SysTypeM2S},
        {make_type_rowver, &SysTypeRowver}, {make_type_null, &SysTypeNull},     {make_type_guid, &SysTypeGUID},
        {make_type_rowid, &SysTypeRowID},   {make_type_geometry, nullptr},      {make_type_point, nullptr},
        {make_type_box, nullptr},           {make_type_polygon, nullptr},       {make_type_polyline, nullptr},
    };
    for (const Step& s : steps) {
        TType* t = s.factory();
        // The id becomes the array index on the next line, so it must be inside the array; 0 is
        // refused as well.
        SV_ASSERT(t->type_id > 0 && t->type_id < SYS_DTYPE_SLOTS);
        sys_dtypes[t->type_id] = t;
        if (s.global) *s.global = t;
    }
    // Built by hand because new_sys_type would tag it as a scalar.
    TType* rc = static_cast<TType*>(mc_alloc0(cata_mem, sizeof(TType)));
    rc->tag = TTYPE_TAG_CURSOR;
    rc->name = mc_strdup(cata_mem, "REFCUR");
    rc->type_id = TYPE_REFCUR;
    SysTypeRefCur = rc;  // not placed in sys_dtypes
    // This descriptor has neither a compare nor an output routine, so code calling through those
    // pointers must check them first.
    SysTypeStream = new_sys_type(TYPE_STREAM, "", 0, 0, nullptr, nullptr);
    sys_dtypes[TYPE_STREAM] = SysTypeStream;
}

// Scans in type_id order and returns the first match. An unknown name gives nullptr, unlike the
// lookup by number, which falls back to SysTypeNull.
TType* get_sys_type(const char* name) {
    if (!name) return nullptr;
    for (TType* t : sys_dtypes)
        if (t && cata_name_eq(t->name, name)) return t;
    return nullptr;
}

TType* get_sys_type(TypeID id) {
    // Ids 0 and 1, ids past the array and empty slots all end at SysTypeNull.
    if (id >= 2 && id < SYS_DTYPE_SLOTS && sys_dtypes[id]) return sys_dtypes[id];
    return SysTypeNull;
}

TType* get_type(const char* name) {
    if (!name) return nullptr;
    // Built-in types are tried first, so a user-defined type cannot shadow a built-in name.
    if (TType* t = get_sys_type(name)) return t;
    // then the session's user-defined types (the compiler looks at its own declared
    // types itself)
    return udt_lookup_ops->get_udt_by_name ? udt_lookup_ops->get_udt_by_name(name) : nullptr;
}

bool is_same_type(TType* a, TType* b) {
    // A null on either side means "not the same", even when both are null.
    if (!a || !b || a->type_id != b->type_id) return false;
    // Below SYS_TYPE_LIMIT an equal id is enough; lengths and other fields are not compared.
    if (a == b || a->type_id < SYS_TYPE_LIMIT) return true;
    switch (a->type_id) {
    case TYPE_OBJECT: return a->obj_id == b->obj_id;
    case TYPE_RECORD:
    case TYPE_RECORD2:
    case TYPE_RECORD3:
        // Members are matched by position, with flag1 and type both checked and the type
        // recursively; (I4, CHAR) therefore differs from (CHAR, I4).
        if (a->n_members != b->n_members) return false;
        for (int i = 0; i < a->n_members; i++) {
            if (a->members[i].flag1 != b->members[i].flag1) return false;
            if (!is_same_type(a->members[i].type, b->members[i].type)) return false;
        }
        return true;
    // Compares element descriptors by address, not by structure as the cursor case does.
    case TYPE_VARRAY: return a->elem_type == b->elem_type;
    case TYPE_NESTTAB:
    case TYPE_ITAB: return a->elem_type_id == b->elem_type_id && a->key_type_id == b->key_type_id;
    case TYPE_CURSOR:
    case TYPE_REFCUR:
        // Two cursors without a row type match. If just one has a row type, the recursive call
        // sees a null and returns false.
        if (!a->elem_type && !b->elem_type) return true;
        return is_same_type(a->elem_type, b->elem_type);
    default: return false;
    }
}

int get_preset_dlen(TType* type, int prec) {
    if (!type) return 0;
    if (type->type_id == TYPE_CHAR) {
        int n = prec < 1 ? 1 : prec;
        Thd* thd = _curr_thd;
        // Without a session or its charset, 4 bytes per character are assumed: prec 10 gives 40,
        // but 30 when mbmaxlen is 3. A prec below 1 counts as one character.
        int per = (thd && thd->db_charset) ? static_cast<int>(thd->db_charset->mbmaxlen) : 4;
        return n * per;
    }
    if (type->type_id == TYPE_NUM) {
        int p = prec_precision(prec);
        // This check also keeps p a valid index for prec_byte_num_tab; a precision out of range
        // gets the fixed size 17.
        if (p > NUM_MAX_PREC || p < 0) return 17;
        return prec_byte_num_tab[p] + 1;
    }
    // A negative len is reported as 0, so callers never get a negative size.
    return type->len < 0 ? 0 : type->len;
}

void send_datatype_info(DBC* c) {
    static const ListingColumn cols[] = {
        {"DOMAIN_NAME", TYPE_CHAR, 32}, {"TYPE_UID", TYPE_I4, -1}, {"TYPE_ID", TYPE_I4, -1}, {"IS_SYS", TYPE_BOOL, -1}};
    listing_header(c, cols, 4);
    int rows = 0;
    for (TType* t : sys_dtypes) {
        if (!t) continue;
        dbc_send(c, "R", 1);
        listing_text(c, t->name);
        OMVar v = {};
        var_set_fixed(&v, 4);
        v.val.i4 = t->type_id;
        // The same cell is sent twice because TYPE_UID and TYPE_ID carry the same number here; the
        // calls must follow the column order in cols.
        SysTypeI4->output(&v, c);
        SysTypeI4->output(&v, c);
        var_set_bool(&v, t->type_id < SYS_TYPE_LIMIT);
        SysTypeBool->output(&v, c);
        // Only rows actually sent are counted, as empty slots were skipped above; a true result
        // from listing_pause ends the listing early.
        if (listing_pause(c, ++rows)) return;
    }
}
