// A primitive's material and texture-space properties over the fake
// geometry. Where the fake lacks a service the model offers (declaring,
// installing callbacks, setting a property with its references), this file
// stands in for it with weak definitions that give way to the fake's; the
// tests run the installed callbacks where the model would (create, copy,
// destroy, read). The fake's own material accessors interpose the engine's
// in this executable, so the engine's are looked up in its library.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kishader/shading_fixture.h"
#include "ki/geometry_services.h"
#include "ki/material.h"
#include "support/diagnostics_support.h"
#include "support/fakes/fake_geometry.h"

namespace fake_geometry {
// The fake's callback table, when it keeps one.
extern std::map<std::pair<KtNat32, KtNat32>, KtFunc> g_call_backs __attribute__((weak));
}  // namespace fake_geometry

namespace {
std::map<std::pair<KtNat32, KtNat32>, KtFunc> g_installed;  // when it does not
}  // namespace

// As the model: "module:name:number" asks for the fixed id of the number.
extern "C" __attribute__((weak)) KtNat32 KiPrimitiveDeclareProperty(const char *name, KtNat32 type,
                                                                    KtNat32 count) noexcept {
  const char *last = name ? std::strrchr(name, ':') : nullptr;
  const KtNat32 id = last ? 0x100u | (KtNat32(std::atoi(last + 1)) & 0xFFu) : 0;
  if (id == 0x100u) return 0;
  if (!fake_geometry::g_declared.count(id))
    fake_geometry::g_declared[id] = {std::string(name, last), type, count, 8 * count};
  return id;
}

extern "C" __attribute__((weak)) KtStatus KiPropertySetCallBack(KtNat32 id, KtNat32 slot, KtFunc function) noexcept {
  if (!fake_geometry::g_declared.count(id)) return 2;
  g_installed[{id, slot}] = function;
  return 0;
}

// Copies the pointer into the record, moving a reference from the old value to the new.
extern "C" __attribute__((weak)) KtStatus KiPrimitiveSetProperty(KtPrim p, KtNat32 id, KtData *cell) noexcept {
  if (!p) return 0;
  if (id == KI_PROP_PRIM_MATERIAL && !cell->value.ptr) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtData at{};
  KiPrimitiveGetProperty(p, id, &at);
  void *&value = *static_cast<void **>(at.value.ptr);
  if (id == KI_PROP_PRIM_MATERIAL) {
    KiMaterialIncrementReferenceCount(static_cast<KtMaterial>(cell->value.ptr));
    KiMaterialDecrementReferenceCount(static_cast<KtMaterial>(value));
  } else if (id == KI_PROP_PRIM_TEXTURE_SPACE) {
    KiShaderIncrementReferenceCount(static_cast<KtShader>(cell->value.ptr));
    if (value) KiShaderDecrementReferenceCount(static_cast<KtShader>(value));
  }
  value = cell->value.ptr;
  return 0;
}

