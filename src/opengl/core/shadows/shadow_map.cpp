/*
** Making a light's shadow map: the light's view (a perspective cone for
** spot and projector lights, a parallel box around the shadow casters for
** distant and sun lights), the render target (a framebuffer object with
** the depth texture attached, else a pixel buffer of the device whose
** depth is copied into the texture, else the drawable's depth buffer
** copied), the depth of the casters drawn with a polygon offset, and the
** planes that take a world point to its map coordinates. A map stays
** until the light code or a change of its light invalidates it. Runs on
** the thread of the current GL context, outside an image (it runs an image
** of its own, without hooks); a pixel buffer's context, which shares the
** current one's objects, is current only while the depth is drawn and
** read.
*/
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/opengl_device.h"
#include "ki/shader.h"
#include "ki/shader_light.h"
#include "ki/shading_light_groups.h"
#include "ki/shading.h"
#include "ki/transform.h"
#include "ki/traversable_ids.h"
#include "ki/view.h"
#include "opengl/core/lights/gl_lights.h"
#include "opengl/core/materials/gl_material.h"
#include "opengl/core/shadows/gl_shadows.h"
#include "system/kit/cells.h"

namespace {

// Takes clip coordinates to texture range for row vectors: x becomes 0.5x + 0.5w, so after the
// divide by w an x of -1 lands on 0 and an x of 1 on 1. The translation therefore sits in the last
// row.
constexpr KtMatrix kBias = {0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0.5, 0.5, 0.5, 1};
// Gives s = 0.5z + 0.5w, the depth from 0 to 1, and t = 128z + 128w, 256 times that depth. On the
// 16-bit ramp s picks the high byte and the repeating t the low one: depth 128.5/256 gives s in
// column 128 and t = 128.5, whose fraction 0.5 is row 128.
constexpr KtMatrix kRamp = {0, 0, 0, 0, 0, 0, 0, 0, 0.5, 128, 0, 0, 0.5, 128, 0, 1};
constexpr KtInt32 kLargestMap = 4096, kDefaultResolution = 256;
constexpr KtStatus kNoMapForKind = 0x100u, kNotEnabled = 0x100u;
constexpr KtNat32 kDepthBitsKind = 5;  // the device's context datum: GL_DEPTH_BITS
using KvGLShadowClipping = KtStatus (*)(KtShader light, KtView view, KtDouble *near_distance,
                                        KtDouble *far_distance) noexcept;

bool mapped_kind(KtInt32 kind) noexcept {
  return kind == kGLLightDistant || kind == kGLLightSpot || kind == kGLLightSun || kind == kGLLightProjector;
}
bool cone(KtInt32 kind) noexcept { return kind == kGLLightSpot || kind == kGLLightProjector; }

// The status is dropped and the cell starts zeroed, so an argument the call leaves unwritten reads
// as 0.
KtData arg(KtShader s, const char *name) noexcept {
  KtData d{};
  KiShaderGetArg(s, name, &d);
  return d;
}

// The power of two at or below n (0 for 0).
KtInt32 floor_pow2(KtInt32 n) noexcept {
  // Comparing with n / 2 keeps the doubling from passing n or overflowing. For 600, p reaches 256,
  // which is at most 300, doubles to 512 and stops there. Negative n gives 0 as well.
  KtInt32 p = 1;
  if (n < 1) return 0;
  while (p <= n / 2) p *= 2;
  return p;
}

// What a map's creation overrides, given back at its end.
struct Overrides {
  // Scope guard: the initialisers copy the module's settings before the constructor's body changes
  // them, and the destructor writes them back on leaving the scope. The module must outlive it.
  KtGLModule *g;
  KtBoolean hold;
  KtEnum lighting, colour_quality, draw_mode, geometry_cache, ao_mode;
  KtBoolean programmable, clip_planes;
  KtShaderRef tones;
  bool scene_graph = false;
  KtData hooked{};
  explicit Overrides(KtGLModule *m) noexcept
      : g(m), hold(m->hold_image), lighting(m->lighting), colour_quality(m->colour_quality), draw_mode(m->draw_mode),
        geometry_cache(m->geometry_cache), ao_mode(m->ao_mode), programmable(m->programmable_shading),
        clip_planes(m->user_clip_planes), tones(m->tone_list) {
    g->hold_image = 1;
    g->lighting = g->colour_quality = g->draw_mode = g->geometry_cache = g->ao_mode = 0;
    g->programmable_shading = g->user_clip_planes = 0;
    // Without a tone list the default list render skips its tone setup, so a depth pass does not
    // use up the setup meant for the visible image.
    g->tone_list = nullptr;
    if (KiModuleIsInitialised(KI_MODULE_SCENE_GRAPH, 0) == KI_STATUS_OK &&
        KiControlGet(KI_CONTROL_SCENE_GRAPH_RENDER, &hooked) == KI_STATUS_OK) {
      KtData off = kv_cell_boolean(0);
      // Remembers whether the control was really switched off, so that the destructor writes back
      // a value that was both read and replaced.
      scene_graph = KiControlSet(KI_CONTROL_SCENE_GRAPH_RENDER, &off) == KI_STATUS_OK;
    }
  }
  ~Overrides() {
    if (scene_graph) KiControlSet(KI_CONTROL_SCENE_GRAPH_RENDER, &hooked);
    g->hold_image = hold, g->lighting = lighting, g->colour_quality = colour_quality, g->draw_mode = draw_mode;
    g->geometry_cache = geometry_cache, g->ao_mode = ao_mode, g->programmable_shading = programmable;
    g->user_clip_planes = clip_planes, g->tone_list = tones;
  }
};

// The names are zeroed after deletion, so a second call does nothing and framebuffer_target sees
// that it has to generate new ones.
void delete_framebuffer(KtGLShadowMap *m) noexcept {
  if (m->renderbuffer) KV_glDeleteRenderbuffersEXT(1, &m->renderbuffer);
  if (m->framebuffer) KV_glDeleteFramebuffersEXT(1, &m->framebuffer);
  m->renderbuffer = m->framebuffer = 0;
}

// Passing null data reserves the storage without filling it; the depth pass writes it through the
// framebuffer attachment. The edge clamp set here lasts until shadow_map_create sets the final
// wrap mode on the finished map.
void make_depth_texture(KtGLShadowMap *m, KtInt32 size) noexcept {
  glEnable(GL_TEXTURE_2D);
  glGenTextures(1, &m->texture);
  glBindTexture(GL_TEXTURE_2D, m->texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, size, size, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
}

// Where the depth is drawn, and so how transfer gets it for a depth texture: kNone copies from the
// drawable, kFramebufferDirect has it in the texture already, kFramebufferCopy copies from the
// bound framebuffer, kPixelBufferDirect binds the buffer as the texture, and kPixelBuffer copies
// with the buffer current. The 8-bit and 16-bit kinds are read back through memory whatever the
// target.
enum class Target { kNone, kFramebufferDirect, kFramebufferCopy, kPixelBufferDirect, kPixelBuffer };

bool pixel_buffer(Target t) noexcept { return t == Target::kPixelBufferDirect || t == Target::kPixelBuffer; }

// Handle 0 is a real buffer and -1 means none, hence the test against zero and the reset.
void destroy_pixel_buffer(KtGLShadowMap *m) noexcept {
  if (m->pixel_buffer >= 0) KvOGLDrvPbufferDestroy(m->pixel_buffer);
  m->pixel_buffer = -1;
}

// A pixel buffer of the device at the map's size, halved down to 64 when
// one cannot be had, made current; kNone without one.
Target pixel_buffer_target(KtGLModule *g, KtGLShadowMap *m, KtInt32 working, KtInt32 previous) noexcept {
  // Direct use needs both the context's ability and bit 0x2 of the target mask; otherwise the
  // depth is copied out of the buffer.
  const bool direct = g->context->depth_render_texture && (g->shadow_target_mask & 0x2);
  const KtInt32 limit = std::min(kLargestMap, g->context->max_texture_size > 0 ? g->context->max_texture_size : kLargestMap);
  KtInt32 size = KtInt32(get_pow2(KtNat32(working), KtNat32(limit)));
  if (m->pixel_buffer >= 0) {
    // A direct buffer may still be bound as a texture from the last transfer, and it has to be
    // released from that before it is drawn into again.
    if (direct) KvOGLDrvPbufferReleaseTexture();
    // When halving gave a smaller buffer than asked, the sizes differ here next time: asked for
    // 1024 and given 512, the next creation drops the 512 buffer and tries 1024 again.
    if (size != previous) {
      destroy_pixel_buffer(m);
      if (m->texture) glDeleteTextures(1, &m->texture), m->texture = 0;
    }
  }
  // A buffer that was kept skips the loop. Leaving by break comes before the halving, so size
  // still matches the buffer: 256 and 128 refused and 64 granted ends with size 64. If 64 is
  // refused too, 64 / 2 is 32 and the search ends without a buffer.
  for (; m->pixel_buffer < 0; size /= 2) {
    m->pixel_buffer = KvOGLDrvPbufferCreate(size, size, 0);
    if (m->pixel_buffer >= 0 || size / 2 <= 32) break;
  }
  // On success the buffer's context stays current, and the caller has to release it on every path.
  // On failure the buffer is destroyed, so the map goes on with the drawable.
  if (m->pixel_buffer < 0 || KvOGLDrvPbufferMakeCurrent(m->pixel_buffer) != KI_STATUS_OK) {
    destroy_pixel_buffer(m);
    return Target::kNone;
  }
  m->size = size;
  return direct ? Target::kPixelBufferDirect : Target::kPixelBuffer;
}

// A framebuffer object of the map's size, the depth texture attached directly or copied from a renderbuffer.
Target framebuffer_target(KtGLModule *g, KtGLShadowMap *m, KtInt32 working, KtInt32 previous, KtInt32 kind) noexcept {
  const KtInt32 limit = std::min(kLargestMap, g->context && g->context->max_texture_size > 0 ? g->context->max_texture_size
                                                                                                : kLargestMap);
  const KtInt32 size = KtInt32(get_pow2(KtNat32(working), KtNat32(limit)));
  // Texture and renderbuffer storage have a fixed size, so a change of size discards them together
  // with the framebuffer instead of resizing them.
  if (m->framebuffer && size != previous) {
    delete_framebuffer(m);
    if (m->texture) glDeleteTextures(1, &m->texture), m->texture = 0;
  }
  if (!m->framebuffer) KV_glGenFramebuffersEXT(1, &m->framebuffer);
  m->size = size;
  if (!m->framebuffer) return Target::kNone;
  KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m->framebuffer);
  // The framebuffer has no colour attachment; under the EXT extension it would be incomplete if a
  // colour buffer were still selected for drawing or reading.
  glDrawBuffer(GL_NONE), glReadBuffer(GL_NONE);
  if (kind == kGLDepthTexture) {  // only a depth-texture context has a texture to attach
    if (!m->texture) make_depth_texture(m, size);
    KV_glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D, m->texture, 0);
    if (KV_glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT)
      return Target::kFramebufferDirect;
    // The refused texture is detached before the renderbuffer is tried, but m->texture is kept:
    // transfer copies the depth into it later.
    KV_glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D, 0, 0);
  }
  if (!m->renderbuffer) KV_glGenRenderbuffersEXT(1, &m->renderbuffer);
  KV_glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, m->renderbuffer);
  KV_glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT, size, size);
  KV_glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, m->renderbuffer);
  if (KV_glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT) return Target::kFramebufferCopy;
  // The default framebuffer is bound first because GL_BACK is not a valid buffer for a framebuffer
  // object. Returning kNone sends the depth to the drawable.
  KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glDrawBuffer(GL_BACK), glReadBuffer(GL_BACK);
  delete_framebuffer(m);
  return Target::kNone;
}

