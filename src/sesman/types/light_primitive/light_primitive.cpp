/*
** The light-primitive sub-module and the light primitives' procedural
** class. Icons are built from the geometry factory at tessellation level 2
** and placed at the light's world-space location, turned from +z to its
** direction; their material is a copy of one shared icon material with
** the light's colour. With the icon flag 0x1 the expansion and bounds are
** scaled about the location so that an icon's projected diagonal stays
** the pixel size times the icon scale.
*/
#include "sesman/types/light_primitive/light_primitive.h"

#include <cmath>

#include "ki/shading_material.h"
#include "ki/geometry.h"
#include "ki/matrix.h"
#include "ki/module.h"
#include "ki/notify.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_light_ids.h"
#include "ki/sesman_primitive_ids.h"
#include "ki/sesman_utilities.h"
#include "ki/shader.h"
#include "ki/shader_table_indices.h"
#include "ki/shading_ids.h"
#include "ki/transform.h"
#include "ki/view.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/geometry/geometry_factory.h"
#include "sesman/types/light/light.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/types/types_private.h"
#include "sesman/views/update/update_private.h"

namespace {

// Set on each icon part and on the icon instance, and on the light primitive itself for the icon
// kinds by kv_sn_light_prim_update.
constexpr KtNat32 kShadowFlags = KI_PRIM_FLAG_NO_SHADOW_CAST | KI_PRIM_FLAG_NO_SHADOW_RECEIVE;
// The low four flag bits hold the primitive's kind. The expansion keeps these from its own
// instance and takes the others from the light primitive.
constexpr KtNat32 kKindBits = 0xFu;
constexpr KtNat32 kIconLevel = 2;
constexpr KtNat32 kPixelSize = 60;
// Serves as the zero limit for both lengths and angles in degrees: a shorter vector has no usable
// direction, and a smaller turn is skipped.
constexpr KtDouble kTiny = 1e-5;
constexpr KtNat32 kInvalidateAll = 255;
constexpr KtDouble kPi = 3.14159265358979323846;

// Null before kv_sn_lprim_initialise has succeeded and again after kv_sn_lprim_terminate, so
// callers test the result.
KvSnLprimSlot *slot() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? v->lprim : nullptr;
}

KtLightPrimData *of(void *data) noexcept { return static_cast<KtLightPrimData *>(data); }

// Reads a pointer-valued property. The contents are searched for the property first, so a
// primitive without it gives null and no failing query. The cell holds the address of the stored
// pointer, hence the extra dereference at the end.
void *prim_word(KtPrim p, KtNat32 id) noexcept {
  KtData cell{};
  if (!p || KiContentsFindOffset(KiPrimitiveGetContents(p), id) < 0 ||
      KI_FAILED(KiPrimitiveGetProperty(p, id, &cell)) || !cell.value.ptr)
    return nullptr;
  return *static_cast<void **>(cell.value.ptr);
}

KtNat32 index_of(const KtLightPrimData *t) noexcept { return kv_sn_light_get_index(t->light); }

void invalidate(KtPrim p, KtNat32 changes) noexcept {
  const KvSnPrimState *s = kv_sn_prim_state();
  if (s && s->invalidate) s->invalidate(p, changes);
}

// Destroys geometry only when the record owns it, that is, an icon from make_icon or a primitive
// handed over through kv_sn_light_prim_set_prim. A primitive borrowed from the light's shader
// never carries the OWNED flag and is not destroyed here.
void drop_geometry(KtLightPrimData *t) noexcept {
  if ((t->flags & KV_SN_LPRIM_OWNED) && t->geometry) kv_sn_prim_destroy_all(t->geometry);
  if (t->flags & KV_SN_LPRIM_OWNED) t->geometry = nullptr;
  t->flags &= ~KV_SN_LPRIM_OWNED;
}

// The icon size: a twentieth of the scene for the current session view, times
// the icon scale.
KtDouble icon_size() noexcept {
  const KvSnLprimSlot *s = slot();
  KvSnViewUpdate *u = kv_sn_view_update_current();
  return kv_sn_utils_get_linear_scale(0.05, u ? u->entity : nullptr) * (s ? s->view_scale : 1.0);
}

struct Aim {
  KtDouble location[3];
  KtDouble direction[3];
};

