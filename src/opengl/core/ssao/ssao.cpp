/*
** Screen-space ambient occlusion: one multipass (type 3) per frame. The
** scene is drawn into a float buffer of normals and eye depths; the
** horizon-based occlusion program walks it, two depth-aware blurs smooth
** the result, and the image replaces the frame (display 0) or multiplies
** it (display 1). A shift above the tile level renders S x S tiles at a
** higher resolution, each box-filtered into a tile image. The record
** (KtGLSSAOData) and its GL objects stay from frame to frame: programs,
** their uniform locations and the random texture are made once per share
** group (a frame in another group remakes them, a group gone takes its
** names with it), buffers when their size changes, the random rotations
** when the direction count does; a frame only binds, sets and draws.
**
** Runs on the thread of the current GL context, no locks; the random
** draws take the shared generator's lock one draw at a time.
*/
#include "opengl/core/ssao/ssao.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "ki/memory.h"
#include "ki/opengl_device.h"
#include "ki/random.h"
#include "ki/view.h"
#include "ki_opengl_gpu.h"
#include "opengl/core/gl_module.h"
#include "opengl/core/materials/gl_material.h"
#include "system/kit/hex_text.h"

namespace {

// The fields run in the order kv_gl_ao_quality fills them for the custom level: steps, directions,
// resolution shift, tolerance test, tile level. Slot 3 only keeps the later indices in place; its
// zeros are never returned, because quality 3 is answered from the module's own settings.
constexpr KtGLAOQuality kPresets[] = {
    {4, 4, -1, 0, 1}, {6, 8, -1, 0, 1}, {6, 16, 0, 0, 1}, {0, 0, 0, 0, 0},  // 3: custom
    {15, 30, 0, 0, 1}, {21, 30, 1, 1, 1}, {21, 30, 2, 1, 0},
};

// The buffer has room for one byte per two digits, rounded up, plus one spare; the resize then
// cuts it to the count kv_hex_decode returns. The string owns the text, so its c_str() is valid
// only while the string lives, which in kv_gl_ao_programs_create is one turn of the loop.
std::string decoded(const char *hex) {
  const size_t n = std::strlen(hex);
  std::string out((n + 1) / 2 + 1, '\0');
  out.resize(kv_hex_decode(hex, n, out.data()));
  return out;
}

// Vertex and fragment text of each program, in the record's order.
const struct {
  const char *vertex, *fragment;
} kTexts[KV_GL_AO_PROGRAMS] = {
    {openglki_shader_function_glslAODataGenVert, openglki_shader_function_glslAODataGenFrag},
    {openglki_shader_function_glslSSAOVert, openglki_shader_function_glslSSAOFrag},
    {openglki_shader_function_glslSSAOVert, openglki_shader_function_glslBlurXFrag},
    {openglki_shader_function_glslSSAOVert, openglki_shader_function_glslBlurYFrag},
    {openglki_shader_function_glslAOBlendVert, openglki_shader_function_glslAOBlendFrag},
    {openglki_shader_function_glslAOBlendVert, openglki_shader_function_glslAOCopyTileFrag},
};

}  // namespace

// Quality 3 and any value past the end of the table, from 7 up, both give the custom settings, so
// an unknown quality never indexes outside kPresets.
KtGLAOQuality kv_gl_ao_quality(const KtGLModule *g, KtEnum quality) noexcept {
  if (quality != 3 && quality < std::size(kPresets)) return kPresets[quality];
  return {g->ao_custom_steps, g->ao_custom_directions, g->ao_custom_resolution_shift,
          g->ao_custom_tolerance_test ? 1 : 0, KtInt32(g->ao_custom_tile_level)};
}

KtStatus kv_gl_ao_programs_create(KtGLSLProgram *programs[KV_GL_AO_PROGRAMS]) noexcept {
  // All slots are nulled before the first program is made, because a failure half way hands the
  // whole array to the destroy function, which must be able to tell made programs from slots not
  // reached. After a failure every slot is null again.
  for (int i = 0; i < KV_GL_AO_PROGRAMS; ++i) programs[i] = nullptr;
  for (int i = 0; i < KV_GL_AO_PROGRAMS; ++i) {
    const std::string vertex = decoded(kTexts[i].vertex), fragment = decoded(kTexts[i].fragment);
    if (!(programs[i] = KiOpenGLGLSLProgramCreate(vertex.c_str(), fragment.c_str()))) {
      kv_gl_ao_programs_destroy(programs);
      return KI_STATUS_FAIL;
    }
  }
  return KI_STATUS_OK;
}

// Null slots are skipped and each destroyed slot is nulled, so a partly filled array is accepted
// and a second call does nothing. The statuses are OR-ed together, so one failing program does not
// keep the rest from being destroyed.
KtStatus kv_gl_ao_programs_destroy(KtGLSLProgram *programs[KV_GL_AO_PROGRAMS]) noexcept {
  KtStatus s = KI_STATUS_OK;
  for (int i = 0; i < KV_GL_AO_PROGRAMS; ++i)
    if (programs[i]) s |= KiOpenGLGLSLProgramDestroy(programs[i]), programs[i] = nullptr;
  return s;
}

void kv_gl_ao_random_texels(KtFloat *texels, KtNat32 directions) noexcept {
  const double turn = directions ? 2 * M_PI / double(directions) : 0.0;
  for (int i = 0; i < KV_GL_AO_RANDOM_SIZE * KV_GL_AO_RANDOM_SIZE; ++i, texels += 4) {
    const double a = double(KiRandomFloat()) * turn;
    texels[0] = KtFloat(std::cos(a)), texels[1] = KtFloat(std::sin(a));
    texels[2] = KiRandomFloat(), texels[3] = 0;
  }
}

// ---- the occlusion multipass ----

