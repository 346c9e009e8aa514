/*
** Effect materials of the real-time OpenGL renderer (module 111): the
** effect data a GL material of kind 9 holds (KtGLCgFXData and its element
** records), the three hooks a host may install for its textures and world
** matrix, and the light bindings effects name lights by. The effect runtime
** is the outside library of the current GL context record; every handle
** here is its own and opaque.
**
** File names come from materials and effects: they resolve only inside
** the effect's folder or the shading module's texture search path, and
** absolute or ".." names are refused unless the shading module trusts
** texture names. Everything runs on the thread of the module's current GL
** context; nothing is locked.
*/
#ifndef KI_OPENGL_CGFX_H
#define KI_OPENGL_CGFX_H

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/matrix.h"
#include "ki/status.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef void (*KtGLCgFXSetter)(void *parameter);

typedef struct _KtGLCgFXBinding {
  void *parameter;
  KtNat32 code;  /* semantic code: matrix kind + 6 inverse, 12 transpose, 18 both; 24..32 the others */
  KtGLCgFXSetter setter;
} KtGLCgFXBinding;

typedef struct _KtGLCgFXTexture {
  void *parameter;
  KtNat32 texture; /* GL texture name, 0 until loaded */
  KtNat32 loaded;
} KtGLCgFXTexture;

typedef struct _KtGLCgFXSampler {
  void *parameter;
  KtInt32 type;             /* 1065..1069: 1D, 2D, 3D, RECT, CUBE */
  KtGLCgFXTexture *texture; /* named by the sampler's "Texture" state, or null */
} KtGLCgFXSampler;

typedef struct _KtGLCgFXTechnique {
  void *technique;
  KtNat32 passes;
} KtGLCgFXTechnique;

typedef struct _KtGLCgFXLightBinding {
  KtShader light;
  char *name; /* owned copy */
  struct _KtGLCgFXLightBinding *next;
} KtGLCgFXLightBinding;

/* Flags bits: a binding needs the world matrix, the inverse world matrix. */
#define KI_GL_CGFX_NEEDS_WORLD 0x1u
#define KI_GL_CGFX_NEEDS_INVERSE_WORLD 0x2u

typedef struct _KtGLCgFXData {
  const char *file_name; /* the shader's "file name" (borrowed); null for an effect from text */
  void *effect;
  KtNat32 binding_count;
  KtGLCgFXBinding *bindings;
  KtNat32 texture_count;
  KtGLCgFXTexture *textures;
  KtNat32 sampler_count;
  KtGLCgFXSampler *samplers;
  KtNat32 technique_count;
  const char **technique_names; /* valid techniques' names, then null */
  KtGLCgFXTechnique *techniques;
  const char *chosen_name;
  KtGLCgFXTechnique *chosen;
  KtBitfield flags;
  void *current_pass;
  /* Not in the stated record: the folder texture annotations resolve in
     (owned; null for an effect from text). */
  char *folder;
} KtGLCgFXData;

/* Hooks (call-backs 0x6F003E..0x6F0040). The loader is given a texture
   annotation's path and fills an image (kind 1: a KtImage, kind 2: an array
   of six) and a word of its own; it answers 2 to have its image ignored.
   Its images stay its own: the release hook gets each one back. The world
   hook fills the world matrix and its inverse outside a primitive draw. */
typedef KtNat8 (*KtGLCgFXTextureLoader)(const char *path, void **image, KtInt32 *kind, void **word);
typedef void (*KtGLCgFXTextureRelease)(const char *path, void *image, KtInt32 kind, void *word);
typedef void (*KtGLCgFXWorldMatrix)(KtMatrix world, KtMatrix inverse);

/* A zeroed record; null without memory. */
KI_API KtGLCgFXData *KvGLCgFXDataCreate(void) KI_NOEXCEPT;
/* Destroys the effect, every GL texture made for it and the record; 0. */
KI_API KtStatus KvGLCgFXDataDestroy(KtGLCgFXData *data) KI_NOEXCEPT;
/* Binds the light to the object name effects know it by; a null name
   removes its binding. 0x20000012 (diagnostic 1460) for a conflict. */
KI_API KtStatus KiOpenGLBindCgFXLight(KtShader light, const char *name) KI_NOEXCEPT;
/* The light bound to the name (exact), or null. */
KI_API KtShader find_light_from_object_name(const char *name) KI_NOEXCEPT;

KI_END_DECLS

#endif
