/*
** The radiosity light source: a source of the lighting oracle (type 1)
** through which every renderer reads the solution. At a point of a mesh
** copy it hands back the interpolated radiosity divided by the copy's
** diffuse factor, so the material's own reflectance turns it back into
** radiosity, with a mask of the lighting components the solution stands
** for; it can also paint patches or their edges in the highlight colour.
**
** The point call-back runs on render threads at once: it reads the module
** state's highlight and ambient settings and the primitive's properties,
** writes only the calling thread's surface colour and the contribution,
** and neither allocates nor traces. Set-up and the image bracket run on
** the thread that drives the module.
**
** Image begin gathers, for every entity's mesh copy, where its diffuse
** factor lives and whether it is light geometry, in a small open-address
** table the call-back probes instead of searching the copy's properties
** twice a look-up. The table is read-only while the image runs and is
** dropped at image end and wherever entities may change (executes, scene
** deletion, surface resets, terminate); a copy it lacks is read directly,
** with the same result.
*/
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>

#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/radiosity.h"
#include "ki/shader_globals.h"
#include "ki/shading_light_sources.h"
#include "ki/shading_reflectance.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"

struct KtRadiosityLightEntry {
  KtPrim primitive;  // null: an empty slot
  const KtFloat *diffuse;  // property 320 in the copy's record; null when it has none
  KtStatus status;         // of reading it
  KtNat32 internal;        // the copy's internal flags
};
struct KtRadiosityLightTable {
  KtNat32 shift;  // 64 - log2 of the slot count
  KtNat32 mask;
  KtRadiosityLightEntry *slot;  // mask + 1 of them, in the same block after the table
};

namespace {

constexpr KtNat32 kSourceType = 1;
constexpr KtNat32 kLightGeometry = 0x2;  // internal flag of a copy of light geometry
constexpr KtFloat kNone[3] = {0, 0, 0};
constexpr KtNat32 kMaskAll = 0x47ff, kMaskAllLight = 0x7ff, kMaskNoDirect = 0x4604, kMaskNoDirectLight = 0x604;

KtFloat *position_of(KtPrim prim, KtVert v) noexcept {
  KtData cell{};
  if (KiVertexGetProperty(prim, v, KI_PROP_VERT_WORLD, &cell) != KI_STATUS_OK) return nullptr;
  return static_cast<KtFloat *>(cell.value.ptr);
}

// Patch mode (1 bouncing, 2 no longer bouncing, 3 every patch) and edge
// mode (1 near an edge, 2 away from the edges, 3 whole patch).
KtNat32 patch_mode(KtNat32 f) noexcept { return ((f & 4) ? 1 : 0) | ((f & 8) ? 2 : 0); }
KtNat32 edge_mode(KtNat32 f) noexcept { return ((f & 1) ? 1 : 0) | ((f & 2) ? 2 : 0); }

[[gnu::noinline]] bool highlighted(const KtRadiosityModuleState &s, KtShaderGlobals *g) noexcept {
  const KtNat32 pm = patch_mode(s.highlight_flags), em = edge_mode(s.highlight_flags);
  if (!pm || !em || !g->poly) return false;
  KtData cell{};
  if (KiPolygonGetProperty(static_cast<KtPrim>(g->prim), static_cast<KtPoly>(g->poly), KI_PROP_POLY_RP_PATCH, &cell) !=
      KI_STATUS_OK)
    return false;
  const auto *patch = *static_cast<KtRadiosityPatch *const *>(cell.value.ptr);
  if (!patch) return false;
  const bool resting = patch->flags & KV_RP_PAT_NOT_BOUNCING;
  if (!(resting ? pm >= 2 : (pm & 1))) return false;
  if (em == 3) return true;
  const bool near = near_edge(g, static_cast<KtPrim>(g->prim), patch);
  return near ? em == 1 : em == 2;
}

KtNat32 slot_of(const KtRadiosityLightTable &t, KtPrim p) noexcept {
  return static_cast<KtNat32>((reinterpret_cast<std::uintptr_t>(p) * 0x9E3779B97F4A7C15ull) >> t.shift) & t.mask;
}

// What the call-back reads of one copy.
[[gnu::noinline]] KtRadiosityLightEntry entry_of(KtPrim p) noexcept {
  KtRadiosityLightEntry x{};
  KtData cell{};
  x.primitive = p;
  x.status = KiPrimitiveGetProperty(p, KI_PROP_PRIM_RP_DIFFUSE_FACTOR, &cell);
  x.diffuse = x.status == KI_STATUS_OK ? static_cast<const KtFloat *>(cell.value.ptr) : nullptr;
  x.internal = KiPrimitiveGetInternalFlags(p);
  return x;
}

const KtRadiosityLightEntry *find(const KtRadiosityLightTable *t, KtPrim p) noexcept {
  if (!t) return nullptr;
  for (KtNat32 i = slot_of(*t, p);; i = (i + 1) & t->mask) {
    const KtRadiosityLightEntry &e = t->slot[i];
    if (e.primitive == p) return &e;
    if (!e.primitive) return nullptr;
  }
}

// At most half full, so a probe ends at an empty slot; null when no copy
// or no memory (the call-back then reads each copy directly).
KtRadiosityLightTable *gather(const KtRadiosityModuleState &s) noexcept {
  KtNat32 n = 0;
  for (const KtRadiosityEntity *e = s.mesh.entity_list; e; e = e->next) n += e->mesh_primitive ? 1 : 0;
  if (!n || n > (1u << 28)) return nullptr;
  const KtNat32 slots = std::bit_ceil(2 * n), bits = static_cast<KtNat32>(std::countr_zero(slots));
  static_assert(sizeof(KtRadiosityLightTable) % alignof(KtRadiosityLightEntry) == 0);
  void *block = KiAllocate(sizeof(KtRadiosityLightTable) + std::size_t(slots) * sizeof(KtRadiosityLightEntry));
  if (!block) return nullptr;
  auto *t = new (block) KtRadiosityLightTable{};
  t->shift = 64 - (bits ? bits : 1), t->mask = slots - 1;
  t->slot = reinterpret_cast<KtRadiosityLightEntry *>(t + 1);
  for (KtNat32 i = 0; i < slots; ++i) new (&t->slot[i]) KtRadiosityLightEntry{};
  for (const KtRadiosityEntity *e = s.mesh.entity_list; e; e = e->next) {
    KtPrim p = e->mesh_primitive;
    if (!p || find(t, p)) continue;
    KtNat32 i = slot_of(*t, p);
    while (t->slot[i].primitive) i = (i + 1) & t->mask;
    t->slot[i] = entry_of(p);
  }
  return t;
}

}  // namespace

