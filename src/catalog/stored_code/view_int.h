// view_int.h: what the view catalog's own files share: the scan of a view's SYS_VIEWS
// row by (schema, name), the order of VIEW_IDX's lookup and of every writer; the naming
// context a definition is compiled in; freeing a view record.
#pragma once
#include <string.h>

#include "catalog/systables/cscan.h"
#include "catalog/systables/script.h"
#include "catalog/systables/sys_tables.h"
#include "core/base/thd.h"
#include "types/value.h"

struct CharSet;
struct View;


struct ViewRowScan {
    OMVar name_key{};
    OMVar schema_key;
    CScan scan;
    ViewRowScan(int db, int schema, const char* name, bool for_update)
        : schema_key(cata_i4_key(schema)),
          scan(db, sys_tables[SYSTAB_VIEWS], "VIEW_NAME", text_key(name_key, name), for_update) {
        scan.add_key("SCHEMA_ID", &schema_key);
    }
    ~ViewRowScan() { var_clear(&name_key); }
    ViewRowScan(const ViewRowScan&) = delete;
    ViewRowScan& operator=(const ViewRowScan&) = delete;
    // true when a row matched, positioned on the first
    bool first() { return scan.begin() && scan.next(); }

private:
    static OMVar* text_key(OMVar& k, const char* s) {
        var_set_bytes(&k, s ? s : "", uint32_t(s ? strlen(s) : 0));
        return &k;
    }
};
