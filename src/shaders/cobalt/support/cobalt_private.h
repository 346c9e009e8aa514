// C++ only.
/*
** Private state of the Cobalt library support module (76): its context
** record, the sampling records its free lists hold, the lock guard and the
** diagnostics of its emission sets and final-gather interface.
**
** The context record has two halves. The per-thread half (KtCobaltContext)
** is trivially copyable: each render thread gets a byte copy with its own
** random generator, per-thread data and importance-sampling controls.
** Everything the threads share (locks, free lists, the final-gather
** registry, the bound flag) is one KtCobaltShared record that initialise
** makes and terminate frees; copies point at it and never free it. No
** scratch buffer lives in either half: the photometric reader's arrays and
** the per-pixel luminance arrays are local to the calls that use them.
**
** Included by the files of src/shaders/cobalt/ and by its tests.
*/
#ifndef KV_CO_COBALT_PRIVATE_H
#define KV_CO_COBALT_PRIVATE_H

#include <map>
#include <type_traits>

#include "ki/api.h"
#include "ki/cobalt_importance.h"
#include "ki/emission_set.h"
#include "ki/free_list.h"
#include "ki/random.h"
#include "ki/status.h"
#include "ki/thread.h"
#include "shaders/cobalt/support/render_share.h"

constexpr KtInt32 KV_CO_DIAG_LIGHT_SETUP = 106;  // warning: a light could not be set up (its text says which)
constexpr KtInt32 KV_CO_DIAG_FEW_VERTICAL = 1176;
// A "metallic shader" the multilayer paint refuses: what it is, the
// argument, the paint (its text pinned as it stands, letters included).
constexpr KtInt32 KV_CO_DIAG_BAD_METALLIC = 1148;
// The draft angle evaluation's bad arguments, reported under the shading
// module's number: pull direction too short, draft or tolerance outside 0
// to 90, their sum above 90.
constexpr KtInt32 KV_CO_DIAG_SHORT_PULL = 982;
constexpr KtInt32 KV_CO_DIAG_BAD_DRAFT = 983;
constexpr KtInt32 KV_CO_DIAG_BAD_TOLERANCE = 984;
constexpr KtInt32 KV_CO_DIAG_DRAFT_TOO_WIDE = 985;
constexpr KtInt32 KV_CO_DIAG_ONE_PLANE = 1013;
constexpr KtInt32 KV_CO_DIAG_BAD_ANGLES = 1014;
constexpr KtInt32 KV_CO_DIAG_RESAMPLE_FAILED = 1017;
constexpr KtInt32 KV_CO_DIAG_IMPLICIT_RESAMPLE = 1015;
constexpr KtInt32 KV_CO_DIAG_IMPLICIT_RESAMPLED = 1016;
constexpr KtInt32 KV_CO_DIAG_BAD_CALL_BACK_KIND = 1273;
constexpr KtInt32 KV_CO_DIAG_UNKNOWN_CLASS = 1274;
constexpr KtInt32 KV_CO_DIAG_ARGUMENT_FAILED = 1275;
constexpr KtInt32 KV_CO_DIAG_ZERO_DIRECTION = 1276;
constexpr KtStatus KV_CO_ERROR = KI_SEVERITY_ERROR;
constexpr KtStatus KV_CO_ERROR_FAILED = KI_SEVERITY_ERROR | KI_STATUS_FAIL;  // a list slot already in use

// Bounds of a measured grid, checked before anything is allocated: no
// photometric file holds more, and a step of 0.0001 degrees would ask for
// millions of samples (and overflow 32-bit counts).
constexpr KtNat32 KV_CO_MAX_ANGLES = 10000;
constexpr uint64_t KV_CO_MAX_VALUES = 4u << 20;
constexpr double KV_CO_MIN_STEP = 0.1;  // degrees

// ---- emission-set resampling, look-up and integral ----

// The smallest spacing of the list, counting 0 to the first angle and the
// last angle to range; -1 for null or an empty list.
KI_API KtFloat kv_co_conv_get_step(const KtFloat *angles, KtNat32 count, KtFloat range) noexcept;
// Resamples the set onto equal intervals in type C coordinates and stores
// the steps (radians); the lists are untouched on failure.
KI_API KtStatus kv_co_conv_convert_to_equal_intervals(KtEmissionSet set) noexcept;
// The intensity of a resampled set at (horizontal, vertical) radians; 0 for null.
KI_API KtFloat kv_co_conv_get_light_intensity(KtEmissionSet set, KtFloat phi, KtFloat gamma) noexcept;
// The integral of a resampled set over the sphere; *peak (may be null) its largest value.
KI_API KtFloat kv_co_maths_spherical_integrate(KtEmissionSet set, KtFloat *peak) noexcept;