namespace {

constexpr KtStatus kNoRecord = KI_SEVERITY_ERROR | 0x12u;  // a pass without its record
constexpr KtStatus kIncomplete = 2;                        // the framebuffer is not complete
// The values index kTexts, the record's programs and its uniform locations alike, so a change of
// order here must be made in kTexts too.
enum Program { kData, kOcclusion, kBlurX, kBlurY, kBlend, kTileCopy };

KtGLSSAOData *record(void *user) noexcept { return static_cast<KtGLSSAOData *>(user); }

// The GL error state after a pass: 0, else diagnostic 939.
KtStatus ssao_check_gl_error_state() noexcept {
  const GLenum error = kv_gl_report_gl_error(KI_STATUS_WARNING, false);
  if (error == GL_NO_ERROR) return KI_STATUS_OK;
  return error == GL_OUT_OF_MEMORY ? KtStatus(KI_STATUS_NO_MEMORY) : KtStatus(KI_STATUS_WARNING);
}

// Shifting by a negative count is undefined in C++, hence the two branches. A side of 1080 becomes
// 2160 at shift 1 and 540 at shift -1.
KtInt32 scaled(KtInt32 v, KtInt32 shift) noexcept { return shift >= 0 ? v << shift : v >> -shift; }

// The viewport side as a power of two not above it.
KtInt32 pow2_below(KtInt32 v) noexcept {
  // The answer is halved whenever it lies above v, so a side of 1000 answered with 1024 ends as
  // 512.
  const auto p = KtInt32(get_pow2(KtNat32(v), 4096));
  return p > v ? p / 2 : p;
}

GLint max_renderbuffer() noexcept {
  GLint most = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE_EXT, &most);
  return most;
}

// A name is generated only when the slot is 0; otherwise the existing texture gets new storage
// under the same name. The nearest filter is required here: the default minifying filter expects
// mipmaps, and without them the texture would be incomplete. The texture is left bound, so callers
// unbind it.
void float_texture(KtNat32 *name, KtInt32 w, KtInt32 h, const void *texels = nullptr) noexcept {
  if (!*name) glGenTextures(1, name);
  glBindTexture(GL_TEXTURE_2D, *name);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F_ARB, w, h, 0, GL_RGBA, GL_FLOAT, texels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

// The depth renderbuffer and the data, A and B textures at a new size.
void specify_buffers(KtGLSSAOData *d, KtInt32 w, KtInt32 h) noexcept {
  // The depth attachment goes to whichever framebuffer is bound, so the record's own is bound
  // first. It stays bound on return, which is why the begin passes read the caller's binding
  // before coming here.
  KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, d->framebuffer);
  if (!d->depth_renderbuffer) KV_glGenRenderbuffersEXT(1, &d->depth_renderbuffer);
  KV_glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, d->depth_renderbuffer);
  KV_glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, w, h);
  KV_glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
                                  d->depth_renderbuffer);
  for (KtNat32 *t : {&d->data_texture, &d->result_a, &d->result_b}) float_texture(t, w, h);
  glBindTexture(GL_TEXTURE_2D, 0);
  // The begin passes compare against this size to decide whether storage must be specified again.
  d->buffer_width = w, d->buffer_height = h;
}

