/*
** Lights that follow the camera through an object movie: the light list
** is copied with its shaders (area lights with copies of their
** primitives) and made current; each frame moves the copies by the
** camera's motion since the preparation, from the source lights, and
** remakes their shadows; the restoration destroys the copies and makes
** the source list current again.
**
** The motion is the camera frame at the preparation taken back to world
** space at the frame's camera: world -> (p - e0) R0 -> q R1^T + e1, so a
** light keeps its place relative to the camera (one at the eye stays at
** the eye). The frame is (n, r, u') from the direction and up vector with
** n = -direction, r = n x up, u' = n x r. One movie at a time.
*/
#include <cmath>
#include <cstring>

#include "imaging/exporters/movie/qtvr_private.h"
#include "ki/geometry.h"
#include "ki/matrix.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_lights.h"
#include "ki/shading_shadows.h"
#include "ki/status.h"
#include "ki/transform.h"
#include "ki/view.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kViewEye = 4, kViewUp = 18, kViewDirection = 19;

struct Frame {
  double n[3], r[3], u[3], e[3];
};

void normalise(double *p) noexcept {
  const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  if (l > 0) p[0] /= l, p[1] /= l, p[2] /= l;
}
void cross(const double *a, const double *b, double *out) noexcept {
  out[0] = a[1] * b[2] - a[2] * b[1], out[1] = a[2] * b[0] - a[0] * b[2], out[2] = a[0] * b[1] - a[1] * b[0];
}
bool triple(KtNat32 kind, double *out) noexcept {
  KtData cell{};
  if (KiViewParamGet(kind, &cell) != KI_STATUS_OK || !cell.value.ptr) return false;
  const auto *f = static_cast<const KtFloat *>(cell.value.ptr);
  out[0] = f[0], out[1] = f[1], out[2] = f[2];
  return true;
}

bool camera(Frame &f) noexcept {
  KiViewEvaluate(KiViewGet());
  double up[3], direction[3];
  if (!triple(kViewUp, up) || !triple(kViewDirection, direction) || !triple(kViewEye, f.e)) return false;
  for (int i = 0; i < 3; ++i) f.n[i] = -direction[i];
  normalise(f.n);
  cross(f.n, up, f.r);
  normalise(f.r);
  cross(f.n, f.r, f.u);
  normalise(f.u);
  return true;
}

// World to the camera frame: (p - e) R, R's columns n, r, u'.
KtTransform to_camera(const Frame &f) noexcept {
  KtMatrix m{};
  for (int i = 0; i < 3; ++i) m[4 * i + 0] = f.n[i], m[4 * i + 1] = f.r[i], m[4 * i + 2] = f.u[i];
  for (int j = 0; j < 3; ++j) {
    const double *axis = j == 0 ? f.n : j == 1 ? f.r : f.u;
    m[12 + j] = -(f.e[0] * axis[0] + f.e[1] * axis[1] + f.e[2] * axis[2]);
  }
  m[15] = 1;
  return KiTransformDefine(m);
}
// The camera frame back to world space: rows (n, 0), (r, 0), (u', 0), (e, 1).
KtTransform from_camera(const Frame &f) noexcept {
  KtMatrix m{};
  for (int i = 0; i < 3; ++i) m[i] = f.n[i], m[4 + i] = f.r[i], m[8 + i] = f.u[i], m[12 + i] = f.e[i];
  m[15] = 1;
  return KiTransformDefine(m);
}

const char *kind_of(KtShader light) noexcept {
  const char *name = nullptr;
  KiShaderEnquire(light, nullptr, &name, nullptr, nullptr);
  return name ? name : "";
}
bool is(const char *a, const char *b) noexcept { return std::strcmp(a, b) == 0; }

KtPrim primitive_of(KtShader light) noexcept {
  KtData cell{};
  return KiShaderGetArg(light, "primitive", &cell) == KI_STATUS_OK ? static_cast<KtPrim>(cell.value.ptr) : nullptr;
}

KtStatus move_point(KtShader source, KtShader copy, const char *arg, KtTransform t) noexcept {
  KtData cell{};
  KtStatus s = KiShaderGetArg(source, arg, &cell);
  if (s) return s;
  KtFloat moved[3];
  if ((s = KiTransformPoint(moved, cell.value.f, t))) return s;
  for (int i = 0; i < 3; ++i) cell.value.f[i] = moved[i];
  return KiShaderSetArg(copy, arg, &cell);
}

}  // namespace