void kv_rp_drop_light_table(KtRadiosityModuleState &s) noexcept {
  KiDeallocate(s.light_table);
  s.light_table = nullptr;
}

extern "C" KI_API KtFloat eval_barycentric(const KtFloat P[3], const KtFloat A[3], const KtFloat B[3],
                                           const KtFloat C[3]) noexcept {
  const auto cross_len = [](const KtFloat u[3], const KtFloat v[3]) {
    const KtFloat x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
    return std::sqrt(x * x + y * y + z * z);
  };
  KtFloat ab[3], cb[3], pb[3];
  for (int i = 0; i < 3; ++i) ab[i] = A[i] - B[i], cb[i] = C[i] - B[i], pb[i] = P[i] - B[i];
  const KtFloat twice = cross_len(ab, cb);
  if (!(twice > 1e-5f)) return 0.0f;
  const KtFloat u = cross_len(cb, pb) / twice;
  if (!(u < 1.0f)) return 1.0f;  // NaN too
  return u < 0.0f ? 0.0f : u;
}

extern "C" KI_API KtNat32 near_edge(KtShaderGlobals *g, KtPrim prim, const KtRadiosityPatch *patch) noexcept {
  if (!g || !g->Pw || !patch) return 1;
  const KtFloat *c[3];
  for (int k = 0; k < 3; ++k)
    if (!(c[k] = position_of(prim, patch->corners[k]))) return 1;
  const KtFloat w0 = eval_barycentric(g->Pw, c[0], c[1], c[2]);
  if (w0 < 0.05f || w0 > 0.9f) return 1;
  const KtFloat w1 = eval_barycentric(g->Pw, c[1], c[2], c[0]);
  return w1 < 0.05f || 1.0f - w0 - w1 < 0.05f;
}

