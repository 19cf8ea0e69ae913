// udt_int.h: the packed-form head parser and member walkers shared by the codec and the
// comparisons of user-defined-type values (not for other folders). A PackedView is only
// made by packed_open, which has checked it against the byte length (format_udt.md).
// Design: types/composite/README.md.
#pragma once
#include <stdint.h>
#include "types/composite/composite_int.h"

// A checked view of packed bytes.
struct PackedView {
    const uint8_t* bytes;  // first byte
    const uint8_t* data;   // member data start
    uint32_t total;        // bytes of the value (<= the length given)
    uint32_t data_len;     // bytes from data to the end of the value
    int32_t n;             // member count (>= 0)
    TypeID elem;           // collections: element TypeID as stored
    int kind;              // 0 object, 1 varray, 2 nested table
    int head;              // 3 or 9
    int w;                 // offset width 1, 2 or 4; 0 when the width code has no offsets
};

// Parses and checks the head, the count and the total; false when the bytes cannot be
// a packed value.
bool packed_open(const uint8_t* p, int len, PackedView* pk);
// Offset (from data) and length of member i (from 0); false when out of range or when
// the offsets are not ascending within the data.
bool packed_member(const PackedView& pk, int i, uint32_t* off, uint32_t* len);
// The composite kind of a packed kind (0, 1, 2).
int32_t udt_kind_of(int packed_kind);
// get_udt_len without the nesting limit: comparisons measure values of any depth (they
// never raise for it); only packing refuses what the unpacker could not read back.
int64_t udt_compare_len(PlsObj* value);

// Live count and element TypeID of a varray or nested table.
inline int32_t udt_live_count(PlsObj* v) {
    return pls_kind(v) == PLS_KIND_VARRAY ? reinterpret_cast<PlsVarray*>(v)->live : reinterpret_cast<PlsTab*>(v)->live;
}
inline TypeID udt_elem_type(PlsObj* v) {
    return pls_kind(v) == PLS_KIND_VARRAY ? reinterpret_cast<PlsVarray*>(v)->elem_type
                                          : reinterpret_cast<PlsTab*>(v)->elem_type;
}
// Calls f(cell) for the live elements of a varray or nested table in position order.
template <class F>
void udt_for_each_live(PlsObj* v, F&& f) {
    if (pls_kind(v) == PLS_KIND_VARRAY) {
        PlsVarray* a = reinterpret_cast<PlsVarray*>(v);
        for (int i = 0; i < a->count; i++)
            if (!(a->cells[i].buf_word & VAR_DELETED)) f(&a->cells[i]);
    } else {
        PlsTab* t = reinterpret_cast<PlsTab*>(v);
        for (int p = 1; p <= t->count; p++) {
            OMVar* c = tab_cell(t, p);
            if (!(c->buf_word & VAR_DELETED)) f(c);
        }
    }
}
