// What the Amber environment, background, fog, wrapped-map and drop-off
// shaders register, written
// here from their definition tables: each parameter's name, uid, flags,
// release, default and the standard uid a clone names, the histories, the
// uniform slots and the registered flag words, through the database's
// enquiries (the dictionary's own defaults for the definitions taken from
// it among them).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ki/collection.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "support/engine_fixture.h"

namespace {

// All bits set, so it can't double as an expected value: a table that needs to demand ~0u itself
// has no way to say so. The test skips the comparison wherever a parameter's flags or a shader's
// flag word equals it.
constexpr KtNat32 kAny = ~0u;  // flags derived from the dictionary's: not pinned here
// NaN is unequal even to itself, so the test must look for it with std::isnan; a plain comparison
// with kNone would never match.
constexpr float kNone = NAN;  // no numeric default to compare

// Filled by position from brace lists. The four words share one type, so two swapped numbers still
// compile and show up only as a failed comparison.
struct TableParam {
  const char *name;
  // A used_std of 0 means that no standard uid is recorded: the test reads that argument into a
  // zeroed cell and compares whatever is there.
  KtNat32 uid, flags, version, used_std;
  // Holds one number even for colours and vectors, where it stands for the first component alone.
  float fallback;
};
// One expected uniform slot. Many slots share the name "Unnamed", so a slot is identified by its
// position in the list, and then by its type.
struct TableSlot {
  const char *name;
  KtNat32 flags, type, kind;
};
// Class id and name together form the key, since "environment" appears under both the background
// and the reflectance class.
struct TableShader {
  KtNat32 class_id;
  const char *name;
  std::vector<TableParam> params;
  // Only the number of histories is compared, not what they hold.
  KtNat32 histories;
  std::vector<TableSlot> slots;
  // A lower bound: each global listed must be in use, but one that the shader uses and the list
  // omits goes unnoticed.
  std::vector<const char *> globals;
  // Entry i is the expected word i. The test reads entries 0 to 9 without checking the length, so
  // a list must hold ten.
  std::vector<KtNat32> flags;  // the registered words but 4, 7 and 8 (kAny: not compared)
};

// Compared for equality with the version that a parameter reports, so an earlier or later one
// fails.
constexpr KtNat32 kT5 = 0x5060300, kT6 = 0x6000300, kT66 = 0x6060300, kT70 = 0x7000300, kT71 = 0x7010300,
                  kT75 = 0x7050300, kT76 = 0x7060300, kT78 = 0x7080300, kT79 = 0x7090300;
// Shorthand for the unnamed slots, which differ only in type. A list such as {F, P, N} therefore
// demands a float, a pointer and a 32-bit word in exactly that order.
const TableSlot F{"Unnamed", 256, KI_TYPE_FLOAT, 0}, P{"Unnamed", 256, KI_TYPE_POINTER, 0},
    N{"Unnamed", 256, KI_TYPE_NAT32, 0}, B{"Unnamed", 256, KI_TYPE_BOOLEAN, 0}, V{"Unnamed", 256, KI_TYPE_VECTOR, 0},
    C{"Unnamed", 256, KI_TYPE_COLOUR, 0};
// Shared by three background shaders and by the "environment" reflectance, so a change here alters
// what is expected of all four. Words 4, 7 and 8 are left uncompared.
const std::vector<KtNat32> kBackgroundFlags = {3, 0, 4, 35, kAny, 0, 0, kAny, kAny, 0};

// Rows must follow the order in which the parameters were inserted, not uid order: "two planes"
// runs 62, 66, 63, 64, 65 at its end. A name may occur twice in one shader, as "intensity" does
// with uids 58 and 59, so rows can't be matched by name.
std::vector<TableShader> Tables() {
  // To read a row, take {"intensity", 58, 1, kT6, 10017, 1}: uid 58, flags 1, version kT6,
  // standard uid 10017, default 1. Its second entry has uid 59, version kT5 and no standard uid.
  return {
      {KI_SHADER_CLASS_BACKGROUND, "environment",
       {{"intensity", 58, 1, kT6, 10017, 1}, {"angle", 60, 1, kT5, 0, 0}, {"use global environment", 61, 1, kT75, 0, 1},
        {"environment", 62, 1, kT75, 0, kNone}, {"tone method", 63, 1, kT78, 0, 0}, {"intensity", 59, 1, kT5, 0, 1}},
       1, {F, P, N}, {"Cb", "E", "unitI"}, kBackgroundFlags},
      {KI_SHADER_CLASS_REFLECTANCE, "environment",
       {{"ambient factor", 10006, 2, kT6, 0, 0.1f}, {"diffuse factor", 10007, 2, kT6, 0, 0.5f},
        {"specular factor", 10008, 2, kT6, 0, 0.5f}, {"environment factor", 10066, 2, kT6, 0, 0.3f},
        {"roughness", 10005, 2, kT6, 0, 0.1f}, {"angle scale", 63, 1, kT5, 0, 1},
        {"use global environment", 69, 1, kT79, 0, 1}, {"local environment", 70, 1, kT79, 0, kNone},
        {"reflectance kd", 5, 5, kT5, 0, 0}, {"reflectance kt", 6, 5, kT5, 0, 0}, {"ambient factor", 64, 1, kT5, 0, 1},
        {"diffuse factor", 65, 1, kT5, 0, 0.5f}, {"specular factor", 66, 1, kT5, 0, 0.5f},
        {"environment factor", 67, 1, kT5, 0, 0.3f}, {"roughness", 68, 1, kT5, 0, 0.1f}},
       5, {F, F, P, N, {"Params0", 1792, KI_TYPE_HPOINT, 0}, {"SpecExp", 5888, KI_TYPE_FLOAT, 5}},
       {"Co", "Ng", "N"}, kBackgroundFlags},
      {KI_SHADER_CLASS_REFLECTANCE, "wrapped mirror map",
       {{"ambient factor", 10006, 2, kT6, 0, 0.1f}, {"diffuse factor", 59, 1, kT6, 10007, 0.1f},
        {"specular factor", 60, 1, kT6, 10008, 0.8f}, {"mirror factor", 10009, 2, kT6, 0, 0.8f},
        {"roughness", 62, 1, kT6, 10005, 0.0625f}, {"file name", 63, 1, kT71, 10057, kNone},
        {"image", 10062, kAny, kT71, 10062, kNone}, {"scale", 10001, kAny, kT71, 10001, 1},
        {"aspect ratio", 10071, kAny, kT71, 10071, 1}, {"width", 10076, kAny, kT76, 10076, 1},
        {"height", 10077, kAny, kT76, 10077, 1}, {"use alpha channel", 71, 1, kT78, 0, 0}, {"softness", 72, 1, kT5, 0, 1},
        {"shader image ptr", 3, 5, kT5, 0, kNone}, {"shader image file", 4, 5, kT5, 0, kNone},
        {"reflectance kd", 5, 5, kT5, 0, 0}, {"reflectance kt", 6, 5, kT5, 0, 0}, {"scatter data", 14, 5, kT5, 0, kNone},
        {"file name", 65, 1, kT5, 0, kNone}, {"image", 66, 1, kT5, 0, kNone}, {"ambient factor", 73, 1, kT5, 0, 0.1f},
        {"diffuse factor", 74, 1, kT5, 0, 0.1f}, {"specular factor", 75, 1, kT5, 0, 0.8f},
        {"mirror factor", 76, 1, kT5, 0, 0.8f}, {"roughness", 77, 1, kT5, 0, 0.0625f}},
       7, {F, F, P, P, N, B}, {"Co", "Pw", "Ng", "N", "s", "t", "dPds", "dPdt", "unitI", "ds", "dt", "raytrace"},
       {3, 0, 4, 35, 0, 1, 0, 0, kAny, 0}},
      {KI_SHADER_CLASS_REFLECTANCE, "wrapped specular map",
       {{"ambient factor", 10006, 2, kT6, 0, 0.1f}, {"diffuse factor", 59, 1, kT79, 10007, 0.1f},
        {"min specular factor", 60, 1, kT79, 0, 0}, {"max specular factor", 61, 1, kT79, 0, 1},
        {"mirror factor", 10009, 2, kT6, 0, 0.8f}, {"min roughness", 63, 1, kT79, 0, 0.01f},
        {"max roughness", 64, 1, kT79, 0, 0.01f}, {"file name", 65, 1, kT79, 10057, kNone},
        {"image", 10062, kAny, kT6, 0, kNone}, {"specular map file name", 67, 1, kT79, 0, kNone},
        {"specular map image", 68, 1, kT79, 0, kNone}, {"scale", 10001, kAny, kT6, 0, 1},
        {"aspect ratio", 10071, kAny, kT6, 0, 1}, {"width", 10076, kAny, kT6, 0, 1}, {"height", 10077, kAny, kT6, 0, 1},
        {"use mirror map alpha channel", 73, 1, kT79, 0, 0}, {"invert mirror map alpha", 74, 1, kT79, 0, 0},
        {"use specular map alpha channel", 75, 1, kT79, 0, 0}, {"invert specular map alpha", 76, 1, kT79, 0, 0},
        {"softness", 77, 1, kT79, 0, 1}, {"specular factor interpolator", 78, 1, kT79, 0, 0},
        {"specular factor interpolator parameter", 79, 1, kT79, 0, 0.5f}, {"roughness interpolator", 80, 1, kT79, 0, 0},
        {"roughness interpolator parameter", 81, 1, kT79, 0, 0.5f}, {"shader image ptr", 3, 5, kT79, 0, kNone},
        {"shader image file", 4, 5, kT79, 0, kNone}, {"reflectance kd", 5, 5, kT79, 0, 0},
        {"reflectance kt", 6, 5, kT79, 0, 0}},
       0,
       {F, P, P, P, N, N, B, B, {"Unnamed", 256, KI_TYPE_STRING, 0}, P, {"Params0", 1792, KI_TYPE_HPOINT, 0},
        {"Params1", 1792, KI_TYPE_POINT, 0}, {"MirrorMap", 3840, KI_TYPE_POINTER, 0},
        {"SpecularMap", 3840, KI_TYPE_POINTER, 0}, {"SpecExp", 5888, KI_TYPE_FLOAT, 5},
        {"UseMirrorAlpha", 1792, KI_TYPE_FLOAT, 0}, {"UseSpecularAlpha", 1792, KI_TYPE_FLOAT, 0},
        {"InvMirrorAlpha", 1792, KI_TYPE_FLOAT, 0}, {"InvSpecularAlpha", 1792, KI_TYPE_FLOAT, 0}},
       {"Co", "Pw", "Ng", "N", "s", "t", "dPds", "dPdt", "unitI", "ds", "dt", "raytrace"},
       {3, 0, 4, 35, kAny, 1, 0, kAny, kAny, 0}},
      {KI_SHADER_CLASS_TRANSPARENCY, "x ray",
       {{"min coverage", 58, 1, kT79, 0, 0}, {"max coverage", 59, 1, kT79, 0, 1}, {"curve parameter", 60, 1, kT79, 0, 0.5f},
        {"drop off type", 61, 1, kT79, 0, 0}, {"drop off direction", 62, 1, kT79, 0, 2}},
       0, {{"Coverage", 1792, KI_TYPE_HPOINT, 0}, {"DropOff", 1792, KI_TYPE_HPOINT, 0}}, {"alpha"},
       {0, 1, 4, 35, kAny, 0, 0, kAny, kAny, 0}},
      {KI_SHADER_CLASS_COLOUR, "colour blend",
       {{"file name", 58, 1, kT79, 10057, kNone}, {"secondary file name", 59, 1, kT79, 0, kNone},
        {"width", 10076, kAny, kT6, 0, 1}, {"height", 10077, kAny, kT6, 0, 1}, {"scale", 10001, kAny, kT6, 0, 1},
        {"aspect ratio", 10071, kAny, kT6, 0, 1}, {"softness", 64, 1, kT79, 0, 1}, {"image", 10062, kAny, kT6, 0, kNone},
        {"secondary image", 66, 1, kT79, 0, kNone}, {"primary colour", 67, 1, kT79, 0, 0},
        {"secondary colour", 68, 1, kT79, 0, 1}, {"curve parameter", 69, 1, kT79, 0, 0.5f},
        {"drop off type", 70, 1, kT79, 0, 0}, {"drop off direction", 71, 1, kT79, 0, 2},
        {"wrapped x resolution", 1, 5, kT79, 0, kNone}, {"wrapped y resolution", 2, 5, kT79, 0, kNone},
        {"shader image ptr", 3, 5, kT79, 0, kNone}, {"shader image file", 4, 5, kT79, 0, kNone},
        {"texture map ptr", 31, 5, kT79, 0, kNone}},
       0,
       {P, P, F, P, {"Unnamed", 256, KI_TYPE_STRING, 0}, P, P, C, C, {"Params", 1792, KI_TYPE_HPOINT, 0},
        {"DropOff", 1792, KI_TYPE_HPOINT, 0}, {"TextureMap1", 3840, KI_TYPE_POINTER, 0},
        {"TextureMap2", 3840, KI_TYPE_POINTER, 0}, {"PrimaryColour", 1792, KI_TYPE_COLOUR, 0},
        {"SecondaryColour", 1792, KI_TYPE_COLOUR, 0}},
       {"Co", "s", "t", "dPds", "dPdt", "ds", "dt"}, {1, 0, 3, 35, kAny, 0, 0, kAny, kAny, 0}},
      {KI_SHADER_CLASS_BACKGROUND, "two planes",
       {{"back extrapolation", 58, 1, kT70, 0, 0}, {"front extrapolation", 59, 1, kT70, 0, 0},
        {"back shader", 60, 1, kT66, 0, kNone}, {"front shader", 61, 1, kT66, 0, kNone},
        {"distance", 62, 1, kT5, 0, kNone}, {"front shader", 66, 1, kT5, 0, kNone},
        {"back extrapolation", 63, 1, kT5, 0, kNone}, {"front extrapolation", 64, 1, kT5, 0, kNone},
        {"back shader", 65, 1, kT5, 0, kNone}},
       4, {}, {"Cb", "E", "xi", "yi", "xp", "yp", "unitI"}, kBackgroundFlags},
      {KI_SHADER_CLASS_BACKGROUND, "ray cube",
       {{"primary shader", 58, 1, kT6, 0, kNone}, {"secondary shader", 59, 1, kT6, 0, kNone},
        {"reflected shader", 60, 1, kT6, 0, kNone}, {"refracted shader", 61, 1, kT6, 0, kNone},
        {"refracted shader", 65, 1, kT5, 0, kNone}, {"primary shader", 62, 1, kT5, 0, kNone},
        {"secondary shader", 63, 1, kT5, 0, kNone}, {"reflected shader", 64, 1, kT5, 0, kNone}},
       4, {}, {"Cb", "unitI"}, kBackgroundFlags},
      {KI_SHADER_CLASS_FOREGROUND, "fog light", {{"fog density", 58, 1, kT5, 0, 0.01f}}, 0, {P, P, P},
       {"Co", "E", "unitI", "modI"}, {3, 0, 4, 35, kAny, 0, 0, 0, kAny, 0}},
      {KI_SHADER_CLASS_FOREGROUND, "ground fog",
       {{"fog distance", 58, 1, kT5, 0, 1000}, {"fog height", 59, 1, kT5, 0, 0}, {"fog colour", 60, 1, kT5, 0, 1},
        {"ground point", 61, 1, kT5, 0, 0}, {"ground normal", 62, 1, kT6, 0, 0}, {"max density", 63, 1, kT5, 0, 1},
        {"ignore background", 64, 1, kT5, 0, 1}, {"ground normal", 65, 1, kT5, 0, 0}},
       1, {F, F, V, F, F, F, F, F, C, F}, {"Co", "Pw", "unitI", "modI"}, {3, 0, 4, 35, kAny, 1, 0, 0, kAny, 0}},
  };
}

// Uses EXPECT because the ASSERT macros need a function returning void. After a failed enquiry the
// failure is recorded, the caller still gets the cell, and the test goes on.
KtData Query(KtParameterDef d, KtNat32 item) {
  KtData cell{};
  EXPECT_EQ(KiParameterEnquire(d, item, &cell), 0u);
  return cell;
}
// The status is dropped. If the call leaves the zeroed cell untouched, the result is a null
// collection, which Size counts as empty.
KtCollection Of(KtShaderPrototype p, const char *key) {
  KtData cell{};
  KiShaderPrototypeGetArg(p, key, nullptr, &cell);
  return static_cast<KtCollection>(cell.value.ptr);
}
// Null counts as 0, so a shader expected to have no histories or uniforms passes whether the
// collection is absent or merely empty.
KtNat32 Size(KtCollection c) {
  KtNat32 n = 0;
  if (c) KiCollectionGetCount(c, KI_INDEX_INSERTION, &n);
  return n;
}
// Takes the index in insertion order, the same order as the tables. Callers compare the sizes
// first, which keeps i within the collection.
KtParameterDef At(KtCollection c, KtNat32 i) {
  void *e = nullptr;
  EXPECT_EQ(KiCollectionGetElement(c, KI_INDEX_INSERTION, i, &e), 0u);
  return static_cast<KtParameterDef>(e);
}
// Reduces a default of several types to the one float a table row holds. For a vector default of
// (0, 1, 0) it gives 0, so the other two components are not checked.
float Leading(const KtData &c) {
  switch (c.type) {
    case KI_TYPE_FLOAT: return c.value.f32;
    case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: case KI_TYPE_POINT: return c.value.f[0];
    case KI_TYPE_BOOLEAN: return c.value.boolean ? 1.0f : 0.0f;
    case KI_TYPE_ENUM: return static_cast<float>(c.value.n32);
    // A type with no case here gives NaN, which equals nothing, so a row that expects a number
    // fails instead of passing by accident.
    default: return NAN;
  }
}

class AmberTablesTest : public velum_test::WholeEngineTest {};

// Parameters, histories and uniforms are read from the prototype, while global use and flag words
// need a shader created from it. A failed ASSERT ends the whole test, including the tables still
// to come; a failed EXPECT lets it continue.
TEST_F(AmberTablesTest, EachShaderRegistersItsTables) {
  for (const TableShader &t : Tables()) {
    SCOPED_TRACE(t.name);
    KtShaderPrototype p = KiShaderPrototypeFindFromName(t.class_id, t.name);
    ASSERT_NE(p, nullptr);
    KtCollection params = Of(p, "KVD:parameters");
    // Must come before the loop, which indexes both lists by the table's length. It also catches a
    // surplus parameter, which the loop alone would miss.
    ASSERT_EQ(Size(params), t.params.size());
    for (KtNat32 i = 0; i < t.params.size(); ++i) {
      const TableParam &r = t.params[i];
      SCOPED_TRACE(testing::Message() << "#" << i << " " << r.name);
      KtParameterDef d = At(params, i);
      // Stops here on a null definition, before the enquiries below use it.
      ASSERT_NE(d, nullptr);
      EXPECT_STREQ(Query(d, KI_PARAM_ITEM_NAME).value.str, r.name);
      EXPECT_EQ(Query(d, KI_PARAM_ITEM_UID).value.n32, r.uid);
      if (r.flags != kAny) {
        EXPECT_EQ(Query(d, KI_PARAM_ITEM_FLAGS).value.n32, r.flags);
      }
      EXPECT_EQ(Query(d, KI_PARAM_ITEM_VERSION).value.n32, r.version);
      if (!std::isnan(r.fallback)) {
        // Allows a few units of float rounding, enough for values such as 0.1f that have no exact
        // binary form.
        EXPECT_FLOAT_EQ(Leading(Query(d, KI_PARAM_ITEM_DEFAULT)), r.fallback);
      }
      // Zeroed for each parameter and the status ignored, so an argument that writes nothing reads
      // as 0, the table's mark for no standard uid.
      KtData used{};
      KiParameterGetArg(d, "KVD:used std param uid", nullptr, &used);
      EXPECT_EQ(used.value.n32, r.used_std);
    }
    EXPECT_EQ(Size(Of(p, "KVD:histories")), t.histories);
    KtCollection uniforms = Of(p, "KVD:uniforms");
    // "two planes" and "ray cube" list no slots, so for them this demands an empty or absent
    // collection and the loop below does not run.
    ASSERT_EQ(Size(uniforms), t.slots.size());
    for (KtNat32 i = 0; i < t.slots.size(); ++i) {
      KtParameterDef d = At(uniforms, i);
      EXPECT_STREQ(Query(d, KI_PARAM_ITEM_NAME).value.str, t.slots[i].name) << i;
      EXPECT_EQ(Query(d, KI_PARAM_ITEM_FLAGS).value.n32, t.slots[i].flags) << i;
      EXPECT_EQ(Query(d, KI_PARAM_ITEM_DATA_TYPE).value.n32, t.slots[i].type) << i;
      EXPECT_EQ(Query(d, KI_PARAM_ITEM_EXTENDED_KIND).value.n32, t.slots[i].kind) << i;
    }
    // Created with the same class and name as the prototype, and destroyed at the end of each pass
    // before the next table.
    KtShader s = KiShaderCreate(t.class_id, t.name);
    ASSERT_NE(s, nullptr);
    for (const char *global : t.globals) EXPECT_TRUE(KiShaderGetGlobalUse(s, global)) << global;
    for (KtNat32 i = 0; i < 10; ++i) {
      if (t.flags[i] == kAny) continue;
      // Starts as the value already skipped above, so a call that reports success without writing
      // the word can't match the expected one.
      KtNat32 word = ~0u;
      ASSERT_EQ(KiShaderGetFlags(s, i, &word), 0u);
      EXPECT_EQ(word, t.flags[i]) << "word " << i;
    }
    KiShaderDestroy(s);
  }
}

}  // namespace
