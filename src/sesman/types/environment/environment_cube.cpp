/*
** The environment's cube: six squares of the unit cube centred at the
** origin, one per face in the order +X, -X, +Y, -Y, +Z, -Z, each with a
** "wrapped image" material of its face's image (or file name) and casting
** no shadow, under one transform built from the interface's arguments
** (twist about Z, the up vector turned onto Z, scale, centre). Built when
** first asked for and again after a face, the centre or the size changed;
** otherwise only the transform is renewed, and for a fixed cube map only
** after its shader recorded a change. A failing face leaves nothing.
**
** Runs inside the session manager's guard.
*/
#include <cmath>
#include <cstring>

#include "ki/entity_variables.h"
#include "ki/shading_material.h"
#include "ki/poly.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/transform.h"
#include "sesman/types/environment/environment.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kArgQuery = KI_SHADER_ARG_QUERY_VALUE, kArgOptions = 7, kImageOptions = 39;
constexpr KtDouble kNearZero = 1e-6, kNearOne = 0.999999, kDegrees = 57.29577951308232;
constexpr KtDouble kInfiniteScale = 1.5;

// The corners of the unit cube and each face's corners in order.
constexpr KtFloat kCorners[8][3] = {{0.5f, 0.5f, -0.5f},  {0.5f, -0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f},
                                    {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f},   {0.5f, -0.5f, 0.5f},
                                    {-0.5f, 0.5f, 0.5f},   {-0.5f, -0.5f, 0.5f}};
constexpr int kFaceCorners[KV_SN_ENV_FACES][4] = {{4, 0, 1, 5}, {7, 3, 2, 6}, {6, 2, 0, 4},
                                                  {5, 1, 3, 7}, {6, 4, 5, 7}, {0, 2, 3, 1}};
constexpr KtFloat kTexture[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};

KtStatus get_arg(KtEntity e, KtEnvironmentData *t, KtNat32 index, KtNat32 options, KtData *value) noexcept {
  return kv_sn_shader_entity_get_attrib(e, t->descriptor, index, kArgQuery, options, value);
}

// Centre and size: the fixed cube's arguments, or 1.5 times the largest
// extent of the model around its middle.
KtStatus placement(KtEntity e, KtEnvironmentData *t, KtDouble centre[3], KtDouble *size) noexcept {
  switch (kv_sn_shader_desc_get_index(t->descriptor)) {
    case KV_SN_ENV_FIXED_CUBE: {
      KtData c{}, s{};
      KtStatus status = get_arg(e, t, KV_SN_ENV_SIZE, kArgOptions, &s);
      if (!KI_FAILED(status)) status |= get_arg(e, t, KV_SN_ENV_CENTRE, kArgOptions, &c);
      if (KI_FAILED(status)) return status;
      *size = s.value.f64;
      for (int k = 0; k < 3; ++k) centre[k] = c.value.f[k];
      return KI_STATUS_OK;
    }
    case KV_SN_ENV_INFINITE_CUBE: {
      KtFloat bounds[6];
      const KtStatus status = kv_sn_sview_get_bounds(nullptr, bounds);
      if (KI_FAILED(status)) return status;
      KtDouble largest = 0;
      for (int k = 0; k < 3; ++k) {
        centre[k] = (KtDouble(bounds[2 * k]) + bounds[2 * k + 1]) * 0.5;
        largest = std::fmax(largest, KtDouble(bounds[2 * k + 1]) - bounds[2 * k]);
      }
      *size = kInfiniteScale * largest;
      return KI_STATUS_OK;
    }
    default: return KI_STATUS_BAD_ARGUMENT;
  }
}

// The cube's transform, or null and the failure.
KtStatus make_transform(KtEntity e, KtEnvironmentData *t, KtTransform *out) noexcept {
  *out = nullptr;
  KtDouble c[3], s = 0;
  KtStatus status = placement(e, t, c, &s);
  if (KI_FAILED(status)) return status;
  KtData up{}, twist{};
  status = get_arg(e, t, KV_SN_ENV_UP, kArgOptions, &up);
  if (!KI_FAILED(status)) status |= get_arg(e, t, KV_SN_ENV_TWIST, kArgOptions, &twist);
  if (KI_FAILED(status)) return status;
  KtTransform x = KiTransformCreate();
  if (!x) return KI_STATUS_NO_MEMORY;
  constexpr KtDouble origin[3] = {0, 0, 0}, z_axis[3] = {0, 0, 1}, x_axis[3] = {1, 0, 0};
  const KtDouble a = twist.value.f64;
  bool skip_up = false;
  if (a <= -kNearZero || a >= kNearZero) {
    status = KiTransformRotateAxis(x, origin, z_axis, a);
    skip_up = status != KI_STATUS_OK && !KI_FAILED(status);
  }
  const KtDouble v[3] = {up.value.f[0], up.value.f[1], up.value.f[2]};
  const KtDouble length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!KI_FAILED(status) && !skip_up && length > kNearZero && v[2] / length < kNearOne) {
    const KtDouble z = v[2] / length;
    if (z >= -kNearOne) {
      const KtDouble axis[3] = {v[1] / length, -v[0] / length, 0};
      status = KiTransformRotateAxis(x, origin, axis, std::acos(z) * kDegrees);
    } else {
      status = KiTransformRotateAxis(x, origin, x_axis, 180);
    }
  }
  if (!KI_FAILED(status)) status = KiTransformScale(x, s, s, s);
  if (!KI_FAILED(status)) status = KiTransformTranslate(x, c);
  if (KI_FAILED(status)) {
    KiTransformDestroy(x);
    return status;
  }
  *out = x;
  return KI_STATUS_OK;
}