// ---- goniometric lights and photometric files ----

struct _KtGonioLight;
// The light's axis and equator planes from its location, aim point,
// equator zero point and rotation.
KI_API KtStatus kv_co_maths_calc_equator_planes(struct _KtGonioLight *light) noexcept;
// The angles (radians) of a point seen along direction (point to light);
// with use_origin the planes pass through origin. KV_CO_ERROR_FAILED for a
// direction shorter than 1e-6.
KI_API KtStatus kv_co_maths_angles_from_direction(const struct _KtGonioLight *light, const KtFloat direction[3],
                                                  const KtFloat *origin, const KtFloat point[3], KtDouble *phi,
                                                  KtDouble *gamma, KtInt32 use_origin) noexcept;
KI_API KtStatus kv_co_maths_angles_from_points(const struct _KtGonioLight *light, const KtFloat point[3],
                                               KtDouble *phi, KtDouble *gamma) noexcept;
// The intensity scale and power by the light's units; uniform when failed.
KI_API KtStatus kv_co_gonio_normalise(struct _KtGonioLight *light, const KtFloat colour[3], const KtFloat *peak,
                                      const KtFloat *integral, KtStatus failed) noexcept;
// Reads a photometric file: with a light (mode 0) the light's file, its set
// becoming the light's emission data; else (mode 1) the named file into *set.
// *type: the file type detected, 5 when none.
KI_API KtStatus kv_co_conv_parse_gonio_file(struct _KtGonioLight *light, const char *file_name, KtEmissionSet *set,
                                            KtInt32 mode, KtInt32 *type) noexcept;

// ---- the records the sampling free lists hold ----

typedef struct _KtLightSample KtLightSample;
struct KtAreaPolygon;

// A corner sample of an area light's patch.
struct KtAreaVertexSample {
  void *primitive;
  void *vertex;
  KtFloat *position;  // vertex property 1025 inside the vertex record
  KtFloat *normal;    // vertex property 1030
  KtFloat emitter_cosine;
};

// The midpoint sample of an area light's patch.
struct KtAreaSample {
  KtFloat midpoint[3];
  KtFloat area, longest_edge, distance_ratio;
  KtFloat plane[4];
  KtFloat emitter_cosine, error;
  KtAreaPolygon *polygon;
  void *filter_polygon;
  KtFloat filter_colour[3];
  // The corner vertex samples in corner order. An array rather than a
  // reference list: references come from the calling thread's generator,
  // and a patch outlives the thread that made it.
  KtLightSample *corners[4];
  KtNat32 corner_count;
};

// One expanded emitting polygon primitive, in the render data's ring.
struct KtAreaPolygon {
  void *primitive;
  void *contents;
  KtNat32 flags;
  KtAreaPolygon *next;
};

// A node of an area light's patch quadtree.
struct KtAreaQuadNode {
  KtNat32 flags;
  KtAreaQuadNode *children[4];
  KtAreaQuadNode *parent;
  KtLightSample *sample;
};

// The line-goniometric light's end points, intervals, shared links and nodes.
struct KtLineGonioEndPoint {
  KtFloat position[3];
};
struct KtLineGonioInterval {
  KtFloat midpoint[3];
  KtFloat weight, length, distance_ratio, error;
  KtLightSample *start, *end;
};
struct KtLineGonioNode;
struct KtLineGonioLink {
  KtLineGonioNode *before, *after;
};
struct KtLineGonioNode {
  KtNat32 flags;
  KtLineGonioNode *start_child, *end_child;
  void *parent;  // a root's link table instead
  KtLightSample *sample;
};

// The sky light's samples and triangle nodes.
struct KtSkyNode {
  KtNat32 flags;
  KtSkyNode *children[4];
  void *parent;  // a root's edge-link record instead
  KtLightSample *centre;
  KtFloat solid_angle;
  KtLightSample *vertices[3];
};
struct KtSkySample {
  KtSkyNode *node;
  KtFloat direction[3];
  KtFloat luminance, estimate;
  void *occluder_primitive, *occluder_polygon;
  // Beyond the record's fields: the luminance's radiometric colour, fixed
  // with the direction, and whether it could be had (made once, not per point).
  KtFloat radiance[3];
  KtInt32 radiance_ok;
};

