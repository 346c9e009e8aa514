// Effect materials against the recording stand-in of the Cg runtime, on
// llvmpipe: the effect from text or from a file found along the texture
// path, the first valid technique and the technique setter, bindings only
// for UIWidget "none", the setters' values (world matrix in closed form
// from the three sources), samplers linked to textures, textures from the
// loader hook and from a PNG libpng wrote (sizes read back from GL), the
// refused cube and "../" names, the light bindings and 1460, the shadow
// setters' fallbacks, a second pass that loads nothing, and everything
// given back with the material.
#include <GL/gl.h>
#include <GL/glext.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/matrix.h"
#include "ki/opengl.h"
#include "ki/opengl_cgfx.h"
#include "ki/opengl_device.h"
#include "ki/opengl_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "opengl/core/gl_module.h"
#include "opengl/core/lights/gl_lights.h"
#include "opengl/core/materials/gl_material.h"
#include "opengl/gl_image_engine.h"
#include "opengl/programs/cgfx/cgfx.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/fakes/fake_cg_runtime.h"
#include "support/files_support.h"
#include "support/gl_support.h"
#include "system/kit/cells.h"

namespace cgfx_tests {

// The three statuses the tests expect: no effect could be made, a technique name was not taken, a
// light binding was refused.
constexpr KtStatus kNoEffect = 0x40000002u, kNoTechnique = 0x40000102u, kBadLight = 0x20000012u;

std::vector<double> Value(const char *parameter) {
  double v[16] = {};
  const int n = fake_cg_value(parameter, v);
  return std::vector<double>(v, v + n);
}

// An 8-bit RGB file of w x h through libpng.
void WritePng(const std::string &path, KtNat32 w, KtNat32 h) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // One row of tightly packed RGB, three bytes a pixel, so a width of 300 takes 900 bytes. The
  // buffer is reused for each row.
  std::vector<png_byte> row(size_t(w) * 3);
  for (KtNat32 y = 0; y < h; ++y) {
    // Red carries the column and green the row, both cut to a byte: at x = 299 red is 299 - 256 =
    // 43. Blue is constant.
    for (KtNat32 x = 0; x < w; ++x) row[3 * x] = png_byte(x), row[3 * x + 1] = png_byte(y), row[3 * x + 2] = 7;
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  // Frees the write struct and the info struct together. The stream is closed only afterwards,
  // because libpng writes through it up to png_write_end.
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// The loader and release hooks: the image given, the paths asked for, the releases.
struct Hooks {
  // The hooks are plain function pointers with no object behind them, so what they give and record
  // has to be static. It therefore outlives a test, and SetUp clears it.
  static inline KtImage *image = nullptr;
  static inline std::vector<std::string> asked, released;
  // Notes each path asked for, then hands out the image as kind 1, a single image. The address of
  // the list serves as a token that Release can recognise. With no image set the outputs stay
  // untouched and the return value is still 0.
  static KtNat8 Loader(const char *path, void **slot, KtInt32 *kind, void **word) {
    asked.emplace_back(path);
    if (image) *slot = image, *kind = 1, *word = &asked;
    return 0;
  }
  // Counts a release only when the image, the kind and the token all come back as Loader gave
  // them. A test that finds the released paths equal to the asked ones has thus checked those
  // three values too.
  static void Release(const char *path, void *im, KtInt32 kind, void *word) {
    if (im == image && kind == 1 && word == &asked) released.emplace_back(path);
  }
  static inline KtImage *faces[6] = {};
  // Answers every name with kind 2, where the slot holds an array of six image pointers instead of
  // one image. The token is left unset.
  static KtNat8 CubeLoader(const char *path, void **slot, KtInt32 *kind, void **) {
    asked.emplace_back(path);
    *slot = faces, *kind = 2;
    return 0;
  }
  static inline KtMatrix world = {}, inverse = {};
  // The matrix parameters are arrays and so arrive as pointers: the writes land in the caller's
  // matrices.
  static void World(KtMatrix w, KtMatrix i) {
    for (int k = 0; k < 16; ++k) w[k] = world[k], i[k] = inverse[k];
  }
};

// Returns an image with its data allocated but not filled, or null. The size is set before the
// allocation, which needs it, and a failed allocation destroys the half-made image first. The
// caller owns the result.
KtImage *NewImage(KtNat32 w, KtNat32 h) {
  KtImage *im = KiImageCreate();
  if (!im) return nullptr;
  im->Width = w, im->Height = h;
  if (KiImageAllocateData(im) != 0) return KiImageDestroy(im), nullptr;
  return im;
}

class CgFXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    fake_cg_reset();
    Hooks::image = nullptr, Hooks::asked.clear(), Hooks::released.clear();
    engine_.Start(16, 16);
    // A fatal failure inside Start returns only from Start, so it has to be asked for here before
    // going on.
    if (HasFatalFailure()) return;
    // The library is named before the image begins; the check after KiOpenGLImageBegin confirms
    // that the driver picked it up.
    ASSERT_EQ(KvOGLDrvCgSetLibrary(VELUM_FAKE_CG_RUNTIME), 0u);
    KtData quality = kv_cell_word(KI_TYPE_ENUM, 2);
    ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_COLOUR_QUALITY, &quality), 0u);
    KtData path = kv_cell_string(folder_.path().c_str());
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &path), 0u);
    ASSERT_EQ(KiOpenGLImageBegin(), 0u);
    // Set only once the image has begun, so that TearDown ends an image exactly when there is one
    // to end.
    open_ = true;
    ASSERT_NE(kv_gl_cg(), nullptr) << "the stand-in runtime is in effect";
    recorder_.emplace();
  }
  void TearDown() override {
    // Google Test calls TearDown even when SetUp stopped early, so there may be no engine to take
    // down.
    if (!engine_.up) return;
    // The records go first, while the image is still open, and the materials they were made from
    // only after the image has ended.
    for (KtOpenGLMaterial *r : records_) EXPECT_EQ(KiOpenGLMaterialDestroy(r), 0u);
    if (open_) {
      EXPECT_EQ(KiOpenGLImageEnd(), 0u);
    }
    for (KtMaterial m : materials_) KiMaterialDestroy(m);
    for (KtShader s : lights_) KiShaderDestroy(s);
    if (Hooks::image) KiImageDestroy(Hooks::image);  // images go with the engine
    // The pointer is static: left set, it would lead the next test to an image already destroyed.
    Hooks::image = nullptr;
    recorder_.reset();
    engine_.Stop();
    fake_cg_reset();
  }

  // A material whose reflectance is "cgfx" with these arguments (null: not set).
  KtMaterial Material(const char *source, const char *file = nullptr) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "cgfx");
    EXPECT_NE(s, nullptr);
    if (source) {
      sources_.emplace_back(source);
      const KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, sources_.back().c_str());
      EXPECT_EQ(KiShaderSetArg(s, "source string", &cell), 0u);
    }
    if (file) {
      const KtData cell = kv_cell_string(file);
      EXPECT_EQ(KiShaderSetArg(s, "file name", &cell), 0u);
    }
    KtMaterial m = KiMaterialCreate();
    EXPECT_EQ(KiMaterialSetShader(m, s), 0u);
    // Only the local handle is given up here. The material carries the reflectance from now on and
    // is what TearDown destroys.
    KiShaderDestroy(s);
    materials_.push_back(m);
    return m;
  }
  // Makes the driver's record through the public call. A null result is returned but not
  // registered, so the test has to assert on it.
  KtOpenGLMaterial *Record(KtMaterial m) {
    KtOpenGLMaterial *r = KiOpenGLMaterialCreate(m);
    if (r) records_.push_back(r);
    return r;
  }
  KtOpenGLMaterial *Effect(const char *source) { return Record(Material(source)); }
  // The record keeps its effect data behind an untyped pointer. A null record gives null instead
  // of a crash.
  static KtGLCgFXData *Data(KtOpenGLMaterial *r) { return r ? static_cast<KtGLCgFXData *>(r->effect) : nullptr; }
  void Destroy(KtOpenGLMaterial *r) {
    // Taken off the list first, or TearDown would destroy the same record a second time.
    std::erase(records_, r);
    EXPECT_EQ(KiOpenGLMaterialDestroy(r), 0u);
  }
  // Begins and ends one pass with no primitive and nothing drawn. The setters run within the begin
  // call, so after this Value and the call counts show what the pass loaded.
  static void Pass(KtOpenGLMaterial *r, KtNat32 pass) {
    KtNat32 flags = 0;
    EXPECT_NE(KiOpenGLMaterialBeginPass(r, nullptr, pass, &flags), nullptr);
    EXPECT_EQ(KiOpenGLMaterialEndPass(r), 0u);
  }
  KtShader Light() {
    KtShader l = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
    EXPECT_NE(l, nullptr);
    lights_.push_back(l);
    return l;
  }
  std::string Write(const std::string &name, const std::string &text) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is returned.
    std::ofstream(folder_ / name) << text;
    return folder_ / name;
  }

  velum_test::GLImageEngine engine_;
  velum_test::ScratchFolder folder_;
  // Optional so that it can start after the image has begun and be dropped before the engine
  // stops.
  std::optional<velum_test::DiagnosticRecorder> recorder_;
  bool open_ = false;
  std::vector<std::string> sources_;
  std::vector<KtMaterial> materials_;
  // The records still to be destroyed by TearDown; Destroy removes its record from here.
  std::vector<KtOpenGLMaterial *> records_;
  std::vector<KtShader> lights_;
};