// The light's world-space location and unit direction for the current session
// view.
KtStatus sn_light_prim_get_direction(const KtLightPrimData *t, Aim *out) noexcept {
  KvSnViewUpdate *u = kv_sn_view_update_current();
  KtEntity view = u ? u->entity : nullptr;
  KtData l{}, to{};
  KtStatus s = kv_sn_light_action_query_arg(t->entity, t->light, 0, KI_SHADER_ARG_QUERY_VALUE,
                                            KI_LIGHT_ARG_WORLD | KI_LIGHT_ARG_LOCATION, view, &l);
  if (KI_FAILED(s)) return s;
  // The direction starts as +z, so the point kind, which returns early, still leaves every field
  // of the result set.
  for (int i = 0; i < 3; ++i) out->location[i] = l.value.f[i], out->direction[i] = 0;
  out->direction[2] = 1;
  if (index_of(t) == KI_SHADER_INDEX_POINT) return KI_STATUS_OK;  // no direction to have
  s = kv_sn_light_action_query_arg(t->entity, t->light, 0, KI_SHADER_ARG_QUERY_VALUE,
                                   KI_LIGHT_ARG_WORLD | KI_LIGHT_ARG_TO, view, &to);
  if (KI_FAILED(s)) return s;
  KtDouble length = 0;
  for (int i = 0; i < 3; ++i) {
    // The direction runs from the location to the target point: a light at (0, 0, 5) aimed at the
    // origin gives (0, 0, -5), of length 5, and so (0, 0, -1).
    out->direction[i] = KtDouble(to.value.f[i]) - out->location[i];
    length += out->direction[i] * out->direction[i];
  }
  length = std::sqrt(length);
  // Location and target coincide, so there is no direction and dividing would give infinities or
  // NaNs. make_icon passes the failure on; the view scaling then simply does without a transform.
  if (length < kTiny) return KI_STATUS_BAD_ARGUMENT;
  for (KtDouble &c : out->direction) c /= length;
  return KI_STATUS_OK;
}

// Turned from +z to the direction (not for the positional kind), then moved to
// the location.
KtStatus sn_light_prim_add_transform(KtPrim instance, const Aim &aim, bool turn) noexcept {
  KtTransform t = KiTransformCreate();
  if (!t) return KI_STATUS_NO_MEMORY;
  if (turn) {
    const KtDouble *d = aim.direction;
    // For d = (1, 0, 0) the axis is (0, 1, 0) and the angle 90 degrees, which carries +z onto +x.
    KtDouble axis[3] = {-d[1], d[0], 0};  // (0, 0, 1) x d
    const KtDouble length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1]);
    // The direction lies along z, so the cross product vanishes. Any axis across z will do: for
    // (0, 0, -1) the x axis with 180 degrees turns the icon over, and for +z the angle is 0 and no
    // rotation is made.
    if (length < kTiny) {
      axis[0] = 1, axis[1] = 0;
    } else {
      axis[0] /= length, axis[1] /= length;
    }
    // Rounding can leave a unit vector's z slightly outside -1 to 1, where acos gives NaN; the
    // clamp prevents that. The result is in degrees.
    const KtDouble angle = std::acos(std::fmax(-1.0, std::fmin(1.0, d[2]))) * 180.0 / kPi;
    constexpr KtDouble origin[3] = {0, 0, 0};
    if (angle >= kTiny) KiTransformRotateAxis(t, origin, axis, angle);
  }
  // The rotation is about the origin, where the icon is modelled, so the move to the location has
  // to come after it.
  KiTransformTranslate(t, aim.location);
  const KtStatus s = KiPrimitiveSetTransform(instance, t);
  KiTransformDestroy(t);
  return s;
}

// The shared icon material, made once: plain colour, constant reflectance, no
// transparency or displacement.
KtMaterial icon_material() noexcept {
  KvSnLprimSlot *s = slot();
  if (!s) return nullptr;
  // Once made, the material stays in the slot until kv_sn_lprim_terminate destroys it. Callers get
  // the shared one and must copy it before changing anything.
  if (s->material) return s->material;
  KtMaterial m = KiMaterialCreate();
  if (!m) return nullptr;
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain");
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "constant");
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TRANSPARENCY, "none");
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_DISPLACEMENT, "none");
  return s->material = m;
}

