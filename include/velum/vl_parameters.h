// C++ only. The toolkit-neutral model a material editor builds its controls
// on: one editable parameter bound to a shader argument, an entity variable
// or a master parameter, over a selection of entities (the first supplies
// the value; "mixed" says another differs), and the handler that makes the
// parameter of an argument's data type and stacks the visible ones. The
// controls (windows, fonts, heights) are the derived classes' own.
//
// Virtual operations sit in fixed slots: the declaration order below is the
// binary interface. Every class here lives in the engine heap (KiAllocate,
// arrays too). Driven from one thread at a time.
#ifndef VELUM_VL_PARAMETERS_H
#define VELUM_VL_PARAMETERS_H

#include <cstddef>

#include "ki/types.h"
#include "velum/vl_base.h"

struct _KtEntity;
struct _KtEntityRef;

namespace velum {

class KcParameterBase;
class KcParameterHandler;

// An intrusive singly linked list element; the static operations take and
// return list heads.
class VL_API KcLinkList : public Base {
 public:
  KcLinkList() noexcept : mNext(nullptr) {}
  virtual ~KcLinkList();
  KcLinkList(const KcLinkList &) = delete;
  KcLinkList &operator=(const KcLinkList &) = delete;

  static void *operator new[](std::size_t size) noexcept;
  static void operator delete[](void *block) noexcept;

  // Appends item (with whatever follows it) at the end of head's chain; the head.
  static KcLinkList *Add(KcLinkList *head, KcLinkList *item) noexcept;
  static int Count(KcLinkList *head) noexcept;
  // Unlinks item, deleting it when destroy is non-zero (else its link is
  // cleared); the new head. An item not in the chain changes nothing.
  static KcLinkList *Remove(KcLinkList *head, KcLinkList *item, int destroy) noexcept;
  KcLinkList *GetNext() const noexcept { return mNext; }
  void SetNext(KcLinkList *next) noexcept { mNext = next; }

 private:
  KcLinkList *mNext;
};

// How a parameter reaches its value (KcPBInfo::mode).
enum KcParamSource : KtNat32 { KC_PARAM_ARGUMENT = 0, KC_PARAM_VARIABLE = 1, KC_PARAM_DELEGATE = 2 };

// What a parameter is built from: eight words, each in a word of its own.
struct KcPBInfo {
  KtNat32 mode;                            // KcParamSource
  KcParameterHandler *handler;             // the owning handler
  alignas(void *) KtNat16 argument;        // shader-table index; 0 none
  alignas(void *) KtNat32 variable;        // mode 1, and variable update notices
  KcParameterBase *master;                 // may be null or the parameter itself
  _KtEntityRef **selection;                // the head pointer of the entities edited (not owned)
  KtNat32 *ownerFlags;                     // a flags word of the owner
  void *derived;                           // the derived class's word
};

// Where parameters go; only the gap is the handler's, the rest the controls'.
struct KcPBLayout {
  KtInt32 height = 33;
  KtInt32 indent = 0;
  KtInt32 gap = 3;  // vertical space SetPositions leaves between parameters
  KtInt32 margin = 2;
};

class VL_API KcParameterBase : public KcLinkList {
 public:
  // All fields cleared, layout defaults, whole value, visible, spacing 2;
  // then the info stored and the resolution set (1 for integer values).
  explicit KcParameterBase(KcPBInfo &info) noexcept;
  // Each extra parameter gets Terminate() and is deleted; the override name freed.
  ~KcParameterBase() override;

