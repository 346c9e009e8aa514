// C++ only.
/*
** What the radiosity module's files share: the module-state record (one
** per process, made zeroed by initialise and freed by terminate; every
** part of the radiosity module keeps its fields in it, so no other static outlives a
** terminate), the refinement record, the progress entries, the message
** numbers and the functions the entry, the controls, the refinements and
** the interfaces call in one another. The module runs on one thread at a
** time; nothing here locks. Included by the module's own files.
*/
#ifndef KV_RP_RADIOSITY_PRIVATE_H
#define KV_RP_RADIOSITY_PRIVATE_H

#include <cassert>
#include <mutex>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <unordered_set>

#include "ki/api.h"
#include "ki/cobalt_calls.h"
#include "ki/free_list.h"
#include "ki/geometry.h"
#include "ki/handles.h"
#include "ki/object_io_types.h"
#include "ki/radiosity.h"
#include "ki/shader_globals.h"
#include "ki/shading_light_sources.h"
#include "ki/types.h"
#include "render/radiosity/mesh/mesh.h"
#include "render/radiosity/sources/sources.h"
#include "render/radiosity/formfactors/form_factors.h"
#include "render/radiosity/save/save.h"


// The current view's eye and the six planes of its volume (near, far,
// x = 0, x = 1, y = 0, y = 1), each (a, b, c, d) with a x + b y + c z + d = 0.
struct KtRadiosityView {
  KtFloat unused;
  KtFloat eye[3];
  KtFloat planes[6][4];
};
static_assert(sizeof(KtRadiosityView) == 28 * 4, "28 words");

// Diagnostics of module 6.
constexpr KtInt32 KV_RP_MSG_COUNTER = 368;
constexpr KtInt32 KV_RP_MSG_NEGATIVE_REFINE_FACTOR = 377;
constexpr KtInt32 KV_RP_MSG_QUALITY_RANGE = 511;
constexpr KtInt32 KV_RP_MSG_MESH_POINTS_LATE = 607;
constexpr KtInt32 KV_RP_MSG_FRACTION_RANGE = 609;
constexpr KtInt32 KV_RP_MSG_REFINEMENT_DEBUG = 789;
constexpr KtInt32 KV_RP_MSG_FF_ACCURACY = 790;
constexpr KtInt32 KV_RP_MSG_SET_CRITERION = 791;
constexpr KtInt32 KV_RP_MSG_GET_CRITERION = 792;
constexpr KtInt32 KV_RP_MSG_UNSET_CRITERION = 844;
constexpr KtInt32 KV_RP_MSG_OBSOLETE = 1135;
constexpr KtInt32 KV_RP_MSG_PATCH_COLOUR = 1272;
constexpr KtInt32 KV_RP_MSG_FORWARDED = 1320;
constexpr KtInt32 KV_RP_MSG_GLOBAL_LOCAL = 1321;
constexpr KtInt32 KV_RP_MSG_GLOBAL_QUALITY = 1325;
constexpr KtInt32 KV_RP_MSG_ABSOLUTE_NO_AREA = 1425;
constexpr KtInt32 KV_RP_MSG_RELATIVE_LOCAL = 1426;
constexpr KtInt32 KV_RP_MSG_MIXED_SIZES = 1427;
constexpr KtInt32 KV_RP_MSG_GLOBAL_ABSOLUTE = 1428;
constexpr KtInt32 KV_RP_MSG_SOURCES_AND_OVERSHOOT = 1432;
constexpr KtInt32 KV_RP_MSG_STORED_VALUE = 1499;  // a stored refinement value out of range: refused (1436 is the scene's)
constexpr KtInt32 KV_RP_MSG_TIME_LIMIT = 1496;    // a run ended by its time limit (limit, seconds run)
constexpr KtInt32 KV_RP_MSG_SOLUTION_UNREAD = 1498;  // an archived solution element not read (why)
constexpr KtInt32 KV_RP_MSG_NOT_CONVERGED = 1501;    // a converging run ended at its step limit (shots, percent done)
// Shots a converging run takes per bouncing patch before it stops short of
// its target: a scene reflecting almost everything (rho near 1) would
// otherwise shoot on without end. 1000 reach 99.9 percent up to rho 0.993.
constexpr KtNat32 KV_RP_SHOTS_PER_PATCH = 1000;


