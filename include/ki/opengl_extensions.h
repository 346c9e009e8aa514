/*
** The OpenGL extension loader of the real-time renderer (module 111): one
** table per GL context record, KcGLExtension (C++ only), that records for
** 102 extensions whether the context offers them and holds their 496
** entry points. The has functions and the KV_gl wrappers always work on
** the table of the GL context record the renderer has in effect, so no
** caller holds a table: ask hasEXTFramebufferObject() once, then call
** KV_glBindFramebufferEXT(...).
**
** Each extension is asked about at its first has question, through the
** device module's extension query and entry-point look-up, and the answer
** stays for the table's life. A wrapper is meant to be called only after
** its extension's has function said 1; one whose entry point is missing
** returns zero (nothing for void) and reports debug diagnostic 939 once
** per table and entry point.
**
** Everything runs on the thread that holds the renderer's current GL
** context; nothing is locked. The rows: ki/opengl_extension_list.inc.
*/
#ifndef KI_OPENGL_EXTENSIONS_H
#define KI_OPENGL_EXTENSIONS_H

#include <GL/gl.h>
#include <GL/glext.h>
#include <stdint.h>

#include "ki/api.h"
#include "ki/types.h"

/* <GL/glext.h> publishes no type for this entry point. */
typedef void(APIENTRYP PFNGLADDSWAPHINTRECTWINPROC)(GLint x, GLint y, GLsizei width, GLsizei height);

#ifdef __cplusplus
/* The table: per extension one state word (0 not asked, 1 present, 2
   absent), then its entry slots, in list order; nothing else. */
class KI_API KcGLExtension {
 public:
  KcGLExtension() noexcept = default;
  ~KcGLExtension() = default;
#define KV_GL_EXTENSION(suffix, name, also)   \
  void Load##suffix() noexcept;               \
  int has##suffix() noexcept {                \
    if (state##suffix == 0) Load##suffix();   \
    return state##suffix == 1;                \
  }
#define KV_GL_ENTRY(suffix, type, result, name, parameters, arguments)
#include "ki/opengl_extension_list.inc"
#undef KV_GL_EXTENSION
#undef KV_GL_ENTRY
#define KV_GL_EXTENSION(suffix, name, also) int32_t state##suffix = 0;
#define KV_GL_ENTRY(suffix, type, result, name, parameters, arguments) type gl##name = nullptr;
#include "ki/opengl_extension_list.inc"
#undef KV_GL_EXTENSION
#undef KV_GL_ENTRY
};
#else
typedef struct KcGLExtension KcGLExtension;
#endif

KI_BEGIN_DECLS

/* A new table, every extension not yet asked; null when out of memory. */
KI_API KcGLExtension *CreateExtensionPtrs(void) KI_NOEXCEPT;
/* Destroys and frees a table; null is ignored. */
KI_API void DeleteExtensionPtrs(KcGLExtension *table) KI_NOEXCEPT;
/* Row n of the loader's list (extensions and entry points in list order):
   its name, and in *entry 1 for an entry point, 0 for an extension; null
   past the last row. */
KI_API const char *KvGLExtensionRowName(KtNat32 n, KtNat32 *entry) KI_NOEXCEPT;

/* has + suffix: 1 when the current table's extension is present. */
#define KV_GL_EXTENSION(suffix, name, also) KI_API int has##suffix(void) KI_NOEXCEPT;
/* KV_gl + name: the current table's entry point, arguments unchanged. */
#define KV_GL_ENTRY(suffix, type, result, name, parameters, arguments) \
  KI_API result APIENTRY KV_gl##name parameters KI_NOEXCEPT;
#include "ki/opengl_extension_list.inc"
#undef KV_GL_EXTENSION
#undef KV_GL_ENTRY

KI_END_DECLS

#endif
