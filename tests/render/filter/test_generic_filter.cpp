// "generic filter": what an instance builds from its arguments, its
// registration (class, version, parameters, the hook as full entry), and
// its "shader private data": an opaque handle that a copy does not share,
// that goes stale with unload, and that, forged, reaches no dereference.
#include <cstdint>

#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "render/filter/filter_fixture.h"
#include "render/filter/filter_private.h"

namespace {

using filter_test::FilterTest;

class GenericFilterTest : public FilterTest {
 protected:
  void SetUp() override {
    FilterTest::SetUp();
    shader_ = KiShaderCreate(KI_SHADER_CLASS_FILTER, "generic filter");
    ASSERT_NE(shader_, nullptr);
  }
  void TearDown() override {
    if (shader_) KiShaderDestroy(shader_);
    FilterTest::TearDown();
  }
  KtGenericFilterData *Record(KtShader s) {
    return kv_ft_generic_record(KiFilterShaderGetData(s));
  }
  void Set(const char *name, KtNat32 type, KtNat32 word) {
    KtData cell{};
    cell.type = type;
    cell.value.n32 = word;
    ASSERT_EQ(KiShaderSetArg(shader_, name, &cell), 0u) << name;
  }
  KtNat32 GeneratorArg(KtNat32 index) {
    KtData cell{};
    EXPECT_EQ(KiPulseGeneratorGetArg(Record(shader_)->generator, index, &cell), 0u);
    return cell.value.n32;
  }
  KtShader shader_ = nullptr;
};

TEST_F(GenericFilterTest, DefaultsBuildALatticeBoxFilterOnTheScreen) {
  KtGenericFilterData *r = Record(shader_);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->filter, nullptr);  // until the uniforms run
  ASSERT_EQ(KiShaderReset(shader_), 0u);
  ASSERT_NE(r->filter, nullptr);
  EXPECT_EQ(r->generator->kind, &KiPulseLatticeRect);
  EXPECT_EQ(r->map, &KiPulseMapScreen);
  EXPECT_EQ(r->reconstructor->kind, &KiReconstructorBox);
  EXPECT_EQ(GeneratorArg(KI_PULSE_ARG_COLUMNS), 2u);
  EXPECT_EQ(GeneratorArg(KI_PULSE_ARG_ROWS), 2u);
  EXPECT_EQ(r->filter->generator, r->generator);

  Set("pulse generator", KI_TYPE_ENUM, 1);
  Set("reconstruction filter", KI_TYPE_ENUM, 18);
  Set("map", KI_TYPE_ENUM, 3);
  ASSERT_EQ(KiShaderReset(shader_), 0u);
  EXPECT_EQ(r->generator->kind, &KiPulseAdaptiveRect);
  EXPECT_EQ(r->reconstructor->kind, &KiReconstructorGaussian);
  EXPECT_EQ(r->map, &KiPulseMapTexture);
  EXPECT_EQ(GeneratorArg(KI_PULSE_ARG_LEVEL), 2u);
  EXPECT_EQ(GeneratorArg(KI_PULSE_ARG_THRESHOLD), 0x3DCCCCCDu);

  // No columns: every pixel's filtering fails, so the part shades itself.
  Set("pulse generator", KI_TYPE_ENUM, 0);
  Set("width", KI_TYPE_INT32, 0);
  ASSERT_EQ(KiShaderReset(shader_), 0u);
  filter_test::Sampler s;
  EXPECT_EQ(KiFilterExecute(r->filter, filter_test::Inside, nullptr, filter_test::Shade, context_, &s),
            KI_STATUS_FAIL);
  EXPECT_TRUE(s.trace.empty());
}

TEST_F(GenericFilterTest, RegisteredWithTheHookAsItsFullEntry) {
  KtData entry{};
  ASSERT_EQ(KiShaderGetEntry(shader_, KI_SHADER_ENTRY_FULL, &entry), 0u);
  EXPECT_EQ(reinterpret_cast<void *>(entry.value.func), reinterpret_cast<void *>(&kv_ft_filter_execute));
  KtBoolean has = 0;
  ASSERT_EQ(KiShaderHasCapability(shader_, 9, &has), 0u);
  EXPECT_TRUE(has);
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  const char *const *names = nullptr;
  ASSERT_EQ(KiShaderEnquire(shader_, &class_id, &name, &count, &names), 0u);
  EXPECT_EQ(class_id, KI_SHADER_CLASS_FILTER);
  EXPECT_STREQ(name, "generic filter");
  EXPECT_EQ(KvShaderPrototypeGetLatestVersion(KiShaderGetShaderPrototype(shader_)), 0x5060300u);
}

TEST_F(GenericFilterTest, PrivateDataIsAnOpaqueHandle) {
  void *handle = KiFilterShaderGetData(shader_);
  ASSERT_NE(handle, nullptr);
  // A copy makes its own record.
  KtShader copy = KiShaderCopy(shader_);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(KiFilterShaderGetData(copy), handle);
  EXPECT_NE(Record(copy), nullptr);
  EXPECT_NE(Record(copy), Record(shader_));
  // Unload clears the argument and the old handle goes stale.
  void *copied = KiFilterShaderGetData(copy);
  ASSERT_EQ(KiShaderDestroy(copy), 0u);
  EXPECT_EQ(kv_ft_generic_record(copied), nullptr);
  // A written or forged value names nothing: the part is shaded unfiltered
  // and nothing is dereferenced.
  for (uintptr_t forged : {uintptr_t(0xDEADBEEF), uintptr_t(copied), reinterpret_cast<uintptr_t>(context_)}) {
    EXPECT_EQ(kv_ft_generic_record(reinterpret_cast<void *>(forged)), nullptr);
    EXPECT_EQ(kv_ft_filter_execute(reinterpret_cast<void *>(forged), KiShaderGetGlobals(), nullptr, nullptr), 0u);
  }
}

}  // namespace
