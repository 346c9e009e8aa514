// C++ only.
/*
** Curves of the surfaces module: the curve class every parametric curve
** points to first (shared with the patches' trimming curves), the surface
** curve with its class, and the pieces of a surface cut at its
** discontinuities with the curves seen on them. Included through
** surfaces_private.h.
*/
#ifndef KV_SF_CURVE_RECORDS_H
#define KV_SF_CURVE_RECORDS_H

#include <cstddef>

#include "ki/surfaces.h"
#include "ki/types.h"

struct KtSurfVars;

// Any curve record: its first word is its class, the rest the class's.
struct KtCurve {
  KtCurveClass *curve_class;
};

// The 22 slots in slot order; each takes the curve first. Slots 9, 10 and
// 18 are empty in every class.
struct _KtCurveClass {
  KtStatus (*destroy)(KtCurve *c);
  const char *(*name)(KtCurve *c);
  KtNat32 (*type)(KtCurve *c);
  KtNat32 (*periodic)(KtCurve *c);
  KtDouble (*period)(KtCurve *c);
  KtNat32 (*range)(KtCurve *c, KtDouble *lo, KtDouble *hi);
  KtNat32 (*closed)(KtCurve *c);
  KtNat32 (*order)(KtCurve *c);
  KtNat32 (*discs)(KtCurve *c, const KtDouble **values);
  KtFunc empty9;
  KtFunc empty10;
  KtSurface *(*get_surface)(KtCurve *c);
  KtStatus (*uv_point)(KtCurve *c, KtDouble t, KtDouble uv[2]);
  KtStatus (*uv_deriv)(KtCurve *c, KtDouble t, KtDouble uv[2], KtDouble duv[2]);
  KtStatus (*point)(KtCurve *c, KtDouble t, KtDouble point[3]);
  KtStatus (*deriv)(KtCurve *c, KtDouble t, KtDouble deriv[3]);
  KtStatus (*property)(KtCurve *c, KtDouble t, KtNat32 id, KtData *cell);
  KtStatus (*evaluate)(KtCurve *c, KtDouble t, KtDouble point[3], KtDouble deriv[3]);
  KtFunc empty18;
  KtDouble (*arc_length)(KtCurve *c, KtDouble t0, KtDouble t1, KtDouble tolerance);
  KtNat32 (*arc_length_parameter)(KtCurve *c, KtDouble *t, KtDouble *s, KtDouble tolerance);
  KtStatus (*debug)(KtCurve *c);
};
static_assert(sizeof(_KtCurveClass) == 22 * sizeof(void *), "twenty-two slots");
static_assert(offsetof(_KtCurveClass, arc_length) == 19 * sizeof(void *), "arc length in slot 19");

// Piece flags of KiCurveApply.
constexpr KtNat32 kKvCurvePieceAtStart = 0x1;
constexpr KtNat32 kKvCurvePieceAtEnd = 0x2;
constexpr KtNat32 kKvCurvePieceFromDisc = 0x4;
constexpr KtNat32 kKvCurvePieceToDisc = 0x8;

// Codes of the arc-length inverse.
constexpr KtNat32 kKvArcReachedStart = 1;
constexpr KtNat32 kKvArcReachedEnd = 2;
constexpr KtNat32 kKvArcLeftOver = 4;
constexpr KtNat32 kKvArcNoRange = 8;

// The four arc-length functions a class may be given (exported for tests).
KI_API KtDouble simple_arc_length(KtCurve *c, KtDouble t0, KtDouble t1, KtDouble tolerance) noexcept;
KI_API KtDouble disc_arc_length(KtCurve *c, KtDouble t0, KtDouble t1, KtDouble tolerance) noexcept;
KI_API KtNat32 simple_arc_length_parameter(KtCurve *c, KtDouble *t, KtDouble *s, KtDouble tolerance) noexcept;
KI_API KtNat32 disc_arc_length_parameter(KtCurve *c, KtDouble *t, KtDouble *s, KtDouble tolerance) noexcept;

// A curve's point and tangent in space, du/dt S_u + dv/dt S_v, from its
// uv derivative and the surface's first derivatives: the OR of both
// statuses, 0x40000012 without a surface.
KtStatus kv_sf_curve_tangent(KtSurface *s, KtCurve *c, KtStatus (*uv_deriv)(KtCurve *, KtDouble, KtDouble *, KtDouble *),
                             KtDouble t, KtDouble point[3], KtDouble deriv[3]) noexcept;

// ---- surface curves ----

using KvScDestroyFunc = KtStatus (*)(void *data);
using KvScUvPointFunc = KtStatus (*)(void *data, KtDouble t, KtDouble uv[2]);
using KvScUvDerivFunc = KtStatus (*)(void *data, KtDouble t, KtDouble uv[2], KtDouble duv[2]);
using KvScCopyFunc = void *(*)(void *data);
using KvScWriteFunc = KtStatus (*)(void *data, void *stream);
using KvScReadFunc = void *(*)(void *stream);
using KvScDebugFunc = KtStatus (*)(void *data);

