// spatial.h: the spatial values other folders reach directly: the layout check of the
// large-object kinds (GEOMETRY, POLYLINE, POLYGON), the reading of a bound parameter of a
// spatial type, and the exact disjointness tests. Every reader is bounded by the data
// length (README I1). Design: types/spatial/README.md.
#pragma once
#include <stdint.h>

#include "types/value.h"

// A view of the data of a large-object spatial value: the bounding box (32 bytes), then
// the kind's body. Not owned.
struct GeoData {
    const uint8_t* p;
    uint32_t len;  // bytes at p
};

constexpr uint32_t GEO_BOX_BYTES = 32;        // bounding box: min x, min y, max x, max y
constexpr uint32_t GEO_PARTS_OFF = 32;        // POLYLINE, POLYGON: signed 64-bit part count
constexpr uint32_t GEO_FIRST_PART_OFF = 40;   // the first part's header
constexpr uint32_t GEO_PART_HEAD_BYTES = 10;  // 2 unread bytes, then the point count
constexpr uint32_t GEO_POINT_BYTES = 16;      // x, y
constexpr uint32_t GEO_GEOMETRY_POINTS = 42;  // GEOMETRY: the first point after 10 header bytes

// Checks the data of a value of type t (GEOMETRY, POLYLINE or POLYGON): at least the
// bounding box; for POLYLINE and POLYGON also the part count, and counts that are not
// negative with every part inside the data. Raises ERR_DATA_FORMAT otherwise.
void geo_check_layout(TypeID t, GeoData d);

// The request-parameter form of a spatial value (the parameter reader calls it after it
// has checked the TypeID): POINT exactly 16 bytes and BOX exactly 32 of big-endian
// doubles; the large-object kinds at least 32 bytes whose first four doubles are
// big-endian and the rest as stored. Makes *out the value (a large-object value owns a
// copy in its cell's buffer). A length or layout that does not fit raises ERR_DATA_FORMAT.
void geo_param_value(TypeID t, const uint8_t* bytes, uint32_t len, OMVar* out);

// Exact tests of two shapes whose bounding boxes meet: 1 when no point is common to
// both (shapes are closed), else 0. disjoint_aa takes two polygons, disjoint_al a
// polygon and a polyline. Layout errors raise ERR_DATA_FORMAT; exhausted memory ERR_MEM_ALLOC at level 9.
int disjoint_aa(GeoData polygon0, GeoData polygon1);
int disjoint_al(GeoData polygon, GeoData polyline);

// The extent of a spatial value of type t as x1, y1, x2, y2: a POINT's degenerate
// rectangle, a BOX itself, a large-object kind's bounding box. False for NULL. A value of
// the wrong length or layout raises ERR_DATA_FORMAT. What an R-tree index keeps of a value and what
// its scan searches with.
bool geo_value_extent(TypeID t, const OMVar* v, double out[4]);