  virtual void SetPBInfo(KcPBInfo &info) noexcept;
  virtual void SetPBLayout(KcPBLayout *layout) noexcept;  // null ignored
  // The override name, else (mode 0 with an argument) the argument's table text.
  virtual const char *GetParameterString() noexcept;
  virtual const char *GetDimensionText() noexcept;  // the master's, else null
  virtual void SetFont(void *font) noexcept { mFont = font; }
  virtual void SetVisible(int visible) noexcept { mVisible = visible; }
  virtual void SetParameterHorizSpacing(unsigned spacing) noexcept { mHorizSpacing = spacing; }
  virtual unsigned GetParamMode() noexcept { return 0; }
  virtual void SetParamMode(unsigned) noexcept {}
  // The control class's own.
  virtual int UpdateControls() = 0;
  virtual int SetPosition(int x, int y, int top, int width, KcPBLayout *layout) = 0;
  virtual int GetHeight() = 0;
  virtual int Initialise() = 0;
  virtual int Terminate() = 0;
  virtual int SendUpdateShaderMessage(_KtEntity *entity) = 0;
  // UpdateControls() when the notice is this parameter's argument on an
  // entity of the selection and no multiple set runs: 0; else 2.
  virtual KtStatus UpdateParameter(_KtEntity *entity, unsigned short argument, KtData *value) noexcept;
  // The same for a variable notice; always 0.
  virtual KtStatus UpdateParameter(_KtEntity *entity, unsigned variable) noexcept;
  // The first entity's value; with `mixed`, 1 when another entity differs.
  // 2 without selection; else the first read's status.
  virtual KtStatus GetValue(KtData *value, int *mixed) noexcept;
  virtual KtStatus GetRange(double *min, double *max) noexcept;      // 2 when unreadable
  virtual KtStatus GetHintRange(double *min, double *max) noexcept;  // 2 when unreadable
  virtual int IsRangeFinite() noexcept;
  virtual int IsRangeSemiInfinite() noexcept;
  virtual int IsHintInfoInitialised() noexcept;
  virtual int IsRangeInfoInitialised() noexcept;
  virtual int IsHintFinite() noexcept;
  virtual int IsHintSemiInfinite() noexcept;
  virtual int IsParameterDimensionable() noexcept;
  virtual int IsInSetValue() noexcept { return mInSetValue; }
  virtual int IsInScrollEvent() noexcept { return mInScrollEvent; }
  virtual int IsReadOnly(int *mixed, int strict) noexcept;
  virtual int IsShaderPrivate(int *mixed) noexcept;
  // Writes the value to every entity of the selection (or the master); the last write's status.
  virtual KtStatus SetValue(KtData *value) noexcept;
  // Stores x into the cell by its type (the component of compound types);
  // 2 for another type or a component outside the type's.
  virtual KtStatus SetNumericValue(KtData *value, double x) noexcept;
  virtual KtStatus SetResolution(double resolution) noexcept;  // passed on to the buddy; 0
  virtual double ClampValueToRange(double x) noexcept;
  virtual void SetComponent(int component) noexcept { mComponent = component; }
  virtual void SetBuddyParameter(KcParameterBase *buddy) noexcept { mBuddy = buddy; }

  KtStatus GetShaderValue(KtData *value, int *mixed) noexcept;
  KtStatus GetFlagValue(KtData *value, KtNat32 mask, int *mixed) noexcept;
  // 1 with *x set for a numeric value (integer 1 for INT32 and NAT32), 0 for
  // none, 2 for a compound value whose component lies outside its type's.
  int DataIsNumeric(KtData *value, int *integer, double *x, int *mixed) noexcept;
  // x + steps × resolution, clamped, written; the write's status (2 when not numeric).
  KtStatus IncDecNumericValue(int steps) noexcept;
  KtStatus GetPercentUsingRange(double *percent, int *mixed) noexcept;
  KtStatus SetValueUsingRange(double percent) noexcept;
  // Element `index` of a limits array of type 1-4 as a double; 0 for other types.
  static double GetDoubleRangeFromData(KtNat32 type, const void *limits, KtNat32 index) noexcept;
  KtStatus SetRangeInfo() noexcept;
  KtStatus SetHintInfo() noexcept;
  double GetResolution() const noexcept { return mResolution; }

  KtStatus GetShaderArgFlagValue(KtData *value, KtNat32 mask, int *mixed) noexcept;
  KtStatus GetShaderArgAuxFlagValue(KtData *value, KtNat32 mask, int *mixed) noexcept;
  KtStatus SetShaderArgFlagValue(KtData *value) noexcept;
  KtStatus SetShaderArgAuxFlagValue(KtData *value) noexcept;
  int IsMaterialScalable(int *mixed) noexcept;
  KtStatus SetShaderState(unsigned state) noexcept;
  int IsShaderModified() noexcept;
  KtStatus SetShaderInterfaceStringIndex(unsigned short index) noexcept;
  unsigned GetShaderInterfaceStringIndex(int *mixed) noexcept;
  void *GetInterfaceClass() noexcept;
  void *GetShaderClass() noexcept;
  KtStatus SetEntityEnabled(int on) noexcept;
  KtStatus SetNewEntityToShader(_KtEntity *entity) noexcept;
  static int EntityHaveWriteAccess(_KtEntity *entity) noexcept;
  static int EntitiesOrReferencesEquiv(_KtEntity *a, _KtEntity *b) noexcept;
  static int IsEntityNonWrappedMaterialWithTexsp(_KtEntity *entity) noexcept;

  KtStatus SetFlags(KtNat32) noexcept { return 0; }
  void SetEntityRef(_KtEntityRef **selection) noexcept;  // then UpdateControls()
  KtStatus SetOverrideName(const char *name) noexcept;  // copied; null drops it
  KtStatus AddExtraParameter(KcParameterBase *extra) noexcept;  // 2 when ten are held
  int GetExtraParameterCount() const noexcept { return mExtraCount; }
  KcParameterBase *GetExtraParameter(int i) const noexcept { return i >= 0 && i < mExtraCount ? mExtra[i] : nullptr; }
  const KcPBInfo &GetPBInfo() const noexcept { return mInfo; }
  const KcPBLayout &GetPBLayout() const noexcept { return mLayout; }
  int GetComponent() const noexcept { return mComponent; }
  int IsVisible() const noexcept { return mVisible; }
  void *GetFont() const noexcept { return mFont; }
  unsigned GetParameterHorizSpacing() const noexcept { return mHorizSpacing; }