// Gives the icon a material of its own, since colouring the shared one would recolour it for other
// lights too. A shader that lacks the argument leaves the icon white.
KtStatus sn_light_prim_set_colour(KtPrim instance, const KtLightPrimData *t, const char *argument) noexcept {
  KtMaterial base = icon_material();
  KtMaterial m = base ? KiMaterialCopy(base) : nullptr;
  if (!m) return KI_STATUS_NO_MEMORY;
  KtData colour{};
  KtFloat rgb[3] = {1, 1, 1};
  if (KiShaderGetArg(kv_sn_light_get_shader(t->light), argument, &colour) == KI_STATUS_OK)
    for (int i = 0; i < 3; ++i) rgb[i] = colour.value.f[i];
  KiMaterialSetColour(m, rgb);
  const KtStatus s = KiPrimitiveSetMaterial(instance, m);
  KiMaterialDestroy(m);  // the primitive holds its own use
  return s;
}

// One part of an icon: single-sided, out of the shadows, added to the list.
bool sn_light_prim_add_prim(KtPrimRef *list, KtPrim part) noexcept {
  if (!part) return false;
  KiPrimitiveSetSidedness(part, 1);
  KiPrimitiveSetFlags(part, KiPrimitiveGetFlags(part) | kShadowFlags);
  KtPrimRef node = KiPrimitiveReferenceCreate(part);
  if (!node) {
    KiPrimitiveDestroy(part);
    return false;
  }
  *list = KiPrimitiveReferenceAppend(*list, node);
  return true;
}

// The parts of the kind's icon; false when one could not be made.
bool icon_parts(KtNat32 index, KtDouble s, KtPrimRef *list) noexcept {
  const KvSnPrimState *p = kv_sn_prim_state();
  // Surface range for the shapes drawn whole: the one in the primitive state when there is one,
  // otherwise 0 to 1 both ways.
  KvSnRange whole{0, 1, 0, 1};
  if (p) whole = {p->range[0], p->range[1], p->range[2], p->range[3]};
  switch (index) {
    case KI_SHADER_INDEX_POINT: {
      const KvSnRange r{0, 1, 0, 1};
      return sn_light_prim_add_prim(list, kv_sn_geometry_create(KI_GEOMETRY_KIND_SPHERE, 0, 1.5 * s, 0, 0, 0, &r));
    }
    case KI_SHADER_INDEX_SPOT: {
      // The cone's half-angle, from a base radius of 1.5 s over a height of 4 s: atan(0.375),
      // about 0.359 radians whatever s is. Over pi that is about 0.114, so the sphere's second
      // range ends near 0.886.
      const KtDouble half = std::atan(1.5 * s / (4 * s));
      const KvSnRange r{0, 1, 0, 1 - half / kPi};  // the cap the cone fits into is left out
      return sn_light_prim_add_prim(list, kv_sn_geometry_create(KI_GEOMETRY_KIND_SPHERE, 0, s, 0, 0, 0, &r)) &&
             sn_light_prim_add_prim(list, kv_sn_geometry_create(KI_GEOMETRY_KIND_CONE, 0, half, 4 * s, 0, 0, &whole));
    }
    case KI_SHADER_INDEX_DISTANT: {
      // An arrow: a closed cylinder of radius 4 s from 0 to 40 s, then a cone of base radius 8 s
      // and height 16 s as its head.
      if (!sn_light_prim_add_prim(list, kv_sn_geometry_create(KI_GEOMETRY_KIND_DISK, 0, 0, 4 * s, 0, 0, &whole)) ||
          !sn_light_prim_add_prim(list,
                                  kv_sn_geometry_create(KI_GEOMETRY_KIND_CYLINDER, 0, 4 * s, 40 * s, 0, 0, &whole)) ||
          !sn_light_prim_add_prim(list, kv_sn_geometry_create(KI_GEOMETRY_KIND_DISK, 0, 0, 4 * s, 0, 40 * s, &whole)))
        return false;
      KtPrim cone =
          kv_sn_geometry_create(KI_GEOMETRY_KIND_CONE, 0, std::atan(8 * s / (16 * s)), 16 * s, 0, 40 * s, &whole);
      if (!cone) return false;
      if (KtTransform t = KiTransformCreate()) {
        // Halfway up the cone, which runs from 40 s to 56 s. Half a turn about x through 48 s
        // swaps its two ends and leaves it in the same span.
        const KtDouble point[3] = {0, 0, 8 * s + 40 * s}, axis[3] = {1, 0, 0};
        KiTransformRotateAxis(t, point, axis, 180);
        KiPrimitiveSetTransform(cone, t);
        KiPrimitiveSetFlags(cone, KiPrimitiveGetFlags(cone) | KI_PRIM_FLAG_TRANSFORMED);
        KiTransformDestroy(t);
      }
      return sn_light_prim_add_prim(list, cone);
    }
    default: return false;
  }
}