// The planes of the matrix's columns, as floats.
void planes_of(const KtMatrix mv, const KtMatrix projection, const KtMatrix post, KtFloat out[16]) noexcept {
  // Points are row vectors, so the model-view comes first, then projection, then post. Output
  // plane i is column i of the product: its dot product with (x, y, z, 1) is coordinate i, not yet
  // divided by q. Products are kept in double and rounded to float once, at the end.
  KtMatrix p{}, whole{};
  KiMatrixMultiply(p, projection, post);
  KiMatrixMultiply(whole, mv, p);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = KtFloat(whole[4 * j + i]);
}

// Has to run after the last change of the view's clipping, because the planes must describe the
// same projection the depth was drawn with; otherwise receivers compare against a shifted depth.
void map_matrices(KtView view, KtGLShadowMap *m) noexcept {
  KtData kind{};
  KiViewGetParameter(view, 11, &kind);
  KtMatrix mv{}, projection{};
  KiViewGetOpenGLMatrices(view, mv, projection);
  if (kind.value.n32 == 2) {  // the frustum of the viewing volume, row-vector form
    KtEnum p = 0;
    KtDouble l = 0, r = 0, b = 0, t = 0, n = 0, f = 0;
    KiViewGetOpenGLViewingVolume(view, &p, &l, &r, &b, &t, &n, &f);
    std::memset(projection, 0, sizeof(KtMatrix));
    // Near and far land on -1 and 1. With n = 1 and f = 3, element 10 is -2 and element 14 is -3:
    // z = -1 gives -1 over w = 1, and z = -3 gives 3 over w = 3.
    projection[0] = 2 * n / (r - l), projection[5] = 2 * n / (t - b);
    projection[8] = (r + l) / (r - l), projection[9] = (t + b) / (t - b);
    projection[10] = -(f + n) / (f - n), projection[11] = -1, projection[14] = -2 * f * n / (f - n);
  }
  KiMatrixMultiply(m->light_view_projection, mv, projection);
  planes_of(mv, projection, kBias, m->map_planes);
  planes_of(mv, projection, kRamp, m->ramp_planes);
}

