// lob_store.cpp: the large-object store's reading interface. Values held in memory are
// read here; stored objects go through lob_store_ops, so nothing here knows how the
// store keeps them. Design: types/lob/README.md.
#include "types/lob/lob_store.h"

#include <string.h>

#include "core/base/error.h"

// Gives callers the whole value or a range of a large object, whichever way its descriptor holds
// it. load_lob_data branches on the tag: a stored object is opened, measured and read through
// lob_store_ops, while inline and in-memory bytes are copied straight into the cell.
void open_lob(LobCtl* ctl, const uint8_t* locator, bool write) {
    memset(ctl, 0, sizeof *ctl);
    memcpy(ctl->locator, locator, 8);
    lob_store_ops->open(ctl, locator, write);
}

void read_lob(LobCtl* ctl, uint64_t offset, void* out, uint32_t count) {
    // The offset is tested first, so the subtraction cannot wrap. With a length of 10, offset 8
    // allows a count of at most 2, and offset 10 only 0.
    if (offset > ctl->total_len || count > ctl->total_len - offset) om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    lob_store_ops->read(ctl, offset, out, count);
}

uint32_t load_lob_data(const Blob* b, OMVar* cell) {
    uint32_t tag = blob_tag(b);
    if (tag == LOB_TAG_STORED) {
        LobCtl ctl;
        open_lob(&ctl, b->u.locator, false);
        // The length must fit the length bits of len_word, and this test also keeps the cast to 32
        // bits below from losing anything.
        if (ctl.total_len > VAR_LEN_MASK) om_raise(ERR_LVL_ERROR, ERR_STRING_TOO_LONG);
        uint32_t n = static_cast<uint32_t>(ctl.total_len);
        if (n <= 8) {
            uint8_t tmp[8];
            if (n) read_lob(&ctl, 0, tmp, n);
            var_set_bytes(cell, tmp, n);
            return n;
        }
        void* buf = var_reserve(cell, n);
        read_lob(&ctl, 0, buf, n);
        cell->val.ptr = buf;
        // Only the object and reserved bits survive from the old word, so a stale length or flag
        // cannot mix with the new one.
        cell->len_word = (cell->len_word & (VAR_OBJECT | VAR_RESERVED30)) | VAR_NOTNULL | VAR_INDIRECT | n;
        return n;
    }
    const void* src = tag == LOB_TAG_INLINE ? static_cast<const void*>(b->u.inl) : b->u.ptr;
    uint32_t n = b->len;
    if (!src && n) om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    var_set_bytes(cell, src ? src : "", n);
    return n;
}