// Value flags of a refinement (`bits`).
constexpr KtNat32 KV_RP_ADAPTIVE = 0x1, KV_RP_KEEP_EDGES = 0x2, KV_RP_MESH_BITS = 0x3C, KV_RP_REMOVE_AREA_DIRECT = 0x80;
constexpr KtNat32 KV_RP_RECEIVE = 0x100, KV_RP_BOUNCE = 0x200, KV_RP_GLOBAL = 0x400;
constexpr KtNat32 KV_RP_MIN_AREA_DERIVED = 0x800, KV_RP_MAX_EDGE_DERIVED = 0x1000, KV_RP_MAX_ELT_EDGE_DERIVED = 0x2000;
constexpr KtNat32 KV_RP_DESTROYED = 0x4000, KV_RP_DOUBLE_SIDED = 0x8000, KV_RP_ABSOLUTE = 0x10000;
constexpr KtNat32 KV_RP_MIN_PAT_AREA_DERIVED = 0x20000, KV_RP_DIRECT_OCCLUDER = 0x40000, KV_RP_INDIRECT_OCCLUDER = 0x80000;
constexpr KtNat32 KV_RP_DEFAULT_BITS = KI_RADIOSITY_DEFAULT_BITS;

constexpr double KV_RP_EDGE_FACTOR = 2.309401076758503;   // 4/sqrt(3): edge^2 of an equilateral triangle per area
constexpr double KV_RP_AREA_FACTOR = 0.4330127018922193;  // sqrt(3)/4
constexpr KtNat32 KV_RP_LAST_CRITERION = 24;
constexpr KtNat32 KV_RP_MAX_SAMPLES = 64;  // the sampling levels reach no further

struct KtRadiosityRefinement {
  KtNat32 bits;
  KtNat32 setbits;
  KtFloat mesh_accu;
  KtFloat min_area;
  KtFloat min_area_eps;
  KtFloat min_pat_area;
  KtFloat min_pat_area_eps;
  KtFloat max_area;
  KtFloat max_edge_len;
  KtFloat max_elt_area;
  KtFloat max_elt_edge_len;
  KtFloat min_bounds_size;
  KtNat32 num_pats;
  KtNat32 init_elts;
  KtNat32 max_elts;
  KtNat32 min_samples;
  KtNat32 max_samples;
  KtNat32 quality;
  KtNat32 ref_count;
  KtNat32 min_samples_index;
  KtNat32 ff_accu;
};
static_assert(sizeof(KtRadiosityRefinement) == 21 * 4, "21 words");

// One entry of a sub-progress list: a circle held by its last entry.
struct KtRadiosityProgressEntry {
  KtNat32 kind;  // 1 initial meshing, 4 single solution step, 5 converging
  KtDouble weight;
  KtRadiosityProgressEntry *next;
};

struct KtRadiosityLightTable;  // lightsource/light_source.cpp

