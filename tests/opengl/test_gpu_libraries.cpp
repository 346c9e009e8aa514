// The GPU library shaders ("realtime libs"): every prototype against the
// table of its registration (flags, capability, code-info words, uniform
// slots); every GLSL text held to glslangValidator; and the functions run
// on llvmpipe over a grid into a float target, with the look-up textures
// of a loaded instance uploaded here: "KVD noise" against the same
// formula evaluated on the CPU from its table (0.51 at lattice points),
// "KVD snoise" at texel centres against the bytes it sampled, HLS
// saturation, the fake Fresnel's ends and PCF of an all-lit and an
// all-shadowed map. The replication hash is libc's erand48 from seed 5,
// and a load leaves the shared generator where the seeded draws would.
#include <GL/gl.h>
#include <GL/glext.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ki/collection.h"
#include "ki/constraint.h"
#include "ki/handles.h"
#include "ki/parameter.h"
#include "ki/image.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "system/kit/cells.h"
#include "ki/random.h"
#include "ki/shader.h"
#include "ki/shader_light.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_texture.h"
#include "opengl/glsl_harness.h"

namespace gl_libraries {

using velum_test::GLSLProgramTest;

// A library's text with the declarations a program writes for it: the
// generator declares every typed library uniform, so the texts do not.
std::string LibraryText(const std::string &file) {
  std::ifstream in(std::string(VELUM_OPENGL_RTLIBS) + "/" + file + ".glsl");
  std::stringstream s;
  // These two lines go ahead of the file's own text because GLSL needs a declaration before its
  // first use. The result is a fragment without a main; Evaluate and the glslang test wrap it.
  if (file == "kvd_shadow") s << "uniform float   lib_0kvdZBias;\nuniform float   lib_0kvdGradClamp;\n";
  s << in.rdbuf();
  return s.str();
}

// What a program gives the libraries that read its globals.
const char *const kPrelude = "vec3 N;\nvec3 EyeVec;\n";
// Evaluate's bodies take their position from gl_FragCoord, so from this stage they need only
// geometry that covers the target.
const char *const kVertex = "void main() { gl_Position = ftransform(); gl_TexCoord[0] = gl_MultiTexCoord0; }\n";

// One row drives three tests: `name` is looked up in the registry, `file` is the stem LibraryText
// opens, and the two numbers are what registration must report.
struct Library {
  const char *name, *file;
  KtNat32 uniforms;  // slots
  KtNat32 word7;     // private word 7 after the uniforms entry
};
constexpr Library kLibraries[] = {
    {"KVD noise", "kvd_noise", 2, 0},           {"KVD inoise", "kvd_inoise", 3, 0},
    {"KVD snoise", "kvd_snoise", 3, 0},         {"KVD turbulence", "kvd_turbulence", 0, 0},
    {"KVD perlin noise", "kvd_perlin_noise", 2, 0}, {"KVD simple noise2", "kvd_simple_noise2", 2, 0},
    {"KVD wood", "kvd_wood", 0, 0x24},          {"KVD wood floor", "kvd_wood_floor", 0, 0},
    {"KVD replication", "kvd_replication", 2, 0}, {"KVD displacement", "kvd_displacement", 0, 0},
    {"KVD shadow", "kvd_shadow", 2, 0},         {"KVD drop off", "kvd_drop_off", 0, 0x800002},
    {"KVD saturation", "kvd_saturation", 0, 0},
};

// Holds what a test creates, so that a fatal assertion, which returns from the test body at once,
// still leaves the shaders and textures to be released. Anything not put in these two lists must
// be destroyed by the test itself.
class GLLibraryTest : public GLSLProgramTest {
 protected:
  // GL names can only be deleted with a context current, so the textures go before the base class
  // takes anything down.
  void TearDown() override {
    for (KtShader s : shaders_) KiShaderDestroy(s);
    for (GLuint t : textures_) glDeleteTextures(1, &t);
    GLSLProgramTest::TearDown();
  }
  // A function that returns a value cannot use a fatal gtest assertion, so a failed creation is
  // recorded here and null is handed back; callers assert on it before use. Null is kept out of
  // the list that TearDown destroys.
  KtShader Load(const char *name) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_REALTIME_LIBS, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) shaders_.push_back(s);
    return s;
  }
  // Fits classes whose data is a KtShaderData itself. A light's data is a KtGenericLight, which
  // reaches this structure through its shader_data, so the occlusion light test does not come
  // through here.
  static KtShaderData &Data(KtShader s) { return *static_cast<KtShaderData *>(KiShaderGetData(s)); }
  // There is no bounds or kind check: the slot must be below uniform_count and hold a texture, not
  // plain parameter values. The pointer is the shader's own descriptor, so it lives no longer than
  // the shader.
  static const KtTextureInfo *Descriptor(KtShader s, KtNat32 slot) {
    return static_cast<const KtTextureInfo *>(Data(s).uniforms[slot].value.ptr);
  }
  // The descriptor as a GL texture on the unit, as the program layer's maker would make it.
  void Upload(const KtTextureInfo *t, int unit) {
    // A fatal failure here leaves Upload only; the calling test carries on.
    ASSERT_NE(t, nullptr);
    const GLenum target = t->texture_type == 0 ? GL_TEXTURE_1D : t->texture_type == 2 ? GL_TEXTURE_3D : GL_TEXTURE_2D;
    const GLenum format = t->pixel_layout == 0 ? GL_RGB : t->pixel_layout == 1 ? GL_RGBA : GL_ALPHA;
    // Float tables need a float internal format: a fixed-point one would clamp to 0..1 and lose
    // negative gradient components such as the -0.59391 that starts the noise table.
    const GLint internal = t->channel_type == 1 ? (t->pixel_layout == 0 ? GL_RGB32F_ARB : GL_RGBA32F_ARB) : GLint(format);
    const GLenum type = t->channel_type == 1 ? GL_FLOAT : GL_UNSIGNED_BYTE;
    GLuint name = 0;
    glGenTextures(1, &name);
    textures_.push_back(name);
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(target, name);
    // The descriptors' rows are read as tightly packed. At GL's default alignment of 4, a row of
    // three RGB byte texels, 9 bytes long, would be read as 12 and each later row would start too
    // far on.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (target == GL_TEXTURE_1D) glTexImage1D(target, 0, internal, GLsizei(t->width), 0, format, type, t->data);
    else if (target == GL_TEXTURE_2D) glTexImage2D(target, 0, internal, GLsizei(t->width), GLsizei(t->height), 0, format, type, t->data);
    else glTexImage3D(target, 0, internal, GLsizei(t->width), GLsizei(t->height), GLsizei(t->depth), 0, format, type, t->data);
    // Only level 0 is uploaded, so the filter has to be one without mipmaps; GL's default
    // minification filter would leave the texture incomplete. One filter serves both directions
    // and wrap_s serves all axes.
    const GLint filter = t->min_filter ? GL_LINEAR : GL_NEAREST, wrap = t->wrap_s ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
    for (GLenum w : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R}) glTexParameteri(target, w, wrap);
    // Unit 0 is made active again because the shadow map test binds its texture without choosing a
    // unit.
    glActiveTexture(GL_TEXTURE0);
  }
  // Runs `body` (GLSL setting vec4 r from vec2 cell, the pixel's integer
  // position) over a w x h grid with the libraries' texts and the samplers
  // bound to units 0, 1, ...; RGBA per pixel, rows bottom up.
  std::vector<float> Evaluate(const std::vector<std::string> &files, const std::string &uniforms, const std::string &body,
                              const std::vector<std::string> &samplers, int w, int h) {
    // Order matters in the assembled text: the globals come first since the libraries read them,
    // then the libraries, then the test's own uniforms, which the body can see but the libraries
    // cannot.
    std::string fragment = kPrelude;
    for (const std::string &f : files) fragment += LibraryText(f) + "\n";
    // gl_FragCoord lies at pixel centres, so pixel (3, 2) reads (3.5, 2.5) and the floor gives the
    // integers (3, 2). Components of r that a body leaves alone come out as 0.
    fragment += uniforms + "\nvoid main() {\n  vec2 cell = floor(gl_FragCoord.xy);\n  vec4 r = vec4(0.0);\n" + body +
                "\n  gl_FragColor = r;\n}\n";
    KtGLSLProgram *p = KiOpenGLGLSLProgramCreate(kVertex, fragment.c_str());
    EXPECT_NE(p, nullptr) << fragment;
    // An empty result fails the size assertion each caller makes before it indexes the pixels.
    if (!p) return {};
    KiOpenGLGLSLProgramBind(p);
    for (size_t i = 0; i < samplers.size(); ++i) {
      // Sampler i reads unit i, so the order of the names must match the units the textures were
      // uploaded to.
      const KtInt32 unit = KtInt32(i);
      KiOpenGLGLSLProgramUniform1iv(p, samplers[i].c_str(), &unit);
    }
    // Run is not told which program to use; it draws with the one bound above, so the unbinding
    // has to wait until the pixels are back.
    std::vector<float> out = Run(w, h);
    KiOpenGLGLSLProgramBind(nullptr);
    KiOpenGLGLSLProgramDestroy(p);
    return out;
  }
  std::vector<KtShader> shaders_;
  std::vector<GLuint> textures_;
};

