// C++ only. The material editor's windowless parameter classes: a handler
// that makes parameters of colour arguments only, and a parameter whose
// drawing and control operations do nothing. Their virtual operations keep
// the parameter framework's slots (the declaration order is the binary
// interface). Included by the editor and its tests alone.
#ifndef VELUM_VL_EDITOR_MATERIAL_EDITOR_PRIVATE_H
#define VELUM_VL_EDITOR_MATERIAL_EDITOR_PRIVATE_H

#include "velum/vl_material_editor.h"
#include "velum/vl_parameters.h"

namespace velum {

class VL_API MyPrivateParameter : public KcParameterBase {
 public:
  explicit MyPrivateParameter(KcPBInfo &info) noexcept : KcParameterBase(info) {}
  ~MyPrivateParameter() override = default;

  void SetFont(void *font) noexcept override { mOwnFont = font; }
  unsigned GetParamMode() noexcept override { return mInfo.mode; }
  int UpdateControls() noexcept override { return 0; }
  // Only the horizontal spacing is kept: the layout's fourth value.
  int SetPosition(int, int, int, int, KcPBLayout *layout) noexcept override;
  int GetHeight() noexcept override { return 0; }
  int Initialise() noexcept override { return 0; }
  int Terminate() noexcept override { return 0; }
  int SendUpdateShaderMessage(_KtEntity *) noexcept override { return 0; }
  virtual void *Window() noexcept { return nullptr; }
  virtual int GetNewControlID() noexcept { return 0; }

  void SetClassWord(KtNat32 word) noexcept { mClassWord = word; }
  KtNat32 GetClassWord() const noexcept { return mClassWord; }
  void *GetOwnFont() const noexcept { return mOwnFont; }

 private:
  KtNat32 mClassWord = 0;
  void *mOwnFont = nullptr;
};

class VL_API MyPrivateEditor : public KcParameterHandler {
 public:
  explicit MyPrivateEditor(MaterialEditor *editor) noexcept : mInfo(), mWord(0), mEditor(editor) {}
  ~MyPrivateEditor() override = default;

  int GetWindowRect(int *a, int *b, int *c, int *d) noexcept override;  // zeros; 2
  void *GetFont() noexcept override { return nullptr; }
  int AddStringParameter(unsigned short, _KtEntityRef **) noexcept override { return 0; }
  int AddPointerParameter(unsigned short, _KtEntityRef **) noexcept override { return 0; }
  int AddShaderParameter(unsigned short, _KtEntityRef **) noexcept override { return 0; }
  int AddInterfaceParameter(unsigned short, _KtEntityRef **) noexcept override { return 0; }
  int AddBoundsParameter(unsigned short, _KtEntityRef **) noexcept override { return 0; }
  int AddBitfieldParameter(unsigned short, _KtEntityRef **) noexcept override { return 0; }
  int AddBooleanParameter(unsigned short, _KtEntityRef **) noexcept override { return 0; }
  // A new parameter of the argument over the selection, kept for Take();
  // 0, or 2 without memory.
  int AddColourParameter(unsigned short argument, _KtEntityRef **selection) noexcept override;
  int AddEnumParameter(unsigned short, _KtEntityRef **) noexcept override { return 0; }
  int AddNumericParameter(unsigned short, _KtEntityRef **) noexcept override { return 0; }
  int AddVectorParameter(unsigned short, _KtEntityRef **) noexcept override { return 0; }

  // The handler's add operations answer a status: the parameter the last
  // one made is handed over here (null when it made none).
  MyPrivateParameter *Take() noexcept;
  MaterialEditor *GetEditor() const noexcept { return mEditor; }

 private:
  KcPBInfo mInfo;       // the record the parameters are built from
  KtNat32 mWord;        // the owner-flags word the record points at
  MaterialEditor *mEditor;
  MyPrivateParameter *mMade = nullptr;
};

}  // namespace velum

#endif