const char kTwoTechniques[] =
    "technique Broken 1 invalid\n"
    "technique Main 2\n"
    "technique Other 1\n";

// The file exists and would convert, so the text winning in the first half is a matter of
// precedence. The counts of file calls are taken before the second record is made, since that one
// does go through the file.
TEST_F(CgFXTest, TheEffectComesFromTheTextOverTheFileAndFromAFileAlongTheTexturePath) {
  Write("e.fx", "technique FromFile 1\n");
  KtOpenGLMaterial *both = Record(Material("technique FromText 1\n", "e.fx"));
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(Data(both)->file_name, nullptr);
  EXPECT_STREQ(Data(both)->chosen_name, "FromText");
  EXPECT_EQ(fake_cg_count_calls("cgCreateEffect context2 <source> -"), 1u);
  EXPECT_EQ(fake_cg_count_calls("cgCreateEffectFromFile"), 0u);

  KtOpenGLMaterial *file = Record(Material(nullptr, "e.fx"));
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(Data(file)->file_name, "e.fx");
  EXPECT_STREQ(Data(file)->chosen_name, "FromFile");
  // The bare name was joined to the folder on the texture path: the runtime is handed the full
  // path.
  EXPECT_EQ(fake_cg_count_calls(("cgCreateEffectFromFile context2 " + (folder_ / "e.fx") + " -").c_str()), 1u);
  KtData kind{};
  EXPECT_EQ(KiOpenGLMaterialGet(file, 0, &kind), 0u);
  EXPECT_EQ(kind.value.n32, 3u);
  EXPECT_EQ(file->path, 9);

  // Absolute and ".." names never reach the runtime; neither argument, a
  // missing file or an effect that does not compile make no material.
  KtOpenGLMaterial scratch{};
  // The first name points at a file that does exist, so its refusal comes from the path being
  // absolute. Each failed conversion must leave the scratch record without an effect or a pass
  // function.
  for (const std::string &name : {folder_ / "e.fx", std::string("../e.fx"), std::string("missing.fx")}) {
    EXPECT_EQ(kv_gl_cgfx_material_convert(Material(nullptr, name.c_str()), &scratch), kNoEffect) << name;
    EXPECT_EQ(scratch.effect, nullptr);
    EXPECT_EQ(scratch.begin_pass, nullptr);
  }
  EXPECT_EQ(fake_cg_count_calls("cgCreateEffectFromFile"), 1u) << "only the file found reaches the runtime";
  EXPECT_EQ(kv_gl_cgfx_material_convert(Material(nullptr), &scratch), kNoEffect);
  // This text does reach the runtime, which refuses to make an effect of it.
  EXPECT_EQ(kv_gl_cgfx_material_convert(Material("fail\n"), &scratch), kNoEffect);
  EXPECT_EQ(scratch.effect, nullptr);
  EXPECT_EQ(fake_cg_live_effects(), 2) << "the two kept records' effects only";
}