// The angles in the texture span one sector of the current direction count, so they are redrawn
// only when that count changes; a negative count is taken as 0. Only the contents are replaced:
// the storage was specified by AO_mp_constructor, which must have run before.
void refresh_random(KtGLSSAOData *d) noexcept {
  const auto directions = KtNat32(d->directions > 0 ? d->directions : 0);
  if (directions == d->random_directions) return;
  d->random_directions = directions;
  std::vector<KtFloat> texels(size_t(KV_GL_AO_RANDOM_SIZE) * KV_GL_AO_RANDOM_SIZE * 4);
  kv_gl_ao_random_texels(texels.data(), directions);
  glBindTexture(GL_TEXTURE_2D, d->random_texture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, KV_GL_AO_RANDOM_SIZE, KV_GL_AO_RANDOM_SIZE, GL_RGBA, GL_FLOAT,
                  texels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Uniform names by KvGLAOUniform.
constexpr const char *kUniformNames[KV_GL_AO_UNIFORMS] = {
    "AOBuffer", "randomTex", "stNormalisation", "g_NumSteps", "g_NumDir", "g_RDim", "g_R", "g_AngleBias",
    "g_Attenuation", "g_Contrast", "g_DepthBias", "g_OrthoView", "g_ToleranceTest", "g_ToleranceAngle", "g_inv_R",
    "g_sqr_R", "g_InvTanToleranceAngle", "g_FocalLen", "g_Resolution", "g_DepthRange", "g_TiledViewParamsA",
    "g_TiledViewParamsB", "g_InvFocalLen", "g_InvResolution", "AODepthBuffer", "g_BlurRadius", "g_Sharpness",
    "g_BlurFalloff", "Tile", "g_TileSplit",
};

// Once per program made, so a frame sets its uniforms without a look-up by name.
void look_up_uniforms(KtGLSSAOData *d) noexcept {
  // Locations belong to one linked program, so this must run again whenever the programs are
  // remade. A name the program does not use yields -1, which the setters below test for.
  for (int i = 0; i < KV_GL_AO_PROGRAMS; ++i)
    for (int u = 0; u < KV_GL_AO_UNIFORMS; ++u)
      d->uniforms[i][u] = KV_glGetUniformLocationARB(d->programs[i]->program, kUniformNames[u]);
}

// Setters of the bound program `which`: a uniform it does not have is ignored.
void uniform1(const KtGLSSAOData *d, Program which, KvGLAOUniform u, KtFloat v) noexcept {
  if (const GLint at = d->uniforms[which][u]; at >= 0) KV_glUniform1fvARB(at, 1, &v);
}
void uniform2(const KtGLSSAOData *d, Program which, KvGLAOUniform u, KtFloat x, KtFloat y) noexcept {
  const KtFloat v[2] = {x, y};
  if (const GLint at = d->uniforms[which][u]; at >= 0) KV_glUniform2fvARB(at, 1, v);
}
void uniform4(const KtGLSSAOData *d, Program which, KvGLAOUniform u, const KtFloat v[4]) noexcept {
  if (const GLint at = d->uniforms[which][u]; at >= 0) KV_glUniform4fvARB(at, 1, v);
}
// The value is the plain index of the texture unit, 0 for GL_TEXTURE0, not the GL enumerant.
void sampler(const KtGLSSAOData *d, Program which, KvGLAOUniform u, KtInt32 unit) noexcept {
  if (const GLint at = d->uniforms[which][u]; at >= 0) KV_glUniform1ivARB(at, 1, &unit);
}

// The unit stays active after the call, so the last of several calls decides which unit later
// glEnable, glDisable and bind calls affect. Wrap and filter are stored in the texture object and
// not in the unit, so they are set on every bind: result_a is read with nearest filtering by the
// blur but may be read linearly when the frame is multiplied.
void bind_texture(GLenum unit, KtNat32 texture, GLint wrap, GLint filter) noexcept {
  glActiveTexture(unit);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

// Works on the framebuffer bound at the moment. The previously attached texture is replaced, so
// afterwards it can be sampled as the input of the next step.
void attach_colour(KtNat32 texture) noexcept {
  KV_glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
  const GLenum buffer = GL_COLOR_ATTACHMENT0_EXT;
  KV_glDrawBuffersATI(1, &buffer);
}

// One quad over the clip square [x0, x1] x [y0, y1] with texture coordinates [s0, s1] x [t0, t1].
void quad(double x0, double y0, double x1, double y1, double s0, double t0, double s1, double t1) noexcept {
  glBegin(GL_QUADS);
  glTexCoord2d(s1, t1), glVertex2d(x1, y1);
  glTexCoord2d(s0, t1), glVertex2d(x0, y1);
  glTexCoord2d(s0, t0), glVertex2d(x0, y0);
  glTexCoord2d(s1, t0), glVertex2d(x1, y0);
  glEnd();
}

// The full-screen quad in n x n pieces, each finished before the next.
void fill_ssao_buffer(KtInt32 n) noexcept {
  if (n <= 1) {
    quad(-1, -1, 1, 1, 0, 0, 1, 1);
    return;
  }
  // Commands issued earlier are completed first, so the first piece does not queue behind them.
  glFinish();
  for (KtInt32 b = 0; b < n; ++b)
    for (KtInt32 c = 0; c < n; ++c) {
      // Texture coordinates run 0 to 1 and clip coordinates -1 to 1, hence 2 * s - 1. With n = 2,
      // b = 0 and c = 1 the piece covers s 0.5 to 1 and t 0 to 0.5, which is x 0 to 1 and y -1 to
      // 0. Neighbouring pieces compute their common edge from the same fraction, so no seam opens
      // between them.
      const double s0 = double(c) / n, t0 = double(b) / n, s1 = double(c + 1) / n, t1 = double(b + 1) / n;
      quad(2 * s0 - 1, 2 * t0 - 1, 2 * s1 - 1, 2 * t1 - 1, s0, t0, s1, t1);
      glFinish();
    }
}

// Full-screen drawing state: identity matrices, no lighting, depth or clipping.
void push_screen_state() noexcept {
  glMatrixMode(GL_PROJECTION), glPushMatrix(), glLoadIdentity();
  glMatrixMode(GL_TEXTURE), glLoadIdentity();
  glMatrixMode(GL_MODELVIEW), glPushMatrix(), glLoadIdentity();
  // Enables, texture bindings and the active unit are saved by these bits. The depth mask and the
  // blend function are not, so pop_screen_state and multiply set those back by hand.
  glPushAttrib(GL_POLYGON_BIT | GL_LIGHTING_BIT | GL_ENABLE_BIT | GL_HINT_BIT | GL_TEXTURE_BIT);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glShadeModel(GL_SMOOTH);
  glDisable(GL_LIGHTING), glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  kv_gl_disable_clipping();
}

void pop_screen_state() noexcept {
  KiOpenGLGLSLProgramBind(nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_DEPTH_TEST);
  // No attribute group pushed by push_screen_state holds the depth mask, so glPopAttrib would
  // leave depth writes off for the next scene drawing.
  glDepthMask(GL_TRUE);
  kv_gl_enable_clipping();
  glPopAttrib();
  glMatrixMode(GL_PROJECTION), glPopMatrix();
  // The modelview matrix is popped last so that the matrix mode is left on it.
  glMatrixMode(GL_MODELVIEW), glPopMatrix();
}

// The volume the occlusion unprojects with: the saved one of a tiled
// frame, else the module view's.
void view_volume(const KtGLModule *g, const KtGLSSAOData *d, KtEnum *kind, KtDouble v[6]) noexcept {
  // A tiled frame uses the volume saved at its first tile, the same one load_projection draws
  // every tile with. The constructor zeroes projection, so the saved volume counts only once that
  // tile has filled it.
  if (d->tile_count > 1 && d->projection) {
    *kind = KtEnum(d->projection);
    for (int i = 0; i < 6; ++i) v[i] = d->volume[i];
    return;
  }
  *kind = 2;
  // Start values that hold if the view call leaves its outputs untouched: a perspective volume
  // from -1 to 1 on both axes with near 1 and far 1000. The order is left, right, bottom, top,
  // near, far, as glFrustum takes them.
  v[0] = v[2] = -1, v[1] = v[3] = 1, v[4] = 1, v[5] = 1000;
  KiViewGetOpenGLViewingVolume(g->view ? g->view : KiViewGet(), kind, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
}

// Sets uniforms of the program currently bound, so the occlusion program must be bound before the
// call. Sizes come from the buffer and not the viewport, since the two differ under a shift, a
// power-of-two size or tile borders.
void occlusion_uniforms(const KtGLModule *g, const KtGLSSAOData *d) noexcept {
  const auto f1 = [d](KvGLAOUniform u, KtFloat v) { uniform1(d, kOcclusion, u, v); };
  const auto f2 = [d](KvGLAOUniform u, KtFloat x, KtFloat y) { uniform2(d, kOcclusion, u, x, y); };
  const KtFloat bw = KtFloat(d->buffer_width), bh = KtFloat(d->buffer_height);
  sampler(d, kOcclusion, KV_GL_AO_U_BUFFER, 0), sampler(d, kOcclusion, KV_GL_AO_U_RANDOM, 1);
  // As a scale on texture coordinates this ratio lays one random texel on one buffer pixel; the
  // texture then repeats across the buffer, which is why it is bound with GL_REPEAT.
  f2(KV_GL_AO_U_ST_NORMALISATION, bw / KV_GL_AO_RANDOM_SIZE, bh / KV_GL_AO_RANDOM_SIZE);
  f1(KV_GL_AO_U_R_DIM, g->ao_in_effect == 1 ? 1.0f : 0.0f);
  f1(KV_GL_AO_U_NUM_STEPS, d->steps), f1(KV_GL_AO_U_NUM_DIR, d->directions);
  const KtFloat r = g->ao_radius;
  f1(KV_GL_AO_U_R, r), f1(KV_GL_AO_U_INV_R, 1.0f / r), f1(KV_GL_AO_U_SQR_R, r * r);
  // The setting is in degrees and the factor is pi / 180, so 30 degrees is passed as about 0.5236.
  // The tolerance angle below is converted the same way.
  f1(KV_GL_AO_U_ANGLE_BIAS, KtFloat(g->ao_angle_bias * 0.017453292519943295));
  f1(KV_GL_AO_U_ATTENUATION, g->ao_attenuation), f1(KV_GL_AO_U_CONTRAST, g->ao_contrast);
  f1(KV_GL_AO_U_DEPTH_BIAS, g->ao_depth_bias);
  f1(KV_GL_AO_U_TOLERANCE_TEST, d->tolerance_test ? 1.0f : 0.0f);
  const double tolerance = g->ao_tolerance_angle * 0.017453292519943295;
  f1(KV_GL_AO_U_TOLERANCE_ANGLE, KtFloat(tolerance));
  f1(KV_GL_AO_U_INV_TAN_TOLERANCE, KtFloat(1 / std::tan(tolerance)));
  f2(KV_GL_AO_U_RESOLUTION, bw, bh), f2(KV_GL_AO_U_INV_RESOLUTION, 1 / bw, 1 / bh);
  KtFloat params_b[4] = {1, 1, 0, 0}, params_a = 1;
  if (d->tile_count > 1) {
    const KtNat32 s = d->tile_split, i = d->current_tile;
    const double fw = d->full_width, fh = d->full_height;
    // The ratio of full image to buffer is taken along the shorter side of the viewport, or along
    // the width when both are equal.
    params_a = KtFloat(g->width > g->height ? fh / bh : fw / bw);
    params_b[0] = KtFloat(bw / fw), params_b[1] = KtFloat(bh / fh);
    // Undoes the horizontal shift that tiled_AO_begin_pass puts into the projection, taking the
    // tile's clip position back to that of the full image. With a split of 4, no halving remainder
    // and tile 1, it is 2 * 1 / 4 + 1 / 4 - 1 = -0.25, the centre of the second column, which
    // spans -0.5 to 0.
    params_b[2] = KtFloat(2.0 * (i % s) * d->tile_width / fw + 1.0 / s - 1);
    params_b[3] = KtFloat(1 - 1.0 / s - 2.0 * (i / s) * d->tile_height / fh);
  }
  f1(KV_GL_AO_U_TILED_A, params_a);
  uniform4(d, kOcclusion, KV_GL_AO_U_TILED_B, params_b);
  // The focal lengths of the projection itself, so the program unprojects
  // exactly what the data pass drew.
  KtEnum kind = 2;
  KtDouble v[6];
  view_volume(g, d, &kind, v);
  // These are the two scale terms of the projection matrix. A perspective volume uses the near
  // distance: near 1 and sides -1 to 1 give 1. An orthographic one has no such factor, so n is 1
  // and a volume 4 wide gives 0.5.
  const double n = kind == 2 ? v[4] : 1.0;
  const KtFloat fx = KtFloat(2 * n / (v[1] - v[0])), fy = KtFloat(2 * n / (v[3] - v[2]));
  f1(KV_GL_AO_U_ORTHO_VIEW, kind == 2 ? 0.0f : 1.0f);
  f2(KV_GL_AO_U_FOCAL_LEN, fx, fy), f2(KV_GL_AO_U_INV_FOCAL_LEN, 1 / fx, 1 / fy);
  f2(KV_GL_AO_U_DEPTH_RANGE, g->near_distance, 1 / (g->far_distance - g->near_distance));
}

// Expects the framebuffer bound and the screen state pushed by generate_ssao_buffer. The source
// and target must be different textures, since sampling the texture being drawn into has undefined
// results. The data texture on unit 1 supplies the depths.
void blur(const KtGLModule *g, const KtGLSSAOData *d, Program which, KtNat32 from, KtNat32 into) noexcept {
  attach_colour(into);
  const KtGLSLProgram *p = d->programs[which];
  KiOpenGLGLSLProgramBind(p);
  bind_texture(GL_TEXTURE0, from, GL_CLAMP, GL_NEAREST);
  bind_texture(GL_TEXTURE1, d->data_texture, GL_CLAMP, GL_NEAREST);
  sampler(d, which, KV_GL_AO_U_BUFFER, 0), sampler(d, which, KV_GL_AO_U_DEPTH_BUFFER, 1);
  const KtFloat r = d->blur_radius, bw = KtFloat(d->buffer_width), bh = KtFloat(d->buffer_height);
  // The falloff shrinks with the square of the radius: a radius of 3 gives 2 / 16 = 0.125.
  uniform1(d, which, KV_GL_AO_U_BLUR_RADIUS, r), uniform1(d, which, KV_GL_AO_U_BLUR_FALLOFF, 2 / ((1 + r) * (1 + r)));
  uniform1(d, which, KV_GL_AO_U_SHARPNESS, g->ao_blur_sharpness);
  uniform2(d, which, KV_GL_AO_U_RESOLUTION, bw, bh), uniform2(d, which, KV_GL_AO_U_INV_RESOLUTION, 1 / bw, 1 / bh);
  fill_ssao_buffer(1);
}

// Occlusion, the two blurs, and in a tiled frame the tile's copy into the tile image.
KtStatus generate_ssao_buffer(const KtGLModule *g, KtGLSSAOData *d) noexcept {
  // The caller has bound the record's framebuffer; only its colour attachment changes from step to
  // step.
  attach_colour(d->result_a);
  push_screen_state();
  const KtGLSLProgram *p = d->programs[kOcclusion];
  KiOpenGLGLSLProgramBind(p);
  // Unit 1 is bound first so that unit 0 is left active for the texture generation switches below.
  bind_texture(GL_TEXTURE1, d->random_texture, GL_REPEAT, GL_NEAREST);
  bind_texture(GL_TEXTURE0, d->data_texture, GL_CLAMP, GL_NEAREST);
  occlusion_uniforms(g, d);
  glDisable(GL_TEXTURE_GEN_S), glDisable(GL_TEXTURE_GEN_T);
  KtInt32 pieces = 1;
  if (d->shift >= 0) {
    // The longer buffer side is halved until it fits the limit, and the piece count doubles each
    // time. A side of 3840 with limit 1024 goes 1920, 960 and gives 4, so 4 x 4 quads; with limit
    // 128 it takes five halvings and gives 32 x 32. A reduced resolution, with a negative shift,
    // is drawn in one piece.
    const KtInt32 limit = g->ao_small_pieces ? 128 : 1024;
    for (KtInt32 side = std::max(d->buffer_width, d->buffer_height); side > limit; side /= 2) pieces *= 2;
  }
  fill_ssao_buffer(pieces);
  // The blurs pass the image from A to B and back, so the finished occlusion is in result_a. It is
  // also still the colour attachment, and the untiled end pass relies on that when it blits from
  // the framebuffer.
  blur(g, d, kBlurX, d->result_a, d->result_b);
  blur(g, d, kBlurY, d->result_b, d->result_a);
  // The blurs leave unit 1 active. It is cleared here, and unit 0 is made active again because
  // pop_screen_state unbinds on the active unit only.
  glActiveTexture(GL_TEXTURE1), glBindTexture(GL_TEXTURE_2D, 0), glDisable(GL_TEXTURE_2D);
  glActiveTexture(GL_TEXTURE0);
  if (d->tile_count > 1) {
    // The depth renderbuffer has the tile buffer's size, which can differ from the tile image's,
    // and EXT_framebuffer_object demands equal sizes of all attachments. The next tile's begin
    // pass attaches it again.
    KV_glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, 0);
    attach_colour(d->tile_image);
    glViewport(0, 0, d->tile_image_width, d->tile_image_height);
    const KtGLSLProgram *c = d->programs[kTileCopy];
    KiOpenGLGLSLProgramBind(c);
    bind_texture(GL_TEXTURE0, d->result_a, GL_CLAMP, GL_NEAREST);
    sampler(d, kTileCopy, KV_GL_AO_U_TILE, 0);
    uniform1(d, kTileCopy, KV_GL_AO_U_TILE_SPLIT, KtFloat(d->tile_split));
    uniform2(d, kTileCopy, KV_GL_AO_U_INV_RESOLUTION, 1.0f / d->buffer_width, 1.0f / d->buffer_height);
    const double s = d->tile_split, col = d->current_tile % d->tile_split, row = d->current_tile / d->tile_split;
    // The border is drawn only so that occlusion and blur see beyond the tile's edge, and it is
    // cropped here. A border of 64 in a buffer 640 wide makes the quad sample 0.1 to 0.9. With a
    // split of 2, tile 3 is column 1, row 1 and fills the quarter from 0 to 1 on both axes.
    const double bx = double(d->border_x) / d->buffer_width, by = double(d->border_y) / d->buffer_height;
    quad(2 * col / s - 1, 2 * row / s - 1, 2 * (col + 1) / s - 1, 2 * (row + 1) / s - 1, bx, by, 1 - bx, 1 - by);
  }
  pop_screen_state();
  return KI_STATUS_OK;
}

void restore_viewport(const KtGLModule *g) noexcept {
  glViewport(g->viewport_x, g->viewport_y, g->width, g->height);
  // Scissoring comes back only for a viewport away from the origin; for one at the origin it stays
  // off, as the begin pass left it.
  if (g->viewport_x || g->viewport_y) {
    glScissor(g->viewport_x, g->viewport_y, g->width, g->height);
    glEnable(GL_SCISSOR_TEST);
  }
}

// Stretches the w x h image over the viewport rectangle of the previous framebuffer. Read and draw
// bindings are both the previous framebuffer on return.
void blit_to_viewport(const KtGLModule *g, KtNat32 framebuffer, KtNat32 previous, KtInt32 w, KtInt32 h,
                      GLenum filter) noexcept {
  KV_glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, framebuffer);
  KV_glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, previous);
  KV_glBlitFramebufferEXT(0, 0, w, h, g->viewport_x, g->viewport_y, g->viewport_x + g->width,
                          g->viewport_y + g->height, GL_COLOR_BUFFER_BIT, filter);
  KV_glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, previous);
}