TEST_F(GLLibraryTest, EachLibraryIsRegisteredAsItsTableSays) {
  for (const Library &l : kLibraries) {
    KtShader s = Load(l.name);
    ASSERT_NE(s, nullptr) << l.name;
    KtNat32 class_id = 0, count = 0;
    const char *name = nullptr;
    ASSERT_EQ(KiShaderEnquire(s, &class_id, &name, &count, nullptr), 0u);
    EXPECT_EQ(class_id, KtNat32(KI_SHADER_CLASS_REALTIME_LIBS));
    EXPECT_STREQ(name, l.name);
    EXPECT_EQ(count, 0u) << l.name << ": no parameters";
    EXPECT_EQ(Data(s).uniform_count, l.uniforms) << l.name;
    ASSERT_EQ(KiShaderReset(s), 0u);
    // The libraries differ in word 7 alone; the other nine words are common to all of them.
    const KtNat32 flags[10] = {0, 0, 4, 19, 0, 0, 0, l.word7, 0, 0};
    for (KtNat32 i = 0; i < 10; ++i) {
      // Starts at a value no table row expects, so a call that reports success without writing the
      // word is caught too.
      KtNat32 word = ~0u;
      ASSERT_EQ(KiShaderGetFlags(s, i, &word), 0u);
      EXPECT_EQ(word, flags[i]) << l.name << " word " << i;
    }
    KtBoolean library = 0;
    EXPECT_EQ(KiShaderHasCapability(s, 17, &library), 0u);
    EXPECT_TRUE(library) << l.name;
    // Each library has to carry code for both languages, with its extra data present, no further
    // libraries named, and no flag but the hex one.
    for (KtNat32 kind : {KI_SHADER_CODE_CG_SHADER, KI_SHADER_CODE_OPENGL2_SHADER}) {
      KtData cell{};
      ASSERT_EQ(KiShaderPrototypeGetEntryCode(KvShaderPrototypeFromShader(s), KI_SHADER_ENTRY_TYPE_SPECIFIC, kind, &cell), 0u);
      const auto *info = static_cast<const KtShaderCodeInfo *>(cell.value.ptr);
      ASSERT_NE(info, nullptr) << l.name;
      EXPECT_NE(info->extra, nullptr) << l.name;
      EXPECT_EQ(info->libraries, nullptr) << l.name;
      EXPECT_EQ(info->flags, KtNat32(KI_SHADER_CODE_INFO_HEX)) << l.name;
    }
  }
}

