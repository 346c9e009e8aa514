/*
** Materials of the shading module: one shader per material class (colour,
** reflectance, transparency, displacement, texture space, pipeline,
** vertex), a use count and the average colour. A new material is a copy of
** the module's default material ("plain", "matte", "none", "none"), whose
** shaders it copies. Includes the rest of the shading interface.
**
** Each filled slot holds one use of its shader. Derived values are kept
** against the shader database's change clock; a change of a slot advances
** it. Primitive properties are not offered here (the geometry model carries
** a primitive's material, ki/geometry_services.h).
*/
#ifndef KI_SHADING_MATERIAL_H
#define KI_SHADING_MATERIAL_H

#include "ki/handles.h"
#include "ki/shading.h"
#include "ki/shading_context.h"
#include "ki/types.h"

KI_BEGIN_DECLS

struct _KtImage;

/* A new material (a copy of the default material) with use count 1, or null. */
KI_API KtMaterial KiMaterialCreate(void) KI_NOEXCEPT;
/* Drops one use, destroying the material and releasing its shaders at zero;
   null: KI_STATUS_BAD_ARGUMENT with diagnostic 237. */
KI_API KtStatus KiMaterialDestroy(KtMaterial material) KI_NOEXCEPT;
/* Adds one use; the new count (0 for null). */
KI_API KtNat32 KiMaterialIncrementReferenceCount(KtMaterial material) KI_NOEXCEPT;
/* The shader of a class KI_SHADER_CLASS_COLOUR to
   KI_SHADER_CLASS_TEXTURE_SPACE or KI_SHADER_CLASS_PIPELINE; null for another class
   (diagnostic 241) or a null material (239). */
KI_API KtShader KiMaterialGetShader(KtMaterial material, KtNat32 class_id) KI_NOEXCEPT;
/* Puts the shader into the slot of its class (KI_SHADER_CLASS_COLOUR to
   KI_SHADER_CLASS_TEXTURE_SPACE, KI_SHADER_CLASS_PIPELINE, KI_SHADER_CLASS_VERTEX), taking a use of it and destroying the one held before; 0 when it
   is there already; another class or a null argument: KI_STATUS_BAD_ARGUMENT with
   diagnostic 240 (238 for a null material). */
KI_API KtStatus KiMaterialSetShader(KtMaterial material, KtShader shader) KI_NOEXCEPT;
/* The texture-space shader (class KI_SHADER_CLASS_TEXTURE_SPACE), or null. */
KI_API KtShader KiMaterialGetTextureSpace(KtMaterial material) KI_NOEXCEPT;
/* Replaces the texture-space shader (null clears it); KI_STATUS_BAD_ARGUMENT for a null
   material or a shader of another class. */
KI_API KtStatus KiMaterialSetTextureSpace(KtMaterial material, KtShader shader) KI_NOEXCEPT;
/* out := the colour shader's Co at a neutral point; a null material gives
   black and KI_STATUS_BAD_ARGUMENT (diagnostic 300). */
KI_API KtStatus KiMaterialGetAverageColour(KtMaterial material, KtFloat colour[3]) KI_NOEXCEPT;
/* Flag word kind 0 of the material: the OR of its colour and transparency
   shaders' flag words 0; KI_STATUS_BAD_ARGUMENT for another kind. */
KI_API KtStatus KiMaterialGetFlags(KtMaterial material, KtNat32 kind, KtNat32 *word) KI_NOEXCEPT;

/* A new material copied from source (the default material for null): fresh
   shader and filter copies, stale derived values; null when exhausted. */
KI_API KtMaterial KiMaterialCopy(KtMaterial material) KI_NOEXCEPT;
/* Drops one use and answers the new count; 0 (nothing done) for null or the
   default material; a last use destroys the material and answers 0. */
KI_API KtNat32 KiMaterialDecrementReferenceCount(KtMaterial material) KI_NOEXCEPT;
/* KiShaderCreate(class_id, name) set into the slot; KI_STATUS_BAD_ARGUMENT when
   the shader cannot be made. */
KI_API KtStatus KiMaterialSetShaderByPrototype(KtMaterial material, KtNat32 class_id, const char *name) KI_NOEXCEPT;
/* Sets "colour" of the colour shader. */
KI_API KtStatus KiMaterialSetColour(KtMaterial material, const KtFloat colour[3]) KI_NOEXCEPT;
/* Resets the shaders and recomputes the derived values unless they are
   current; null: KI_STATUS_BAD_ARGUMENT with diagnostic 299. */