GLuint framebuffer_binding() noexcept {
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
  return GLuint(bound);
}

// Binds the framebuffer with the data texture; false (framebuffer 0 bound) when incomplete.
bool bind_data_target(const KtGLSSAOData *d) noexcept {
  // The data texture is attached anew for each pass, because generate_ssao_buffer leaves result_a
  // or the tile image in its place.
  KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, d->framebuffer);
  KV_glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, d->data_texture, 0);
  if (KV_glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT) return true;
  KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  return false;
}

// The viewport is the whole buffer, tile borders included. Pixels that no geometry covers keep the
// zeros of the clear. The flag ao_data_pass stays set until the matching end pass resets it,
// marking that the scene is being drawn for its normals and depths.
void begin_data_drawing(KtGLModule *g, const KtGLSSAOData *d) noexcept {
  glViewport(0, 0, d->buffer_width, d->buffer_height);
  const GLenum buffer = GL_COLOR_ATTACHMENT0_EXT;
  KV_glDrawBuffersATI(1, &buffer);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  KiOpenGLGLSLProgramBind(d->programs[kData]);
  g->ao_data_pass = 1;
}

KtStatus AO_begin_pass(void *user, KtNat32) noexcept {
  KtGLSSAOData *d = record(user);
  KtGLModule *g = kv_gl();
  if (!d || !g) return kNoRecord;
  KtInt32 w = g->width, h = g->height;
  if (g->ao_power_of_two) w = pow2_below(w), h = pow2_below(h);
  const GLint most = max_renderbuffer();
  // Each side is limited on its own to what a renderbuffer may hold, since the depth buffer shares
  // the size of the textures. A width of 5000 at shift 1 would be 10000 and becomes 8192 where
  // that is the limit.
  w = std::min(scaled(w, d->shift), most), h = std::min(scaled(h, d->shift), most);
  // Must be read before specify_buffers or bind_data_target, both of which bind the record's
  // framebuffer.
  const GLuint previous = framebuffer_binding();
  if (d->tile_image) glDeleteTextures(1, &d->tile_image), d->tile_image = 0;
  // An untiled frame has no use for the tile image. With its size at zero, the next tiled frame
  // finds a mismatch and creates the image again.
  d->tile_image_width = d->tile_image_height = 0;
  if (!d->framebuffer) KV_glGenFramebuffersEXT(1, &d->framebuffer);
  if (w != d->buffer_width || h != d->buffer_height) specify_buffers(d, w, h);
  if (!bind_data_target(d)) return kIncomplete;
  // The scissor rectangle is in viewport position and would cut both the clear and the drawing in
  // a buffer that starts at 0, 0.
  glDisable(GL_SCISSOR_TEST);
  KV_glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
  begin_data_drawing(g, d);
  glDepthFunc(GL_LESS);
  d->previous_framebuffer = previous;
  return ssao_check_gl_error_state();
}

