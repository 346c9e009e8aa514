/*
** Records of the transforms module (15): the transform record, the class
** table that interprets it, the data of each class, and the module's
** variables record. Included by the module's own files only.
**
** The variables record is process-wide: one per initialisation. Mapping
** only reads it; every other operation runs on one thread at a time.
*/
#ifndef VELUM_TRANSFORM_PRIVATE_H
#define VELUM_TRANSFORM_PRIVATE_H

#include <cstddef>
#include <span>

#include "ki/free_list.h"
#include "ki/transform.h"

class KcTagStackElement;
class KcWriter;

// Transform flags (classification and state).
using KtTransformFlag = KtNat16;
constexpr KtTransformFlag KV_XF_SIMILARITY = 0x20u;
constexpr KtTransformFlag KV_XF_AFFINE = 0x40u;
constexpr KtTransformFlag KV_XF_PROJECTIVE = 0x80u;
constexpr KtTransformFlag KV_XF_SINGULAR = 0x100u;
constexpr KtTransformFlag KV_XF_CLASSIFICATION = 0xFF0u;
constexpr KtTransformFlag KV_XF_REFLECTIVE = 0x1000u;
constexpr KtTransformFlag KV_XF_CARRIED = 0x2000u;   // set by others, carried through concatenation
constexpr KtTransformFlag KV_XF_RELEASED = 0x4000u;  // the creator's hold was given up
constexpr KtTransformFlag KV_XF_UPDATE_FAILED = 0x8000u;

// Class kinds.
constexpr KtInt32 KV_XF_KIND_IDENTITY = 0;
constexpr KtInt32 KV_XF_KIND_LINEAR = 1;
constexpr KtInt32 KV_XF_KIND_PROCEDURAL = 2;
constexpr KtInt32 KV_XF_KIND_LIST = 3;

// Diagnostics (severity KI_STATUS_DEBUG, module 15).
constexpr KtInt32 KV_XF_MSG_FLAGS = 366;         // flag string, use count
constexpr KtInt32 KV_XF_MSG_MATRIX = 367;        // text, 16 values
constexpr KtInt32 KV_XF_MSG_HEADER = 386;        // transform pointer
constexpr KtInt32 KV_XF_MSG_LINEAR = 895;        // scale
constexpr KtInt32 KV_XF_MSG_PROCEDURAL = 896;    // functions, user data, version, share count
constexpr KtInt32 KV_XF_MSG_NO_CLASS_DATA = 897; // a stored transform lacked its class data

struct _KtTransform {
  KtTransformClass *klass;
  void *data;          // null, linear data, first list node or procedural record
  KtInt32 use_count;
  KtNat16 flags;
  void *unknown_data;  // archive sub-elements no interpreter understood
};

// The class's mapping operations, in the order of the public functions.
struct KvTransformMappings {
  KtStatus (*point)(KtFloat *, const KtFloat *, KtTransform) noexcept;
  KtStatus (*vector)(KtFloat *, const KtFloat *, KtTransform) noexcept;
  KtStatus (*normal)(KtFloat *, const KtFloat *, const KtFloat *, KtTransform) noexcept;
  KtStatus (*plane_equation)(KtFloat *, const KtFloat *, KtTransform) noexcept;
  KtStatus (*hpoint)(KtFloat *, const KtFloat *, KtTransform) noexcept;
  KtStatus (*bounds)(KtFloat *, const KtFloat *, KtTransform) noexcept;
  KtStatus (*inverse_point)(KtFloat *, const KtFloat *, KtTransform) noexcept;
  KtStatus (*inverse_normal)(KtFloat *, const KtFloat *, const KtFloat *, KtTransform) noexcept;
  KtStatus (*double_point)(KtDouble *, const KtDouble *, KtTransform) noexcept;
  KtStatus (*double_vector)(KtDouble *, const KtDouble *, KtTransform) noexcept;
  KtStatus (*double_normal)(KtDouble *, const KtDouble *, const KtDouble *, KtTransform) noexcept;
  KtStatus (*double_plane_equation)(KtDouble *, const KtDouble *, KtTransform) noexcept;
  KtStatus (*double_hpoint)(KtDouble *, const KtDouble *, KtTransform) noexcept;
  KtStatus (*inverse_double_point)(KtDouble *, const KtDouble *, KtTransform) noexcept;
  KtStatus (*inverse_double_normal)(KtDouble *, const KtDouble *, const KtDouble *, KtTransform) noexcept;
};

