// C++ only.
/*
** The view-dependent initialisation of an irradiance cache: image points
** along a Halton prefix, 64 to a job, traced into the scene on the render
** farm's workers, each first hit (and behind mirrors and through
** transmission, to a depth budget) asking the cache, which samples and
** stores where it holds nothing valid. Included by its own files and the
** tests.
*/
#ifndef KV_IC_VIEW_INIT_H
#define KV_IC_VIEW_INIT_H

#include "ki/shader_globals.h"
#include "ki/view.h"
#include "render/farm/classes/thread_farm.h"
#include "render/irradiance/cache/irradiance_cache.h"

#pragma GCC visibility push(default)

using KvIcPointFunc = KtIrradiancePointFunc;

constexpr KtNat32 KV_IC_INIT_JOB_POINTS = 64;

class KcICInitJob : public KcThreadJob {
 public:
  KcICInitJob(KtView view, KcIrradianceCache *cache, KtNat32 first, KtNat32 count, KtInt32 depth,
              KtBoolean follow_reflection, KtBoolean follow_transmission, KvIcPointFunc function,
              void *data) noexcept;
  ~KcICInitJob() override;
  unsigned Process(KcThreadFarmer *farmer) override;
  static float Halton(KtNat32 base, KtNat32 index) noexcept;
  // From the job free list; the list's destruction releases them all.
  static void *operator new(size_t size, KtFreeList list) noexcept;
  static void operator delete(void *block, KtFreeList list) noexcept;
  static void *operator new(size_t size) noexcept { return KiAllocate(size); }
  static void operator delete(void *block) noexcept { KiDeallocate(block); }

  KtView view;
  KcIrradianceCache *cache;
  KtNat32 first_index;
  KtNat32 count;
  KtInt32 depth;
  KtBoolean follow_reflection;
  KtBoolean follow_transmission;
  KvIcPointFunc function;
  void *data;
};

class KcICInitHandler : public KcThreadOutputHandler {
 public:
  KcICInitHandler(KtNat32 total, KtNat32 *done) noexcept : total(total), done(done) {}
  ~KcICInitHandler() override { done = nullptr; }
  unsigned Process(KcThreadJob *job) override;
  unsigned InterruptCheck() override;

  KtNat32 total;
  KtNat32 *done;
};

// What the ray process writes for one image point.
struct KvIcPointRecord {
  float x, y;
  float irradiance[3];
  KtInt32 sampled;
};

KtStatus ic_init_ray_process(kv_ic_type_vars *vars, const float origin[3], const float direction[3], double near,
                             double far, float radius_scale, KtInt32 depth, KtBoolean follow_reflection,
                             KtBoolean follow_transmission, KtPoly skip, KcIrradianceCache *cache,
                             KtInt32 sample_only, KvIcPointRecord *record, KtInt32 filter, KtInt32 glossy) noexcept;

// Image points for a sub-image of that many pixels at the spacing: the
// points of a hexagonal packing, at most four a pixel. 0 for a spacing
// that is not positive (refused by the caller).
KtNat32 kv_ic_init_point_count(double pixels, float min_distance) noexcept;

// The radius scale of a look-up at the thread's shading point, and
// whether the point is evaluated for a glossy reflection.
float kv_ic_radius_scale(const KtShaderGlobals *globals, KtInt32 *glossy) noexcept;

// Every material of the scene analysed on the calling thread, before
// workers copy its memo: an analysis resets a material's shaders, which
// must not happen while other threads shade with them. Whoever registers
// a source that analyses on render threads calls this first.
KtStatus kv_ic_analyse_scene_materials() noexcept;

#pragma GCC visibility pop

#endif
