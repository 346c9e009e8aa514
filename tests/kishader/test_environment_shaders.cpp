// The environment interface shaders registered as the start-up does, over
// a standard dictionary holding "image" and "file name": what each member
// declares, the map record its load makes, the request bits that setting
// arguments leaves, the adaptor of older data and the hard limits. Then the
// whole engine's start: it registers the shading module's pipelines and
// interfaces among the built-in shaders, those that take the standard
// "image" argument only once a dictionary offers it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ki/collection.h"
#include "ki/data.h"
#include "ki/engine_modules.h"
#include "ki/exr_driver.h"
#include "ki/image.h"
#include "ki/transform.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "kishader/environment/environment_shaders.h"
#include "kishader/environment/environment_map.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "system/kit/cells.h"

namespace {

// A fresh map carries exactly these three bits; the load test compares the whole flag word with
// this sum, so a further bit set at load fails it.
constexpr KtNat32 kAllRequests = KI_ENVIRONMENT_UNBUILT | KI_ENVIRONMENT_REBUILD | KI_ENVIRONMENT_REPLACE;

struct ShaderMember {
  const char *name;
  KtStatus (*registration)() noexcept;
  // A name may stand twice: the later "size" or "kind" is a cell of its own, kept for older data.
  // The table's length must therefore equal the shader's argument count, repeats included. "fixed
  // cube map" has 12 face cells and 6 more, 18 in all, with "size" at 13 and the older one at 17.
  std::vector<std::string> params;  // in argument-cell order
};

// Two cells per face, the image before its file name, and the negative side before the positive.
// These fill cells 0 to 11 of each cube member, so whatever Faces appends starts at cell 12.
const std::vector<std::string> kFaces = {
    "negative x image", "negative x file name", "positive x image", "positive x file name",
    "negative y image", "negative y file name", "positive y image", "positive y file name",
    "negative z image", "negative z file name", "positive z image", "positive z file name"};

std::vector<std::string> Faces(std::vector<std::string> rest) {
  std::vector<std::string> v = kFaces;
  v.insert(v.end(), rest.begin(), rest.end());
  return v;
}

const std::vector<ShaderMember> &Members() {
  // Built on the first call and shared by reference from then on. The order of the rows matters:
  // tests that make every member in turn find them in instances_ at the same index.
  static const std::vector<ShaderMember> members = {
      {"infinite cube map", kvs_infinite_cube_map_interface, Faces({"up", "twist", "interface data"})},
      {"fixed cube map", kvs_fixed_cube_map_interface, Faces({"centre", "size", "up", "twist", "interface data", "size"})},
      {"infinite cross map", kvs_infinite_cross_map_interfac, {"image", "file name", "up", "twist", "interface data"}},
      {"fixed cross map", kvs_fixed_cross_map_interface,
       {"image", "file name", "centre", "size", "up", "twist", "interface data", "size"}},
      {"latitude longitude map", kvs_latitude_longitude_map_inte,
       {"image", "file name", "kind", "centre", "size", "up", "twist", "horizon position", "interface data", "kind"}},
      {"angular map", kvs_angular_map_interface,
       {"image", "file name", "kind", "centre", "size", "up", "twist", "interface data"}},
      {"sphere map", kvs_sphere_map_interface, {"image", "file name", "up", "twist", "interface data"}},
      {"none", kvs_none_interface, {}},
      {"auto", kvs_auto_interface,
       {"layout", "image", "file name", "kind", "centre", "size", "up", "twist", "horizon position", "interface data",
        "kind", "size"}},
      {"cube map", kvs_cube_map_interface,
       Faces({"kind", "centre", "size", "up", "twist", "interface data", "size"})},
  };
  return members;
}

class EnvironmentShadersTest : public velum_test::EngineTest {
 protected:
  // EngineTest::SetUp runs before the dictionary is filled and the members are registered, so the
  // modules installed here are in place by then. A fixture that needs more modules overrides this
  // and calls it last.
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryShaderDatabase), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryShader), 0u);
  }
  // The dictionary comes before the registrations because the single-image members and "auto" take
  // "image" and "file name" from it. Registered the other way round, they would find no such
  // standard arguments.
  void SetUp() override {
    EngineTest::SetUp();
    FillDictionary();
    for (const ShaderMember &m : Members()) ASSERT_EQ(m.registration(), 0u) << m.name;
  }
  // The shaders go while the engine is still up. A derived fixture that destroys them earlier must
  // empty instances_, or this loop would destroy them a second time.
  void TearDown() override {
    for (KtShader s : instances_) KiShaderDestroy(s);
    EngineTest::TearDown();
  }
  // The standard "image" (an image pointer) and "file name" (a text).
  static void FillDictionary() {
    KtHistory identity = KiHistoryCreate();
    auto *id = static_cast<KtVersionedElement *>(KiAllocate(sizeof(KtVersionedElement)));
    // Sixteen characters and the closing zero make 17 bytes; a longer name needs a larger block,
    // since strcpy does not check. The block comes from the engine's allocator because the element
    // goes into an engine collection.
    char *name = static_cast<char *>(KiAllocate(17));
    std::strcpy(name, "shader arguments");
    *id = {KI_KIND_VERSIONED, 1, name, 0x7040300u};
    ASSERT_EQ(KiHistoryAddElement(identity, id), 0u);
    KtCollection params = KiCollectionCreate("shader arguments_params");
    // The default values the two definitions start from: a null image pointer and a text.
    KtData null_image = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr), no_text = kv_cell(KI_TYPE_STRING);
    no_text.value.str = "";
    // One variable serves both definitions: each is handed to the collection before the next
    // create call overwrites the pointer.
    KtParameterDef d = nullptr;
    ASSERT_EQ(KiParameterCreate(KI_PARAM_TYPE_STANDARD, KI_TYPE_GENERIC_PTR, 0, "image", &null_image, 0x7040300u, 10062, &d), 0u);
    ASSERT_EQ(KiCollectionAddElement(params, d), 0u);
    ASSERT_EQ(KiParameterCreate(KI_PARAM_TYPE_STANDARD, KI_TYPE_STRING, 0, "file name", &no_text, 0x7040300u, 10057, &d), 0u);
    ASSERT_EQ(KiCollectionAddElement(params, d), 0u);
    // The history and the collection are handed over here, and the fixture releases neither of
    // them itself.
    ASSERT_EQ(KiDataDictionaryAdd(KiDataDictionaryGet(1), identity, params, nullptr), 0u);
  }
  // A shader that could not be made is returned as null and not recorded, so TearDown meets real
  // instances only. The caller must check the result but must not destroy it.
  KtShader Make(const char *name) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, name);
    if (s) instances_.push_back(s);
    return s;
  }
  // Gives a borrowed pointer to the shader's own map. Null means either that the member has no
  // "interface data" argument, as "none", or that the cell holds no map.
  static KtEnvironment MapOf(KtShader s) {
    KtData cell{};
    return KiShaderGetArg(s, "interface data", &cell) == 0 ? static_cast<KtEnvironment>(cell.value.ptr) : nullptr;
  }
  std::vector<KtShader> instances_;
};

