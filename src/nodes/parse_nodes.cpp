// parse_nodes.cpp: the field tables of the parse-tree records, generated from their field
// lists, with compile-time checks that each category fits its C type. A record added to
// SV_PARSE_RECORDS gets its table here with no further edit (sql/README.md).
#include "nodes/parse_nodes.h"

#include <stddef.h>
#include <strings.h>

#include <type_traits>

#include "core/containers/list.h"
#include "nodes/node_fields.h"

namespace {

// Maps a field category to the C types it may describe. The final branch returns false, so a
// category that has no branch here fails the build as soon as a field list uses it.
template <FieldCat C, typename T>
constexpr bool cat_fits() {
    // An enum is not an arithmetic type, so a field that holds enum values, such as
    // TransactionStmt::kind, has to be declared int32_t in its list.
    if constexpr (C == FC_SCALAR) return std::is_arithmetic_v<T>;
    else if constexpr (C == FC_TEXT) return std::is_same_v<T, char*>;
    else if constexpr (C == FC_NODE)
        return std::is_pointer_v<T> && !std::is_same_v<T, char*> && !std::is_same_v<T, List*> &&
               !std::is_same_v<T, void*>;
    else if constexpr (C == FC_NLIST || C == FC_SLIST || C == FC_LLIST || C == FC_SEQOPTS || C == FC_DFSPECS ||
                       C == FC_ROWS || C == FC_INTOS || C == FC_WHENS || C == FC_PRAGMA_ARGS)
        return std::is_same_v<T, List*>;
    else if constexpr (C == FC_SHARED) return std::is_pointer_v<T>;
    else if constexpr (C == FC_VALUE) return std::is_same_v<T, Value*>;
    else if constexpr (C == FC_LITWORD) return std::is_same_v<T, ValueWord>;
    else if constexpr (C == FC_DFSPEC) return std::is_same_v<T, DataFileSpec*>;
    else if constexpr (C == FC_PATTERN_LEFT) return std::is_same_v<T, void*>;
    else return false;
}

// decltype reads the member of the finished struct, so the check covers what the compiler laid
// out. An SLIST field typed char* stops here with its record and name in the message.
#define SV_PN_CHECK(R, cat, type, name) \
    static_assert(cat_fits<FC_##cat, decltype(R::name)>(), #R "." #name ": category " #cat " does not fit the type");
// offsetof needs a standard-layout record. No semicolon is missing after the field list: each
// check it expands to ends with its own.
#define SV_PN_CHECKS(rec, tg, cl)                                                                                    \
    SV_PN_##rec(SV_PN_CHECK, rec) static_assert(std::is_standard_layout_v<rec> && std::is_trivially_copyable_v<rec>, \
                                                #rec " must stay a plain record");                                   \
    static_assert(offsetof(rec, span) == 4, #rec ": the span follows the tag");
SV_PARSE_RECORDS(SV_PN_CHECKS)
#undef SV_PN_CHECKS
#undef SV_PN_CHECK

// A literal's data word follows its kind word with nothing between (copy reads the kind
// from the field before the word).
static_assert(offsetof(ConstExpr, value) == offsetof(ConstExpr, value_kind) + 4,
              "ConstExpr: the data word follows the kind word");

// Offset and size are narrowed to 16 bits, so a record has to stay below 65536 bytes for its table
// to be right.
#define SV_PN_FIELD(R, cat, type, name) \
    {#name, static_cast<uint16_t>(offsetof(R, name)), static_cast<uint16_t>(sizeof(type)), FC_##cat},
// Entries come out in the order of the field list, which is also the order of the members in
// memory.
#define SV_PN_TABLE(rec, tg, cl) const NodeField k_fields_##rec[] = {SV_PN_##rec(SV_PN_FIELD, rec)};
SV_PARSE_RECORDS(SV_PN_TABLE)
#undef SV_PN_TABLE
#undef SV_PN_FIELD

#define SV_PN_KIND(rec, tg, cl)                                    \
    {tg,                                                           \
     #rec,                                                         \
     static_cast<uint32_t>(sizeof(rec)),                           \
     k_fields_##rec,                                               \
     static_cast<int>(sizeof(k_fields_##rec) / sizeof(NodeField)), \
     (cl) != 0},
NodeKind k_kinds[] = {SV_PARSE_RECORDS(SV_PN_KIND)};
#undef SV_PN_KIND
constexpr int k_kind_count = sizeof(k_kinds) / sizeof(k_kinds[0]);

// Index by tag (tags of parse records are below 1000).
constexpr int k_max_tag = 1000;
// Returns the table from tag to kind. The work sits in the initialiser of a static local, so it
// runs once, on the first call, and later calls find the index ready.
const NodeKind* const* kind_index() {
    static const NodeKind* index[k_max_tag] = {};
    static bool built = [] {
        // Keep the table in tag order so that parse_node_kinds lists it that way.
        for (int i = 1; i < k_kind_count; i++) {
            // Insertion sort on the tag. With tags 100, 105, 103, the entry 103 is held in k, 105
            // moves up one place and 103 goes into the gap.
            NodeKind k = k_kinds[i];
            int j = i - 1;
            while (j >= 0 && k_kinds[j].tag > k.tag) {
                k_kinds[j + 1] = k_kinds[j];
                j--;
            }
            k_kinds[j + 1] = k;
        }
        // This must follow the sort: the index keeps addresses of entries in k_kinds, and moving
        // entries afterwards would leave tags pointing at the wrong kinds.
        for (int i = 0; i < k_kind_count; i++) index[k_kinds[i].tag] = &k_kinds[i];
        return true;
    }();
    (void)built;
    return index;
}

}  // namespace

const NodeKind* parse_node_kind(int tag) {
    // Valid tags are 1 to 999. A tag in that range that no record uses also gives null, because
    // the index starts zeroed.
    if (tag <= 0 || tag >= k_max_tag) return nullptr;
    return kind_index()[tag];
}

const NodeKind* parse_node_kinds(int* count) {
    // Called for its side effect: the first call sorts k_kinds, and without it the caller could
    // get the entries in list order.
    kind_index();
    *count = k_kind_count;
    return k_kinds;
}

bool geo_predicate_name(const char* op) {
    static const char* const names[] = {"CONTAINS",  "WITHIN",     "TOUCHES",   "DISJOINT",  "OVERLAPS",
                                        "CROSSES",   "INTERSECTS", "EQUALS",    "BCONTAINS", "BWITHIN",
                                        "BOVERLAPS", "ABOVE",      "UNDER",     "LEFTOF",    "RIGHTOF",
                                        "LOVERLAPS", "ROVERLAPS",  "AOVERLAPS", "UOVERLAPS"};
    if (op == nullptr) return false;
    // The whole name has to match, without regard to case: "contains" is found, "CONTAINS2" is
    // not.
    for (const char* n : names)
        if (strcasecmp(op, n) == 0) return true;
    return false;
}

bool pragma_has_exception_arg(const PragmaDef* pragma) {
    return pragma->name != nullptr && strcasecmp(pragma->name, "EXCEPTION_INIT") == 0;
}
