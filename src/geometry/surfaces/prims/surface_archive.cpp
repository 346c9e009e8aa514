/*
** The tagged-archive forms of a surface primitive's properties: the
** element "SurfClass" (the class's name and the class data as the element
** of the class's own tag), the discontinuity arrays as "KtDoubleArray"
** elements, and "NoProp" for the properties whose value travels elsewhere.
** Reading runs on the thread that reads the archive; the archive module's
** functions are the ones fetched at update.
**
** Class data named by reference come with a use of their own where the
** data's element hands one out (the implicit surfaces' do), so the
** primitive and the data's first place each release theirs; the archive's
** value elements hand references out bare, so data named so are the
** class's copy where the class has one.
**
** A discontinuity array read back is adopted only through
** kv_sf_adopt_discs: a cell that is not an array of doubles, a count past
** the limit or a value that is not finite gives status 2 and nothing.
*/
#include <cmath>
#include <cstdint>
#include <cstring>

#include "geometry/surfaces/surfaces_private.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_children.h"
#include "ki/kva_ids.h"
#include "ki/memory.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kName = 1;  // attribute "name"

// What the "SurfClass" reader hands its parent.
// What a SurfClass element reads: handed up to a primitive's element, or
// kept by an element of a tag this engine does not know and written back
// from it. The leading word tells it from a primitive (whose first word is
// an address, never this value).
constexpr uint64_t kClassRecordMark = 0x5375726643524543ull;
struct ClassRecord {
  uint64_t mark;
  char *name;
  KtInt32 tag;
  void *data;
  bool named;  // the data came by reference: another element owns them
};

void free_record(ClassRecord *r) noexcept {
  if (!r) return;
  // Data never handed on go back to their class when it is known, else to
  // the archive as the element of their tag that they were read from.
  if (r->data) {
    KtSurfaceClass *c = KvEvalSurfaceLookup(r->name);
    const KvSfArchive *a = kv_sf_archive();
    if (c && c->calls.destroy) {
      c->calls.destroy(r->data);
    } else if (!c && !r->named && r->tag != -1 && a && a->destroy_object) {
      _KtKVAObject kept{KtNat32(r->tag), r->data};
      a->destroy_object(&kept);
    }
  }
  KiDeallocate(r->name);
  KiDeallocate(r);
}

KtStatus write_class(const KvSfArchive *a, KcWriter *writer, KcTagAttributes *attributes, const char *class_name,
                     KtInt32 tag, void *data) noexcept {
  KtData name{};
  name.type = KI_TYPE_STRING;
  name.value.str = const_cast<char *>(class_name);
  KtStatus status = a->attribute_add(attributes, kName, &name, 0);  // lent: the name outlives the write
  status |= a->start(writer, KI_TAG_SURF_CLASS, attributes);
  if (tag != -1) status |= a->write(KtNat32(tag) | KI_SURF_TAG_BY_REFERENCE, writer, 0, 0, data);
  return status | a->end();
}

KtStatus class_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  const KvSfArchive *a = kv_sf_archive();
  if (!object || !a) return KI_STATUS_ERROR_BAD_ARGUMENT;
  uint64_t first = 0;
  std::memcpy(&first, object, sizeof first);
  if (first == kClassRecordMark) {  // kept under an unknown element: written back as read
    const auto *r = static_cast<const ClassRecord *>(object);
    return write_class(a, writer, attributes, r->name, r->tag, r->data);
  }
  auto p = static_cast<KtPrim>(object);
  KtSurfaceClass **c = kv_sf_prim_value<KtSurfaceClass *>(p, KI_PROP_PRIM_SURF_CLASS);
  void **data = kv_sf_prim_value<void *>(p, KI_PROP_PRIM_SURF_DATA);
  if (!c || !*c || !data) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return write_class(a, writer, attributes, (*c)->name, (*c)->tag, *data);
}