TEST_F(EnvironmentShadersTest, EveryMemberDeclaresItsCellsCapabilitiesAndFlags) {
  for (const ShaderMember &m : Members()) {
    SCOPED_TRACE(m.name);
    KtShader s = Make(m.name);
    ASSERT_NE(s, nullptr);
    for (KtNat32 feature : {16u, 114u}) {
      // Starts as false so that a call which succeeds without writing an answer fails the check
      // below.
      KtBoolean has = KI_FALSE;
      ASSERT_EQ(KiShaderHasCapability(s, feature, &has), 0u);
      EXPECT_TRUE(has) << feature;
    }
    // The same ten words hold for every member, "none" included; just words 2 and 3 are not zero.
    const KtNat32 flags[10] = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0};
    for (KtNat32 i = 0; i < 10; ++i) {
      // All bits set is none of the expected values, so a word the call leaves unwritten shows up
      // as a mismatch.
      KtNat32 word = ~0u;
      ASSERT_EQ(KiShaderGetFlags(s, i, &word), 0u);
      EXPECT_EQ(word, flags[i]) << "flag word " << i;
    }
    const KtShaderData *d = static_cast<const KtShaderData *>(KiShaderGetData(s));
    ASSERT_NE(d, nullptr);
    // The count is what proves that the repeated cells exist. The lookup by name below asks the
    // same question twice for a repeated "size" and cannot tell the two cells apart.
    ASSERT_EQ(d->arg_count, m.params.size());
    // The one uniform holds the map pointer; a member without arguments has no map and hence no
    // uniform.
    EXPECT_EQ(d->uniform_count, m.params.empty() ? 0u : 1u);
    for (std::size_t i = 0; i < m.params.size(); ++i) {
      KtData cell{};
      EXPECT_EQ(KiShaderGetArg(s, m.params[i].c_str(), &cell), 0u) << m.params[i];
    }
  }
}

