// The standard-parameter dictionary: the 77 definitions in their order with
// the table's uids, names, types, flags and defaults, found by uid and only
// by uid; constraints that pass and fail what the table says; a second fill
// refused; any allocation failure leaving the dictionary empty.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ki/collection.h"
#include "ki/interfaces.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader.h"
#include "shaderdb/shaderdb_private.h"
#include "shaders/quartz/dictionary/shader_arguments_dictionary.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

// Short names keep a table row on one line. They are constexpr because the type names also serve
// as case labels in the default check below.
constexpr KtNat32 S = KI_PARAM_TYPE_STANDARD, SC = KI_PARAM_TYPE_SCALE, DM = KI_PARAM_TYPE_DIMENSION;
constexpr KtNat32 F = KI_TYPE_FLOAT, P = KI_TYPE_POINT, V = KI_TYPE_VECTOR, C = KI_TYPE_COLOUR, I = KI_TYPE_INT32,
                  N = KI_TYPE_NAT32, E = KI_TYPE_ENUM, B = KI_TYPE_BOOLEAN, BF = KI_TYPE_BITFIELD,
                  PTR = KI_TYPE_POINTER, STR = KI_TYPE_STRING;

// The table, position by position: uid, name, type, flags, default (first
// component, and the other two for triples).
struct Row {
  // The key for lookups. Names repeat, uids do not.
  KtNat32 uid;
  const char *name;
  KtNat32 type, flags;
  // Components left out of a row are zero, so {1} reads 1, 0, 0. Scalar types compare v[0] alone;
  // points, vectors and colours compare all three.
  double v[3];
};
// Rows stand in insertion order, not uid order: 10072 comes second, right after 10001. Entries
// sharing a name differ in flags or default, as the two "trunk centre" rows do: 10047 has S alone,
// 10073 adds SC and DM. A new definition needs its row at the matching position, and the counts of
// 77 and the uid bounds in the tests below changed with it.
const Row kTable[] = {
    {10001, "scale", F, S | SC, {1}}, {10072, "scale", F, S, {1}}, {10071, "aspect ratio", F, S, {1}},
    {10076, "width", F, S | DM, {1}}, {10077, "height", F, S | DM, {1}}, {10058, "origin", P, S, {0, 0, 0}},
    {10059, "origin", P, S, {1, 0, 0}}, {10060, "axis direction", V, S, {0, 0, 1}},
    {10061, "centre point", P, S, {0, 0, 0}}, {10062, "image", PTR, S, {0}}, {10063, "colour", C, S, {1, 1, 1}},
    {10064, "colour", C, S, {0, 0, 0}}, {10057, "file name", STR, S, {0}}, {10017, "intensity", F, S, {1}},
    {10018, "location", P, S, {0, 0, 1}}, {10019, "to", P, S, {0, 0, 0}}, {10020, "colour", C, S, {1, 1, 1}},
    {10021, "colour temperature", F, S, {0}}, {10022, "shadow resolution", I, S, {256}},
    {10023, "shadow quality", I, S, {4}}, {10029, "shadow softness", F, S, {1}}, {10024, "shadows", B, S, {0}},
    {10025, "shadow type", E, S, {1}}, {10026, "shadow transparency", BF, S, {8}},
    {10027, "shadow acceleration", BF, S, {0}}, {10028, "shadow tolerance", F, S, {0}},
    {10030, "intensity units", E, S, {0}}, {10037, "scattering", B, S, {0}}, {10031, "forwards", B, S, {0}},
    {10032, "fall off", E, S, {1}}, {10033, "noise factor", F, S, {0}}, {10034, "min lod", F, S, {0}},
    {10035, "max lod", F, S, {1}}, {10036, "error bound", F, S, {1}}, {10002, "up", V, S, {0, 0, 1}},
    {10003, "up", V, S, {0, 1, 0}}, {10004, "grid size", F, S | DM, {0.2}}, {10005, "roughness", F, S, {0.1}},
    {10012, "reflectance factor", F, S, {0.3}}, {10006, "ambient factor", F, S, {0.1}},
    {10007, "diffuse factor", F, S, {0.5}}, {10008, "specular factor", F, S, {0.5}},
    {10009, "mirror factor", F, S, {0.8}}, {10010, "transmission factor", F, S, {0.9}},
    {10011, "translucency factor", F, S, {1}}, {10065, "chrome factor", F, S, {0.3}},
    {10066, "environment factor", F, S, {0.3}}, {10067, "metallic layer factor", F, S, {0}},
    {10013, "max world luminance", F, S, {-1}}, {10014, "min world luminance", F, S, {-1}},
    {10015, "max display luminance", F, S, {100}}, {10016, "min display luminance", F, S, {1}},
    {10042, "ring fuzz in", F, S, {0.3}}, {10038, "ring fuzz out", F, S, {0.1}}, {10039, "ring width", F, S, {0.4}},
    {10040, "ring fuzz grain", F, S, {0.2}}, {10041, "ring colour", C, S, {0.3, 0.18, 0.06}},
    {10043, "gnarl", F, S, {0.2}}, {10044, "grain", F, S, {0.4}}, {10045, "grain colour", C, S, {0.1, 0.06, 0.03}},
    {10046, "wood colour", C, S, {0.67, 0.44, 0.28}}, {10047, "trunk centre", P, S, {0, 0, 0}},
    {10073, "trunk centre", P, S | SC | DM, {0, 0, 0}}, {10048, "trunk direction", V, S, {1, 0, 0}},
    {10049, "plank length", F, S, {0.6}}, {10050, "plank width", F, S, {0.3}},
    {10074, "plank length", F, S | DM, {0.6}}, {10075, "plank width", F, S | DM, {0.3}},
    {10051, "plank variation", F, S, {0}}, {10052, "replication type", E, S, {3}}, {10053, "strips", N, S, {1}},
    {10054, "offset", F, S, {0}}, {10055, "groove width", F, S, {0.004}}, {10056, "groove colour", C, S, {0.05, 0.05, 0}},
    {10068, "grain scale", F, S, {0.05}}, {10069, "pattern scale", F, S, {0.01}}, {10070, "object colours", B, S, {0}},
};
// The order test indexes this table up to 76, so a missing row must stop the build instead of
// reading past the end.
static_assert(std::size(kTable) == 77);