struct KtRadiosityModuleState {
  KtFloat surface_area;
  KtFloat initial_unshot;
  KtFloat refine_threshold;
  KtFloat percent_done;
  KtFloat shot_fraction;
  KtFloat converged_energy;
  KtFloat clock_at_start, last_clock, previous_elapsed;
  KtMaterial radiosity_material;
  KtShader radiosity_shader;  // the module holds its own reference
  KtNat32 num_primaries;
  KtNat32 iterations_done;
  KtNat32 primaries_to_go;
  KtNat32 primary_iterations;
  KtNat32 sources_per_step;
  KtBoolean view_dependent;
  KtBoolean shadows;
  KtBoolean ambient;
  KtBoolean mesh_points;
  KtFloat refine_factor;
  KtFloat convergence_target;
  KtFloat fraction;
  KtFloat time_limit;
  KtNat32 bounds_active;
  KtNat32 converged;
  KtBounds bounds;
  KtRadiosityRefinement *default_refinement;
  KtRadiosityRefinement *global_refinement;  // the module holds one reference while it is set
  KtRadiosityRefinement *effective_refinement;
  KtFloat max_radiosity[3];
  KtNat32 max_radiosity_valid;
  KtBoolean max_rad_include_lights;
  void *pending_entity;
  KtNat32 patch_count, bouncing_patch_count, element_count;
  KtNat32 per_prim_refinements;
  KtStatus *interrupt_status;
  KtNat32 state;  // 1 scene to build, 2 scene built, 4, 8 shooting
  KtFloat meshing_done;
  KtNat32 meshing_pass;
  KtNat32 interrupt_interval;
  KtFloat mean_reflectivity_luminance;
  KtNat32 interrupted_kind;
  KtDouble progress_offset;
  KtNat32 progress_list_active;
  KtNat32 refinement_object_declared, solution_object_declared;
  void *solution_file;
  void *current_buffer;  // the image one archive save or restore writes or reads
  KtNat32 vm_stubs_registered;
  KtNat32 highlight_flags;
  KtFloat highlight_colour[3];
  KtNat32 convergence_mode;
  KtFloat min_transfer_ratio_sq;
  KtNat32 max_bounces;
  KtFloat overshoot_tolerance;
  KtDouble interruption_progress;
  // Fields of the parts not built yet that these read.
  KtFloat box_face_area;  // the largest face of the scene box
  KtNat32 box_face_area_valid;
  KtFloat mean_reflectivity[3];
  // The module's two words of its own, and what its steps keep.
  KtFloat ambient_radiosity[3];
  KtFloat average_radiosity[3], average_log_radiosity[3];
  KtBoolean debug_word;
  KtRadiosityRefinement module_default;  // every new refinement copies it
  KtFreeList refinements;                // 0x60006
  // The blocks of `refinements` now handed out: a primitive can outlive the
  // module, and its property 300 then names a block of a list since gone.
  std::unordered_set<const KtRadiosityRefinement *> *live_refinements;
  KtFreeList progress_entries;           // 0x60007
  bool progress_initialised;
  KtRadiosityMeshState mesh;  // entities, their records and the offset cache
  KtRadiositySources sources;  // the primary list, its cursor and the store
  // The solver's: sampling levels, the interrupt chain, a pending step.
  KtRadiositySamplingLevel sampling[KV_RP_SAMPLING_LEVELS];
  bool energy_initialised;
  void *check_interrupt;        // the driver's, fetched at every update
  void *saved_check_interrupt;  // what the daisy-chained check replaced
  KtNat32 daisy_installed;
  KtRadiosityEnergySums pending_energy;
  KtNat32 loop_converged;
  KtNat32 occluder_state;
  KtPrimRef saved_primitive_list;
  KtPrimRef occluders, direct_occluders, indirect_occluders;
  KtPrimRef solution_primitives;  // references to the mesh copies
  KtPrimRef expanded_primitives;  // every expansion the build made, contracted with the scene
  KtRadiosityEnergySums last_sums;  // of the last completed step, with its energy
  KtFloat last_step_energy;
  std::recursive_mutex entry;  // serialises executes (one may call back into the module)
  KtFloat scene_box[6];  // x min, x max, y min, ... of the meshed scene
  KtNat32 scene_box_valid;
  KtLightSource *radiosity_light;  // type 1 of the lighting oracle, from initialise to terminate
  KtRadiosityLightTable *light_table;  // the mesh copies' reads, from image begin until the entities change
  KtRadiosityView *view_planes;     // null until view dependence is evaluated
  KtNat32 view_initialised;
  // Save and restore.
  KtNat32 save_initialised, restore_initialised;
  KtNat32 saved_global_receive;  // word 9 of the restored state, 5 when none was
  KtNat32 emission_in_radiosity; // a restored state older than the present version
  KtFloat visible_area;
  // The shooters' form-factor rows (formfactors/row_cache.h), their byte
  // budget (0: none) and how many evaluations they have spared; since the
  // last reset, the patch sources' form factors evaluated and visibility
  // rays cast (rows or none), rows given up for room and rows cut where
  // their receivers changed.
  struct KvRpRowCache *rows;
  size_t row_budget;
  size_t row_hits;
  size_t factors_evaluated, visibility_rays, rows_evicted, rows_cut;
};

// The module's record; null while the module is not initialised. This
// and the sub-progress and merge functions below are exported so that the
// module's tests reach what no execute runs yet.
extern "C" KI_API KtRadiosityModuleState *kv_rp_state() noexcept;

