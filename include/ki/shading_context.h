/*
** Shade contexts: one shading point handed between renderers, filters
** and shaders. A caller sets what it knows (primitive, vertex record,
** perhaps Pw and Co); every value that can be derived from the vertex
** record and the calling thread's shading globals is derived when first
** read. A reference (KtSCref) links contexts into a ring, one per polygon
** corner.
**
** Completion reads the calling thread's globals (current primitive, its
** vertex-field offsets and transform, the slot table, "reverse", "Ng",
** "E", "sample_type"), so a context is completed on the thread that set
** its polygon up and never handed to another thread. Several accessors
** (E, To, Ti, Ci, Cb, Bi, Bo, xi, yi, xp, yp, xf, yf, Fwidth, Fheight, the
** curvatures, the powers, reverse) read and write the calling thread's
** globals whatever context is passed; the record's own pixel and screen
** fields (xp, yp, xi, yi) are set directly and copied into the globals by
** the background evaluation. Accessors answer 0, or
** KI_STATUS_BAD_ARGUMENT for a null context or out pointer, or when the
** thread has no globals block.
*/
#ifndef KI_SHADING_CONTEXT_H
#define KI_SHADING_CONTEXT_H

#include "ki/geometry_services.h"
#include "ki/handles.h"
#include "ki/shading.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Fields in order; points, vectors and colours are three floats. */
typedef struct _KtShadeContext {
  KtFloat Xo, Yo;        /* the point relative to the current pixel, in pixels */
  KtPrim prim;
  KtVert vert;           /* laid out by the vertex layout of the primitive being shaded */
  KtFloat P[3];          /* Pw taken back through the primitive's transform */
  KtFloat Pw[3];
  KtFloat alpha;         /* meaningful while alpha_present is set */
  KtFloat Co[3];
  KtFloat ds, dt;
  KtFloat dPds[3], dPdt[3];
  KtFloat dPdu[3], dPdv[3];
  KtFloat du, dv;
  KtFloat I[3];          /* ray origin to the point, not normalised */
  KtFloat modI;
  KtFloat N[3], Ng[3];
  KtFloat s, t, u;
  KtFloat unitI[3];
  KtFloat v;
  KtNat32 st_present;    /* s, t, ds, dt, dPds, dPdt stand */
  KtNat32 unitI_present; /* unitI and modI stand */
  KtNat32 uv_present;    /* u, v, du, dv, dPdu, dPdv stand */
  KtNat32 alpha_present;
  KtNat32 point_present; /* P, Pw, Ng and N were derived from the vertex record */
  KtInt32 xp, yp;        /* pixel column and row, and the normalised screen */
  KtFloat xi, yi;        /* position: what a background evaluation hands its shader */
} *KtShadeContext;

/* One corner of a ring of contexts. */
typedef struct _KtSCref {
  struct _KtSCref *next;
  KtShadeContext shade;
} *KtSCref;

/* The accessors, one pair per value: getters write through out, setters
   take floats and integers by value and triples by pointer. */
#define KI_SC_FLOAT(Name)                                                   \
  KI_API KtStatus KiShadeContextGet##Name(KtShadeContext c, KtFloat *out) KI_NOEXCEPT; \
  KI_API KtStatus KiShadeContextSet##Name(KtShadeContext c, KtFloat value) KI_NOEXCEPT;
#define KI_SC_TRIPLE(Name)                                                  \
  KI_API KtStatus KiShadeContextGet##Name(KtShadeContext c, KtFloat *out) KI_NOEXCEPT; \
  KI_API KtStatus KiShadeContextSet##Name(KtShadeContext c, const KtFloat *value) KI_NOEXCEPT;
#define KI_SC_INT(Name)                                                     \
  KI_API KtStatus KiShadeContextGet##Name(KtShadeContext c, KtInt32 *out) KI_NOEXCEPT; \
  KI_API KtStatus KiShadeContextSet##Name(KtShadeContext c, KtInt32 value) KI_NOEXCEPT;
#define KI_SC_NAT(Name)                                                     \
  KI_API KtStatus KiShadeContextGet##Name(KtShadeContext c, KtNat32 *out) KI_NOEXCEPT; \
  KI_API KtStatus KiShadeContextSet##Name(KtShadeContext c, KtNat32 value) KI_NOEXCEPT;