// The depth of the casters from the light into the bound target; the view made and destroyed here.
KtStatus render_depth(KtGLModule *g, KtGLCachedLight *light, KtGLShadowMap *m, KtPrimRef list, KtInt32 kind,
                      KtInt32 depth_bits) noexcept {
  KtStatus status = KI_STATUS_OK;
  const KtPrimRef previous = KiPrimitiveListGet();
  // The casters become the current list for the whole pass, since the bounds behind a parallel
  // view are taken from the current list. Both exits put the previous list back.
  KiPrimitiveListSet(list);
  KtView view = kv_gl_create_view_from_light(light);
  if (!view) {
    KiPrimitiveListSet(previous);
    return KI_STATUS_NO_MEMORY;
  }
  KtDouble near_distance = 1.0, far_distance = 1000.0;
  KiViewAutoClipping(view);
  KiViewEvaluate(view);
  KiViewGetClipping(view, &near_distance, &far_distance);
  const auto clipping = reinterpret_cast<KvGLShadowClipping>(g->shadow_clipping);
  // The hook has the first say; its distances count when it returns OK. Otherwise a cone whose
  // near plane is closer than 1 gets a far-to-near ratio of 10, for example 0.5 and 5, so that
  // depth steps are not spent close to the light.
  if (clipping && clipping(light->light, view, &near_distance, &far_distance) == KI_STATUS_OK) {
    KiViewSetClipping(view, near_distance, far_distance);
  } else if (cone(light->kind) && near_distance < 1.0) {
    KiViewSetClipping(view, 0.1 * far_distance, far_distance);
  }
  // Automatic clipping puts the farthest receivers on the far plane, where
  // the offset depth saturates and they would shadow themselves (an 8-bit
  // map reads 255 for both): a little room behind them.
  KiViewGetClipping(view, &near_distance, &far_distance);
  // Moves the far plane back by a 64th of the range: 10 to 74 becomes 10 to 75.
  KiViewSetClipping(view, near_distance, far_distance + (far_distance - near_distance) / 64);
  const KtInt32 x = g->viewport_x, y = g->viewport_y;
  // The map is drawn at the lower left corner, because the copies and reads in transfer start at
  // (0, 0). The image's own viewport origin returns as soon as the view is set.
  g->viewport_x = g->viewport_y = 0;
  status |= KiOpenGLViewSet(view);
  g->viewport_x = x, g->viewport_y = y;
  glEnable(GL_CULL_FACE), glEnable(GL_DEPTH_TEST);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glShadeModel(GL_FLAT);
  glDisable(GL_NORMALIZE);
  glFrontFace(GL_CCW);
  glClear(GL_DEPTH_BUFFER_BIT);
  glColorMask(0, 0, 0, 0);
  glDisable(GL_LIGHTING);
  g->shadow_render = 1;
  glEnable(GL_POLYGON_OFFSET_FILL);
  KtEnum projection = 0;
  KtDouble l = 0, r = 0, b = 0, t = 0, n = 0, f = 0;
  KiViewGetOpenGLViewingVolume(view, &projection, &l, &r, &b, &t, &n, &f);
  // Grows with the depth one texel spans and stays within 1 to 8: a range of 1000 on a 256 map
  // gives 7.8125, a range of 100 gives 0.78 and is raised to 1. The size is not zero here, as the
  // caller has checked it.
  const double slope = std::clamp(2 * (f - n) / m->size, 1.0, 8.0);
  switch (kind) {
    // The units amount to one step of the stored map, expressed in steps of the depth buffer: with
    // 24 bits, 2 to the 16th (65536) for an 8-bit map and 2 to the 8th (256) for a 16-bit one.
    case kGLDepth8: glPolygonOffset(GLfloat(slope), GLfloat(std::ldexp(1.0, depth_bits - 8))); break;
    case kGLDepth16: glPolygonOffset(GLfloat(slope), GLfloat(std::ldexp(1.0, depth_bits - 16))); break;
    case kGLDepthTexture: glPolygonOffset(1.0f, 4.0f); break;
    default: glPolygonOffset(GLfloat(slope), 1.0f); break;
  }
  status |= KiOpenGLPrimitiveListRender(list);
  glDisable(GL_POLYGON_OFFSET_FILL);
  g->shadow_render = 0;
  glEnable(GL_LIGHTING);
  glColorMask(1, 1, 1, 1);
  map_matrices(view, m);
  KiPrimitiveListSet(previous);
  KiViewDestroy(view);
  return status;
}