namespace kishader_test {
namespace {

template <class F>
F Engine(const char *name) {  // the library's own definition
  Dl_info info{};
  EXPECT_NE(dladdr(reinterpret_cast<void *>(&KiMaterialCreate), &info), 0);
  void *library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_NE(library, nullptr);
  void *f = dlsym(library, name);
  dlclose(library);
  return reinterpret_cast<F>(f);
}

KtNat32 Count(KtMaterial m) {  // the reference count, left unchanged
  KtNat32 n = KiMaterialIncrementReferenceCount(m);
  KiMaterialDecrementReferenceCount(m);
  return n - 1;
}

class PropertiesTest : public ShadingTest {
 protected:
  void SetUp() override {
    fake_geometry::Reset();
    ShadingTest::SetUp();
    fake_geometry::ForgetLayouts();
    const KtNat32 ids[] = {KI_PROP_PRIM_MATERIAL, KI_PROP_PRIM_TEXTURE_SPACE};
    contents_ = KiContentsMatch(2, ids);
    ASSERT_NE(contents_, nullptr);
    get_ = Engine<decltype(get_)>("KiPrimitiveGetMaterial");
    set_ = Engine<decltype(set_)>("KiPrimitiveSetMaterial");
    get_space_ = Engine<decltype(get_space_)>("KiPrimitiveGetTextureSpace");
    set_space_ = Engine<decltype(set_space_)>("KiPrimitiveSetTextureSpace");
    ASSERT_TRUE(get_ && set_ && get_space_ && set_space_);
  }
  void TearDown() override {
    for (KtPrim p : made_) Call<KtStatus (*)(KtPrim)>(KI_PROP_PRIM_MATERIAL, 5)(p), KiPrimitiveDestroy(p);
    ShadingTest::TearDown();
  }
  template <class F>
  static F Call(KtNat32 id, KtNat32 slot) {
    const auto &table = &fake_geometry::g_call_backs ? fake_geometry::g_call_backs : g_installed;
    auto at = table.find({id, slot});
    if (at == table.end()) {
      ADD_FAILURE() << "no callback in slot " << slot << " of " << id;
      return nullptr;
    }
    return reinterpret_cast<F>(at->second);
  }
  // A primitive as the model makes one: its create callbacks run.
  KtPrim Make() {
    KtPrim p = KiPrimitiveCreate(contents_, KI_PRIM_KIND_MESH);
    for (KtNat32 id : {KI_PROP_PRIM_MATERIAL, KI_PROP_PRIM_TEXTURE_SPACE}) Call<KtStatus (*)(KtPrim)>(id, 2)(p);
    made_.push_back(p);
    return p;
  }
  KtMaterial Default() { return get_(Make()); }