// The level is put back however the icon's making ends.
class LevelGuard {
 public:
  // The tessellation level is shared by the geometry factory, so the old value is saved before the
  // icon's level is set. Copying is ruled out because a second guard would restore the level
  // twice.
  LevelGuard() noexcept : saved_(kv_sn_geometry_level()) { kv_sn_geometry_set_level(kIconLevel); }
  ~LevelGuard() { kv_sn_geometry_set_level(saved_); }
  LevelGuard(const LevelGuard &) = delete;
  LevelGuard &operator=(const LevelGuard &) = delete;

 private:
  KtNat32 saved_;
};

// Builds the parts, wraps them in one instance, then places and colours it. The record is changed
// only at the very end, so a failure leaves it without new geometry and nothing to undo.
KtStatus make_icon(KtLightPrimData *t) noexcept {
  const KtNat32 index = index_of(t);
  if (index == KI_SHADER_INDEX_PROJECTOR) return KI_STATUS_BAD_ARGUMENT;  // no icon shape
  Aim aim{};
  // Asked before any part is made, so a light that cannot be aimed fails with nothing to destroy.
  const KtStatus aimed = sn_light_prim_get_direction(t, &aim);
  if (KI_FAILED(aimed)) return aimed;
  const KtDouble s = icon_size();
  LevelGuard level;
  KtPrimRef parts = nullptr;
  if (!icon_parts(index, s, &parts)) {
    // With 1 the parts go along with the list, since no instance holds them yet; further down, 0
    // frees the list alone.
    if (parts) KiPrimitiveReferenceDestroy(parts, 1);
    return KI_STATUS_NO_MEMORY;
  }
  KtPrim instance = KiPrimitiveCreateInstance(parts);
  KiPrimitiveReferenceDestroy(parts, 0);  // the instance holds the parts
  if (!instance) return KI_STATUS_NO_MEMORY;
  KiPrimitiveSetFlags(instance, KiPrimitiveGetFlags(instance) | kShadowFlags);
  KtStatus s1 = sn_light_prim_add_transform(instance, aim, index != KI_SHADER_INDEX_POINT);
  // Once the instance exists, a failure in placing or colouring it must destroy the instance
  // together with its parts, hence the destroy-all below.
  if (!KI_FAILED(s1)) s1 = sn_light_prim_set_colour(instance, t, "colour");
  if (KI_FAILED(s1)) {
    kv_sn_prim_destroy_all(instance);
    return s1;
  }
  t->geometry = instance;
  t->flags |= KV_SN_LPRIM_OWNED;
  return KI_STATUS_OK;
}

// ---- procedural call-backs ----

KtStatus sn_light_prim_destroy(KtPrim, void *data) noexcept {
  KtLightPrimData *t = of(data);
  if (!t || --t->uses > 0) return KI_STATUS_OK;
  drop_geometry(t);
  if (KvSnLprimSlot *s = slot()) KiFreeListDeallocate(s->lights, t);
  return KI_STATUS_OK;
}

// The copy gets the same record, not a duplicate, so geometry and flags are shared between the
// copies.
void *sn_light_prim_copy(KtPrim, void *data) noexcept {
  if (KtLightPrimData *t = of(data)) ++t->uses;
  return data;
}