KI_API KtStatus KiMaterialReset(KtMaterial material) KI_NOEXCEPT;
/* 1 when no transparency and no transmitting reflectance is reported. */
KI_API KtBoolean KiMaterialIsOpaque(KtMaterial material) KI_NOEXCEPT;
/* The reflectance shader's "reflectance kd" (0 without one). */
KI_API KtFloat KiMaterialDiffuseReflectance(KtMaterial material) KI_NOEXCEPT;
/* The stored diffuse reflectance, no evaluation. */
KI_API KtFloat KvMaterialGetDiffuseReflectance(KtMaterial material) KI_NOEXCEPT;
/* The larger transmission factor of a reflectance flagged for it, else its
   "reflectance kt"; 0 without a reflectance shader. */
KI_API KtFloat KiMaterialSpecularTransmission(KtMaterial material) KI_NOEXCEPT;
/* 1 when anti-aliasing mode bit 0x800 is set and the colour shader supports
   patch properties. */
KI_API KtBoolean KiMaterialSupportsPatchProps(KtMaterial material) KI_NOEXCEPT;
KI_API KtStatus KiMaterialSetId(KtMaterial material, KtNat32 id) KI_NOEXCEPT;
KI_API KtNat32 KiMaterialGetId(KtMaterial material) KI_NOEXCEPT;
KI_API KtStatus KiMaterialSetGenericPtr(KtMaterial material, void *pointer) KI_NOEXCEPT;
KI_API void *KiMaterialGetGenericPtr(KtMaterial material) KI_NOEXCEPT;
/* The material's name through the shading call-back, else the session
   manager's (a string the caller frees); *out null and 0 without either. */
KI_API KtStatus KiMaterialGetName(void *primitive, KtMaterial material, char **out) KI_NOEXCEPT;
/* Null shader: answers *word unchanged; else evaluates it into out, sets
   *word 0 and answers 0. */
KI_API KtStatus KiShaderEvaluateShadeableColour(KtFloat out[3], KtShader shader, KtNat32 *word) KI_NOEXCEPT;
/* Evaluates *cell into out once (the cell is then null); with notify and
   word, sets *word 1 and calls notify(word). Answers out. */
KI_API KtFloat *KiShaderLazyEvaluateShadeableColour(KtFloat out[3], KtShader *cell, void (*notify)(KtNat32 *),
                                                    KtNat32 *word) KI_NOEXCEPT;

/* Plug-in lights are not attached to materials: these accept their
   arguments, change nothing and answer 0. */
KI_API KtStatus KiMaterialPluginLightAttach(KtMaterial material, void *light) KI_NOEXCEPT;
KI_API KtStatus KiMaterialPluginLightDetach(KtMaterial material, void *light) KI_NOEXCEPT;
KI_API KtStatus KiMaterialPluginLightIsAttached(KtMaterial material, void *light) KI_NOEXCEPT;
KI_API KtStatus KiMaterialPluginLightListGet(KtMaterial material, void **list) KI_NOEXCEPT;
KI_API KtStatus KiMaterialPluginLightSetData(KtMaterial material, void *light, void *data) KI_NOEXCEPT;
KI_API KtStatus KiMaterialPluginLightGetData(KtMaterial material, void *light, void **data) KI_NOEXCEPT;

/* One shader run by itself at a shade context, outside a render, on the
   calling thread's globals: the results are also left in the context. */
KI_API KtStatus KiShaderEvaluateColour(KtShadeContext context, KtMaterial material, KtFloat colour[3]) KI_NOEXCEPT;
KI_API KtStatus KvShaderEvaluateColour(KtShadeContext context, KtShader shader, KtFloat colour[3]) KI_NOEXCEPT;
KI_API KtStatus KiShaderEvaluateTransparency(KtShadeContext context, KtMaterial material, KtFloat colour[3],
                                             KtFloat *opacity) KI_NOEXCEPT;
KI_API KtStatus KvShaderEvaluateTransparency(KtShadeContext context, KtShader shader, KtFloat colour[3],
                                             KtFloat *opacity) KI_NOEXCEPT;
/* A texture-space shader's s and t (its surface directions on scratch). */
KI_API KtStatus KiShaderEvaluateTextureCoordinates(KtShadeContext context, KtShader shader, KtFloat *s,
                                                   KtFloat *t) KI_NOEXCEPT;
/* The same with ds, dt and the two directions (set to (1, 0, 0) and
   (0, -1, 0) first) as the shader leaves them. */
KI_API KtStatus KvShaderEvaluateTextureCoordsWithDerivs(KtShadeContext context, KtShader shader, KtFloat *s,
                                                        KtFloat *t, KtFloat *ds, KtFloat *dt, KtFloat dPds[3],
                                                        KtFloat dPdt[3]) KI_NOEXCEPT;
/* A background shader at the context's pixel column and row (xp, yp) and
   normalised screen position (xi, yi), which it copies into the globals
   first; the colour is the globals' Cb. */