TEST_F(CgFXTest, TheFirstValidTechniqueIsChosenAndTheSetterTakesOnlyAnExactValidName) {
  KtOpenGLMaterial *r = Effect(kTwoTechniques);
  ASSERT_NE(r, nullptr);
  KtGLCgFXData *d = Data(r);
  ASSERT_EQ(d->technique_count, 2u);
  EXPECT_STREQ(d->technique_names[0], "Main");
  EXPECT_STREQ(d->technique_names[1], "Other");
  // The list of names ends with a null entry, as a caller walking it without the count needs.
  EXPECT_EQ(d->technique_names[2], nullptr);
  // The choice is a pointer into the technique table, not a copy, so it stays valid only as long
  // as the table does.
  EXPECT_EQ(d->chosen, &d->techniques[0]);
  EXPECT_EQ(KiOpenGLMaterialGetNumPasses(r), 2u);

  // The cases build on each other. Other is taken; main fails on its letter case and Broken
  // because it is invalid, and both leave Other chosen; Main then moves the choice back, which the
  // check of option 2 below relies on.
  struct Case {
    const char *name;
    KtStatus status;
    const char *chosen;
  } cases[] = {{"Other", 0, "Other"}, {"main", kNoTechnique, "Other"}, {"Broken", kNoTechnique, "Other"},
               {"Main", 0, "Main"}};
  for (const Case &c : cases) {
    KtData name = kv_cell_string(c.name);
    EXPECT_EQ(KiOpenGLMaterialSet(r, 3, &name), c.status) << c.name;
    KtData got{};
    EXPECT_EQ(KiOpenGLMaterialGet(r, 3, &got), 0u);
    EXPECT_STREQ(got.value.str, c.chosen) << c.name;
  }
  KtData technique{};
  EXPECT_EQ(KiOpenGLMaterialGet(r, 2, &technique), 0u);
  EXPECT_EQ(technique.value.ptr, d->techniques[0].technique);

  // No valid technique: converted, no pass.
  KtOpenGLMaterial *none = Effect("technique A 1 invalid\n");
  // An effect without a usable technique still gives a record, so callers have to cope with a null
  // choice and zero passes.
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(Data(none)->chosen, nullptr);
  EXPECT_EQ(KiOpenGLMaterialGetNumPasses(none), 0u);
}

// Every array of the conversion refused in turn: a failure status, the
// effect destroyed, nothing kept.
TEST_F(CgFXTest, TheConversionRunsOutOfMemoryCleanly) {
  // The material is made before the sweep, so its own allocations are not among those refused. Its
  // text has techniques, bindings, a texture and samplers, to make each of the conversion's arrays
  // grow.
  KtMaterial m = Material(
      "technique Main 2\ntechnique Other 1\n"
      "parameter W 1000 semantic World\nannotation UIWidget string none\n"
      "parameter V 1000 semantic View\nannotation UIWidget string none\n"
      "parameter t 1137\nparameter s 1066 texture t\nparameter s2 1069\n");
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtOpenGLMaterial scratch{};
    // Only the conversion runs armed; the checks around it may allocate freely.
    const KtStatus s = run.Armed([&] { return kv_gl_cgfx_material_convert(m, &scratch); });
    if (s == 0) {
      EXPECT_EQ(Data(&scratch)->binding_count, 2u);
      EXPECT_EQ(Data(&scratch)->samplers[0].texture, &Data(&scratch)->textures[0]);
      // The scratch record is not registered with the fixture, so a successful run frees its data
      // by hand. That is why no effect may be alive below, whichever way the run went.
      KvGLCgFXDataDestroy(Data(&scratch));
    } else {
      // A failed conversion leaves neither data nor functions in the record, so nothing can later
      // be called on a half-made effect.
      EXPECT_EQ(scratch.effect, nullptr);
      EXPECT_EQ(scratch.num_passes, nullptr);
    }
    EXPECT_EQ(fake_cg_live_effects(), 0);
  });
  EXPECT_GE(points, 8u) << "the record and each array's growth";
}