KtStatus AO_end_pass(void *user, KtNat32) noexcept {
  KtGLSSAOData *d = record(user);
  KtGLModule *g = kv_gl();
  if (!d || !g) return kNoRecord;
  refresh_random(d);
  KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, d->framebuffer);
  generate_ssao_buffer(g, d);
  KiOpenGLGLSLProgramBind(nullptr);
  KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, d->previous_framebuffer);
  // Display 0 shows the occlusion image itself, so the frame is complete here and no material pass
  // follows. At shift 0 the image is copied with nearest filtering, at other shifts it is
  // interpolated.
  if (g->ao_display == 0)
    blit_to_viewport(g, d->framebuffer, d->previous_framebuffer, d->buffer_width, d->buffer_height,
                     d->shift == 0 ? GL_NEAREST : GL_LINEAR);
  restore_viewport(g);
  g->ao_data_pass = 0;
  return ssao_check_gl_error_state();
}

// Multiplies onto the current projection matrix, so the caller loads the identity first, and for a
// tile the tile's scale and shift after it.
void load_projection(const KtGLSSAOData *d) noexcept {
  const KtDouble *v = d->volume;
  if (d->projection == 2) glFrustum(v[0], v[1], v[2], v[3], v[4], v[5]);
  else glOrtho(v[0], v[1], v[2], v[3], v[4], v[5]);
}

