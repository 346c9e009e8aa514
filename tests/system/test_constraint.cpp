// Value constraints and constraint types through the public interface: the
// check rules of the built-in types as one table of cases, their text
// forms (numbers against the C library's own "%g"), enquiries, the rules
// of modify, and the registry of types with registered call-backs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ki/constraint.h"
#include "ki/data.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "support/engine_fixture.h"
#include "support/kernel_fixture.h"
#include "system/kit/cells.h"

namespace {

using velum_test::DiagnosticLog;

// Heap copies the constraint takes over at modify.
template <typename T>
T *HeapArray(const std::vector<T> &v) {
  // The block comes from KiAllocate because its owner gives it back with KiDeallocate: the
  // constraint after an accepted modify, the test itself after a refused one. An empty vector
  // still asks for one element, so the request is never for zero bytes. Elements are assigned into
  // raw storage without being constructed, so T has to be a plain type such as float or KtNat32.
  T *p = static_cast<T *>(KiAllocate(sizeof(T) * (v.empty() ? 1 : v.size())));
  for (size_t i = 0; i < v.size(); ++i) p[i] = v[i];
  return p;
}

char *HeapText(const char *s) {
  // The extra byte holds the terminator strcpy writes: "a" takes two bytes.
  char *p = static_cast<char *>(KiAllocate(std::strlen(s) + 1));
  std::strcpy(p, s);
  return p;
}

// The pointers and each text are separate blocks, so a list of n texts is n + 1 allocations, and
// whoever takes the list over has all of them to free.
char **HeapTexts(const std::vector<std::string> &texts) {
  char **p = static_cast<char **>(KiAllocate(sizeof(char *) * (texts.empty() ? 1 : texts.size())));
  for (size_t i = 0; i < texts.size(); ++i) p[i] = HeapText(texts[i].c_str());
  return p;
}

// The type code is passed apart from the numbers, so the same three floats can be presented as a
// colour or as a point. Only the code tells a check which of the two it was given.
KtData Floats(KtNat32 code, float a, float b, float c) {
  KtData d = kv_cell(code);
  d.value.f[0] = a;
  d.value.f[1] = b;
  d.value.f[2] = c;
  return d;
}
// The counterpart of Floats for cells whose three components are doubles, tagged as a double point
// or a double vector.
KtData Doubles(KtNat32 code, double a, double b, double c) {
  KtData d = kv_cell(code);
  d.value.d[0] = a;
  d.value.d[1] = b;
  d.value.d[2] = c;
  return d;
}
// A value range over limits of type T with per-bound finite flags.
template <typename T>
KtParamConstraint Range(KtNat32 data_type, const std::vector<T> &limits, const std::vector<KtBoolean> &finite) {
  // Limits come in minimum, maximum pairs, one pair per component, and finite holds one flag per
  // limit in the same order. With limits {0, 0} and flags {1, 0} the minimum is 0 and there is no
  // maximum.
  KtParamConstraint c = KiParamConstraintCreate(data_type, KI_CONSTRAINT_TYPE_RANGE);
  // A null result goes back to the caller, where Keep records the failure.
  if (!c) return nullptr;
  // Two limits make one component, so the six limits of a colour give a count of 3.
  KtData count = kv_cell_nat32(KtNat32(limits.size() / 2)), l = kv_cell_pointer(KI_TYPE_GENERIC_PTR, HeapArray(limits)),
         f = kv_cell_pointer(KI_TYPE_BOOLEAN_PTR, HeapArray(finite));
  KtData *args[] = {&count, &l, &f};
  // EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
  // that returns one.
  EXPECT_EQ(KiParamConstraintModify(c, args), 0u);
  return c;
}

// Only one count is passed, so names, when given, must be as many as values. With no values the
// constraint is returned as created, without a modify, and the empty enumeration cases depend on
// that.
KtParamConstraint Listed(KtNat32 data_type, KtNat32 type_id, const std::vector<KtNat32> &values,
                         const std::vector<std::string> &names = {}) {
  KtParamConstraint c = KiParamConstraintCreate(data_type, type_id);
  if (!c || values.empty()) return c;
  KtData count = kv_cell_nat32(KtNat32(values.size())), v = kv_cell_pointer(KI_TYPE_GENERIC_PTR, HeapArray(values)),
         n = kv_cell_pointer(KI_TYPE_GENERIC_PTR, names.empty() ? nullptr : HeapTexts(names));
  // Names left out are a null entry in the argument list, not a cell that holds a null pointer.
  KtData *args[] = {&count, &v, names.empty() ? nullptr : &n};
  EXPECT_EQ(KiParamConstraintModify(c, args), 0u);
  return c;
}

// Like Listed, but the texts are themselves the values, so the argument list has two entries. An
// empty list skips modify here as well.
KtParamConstraint Strings(const std::vector<std::string> &texts) {
  KtParamConstraint c = KiParamConstraintCreate(KI_TYPE_STRING, KI_CONSTRAINT_TYPE_STRING_LIST);
  if (!c || texts.empty()) return c;
  KtData count = kv_cell_nat32(KtNat32(texts.size())), t = kv_cell_pointer(KI_TYPE_GENERIC_PTR, HeapTexts(texts));
  KtData *args[] = {&count, &t};
  EXPECT_EQ(KiParamConstraintModify(c, args), 0u);
  return c;
}

// The enquiry hands out a pointer into a buffer of the calling thread, so the text is copied into
// a std::string before another enquiry can overwrite it. A null pointer becomes "<null>", since a
// std::string must not be built from null.
std::string TextOf(KtParamConstraint c) {
  KtData out{};
  EXPECT_EQ(KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_TEXT, &out), 0u);
  EXPECT_EQ(out.type, KtNat32(KI_TYPE_STRING));
  return out.value.str ? out.value.str : "<null>";
}

