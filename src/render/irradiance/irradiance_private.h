/*
** The irradiance-cache module's private classes and its per-thread record:
** interpolators, hemisphere sampling, irradiance samples, the sphere store
** with its neighbour lists, environment sampling and material analysis.
**
** kv_ic_type_vars has one master (context 163) and one copy per render
** thread (kv_ic_vars). The copies share the three free lists and the
** reference generator, which lock; everything else a thread writes
** (neighbours, analyses, generator, scratch, controls) is its own. Samples
** are written by one thread before they are stored and only read after.
** The kernel tests include this header. C++ only.
*/
#ifndef KV_IC_IRRADIANCE_PRIVATE_H
#define KV_IC_IRRADIANCE_PRIVATE_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "ki/containers.h"
#include "ki/free_list.h"
#include "ki/handles.h"
#include "ki/irradiance.h"
#include "ki/random.h"
#include "ki/shading_environment.h"
#include "ki/status.h"
#include "ki/thread.h"
#include "ki/types.h"

// Everything declared here is visible outside the library: the kernel
// tests link these classes directly.
#pragma GCC visibility push(default)

// Vector helpers of the kernels; unit lengths take the reciprocal in double.
inline float kv_ic_dot(const float a[3], const float b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void kv_ic_cross(const float a[3], const float b[3], float out[3]) noexcept {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
inline void kv_ic_unit(const float v[3], float out[3]) noexcept {
  const double inv = 1.0 / __builtin_sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(v[k] * inv);
}

// Holds a mutex and adds the time spent waiting for it to a counter (a
// benchmark's figure); an uncontended lock costs no clock read.
class KvIcTimedGuard {
 public:
  KvIcTimedGuard(std::mutex &m, std::atomic<uint64_t> &waited) noexcept : m_(m) {
    if (m_.try_lock()) return;
    const auto t0 = std::chrono::steady_clock::now();
    m_.lock();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
    waited.fetch_add(uint64_t(ns.count()), std::memory_order_relaxed);
  }
  ~KvIcTimedGuard() { m_.unlock(); }
  KvIcTimedGuard(const KvIcTimedGuard &) = delete;
  KvIcTimedGuard &operator=(const KvIcTimedGuard &) = delete;

 private:
  std::mutex &m_;
};

// Diagnostics of module 163.
constexpr KtInt32 KV_IC_MSG_COLOUR_HANDLER = 106;

// ---- interpolators ----

class KcInterpolateBase {
 public:
  virtual ~KcInterpolateBase() = default;
  virtual void SetupCurve(float flatness) = 0;
  virtual double LookUp(double x) const = 0;
  static void *operator new(size_t size) noexcept;
  static void operator delete(void *block) noexcept;
};

class KcInterpolateLinear : public KcInterpolateBase {
 public:
  void SetupCurve(float) override {}
  double LookUp(double x) const override { return x; }
};

class KcInterpolateFlat : public KcInterpolateBase {
 public:
  void SetupCurve(float flatness) override;
  double LookUp(double x) const override;
  double A = 0, B = 0, C = 0, t = 1, s = 1;
};

class KcInterpolateSteep : public KcInterpolateFlat {
 public:
  void SetupCurve(float flatness) override;
  double LookUp(double x) const override;
};

class KcInterpolator final {
 public:
  KcInterpolator();
  explicit KcInterpolator(float flatness);
  ~KcInterpolator();
  KcInterpolator(const KcInterpolator &) = delete;
  KcInterpolator &operator=(const KcInterpolator &) = delete;
  virtual void SetCurveFlatness(float flatness);
  virtual float LookUp(float x) const;
  void SetOutRange(float low, float high);
  void SetInRange(float r);

  KcInterpolateBase *curve = nullptr;
  float low = 0, high = 1, in_range = 1;
  double inverse = 1;
};

// ---- per-thread record ----

class KcIrradianceSample;

struct KcNeighbours {
  KcIrradianceSample **items = nullptr;
  KtNat32 capacity = 0;
  KtInt32 last = -1;
  KtInt32 cursor = -1;

  KtStatus Initialise(unsigned n) noexcept;
  KtStatus DynamicArrayRealloc(unsigned extra) noexcept;
  KtStatus AddSample(KcIrradianceSample *sample) noexcept;
  KcIrradianceSample *NextSample() noexcept;
  void Release() noexcept;  // frees the array: empty again
};

struct _KtMaterial;
typedef struct _KtMaterial *KtMaterial;

// Diffuse (4), mirror (2) and transmission (1) of a material, memoised.
class KcDiffuseAnalysis {
 public:
  KtStatus Analyse(KtMaterial material, int *diffuse, int *mirror, int *transmission) noexcept;
  KtStatus TrueAnalyse(KtMaterial material, int *diffuse, int *mirror, int *transmission) const noexcept;
  KtNat32 Store(KtMaterial material, const int *diffuse, const int *mirror, const int *transmission) noexcept;
  // Takes over what another thread's memo holds (its lock held by the caller).
  void CopyFrom(const KcDiffuseAnalysis &from) noexcept;
  KtNat32 Initialise() noexcept;
  void Release() noexcept;

  KtHashTable table = nullptr;
  KtNat32 usable = 0;
  std::mutex *shaders = nullptr;  // shared by every thread's memo: a true analysis resets the material's shaders
};

// The scatter (slot 20) and spread (slot 23) entries of a material's
// reflectance shader, memoised.
class KcSpecularAnalysis {
 public:
  KtStatus Analyse(KtMaterial material, KtFunc &scatter, KtFunc &spread, void *&data) noexcept;
  KtStatus TrueAnalyse(KtMaterial material, KtFunc &scatter, KtFunc &spread, void *&data) const noexcept;
  KtNat32 Store(KtMaterial material, KtFunc &scatter, KtFunc &spread, void *&data) noexcept;
  KtNat32 Initialise() noexcept;
  void Release() noexcept;

  KtHashTable table = nullptr;
  KtNat32 usable = 0;
  std::mutex *shaders = nullptr;  // as the diffuse analysis's
};

using KvIcCheckFunc = KtStatus (*)();  // the driver's check-interrupt operation
using KvIcSolutionFunc = struct _pref *(*)() noexcept;  // KiRadiosityGetSolution

constexpr KtNat32 KV_IC_SCRATCH_SIZE = 256;

struct kv_ic_type_vars {
  KvIcCheckFunc interrupt_check;
  KtStatus *status_word;
  KtFreeList voxels;
  KtFreeList samples;
  KtFreeList bump_samples;
  KcNeighbours neighbours;
  KcDiffuseAnalysis analysis;
  KtRandomGenerator random;
  KtFreeList references;
  void *scratch_contents;
  void *scratch;
  KtNat32 scratch_size;
  KtNat32 cache_initialising;
  KtNat32 bindings_registered;
  KvIcSolutionFunc radiosity_solution;
  KtBoolean default_colour;
  KtNat32 initialisation_running;
  KtNat32 interrupt_interval;
  KtBoolean continue_after_interrupt;
  KcSpecularAnalysis specular;  // per thread: no thread writes another's table
  std::mutex *analysis_lock;    // shared: serialises the true analyses of shared materials
  KtMaterial feed_material;     // the irradiance source's memo: the material analysed last
  int feed_diffuse;             // and its answer
  const struct KtICPointCallback *point_callback;  // the running initialisation's, set by native code only
};

// The calling thread's record; null while the module is down.
kv_ic_type_vars *kv_ic_vars() noexcept;
KtStatus kv_ic_update_vars() noexcept;
bool kv_ic_cache_wanted() noexcept;
bool kv_ic_sFG_wanted() noexcept;
bool kv_ic_is_rendering() noexcept;
// The occlusion handler a final-gather interface publishes in its
// "interface data" argument, when the components ask for occlusion (0x80).
struct aoColourHandler;
aoColourHandler *kv_ic_AO_initialise(KtShader shader, KtNat32 components) noexcept;
KtStatus kv_ic_analyse_material(kv_ic_type_vars *vars, KtMaterial material, int *diffuse, int *transmission,
                                int *mirror) noexcept;

// ---- progress and interrupt counter ----

struct KtICProgressCounter {
  KtNat32 process, total, done, since_check, since_report, check_interval, report_interval;
  KvIcCheckFunc check;
  KtNat32 report_base, report_offset, check_base, check_offset;
  KtStatus *status_word;
  KtNat32 scale;  // kept from begin for the intervals after the first
};
KtStatus kv_ic_pint_process_begin(KtICProgressCounter *counter, KtNat32 process, KtNat32 scale,
                                  KtNat32 total) noexcept;
KtStatus kv_ic_pint_notify(KtICProgressCounter *counter, KtNat32 steps, KtStatus status) noexcept;
KtStatus kv_ic_pint_process_end(KtICProgressCounter *counter) noexcept;

// ---- debug point store ----

struct KtICDebugPoint {
  float x, y;
};
// Counted: the light source's data record holds one reference and each
// "debug final gather" post-process that draws the lists holds one, so a
// store freed by its owner stays readable until the drawing lets go.
struct KtICDebugStore {
  KtLock lock;
  _gref *init_points;
  _gref *render_points;
  KtNat32 references;  // atomic
};
KtICDebugStore *kv_ic_debug_store_create() noexcept;  // one reference, the caller's
KtICDebugStore *kv_ic_debug_store_retain(KtICDebugStore *store) noexcept;
// Lets go of one reference; the last frees the store and its lists.
KtStatus kv_ic_debug_store_destroy(KtICDebugStore *store) noexcept;
KtStatus kv_ic_debug_store_add_point(KtICDebugStore *store, float x, float y, int list) noexcept;
KtStatus kv_ic_debug_store_point_callback(float x, float y, void *values, int sampled, void *store) noexcept;

// ---- hemisphere sampling ----

class KcHemisphereSampling;
using KvIcSampleFunc = KtIrradianceSampleFunc;

struct KvIcRecord {
  float radiance[3];
  float distance;
  KtNat32 cast;
};

// Where a hemisphere's jitter comes from: the calling thread's generator,
// or a key (a point's, say), each ray's two draws then the key's at the
// ray's index, whichever thread draws them and whatever it drew before.
struct KvIcDraws {
  KvIcDraws(KtRandomGenerator generator) noexcept : random(generator) {}  // NOLINT: a generator is a source
  static KvIcDraws Keyed(uint64_t key) noexcept {
    KvIcDraws d(nullptr);
    d.keyed = true, d.key = key;
    return d;
  }
  KtRandomGenerator random;
  bool keyed = false;
  uint64_t key = 0;
};

class KcHemisphereSampling {
 public:
  explicit KcHemisphereSampling(unsigned count) noexcept;
  ~KcHemisphereSampling();
  KcHemisphereSampling(const KcHemisphereSampling &) = delete;
  KcHemisphereSampling &operator=(const KcHemisphereSampling &) = delete;

  KtStatus SetSampleCount(unsigned count) noexcept;
  void GetSamplingResolution(unsigned &m, unsigned &n, unsigned &count) const noexcept;
  int GetIndex(int azimuth, int polar) const noexcept { return azimuth * int(M) + polar; }
  void SetNormal(const float n[3]) noexcept;
  void GetNormal(float n[3]) const noexcept;
  void SetPosition(const float p[3]) noexcept;
  void GetPosition(float p[3]) const noexcept;
  void GenerateCoordinateSet(const float normal[3]) noexcept;
  KtStatus OffsetLookupTables() noexcept;
  KtStatus Populate(const KvIcDraws &draws, const float position[3], const float facing[3],
                    const float frame_normal[3], void *user, void *shader, KvIcSampleFunc sample) noexcept;
  KtStatus PostProcess(float irradiance[3], float &distance) const noexcept;
  KtStatus PostProcess(float irradiance[3], float &distance, float rotational[3][3]) const noexcept;
  KtStatus PostProcess(float irradiance[3], float &distance, float translational[3][3],
                       float rotational[3][3]) const noexcept;

  KtNat32 requested = 0, M = 0, N = 0;
  double polar_width = 1e20, azimuth_width = 1e20;
  float *cos_table = nullptr, *sin_table = nullptr;
  KtNat32 flags = 0;
  float B[3] = {}, Nh[3] = {}, T[3] = {};
  float normal[3] = {}, position[3] = {};
  float max_distance = 0;
  KvIcRecord *records = nullptr;

 private:
  void Clear() noexcept;
  void Rotational(float rotational[3][3]) const noexcept;
};

// ---- samples ----

class KcPointObject {
 public:
  virtual ~KcPointObject() = default;
  // The deleting destructor: heap objects here, free-list blocks for samples.
  virtual void Destroy() noexcept { delete this; }
  float SqDistance(const float p[3]) const noexcept;
  bool Near(const float p[3], float r, float *out) const noexcept;
  float position[3] = {};
};

class KcSphereObject : public KcPointObject {
 public:
  bool Contains(const float p[3], float s) const noexcept;
  float radius = 0;
};

inline float KcPointObject::SqDistance(const float p[3]) const noexcept {
  const float dx = p[0] - position[0], dy = p[1] - position[1], dz = p[2] - position[2];
  return dx * dx + dy * dy + dz * dz;
}

// Whether p lies within sqrt(s) x radius (the store passes a scale squared).
inline bool KcSphereObject::Contains(const float p[3], float s) const noexcept {
  return radius * radius * s >= SqDistance(p);
}

using KvIcExportFunc = KtIrradianceExportFunc;

// The query record Valid reads: the query normal, two floats it skips and
// the normal threshold.
struct KvIcQuery {
  float normal[3];
  float max_error, inverse_error;
  float threshold;
};

class KcIrradianceSample : public KcSphereObject {
 public:
  virtual KtStatus Populate(const KcHemisphereSampling *h, float max_distance) noexcept;
  virtual float CalculateWeight(const float p[3], const float n[3], float, float threshold, float scale,
                                int &exact) const noexcept;
  virtual KtStatus Export(KvIcExportFunc callback, void *user) const noexcept;
  virtual void CalculateIrradiance(const float p[3], const float n[3], float out[3]) const noexcept;
  void Destroy() noexcept override;  // back to the sample free list

  KcIrradianceSample *SplatSize(float r) noexcept { radius = r; return this; }
  KcIrradianceSample *PlaneTolerance(float min_radius, float infinity) noexcept;
  KcIrradianceSample *PlaneTolerance(float t) noexcept;
  void SetIrradiance(const float e[3]) noexcept;
  void SetHarmonicMeanDistance(float d, float) noexcept { harmonic = d; }
  void SetNormal(const float n[3]) noexcept;
  void GetIrradiance(float e[3]) const noexcept;
  void GetNormal(float n[3]) const noexcept;
  void GetHarmonicMeanDistance(float &d) const noexcept { d = harmonic; }
  float WardWeight(const float p[3], const float n[3], int &exact) const noexcept;
  static bool Valid(const float p[3], void *query, void *sample) noexcept;

  float irradiance[3] = {};
  float normal[3] = {};
  float harmonic = 0;
  float tolerance = 0;
};

class KcIrradianceBumpMapSample : public KcIrradianceSample {
 public:
  KtStatus Populate(const KcHemisphereSampling *h, float max_distance) noexcept override;
  KtStatus Export(KvIcExportFunc callback, void *user) const noexcept override;
  void CalculateIrradiance(const float p[3], const float n[3], float out[3]) const noexcept override;
  void Destroy() noexcept override;
  void SetRotationalGradient(unsigned channel, const float g[3]) noexcept;
  void GetRotationalGradient(unsigned channel, float g[3]) const noexcept;

  float gradient[3][3] = {};
};

// A new sample of the kind from the thread's free lists; null without memory.
KcIrradianceSample *kv_ic_sample_create(kv_ic_type_vars *vars, bool bump) noexcept;

// ---- sphere store ----

using KvIcAcceptFunc = int (*)(const float p[3], void *query, void *sphere);

// A look-up index over the spheres a voxel holds itself (sphere_store.cpp):
// only for voxels that hold many, which spheres across their centre planes
// make of the upper voxels. The list stays what the voxel holds; the index
// only says where to look, and a voxel without one scans its list.
struct KvIcVoxelIndex;

struct KcSphereVoxel {
  KcSphereVoxel *children[8];
  KtNat32 split;
  KtNat32 axes[3];
  KtNat32 axis_count;
  float bounds[6];
  float centre[3];
  _gref *spheres;
  KtNat32 count;
  KvIcVoxelIndex *index;  // null: scan the list
  KtNat32 index_at;       // the count at which an index is (re)built

  void Construct(const float b[6]) noexcept;
  void Destroy(kv_ic_type_vars *vars) noexcept;
  KtStatus CreateChildVoxels(float min_extent) noexcept;
  KtStatus ClassifyPoint(const float p[3], unsigned &index) const noexcept;
  void CalculateChildBounds(unsigned index, float out[6]) const noexcept;
  bool SphereFitsVoxel(unsigned index, const KcSphereObject *sphere) const noexcept;
  KtStatus AddSphere(kv_ic_type_vars *vars, KcSphereObject *sphere, float min_extent) noexcept;
  bool Place(kv_ic_type_vars *vars, _gref *node, float min_extent) noexcept;  // false: an index was refused memory
  KtStatus LookUp(const float p[3], KvIcAcceptFunc accept, void *query, float s, KcNeighbours *out) const noexcept;
  void Flatten(kv_ic_type_vars *vars, _gref **out) noexcept;
  static void DestroyContentsFunc(void *item);

 private:
  bool Hold(_gref *node) noexcept;  // appends node to the list and the index; false as Place
  bool Unhold(const float p[3], _gref *node) noexcept;  // takes node back from the voxel on p's path holding it
  void DropIndex() noexcept;
};

// A voxel never divides below the root's largest extent over this: the
// tree stays finite however many spheres coincide.
constexpr float KV_IC_VOXEL_DEPTH_LIMIT = 1048576.0f;  // 2^20

// The sphere store's read-write lock. Its sections last a microsecond or
// two (a look-up's path, an insert), far less than a thread that sleeps on
// a futex takes to wake on a busy machine, so waiters spin and then yield
// instead of sleeping; a waiting writer holds new readers off, so inserts
// are not starved by look-ups. Readers exclude writers as any read-write
// lock does, so what a look-up finds is unchanged.
class KvIcStoreLock {
 public:
  void LockShared() noexcept;
  void UnlockShared() noexcept { word_.fetch_sub(1, std::memory_order_release); }
  void Lock() noexcept;
  void Unlock() noexcept { word_.fetch_and(~kWriter, std::memory_order_release); }

 private:
  static constexpr uint32_t kWriter = 0x80000000u, kWaiting = 0x40000000u;  // below them: readers
  std::atomic<uint32_t> word_{0};
};

class KcSphereStore {
 public:
  explicit KcSphereStore(float margin) noexcept;
  ~KcSphereStore();
  KcSphereStore(const KcSphereStore &) = delete;
  KcSphereStore &operator=(const KcSphereStore &) = delete;

  KtStatus AddSphere(kv_ic_type_vars *vars, KcSphereObject *sphere) noexcept;
  KtStatus LookUp(kv_ic_type_vars *vars, const float p[3], KvIcAcceptFunc accept, void *query, float s,
                  KcNeighbours *out, int lock) noexcept;
  KtStatus Flatten(kv_ic_type_vars *vars, _gref **out) noexcept;

  float bounds[6] = {};
  KcSphereVoxel *root = nullptr;
  KvIcStoreLock lock;
  KtNat32 count = 0;
  float min_extent = 0;
  std::atomic<uint64_t> *write_waited = nullptr;  // the owner's counter of waits for the write lock
};

// ---- environment sampling ----

class KcEnvironmentSampling {
 public:
  KcEnvironmentSampling() noexcept = default;
  void SetupCoordinateSystem(const float n[3], const float r[3]) noexcept;
  void Sample(const float p[3], const float direction[3], KtEnvironment environment, const float *default_colour,
              float spread, float out[3]) const noexcept;
  KtStatus Gather(const float p[3], const float n[3], const float r[3], KtEnvironment environment,
                  const float *default_colour) noexcept;

  float F[3] = {}, T[3] = {}, N[3] = {};
  float matrix[3][3] = {};
  float reference[3] = {};
  float result[3] = {};
  float normalisation = 0.09239978f;  // pi / 34
  float spread = 0.03695992f;         // pi / 85
  KtInt32 polar_count = 5, azimuth_count = 17, direction_count = 85;
};

struct KvIcDirection {
  float direction[3];
  float weight;
  float footprint;
};
// The 85 fixed directions, azimuth-major (entry 5k + j).
const KvIcDirection *kv_ic_environment_directions() noexcept;

// The auxiliary axis of a frame around unit n: the axis of n's smallest
// absolute component (ties go to the later choice).
void kv_ic_auxiliary_axis(const float n[3], float out[3]) noexcept;

#pragma GCC visibility pop

#endif
