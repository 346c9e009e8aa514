/*
** Opaque handles of engine objects that cross subsystems. Each subsystem's
** own header declares the functions over them; persistence and the other
** lower layers only pass them on. The shader instance's argument data is
** laid out here too, since shader entries below the database read it.
*/
#ifndef KI_HANDLES_H
#define KI_HANDLES_H

#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtShader *KtShader;                   /* a shader instance (shader database) */
typedef struct _KtShaderPrototype *KtShaderPrototype; /* a registered shader prototype */
typedef struct _KtMaterial *KtMaterial;               /* a material (shading) */
typedef struct _KtImage KtImage;                      /* an image (imaging); laid out in ki/image.h */
typedef struct _KtDriver *KtDriver;                   /* an image driver */
typedef struct _view_config *KtView;                  /* a view record (views) */
typedef struct _KtTransform *KtTransform;             /* a transform (transforms) */
typedef struct _KtSkyType *KtSkyType;                 /* a sky type (four floats) */
typedef struct _KtEmissionSet *KtEmissionSet;         /* an emission set (goniometric data) */
typedef struct _KtEntity *KtEntity;                   /* an entity of the session manager */
typedef struct _KtGeometryState *KtGeometryState;     /* a geometry state (geometry model) */
typedef struct _KtPrim *KtPrim;                       /* a primitive (geometry model) */
typedef struct _KtScreenBuffer *KtScreenBuffer;       /* a screen buffer (screen buffers) */
typedef struct _KtTexture KtTexture;                  /* a texture (shading); laid out in ki/shading_texture.h */

/* The words of an instance's flags, copied from its prototype. */
#define KI_SHADER_FLAG_WORDS 10u

/* The argument data of a shader instance (shader database), handed to every
   entry function. Generated shaders, the shading core and the entries that
   lower areas define read it directly: the field order is fixed. */
typedef struct _KtShaderData {
  KtNat32 arg_count;      /* definitions of the prototype's parameter collection */
  KtNat32 uniform_count;
  KtNat32 external_count; /* 4 with bytecode methods, else 0 */
  KtData *args;           /* by data index (parameter-collection order); strings owned */
  KtData *uniforms;       /* written by the UNIFORMS entry */
  KtData *external;
  KtNat32 *arg_flags;     /* one word per argument */
  void **unknown_data;    /* archive content kept per argument */
  KtInt32 mode;           /* "KVD:default mode" */
  KtNat32 last_change;    /* the uniforms are out of date while last_reset < last_change */
  KtNat32 last_reset;
  KtNat32 external_flag;
  KtShader owner;
  KtNat32 flags[KI_SHADER_FLAG_WORDS];
} KtShaderData;

/* One node of a circular shader reference list (light lists, shader lists). */
typedef struct _KtShaderRef {
  struct _KtShaderRef *next;
  KtShader shader;
} *KtShaderRef;

/* One node of the entity list KiEntityFind returns. */
typedef struct _KtEntityRef {
  KtEntity entity;
  struct _KtEntityRef *next;
} *KtEntityRef;

KI_END_DECLS

#endif