// With six significant digits the longest result is about a dozen characters, as in
// "-1.23457e+06", so 64 bytes are ample. A float argument widens to double without changing its
// value.
std::string G(double v) {  // what the C library writes for "%g"
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

// Gives each test a running engine, a diagnostic log and a list of constraints to destroy at the
// end. Tests pass what they create through Keep unless the destruction is itself part of what they
// check.
class ConstraintTest : public velum_test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The log goes in after the base class has set the engine up; the test that restarts the
    // engine installs it again for the same reason.
    DiagnosticLog::Install();
  }
  void TearDown() override {
    // Constraints are destroyed while the engine is still up, hence before the base class tears it
    // down. The restart test keeps none, so no handle from before a restart reaches this loop.
    for (KtParamConstraint c : made_) EXPECT_EQ(KiParamConstraintDestroy(c), 0u);
    EngineTest::TearDown();
  }
  // Records a failure for null but still returns it, so a caller that goes on to use the
  // constraint has to test it first. A constraint kept here must not be destroyed by the test too,
  // or TearDown would destroy it a second time.
  KtParamConstraint Keep(KtParamConstraint c) {
    EXPECT_NE(c, nullptr);
    if (c) made_.push_back(c);
    return c;
  }
  // The constraints TearDown has to destroy, in order of creation; null is never stored.
  std::vector<KtParamConstraint> made_;
};

// ---- checks ----

struct CheckCase {
  const char *what;
  // A factory rather than a finished constraint, so each case works on one of its own, created
  // inside the loop where a failure is traced to the case.
  std::function<KtParamConstraint()> make;
  KtData value;
  // The verdict expected in ok. Where the status is an error this is 0, so a caller that ignores
  // the status still reads a refusal.
  KtBoolean ok;
  // Zero means the check could be made, whatever the verdict; an error means the value or the
  // constraint does not allow a check at all.
  KtStatus status;
};

// Every ordered comparison with NaN is false, so a check that refuses on "value < minimum" would
// let it through, while one that demands "value >= minimum" stops it. The case with a finite
// minimum tells the two apart.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// One flag for the minimum and one for the maximum of each of three components, all finite.
const std::vector<KtBoolean> kAll6(6, 1);

std::vector<CheckCase> CheckCases() {
  auto colour = [] { return Range<float>(KI_TYPE_COLOUR, {0, 1, 0, 1, 0, 1}, kAll6); };
  // The maximum of 0 is ignored because its flag is 0, which is why 1e30 passes.
  auto float_min0 = [] { return Range<float>(KI_TYPE_FLOAT, {0, 0}, {1, 0}); };
  // With neither bound in force nothing is compared, so even NaN is accepted.
  auto float_open = [] { return Range<float>(KI_TYPE_FLOAT, {0, 0}, {0, 0}); };
  auto nat_max10 = [] { return Range<KtNat32>(KI_TYPE_NAT32, {0, 10}, {1, 1}); };
  auto int_5 = [] { return Range<KtInt32>(KI_TYPE_INT32, {-5, 5}, {1, 1}); };
  auto dbl = [] { return Range<double>(KI_TYPE_DOUBLE, {0, 1}, {1, 1}); };
  auto dpoint = [] { return Range<double>(KI_TYPE_DOUBLE_POINT, {0, 1, 0, 1, 0, 1}, kAll6); };
  // Created but never given limits: a check then ends in an error instead of accepting everything.
  auto unset = [] { return KiParamConstraintCreate(KI_TYPE_FLOAT, KI_CONSTRAINT_TYPE_RANGE); };
  auto wide = [] {  // three components on a one-component value
    return Range<float>(KI_TYPE_FLOAT, {0, 1, 0, 1, 0, 1}, kAll6);
  };
  auto e012 = [] { return Listed(KI_TYPE_ENUM, KI_CONSTRAINT_TYPE_ENUMERATION, {0, 1, 2}); };
  // No values are ever set. A boolean still passes, as it does with a filled list, but an enum
  // value is an error rather than a plain refusal.
  auto e_empty = [] { return Listed(KI_TYPE_ENUM, KI_CONSTRAINT_TYPE_ENUMERATION, {}); };
  // A single entry acts as a mask of permitted bits. 0x05 lies within 0x0F and passes; 0x15 also
  // has 0x10 set and is refused.
  auto mask = [] { return Listed(KI_TYPE_BITFIELD, KI_CONSTRAINT_TYPE_BITFIELD, {0x0F}); };
  // With several entries the value must equal one of them. 2 passes, but 3 is refused although its
  // bits 1 and 2 are both listed.
  auto bits = [] { return Listed(KI_TYPE_BITFIELD, KI_CONSTRAINT_TYPE_BITFIELD, {1, 2, 4}); };
  // A list of one text is not usable for checking: even "a" gives an error. From two texts on, an
  // exact match is looked for, so "ab" does not match "a" or "b".
  auto one = [] { return Strings({"a"}); };
  auto two = [] { return Strings({"a", "b"}); };
  const KtStatus B = KI_STATUS_BAD_ARGUMENT;
  // The value's type need not be the constraint's own: a colour range takes a point, a double
  // point range takes a double vector, and an enumeration takes a boolean of 7 that is not on its
  // list. Types that merely have the same size do not mix, so a nat32 given to an int32 range is
  // an error.
  return {
      {"colour inside", colour, Floats(KI_TYPE_COLOUR, 1, 0, 0.5f), 1, 0},
      {"colour above max", colour, Floats(KI_TYPE_COLOUR, 1.01f, 0, 0), 0, 0},
      {"colour third component below", colour, Floats(KI_TYPE_COLOUR, 0, 0, -0.01f), 0, 0},
      {"colour as a point", colour, Floats(KI_TYPE_POINT, 0.5f, 0.5f, 0.5f), 1, 0},
      {"colour given a double", colour, kv_cell_double(0.5), 0, B},
      {"open max takes 1e30", float_min0, kv_cell_float(1e30f), 1, 0},
      {"finite min refuses NaN", float_min0, kv_cell_float(kNaN), 0, 0},
      {"finite min refuses below", float_min0, kv_cell_float(-1e-6f), 0, 0},
      {"unbounded takes NaN", float_open, kv_cell_float(kNaN), 1, 0},
      {"nat32 compares unsigned", nat_max10, kv_cell_nat32(0xFFFFFFFFu), 0, 0},
      {"nat32 max inclusive", nat_max10, kv_cell_nat32(10), 1, 0},
      {"int32 min inclusive", int_5, kv_cell_int32(-5), 1, 0},
      {"int32 below", int_5, kv_cell_int32(-6), 0, 0},
      {"int32 given a nat32", int_5, kv_cell_nat32(1), 0, B},
      {"double inside", dbl, kv_cell_double(0.5), 1, 0},
      {"double given a float", dbl, kv_cell_float(0.5f), 0, B},
      {"double point outside", dpoint, Doubles(KI_TYPE_DOUBLE_POINT, 0, 0, 2), 0, 0},
      {"double point inside", dpoint, Doubles(KI_TYPE_DOUBLE_VECTOR, 0, 1, 0.25), 1, 0},
      {"range never modified", unset, kv_cell_float(0.5f), 0, B},
      {"more components than the value", wide, kv_cell_float(0.5f), 0, B},
      {"enum listed", e012, kv_cell_word(KI_TYPE_ENUM, 2), 1, 0},
      {"enum not listed", e012, kv_cell_word(KI_TYPE_ENUM, 3), 0, 0},
      {"enum takes any boolean", e012, kv_cell_word(KI_TYPE_BOOLEAN, 7), 1, 0},
      {"enum given a nat32", e012, kv_cell_nat32(1), 0, B},
      {"empty enum takes a boolean", e_empty, kv_cell_word(KI_TYPE_BOOLEAN, 1), 1, 0},
      {"empty enum refuses an enum", e_empty, kv_cell_word(KI_TYPE_ENUM, 0), 0, B},
      {"mask inside", mask, kv_cell_word(KI_TYPE_BITFIELD, 0x05), 1, 0},
      {"mask outside", mask, kv_cell_word(KI_TYPE_BITFIELD, 0x15), 0, 0},
      {"bits listed", bits, kv_cell_word(KI_TYPE_BITFIELD, 2), 1, 0},
      {"bits combination", bits, kv_cell_word(KI_TYPE_BITFIELD, 3), 0, 0},
      {"bits given a nat32", bits, kv_cell_nat32(2), 0, B},
      {"one text refuses its own", one, kv_cell_string("a"), 0, B},
      {"two texts accept one", two, kv_cell_string("b"), 1, 0},
      {"two texts refuse another", two, kv_cell_string("ab"), 0, 0},
      {"null text matches none", two, kv_cell_string(nullptr), 0, 0},
      {"texts given a pointer", two, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr), 0, B},
  };
}