// Runs f with the map's pixel buffer current again when the target is one.
template <class F>
KtStatus in_target(const KtGLShadowMap *m, Target target, F f) noexcept {
  // The buffer was released after drawing, so reading it means making it current again. The
  // release follows whatever f returns, and both statuses are combined.
  if (!pixel_buffer(target)) return f();
  if (KvOGLDrvPbufferMakeCurrent(m->pixel_buffer) != KI_STATUS_OK) return KI_STATUS_FAIL;
  const KtStatus s = f();
  return s | KvOGLDrvPbufferRelease();
}

// An 8-bit or 16-bit map: the target's depth buffer read back into an
// intensity texture, or into a luminance-alpha one holding the low byte
// as luminance and the high byte as alpha.
KtStatus transfer_bytes(KtGLShadowMap *m, Target target, bool sixteen) noexcept {
  const size_t n = size_t(m->size) * size_t(m->size) * (sixteen ? 2 : 1);
  auto *bytes = static_cast<GLubyte *>(KiAllocate(n));
  if (!bytes) return KI_STATUS_NO_MEMORY;
  // Rows are packed without padding, as the buffer is sized. With the default alignment of 4, a 2
  // by 2 byte map would be read with padded rows and run past its 4 bytes.
  glPixelStorei(GL_PACK_ALIGNMENT, 1), glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const KtStatus read = in_target(m, target, [&] {
    // Pixel store settings belong to a context, so the alignment is set again for the pixel
    // buffer's own.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // On a little-endian machine the low byte of each short comes first: depth 0x8012 becomes
    // luminance 0x12 and alpha 0x80, the same split as in the 16-bit ramp.
    glReadPixels(0, 0, m->size, m->size, GL_DEPTH_COMPONENT, sixteen ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, bytes);
    return KtStatus(KI_STATUS_OK);
  });
  if (read != KI_STATUS_OK) {
    KiDeallocate(bytes);
    return read;
  }
  if (m->texture) glDeleteTextures(1, &m->texture);
  glGenTextures(1, &m->texture);
  // The new texture stays bound on return; shadow_map_create sets its filters and wrap modes
  // through that binding.
  glBindTexture(GL_TEXTURE_2D, m->texture);
  if (sixteen)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE8_ALPHA8, m->size, m->size, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, bytes);
  else
    glTexImage2D(GL_TEXTURE_2D, 0, GL_INTENSITY8, m->size, m->size, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, bytes);
  KiDeallocate(bytes);
  return KI_STATUS_OK;
}