KI_SC_FLOAT(Xo) KI_SC_FLOAT(Yo)
KI_SC_TRIPLE(P) KI_SC_TRIPLE(Pw) KI_SC_TRIPLE(N) KI_SC_TRIPLE(Ng) KI_SC_TRIPLE(I) KI_SC_FLOAT(ModI)
KI_SC_TRIPLE(UnitI) KI_SC_TRIPLE(Co)
KI_SC_FLOAT(S) KI_SC_FLOAT(T) KI_SC_FLOAT(Ds) KI_SC_FLOAT(Dt) KI_SC_TRIPLE(dPds) KI_SC_TRIPLE(dPdt)
KI_SC_FLOAT(U) KI_SC_FLOAT(V) KI_SC_FLOAT(Du) KI_SC_FLOAT(Dv) KI_SC_TRIPLE(dPdu) KI_SC_TRIPLE(dPdv)
KI_SC_FLOAT(Alpha)
KI_SC_TRIPLE(E) KI_SC_TRIPLE(To) KI_SC_TRIPLE(Ti) KI_SC_TRIPLE(Ci) KI_SC_TRIPLE(Cb)
KI_SC_NAT(Bi) KI_SC_NAT(Bo) KI_SC_NAT(Xi) KI_SC_NAT(Yi) KI_SC_INT(Xp) KI_SC_INT(Yp)
KI_SC_NAT(Xf) KI_SC_NAT(Yf) KI_SC_NAT(FWidth) KI_SC_NAT(FHeight)
KI_SC_FLOAT(KGauss) KI_SC_FLOAT(KMean) KI_SC_FLOAT(KAbs) KI_SC_FLOAT(KMin) KI_SC_FLOAT(KMax)
KI_SC_FLOAT(PhongPower) KI_SC_FLOAT(SpecularPower) KI_SC_NAT(Reverse)

#undef KI_SC_FLOAT
#undef KI_SC_TRIPLE
#undef KI_SC_INT
#undef KI_SC_NAT

KI_API KtStatus KiShadeContextGetPrim(KtShadeContext c, KtPrim *out) KI_NOEXCEPT;
KI_API KtStatus KiShadeContextSetPrim(KtShadeContext c, KtPrim prim) KI_NOEXCEPT;
KI_API KtStatus KiShadeContextGetVert(KtShadeContext c, KtVert *out) KI_NOEXCEPT;
/* Stores vert and takes Pw, P (through the primitive's transform) and, when
   the layout has one, N (negated under "reverse") from it; clears
   st_present. */
KI_API KtStatus KiShadeContextSetVert(KtShadeContext c, KtVert vert) KI_NOEXCEPT;
/* st_present := value. */
KI_API KtStatus KiShadeContextSetTexValid(KtShadeContext c, KtInt32 value) KI_NOEXCEPT;
/* N after the surface's displacement shader; the context's N is kept. */
KI_API KtStatus KiShadeContextGetDisplacedN(KtShadeContext c, KtFloat *out) KI_NOEXCEPT;

/* A context with every flag clear, or null. */
KI_API KtShadeContext KiShadeContextCreate(void) KI_NOEXCEPT;
/* Null is ignored; 0. */
KI_API KtStatus KiShadeContextDestroy(KtShadeContext c) KI_NOEXCEPT;
/* Zeroes every value of a caller's context and sets every flag; 0. */
KI_API KtStatus KiShadeContextClear(KtShadeContext c) KI_NOEXCEPT;
/* A reference with next and shade null, or null. */
KI_API KtSCref KiShadeContextReferenceCreate(void) KI_NOEXCEPT;
/* Frees the reference, and its context first when destroy_context is set. */
KI_API KtStatus KiShadeContextReferenceDestroy(KtSCref reference, KtInt32 destroy_context) KI_NOEXCEPT;
KI_API KtSCref KiShadeContextReferenceGetNext(KtSCref reference) KI_NOEXCEPT;
KI_API KtStatus KiShadeContextReferenceSetNext(KtSCref reference, KtSCref next) KI_NOEXCEPT;
KI_API KtShadeContext KiShadeContextReferenceGetShade(KtSCref reference) KI_NOEXCEPT;
KI_API KtStatus KiShadeContextReferenceSetShade(KtSCref reference, KtShadeContext shade) KI_NOEXCEPT;
/* A ring of one context per corner (at most 20) at the corners' screen
   positions relative to the globals' pixel; null for a null or empty
   polygon, more corners or no memory (nothing is left behind). */
KI_API KtSCref KiShadeContextPolygonCreate(KtPrim primitive, KtPoly polygon) KI_NOEXCEPT;
/* Destroys every reference of the ring with its context; 0. */
KI_API KtStatus KiShadeContextPolygonDestroy(KtSCref ring) KI_NOEXCEPT;
/* Derives the point values from the vertex record now, whatever the flags
   say; 0. */
KI_API KtStatus KiShadingInitialiseShadeContext(KtShadeContext c) KI_NOEXCEPT;
/* Copies the context into a globals block (Pw, P, I, unitI, modI, Ng, N,
   s, t, u, v, Co, then the thread's To) through the getters; their OR. */
KI_API KtStatus KiShadeContextToGlobals(KtShadeContext c, KtShaderGlobals *globals) KI_NOEXCEPT;

/* The derivative transform after a texture-space evaluation: dPds and dPdt
   become unit tangents in the plane perpendicular to N, ds and dt their
   footprint lengths; 0. */
KI_API KtStatus kv_si_derivatives_transform(KtShader texture_space, KtTransform transform, const KtFloat *N,
                                            void *module, KtFloat *dPds, KtFloat *dPdt, KtFloat *ds,
                                            KtFloat *dt) KI_NOEXCEPT;

KI_END_DECLS

#endif