TEST_F(ConstraintTest, BuiltInChecksFollowTheirRules) {
  for (const CheckCase &k : CheckCases()) {
    SCOPED_TRACE(k.what);
    KtParamConstraint c = Keep(k.make());
    // Keep has already recorded the failure, so the remaining cases can still run.
    if (!c) continue;
    // 99 is neither verdict, so the comparison below also proves that ok is written when the
    // status is an error.
    KtBoolean ok = 99;
    EXPECT_EQ(KiParamConstraintCheckValue(c, &k.value, &ok), k.status);
    EXPECT_EQ(ok, k.ok);
  }
}

TEST_F(ConstraintTest, CheckRefusesMissingArguments) {
  KtParamConstraint c = Keep(Listed(KI_TYPE_ENUM, KI_CONSTRAINT_TYPE_ENUMERATION, {1}));
  KtData v = kv_cell_word(KI_TYPE_ENUM, 1);
  // Starts at 1 so that the 0 expected after the first call can only have been written by it.
  KtBoolean ok = 1;
  EXPECT_EQ(KiParamConstraintCheckValue(nullptr, &v, &ok), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(ok, 0u);
  EXPECT_EQ(KiParamConstraintCheckValue(c, nullptr, &ok), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiParamConstraintCheckValue(c, &v, nullptr), KI_STATUS_BAD_ARGUMENT);
}

// ---- creation and modify ----

TEST_F(ConstraintTest, CreateKnowsItsDataTypes) {
  // The count is the one reported before any modify: range types over three-component data are
  // preset to 3, everything else starts at 0. A later modify of such a range has to bring that
  // same count.
  struct {
    KtNat32 type_id, data_type;
    bool made;
    KtNat32 count;
  } cases[] = {
      {1, KI_TYPE_INT32, true, 0},      {1, KI_TYPE_NAT32, true, 0},        {1, KI_TYPE_FLOAT, true, 0},
      {1, KI_TYPE_DOUBLE, true, 0},     {1, KI_TYPE_COLOUR, true, 3},       {1, KI_TYPE_VECTOR, true, 3},
      {1, KI_TYPE_POINT, true, 3},      {1, KI_TYPE_DOUBLE_POINT, true, 3}, {1, KI_TYPE_DOUBLE_VECTOR, true, 3},
      {1, KI_TYPE_INT16, false, 0},     {1, KI_TYPE_NAT8, false, 0},        {1, KI_TYPE_COLOUR4, false, 0},
      {1, KI_TYPE_FLOAT_ARRAY, false, 0}, {1, KI_TYPE_SINGLE, false, 0},    {1, KI_TYPE_STRING, false, 0},
      {2, KI_TYPE_ENUM, true, 0},       {2, KI_TYPE_BOOLEAN, true, 0},      {2, KI_TYPE_BITFIELD, true, 0},
      {2, KI_TYPE_SHADER, true, 0},     {2, KI_TYPE_INTERFACE, true, 0},    {2, KI_TYPE_EXECUTE, false, 0},
      {4, KI_TYPE_BITFIELD, true, 0},   {4, KI_TYPE_SCREEN_BUFFER_VAL, false, 0}, {4, KI_TYPE_PRIM_FLAG, false, 0},
      {3, KI_TYPE_STRING, true, 0},     {3, KI_TYPE_ENUM, false, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << "type " << k.type_id << " data " << k.data_type);
    KtParamConstraint c = KiParamConstraintCreate(k.data_type, k.type_id);
    EXPECT_EQ(c != nullptr, k.made);
    if (!c) continue;
    KtData out{};
    EXPECT_EQ(KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_TYPE, &out), 0u);
    EXPECT_EQ(out.type, KtNat32(KI_TYPE_ENUM));
    EXPECT_EQ(out.value.n32, k.type_id);
    EXPECT_EQ(KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_COUNT, &out), 0u);
    EXPECT_EQ(out.value.n32, k.count);
    if (k.type_id == 1) {
      EXPECT_EQ(KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_BASE_TYPE, &out), 0u);
      EXPECT_EQ(out.value.n32, KiTypeGetBaseType(k.data_type));
    }
    // Destroyed here and not kept, so a failed destruction is reported under its own case.
    EXPECT_EQ(KiParamConstraintDestroy(c), 0u);
  }
  EXPECT_TRUE(DiagnosticLog::Numbers().empty());  // unsupported data types are quiet
}