// The map's texture from the target: attached already, or copied from the bound depth buffer.
KtStatus transfer(KtGLShadowMap *m, Target target, KtInt32 kind) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (kind == kGLDepth8 || kind == kGLDepth16) {
    status = transfer_bytes(m, target, kind == kGLDepth16);
    if (m->framebuffer) {
      KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
      glDrawBuffer(GL_BACK), glReadBuffer(GL_BACK);
    }
    return status;
  }
  if (kind != kGLDepthTexture) return KI_STATUS_NO_MEMORY;
  if (!m->texture) glGenTextures(1, &m->texture);
  glBindTexture(GL_TEXTURE_2D, m->texture);
  // The copy reads the depth of the framebuffer that is still bound, so the unbinding has to wait
  // until after it. A direct framebuffer matches no branch, since its texture is already filled.
  if (target == Target::kFramebufferCopy) {
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, 0, 0, m->size, m->size, 0);
  } else if (target == Target::kPixelBufferDirect) {
    status = KvOGLDrvPbufferBindTexture(m->pixel_buffer);
  } else if (target == Target::kNone || target == Target::kPixelBuffer) {
    glTexImage2D(GL_PROXY_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, m->size, m->size, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE,
                 nullptr);
    // The proxy reports width 0 when the GL cannot hold such a texture, so an impossible size is
    // caught before anything is copied.
    GLint width = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    if (width != m->size) {
      glBindTexture(GL_TEXTURE_2D, 0);
      glDeleteTextures(1, &m->texture), m->texture = 0, m->valid = 0;
      return KI_STATUS_FAIL;
    }
    status = in_target(m, target, [&] {
      glBindTexture(GL_TEXTURE_2D, m->texture);  // the object the two contexts share
      glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, 0, 0, m->size, m->size, 0);
      return KtStatus(KI_STATUS_OK);
    });
    // Bindings are per context, and binding again also makes the contents written in the other
    // context visible in this one.
    glBindTexture(GL_TEXTURE_2D, m->texture);
  }
  if (m->framebuffer) {
    KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glDrawBuffer(GL_BACK), glReadBuffer(GL_BACK);
  }
  return status;
}