// ---- the shared record ----

struct KtAreaSamplingContext {
  KtNat32 initialised;
  KtFreeList vertex_samples, patch_samples, polygons, nodes;
  // The light samples of the quadtrees: shared and locked, unlike the
  // shading core's per-thread lists, since trees are made on one thread
  // and destroyed on another.
  KtFreeList light_samples;
};
struct KtLineGonioSamplingContext {
  KtNat32 initialised;
  KtFreeList end_points, intervals, links, nodes;
};
struct KtSkySamplingContext {
  KtNat32 initialised;
  KtFreeList samples, nodes;
};

struct KtFinalGatherClass;
// The registered classes by id, and the free lists of classes and runs.
struct KtFinalGatherContext {
  std::map<KtNat32, KtFinalGatherClass *> classes;
  KtFreeList class_list, run_list;
};

// The structured importance sampling controls in force, per thread (a
// byte copy of the record is a thread's own settings). The per-pixel
// luminance array is local to the call that needs it, so nothing here is
// owned.
struct KtAgarwalContext {
  void *metric_user_data;
  KtNat32 samples;
  KtImageSampleDistanceFunc distance;
  KtImageSamplePixelFunc luminance, solid_angle;
  KtImageSampleMetricFunc metric;
  KtImageSamplePostFunc post;
  KtFloat overall_metric, total_luminance;
  KtNat32 levels;
};

struct KtCobaltShared {
  KtAreaSamplingContext area;
  KtLineGonioSamplingContext line_gonio;
  KtSkySamplingContext sky;
  KtFinalGatherContext gather;
  KtLock area_lock, line_gonio_lock, sky_lock, portal_lock;
  KtLock expansion_lock;       // the innermost: taken under any of the others, none taken under it
  KtLock thread_shader_lock;   // over copying and destroying the render threads' own sub-shaders
  KtNat32 bound;               // 1 once the functions are bound to bytecode
  // Holders of bit 0x8000 of the geometry's default expansion flags (area
  // render data prepared and not yet destroyed, portal users alike), and
  // the flags as they were when that count left 0 (expansion lock).
  KtInt32 expansion_bit_holders = 0;
  KtNat32 expansion_saved_flags = 0;
  KtInt32 portal_users = 0;    // portal records counted as users (portal lock)
  KtFreeList emission_sets;    // KI_FREE_LIST_EMISSION_SET, made by the emission-set step
  // Reflectance classes 9 and 10 (anisotropic diffuse and specular), made
  // by the reflection-term step; null when not made.
  struct _KtReflectanceClass *aniso_diffuse_class = nullptr, *aniso_specular_class = nullptr;
  // The render data parts shared by a light's aliases, by kind (each under
  // its kind's lock), and how many were built and are alive.
  KvCoRenderShare *shares[KtNat32(KvCoShareKind::count)] = {};
  KtNat32 share_builds[KtNat32(KvCoShareKind::count)] = {};
  KtNat32 shares_alive[KtNat32(KvCoShareKind::count)] = {};
};

// ---- the per-thread record (module context 76) ----

// Makes the new thread's own per-thread data from the source's, storing it
// in the new record's first field; and frees a thread's data.
using KtCobaltThreadCopyFunc = KtStatus (*)(void *source_data, struct KtCobaltContext *copy);
using KtCobaltThreadDeleteFunc = KtStatus (*)(void *data);

struct KtCobaltContext {
  void *thread_data;
  KtCobaltThreadCopyFunc thread_copy;
  KtCobaltThreadDeleteFunc thread_delete;
  KtRandomGenerator generator;  // each copy owns its own
  KtInt32 pushed_back;          // the character the photometric line reader read ahead
  KtNat32 pushed_back_waiting;
  KtNat32 copy;                 // 0 in the record made at initialise, 1 in a thread's copy
  KtCobaltShared *shared;
  KtAgarwalContext importance;
  struct KvCoThreadShaders *thread_shaders;  // a worker's own sub-shader copies; none in the main record
};
static_assert(std::is_trivially_copyable_v<KtCobaltContext>, "render threads get byte copies");