TEST_F(EnvironmentShadersTest, DefaultsOfThePlacingArguments) {
  KtShader s = Make("auto");
  ASSERT_NE(s, nullptr);
  // The cells are read by index because "kind" and "size" each occur twice in "auto": 3 and 5 are
  // the current cells, 10 and 11 the older ones.
  const KtShaderData *d = static_cast<const KtShaderData *>(KiShaderGetData(s));
  EXPECT_EQ(d->args[0].value.n32, 6u) << "layout: detect from the image";
  EXPECT_EQ(d->args[3].value.n32, 1u) << "kind: at infinite distance";
  EXPECT_EQ(d->args[5].value.f64, 1.0) << "size";
  // The older cell starts at 0 while the current one starts at 1. The adaptor maps a stored 0 to
  // 1, so both defaults come to the same size.
  EXPECT_EQ(d->args[11].value.f64, 0.0) << "older size";
  EXPECT_EQ(d->args[6].value.f[2], 1.0f) << "up along +z";
  EXPECT_EQ(d->args[8].value.f64, 0.5) << "horizon position";
}

TEST_F(EnvironmentShadersTest, LoadMakesAnUnbuiltMapInBothPlaces) {
  for (const ShaderMember &m : Members()) {
    SCOPED_TRACE(m.name);
    KtShader s = Make(m.name);
    ASSERT_NE(s, nullptr);
    const KtShaderData *d = static_cast<const KtShaderData *>(KiShaderGetData(s));
    if (m.params.empty()) {  // "none"
      EXPECT_EQ(MapOf(s), nullptr);
      continue;
    }
    // The map is reachable through the "interface data" argument and through uniform 0. Both must
    // hold the same pointer, or a setter and a reader could work on different maps.
    KtEnvironment e = MapOf(s);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->flags, kAllRequests);
    EXPECT_EQ(d->uniforms[0].value.ptr, e);
  }
  // Make appends in table order, so these two are the infinite and the fixed cube map, each with a
  // map of its own.
  EXPECT_NE(MapOf(instances_[0])->timestamp, MapOf(instances_[1])->timestamp) << "numbered by the module";
}

TEST_F(EnvironmentShadersTest, SettingArgumentsAsksForARebuildOrAReplacement) {
  struct Case {
    const char *member, *argument;
    KtData value;
    KtNat32 bit;
  };
  // The cells are filled once and copied into the cases below; the type given to each must match
  // the argument it is set on.
  KtData twist = kv_cell(KI_TYPE_DOUBLE), size = kv_cell(KI_TYPE_DOUBLE), kind = kv_cell(KI_TYPE_ENUM),
         layout = kv_cell(KI_TYPE_ENUM), horizon = kv_cell(KI_TYPE_DOUBLE), up = kv_cell(KI_TYPE_VECTOR),
         file = kv_cell(KI_TYPE_STRING), centre = kv_cell(KI_TYPE_POINT);
  twist.value.f64 = 30;
  size.value.f64 = 4;
  kind.value.n32 = 0;
  layout.value.n32 = 7;
  horizon.value.f64 = 0.45;
  up.value.f[0] = 1;
  file.value.str = "sky.exr";
  centre.value.f[1] = 2;
  // Arguments that only place or turn the map ask for a replacement. Those that change where its
  // pixels come from or how they are laid out, and also "kind", ask for a rebuild.
  const Case cases[] = {
      {"latitude longitude map", "twist", twist, KI_ENVIRONMENT_REPLACE},
      {"angular map", "twist", twist, KI_ENVIRONMENT_REPLACE},  // its own callback
      {"cube map", "size", size, KI_ENVIRONMENT_REPLACE},
      {"auto", "horizon position", horizon, KI_ENVIRONMENT_REPLACE},
      {"sphere map", "up", up, KI_ENVIRONMENT_REPLACE},
      {"fixed cross map", "centre", centre, KI_ENVIRONMENT_REPLACE},
      {"latitude longitude map", "kind", kind, KI_ENVIRONMENT_REBUILD},
      {"auto", "layout", layout, KI_ENVIRONMENT_REBUILD},
      {"sphere map", "file name", file, KI_ENVIRONMENT_REBUILD},
      {"infinite cube map", "positive z file name", file, KI_ENVIRONMENT_REBUILD},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.member) + " / " + c.argument);
    KtShader s = Make(c.member);
    ASSERT_NE(s, nullptr);
    KtEnvironment e = MapOf(s);
    ASSERT_NE(e, nullptr);
    // A fresh map has every request bit set already, which would hide what the setter adds. With
    // the word reduced to one unrelated bit, setting "twist" must give exactly that bit and the
    // replacement bit.
    e->flags = KI_ENVIRONMENT_FINITE;  // as a build leaves it
    ASSERT_EQ(KiShaderSetArg(s, c.argument, &c.value), 0u);
    EXPECT_EQ(e->flags, KI_ENVIRONMENT_FINITE | c.bit) << "other bits untouched";
  }
}