// The list's copy made current; 0 with nothing to do (the default light).
KtStatus kv_qt_lights_prepare(KtQTVRVars &v) noexcept {
  v.light_source = KiLightListGet();
  if (!v.light_source) return KI_STATUS_OK;
  v.light_copy = KiShaderReferenceCopy(v.light_source, 1);
  if (!v.light_copy) return KI_STATUS_FATAL_NO_MEMORY;
  Frame f{};
  if (camera(f)) v.light_frame = to_camera(f);
  if (!v.light_frame) return KI_STATUS_FATAL_NO_MEMORY;
  KtShaderRef node = v.light_copy;
  do {
    node = node->next;
    if (!is(kind_of(node->shader), "area")) continue;
    KtPrim own = primitive_of(node->shader);
    KtData cell = kv_cell_pointer(KI_TYPE_PRIM, own ? KiPrimitiveCopy(own, nullptr) : nullptr);
    KiShaderSetArg(node->shader, "primitive", &cell);
  } while (node != v.light_copy);
  return KiLightListSet(v.light_copy);
}

// The copies moved after the frame's orbit, their shadows remade.
KtStatus kv_qt_lights_move(KtQTVRVars &v) noexcept {
  if (!v.light_copy) return KI_STATUS_OK;
  Frame f{};
  if (!camera(f)) return KI_STATUS_FAIL;
  KtTransform t = KiTransformCopy(v.light_frame);
  KtTransform h = from_camera(f);
  if (!t || !h) {
    KiTransformDestroy(t), KiTransformDestroy(h);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  KtStatus status = KiTransformConcatenate(t, h);
  KtShaderRef source = v.light_source, copy = v.light_copy;
  do {
    source = source->next, copy = copy->next;
    const char *kind = kind_of(source->shader);
    const bool point = is(kind, "point"), aimed = is(kind, "spot") || is(kind, "distant"), area = is(kind, "area");
    if (point || aimed) status |= move_point(source->shader, copy->shader, "location", t);
    if (aimed) status |= move_point(source->shader, copy->shader, "to", t);
    if (area) {
      KtPrim own = primitive_of(copy->shader);
      KtTransform placed = KiTransformCopy(KiPrimitiveGetTransform(primitive_of(source->shader)));
      if (placed) status |= KiTransformConcatenate(placed, t);
      if (own) status |= KiPrimitiveSetTransform(own, placed ? placed : t);
      if (placed) KiTransformDestroy(placed);
    }
    if (!point && !aimed && !area) continue;
    KtData shadows{}, resolution{};
    if (KtStatus s = KiShaderGetArg(copy->shader, "shadows", &shadows) |
                     KiShaderGetArg(copy->shader, "shadow resolution", &resolution)) {
      status |= s;
      break;
    }
    if (shadows.value.i32 && resolution.value.i32 >= 1) {
      if (KtStatus s = KiLightDestroyShadow(copy->shader) | KiLightCreateShadow(copy->shader)) {
        status |= s;
        break;
      }
    }
  } while (copy != v.light_copy && source != v.light_source);
  KiTransformDestroy(t);
  KiTransformDestroy(h);
  return status;
}

// The copies gone, the source list current again.
KtStatus kv_qt_lights_restore(KtQTVRVars &v) noexcept {
  if (!v.light_source) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  if (v.light_copy) {
    KtShaderRef node = v.light_copy;
    do {
      node = node->next;
      if (!is(kind_of(node->shader), "area")) continue;
      if (KtPrim own = primitive_of(node->shader)) KiPrimitiveDestroy(own);
      KtData none = kv_cell_pointer(KI_TYPE_PRIM, nullptr);
      KiShaderSetArg(node->shader, "primitive", &none);
    } while (node != v.light_copy);
  }
  status |= KiLightListSet(v.light_source);
  if (v.light_copy) status |= KiShaderReferenceDestroy(v.light_copy, 1);
  if (v.light_frame) KiTransformDestroy(v.light_frame);
  v.light_source = v.light_copy = nullptr;
  v.light_frame = nullptr;
  return status;
}