// Diagnostics: one call per message, the arguments as cells in order.
void kv_rp_diagnostic(KtStatus severity, KtInt32 number, std::initializer_list<KtData> arguments) noexcept;

// Controls (controls.cpp).
KtStatus rp_entry_control_get(KtNat32 id, KtData *out) noexcept;
KtStatus rp_entry_control_set(KtNat32 id, KtData *value) noexcept;
KtStatus rp_old_control(KtNat32 id) noexcept;
KtStatus kv_ra_set_ctrl_from_qual_val(KtNat32 quality) noexcept;
// Releases the global refinement's reference (reset, terminate).
void kv_rp_global_release(KtRadiosityModuleState &s) noexcept;

// Progress (progress.cpp).
KtStatus kv_rp_prgrs_begin(KtNat32 kind, KtNat32 flag) noexcept;
KtStatus kv_rp_prgrs_end(KtNat32 kind, KtNat32 flag) noexcept;
KtStatus kv_rp_progress(KtNat32 kind, KtDouble value, KtDouble resume, KtNat32 flag) noexcept;
KtStatus kv_rp_prgrs_weight(KtNat32 kind, KtDouble weight) noexcept;
extern "C" KI_API KtStatus kv_rp_prgrs_subplist(KtNat32 id, KtRadiosityProgressEntry **out) noexcept;
extern "C" KI_API KtStatus kv_rp_prgrs_clean(KtNat32 id, KtRadiosityProgressEntry *list) noexcept;
KtStatus kv_rp_init_prgrs() noexcept;
KtStatus kv_rp_term_prgrs() noexcept;
KtStatus kv_rp_reset_prgrs(KtNat32 id) noexcept;
// The weight of primary source `index` (one step until the sources are built).
extern "C" KI_API KtDouble kv_rp_src_weight(KtNat32 index) noexcept;
// The primaries still to shoot: from the cursor on, and a pending step's light.
extern "C" KI_API KtNat32 kv_rp_primaries_2go() noexcept;

// Refinements (refinement/).
KtStatus kv_rp_init_refs() noexcept;
KtStatus kv_rp_update_refs() noexcept;
// Declares an object type of the module's with the object I/O manager (its
// functions set again when a start before left the type declared).
KtStatus kv_rp_declare_object_type(KtNat32 type, KtNat32 version, KtDataObjectInterfaceEncoder encode,
                                   KtDataObjectInterfaceDecoder decode, KtDataObjectAllocator allocate,
                                   KtDataObjectDeallocator deallocate, void *(*reference)(void *)) noexcept;
KtStatus kv_rp_reset_refs(KtNat32 kind) noexcept;
KtStatus kv_rp_term_refs() noexcept;
KtStatus kv_rp_ref_validate_global(KtRadiosityRefinement *r) noexcept;
// The same for every entity's primitive refinement and the default (restore).
extern "C" KI_API KtStatus kv_rp_ref_validate_scene() noexcept;
// The scene-unit sizes the meshing compares with.
extern "C" KI_API KtFloat kv_rp_ref_get_min_area_eps(const KtRadiosityRefinement *r) noexcept;
extern "C" KI_API KtFloat kv_rp_ref_get_min_pat_area_eps(const KtRadiosityRefinement *r) noexcept;
extern "C" KI_API KtFloat kv_rp_ref_get_max_edge_len(const KtRadiosityRefinement *r) noexcept;
extern "C" KI_API KtFloat kv_rp_ref_get_max_elt_edge_len(const KtRadiosityRefinement *r) noexcept;
void kv_rp_ref_hold(KtRadiosityRefinement *r) noexcept;     // one more reference
// Whether r is a block this module instance handed out and still holds.
bool kv_rp_ref_live(const KtRadiosityRefinement *r) noexcept;
KtStatus kv_rp_ref_deallocate(KtRadiosityRefinement *r) noexcept;  // one fewer; freed at none
KtFloat kv_rp_edge_of(KtFloat area) noexcept;
// A flag word of the older layout as the value and the criteria-set words it stands for.
KtNat32 kv_rp_ref_upgrade_value(KtNat32 old) noexcept;
KtNat32 kv_rp_ref_upgrade_set(KtNat32 old) noexcept;
KtStatus kv_rp_set_ref_from_qual(KtRadiosityRefinement *r, KtNat32 quality) noexcept;
extern "C" KI_API KtNat32 kv_rp_sort_sampling(KtDouble samples) noexcept;
bool kv_rp_crit_set(const KtRadiosityRefinement *r, KtNat32 n) noexcept;
KtNat32 kv_rp_crit_bit(KtNat32 n) noexcept;  // its `setbits` bit, 0 for none
const char *kv_rp_crit_name(KtNat32 n) noexcept;
// Merges (refinement/merge.cpp): d from base b and overlay s; entity_elements
// is the entity's element count.
extern "C" KI_API void kv_rp_ref_merge2(KtRadiosityRefinement &d, const KtRadiosityRefinement &b, KtRadiosityRefinement &s,
                      KtNat32 entity_elements) noexcept;
