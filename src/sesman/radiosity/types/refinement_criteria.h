/*
** The meshing criteria of a radiosity-ref: which of the solver's 25
** refinement criteria its "radiosity refinement" arguments give, which the
** quality and level settings derive, and the bookkeeping that records
** which arguments were set explicitly. Pure computations over two small
** interfaces (an argument reader and a criteria target), so the type's
** update drives the solver's refinement through the same code the tests
** drive a table with. C++ only; included by the radiosity types and tests.
*/
#ifndef KV_SN_RADIOSITY_REFINEMENT_CRITERIA_H
#define KV_SN_RADIOSITY_REFINEMENT_CRITERIA_H

#include "ki/api.h"
#include "ki/status.h"
#include "ki/types.h"

// Criterion flags beyond the per-criterion bits.
constexpr KtNat32 KV_SN_RADIOSITY_MESH_LEVEL_GIVEN = 0x400;
constexpr KtNat32 KV_SN_RADIOSITY_ELEMENT_LEVEL_GIVEN = 0x4000;
constexpr KtNat32 KV_SN_RADIOSITY_QUALITY_GIVEN = 0x20000000;
constexpr KtNat32 KV_SN_RADIOSITY_CRITERIA = 25;
constexpr KtNat32 KV_SN_RADIOSITY_QUALITIES = 6;
constexpr KtNat32 KV_SN_RADIOSITY_NO_LEVEL = 255;

// Reads the argument of a shader-table index into cell; a failure status
// when it cannot be read.
typedef KtStatus (*KvSnArgumentRead)(void *context, KtNat32 index, KtData *cell) KI_NOEXCEPT;

// Where criteria go: set (an empty cell, type 0, unsets), get, and state
// (1 when set).
typedef struct KvSnCriteriaTarget {
  void *context;
  KtStatus (*set)(void *context, KtNat32 criterion, KtData *cell) KI_NOEXCEPT;
  KtStatus (*get)(void *context, KtNat32 criterion, KtData *cell) KI_NOEXCEPT;
  KtNat32 (*state)(void *context, KtNat32 criterion) KI_NOEXCEPT;
} KvSnCriteriaTarget;

KI_BEGIN_DECLS
// Sets criteria 0-24 from the effective flags (criterion flags | argument
// 1308), the arguments and the level formulas, then divides the absolute
// sizes by the units scale when criterion 20 is on. The statuses are ORed;
// a failure is returned. *levels, when given, receives the element and
// mesh levels used.
KI_API KtStatus kv_sn_radiosity_ref_criteria(KvSnArgumentRead read, void *arguments, KtNat32 flags, KtFloat scale,
                                             const KvSnCriteriaTarget *target, KtNat32 levels[2]) KI_NOEXCEPT;
// The bookkeeping after argument index was set to value: the criterion
// flags and argument 1308 change as the index says; KI_STATUS_BAD_ARGUMENT
// for an index that is no criterion argument.
KI_API KtStatus kv_sn_radiosity_ref_bookkeeping(KtNat32 index, const KtData *value, KtNat32 *criterion_flags,
                                                KtNat32 *set_criteria) KI_NOEXCEPT;
// The packed mode word: mesh level (bits 0-7), element level (8-15),
// quality (16 and up).
KI_API KtNat32 kv_sn_radiosity_mode_pack(KtNat32 mesh, KtNat32 element, KtNat32 quality) KI_NOEXCEPT;
KI_API void kv_sn_radiosity_mode_unpack(KtNat32 word, KtNat32 *mesh, KtNat32 *element, KtNat32 *quality) KI_NOEXCEPT;
KI_END_DECLS

#endif
