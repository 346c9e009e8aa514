/*
** Records of the transforms module (15): the transform record, the class
** table that interprets it, the linear data block and the module's
** variables record.
*/
#ifndef VELUM_TRANSFORM_PRIVATE_H
#define VELUM_TRANSFORM_PRIVATE_H

#include "ki/free_list.h"
#include "ki/view.h"

// Transform flags (classification and state).
constexpr KtNat16 KV_XF_SIMILARITY = 0x20u;
constexpr KtNat16 KV_XF_AFFINE = 0x40u;
constexpr KtNat16 KV_XF_PROJECTIVE = 0x80u;
constexpr KtNat16 KV_XF_SINGULAR = 0x100u;
constexpr KtNat16 KV_XF_REFLECTIVE = 0x1000u;
constexpr KtNat16 KV_XF_RELEASED = 0x4000u;  // the creator's hold was given up
constexpr KtNat16 KV_XF_UPDATE_FAILED = 0x8000u;

// Class kinds.
constexpr KtInt32 KV_XF_KIND_IDENTITY = 0;
constexpr KtInt32 KV_XF_KIND_LINEAR = 1;

struct KtTransformClass;

struct _KtTransform {
  KtTransformClass *klass;
  void *data;          // null for the identity, a KvLinearData for the linear class
  KtInt32 use_count;
  KtNat16 flags;
  void *unknown_data;  // unknown archive data kept for writing back
};

struct KtTransformClass {
  char name[32];
  KtStatus (*destroy)(KtTransform);
  void *(*copy)(KtTransform);
  KtStatus (*write)(KtTransform, void *stream);
  void *(*read)(KtTransform, void *stream);
  KtStatus (*get_matrix)(KtTransform, double **forward, double **inverse);
  KtStatus (*invert)(KtTransform);
  KtStatus (*initialise)(KtTransform);
  KtStatus (*update)(KtTransform, KtNat32 *version);
  KtStatus (*terminate)(KtTransform);
  KtStatus (*debug)(KtTransform);
  KtFunc mapping[15];  // used by procedural classes and lists only
  KtInt32 kind;
  KtInt32 archive_tag;
};

struct KvLinearData {
  KtMatrix forward;
  KtMatrix inverse;  // the adjugate for a singular forward matrix
  KtDouble scale;    // uniform scale of a similarity, else 0
};

struct KvTransformVariables {
  KtFreeList transform_list;
  KtFreeList linear_list;
  KtTransformClass identity_class;
  KtTransformClass linear_class;
  KtTransform shared_identity;  // use count 0: the module's own
  KtTransform scratch;          // linear, with its own data block
  KtDouble tolerance;
};

// Classifies m (0 identity, 0x20, 0x40, 0x80 or 0x100) and computes its
// inverse and scale; reflective tells a reversed handedness.
KtNat16 kv_xf_analyse(const KtMatrix m, KtMatrix inverse, KtDouble *scale, KtInt32 *reflective) noexcept;
// Turns the transform into the identity, keeping only flag KV_XF_RELEASED.
KtStatus kv_xf_identity_transformation(KtTransform t) noexcept;
// The module's variables record; null while the module is down.
KvTransformVariables *kv_xf_variables() noexcept;
// a := a then b as a matrix product, without re-analysis.
KtStatus kv_xf_concatenate(KtTransform a, KtTransform b) noexcept;
// The module tolerance's comparisons: |x| < tol; |a - b| < tol (|a| + |b| + 1).
bool kv_xf_small(double x) noexcept;
bool kv_xf_near(double a, double b) noexcept;

#endif
