/*
** The real-time OpenGL renderer (module 111, "kiopengl"), its least layer:
** the module with its controls and hooks, the render and hidden-line
** flows, the image bracket on the device module (116, "kiogldrv",
** ki/opengl_device.h), the view in GL and the context records. The GL
** conversion of primitives comes with a later layer; until then no
** primitive is drawn unless a drawer is installed under
** KI_CALL_BACK_OPENGL_PRIMITIVE_RENDER.
*/
#ifndef KI_OPENGL_H
#define KI_OPENGL_H

#include "ki/geometry.h"
#include "ki/handles.h"
#include "ki/opengl_device_ids.h"
#include "ki/opengl_ids.h"

KI_BEGIN_DECLS

/* What the GL implementation behind the current image driver can do, by
   kind: 1-3 vendor, renderer and version strings, 4 program languages
   (0x1 Cg, 0x2 GLSL), 5 and 6 a GPU program's most lights and shadowed
   lights, 7 shadow techniques, 8 whether the light shader object can cast
   a GL shadow map, 9 clip planes, 10 whether screen-space occlusion can
   run. Opens and ends a device image of its own; KI_STATUS_FAIL for
   another kind. */
KI_API KtStatus KiOpenGLQuery(KtNat32 kind, void *object, KtData *out) KI_NOEXCEPT;
/* Makes the module ready to render; KI_STATUS_FAIL when it already is. */
KI_API KtStatus KiOpenGLInitialise(void) KI_NOEXCEPT;
/* Releases every GL resource; KI_STATUS_FAIL added when not initialised. */
KI_API KtStatus KiOpenGLTerminate(void) KI_NOEXCEPT;
/* Image begin, view, background, lights, tones; for each scene pass begin
   pass, the primitive-list render of the input list, end pass; image end.
   KI_STATUS_FAIL while not initialised. */
KI_API KtStatus KiOpenGLRender(void) KI_NOEXCEPT;
/* The list drawn twice: into depth only, pushed back, then as lines. */
KI_API KtStatus KiOpenGLRenderHiddenLine(void) KI_NOEXCEPT;
/* The image bracket through the image begin and end hooks. */
KI_API KtStatus KiOpenGLImageBegin(void) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLImageEnd(void) KI_NOEXCEPT;
/* Loads a view (null: the current one) into GL; KI_STATUS_FAIL when its
   image exceeds GL_MAX_VIEWPORT_DIMS or no context can be set. */
KI_API KtStatus KiOpenGLViewSet(KtView view) KI_NOEXCEPT;
/* The view KiOpenGLViewSet last loaded; null before any or without the module. */
KI_API KtView KiOpenGLViewGet(void) KI_NOEXCEPT;
/* The mirror-transform call-back: given its data, a scratch matrix and the
   matrix to fill (16 doubles each, column-major), 0 when the matrix holds
   the mirror transform the GPU-program passes reflect with. */
typedef KtStatus (*KtOpenGLMirrorCallBack)(void *data, KtDouble *scratch, KtDouble *matrix);
/* Installs the mirror-transform call-back and its data (null: none);
   reserved must be null, else 258 and nothing changes. */
KI_API KtStatus KiOpenGLSetCallBack(void *reserved, KtOpenGLMirrorCallBack function, void *data) KI_NOEXCEPT;
/* Clears the frame by KI_CONTROL_OPENGL_CLEAR_MASK; 0x100 for a shader,
   which this layer does not draw. */
KI_API KtStatus KiOpenGLBackgroundSet(KtShader background) KI_NOEXCEPT;
/* Sets the lights of the image: GL lights in list order, the rest lit on
   the CPU; null means the engine's light list. */
KI_API KtStatus KiOpenGLLightListSet(KtShaderRef lights) KI_NOEXCEPT;
/* Records the list the GPU-program passes light with (null: none);
   KI_STATUS_FAIL while an image is open. */
KI_API KtStatus KiOpenGLLightListAssign(KtShaderRef lights) KI_NOEXCEPT;
/* Caches a light and binds it to GL light index, or to the CPU. */
KI_API KtStatus KiOpenGLLightSet(KtShader light, KtInt32 index) KI_NOEXCEPT;
/* Makes the light's shadow map from the casters of the list (kept while
   valid); 2 for a null light or list, 256 for a light kind without maps. */
