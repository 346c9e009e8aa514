/*
** The candidate shaders of a shader-valued or interface-valued parameter:
** the capability list of its hint or range constraint handed to the class
** registry's candidate search. For the shader table's argument queries.
*/
#include "ki/constraint.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "shaderdb/shaderdb_private.h"

KtStatus KvShaderParamGetCandidates(KtParameterDef definition, KtInt32 use_hint, KtCollection *candidates) noexcept {
  if (!definition || !candidates) return KV_DB_INVALID;
  *candidates = nullptr;
  KtData type{};
  const KtStatus status = KiParameterEnquire(definition, KI_PARAM_ITEM_DATA_TYPE, &type);
  if (status != KI_STATUS_OK) return status;
  if (type.value.n32 != KI_TYPE_SHADER && type.value.n32 != KI_TYPE_INTERFACE) return KV_DB_INVALID;
  KtData cell{};
  if (KiParameterEnquire(definition, use_hint ? KI_PARAM_ITEM_HINT : KI_PARAM_ITEM_RANGE, &cell) != KI_STATUS_OK ||
      !cell.value.ptr)
    return status;
  auto constraint = static_cast<KtParamConstraint>(cell.value.ptr);
  KtData count{}, values{};
  KtStatus s = KiParamConstraintEnquire(constraint, KI_PARAM_CONSTRAINT_ITEM_COUNT, &count);
  s |= KiParamConstraintEnquire(constraint, KI_PARAM_CONSTRAINT_ITEM_VALUES, &values);
  if (s != KI_STATUS_OK) return s;
  const auto *list = static_cast<const KtNat32 *>(values.value.ptr);
  return KvShaderCapabilitiesGetCandidates(list, list ? count.value.n32 : 0, candidates);
}