KtStatus tiled_AO_begin_pass(void *user, KtNat32) noexcept {
  KtGLSSAOData *d = record(user);
  KtGLModule *g = kv_gl();
  if (!d || !g) return kNoRecord;
  KtStatus status = KI_STATUS_OK;
  // The first tile sets up the whole frame: volume, sizes, buffers and the framebuffer to return
  // to. Later tiles reuse these from the record, so tiles must run in order starting at 0.
  if (d->current_tile == 0) {
    KtEnum kind = 2;
    KtDouble *v = d->volume;
    status = KiViewGetOpenGLViewingVolume(g->view ? g->view : KiViewGet(), &kind, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    d->projection = KtInt32(kind);
    // The border setting is a fraction of the viewport width, and the resulting pixel count serves
    // both axes: 0.125 of 1024 is 128.
    const KtFloat border = g->ao_tile_border > 0 ? g->ao_tile_border * KtFloat(g->width) : 0;
    d->border_x = d->border_y = KtInt32(KtNat32(border));
    KtInt32 w = g->width, h = g->height;
    if (g->ao_power_of_two) w = pow2_below(w), h = pow2_below(h);
    // At shift 2 and tile level 0, a 1024 x 768 viewport has tiles of 1024 x 768 and a full image
    // of 4096 x 3072, four tiles along each side.
    d->tile_width = scaled(w, d->tile_level), d->tile_height = scaled(h, d->tile_level);
    d->full_width = scaled(w, d->shift), d->full_height = scaled(h, d->shift);
    const GLint most = max_renderbuffer();
    // Tile and full image are halved together, so their ratio stays that of the split, while the
    // border keeps its pixels. With a limit of 2048, a tile of 2048 and borders of 64 need 2176;
    // one halving makes that 1152. The loop gives up at a tile width of 1.
    while (d->tile_width > 1 && (most < d->tile_width + 2 * d->border_x || most < d->tile_height + 2 * d->border_y))
      d->tile_width /= 2, d->tile_height /= 2, d->full_width /= 2, d->full_height /= 2;
    const KtInt32 bw = d->tile_width + 2 * d->border_x, bh = d->tile_height + 2 * d->border_y;
    const GLuint previous = framebuffer_binding();
    refresh_random(d);
    if (!d->framebuffer) KV_glGenFramebuffersEXT(1, &d->framebuffer);
    if (bw != d->buffer_width || bh != d->buffer_height) specify_buffers(d, bw, bh);
    // This image gathers all tiles at the unshifted size, so each tile is reduced on its way into
    // it and it outlives the per-tile buffers.
    if (w != d->tile_image_width || h != d->tile_image_height) {
      float_texture(&d->tile_image, w, h);
      glBindTexture(GL_TEXTURE_2D, 0);
      d->tile_image_width = w, d->tile_image_height = h;
    }
    glDisable(GL_SCISSOR_TEST);
    glDepthFunc(GL_LESS);
    d->previous_framebuffer = previous;
  }
  const KtNat32 s = d->tile_split, i = d->current_tile;
  const double fw = d->full_width, fh = d->full_height;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // GL applies these to a vertex in reverse: projection, then shift, then scale. With a split of
  // 2, tile 0 is centred at x = -0.5; the shift of 0.5 moves it to 0, and the scale enlarges it to
  // fill the buffer. A border makes the buffer larger than the tile, so the scale is smaller and a
  // margin of the neighbouring scene is drawn too.
  glScaled(fw / d->buffer_width, fh / d->buffer_height, 1);
  glTranslated(1 - 1.0 / s - 2.0 * (i % s) * d->tile_width / fw, 1 - 1.0 / s - 2.0 * (i / s) * d->tile_height / fh, 0);
  load_projection(d);
  glMatrixMode(GL_MODELVIEW);
  KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, d->framebuffer);
  // Attached again for every tile, since the copy of the tile before detached it; without it the
  // data pass would have no depth test.
  KV_glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, d->depth_renderbuffer);
  if (!bind_data_target(d)) return kIncomplete;
  begin_data_drawing(g, d);
  return ssao_check_gl_error_state() | status;
}

