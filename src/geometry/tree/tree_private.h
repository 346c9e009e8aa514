/*
** What the files of the simple-tree module (47, "kitree") share: its
** variables record, the tree types and tree records, and the functions of
** other modules it calls by call-back number (materials, textures and
** primitive materials of the shading module, transforms, the archive and
** the object stream), fetched at every module update and null while their
** module is absent.
**
** The record is process-wide. Types and trees are made, copied and
** destroyed on the thread that owns the scene; the tree shaders read the
** fetched texture functions from render threads, which only read them.
** C++ only; included by the files of src/geometry/tree/.
*/
#ifndef KV_TR_TREE_PRIVATE_H
#define KV_TR_TREE_PRIVATE_H

#include <span>

#include "ki/containers.h"
#include "ki/free_list.h"
#include "ki/geometry.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/shading_ids.h"
#include "ki/simple_tree.h"
#include "ki/status.h"
#include "ki/object_io_types.h"
#include "ki/handles.h"

struct KvTrRecord;

// A tree type. The type holds one use of its material; records of the type
// are listed so that a new material reaches every tree of the type.
struct KvTrType {
  KvTrType *next;  // the ring: the newest's next is the oldest
  char *name;
  char *picture;
  KtMaterial material;  // made on first use
  KtFloat brightness;   // the material's
  KtNat32 reserved[2];
  KtInt32 uses;  // live tree primitives and copies of this type
  KvTrRecord *records;
};

// A tree's procedural data, shared by a tree and its copies. It holds one
// use of its placement, its material and both texture spaces, and is freed
// when the last primitive sharing it goes.
struct KvTrRecord {
  KtDouble scale;
  KtDouble theta;  // degrees
  KtFloat position[3];
  KtBounds bounds;
  KtTransform placement;
  KtMaterial material;
  KtShader space[2];  // one per quad
  KvTrType *type;
  KtNat32 sharers;  // primitives holding this record
  KvTrRecord *previous_of_type, *next_of_type;
};

// Functions of other modules, by call-back number.
struct KvTrFetched {
  // materials and primitive materials
  KtMaterial (*material_create)() noexcept;
  KtStatus (*material_destroy)(KtMaterial) noexcept;
  KtNat32 (*material_hold)(KtMaterial) noexcept;
  KtNat32 (*material_release)(KtMaterial) noexcept;
  KtStatus (*material_set_shader)(KtMaterial, KtShader) noexcept;
  KtStatus (*material_set_by_prototype)(KtMaterial, KtNat32, const char *) noexcept;
  KtStatus (*prim_set_material)(KtPrim, KtMaterial) noexcept;
  KtStatus (*prim_set_texture_space)(KtPrim, KtShader) noexcept;
  // textures
  KtTexture *(*texture_read)(const char *, KtNat32) noexcept;
  KtStatus (*texture_destroy)(KtTexture *) noexcept;
  KtStatus (*texture_sample_point)(KtFloat *, KtNat32, KtTexture *) noexcept;
  // transforms
  KtTransform (*transform_create)() noexcept;
  KtStatus (*transform_assign)(KtTransform *, KtTransform) noexcept;
  KtStatus (*transform_scale)(KtTransform, KtDouble, KtDouble, KtDouble) noexcept;
  KtStatus (*transform_rotate_axis)(KtTransform, const KtDouble *, const KtDouble *, KtDouble) noexcept;
  KtStatus (*transform_translate)(KtTransform, const KtDouble *) noexcept;
  KtStatus (*transform_point)(KtFloat *, const KtFloat *, KtTransform) noexcept;
  KtStatus (*transform_vector)(KtFloat *, const KtFloat *, KtTransform) noexcept;
  KtStatus (*transform_bounds)(KtFloat *, const KtFloat *, KtTransform) noexcept;
  KtTransform (*prim_get_transform)(KtPrim) noexcept;
  KtStatus (*prim_set_transform)(KtPrim, KtTransform) noexcept;
  // the object stream
  KtStatus (*data_write)(KtNat32, void *, _KtStream *) noexcept;
  KtStatus (*data_read)(KtNat32, void *, _KtStream *) noexcept;
  KtNat32 (*object_flags)(KtNat32) noexcept;
};