// The semantics and the annotation's value are matched whatever their letter case. The parameter
// without the annotation, the one with slider and the one with an unknown semantic are all passed
// over.
TEST_F(CgFXTest, OnlyUIWidgetNoneBindsASemanticAndSamplersFindTheirTextures) {
  KtOpenGLMaterial *r = Effect(
      "technique Main 1\n"
      "parameter w 1000 semantic world\nannotation UIWidget string None\n"
      "parameter wi 1000 semantic WORLDINVERSE\nannotation UIWidget string NONE\n"
      "parameter bare 1000 semantic World\n"
      "parameter slider 1000 semantic World\nannotation UIWidget string slider\n"
      "parameter odd 1000 semantic Nothing\nannotation UIWidget string none\n"
      "parameter shadow 1066 semantic ShadowMap texture tex\nannotation UIWidget string none\n"
      "parameter loose 1069\n"
      "parameter tex 1137\n");
  ASSERT_NE(r, nullptr);
  const KtGLCgFXData *d = Data(r);
  ASSERT_EQ(d->binding_count, 3u);
  // The codes of world, WORLDINVERSE and ShadowMap, in the order the effect declares them.
  const KtNat32 codes[3] = {0, 6, 26};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(d->bindings[i].code, codes[i]);
  // The flags gather what the bound semantics need: w asks for the world matrix and wi for its
  // inverse.
  EXPECT_EQ(d->flags, KI_GL_CGFX_NEEDS_WORLD | KI_GL_CGFX_NEEDS_INVERSE_WORLD);
  ASSERT_EQ(d->sampler_count, 2u);
  ASSERT_EQ(d->texture_count, 1u);
  EXPECT_EQ(d->samplers[0].parameter, d->bindings[2].parameter) << "bound and a sampler both";
  EXPECT_EQ(d->samplers[0].type, 1066);
  // The texture is declared after the sampler that names it, so the link must not depend on the
  // order of declaration.
  EXPECT_EQ(d->samplers[0].texture, &d->textures[0]);
  EXPECT_EQ(d->samplers[1].texture, nullptr);
  // Conversion only lists the textures; loading waits for pass 0.
  EXPECT_EQ(d->textures[0].loaded, 0u);
}

