// domain_info.h: Domain, a domain as its lookups answer it: the analysis's (anal_objs_ops),
// the table loader's for a column (table_up_ops) and the domain catalog's own
// (schema_objects/domain.h), which reads the rows.
#pragma once
#include <stdint.h>

// A domain as read; zero-filled (id 0) when none was found. Texts are copies in curr_mem().
struct Domain {
    int32_t owner_id;
    int32_t schema_id;
    int32_t id;  // also its SYS_OBJECTS id; 0: no domain
    char* name;
    char* type_name;    // the base type's name as written
    int32_t precision;  // precision word of the base type
    bool not_null;
    char* def_val;    // DEFAULT as SQL text; null when none or the texts were not asked for
    char* check_val;  // CHECK condition naming the value "VALUE"; null likewise
    bool varying;     // the base type was declared varying
};
