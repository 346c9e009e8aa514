/* C++ only.
** The geometry module's functions that the modules beside it (views and
** transforms) fetch by call-back number when they update, each function's
** type paired with its number, and with them the geometry records those
** functions pass (primitives, polygons, vertices, bounds). Those modules
** neither link to geometry nor depend on its library; a null fetch means
** the geometry module is absent.
*/
#ifndef KI_GEOMETRY_CALLS_H
#define KI_GEOMETRY_CALLS_H

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"

namespace kv_geometry_call {

using BoundsGet = KvCall<decltype(&KiBoundsGet), KI_CALL_BACK_GEOMETRY_BOUNDS_GET>;
using VertexCreate = KvCall<decltype(&KiVertexCreate), KI_CALL_BACK_GEOMETRY_VERTEX_CREATE>;
using VertexInterpolate = KvCall<decltype(&KiVertexInterpolate), KI_CALL_BACK_GEOMETRY_VERTEX_INTERPOLATE>;
using ContentsFindOffset = KvCall<decltype(&KiContentsFindOffset), KI_CALL_BACK_GEOMETRY_CONTENTS_FIND_OFFSET>;
using ContentsGetVertexInterpolateFunc =
    KvCall<decltype(&KiContentsGetVertexInterpolateFunc), KI_CALL_BACK_GEOMETRY_CONTENTS_GET_VERTEX_INTERPOLATE_FUNC>;
using PrimitiveGetContents = KvCall<decltype(&KiPrimitiveGetContents), KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_CONTENTS>;
using PrimitiveGetProperty = KvCall<decltype(&KiPrimitiveGetProperty), KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_PROPERTY>;
using PrimitiveSetProperty = KvCall<decltype(&KiPrimitiveSetProperty), KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_PROPERTY>;
using PrimitiveGetFlags = KvCall<decltype(&KiPrimitiveGetFlags), KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_FLAGS>;
using PrimitiveSetFlags = KvCall<decltype(&KiPrimitiveSetFlags), KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_FLAGS>;
using PrimitiveDeclareProperty =
    KvCall<decltype(&KiPrimitiveDeclareProperty), KI_CALL_BACK_GEOMETRY_PRIMITIVE_DECLARE_PROPERTY>;
using PropertySetCallBack = KvCall<decltype(&KiPropertySetCallBack), KI_CALL_BACK_GEOMETRY_PROPERTY_SET_CALL_BACK>;
using VertexDestroy = KvCall<decltype(&KiVertexDestroy), KI_CALL_BACK_GEOMETRY_VERTEX_DESTROY>;
using VertexReferenceCreate =
    KvCall<decltype(&KiVertexReferenceCreate), KI_CALL_BACK_GEOMETRY_VERTEX_REFERENCE_CREATE>;
using VertexReferenceDestroy =
    KvCall<decltype(&KiVertexReferenceDestroy), KI_CALL_BACK_GEOMETRY_VERTEX_REFERENCE_DESTROY>;
using PolygonCreate = KvCall<decltype(&KiPolygonCreate), KI_CALL_BACK_GEOMETRY_POLYGON_CREATE>;
using PolygonDestroy = KvCall<decltype(&KiPolygonDestroy), KI_CALL_BACK_GEOMETRY_POLYGON_DESTROY>;

}  // namespace kv_geometry_call

#endif