// An unknown type id and an unsupported data type both give null, but only the unknown id leaves a
// diagnostic, with the id as its first argument.
TEST_F(ConstraintTest, CreateOfAnUnregisteredTypeIsReported) {
  EXPECT_EQ(KiParamConstraintCreate(KI_TYPE_FLOAT, 999), nullptr);
  auto d = DiagnosticLog::Numbered(1269);
  // The size is asserted because d[0] is read next.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].Nat(0), 999u);
  EXPECT_EQ(d[0].module, 1u);
}

TEST_F(ConstraintTest, RangeModifyIsAllOrNothing) {
  KtParamConstraint c = Keep(KiParamConstraintCreate(KI_TYPE_COLOUR, KI_CONSTRAINT_TYPE_RANGE));
  // The arrays hold one pair, though some calls below claim three components. That is sound only
  // because each of those calls is refused for another reason before the limits are used.
  float *limits = HeapArray<float>({0, 1});
  KtBoolean *flags = HeapArray<KtBoolean>({1, 1});
  KtData one = kv_cell_nat32(1), three = kv_cell_nat32(3), l = kv_cell_pointer(KI_TYPE_GENERIC_PTR, limits), f = kv_cell_pointer(KI_TYPE_BOOLEAN_PTR, flags);
  KtData wrong_f = kv_cell_pointer(KI_TYPE_GENERIC_PTR, flags), null_l = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  // Each argument list has one thing wrong: a count other than the preset 3, flags tagged as a
  // generic pointer, null limits, or no flags at all. All four share the same two arrays, which
  // works only if a refused call takes nothing over.
  KtData *count1[] = {&one, &l, &f};
  KtData *bad_code[] = {&three, &l, &wrong_f};
  KtData *null_limits[] = {&three, &null_l, &f};
  KtData *missing[] = {&three, &l, nullptr};
  EXPECT_EQ(KiParamConstraintModify(c, count1), KI_STATUS_BAD_ARGUMENT);  // three were preset
  EXPECT_EQ(KiParamConstraintModify(c, bad_code), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiParamConstraintModify(c, null_limits), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiParamConstraintModify(c, missing), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiParamConstraintModify(c, nullptr), KI_STATUS_BAD_ARGUMENT);
  KtData out{};
  EXPECT_EQ(KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_LIMITS, &out), 0u);
  EXPECT_EQ(out.value.ptr, nullptr);  // nothing taken over
  // Ownership never passed to the constraint, so the test frees both arrays; had a refused call
  // kept one, this would free it twice.
  KiDeallocate(limits);
  KiDeallocate(flags);

  // A later modify replaces (and frees) what the first handed over.
  KtParamConstraint r = Keep(Range<float>(KI_TYPE_FLOAT, {0, 1}, {1, 1}));
  // A float range has no preset count, so it takes a count of 1 here and again on replacement. The
  // new limits must be fresh blocks, as the constraint already owns the first ones.
  KtData c1 = kv_cell_nat32(1), l2 = kv_cell_pointer(KI_TYPE_GENERIC_PTR, HeapArray<float>({2, 3})), f2 = kv_cell_pointer(KI_TYPE_BOOLEAN_PTR, HeapArray<KtBoolean>({1, 1}));
  KtData *again[] = {&c1, &l2, &f2};
  EXPECT_EQ(KiParamConstraintModify(r, again), 0u);
  EXPECT_EQ(TextOf(r), "[ 2, 3 ]");
}

TEST_F(ConstraintTest, ListModifyRules) {
  KtParamConstraint e = Keep(Listed(KI_TYPE_ENUM, KI_CONSTRAINT_TYPE_ENUMERATION, {0, 1}, {"off", "on"}));
  // The null pointer cell is used twice: here with a count of zero, and further down with a count
  // of two for the string list.
  KtData zero = kv_cell_nat32(0), v = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  KtData *refused[] = {&zero, &v, nullptr};
  EXPECT_EQ(KiParamConstraintModify(e, refused), KI_STATUS_BAD_ARGUMENT);
  // Same count, names left out: the names stay.
  KtData two = kv_cell_nat32(2), v2 = kv_cell_pointer(KI_TYPE_GENERIC_PTR, HeapArray<KtNat32>({5, 6}));
  KtData *keep_names[] = {&two, &v2, nullptr};
  EXPECT_EQ(KiParamConstraintModify(e, keep_names), 0u);
  // The text shows the old names although the values are now 5 and 6: names belong to positions,
  // not to values.
  EXPECT_EQ(TextOf(e), "{ off, on }");
  // Another count without names: two names cannot name three values.
  KtData three = kv_cell_nat32(3), v3 = kv_cell_pointer(KI_TYPE_GENERIC_PTR, HeapArray<KtNat32>({7, 8, 9}));
  KtData *grow[] = {&three, &v3, nullptr};
  EXPECT_EQ(KiParamConstraintModify(e, grow), 0u);
  // Without names the text falls back to the numbers.
  EXPECT_EQ(TextOf(e), "{ 7, 8, 9 }");

  KtParamConstraint s = Keep(Strings({"a", "b"}));
  KtData *no_texts[] = {&two, &v};
  EXPECT_EQ(KiParamConstraintModify(s, no_texts), KI_STATUS_BAD_ARGUMENT);
  // The refused call has left both texts in place.
  EXPECT_EQ(TextOf(s), "{ 'a', 'b' }");
}

