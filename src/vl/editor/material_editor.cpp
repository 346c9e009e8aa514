/*
** The material editor: one component of a material (colour, reflectance,
** transparency or displacement, told apart by the entity-class flag 192 +
** component), the visible arguments its shader lists, and a windowless
** parameter for each colour argument among them, with the argument's class
** word. Reads go through the parameter framework's GetValue. Driven from
** one thread; the editor never owns the material.
*/
#include "velum/vl_material_editor.h"

#include "ki/entity.h"
#include "ki/entity_masks.h"
#include "ki/entity_variables.h"
#include "ki/sesman_ids.h"
#include "velum/vl_material.h"
#include "vl/editor/material_editor_private.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum {

namespace {

constexpr KtNat32 kComponentClassBase = 192;  // the colour component's class flag
constexpr KtNat32 kArgumentGet = KI_ENTITY_ACTION_ARGUMENT_GET;
constexpr KtNat32 kVisibleArguments = KI_SHADER_INDEX_QUERY_ARGUMENTS;
constexpr KtNat32 kClassWord = KI_SHADER_ARG_QUERY_LEVEL;

KtNat32 ComponentClass(MaterialEditor::MaterialEditorMode mode) noexcept {
  switch (mode) {
    case MaterialEditor::kReflectance:
    case MaterialEditor::kTransparency:
    case MaterialEditor::kDisplacement: return kComponentClassBase + KtNat32(mode);
    default: return kComponentClassBase;
  }
}

// The material's children of the component class, in a list of the
// engine's. The engine's listing tests a child's own entity type against
// the mask, which a component (a shader entity) never has as its class
// flag: so every child is listed and the one the material holds in the
// component's place is kept.
_KtEntityRef *ComponentList(_KtEntity *material, KtNat32 componentClass) noexcept {
  _KtEntity *component = nullptr;
  if (st::ReadEntity(material, st::kMaterialColour + (componentClass - kComponentClassBase), &component) != VL_OK ||
      !component)
    return nullptr;
  _KtEntityRef *list = nullptr;
  KiEntityGetChildren(material, reinterpret_cast<const _KtMask *>(KI_ENTITY_MASK_ALL), 0, &list);
  _KtEntityRef *kept = nullptr;
  while (_KtEntityRef *node = list) {
    list = node->next;
    node->next = nullptr;
    if (!kept && node->entity == component) kept = node;
    else KiEntityRefDestroy(node);
  }
  return kept;
}

}  // namespace

// ---- the windowless parameter and handler ----

int MyPrivateParameter::SetPosition(int, int, int, int, KcPBLayout *layout) noexcept {
  if (layout) SetParameterHorizSpacing(unsigned(layout->margin));
  return 0;
}

int MyPrivateEditor::GetWindowRect(int *a, int *b, int *c, int *d) noexcept {
  for (int *out : {a, b, c, d})
    if (out) *out = 0;
  return VL_FAIL;
}

int MyPrivateEditor::AddColourParameter(unsigned short argument, _KtEntityRef **selection) noexcept {
  mInfo = KcPBInfo{KC_PARAM_ARGUMENT, this, argument, 0, nullptr, selection, &mWord, nullptr};
  delete mMade;  // one not taken (cannot happen through the editor)
  mMade = new MyPrivateParameter(mInfo);
  return mMade ? VL_OK : VL_FAIL;
}

MyPrivateParameter *MyPrivateEditor::Take() noexcept {
  MyPrivateParameter *made = mMade;
  mMade = nullptr;
  return made;
}

// ---- the editor ----

void *MaterialEditor::operator new(std::size_t size) noexcept { return Base::VLAllocate(unsigned(size)); }
void MaterialEditor::operator delete(void *block) noexcept { Base::VLDeallocate(block); }

MaterialEditor::MaterialEditor(Material *material, MaterialEditorMode mode) noexcept
    : mMaterial(material), mMode(mode), mComponentClass(ComponentClass(mode)), mComponents(nullptr),
      mInitialised(0), mArgumentCount(0), mParameterCount(0), mHandler(nullptr), mParameters(nullptr) {
  if (_KtEntity *entity = material ? material->GetEntity() : nullptr) mComponents = ComponentList(entity, mComponentClass);
  mHandler = new MyPrivateEditor(this);
}

MaterialEditor::~MaterialEditor() {
  for (KtNat32 i = 0; i < mParameterCount; ++i) delete mParameters[i];
  Base::VLDeallocate(mParameters);
  delete mHandler;  // holds no parameter: the editor keeps them
  if (mComponents) KiEntityRefDestroy(mComponents);
}