KtStatus shadow_map_create(KtGLModule *g, KtShader shader, KtPrimRef list) noexcept {
  KtGLCachedLight *light = kv_gl_get_cached_light(shader);
  if (!light) return KI_STATUS_OK;
  // A light of another kind reports 0x100, while a shader without a cached light above returns OK
  // with nothing made.
  if (!mapped_kind(light->kind)) return kNoMapForKind;
  auto *m = static_cast<KtGLShadowMap *>(light->shadow_map);
  if (m) {
    // The device's pixel buffers keep their content (EGL pbuffers are never
    // taken back), but a device that says otherwise loses the map.
    if (m->pixel_buffer >= 0 && KvOGLDrvPbufferIsValid() != KI_STATUS_OK) destroy_pixel_buffer(m), m->valid = 0;
    // A valid map is kept without looking at the light's arguments, so whoever changes the light
    // has to clear the flag to get a new one.
    if (m->valid) return KI_STATUS_OK;
    // A map copied from the drawable has no target to reuse, so its texture is deleted in the
    // context that made it. With a framebuffer or pixel buffer the texture is kept, and the target
    // function decides.
    if (!m->framebuffer && m->pixel_buffer < 0 && m->texture) kv_gl_delete_texture(m->texture, m->context), m->texture = 0;
  } else {
    if (!(m = static_cast<KtGLShadowMap *>(KiAllocate(sizeof(KtGLShadowMap))))) return KI_STATUS_NO_MEMORY;
    *m = {};
    // Zeroing the record left 0 here, which would count as a buffer handle.
    m->pixel_buffer = -1;
    light->shadow_map = m;
  }
  // Taken before the next statement overwrites the size; the target functions compare it with the
  // new size to decide whether the old target can stay.
  const KtInt32 previous = m->size;
  // The request is stored as given, even 0, because KiOpenGLShadowMapIsValid compares it with the
  // light's argument. The working size is separate: a request of 0 works with 256.
  m->requested_resolution = m->size = arg(shader, "shadow resolution").value.i32;
  m->quality = arg(shader, "shadow quality").value.n32, m->tolerance = arg(shader, "shadow tolerance").value.n32;
  m->softness = arg(shader, "shadow softness").value.n32;
  m->casts = arg(shader, "shadows").value.i32;
  if (g->shadows == 2 && !m->casts) return KI_STATUS_OK;
  KtInt32 working = m->requested_resolution > 0 ? m->requested_resolution : kDefaultResolution;
  if (KvOpenGLImageBegin(g)) return KI_STATUS_FAIL;
  KtStatus status = KI_STATUS_OK;
  {
    // The block ends after the image does, so the caller's settings come back only once
    // KiOpenGLImageEnd has run with the overrides in force.
    Overrides kept(g);
    status |= KvOpenGLContextSet(g);
    KtData bits{};
    const KtInt32 depth_bits = KiOGLDrvContextGetData(kDepthBitsKind, &bits) == KI_STATUS_OK ? bits.value.i32 : 24;
    Target target = Target::kNone;
    // The context must be set before this choice, which reads its abilities. A framebuffer that
    // cannot be completed leads to the drawable, not to the pixel buffer, because the branches
    // exclude each other.
    if (!status && hasEXTFramebufferObject() && (g->shadow_target_mask & 0x4))
      target = framebuffer_target(g, m, working, previous, kv_gl_shadow_get_used_depth());
    else if (!status && g->context && g->context->pixel_buffers && (g->shadow_target_mask & 0x1))
      target = pixel_buffer_target(g, m, working, previous);
    bool drawing_in_pixel_buffer = pixel_buffer(target);
    // Comes after the target is chosen, so that the state reaches the context that will draw,
    // which may be the pixel buffer's.
    if (!status) status |= KvOpenGLStateSet(g);
    KtGLShadowData *d = kv_gl_shadow_data(g);
    if (status) {
    } else if (!d || !d->enabled) {
      status |= kNotEnabled;
    } else {
      if (target == Target::kNone) {
        KtFloat x = 0, y = 0;
        KtInt32 w = 0, h = 0;
        // The map cannot be larger than the drawable it is drawn in: 1024 asked for in 800 by 600
        // is cut to 600 and then to 512.
        if (KiOGLDrvContextGetPosition(&x, &y, &w, &h) == KI_STATUS_OK) working = std::min({working, w, h});
        m->size = floor_pow2(working);
      }
      // A drawable without width or height ends here, before the size is used as a divisor.
      if (!m->size) {
        status |= KI_STATUS_FAIL;
      } else {
        status |= render_depth(g, light, m, list, d->depth_kind, depth_bits);
        if (pixel_buffer(target)) {
          // GL errors are kept per context, so they are read before the pixel buffer's context is
          // released.
          if (kv_gl_report_gl_error(KI_STATUS_WARNING, false) != GL_NO_ERROR) status |= KI_STATUS_WARNING;
          status |= KvOGLDrvPbufferRelease();  // the module's context current again
          drawing_in_pixel_buffer = false;
        }
        if (!KI_FAILED(status)) status |= transfer(m, target, d->depth_kind);
        if (!KI_FAILED(status)) {
          glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
          glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
          glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
          glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
          // With programs in effect the comparison is left unset here;
          // kv_gl_depth_texture_compare_linear sets it for their lookups.
          if (d->depth_kind == kGLDepthTexture && !g->programs_in_effect) {
            glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE_ARB, GL_LUMINANCE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_ARB, GL_COMPARE_R_TO_TEXTURE_ARB);
          }
          glBindTexture(GL_TEXTURE_2D, 0);
          // The flag is raised last, after the texture is complete. The context is kept because
          // deletion and the availability test need it.
          m->context = g->current_context_id, m->depth_kind = d->depth_kind, m->valid = 1;
        }
      }
    }
    if (drawing_in_pixel_buffer) KvOGLDrvPbufferRelease();  // nothing drawn: the module's context again
    if (m->framebuffer && !m->valid) {  // a target left bound by a failure
      KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
      glDrawBuffer(GL_BACK), glReadBuffer(GL_BACK);
    }
    status |= KiOpenGLImageEnd();
  }
  // Early returns, such as for a map that is still valid, do not reach this, so the counter does
  // not move for them.
  if (status == KI_STATUS_OK) ++g->shadow_generation;
  return status;
}

}  // namespace

