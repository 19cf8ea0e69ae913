// spatial_test_util.h: cells of the spatial tests: points and boxes, shape data built
// from rings of points, and large-object cells whose bytes lie in a heap block of exactly
// their length, so that the sanitizer build catches any read past them.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "intreal_test_util.h"
#include "types/lob/lob_store.h"
#include "types/registry.h"

namespace geotest {

using Pts = std::vector<std::pair<double, double>>;

inline OMVar cell_point(double x, double y) {
    double v[2] = {x, y};
    OMVar c{};
    var_set_bytes(&c, v, sizeof v);
    return c;
}
inline OMVar cell_box(double x1, double y1, double x2, double y2) {
    double v[4] = {x1, y1, x2, y2};
    OMVar c{};
    var_set_bytes(&c, v, sizeof v);
    return c;
}

inline void put_f8(std::string* s, double d) { s->append(reinterpret_cast<const char*>(&d), 8); }
inline void put_i8(std::string* s, int64_t v) { s->append(reinterpret_cast<const char*>(&v), 8); }

// POLYLINE or POLYGON data: the bounding box of all points, the part count, the parts.
inline std::string shape_bytes(const std::vector<Pts>& parts) {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool first = true;
    for (const Pts& p : parts)
        for (auto [x, y] : p) {
            if (first || x < x1) x1 = x;
            if (first || y < y1) y1 = y;
            if (first || x > x2) x2 = x;
            if (first || y > y2) y2 = y;
            first = false;
        }
    std::string s;
    for (double d : {x1, y1, x2, y2}) put_f8(&s, d);
    put_i8(&s, static_cast<int64_t>(parts.size()));
    for (const Pts& p : parts) {
        s.append(2, '\0');
        put_i8(&s, static_cast<int64_t>(p.size()));
        for (auto [x, y] : p) {
            put_f8(&s, x);
            put_f8(&s, y);
        }
    }
    return s;
}
// A closed square ring (first point repeated) with lower-left (x, y) and side a.
inline Pts square(double x, double y, double a) { return {{x, y}, {x + a, y}, {x + a, y + a}, {x, y + a}, {x, y}}; }

// A large-object cell over a heap block of exactly the data's length ('*' descriptor).
struct GeoCell {
    std::unique_ptr<uint8_t[]> bytes;
    Blob blob{};
    OMVar cell{};
    explicit GeoCell(const std::string& data) : bytes(new uint8_t[data.size() ? data.size() : 1]) {
        memcpy(bytes.get(), data.data(), data.size());
        blob_set_tag(&blob, LOB_TAG_MEM);
        blob.len = static_cast<uint32_t>(data.size());
        blob.u.ptr = bytes.get();
        cell.val.ptr = &blob;
        cell.len_word = VAR_NOTNULL | VAR_OBJECT | VAR_INDIRECT | 16u;
    }
    GeoCell(const GeoCell&) = delete;
};

// Runs the operator name(left, right) that the table's lookup finds for the two types.
inline int op_truth(const char* name, TypeID lt, OMVar l, TypeID rt, OMVar r) {
    Operator* o = get_operator(name, get_sys_type(lt), get_sys_type(rt));
    EXPECT_NE(o, nullptr) << name;
    if (!o) return -3;
    OMVar args[2] = {l, r}, res{};
    o->function(args, &res);
    return irtest::truth(res);
}

}  // namespace geotest
