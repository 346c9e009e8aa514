/*
** Legacy codecs of geometry (type 33) and polygon lists (type 36), both
** primitive reference lists, and the geometry codec registry they store
** through.
**
** A record of version 2 begins with a placeholder, a cube written by the
** raw codec with its placement pairs, so that a reader knowing only
** version 1 finds geometry it can use; then {3 codec id}, the codec's own
** data and, for type 33, the placement pairs of the list: per primitive
** [transform by reference] [material by reference, null for the default one].
**
** The raw codec (1) stores the list as a mesh file of the mesh-file module
** (70), written into an internal stream and kept zlib-compressed:
** [2 compressed size] [2 uncompressed length] bytes. It swaps the mesh
** module's writer or reader call-back and the process-wide default stream
** for the duration of one call, so geometry is read and written by one
** thread at a time. A stored length that no zlib stream of the stored size
** could give is refused before anything is allocated.
**
** The registry is the user data of type 33: a count and the entries
** {codec id, compress, decompress}.
*/
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "archive/objstream/codecs/legacy_codecs_private.h"
#include "system/kit/control_word.h"
#include "ki/shading_material.h"
#include "ki/control.h"
#include "ki/transform.h"
#include "ki/geometry_codec.h"
#include "ki/memory.h"
#include "ki/mesh.h"
#include "ki/object_stream.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kNeverStored[] = {0x10C, 0x211, 0x301, 0x307, 0x13D, 0x13E, 0x309, 0x212};  // horrid_props
constexpr KtNat32 kPrimFlagCleared = 0x100u;  // cleared on the stored copies
constexpr KtNat32 kTransformRef = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_TRANSFORM;
constexpr KtNat32 kMaterialRef = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_MATERIAL;
constexpr uint64_t kZlibMostExpansion = 1032;  // deflate never packs more than 1032:1

// Visits the references of a circular list that hold a primitive, in order.
template <class Visit>
KtStatus each_primitive(KtPrimRef list, Visit visit) noexcept {
  if (!list) return 0;
  KtStatus status = 0;
  KtPrimRef r = list;
  do {
    if (r->primitive) {
      status |= visit(r->primitive);
      if (KI_FAILED(status)) return status;
    }
    r = r->next;
  } while (r && r != list);
  return status;
}

// ---- the registry ----

struct CodecEntry {
  KtNat32 id;
  KtGeometryCompressFunc compress;
  KtGeometryDecompressFunc decompress;
};

struct CodecRegistry {
  KtNat32 count;
  CodecEntry *entries;
};

CodecRegistry *registry() noexcept {
  return static_cast<CodecRegistry *>(KiDataObjectGetUserData(KI_DATA_OBJECT_GEOMETRY));
}

void registry_free(CodecRegistry *r) noexcept {
  if (!r) return;
  KiDeallocate(r->entries);
  KiDeallocate(r);
}

// ---- the raw codec ----

struct Properties {
  const KtNat32 *ids;
  KtNat32 count;
};

// The property list of KI_CONTROL_OBJECT_GEOMETRY_PROPERTIES and _COUNT; the built-in six
// while the object-stream module does not answer.
Properties stored_properties() noexcept {
  KtData list{}, count{};
  if (KiControlGet(KI_CONTROL_OBJECT_GEOMETRY_PROPERTIES, &list) || KiControlGet(KI_CONTROL_OBJECT_GEOMETRY_PROPERTY_COUNT, &count))
    return {KV_LO_GEOMETRY_PROPERTIES, KV_LO_GEOMETRY_PROPERTY_COUNT};
  return {static_cast<const KtNat32 *>(list.value.ptr), count.value.n32};
}

// The codec used for writing (KI_CONTROL_OBJECT_GEOMETRY_CODEC, the raw one when it cannot be read).
KtNat32 writing_codec() noexcept { return kv_ss_control_word(KI_CONTROL_OBJECT_GEOMETRY_CODEC, KI_GEOMETRY_CODEC_RAW); }

// Copies of the list's primitives without the never-stored properties.
KtStatus copy_for_storing(KtPrimRef list, KtPrimRef *copies) noexcept {
  *copies = nullptr;
  return each_primitive(list, [copies](KtPrim p) -> KtStatus {
    KtContents contents = KiContentsSubtract(KiPrimitiveGetContents(p), KtNat32(std::size(kNeverStored)), kNeverStored);
    KtPrim copy = contents ? KiPrimitiveCopy(p, contents) : nullptr;
    if (!copy) return KI_STATUS_NO_MEMORY;
    KiPrimitiveSetFlags(copy, KiPrimitiveGetFlags(copy) & ~kPrimFlagCleared);
    KtPrimRef node = KiPrimitiveReferenceCreate(copy);
    if (!node) {
      KiPrimitiveDestroy(copy);
      return KI_STATUS_NO_MEMORY;
    }
    *copies = *copies ? KiPrimitiveReferenceAppend(*copies, node) : node;
    return 0;
  });
}