TEST_F(EnvironmentShadersTest, TheHardLimitsHold) {
  KtShader s = Make("auto");
  ASSERT_NE(s, nullptr);
  struct Case {
    const char *argument;
    double value;
    bool accepted;
  };
  // The limits themselves are accepted: 180 passes for "twist" and 180.5 does not, 0 passes for
  // "size" and -0.5 does not. "size" takes even 1e30, while "horizon position" is refused at 1.01
  // and at -0.01.
  const Case cases[] = {{"twist", 180, true},  {"twist", 180.5, false}, {"twist", -181, false},
                        {"size", 0, true},     {"size", -0.5, false},   {"size", 1e30, true},
                        {"horizon position", 1, true}, {"horizon position", 1.01, false},
                        {"horizon position", -0.01, false}};
  for (const Case &c : cases) {
    KtData v = kv_cell(KI_TYPE_DOUBLE);
    v.value.f64 = c.value;
    EXPECT_EQ(!KI_FAILED(KiShaderSetArg(s, c.argument, &v)), c.accepted) << c.argument << " " << c.value;
  }
  KtData up = kv_cell(KI_TYPE_VECTOR);
  up.value.f[0] = 1e25f;
  EXPECT_FALSE(KI_FAILED(KiShaderSetArg(s, "up", &up))) << "up has no hard limits";
}

TEST_F(EnvironmentShadersTest, TheAdaptorTurnsAnOldSizeOfNothingIntoOne) {
  struct Case {
    const char *member;
    KtStatus (*adaptor)(KtShaderData *) noexcept;
    // Cell indices of the current "size" and of the older one behind it, as counted in the member
    // table. For "auto" these are 5 and 11. An argument inserted before either of them shifts
    // these numbers.
    KtNat32 size, older;
  };
  const Case cases[] = {{"fixed cube map", ki_adaptor_function_fixed_cube_map_interface_76r, 13, 17},
                        {"fixed cross map", ki_adaptor_function_fixed_cross_map_interface_76r, 3, 7},
                        {"cube map", ki_adaptor_function_cube_map_interface_76r, 14, 18},
                        {"auto", ki_adaptor_function_auto_interface_76r, 5, 11}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.member);
    KtShader s = Make(c.member);
    ASSERT_NE(s, nullptr);
    auto *d = static_cast<KtShaderData *>(KiShaderGetData(s));
    // Zero and negative sizes both become 1 and a positive one is kept. For "auto" with -2 stored,
    // cell 5 comes out as 1 and cell 11 still holds -2.
    for (auto [stored, expected] : {std::pair{0.0, 1.0}, std::pair{-2.0, 1.0}, std::pair{3.0, 3.0}}) {
      d->args[c.older].value.f64 = stored;
      // The current cell gets the stored value too, so a result of 1 for 0 or -2 can only have
      // been written by the adaptor.
      d->args[c.size].value.f64 = stored;
      EXPECT_EQ(c.adaptor(d), 0u);
      EXPECT_EQ(d->args[c.size].value.f64, expected) << stored;
      EXPECT_EQ(d->args[c.older].value.f64, stored);
    }
  }
}

TEST_F(EnvironmentShadersTest, EntriesWithoutAMapDoNothing) {
  KtShader s = Make("cube map");
  ASSERT_NE(s, nullptr);
  auto *d = static_cast<KtShaderData *>(KiShaderGetData(s));
  // The map is destroyed by hand, so both places that point at it must be cleared. Otherwise the
  // setters below, and the shader's destruction in TearDown, would still find the address of a
  // freed map. Cell 17 is "interface data" of "cube map".
  ASSERT_EQ(KiEnvironmentDestroy(static_cast<KtEnvironment>(d->uniforms[0].value.ptr)), 0u);
  d->uniforms[0].value.ptr = nullptr;
  d->args[17].value.ptr = nullptr;
  // One argument of each sort, since "twist" asks for a replacement and "kind" for a rebuild: both
  // paths must accept that there is no map to mark.
  KtData twist = kv_cell(KI_TYPE_DOUBLE), kind = kv_cell(KI_TYPE_ENUM);
  EXPECT_EQ(KiShaderSetArg(s, "twist", &twist), 0u);
  EXPECT_EQ(KiShaderSetArg(s, "kind", &kind), 0u);
  EXPECT_EQ(KiEnvironmentDestroy(nullptr), KI_STATUS_OK);
}