struct KtTransformClass {
  char name[32];
  KtStatus (*destroy)(KtTransform) noexcept;
  void *(*copy)(KtTransform) noexcept;
  KtStatus (*write)(KtTransform, void *stream) noexcept;
  void *(*read)(KtTransform, void *stream) noexcept;
  KtStatus (*get_matrix)(KtTransform, double **forward, double **inverse) noexcept;
  KtStatus (*invert)(KtTransform) noexcept;
  KtStatus (*initialise)(KtTransform) noexcept;
  KtStatus (*update)(KtTransform, KtNat32 *version) noexcept;
  KtStatus (*terminate)(KtTransform) noexcept;
  KtStatus (*debug)(KtTransform) noexcept;
  KvTransformMappings mapping;
  KtInt32 kind;
  KtInt32 archive_tag;
};

// The user's functions of a procedural class.
using KvUserDestroy = KtStatus (*)(void *user) noexcept;
using KvUserCopy = void *(*)(void *user) noexcept;
using KvUserWrite = KtStatus (*)(void *user, void *stream) noexcept;
using KvUserRead = void *(*)(void *stream) noexcept;
using KvUserGetMatrix = KtStatus (*)(void *user, double **forward, double **inverse) noexcept;
using KvUserStatus = KtStatus (*)(void *user) noexcept;
using KvUserPoint = KtStatus (*)(KtDouble *out, const KtDouble *point, void *user) noexcept;
using KvUserNormal = KtStatus (*)(KtDouble *out, const KtDouble *point, const KtDouble *normal, void *user) noexcept;

struct KvProceduralClass {
  KtTransformClass base;
  KvUserDestroy user_destroy;
  KvUserCopy user_copy;
  KvUserWrite user_write;
  KvUserRead user_read;
  KvUserGetMatrix user_get_matrix;
  KvUserStatus user_update;
  KvUserStatus user_debug;
  KvUserPoint user_point;
  KvUserNormal user_normal;
  KvUserPoint user_inverse_point;
  KvUserNormal user_inverse_normal;
  KvProceduralClass *next;  // the module's chain, newest first
};

struct KvLinearData {
  KtMatrix forward;
  KtMatrix inverse;  // the adjugate for a singular forward matrix
  KtDouble scale;    // uniform scale of a similarity, else 0
};

struct KvListNode {
  KtTransform element;  // one use held
  KvListNode *next;     // applied after this one
};

struct KvProceduralData {
  void *user_data;
  KtTransform matrix;  // rebuilt from the user's matrix after each change
  KtNat16 version;
  KtNat16 share_count;
};

struct KvLinearMotion {
  KtDouble velocity[3];
  KtDouble time;  // NaN until the first evaluation
  KtMatrix forward;
  KtMatrix inverse;
};

static_assert(offsetof(_KtTransform, flags) == offsetof(_KtTransform, use_count) + sizeof(KtInt32));
static_assert(offsetof(KtTransformClass, destroy) == 32, "the name is 32 characters");
static_assert(sizeof(KvTransformMappings) == 15 * sizeof(void *));
static_assert(offsetof(KtTransformClass, kind) == offsetof(KtTransformClass, mapping) + sizeof(KvTransformMappings));
static_assert(offsetof(KvProceduralClass, base) == 0, "a procedural class is a class");
static_assert(offsetof(KvLinearData, inverse) == 16 * sizeof(double) && offsetof(KvLinearData, scale) == 32 * sizeof(double));
static_assert(offsetof(KvLinearMotion, forward) == 4 * sizeof(double));

