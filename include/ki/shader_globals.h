/*
** The shading globals: the per-thread block a shading point is described
** in, at the byte positions compiled and bytecode shaders read. The
** shading module (5) fills and runs it; the bytecode machine reads and
** writes it at those positions around a call into bytecode, and the shader
** database and the geometry's shaders read it, so it stands with the
** machine, below them all. The module's functions over the block are in
** ki/shading.h. Compiles alone as C.
*/
#ifndef KI_SHADER_GLOBALS_H
#define KI_SHADER_GLOBALS_H

#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Bytes of the block that keep their fixed positions. */
#define KI_SHADER_GLOBALS_FIXED_SIZE 768u

/* One slot of the pipeline's shader table. */
typedef struct _KtShaderSlot {
  KtFunc entry;
  void *data;
  KtShaderPrototype prototype;
} KtShaderSlot;

/* One thread's shading globals; each comment gives the byte position. */
typedef struct _KtShaderGlobals {
  KtNat32 header[8];       /*   0: reserved, no global */
  /* 32: guest words of the pointer globals, filled by the bytecode
     machine around a call into bytecode; 0 otherwise. */
  KtNat32 prim_word;       /*  32 */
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
  KtNat32 Bi_word;         /*  76: guest words of the post-process buffers */
  KtNat32 Bo_word;         /*  80 */
  KtNat32 material_word;   /*  84: guest word of the material (index 256) */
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
  KtNat32 xi, yi, xs, ys;  /* 212 */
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
  KtNat32 texture_space_done; /* 352: index 257, a texture-space step ran */
  KtNat32 word356;         /* 356 */
  KtNat32 guest_shaders[31]; /* 360: guest words of the two instances, slot and filter tables */
  KtNat32 sidedness;       /* 484 */
  KtNat32 support_plane;   /* 488 */
  KtNat32 shadow_receiving; /* 492 */
  KtNat32 word496;         /* 496 */
  KtNat32 texture_orientation; /* 500 */
  KtFloat P_storage[3];    /* 504: what the pointer globals point at by default */
  KtFloat Pw_storage[3];   /* 516 */
  KtFloat N_storage[3];    /* 528 */
  KtFloat Ci_storage[3];   /* 540 */
  KtFloat dPds_storage[3]; /* 552 */
  KtFloat dPdt_storage[3]; /* 564 */
  KtNat32 word576;         /* 576 */
  KtNat32 reserved580[10]; /* 580 */
  KtFloat ray_length;      /* 620: index 258 */
  KtFloat image_setup[2];  /* 624: set to 1.0 by the image set-up */
  KtFloat alpha_depth;     /* 632: index 264 */
  KtFloat ray_length_book; /* 636: index 262 */
  KtFloat weight;          /* 640: index 259 */
  KtNat32 weight_only;     /* 644: index 260 */
  KtNat32 saved_word;      /* 648: guest word of the saved-copy link */
  KtNat32 words652[4];     /* 652 */
  KtNat32 material_inside_word; /* 668 */
  KtNat32 word672;         /* 672 */
  KtNat32 vertex_cache_word; /* 676 */
  KtNat32 vertex_offsets[13]; /* 680: vertex-field offset cache */
  KtNat32 transform_word;  /* 732 */
  KtNat32 setup_tag;       /* 736 */
  KtNat32 setup_mode;      /* 740 */
  KtFloat ray_origin[3];   /* 744: index 261 */
  KtNat32 nested;          /* 756: index 263 */
  KtFloat transmission;    /* 760: index 265 */
  KtNat32 owner_word;      /* 764 */
  /* 768: the host tail, 8-aligned. */
  void *prim;              /* global 0 */
  void *poly;              /* 1 */
  KtFloat *Ci;             /* 2 */
  KtFloat *dPds;           /* 3 */
  KtFloat *dPdt;           /* 4 */
  KtFloat *dPdu;           /* 5 */
  KtFloat *dPdv;           /* 6 */
  KtFloat *N;              /* 7 */
  KtFloat *P;              /* 8: the shading point */
  KtFloat *Pw;             /* 9: the world-space shading point */
  KtFloat *Ti;             /* 10 */
  KtMaterial material;     /* index 256 */
  KtShader foreground;
  KtShader texture_space;
  KtShaderSlot slots[8];
  KtShaderSlot filter_targets[5]; /* all, colour, displacement, reflectance, transparency */
  KtMaterial material_inside;
  void *vertex_cache;
  KtTransform transform;   /* the primitive's transform */
  struct _KtShaderGlobals *saved; /* the environment stack: the last saved copy */
  void *owner;             /* the module context the block belongs to */
  const void *tag;         /* the set-up tag of the primitive whose slots were filled */
  const void *tag_owner;   /* the module context that filled them (a copied block keeps none) */
  void *vertex_data;       /* the vertex record handed to the vertex pipeline */
  KtScreenBuffer Bi;       /* global 11: a post-process's input buffer */
  KtScreenBuffer Bo;       /* 12: its output buffer */
} KtShaderGlobals;

KI_END_DECLS

#endif
