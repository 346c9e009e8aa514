// C++ only. A material component's editable parameters listed for a user
// interface: their count, names, data types, class words and colour values.
// Only the component shader's colour arguments become parameters. The
// editor lives in the engine heap (new and delete go through VLAllocate and
// VLDeallocate), does not own the material, and is driven from one thread.
#ifndef VELUM_VL_MATERIAL_EDITOR_H
#define VELUM_VL_MATERIAL_EDITOR_H

#include <cstddef>

#include "ki/types.h"
#include "velum/vl_base.h"

struct _KtEntityRef;

namespace velum {

class Material;
class MyPrivateEditor;
class MyPrivateParameter;

class VL_API MaterialEditor {
 public:
  // The component edited; any other value edits the colour component.
  enum MaterialEditorMode : int { kColour = 0, kReflectance = 1, kTransparency = 2, kDisplacement = 3 };
  // What GetParamDataType answers.
  enum ParamDataType { kColourData = 0, kRealData = 1, kVectorData = 2, kIntegerData = 3, kStringData = 4 };

  // Lists the material entity's children of the mode's component class and
  // makes the windowless parameter handler; nothing is listed until Initialise.
  MaterialEditor(Material *material, MaterialEditorMode mode) noexcept;
  // Deletes the parameters, the handler and the component list.
  virtual ~MaterialEditor();
  MaterialEditor(const MaterialEditor &) = delete;
  MaterialEditor &operator=(const MaterialEditor &) = delete;

  static void *operator new(std::size_t size) noexcept;  // VLAllocate: null without memory
  static void operator delete(void *block) noexcept;     // VLDeallocate

  // 1 with a material, a component and Initialise run; else 0.
  int IsValid() const noexcept;
  // Makes a parameter of each colour argument the first component lists,
  // keeping each one's class word. 2 without material or component; else 0,
  // also when the component lists no arguments or a class-word query fails
  // (no parameter is made from that one on).
  KtStatus Initialise() noexcept;
  // The parameter count when valid; else 0.
  unsigned GetNumParameters() const noexcept;
  // The override or shader-table name; null when not valid or out of range.
  const char *GetParamName(unsigned index) noexcept;
  // 0; 2 for a null place, an editor not valid or an index out of range.
  KtStatus GetParamClass(unsigned index, unsigned *paramClass) noexcept;
  // By the value's cell type; another type leaves `type` alone. 0, the
  // read's status when it fails, or 2 as GetParamClass.
  KtStatus GetParamDataType(unsigned index, ParamDataType *type) noexcept;
  // The value's three components; the read's status, or 2 when not valid or
  // out of range (or for a null place).
  KtStatus GetColourValue(unsigned index, float *colour) noexcept;

  MaterialEditorMode GetMode() const noexcept { return mMode; }
  KtNat32 GetComponentClass() const noexcept { return mComponentClass; }
  unsigned GetArgumentCount() const noexcept { return mArgumentCount; }

 private:
  MyPrivateParameter *At(unsigned index) const noexcept;
  // The parameter's value (VL_FAIL for an index out of range or a null place).
  KtStatus ReadValue(unsigned index, const void *place, KtData *cell) noexcept;

  Material *mMaterial;            // not owned
  MaterialEditorMode mMode;
  KtNat32 mComponentClass;        // entity-class flag: 192 + component
  _KtEntityRef *mComponents;      // owned; the first is the one edited
  KtNat32 mInitialised;
  KtNat32 mArgumentCount;
  KtNat32 mParameterCount;
  MyPrivateEditor *mHandler;      // owned
  MyPrivateParameter **mParameters;  // owned, VLAllocate'd, in argument order
};

}  // namespace velum

#endif