KtStatus class_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  const KvSfArchive *a = kv_sf_archive();
  if (!a) return KI_STATUS_FAIL;
  auto *r = static_cast<ClassRecord *>(KiAllocate(sizeof(ClassRecord)));
  if (!r) return KI_STATUS_NO_MEMORY;
  *r = ClassRecord{kClassRecordMark, nullptr, -1, nullptr, false};
  const KtData *name = a->attribute(element, kName, 1);
  const char *text = name && name->type == KI_TYPE_STRING ? static_cast<const char *>(name->value.ptr) : nullptr;
  if (!text) {
    free_record(r);
    return KI_STATUS_FAIL;
  }
  const size_t n = std::strlen(text) + 1;
  r->name = static_cast<char *>(KiAllocate(n));
  if (!r->name) {
    free_record(r);
    return KI_STATUS_NO_MEMORY;
  }
  std::memcpy(r->name, text, n);
  // The data must be of the class's own tag, or the class's calls would
  // read another type; they are never another class record (a record of an
  // unknown class keeps its data without releasing them).
  const KtSurfaceClass *c = KvEvalSurfaceLookup(r->name);
  bool taken = false, sound = true;
  kv_kva_each_child_in(a->children(element), [&](KtKVAChild *child) {
    if (taken) return;
    taken = true;
    r->tag = KtInt32(child->tag & KI_KVA_TAG_MASK);
    r->named = (child->flags & KI_KVA_CHILD_REFERENCE) != 0;
    // The archive's own value elements hand a reference out bare: data
    // named so are the class's copy (its own) where the class has one.
    const bool bare = r->named && kv_sf_class_data_named_bare(c) && c->calls.copy;
    if ((c && r->tag != c->tag) || r->tag == KtInt32(KI_TAG_SURF_CLASS)) {
      sound = false;
    } else if (bare) {
      r->named = false;
      sound = (r->data = c->calls.copy(child->object)) != nullptr;
    } else {
      r->data = kv_kva_take(child);
    }
  });
  if (!taken || !sound) {
    free_record(r);
    return KI_STATUS_FAIL;
  }
  status = a->hand_up(element, r);
  if (KI_FAILED(status)) free_record(r);
  return status;
}