  KtContents contents_ = nullptr;
  std::vector<KtPrim> made_;
  KtMaterial (*get_)(KtPrim) = nullptr;
  KtStatus (*set_)(KtPrim, KtMaterial) = nullptr;
  KtShader (*get_space_)(KtPrim) = nullptr;
  KtStatus (*set_space_)(KtPrim, KtShader) = nullptr;
};

TEST_F(PropertiesTest, BothPropertiesAreDeclaredWithTheirEightCallbacks) {
  const char *name = nullptr;
  KtNat32 type = 0, count = 0;
  KtNat16 size = 0;
  ASSERT_EQ(KiPropertyEnquire(KI_PROP_PRIM_TEXTURE_SPACE, &name, &type, &count, &size), 0u);
  EXPECT_STREQ(name, "kishader:texspace");
  EXPECT_EQ(type, KtNat32{KI_TYPE_GENERIC_PTR});
  EXPECT_EQ(count, 1u);
  std::set<KtFunc> distinct;
  for (KtNat32 id : {KI_PROP_PRIM_MATERIAL, KI_PROP_PRIM_TEXTURE_SPACE})
    for (KtNat32 slot : {2, 4, 5, 1, 28, 32, 36, 40}) distinct.insert(Call<KtFunc>(id, slot));
  EXPECT_EQ(distinct.size(), 16u);
}

TEST_F(PropertiesTest, ANewPrimitiveReadsTheDefaultUntilAMaterialIsSet) {
  KtPrim p = Make();
  const KtMaterial fallback = get_(p);
  ASSERT_NE(fallback, nullptr);
  KtData cell{};
  ASSERT_EQ(Call<KtStatus (*)(KtPrim, KtData *)>(271, 4)(p, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32{KI_TYPE_GENERIC_PTR});
  EXPECT_EQ(*static_cast<KtMaterial *>(cell.value.ptr), fallback);

  KtMaterial m = KiMaterialCreate();
  ASSERT_EQ(set_(p, m), 0u);
  EXPECT_EQ(get_(p), m);
  EXPECT_EQ(Count(m), 2u);  // ours and the property's
  KiMaterialDestroy(m);
  EXPECT_EQ(Count(m), 1u);
  EXPECT_EQ(get_space_(p), nullptr);
}

TEST_F(PropertiesTest, CopyTakesAReferenceAndDestroyDropsIt) {
  KtPrim p = Make(), copy = Make();
  KtMaterial m = KiMaterialCreate();
  ASSERT_EQ(set_(p, m), 0u);
  KiMaterialDestroy(m);  // the property holds the only one
  ASSERT_EQ(Call<KtStatus (*)(KtPrim, KtPrim)>(271, 1)(p, copy), 0u);
  EXPECT_EQ(get_(copy), m);
  EXPECT_EQ(Count(m), 2u);
  auto destroy = Call<KtStatus (*)(KtPrim)>(271, 5);
  EXPECT_EQ(destroy(copy), 0u);
  EXPECT_EQ(Count(m), 1u);
  EXPECT_EQ(get_(copy), Default());
  // The last reference goes with the last holder; the default survives its own destroy.
  const KtMaterial fallback = get_(copy);
  EXPECT_EQ(destroy(p), 0u);
  EXPECT_EQ(destroy(copy), 0u);
  EXPECT_EQ(get_(copy), fallback);
  EXPECT_NE(KiMaterialGetShader(fallback, KI_SHADER_CLASS_COLOUR), nullptr);
}

TEST_F(PropertiesTest, TextureSpaceIsSetCopiedAndDestroyed) {
  KtPrim p = Make(), copy = Make();
  EXPECT_EQ(set_space_(nullptr, nullptr), 0u);
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "planar");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(set_space_(nullptr, s), 0u);
  EXPECT_EQ(Uses(s), 1u);  // refused without a primitive: nothing taken
  ASSERT_EQ(set_space_(p, s), 0u);
  EXPECT_EQ(get_space_(p), s);
  ASSERT_EQ(Call<KtStatus (*)(KtPrim, KtPrim)>(272, 1)(p, copy), 0u);
  EXPECT_EQ(get_space_(copy), s);
  EXPECT_EQ(Uses(s), 3u);
  auto destroy = Call<KtStatus (*)(KtPrim)>(272, 5);
  EXPECT_EQ(destroy(copy), 0u);
  EXPECT_EQ(get_space_(copy), nullptr);
  EXPECT_EQ(Uses(s), 2u);
  EXPECT_EQ(destroy(p), 0u);
  KiShaderDestroy(s);
}

TEST_F(PropertiesTest, SetMaterialRefusesNullsWithItsDiagnostics) {
  velum_test::DiagnosticRecorder recorder;
  KtPrim p = Make();
  KtMaterial m = KiMaterialCreate();
  struct Row {
    KtPrim primitive;
    KtMaterial material;
    KtInt32 number;
  };
  for (const Row &row : {Row{nullptr, m, 908}, Row{p, nullptr, 909}}) {
    recorder.Seen().clear();
    EXPECT_EQ(set_(row.primitive, row.material), KI_STATUS_BAD_ARGUMENT);
    auto seen = recorder.With(row.number);
    ASSERT_EQ(seen.size(), 1u) << row.number;
    EXPECT_EQ(seen[0].status, KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(seen[0].module, KI_MODULE_SHADING);
    EXPECT_TRUE(seen[0].cells.empty());
  }
  EXPECT_EQ(get_(p), Default());
  EXPECT_EQ(Count(m), 1u);
  KiMaterialDestroy(m);
}

TEST_F(PropertiesTest, AnUnreadableObjectLeavesTheDefault) {
  // No object stream and no archive reader here: both reads fall back.
  KtPrim p = Make();
  const KtMaterial fallback = get_(p);
  KtMaterial m = KiMaterialCreate();
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "planar");
  ASSERT_EQ(set_(p, m), 0u);
  ASSERT_EQ(set_space_(p, s), 0u);
  EXPECT_EQ(Call<KtStatus (*)(KtPrim, void *)>(271, 28)(p, nullptr), 0u);
  EXPECT_EQ(get_(p), fallback);
  EXPECT_EQ(Count(m), 1u);  // the old value's reference was dropped
  EXPECT_EQ(Call<KtStatus (*)(KtPrim, void *)>(272, 36)(p, nullptr), 0u);
  EXPECT_EQ(get_space_(p), nullptr);
  EXPECT_EQ(Uses(s), 1u);
  // Writers that are not there answer a failure, not a crash.
  EXPECT_TRUE(KI_FAILED(Call<KtStatus (*)(KtPrim, void *)>(271, 32)(p, nullptr)));
  EXPECT_TRUE(KI_FAILED(Call<KtStatus (*)(KtPrim, void *)>(271, 40)(p, nullptr)));
  KiMaterialDestroy(m);
  KiShaderDestroy(s);
}

}  // namespace
}  // namespace kishader_test
