// spatial_int.h: private records of the spatial files: unaligned host-order doubles,
// the extent of an operand, the data of a large-object cell and the point tests the
// predicates share with the sweepline file. Design: types/spatial/README.md.
#pragma once
#include <string.h>

#include "types/spatial/spatial.h"

// A host-order double at any offset (large-object fields are packed without alignment).
inline double geo_rd(const uint8_t* p) {
    double d;
    memcpy(&d, p, sizeof d);
    return d;
}

// The rectangle an operator reads: (x1, y1) lower left, (x2, y2) upper right, as stored.
struct GeoExt {
    double x1, y1, x2, y2;
};

// The data of a GEOMETRY, POLYLINE or POLYGON cell. A stored object is loaded into a
// temporary cell of curr_mem() that the holder frees; in-memory objects are read in place.
// A cell that is not a large-object value, or data shorter than the bounding box, raises
// ERR_DATA_FORMAT.
struct GeoHold {
    OMVar tmp{};
    GeoHold() = default;
    GeoHold(const GeoHold&) = delete;
    GeoHold& operator=(const GeoHold&) = delete;
    ~GeoHold();
};
GeoData geo_cell_data(const OMVar* v, GeoHold* hold);
// The bounding box of large-object data at least GEO_BOX_BYTES long.
GeoExt geo_data_box(GeoData d);
// The 16 bytes of a POINT cell or the 32 of a BOX cell (any other length raises ERR_DATA_FORMAT).
const uint8_t* geo_fixed_bytes(const OMVar* v, uint32_t want);

// Point tests against a POLYLINE or POLYGON (layout checked first, ERR_DATA_FORMAT):
// whether (x, y) lies on one of its edges or is the point of a one-point part;
bool geo_point_on_curve(GeoData d, double x, double y);
// whether (x, y) is inside by the crossing number over all edges of all parts.
bool geo_point_inside(GeoData d, double x, double y);
// whether it has a point and every point lies in the closed rectangle b (a box is convex,
// so then every edge lies in it too).
bool geo_points_in_box(GeoData d, const GeoExt& b);