// Each parameter covers one kind of setter. The first pass takes the world matrix from GL's
// modelview, the second from the host's hook and the last two from the instance stack, all on the
// same record.
TEST_F(CgFXTest, TheSettersLoadTheModuleState) {
  KtOpenGLMaterial *r = Effect(
      "technique Main 1\n"
      "parameter W 1000 semantic World\nannotation UIWidget string none\n"
      "parameter WI 1000 semantic WorldInverse\nannotation UIWidget string none\n"
      "parameter WT 1000 semantic WorldTranspose\nannotation UIWidget string none\n"
      "parameter V 1000 semantic View\nannotation UIWidget string none\n"
      "parameter P 1000 semantic ProjectionInverse\nannotation UIWidget string none\n"
      "parameter MVP 1000 semantic WorldViewProjectionTranspose\nannotation UIWidget string none\n"
      "parameter MV 1000 semantic worldviewinversetranspose\nannotation UIWidget string none\n"
      "parameter E 1000 semantic CameraPosition\nannotation UIWidget string none\n"
      "parameter VP 1000 semantic ViewportPixelSize\nannotation UIWidget string none\n"
      "parameter F 1000 semantic ShadowMapFilterSize\nannotation UIWidget string none\n"
      "parameter B 1000 semantic ShadowMapDepthBias\nannotation UIWidget string none\n"
      "parameter G 1000 semantic ShadowMapGradientClamp\nannotation UIWidget string none\n");
  ASSERT_NE(r, nullptr);
  KtGLModule *g = kv_gl();
  // Outside a primitive draw the world matrix is modelview x inverse view:
  // a modelview of T x view gives T back (points are row vectors).
  const KtMatrix T = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
  KtMatrix modelview;
  ASSERT_EQ(KiMatrixMultiply(modelview, T, g->model_matrix), 0u);
  glMatrixMode(GL_MODELVIEW);
  // The test's modelview lives on a pushed level, so the engine finds its own matrix again
  // afterwards.
  glPushMatrix();
  glLoadMatrixd(modelview);
  const KtInt32 viewport[2] = {g->width, g->height};
  g->width = 640, g->height = 480;  // as a view set leaves it
  Pass(r, 0);
  g->width = viewport[0], g->height = viewport[1];
  glPopMatrix();
  const std::vector<double> world = Value("effect.W"), inverse = Value("effect.WI");
  ASSERT_EQ(world.size(), 16u);
  ASSERT_EQ(inverse.size(), 16u);
  // The inverse of T by hand: T doubles y and then moves by (3, 4, 5), so the inverse halves y and
  // moves by (-3, -4 x 0.5, -5) = (-3, -2, -5).
  const KtMatrix Ti = {1, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1, 0, -3, -2, -5, 1};
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(world[size_t(i)], T[i], 1e-9) << i;
    EXPECT_NEAR(inverse[size_t(i)], Ti[i], 1e-9) << i;
  }
  // World and WorldTranspose send the same sixteen numbers; the transposition lies in the choice
  // between the column and the row entry point. The view matrix goes out in single precision.
  EXPECT_EQ(fake_cg_count_calls("cgGLSetMatrixParameterdc effect.W "), 1u);
  EXPECT_EQ(fake_cg_count_calls("cgGLSetMatrixParameterdr effect.WT "), 1u);
  EXPECT_EQ(fake_cg_count_calls("cgGLSetMatrixParameterfc effect.V "), 1u);
  const std::vector<double> view = Value("effect.V");
  ASSERT_EQ(view.size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(float(view[size_t(i)]), g->model[i]);
  // These semantics are left to the runtime, which reads GL's current matrices. The first number
  // follows the matrix named and the second its form: 1 for the transpose, 2 for the inverse, 3
  // for both.
  EXPECT_EQ(fake_cg_count_calls("cgGLSetStateMatrixParameter effect.P 5 2"), 1u);
  EXPECT_EQ(fake_cg_count_calls("cgGLSetStateMatrixParameter effect.MVP 7 1"), 1u);
  EXPECT_EQ(fake_cg_count_calls("cgGLSetStateMatrixParameter effect.MV 4 3"), 1u);
  EXPECT_EQ(Value("effect.E"), (std::vector<double>{g->eye[0], g->eye[1], g->eye[2]}));
  EXPECT_EQ(Value("effect.VP"), (std::vector<double>{640, 480}));
  EXPECT_EQ(Value("effect.F"), std::vector<double>{double(g->shadow_filter_size)});
  EXPECT_EQ(Value("effect.B"), std::vector<double>{double(g->shadow_map_bias)});
  // The clamp is the tangent of 85 degrees, about 11.43. The tolerance leaves room for single
  // precision.
  EXPECT_NEAR(Value("effect.G").at(0), std::tan(85 * M_PI / 180), 1e-3);
  EXPECT_EQ(fake_cg_count_calls("cgSetPassState Main.0"), 1u);
  EXPECT_EQ(fake_cg_count_calls("cgResetPassState Main.0"), 1u);

  // The host's hook fills both matrices when no primitive is drawn.
  for (int i = 0; i < 16; ++i) Hooks::world[i] = i, Hooks::inverse[i] = 100 + i;
  // The second matrix is 100 to 115 and not the inverse of the first, so finding it unchanged
  // shows that the hook's inverse is passed on and not computed again.
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_CGFX_HOOK_3, reinterpret_cast<void *>(&Hooks::World)), 0u);
  Pass(r, 0);
  EXPECT_EQ(Value("effect.W"), std::vector<double>(Hooks::world, Hooks::world + 16));
  EXPECT_EQ(Value("effect.WI"), std::vector<double>(Hooks::inverse, Hooks::inverse + 16));

  // Drawing a primitive: the instance stack's matrix, whatever the hook;
  // depth 0 gives identities.
  g->pass_material = r;  // stands for the primitive being drawn
  // At depth 1 the matrix comes from entry 0 of the stack. The hook is still installed, so a
  // result equal to T shows that the stack takes precedence while a primitive is drawn.
  g->instance_depth = 1, g->concatenated_valid = 1;
  for (int i = 0; i < 16; ++i) g->concatenated[0][i] = T[i];
  // The driver's own functions are called here, since the module state is set by hand. The values
  // of T are exact in floating point, so World is compared exactly and only the inverse needs a
  // tolerance.
  EXPECT_EQ(kv_gl_cgfx_material_begin_pass(r, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(kv_gl_cgfx_material_end_pass(r, 0), 0u);
  EXPECT_EQ(Value("effect.W"), std::vector<double>(T, T + 16));
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(Value("effect.WI")[size_t(i)], Ti[i], 1e-9);
  g->instance_depth = 0, g->concatenated_valid = 0;
  EXPECT_EQ(kv_gl_cgfx_material_begin_pass(r, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(kv_gl_cgfx_material_end_pass(r, 0), 0u);
  // Put back before the record is destroyed, or the module would still point at it as the one
  // being drawn.
  g->pass_material = nullptr;
  const std::vector<double> one = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(Value("effect.W"), one);
  EXPECT_EQ(Value("effect.WI"), one);
  // The hook is set for the whole program and would otherwise supply world matrices to later
  // tests.
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_CGFX_HOOK_3, nullptr), 0u);
}

TEST_F(CgFXTest, TexturesComeFromTheHookAndFromAPngAtTheirSizes) {
  Hooks::image = NewImage(300, 200);
  ASSERT_NE(Hooks::image, nullptr);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_CGFX_HOOK_1, reinterpret_cast<void *>(&Hooks::Loader)), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_CGFX_HOOK_2, reinterpret_cast<void *>(&Hooks::Release)), 0u);
  // The file name is found under any of three annotations, ResourceName, file and filename, and
  // the type under ResourceType or TextureType. The type's letter case does not matter.
  KtOpenGLMaterial *r = Effect(
      "technique Main 2\n"
      "parameter flat 1137\nannotation ResourceName string hooked.png\nannotation ResourceType string 2d\n"
      "parameter rect 1137\nannotation file string hooked.png\nannotation TextureType string RECT\n"
      "parameter up 1137\nannotation filename string ../x.png\nannotation ResourceType string 2D\n"
      "parameter s1 1066 texture flat\n"
      "parameter s2 1068 texture rect\n"
      "parameter s3 1066 texture up\n");
  ASSERT_NE(r, nullptr);
  KtGLCgFXData *d = Data(r);
  ASSERT_EQ(d->texture_count, 3u);
  Pass(r, 0);
  EXPECT_EQ(Hooks::asked, (std::vector<std::string>{"hooked.png", "hooked.png"})) << "the \"../\" name is refused";
  // Each image the hook gave went back through the release hook, in the order of loading. The same
  // name used by two textures is loaded and released twice.
  EXPECT_EQ(Hooks::released, Hooks::asked);
  EXPECT_EQ(d->textures[0].loaded, 1u);
  EXPECT_EQ(d->textures[1].loaded, 1u);
  EXPECT_EQ(d->textures[2].loaded, 0u);
  auto size = [](GLenum target, GLuint name) {
    glBindTexture(target, name);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &h);
    glBindTexture(target, 0);
    return std::vector<GLint>{w, h};
  };
  // A 2D texture is brought up to powers of two, 300 to 512 and 200 to 256, while a rectangle
  // texture keeps the image's size.
  EXPECT_EQ(size(GL_TEXTURE_2D, d->textures[0].texture), (std::vector<GLint>{512, 256}));
  EXPECT_EQ(size(GL_TEXTURE_RECTANGLE_ARB, d->textures[1].texture), (std::vector<GLint>{300, 200}));
  EXPECT_EQ(Value("effect.s1"), std::vector<double>{double(d->textures[0].texture)});
  EXPECT_EQ(Value("effect.s2"), std::vector<double>{double(d->textures[1].texture)});
  // A sampler whose texture did not load is left alone; the other two get one state call each.
  EXPECT_EQ(fake_cg_count_calls("cgGLSetupSampler effect.s3"), 0u);
  EXPECT_EQ(fake_cg_count_calls("cgSetSamplerState"), 2u);

  // Pass 1 loads nothing and moves on to the second pass.
  Pass(r, 1);
  EXPECT_EQ(Hooks::asked.size(), 2u);
  EXPECT_EQ(fake_cg_count_calls("cgGLSetupSampler"), 2u);
  EXPECT_EQ(fake_cg_count_calls("cgSetPassState Main.1"), 1u);

  // Option kind 5 makes an entry again at the next pass 0; another parameter changes nothing.
  const GLuint first = d->textures[0].texture;
  KtData parameter = kv_cell_pointer(KI_TYPE_GENERIC_PTR, d->textures[0].parameter);
  EXPECT_EQ(KiOpenGLMaterialSet(r, 5, &parameter), 0u);
  // The address of a local is certainly no parameter of the effect. The call still succeeds, and
  // only the entry that matches is marked for loading.
  KtData other = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &parameter);
  EXPECT_EQ(KiOpenGLMaterialSet(r, 5, &other), 0u);
  EXPECT_EQ(d->textures[0].loaded, 0u);
  EXPECT_EQ(d->textures[1].loaded, 1u);
  Pass(r, 0);
  EXPECT_EQ(Hooks::asked.size(), 3u);
  // GL may hand the freed name straight out again, so the old name may still be a texture, but
  // only as the new one of this entry.
  EXPECT_FALSE(glIsTexture(first) && first != d->textures[0].texture) << "the old texture went";

  // With the material the effect and its textures go.
  const GLuint kept[2] = {d->textures[0].texture, d->textures[1].texture};
  Destroy(r);
  EXPECT_EQ(fake_cg_live_effects(), 0);
  EXPECT_EQ(fake_cg_count_calls("cgDestroyEffect effect"), 1u);
  for (GLuint t : kept) EXPECT_FALSE(glIsTexture(t)) << t;
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_CGFX_HOOK_1, nullptr), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_CGFX_HOOK_2, nullptr), 0u);
}