KI_API KtStatus KiOpenGLShadowMapCreate(KtShader light, KtPrimRef list) KI_NOEXCEPT;
/* The same for every light of the circular list, statuses OR-ed. */
KI_API KtStatus KiOpenGLLightListShadowMapCreate(KtShaderRef lights, KtPrimRef list) KI_NOEXCEPT;
/* 1 when the light has a valid map made in the current GL context. */
KI_API KtInt32 KiOpenGLShadowMapIsAvailable(KtShader light) KI_NOEXCEPT;
/* 1 when the light's map is valid and the light has not moved, turned or changed resolution. */
KI_API KtInt32 KiOpenGLShadowMapIsValid(KtShader light) KI_NOEXCEPT;
/* The union of the bounds of the shadow casters of the primitive list. */
KI_API KtStatus KvOpenGLBoundsGet(KtBounds *bounds) KI_NOEXCEPT;
struct _KtLightGroup;
struct _KtLightGroupRef;
/* Marks the cached lights of a group (or of every group of a list) for
   extraction again: flag 0x1 bumps the settings stamp, 0x2 drops them. */
KI_API KtStatus KiOpenGLLightGroupInvalidate(struct _KtLightGroup *group, KtNat32 flags) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLLightGroupReferenceInvalidate(struct _KtLightGroupRef *groups, KtNat32 flags) KI_NOEXCEPT;
/* A procedural primitive's pass: its index, its colour (RGBA), the CPU
   lighting of a vertex under the pass ((A + D) x colour + S, or the three
   terms), and the material's colour and opacity at a vertex; 2 for a null
   context or output. */
KI_API KtStatus KiOpenGLProcRenContextGetPass(void *context, KtNat32 *pass) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLProcRenContextGetColour(void *context, KtFloat *colour) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLProcRenEvalLighting(void *context, const KtFloat *point, const KtFloat *normal,
                                            const KtFloat *colour, KtFloat *out) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLProcRenEvalLightingElements(void *context, const KtFloat *point, const KtFloat *normal,
                                                    KtFloat *ambient, KtFloat *diffuse, KtFloat *specular) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLProcRenEvalColour(void *context, const KtFloat *point, const KtFloat *normal, KtFloat *colour,
                                          KtFloat *opacity) KI_NOEXCEPT;
/* Kinds 1 pass index, 2 pass colour, 3 texture-coordinate set count, 4
   first layer, 5 the sets; 258 for another kind, 2 for null arguments. */
KI_API KtStatus KiOpenGLProcRenContextQuery(void *context, KtNat32 kind, KtData *out) KI_NOEXCEPT;
/* Kind 1: the two-sided flag from the value's first word. */
KI_API KtStatus KiOpenGLProcRenContextSet(void *context, KtNat32 kind, const KtData *value) KI_NOEXCEPT;
/* The first texture-coordinate set of the pass at a vertex: (s, t, 0, 0). */
KI_API KtStatus KiOpenGLProcRenEvalTexCoords(void *context, const KtFloat *point, const KtFloat *normal, KtFloat *out,
                                             KtNat32 *components) KI_NOEXCEPT;
/* Immediate-mode texture coordinates from 4-float entries: kind 1 the
   first alone, else one per texture space of the pass, where enabled. */
KI_API KtStatus KiOpenGLSetTexCoords(void *context, KtNat32 kind, const KtFloat *values,
                                     const KtInt32 *enables) KI_NOEXCEPT;
/* Evaluated texture coordinates: a set count and that many 4-float
   blocks (owned when made so). Create gives 6 and null when out of memory. */
typedef struct _KtOpenGLTexCoords {
  KtInt32 owns;
  KtNat32 count;
  KtFloat **values;
} KtOpenGLTexCoords;
KI_API KtStatus KiOpenGLTexCoordsCreate(void *context, KtOpenGLTexCoords **out, KtBoolean owns) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLTexCoordsDestroy(void *context, KtOpenGLTexCoords *record) KI_NOEXCEPT;
/* Kind 1: the block pointers (KI_TYPE_GENERIC_PTR); 258 for another kind. */
KI_API KtStatus KiOpenGLTexCoordsGet(KtOpenGLTexCoords *record, KtNat32 kind, KtData *out) KI_NOEXCEPT;
/* The pass's coordinates at a vertex into the caller's record. */
KI_API KtStatus KiOpenGLEvaluateTexCoordsInfo(void *context, const KtFloat *point, const KtFloat *normal,
                                              KtOpenGLTexCoords *record) KI_NOEXCEPT;
