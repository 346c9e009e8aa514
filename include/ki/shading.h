/*
** The shading module (5, "kishader"): its entry, the per-thread block of
** shading globals with its save/restore stack and descriptors, shader
** execution on it, image and thread set-up, the module's events, shader
** reference lists, splines and string tables, the scene's background
** shader and its light list.
**
** The globals block keeps the byte positions compiled and bytecode
** shaders read for every value global and internal. Bytes 32..75 and
** 84..87 are the guest words of the pointer globals and the material: the
** bytecode machine writes its 32-bit guest addresses there before a call
** into bytecode and translates them back afterwards; native code never
** reads them. The host pointers live in an 8-aligned tail after byte 768.
** This is the one deviation of the 64-bit layout: KiShaderGlobalGetOffset
** and the descriptors answer the tail offsets for the 11 pointer globals,
** the post-process buffers "Bi" and "Bo" (guest words 76 and 80) and index
** 256, and the fixed positions for everything else. Bytes 0..31
** hold no global and stay reserved (an unknown name's offset is 0).
** Each thread works on its own block; nothing on the block locks.
*/
#ifndef KI_SHADING_H
#define KI_SHADING_H

#include "ki/handles.h"
#include "ki/shader_globals.h"
#include "ki/shading_ids.h"
#include "ki/thread.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The thread-specific key whose value is each thread's current block. */
KI_API extern KtThreadKey KiShaderGlobalsTSD;

/* A named global: its position, creation index, name and whether a
   prototype that uses it needs texture-space coordinates. */
typedef struct _KtShaderGlobalDescriptor {
  KtNat32 position;
  KtNat32 index;
  const char *name;
  KtNat32 texture_space;
} KtShaderGlobalDescriptor;