// The archive functions, fetched while the archive module is initialised.
struct KvTrArchive {
  decltype(&KvKVAInterpreterDeclare) declare;
  decltype(&KvKVAInterpreterDeclareAttribute) declare_attribute;
  decltype(&KvKVAAttributeAdd) attribute_add;
  decltype(&KvKVAWriteStartElement) start;
  decltype(&KvKVAWriteEndElement) end;
  decltype(&KvKVAInterpreterWrite) write;
  decltype(&KvKVAReadStackGetAttribute) attribute;
  decltype(&KvKVAReadStackGetSubElements) children;
  decltype(&KvKVAReadStackReturn) hand_up;
  decltype(&KiKVAObjectDestroy) destroy_object;
};

struct kv_tr_vars {
  char *path;            // KI_CONTROL_SIMPLE_TREE_PATH
  KtBoolean empirical;   // KI_CONTROL_SIMPLE_TREE_EMPIRICAL
  KvTrType *types;       // the newest of the ring
  const char **names;    // what KiSimpleTreeGetTypes hands out
  KtNat32 names_capacity;
  KtFreeList records, type_list;
  KtProceduralClass *klass;
  KvTrArchive archive;
  KcTagIntUser *interpreter;  // "Tree", once declared
  KvTrFetched f;
  KtStatus created;  // what the class's create slot answered last (the slot returns nothing)
  KtNat32 stubs_registered;  // set once one registration of every binding succeeded
};

// Ids of shading functions by their place in the shading module's runs.
constexpr KtNat32 kKvTrMaterialCreate = KI_CALL_BACK_SHADING_RUN_4 + 67u;      // KiMaterialCreate
constexpr KtNat32 kKvTrMaterialDestroy = KI_CALL_BACK_SHADING_RUN_4 + 65u;     // KiMaterialDestroy
constexpr KtNat32 kKvTrMaterialHold = KI_CALL_BACK_SHADING_RUN_4 + 61u;        // KiMaterialIncrementReferenceCount
constexpr KtNat32 kKvTrMaterialRelease = KI_CALL_BACK_SHADING_RUN_4 + 60u;     // KiMaterialDecrementReferenceCount
constexpr KtNat32 kKvTrMaterialSetShader = KI_CALL_BACK_SHADING_RUN_4 + 57u;   // KiMaterialSetShader
constexpr KtNat32 kKvTrMaterialByPrototype = KI_CALL_BACK_SHADING_RUN_4 + 56u; // KiMaterialSetShaderByPrototype
constexpr KtNat32 kKvTrPrimSetMaterial = KI_CALL_BACK_SHADING_RUN_1 + 90u;     // KiPrimitiveSetMaterial
constexpr KtNat32 kKvTrPrimSetTextureSpace = KI_CALL_BACK_SHADING_RUN_1 + 88u; // KiPrimitiveSetTextureSpace
constexpr KtNat32 kKvTrTextureRead = KI_CALL_BACK_SHADING_RUN_1 + 102u;        // KiTextureRead
constexpr KtNat32 kKvTrTextureDestroy = KI_CALL_BACK_SHADING_RUN_1 + 101u;     // KiTextureDestroy
constexpr KtNat32 kKvTrTextureSamplePoint = KI_CALL_BACK_SHADING_RUN_1 + 100u; // KiTextureSamplePoint

constexpr KtStatus kKvTrFreeListFailed = 6;  // initialise without its free lists

// The module's record; null while it is not initialised.
kv_tr_vars *kv_tr_module() noexcept;
// The module's functions, one row each (function_list.inc).
std::span<const struct KvFunctionRow> kv_tr_functions() noexcept;
// Binds the functions to the bytecode machine unless a pass has succeeded:
// 0 without a machine, else the OR of the registrations.
KtStatus kv_tr_register_vm_stubs() noexcept;