TEST_F(GLLibraryTest, EveryTextPassesGlslangAndMesa) {
  for (const Library &l : kLibraries) {
    // The turbulence and wood texts call whichever kvd_noise3 the program holds.
    std::string text = kPrelude;
    const std::string own = LibraryText(l.file);
    ASSERT_FALSE(own.empty()) << l.file;
    // A text that defines kvd_noise3 itself must not get a second body, which GLSL rejects as a
    // redefinition. The search includes the line break and opening brace, so a mere prototype
    // ending in a semicolon does not count as a definition. It is an exact match: reformatting
    // that line in a library file changes the outcome.
    if (own.find("float kvd_noise3(vec3 p)\n{") == std::string::npos) text += LibraryText("kvd_noise");
    // The main calls nothing from the library, so this test holds the texts to compiling; their
    // values are checked by the tests below.
    text += own + "\nvoid main() { gl_FragColor = vec4(1.0); }\n";
#ifdef VELUM_GLSLANG
    // glslangValidator picks the shader stage from the file's extension, so it has to be .frag.
    const std::string path = testing::TempDir() + "rtlib_" + l.file + ".frag";
    // The temporary stream closes at the end of this statement, which puts the whole text on disk
    // before the validator opens it.
    std::ofstream(path) << text;
    // With -d a text without a #version line is taken as desktop GLSL instead of ES. The
    // redirection brings error output into the pipe, so a failure shows it.
    const std::string command = std::string(VELUM_GLSLANG) + " -d " + path + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string log;
    char buffer[1024];
    // The output is drained to its end before pclose, so the validator cannot stall on a full pipe
    // or be cut off while writing, and the status is its own.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) log.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << l.file << "\n" << log;
    std::remove(path.c_str());
#else
    // A missing validator is a failure and not a skip, so the test cannot pass on the driver's
    // compiler alone.
    GTEST_FAIL() << "glslangValidator was not found at configure time";
#endif
    KtGLSLProgram *p = KiOpenGLGLSLProgramCreate(kVertex, text.c_str());
    EXPECT_NE(p, nullptr) << l.file;
    if (p) KiOpenGLGLSLProgramDestroy(p);
  }
}