void set_mesh_format_binary() noexcept {
  KtData format = kv_cell_enum(KI_MESH_FORMAT_BINARY);
  KiControlSet(KI_CONTROL_MESH_FORMAT, &format);
}

KtStatus raw_compress(KtPrimRef list, _KtStream *s) noexcept {
  auto save = reinterpret_cast<decltype(&KiMeshSave)>(KiCallBackGet(KI_CALL_BACK_MESH_SAVE));
  if (!list || !save) return KI_STATUS_FAIL;
  void *writer = KiCallBackGet(KI_CALL_BACK_MESH_WRITER);
  KtStatus status = KiCallBackSet(KI_CALL_BACK_MESH_WRITER, reinterpret_cast<void *>(&KvStreamWriteDefault));
  set_mesh_format_binary();
  KtPrimRef copies = nullptr;
  status |= copy_for_storing(list, &copies);
  _KtStream *internal = KI_FAILED(status) ? nullptr : KvStreamCreateInternal(nullptr, 0, s);
  if (!KI_FAILED(status) && !internal) status |= KI_STATUS_NO_MEMORY;
  void *block = nullptr;
  if (internal) {
    KvStreamSetCryptoScheme(internal, KI_FALSE);
    KvStreamSetDefaultWrite(internal);
    const Properties stored = stored_properties();
    status |= save(copies, KtInt32(stored.count), stored.ids);
    KtNat32 packed = 0;
    const KtNat32 length = KvStreamLength(internal);
    if (!KI_FAILED(status)) status |= KiDataObjectCompress(KvStreamMemoryStart(internal), length, &block, &packed);
    const KvLoNested out = kv_lo_nested(KI_DATA_OBJECT_GEOMETRY, s);
    if (!KI_FAILED(status)) {
      status |= out.put(KI_DATA_OBJECT_NAT32, &packed);
      status |= out.put(KI_DATA_OBJECT_NAT32, &length);
      status |= KiDataObjectWriteBytes(block, packed, s);
    }
    status |= KvStreamCloseInternal(internal, KI_TRUE, s);
  }
  KiDeallocate(block);
  if (copies) KiPrimitiveReferenceDestroy(copies, 1);
  status |= KiCallBackSet(KI_CALL_BACK_MESH_WRITER, writer);
  return status;
}

KtStatus raw_decompress(KtPrimRef *list, _KtStream *s) noexcept {
  if (!list) return KI_STATUS_FAIL;
  *list = nullptr;
  const KvLoNested in = kv_lo_nested(KI_DATA_OBJECT_GEOMETRY, s);
  KtNat32 packed = 0, length = 0;
  KtStatus status = in.get(KI_DATA_OBJECT_NAT32, &packed);
  if (!KI_FAILED(status)) status |= in.get(KI_DATA_OBJECT_NAT32, &length);
  if (KI_FAILED(status)) return status;
  // A mesh file is never empty, and no zlib stream of packed bytes inflates further.
  if (length == 0 || !kv_lo_stream_can_make(s, packed, uint64_t(packed) + length) ||
      uint64_t(length) > uint64_t(packed) * kZlibMostExpansion + 64)
    return status | KI_STATUS_FAIL;
  auto *compressed = static_cast<unsigned char *>(KiAllocate(packed ? packed : 1));
  auto *plain = static_cast<unsigned char *>(KiAllocate(length ? length : 1));
  if (!compressed || !plain) {
    KiDeallocate(compressed);
    KiDeallocate(plain);
    return status | KI_STATUS_NO_MEMORY;
  }
  std::memset(plain, 0, length);  // a short zlib stream leaves no stale bytes
  status |= KiDataObjectReadBytes(compressed, packed, s);
  if (!KI_FAILED(status)) status |= KiDataObjectDecompress(compressed, packed, plain, length);
  KiDeallocate(compressed);
  _KtStream *internal = KI_FAILED(status) ? nullptr : KvStreamCreateInternal(plain, length, s);
  if (!internal) {
    KiDeallocate(plain);
    return KI_FAILED(status) ? status : status | KI_STATUS_NO_MEMORY;
  }
  KvStreamSetCryptoScheme(internal, KI_FALSE);
  KvStreamSetDefaultRead(internal);
  void *reader = KiCallBackGet(KI_CALL_BACK_MESH_READER);
  status |= KiCallBackSet(KI_CALL_BACK_MESH_READER, reinterpret_cast<void *>(&KvStreamReadDefault));
  set_mesh_format_binary();
  auto load = reinterpret_cast<decltype(&KiMeshLoad)>(KiCallBackGet(KI_CALL_BACK_MESH_LOAD));
  *list = load ? load() : nullptr;
  status |= KiCallBackSet(KI_CALL_BACK_MESH_READER, reader);
  status |= KvStreamCloseInternal(internal, KI_TRUE, s);
  return status;
}