KtBounds *kv_gl_get_prim_bounds(KtPrim p, KtBounds *out) noexcept {
  KtFloat b[6] = {0, 0, 0, 0, 0, 0};
  KiPrimitiveGetBounds(p, b);
  KtData cell{};
  // The property is read only for a primitive flagged as transformed; without the flag, or with a
  // null transform, the bounds are copied as they are.
  if ((KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED) && KiPrimitiveGetProperty(p, KI_PROP_PRIM_TRANSFORM, &cell) == KI_STATUS_OK &&
      cell.value.ptr)
    KiTransformBounds(out->v, b, static_cast<KtTransform>(cell.value.ptr));
  else
    std::memcpy(out->v, b, sizeof b);
  return out;
}

extern "C" KtStatus KvOpenGLBoundsGet(KtBounds *out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  // Starts inverted so that the first caster replaces both limits. With no caster the box stays
  // inverted and the result is still OK, so a caller cannot tell from the status.
  for (int i = 0; i < 3; ++i) out->v[2 * i] = 1e20f, out->v[2 * i + 1] = -1e20f;
  const KtPrimRef list = KiPrimitiveListGet();
  if (!list) return KI_STATUS_OK;
  KtPrimRef r = list;
  do {
    r = r->next;
    // Primitives that cast no shadow do not widen the box, which leaves more of the map's
    // resolution to those that do.
    if (!r->primitive || !KiPrimitiveGetShadowCast(r->primitive)) continue;
    KtBounds b{};
    kv_gl_get_prim_bounds(r->primitive, &b);
    for (int i = 0; i < 3; ++i)
      out->v[2 * i] = std::min(out->v[2 * i], b.v[2 * i]), out->v[2 * i + 1] = std::max(out->v[2 * i + 1], b.v[2 * i + 1]);
  } while (r != list);
  return KI_STATUS_OK;
}

KtView kv_gl_create_view_from_light(KtGLCachedLight *light) noexcept {
  KtView view = KiViewCreate();
  if (!view || !light) return view;
  const auto *m = static_cast<const KtGLShadowMap *>(light->shadow_map);
  double d[3];
  for (int i = 0; i < 3; ++i) d[i] = double(light->location[i]) - light->target[i];
  KtVector up = {0, 0, 1};
  // A light straight above its target, d = (0, 0, 10), would look along the usual up vector and
  // leave the view without an orientation, so y becomes up.
  if (std::hypot(d[1], d[0]) < 0.001) up[1] = 1, up[2] = 0;  // |d x z| = |(d_y, -d_x, 0)|
  if (cone(light->kind)) {
    // The cached light holds half the cone's angle; the view is given the full one.
    KiViewSetPinhole(view, light->location, light->target, up, 2, 2.0 * light->half_angle);
  } else {
    KtBounds b{};
    KvOpenGLBoundsGet(&b);
    double c[3], diagonal = 0, length = 0;
    for (int i = 0; i < 3; ++i) {
      c[i] = (double(b.v[2 * i]) + b.v[2 * i + 1]) / 2;
      diagonal += (double(b.v[2 * i + 1]) - b.v[2 * i]) * (double(b.v[2 * i + 1]) - b.v[2 * i]);
      length += d[i] * d[i];
    }
    diagonal = std::sqrt(diagonal), length = std::sqrt(length);
    KtPoint eye, centre;
    for (int i = 0; i < 3; ++i)
      centre[i] = KtFloat(c[i]), eye[i] = KtFloat(c[i] + (length > 0 ? d[i] / length : 0) * 1.5 * diagonal);
    KiViewSetPinhole(view, eye, centre, up, 1, diagonal);
    KiViewAutoClipping(view);
  }
  // During a map's creation the size is already the one the target got, so the view's resolution
  // matches the texture.
  const KtNat32 size = m && m->size > 0 ? KtNat32(m->size) : KtNat32(kDefaultResolution);
  KiViewSetResolution(view, size, size, 1.0);
  return view;
}

KtStatus kv_gl_create_shadow_map(KtShader light, KtPrimRef list) noexcept {
  KtGLModule *g = kv_gl();
  return g ? shadow_map_create(g, light, list) : KtStatus(KI_STATUS_MODULE_NOT_INITIALISED);
}