struct KvScClassCalls {
  KvScDestroyFunc destroy;
  KvScUvPointFunc uv_point;
  KvScUvDerivFunc uv_deriv;
  KvScCopyFunc copy;
  KvScWriteFunc write;
  KvScReadFunc read;
  KvScDebugFunc debug;
};
static_assert(sizeof(KvScClassCalls) == KI_SURF_CURVE_SLOT_COUNT * sizeof(void *), "seven slots");

struct _KtSurfaceCurveClass {
  char name[32];
  KvScClassCalls calls;
  _KtSurfaceCurveClass *next;  // newest first
  KtInt32 tag;                 // archive tag of the data, -1 for none
};
static_assert(offsetof(_KtSurfaceCurveClass, calls) == 32, "the name first");

constexpr KtNat32 kKvScClosed = 0x1;
constexpr KtNat32 kKvScLinear = 0x2;

struct _KtSurfaceCurve {
  KtCurve header;  // the module's surface-curve operations
  KtSurfaceCurveClass *curve_class;
  void *data;
  KtSurface *surface;  // null until the face's surface is bound
  KtDouble start, finish;
  KtDouble *discs;  // owned; count of them
  KtNat16 count;
  KtNat8 flags;  // kKvScClosed, kKvScLinear
};
static_assert(offsetof(_KtSurfaceCurve, header) == 0, "the class first");

KI_API KtSurfaceCurve *KvSurfCurveCreate(KtSurfaceCurveClass *c, void *data, KtSurface *surface, KtDouble start,
                                         KtDouble finish, KtNat32 closed, KtNat32 linear, KtNat32 count,
                                         const KtDouble *discs) noexcept;
KI_API KtStatus KvSurfCurveDestroy(KtSurfaceCurve *curve) noexcept;
KI_API void KvSurfCurveUpdate(KtSurfaceCurve *curve, KtSurface *surface) noexcept;
KI_API KtStatus KvSurfCurveWrite(KtSurfaceCurve *curve, void *stream) noexcept;
KI_API KtSurfaceCurve *KvSurfCurveRead(void *stream) noexcept;
KI_API KtSurfaceCurveClass *KvEvalSurfCurveLookup(const char *name) noexcept;

KtStatus KvInitialiseSurfCurve() noexcept;
KtStatus KvTerminateSurfCurve() noexcept;
KtStatus KvPurgeSurfCurve() noexcept;
KtStatus kv_sf_init_scurv_kva_interp() noexcept;

// ---- discontinuous surfaces and curves ----

// Edge flags of a piece.
constexpr KtNat32 kKvDiscULo = 0x10000, kKvDiscUHi = 0x20000, kKvDiscVLo = 0x40000, kKvDiscVHi = 0x80000;

struct KvDiscSurface {
  _KtSurface header;  // the module's disc-surface operations
  KtSurface *surface;  // the underlying surface, not owned
  KtDouble u_lo, u_hi, v_lo, v_hi;
  KtDouble u_offset, v_offset;
};
static_assert(offsetof(KvDiscSurface, header) == 0, "the surface header first");

struct KvDiscSurfCurve {
  KtCurve header;      // the module's disc-curve class
  KtSurface *surface;  // the piece the curve is seen on
  KtCurve *curve;      // the underlying curve, not owned
};

KI_API KtSurface *KvDiscSurfaceCreate(KtSurface *surface, const KtDouble full[4], KtDouble u_lo, KtDouble u_hi,
                                      KtDouble v_lo, KtDouble v_hi, int cut_u, int cut_v) noexcept;
KI_API KtCurve *KvDiscSurfCurveCreate(KtSurface *surface, KtCurve *curve) noexcept;
KI_API KtStatus KvDiscSurfCurveDestroy(KtCurve *curve) noexcept;

KtStatus KvInitialiseDiscontSurfaces() noexcept;
KtStatus KvTerminateDiscontSurfaces() noexcept;
KtStatus KvPurgeDiscontSurfaces() noexcept;
KtStatus KvInitialiseDiscSurfaceCurve() noexcept;
KtStatus KvTerminateDiscSurfaceCurve() noexcept;
KtStatus KvPurgeDiscSurfaceCurve() noexcept;

// ---- named classes (surface and surface-curve classes share these) ----

// Keeps at most 31 characters; false for a null or empty name.
template <size_t N>
bool kv_sf_set_class_name(char (&field)[N], const char *name) noexcept {
  if (!name || !*name) return false;
  size_t n = 0;
  while (n < N - 1 && name[n]) ++n;
  for (size_t i = 0; i < n; ++i) field[i] = name[i];
  field[n] = '\0';
  return true;
}

// The newest class of the exact name in a list linked by next, or null.
template <class C>
C *kv_sf_find_class(C *list, const char *name) noexcept {
  if (!name || !*name) return nullptr;
  for (C *c = list; c; c = c->next) {
    size_t i = 0;
    while (c->name[i] && c->name[i] == name[i]) ++i;
    if (c->name[i] == name[i]) return c;
  }
  return nullptr;
}

// Unlinks a class from its list; false when it is not there.
template <class C>
bool kv_sf_unlink_class(C **list, C *c) noexcept {
  for (C **link = list; *link; link = &(*link)->next)
    if (*link == c) {
      *link = c->next;
      return true;
    }
  return false;
}

#endif