// One shader of the material by its prototype: a prototype this engine
// lacks leaves the class's default (the face still shows); one it has
// must be made.
KtStatus set_shader(KtMaterial m, KtNat32 shader_class, const char *name, KtShader *made = nullptr) noexcept {
  if (!KiShaderPrototypeFindFromName(shader_class, name)) return KI_STATUS_OK;
  KtShader shader = KiShaderCreate(shader_class, name);
  if (!shader) return KI_STATUS_NO_MEMORY;
  const KtStatus s = KiMaterialSetShader(m, shader);  // the material takes its own use
  if (made && !KI_FAILED(s)) *made = shader;
  KiShaderDestroy(shader);
  return s;
}

// The face's material: constant reflectance, no transparency or
// displacement, and a "wrapped image" of the face as its colour; null when
// any of it cannot be made.
KtMaterial face_material(const char *file_name, KtImage *image) noexcept {
  KtMaterial m = KiMaterialCreate();
  if (!m) return nullptr;
  KtShader colour = nullptr;
  KtStatus s = set_shader(m, KI_SHADER_CLASS_REFLECTANCE, "constant");
  if (!KI_FAILED(s)) s |= set_shader(m, KI_SHADER_CLASS_TRANSPARENCY, "none");
  if (!KI_FAILED(s)) s |= set_shader(m, KI_SHADER_CLASS_DISPLACEMENT, "none");
  if (!KI_FAILED(s)) s |= set_shader(m, KI_SHADER_CLASS_COLOUR, "wrapped image", &colour);
  if (!KI_FAILED(s) && colour) {
    KtData value = image ? kv_cell_pointer(KI_TYPE_GENERIC_PTR, image) : kv_cell_string(file_name ? file_name : "");
    s |= KiShaderSetArg(colour, image ? "image" : "file name", &value);
  }
  if (!KI_FAILED(s)) return m;
  KiMaterialDestroy(m);
  return nullptr;
}

// Appends one square to *list; nothing is left behind when it fails.
KtStatus sn_environment_append_side(KtPrimRef *list, const int (&corners)[4], const char *file_name, KtImage *image,
                     KtTransform transform) noexcept {
  KtMaterial m = face_material(file_name, image);
  if (!m) return KI_STATUS_NO_MEMORY;
  KtFloat world[4][3];
  for (int k = 0; k < 4; ++k) std::memcpy(world[k], kCorners[corners[k]], sizeof world[k]);
  const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_TEXTURE};
  const KtData values[2] = {kv_cell_pointer(KI_TYPE_FLOAT_PTR, world), kv_cell_pointer(KI_TYPE_FLOAT_PTR, kTexture)};
  KtPrim p = KiPrimitiveCreatePolygon(4, 2, ids, values);
  if (!p) {
    KiMaterialDestroy(m);
    return KI_STATUS_NO_MEMORY;
  }
  // The list's destroy gives back the material each square names, so a
  // square without its own would give back the default's; a square that
  // cannot be placed is given up too.
  KtStatus s = KiPrimitiveSetMaterial(p, m);
  if (!KI_FAILED(s)) s |= KiPrimitiveSetTransform(p, transform);
  if (!KI_FAILED(s)) s |= KiPrimitiveSetShadowCast(p, 0);
  KtPrimRef node = KI_FAILED(s) ? nullptr : KiPrimitiveReferenceCreate(p);
  if (!node) {
    KiPrimitiveDestroy(p);
    KiMaterialDestroy(m);
    return KI_FAILED(s) ? s : KtStatus(KI_STATUS_NO_MEMORY);
  }
  *list = *list ? KiPrimitiveReferenceAppend(*list, node) : node;
  return KI_STATUS_OK;
}

// Each primitive of the list in order.
template <class Visit>
void each_primitive(KtPrimRef list, Visit visit) noexcept {
  for (KtPrimRef r = list; r;) {
    visit(r->primitive);
    r = r->next;
    if (r == list) break;
  }
}