// ---- placement pairs ----

// The model's default material: that of a throw-away square.
KtMaterial default_material() noexcept {
  static const KtFloat corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const KtNat32 id = KI_PROP_VERT_WORLD;
  KtData positions = kv_cell_pointer(KI_TYPE_GENERIC_PTR, const_cast<KtFloat *>(&corners[0][0]));
  KtPrim square = KiPrimitiveCreatePolygon(4, 1, &id, &positions);
  if (!square) return nullptr;
  KtMaterial material = KiPrimitiveGetMaterial(square);
  KiPrimitiveDestroy(square);
  return material;
}

KtStatus placement_write(KtPrimRef list, _KtStream *s) noexcept {
  const KvLoNested out = kv_lo_nested(KI_DATA_OBJECT_GEOMETRY, s);
  const KtMaterial fallback = default_material();
  return each_primitive(list, [&](KtPrim p) -> KtStatus {
    KtTransform transform = KiPrimitiveGetTransform(p);
    KtMaterial material = KiPrimitiveGetMaterial(p);
    if (material == fallback) material = nullptr;
    KtStatus status = out.put(kTransformRef, &transform);
    if (!KI_FAILED(status)) status |= out.put(kMaterialRef, &material);
    return status;
  });
}

KtStatus placement_read(KtPrimRef list, _KtStream *s) noexcept {
  const KvLoNested in = kv_lo_nested(KI_DATA_OBJECT_GEOMETRY, s);
  return each_primitive(list, [&](KtPrim p) -> KtStatus {
    KtTransform transform = nullptr;
    KtMaterial material = nullptr;
    KtStatus status = in.get(kTransformRef, &transform);
    if (!KI_FAILED(status)) status |= in.get(kMaterialRef, &material);
    if (KI_FAILED(status)) return status;
    if (transform) status |= KiPrimitiveSetTransform(p, transform);
    if (material) status |= KiPrimitiveSetMaterial(p, material);
    return status;
  });
}

// ---- geometry and polygon lists ----

// The cube that stands for the geometry before readers of version 1.
KtPrim placeholder_cube() noexcept {
  static const KtFloat corners[8][3] = {{-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1},
                                        {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}};
  static const KtNat32 faces[24] = {1, 5, 6, 2, 0, 3, 7, 4, 2, 6, 7, 3, 0, 4, 5, 1, 4, 7, 6, 5, 0, 1, 2, 3};
  static const KtNat32 sizes[6] = {4, 4, 4, 4, 4, 4};
  const KtNat32 id = KI_PROP_VERT_WORLD;
  KtData positions = kv_cell_pointer(KI_TYPE_GENERIC_PTR, const_cast<KtFloat *>(&corners[0][0]));
  return KiPrimitiveCreateMesh(6, nullptr, sizes, faces, 1, &id, &positions);
}

KtStatus geometry_write(KtNat32, KtNat32 type_word, void *object, _KtStream *s) noexcept {
  auto list = static_cast<KtPrimRef>(object);
  if (!list) return KI_STATUS_FAIL;
  KtPrim cube = placeholder_cube();
  KtPrimRef stand_in = cube ? KiPrimitiveReferenceCreate(cube) : nullptr;
  if (!stand_in) {
    if (cube) KiPrimitiveDestroy(cube);
    return KI_STATUS_NO_MEMORY;
  }
  KtStatus status = raw_compress(stand_in, s);
  if (!KI_FAILED(status)) status |= placement_write(stand_in, s);
  KiPrimitiveReferenceDestroy(stand_in, 1);
  if (KI_FAILED(status)) return status;
  KtNat32 id = writing_codec();
  status |= KiDataObjectWrite(KI_DATA_OBJECT_CODEC_ID, &id, s);
  if (KI_FAILED(status)) return status;
  KtGeometryCompressFunc compress = nullptr;
  if (KiGeometryCodecGetCallBack(id, &compress, nullptr) || !compress) return status | KV_LO_CODEC_NOT_REGISTERED;
  status |= compress(list, s);
  if (!KI_FAILED(status) && (type_word & KI_DATA_OBJECT_ID_MASK) == KI_DATA_OBJECT_GEOMETRY)
    status |= placement_write(list, s);
  return status;
}

