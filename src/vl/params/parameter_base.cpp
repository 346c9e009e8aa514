/*
** The parameter model's list element and parameter: values read from the
** first entity of a selection and compared across the rest ("mixed"),
** written to all of them (or handed to a master), numeric stepping,
** range and hint records loaded from the argument's constraints, clamping
** and percentages, and the flag, state and access tests of the selection.
**
** A component index outside the value's type is refused (2) wherever a
** component is read or written: a cell holds six floats or three doubles,
** and neither a colour's fourth float nor a double past the third exists.
** The multiple-set pointer is process-wide as the interface fixes it; the
** layer is driven from one thread at a time.
*/
#include <cmath>
#include <cstddef>
#include <limits>

#include "ki/data.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_variables.h"
#include "ki/handles.h"
#include "ki/memory.h"
#include "ki/session.h"
#include "ki/sesman_ids.h"
#include "ki/shaderdb_ids.h"
#include "ki/vl_ids.h"
#include "system/kit/cells.h"
#include "velum/vl_parameters.h"

// A derived class reads the info by word: one word each, in this order.
static_assert(offsetof(velum::KcPBInfo, handler) == sizeof(void *) &&
              offsetof(velum::KcPBInfo, argument) == 2 * sizeof(void *) &&
              offsetof(velum::KcPBInfo, variable) == 3 * sizeof(void *) &&
              offsetof(velum::KcPBInfo, master) == 4 * sizeof(void *) &&
              offsetof(velum::KcPBInfo, selection) == 5 * sizeof(void *) &&
              offsetof(velum::KcPBInfo, derived) == 7 * sizeof(void *) && sizeof(velum::KcPBInfo) == 8 * sizeof(void *));

namespace {

// Reads and writes one shader argument or entity variable across a selection of entities, with
// mInfo.mode choosing between argument, variable and delegation to a master. GetValue reads the
// first entity and compares the rest, and SetValue writes them all. The numeric methods go in
// through DataIsNumeric and out through SetNumericValue and SetValue. Range and hint records are
// loaded from the first entity when first needed and then kept. While several entities are being
// written, this pointer is non-null and RefreshFor ignores change notices, so the control is not
// redrawn halfway through.
_KtEntityRef *gInMultipleSet = nullptr;

constexpr KtNat32 kReadArg = KI_ENTITY_ACTION_ARGUMENT_GET, kWriteArg = KI_ENTITY_ACTION_ARGUMENT_SET;
constexpr KtNat32 kWriteAttribute = KI_ENTITY_ACTION_ATTRIBUTE_SET;
constexpr KtNat32 kEnableAction = KI_ENTITY_ID_NO_FOLLOW | KI_ENTITY_ACTION_ENABLE;
constexpr KtNat32 kFlagValue = KI_SHADER_ARG_QUERY_FLAGS, kAuxFlagValue = KI_SHADER_ARG_QUERY_OWN_FLAGS;
constexpr KtNat32 kInterfaceFlags = KI_SHADER_INDEX_QUERY_FLAGS;  // asked with argument 0
constexpr KtNat32 kDimensionable = 0x10000u, kReadOnlyFlag = 0x40000u, kStrictReadOnly = 0x2u;
constexpr KtNat32 kPrivateInterface = 0x40u;
constexpr KtNat32 kWriteRight = 0x2u;  // of the access variable
constexpr KtNat32 kMaterialFlags = KI_VL_MATERIAL_NEEDS_VARIABLE, kWrapped = 0x10000u, kScalable = 0x20000u;
constexpr KtNat32 kModified = 0x4u;   // of the shader state
constexpr KtNat32 kInterfaceClassVar = KI_ENTITY_VAR_CAPABILITY, kShaderClassVar = KI_ENTITY_VAR_CLASS_DEFINED;
// Stands for no limit: a missing lower or upper bound is stored as minus or plus this value.
constexpr double kUnbounded = 1e20;
constexpr velum::KcPBLayout kDefaultLayout{};

// The constraint attributes of a range or a hint, in the landed query order.
struct ConstraintQueries {
  KtNat32 kind, type, count, present, limits;
};
constexpr ConstraintQueries kRangeQueries{KI_SHADER_PARAM_RANGE_KIND, KI_SHADER_PARAM_RANGE_BASE,
                                          KI_SHADER_PARAM_RANGE_COUNT, KI_SHADER_PARAM_RANGE_FLAGS,
                                          KI_SHADER_PARAM_RANGE_VALUES};
// The hint attributes follow each other by number, and the assertion below checks that the values
// come fourth after the kind.
constexpr ConstraintQueries kHintQueries{KI_SHADER_PARAM_HINT_KIND, KI_SHADER_PARAM_HINT_KIND + 1,
                                         KI_SHADER_PARAM_HINT_KIND + 2, KI_SHADER_PARAM_HINT_KIND + 3,
                                         KI_SHADER_PARAM_HINT_VALUES};
static_assert(KI_SHADER_PARAM_HINT_KIND + 4 == KI_SHADER_PARAM_HINT_VALUES);
// One pair serves every component, or each component has its own pair, or the values are a list
// that gives no bounds. Other kinds fall to the default case in LoadLimits.
enum ConstraintKind : KtNat32 { kOnePair = 1, kPairPerComponent = 2, kList = 3 };

// The number of components a compound type holds, and whether they are doubles.
int Components(KtNat32 type, bool *doubles) {
  *doubles = type == KI_TYPE_DOUBLE_POINT || type == KI_TYPE_DOUBLE_VECTOR;
  // Plain numbers also give 0, so callers have to deal with the scalar types themselves.
  switch (type) {
    case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: case KI_TYPE_POINT:
    case KI_TYPE_DOUBLE_POINT: case KI_TYPE_DOUBLE_VECTOR: return 3;
    case KI_TYPE_BOUNDS: return 6;
    default: return 0;
  }
}

bool Equal(const KtData &a, const KtData &b) {
  KtBoolean equal = 0;
  // A comparison that fails counts as different, so values that cannot be compared show as mixed.
  return KiDataCompare(&a, &b, &equal) == VL_OK && equal;
}

KtNat32 Word(_KtEntity *e, KtNat32 variable) {
  // A null entity or a failed read gives 0, so flag tests built on this see no bits set.
  KtData cell{};
  return e && KiEntityGetVariable(e, variable, &cell) == VL_OK ? cell.value.n32 : 0;
}

KtNat32 ArgFlags(_KtEntity *e, KtNat32 argument, KtNat32 attribute) {
  KtData cell{};
  return e && KiEntityAction(e, kReadArg, argument, attribute, &cell) == VL_OK ? cell.value.n32 : 0;
}

}  // namespace