extern "C" KI_API void kv_rp_ref_merge3(KtRadiosityRefinement &d, const KtRadiosityRefinement &b, KtRadiosityRefinement &g,
                      KtRadiosityRefinement &l, KtNat32 entity_elements) noexcept;
extern "C" KI_API void rp_order_areas(KtRadiosityRefinement &r) noexcept;
KtStatus kv_rp_ref_merge(void *entity, KtRadiosityRefinement *r, KtNat32 flag) noexcept;

// Solver (solver/): the shooting loop, the interrupt chain, the energy.
extern "C" KI_API KtStatus kv_ra_iterate(KtNat32 kind, KtRadiosityProgressEntry *list) noexcept;
extern "C" KI_API KtStatus kv_rp_check_interrupt() noexcept;
// One vertex-mode receiver in one plane: its increment by the step's sources.
extern "C" KI_API KtStatus kv_rp_vert_rad(const KtRadiositySource *chain, const KtRadiosityReceiver *r, KtFloat diffuse,
                                          KtVert vertex) noexcept;
extern "C" KI_API KtStatus kv_rp_daisy_interrupt() noexcept;
void kv_rp_daisy_install(KtRadiosityModuleState &s) noexcept;
void kv_rp_daisy_remove(KtRadiosityModuleState &s) noexcept;
KtStatus kv_ra_init_energy() noexcept;
KtStatus kv_ra_term_energy() noexcept;
KtStatus kv_ra_reset_energy(KtNat32 kind) noexcept;
KtStatus kv_ra_init_loop() noexcept;
KtStatus kv_ra_term_loop() noexcept;
KtStatus kv_ra_reset_loop(KtNat32 kind) noexcept;
extern "C" KI_API KtStatus kv_rp_eval_percent_done(KtFloat energy, const KtRadiosityEnergySums *sums) noexcept;
extern "C" KI_API KtStatus kv_rp_eval_tobounce_unshot(KtRadiosityEntity *first, KtFloat *out) noexcept;
extern "C" KI_API KtNat32 rp_converged_by_time(KtRadiosityModuleState *s) noexcept;
extern "C" KI_API KtStatus kv_rp_update_unshot(KtRadiosityEntity *entity, KtFloat diffuse,
                                               KtRadiosityEnergySums *sums) noexcept;

// Each vertex of the entity with the chain's irradiance there (the
// receiver as evaluated, its unshot and radiosity fields); interval 0: no
// interrupt checks.
using KvRpVertexVisit = std::function<void(const KtRadiosityReceiver &, const KtFloat[3], KtNat32, KtFloat *, KtFloat *)>;
KtStatus kv_rp_each_vertex_irradiance(KtRadiosityModuleState &s, const KtRadiositySource *chain, KtRadiosityEntity *e,
                                      KtRadiosityReceiver r, KtNat32 &count, KtNat32 interval,
                                      const KvRpVertexVisit &f) noexcept;
// Mesh-point mode: each element's centre as the solver's receiver, with
// the chain's irradiance there and the element's corners.
using KvRpElementVisit = std::function<void(const KtFloat[3], KtNat32, const KtVert *, int)>;
KtStatus kv_rp_each_element_irradiance(KtRadiosityModuleState &s, const KtRadiositySource *chain, KtRadiosityEntity *e,
                                       KtRadiosityReceiver r, const KvRpElementVisit &f) noexcept;
