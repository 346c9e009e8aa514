// C++ only.
/*
** The implicit-geometry module's private state: the context record (class
** handles and free lists in the module's order, the archive call-backs),
** the one record layout every class uses, the diagnostics and the steps
** the frame runs. Included by the files of src/geometry/analytic/.
**
** The main thread's context is made at initialise and registered as
** context 19; render threads get copies that share the classes and free
** lists, so a record made on one thread may be dropped on another. The
** reference count is the only field written after a record is made, and
** it is changed atomically.
*/
#ifndef KV_IM_ANALYTIC_PRIVATE_H
#define KV_IM_ANALYTIC_PRIVATE_H

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "ki/analytic.h"
#include "ki/kva.h"
#include "ki/kva_calls.h"
#include "ki/kva_module.h"
#include "ki/free_list.h"
#include "ki/status.h"

// Diagnostics of module 19.
constexpr KtInt32 kKvImMsgSurf = 395;      // name, address, type, flags, count
constexpr KtInt32 kKvImMsgVector = 396;    // label, three doubles
constexpr KtInt32 kKvImMsgOne = 397;       // one parameter
constexpr KtInt32 kKvImMsgCone = 398;      // cos and sin of the semi-angle
constexpr KtInt32 kKvImMsgTwo = 399;       // minor and major radius
constexpr KtInt32 kKvImMsgDisk = 400;      // inner and outer radius
constexpr KtInt32 kKvImMsgParab = 401;     // a
constexpr KtInt32 kKvImMsgCurve = 787;     // name, address, curve type, count
constexpr KtInt32 kKvImMsgCurveVector = 788;  // label, two doubles

// Below this a length or a coordinate is zero.
constexpr KtDouble kKvImZero = 1e-10;

// How far from unit and orthogonal a frame (and the cone's cosine and
// sine) read from a file may be: XML files of earlier writers keep six
// decimals.
constexpr KtDouble kKvImReadTolerance = 1e-5;

// The analytic tolerances: x is zero when |x| < 1e-10; a and b are equal
// when they differ by less than (1 + |a| + |b|)·1e-10. NaN is neither.
inline bool kv_im_zero(KtDouble x) noexcept { return std::fabs(x) < kKvImZero; }
inline bool kv_im_equal(KtDouble a, KtDouble b) noexcept {
  return std::fabs(a - b) < (1 + std::fabs(a) + std::fabs(b)) * kKvImZero;
}

// An axis-aligned box grown in doubles and stored as floats rounded
// outwards, so it holds every double point it was given.
struct KvImBox {
  KtDouble lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  void add(const KtDouble p[3]) noexcept {
    for (int i = 0; i < 3; ++i) lo[i] = std::fmin(lo[i], p[i]), hi[i] = std::fmax(hi[i], p[i]);
  }
  // The circle of centre c, unit normal n and radius r: c_i ± r·√(1 − n_i²).
  void add_circle(const KtDouble c[3], const KtDouble n[3], KtDouble r) noexcept {
    for (int i = 0; i < 3; ++i) {
      const KtDouble reach = r * std::sqrt(std::fmax(0.0, 1.0 - n[i] * n[i]));
      lo[i] = std::fmin(lo[i], c[i] - reach), hi[i] = std::fmax(hi[i], c[i] + reach);
    }
  }
  // Every point of the box moved along d as well.
  void sweep(const KtDouble d[3]) noexcept {
    for (int i = 0; i < 3; ++i) lo[i] = std::fmin(lo[i], lo[i] + d[i]), hi[i] = std::fmax(hi[i], hi[i] + d[i]);
  }
  void store(KtFloat out[6]) const noexcept {
    for (int i = 0; i < 3; ++i) {
      KtFloat l = KtFloat(lo[i]), h = KtFloat(hi[i]);
      if (KtDouble(l) > lo[i]) l = std::nextafter(l, -FLT_MAX);
      if (KtDouble(h) < hi[i]) h = std::nextafter(h, FLT_MAX);
      out[2 * i] = l;
      out[2 * i + 1] = h;
    }
  }
};

// Every class's record: the common part and up to three parameters (the
// helix has the most), so one layout serves all free lists.
struct KvImRecord {
  KtImpSurf surf;
  KtDouble param[3];
};
static_assert(offsetof(KvImRecord, surf) == 0, "the common part first");