// Fills the dictionary once per test, after the base fixture's own set-up, so each test body
// starts from a complete dictionary. Tests that need it empty use the sweep fixture further down.
class DictionaryTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryShaderDatabase), 0u); }
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(kvs_shader_arguments_dictionary(), 0u);
  }
  // For uids that must exist: a miss is recorded as a failure. It is not fatal, since a function
  // returning a value cannot use ASSERT, so callers that dereference the result check it first.
  static KtParameterDef Find(KtNat32 uid) {
    KtParameterDef d = nullptr;
    EXPECT_EQ(KiDataDictionaryFindDefinition(KiDataDictionaryGet(1), uid, &d), 0u) << uid;
    return d;
  }
  // Reads one property of a definition. The cell is a union, so the caller must pick the member
  // that fits the item: n32 for uid, type and flags, str for the name.
  static KtData Item(KtParameterDef d, KtNat32 item) {
    KtData cell{};
    EXPECT_EQ(KiParameterEnquire(d, item, &cell), 0u);
    return cell;
  }
};

TEST_F(DictionaryTest, HoldsTheTableInItsOrder) {
  KtShaderPrototype p = KvDataDictionaryGetShaderProto(KiDataDictionaryGet(1));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->class_id, KI_SHADER_CLASS_DICTIONARY);
  EXPECT_STREQ(p->name, "shader arguments");
  EXPECT_EQ(p->histories, nullptr);
  EXPECT_EQ(p->uniforms, nullptr);
  // Fatal, because the loop below takes elements 0 to 76 by position.
  ASSERT_EQ(kv_db_count(p->parameters), 77u);
  for (KtNat32 i = 0; i < 77; ++i) {
    const Row &r = kTable[i];
    SCOPED_TRACE(testing::Message() << "#" << i << " " << r.name);
    void *e = nullptr;
    // The insertion index makes i the order of creation, which is what the table's rows are
    // matched against.
    ASSERT_EQ(KiCollectionGetElement(p->parameters, KI_INDEX_INSERTION, i, &e), 0u);
    auto d = static_cast<KtParameterDef>(e);
    // Compares pointers, not contents: with names such as "colour" used three times, only identity
    // shows that the uid leads to this very element.
    EXPECT_EQ(Find(r.uid), d);  // each uid names exactly this one
    EXPECT_EQ(Item(d, KI_PARAM_ITEM_UID).value.n32, r.uid);
    EXPECT_STREQ(Item(d, KI_PARAM_ITEM_NAME).value.str, r.name);
    EXPECT_EQ(Item(d, KI_PARAM_ITEM_DATA_TYPE).value.n32, r.type);
    EXPECT_EQ(Item(d, KI_PARAM_ITEM_FLAGS).value.n32, r.flags);
    EXPECT_EQ(Item(d, KI_PARAM_ITEM_VERSION).value.n32, KI_STANDARD_PARAM_VERSION);
    const KtData fallback = Item(d, KI_PARAM_ITEM_DEFAULT);
    switch (r.type) {
      // The table's double is narrowed first, since a default such as 0.2 has no exact float and
      // would differ from its double.
      case F: EXPECT_FLOAT_EQ(fallback.value.f32, static_cast<float>(r.v[0])); break;
      case I: EXPECT_EQ(fallback.value.i32, static_cast<KtInt32>(r.v[0])); break;
      case N:
      case E:
      case B:
      // Unsigned, enum, boolean and bitfield defaults are all read through the same 32-bit word.
      case BF: EXPECT_EQ(fallback.value.n32, static_cast<KtNat32>(r.v[0])); break;
      case P:
      case V:
      case C:
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(fallback.value.f[k], static_cast<float>(r.v[k])) << k;
        break;
      case STR: ASSERT_NE(fallback.value.str, nullptr); EXPECT_STREQ(fallback.value.str, ""); break;
      default:  // "image" has no default: a zero pointer
        // The cell still carries the pointer type even though its value is null.
        EXPECT_EQ(fallback.type, PTR);
        EXPECT_EQ(fallback.value.ptr, nullptr);
    }
  }
}