TEST_F(EnvironmentShadersTest, CreateHistoryTakesTheIndicesInOrder) {
  KtParameterDef defs[3] = {};
  KtData d = kv_cell(KI_TYPE_DOUBLE);
  // Each step adds one to the second byte of the version, giving 0x7040300, 0x7050300 and
  // 0x7060300 for the three definitions.
  for (KtNat32 i = 0; i < 3; ++i)
    ASSERT_EQ(KiParameterCreate(KI_PARAM_TYPE_LOCAL, KI_TYPE_DOUBLE, 0, "size", &d, 0x7040300u + (i << 16), 60 + i, &defs[i]), 0u);
  // The indices choose from defs and set the order: the newest definition first, then the oldest,
  // while defs[1] stays out of the history.
  const KtNat32 order[] = {2, 0};
  KtParameterHistory h = nullptr;
  ASSERT_EQ(ki_create_history(defs, 3, order, 2, &h), 0u);
  ASSERT_NE(h, nullptr);
  KtParameterDef latest = nullptr;
  ASSERT_EQ(KiParameterHistoryGetLatestDef(h, &latest), 0u);
  EXPECT_EQ(latest, defs[2]);
  KtParameterDef at = nullptr;
  EXPECT_EQ(KiParameterHistoryGetDefAtVersion(h, 0x7040300u, &at), 0u);
  EXPECT_EQ(at, defs[0]);
  // Called without a function for the definitions, this leaves them alive. They are used again
  // below and destroyed one by one at the end.
  EXPECT_EQ(KiParameterHistoryDestroy(h, nullptr), 0u);

  // With three definitions, index 3 is the first one past the end. The valid 0 before it does not
  // save the call, and h must come back null instead of keeping the address of the history just
  // destroyed.
  const KtNat32 outside[] = {0, 3};
  EXPECT_EQ(ki_create_history(defs, 3, outside, 2, &h), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(h, nullptr);
  for (KtParameterDef def : defs) KiParameterDestroy(def);
}

// ---- maps built from the shaders' arguments

class InterfaceMapTest : public EnvironmentShadersTest {
 protected:
  // The drivers and transforms go in ahead of the shader modules, which the base class adds last.
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryTransforms), 0u);  // orientations
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);
    EnvironmentShadersTest::InstallModules();
  }
  // The shaders go before the images because their arguments still point at them. The list is then
  // emptied so that the base TearDown does not destroy the same shaders again.
  void TearDown() override {
    for (KtShader s : instances_) KiShaderDestroy(s);
    instances_.clear();
    for (KtImage *im : images_) KiImageDestroy(im);
    EnvironmentShadersTest::TearDown();
  }
  // An image of w x h whose pixel is f(x, y) as 24-bit RGB.
  KtImage *Image(KtNat32 w, KtNat32 h, std::function<void(KtNat32, KtNat32, KtNat8 *)> f) {
    KtImage *im = KiImageCreate();
    im->Width = w, im->Height = h;
    // The fatal ASSERT macros work only in functions that return void, hence EXPECT in this one.
    EXPECT_EQ(KiImageAllocateData(im), 0u);
    // Rows are found through RowOffset and not as 3 * w, since a row may be padded. The depth is
    // left as KiImageCreate sets it, and the 3 bytes per pixel rely on that being 24 bits.
    for (KtNat32 y = 0; y < h; ++y)
      for (KtNat32 x = 0; x < w; ++x) f(x, y, static_cast<KtNat8 *>(im->Data) + size_t(y) * im->RowOffset + 3 * x);
    images_.push_back(im);
    return im;
  }
  KtImage *Noise(KtNat32 w, KtNat32 h) {
    return Image(w, h, [](KtNat32 x, KtNat32 y, KtNat8 *p) {
      // Unsigned arithmetic wraps, so the pattern is the same on each run and needs no seed. Pixel
      // (0, 0) has k = 977, which gives the bytes 122, 0 and 0.
      const KtNat32 k = (x * 2654435761u) ^ (y * 40503u + 977u);
      p[0] = KtNat8(k >> 3), p[1] = KtNat8(k >> 11), p[2] = KtNat8(k >> 19);
    });
  }
  static void SetImage(KtShader s, const char *name, KtImage *im) {
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, im);
    // A failure here leaves only this helper; the calling test goes on with the image unset.
    ASSERT_EQ(KiShaderSetArg(s, name, &cell), 0u) << name;
  }
  // Owns the images that tests make or read; the shaders get only their addresses.
  std::vector<KtImage *> images_;
};

