/*
** The shading module (5, "kishader"): its entry, the two controls other
** subsystems set (detach textures, the shading pipeline), the per-thread
** block of shading globals, shader execution on it, circular shader
** reference lists, the scene's background shader and its light list.
**
** This is the layer the lower subsystems call. Shading a point through the
** pipeline, image and thread set-up, the built-in pipeline, vertex, eye
** light and default texture-space shaders are not offered: a render
** installs its own pipeline (KI_CONTROL_SHADING_PIPELINE) and lights.
**
** Shading globals keep the fixed byte positions that compiled shaders read
** (the first 768 bytes); the pointer globals sit there as 32-bit guest
** words for the bytecode machine, and their host pointers follow the fixed
** part. Each thread works on its own block; nothing here locks.
*/
#ifndef KI_SHADING_H
#define KI_SHADING_H

#include "ki/handles.h"
#include "ki/shading_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

#define KI_SHADER_GLOBALS_FIXED_SIZE 768u

/* One thread's shading globals; each comment gives the field's fixed byte
   position. */
typedef struct _KtShaderGlobals {
  KtNat32 head[8];         /*   0: no global */
  KtNat32 prim_word;       /*  32: guest words of the pointer globals */
  KtNat32 poly_word;       /*  36 */
  KtNat32 Ci_word;         /*  40 */
  KtNat32 dPds_word;       /*  44 */
  KtNat32 dPdt_word;       /*  48 */
  KtNat32 dPdu_word;       /*  52 */
  KtNat32 dPdv_word;       /*  56 */
  KtNat32 N_word;          /*  60 */
  KtNat32 P_word;          /*  64 */
  KtNat32 Pw_word;         /*  68 */
  KtNat32 Ti_word;         /*  72 */
  KtNat32 Bi;              /*  76 */
  KtNat32 Bo;              /*  80 */
  KtNat32 material_word;   /*  84 */
  KtFloat alpha;           /*  88 */
  KtFloat Cb[3];           /*  92: background colour */
  KtFloat Co[3];           /* 104: the shaders' output colour */
  KtFloat ds, dt, du, dv;  /* 116 */
  KtFloat E[3];            /* 132 */
  KtFloat I[3];            /* 144 */
  KtFloat modI;            /* 156 */
  KtFloat Ng[3];           /* 160 */
  KtFloat s, t;            /* 172: texture coordinates */
  KtFloat To[3];           /* 180 */
  KtFloat u;               /* 192 */
  KtFloat unitI[3];        /* 196 */
  KtFloat v;               /* 208 */
  KtFloat xi, yi, xs, ys;  /* 212 */
  KtNat32 global34[3];     /* 228 */
  KtNat32 global35[3];     /* 240 */
  KtFloat kgauss, kmean, kabs, kmin, kmax; /* 252 */
  KtFloat Pm[3];           /* 272 */
  KtFloat phong_power;     /* 284 */
  KtFloat specular_power;  /* 288 */
  KtInt32 xp, yp;          /* 292: pixel column and row */
  KtNat32 xf, yf;          /* 300 */
  KtNat32 Fwidth, Fheight; /* 308 */
  KtInt32 sample_type;     /* 316: 5 for the samples of an image */
  KtNat32 reverse;         /* 320 */
  KtNat32 inside_solid;    /* 324 */
  KtNat32 inside_shadow;   /* 328 */
  KtNat32 glob_kt;         /* 332 */
  KtNat32 global55;        /* 336 */
  KtFloat Ni[3];           /* 340 */
  KtNat32 texture_space_done; /* 352: a texture-space shader ran */
  KtNat8 pipeline_state[264]; /* 356: slot tables of the pipeline */
  KtFloat ray_length;      /* 620 */
  KtFloat image_setup[2];  /* 624 */
  KtFloat alpha_depth;     /* 632 */
  KtFloat ray_length_book; /* 636 */
  KtFloat weight;          /* 640 */
  KtNat32 weight_only;     /* 644 */
  KtNat8 ray_state[96];    /* 648 */
  KtFloat ray_origin[3];   /* 744 */
  KtNat32 nested;          /* 756 */
  KtFloat transmission;    /* 760 */
  KtNat32 tail;            /* 764 */
  /* 768: host pointers of the pointer globals, and their own storage. */
  void *prim;
  void *poly;
  KtFloat *Ci;
  KtFloat *dPds;
  KtFloat *dPdt;
  KtFloat *dPdu;
  KtFloat *dPdv;
  KtFloat *N;
  KtFloat *P;              /* the shading point */
  KtFloat *Pw;             /* the world-space shading point */
  KtFloat *Ti;
  KtMaterial material;
  KtFloat P_storage[3];
  KtFloat Pw_storage[3];
  KtFloat N_storage[3];
  KtFloat Ci_storage[3];
  KtFloat dPds_storage[3];
  KtFloat dPdt_storage[3];
  void *owner;             /* the module context the block belongs to */
} KtShaderGlobals;