// ---- text forms and enquiries ----

TEST_F(ConstraintTest, TextForms) {
  // One component prints as a bare bracket pair and several are wrapped in braces. A limit whose
  // flag is 0 prints as infinity whatever number it holds, so {5, 6} with both flags off gives "[
  // -inf, inf ]". A range never modified yields an empty string, not null.
  struct {
    const char *what;
    std::function<KtParamConstraint()> make;
    std::string text;
  } cases[] = {
      {"float 0..1", [] { return Range<float>(KI_TYPE_FLOAT, {0, 1}, {1, 1}); }, "[ 0, 1 ]"},
      {"unlimited", [] { return Range<float>(KI_TYPE_FLOAT, {5, 6}, {0, 0}); }, "[ -inf, inf ]"},
      {"colour", [] { return Range<float>(KI_TYPE_COLOUR, {0, 1, 0, 1, 0, 1}, kAll6); },
       "{ [ 0, 1 ], [ 0, 1 ], [ 0, 1 ] }"},
      {"int32", [] { return Range<KtInt32>(KI_TYPE_INT32, {-3, 7}, {1, 0}); }, "[ -3, inf ]"},
      {"nat32", [] { return Range<KtNat32>(KI_TYPE_NAT32, {0, 0xFFFFFFFFu}, {1, 1}); }, "[ 0, 4294967295 ]"},
      {"%g of floats", [] { return Range<float>(KI_TYPE_FLOAT, {0.5f, 1e30f}, {1, 1}); },
       "[ " + G(0.5f) + ", " + G(1e30f) + " ]"},
      {"%g of doubles", [] { return Range<double>(KI_TYPE_DOUBLE, {-1234567.0, 1e-5}, {1, 1}); },
       "[ " + G(-1234567.0) + ", " + G(1e-5) + " ]"},
      {"never modified", [] { return KiParamConstraintCreate(KI_TYPE_FLOAT, KI_CONSTRAINT_TYPE_RANGE); }, ""},
      {"enum values", [] { return Listed(KI_TYPE_ENUM, KI_CONSTRAINT_TYPE_ENUMERATION, {0, 1, 20}); },
       "{ 0, 1, 20 }"},
      {"enum names", [] { return Listed(KI_TYPE_ENUM, 2, {0, 1, 2}, {"red", "green", "blue"}); },
       "{ red, green, blue }"},
      {"bit field", [] { return Listed(KI_TYPE_BITFIELD, KI_CONSTRAINT_TYPE_BITFIELD, {1, 4}); }, "{ 1, 4 }"},
      {"string list", [] { return Strings({"a", "b c"}); }, "{ 'a', 'b c' }"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    if (KtParamConstraint c = Keep(k.make())) {
      EXPECT_EQ(TextOf(c), k.text);
    }
  }
}

TEST_F(ConstraintTest, LongTextsAreCutInTheBuffer) {
  // Each text takes 12 characters with its quotes, so the whole list would be 2 + 300 * 12 + 299 *
  // 2 + 2 = 4202 characters. The test needs the buffer to stay smaller than that.
  std::vector<std::string> texts(300, "abcdefghij");
  KtParamConstraint c = Keep(Strings(texts));
  const std::string text = TextOf(c);
  // The last byte of the buffer is the terminator, so a cut text fills everything before it, and
  // its final three characters are dots that show the cut.
  EXPECT_EQ(text.size(), KI_PARAM_CONSTRAINT_TEXT_SIZE - 1);
  EXPECT_EQ(text.substr(0, 16), "{ 'abcdefghij', ");
  EXPECT_EQ(text.substr(text.size() - 3), "...");
}

TEST_F(ConstraintTest, TextBufferBelongsToTheThread) {
  KtParamConstraint a = Keep(Strings({"main", "thread"}));
  KtParamConstraint b = Keep(Strings({"other", "thread"}));
  // Holds the pointer into this thread's buffer and no copy, so if the other thread wrote to the
  // same buffer the last comparison would see its text.
  KtData mine{};
  ASSERT_EQ(KiParamConstraintEnquire(a, KI_PARAM_CONSTRAINT_ITEM_TEXT, &mine), 0u);
  std::string theirs;
  // Joined at once, so the two enquiries run one after the other and the result does not depend on
  // timing. The text is copied inside the thread, because its buffer need not outlive it. A failed
  // enquiry leaves theirs empty and is caught by the comparison after the join.
  std::thread([&] {
    KtData out{};
    if (KiParamConstraintEnquire(b, KI_PARAM_CONSTRAINT_ITEM_TEXT, &out) == 0) theirs = out.value.str;
  }).join();
  EXPECT_EQ(theirs, "{ 'other', 'thread' }");
  EXPECT_STREQ(mine.value.str, "{ 'main', 'thread' }");
}

TEST_F(ConstraintTest, EnquiriesOfEachType) {
  // Built here instead of through Range, so that the test still has the addresses to compare with
  // what the enquiry returns.
  float *limits = HeapArray<float>({0, 2});
  KtBoolean *flags = HeapArray<KtBoolean>({1, 0});
  KtParamConstraint r = Keep(KiParamConstraintCreate(KI_TYPE_FLOAT, KI_CONSTRAINT_TYPE_RANGE));
  KtData n = kv_cell_nat32(1), l = kv_cell_pointer(KI_TYPE_GENERIC_PTR, limits), f = kv_cell_pointer(KI_TYPE_BOOLEAN_PTR, flags);
  KtData *args[] = {&n, &l, &f};
  ASSERT_EQ(KiParamConstraintModify(r, args), 0u);
  KtParamConstraint e = Keep(Listed(KI_TYPE_ENUM, KI_CONSTRAINT_TYPE_ENUMERATION, {3, 4}, {"x", "y"}));
  KtParamConstraint s = Keep(Strings({"p", "q", "r"}));
  // From 6 on, the meaning of an item number depends on the constraint type: 8 is an enum for a
  // range, a pointer for an enumeration and refused for a string list.
  struct {
    KtParamConstraint c;
    KtNat32 item, code;
    KtStatus status;
  } cases[] = {
      {r, 6, KI_TYPE_NAT32, 0}, {r, 7, KI_TYPE_GENERIC_PTR, 0}, {r, 8, KI_TYPE_ENUM, 0},
      {r, 9, KI_TYPE_BOOLEAN_PTR, 0}, {r, 10, KI_TYPE_NULL, KI_STATUS_BAD_ARGUMENT},
      {e, 6, KI_TYPE_NAT32, 0}, {e, 7, KI_TYPE_GENERIC_PTR, 0}, {e, 8, KI_TYPE_GENERIC_PTR, 0},
      {e, 9, KI_TYPE_NULL, KI_STATUS_BAD_ARGUMENT}, {s, 6, KI_TYPE_NAT32, 0}, {s, 7, KI_TYPE_GENERIC_PTR, 0},
      {s, 8, KI_TYPE_NULL, KI_STATUS_BAD_ARGUMENT}, {s, 2, KI_TYPE_NULL, KI_STATUS_BAD_ARGUMENT},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << "item " << k.item);
    // Filled in beforehand, so a refused item passes only if the call resets the type to
    // KI_TYPE_NULL.
    KtData out = kv_cell_nat32(77);
    EXPECT_EQ(KiParamConstraintEnquire(k.c, k.item, &out), k.status);
    EXPECT_EQ(out.type, k.code);
  }
  KtData out{};
  KiParamConstraintEnquire(r, 7, &out);
  // The same address comes back: the constraint kept the block it was given and lends it out, so a
  // caller must not free what an enquiry returns.
  EXPECT_EQ(out.value.ptr, limits);
  KiParamConstraintEnquire(r, 9, &out);
  EXPECT_EQ(out.value.ptr, flags);
  KiParamConstraintEnquire(r, 8, &out);
  EXPECT_EQ(out.value.n32, KtNat32(KI_TYPE_FLOAT));
  KiParamConstraintEnquire(e, 6, &out);
  EXPECT_EQ(out.value.n32, 2u);
  KiParamConstraintEnquire(e, 8, &out);
  EXPECT_STREQ(static_cast<char **>(out.value.ptr)[1], "y");
  KiParamConstraintEnquire(s, 7, &out);
  EXPECT_STREQ(static_cast<char **>(out.value.ptr)[2], "r");
  EXPECT_EQ(KiParamConstraintEnquire(nullptr, 1, &out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiParamConstraintEnquire(r, 1, nullptr), KI_STATUS_BAD_ARGUMENT);
}

// ---- registered types ----

// A type over 32-bit integers that passes even values. Its prepare turns
// floats into integers, so a check sees only the prepared value.
struct EvenType {
  // The call-backs are plain functions with no context argument, so the counts are static. They
  // outlive a test, which is why a test that reads them calls Reset first.
  static inline int creates = 0, destroys = 0, prepares = 0;
  // The call-back itself decides which data types it supports, by returning null for the others.
  // The count rises only after that test, so refused creations are not counted.
  static KtParamConstraint Create(KtNat32 data_type) {
    if (data_type != KI_TYPE_INT32 && data_type != KI_TYPE_FLOAT) return nullptr;
    ++creates;
    // Only a blank record is made. The type id is not set here, yet the enquiry later reports 100,
    // so it is filled in after this returns.
    auto *c = static_cast<KtParamConstraint>(KiAllocate(sizeof(_KtParamConstraint)));
    *c = _KtParamConstraint{};
    return c;
  }
  // Frees the record Create allocated; a type that brings its own Create needs the Destroy that
  // matches it.
  static KtStatus Destroy(KtParamConstraint c) {
    ++destroys;
    KiDeallocate(c);
    return 0;
  }
  // Writes the prepared value to a second cell and leaves the caller's unchanged. Anything but a
  // float is passed on as it is.
  static KtStatus Prepare(const KtData *value, KtData *out) {
    ++prepares;
    *out = *value;
    if (value->type == KI_TYPE_FLOAT) {
      out->type = KI_TYPE_INT32;
      // The conversion drops the fraction, so 4.5 would become 4 and pass as even.
      out->value.i32 = KtInt32(value->value.f32);
    }
    return 0;
  }
  // Clears ok first, so a refused type also leaves a defined verdict. A float arriving here would
  // mean that Prepare had been skipped, and it is an error. Negative numbers work too: -1 % 2 is
  // -1, not 0, and so counts as odd.
  static KtStatus Check(KtParamConstraint, const KtData *value, KtBoolean *ok) {
    *ok = 0;
    if (value->type != KI_TYPE_INT32) return KI_STATUS_BAD_ARGUMENT;
    *ok = value->value.i32 % 2 == 0;
    return 0;
  }
  static KtStatus Text(KtParamConstraint, char *buffer, size_t size) {
    std::snprintf(buffer, size, "even");
    return 0;
  }
  static void Reset() { creates = destroys = prepares = 0; }
};

// Every operation is registered as the one type KtFunc, so the compiler cannot tell whether a
// function fits the operation it is set for. The signature has to match the operation code by
// hand, because the pointer may only be called through its real type.
template <class F>
KtFunc AsFunc(F f) {
  return reinterpret_cast<KtFunc>(f);
}

TEST_F(ConstraintTest, RegisteredTypeWorksThroughItsCallBacks) {
  EvenType::Reset();
  // Create opens one type under construction, SetFunc carries no id and works on that type, and
  // Commit registers it. No constraint of type 100 can be made before the commit.
  ASSERT_EQ(KiParamConstraintTypeCreate(100), 0u);
  EXPECT_EQ(KiParamConstraintTypeSetFunc(KI_PARAM_CONSTRAINT_OP_CREATE, AsFunc(EvenType::Create)), 0u);
  EXPECT_EQ(KiParamConstraintTypeSetFunc(KI_PARAM_CONSTRAINT_OP_DESTROY, AsFunc(EvenType::Destroy)), 0u);
  EXPECT_EQ(KiParamConstraintTypeSetFunc(KI_PARAM_CONSTRAINT_OP_PREPARE, AsFunc(EvenType::Prepare)), 0u);
  EXPECT_EQ(KiParamConstraintTypeSetFunc(KI_PARAM_CONSTRAINT_OP_CHECK, AsFunc(EvenType::Check)), 0u);
  ASSERT_EQ(KiParamConstraintTypeCommit(), 0u);

  // This null comes from EvenType::Create, which refuses strings; the type itself is registered.
  EXPECT_EQ(KiParamConstraintCreate(KI_TYPE_STRING, 100), nullptr);
  KtParamConstraint c = KiParamConstraintCreate(KI_TYPE_FLOAT, 100);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->use_count, 0u);
  KtData out{};
  EXPECT_EQ(KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_TYPE, &out), 0u);
  EXPECT_EQ(out.value.n32, 100u);
  // A type without a text operation still answers the enquiry, with this fixed text.
  EXPECT_EQ(TextOf(c), "NOT AVAILABLE");
  EXPECT_EQ(KiParamConstraintEnquire(c, 6, &out), KI_STATUS_BAD_ARGUMENT);  // no enquire operation
  EXPECT_EQ(out.type, 0u);
  // The list itself is not null, so the refusal is due to the missing operation and not to a
  // missing argument.
  KtData *none[] = {nullptr};
  EXPECT_EQ(KiParamConstraintModify(c, none), KI_STATUS_BAD_ARGUMENT);     // no modify operation

  // 3.0f is prepared into 3, and 3 % 2 is 1, so the verdict is 0 with a status of success.
  struct {
    KtData value;
    KtBoolean ok;
  } checks[] = {{kv_cell_float(4.0f), 1}, {kv_cell_float(3.0f), 0}, {kv_cell_int32(8), 1}, {kv_cell_int32(-1), 0}};
  for (const auto &k : checks) {
    KtBoolean ok = 9;
    EXPECT_EQ(KiParamConstraintCheckValue(c, &k.value, &ok), 0u);
    EXPECT_EQ(ok, k.ok);
  }
  // Prepare ran once per check, for the two integers as well as for the two floats.
  EXPECT_EQ(EvenType::prepares, 4);
  EXPECT_EQ(KiParamConstraintDestroy(c), 0u);
  EXPECT_EQ(EvenType::destroys, 1);

  // A clone keeps every operation but the ones set anew.
  ASSERT_EQ(KiParamConstraintTypeClone(101, 100), 0u);
  // The clone is under construction just like a new type, so SetFunc replaces its text operation
  // alone; check and destroy are still those of type 100.
  EXPECT_EQ(KiParamConstraintTypeSetFunc(KI_PARAM_CONSTRAINT_OP_TEXT, AsFunc(EvenType::Text)), 0u);
  ASSERT_EQ(KiParamConstraintTypeCommit(), 0u);
  KtParamConstraint d = KiParamConstraintCreate(KI_TYPE_INT32, 101);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(TextOf(d), "even");
  KtData three = kv_cell_int32(3);
  KtBoolean ok = 1;
  EXPECT_EQ(KiParamConstraintCheckValue(d, &three, &ok), 0u);
  EXPECT_EQ(ok, 0u);
  EXPECT_EQ(KiParamConstraintDestroy(d), 0u);
  EXPECT_EQ(EvenType::destroys, 2);
  // One creation for type 100 and one for its clone; the refused string was not counted.
  EXPECT_EQ(EvenType::creates, 2);
}