// Images GL would be handed too few bytes for: grey bytes are widened to
// RGB (read back texel for texel), one-float and oversized images make no
// texture.
TEST_F(CgFXTest, HookImagesOfOtherDepthsAreWidenedOrRefused) {
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_CGFX_HOOK_1, reinterpret_cast<void *>(&Hooks::Loader)), 0u);
  // The grey image loads after widening. The float image is refused for its depth and the 20000
  // pixel wide one for its size.
  struct Case {
    KtImage *(*make)();
    KtNat32 w, h, depth;
    bool loaded;
  } cases[] = {
      {KiKirtImageCreate, 6, 4, 8, true},
      {KiHDRIImageCreate, 6, 4, 32, false},
      {KiImageCreate, 20000, 1, 24, false},
  };
  for (const Case &c : cases) {
    Hooks::image = c.make();
    ASSERT_NE(Hooks::image, nullptr);
    Hooks::image->Width = c.w, Hooks::image->Height = c.h;
    // Size and depth have to be settled before the allocation, and the row length is read only
    // after it.
    ASSERT_EQ(KiImageSetDepth(Hooks::image, c.depth), 0u);
    ASSERT_EQ(KiImageAllocateData(Hooks::image), 0u);
    // Each byte is 10 * y + x. In the grey image that is the pixel itself, 35 at most, so no value
    // wraps in the only case that is read back.
    auto *bytes = static_cast<unsigned char *>(Hooks::image->Data);
    for (KtNat32 y = 0; y < c.h; ++y)
      for (KtNat32 x = 0; x < Hooks::image->RowOffset; ++x) bytes[size_t(y) * Hooks::image->RowOffset + x] = KtNat8(10 * y + x);
    KtOpenGLMaterial *r = Effect(
        "technique Main 1\n"
        "parameter t 1137\nannotation ResourceName string any\nannotation ResourceType string Rect\n"
        "parameter s 1068 texture t\n");
    ASSERT_NE(r, nullptr);
    Pass(r, 0);
    const KtGLCgFXTexture &t = Data(r)->textures[0];
    EXPECT_EQ(t.loaded, c.loaded ? 1u : 0u) << c.w << " x " << c.h << " x " << c.depth;
    if (c.loaded) {
      std::vector<unsigned char> texels(size_t(c.w) * c.h * 3);
      glBindTexture(GL_TEXTURE_RECTANGLE_ARB, t.texture);
      // A row of six RGB texels is 18 bytes. GL's default alignment of 4 would pad it to 20 and
      // write past the end of the 72-byte buffer.
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glGetTexImage(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
      glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
      // Each grey byte must appear in all three channels, with the rows in the order the hook's
      // image had them.
      for (KtNat32 y = 0; y < c.h; ++y)
        for (KtNat32 x = 0; x < c.w; ++x)
          for (int k = 0; k < 3; ++k) EXPECT_EQ(texels[(size_t(y) * c.w + x) * 3 + size_t(k)], 10 * y + x);
    }
    Destroy(r);
    KiImageDestroy(Hooks::image);
    // Nulled because TearDown destroys whatever image is still set here.
    Hooks::image = nullptr;
  }
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_CGFX_HOOK_1, nullptr), 0u);
}

