/*
** Opaque handles of engine objects that cross subsystems. Each subsystem's
** own header declares the functions over them; persistence and the other
** lower layers only pass them on.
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
typedef struct _KtTexture KtTexture;                  /* a texture (shading); laid out in ki/shading_texture.h */

/* One node of a circular shader reference list (light lists, shader lists). */
typedef struct _KtShaderRef {
  struct _KtShaderRef *next;
  KtShader shader;
} *KtShaderRef;

KI_END_DECLS

#endif
