/*
** Parameters over shader arguments: the value from the first entity of
** the list, "differs" when a later entity holds another, and the handler's
** choice of parameter kind by the argument's data-type code.
*/
#include "ki/data.h"
#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/gstring.h"
#include "ki/handles.h"
#include "ki/sesman_ids.h"
#include "ki/shaderdb_ids.h"
#include "velum/vl_parameters.h"

namespace velum {

namespace {

// Null for an empty list, and also when the first reference holds no entity; the callers treat the
// two alike.
_KtEntity *first_entity(const KcPBInfo &info) { return info.entities ? info.entities->entity : nullptr; }

}  // namespace

KcParameterBase::KcParameterBase(KcPBInfo &info) noexcept
    : mInfo(info), mOverrideName(nullptr), mTableName(nullptr), mHorizSpacing(0) {}

KcParameterBase::~KcParameterBase() {
  if (mOverrideName) KiGStringDestroy(mOverrideName);
  if (mTableName) KiGStringDestroy(mTableName);
}

// A null name removes the override, after which GetParameterString falls back to the table's name.
void KcParameterBase::SetParameterString(const char *name) noexcept {
  if (mOverrideName) KiGStringDestroy(mOverrideName);
  mOverrideName = name ? KiGStringCreate(name) : nullptr;
}

// The override wins, then the name fetched earlier, and only then is the shader argument asked. A
// failed query stores nothing, so the next call asks again. The returned text belongs to this
// object and ends with it, or sooner if an override is replaced.
const char *KcParameterBase::GetParameterString() noexcept {
  if (mOverrideName) return mOverrideName;
  if (mTableName) return mTableName;
  _KtEntity *entity = first_entity(mInfo);
  KtData cell{};
  if (!entity || KiEntityAction(entity, KI_ENTITY_ACTION_ARGUMENT_GET, KtNat32(mInfo.argumentId),
                                KI_SHADER_ARG_QUERY_NAME, &cell) != VL_OK)
    return nullptr;
  // The table's text: copied, since the table owns it.
  if (cell.type == KI_TYPE_STRING && cell.value.str) mTableName = KiGStringCreate(cell.value.str);
  return mTableName;
}

// The status and the cell come from the first entity alone; the later ones can only set differs.
// Passing null for differs skips their queries altogether.
KtStatus KcParameterBase::GetValue(_KtData *cell, int *differs) noexcept {
  if (differs) *differs = 0;
  _KtEntity *entity = first_entity(mInfo);
  if (!entity || !cell) return VL_INVALID;
  const KtNat32 id = mInfo.argumentId;
  const KtStatus status = KiEntityAction(entity, KI_ENTITY_ACTION_ARGUMENT_GET, id, KI_SHADER_ARG_QUERY_VALUE, cell);
  if (status != VL_OK || !differs) return status;
  // The walk ends at the first difference. With the values 3, 3, 5, 7 the second leaves differs at
  // 0, the third sets it to 1 and the fourth is never read.
  for (const _KtEntityRef *ref = mInfo.entities->next; ref && !*differs; ref = ref->next) {
    KtData other{};
    // An entity that is missing or cannot answer counts as different, since its value cannot be
    // shown to match.
    if (!ref->entity || KiEntityAction(ref->entity, KI_ENTITY_ACTION_ARGUMENT_GET, id, KI_SHADER_ARG_QUERY_VALUE, &other) != VL_OK) {
      *differs = 1;
      continue;
    }
    // A comparison that fails also counts as a difference, whatever it left in equal.
    KtBoolean equal = 0;
    *differs = KiDataCompare(cell, &other, &equal) != VL_OK || !equal;
  }
  return status;
}

KcParameterHandler::~KcParameterHandler() = default;

// The first entity's data type decides for the whole list; the later entities are not asked for
// theirs here. An empty list, a failed query and an unlisted code all answer null.
KcParameterBase *KcParameterHandler::AddParameter(unsigned short argumentId, _KtEntityRef **entities) noexcept {
  if (!entities || !*entities || !(*entities)->entity) return nullptr;
  KtData code{};
  if (KiEntityAction((*entities)->entity, KI_ENTITY_ACTION_ARGUMENT_GET, KtNat32(argumentId), KI_SHADER_PARAM_DATA_TYPE,
                     &code) != VL_OK)
    return nullptr;
  KcPBInfo info{nullptr, this, argumentId, nullptr, nullptr, *entities, nullptr, nullptr};
  try {
    // Several codes can share a kind: 1 to 4 are numeric, and 42 goes to AddVectorParameter
    // together with 8, 9 and 43. The try block is needed because the methods called here allocate
    // with a throwing new while this method is noexcept.
    switch (code.value.n32) {
      case 1: case 2: case 3: case 4: return AddNumericParameter(info);
      case 5: return AddEnumParameter(info);
      case 6: return AddBooleanParameter(info);
      case 7: return AddColourParameter(info);
      case 8: case 9: case 42: case 43: return AddVectorParameter(info);
      case 10: return AddStringParameter(info);
      case 11: return AddPointerParameter(info);
      case 39: return AddBitfieldParameter(info);
      case 44: return AddBoundsParameter(info);
      case 52: return AddShaderParameter(info);
      case 62: return AddInterfaceParameter(info);
      default: return nullptr;
    }
  } catch (...) {
    return nullptr;
  }
}

// The object comes from plain new and is not recorded here, so the pointer handed back is the only
// hold on it. When memory runs out new throws, which AddParameter turns into null.
KcParameterBase *KcParameterHandler::AddNewParameter(KcPBInfo &info) { return new KcParameterBase(info); }
int KcParameterHandler::SetPositions(KcPBLayout &) { return VL_OK; }
// This and the ten kind methods below pass the info on unchanged to AddNewParameter, so here the
// kinds all end in the same plain parameter.
KcParameterBase *KcParameterHandler::AddNumericParameter(KcPBInfo &info) { return AddNewParameter(info); }
KcParameterBase *KcParameterHandler::AddEnumParameter(KcPBInfo &info) { return AddNewParameter(info); }
KcParameterBase *KcParameterHandler::AddBooleanParameter(KcPBInfo &info) { return AddNewParameter(info); }
KcParameterBase *KcParameterHandler::AddColourParameter(KcPBInfo &info) { return AddNewParameter(info); }
KcParameterBase *KcParameterHandler::AddVectorParameter(KcPBInfo &info) { return AddNewParameter(info); }
KcParameterBase *KcParameterHandler::AddStringParameter(KcPBInfo &info) { return AddNewParameter(info); }
KcParameterBase *KcParameterHandler::AddPointerParameter(KcPBInfo &info) { return AddNewParameter(info); }
KcParameterBase *KcParameterHandler::AddBitfieldParameter(KcPBInfo &info) { return AddNewParameter(info); }
KcParameterBase *KcParameterHandler::AddBoundsParameter(KcPBInfo &info) { return AddNewParameter(info); }
KcParameterBase *KcParameterHandler::AddShaderParameter(KcPBInfo &info) { return AddNewParameter(info); }
KcParameterBase *KcParameterHandler::AddInterfaceParameter(KcPBInfo &info) { return AddNewParameter(info); }

}  // namespace velum