TEST_F(InterfaceMapTest, EachKindBuildsItsMap) {
  struct Case {
    const char *name;
    KtInt32 type;
    KtInt32 kind;  // 1 infinite, 0 fixed
    enum { kOne, kCross, kFaces, kNothing } images;
  };
  const Case cases[] = {
      {"cube map", KI_ENVIRONMENT_TYPE_CUBE, 1, Case::kFaces},
      {"fixed cube map", KI_ENVIRONMENT_TYPE_CUBE, 0, Case::kFaces},
      {"infinite cube map", KI_ENVIRONMENT_TYPE_CUBE, 1, Case::kFaces},
      {"fixed cross map", KI_ENVIRONMENT_TYPE_CUBE, 0, Case::kCross},
      {"infinite cross map", KI_ENVIRONMENT_TYPE_CUBE, 1, Case::kCross},
      {"sphere map", KI_ENVIRONMENT_TYPE_SPHERE, 1, Case::kOne},
      {"latitude longitude map", KI_ENVIRONMENT_TYPE_LATITUDE_LONGITUDE, 1, Case::kOne},
      {"angular map", KI_ENVIRONMENT_TYPE_ANGULAR, 1, Case::kOne},
      {"auto", KI_ENVIRONMENT_TYPE_LATITUDE_LONGITUDE, 1, Case::kOne},  // layout detected on 120 x 60
      {"none", KI_ENVIRONMENT_TYPE_NONE, 1, Case::kNothing},
  };
  const char *faces[] = {"positive x image", "negative x image", "positive y image",
                         "negative y image", "positive z image", "negative z image"};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KtShader s = Make(c.name);
    ASSERT_NE(s, nullptr);
    if (c.images == Case::kOne) SetImage(s, "image", Noise(120, 60));
    // A cross three faces wide and four high: 24 x 32 gives faces of 8 x 8 pixels.
    if (c.images == Case::kCross) SetImage(s, "image", Noise(24, 32));
    if (c.images == Case::kFaces)
      for (const char *f : faces) SetImage(s, f, Noise(16, 16));
    KtEnvironment e = nullptr;
    // The value -1 is not an answer of a successful update with a map, so it shows whether the
    // call wrote anything. For "none" it must still be there.
    KtInt32 change = -1;
    ASSERT_EQ(KiInterfaceUpdateEnvironment(s, &e, &change), 0u);
    if (c.images == Case::kNothing) {
      EXPECT_EQ(e, nullptr) << "holds no map";
      EXPECT_EQ(change, -1);
      // Set up only after the update, so the single message counted below belongs to
      // KiInterfaceGetEnvironment alone.
      velum_test::DiagnosticRecorder recorder;
      EXPECT_EQ(KiInterfaceGetEnvironment(s), nullptr);
      ASSERT_EQ(recorder.With(1439).size(), 1u);
      EXPECT_EQ(recorder.With(1439)[0].Text(0), "none");
      continue;
    }
    ASSERT_EQ(e, KiInterfaceGetEnvironment(s));
    // The first update builds and places the map and answers 6. A repeat with no argument set
    // answers 0, and one after a new "twist" answers 4.
    EXPECT_EQ(change, 6);
    EXPECT_EQ(e->type, c.type);
    EXPECT_EQ(KvEnvironmentMapGetKind(e), c.kind);
    EXPECT_EQ(e->flags & (KI_ENVIRONMENT_REBUILD | KI_ENVIRONMENT_REPLACE), 0u);
    EXPECT_EQ(e->flags & KI_ENVIRONMENT_UNBUILT, 0u);
    ASSERT_EQ(KiInterfaceUpdateEnvironment(s, &e, &change), 0u);
    EXPECT_EQ(change, 0) << "nothing changed";
    // Taken after the build, so that the turn by 30 degrees can be shown to keep the built map
    // while a map made anew gets a later number.
    const KtNat32 stamp = KiEnvironmentTimestampGet(e);
    KtData twist = kv_cell_double(30.0);
    ASSERT_EQ(KiShaderSetArg(s, "twist", &twist), 0u);
    ASSERT_EQ(KiInterfaceUpdateEnvironment(s, &e, &change), 0u);
    EXPECT_EQ(change, 4);
    EXPECT_NE(e->flags & KI_ENVIRONMENT_ORIENTED, 0u);
    EXPECT_EQ(KiEnvironmentTimestampGet(e), stamp) << "re-placed, not rebuilt";
    // This map is separate from the one the shader holds. It belongs to the caller, who must
    // destroy it; the shader's own map must not be destroyed here.
    KtEnvironment made = KiEnvironmentCreateFromInterface(s);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->type, c.type);
    EXPECT_GT(KiEnvironmentTimestampGet(made), stamp);
    EXPECT_EQ(KiEnvironmentDestroy(made), 0u);
  }
}