KtStatus sn_light_prim_debug(KtPrim, void *data) noexcept {
  KtLightPrimData *t = of(data);
  if (!t) return KI_STATUS_OK;
  KtStatus s = kv_sn_session_output_message(nullptr, "\tLightPrim Data: 0x%p\n", data);
  s |= kv_sn_session_output_message(nullptr, "\t\tIndex:     \"%u\"\n", unsigned(index_of(t)));
  s |= kv_sn_session_output_message(nullptr, "\t\tPrim:      0x%p\n", static_cast<void *>(t->geometry));
  s |= kv_sn_session_output_message(nullptr, "\t\tUse-count: 0x%d\n", int(t->uses));
  s |= kv_sn_session_output_message(nullptr, "\t\tFlags:     0x%u\n", unsigned(t->flags));
  return s;
}

// Makes the geometry on first need, as the expansion does. When there is none to measure, the
// primitive's bounds are left as they were.
void sn_light_prim_bounds(KtPrim self, void *data) noexcept {
  KtLightPrimData *t = of(data);
  if (!t) return;
  // Success alone is not enough: user geometry set to null makes sn_light_prim_create_prim return
  // OK with nothing made.
  if (!t->geometry && (KI_FAILED(sn_light_prim_create_prim(t)) || !t->geometry)) return;
  KtBounds b{};
  if (KI_FAILED(kv_sn_prim_get_bounds(t->geometry, &b))) return;
  KtTransform scaling = nullptr;
  // The same scaling as in the expansion, so the bounds fit the icon at the size it is shown.
  if (sn_light_prim_get_view_transform(t, &scaling) == KI_STATUS_OK && scaling) {
    KtBounds scaled{};
    KiTransformBounds(scaled.v, b.v, scaling);
    b = scaled;
    KiTransformDestroy(scaling);
  }
  KiPrimitiveSetBounds(self, b.v);
}

// Wraps the geometry in a fresh instance, so that view scaling, placement and flags can be set
// without touching the record's geometry. Whenever there is nothing to show, the result is a
// reference made from null.
KtPrimRef sn_light_prim_expand(KtPrim self, void *data, KtContents, KtNat32) noexcept {
  KtLightPrimData *t = of(data);
  if (!t) return KiPrimitiveReferenceCreate(nullptr);
  if (!t->geometry) sn_light_prim_create_prim(t);
  if (!t->geometry) return KiPrimitiveReferenceCreate(nullptr);
  KtPrimRef shown = KiPrimitiveReferenceCreate(t->geometry);
  KtPrim instance = shown ? KiPrimitiveCreateInstance(shown) : nullptr;
  if (shown) KiPrimitiveReferenceDestroy(shown, 0);
  if (!instance) return KiPrimitiveReferenceCreate(nullptr);
  const KtNat32 own = KiPrimitiveGetFlags(self);
  KtTransform placed = (own & KI_PRIM_FLAG_TRANSFORMED) ? KiPrimitiveGetTransform(self) : nullptr;
  KtTransform scaling = nullptr;
  KtNat32 transformed = KiPrimitiveGetFlags(instance) & KI_PRIM_FLAG_TRANSFORMED;
  if (sn_light_prim_get_view_transform(t, &scaling) == KI_STATUS_OK && scaling) {
    // The scaling works about the light's own location, so it is joined first and the light
    // primitive's transform follows it.
    if (placed) KiTransformConcatenate(scaling, placed);
    KiPrimitiveSetTransform(instance, scaling);
    KiTransformDestroy(scaling);
    transformed = KI_PRIM_FLAG_TRANSFORMED;
  } else if (placed) {
    KiPrimitiveSetTransform(instance, placed);
  }
  const KtNat32 flags = KiPrimitiveGetFlags(instance);
  // The flags are written as a whole, so the transformed bit must be added back explicitly.
  // PROTECTED is held back: it guards the long-lived light primitive, and
  // kv_sn_light_prim_destroy, which takes it off, is never called for this instance.
  KiPrimitiveSetFlags(instance, (flags & kKindBits) | (own & ~kKindBits & ~KI_PRIM_FLAG_PROTECTED) | transformed |
                                    KI_PRIM_FLAG_BOUNDS_VALID);
  KiPrimitiveExpandUpdate(self, instance, 1);
  KiPrimitiveExpandUpdateProcedural(self, instance, data, 0);
  KtPrimRef result = KiPrimitiveReferenceCreate(instance);
  if (!result) KiPrimitiveDestroy(instance);
  return result;
}

}  // namespace

