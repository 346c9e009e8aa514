/*
** Shadow maps of lights: the area creator (an omni map at the centre of
** the emitter, which casts no shadow of its own meanwhile), one light's
** shadow through its methods 6 and 4, the shadows of a whole light list
** (with geometry contraction and view-dependent facetting off while the
** maps are made), and a face of a light's map as a picture.
**
** Runs on the thread that prepares a render, before shading starts.
*/
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "kishader/shadows/shadows_private.h"
#include "ki/colour.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/faceter_ids.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/image.h"
#include "ki/module.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "ki/transform.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kPolygonArea = 521;   // polygon property: its area
constexpr KtNat32 kAreaExpansion = 0x46;

template <class T>
T *field(void *record, KtInt32 offset) noexcept {
  // A negative offset, or a null record, gives null, so callers test one pointer instead of
  // checking the lookup separately.
  return record && offset >= 0 ? reinterpret_cast<T *>(static_cast<unsigned char *>(record) + offset) : nullptr;
}
// Offsets depend on the contents of this primitive and must be looked up again for another one.
KtInt32 offset_of(KtPrim p, KtNat32 id) noexcept { return KiContentsFindOffset(KiPrimitiveGetContents(p), id); }

KtPoly first_polygon(KtPrim p) noexcept {
  KtData cell{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_POLYS, &cell) != KI_STATUS_OK || !cell.value.ptr) return nullptr;
  // The property yields the address of the field that holds the first polygon, hence the extra
  // dereference.
  return *static_cast<KtPoly *>(cell.value.ptr);
}

// Calls f for each polygon of the ring of a primitive; false when f does.
template <class F>
bool each_polygon(KtPrim p, F f) noexcept {
  KtPoly first = first_polygon(p);
  const KtInt32 next = offset_of(p, KI_PROP_POLY_NEXT);
  // The walk ends at a null link or on return to the first polygon. A primitive without polygons
  // returns true with f never called.
  for (KtPoly q = first; q;) {
    if (!f(q)) return false;
    KtPoly *n = field<KtPoly>(q, next);
    q = n ? *n : nullptr;
    if (q == first) break;
  }
  return true;
}

// The mean of the polygons' centroids, else the middle of the bounds; in world space.
KtStatus emitter_centre(KtPrim p, KtFloat centre[3]) noexcept {
  KtDouble sum[3] = {0, 0, 0};
  KtNat32 count = 0;
  // Looked up once for the whole primitive, as its polygons and vertices share one layout.
  const KtInt32 corners = offset_of(p, KI_PROP_POLY_VREFS), world = offset_of(p, KI_PROP_VERT_WORLD);
  const bool ok = each_polygon(p, [&](KtPoly q) {
    KtVref *ring = field<KtVref>(q, corners);
    // A polygon without a corner ring, or a vertex without the position field, stops the walk and
    // makes the whole call fail rather than give a centre from part of the shape.
    if (!ring || !*ring) return false;
    KtDouble mean[3] = {0, 0, 0};
    KtNat32 n = 0;
    // The head is visited last, so every corner is counted once and n is at least 1 at the
    // division.
    for (KtVref r = (*ring)->next;; r = r->next) {
      const KtFloat *at = field<KtFloat>(r->vertex, world);
      if (!at) return false;
      for (int i = 0; i < 3; ++i) mean[i] += at[i];
      ++n;
      if (r == *ring) break;
    }
    // Each polygon counts equally, whatever its area: centroids at x = 1 and x = 3 give 2 even if
    // one polygon is far larger.
    for (int i = 0; i < 3; ++i) sum[i] += mean[i] / n;
    ++count;
    return true;
  });
  if (!ok) return KI_STATUS_BAD_ARGUMENT;
  if (count) {
    for (int i = 0; i < 3; ++i) centre[i] = KtFloat(sum[i] / count);
  } else {
    KtFloat b[6];
    const KtStatus s = KiPrimitiveGetBounds(p, b);
    if (KI_FAILED(s)) return s;
    // The bounds hold a low and a high value for each axis in turn, so x from 0 to 2 gives 1.
    for (int i = 0; i < 3; ++i) centre[i] = 0.5f * (b[2 * i] + b[2 * i + 1]);
  }
  if (KtTransform t = KiPrimitiveGetTransform(p)) {
    // A separate array, so the source and the destination of the transform never overlap.
    KtFloat world_centre[3];
    const KtStatus s = KiTransformPoint(world_centre, centre, t);
    if (KI_FAILED(s)) return s;
    std::memcpy(centre, world_centre, sizeof world_centre);
  }
  return KI_STATUS_OK;
}