/* The module entry. */
KI_API KtStatus KiEntryShader(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* Shading globals. */

/* The calling thread's block, or null when it has none. */
KI_API KtShaderGlobals *KiShaderGetGlobals(void) KI_NOEXCEPT;
/* The position of the global of that index (0-56, 256-265), -1 for any
   other; host tail offsets for the pointer globals 0-12 and index 256.
   Bound to bytecode, this and KiShaderFindGlobalOffset answer the guest
   positions (32..84) instead. */
KI_API KtInt32 KiShaderGlobalGetOffset(KtInt32 index) KI_NOEXCEPT;
/* The position of the named global (the last descriptor of that name); 0
   for an unknown name, which lands in the reserved header. */
KI_API KtInt32 KiShaderFindGlobalOffset(const char *name) KI_NOEXCEPT;
/* The calling thread's block plus KiShaderFindGlobalOffset(name); null
   when the thread has no block. */
KI_API void *KiShaderFindGlobalAddress(const char *name) KI_NOEXCEPT;
/* The first descriptor of that name, or null. */
KI_API const KtShaderGlobalDescriptor *KvGlobalGetDescriptor(const char *name) KI_NOEXCEPT;
/* The descriptor of that creation index, null past the last. */
KI_API const KtShaderGlobalDescriptor *KvGlobalGetDescriptorByIndex(KtNat32 index) KI_NOEXCEPT;
/* The number of descriptors (54). */
KI_API KtNat32 KvGlobalsGetNumber(void) KI_NOEXCEPT;
/* Adds nothing: diagnostic 101 and 1. */
KI_API KtStatus KiShaderAddGlobal(void) KI_NOEXCEPT;
/* Does nothing. */
KI_API void KiShaderGlobals(void) KI_NOEXCEPT;
/* The calling thread's alpha depth (internal 264); 0 without a block. */
KI_API KtFloat KvShadingGetAlphaDepth(void) KI_NOEXCEPT;
/* The environment stack of the calling thread's block: push saves a copy
   (KI_STATUS_NO_MEMORY without memory), pop restores and drops the last
   copy, delete drops it and keeps the globals; pop and delete without a
   saved copy answer KI_STATUS_BAD_ARGUMENT and change nothing. */
KI_API KtStatus KiShaderPushEnvironment(void) KI_NOEXCEPT;
KI_API KtStatus KiShaderPopEnvironment(void) KI_NOEXCEPT;
KI_API KtStatus KiShaderDeleteEnvironment(void) KI_NOEXCEPT;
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

/* Image and thread set-up. */

/* 0, 2 or 3 becomes the requested method (0 removes the request); others
   KI_STATUS_BAD_ARGUMENT. */
KI_API KtStatus KiShadingSetMethod(KtNat32 method) KI_NOEXCEPT; /* a KiShadingMethod */
/* Sets the image up for shading by method 1 simple colour, 2 preview or
   3 full (a requested method wins; 0 keeps the method in effect) and runs
   the thread set-up. A second call before the end refreshes only the
   method, execution mode and per-image globals. */
KI_API KtStatus KiShadingInitialiseImage(KtNat32 method) KI_NOEXCEPT;
KI_API KtStatus KiShadingTerminateImage(void) KI_NOEXCEPT;
/* The number of images set up for shading so far (0 before the first or
   without the module): state a shader keeps for one render (gathered at
   prerender, freed at postrender) tells by it whether a new render has
   begun since, even when the last one ended without its postrenders. */
KI_API KtNat32 KvShadingImageSerial(void) KI_NOEXCEPT;
/* Once per render for each thread's module context, under the module lock:
   event 1, prerender of the scene's shaders (on child threads only
   foreground, background and tone shaders), the ray tracer's prepare. */
KI_API KtStatus KiShadingInitialiseThread(void) KI_NOEXCEPT;
KI_API KtStatus KiShadingTerminateThread(void) KI_NOEXCEPT;

/* Shader reference lists: circular, named by the last node (whose next is
   the first); the empty list is null. Nodes do not own their shaders. */

/* A one-node list; null when memory runs out. */
KI_API KtShaderRef KiShaderReferenceCreate(KtShader shader) KI_NOEXCEPT;
/* list followed by other; either null gives the other. */
KI_API KtShaderRef KiShaderReferenceAppend(KtShaderRef list, KtShaderRef other) KI_NOEXCEPT;
/* Frees every node; with deep set destroys each shader first; 0. */
KI_API KtStatus KiShaderReferenceDestroy(KtShaderRef list, KtInt32 deep) KI_NOEXCEPT;

/* The list of the non-null shaders of the array, in order; null for none. */
KI_API KtShaderRef KiShaderListCreate(KtInt32 count, const KtShader *shaders) KI_NOEXCEPT;
/* Detaches the first node into *removed (a one-node list) and answers the
   rest (null when one node was left). */
KI_API KtShaderRef KiShaderReferenceRemove(KtShaderRef list, KtShaderRef *removed) KI_NOEXCEPT;
/* A new list of the same shaders, or with deep set of copies of them;
   null when a node cannot be made. */
KI_API KtShaderRef KiShaderReferenceCopy(KtShaderRef list, KtInt32 deep) KI_NOEXCEPT;

/* Splines: the value at x in [0, 1] of the cubic Hermite curve through
   knots 1 .. n-2 of n >= 4 knots (1), or 0 with out untouched. Colour and
   point knots are three floats each. */
KI_API KtInt32 KiSplineFloat(KtFloat *out, KtDouble x, KtNat32 n, const KtFloat *knots) KI_NOEXCEPT;
KI_API KtInt32 KiSplineColour(KtFloat *out, KtDouble x, KtNat32 n, const KtFloat *knots) KI_NOEXCEPT;
KI_API KtInt32 KiSplinePoint(KtFloat *out, KtDouble x, KtNat32 n, const KtFloat *knots) KI_NOEXCEPT;

/* String tables: a named table of copies of count strings. Empty input does
   nothing (0); a name in use KI_STATUS_BAD_ARGUMENT; no memory
   KI_STATUS_NO_MEMORY; neither changes the tables. */
KI_API KtStatus KiStringTableCreate(const char *name, KtNat32 count, const char *const *strings) KI_NOEXCEPT;
/* Does nothing; 0. */
KI_API KtStatus KiStringTableRead(void) KI_NOEXCEPT;

/* The calling thread's shading random generator: seed it, or draw. */
KI_API KtStatus KiShadeRandomInitialise(KtInt32 seed) KI_NOEXCEPT;
KI_API KtFloat KiShadeRandomFloat(void) KI_NOEXCEPT;
KI_API KtDouble KiShadeRandomDouble(void) KI_NOEXCEPT;

/* Noise and turbulence by the selected method (control
   KI_CONTROL_SHADING_NOISE_METHOD): each calls the function in its
   call-back slot, KI_CALL_BACK_SHADING_NOISE1 .. _TURBULENCE3, which is
   process-wide; 0 while the slot is empty. Turbulence sums at most 10
   octaves. */
typedef enum KiNoiseMethod { KI_NOISE_CLASSIC = 0, KI_NOISE_PERLIN = 1, KI_NOISE_SPARSE_CONVOLUTION = 2 } KiNoiseMethod;
KI_API KtFloat KiNoise1(KtDouble x) KI_NOEXCEPT;
KI_API KtFloat KiNoise2(KtDouble x, KtDouble y) KI_NOEXCEPT;
KI_API KtFloat KiNoise3(const KtFloat *point) KI_NOEXCEPT;
KI_API KtFloat KiTurbulence1(KtDouble x, KtNat32 octaves) KI_NOEXCEPT;
KI_API KtFloat KiTurbulence2(KtDouble x, KtDouble y, KtNat32 octaves) KI_NOEXCEPT;
KI_API KtFloat KiTurbulence3(const KtFloat *point, KtNat32 octaves) KI_NOEXCEPT;

/* Method 0: lattice noise, wavelets of pseudo-random vectors at the
   corners of the integer cell. */
KI_API KtFloat KiNoise1Classic(KtDouble x) KI_NOEXCEPT;
KI_API KtFloat KiNoise2Classic(KtDouble x, KtDouble y) KI_NOEXCEPT;
KI_API KtFloat KiNoise3Classic(const KtFloat *point) KI_NOEXCEPT;
KI_API KtFloat KiTurbulence1Classic(KtDouble x, KtNat32 octaves) KI_NOEXCEPT;
KI_API KtFloat KiTurbulence2Classic(KtDouble x, KtDouble y, KtNat32 octaves) KI_NOEXCEPT;
KI_API KtFloat KiTurbulence3Classic(const KtFloat *point, KtNat32 octaves) KI_NOEXCEPT;
/* Method 1, the default: gradient noise shifted towards [0, 1] (0.51 at
   lattice points); 1D and 2D are the 3D noise at (x, 0, 0) and (x, y, 0). */
KI_API KtFloat KiNoise1Perlin(KtDouble x) KI_NOEXCEPT;
KI_API KtFloat KiNoise2Perlin(KtDouble x, KtDouble y) KI_NOEXCEPT;
KI_API KtFloat KiNoise3Perlin(const KtFloat *point) KI_NOEXCEPT;
KI_API KtFloat KiTurbulence1Perlin(KtDouble x, KtNat32 octaves) KI_NOEXCEPT;
KI_API KtFloat KiTurbulence2Perlin(KtDouble x, KtDouble y, KtNat32 octaves) KI_NOEXCEPT;
KI_API KtFloat KiTurbulence3Perlin(const KtFloat *point, KtNat32 octaves) KI_NOEXCEPT;
/* Method 2: sparse convolution, the mean over the 27 cells around the
   point of a raised-cosine kernel at each cell's impulses (control
   KI_CONTROL_SHADING_NOISE_IMPULSES per cell; none gives 0). */
KI_API KtFloat KiNoise1SparseConv(KtDouble x) KI_NOEXCEPT;
KI_API KtFloat KiNoise2SparseConv(KtDouble x, KtDouble y) KI_NOEXCEPT;
KI_API KtFloat KiNoise3SparseConv(const KtFloat *point) KI_NOEXCEPT;
KI_API KtFloat KiTurbulence1SparseConv(KtDouble x, KtNat32 octaves) KI_NOEXCEPT;
KI_API KtFloat KiTurbulence2SparseConv(KtDouble x, KtDouble y, KtNat32 octaves) KI_NOEXCEPT;
KI_API KtFloat KiTurbulence3SparseConv(const KtFloat *point, KtNat32 octaves) KI_NOEXCEPT;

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

/* Tone operators. */

/* The calling thread's tone-operator list, or null. */
KI_API KtShaderRef KiToneListGet(void) KI_NOEXCEPT;
/* Makes the list (or none) current; the caller keeps it. */
KI_API KtStatus KiToneListSet(KtShaderRef list) KI_NOEXCEPT;

KI_END_DECLS

#endif