// ---- the sub-module ----

KtStatus kv_sn_lprim_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  if (v->lprim) return KI_STATUS_BAD_ARGUMENT;
  auto *s = kv_sn_record_new<KvSnLprimSlot>();
  if (!s) return KI_STATUS_NO_MEMORY;
  s->lights = KiFreeListCreate(KI_FREE_LIST_SESMAN_LIGHT_PRIMS, sizeof(KtLightPrimData));
  if (!s->lights) {
    KiDeallocate(s);
    return KI_STATUS_NO_MEMORY;
  }
  // Without the geometry model (or with a stand-in for it, which makes no
  // classes) lights still run, without light primitives.
  if (KiModuleIsInitialised(KI_MODULE_GEOMETRY, 0) == KI_STATUS_OK) {
    s->klass = KiProceduralClassCreate();
    if (!s->klass) {  // the model is there: the class is wanted
      KiFreeListDestroy(s->lights);
      KiDeallocate(s);
      return KI_STATUS_NO_MEMORY;
    }
  }
  // No class means no call-backs to set; kv_sn_light_prim_create then returns null for each light.
  if (s->klass) {
    KiProceduralClassSetCallBack(s->klass, KI_PROCEDURAL_SLOT_DESTROY, reinterpret_cast<void *>(sn_light_prim_destroy));
    KiProceduralClassSetCallBack(s->klass, KI_PROCEDURAL_SLOT_COPY, reinterpret_cast<void *>(sn_light_prim_copy));
    KiProceduralClassSetCallBack(s->klass, KI_PROCEDURAL_SLOT_EXPAND, reinterpret_cast<void *>(sn_light_prim_expand));
    KiProceduralClassSetCallBack(s->klass, KI_PROCEDURAL_SLOT_BOUNDS, reinterpret_cast<void *>(sn_light_prim_bounds));
    KiProceduralClassSetCallBack(s->klass, KI_PROCEDURAL_SLOT_DEBUG, reinterpret_cast<void *>(sn_light_prim_debug));
  }
  s->view_scale = 1.0;
  s->pixel_size = kPixelSize;
  s->material = nullptr;
  s->radiosity = nullptr;
  // Bit 0x1 is clear at the start, so icons keep their scene-relative size until it is set.
  s->view_flags = 0;
  v->lprim = s;
  return KI_STATUS_OK;
}

KtStatus kv_sn_lprim_purge() noexcept {
  const KvSnLprimSlot *s = slot();
  return s && s->lights ? KiFreeListPurge(s->lights) : KtStatus(KI_STATUS_OK);
}

// Harmless without a slot, so it may be called twice. Light primitives should be gone by now,
// because their destroy call-back returns records to the free list through this slot.
KtStatus kv_sn_lprim_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || !v->lprim) return KI_STATUS_OK;
  KvSnLprimSlot *s = v->lprim;
  if (s->material) KiMaterialDestroy(s->material);
  if (s->lights) KiFreeListDestroy(s->lights);
  if (s->klass) KiProceduralClassDestroy(s->klass);
  KiDeallocate(s);
  v->lprim = nullptr;
  return KI_STATUS_OK;
}

// ---- the light primitive ----

bool sn_light_has_auto_prim(KtNat32 index) noexcept {
  return index == KI_SHADER_INDEX_DISTANT || index == KI_SHADER_INDEX_POINT || index == KI_SHADER_INDEX_SPOT ||
         index == KI_SHADER_INDEX_PROJECTOR;
}

// Kinds whose shader brings its own primitive. They take no user geometry, and kinds in neither
// group have nothing to show.
bool sn_light_has_prim(KtNat32 index) noexcept {
  return index == KI_SHADER_INDEX_AREA || index == KI_SHADER_INDEX_LINE_GONIOMETRIC ||
         index == KI_SHADER_INDEX_AREA_GONIOMETRIC || index == KI_SHADER_INDEX_AREA_SKY;
}

