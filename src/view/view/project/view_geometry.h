// C++ only.
/*
** The geometry module's functions as the views call them: typed reads of
** the context's table, which every update refills by call-back number
** (view_module.cpp). A null read means the module is absent; callers then
** answer KI_STATUS_BAD_ARGUMENT. Included by the view files only.
*/
#ifndef VELUM_VIEW_GEOMETRY_H
#define VELUM_VIEW_GEOMETRY_H

#include "ki/geometry_calls.h"
#include "ki/status.h"
#include "view/view/view_private.h"

template <KvViewGeometrySlot S> struct KvVcGeometrySig;
#define KV_VC_GEO_SIG(slot, call) \
  template <> struct KvVcGeometrySig<slot> { using T = kv_geometry_call::call::Type; }
KV_VC_GEO_SIG(KV_VC_GEO_BOUNDS_GET, BoundsGet);
KV_VC_GEO_SIG(KV_VC_GEO_VERTEX_CREATE, VertexCreate);
KV_VC_GEO_SIG(KV_VC_GEO_VERTEX_INTERPOLATE, VertexInterpolate);
KV_VC_GEO_SIG(KV_VC_GEO_FIND_OFFSET, ContentsFindOffset);
KV_VC_GEO_SIG(KV_VC_GEO_INTERPOLATE_FUNC, ContentsGetVertexInterpolateFunc);
KV_VC_GEO_SIG(KV_VC_GEO_GET_CONTENTS, PrimitiveGetContents);
KV_VC_GEO_SIG(KV_VC_GEO_GET_PROPERTY, PrimitiveGetProperty);
KV_VC_GEO_SIG(KV_VC_GEO_GET_FLAGS, PrimitiveGetFlags);
KV_VC_GEO_SIG(KV_VC_GEO_VERTEX_DESTROY, VertexDestroy);
KV_VC_GEO_SIG(KV_VC_GEO_VREF_CREATE, VertexReferenceCreate);
KV_VC_GEO_SIG(KV_VC_GEO_VREF_DESTROY, VertexReferenceDestroy);
KV_VC_GEO_SIG(KV_VC_GEO_POLYGON_CREATE, PolygonCreate);
KV_VC_GEO_SIG(KV_VC_GEO_POLYGON_DESTROY, PolygonDestroy);
#undef KV_VC_GEO_SIG

template <KvViewGeometrySlot S>
inline typename KvVcGeometrySig<S>::T kv_vc_geo(const _view_context *c) noexcept {
  return reinterpret_cast<typename KvVcGeometrySig<S>::T>(c->geometry[S]);
}

// The scene's bounds from the geometry module; KI_STATUS_BAD_ARGUMENT without it.
inline KtStatus kv_vc_scene_bounds(const _view_context *c, KtBounds *out) noexcept {
  auto get = kv_vc_geo<KV_VC_GEO_BOUNDS_GET>(c);
  return get ? get(out->v) : KI_STATUS_BAD_ARGUMENT;
}

#endif