/* Immediate-mode texture coordinates from a record: each set's block on
   its unit, two or three components as the pass's set has (other counts
   issue nothing); 2 for null arguments. */
KI_API KtStatus KiOpenGLSetTexCoordsInfo(void *context, const KtOpenGLTexCoords *record) KI_NOEXCEPT;
/* Every set of the pass at a vertex: 4 floats (s, t, 0, 0) and the component count of each. */
KI_API KtStatus KiOpenGLEvaluateTexCoords(void *context, const KtFloat *point, const KtFloat *normal, KtNat32 *count,
                                          KtFloat *values, KtNat32 *components) KI_NOEXCEPT;
/* Sets the tone list of the image (none with KI_CONTROL_OPENGL_TONE_OPTION
   on); the status of the engine's KiToneListSet. */
KI_API KtStatus KiOpenGLToneListSet(KtShaderRef tones) KI_NOEXCEPT;
/* Flag 0x1: the tone list is set up again before the next list drawn. */
KI_API KtStatus KiOpenGLToneListInvalidate(KtShaderRef tones, KtNat32 flags) KI_NOEXCEPT;
/* Marks switches of the GL state cache unknown (0x1/0x2 material, 0x4
   blending, 0x8 lighting); 0x10 all, and context 0 probed anew. */
KI_API KtStatus KiOpenGLInvalidateState(KtNat32 flags) KI_NOEXCEPT;
/* Reflector lists are not supported: set 0x102, get 0. */
KI_API KtStatus KiOpenGLReflectorListSet(void *list) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLReflectorListGet(void *list) KI_NOEXCEPT;
/* Draws a primitive list through the list-render hook; status. */
KI_API KtStatus KiOpenGLPrimitiveListRender(KtPrimRef list) KI_NOEXCEPT;
/* Draws one primitive with the current GL state; status. */
KI_API KtStatus KiOpenGLPrimitiveRender(KtPrim primitive) KI_NOEXCEPT;
/* Discards the GL data cached for a primitive; 0 for null. */
KI_API KtStatus KiOpenGLPrimitiveInvalidate(KtPrim primitive, KtNat32 flags) KI_NOEXCEPT;
/* The same over a list (null: the current one), into groups and instances. */
KI_API KtStatus KiOpenGLPrimitiveListInvalidate(KtPrimRef list, KtNat32 flags) KI_NOEXCEPT;
/* The renderer's GL form of an engine material. A standalone record
   (outside the renderer's caches) is made by Create in the module's GL
   context, drawn pass by pass (GetNumPasses, then BeginPass, the caller's
   drawing and EndPass for each) and freed by Destroy. */
typedef struct _KtOpenGLMaterial KtOpenGLMaterial;
KI_API KtOpenGLMaterial *KiOpenGLMaterialCreate(KtMaterial material) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLMaterialDestroy(KtOpenGLMaterial *record) KI_NOEXCEPT;
/* 0 for null or a record that cannot be converted again. */
KI_API KtNat32 KiOpenGLMaterialGetNumPasses(KtOpenGLMaterial *record) KI_NOEXCEPT;
/* The pass's procedural render context, null on failure; flags in: what
   the caller can deliver, out: what the pass needs. */
KI_API void *KiOpenGLMaterialBeginPass(KtOpenGLMaterial *record, KtShader texture_space, KtNat32 pass,
                                       KtNat32 *flags) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLMaterialEndPass(KtOpenGLMaterial *record) KI_NOEXCEPT;
/* 1 when primitives of the record are drawn blended. */
KI_API KtInt32 KiOpenGLMaterialIsBlend(KtOpenGLMaterial *record) KI_NOEXCEPT;
/* Kind 0: the program kind (KtEnum); effect kinds 1-5 need an effect record
   (0x40000102 otherwise, and for unknown kinds). */