KtStatus class_destroy(_KtKVAObject *holder) noexcept {
  if (holder) free_record(static_cast<ClassRecord *>(holder->object));
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_sf_init_props_kva_interp() noexcept {
  const KvSfArchive *a = kv_sf_archive();
  if (!a || !a->declare_attribute) return KI_STATUS_OK;
  KcTagIntUser *i = a->declare(KI_TAG_SURF_CLASS, "SurfClass", KI_SURF_ARCHIVE_VERSION, nullptr, class_read,
                               class_write, class_destroy, nullptr, nullptr, nullptr);
  if (!i) return KI_STATUS_FAIL;
  return a->declare_attribute(i, kName, "name", KI_TYPE_STRING);
}

KtStatus kv_sf_class_kva_write(KtPrim p, void *writer, void *) noexcept {
  const KvSfArchive *a = kv_sf_archive();
  return a ? a->write(KI_TAG_SURF_CLASS, static_cast<KcWriter *>(writer), 0, 0, p) : KI_STATUS_ERROR_BAD_ARGUMENT;
}

// Takes the reader's record: the class by name, the data handed over.
KtStatus kv_sf_class_kva_read(KtPrim p, KtData *value) noexcept {
  if (!value || value->reserved != KI_TAG_SURF_CLASS || !value->value.ptr) return KI_STATUS_FAIL;
  auto *r = static_cast<ClassRecord *>(value->value.ptr);
  KtSurfaceClass *c = KvEvalSurfaceLookup(r->name);
  if (!c) return KI_STATUS_ERROR_INVALID;  // the record and its data go with the element
  KtData cell{KI_TYPE_GENERIC_PTR, 0, {}};
  cell.value.ptr = &c;
  KtStatus status = KiPrimitiveSetProperty(p, KI_PROP_PRIM_SURF_CLASS, &cell);
  cell.value.ptr = &r->data;
  status |= KiPrimitiveSetProperty(p, KI_PROP_PRIM_SURF_DATA, &cell);
  if (!KI_FAILED(status)) {
    r->data = nullptr;  // the primitive's now
    kv_sf_take_from_read_copy(p);
  }
  return status;
}

// Property 273: the face as an entity reference.
KtStatus kv_sf_face_kva_write(KtPrim p, void *writer, void *) noexcept {
  const KvSfArchive *a = kv_sf_archive();
  KtPrimFace **face = kv_sf_prim_value<KtPrimFace *>(p, KI_PROP_PRIM_SURF_FACE);
  if (!a || !face) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return a->write(KI_TAG_SURF_ENTITY | KI_SURF_TAG_BY_REFERENCE, static_cast<KcWriter *>(writer), 0, 0, *face);
}

// The reader keeps its own use of the face and gives it up after this
// read, so the primitive takes one more (a reference to the face holds
// none of the reader's). A face whose graph gives a record
// a second owner is refused (kv_sf_claim_read_face) and goes with the
// reader's use.
KtStatus kv_sf_face_kva_read(KtPrim p, KtData *value) noexcept {
  if (!value || value->type == KI_TYPE_NULL || !value->value.ptr) return KI_STATUS_OK;
  auto *e = static_cast<KtTopologyEntity *>(value->value.ptr);
  if (value->reserved != KI_TAG_SURF_ENTITY || kv_sf_type(e) != KI_ENTITY_PRIM_FACE) return KI_STATUS_FAIL;
  auto *face = reinterpret_cast<KtPrimFace *>(e);
  if (kv_sf_read_nested()) kv_sf_claim_read_face_later(face);
  else if (const KtStatus claimed = kv_sf_claim_read_face(face); KI_FAILED(claimed)) return claimed;
  const bool spare = kv_sf_face_read_use(face);
  const KtStatus status = kv_sf_adopt_face(p, face);
  if (KI_FAILED(status)) {
    if (spare) face->spare_use = true;
    else --face->count;
  }
  return status;
}

KtStatus kv_sf_no_prop_kva_write(KtPrim p, void *writer, void *) noexcept {
  const KvSfArchive *a = kv_sf_archive();
  return a ? a->write(KI_TAG_GEOMETRY_NO_PROPERTY, static_cast<KcWriter *>(writer), 0, 0, p)
           : KI_STATUS_ERROR_BAD_ARGUMENT;
}

KtStatus kv_sf_no_prop_kva_read(KtPrim, KtData *) noexcept { return KI_STATUS_OK; }

template <KtNat32 count_id, KtNat32 array_id>
KtStatus kv_sf_discs_kva_write(KtPrim p, void *writer, void *) noexcept {
  const KvSfArchive *a = kv_sf_archive();
  if (!a) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtNat32 *count = kv_sf_prim_value<KtNat32>(p, count_id);
  KtDouble *const *values = kv_sf_prim_value<KtDouble *>(p, array_id);
  const KtNat32 n = count && values && *values ? *count : 0;
  KtData cell = kv_cell_array(KI_TYPE_DOUBLE_ARRAY, n, n ? *values : nullptr);
  return a->write(KI_TAG_DOUBLE_ARRAY, static_cast<KcWriter *>(writer), 0, 0, &cell);
}

KtStatus kv_sf_copy_disc_cell(const KtData *value, KtNat32 *count, KtDouble **out) noexcept {
  *count = 0;
  *out = nullptr;
  if (!value || value->type != KI_TYPE_DOUBLE_ARRAY) return KI_STATUS_FAIL;
  const KtNat32 n = value->value.array.count;
  const auto *from = static_cast<const KtDouble *>(value->value.array.data);
  if (n > kv_sf_max_discs() || (n && !from)) return KI_STATUS_FAIL;
  for (KtNat32 i = 0; i < n; ++i)
    if (!std::isfinite(from[i])) return KI_STATUS_FAIL;
  KtDouble *copy = n ? static_cast<KtDouble *>(KiAllocate(n * sizeof(KtDouble))) : nullptr;
  if (n && !copy) return KI_STATUS_NO_MEMORY;
  if (n) std::memcpy(copy, from, n * sizeof(KtDouble));
  *count = n;
  *out = copy;
  return KI_STATUS_OK;
}

// The cell's payload stays the archive's: the values are copied, checked.
template <KtNat32 count_id, KtNat32 array_id>
KtStatus kv_sf_discs_kva_read(KtPrim p, KtData *value) noexcept {
  KtNat32 n = 0;
  KtDouble *copy = nullptr;
  KtStatus status = kv_sf_copy_disc_cell(value, &n, &copy);
  if (KI_FAILED(status)) return status;
  status = kv_sf_adopt_discs(p, count_id, array_id, n, copy);
  if (KI_FAILED(status)) KiDeallocate(copy);
  return status;
}

template KtStatus kv_sf_discs_kva_write<KI_PROP_PRIM_SURF_NUM_U_DISC, KI_PROP_PRIM_SURF_U_DISC>(KtPrim, void *,
                                                                                                 void *) noexcept;
template KtStatus kv_sf_discs_kva_write<KI_PROP_PRIM_SURF_NUM_V_DISC, KI_PROP_PRIM_SURF_V_DISC>(KtPrim, void *,
                                                                                                 void *) noexcept;
template KtStatus kv_sf_discs_kva_read<KI_PROP_PRIM_SURF_NUM_U_DISC, KI_PROP_PRIM_SURF_U_DISC>(KtPrim, KtData *) noexcept;
template KtStatus kv_sf_discs_kva_read<KI_PROP_PRIM_SURF_NUM_V_DISC, KI_PROP_PRIM_SURF_V_DISC>(KtPrim, KtData *) noexcept;