// The "KVD noise" formula on the CPU from the table the GLSL texture holds.
double CpuNoise3(const KtFloat (*t)[4], double x, double y, double z) {
  // Gradient noise: the eight corners of the cell around the point each pick a table row through
  // the chained permutation, the row's gradient is dotted with the offset from that corner, and
  // the eight results are blended along x, then y, then z.
  const double p[3] = {x, y, z};
  double c[3], r0[3], r1[3], s[3];
  int b0[3], b1[3];
  for (int i = 0; i < 3; ++i) {
    c[i] = std::floor(p[i]);
    // Flooring keeps negative cells in 0..255. For p = -4.63: c = -5, b0 = 251, b1 = 252, r0 =
    // 0.37, r1 = -0.63 and s = 0.37 * 0.37 * 2.26 = 0.309. b1 may reach 256 and is not wrapped;
    // with permutation values up to 255 no index goes beyond 255 + 256 = 511, well inside the 1024
    // rows.
    b0[i] = int(c[i] - 256 * std::floor(c[i] / 256)), b1[i] = b0[i] + 1;
    r0[i] = p[i] - c[i], r1[i] = r0[i] - 1, s[i] = r0[i] * r0[i] * (3 - 2 * r0[i]);
  }
  // The permutation is stored divided by 255, so the product may land a hair below the integer, as
  // 236.99999 for 237; adding a half before the floor recovers it.
  const auto w = [&](int k) { return int(std::floor(t[k][3] * 255.0 + 0.5)); };
  const auto q = [&](int k, double a, double b, double e) { return t[k][0] * a + t[k][1] * b + t[k][2] * e; };
  const auto lerp = [](double f, double a, double b) { return a + f * (b - a); };
  // Hashed one axis at a time: x gives i and j, adding y gives the four column values, and z is
  // added in the loop as the final row index.
  const int i = w(b0[0]), j = w(b1[0]);
  const int b00 = w(i + b0[1]), b10 = w(j + b0[1]), b01 = w(i + b1[1]), b11 = w(j + b1[1]);
  double v[2];
  for (int k = 0; k < 2; ++k) {
    const int bz = k ? b1[2] : b0[2];
    const double rz = k ? r1[2] : r0[2];
    const double a = lerp(s[0], q(b00 + bz, r0[0], r0[1], rz), q(b10 + bz, r1[0], r0[1], rz));
    const double b = lerp(s[0], q(b01 + bz, r0[0], r1[1], rz), q(b11 + bz, r1[0], r1[1], rz));
    v[k] = lerp(s[1], a, b);
  }
  // At a lattice point all of r0 and s are 0, so only the corner at the point itself counts, and
  // its dot product with a zero offset is 0. That leaves 0.60 * 0.85 = 0.51, the value the next
  // test expects there.
  return (lerp(s[2], v[0], v[1]) + 0.60) * 0.85;
}

TEST_F(GLLibraryTest, NoiseMatchesItsFormulaAndIs051AtLatticePoints) {
  KtShader s = Load("KVD noise");
  ASSERT_NE(s, nullptr);
  const KtTextureInfo *lut = Descriptor(s, 1);
  ASSERT_NE(lut, nullptr);
  EXPECT_EQ(lut->width, 1024u);
  EXPECT_EQ(lut->texture_type, 0u);
  // Slot 0 is checked for its size and type only; the functions below run with slot 1 as their
  // single texture.
  EXPECT_EQ(Descriptor(s, 0)->width, 514u);
  EXPECT_EQ(Descriptor(s, 0)->texture_type, 4u);
  const auto *table = static_cast<const KtFloat(*)[4]>(lut->data);
  // the published first entries, permutation scaled into w
  EXPECT_FLOAT_EQ(table[0][0], -0.59391f);
  EXPECT_FLOAT_EQ(table[3][3] * 255, 237.0f);
  Upload(lut, 0);
  constexpr int kW = 32, kH = 16;
  // The grid takes x from -5 to 6.47 and y from -4 to 5.15, so cells on both sides of zero are
  // covered. The second component uses whole-number coordinates, which are lattice points.
  const std::vector<float> out =
      Evaluate({"kvd_noise"}, "",
               "  vec3 p = vec3(cell.x * 0.37 - 5.0, cell.y * 0.61 - 4.0, cell.x * 0.13 + cell.y * 0.07);\n"
               "  r = vec4(kvd_noise3(p), kvd_noise3(vec3(cell - 8.0, cell.x - 3.0)), kvd_noise2(p.xy), kvd_noise1(p.z));",
               {"lib_0kvd_noise3_LUT"}, kW, kH);
  ASSERT_EQ(out.size(), size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float *r = &out[(size_t(y) * kW + x) * 4];
      // Worked out in single precision like the shader's own coordinates; double constants would
      // move the point slightly and add an error that is not the noise's.
      const double px = x * 0.37f - 5.0f, py = y * 0.61f - 4.0f, pz = x * 0.13f + y * 0.07f;
      EXPECT_NEAR(r[0], CpuNoise3(table, px, py, pz), 1e-5) << x << "," << y;
      EXPECT_NEAR(r[1], 0.51, 1e-6) << "lattice point " << x << "," << y;
      // The two- and one-dimensional functions are held to being the three-dimensional one with
      // the remaining coordinates at 0.
      EXPECT_NEAR(r[2], CpuNoise3(table, px, py, 0), 1e-5);
      EXPECT_NEAR(r[3], CpuNoise3(table, pz, 0, 0), 1e-5);
      for (int c = 0; c < 4; ++c) EXPECT_TRUE(r[c] >= 0 && r[c] <= 1) << r[c];
    }
}