KtStatus tiled_AO_end_pass(void *user, KtNat32) noexcept {
  KtGLSSAOData *d = record(user);
  KtGLModule *g = kv_gl();
  if (!d || !g) return kNoRecord;
  KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, d->framebuffer);
  generate_ssao_buffer(g, d);
  KiOpenGLGLSLProgramBind(nullptr);
  // Each tile's work is completed before the next tile is begun.
  glFinish();
  // After the last tile the plain projection is put back, without tile scale or shift, because the
  // material pass draws the whole view with it.
  if (d->current_tile + 1 >= d->tile_count) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    load_projection(d);
    glMatrixMode(GL_MODELVIEW);
    KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, d->previous_framebuffer);
    if (g->ao_display == 0) {
      KV_glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, d->framebuffer);
      KV_glFramebufferTexture2DEXT(GL_READ_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, d->tile_image, 0);
      blit_to_viewport(g, d->framebuffer, d->previous_framebuffer, d->tile_image_width, d->tile_image_height,
                       GL_NEAREST);
    }
    restore_viewport(g);
  }
  // Advanced only after the tile has been copied, because the copy and the uniforms take the
  // tile's place from this index.
  ++d->current_tile;
  g->ao_data_pass = 0;
  return ssao_check_gl_error_state();
}

KtStatus AO_render_material_begin_pass(void *user, KtNat32) noexcept {
  if (!user) return kNoRecord;
  // Lets surfaces drawn again at exactly the depth already stored pass the test; multiply sets
  // GL_LESS again.
  glDepthFunc(GL_LEQUAL);
  return KI_STATUS_OK;
}

// The frame multiplied by the occlusion image (display 1).
KtStatus multiply(const KtGLModule *g, KtNat32 image, GLint filter) noexcept {
  // Restored before the display is tested, so the depth function is reset even when nothing is
  // multiplied.
  glDepthFunc(GL_LESS);
  if (g->ao_display != 1) return ssao_check_gl_error_state();
  const auto *d = static_cast<const KtGLSSAOData *>(g->ao_data);
  push_screen_state();
  const KtGLSLProgram *p = d->programs[kBlend];
  KiOpenGLGLSLProgramBind(p);
  // Clamped to the edge: the black border of GL_CLAMP would darken the
  // frame's outer pixels when the image is enlarged linearly.
  bind_texture(GL_TEXTURE0, image, GL_CLAMP_TO_EDGE, filter);
  sampler(d, kBlend, KV_GL_AO_U_BUFFER, 0);
  glEnable(GL_BLEND);
  // The result is the frame's colour times the image's: a colour of 0.8 under an occlusion value
  // of 0.5 becomes 0.4.
  glBlendFunc(GL_ZERO, GL_SRC_COLOR);
  glDisable(GL_TEXTURE_GEN_S), glDisable(GL_TEXTURE_GEN_T);
  fill_ssao_buffer(1);
  glDisable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  pop_screen_state();
  return ssao_check_gl_error_state();
}

KtStatus AO_render_material_end_pass(void *user, KtNat32) noexcept {
  const KtGLSSAOData *d = record(user);
  KtGLModule *g = kv_gl();
  if (!d || !g) return kNoRecord;
  return multiply(g, d->result_a, d->shift == 0 ? GL_NEAREST : GL_LINEAR);
}

KtStatus tiled_AO_render_material_end_pass(void *user, KtNat32) noexcept {
  const KtGLSSAOData *d = record(user);
  KtGLModule *g = kv_gl();
  if (!d || !g) return kNoRecord;
  return multiply(g, d->tile_image, GL_NEAREST);
}

void *AO_mp_constructor() noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return nullptr;
  auto *d = static_cast<KtGLSSAOData *>(g->ao_data);
  const uint64_t group = KvOGLDrvContextGroup();
  // Names from another share group mean nothing in this one, so a record made elsewhere is
  // destroyed, which reaches its own group, and a new one is built below.
  if (d && (d->context != g->current_context_id || d->group != group)) {
    kv_gl_destroy_SSAO_data(d);
    KiDeallocate(d);
    g->ao_data = d = nullptr;
  }
  if (!d) {
    if (!(d = static_cast<KtGLSSAOData *>(KiAllocate(sizeof(KtGLSSAOData))))) return nullptr;
    // The zeros carry meaning: name 0 is an object not yet made, and size 0 forces the buffers to
    // be specified on first use.
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    if (kv_gl_ao_programs_create(d->programs) != KI_STATUS_OK) {
      // ao_data is still null at this point, so the next frame tries again from the start, and the
      // pass functions answer a null record with kNoRecord.
      KiDeallocate(d);
      return nullptr;
    }
    look_up_uniforms(d);
    float_texture(&d->random_texture, KV_GL_AO_RANDOM_SIZE, KV_GL_AO_RANDOM_SIZE);
    glBindTexture(GL_TEXTURE_2D, 0);
    d->context = g->current_context_id, d->mode = KtInt32(g->ao_in_effect), d->group = group;
    g->ao_data = d;
  }
  // Settings are read again on every frame, so a change of quality takes effect without remaking
  // the record.
  const KtGLAOQuality q = kv_gl_ao_quality(g, g->ao_quality);
  d->steps = q.steps, d->directions = q.directions, d->shift = q.shift;
  d->tolerance_test = q.tolerance_test, d->tile_level = q.tile_level;
  d->blur_radius = g->ao_blur_radius;
  // In this mode the radius is scaled with the resolution, so it covers the same part of the
  // picture: 4 becomes 16 at shift 2 and 2 at shift -1.
  if (g->ao_blur_radius_mode == 1) d->blur_radius = KtFloat(std::ldexp(double(d->blur_radius), d->shift));
  // Shift 2 over tile level 0 gives a split of 4 and 16 tiles, while shift 1 at level 1 needs no
  // tiling and counts as a single tile.
  if (d->shift > d->tile_level) {
    d->tile_split = 1u << (d->shift - d->tile_level);
    d->tile_count = d->tile_split * d->tile_split;
    d->projection = 0;
    for (KtDouble &v : d->volume) v = 0;
  } else {
    d->tile_split = d->tile_count = 1;
  }
  d->current_tile = 0;
  return d;
}

