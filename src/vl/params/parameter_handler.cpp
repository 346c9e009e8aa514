/*
** The parameter handler: the add operation of an argument's data type
** (read from the shader table through the first entity of the selection),
** its list of parameters and their stacking from the window's top down.
** The concrete handler (a material editor) supplies the controls.
*/
#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/handles.h"
#include "ki/shaderdb_ids.h"
#include "velum/vl_parameters.h"

namespace velum {

namespace {

// Terminate() and delete, swallowing what a control throws.
void Discard(KcParameterBase *p, int destroy) {
  try {
    if (destroy) p->Terminate();
  } catch (...) {
  }
  // The delete stands outside the try block, so the object is freed even when Terminate() has
  // thrown.
  if (destroy) delete p;
}

KcParameterBase *Next(KcParameterBase *p) { return static_cast<KcParameterBase *>(p->GetNext()); }

}  // namespace

// A null parameter selects the branch that empties the whole list, and 1 has each entry terminated
// and deleted: the handler owns what is still linked here.
KcParameterHandler::~KcParameterHandler() { RemoveParameter(nullptr, 1); }

// Only the first entity is asked for the type. An empty selection, a failed query or a type
// without a case yields 0, and no control is added.
int KcParameterHandler::AddParameter(unsigned short argument, _KtEntityRef **selection) {
  if (!selection || !*selection || !(*selection)->entity) return 0;
  KtData type{};
  if (KiEntityAction((*selection)->entity, KI_ENTITY_ACTION_ARGUMENT_GET, KtNat32(argument), KI_SHADER_PARAM_DATA_TYPE,
                     &type) != VL_OK)
    return 0;
  switch (type.value.n32) {
    case KI_TYPE_INT32: case KI_TYPE_NAT32: case KI_TYPE_FLOAT: case KI_TYPE_DOUBLE:
      return AddNumericParameter(argument, selection);
    case KI_TYPE_ENUM: return AddEnumParameter(argument, selection);
    case KI_TYPE_BOOLEAN: return AddBooleanParameter(argument, selection);
    case KI_TYPE_COLOUR: return AddColourParameter(argument, selection);
    case KI_TYPE_VECTOR: case KI_TYPE_POINT: case KI_TYPE_DOUBLE_POINT: case KI_TYPE_DOUBLE_VECTOR:
      return AddVectorParameter(argument, selection);
    case KI_TYPE_STRING: return AddStringParameter(argument, selection);
    case KI_TYPE_POINTER: return AddPointerParameter(argument, selection);
    case KI_TYPE_BITFIELD: return AddBitfieldParameter(argument, selection);
    case KI_TYPE_BOUNDS: return AddBoundsParameter(argument, selection);
    case KI_TYPE_SHADER: return AddShaderParameter(argument, selection);
    case KI_TYPE_INTERFACE: return AddInterfaceParameter(argument, selection);
    default: return 0;
  }
}

int KcParameterHandler::AddNewParameter(KcParameterBase *p) {
  // Set before the null check, so a null p also clears mLast.
  mLast = p;
  if (!p) return VL_FAIL;
  // Runs before the extras are counted, so any that Initialise() creates get the font as well.
  p->Initialise();
  void *font = GetFont();
  p->SetFont(font);
  for (int i = 0; i < p->GetExtraParameterCount(); ++i) p->GetExtraParameter(i)->SetFont(font);
  mParameters = static_cast<KcParameterBase *>(KcLinkList::Add(mParameters, p));
  return VL_OK;
}

int KcParameterHandler::RemoveParameter(KcParameterBase *p, int destroy) {
  if (p) {
    // The head may change, so the list is stored again, and p is unlinked before Discard() can
    // delete it.
    mParameters = static_cast<KcParameterBase *>(KcLinkList::Remove(mParameters, p, 0));
    if (mLast == p) mLast = nullptr;
    Discard(p, destroy);
    return VL_OK;
  }
  while (KcParameterBase *head = mParameters) {
    // The successor is read while head is still alive. With destroy at 0 the entries are only
    // detached, each with its next link cleared.
    mParameters = Next(head);
    head->SetNext(nullptr);
    Discard(head, destroy);
  }
  mLast = nullptr;
  return VL_OK;
}

int KcParameterHandler::SetPositions(int skip) {
  if (skip || !mParameters) return VL_OK;
  int a = 0, b = 0, c = 0, d = 0;
  GetWindowRect(&a, &b, &c, &d);
  // Hidden parameters are placed in a pass of their own and take no room in the stack.
  for (KcParameterBase *p = mParameters; p; p = Next(p))
    if (!p->IsVisible()) p->SetPosition(0, 0, -1, -1, &mLayout);
  int y = c;
  for (KcParameterBase *p = mParameters; p; p = Next(p)) {
    if (!p->IsVisible()) continue;
    p->SetPosition(a, b, y, -1, &mLayout);
    // With c = 10, a gap of 5 and heights 20 and 30, the parameters start at 10 and 35. The height
    // is read after SetPosition(), so a change made there counts.
    y += p->GetHeight() + mLayout.gap;
  }
  return VL_OK;
}

}  // namespace velum