// "up" becomes the map's +z: looking along up reads what the unrotated
// map shows at its zenith.
TEST_F(InterfaceMapTest, UpTurnsTheMap) {
  KtShader s = Make("latitude longitude map");
  // rows from the top: the zenith row white, the rest dark
  SetImage(s, "image", Image(64, 32, [](KtNat32, KtNat32 y, KtNat8 *p) { p[0] = p[1] = p[2] = y < 4 ? 250 : 10; }));
  KtData up = kv_cell(KI_TYPE_VECTOR);
  // A vector of length 2 along x: only the direction of "up" counts, not its length.
  up.value.f[0] = 2, up.value.f[1] = 0, up.value.f[2] = 0;
  ASSERT_EQ(KiShaderSetArg(s, "up", &up), 0u);
  KtEnvironment e = nullptr;
  ASSERT_EQ(KiInterfaceUpdateEnvironment(s, &e, nullptr), 0u);
  ASSERT_NE(e->flags & KI_ENVIRONMENT_ORIENTED, 0u);
  // The getter hands out a copy that the caller destroys; the map keeps its own orientation.
  KtTransform copy = nullptr;
  ASSERT_EQ(KvEnvironmentTransformGet(e, &copy), 0u);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KiTransformDestroy(copy), 0u);
  // With up along x the white cap, the top 4 of 32 rows or 22.5 degrees around the zenith, lies
  // around +x. World +z then falls on the map's horizon, deep in the dark rows, and reads 10 /
  // 255.
  const KtFloat along_up[3] = {1, 0, 0}, zenith[3] = {0, 0, 1};
  KtFloat a[3], b[3];
  KiEnvironmentSample(a, e, nullptr, along_up, 0.0);
  KiEnvironmentSample(b, e, nullptr, zenith, 0.0);
  EXPECT_NEAR(a[0], 250 / 255.0f, 0.02f);
  EXPECT_NEAR(b[0], 10 / 255.0f, 0.02f);
  // up along +z and no twist: no orientation at all
  up.value.f[0] = 0, up.value.f[2] = 1;
  ASSERT_EQ(KiShaderSetArg(s, "up", &up), 0u);
  ASSERT_EQ(KiInterfaceUpdateEnvironment(s, &e, nullptr), 0u);
  EXPECT_EQ(e->flags & KI_ENVIRONMENT_ORIENTED, 0u);
  EXPECT_EQ(e->orientation, nullptr);
}