  static constexpr int kMaxExtra = 10;
  static constexpr double kDefaultResolution = 0.01, kIntegerResolution = 1.0;

 protected:
  struct Limits {
    int initialised, finite, semiInfinite;
    double min, max;
  };
  _KtEntity *First() const noexcept;
  KcParameterBase *OtherMaster() const noexcept { return mInfo.master != this ? mInfo.master : nullptr; }
  KtStatus ReadOne(_KtEntity *entity, KtData *value) noexcept;
  KtStatus LoadLimits(bool hint, Limits &record) noexcept;
  Limits *Loaded(bool hint) noexcept;
  KtStatus CopyLimits(bool hint, double *min, double *max) noexcept;
  int RecordFlag(int (KcParameterBase::*query)(), bool hint, int Limits::*flag) noexcept;
  bool RefreshFor(_KtEntity *entity) noexcept;
  KtStatus ReadFlags(KtNat32 attribute, KtData *value, KtNat32 mask, int *mixed) noexcept;
  KtStatus WriteFlags(KtNat32 attribute, KtData *value) noexcept;

  KcPBInfo mInfo;
  KcPBLayout mLayout;
  int mInSetValue, mInResolution, mInScrollEvent;
  int mComponent;  // -1 the whole value; 0-2 colours, vectors, points; 0-5 bounds
  KcParameterBase *mBuddy;
  char *mOverrideName;  // engine string; owned
  KcParameterBase *mExtra[kMaxExtra];
  int mExtraCount;
  double mResolution;
  Limits mRange, mHint;
  int mShaderValue;
  int mFlagMaskOn;
  KtNat32 mFlagMask;
  void *mFont;
  int mVisible;
  unsigned mHorizSpacing;
};

class VL_API KcParameterHandler : public Base {
 public:
  KcParameterHandler() noexcept : mParameters(nullptr), mLast(nullptr) {}
  // Every parameter gets Terminate() and is deleted, from the head.
  virtual ~KcParameterHandler();
  KcParameterHandler(const KcParameterHandler &) = delete;
  KcParameterHandler &operator=(const KcParameterHandler &) = delete;

  virtual int GetWindowRect(int *a, int *b, int *c, int *d) = 0;
  virtual void *GetFont() = 0;
  virtual int AddStringParameter(unsigned short argument, _KtEntityRef **selection) = 0;
  virtual int AddPointerParameter(unsigned short argument, _KtEntityRef **selection) = 0;
  virtual int AddShaderParameter(unsigned short argument, _KtEntityRef **selection) = 0;
  virtual int AddInterfaceParameter(unsigned short argument, _KtEntityRef **selection) = 0;
  virtual int AddBoundsParameter(unsigned short argument, _KtEntityRef **selection) = 0;
  virtual int AddBitfieldParameter(unsigned short argument, _KtEntityRef **selection) = 0;
  virtual int AddBooleanParameter(unsigned short argument, _KtEntityRef **selection) = 0;
  virtual int AddColourParameter(unsigned short argument, _KtEntityRef **selection) = 0;
  virtual int AddEnumParameter(unsigned short argument, _KtEntityRef **selection) = 0;
  virtual int AddNumericParameter(unsigned short argument, _KtEntityRef **selection) = 0;
  virtual int AddVectorParameter(unsigned short argument, _KtEntityRef **selection) = 0;
  // Initialise()s p, gives it and its extras the handler's font and appends
  // it; 2 for null. The last-added pointer becomes p either way.
  virtual int AddNewParameter(KcParameterBase *p);
  // Stacks the visible parameters from the window's third value down; nothing when skip is set.
  virtual int SetPositions(int skip);
  // Calls the add operation of the argument's data type (read from the first
  // entity); 0 when the type cannot be read or has none.
  virtual int AddParameter(unsigned short argument, _KtEntityRef **selection);

  // Terminates (when destroying) and unlinks p, or every parameter for null; 0.
  int RemoveParameter(KcParameterBase *p, int destroy);
  KcParameterBase *GetParameters() const noexcept { return mParameters; }
  KcParameterBase *GetLastParameter() const noexcept { return mLast; }
  KcPBLayout &GetLayout() noexcept { return mLayout; }

 protected:
  KcPBLayout mLayout;
  KcParameterBase *mParameters;  // KcLinkList chain
  KcParameterBase *mLast;
};

}  // namespace velum

// The next selection node while SetValue still writes to further entities
// of a selection; null otherwise.
extern "C" VL_API _KtEntityRef *KiKcParameterBaseIsInMultipleSet(void) noexcept;
extern "C" VL_API void KiKcParameterBaseSetInMultipleSet(_KtEntityRef *next) noexcept;

#endif