KtFloat summed_area(KtPrimRef list) noexcept {
  // Summed in double, so that many small polygons are not lost against a large total. The list
  // must not be null; it may be a ring or end in null. Polygons without an area property add
  // nothing.
  KtDouble area = 0;
  KtPrimRef node = list;
  do {
    if (node->primitive)
      each_polygon(node->primitive, [&](KtPoly q) {
        KtData cell{};
        if (KiPolygonGetProperty(node->primitive, q, kPolygonArea, &cell) == KI_STATUS_OK && cell.value.ptr)
          area += *static_cast<const KtFloat *>(cell.value.ptr);
        return true;
      });
    node = node->next;
  } while (node && node != list);
  return KtFloat(area);
}

bool faceter_present() noexcept { return KiModuleIsInitialised(KI_MODULE_FACETER, 0) == KI_STATUS_OK; }

// quiet: a control that may not be served (a faceter's).
KtStatus control_bool(KtNat32 id, bool *on, bool quiet = false) noexcept {
  KtData cell{};
  const KtStatus s = quiet ? KvControlGetQuiet(id, &cell) : KiControlGet(id, &cell);
  *on = cell.value.boolean != 0;
  return s;
}
KtStatus set_bool(KtNat32 id, bool on) noexcept {
  KtData cell = kv_cell_boolean(on ? KI_TRUE : KI_FALSE);
  return KiControlSet(id, &cell);
}

void report(KtStatus severity, KtInt32 number, const void *shader) noexcept {
  KiDiagnosticBegin(severity, number, KI_MODULE_SHADING);
  KiDiagnosticGenericPtr(shader);
  KiDiagnosticEnd();
}

void report_count(KtInt32 number, KtNat32 count) noexcept {
  KiDiagnosticBegin(KI_STATUS_WARNING, number, KI_MODULE_SHADING);
  KiDiagnosticNat32(count);
  KiDiagnosticEnd();
}

KtGenericLight *light_of(KtShader shader) noexcept {
  KtNat32 class_id = 0;
  // Shaders of other classes give null, so the record is never read as a light by mistake.
  if (!shader || KiShaderEnquire(shader, &class_id, nullptr, nullptr, nullptr) != KI_STATUS_OK ||
      class_id != KI_SHADER_CLASS_LIGHT)
    return nullptr;
  return static_cast<KtGenericLight *>(KvShaderGetShaderData(shader));
}

// Non-retained members of a group, members of member groups included.
void si_group_find_non_retained_children(KtPrim group, KtPrimRef *out) noexcept {
  // Nested groups are walked by recursion and all add to the same out list. That list gets
  // references of its own, since the expansion made here is destroyed at the end.
  KtPrimRef members = KiPrimitiveExpand(group, nullptr, 0);
  if (!members) return;
  KtPrimRef node = members;
  do {
    KtPrim p = node->primitive;
    const KtNat32 flags = KiPrimitiveGetFlags(p);
    if (KI_PRIM_KIND(flags) == KI_PRIM_KIND_GROUP) si_group_find_non_retained_children(p, out);
    else if (p && !(flags & KI_PRIM_FLAG_RETAINED))
      if (KtPrimRef r = KiPrimitiveReferenceCreate(p)) *out = KiPrimitiveReferenceAppend(*out, r);
    node = node->next;
  } while (node && node != members);
  KiPrimitiveReferenceDestroy(members, 0);
}

// COPIED on every COPIED_INTERNAL primitive of each primitive's retained expansion.
void mark_copied(KtPrimRef list) noexcept {
  // Takes over the list: after marking, its retained expansions are contracted and the list is
  // destroyed, so the caller must not use it again.
  if (!list) return;
  KtPrimRef node = list;
  do {
    KtData cell{};
    if (KiPrimitiveGetProperty(node->primitive, KI_PROP_PRIM_RETAINED, &cell) == KI_STATUS_OK && cell.value.ptr)
      if (KtPrimRef kept = *static_cast<KtPrimRef *>(cell.value.ptr)) {
        KtPrimRef k = kept;
        do {
          const KtNat32 flags = KiPrimitiveGetFlags(k->primitive);
          // The flags are set while the expansion still hangs on the primitive, before the
          // contraction below.
          if (flags & KI_PRIM_FLAG_COPIED_INTERNAL) KiPrimitiveSetFlags(k->primitive, flags | KI_PRIM_FLAG_COPIED);
          k = k->next;
        } while (k && k != kept);
      }
    node = node->next;
  } while (node && node != list);
  KiPrimitiveReferenceContractRetained(list);
  KiPrimitiveReferenceDestroy(list, 0);
}

}  // namespace