TEST_F(GLLibraryTest, PreSampledNoiseReadsBackItsSamplesAtTexelCentres) {
  KtShader s = Load("KVD snoise");
  ASSERT_NE(s, nullptr);
  // Slots 0, 1 and 2 are the 1D, 2D and 3D fields, and go to the units of the same number to match
  // the sampler list below.
  for (KtNat32 slot = 0; slot < 3; ++slot) Upload(Descriptor(s, slot), int(slot));
  const auto *one = static_cast<const KtNat8 *>(Descriptor(s, 0)->data);
  const auto *two = static_cast<const KtNat8 *>(Descriptor(s, 1)->data);
  const auto *three = static_cast<const KtNat8 *>(Descriptor(s, 2)->data);
  constexpr int kW = 128, kH = 8;
  // Texel centre (i + 0.5) / 128 is the point (i + 0.5) / 4.
  const std::vector<float> out = Evaluate(
      {"kvd_snoise"}, "",
      "  vec3 p = (vec3(cell.x, cell.y * 13.0, cell.y * 7.0 + 3.0) + 0.5) / 4.0;\n"
      "  r = vec4(kvd_noise1(p.x), kvd_noise2(p.xy), kvd_noise3(p), kvd_noise3(p * 3.0));",
      {"lib_0kvd_simple_noise_1DLUT", "lib_0kvd_simple_noise_2DLUT", "lib_0kvd_simple_noise_3DLUT"}, kW, kH);
  ASSERT_EQ(out.size(), size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float *r = &out[(size_t(y) * kW + x) * 4];
      // The texel row and layer the shader's y and z land on; at a centre, linear filtering gives
      // that one texel full weight. For x = 5, y = 2: j = 26, k = 17, and the 3D index is (17 *
      // 128 + 26) * 128 + 5 = 281861. The largest are j = 91 and k = 52, still inside 128.
      const int j = y * 13, k = y * 7 + 3;
      EXPECT_NEAR(r[0], one[x] / 255.0, 1e-5) << x;
      EXPECT_NEAR(r[1], two[j * 128 + x] / 255.0, 1e-5) << x << "," << y;
      EXPECT_NEAR(r[2], three[(k * 128 + j) * 128 + x] / 255.0, 1e-5) << x << "," << y;
      // Three times the point runs past the field's 128 texels (x = 100 gives texel position
      // 301.5), so here only the range is held.
      EXPECT_TRUE(r[3] >= 0 && r[3] <= 1);
    }
}

TEST_F(GLLibraryTest, SaturationAndTheFakeFresnelKeepTheirClosedForms) {
  // Sixteen columns make cell.x / 15 run from exactly 0 to exactly 1, so both ends of the curve
  // parameter are tried.
  constexpr int kW = 16, kH = 4;
  const std::vector<float> out = Evaluate(
      {"kvd_saturation", "kvd_drop_off"}, "",
      "  vec3 colour = vec3(0.9, 0.3 + 0.02 * cell.x, 0.1 + 0.01 * cell.y);\n"
      "  vec3 grey = kvd_colour_saturate(colour, -1.0);\n"
      "  vec3 same = kvd_colour_saturate(colour, 0.0);\n"
      "  vec3 hls = kvd_colour_RGB_to_HLS(colour);\n"
      "  vec3 flat = kvd_colour_HLS_to_RGB(vec3(hls.x, hls.y, 0.0));\n"
      "  float param = cell.x / 15.0;\n"
      "  r = vec4(max(abs(grey.r - grey.g), abs(grey.g - grey.b)) + max(abs(flat.r - hls.y), abs(flat.b - hls.y)),\n"
      "           length(same - colour), kvd_rt_si_fake_fresnel(0.0, param), kvd_rt_si_fake_fresnel(1.0, param));",
      {}, kW, kH);
  ASSERT_EQ(out.size(), size_t(kW) * kH * 4);
  for (size_t i = 0; i < out.size(); i += 4) {
    // This component adds absolute differences, which cannot cancel: it is near 0 only if full
    // desaturation gives equal channels and an HLS colour of saturation 0 comes back as its
    // lightness.
    EXPECT_NEAR(out[i], 0, 1e-6) << "saturation 0 is grey " << i / 4;
    EXPECT_NEAR(out[i + 1], 0, 1e-5) << "no change keeps the colour " << i / 4;
    EXPECT_NEAR(out[i + 2], 0, 1e-6) << "0 at normal incidence " << i / 4;
    // the knee's quadratic sums terms of about 1e4 at the steepest curve: single precision
    EXPECT_NEAR(out[i + 3], 1, 1e-3) << "1 at grazing " << i / 4;
  }
}