TEST_F(DictionaryTest, EveryUidIsFoundAndNoOther) {
  // 10001 to 10077 is 77 consecutive uids, as many as the table has rows, so there is no gap to
  // skip.
  for (KtNat32 uid = 10001; uid <= 10077; ++uid) {
    KtParameterDef d = Find(uid);
    ASSERT_NE(d, nullptr) << uid;
    EXPECT_EQ(Item(d, KI_PARAM_ITEM_UID).value.n32, uid);
  }
  // The nearest neighbours on both sides of the range, where an off-by-one in the lookup would
  // show.
  for (KtNat32 uid : {10000u, 10078u}) {
    // Starts as a non-null dummy that is never dereferenced, so the null expected below must have
    // been written by the failing lookup itself.
    KtParameterDef d = reinterpret_cast<KtParameterDef>(1);
    EXPECT_EQ(KiDataDictionaryFindDefinition(KiDataDictionaryGet(1), uid, &d), KI_STATUS_BAD_ARGUMENT) << uid;
    EXPECT_EQ(d, nullptr);
  }
  EXPECT_NE(Find(KI_PARAM_SCALE_ID), Find(KI_PARAM_LOCAL_SCALE_ID));
  // Indices 1 and 7 lead to the same dictionary, so a fill seen through one is seen through the
  // other.
  EXPECT_EQ(KiDataDictionaryGet(7), KiDataDictionaryGet(1));
}

