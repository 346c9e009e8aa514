/*
** The faceter's working record of one face being faceted (KtSurfaceData):
** the head every record starts with and the root's continuation. A face
** cut into a grid of sub-faces gets one child per sub-face; children are
** whole records (only their head is used) so every operation can take a
** KtSurfaceData and reach the root through it. One thread builds, faces,
** tessellates and cleans one record. Included by the faceter's files.
*/
#ifndef KV_FA_SURFACE_DATA_H
#define KV_FA_SURFACE_DATA_H

#include "geometry/faceter/faceter_private.h"
#include "ki/faceter_surface_data.h"
#include "ki/faceter_vertices.h"
#include "ki/surfaces.h"

// Second flags.
constexpr KtNat32 KV_FA_SD_MIRRORED = 0x1u;  // the transform type has bit 0x1000
constexpr KtNat32 KV_FA_SD_RETAINED = 0x2u;  // data kept for edge sharing
constexpr KtNat32 KV_FA_SD_REVERSED = 0x4u;  // exactly one of Reversed and Left-Handed

// Flags.
constexpr KtNat32 KV_FA_SD_TESS_3 = 0x1000u;  // tessellation choices
constexpr KtNat32 KV_FA_SD_TESS_4 = 0x2000u;
constexpr KtNat32 KV_FA_SD_CONVERGE = 0x4000u;  // subdivide by the convergence tests
constexpr KtNat32 KV_FA_SD_POLES = 0xF0000u;    // v min, u max, v max, u min collapse
constexpr KtNat32 KV_FA_SD_SEAMS = 0x300000u;   // closed in u, in v: shared seams
constexpr KtNat32 KV_FA_SD_SHARING = 0x3F0000u;
constexpr int KV_FA_SD_VIEW_SHIFT = 26;
constexpr KtNat32 KV_FA_SD_CLEANED = 0x10000000u;

// Facet-data state bits the faceting records.
constexpr KtNat32 KV_FA_STATE_NO_QUAD = 0x40u;
constexpr KtNat32 KV_FA_RAN_OUT = 0x4u;  // the engine status word: memory ran out

struct KtSurfaceData {
  KtSurface *surface;
  void *face;            // KtPrimFace for a root, KtFace for a sub-face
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
  KtDouble u_period, v_period;
  KtNat8 default_code;
  KtNat32 grid[2];  // sub-faces in u and in v, each minus one
  KtSurfaceData *children;
  KtNat32 second_flags;
  KtNat16 level[2];          // u, v of the quad under test
  KtNat16 min_level[2];
  KtInt16 deepest_level[2];  // -1 at start
  KtDouble aspect_floor;     // the aspect test's shortest length, scaled to the model
};

// The root's view, as the facet data holds it.
inline KtFacetView *kv_fa_sd_view(const KtSurfaceData *sd) noexcept {
  return static_cast<KtFacetView *>(sd->root->facet_data.view);
}
// The refinement asks for silhouettes (user flag 1) and a view can give them.
inline bool kv_fa_sd_silhouettes(const KtSurfaceData *sd) noexcept {
  const KtSurfaceData *r = sd->root;
  return r && r->refinement && (r->refinement->r.flags & KV_FA_SILHOUETTES) && r->facet_data.view;
}
// The face loops of a face or sub-face (the two records start alike).
KtFaceLoop *kv_fa_sd_face_loops(const KtSurfaceData *sd) noexcept;
// The quad tree's call-backs over surface vertices (its points are untyped).
void *kv_fa_sd_interpolate(void *a, void *b) noexcept;
void *kv_fa_sd_share(void *a, void *b) noexcept;
// The root's status, failure and interrupt checks (subdivision and
// generators run them alike): true when the faceting stops.
bool kv_fa_sd_stopped(KtSurfaceData *root) noexcept;

#endif