// The geometry module's functions this module calls, by slot.
enum KvGeometrySlot {
  KV_XF_GEOMETRY_DECLARE, KV_XF_GEOMETRY_SET_CALL_BACK, KV_XF_GEOMETRY_GET_PROPERTY, KV_XF_GEOMETRY_SET_PROPERTY,
  KV_XF_GEOMETRY_GET_FLAGS, KV_XF_GEOMETRY_SET_FLAGS, KV_XF_GEOMETRY_GET_CONTENTS, KV_XF_GEOMETRY_FIND_OFFSET,
  KV_XF_GEOMETRY_BOUNDS_RESET, KV_XF_GEOMETRY_SLOTS
};

struct KvTransformVariables {
  KtFreeList transform_list;
  KtFreeList linear_list;
  KtFreeList procedural_list;
  KtFreeList class_list;
  KtFreeList node_list;
  KtFreeList motion_list;
  KtTransformClass identity_class;
  KtTransformClass linear_class;
  KtTransformClass list_class;
  KvProceduralClass placeholder_class;  // "kv:general-transform", while decoding
  KvProceduralClass *classes;           // the procedural chain, newest first
  KtTransform shared_identity;          // use count 0: the module's own
  KvProceduralClass *motion_class;
  KtBoolean group_transform;            // KI_CONTROL_XFORM_GROUP_TRANSFORM
  KtDouble tolerance;                   // KI_CONTROL_XFORM_TOLERANCE
  KtNat32 registered;                   // bytecode bindings registered
  void *data_write;                     // the legacy stream's KiDataObjectWrite, null while unbound
  void *data_read;                      // and its KiDataObjectRead
  void *archive[15];                    // the archive module's functions, null while unbound
  void *interpreter;                    // the declared "Transform" interpreter
  void *geometry[KV_XF_GEOMETRY_SLOTS];  // the geometry module's functions, null while it is down
  KtNat32 property_declared;             // the primitive transform property and its call-backs
};

// The module's variables record; null while the module is down. Read
// inline: the mapping paths consult the tolerance per call.
extern KvTransformVariables *kv_xf_state;
inline KvTransformVariables *kv_xf_variables() noexcept { return kv_xf_state; }

// ---- records and life cycle ----
KtTransform KvAllocateTransform() noexcept;
KtTransform KvCopyTransform(KtTransform t) noexcept;
KtStatus KvDeallocateTransform(KtTransform t) noexcept;
// Turns the transform into the identity, keeping only flag KV_XF_RELEASED.
KtStatus KvIdentityTransformation(KtTransform t) noexcept;
// a := a then b, without re-analysis.
KtStatus KvConcatenateTransforms(KtTransform a, KtTransform b) noexcept;
KtNat16 KvTransformConcatenateFlags(KtNat16 a, KtNat16 b) noexcept;
// Sets the class's operations to the identity's, with the name and kind.
void kv_xf_class_init(KtTransformClass &c, const char *name, KtInt32 kind) noexcept;
// Invalidates the cached scene bounds (the geometry's KiBoundsReset), when
// geometry offers it.
void kv_xf_bounds_reset() noexcept;
// Binds or drops the geometry module's functions as it comes and goes, and
// declares the primitive transform property once it is there.
KtStatus kv_xf_geometry_update(KvTransformVariables *v) noexcept;