// True with no execute running, no render style active and no final
// gather filling its cache: uniforms made now cannot know the render's view.
bool kv_co_between_renders() noexcept;

// The calling thread's record, or null while the module is not started.
KI_API KtCobaltContext *kv_co_vars_get_lg_data() noexcept;
// The calling thread's shared record, or null.
KI_API KtCobaltShared *kv_co_shared() noexcept;
// Binds the library's functions to bytecode (the module's update step).
KI_API KtStatus kv_co_register_vm_stubs() noexcept;
// Stores the pair in the calling thread's record; 0.
KI_API KtStatus kv_co_vars_set_mt_callback(KtCobaltThreadCopyFunc copy, KtCobaltThreadDeleteFunc destroy) noexcept;

KtStatus kv_co_vars_init() noexcept;
KtStatus kv_co_vars_term() noexcept;
KI_API KtStatus kv_co_contx_copy(void *source, void **out) noexcept;
KI_API KtStatus kv_co_contx_delete(void *record) noexcept;

KI_API KtStatus kv_co_autil_init(KtAreaSamplingContext *context) noexcept;
KI_API KtStatus kv_co_autil_term(KtAreaSamplingContext *context) noexcept;
KI_API KtStatus kv_co_lgutl_init(KtLineGonioSamplingContext *context) noexcept;
KI_API KtStatus kv_co_lgutl_term(KtLineGonioSamplingContext *context) noexcept;
KI_API KtStatus kv_co_skyut_init(KtSkySamplingContext *context) noexcept;
KI_API KtStatus kv_co_skyut_term(KtSkySamplingContext *context) noexcept;
KtStatus kv_co_agw_init(KtAgarwalContext *context) noexcept;
KtStatus kv_co_agw_term(KtAgarwalContext *context) noexcept;
// Frees what KvAgarwalImageSampling handed out: the components with their
// samples, and the chosen infos.
KI_API void kv_co_agw_release(KtConnectedComponent *components, KtNat32 component_count, KtChosenSampleInfo *chosen,
                              KtNat32 chosen_count) noexcept;

// Ends every guest view of the set's arrays (before they are freed or replaced).
KI_API void kv_co_emission_revoke_arrays(KtEmissionSet set) noexcept;
// The emission-set free list in the shared record, made and freed by the
// module's emission-set steps.
KI_API KtFreeList kv_co_emission_free_list() noexcept;
// Bit 0x8000 of the geometry's default expansion flags, which the area
// light and the portal both need while they are in use: the first hold
// saves the flags and sets the bit, the last release puts the saved flags
// back, in whatever order the holders let go.
KtStatus kv_co_hold_expansion_bit() noexcept;
KtStatus kv_co_release_expansion_bit() noexcept;

KtStatus kv_co_emiss_init() noexcept;
KtStatus kv_co_emiss_term() noexcept;
// The final-gather sub-context: the class registry and its free lists.
KtStatus kv_co_gathr_init(KtFinalGatherContext *context) noexcept;
KtStatus kv_co_gathr_term(KtFinalGatherContext *context) noexcept;

// ---- locks ----

// Holds one of the module's locks for a scope; nothing while the thread
// layer runs without POSIX threads. A lock that cannot be taken ORs
// KI_STATUS_FAIL into the caller's status. No function holds two.
class KvCoLockGuard {
 public:
  KvCoLockGuard(KtLock lock, KtStatus &status) noexcept : status_(status) {
    if (!lock || !mac_can_use_pthreads()) return;
    KtStatus s = KI_STATUS_OK;
    KiThreadDebugLock(lock, &s);
    if (s) {
      status_ |= KI_STATUS_FAIL;
      return;
    }
    lock_ = lock;
  }
  KvCoLockGuard(const KvCoLockGuard &) = delete;
  KvCoLockGuard &operator=(const KvCoLockGuard &) = delete;
  ~KvCoLockGuard() {
    if (!lock_) return;
    KtStatus s = KI_STATUS_OK;
    KiThreadDebugUnlock(lock_, &s);
    if (s) status_ |= KI_STATUS_FAIL;
  }
  bool held() const noexcept { return lock_ != nullptr; }

 private:
  KtStatus &status_;
  KtLock lock_ = nullptr;
};

#endif