// Six faces from the hook make a cube of their size; the turns the faces
// need are made on copies, so the hook's images stay as it gave them.
TEST_F(CgFXTest, AHookCubeLeavesTheHooksFacesAsTheyWere) {
  std::vector<std::vector<unsigned char>> before;
  for (KtImage *&f : Hooks::faces) {
    f = NewImage(8, 8);
    ASSERT_NE(f, nullptr);
    auto *p = static_cast<unsigned char *>(f->Data);
    // The number of faces done so far is added in, so no two faces are alike and one written over
    // another would show. Byte 40 of face 2 is 280 + 2 = 282, which is stored as 26.
    for (KtNat32 i = 0; i < f->RowOffset * 8; ++i) p[i] = KtNat8(i * 7 + before.size());
    before.emplace_back(p, p + f->RowOffset * 8);
  }
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_CGFX_HOOK_1, reinterpret_cast<void *>(&Hooks::CubeLoader)), 0u);
  // The hook gives six faces to both textures, so only the declared type decides: the cube takes
  // them and the 2D texture does not.
  KtOpenGLMaterial *r = Effect(
      "technique Main 1\n"
      "parameter t 1137\nannotation ResourceName string sky\nannotation ResourceType string Cube\n"
      "parameter flat 1137\nannotation ResourceName string sky\nannotation ResourceType string 2D\n"
      "parameter s 1069 texture t\nparameter s2 1066 texture flat\n");
  ASSERT_NE(r, nullptr);
  Pass(r, 0);
  const KtGLCgFXData *d = Data(r);
  EXPECT_EQ(d->textures[0].loaded, 1u);
  EXPECT_EQ(d->textures[1].loaded, 0u) << "six faces are no 2-D image";
  glBindTexture(GL_TEXTURE_CUBE_MAP, d->textures[0].texture);
  GLint w = 0;
  // The last of the six faces is asked for its size.
  glGetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 0, GL_TEXTURE_WIDTH, &w);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  EXPECT_EQ(w, 8);
  for (int i = 0; i < 6; ++i) {
    const auto *p = static_cast<const unsigned char *>(Hooks::faces[i]->Data);
    EXPECT_EQ(std::vector<unsigned char>(p, p + Hooks::faces[i]->RowOffset * 8), before[size_t(i)]) << i;
    // No release hook is set and TearDown knows only the single image, so the test frees the faces
    // itself.
    KiImageDestroy(Hooks::faces[i]);
    Hooks::faces[i] = nullptr;
  }
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_CGFX_HOOK_1, nullptr), 0u);
}

// The PNG files are written with libpng and read by the driver's own loader, with no hook set.
TEST_F(CgFXTest, AnnotationFilesAreReadBesideTheEffectAndALatLongCubeIsRefusedWhereAStripIsMade) {
  WritePng(folder_ / "wood.png", 300, 200);
  WritePng(folder_ / "sky.png", 64, 32);    // latitude-longitude proportions
  WritePng(folder_ / "strip.png", 16, 96);  // a vertical strip of 16-pixel faces
  Write("e.fx",
        "technique Main 1\n"
        "parameter wood 1137\nannotation ResourceName string wood.png\nannotation ResourceType string 2D\n"
        "parameter sky 1137\nannotation ResourceName string sky.png\nannotation ResourceType string Cube\n"
        "parameter strip 1137\nannotation ResourceName string strip.png\nannotation ResourceType string cube\n"
        "parameter s1 1066 texture wood\n"
        "parameter s2 1069 texture sky\n"
        "parameter s3 1069 texture strip\n");
  // The texture path no longer holds the folder: the annotations resolve beside the effect.
  KtOpenGLMaterial *r = Record(Material(nullptr, "e.fx"));
  ASSERT_NE(r, nullptr);
  KtData none = kv_cell_string(nullptr);
  // Cleared after the conversion, which needed the path to find the effect, and before pass 0,
  // which is when the textures are read.
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &none), 0u);
  KtGLCgFXData *d = Data(r);
  Pass(r, 0);
  ASSERT_EQ(d->textures[0].loaded, 1u);
  glBindTexture(GL_TEXTURE_2D, d->textures[0].texture);
  GLint w = 0, h = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 256);
  EXPECT_EQ(d->textures[1].loaded, 0u);
  // The refused cube leaves no texture name behind, and its sampler is not set up.
  EXPECT_EQ(d->textures[1].texture, 0u);
  EXPECT_EQ(fake_cg_count_calls("cgGLSetupSampler effect.s2"), 0u);
  EXPECT_EQ(fake_cg_count_calls("cgGLSetupSampler effect.s1"), 1u);
  ASSERT_EQ(d->textures[2].loaded, 1u) << "a strip makes its cube";
  glBindTexture(GL_TEXTURE_CUBE_MAP, d->textures[2].texture);
  // The six face targets are consecutive values in GL. The strip of 16 x 96 is cut into 96 / 16 =
  // 6 square faces.
  for (GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++face) {
    glGetTexLevelParameteriv(face, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(face, 0, GL_TEXTURE_HEIGHT, &h);
    EXPECT_EQ(w, 16) << face;
    EXPECT_EQ(h, 16) << face;
  }
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  EXPECT_EQ(Value("effect.s3"), std::vector<double>{double(d->textures[2].texture)});
}