TEST_F(ConstraintTest, CloneOfTheEnumerationChecksLikeACapability) {
  // The shader database's capability type is such a clone: id 5 lists values.
  ASSERT_EQ(KiParamConstraintTypeClone(KI_CONSTRAINT_TYPE_CAPABILITY, KI_CONSTRAINT_TYPE_ENUMERATION), 0u);
  ASSERT_EQ(KiParamConstraintTypeCommit(), 0u);
  // Created over shader data, yet checked with enum cells below: the value's type is held against
  // what an enumeration takes, not against the data type given at creation.
  KtParamConstraint c = Keep(Listed(KI_TYPE_SHADER, KI_CONSTRAINT_TYPE_CAPABILITY, {7, 9}));
  KtData nine = kv_cell_word(KI_TYPE_ENUM, 9), eight = kv_cell_word(KI_TYPE_ENUM, 8);
  KtBoolean ok = 0;
  EXPECT_EQ(KiParamConstraintCheckValue(c, &nine, &ok), 0u);
  EXPECT_EQ(ok, 1u);
  EXPECT_EQ(KiParamConstraintCheckValue(c, &eight, &ok), 0u);
  EXPECT_EQ(ok, 0u);
  EXPECT_EQ(TextOf(c), "{ 7, 9 }");
  // Another clone id is not an enumeration to the built-in check.
  ASSERT_EQ(KiParamConstraintTypeClone(102, KI_CONSTRAINT_TYPE_ENUMERATION), 0u);
  ASSERT_EQ(KiParamConstraintTypeCommit(), 0u);
  // 9 is on this list, so the error comes from the type id and not from the value. Creation and
  // modify do work for such a clone.
  KtParamConstraint other = Keep(Listed(KI_TYPE_ENUM, 102, {9}));
  EXPECT_EQ(KiParamConstraintCheckValue(other, &nine, &ok), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(ok, 0u);
}

TEST_F(ConstraintTest, RegistryRefusals) {
  // Built-in ids are taken.
  for (KtNat32 id : {1u, 2u, 3u, 4u}) {
    // Cleared on each pass, so exactly one diagnostic is expected per id.
    DiagnosticLog::Clear();
    EXPECT_EQ(KiParamConstraintTypeCreate(id), KI_STATUS_BAD_ARGUMENT);
    auto d = DiagnosticLog::Numbered(1266);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].Nat(0), id);
  }
  DiagnosticLog::Clear();
  // The new id comes first and the source second. 3 is taken, so this fails like a creation; in
  // the next call 120 is free but the source 77 is unknown, which has a diagnostic of its own.
  EXPECT_EQ(KiParamConstraintTypeClone(3, 1), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(DiagnosticLog::Numbered(1266).size(), 1u);
  EXPECT_EQ(KiParamConstraintTypeClone(120, 77), KI_STATUS_BAD_ARGUMENT);
  auto unknown = DiagnosticLog::Numbered(1254);
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].Nat(0), 77u);

  // Nothing under construction.
  EXPECT_EQ(KiParamConstraintTypeSetFunc(0, AsFunc(EvenType::Check)), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiParamConstraintTypeCommit(), KI_STATUS_BAD_ARGUMENT);

  // A type without check stays under construction and blocks the slot.
  ASSERT_EQ(KiParamConstraintTypeCreate(110), 0u);
  EXPECT_EQ(KiParamConstraintTypeSetFunc(KI_PARAM_CONSTRAINT_OP_CREATE, AsFunc(EvenType::Create)), 0u);
  DiagnosticLog::Clear();
  // 8 is not a known operation. The refusal names it in the diagnostic and leaves the type under
  // construction as it was.
  EXPECT_EQ(KiParamConstraintTypeSetFunc(8, AsFunc(EvenType::Check)), KI_STATUS_BAD_ARGUMENT);
  auto op = DiagnosticLog::Numbered(1268);
  ASSERT_EQ(op.size(), 1u);
  EXPECT_EQ(op[0].Nat(0), 8u);
  EXPECT_EQ(KiParamConstraintTypeCommit(), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(DiagnosticLog::Numbered(1267).size(), 1u);
  // 111 is not in use, so it is the occupied slot that refuses both the creation and the clone.
  EXPECT_EQ(KiParamConstraintTypeCreate(111), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiParamConstraintTypeClone(111, 1), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiParamConstraintCreate(KI_TYPE_INT32, 110), nullptr);  // not registered yet
  // The failed commit kept the create operation set before it, so adding the check is enough to
  // complete the type.
  EXPECT_EQ(KiParamConstraintTypeSetFunc(KI_PARAM_CONSTRAINT_OP_CHECK, AsFunc(EvenType::Check)), 0u);
  EXPECT_EQ(KiParamConstraintTypeCommit(), 0u);
  EXPECT_EQ(KiParamConstraintTypeCreate(111), 0u);  // the slot is free again
}