// File names from a shader's arguments are outside data: an absolute name
// or one that climbs out of the search paths is not read, the build fails
// and the map stays asking for it.
TEST_F(InterfaceMapTest, FileNamesStayUnderTheSearchPaths) {
  KtShader s = Make("angular map");
  // The last name starts inside a folder but steps up twice after going down once, so it ends one
  // level above the search path. Looking only at how a name begins would let it through.
  for (const char *name : {"/etc/hostname", "../../etc/hostname", "maps/../../x.png"}) {
    KtData text = kv_cell(KI_TYPE_STRING);
    text.value.str = const_cast<char *>(name);
    ASSERT_EQ(KiShaderSetArg(s, "file name", &text), 0u);
    KtEnvironment e = nullptr;
    // Reset for each name, so an answer left from an earlier pass cannot pass for one of this
    // pass.
    KtInt32 change = -1;
    EXPECT_EQ(KiInterfaceUpdateEnvironment(s, &e, &change), KI_STATUS_BAD_ARGUMENT) << name;
    EXPECT_EQ(change, -1);
    EXPECT_NE(KiInterfaceGetEnvironment(s)->flags & KI_ENVIRONMENT_REBUILD, 0u) << "asks again";
  }
  // The shader still holds the last refused name, so making a separate map from it fails as well
  // and gives null.
  EXPECT_EQ(KiEnvironmentCreateFromInterface(s), nullptr);
  EXPECT_EQ(KvEnvironmentSetFromInterface(nullptr, s), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiInterfaceUpdateEnvironment(nullptr, nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiInterfaceGetEnvironment(nullptr), nullptr);
}

// A float sky read from an EXR file builds through the interface and is
// seen with its values as stored, the brightest above 1.
class FloatInterfaceMapTest : public InterfaceMapTest {
 protected:
  void InstallModules() override {
    InterfaceMapTest::InstallModules();
    ASSERT_EQ(KiInstallModule(KiEntryDriverExr), 0u);
  }
};

TEST_F(FloatInterfaceMapTest, AnExrSkyKeepsItsValues) {
  KtImage *sky = KiImageCreate();
  sky->Width = 64, sky->Height = 32;
  // Depth and format must be set before the data is allocated, because they decide its size: 96
  // bits are three floats, or 12 bytes per pixel.
  ASSERT_EQ(KiImageSetDepth(sky, 96), 0u);
  ASSERT_EQ(KiImageSetFormat(sky, KI_IMAGE_KIND_HDR), 0u);
  ASSERT_EQ(KiImageAllocateData(sky), 0u);
  images_.push_back(sky);
  for (KtNat32 y = 0; y < 32; ++y)
    for (KtNat32 x = 0; x < 64; ++x) {
      // All of these values are exact in binary, even at half precision, so writing and reading
      // the file cannot round them and the checks may ask for equality.
      const KtFloat rgb[3] = {y < 16 ? 8.0f : 0.5f, 1.0f, y < 16 ? 0.25f : 3.0f};  // sky above, ground below
      std::memcpy(static_cast<KtNat8 *>(sky->Data) + size_t(y) * sky->RowOffset + 12 * size_t(x), rgb, sizeof rgb);
    }
  velum_test::ScratchFolder folder;
  const std::string file = folder / "sky.exr";
  ASSERT_EQ(kv_si_image_save(file.c_str(), sky), 0u);
  KtImage *read = KiImageRead(file.c_str());
  ASSERT_NE(read, nullptr);
  images_.push_back(read);
  ASSERT_EQ(read->Format, KI_IMAGE_KIND_HDR);
  KtShader s = Make("latitude longitude map");
  SetImage(s, "image", read);
  KtEnvironment e = nullptr;
  ASSERT_EQ(KiInterfaceUpdateEnvironment(s, &e, nullptr), 0u);
  ASSERT_NE(e, nullptr);
  KtInt32 hdr = 0;
  ASSERT_EQ(KvEnvironmentIsHDRI(e, &hdr), 0u);
  EXPECT_EQ(hdr, 1);
  // Unit vectors about 53 degrees above and below the horizon. They fall near rows 6 and 25, far
  // from the edge between rows 15 and 16, so filtering cannot mix sky and ground.
  const KtFloat above[3] = {0.6f, 0, 0.8f}, below[3] = {0.6f, 0, -0.8f};
  KtFloat a[3], b[3];
  KiEnvironmentSample(a, e, nullptr, above, 0.0);
  KiEnvironmentSample(b, e, nullptr, below, 0.0);
  EXPECT_FLOAT_EQ(a[0], 8.0f);
  EXPECT_FLOAT_EQ(a[1], 1.0f);
  EXPECT_FLOAT_EQ(a[2], 0.25f);
  EXPECT_FLOAT_EQ(b[0], 0.5f);
  EXPECT_FLOAT_EQ(b[2], 3.0f);
  // what the OpenGL renderer uploads: float images of the same values
  KtImage *made[6] = {};
  ASSERT_EQ(KvEnvironmentCreateImages(e, 64, 32, made), 0u);
  ASSERT_NE(made[0], nullptr);
  // The created image belongs to the caller; the fixture frees it with the others.
  images_.push_back(made[0]);
  EXPECT_EQ(made[0]->Format, KI_IMAGE_KIND_HDR);
  KtFloat top[3], bottom[3];
  // Row 2 lies in the upper half and row 29 in the lower, which also shows that the rows still run
  // from the top.
  KiImageGetPixelRGBFloat(made[0], 5, 2, top);
  KiImageGetPixelRGBFloat(made[0], 5, 29, bottom);
  EXPECT_FLOAT_EQ(top[0], 8.0f);
  EXPECT_FLOAT_EQ(bottom[2], 3.0f);
}

// Uses no fixture, since it goes through the start itself: initialise, install the full module
// list, then start. The shaders can be looked up only between the start and the termination at the
// end.
TEST(EngineStart, RegistersTheShadingModulesBuiltInShaders) {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KvEngineInstallModules(0), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  for (const char *name : {"final gather", "final gather translucency"})
    EXPECT_TRUE(KvShaderExists(KI_SHADER_CLASS_PIPELINE, name)) << name;
  for (const char *name : {"infinite cube map", "fixed cube map", "cube map", "none"})
    EXPECT_TRUE(KvShaderExists(KI_SHADER_CLASS_INTERFACE, name)) << name;
  // The single-image maps take "image" and "file name" from the standard
  // dictionary, which the list fills first.
  for (const char *name : {"infinite cross map", "fixed cross map", "latitude longitude map", "angular map",
                           "sphere map", "auto"})
    EXPECT_TRUE(KvShaderExists(KI_SHADER_CLASS_INTERFACE, name)) << name;
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
}

}  // namespace