extern "C" {

KtStatus KiLightAreaShadowMapCreate(KtInt32 resolution, KtPrim primitive, KtShadowMap **out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  if (!primitive || !KvPrimitiveIsLive(primitive)) {  // a light's argument: any pointer may arrive
    *out = nullptr;
    return KI_STATUS_BAD_ARGUMENT;
  }
  // The old setting is kept and put back on each way out from here on; a new early return must do
  // the same.
  const KtInt32 casts = KiPrimitiveGetShadowCast(primitive);
  KiPrimitiveSetShadowCast(primitive, 0);  // the emitter does not shadow itself
  KtFloat centre[3];
  KtStatus status = emitter_centre(primitive, centre);
  if (KI_FAILED(status)) {
    KiPrimitiveSetShadowCast(primitive, casts);
    return status;
  }
  // The depths are rendered while the emitter casts no shadow; otherwise it would surround the
  // centre and block every direction.
  status = KiLightOmniShadowMapCreate(resolution, centre, out);
  if (status != KI_STATUS_OK || !*out) {
    KiPrimitiveSetShadowCast(primitive, casts);
    return status;
  }
  KtShadowMap *map = *out;
  // The finished omni map is relabelled, which sends KiLightPointToPointSoftShadow to area_shadow.
  // That function measures from centre, and KiLightAreaShadowMapValidate compares area_primitive.
  map->kind = KI_SHADOW_MAP_AREA;
  map->area_primitive = primitive;
  std::memcpy(map->centre, centre, sizeof centre);
  bool refine = false;
  const bool faceter = faceter_present() && control_bool(KI_CONTROL_FACET_VIEW_DEPENDENT, &refine, true) == KI_STATUS_OK;
  // Off while the emitter is expanded, so the facets that are measured do not depend on the view.
  // It is switched on again straight after, and only if it was on before.
  if (faceter && refine) set_bool(KI_CONTROL_FACET_VIEW_DEPENDENT, false);
  KtPrimRef list = KiPrimitiveExpand(primitive, nullptr, kAreaExpansion);
  // Remembers how the list came about: an expansion has to be contracted, while the single
  // reference made as a fallback is destroyed.
  const bool expanded = list != nullptr;
  if (!list) list = KiPrimitiveReferenceCreate(primitive);
  KtStatus restored = KI_STATUS_OK;
  if (faceter && refine) restored = set_bool(KI_CONTROL_FACET_VIEW_DEPENDENT, true);
  if (!list || !list->primitive) {
    // The map stays in out, and with area 0 area_shadow treats the emitter as a point light.
    map->area = 0;
    status = KI_STATUS_NO_MEMORY;
  } else {
    // A ring of one links to itself, an open list of one ends in null. The flag decides whether
    // area_shadow takes the full area or a quarter of it.
    map->single_primitive = list->next == list || !list->next;
    map->area = restored == KI_STATUS_OK ? summed_area(list) : 0;
    status = restored;
  }
  if (list) {
    if (expanded) KiPrimitiveReferenceContract(list);
    else KiPrimitiveReferenceDestroy(list, 0);
  }
  KiPrimitiveSetShadowCast(primitive, casts);
  return status;
}

KtStatus KiLightCreateShadow(KtShader shader) noexcept {
  KtGenericLight *light = light_of(shader);
  // A shader that is not a light, or a light without a creation method, is no error: there is
  // simply nothing to make.
  if (!light) return KI_STATUS_OK;
  auto create = reinterpret_cast<KtLightShadowFunc>(KiLightGetMethod(light, KI_LIGHT_METHOD_CREATE_SHADOW_MAP));
  if (!create) return KI_STATUS_OK;
  report(KI_STATUS_INFO, KV_SI_MSG_SHADOW_MAKING, shader);
  KiShaderReset(shader);
  light = light_of(shader);  // a reset brings the record up to date
  if (!light) return KI_STATUS_OK;
  // Tested only after the reset, because validators run in the light's uniforms entry and the flag
  // then reflects the current settings. A map that is still valid is kept, which saves a new
  // render.
  if (auto *held = static_cast<KtShadowMap *>(light->shadow_map); held && held->valid) {
    report(KI_STATUS_INFO, KV_SI_MSG_SHADOW_MADE, shader);
    return KI_STATUS_OK;
  }
  KtStatus status = 0;
  // The stale map is ended before a new one is made. A failure here does not stop the creation;
  // the two statuses are combined.
  if (auto end = reinterpret_cast<KtLightShadowFunc>(KiLightGetMethod(light, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP)))
    status |= end(light);
  status |= create(light);
  report(KI_STATUS_INFO, KV_SI_MSG_SHADOW_MADE, shader);
  // Only a status with this bit is reported as a failure; other nonzero values just go back to the
  // caller.
  if (status & 0x4u) report(status, KV_SI_MSG_SHADOW_FAILED, shader);
  return status;
}

KtStatus KiLightListCreateShadows(KtShaderRef list) noexcept {
  // Taken before anything is expanded, so that the same list can be put back at the end.
  KtPrimRef primitives = KiPrimitiveListGet();
  KtShadingModuleContext *c = kv_si_context();
  // The status word may be written by another thread while maps are made, hence the atomic access.
  // Relaxed order is enough, as no other data depends on it.
  auto interrupted = [c] {
    return c && c->render_status &&
           (std::atomic_ref<KtNat32>(*c->render_status).load(std::memory_order_relaxed) & KV_SI_INTERRUPTED);
  };
  // An interruption left from earlier work would stop the loop after its first light. The word is
  // cleared even when the list turns out to be empty.
  if (c && c->render_status) std::atomic_ref<KtNat32>(*c->render_status).store(0, std::memory_order_relaxed);
  if (!list) return KI_STATUS_OK;
  bool contract = false, refine = false;
  KtStatus status = control_bool(KI_CONTROL_CONTRACT_GEOMETRY, &contract);
  if (status != KI_STATUS_OK) return status;
  // A faceter without view-dependent refinement has nothing to switch off.
  const bool faceter = faceter_present() && control_bool(KI_CONTROL_FACET_VIEW_DEPENDENT, &refine, true) == KI_STATUS_OK;
  bool contract_off = false, refine_off = false;
  // View-dependent facetting is switched off here only if contraction was not on. Each flag
  // records a switch that succeeded, and so whether there is something to restore.
  if (contract) {
    status = set_bool(KI_CONTROL_CONTRACT_GEOMETRY, false);
    contract_off = status == KI_STATUS_OK;
  } else if (refine) {
    refine_off = set_bool(KI_CONTROL_FACET_VIEW_DEPENDENT, false) == KI_STATUS_OK;
  }
  KtPrimRef groups = nullptr, others = nullptr;
  // With contraction off, expansions made for the maps stay behind. The primitives not yet
  // retained are noted now, so that mark_copied can contract them later; those already retained
  // are left alone.
  if (contract_off && primitives) {
    KtPrimRef node = primitives;
    do {
      KtPrim p = node->primitive;
      const KtNat32 flags = KiPrimitiveGetFlags(p);
      if (KI_PRIM_KIND(flags) == KI_PRIM_KIND_GROUP) si_group_find_non_retained_children(p, &groups);
      else if (p && !(flags & KI_PRIM_FLAG_RETAINED))
        if (KtPrimRef r = KiPrimitiveReferenceCreate(p)) others = KiPrimitiveReferenceAppend(others, r);
      node = node->next;
    } while (node && node != primitives);
  }
  if (status == KI_STATUS_OK) {
    KtNat32 failed = 0;
    KtShaderRef node = list;
    do {
      // list points at the last entry of a ring, and stepping first starts at the head: with A, B,
      // C and list on C, the order is A, B, C. The ring must be closed, since a null link is not
      // tested for.
      node = node->next;
      const KtStatus s = KiLightCreateShadow(node->shader);
      // One light that fails does not keep the others from getting their maps. Any nonzero status
      // counts as a failure.
      if (s) ++failed, status |= s;
      // Checked after each light, so the map in progress is finished. The break leads to the
      // restoring code below, which must run on an interruption too.
      if (interrupted()) {
        status |= KV_SI_INTERRUPTED;
        break;
      }
    } while (node != list);
    if (failed) report_count(KV_SI_MSG_SHADOWS_FAILED, failed);
  }
  // The controls go back on before the leftover expansions are contracted, and the primitive list
  // is restored last.
  if (contract_off || refine_off) {
    if (contract_off) status |= set_bool(KI_CONTROL_CONTRACT_GEOMETRY, true);
    if (faceter && refine) status |= set_bool(KI_CONTROL_FACET_VIEW_DEPENDENT, true);
    mark_copied(groups);
    mark_copied(others);
    status |= KiPrimitiveListSet(primitives);
  }
  return status;
}

KtStatus KiLightListDestroyShadows(KtShaderRef list) noexcept {
  if (!list) return KI_STATUS_OK;
  KtNat32 failed = 0;
  KtShaderRef node = list;
  do {
    // Failures are counted and reported as one warning, but the loop goes on and the return value
    // is OK all the same.
    if (KiLightDestroyShadow(node->shader)) ++failed;
    node = node->next;
  } while (node && node != list);
  if (failed) report_count(KV_SI_MSG_SHADOWS_NOT_ENDED, failed);
  return KI_STATUS_OK;
}

KtImage *KiShadowMapToImage(KtShader shader, KtInt32 face) noexcept {
  const KtGenericLight *light = light_of(shader);
  const auto *map = static_cast<const KtShadowMap *>(light ? light->shadow_map : nullptr);
  if (!map || face < 0 || face >= KI_SHADOW_MAP_FACES) return nullptr;
  const KiShadowMapRegion &g = map->regions[face];
  // Four zero bounds count as a region that was never filled. A region of the single cell (0, 0)
  // looks the same and also gives null.
  if (!g.depths || !(g.first_column > 0 || g.last_column > 0 || g.first_row > 0 || g.last_row > 0)) return nullptr;
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  const KtInt32 r = map->resolution;
  // The picture covers the full face, so cells outside the filled region appear as black pixels.
  image->Width = image->Height = KtNat32(r);
  if (KiImageSetDepth(image, 24) != KI_STATUS_OK || KiImageAllocateData(image) != KI_STATUS_OK || !image->Data) {
    KiImageDestroy(image);
    return nullptr;
  }
  // Both bounds are inclusive: columns 3..6 make a width of 4.
  const KtInt32 width = g.last_column - g.first_column + 1, rows = g.last_row - g.first_row + 1;
  const KtFloat *depths = g.depths;
  KtFloat smallest = 1e20f, largest = -1.0f;
  for (KtInt32 k = 0; k < width * rows; ++k) {
    smallest = std::min(smallest, depths[k]);
    // Values above 1e19 mark cells where nothing was hit and must not stretch the scale. If all
    // cells are like that, largest stays at -1 and the picture is black throughout.
    if (depths[k] <= 1e19f) largest = std::max(largest, depths[k]);
  }
  // Equal depths would divide by zero; a scale of 1 gives them all hue 0.
  const KtFloat k = largest - smallest > 0 ? 1.0f / (largest - smallest) : 1.0f;
  for (KtInt32 j = 0; j < r; ++j) {
    auto *row = static_cast<KtNat8 *>(image->Data) + size_t(j) * image->RowOffset;
    for (KtInt32 i = 0; i < r; ++i) {
      KtFloat rgb[3] = {0, 0, 0};
      // Image row j, column i shows cell (column j, row i).
      if (j >= g.first_column && j <= g.last_column && i >= g.first_row && i <= g.last_row) {
        // Depths are stored row by row from the region's first cell. With width 4, first column 3
        // and first row 2, the cell at column 5, row 3 is at 1 * 4 + 2 = 6.
        const KtFloat d = depths[size_t(i - g.first_row) * size_t(width) + size_t(j - g.first_column)];
        if (d <= largest) {
          // The hue runs from 0 at the nearest depth to 300 at the farthest. With depths from 2 to
          // 10, k is 0.125 and a depth of 6 gets 4 * 0.125 * 300 = 150.
          const KtFloat hls[3] = {(d - smallest) * k * 300.0f, 0.5f, 1.0f};
          KiColourHLSToRGBFloat(hls, rgb);
        }
      }
      // Clamped first, because converting a float outside the byte's range is undefined. Three
      // bytes a pixel match the depth of 24 set above.
      for (int c = 0; c < 3; ++c) row[3 * i + c] = KtNat8(std::clamp(rgb[c], 0.0f, 1.0f) * 255.0f);
    }
  }
  return image;
}

}  // extern "C"