int MaterialEditor::IsValid() const noexcept { return mMaterial && mComponents && mInitialised; }

KtStatus MaterialEditor::Initialise() noexcept {
  if (!mMaterial || !mComponents || !mComponents->entity) return VL_FAIL;
  mInitialised = 1;
  // Again: the parameters of the last call go first.
  for (KtNat32 i = 0; i < mParameterCount; ++i) delete mParameters[i];
  Base::VLDeallocate(mParameters);
  mParameters = nullptr;
  mParameterCount = mArgumentCount = 0;

  _KtEntity *component = mComponents->entity;
  KtData list{};
  if (KI_FAILED(KiEntityAction(component, kArgumentGet, 0, kVisibleArguments, &list)) ||
      list.type != KI_TYPE_NAT16_ARRAY)
    return VL_OK;
  const KtNat32 count = list.value.array.count;
  if (count == 0 || !list.value.array.data || !mHandler) return VL_OK;
  // The listing is the session manager's buffer until its next one: copied first.
  auto *indices = static_cast<KtNat16 *>(Base::VLAllocate(unsigned(count * sizeof(KtNat16))));
  mParameters = static_cast<MyPrivateParameter **>(Base::VLAllocate(unsigned(count * sizeof(MyPrivateParameter *))));
  if (!indices || !mParameters) {
    Base::VLDeallocate(indices);
    Base::VLDeallocate(mParameters);
    mParameters = nullptr;
    return VL_OK;
  }
  const auto *listed = static_cast<const KtNat16 *>(list.value.array.data);
  for (KtNat32 i = 0; i < count; ++i) indices[i] = listed[i];
  mArgumentCount = count;
  KtStatus queries = VL_OK;
  for (KtNat32 i = 0; i < count; ++i) {
    KtData word{};
    queries |= KiEntityAction(component, kArgumentGet, indices[i], kClassWord, &word);
    if (KI_FAILED(queries)) continue;  // none made once one has failed
    mHandler->AddParameter(indices[i], &mComponents);
    if (MyPrivateParameter *made = mHandler->Take()) {
      made->SetClassWord(word.value.n32);
      mParameters[mParameterCount++] = made;
    }
  }
  Base::VLDeallocate(indices);
  return VL_OK;
}

unsigned MaterialEditor::GetNumParameters() const noexcept { return IsValid() ? mParameterCount : 0; }

MyPrivateParameter *MaterialEditor::At(unsigned index) const noexcept {
  return IsValid() && index < mParameterCount ? mParameters[index] : nullptr;
}

const char *MaterialEditor::GetParamName(unsigned index) noexcept {
  MyPrivateParameter *p = At(index);
  return p ? p->GetParameterString() : nullptr;
}

KtStatus MaterialEditor::GetParamClass(unsigned index, unsigned *paramClass) noexcept {
  MyPrivateParameter *p = At(index);
  if (!p || !paramClass) return VL_FAIL;
  *paramClass = p->GetClassWord();
  return VL_OK;
}

KtStatus MaterialEditor::ReadValue(unsigned index, const void *place, KtData *cell) noexcept {
  MyPrivateParameter *p = At(index);
  return p && place ? p->GetValue(cell, nullptr) : VL_FAIL;
}

KtStatus MaterialEditor::GetParamDataType(unsigned index, ParamDataType *type) noexcept {
  KtData cell{};
  const KtStatus status = ReadValue(index, type, &cell);
  if (KI_FAILED(status)) return status;
  switch (cell.type) {
    case KI_TYPE_INT32: case KI_TYPE_NAT32: *type = kIntegerData; break;
    case KI_TYPE_FLOAT: case KI_TYPE_DOUBLE: *type = kRealData; break;
    case KI_TYPE_COLOUR: *type = kColourData; break;
    case KI_TYPE_VECTOR: *type = kVectorData; break;
    case KI_TYPE_STRING: *type = kStringData; break;
    default: break;
  }
  return VL_OK;
}

KtStatus MaterialEditor::GetColourValue(unsigned index, float *colour) noexcept {
  KtData cell{};
  const KtStatus status = ReadValue(index, colour, &cell);
  if (!KI_FAILED(status))
    for (int i = 0; i < 3; ++i) colour[i] = cell.value.f[i];
  return status;
}

}  // namespace velum