TEST_F(CgFXTest, LightsBindOncePerLightAndNameWith1460ForConflicts) {
  KtShader a = Light(), b = Light();
  // The cases run on one shared set of bindings. While a holds N, b may not take it and a may not
  // take M, but binding a to N again is no conflict. Once a null name has freed a, b gets N and a
  // gets M, the state the lookups below expect.
  struct Case {
    KtShader light;
    const char *name;
    KtStatus status;
    const char *text;
  } cases[] = {
      {a, "N", 0, nullptr},
      {b, "N", kBadLight, "The object name has already been bound to another light"},
      {a, "N", 0, nullptr},
      {a, "M", kBadLight, "A binding already exists for this light"},
      {nullptr, "N", kBadLight, nullptr},
      {a, nullptr, 0, nullptr},  // removes a's binding
      {b, "N", 0, nullptr},
      {a, "M", 0, nullptr},
  };
  for (const Case &c : cases) {
    // Cleared so that each case sees only its own diagnostics.
    recorder_->Seen().clear();
    EXPECT_EQ(KiOpenGLBindCgFXLight(c.light, c.name), c.status) << (c.name ? c.name : "null");
    const auto seen = recorder_->With(KV_GL_DIAG_CGFX_LIGHT);
    // The null light is refused by its status alone; only the two conflicts are reported as well.
    ASSERT_EQ(seen.size(), c.text ? 1u : 0u);
    if (!c.text) continue;
    EXPECT_EQ(seen[0].status, kBadLight);
    EXPECT_EQ(seen[0].module, 111u);
    ASSERT_EQ(seen[0].cells.size(), 3u);
    EXPECT_EQ(seen[0].cells[0].value.ptr, c.light);
    EXPECT_EQ(seen[0].Text(1), c.name);
    EXPECT_EQ(seen[0].Text(2), c.text);
  }
  EXPECT_EQ(find_light_from_object_name("N"), b);
  EXPECT_EQ(find_light_from_object_name("M"), a);
  // Names are compared with their letter case.
  EXPECT_EQ(find_light_from_object_name("m"), nullptr);
  EXPECT_EQ(kv_gl_cgfx_unbind_light(nullptr), kBadLight);
  // A light whose GL form is deleted loses its binding.
  ASSERT_NE(kv_gl_get_cached_light(b), nullptr);
  // Invalidation can only delete a GL form that exists, which the line above makes sure of. The
  // binding of a, which is not touched, has to survive.
  EXPECT_EQ(KiOpenGLShaderInvalidate(b, 0x2), 0u);
  EXPECT_EQ(find_light_from_object_name("N"), nullptr);
  EXPECT_EQ(find_light_from_object_name("M"), a);
}

TEST_F(CgFXTest, ShadowSettersFallBackWithoutAValidMap) {
  KtShader light = Light();
  ASSERT_EQ(KiOpenGLBindCgFXLight(light, "Key"), 0u);
  // Three ways to have no shadow map: Key is bound to a light that has none, Nobody is bound to no
  // light, and the last parameter names no object at all.
  KtOpenGLMaterial *r = Effect(
      "technique Main 1\n"
      "parameter map 1066 semantic ShadowMap\nannotation UIWidget string none\nannotation Object string Key\n"
      "parameter proj 1000 semantic ShadowMapProjection\nannotation UIWidget string none\n"
      "annotation Object string Nobody\n"
      "parameter res 1000 semantic ShadowMapResolution\nannotation UIWidget string none\n");
  ASSERT_NE(r, nullptr);
  Pass(r, 0);
  // Without a map the sampler gets texture 0, yet its state is still set. The projection falls
  // back to the identity and the resolution to 1, so a shader reads defined values.
  EXPECT_EQ(Value("effect.map"), std::vector<double>{0});
  EXPECT_EQ(fake_cg_count_calls("cgSetSamplerState effect.map"), 1u);
  EXPECT_EQ(Value("effect.proj"), (std::vector<double>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  // The identity looks the same either way round, so only the name of the call shows that this
  // matrix goes out by rows.
  EXPECT_EQ(fake_cg_count_calls("cgGLSetMatrixParameterdr effect.proj"), 1u);
  EXPECT_EQ(Value("effect.res"), std::vector<double>{1});
}

}  // namespace cgfx_tests