inline KvImRecord *kv_im_record(KtImpSurf *s) noexcept { return reinterpret_cast<KvImRecord *>(s); }
inline std::atomic_ref<KtNat32> kv_im_count(KtNat32 &count) noexcept { return std::atomic_ref<KtNat32>(count); }

// Class slots of the context, in its field order.
enum KvImKind : int { kImCone, kImCylinder, kImDisk, kImEllipse, kImHelix, kImParaboloid, kImSphere, kImTorus, kImKinds };

struct KvImClassPair {
  KtFreeList list;
  void *handle;  // a KtSurfaceClass, or the ellipse's KtSurfaceCurveClass
};

// The archive module's functions the elements use; all null while the
// archive module is down.
using KvImArchive = KvKvaElementCalls;

struct KtImpVars {
  KvImClassPair classes[kImKinds];
  KtNat32 archive_declared;
  KvImArchive archive;  // fetched from the archive module once it is up
  KtNat32 stubs_registered;
};

// The class slot a surface class handle fills; kImKinds for any other
// class (its data is then not a KtImpSurf).
KvImKind kv_im_kind_of(const void *surface_class) noexcept;
// A surface class of the context; null before initialise.
KtSurfaceClass *kv_im_class(KvImKind kind) noexcept;
// A copy of the record with one holder, or null; the original keeps its holders.
KtImpSurf *kv_im_clone(KvImKind kind, const KtImpSurf *record) noexcept;
// Drops one holder; the last returns the record to its free list.
KtStatus kv_im_release(KvImKind kind, KtImpSurf *record) noexcept;

// Record blocks of a class's free list: a zeroed record, or null; and back.
KvImRecord *kv_im_take(KvImKind kind) noexcept;
void kv_im_give_back(KvImKind kind, KvImRecord *record) noexcept;
// The number of parameters of a class.
int kv_im_param_count(KvImKind kind) noexcept;
// A record a reader may hand on: a sound frame, a type the class may
// carry and parameters that make its surface.
bool kv_im_record_sound(KvImKind kind, const KvImRecord &record) noexcept;
// The archive elements, declared once the archive module is up; statuses ORed.
KtStatus kv_im_declare_archive_elements() noexcept;

// The calling thread's context; null before initialise.
KtImpVars *kv_im_context() noexcept;
KtStatus KvInitialiseKiimpVars() noexcept;
KtStatus KvTerminateKiimpVars() noexcept;
KtStatus KvPurgeKiimpVars() noexcept;
KtStatus KvUpdateKiimpVars() noexcept;

// The common part's frame from a direction; 1, or 0 when d is along the axis.
KtInt32 set_u_axis(KtImpSurf *record, const KtDouble d[3]) noexcept;
// A frame a reader may take: finite, unit and orthogonal axes within 1e-6, a known type.
bool kv_im_frame_sound(const KtImpSurf &record) noexcept;
// Completes a record read from a file: w = u × v, one holder.
void kv_im_rebuild_w(KtImpSurf &record) noexcept;

// Class components, in the module's steps.
KtStatus KvInitialiseCones() noexcept;
KtStatus KvInitialiseCylinders() noexcept;
KtStatus KvInitialiseDisks() noexcept;
KtStatus KvInitialiseHelii() noexcept;
KtStatus KvInitialiseParaboloids() noexcept;
KtStatus KvInitialiseSpheres() noexcept;
KtStatus KvInitialiseTorii() noexcept;
KtStatus KvInitialiseEllipses() noexcept;
KtStatus KvTerminateCones() noexcept;
KtStatus KvTerminateCylinders() noexcept;
KtStatus KvTerminateDisks() noexcept;
KtStatus KvTerminateHelii() noexcept;
KtStatus KvTerminateParaboloids() noexcept;
KtStatus KvTerminateSpheres() noexcept;
KtStatus KvTerminateTorii() noexcept;
KtStatus KvTerminateEllipses() noexcept;
KtStatus KvPurgeCones() noexcept;
KtStatus KvPurgeCylinders() noexcept;
KtStatus KvPurgeDisks() noexcept;
KtStatus KvPurgeHelii() noexcept;
KtStatus KvPurgeParaboloids() noexcept;
KtStatus KvPurgeSpheres() noexcept;
KtStatus KvPurgeTorii() noexcept;
KtStatus KvPurgeEllipses() noexcept;

#endif
