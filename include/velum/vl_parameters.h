// C++ only. Parameters of a shader-backed object as a front end edits
// them: one parameter per shader argument, over a list of entities whose
// first one supplies the value, and the handler that makes the parameter
// of an argument's data type. The records are plain members (their order
// is the fixed part).
#ifndef VELUM_VL_PARAMETERS_H
#define VELUM_VL_PARAMETERS_H

#include "velum/vl_base.h"

struct _KtEntityRef;
struct _KtData;

namespace velum {

class KcParameterHandler;

// What a parameter is built from: eight words.
struct KcPBInfo {
  void *first;
  KcParameterHandler *handler;
  unsigned short argumentId;  // shader-table index of the argument
  void *fourth;
  void *fifth;
  _KtEntityRef *entities;  // the entities edited; the first supplies values (not owned)
  void *handlerWord;
  void *last;
};

// Where a parameter sits: four values.
struct KcPBLayout {
  int x, y, width, height;
};

class VL_API KcParameterBase : public Base {
 public:
  explicit KcParameterBase(KcPBInfo &info) noexcept;
  virtual ~KcParameterBase();
  KcParameterBase(const KcParameterBase &) = delete;
  KcParameterBase &operator=(const KcParameterBase &) = delete;

  // The override name when one is set, else the argument's name in the
  // shader table (kept by the parameter); null when neither exists.
  const char *GetParameterString() noexcept;
  // Replaces the override name (copied; null drops it).
  void SetParameterString(const char *name) noexcept;
  // Reads the argument's value from the first entity into the cell; with
  // `differs`, whether any further entity holds another value. The read's status.
  KtStatus GetValue(_KtData *cell, int *differs) noexcept;
  void SetParameterHorizSpacing(unsigned spacing) noexcept { mHorizSpacing = spacing; }
  unsigned GetParameterHorizSpacing() const noexcept { return mHorizSpacing; }
  const KcPBInfo &GetInfo() const noexcept { return mInfo; }

 protected:
  KcPBInfo mInfo;
  char *mOverrideName;  // KtGString; owned
  char *mTableName;     // KtGString; owned
  unsigned mHorizSpacing;
};

class VL_API KcParameterHandler : public Base {
 public:
  KcParameterHandler() noexcept = default;
  virtual ~KcParameterHandler();
  KcParameterHandler(const KcParameterHandler &) = delete;
  KcParameterHandler &operator=(const KcParameterHandler &) = delete;

  // Reads the argument's data-type code from the first entity and calls the
  // add operation of that code: 1-4 numeric, 5 enum, 6 boolean, 7 colour,
  // 8, 9, 42, 43 vector, 10 string, 11 pointer, 39 bit field, 44 bounds,
  // 52 shader, 62 interface. Null for another code, a failed read or no entity.
  KcParameterBase *AddParameter(unsigned short argumentId, _KtEntityRef **entities) noexcept;
  // Makes the handler's parameter for the record; null without memory.
  virtual KcParameterBase *AddNewParameter(KcPBInfo &info);
  // Places the parameters; 0.
  virtual int SetPositions(KcPBLayout &layout);
  // The add operations: each makes its kind through AddNewParameter.
  virtual KcParameterBase *AddNumericParameter(KcPBInfo &info);
  virtual KcParameterBase *AddEnumParameter(KcPBInfo &info);
  virtual KcParameterBase *AddBooleanParameter(KcPBInfo &info);
  virtual KcParameterBase *AddColourParameter(KcPBInfo &info);
  virtual KcParameterBase *AddVectorParameter(KcPBInfo &info);
  virtual KcParameterBase *AddStringParameter(KcPBInfo &info);
  virtual KcParameterBase *AddPointerParameter(KcPBInfo &info);
  virtual KcParameterBase *AddBitfieldParameter(KcPBInfo &info);
  virtual KcParameterBase *AddBoundsParameter(KcPBInfo &info);
  virtual KcParameterBase *AddShaderParameter(KcPBInfo &info);
  virtual KcParameterBase *AddInterfaceParameter(KcPBInfo &info);
};

}  // namespace velum

#endif
