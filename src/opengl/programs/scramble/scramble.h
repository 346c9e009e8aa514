/*
** The scrambled texture upload: a 2-D texture of RGB bytes whose info asks
** for it reaches GL only as a random pad and the image plus the pad (byte
** by byte, modulo 256). An ARB vertex and fragment program pair subtracts
** the pad again while drawing a full-screen quad into a pixel buffer, and
** that buffer is bound as the texture.
**
** This is obfuscation, not protection: both halves are plain textures of
** this process (kept until the next upload overwrites them), and a GL
** capture sees them and the program that joins them. The pad comes from this layer's own generator (never the shared
** rand()), seeded afresh per upload; tests inject their pad and the pixel
** buffer calls through KvGLScrambleHooks in the module record (null: the
** device's calls and the own generator).
**
** Runs on the thread of the module's current GL context; nothing is
** locked. Included by the texture maker, the program records (which give
** a texture's pixel buffer back) and the tests.
*/
#ifndef KV_GL_SCRAMBLE_H
#define KV_GL_SCRAMBLE_H

#include <GL/gl.h>

#include <cstddef>
#include <cstdint>

#include "ki/opengl_programs.h"
#include "ki/shading_texture.h"

// Out of memory for the scrambler's temporary infos, as stated for them.
constexpr KtStatus KV_GL_SCRAMBLE_NO_MEMORY = KI_STATUS_INVALID;
// The device's hint for a scrambled texture's pixel buffer.
constexpr KtInt32 KV_GL_SCRAMBLE_PBUFFER_HINT = 3;

struct KvGLScrambleHooks {
  KtInt32 (*pbuffer_create)(KtInt32 width, KtInt32 height, KtInt32 hint) noexcept;
  KtStatus (*pbuffer_make_current)(KtInt32 identifier) noexcept;
  KtStatus (*pbuffer_release)() noexcept;
  KtStatus (*pbuffer_bind_texture)(KtInt32 identifier) noexcept;
  KtStatus (*pbuffer_destroy)(KtInt32 identifier) noexcept;
  KtStatus (*pbuffer_release_texture)() noexcept;
  // length pad bytes into out; null: the layer's own generator.
  void (*pad)(void *state, unsigned char *out, size_t length) noexcept;
  void *pad_state;
};

// The hooks in effect: the module's, or the device's calls with no pad hook.
const KvGLScrambleHooks &kv_gl_scramble_hooks() noexcept;

// The recombination's GL objects, kept in the module record between
// uploads by the share group that made them: both upload textures, their
// storage respecified only when the size changes, and both programs.
struct KvGLScrambleKept {
  uint64_t group;         // the share group owning the names; 0: none held
  KtInt32 context;        // the module's context id when they were made (its capability record)
  KtInt32 width, height;  // the textures' storage
  GLuint textures[2];     // the padded image and the pad
  GLuint programs[2];     // vertex and fragment
};

KI_BEGIN_DECLS
KI_API KtStatus encrypt_2D_texture(KtOpenGLTexture *texture, const void *pixels, KtInt32 width, KtInt32 height,
                                   GLuint *name, KtInt32 *pbuffer) KI_NOEXCEPT;
KI_API KtStatus kv_gl_encrypted_texture(const void *pixels, KtInt32 width, KtInt32 height) KI_NOEXCEPT;
KI_API KtStatus kv_gl_scramble_texture(const KtTextureInfo *info, KtTextureInfo **scrambled,
                                       KtTextureInfo **pad) KI_NOEXCEPT;
KI_API KtStatus gl_create_pad(size_t length, unsigned char *pad) KI_NOEXCEPT;
KI_API KtStatus gl_apply_pad(size_t length, const unsigned char *image, const unsigned char *pad,
                             unsigned char *out) KI_NOEXCEPT;
KI_END_DECLS

#endif