TEST_F(GLLibraryTest, PercentageCloserFilteringOfLitAndShadowedMaps) {
  // The stored depth doubles as the expected answer. The comparison gives 1 where the reference is
  // at most the texel: a map of 1.0 passes every reference in 0..1, and a map of 0.0 fails every
  // one above 0.
  for (const float depth : {1.0f, 0.0f}) {
    std::vector<float> texels(64 * 64, depth);
    GLuint map = 0;
    glGenTextures(1, &map);
    textures_.push_back(map);
    glBindTexture(GL_TEXTURE_2D, map);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, 64, 64, 0, GL_DEPTH_COMPONENT, GL_FLOAT, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // A sampler2DShadow lookup is undefined unless the texture has its comparison switched on.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_ARB, GL_COMPARE_R_TO_TEXTURE_ARB);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC_ARB, GL_LEQUAL);
    constexpr int kW = 16, kH = 16;
    const std::vector<float> out = Evaluate(
        {"kvd_shadow"}, "uniform sampler2DShadow map;",
        "  vec4 at = vec4(cell / 16.0 - 0.5, 0.0, 1.0);\n"
        "  r = vec4(kvd_shadow_choice(3.0, 1.0 / 64.0, 2.0, at, map, 1.0), kvd_shadow_choice(1.0, 1.0 / 64.0, 2.0, at, map, 1.0),\n"
        "           kvd_hard_shadow(at, map), 1.0);",
        {"map"}, kW, kH);
    ASSERT_EQ(out.size(), size_t(kW) * kH * 4);
    // Exact equality is fair because every sample in the filter agrees, so the average is a plain
    // 0 or 1. The fourth component is a constant and is left out.
    for (size_t i = 0; i < out.size(); i += 4)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out[i + c], depth) << "depth " << depth << " pixel " << i / 4 << " lookup " << c;
    glBindTexture(GL_TEXTURE_2D, 0);
  }
}

TEST_F(GLLibraryTest, TheSeededTablesAreLibcsDrandSequences) {
  KtShader keep = Load("KVD replication");  // holds the shared tables through the loop below
  ASSERT_NE(keep, nullptr);
  const auto *hash = static_cast<const KtFloat(*)[3]>(Descriptor(keep, 1)->data);
  // The state srand48(5) sets up: 0x330E in the lowest 16 bits and the seed in the 32 above, low
  // half first.
  unsigned short x[3] = {0x330E, 5, 0};
  for (int k = 0; k < 1024; ++k) {
    // nrand48 returns 31-bit integers, so scaling by 2^-31 gives a number in 0..1, below 1. The
    // table holds it times 1000: a draw of 0.25 is stored as 250.
    const double u = std::ldexp(double(nrand48(x)), -31);
    ASSERT_NEAR(hash[k][0], u * 1000, 1e-3) << k;
    ASSERT_EQ(hash[k][0], hash[k][2]);
  }
  // x has advanced 1024 times by now, so its next draw has to be the shared generator's next. This
  // must come before the loads below, which move the shared generator.
  EXPECT_NEAR(KiRandomFloat(), std::ldexp(double(nrand48(x)), -31), 1e-7) << "the shared generator after the 1024 draws";
  // the gradient libraries leave it where 256 gradients of two draws from seed 665 would
  for (const char *name : {"KVD inoise", "KVD snoise"}) {
    KtShader s = Load(name);
    ASSERT_NE(s, nullptr);
    // Started afresh for each library, since each load is expected to seed again, whatever the
    // previous round drew.
    unsigned short y[3] = {0x330E, 665, 0};
    for (int k = 0; k < 512; ++k) nrand48(y);
    EXPECT_NEAR(KiRandomFloat(), std::ldexp(double(nrand48(y)), -31), 1e-7) << name;
  }
  // a thousand loads and unloads of each library share the held tables and
  // leave nothing behind (the 2D noise field, rewritten at each load, five)
  for (int round = 0; round < 1000; ++round)
    for (const Library &l : kLibraries)
      if (round >= 5 && std::string(l.name) == "KVD simple noise2") {
        continue;
      } else if (KtShader s = KiShaderCreate(KI_SHADER_CLASS_REALTIME_LIBS, l.name)) {
        // These shaders are not added to the fixture's list, so each is destroyed here exactly
        // once.
        ASSERT_EQ(KiShaderDestroy(s), 0u);
      } else {
        FAIL() << l.name;
      }
}

