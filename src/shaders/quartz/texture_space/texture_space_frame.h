// C++ only.
/*
** What every Quartz texture space shares: the vector arithmetic they do in
** double precision over float components, the placement a shading entry
** writes (s, t, the unit directions dPds and dPdt, and the lengths ds and
** dt the shading core scales those directions by) and the globals it
** needs, the scale rule with its floor, the face order of the coordinate
** planes, and the round spaces' "centre point" and "origin" rows.
**
** Included by the texture-space files of this folder only. Everything here
** is pure: safe on any render thread.
*/
#ifndef KV_QZ_TEXTURE_SPACE_FRAME_H
#define KV_QZ_TEXTURE_SPACE_FRAME_H

#include <cmath>

#include "ki/parameter.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/types.h"

// The globals a texture space that places a point reads and writes: the
// point and the placement.
inline constexpr const char *kQzPlacementGlobals[] = {"P", "s", "t", "dPds", "dPdt", "ds", "dt"};

// The round spaces' (cylindrical, spherical) "centre point" and "origin":
// the current definitions are dimensions of release 7.2, the older ones
// plain points of 5.6; and their histories, current first.
constexpr ParamSpec QzRoundPoint(const char *name, double x, KtNat32 uid, bool current) {
  return Local(current ? KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_DIMENSION : KI_PARAM_TYPE_LOCAL, name, Point(x, 0, 0),
               current ? KI_VERSION_KERO72 : KI_VERSION_KERO56, uid)
      .with_range(Limits3(-kUnbounded, kUnbounded, false, false));
}
template <const auto &Params>
inline constexpr ParamIndices kQzRoundArgs{Params};
template <const auto &Params>
struct QzRoundHistories {
  static constexpr KtNat32 centre[] = {kQzRoundArgs<Params>("centre point"), kQzRoundArgs<Params>("centre point", 1)};
  static constexpr KtNat32 origin[] = {kQzRoundArgs<Params>("origin"), kQzRoundArgs<Params>("origin", 1)};
  static constexpr HistorySpec all[] = {{centre}, {origin}};
};

struct QzVec {
  double x = 0, y = 0, z = 0;
};

inline QzVec kv_qz_vec(const KtFloat *v) noexcept { return {v[0], v[1], v[2]}; }
inline QzVec operator-(QzVec a, QzVec b) noexcept { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline QzVec operator-(QzVec a) noexcept { return {-a.x, -a.y, -a.z}; }
inline QzVec operator+(QzVec a, QzVec b) noexcept { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline QzVec operator*(QzVec v, double k) noexcept { return {v.x * k, v.y * k, v.z * k}; }
inline double kv_qz_dot(QzVec a, QzVec b) noexcept { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline QzVec kv_qz_cross(QzVec a, QzVec b) noexcept {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Inline, as every shading point takes several of these.
inline double kv_qz_length(QzVec v) noexcept { return std::sqrt(kv_qz_dot(v, v)); }
// Divided by its length, unguarded: a zero vector gives NaNs, as written.
inline QzVec kv_qz_normalise(QzVec v) noexcept {
  const double r = 1.0 / kv_qz_length(v);
  return {v.x * r, v.y * r, v.z * r};
}
// The vector rounded to floats, as a shader stores it.
inline QzVec kv_qz_stored(QzVec v) noexcept {
  return {static_cast<KtFloat>(v.x), static_cast<KtFloat>(v.y), static_cast<KtFloat>(v.z)};
}
inline void kv_qz_store(KtFloat out[3], QzVec v) noexcept {
  out[0] = static_cast<KtFloat>(v.x), out[1] = static_cast<KtFloat>(v.y), out[2] = static_cast<KtFloat>(v.z);
}

// Uniform cells as the entries fill them.
void kv_qz_set_triple(KtData &cell, KtNat32 type, QzVec v) noexcept;
void kv_qz_set_bool(KtData &cell, bool v) noexcept;
void kv_qz_set_pointer(KtData &cell, void *p) noexcept;

// What a texture space gives a shading point.
struct QzPlacement {
  double s = 0, t = 0;
  QzVec dPds, dPdt;  // unit directions in which s and t grow
  double ds = 1, dt = 1;
};
inline void kv_qz_place(KtShaderGlobals &g, const QzPlacement &p) noexcept {
  g.s = static_cast<KtFloat>(p.s);
  g.t = static_cast<KtFloat>(p.t);
  if (g.dPds) kv_qz_store(g.dPds, p.dPds);
  if (g.dPdt) kv_qz_store(g.dPdt, p.dPdt);
  g.ds = static_cast<KtFloat>(p.ds);
  g.dt = static_cast<KtFloat>(p.dt);
}

// 1/scale, or 1000000 below the 1e-6 floor (which also keeps a zero or
// negative scale finite).
KtFloat kv_qz_scale_factor(KtFloat scale) noexcept;

// Face order of the coordinate planes: 0 +x, 1 +y, 2 +z, 3 -x, 4 -y, 5 -z.
extern const KtFloat coord_normals[6][3];
// The face of v's dominant axis; ties go to the later axis, a component of
// 0 or less to the negative face, so a zero vector gives 5 (-z).
int find_coordinate_plane(const KtFloat v[3]) noexcept;

// The projections onto the principal planes, one row per face in face
// order (the +x row projects onto the plane x = 0 seen from +x): s and t
// from the point scaled by k, unit directions, and ds = dt = D.
QzPlacement kv_qz_axis_projection(int face, QzVec P, double k, double D) noexcept;
// The face whose row a normal takes: its dominant axis (ties to the later
// axis), the negative row only for a component below 0 (not for 0 or NaN).
int kv_qz_axis_face(const KtFloat n[3]) noexcept;

#endif