// Acts on the texture bound to target and replaces the GL_NEAREST filters set when the map was
// made.
void kv_gl_depth_texture_compare_linear(KtNat32 target) noexcept {
  glTexParameteri(target, GL_DEPTH_TEXTURE_MODE_ARB, GL_LUMINANCE);
  glTexParameteri(target, GL_TEXTURE_COMPARE_MODE_ARB, GL_COMPARE_R_TO_TEXTURE_ARB);
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

// Releases the GL objects and the pixel buffer but not the record itself, which stays with the
// caller, marked invalid and ready for another creation.
KtStatus kv_gl_destroy_shadow_map(KtGLShadowMap *m) noexcept {
  if (!m) return KI_STATUS_OK;
  KtGLModule *g = kv_gl();
  // The map's objects go in its own context, made current for them when
  // another one (or none, as at termination) is.
  const KtInt32 now = KiOGLDrvContextGetCurrentID();
  const bool other = (m->texture || m->framebuffer || m->renderbuffer) && now != m->context;
  // If the map's context cannot be made current, its objects cannot be deleted; the map is just
  // marked invalid.
  if (other && KiOGLDrvContextMakeCurrent(m->context) != KI_STATUS_OK) {
    m->valid = 0;
    return KI_STATUS_OK;
  }
  if (g && (m->framebuffer || m->renderbuffer)) {
    // The map's own context record for the deletion (none is made: at
    // termination the records may be gone already).
    KtGLContextInfo *had = g->context;
    if (!had && g->contexts && m->context >= 0 && m->context < g->context_capacity) g->context = g->contexts[m->context];
    if (g->context) delete_framebuffer(m);
    g->context = had;
  }
  if (m->texture && glIsTexture(m->texture)) glDeleteTextures(1, &m->texture);
  // Unbinds the buffer from its texture before it is destroyed.
  if (m->pixel_buffer >= 0 && g && g->context && g->context->depth_render_texture) KvOGLDrvPbufferReleaseTexture();
  destroy_pixel_buffer(m);
  m->texture = 0, m->framebuffer = m->renderbuffer = 0;
  if (other) {
    // A negative id means no context was current on entry, and that is what is given back.
    if (now >= 0) KiOGLDrvContextMakeCurrent(now);
    else KiOGLDrvContextRelease();
  }
  m->valid = 0;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLShadowMapCreate(KtShader light, KtPrimRef list) noexcept {
  if (!light || !list) return KI_STATUS_FAIL;
  return kv_gl_create_shadow_map(light, list);
}

extern "C" KtStatus KiOpenGLLightListShadowMapCreate(KtShaderRef lights, KtPrimRef list) noexcept {
  if (!lights || !list) return KI_STATUS_FAIL;
  KtStatus status = KI_STATUS_OK;
  KtShaderRef r = lights;
  do {
    r = r->next;
    // A light that fails does not stop the walk; the statuses are combined, so one failure shows
    // in the result.
    if (r->shader) status |= kv_gl_create_shadow_map(r->shader, list);
  } while (r != lights);
  return status;
}

extern "C" KtInt32 KiOpenGLShadowMapIsAvailable(KtShader light) noexcept {
  KtGLModule *g = kv_gl();
  KtGLCachedLight *r = g && light ? kv_gl_get_cached_light(light) : nullptr;
  const auto *m = r ? static_cast<const KtGLShadowMap *>(r->shadow_map) : nullptr;
  // Tells whether a finished map exists for the context current now; it does not compare the map
  // with the light's present arguments.
  return m && m->valid && m->context == KiOGLDrvContextGetCurrentID() ? 1 : 0;
}

extern "C" KtInt32 KiOpenGLShadowMapIsValid(KtShader light) noexcept {
  KtGLModule *g = kv_gl();
  KtGLCachedLight *r = g && light ? kv_gl_get_cached_light(light) : nullptr;
  const auto *m = r ? static_cast<const KtGLShadowMap *>(r->shadow_map) : nullptr;
  // Goes further than the flag: the arguments may have changed since the map was made, so they are
  // compared with the cached light. A mismatch is reported without clearing the flag.
  if (!m || !m->valid) return 0;
  if (arg(light, "shadow resolution").value.i32 != m->requested_resolution) return 0;
  auto near = [](const KtFloat a[3], const KtFloat b[3]) {
    return std::hypot(double(a[0]) - b[0], double(a[1]) - b[1], double(a[2]) - b[2]) < 0.001;
  };
  switch (r->kind) {
    case kGLLightDistant: case kGLLightSun: {
      const KtGenericLight *generic = KiLightAliasGetLight(light);
      return !generic || near(generic->context.embedded.direction, r->direction) ? 1 : 0;
    }
    case kGLLightSpot: case kGLLightProjector: {
      const KtData from = arg(light, "location"), to = arg(light, "to");
      // The argument is a full angle and is halved to match the cached one. The tolerance grows
      // with the angles: for two halves of 0.5 it is (0.5 + 1 + 0.5) * 0.001 = 0.002.
      const double a = arg(light, "cone angle").value.f32 / 2.0, h = r->half_angle;
      return near(from.value.f, r->location) && near(to.value.f, r->target) &&
                     std::fabs(a - h) < (std::fabs(a) + 1 + std::fabs(h)) * 0.001
                 ? 1
                 : 0;
    }
    default: return 1;
  }
}