// The GPU-only shaders: each registration against its table, and the
// entries' effects on their uniforms.
TEST_F(GLLibraryTest, TheGpuOnlyShadersAreRegisteredAsTheirTablesSay) {
  const struct {
    KtNat32 class_id;
    const char *name;
    KtNat32 params, uniforms, capability, word4, word7;  // params the user sees (not the predefined)
  } rows[] = {
      {KI_SHADER_CLASS_COLOUR, "gl wrapped image", 3, 2, 0, 0, 0x620},
      {KI_SHADER_CLASS_TRANSPARENCY, "gl wrapped image", 3, 2, 2, 0, 0x740},
      {KI_SHADER_CLASS_TRANSPARENCY, "gl wrapped mask", 3, 2, 2, 0, 0x640},
      {KI_SHADER_CLASS_REFLECTANCE, "cgfx", 3, 0, 1, 16, 0},
  };
  for (const auto &r : rows) {
    KtShader s = KiShaderCreate(r.class_id, r.name);
    ASSERT_NE(s, nullptr) << r.name;
    shaders_.push_back(s);
    KtNat32 class_id = 0, count = 0;
    const char *name = nullptr;
    ASSERT_EQ(KiShaderEnquire(s, &class_id, &name, &count, nullptr), 0u);
    EXPECT_EQ(count, r.params) << r.name;
    EXPECT_EQ(Data(s).uniform_count, r.uniforms) << r.name;
    KtBoolean has = 0;
    EXPECT_EQ(KiShaderHasCapability(s, r.capability, &has), 0u);
    EXPECT_TRUE(has) << r.name;
    // Word 3 is 35 here where the libraries have 19, and word 4 varies by row as well as word 7.
    const KtNat32 words[10] = {0, 0, 4, 35, r.word4, 0, 0, r.word7, 0, 0};
    for (KtNat32 i = 0; i < 10; ++i) {
      KtNat32 word = ~0u;
      ASSERT_EQ(KiShaderGetFlags(s, i, &word), 0u);
      EXPECT_EQ(word, words[i]) << r.name << " word " << i;
    }
  }
  // A cgfx material without a fallback shades to nothing on the CPU.
  EXPECT_EQ(KiShaderExecuteEntry(shaders_.back(), KI_SHADER_ENTRY_FULL, nullptr), 0u);
  // Its fallback is held to the reflectance capability: one listed capability, 1.
  KtShaderPrototype cgfx = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, "cgfx");
  ASSERT_NE(cgfx, nullptr);
  KtData params{}, range{}, type{};
  ASSERT_EQ(KiShaderPrototypeEnquire(cgfx, KI_SHADER_PROTO_PARAMETERS, nullptr, &params), 0u);
  void *fallback = nullptr;
  // The fallback is found by its insertion index, so reordering the parameters of cgfx would make
  // this test examine another one.
  ASSERT_EQ(KiCollectionGetElement(static_cast<KtCollection>(params.value.ptr), KI_INDEX_INSERTION, 2, &fallback), 0u);
  ASSERT_EQ(KiParameterEnquire(static_cast<KtParameterDef>(fallback), KI_PARAM_ITEM_RANGE, &range), 0u);
  auto *capabilities = static_cast<KtParamConstraint>(range.value.ptr);
  ASSERT_NE(capabilities, nullptr);
  ASSERT_EQ(KiParamConstraintEnquire(capabilities, KI_PARAM_CONSTRAINT_ITEM_TYPE, &type), 0u);
  EXPECT_EQ(type.value.n32, KtNat32(KI_CONSTRAINT_TYPE_CAPABILITY));
  const auto *listed = reinterpret_cast<const KtParamEnumConstraint *>(capabilities);
  // Compared as whole lists, so an extra capability fails as surely as a wrong one.
  EXPECT_EQ(std::vector<KtNat32>(listed->values, listed->values + listed->count), std::vector<KtNat32>{1});
}