KtStatus geometry_read(KtNat32, KtNat32 type_word, void *destination, KtNat32 version, _KtStream *s) noexcept {
  auto *slot = static_cast<KtPrimRef *>(destination);
  if (!slot) return KI_STATUS_FAIL;
  *slot = nullptr;
  if (version < 1 || version > 2) return KI_STATUS_FAIL;
  if (version == 1) return raw_decompress(slot, s);
  KtPrimRef stand_in = nullptr;
  KtStatus status = raw_decompress(&stand_in, s);
  if (!KI_FAILED(status)) status |= placement_read(stand_in, s);
  if (stand_in) KiPrimitiveReferenceDestroy(stand_in, 1);
  if (KI_FAILED(status)) return status;
  KtNat32 id = 0;
  status |= KiDataObjectRead(KI_DATA_OBJECT_CODEC_ID, &id, s);
  if (KI_FAILED(status)) return status;
  KtGeometryDecompressFunc decompress = nullptr;
  if (KiGeometryCodecGetCallBack(id, nullptr, &decompress) || !decompress) return status | KV_LO_CODEC_MISSING;
  KtPrimRef list = nullptr;
  status |= decompress(&list, s);
  if (!KI_FAILED(status) && (type_word & KI_DATA_OBJECT_ID_MASK) == KI_DATA_OBJECT_GEOMETRY)
    status |= placement_read(list, s);
  if (KI_FAILED(status)) {
    if (list) KiPrimitiveReferenceDestroy(list, 1);
    return status;
  }
  *slot = list;
  return status;
}

}  // namespace

KtStatus kv_lo_register_geometry_codecs() noexcept {
  KtStatus status = 0;
  // A list read and given up owns its primitives; they go with it.
  const KtDataObjectDeallocator destroy = [](void *list) {
    if (list) KiPrimitiveReferenceDestroy(static_cast<KtPrimRef>(list), 1);
  };
  for (KtNat32 type : {KI_DATA_OBJECT_GEOMETRY, KI_DATA_OBJECT_POLYGON_LIST})
    status |= KiDataObjectSetEncoder(type, geometry_write) | KiDataObjectSetDecoder(type, geometry_read) |
              KiDataObjectSetDeallocator(type, destroy);
  auto *r = static_cast<CodecRegistry *>(KiAllocate(sizeof(CodecRegistry)));
  if (!r) return status | KI_STATUS_NO_MEMORY;
  *r = CodecRegistry{0, nullptr};
  const KtStatus held = KiDataObjectSetUserData(KI_DATA_OBJECT_GEOMETRY, r);
  if (held) registry_free(r);
  status |= held;
  return status | KiGeometryCodecSetCallBack(KI_GEOMETRY_CODEC_RAW, raw_compress, raw_decompress);
}

KtStatus kv_lo_release_geometry_codecs() noexcept {
  CodecRegistry *r = registry();
  if (!r) return KV_LO_NO_BLOCK;
  KiDataObjectSetUserData(KI_DATA_OBJECT_GEOMETRY, nullptr);
  registry_free(r);
  return 0;
}

extern "C" {

KtStatus KiGeometryCodecGetCallBack(KtNat32 codec, KtGeometryCompressFunc *compress,
                                    KtGeometryDecompressFunc *decompress) noexcept {
  if (compress) *compress = nullptr;
  if (decompress) *decompress = nullptr;
  const CodecRegistry *r = registry();
  if (!r) return KV_LO_NO_BLOCK;
  for (KtNat32 i = 0; i < r->count; ++i)
    if (r->entries[i].id == codec) {
      if (compress) *compress = r->entries[i].compress;
      if (decompress) *decompress = r->entries[i].decompress;
      return 0;
    }
  return KV_LO_CODEC_NOT_REGISTERED;
}

KtStatus KiGeometryCodecSetCallBack(KtNat32 codec, KtGeometryCompressFunc compress,
                                    KtGeometryDecompressFunc decompress) noexcept {
  CodecRegistry *r = registry();
  if (!r) return KV_LO_NO_BLOCK;
  for (KtNat32 i = 0; i < r->count; ++i)
    if (r->entries[i].id == codec) return KI_STATUS_FAIL;
  auto *grown = static_cast<CodecEntry *>(KiReallocate(r->entries, sizeof(CodecEntry) * (size_t(r->count) + 1)));
  if (!grown) return KV_LO_NO_BLOCK;
  grown[r->count] = CodecEntry{codec, compress, decompress};
  r->entries = grown;
  ++r->count;
  return 0;
}

}  // extern "C"
