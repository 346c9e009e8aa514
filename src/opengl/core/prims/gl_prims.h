/*
** The renderer's per-primitive records, private to src/opengl/core/:
** KtGLPrimProps (the value of primitive property 322, one per primitive
** the renderer has converted), KcOpenGLPrim (the GL form of a renderable
** primitive: its working geometry, its counts and its stored drawing),
** KcDataCache (client-side arrays refilled only where dirty) and
** KcDisplayList (a GL list and the context it lives in).
**
** The classes have no virtual functions, and their operator new takes the
** engine heap and answers null rather than throwing, so a failed
** allocation skips the constructor. Everything runs on the thread of the
** current GL context, inside an image, without locks.
*/
#ifndef KV_GL_PRIMS_H
#define KV_GL_PRIMS_H

#include <cstddef>

#include "ki/geometry.h"
#include "ki/transform.h"
#include "ki/opengl.h"
#include "opengl/core/gl_module.h"

class KcOpenGLPrim;

// A class of procedural primitives: render, invalidate, destroy, vertex-data flags.
struct _KtOpenGLProceduralClass {
  void *slots[4];
};
using KvGLProcRender = KtStatus (*)(KtPrim, void *data, KtNat32 vertex_flags, void *context) noexcept;
using KvGLProcInvalidate = KtStatus (*)(KtPrim, void *data, KtNat32 flags) noexcept;
using KvGLProcDestroy = KtStatus (*)(KtPrim, void *data) noexcept;
using KvGLProcFlags = KtNat32 (*)(KtPrim, void *data) noexcept;

struct KtGLPrimProps {
  KtPrim owner;  // a record found on another primitive is not that one's
  void *heap_block;
  KtNat32 cached_word, spare;
  void *material_element, *material_element_2;
  KcOpenGLPrim *gl_prim;
  KtNat32 expanded;
  KtPrimRef expansion, kept;
  KtPrim extra;
  KtNat32 inverse_computed;
  KtTransform inverse;
  KtOpenGLProceduralClass *proc_class;
  void *proc_data;
  KtNat32 spare_2;
  KtNat32 references;
  // Not in the stated record: the module's list of live records, so that
  // terminate can give back every GL object while its context exists.
  KtGLPrimProps *live_prev, *live_next;
};

// Declares property 322 and its call-backs (module initialise).
KtStatus kv_gl_init_gl_prim_props(KtGLModule *g) noexcept;
// Releases every live record's GL objects and detaches it from its primitive.
void kv_gl_release_gl_prim_props(KtGLModule *g) noexcept;
// The primitive's own record, null without one (another's is not its own).
KtGLPrimProps *kv_gl_get_props(KtPrim p) noexcept;
// A fresh record stored on the primitive; null when none can be made.
KtGLPrimProps *kv_gl_create_props(KtPrim p) noexcept;
KtStatus kv_gl_prop_destroy(KtPrim p) noexcept;

// The eighteen array slots of a data cache, by their stated order.
enum KvGLCacheSlot : int {
  kSlotPositions, kSlotNormals, kSlotColours, kSlotTexture, kSlotDPdu, kSlotDPdv, kSlotUnit0, kSlotUnit1,
  kSlotUnit2, kSlotUnit3, kSlotSpare1, kSlotRadiosity, kSlotAmbient, kSlotDiffuse, kSlotSpecular, kSlotSpare2,
  kSlotFinal, kSlotStrips, kCacheSlots
};
constexpr KtNat32 kDirtyPositions = 0x1, kDirtyNormals = 0x2, kDirtyTexture = 0x4, kDirtyDerivatives = 0x18,
                  kDirtyLighting = 0x3800,
                  kDirtyColours = 0x4000, kDirtyFinal = 0x8000;
// Vertex-data bits of a pass: derivative vectors wanted (on units 2 and 3,
// or 6 and 7), and texture coordinates evaluated by the texture spaces.
constexpr KtNat32 kWantsDerivatives = 0x400 | 0x800 | 0x8000 | 0x10000;
constexpr KtNat32 kEvaluatedTexture = 0x10 | 0x200 | 0x800 | 0x10000;

class KcDataCache {
 public:
  struct Slot {
    void *data;
    KtNat32 capacity;  // elements
  };
  Slot slots[kCacheSlots];
  KtNat32 mode;
  KtNat32 dirty;
  static KtNat32 m_ObjCount;  // live caches (reset at module initialise)