TEST_F(DictionaryTest, ASecondFillIsRefusedAndTheFirstStays) {
  // The pointer is kept from before the second fill: a dictionary rebuilt with equal contents
  // would normally give another address, and one appended to would fail the count of 77.
  const KtParameterDef before = Find(KI_PARAM_LIGHT_SHADOW_QUAL_ID);
  EXPECT_EQ(kvs_shader_arguments_dictionary(), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(Find(KI_PARAM_LIGHT_SHADOW_QUAL_ID), before);
  EXPECT_EQ(kv_db_count(KvDataDictionaryGetShaderProto(KiDataDictionaryGet(1))->parameters), 77u);
}

// The type is passed in because integers, enums and bitfields share one word and differ only in
// their tag.
KtData Nat(KtNat32 type, KtNat32 n) { return kv_cell_word(type, n); }
KtData Flt(float x) { return kv_cell_float(x); }
constexpr auto Tri = kv_cell_triple;

// Values the ranges and hints pass and fail, from the table's limits.
TEST_F(DictionaryTest, ConstraintsPassAndFailAsTheTableSays) {
  // Several rows put one value to both queries: 1e30 passes the range of 10001 but fails its hint.
  // Enums are checked by membership, not by bounds: 10030 takes 0, 3 and 8 but refuses 1, 2 and 7.
  // Bitfields are checked by bits: 10027 takes 0x2 and refuses 0x3, which adds bit 0x1. For a
  // triple one bad component is enough, as -0.1 in the first 10063 row.
  const struct {
    KtNat32 uid, item;
    KtData value;
    bool passes;
  } cases[] = {
      {10023, KI_PARAM_QUERY_RANGE, Nat(I, 1), true},       {10023, KI_PARAM_QUERY_RANGE, Nat(I, 16), true},
      {10023, KI_PARAM_QUERY_RANGE, Nat(I, 0), false},      {10023, KI_PARAM_QUERY_RANGE, Nat(I, 17), false},
      {10023, KI_PARAM_QUERY_HINT, Nat(I, 3), false},       {10023, KI_PARAM_QUERY_HINT, Nat(I, 9), true},
      {10053, KI_PARAM_QUERY_RANGE, Nat(N, 1), true},       {10053, KI_PARAM_QUERY_RANGE, Nat(N, 10), true},
      {10053, KI_PARAM_QUERY_RANGE, Nat(N, 0), false},      {10053, KI_PARAM_QUERY_RANGE, Nat(N, 11), false},
      {10053, KI_PARAM_QUERY_RANGE, Nat(N, 0xFFFFFFFFu), false},  // unsigned: not -1
      {10026, KI_PARAM_QUERY_RANGE, Nat(BF, 0x0), true},    {10026, KI_PARAM_QUERY_RANGE, Nat(BF, 0xF), true},
      {10026, KI_PARAM_QUERY_RANGE, Nat(BF, 0x10), false},  {10027, KI_PARAM_QUERY_RANGE, Nat(BF, 0x2), true},
      {10027, KI_PARAM_QUERY_RANGE, Nat(BF, 0x1), false},   {10027, KI_PARAM_QUERY_RANGE, Nat(BF, 0x3), false},
      {10030, KI_PARAM_QUERY_RANGE, Nat(E, 0), true},       {10030, KI_PARAM_QUERY_RANGE, Nat(E, 8), true},
      {10030, KI_PARAM_QUERY_RANGE, Nat(E, 3), true},       {10030, KI_PARAM_QUERY_RANGE, Nat(E, 1), false},
      {10030, KI_PARAM_QUERY_RANGE, Nat(E, 2), false},      {10030, KI_PARAM_QUERY_RANGE, Nat(E, 7), false},
      {10013, KI_PARAM_QUERY_RANGE, Flt(-1e19f), true},     {10013, KI_PARAM_QUERY_RANGE, Flt(1e19f), true},
      {10013, KI_PARAM_QUERY_HINT, Flt(-1), true},          {10013, KI_PARAM_QUERY_HINT, Flt(101), false},
      {10001, KI_PARAM_QUERY_RANGE, Flt(0), false},         {10001, KI_PARAM_QUERY_RANGE, Flt(1e30f), true},
      {10001, KI_PARAM_QUERY_HINT, Flt(1e30f), false},      {10029, KI_PARAM_QUERY_RANGE, Flt(0.05f), false},
      {10063, KI_PARAM_QUERY_RANGE, Tri(C, 0.5f, -0.1f, 0.5f), false},
      {10063, KI_PARAM_QUERY_RANGE, Tri(C, 5, 5, 5), true}, {10063, KI_PARAM_QUERY_HINT, Tri(C, 5, 5, 5), false},
      {10060, KI_PARAM_QUERY_RANGE, Tri(V, 7, -7, 0), true}, {10060, KI_PARAM_QUERY_HINT, Tri(V, 0, 0, 1.5f), false},
  };
  for (const auto &c : cases) {
    // The value is printed as its raw word, so a float appears as its bit pattern: -1 shows as
    // bf800000.
    SCOPED_TRACE(testing::Message() << c.uid << " item " << c.item << " value 0x" << std::hex << c.value.value.n32);
    // Starts as the opposite of the expected answer, so a check that never writes its result fails
    // the test.
    KtBoolean ok = c.passes ? KI_FALSE : KI_TRUE;
    // A refused value is not an error: the status is 0 either way and the verdict comes back in
    // ok.
    ASSERT_EQ(KvParameterValueCheck(Find(c.uid), &c.value, c.item, &ok), 0u);
    EXPECT_EQ(ok != 0, c.passes);
  }
  // Open limits are stored as -/+1e20 with their flags off.
  KtData range{};
  ASSERT_EQ(KiParameterEnquire(Find(10013), KI_PARAM_ITEM_RANGE, &range), 0u);
  EXPECT_NE(range.value.ptr, nullptr);
  // Booleans, texts and pointers carry none.
  for (KtNat32 uid : {10024u, 10057u, 10062u}) {
    KtData none{};
    // The status is deliberately not asserted; what counts is that the zeroed cell holds no
    // pointer afterwards.
    KiParameterEnquire(Find(uid), KI_PARAM_ITEM_RANGE, &none);
    EXPECT_EQ(none.value.ptr, nullptr) << uid;
  }
}

// Out of memory at any allocation of the fill: a failure status and an
// empty dictionary, every block given back.
class DictionarySweepTest : public velum_test::EngineTest {
 protected:
  // There is no fill in a SetUp here, because the fill has to happen inside the sweep, once per
  // run.
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryShaderDatabase), 0u); }
};

TEST_F(DictionarySweepTest, AnyFailedAllocationLeavesItEmpty) {
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    // Fetched before the armed call, so only the fill itself is run under Armed.
    void *dictionary = KiDataDictionaryGet(1);
    ASSERT_NE(dictionary, nullptr);
    const KtStatus status = run.Armed(kvs_shader_arguments_dictionary);
    KtParameterDef d = nullptr;
    // The status is ignored, as a miss is the expected outcome in the failing runs; d alone tells
    // whether the definition is there.
    KiDataDictionaryFindDefinition(dictionary, KI_PARAM_SCALE_ID, &d);
    // Holds in both directions: success must leave the definition findable, and failure must leave
    // no trace of it.
    EXPECT_EQ(d != nullptr, status == KI_STATUS_OK);
    if (status != KI_STATUS_OK) {
      EXPECT_EQ(KvDataDictionaryGetShaderProto(dictionary), nullptr);
    }
    // Done after success and failure alike, so one run's definitions cannot make the next run's
    // fill a refused second one.
    KiDataDictionaryDestroy(dictionary);
  });
  // Guards against a sweep that stopped early and proved little: the fill must offer more than 154
  // failure points, over two for each definition.
  EXPECT_GT(points, 77u * 2);
}

}  // namespace