// The slow paths stay out of line, so a look-up through the table runs
// few instructions and leaves the renderer's loads in flight.
extern "C" KI_API KtStatus rp_light_source_execute(KtLightSource *, void *globals, void *reflectance_class,
                                                   KtContribution *contribution) noexcept {
  if (!contribution) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *contribution = KtContribution{};
  const KtRadiosityModuleState *s = kv_rp_state();
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!s || !g || !g->prim) return KI_STATUS_OK;
  auto *prim = static_cast<KtPrim>(g->prim);
  const KtNat32 flags = KiPrimitiveGetFlags(prim);
  if (!(flags & KI_PRIM_FLAG_RP_GENERATED)) return KI_STATUS_OK;
  if (reflectance_class) {
    const KtNat32 cls = KiReflectanceClassGetId(static_cast<const KtReflectanceClass *>(reflectance_class));
    if (cls != 0 && cls != 9) return KI_STATUS_OK;
  }
  KtRadiosityLightEntry read;
  const KtRadiosityLightEntry *known = find(s->light_table, prim);
  if (!known) known = &(read = entry_of(prim));
  const KtFloat f = known->diffuse ? *known->diffuse : 0.0f;
  bool light_geometry = false;
  if (known->status == KI_STATUS_OK && f >= 1e-6f) {
    if (s->highlight_flags && highlighted(*s, g)) {
      g->Co[0] = g->Co[1] = g->Co[2] = 1.0f;
      for (int i = 0; i < 3; ++i) contribution->colour[i] = s->highlight_colour[i];
    } else {
      const KtFloat *Ci = g->Ci ? g->Ci : kNone, *ambient = s->ambient ? s->ambient_radiosity : kNone;
      contribution->colour[0] = Ci[0] / f + ambient[0];
      contribution->colour[1] = Ci[1] / f + ambient[1];
      contribution->colour[2] = Ci[2] / f + ambient[2];
      light_geometry = known->internal & kLightGeometry;
    }
  }
  const bool removed = flags & KI_PRIM_FLAG_DIRECT_REMOVED, area_removed = flags & KI_PRIM_FLAG_AREA_DIRECT_REMOVED;
  contribution->covered = removed && area_removed ? 0
                          : removed               ? (light_geometry ? kMaskNoDirectLight : kMaskNoDirect)
                                                  : (light_geometry ? kMaskAllLight : kMaskAll);
  return known->status;
}

// Enabled exactly while a solution exists.
extern "C" KI_API KtStatus rp_light_source_image_begin(KtLightSource *source) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  const bool on = s && s->solution_primitives;
  if (s) {
    kv_rp_drop_light_table(*s);
    if (on) s->light_table = gather(*s);
  }
  return KvLightSourceEnable(source, on ? 1 : 0);
}

extern "C" KI_API KtStatus rp_light_source_image_end(KtLightSource *source) noexcept {
  if (KtRadiosityModuleState *s = kv_rp_state()) kv_rp_drop_light_table(*s);
  return KvLightSourceEnable(source, 0);
}

KtStatus kv_ra_init_plug_in() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  s->highlight_flags = 0;
  s->highlight_colour[0] = 1, s->highlight_colour[1] = 0, s->highlight_colour[2] = 1;
  s->radiosity_light = KvLightSourceCreate();
  if (!s->radiosity_light) return KI_STATUS_FATAL_NO_MEMORY;
  KtStatus status = KvLightSourceRegister(s->radiosity_light, kSourceType);
  status |= KvLightSourceSetCallBack(s->radiosity_light, KI_LIGHT_SOURCE_CB_POINT,
                                     reinterpret_cast<KtFunc>(&rp_light_source_execute));
  status |= KvLightSourceSetCallBack(s->radiosity_light, KI_LIGHT_SOURCE_CB_IMAGE_BEGIN,
                                     reinterpret_cast<KtFunc>(&rp_light_source_image_begin));
  status |= KvLightSourceSetCallBack(s->radiosity_light, KI_LIGHT_SOURCE_CB_IMAGE_END,
                                     reinterpret_cast<KtFunc>(&rp_light_source_image_end));
  return status;
}

KtStatus kv_ra_term_plug_in() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (s) kv_rp_drop_light_table(*s);
  if (!s || !s->radiosity_light) return KI_STATUS_OK;
  KtStatus status = KvLightSourceUnregister(s->radiosity_light, kSourceType);
  status |= KvLightSourceDestroy(s->radiosity_light);
  s->radiosity_light = nullptr;
  return status;
}

void kv_rp_reset_plugin(KtNat32 kind) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || kind == KI_EXECUTE_RADIOSITY_RESET_KEEP_MESH) return;
  s->highlight_flags = 0;
  s->highlight_colour[0] = 1, s->highlight_colour[1] = 0, s->highlight_colour[2] = 1;
}
