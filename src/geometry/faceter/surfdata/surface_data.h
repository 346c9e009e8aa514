/*
** The faceter's working record of one face being faceted (KtSurfaceData):
** the head every record starts with and the root's continuation, as far
** as the surface vertices and the recalculation of degenerate normals
** read them. Initialisation, subdivision and clean-up of the record are
** not built yet; tests fill it by hand. Included by the faceter's files.
*/
#ifndef KV_FA_SURFACE_DATA_H
#define KV_FA_SURFACE_DATA_H

#include "geometry/faceter/faceter_private.h"
#include "ki/faceter_vertices.h"
#include "ki/surfaces.h"

constexpr KtNat32 KV_FA_SD_REVERSED = 0x4u;  // second flags: normals are reversed

struct KtSurfaceData {
  KtSurface *surface;
  void *face;
  KtSegmentLoop *loops;  // trimming loops in parameter space; null untrimmed
  KtDouble box[4];       // u min, u max, v min, v max
  KtQuad *quad_root;
  KtSurfaceVertex *corners[4];
  KtNat32 flags;
  KtSurfaceData *root;  // the root points to itself
  // The root's continuation.
  KtTransform transform;  // into the faceting space, or null
  KtUseableFacetRefinement *refinement;
  KtFacetData facet_data;  // the needs word is its flags; the view and the facet primitive
  KtNat32 second_flags;
};

// The root's view, as the facet data holds it.
inline KtFacetView *kv_fa_sd_view(const KtSurfaceData *sd) noexcept {
  return static_cast<KtFacetView *>(sd->root->facet_data.view);
}


#endif