KtStatus AO_mp_destructor(void *) noexcept { return KI_STATUS_OK; }  // the record stays for the next frame

// The record's names dropped without a GL call: their context is gone.
void forget_names(KtGLSSAOData *d) noexcept {
  for (KtGLSLProgram *&p : d->programs) KiDeallocate(p), p = nullptr;
  for (KtNat32 *n : {&d->framebuffer, &d->depth_renderbuffer, &d->data_texture, &d->result_a, &d->result_b,
                     &d->random_texture, &d->tile_image})
    *n = 0;
  d->buffer_width = d->buffer_height = 0, d->random_directions = 0;
}

}  // namespace

// The record must already carry this frame's tile count, as it decides the passes. With 16 tiles,
// passes 0 to 15 draw the tiles and pass 16 the materials; untiled, they are passes 0 and 1.
// Display 0 has no material pass, since the last occlusion pass blits the image. A null record
// still gets the untiled passes, which then return kNoRecord.
KtGLMultipass *kv_gl_AO_multipass_setup() noexcept {
  KtGLMultipass *m = kv_gl_multipass_create(3, AO_mp_constructor, AO_mp_destructor);
  const KtGLModule *g = kv_gl();
  if (!m || !g) return m;
  const KtGLSSAOData *d = record(m->user_data);
  const bool shown = g->ao_display != 0;
  if (d && d->tile_count > 1) {
    for (KtNat32 i = 0; i < d->tile_count; ++i) kv_gl_multipass_set_pass(m, i, tiled_AO_begin_pass, tiled_AO_end_pass);
    if (shown)
      kv_gl_multipass_set_pass(m, d->tile_count, AO_render_material_begin_pass, tiled_AO_render_material_end_pass);
  } else {
    kv_gl_multipass_set_pass(m, 0, AO_begin_pass, AO_end_pass);
    if (shown) kv_gl_multipass_set_pass(m, 1, AO_render_material_begin_pass, AO_render_material_end_pass);
  }
  return m;
}

namespace {

// Carries the record in and the status out through the single pointer the group callback takes.
struct Destroying {
  KtGLSSAOData *d;
  KtStatus status;
};

// Deletes the record's objects in the context that is current.
void delete_names(void *data) noexcept {
  auto &w = *static_cast<Destroying *>(data);
  KtGLSSAOData *d = w.d;
  w.status = kv_gl_ao_programs_destroy(d->programs);
  for (KtNat32 *t : {&d->random_texture, &d->data_texture, &d->result_b, &d->result_a, &d->tile_image})
    if (*t) glDeleteTextures(1, t), *t = 0;
  if (d->depth_renderbuffer) KV_glDeleteRenderbuffersEXT(1, &d->depth_renderbuffer), d->depth_renderbuffer = 0;
  if (d->framebuffer) KV_glDeleteFramebuffersEXT(1, &d->framebuffer), d->framebuffer = 0;
  // Sizes and direction count go back to zero along with the names, so nothing in the record
  // claims storage that no longer exists.
  d->buffer_width = d->buffer_height = 0, d->random_directions = 0;
}

}  // namespace

// Releases only the GL objects and program records; the memory of the record itself stays with the
// caller, who deallocates it afterwards.
KtStatus kv_gl_destroy_SSAO_data(KtGLSSAOData *d) noexcept {
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  const KtInt32 context = d->context < 0 ? 0 : d->context;
  Destroying work{d, KI_STATUS_OK};
  // Every context answers the one identifier: the share group says whose
  // the names are, and reaches it; a group that is gone took them with it.
  if (d->group) {
    if (!kv_gl_run_in_group(d->group, context, delete_names, &work)) forget_names(d);
    return work.status;
  }
  // Made outside the device's contexts: the identifier is all there is.
  const bool other = context != KiOGLDrvContextGetCurrentID();
  if (other && KiOGLDrvContextMakeCurrent(context) != KI_STATUS_OK) return KI_STATUS_OK;
  KtGLModule *g = kv_gl();
  KtGLContextInfo *had = g ? g->context : nullptr;
  // The extension wrappers go through the module's context record, so when none is in effect the
  // one of the target context is lent for the deletion. The earlier value is put back right after.
  if (g && !had && context < g->context_capacity) g->context = g->contexts[context];
  delete_names(&work);
  if (g) g->context = had;
  // Balances the make-current above, so it runs only when this function switched contexts.
  if (other) KiOGLDrvContextRelease();
  return work.status;
}

// Meant for giving up the record with its module. The pointer is nulled at the end, so a second
// call finds nothing and returns OK.
KtStatus kv_gl_ssao_release(KtGLModule *g) noexcept {
  auto *d = static_cast<KtGLSSAOData *>(g->ao_data);
  if (!d) return KI_STATUS_OK;
  const KtStatus s = kv_gl_destroy_SSAO_data(d);
  KiDeallocate(d);
  g->ao_data = nullptr;
  return s;
}