/* The module entry. */
KI_API KtStatus KiEntryShader(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* Shading globals. */

/* The calling thread's block, or null when it has none. */
KI_API KtShaderGlobals *KiShaderGetGlobals(void) KI_NOEXCEPT;
/* Resets the calling thread's current block to the reset values; 0. */
KI_API KtStatus KiShaderGlobalsReset(void) KI_NOEXCEPT;
/* Runs a shader on the calling thread's globals; 0 for null,
   KI_STATUS_SHADING_VERTEX_NOT_RUN for a vertex-pipeline shader, else the shader's status. A texture-space shader
   updates s and t. */
KI_API KtStatus KiShaderExecute(KtShader shader) KI_NOEXCEPT;
/* KI_CALL_BACK_SHADING_THREAD_INITIALISE_GLOBALS: the calling (render) thread uses the main block; 0. */
KI_API KtStatus KvThreadInitialiseShaderGlobals(void) KI_NOEXCEPT;
/* KI_CALL_BACK_SHADING_THREAD_TERMINATE_GLOBALS: the calling thread drops its block; 0. */
KI_API KtStatus KvThreadTerminateShaderGlobals(void) KI_NOEXCEPT;

/* Shader reference lists: circular, named by the last node (whose next is
   the first); the empty list is null. Nodes do not own their shaders. */

/* A one-node list; null when memory runs out. */
KI_API KtShaderRef KiShaderReferenceCreate(KtShader shader) KI_NOEXCEPT;
/* list followed by other; either null gives the other. */
KI_API KtShaderRef KiShaderReferenceAppend(KtShaderRef list, KtShaderRef other) KI_NOEXCEPT;
/* Frees every node; with deep set destroys each shader first; 0. */
KI_API KtStatus KiShaderReferenceDestroy(KtShaderRef list, KtInt32 deep) KI_NOEXCEPT;

/* Background. */

/* The current background shader, or null. */
KI_API KtShader KiBackgroundGet(void) KI_NOEXCEPT;
/* Null or a shader of class KI_SHADER_CLASS_BACKGROUND (else KI_STATUS_BAD_ARGUMENT, diagnostic 360). The
   module does not take a use of it. */
KI_API KtStatus KiBackgroundSet(KtShader shader) KI_NOEXCEPT;

/* Lights. */

/* The current light list, or null. */
KI_API KtShaderRef KiLightListGet(void) KI_NOEXCEPT;
/* Makes the list current; every member must be of class KI_SHADER_CLASS_LIGHT, else
   KI_STATUS_BAD_ARGUMENT with diagnostic 990 and the old list kept. The caller keeps
   the list and destroys it after installing another. */
KI_API KtStatus KiLightListSet(KtShaderRef list) KI_NOEXCEPT;

KI_END_DECLS

#endif