KI_API KtStatus KiShaderEvaluateBackground(KtShadeContext context, KtShader shader, KtFloat colour[3]) KI_NOEXCEPT;
/* The mean of a background over the screen positions (x / 25, y / 25),
   x and y from 0 to 24, prerendered first; 0x20000012 for a null shader
   or one whose flag word 0 is not 1. */
KI_API KtStatus KiShaderGetAverageBackground(KtShader shader, KtFloat colour[3]) KI_NOEXCEPT;
KI_API KtStatus KiShaderEvaluateAll(void) KI_NOEXCEPT;
/* Each channel raised to power (in double). */
KI_API void KvShaderApplyGamma(KtFloat colour[3], KtFloat power) KI_NOEXCEPT;
/* The means of the material's colour (and opacity) over the 25 x 25 grid
   s, t = 0.02, 0.06 ... 0.98; 0x20000012 without the shader or when its
   flag word 0 is not 1. */
KI_API KtStatus KiShaderGetAverageColour(KtMaterial material, KtFloat colour[3]) KI_NOEXCEPT;
KI_API KtStatus KiShaderGetAverageTransparency(KtMaterial material, KtFloat colour[3], KtFloat *opacity) KI_NOEXCEPT;
/* "wrapped x resolution" and "wrapped y resolution"; found when both are. */
KI_API KtStatus KiShaderGetWrappedResolution(KtShader shader, KtNat32 *x, KtNat32 *y, KtBoolean *found) KI_NOEXCEPT;
/* The larger of the colour and transparency shaders' resolutions; both
   tells whether each had one. */
KI_API KtStatus KiMaterialGetWrappedResolution(KtMaterial material, KtNat32 *x, KtNat32 *y, KtBoolean *both) KI_NOEXCEPT;
/* A new image of the shader's texture, image or image file (the file under
   the texture paths unless names are trusted), or null. */
KI_API struct _KtImage *KiShaderGetImage(KtShader shader) KI_NOEXCEPT;

/* Bakes into new images the caller destroys: a material's colour (24-bit)
   or transparency (24-bit colour and 8-bit mask, as its flag word 1 asks)
   over [0, scale] in s and t, n x n evaluations a pixel (n the whole
   square root of samples); refused (0x20000012) while an image renders. */
KI_API KtStatus KiShaderCreateColourTextureMap(KtMaterial material, KtNat32 width, KtNat32 height, KtNat32 samples,
                                               struct _KtImage **image) KI_NOEXCEPT;
KI_API KtStatus KiShaderCreateTransparencyTextureMap(KtMaterial material, KtNat32 width, KtNat32 height,
                                                     KtNat32 samples, struct _KtImage **colour,
                                                     struct _KtImage **mask) KI_NOEXCEPT;
/* A background baked into a new 24-bit image: pixel (x, y) is the mean of
   n x n evaluations at ((x + k / n) / width, (y + l / n) / height);
   0x20000012 as for the average, or while an image renders. */
KI_API KtStatus KiShaderCreateBackgroundTextureMap(KtShader shader, KtNat32 width, KtNat32 height, KtNat32 samples,
                                                   struct _KtImage **image) KI_NOEXCEPT;
/* The OpenGL layer's bakes over a coordinate window: tile set, a quarter
   mirrored about both centre lines; else the means of a corner lattice. */
KI_API KtStatus KvShaderCreateGLColourTextureMap(KtShader shader, KtFloat s_min, KtFloat s_max, KtFloat t_min,
                                                 KtFloat t_max, KtBoolean tile, KtNat32 width, KtNat32 height,
                                                 KtBoolean gamma, KtFloat power, struct _KtImage **image) KI_NOEXCEPT;
KI_API KtStatus KvShaderCreateGLTransparencyTextureMap(KtShader shader, KtFloat s_min, KtFloat s_max, KtFloat t_min,
                                                       KtFloat t_max, KtBoolean tile, KtNat32 width, KtNat32 height,
                                                       struct _KtImage **colour, struct _KtImage **mask) KI_NOEXCEPT;

/* The primitive's material (property 271). Setting null is refused (0x20000012).
   Clearing takes 271 out of the layout (KiContentsSubtract, KiPrimitiveSetContents)
   and gives the primitive's use of the material back (KiMaterialDecrementReferenceCount):
   a new layout drops the value unreleased. KiPrimitiveResetProperty only stores the
   default over it, releasing nothing. */
KI_API KtMaterial KiPrimitiveGetMaterial(KtPrim primitive) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetMaterial(KtPrim primitive, KtMaterial material) KI_NOEXCEPT;
/* The primitive's texture-space shader (property 272); set with a null primitive does nothing. */
KI_API KtShader KiPrimitiveGetTextureSpace(KtPrim primitive) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetTextureSpace(KtPrim primitive, KtShader shader) KI_NOEXCEPT;

KI_END_DECLS

#endif