// One plane a vertex's elements lie in, with their summed area.
struct KtRadiosityVertexPlane {
  KtFloat plane[4];
  double area;
};
bool kv_rp_same_plane(const KtFloat *a, const KtFloat *b) noexcept;
// The irradiance at r.point averaged over the planes (by area when several).
KtStatus kv_rp_irradiance_over_planes(const KtRadiositySource *chain, KtRadiosityReceiver &r,
                                      const KtRadiosityVertexPlane *planes, size_t n, KtFloat out[3],
                                      KtNat32 *received) noexcept;
// One vertex-mode receiver over several planes: its increment by the step's sources.
extern "C" KI_API KtStatus kv_rp_vert_rad_planes(const KtRadiositySource *chain, KtRadiosityReceiver r, KtFloat diffuse,
                                                 KtVert vertex, const KtRadiosityVertexPlane *planes,
                                                 size_t n) noexcept;
// An element's centre and plane as a receiver (a smooth entity's: its corners' normals).
bool kv_rp_element_receiver(const KtRadiosityEntity *e, KtPoly p, KtRadiosityReceiver &r) noexcept;
extern "C" KI_API KtStatus kv_rp_midpt_rad(const KtRadiositySource *chain, const KtRadiosityReceiver *r, KtFloat diffuse,
                                           KtPoly element) noexcept;
extern "C" KI_API void kv_rp_undo_delta_rad_extrap(KtPoly element) noexcept;

// Adaptive refinement (meshing/refine.cpp): longest-edge bisection of the
// elements across which a shot's radiosity varies too much, and the
// Delaunay variant with its flips.
KtStatus kv_rp_init_riva(KtRadiosityMeshState &m) noexcept;
KtStatus kv_rp_term_riva(KtRadiosityMeshState &m) noexcept;
KtStatus kv_rp_reset_riva(KtRadiosityMeshState &m) noexcept;
extern "C" KI_API KtStatus kv_rp_refine_mesh(KtRadiosityEntity *entity, const KtRadiositySource *source) noexcept;
extern "C" KI_API KtStatus kv_rp_mp_refine_mesh(KtRadiosityEntity *entity, const KtRadiositySource *source) noexcept;
extern "C" KI_API KtStatus kv_rp_vtx_rivara97(KtRadiosityEntity *entity, KtPoly element, const KtRadiositySource *source,
                                              KtNat32 *count) noexcept;
extern "C" KI_API KtStatus kv_rp_mp_rivara97(KtRadiosityEntity *entity, KtPoly element, const KtRadiositySource *source,
                                             KtNat32 *count) noexcept;
extern "C" KI_API KtStatus kv_rp_vtx_rivara97_dpi(KtRadiosityEntity *entity, KtPoly element, KtNat32 *count) noexcept;
extern "C" KI_API KtStatus kv_rp_mp_rivara97_dpi(KtRadiosityEntity *entity, KtPoly element, KtNat32 *count) noexcept;
extern "C" KI_API KtStatus kv_rp_enti_CDT(KtRadiosityEntity *entity, KtNat32 mesh_points) noexcept;
extern "C" KI_API KtNat32 rp_swappable_edge(const KtRadiosityEdge *edge) noexcept;
// Element records: geometry, a new triangle, ring insertion, copied properties, cleared links.
extern "C" KI_API KtStatus kv_rp_poly_geometry(KtPoly element, KtRadiosityEntity *entity) noexcept;
extern "C" KI_API KtPoly kv_rp_create_poly(KtRadiosityEntity *entity, KtRadiosityPatch *patch, KtVert a, KtVert b,
                                           KtVert c, KtRadiosityEdge *const sides[3]) noexcept;
extern "C" KI_API void kv_rp_insert_poly_after(KtPoly fresh, KtPoly element, KtPrim mesh) noexcept;
extern "C" KI_API KtStatus kv_rp_sort_poly_props(KtRadiosityEntity *entity, KtPoly fresh, KtPoly old) noexcept;
extern "C" KI_API void kv_ra_clear_poly(KtPoly element) noexcept;