TEST_F(GLLibraryTest, AnImageShaderFollowsItsImageAndScalesWithoutOwningTheImage) {
  KtImage *image = KiImageCreate();
  ASSERT_NE(image, nullptr);
  // The size has to be set before the allocation, which takes no dimensions of its own.
  image->Width = 8, image->Height = 4;
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  for (const auto &[class_id, name] : {std::pair{KtNat32(KI_SHADER_CLASS_COLOUR), "gl wrapped image"},
                                       std::pair{KtNat32(KI_SHADER_CLASS_TRANSPARENCY), "gl wrapped mask"}}) {
    const bool mask = std::string(name) == "gl wrapped mask";
    // The two shaders order their slots differently: the image has its texture in slot 0 and its
    // scales in slot 1, the mask the reverse.
    const KtNat32 texture = mask ? 1 : 0, params = mask ? 0 : 1;
    KtShader s = KiShaderCreate(class_id, name);
    ASSERT_NE(s, nullptr) << name;
    ASSERT_EQ(KiShaderReset(s), 0u);
    // Fetched once and read again after every reset below, so a reset has to update this same
    // descriptor in place.
    const auto *info = Descriptor(s, texture);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->data, nullptr) << "no image: an empty texture";
    EXPECT_EQ(info->width, 0u);
    const KtData with = kv_cell_pointer(KI_TYPE_POINTER, image), half = kv_cell_float(0.5f);
    ASSERT_EQ(KiShaderSetArg(s, "image", &with), 0u);
    ASSERT_EQ(KiShaderSetArg(s, "s scale", &half), 0u);
    // Planted so that the reset has something to clear; the same cell then receives the value read
    // back, where null and the empty string both count as cleared.
    KtData file = kv_cell_string("left over.png");
    KtBoolean set = 0, found = 0;
    ASSERT_EQ(KiShaderSetPredefinedArg(s, "shader image file", &file, &set), 0u);
    ASSERT_TRUE(set);
    ASSERT_EQ(KiShaderReset(s), 0u);
    ASSERT_EQ(KiShaderGetPredefinedArg(s, "shader image file", &file, &found), 0u);
    EXPECT_TRUE(found && !(file.value.str && *file.value.str)) << "the image, not a file, is shown";
    // The very same pointer: the descriptor borrows the image's pixels and makes no copy.
    EXPECT_EQ(info->data, image->Data);
    EXPECT_EQ(info->width, 8u);
    EXPECT_EQ(info->height, 4u);
    EXPECT_EQ(info->pixel_layout, mask ? 3u : 0u) << name;
    // The uniform holds the reciprocal of the scale: 1 / 0.5 = 2. The second scale was not set and
    // gives 1.
    EXPECT_FLOAT_EQ(Data(s).uniforms[params].value.f[0], 2.0f);
    EXPECT_FLOAT_EQ(Data(s).uniforms[params].value.f[1], 1.0f);
    const KtData none = kv_cell_pointer(KI_TYPE_POINTER, nullptr);
    ASSERT_EQ(KiShaderSetArg(s, "image", &none), 0u);
    ASSERT_EQ(KiShaderReset(s), 0u);
    // The borrowed pointer must be dropped with the image, or the descriptor would go on naming
    // pixels that the caller is free to release.
    EXPECT_EQ(info->data, nullptr);
    // The image is attached again so that the shader is destroyed while holding it, the case in
    // which a mistaken owner would free it.
    ASSERT_EQ(KiShaderSetArg(s, "image", &with), 0u);
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(KiShaderDestroy(s), 0u);  // the image stays the caller's
  }
  // Both shaders are gone by now; the image must still be whole, and this is its one release.
  EXPECT_EQ(image->Width, 8u);
  EXPECT_EQ(KiImageDestroy(image), 0u);
}

TEST_F(GLLibraryTest, TheOcclusionLightIsItsColourTimesItsIntensity) {
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "real time ambient occlusion");
  ASSERT_NE(s, nullptr);
  shaders_.push_back(s);
  const KtData two = kv_cell_float(2);
  ASSERT_EQ(KiShaderSetArg(s, "intensity", &two), 0u);
  ASSERT_EQ(KiShaderReset(s), 0u);
  const auto *light = static_cast<const KtGenericLight *>(KiShaderGetData(s));
  ASSERT_NE(light, nullptr);
  ASSERT_NE(light->shader_data, nullptr);
  EXPECT_EQ(light->shader_data->uniform_count, 2u);
  EXPECT_EQ(light->shader_data->flags[7], 0xC020000u);
  for (int i = 0; i < 3; ++i) {
    // The test sets no colour, so 2 in each channel is a default of 1 times the intensity. It has
    // to arrive both in the light's own colour and in uniform slot 0.
    EXPECT_FLOAT_EQ(light->colour[i], 2.0f);
    EXPECT_FLOAT_EQ(light->shader_data->uniforms[0].value.f[i], 2.0f);
  }
  KtBoolean has = 0;
  EXPECT_EQ(KiShaderHasCapability(s, 7, &has), 0u);
  EXPECT_TRUE(has);
}

}  // namespace gl_libraries
