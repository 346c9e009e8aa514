/*
** What the orientation files share (reversal, consistent parts): the field
** references of a primitive's layout they read, and the reversal of one
** polygon. C++ only; included by the files of src/geometry/geomops/orient/
** alone.
*/
#ifndef KV_GO_ORIENT_PRIVATE_H
#define KV_GO_ORIENT_PRIVATE_H

#include "geometry/geomops/geomops_private.h"
#include "ki/geometry_fields.h"

// Diagnostics of orientation.
constexpr KtInt32 kKvGoMsgReverseFailures = 1115;  // warning: primitives of a list that failed to reverse
constexpr KtInt32 kKvGoMsgPartsFailures = 1117;    // warning: primitives of a list that gave no parts
constexpr KtInt32 kKvGoMsgFacesFailures = 1123;    // warning: polygons that failed to reverse; the primitive
constexpr KtInt32 kKvGoMsgNoNormals = 1124;        // warning: orienting by normals without normals or planes
constexpr KtInt32 kKvGoMsgConsistentNull = 1128;   // error: no primitive or polygon
constexpr KtInt32 kKvGoMsgNotInRing = 1129;        // error: the polygon is not the primitive's; both
constexpr KtInt32 kKvGoMsgConsistentKind = 1130;   // error: not a mesh

constexpr KtNat32 kKvGoPropSurfaceFlags = 279;  // of a surface primitive
constexpr KtNat32 kKvGoSurfaceReversed = 0x400u;
constexpr KtNat32 kKvGoPropClippedVrefs = 515;
constexpr KtNat32 kKvGoPropEdgeClippedVref = 776;

struct KvGoOrientFields {
  KtContents contents = nullptr;
  KvFieldRef plane, corners, clipped, next;                // polygon 518, 514, 515, 516
  KvFieldRef edge_next, edge_vref, edge_clipped, polys, wings;  // edge 769, 771, 776, 772, 775
  KvFieldRef normal, vert_next, world;                    // vertex 1030, 1026, 1025
  void bind(KtPrim primitive) noexcept;
};

// Reverses one polygon: its plane negated, its corner rings walked the
// other way. KI_STATUS_ERROR_BAD_ARGUMENT without corner rings.
KtStatus go_reverse_polygon(const KvGoOrientFields &f, KtPoly polygon) noexcept;
// Every reference's next becomes its predecessor.
void go_reverse_vref_winding(KtVref ring) noexcept;

// Calls f for each primitive of a circular list in order (from the node
// after the list pointer) until the list closes; a null link ends it with
// *ended = KI_SEVERITY_ERROR.
template <class F>
void kv_go_each_listed(KtPrimRef list, F f, KtStatus *ended) {
  for (KtPrimRef r = list->next;; r = r->next) {
    if (!r) {
      *ended = KI_SEVERITY_ERROR;
      return;
    }
    f(r->primitive);
    if (r == list) return;
  }
}

#endif