// A run's light shading, visibility and clocks, and their end (scene/build.cpp).
KtStatus kv_ra_simulation_start(KtRadiosityModuleState &s, KtNat32 id) noexcept;
KtStatus kv_ra_simulation_end(KtRadiosityModuleState &s) noexcept;
// Once the last primary is shot: the occluder set of indirect light, and
// the light shading begun again.
KtStatus kv_rp_shoot_indirect(KtRadiosityModuleState &s, KtNat32 kind) noexcept;

// Estimates (formfactors/estimates.cpp).
extern "C" KI_API KtFloat kv_ra_max_spectral_value(KtFloat a, KtFloat b, KtFloat c) noexcept;
extern "C" KI_API KtNat32 kv_ra_log10_spectrum(KtFloat out[3], const KtFloat colour[3]) noexcept;
extern "C" KI_API KtStatus kv_rp_eval_mean_reflectivity(KtRadiosityModuleState *s) noexcept;
extern "C" KI_API KtStatus kv_ra_estimate_ambient() noexcept;
extern "C" KI_API KtRadiosityModuleState *kv_rp_eval_max_rad() noexcept;
extern "C" KI_API void kv_ra_compute_average_rad() noexcept;
extern "C" KI_API KtNat32 kv_rp_entity_visibility(KtRadiosityEntity *e, KtNat32 view_dependent) noexcept;
KtStatus kv_ra_init_spectra() noexcept;
KtStatus kv_ra_term_spectra() noexcept;
KtStatus kv_ra_reset_spectra(KtNat32 kind) noexcept;

// Meshing (meshing/): an entity's elements and patches from its source's polygons.
// The positions come from world (source itself when null), the source's own or expanded form.
// flags: the creation flags 0x20 (receives, shoots nothing) and 0x40 (crosses the bounds box).
// A material and a diffuse factor of 0 or more replace the entity's own (tests and benchmarks).
extern "C" KI_API KtRadiosityEntity *kv_rp_mesh_entity(KtPrim source, KtPrim world, KtMaterial material,
                                                      KtFloat diffuse, KtNat32 flags) noexcept;
// Meshes every entity of the list not meshed yet, resuming after the
// pending entity of an interrupted call; the node, when given, is the
// current sub-progress entry and moves on to the next at the end.
extern "C" KI_API KtStatus kv_rp_initial_meshing(KtRadiosityProgressEntry **node) noexcept;

// Every entity freed with its mesh primitive; 0x60004 only empties the patches' unshot energy.
extern "C" KI_API KtStatus kv_rp_reset_surfaces(KtNat32 kind) noexcept;

// Scene (scene/): the build, a run, the deletion and the reset of every step.
extern "C" KI_API KtStatus kv_ra_simulate(KiRadiosityExecuteId id) noexcept;
extern "C" KI_API KtStatus kv_rp_create_scene() noexcept;
// Removes the n entities whose meshing made no element (1319 when none or no area is left).
extern "C" KI_API KtStatus kv_rp_clean_bad_entities(KtNat32 n) noexcept;
extern "C" KI_API KtStatus kv_rp_delete_scene(KtNat32 destroy) noexcept;
extern "C" KI_API KtStatus kv_rp_scene_modified() noexcept;
extern "C" KI_API KtStatus kv_rp_scene_aabb() noexcept;
// The scene box grown by a point, and the largest of its face areas derived.
extern "C" KI_API void rp_update_bounds(const KtFloat point[3]) noexcept;
extern "C" KI_API void rp_sort_aabb() noexcept;
extern "C" KI_API KtStatus kv_rp_light_to_source(void *mesh_position, void *patch_position, KtNat32 restoring) noexcept;
extern "C" KI_API KtStatus kv_rp_sort_fastout(KtPrim primitive, KtPrim group, KtNat32 *out, KtNat32 *flags) noexcept;
extern "C" KI_API KtNat32 rp_tiny_bounds(KtPrim primitive, KtFloat size) noexcept;
extern "C" KI_API KtRadiosityEntity *kv_rp_entity_from_prim(KtPrim primitive) noexcept;
extern "C" KI_API KtMaterial kv_rp_get_material() noexcept;
extern "C" KI_API KtStatus kv_ra_check_material(KtMaterial material) noexcept;
extern "C" KI_API KtStatus kv_rp_visibility_start(KtNat32 kind) noexcept;
extern "C" KI_API KtStatus kv_rp_visibility_end() noexcept;
KtStatus kv_ra_init_visibility() noexcept;
KtStatus kv_ra_term_visibility() noexcept;
KtStatus kv_ra_reset_visibility(KtNat32 kind) noexcept;
KtStatus kv_ra_reset(KiRadiosityExecuteId kind) noexcept;
// The module's "radiosity" shader and default material.
KtStatus kv_ra_init_scene() noexcept;
KtStatus kv_ra_term_scene() noexcept;