// Recognises a light primitive by its procedural class, not just its kind, since another class's
// data would be misread as this record. Null for anything else, which the public calls below rely
// on.
KtLightPrimData *sn_light_prim_get_data(KtPrim primitive) noexcept {
  const KvSnLprimSlot *s = slot();
  if (!s || !primitive || KI_PRIM_KIND(KiPrimitiveGetFlags(primitive)) != KI_PRIM_KIND_PROCEDURAL ||
      prim_word(primitive, KI_PROP_PRIM_PROCCLASS) != s->klass)
    return nullptr;
  return of(prim_word(primitive, KI_PROP_PRIM_PROCDATA));
}

// Makes the record and the procedural primitive, but no geometry; that waits for the first bounds
// or expansion. The record keeps plain pointers to the entity and the light, so both must outlive
// it.
KtPrim kv_sn_light_prim_create(KtEntity entity, KtLightEntityData *light) noexcept {
  KvSnLprimSlot *s = slot();
  if (!s || !s->klass || !light) return nullptr;
  auto *t = static_cast<KtLightPrimData *>(KiFreeListAllocate(s->lights));
  if (!t) return nullptr;
  *t = {light, entity, nullptr, 1, 0};
  KtPrim p = KiPrimitiveCreateProcedural(s->klass, t);
  if (!p) {
    KiFreeListDeallocate(s->lights, t);
    return nullptr;
  }
  // Stays on for the primitive's whole life; kv_sn_light_prim_destroy removes it before
  // destroying.
  KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) | KI_PRIM_FLAG_PROTECTED);
  return p;
}

KtStatus kv_sn_light_prim_destroy(KtPrim primitive) noexcept {
  if (!primitive) return KI_STATUS_OK;
  KiPrimitiveSetFlags(primitive, KiPrimitiveGetFlags(primitive) & ~KI_PRIM_FLAG_PROTECTED);
  return KiPrimitiveDestroy(primitive);
}

KtEntity kv_sn_light_prim_get_light(KtPrim primitive) noexcept {
  const KtLightPrimData *t = sn_light_prim_get_data(primitive);
  return t ? t->entity : nullptr;
}

// Never makes geometry, so the result can be null for a light not yet bounded or expanded. With
// user_only, icons and shader primitives are passed over.
KtPrim kv_sn_light_prim_get_prim(KtPrim primitive, KtBoolean user_only) noexcept {
  const KtLightPrimData *t = sn_light_prim_get_data(primitive);
  if (!t || (user_only && !(t->flags & KV_SN_LPRIM_USER))) return nullptr;
  return t->geometry;
}

KtInt32 kv_sn_light_prim_is_valid(KtPrim primitive) noexcept {
  const KtLightPrimData *t = sn_light_prim_get_data(primitive);
  if (!t) return 0;
  if (t->geometry) {
    // A view-scaled icon changes size with the view even when the light does not, so asking also
    // invalidates it.
    if (t->flags & KV_SN_LPRIM_VIEW_SCALED) invalidate(primitive, 1);
    return 1;
  }
  const KtNat32 index = index_of(t);
  return sn_light_has_prim(index) || sn_light_has_auto_prim(index) ? 1 : 0;
}

// On success the record owns the geometry and will destroy it; on failure it remains the caller's.
// Null is accepted and still marks the light as user-controlled, so it shows nothing and no icon
// is made in its place.
KtStatus kv_sn_light_prim_set_prim(KtPrim primitive, KtPrim geometry) noexcept {
  KtLightPrimData *t = sn_light_prim_get_data(primitive);
  if (!t || sn_light_has_prim(index_of(t))) return KI_STATUS_BAD_ARGUMENT;
  drop_geometry(t);
  t->geometry = geometry;
  if (geometry) t->flags |= KV_SN_LPRIM_OWNED;
  t->flags |= KV_SN_LPRIM_USER;
  return KI_STATUS_OK;
}

KtStatus kv_sn_light_prim_update(KtPrim primitive) noexcept {
  KtLightPrimData *t = sn_light_prim_get_data(primitive);
  if (!t) return KI_STATUS_OK;
  // Comes before the user-geometry test, so that a light with user geometry is refreshed as well.
  invalidate(primitive, kInvalidateAll);
  if (t->flags & KV_SN_LPRIM_USER) return KI_STATUS_OK;
  // An icon has location, size and colour built in, so it is discarded here and made anew at the
  // next bounds or expansion.
  drop_geometry(t);
  const KtNat32 flags = KiPrimitiveGetFlags(primitive);
  const bool icon = sn_light_has_auto_prim(index_of(t));
  KiPrimitiveSetFlags(primitive, icon ? flags | kShadowFlags : flags & ~kShadowFlags);
  return KI_STATUS_OK;
}