// ---- linear ----
// Classifies m (0 identity, 0x20, 0x40, 0x80 or 0x100) and computes its
// inverse and scale; reflective tells a reversed handedness.
KtNat16 KvAnalyseLinearTransform(const KtMatrix m, KtMatrix inverse, KtDouble *scale, KtInt32 *reflective) noexcept;
KtStatus KvLinearTransformConcatenate(KvLinearData *a, const KvLinearData *b) noexcept;
// The calling thread's scratch (or the shared identity) holding m, analysed.
KtTransform KvMatrixTransformation(const KtMatrix m) noexcept;
// A new linear data block of m, analysed; flags receives the classification.
KvLinearData *kv_xf_linear_data(const KtMatrix m, KtNat16 *flags) noexcept;
void kv_xf_linear_class_init(KtTransformClass &c) noexcept;
// The calling thread's scratch linear transform; null while the module is down.
KtTransform kv_xf_scratch() noexcept;
// The module tolerance and its comparisons: |x| < tol; |a - b| < tol (|a| + |b| + 1).
inline double kv_xf_tolerance() noexcept { return kv_xf_state ? kv_xf_state->tolerance : 1e-10; }
inline bool kv_xf_small(double x) noexcept { return (x < 0 ? -x : x) < kv_xf_tolerance(); }
inline bool kv_xf_near(double a, double b) noexcept {
  const double d = a - b;
  return (d < 0 ? -d : d) < kv_xf_tolerance() * ((a < 0 ? -a : a) + (b < 0 ? -b : b) + 1.0);
}

// ---- lists and procedural transforms ----
KtStatus KvTransformListConcatenate(KtTransform target, KtTransform second) noexcept;
void kv_xf_list_class_init(KtTransformClass &c) noexcept;
// A chain of copies of the nodes' elements; null when any cannot be had.
KvListNode *kv_xf_list_copy_chain(const KvListNode *first) noexcept;
KtStatus kv_xf_list_destroy_chain(KvListNode *first) noexcept;
void kv_xf_procedural_class_init(KvProceduralClass &c, const char *name) noexcept;
// A new procedural record {user, identity matrix transform, 1, 1}; null when none can be had.
KvProceduralData *kv_xf_procedural_record(void *user) noexcept;
KvProceduralClass *kv_xf_find_class(const char *name) noexcept;
// Whether some registered class holds `function` in call-back slot `id`:
// one of that slot's signature and role.
bool kv_xf_call_back_held(KtNat32 id, KtFunc function) noexcept;
// The module's functions, bound to bytecode or not (transform_bindings.cpp),
// and their registration with the machine: 0 without a machine or once
// registered, else the OR of the registrations.
std::span<const struct KvFunctionRow> kv_xf_functions() noexcept;
KtStatus kv_xf_register_vm_stubs() noexcept;
KtStatus kv_xf_motion_init(KvTransformVariables *v) noexcept;
KtStatus kv_xf_motion_terminate(KvTransformVariables *v) noexcept;

// ---- decomposition ----
KtStatus KvTransformGetComponents(KtTransform transform, KtDouble out[16]) noexcept;

// ---- stored forms ----
// Binds or drops the legacy object type as the object modules come and go.
KtStatus kv_xf_legacy_update(KvTransformVariables *v) noexcept;
// Binds or drops the archive elements as the archive module comes and goes.
KtStatus kv_xf_archive_update(KvTransformVariables *v) noexcept;
// Writes t (null: the null reference) as a "Transform" that may be shared.
KtStatus kv_xf_archive_write_shared(KcWriter *writer, KtTransform t) noexcept;
// Gives kept unknown archive data back to the archive module.
void kv_xf_drop_unknown(KtTransform t) noexcept;
// Transforms being read on this thread, which no list may take (no cycles).
bool kv_xf_reading_enter(KtTransform t) noexcept;  // false when too deep
void kv_xf_reading_leave(KtTransform t) noexcept;
bool kv_xf_being_read(KtTransform t) noexcept;
// The legacy stream's object write and read while bound; KI_STATUS_FAIL otherwise.
KtStatus kv_xf_stream_put(KtNat32 type_word, void *object, void *stream) noexcept;
KtStatus kv_xf_stream_get(KtNat32 type_word, void *destination, void *stream) noexcept;
// Makes a transform whose stored class data was missing or unusable the
// identity, with a diagnostic naming the kind.
void kv_xf_without_class_data(KtTransform t, KtNat32 kind) noexcept;

// ---- debug ----
// The whole dump: header, flags string and use count, then the class's own.
KtStatus KvDebugTransform(KtTransform t) noexcept;
KtStatus KvDebugTransformHeader(KtTransform t) noexcept;
KtStatus KvDebugTransformMatrix(const char *text, const KtMatrix m) noexcept;

#endif