KI_API KtStatus KiOpenGLMaterialGet(KtOpenGLMaterial *record, KtNat32 kind, KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLMaterialSet(KtOpenGLMaterial *record, KtNat32 kind, KtData *value) KI_NOEXCEPT;
/* A changed engine material: its records in use re-derived, unused ones dropped. */
KI_API KtStatus KiOpenGLMaterialInvalidate(KtMaterial material, KtNat32 flags) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLMaterialRepInvalidate(KtOpenGLMaterial *record, KtNat32 flags) KI_NOEXCEPT;
/* The same for a material's decal layers (the decal is opaque here). */
KI_API KtStatus KiOpenGLDecalInvalidate(KtMaterial material, void *decal, KtNat32 flags) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLDecalRepInvalidate(KtOpenGLMaterial *record, void *decal, KtNat32 flags) KI_NOEXCEPT;
/* A background (0x50007) or light (0x50008) shader's GL data; 2 for null or another class. */
KI_API KtStatus KiOpenGLShaderInvalidate(KtShader shader, KtNat32 flags) KI_NOEXCEPT;
/* Routes a change by kind: 1 environment, 2 background, 3 light shader,
   4 tone list, 5 primitive list, 6 primitive, 7 GL state (object unused),
   8 light group, 9 light group reference, 10 material, 11 material record;
   another kind 0x20000100. */
KI_API KtStatus KiOpenGLInvalidate(void *object, KtNat32 kind, KtNat32 flags) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLGeneralInvalidate(void *object, KtNat32 kind, KtNat32 flags) KI_NOEXCEPT;
/* 1 when the record may be drawn in the current context as it stands. */
KI_API KtInt32 KvOpenGLMaterialIsValid(KtOpenGLMaterial *record) KI_NOEXCEPT;
/* A class of procedural primitives the renderer draws by its call-backs:
   slot 0 render (primitive, data, vertex-data flags, render context),
   1 invalidate (primitive, data, flags), 2 destroy (primitive, data),
   3 vertex-data flags (primitive, data). */
typedef struct _KtOpenGLProceduralClass KtOpenGLProceduralClass;
KI_API KtOpenGLProceduralClass *KiOpenGLProceduralClassCreate(void) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLProceduralClassDestroy(KtOpenGLProceduralClass *procedural_class) KI_NOEXCEPT;
/* 2 for a null class or a slot outside 0-3. */
KI_API KtStatus KiOpenGLProceduralClassSetCallback(KtOpenGLProceduralClass *procedural_class, KtNat32 slot,
                                                   KtFunc function) KI_NOEXCEPT;
/* 2 for a null primitive, 6 when its record cannot be made. */
KI_API KtStatus KiOpenGLPrimitiveSetProceduralClass(KtPrim primitive, KtOpenGLProceduralClass *procedural_class,
                                                    void *data) KI_NOEXCEPT;
/* Selects the draw buffer: 0 back, 1 front, 3 to 6 stereo; other values
   KI_STATUS_BAD_ARGUMENT. 0 and nothing changed on a single-buffered
   context. */
KI_API KtStatus KiOpenGLSetDrawBuffer(KtNat32 buffer) KI_NOEXCEPT;
/* The draw-buffer selection. */
KI_API KtNat32 KiOpenGLGetDrawBuffer(void) KI_NOEXCEPT;
/* A function image end calls with its data over each finished frame
   (not a held one), in installation order. Append 0 replaces every
   installed one (a null function then only removes them); a null
   function with append is KI_STATUS_FAIL. Remove drops the first entry
   with both function and data; always 0. */
typedef KtStatus (*KvGLAnnotate)(void *data);
KI_API KtStatus KiOpenGLSetAnnotationFunction(KvGLAnnotate function, void *data, KtBoolean append) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLRemoveAnnotationFunction(KvGLAnnotate function, void *data) KI_NOEXCEPT;
/* The scene passes of a render through the pass hooks; the SSAO forms
   also give each pass's role (1 the occlusion pass, 2 a scene pass). */
KI_API KtNat32 KiOpenGLSceneGetNumPasses(void) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLSceneBeginPass(KtNat32 index) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLSceneEndPass(KtNat32 index) KI_NOEXCEPT;
KI_API KtNat32 KiOpenGLSSAOGetNumPasses(void) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLSSAOBeginPass(KtNat32 index, KtNat32 *role) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLSSAOEndPass(KtNat32 index) KI_NOEXCEPT;
/* User clip plane index 0-5 (null: disabled, zeroed), applied at the next
   view set; get copies the four doubles. KI_STATUS_FAIL past 5 or for a
   null get. */
KI_API KtStatus KiOpenGLClipPlaneSet(KtNat32 index, const KtDouble *plane) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLClipPlaneGet(KtNat32 index, KtDouble *plane) KI_NOEXCEPT;
/* Line stipple factor 1-256 and pattern; KI_STATUS_FAIL otherwise. */
KI_API KtStatus KiOpenGLLineStippleSet(KtInt32 factor, KtNat16 pattern) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLLineStippleGet(KtInt32 *factor, KtNat16 *pattern) KI_NOEXCEPT;
/* Polygon offset of kind 1 point, 2 line, 3 fill; setting 0 pulls
   forward, 1 pushes back; 0x100 for other kinds or settings. */
KI_API KtStatus KiOpenGLPolygonOffsetEnable(KtEnum kind, KtNat32 setting) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLPolygonOffsetDisable(KtEnum kind) KI_NOEXCEPT;
/* Gamma correction for GL while KI_CONTROL_OPENGL_GAMMA_CORRECTION is on
   (else nothing, 0): three floats in place to c^(1/gamma) (inverse:
   c^gamma); an image re-encoded to gamma (inverse: 1/gamma). */
KI_API KtStatus KvGLApplyGamma(KtFloat *colour) KI_NOEXCEPT;
KI_API KtStatus KvGLApplyInverseGamma(KtFloat *colour) KI_NOEXCEPT;
KI_API KtStatus KvGLApplyGammaToImage(struct _KtImage *image) KI_NOEXCEPT;
KI_API KtStatus KvGLApplyInverseGammaToImage(struct _KtImage *image) KI_NOEXCEPT;
/* The module entries. */
KI_API KtStatus KiEntryOpenGL(KtNat32 query, KtData *answer) KI_NOEXCEPT;
KI_API KtStatus KiEntryOGLDrv(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* The keyed caches of the renderer's GL forms. compare(key, element) is 0
   when the element is the key's; destroy frees an element. Keys are not
   stored. Nodes come from the module's free list: usable while it is up. */
typedef struct KtGLCache KtGLCache;
typedef KtInt32 (*KtGLCacheCompare)(const void *key, const void *element);
typedef KtStatus (*KtGLCacheDelete)(void *element);
/* A new cache; null when either operation is null or memory is short. */
KI_API KtGLCache *kv_gl_cache_create(KtGLCacheCompare compare, KtGLCacheDelete destroy) KI_NOEXCEPT;
/* Adds element first; KI_STATUS_NO_MEMORY when no node can be had. */
KI_API KtStatus kv_gl_cache_add_element(KtGLCache *cache, const void *key, void *element) KI_NOEXCEPT;
/* The key's element (the last hit is tried first), or null. */
KI_API void *kv_gl_cache_find_element(KtGLCache *cache, const void *key) KI_NOEXCEPT;
/* Deletes the key's element: destroy's status; 0 for an empty cache,
   KI_STATUS_FAIL when no element is the key's. */
KI_API KtStatus kv_gl_cache_delete_element(KtGLCache *cache, const void *key) KI_NOEXCEPT;
/* Deletes every element (statuses ORed); the cache stays usable. */
KI_API KtStatus kv_gl_cache_clear(KtGLCache *cache) KI_NOEXCEPT;
/* The same, and frees the cache. Null gives 0. */
KI_API KtStatus kv_gl_cache_destroy(KtGLCache *cache) KI_NOEXCEPT;
/* The number of elements held. */
KI_API KtInt32 kv_gl_cache_count(const KtGLCache *cache) KI_NOEXCEPT;

/* GL objects deleted in the context that owns them (-1 or below: the
   current one), which is made current for it when it is not: 0, or the
   device's status when it cannot be. */
KI_API KtStatus kv_gl_delete_texture(KtNat32 texture, KtInt32 context) KI_NOEXCEPT;
KI_API KtStatus kv_gl_delete_list(KtNat32 list, KtInt32 context) KI_NOEXCEPT;
KI_API KtStatus kv_gl_delete_glsl_program(KtNat32 program, KtInt32 context) KI_NOEXCEPT;

/* A GL texture for callers outside the module; owned by the caller. */
typedef struct KtGLTextureObject {
  KtNat32 name;    /* the GL texture name */
  KtInt32 context; /* the GL context id it lives in */
  KtImage *image;  /* its source image */
} KtGLTextureObject;
/* Each KI_STATUS_BAD_ARGUMENT for a null object. Gen names a texture in
   the current context; Load loads the image (depth 8, 24, 32 or 96, else
   KI_STATUS_BAD_ARGUMENT) into it; Delete deletes it in its context and
   zeroes the name. */
KI_API KtStatus KvOpenGLGenTexture(KtGLTextureObject *object) KI_NOEXCEPT;
KI_API KtStatus KvOpenGLBindTexture(KtGLTextureObject *object) KI_NOEXCEPT;
KI_API KtStatus KvOpenGLLoadTexImage2D(KtGLTextureObject *object) KI_NOEXCEPT;
KI_API KtStatus KvOpenGLDeleteTexture(KtGLTextureObject *object) KI_NOEXCEPT;
/* Makes texture unit the active one; KI_STATUS_NOT_SUPPORTED without
   multitexturing on the current context. */
KI_API KtStatus KvOpenGLActiveTexture(KtNat32 unit) KI_NOEXCEPT;

/* The shader-name classifications: the code of the whole name in each
   list, or the list's code for any other name (texture spaces 10,
   backgrounds 12, reflectances 7, lights 7). */
KI_API KtInt32 kv_gl_get_texspace_type(const char *name) KI_NOEXCEPT;
KI_API KtInt32 kv_gl_get_background_type(const char *name) KI_NOEXCEPT;
KI_API KtInt32 kv_gl_get_reflectance_type(const char *name) KI_NOEXCEPT;
KI_API KtInt32 kv_gl_get_light_type(const char *name) KI_NOEXCEPT;
/* 1 when a and b are equal ignoring letter case and neither is null or
   empty, else 0. */
KI_API KtInt32 kv_gl_stricmp(const char *a, const char *b) KI_NOEXCEPT;
/* The GL vendor code: 1 "NVIDIA...", 3 "3Dlabs...", 2 "ATI...", else 0. */
KI_API KtInt32 kv_gl_deduce_vendor(const char *vendor) KI_NOEXCEPT;

/* While user clip planes are on: enable (disable) every switched-on clip
   plane the current GL context has. */
KI_API void kv_gl_enable_clipping(void) KI_NOEXCEPT;
KI_API void kv_gl_disable_clipping(void) KI_NOEXCEPT;

/* A GLSL program of the ARB_shader_objects interface: its vertex and
   fragment shader objects and the program object they are linked into. */
typedef struct _KtGLSLProgram {
  KtNat32 vertex;
  KtNat32 fragment;
  KtNat32 program;
} KtGLSLProgram;
/* Compiles both texts and links them on the current GL context; null
   when either text is null, does not compile or link (diagnostic 1465
   with the compiler's or linker's log) or memory runs out. */
KI_API KtGLSLProgram *KiOpenGLGLSLProgramCreate(const char *vertex_source, const char *fragment_source) KI_NOEXCEPT;
/* Makes the program current; null returns to the fixed function. 0. */
KI_API KtStatus KiOpenGLGLSLProgramBind(const KtGLSLProgram *program) KI_NOEXCEPT;
/* Deletes the GL objects and frees the record; 0, KI_STATUS_BAD_ARGUMENT for null. */
KI_API KtStatus KiOpenGLGLSLProgramDestroy(KtGLSLProgram *program) KI_NOEXCEPT;
/* Sets one int, float, vec2, vec3 or vec4 of the bound program by
   uniform name, looked up at each call; a name the program lacks is
   ignored. 0, KI_STATUS_BAD_ARGUMENT for a null argument. */
KI_API KtStatus KiOpenGLGLSLProgramUniform1iv(const KtGLSLProgram *program, const char *name, const KtInt32 *values) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLGLSLProgramUniform1fv(const KtGLSLProgram *program, const char *name, const KtFloat *values) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLGLSLProgramUniform2fv(const KtGLSLProgram *program, const char *name, const KtFloat *values) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLGLSLProgramUniform3fv(const KtGLSLProgram *program, const char *name, const KtFloat *values) KI_NOEXCEPT;
KI_API KtStatus KiOpenGLGLSLProgramUniform4fv(const KtGLSLProgram *program, const char *name, const KtFloat *values) KI_NOEXCEPT;

KI_END_DECLS

#endif