void destroy_list(KtPrimRef list) noexcept {
  if (!list) return;
  each_primitive(list, [](KtPrim p) { KiMaterialDestroy(KiPrimitiveGetMaterial(p)); });
  KiPrimitiveReferenceDestroy(list, 1);
}

KtStatus build(KtEntity e, KtEnvironmentData *t, KtTransform transform) noexcept {
  char *names[KV_SN_ENV_FACES] = {};
  KtImage *images[KV_SN_ENV_FACES] = {};
  KtNat32 bits = 0;
  // The placement has found a cube map: only memory can fail here, and an
  // empty cube would hide that.
  KtStatus s = sn_environment_get_images(e, t, names, images, &bits);
  if (KI_FAILED(s)) return s;
  KtPrimRef list = nullptr;
  for (int face = 0; face < KV_SN_ENV_FACES && !KI_FAILED(s); ++face)
    s = sn_environment_append_side(&list, kFaceCorners[face], names[face], images[face], transform);
  kv_sn_env_free_names(names);
  if (KI_FAILED(s)) {
    destroy_list(list);
    return s;
  }
  t->cube = list;
  return KI_STATUS_OK;
}

}  // namespace

KtStatus sn_environment_get_images(KtEntity e, KtEnvironmentData *t, char *names[KV_SN_ENV_FACES],
                              KtImage *images[KV_SN_ENV_FACES], KtNat32 *bits) noexcept {
  const KtNat32 base = kv_sn_env_pair_base(t);
  if (!base) return KI_STATUS_BAD_ARGUMENT;
  *bits = 0;
  for (int j = 0; j < KV_SN_ENV_FACES; ++j) {
    const int face = kv_sn_env_pair_of(j);
    KtData image{};
    names[face] = nullptr;
    images[face] = nullptr;
    if (!KI_FAILED(get_arg(e, t, base + 2 * KtNat32(j), kImageOptions, &image)) && image.value.ptr) {
      images[face] = static_cast<KtImage *>(image.value.ptr);
      *bits |= 1u << face;
      continue;
    }
    KtData name{};
    if (KI_FAILED(get_arg(e, t, base + 2 * KtNat32(j) + 1, kArgOptions, &name)) || !name.value.ptr) continue;
    const char *text = static_cast<const char *>(name.value.ptr);
    const size_t n = std::strlen(text) + 1;
    names[face] = static_cast<char *>(KiAllocate(n));
    if (!names[face]) {
      kv_sn_env_free_names(names);
      return KI_STATUS_NO_MEMORY;
    }
    std::memcpy(names[face], text, n);
  }
  return KI_STATUS_OK;
}

void kv_sn_env_free_names(char *names[KV_SN_ENV_FACES]) noexcept {
  for (int k = 0; k < KV_SN_ENV_FACES; ++k) {
    KiDeallocate(names[k]);
    names[k] = nullptr;
  }
}

void kv_sn_env_cube_destroy(KtEnvironmentData *t) noexcept {
  destroy_list(t->cube);
  t->cube = nullptr;
  t->placed_by = nullptr;
}

KtStatus kv_sn_env_cube_get(KtEntity e, KtEnvironmentData *t, KtPrimRef *out) noexcept {
  *out = nullptr;
  if (t->cube && (t->geometry_flags & KV_SN_ENV_STALE)) kv_sn_env_cube_destroy(t);
  // A fixed cube whose shader recorded no change since its transform was
  // made stands as it is; the infinite one follows the model every time.
  KtShader shader = t->descriptor ? t->descriptor->shader : nullptr;
  const bool fixed = kv_sn_shader_desc_get_index(t->descriptor) == KV_SN_ENV_FIXED_CUBE;
  const KtNat32 stamp = shader ? KvShaderGetLastChangeTime(shader) : 0;
  if (t->cube && fixed && shader && t->placed_by == shader && t->placed_stamp == stamp) {
    *out = KiPrimitiveReferenceCopy(t->cube, 0);
    return *out ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_NO_MEMORY);
  }
  t->placed_by = nullptr;
  KtTransform transform = nullptr;
  KtStatus s = make_transform(e, t, &transform);
  if (KI_FAILED(s)) return s;
  if (t->cube) {
    each_primitive(t->cube, [&](KtPrim p) { s |= KiPrimitiveSetTransform(p, transform); });
  } else {
    s = build(e, t, transform);
  }
  KiTransformDestroy(transform);
  if (KI_FAILED(s)) return s;
  t->geometry_flags &= ~KV_SN_ENV_STALE;
  if (t->cube && fixed && shader) {
    t->placed_by = shader;
    t->placed_stamp = stamp;
  }
  *out = t->cube ? KiPrimitiveReferenceCopy(t->cube, 0) : nullptr;
  return t->cube && !*out ? KtStatus(KI_STATUS_NO_MEMORY) : KtStatus(KI_STATUS_OK);
}