TEST_F(ConstraintTest, RegistryStartsAfreshWithTheEngine) {
  ASSERT_EQ(KiParamConstraintTypeCreate(130), 0u);
  ASSERT_EQ(KiParamConstraintTypeSetFunc(KI_PARAM_CONSTRAINT_OP_CREATE, AsFunc(EvenType::Create)), 0u);
  ASSERT_EQ(KiParamConstraintTypeSetFunc(KI_PARAM_CONSTRAINT_OP_CHECK, AsFunc(EvenType::Check)), 0u);
  ASSERT_EQ(KiParamConstraintTypeCommit(), 0u);
  // Covers the second half of the registry's state: besides the committed type 130, an unfinished
  // one is present when the engine stops.
  ASSERT_EQ(KiParamConstraintTypeCreate(131), 0u);  // left under construction

  ASSERT_FALSE(KI_FAILED(KiSystemTerminate()));
  EXPECT_EQ(KiParamConstraintTypeCreate(132), KI_STATUS_BAD_ARGUMENT);  // no system
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  // Needed again after the restart, since the diagnostic count below relies on it.
  DiagnosticLog::Install();

  EXPECT_EQ(KiParamConstraintCreate(KI_TYPE_INT32, 130), nullptr);
  EXPECT_EQ(DiagnosticLog::Numbered(1269).size(), 1u);
  EXPECT_EQ(KiParamConstraintTypeCreate(131), 0u);  // the old slot is gone with its engine
  // Entry id - 1 is a data type that the built-in type id supports, for instance string for 3, so
  // a null result can only mean that the built-in type was not registered again.
  const KtNat32 data_types[] = {KI_TYPE_FLOAT, KI_TYPE_ENUM, KI_TYPE_STRING, KI_TYPE_BITFIELD};
  for (KtNat32 id = 1; id <= 4; ++id) {
    KtParamConstraint c = KiParamConstraintCreate(data_types[id - 1], id);
    EXPECT_NE(c, nullptr) << id;
    // After a failed creation this passes null, which is refused with a status, so the loop goes
    // on to the next id.
    KiParamConstraintDestroy(c);
  }
}

TEST_F(ConstraintTest, DestroyRefusesNull) { EXPECT_EQ(KiParamConstraintDestroy(nullptr), KI_STATUS_BAD_ARGUMENT); }

}  // namespace
