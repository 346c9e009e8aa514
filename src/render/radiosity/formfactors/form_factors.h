// C++ only.
/*
** How much light a shooting step's sources deliver to one receiving point:
** the sixteen sampling levels (made at module start, only indexed after),
** the disk approximation of a point-to-patch form factor, the sampled
** estimate with a visibility ray per sample, the exact polygon-to-point
** form factor with sampled visibility, and lights through the lighting
** module. Visibility rays go through the ray-trace core of the calling
** thread. Module thread only; included by the module's own files.
*/
#ifndef KV_RP_FORM_FACTORS_H
#define KV_RP_FORM_FACTORS_H

#include "ki/radiosity_ids.h"
#include "ki/types.h"
#include "render/radiosity/sources/sources.h"

constexpr KtNat32 KV_RP_SAMPLING_LEVELS = 16;

// One level: barycentric triples (u, v, w), u + v + w = 1.
struct KtRadiositySamplingLevel {
  KtFloat (*uvw)[3];
  KtNat32 count;
};

// One receiving point, built on the stack by the solver.
struct KtRadiosityReceiver {
  KtNat32 receives_shadows;
  const KtFloat *point;
  KtFloat normal[3];
  KtFloat plane_offset;
  KtPrim primitive;
};

// A patch as the form factors see it: corner positions, plane and area.
struct KtRadiosityShooter {
  KtFloat corner[3][3];
  KtFloat normal[3];
  KtFloat offset;
  KtFloat area;
};

// Status of a visibility ray or check that met the interrupt (not an
// error): the interrupt bit itself.
constexpr KtStatus KV_RP_INTERRUPTED = KI_STATUS_RADIOSITY_INTERRUPTED;
// An evaluation that ended on an unknown kind or method.
constexpr KtStatus KV_RP_STOPPED = 0x100;

// Sampling levels: the patterns, the table's life cycle.
extern "C" KI_API KtStatus rp_pascal_samples(KtNat32 n, KtRadiositySamplingLevel *level) noexcept;
extern "C" KI_API KtStatus rp_squares_samples(KtNat32 m, KtRadiositySamplingLevel *level) noexcept;
KtStatus kv_rp_init_sampling(KtRadiositySamplingLevel (&levels)[KV_RP_SAMPLING_LEVELS]) noexcept;
void kv_rp_term_sampling(KtRadiositySamplingLevel (&levels)[KV_RP_SAMPLING_LEVELS]) noexcept;

// The disk form factor of a sample: 1 with *dir, *dist and *ff when the
// sample lies in front of the receiver, else 0.
extern "C" KI_API KtNat32 rp_disk_delta_FF(const KtFloat p[3], const KtFloat n[3], const KtFloat s[3], KtDouble area,
                                           const KtFloat ns[3], KtFloat dir[3], KtFloat *dist, KtFloat *ff) noexcept;
// The exact form factor from the receiver to the part of the patch in front
// of its plane (no visibility, not signed): 0x40000002 when none is left.
extern "C" KI_API KtStatus rp_exact_FF(const KtRadiosityShooter *patch, const KtRadiosityReceiver *r,
                                       KtFloat *ff) noexcept;
// A patch source's shooter record from its corner vertices (the offset cache filled).
extern "C" KI_API bool kv_rp_shooter_of(const KtRadiosityPatch *patch, KtRadiosityShooter *out) noexcept;
// The sampled estimate at a level: colour x area x the mean disk form
// factor of the visible samples.
extern "C" KI_API KtStatus rp_WEH_irradiance(const KtRadiositySource *source, const KtRadiosityReceiver *r,
                                             KtNat32 level, KtFloat out[3], KtNat32 *received) noexcept;
// The rgb sum of every source of the chain at the receiver.
extern "C" KI_API KtStatus rp_irradiance(const KtRadiositySource *chain, const KtRadiosityReceiver *r, KtFloat out[3],
                                         KtNat32 *received) noexcept;

#endif