KtStatus sn_light_prim_create_prim(KtLightPrimData *t) noexcept {
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  if (t->flags & KV_SN_LPRIM_USER) return KI_STATUS_OK;
  const KtNat32 index = index_of(t);
  if (sn_light_has_prim(index)) {
    KtShader shader = kv_sn_light_get_shader(t->light);
    KtData cell{};
    // These two kinds wrap another shader, and the primitive is an argument of that inner one.
    if (index == KI_SHADER_INDEX_AREA_GONIOMETRIC || index == KI_SHADER_INDEX_AREA_SKY)
      shader = KiShaderGetArg(shader, "area shader", &cell) == KI_STATUS_OK ? static_cast<KtShader>(cell.value.ptr)
                                                                            : nullptr;
    cell = {};
    // A bare pointer argument: only a live primitive is shown as the light.
    if (!shader || KiShaderGetArg(shader, "primitive", &cell) != KI_STATUS_OK || !KvPrimitiveIsLive(cell.value.ptr))
      return KI_STATUS_BAD_ARGUMENT;
    t->geometry = static_cast<KtPrim>(cell.value.ptr);  // the shader's, not owned
    return KI_STATUS_OK;
  }
  if (sn_light_has_auto_prim(index)) return make_icon(t);
  return KI_STATUS_BAD_ARGUMENT;
}

// OK with a null transform means the icon is shown unscaled; callers test both. A transform handed
// out belongs to the caller, who destroys it.
KtStatus sn_light_prim_get_view_transform(KtLightPrimData *t, KtTransform *out) noexcept {
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  t->flags &= ~KV_SN_LPRIM_VIEW_SCALED;
  const KvSnLprimSlot *s = slot();
  if ((t->flags & KV_SN_LPRIM_USER) || !s || !(s->view_flags & 0x1u)) return KI_STATUS_OK;
  // Raised before the view is looked at, so kv_sn_light_prim_is_valid keeps invalidating the icon
  // even if it cannot be scaled this time.
  t->flags |= KV_SN_LPRIM_VIEW_SCALED;
  if (!t->geometry) return KI_STATUS_BAD_ARGUMENT;
  if (!kv_sn_view_update_current()) return KI_STATUS_OK;
  KtBounds b{};
  if (KI_FAILED(kv_sn_prim_get_bounds(t->geometry, &b))) return KI_STATUS_OK;
  KtInt32 rectangle[4] = {0, 0, 0, 0};
  KtNat32 mask = 0;
  if (KvViewProjectBoundsToImage(&b, rectangle, &mask) == 0 || (mask & KI_VIEW_BOUNDS_BEHIND)) return KI_STATUS_OK;
  const KtDouble w = rectangle[1] - rectangle[0], h = rectangle[3] - rectangle[2];
  const KtDouble wanted = KtDouble(s->pixel_size) * s->view_scale;
  // With 60 pixels wanted and a projected rectangle of 30 by 40, the diagonal is 50 and k is 1.2.
  // A rectangle of no size counts as one pixel across, which avoids dividing by zero.
  const KtDouble k = (w == 0 && h == 0) ? wanted : wanted / KiSqrtFast(w * w + h * h);
  Aim aim{};
  if (KI_FAILED(sn_light_prim_get_direction(t, &aim))) return KI_STATUS_OK;
  KtTransform scaling = KiTransformCreate();
  if (!scaling) return KI_STATUS_NO_MEMORY;
  const KtDouble back[3] = {-aim.location[0], -aim.location[1], -aim.location[2]};
  // Moving the location to the origin and back keeps it fixed: with the light at x = 10 and k =
  // 1.5, a point at 12 goes to 2, then 3, then 13.
  KiTransformTranslate(scaling, back);
  KiTransformScale(scaling, k, k, k);
  KiTransformTranslate(scaling, aim.location);
  *out = scaling;
  return KI_STATUS_OK;
}