  static void *operator new(std::size_t size) noexcept;
  static void operator delete(void *block) noexcept;
  KcDataCache() noexcept;
  ~KcDataCache();
  KtStatus InitialiseCache(KtNat32 vertices, KtNat32 strips, KtNat32 mode) noexcept;
  // Float slot of at least count elements of width floats; null when no memory.
  KtFloat *Floats(int slot, KtNat32 count, KtNat32 width) noexcept;
  KtStatus ExportData(KtNat32 vertices, KtNat32 strips, KtNat32 vertex_flags) noexcept;
};

class KcDisplayList {
 public:
  KtNat32 name;
  KtInt32 context;
  KtNat32 dirty_after_compile;

  static void *operator new(std::size_t size) noexcept;
  static void operator delete(void *block) noexcept;
  KcDisplayList() noexcept;
  ~KcDisplayList();
  KtStatus BeginCompile(KtNat32 mode) noexcept;
  KtStatus EndCompile() noexcept;
  KtStatus Execute() noexcept;
  // Deletes the list in its own context; the name is 0 afterwards when it went.
  KtStatus Delete() noexcept;
};

class KcOpenGLPrim {
 public:
  KtBitfield content;
  KtBitfield history;
  KtShader texture_space;
  KtBitfield texture_space_kind;
  KtMaterial material;
  KtNat32 material_stamp;
  KtTransform transform;
  KtTransform owned_transform;
  KtPrim source;
  KtPrim working;
  KtNat32 working_kind;
  KcDisplayList *display_list;
  KcDataCache *data_cache;
  KtInt32 reserved;
  KtNat32 gl_mode;
  KtNat32 vertex_count;
  KtNat32 strip_count;
  KtNat32 threshold_at_expansion, cache_at_expansion, faceting_at_expansion, refinements_at_expansion,
      draw_mode_at_expansion;
  KtBitfield validity;

  static void *operator new(std::size_t size) noexcept;
  static void operator delete(void *block) noexcept;
  explicit KcOpenGLPrim(KtPrim primitive) noexcept;
  ~KcOpenGLPrim();
  KtStatus Render(KtNat32 flags, KtOpenGLMaterial *gl_material) noexcept;
  KtStatus Invalidate(KtNat32 flags) noexcept;
  KtStatus DrawMesh(KtNat32 flags, KtNat32 vertex_flags, KtNat32 arrays, bool one_pass) noexcept;
  KtStatus ExpandPrim(KtNat32 flags) noexcept;
  KtStatus RenderMesh(KtNat32 vertex_flags, KcDataCache *cache) noexcept;
  KtStatus CountMeshVertices() noexcept;
  KtStatus CountPolyLineVertices() noexcept;
  KtStatus RenderPolyLines(KtOpenGLMaterial *gl_material) noexcept;
  int IsStateValid(int strict) noexcept;
  KtStatus DestroyWorkingPrim() noexcept;
  int IsValid() const noexcept { return validity == 0; }
  KtStatus Validate() noexcept { return validity = 0, KI_STATUS_OK; }
};

// A blended primitive kept for image end, with what it met when deferred.
struct KtGLTransparentPrim {
  KtPrim primitive;
  KtShader texture_space;
  KtOpenGLMaterial *material;
  KtDouble modelview[16];
  KtTransform transform;  // the concatenated instance transform, owned; null outside instances
  KtFloat key;            // squared eye distance
  KtNat32 normalize;
  KtEnum front_face;
  KtNat32 flags;
  KtGLTransparentPrim *next;
};
KtStatus kv_gl_defer_blended(KtPrim primitive, KtShader texture_space, KtOpenGLMaterial *material, KtNat32 flags) noexcept;
void kv_gl_insert_transp_prim(KtGLTransparentPrim *&list, KtGLTransparentPrim *record) noexcept;
KtStatus kv_gl_render_blended_prims() noexcept;
// Draw mode 4: the primitive's edges by the include and exclude masks.
KtStatus kv_gl_export_edges(KtPrim primitive) noexcept;
void kv_gl_free_blended_prims() noexcept;

// The module's shared cache for immediate drawing and list compiles.
KcDataCache *KvGLDataCacheCreate() noexcept;
KtStatus KvGLDataCacheDestroy(KcDataCache *cache) noexcept;
KcOpenGLPrim *KvGLPrimitiveCreate(KtPrim primitive) noexcept;
KtStatus KvGLPrimitiveDestroy(KcOpenGLPrim *object) noexcept;
KtStatus KvGLPrimitiveRender(KcOpenGLPrim *object, KtNat32 flags, KtOpenGLMaterial *gl_material) noexcept;
KtStatus KvGLPrimitiveInvalidate(KcOpenGLPrim *object, KtNat32 flags) noexcept;
KtStatus KvGLPrimitiveValidate(KcOpenGLPrim *object) noexcept;
KtInt32 KvGLPrimitiveIsValid(KcOpenGLPrim *object) noexcept;

#endif