// Direct light (direct/): the executes 0x6000A and 0x6000B.
KtStatus kv_rp_exec_remove_direct() noexcept;
KtStatus kv_rp_exec_replace_direct() noexcept;
extern "C" KI_API KtStatus kv_rp_direct_action(KtRadiosityEntity *e, KtNat32 action, KtNat32 mesh_points) noexcept;

// Light source and view (lightsource/).
KtStatus kv_ra_init_plug_in() noexcept;
KtStatus kv_ra_term_plug_in() noexcept;
void kv_rp_reset_plugin(KtNat32 kind) noexcept;
extern "C" KI_API KtStatus rp_light_source_image_begin(KtLightSource *source) noexcept;
// Drops what image begin gathered of the mesh copies; called wherever entities may change.
void kv_rp_drop_light_table(KtRadiosityModuleState &s) noexcept;
extern "C" KI_API KtStatus rp_light_source_image_end(KtLightSource *source) noexcept;
extern "C" KI_API KtStatus rp_light_source_execute(KtLightSource *source, void *globals, void *reflectance_class,
                                                   KtContribution *contribution) noexcept;
// The barycentric weight of A at P in A, B, C (0 for a degenerate triangle).
extern "C" KI_API KtFloat eval_barycentric(const KtFloat P[3], const KtFloat A[3], const KtFloat B[3],
                                           const KtFloat C[3]) noexcept;
// 1 when the shading point lies near an edge of the patch (a degenerate one: everywhere).
extern "C" KI_API KtNat32 near_edge(KtShaderGlobals *globals, KtPrim primitive,
                                    const KtRadiosityPatch *patch) noexcept;
extern "C" KI_API KtStatus plane_from_3points(const KtFloat A[3], const KtFloat B[3], const KtFloat C[3],
                                              KtFloat plane[4]) noexcept;
extern "C" KI_API KtRadiosityView *kv_rp_view_create(KtView view) noexcept;
extern "C" KI_API KtStatus kv_rp_view_dependence() noexcept;
KtStatus kv_rp_init_view() noexcept;
KtStatus kv_rp_reset_view(KtNat32 kind) noexcept;
KtStatus kv_rp_term_view() noexcept;
// Final-gather class 1, made and removed through the Cobalt library's
// interface, and its call-backs (lightsource/final_gather.cpp).
struct KtRadiosityGatherData {  // the user data of a run of class 1
  KtNat32 flags;                // bit 0: the light's arguments changed since its prerender
  KtShader shader;              // the "area" light
  KtPrimRef primitives;         // the copies it emits from
};
KtStatus kv_rp_init_gather() noexcept;
KtStatus kv_rp_term_gather() noexcept;
extern "C" KI_API KtStatus rp_final_gather_begin(void *owner, KtNat32 class_id, KtFinalGatherData **run) noexcept;
extern "C" KI_API KtStatus rp_final_gather_end(KtFinalGatherData *run) noexcept;
extern "C" KI_API KtStatus rp_final_gather_data_set_arg(KtFinalGatherData *run, KtNat32 number,
                                                        const KtData *value) noexcept;
extern "C" KI_API KtStatus rp_final_gather_data_get_arg(KtFinalGatherData *run, KtNat32 number, KtData *out) noexcept;
extern "C" KI_API KtStatus rp_final_gather_samples(KtFinalGatherData *run, const KtFloat *point, const KtFloat *normal,
                                                   void *out) noexcept;
extern "C" KI_API KtStatus rp_final_gather_irradiance(KtFinalGatherData *run, const KtFloat *point,
                                                      const KtFloat *normal, KtFloat *colour, KtNat32 *lit) noexcept;

// Interfaces (interfaces/).
KtStatus kvs_radiosity_refinement_interf() noexcept;
KtStatus kvs_radiosity_control_interface() noexcept;

#endif