// Lets code outside this file read the pointer that marks a write to several entities, and the
// setter below lets it change it.
extern "C" _KtEntityRef *KiKcParameterBaseIsInMultipleSet(void) noexcept { return gInMultipleSet; }
extern "C" void KiKcParameterBaseSetInMultipleSet(_KtEntityRef *next) noexcept { gInMultipleSet = next; }

namespace velum {

// ---- the list ----

KcLinkList::~KcLinkList() = default;
void *KcLinkList::operator new[](std::size_t size) noexcept { return KiAllocate(size); }
void KcLinkList::operator delete[](void *block) noexcept { KiDeallocate(block); }

KcLinkList *KcLinkList::Add(KcLinkList *head, KcLinkList *item) noexcept {
  // The item may be a chain itself and is attached whole. It must not already be in the list, or
  // the links would form a ring and Count would never finish.
  if (!head) return item;
  if (!item) return head;
  KcLinkList *last = head;
  while (last->mNext) last = last->mNext;
  last->mNext = item;
  return head;
}

int KcLinkList::Count(KcLinkList *head) noexcept {
  int n = 0;
  for (; head; head = head->mNext) ++n;
  return n;
}

KcLinkList *KcLinkList::Remove(KcLinkList *head, KcLinkList *item, int destroy) noexcept {
  if (!head || !item) return head;
  // Walking by the address of each link lets the head be removed like any other item: taking a out
  // of a, b, c returns b as the new head.
  KcLinkList **link = &head;
  while (*link && *link != item) link = &(*link)->mNext;
  if (!*link) return head;  // not in this chain
  *link = item->mNext;
  // The item is cut loose before it is deleted or left to the caller, so it no longer leads into
  // the list.
  item->mNext = nullptr;
  if (destroy) delete item;
  return head;
}

// ---- construction ----

KcParameterBase::KcParameterBase(KcPBInfo &info) noexcept
    : mInfo{}, mLayout(kDefaultLayout), mInSetValue(0), mInResolution(0), mInScrollEvent(0), mComponent(-1),
      mBuddy(nullptr), mOverrideName(nullptr), mExtra{}, mExtraCount(0), mResolution(kDefaultResolution),
      mRange{}, mHint{}, mShaderValue(0), mFlagMaskOn(0), mFlagMask(0), mFont(nullptr), mVisible(1),
      mHorizSpacing(2) {
  mRange = mHint = Limits{0, 0, 0, -kUnbounded, kUnbounded};
  // The info has to be in place before DataIsNumeric below, which reads the first entity through
  // it.
  mInfo = info;
  KtData value{};
  int integer = 0;
  double x = 0;
  // The component is still -1 here, so only a plain integer selects the integer step. During
  // construction a virtual call reaches this class's version, not a derived one.
  if (DataIsNumeric(&value, &integer, &x, nullptr) == 1 && integer) mResolution = kIntegerResolution;
}

KcParameterBase::~KcParameterBase() {
  for (int i = 0; i < mExtraCount; ++i) {
    // The extra parameters are owned here. Each has its own try block, so one that throws does not
    // keep the rest from being ended.
    try {
      mExtra[i]->Terminate();
      delete mExtra[i];
    } catch (...) {
    }
  }
  if (mOverrideName) KiGStringDestroy(mOverrideName);
}

void KcParameterBase::SetPBInfo(KcPBInfo &info) noexcept { mInfo = info; }
void KcParameterBase::SetPBLayout(KcPBLayout *layout) noexcept {
  if (layout) mLayout = *layout;
}

_KtEntity *KcParameterBase::First() const noexcept {
  // The info holds the address of the caller's head pointer, so a changed selection is seen at
  // once. Methods test this result before they follow *mInfo.selection.
  return mInfo.selection && *mInfo.selection ? (*mInfo.selection)->entity : nullptr;
}

// ---- values ----

KtStatus KcParameterBase::ReadOne(_KtEntity *e, KtData *value) noexcept {
  if (!e) return VL_FAIL;
  if (mInfo.mode == KC_PARAM_VARIABLE) {
    const KtStatus status = KiEntityGetVariable(e, mInfo.variable, value);
    // The mask applies only to bit fields read from a variable. It is applied here, so comparisons
    // across the selection also ignore the bits outside it.
    if (status == VL_OK && mFlagMaskOn && value->type == KI_TYPE_BITFIELD) value->value.n32 &= mFlagMask;
    return status;
  }
  const KtNat32 attribute = mShaderValue ? KI_SHADER_ARG_QUERY_ENTITY : KI_SHADER_ARG_QUERY_VALUE;
  return KiEntityAction(e, kReadArg, KtNat32(mInfo.argument), attribute, value);
}

KtStatus KcParameterBase::GetValue(KtData *value, int *mixed) noexcept {
  if (mixed) *mixed = 0;
  if (!First() || !value) return VL_FAIL;
  if (mInfo.mode == KC_PARAM_DELEGATE) {
    KcParameterBase *master = OtherMaster();
    // Without a master the call succeeds but leaves the value as it was passed in, so callers
    // should start with an initialised cell.
    return master ? master->GetValue(value, mixed) : VL_OK;
  }
  const KtStatus status = ReadOne(First(), value);
  if (status != VL_OK || !mixed) return status;
  // Values 3, 3, 5 give back 3 with mixed set, and the walk stops at the first difference. An
  // entity that cannot be read counts as different.
  for (const _KtEntityRef *ref = (*mInfo.selection)->next; ref && !*mixed; ref = ref->next) {
    KtData other{};
    *mixed = ReadOne(ref->entity, &other) != VL_OK || !Equal(*value, other);
  }
  return status;
}

KtStatus KcParameterBase::GetShaderValue(KtData *value, int *mixed) noexcept {
  // The old setting is kept and put back, not cleared, so a nested call does not disturb the outer
  // one.
  const int kept = mShaderValue;
  mShaderValue = 1;
  const KtStatus status = GetValue(value, mixed);
  mShaderValue = kept;
  return status;
}

KtStatus KcParameterBase::GetFlagValue(KtData *value, KtNat32 mask, int *mixed) noexcept {
  const int kept = mFlagMaskOn;
  const KtNat32 kept_mask = mFlagMask;
  // Only the masked bits are compared: 0x5 and 0x1 under mask 0x1 both read as 0x1 and are not
  // mixed.
  mFlagMaskOn = 1, mFlagMask = mask;
  const KtStatus status = GetValue(value, mixed);
  mFlagMaskOn = kept, mFlagMask = kept_mask;
  return status;
}

KtStatus KcParameterBase::SetValue(KtData *value) noexcept {
  if (!First() || !value) return VL_FAIL;
  KcParameterBase *master = OtherMaster();
  // A master takes over the whole write, before the mode or this object's selection is looked at.
  if (master) return master->SetValue(value);
  if (mInfo.mode == KC_PARAM_DELEGATE) return VL_FAIL;  // nobody to hand the value to
  // Restores mInSetValue on every way out, including the early returns in the text case.
  struct Guard {
    int &flag, kept;
    ~Guard() { flag = kept; }
  } guard{mInSetValue, mInSetValue};
  mInSetValue = 1;
  KtData written = *value;
  if (mInfo.mode == KC_PARAM_ARGUMENT && value->type == KI_TYPE_STRING) {
    // The first entity converts the text; the others take its reading.
    const KtStatus status = KiEntityAction(First(), kWriteArg, KtNat32(mInfo.argument), value);
    if (status != VL_OK) return status;
    // What the first entity made of the text is read back and becomes the value written to all, so
    // the others do not convert the text again.
    if (GetValue(&written, nullptr) != VL_OK || (written.type == KI_TYPE_STRING && !written.value.str)) return VL_FAIL;
  }
  KtStatus status = VL_OK;
  for (_KtEntityRef *ref = *mInfo.selection; ref; ref = ref->next) {
    // Non-null while more entities follow, which holds back refreshes. It is null by the last one,
    // so the notice from that write can refresh the control once with everything written.
    gInMultipleSet = ref->next;
    if (!ref->entity) continue;
    if (mInfo.mode == KC_PARAM_VARIABLE) {
      status = KiEntitySetVariable(ref->entity, mInfo.variable, &written);
    } else {
      status = KiEntityAction(ref->entity, kWriteArg, KtNat32(mInfo.argument), &written);
      // Only the argument case updates the entity and sends the shader message. An exception from
      // the handler is dropped so that the remaining entities are still written.
      KiEntityUpdate(ref->entity, 0);
      try {
        SendUpdateShaderMessage(ref->entity);
      } catch (...) {
      }
    }
  }
  // Must be cleared, or RefreshFor would go on ignoring notices after this write.
  gInMultipleSet = nullptr;
  return status;
}

// Puts x into the cell in the cell's own type and writes no entity. NaN is refused first because
// converting it to an integer is undefined.
KtStatus KcParameterBase::SetNumericValue(KtData *value, double x) noexcept {
  if (!value || std::isnan(x)) return VL_FAIL;
  bool doubles = false;
  const int n = Components(value->type, &doubles);
  switch (value->type) {
    case KI_TYPE_INT32: {
      constexpr double lo = std::numeric_limits<KtInt32>::min(), hi = std::numeric_limits<KtInt32>::max();
      // Limited before the cast, since an out-of-range conversion is undefined: 3e9 becomes
      // 2147483647, and -2.7 becomes -2.
      value->value.i32 = KtInt32(std::trunc(x < lo ? lo : x > hi ? hi : x));
      return VL_OK;
    }
    case KI_TYPE_NAT32: {
      constexpr double hi = std::numeric_limits<KtNat32>::max();
      // Negative numbers become 0, 5e9 becomes 4294967295, and 2.9 becomes 2.
      value->value.n32 = KtNat32(x < 0 ? 0 : x > hi ? hi : x);
      return VL_OK;
    }
    case KI_TYPE_FLOAT: value->value.f32 = KtFloat(x); return VL_OK;
    case KI_TYPE_DOUBLE: value->value.f64 = x; return VL_OK;
    default: break;
  }
  // For a type without components n is 0, so this also refuses types that are not numeric at all.
  if (mComponent < 0 || mComponent >= n) return VL_FAIL;
  if (doubles) value->value.d[mComponent] = x;
  else value->value.f[mComponent] = KtFloat(x);
  return VL_OK;
}

// Returns 1 for a number, 0 for a value that is not numeric or has no component chosen, and 2 for
// a component beyond the type. The cell is filled in all three cases once GetValue has worked, so
// callers must compare with 1.
int KcParameterBase::DataIsNumeric(KtData *value, int *integer, double *x, int *mixed) noexcept {
  if (!value || GetValue(value, mixed) != VL_OK) return 0;
  int whole = 0;
  double v = 0;
  bool doubles = false;
  const int n = Components(value->type, &doubles);
  switch (value->type) {
    case KI_TYPE_INT32: whole = 1, v = value->value.i32; break;
    case KI_TYPE_NAT32: whole = 1, v = value->value.n32; break;
    case KI_TYPE_FLOAT: v = value->value.f32; break;
    case KI_TYPE_DOUBLE: v = value->value.f64; break;
    default:
      if (n == 0 || mComponent < 0) return 0;
      // A colour has three components, so component 3 gives 2 here although the cell has room for
      // it.
      if (mComponent >= n) return 2;
      v = doubles ? value->value.d[mComponent] : value->value.f[mComponent];
  }
  if (integer) *integer = whole;
  if (x) *x = v;
  return 1;
}

KtStatus KcParameterBase::IncDecNumericValue(int steps) noexcept {
  KtData value{};
  double x = 0;
  if (DataIsNumeric(&value, nullptr, &x, nullptr) != 1) return VL_FAIL;
  // Steps from the first entity's value and writes the result to all, so a mixed selection becomes
  // uniform. From 5 with resolution 0.5, three steps give 6.5, or 6 if the range ends there.
  const KtStatus stored = SetNumericValue(&value, ClampValueToRange(x + steps * mResolution));
  return stored != VL_OK ? stored : SetValue(&value);
}

KtStatus KcParameterBase::GetPercentUsingRange(double *percent, int *mixed) noexcept {
  KtData value{};
  double x = 0, lo = 0, hi = 0;
  // The bounds must differ, as the division needs hi above lo. In a range of 0 to 4 a value of 1
  // is 25 percent; a value outside the range gives less than 0 or more than 100.
  if (!percent || DataIsNumeric(&value, nullptr, &x, mixed) != 1 || !IsRangeFinite() || GetRange(&lo, &hi) != VL_OK ||
      !(hi > lo))
    return VL_FAIL;
  *percent = (x - lo) / (hi - lo) * 100;
  return VL_OK;
}

KtStatus KcParameterBase::SetValueUsingRange(double percent) noexcept {
  KtData value{};
  double x = 0, lo = 0, hi = 0;
  // Written as a negated test so that NaN is refused as well.
  if (!IsRangeFinite() || !(percent >= 0 && percent <= 100) || DataIsNumeric(&value, nullptr, &x, nullptr) != 1 ||
      GetRange(&lo, &hi) != VL_OK)
    return VL_FAIL;
  // In a range of 10 to 20, 25 percent is 12.5, which an integer parameter stores as 12.
  const KtStatus stored = SetNumericValue(&value, lo + (hi - lo) * 0.01 * percent);
  return stored != VL_OK ? stored : SetValue(&value);
}

KtStatus KcParameterBase::SetResolution(double resolution) noexcept {
  mResolution = resolution;
  // Two parameters may be each other's buddy. The flags keep the call from bouncing between them
  // for ever.
  if (mBuddy && !mInResolution) {
    mInResolution = 1;
    mBuddy->mInResolution = 1;  // the buddy does not pass it back
    mBuddy->SetResolution(resolution);
    mBuddy->mInResolution = 0;
    mInResolution = 0;
  }
  return VL_OK;
}

double KcParameterBase::ClampValueToRange(double x) noexcept {
  double lo = -kUnbounded, hi = kUnbounded;
  KcParameterBase *master = OtherMaster();
  // The master's range is preferred, then this object's own. If neither can be had, x is returned
  // unchanged.
  if (!master || master->GetRange(&lo, &hi) != VL_OK) {
    const Limits *own = Loaded(false);
    if (!own) return x;
    lo = own->min, hi = own->max;
  }
  // With limits 0 and 10, -3 gives 0 and 12 gives 10. NaN passes both tests unchanged and is
  // refused later by SetNumericValue.
  return lo > x ? lo : x > hi ? hi : x;
}

// ---- ranges and hints ----

double KcParameterBase::GetDoubleRangeFromData(KtNat32 type, const void *limits, KtNat32 index) noexcept {
  // The index counts elements of the given type, not bytes. A missing table or an unlisted type
  // reads as 0.
  if (!limits) return 0;
  switch (type) {
    case KI_TYPE_INT32: return static_cast<const KtInt32 *>(limits)[index];
    case KI_TYPE_NAT32: return static_cast<const KtNat32 *>(limits)[index];
    case KI_TYPE_FLOAT: return static_cast<const KtFloat *>(limits)[index];
    case KI_TYPE_DOUBLE: return static_cast<const KtDouble *>(limits)[index];
    default: return 0;
  }
}

KtStatus KcParameterBase::LoadLimits(bool hint, Limits &record) noexcept {
  // The record is reset first, so a load that fails leaves it marked as not initialised and the
  // next use tries again.
  record = Limits{0, 0, 0, -kUnbounded, kUnbounded};
  _KtEntity *e = First();
  if (!e) return VL_FAIL;
  const ConstraintQueries &q = hint ? kHintQueries : kRangeQueries;
  const KtNat32 arg = mInfo.argument;
  KtData kind{}, type{}, count{}, present{}, limits{};
  // Only this query decides whether loading goes on. The statuses of the four below are not looked
  // at; a count left at zero is caught by the check on the pair.
  const KtStatus status = KiEntityAction(e, kReadArg, arg, q.kind, &kind);
  if (status != VL_OK) return status;
  KiEntityAction(e, kReadArg, arg, q.type, &type);
  KiEntityAction(e, kReadArg, arg, q.count, &count);
  KiEntityAction(e, kReadArg, arg, q.present, &present);
  KiEntityAction(e, kReadArg, arg, q.limits, &limits);
  KtNat32 pair = 0;
  switch (kind.value.n32) {
    case kOnePair: break;
    case kPairPerComponent:
      if (mComponent < 0 || mComponent > 2) return VL_FAIL;  // no one pair for the whole value
      pair = KtNat32(mComponent);
      break;
    // A list gives no bounds, so the record counts as loaded but stays unlimited, and clamping
    // only acts beyond 1e20.
    case kList: record.initialised = 1; return VL_OK;
    default: {
      KtData data_type{};
      // With no known constraint the only bound is the type's own: an unsigned integer cannot go
      // below 0. The record is marked neither finite nor semi-infinite.
      if (KiEntityAction(e, kReadArg, arg, KI_SHADER_PARAM_DATA_TYPE, &data_type) == VL_OK &&
          data_type.value.n32 == KI_TYPE_NAT32)
        record.min = 0;
      record.initialised = 1;
      return VL_OK;
    }
  }
  if (pair >= count.value.n32) return VL_FAIL;  // the table holds no such pair
  const auto *flags = static_cast<const KtBoolean *>(present.value.ptr);
  // Bounds lie as low, high, low, high, so component 1 uses elements 2 and 3. Without a table of
  // flags both bounds count as present.
  const bool has_lo = limits.value.ptr && (!flags || flags[2 * pair]);
  const bool has_hi = limits.value.ptr && (!flags || flags[2 * pair + 1]);
  record.finite = has_lo && has_hi;
  // Exactly one bound is present; the missing side keeps its unlimited value.
  record.semiInfinite = has_lo != has_hi;
  if (has_lo) record.min = GetDoubleRangeFromData(type.value.n32, limits.value.ptr, 2 * pair);
  if (has_hi) record.max = GetDoubleRangeFromData(type.value.n32, limits.value.ptr, 2 * pair + 1);
  record.initialised = 1;
  return VL_OK;
}

// Loads again even if a record is already held, unlike the getters, which keep what they have.
KtStatus KcParameterBase::SetRangeInfo() noexcept { return LoadLimits(false, mRange); }
KtStatus KcParameterBase::SetHintInfo() noexcept { return LoadLimits(true, mHint); }

// The record, loaded on first use; null when it cannot be.
KcParameterBase::Limits *KcParameterBase::Loaded(bool hint) noexcept {
  Limits &record = hint ? mHint : mRange;
  if (!record.initialised && LoadLimits(hint, record) != VL_OK) return nullptr;
  return &record;
}

KtStatus KcParameterBase::CopyLimits(bool hint, double *min, double *max) noexcept {
  // The master answers with its own records, so those of this object are not loaded.
  if (KcParameterBase *master = OtherMaster()) return hint ? master->GetHintRange(min, max) : master->GetRange(min, max);
  const Limits *r = Loaded(hint);
  if (!r) return VL_FAIL;
  if (min) *min = r->min;
  if (max) *max = r->max;
  return VL_OK;
}

KtStatus KcParameterBase::GetRange(double *min, double *max) noexcept { return CopyLimits(false, min, max); }
KtStatus KcParameterBase::GetHintRange(double *min, double *max) noexcept { return CopyLimits(true, min, max); }

// With another master every record query is the master's.
int KcParameterBase::RecordFlag(int (KcParameterBase::*query)(), bool hint, int Limits::*flag) noexcept {
  if (KcParameterBase *m = OtherMaster()) return (m->*query)();
  // Asking whether the record is loaded must not load it, so this is answered before Loaded is
  // called.
  if (flag == &Limits::initialised) return (hint ? mHint : mRange).initialised;
  const Limits *r = Loaded(hint);
  return r ? r->*flag : 0;
}

int KcParameterBase::IsRangeFinite() noexcept { return RecordFlag(&KcParameterBase::IsRangeFinite, false, &Limits::finite); }
int KcParameterBase::IsRangeSemiInfinite() noexcept {
  return RecordFlag(&KcParameterBase::IsRangeSemiInfinite, false, &Limits::semiInfinite);
}
int KcParameterBase::IsHintFinite() noexcept { return RecordFlag(&KcParameterBase::IsHintFinite, true, &Limits::finite); }
int KcParameterBase::IsHintSemiInfinite() noexcept {
  return RecordFlag(&KcParameterBase::IsHintSemiInfinite, true, &Limits::semiInfinite);
}
int KcParameterBase::IsRangeInfoInitialised() noexcept {
  return RecordFlag(&KcParameterBase::IsRangeInfoInitialised, false, &Limits::initialised);
}
int KcParameterBase::IsHintInfoInitialised() noexcept {
  return RecordFlag(&KcParameterBase::IsHintInfoInitialised, true, &Limits::initialised);
}

int KcParameterBase::IsParameterDimensionable() noexcept {
  return (ArgFlags(First(), mInfo.argument, kFlagValue) & kDimensionable) != 0;
}

const char *KcParameterBase::GetDimensionText() noexcept {
  KcParameterBase *master = OtherMaster();
  return master ? master->GetDimensionText() : nullptr;
}

const char *KcParameterBase::GetParameterString() noexcept {
  // Without an override only an argument other than 0 has a name, and otherwise the result is
  // null. An override is returned as the stored string itself, so it is good only until
  // SetOverrideName or the destructor.
  if (mOverrideName || mInfo.mode != KC_PARAM_ARGUMENT || !mInfo.argument) return mOverrideName;
  return KiShaderIndexGetString(mInfo.argument);
}

// ---- flags, state and access ----

KtStatus KcParameterBase::ReadFlags(KtNat32 attribute, KtData *value, KtNat32 mask, int *mixed) noexcept {
  if (mixed) *mixed = 0;
  if (!First() || !value) return VL_FAIL;
  // A mask of 0 asks for all bits. With mask 0x2 a word of 0x6 gives 0x2, and only that bit is
  // compared across the selection.
  const KtNat32 full = mask ? mask : ~KtNat32(0);
  KtData cell{};
  const KtStatus status = KiEntityAction(First(), kReadArg, KtNat32(mInfo.argument), attribute, &cell);
  *value = kv_cell_word(KI_TYPE_BITFIELD, cell.value.n32 & full);
  if (mixed)
    for (const _KtEntityRef *ref = (*mInfo.selection)->next; ref && !*mixed; ref = ref->next)
      *mixed = (ArgFlags(ref->entity, mInfo.argument, attribute) & full) != value->value.n32;
  return status;
}

KtStatus KcParameterBase::WriteFlags(KtNat32 attribute, KtData *value) noexcept {
  if (!First() || !value) return VL_FAIL;
  // Kept and put back, because this may run inside another write that has already set it.
  const int kept = mInSetValue;
  mInSetValue = 1;
  KtStatus status = VL_OK;
  for (const _KtEntityRef *ref = *mInfo.selection; ref; ref = ref->next)
    if (ref->entity) status |= KiEntityAction(ref->entity, kWriteAttribute, KtNat32(mInfo.argument), attribute, value);
  mInSetValue = kept;
  return status;
}

KtStatus KcParameterBase::GetShaderArgFlagValue(KtData *value, KtNat32 mask, int *mixed) noexcept {
  return ReadFlags(kFlagValue, value, mask, mixed);
}
KtStatus KcParameterBase::GetShaderArgAuxFlagValue(KtData *value, KtNat32 mask, int *mixed) noexcept {
  return ReadFlags(kAuxFlagValue, value, mask, mixed);
}
KtStatus KcParameterBase::SetShaderArgFlagValue(KtData *value) noexcept { return WriteFlags(kFlagValue, value); }
KtStatus KcParameterBase::SetShaderArgAuxFlagValue(KtData *value) noexcept { return WriteFlags(kAuxFlagValue, value); }

int KcParameterBase::EntityHaveWriteAccess(_KtEntity *e) noexcept { return (Word(e, KI_ENTITY_VAR_RIGHTS) & kWriteRight) != 0; }

int KcParameterBase::EntitiesOrReferencesEquiv(_KtEntity *a, _KtEntity *b) noexcept {
  // Follows a reference to its final target. One whose target cannot be read stands for itself, so
  // it still equals itself but not another reference.
  auto resolve = [](_KtEntity *e) {
    KtNat32 reference = 0;
    KtData target{};
    if (e && (KiEntityGetType(e, &reference), reference == KI_ENTITY_TYPE_REFERENCE) &&
        KiEntityGetVariable(e, KI_ENTITY_VAR_FINAL_TARGET, &target) == VL_OK && target.value.ptr)
      return static_cast<_KtEntity *>(target.value.ptr);
    return e;
  };
  return a == b || resolve(a) == resolve(b);
}

int KcParameterBase::IsEntityNonWrappedMaterialWithTexsp(_KtEntity *e) noexcept {
  if (!e || KiEntityGetType(e, nullptr) != KI_ENTITY_TYPE_TEXTURE_SPACE) return 0;
  KtData parent{};
  if (KiEntityGetVariable(e, KI_ENTITY_VAR_PARENT, &parent) != VL_OK || !parent.value.ptr) return 0;
  _KtEntity *material = static_cast<_KtEntity *>(parent.value.ptr);
  // True only for a texture space whose parent is a material without the wrapped bit; with no
  // parent the answer is 0.
  return KiEntityGetType(material, nullptr) == KI_ENTITY_TYPE_MATERIAL && !(Word(material, kMaterialFlags) & kWrapped);
}

int KcParameterBase::IsReadOnly(int *mixed, int strict) noexcept {
  if (mixed) *mixed = 0;
  if (!First()) return 1;
  // The -1 means no entity has been looked at yet, so the first one cannot count as mixed.
  int read_only = -1, writable = 0;
  for (const _KtEntityRef *ref = *mInfo.selection; ref; ref = ref->next) {
    if (!ref->entity) continue;
    const KtNat32 flags = ArgFlags(ref->entity, mInfo.argument, kFlagValue);
    const int locked = IsEntityNonWrappedMaterialWithTexsp(ref->entity) || (flags & kReadOnlyFlag) ||
                       (strict && (flags & kStrictReadOnly));
    if (read_only >= 0 && read_only != locked && mixed) *mixed = 1;
    // One locked entity makes the whole selection read-only, whereas one with write access is
    // enough for the access test. Locked and unlocked together give mixed and a result of 1; with
    // no access anywhere the result is 1 even if none is locked.
    read_only = read_only < 0 ? locked : read_only | locked;
    writable |= EntityHaveWriteAccess(ref->entity);
  }
  return read_only > 0 || !writable;
}

int KcParameterBase::IsShaderPrivate(int *mixed) noexcept {
  if (mixed) *mixed = 0;
  int any = 0, first = -1;
  for (const _KtEntityRef *ref = First() ? *mInfo.selection : nullptr; ref; ref = ref->next) {
    const int private_one = (ArgFlags(ref->entity, 0, kInterfaceFlags) & kPrivateInterface) != 0;
    // Each entity is compared with the first. One private and one public interface give mixed with
    // a result of 1, since any private one decides it.
    if (first >= 0 && first != private_one && mixed) *mixed = 1;
    if (first < 0) first = private_one;
    any |= private_one;
  }
  return any;
}

int KcParameterBase::IsMaterialScalable(int *mixed) noexcept {
  if (mixed) *mixed = 0;
  int any = 0;
  for (const _KtEntityRef *ref = First() ? *mInfo.selection : nullptr; ref; ref = ref->next)
    if (ref->entity && KiEntityGetType(ref->entity, nullptr) == KI_ENTITY_TYPE_MATERIAL)
      any |= (Word(ref->entity, kMaterialFlags) & kScalable) != 0;
  return any;
}

KtStatus KcParameterBase::SetShaderState(unsigned state) noexcept {
  KtStatus status = VL_OK;
  for (const _KtEntityRef *ref = First() ? *mInfo.selection : nullptr; ref; ref = ref->next) {
    KtData cell = kv_cell_word(KI_TYPE_BITFIELD, state);
    if (ref->entity) status |= KiEntitySetVariable(ref->entity, KI_ENTITY_VAR_SHADER_STATE, &cell);
  }
  return status;
}

int KcParameterBase::IsShaderModified() noexcept {
  for (const _KtEntityRef *ref = First() ? *mInfo.selection : nullptr; ref; ref = ref->next)
    if (Word(ref->entity, KI_ENTITY_VAR_SHADER_STATE) & kModified) return 1;
  return 0;
}

KtStatus KcParameterBase::SetShaderInterfaceStringIndex(unsigned short index) noexcept {
  _KtEntity *differing = nullptr;
  // Keeps the last entity whose index differs, to be written after the others. If none differs,
  // nothing is written and no message is sent.
  for (const _KtEntityRef *ref = First() ? *mInfo.selection : nullptr; ref; ref = ref->next)
    if (ref->entity && Word(ref->entity, KI_ENTITY_VAR_SHADER_INDEX) != index) differing = ref->entity;
  if (!differing) return VL_OK;
  KtStatus status = VL_OK;
  for (_KtEntityRef *ref = *mInfo.selection; ref; ref = ref->next) {
    if (!ref->entity || ref->entity == differing) continue;
    // Set to the current node, not the next, so it is non-null for each of these writes and
    // refreshes stay held back.
    gInMultipleSet = ref;
    KtData cell = kv_cell_nat32(index);
    status |= KiEntitySetVariable(ref->entity, KI_ENTITY_VAR_SHADER_INDEX, &cell);
  }
  // Cleared before the last write, so that the notice from the differing entity can refresh the
  // controls once, when the others already have the new index.
  gInMultipleSet = nullptr;
  KtData cell = kv_cell_nat32(index);
  status |= KiEntitySetVariable(differing, KI_ENTITY_VAR_SHADER_INDEX, &cell);
  try {
    SendUpdateShaderMessage(differing);
  } catch (...) {
  }
  return status;
}

unsigned KcParameterBase::GetShaderInterfaceStringIndex(int *mixed) noexcept {
  if (mixed) *mixed = 0;
  // An index that cannot be read counts as 0, both for the result and in the comparison.
  const KtNat32 first = Word(First(), KI_ENTITY_VAR_SHADER_INDEX);
  if (mixed && First())
    for (const _KtEntityRef *ref = (*mInfo.selection)->next; ref && !*mixed; ref = ref->next)
      *mixed = Word(ref->entity, KI_ENTITY_VAR_SHADER_INDEX) != first;
  return first;
}

void *KcParameterBase::GetInterfaceClass() noexcept {
  KtData cell{};
  return First() && KiEntityGetVariable(First(), kInterfaceClassVar, &cell) == VL_OK ? cell.value.ptr : nullptr;
}

void *KcParameterBase::GetShaderClass() noexcept {
  KtData cell{};
  return First() && KiEntityGetVariable(First(), kShaderClassVar, &cell) == VL_OK ? cell.value.ptr : nullptr;
}

KtStatus KcParameterBase::SetEntityEnabled(int on) noexcept {
  if (!First()) return VL_FAIL;
  KtStatus status = VL_OK;
  for (const _KtEntityRef *ref = *mInfo.selection; ref; ref = ref->next)
    if (ref->entity) status |= KiEntityAction(ref->entity, kEnableAction, on);
  return status;
}

KtStatus KcParameterBase::SetNewEntityToShader(_KtEntity *entity) noexcept {
  if (!First()) return VL_FAIL;
  // Marks the object as writing while the entity is assigned across the selection, then puts the
  // outer state back.
  const int kept = mInSetValue;
  mInSetValue = 1;
  KtStatus status = VL_OK;
  for (const _KtEntityRef *ref = *mInfo.selection; ref; ref = ref->next)
    if (ref->entity) status |= KiEntityAssign(ref->entity, entity, 0);
  mInSetValue = kept;
  return status;
}

// ---- notices and plain setters ----

// UpdateControls() when the notice's entity is (or resolves to) one of the selection.
bool KcParameterBase::RefreshFor(_KtEntity *entity) noexcept {
  // Ignores notices that arrive while other entities still wait to be written.
  if (gInMultipleSet || !entity) return false;
  for (const _KtEntityRef *ref = First() ? *mInfo.selection : nullptr; ref; ref = ref->next) {
    if (!EntitiesOrReferencesEquiv(entity, ref->entity)) continue;
    try {
      UpdateControls();
    } catch (...) {
    }
    // The first match is enough: the controls are refreshed once, however many entries resolve to
    // the same entity.
    return true;
  }
  return false;
}

KtStatus KcParameterBase::UpdateParameter(_KtEntity *entity, unsigned short argument, KtData *) noexcept {
  // VL_OK here means that the notice concerned this argument and a selected entity. The overload
  // for variables returns VL_OK in every case.
  return argument == mInfo.argument && RefreshFor(entity) ? VL_OK : VL_FAIL;
}

KtStatus KcParameterBase::UpdateParameter(_KtEntity *entity, unsigned variable) noexcept {
  if (variable == mInfo.variable) RefreshFor(entity);
  return VL_OK;
}

void KcParameterBase::SetEntityRef(_KtEntityRef **selection) noexcept {
  // Keeps the address of the caller's pointer, which must therefore stay valid as long as this
  // object uses it.
  mInfo.selection = selection;
  try {
    UpdateControls();
  } catch (...) {
  }
}

KtStatus KcParameterBase::SetOverrideName(const char *name) noexcept {
  // The old string is destroyed before the new one is copied, so the name must not be the override
  // that GetParameterString returned. Null removes the override.
  if (mOverrideName) KiGStringDestroy(mOverrideName);
  mOverrideName = name ? KiGStringCreate(name) : nullptr;
  return VL_OK;
}

KtStatus KcParameterBase::AddExtraParameter(KcParameterBase *extra) noexcept {
  if (mExtraCount == kMaxExtra) return VL_FAIL;
  // From here on the destructor ends and deletes the extra. When the table is full the call fails
  // and the caller still owns it.
  mExtra[mExtraCount++] = extra;
  return VL_OK;
}

}  // namespace velum