// Variables (tree_module.cpp).
KtStatus kv_tr_init_vars() noexcept;
KtStatus kv_tr_term_vars() noexcept;
KtStatus kv_tr_update_vars() noexcept;

// Every type in ring order from the newest (f must not add or remove one).
template <class F>
void kv_tr_each_type(F &&f) noexcept {
  KvTrType *newest = kv_tr_module() ? kv_tr_module()->types : nullptr;
  if (!newest) return;
  KvTrType *t = newest;
  do {
    f(t);
    t = t->next;
  } while (t != newest);
}

// The type database (tree_types.cpp).
KtStatus kv_tr_init_dbase() noexcept;
KtStatus kv_tr_term_dbase() noexcept;
KtStatus kv_tr_create_dbase() noexcept;
KtStatus kv_tr_destroy_dbase() noexcept;
KtStatus kv_tr_dbase_add_tree(const char *name, const char *picture) noexcept;
KvTrType *kv_tr_dbase_find_tree(const char *name) noexcept;
KtStatus kv_tr_dbase_get_types(unsigned *count, const char ***names) noexcept;
KtMaterial kv_tr_dbase_load_mat(const char *picture, KtFloat brightness) noexcept;
KtStatus kv_tr_set_tree_path(const char *path) noexcept;
// Makes the type's material for the brightness when it has none or
// another; every record of the type moves to it. False without one.
bool kv_tr_type_ready(KvTrType *type, KtFloat brightness) noexcept;

// Records (tree_class.cpp). A record comes zeroed from the free list,
// held by one primitive, and joins the type when one is given.
KvTrRecord *kv_tr_record_new(KvTrType *type) noexcept;
// Makes the record one of the type's, which counts its sharers as uses.
void kv_tr_record_join(KvTrRecord *record, KvTrType *type) noexcept;
// Gives up everything the record holds and frees it.
void kv_tr_record_free(KvTrRecord *record) noexcept;
// One more holder of the record (a copy, or a "Tree" named again by
// reference), and one holder giving it up: the last one frees it.
void kv_tr_record_share(KvTrRecord *record) noexcept;
void kv_tr_record_release(KvTrRecord *record) noexcept;
// Gives the record a use of material, giving up the one it held.
void kv_tr_record_set_material(KvTrRecord *record, KtMaterial material) noexcept;

// The tree class and tree creation (tree_class.cpp).
KtStatus kv_tr_init_tree() noexcept;
KtStatus kv_tr_term_tree() noexcept;
KtStatus kv_tr_update_tree() noexcept;
KtPrim kv_tr_create_tree(const char *type, double scale, double theta, const float position[3],
                         float brightness) noexcept;
void kv_tr_create_cbk(KtPrim prim, void *record) noexcept;
KtStatus kv_tr_destroy_cbk(KtPrim prim, void *record) noexcept;
void *kv_tr_copy_cbk(KtPrim prim, void *record) noexcept;
KtPrimRef kv_tr_expand_cbk(KtPrim prim, void *record, KtContents contents, KtNat32 flags) noexcept;

// Storage (tree_storage.cpp).
KtStatus kv_tr_kva_write_cbk(KtPrim prim, void *record, KcWriter *writer, KcTagAttributes *attributes) noexcept;
KtStatus kv_tr_kva_read_cbk(KtPrim prim, void **slot, KtKVAChild *child) noexcept;
KtStatus kv_tr_write_cbk(KtPrim prim, void *record, void *stream) noexcept;
KtStatus kv_tr_read_cbk(KtPrim prim, void **slot, void *stream) noexcept;
// The archive functions fetched (present) or forgotten.
void kv_tr_archive_fetch(bool present) noexcept;

// The tree shaders (tree_shaders.cpp).
KtStatus kvs_treemask_colour() noexcept;
KtStatus kvs_treemasktrans_transparency() noexcept;

#endif
