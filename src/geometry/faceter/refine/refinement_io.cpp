/*
** A facet refinement's stored forms: the archive element "FacetRefinement"
** (tag 0xD0001, thirteen attributes) and the legacy object-stream type
** 0xD0001 (version 1: the ten doubles, flatness again, the flags and one
** word holding both levels). Both are declared at a system update once
** their modules are up, and each only once while they stay up. Records
** shared by several holders are written once and read back shared: the
** element's reader and the stream's allocator give the record one use,
** which the archive object (or the stream's reference table) holds.
**
** Read values are taken as they stand but the levels, which keep their
** low 16 bits; the use count is never read.
*/
#include <iterator>

#include "geometry/faceter/faceter_private.h"
#include "ki/faceter_ids.h"
#include "ki/geometry_ids.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_calls.h"
#include "ki/kva_object_io.h"
#include "ki/module.h"
#include "ki/object_io_types.h"
#include "ki/object_stream_ids.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace {

using R = KtFacetRefinement;

constexpr KtNat32 kElementVersion = 0x7040000u;
constexpr KtNat32 kStreamVersion = 1;
constexpr KtNat32 kStreamWord = 2, kStreamDouble = 5;  // the stream's atom types

template <class Call>
typename Call::Type archive() noexcept {
  return KvCallBackAs<typename Call::Type>(Call::id);
}

bool up(KtNat32 module) noexcept { return KiModuleIsInitialised(module, 0) == KI_STATUS_OK; }

// The attributes in id order (1-13): the ten doubles, then three words.
constexpr const char *kNames[] = {"flatness",       "sil_tol",      "min_pixel_area", "surf_dev",  "norm_dev",
                                  "min_facet_size", "aspect_ratio", "uv_flatness",    "arc_length", "bdy_factor",
                                  "flags",          "min_level",    "max_level"};
constexpr KtNat32 kDoubles = 10;
static_assert(std::size(kNames) == 13);

KtDouble *doubles(R *r) noexcept { return &r->flatness; }  // the ten lie in a row (asserted in the header)

KtStatus fa_facet_ref_kva_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  auto *r = static_cast<R *>(object);
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  auto add = archive<kv_kva_call::AttributeAdd>();
  auto start = archive<kv_kva_call::WriteStart>();
  auto end = archive<kv_kva_call::WriteEnd>();
  if (!add || !start || !end) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtData cells[std::size(kNames)];
  for (KtNat32 i = 0; i < kDoubles; ++i) cells[i] = kv_cell_double(doubles(r)[i]);
  cells[10] = kv_cell_nat32(r->flags);
  cells[11] = kv_cell_nat32(r->min_level);
  cells[12] = kv_cell_nat32(r->max_level);
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0; i < std::size(cells); ++i) status |= add(list, i + 1, &cells[i], 0);
  if (status != KI_STATUS_OK) return status;
  status = start(writer, KI_TAG_FACET_REFINEMENT, list);
  return status | end();
}

KtStatus fa_facet_ref_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  auto get = archive<kv_kva_call::StackGetAttribute>();
  auto give = archive<kv_kva_call::StackReturn>();
  if (!get || !give) return KI_STATUS_FAIL;
  R *r = KiFacetRefinementCreate();
  if (!r) return KI_STATUS_NO_MEMORY;
  const KtData *cells[std::size(kNames)];
  bool complete = true;
  for (KtNat32 i = 0; i < std::size(cells); ++i) {
    cells[i] = get(element, i + 1, 1);
    complete &= cells[i] && cells[i]->type == (i < kDoubles ? KI_TYPE_DOUBLE : KI_TYPE_NAT32);
  }
  if (!complete) {
    KvFacetRefinementDelete(r);
    return KI_STATUS_FAIL;
  }
  for (KtNat32 i = 0; i < kDoubles; ++i) doubles(r)[i] = cells[i]->value.f64;
  r->flags = cells[10]->value.n32 & ~KV_FA_DESTROYED;
  r->min_level = KtNat16(cells[11]->value.n32);
  r->max_level = KtNat16(cells[12]->value.n32);
  status = give(element, r);
  if (status != KI_STATUS_OK) KvFacetRefinementDelete(r);
  return status;
}

KtStatus fa_facet_ref_kva_destructor(_KtKVAObject *object) noexcept {
  if (object && object->object) KvFacetRefinementDelete(static_cast<R *>(object->object));
  if (object) object->object = nullptr;
  return KI_STATUS_OK;
}

void *fa_facet_ref_kva_ref_generator(_KtKVAObject *object) noexcept {
  if (!object || !object->object) return nullptr;
  kv_fa_refinement_use(static_cast<R *>(object->object));
  return object->object;
}

KtStatus declare_element() noexcept {
  auto get = archive<kv_kva_call::InterpreterGet>();
  auto declare = archive<kv_kva_call::Declare>();
  auto attribute = archive<kv_kva_call::DeclareAttributeEx>();
  auto map = KvCallBackAs<decltype(&KvKVAMapTAG2LOB)>(KI_CALL_BACK_KVA_MAP_TAG2LOB);
  if (!get || !declare || !attribute || get(KI_TAG_FACET_REFINEMENT)) return KI_STATUS_OK;
  KcTagIntUser *interpreter =
      declare(KI_TAG_FACET_REFINEMENT, "FacetRefinement", kElementVersion, nullptr, fa_facet_ref_kva_read,
              fa_facet_ref_kva_write, fa_facet_ref_kva_destructor, fa_facet_ref_kva_ref_generator, nullptr, nullptr);
  if (!interpreter) return KI_STATUS_FAIL;
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0; i < std::size(kNames); ++i)
    status |= attribute(interpreter, i + 1, kNames[i], i < kDoubles ? KI_TYPE_DOUBLE : KI_TYPE_NAT32, 0, nullptr);
  if (map) status |= map(KI_TAG_FACET_REFINEMENT, KI_TAG_FACET_REFINEMENT);
  return status;
}

// ---- the legacy object stream ----

using DataIo = KtStatus (*)(KtNat32 type_word, void *object, _KtStream *stream) noexcept;

KtStatus fa_facet_ref_encode(void *object, _KtStream *stream) noexcept {
  auto put = KvCallBackAs<DataIo>(KI_CALL_BACK_OBJECT_DATA_WRITE);
  auto *r = static_cast<R *>(object);
  if (!put || !r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0; i < kDoubles; ++i) status |= put(kStreamDouble, &doubles(r)[i], stream);
  KtNat32 levels = KtNat32(r->max_level) << 16 | r->min_level;
  status |= put(kStreamDouble, &r->flatness, stream);  // the format's eleventh double
  status |= put(kStreamWord, &r->flags, stream);
  return status | put(kStreamWord, &levels, stream);
}

// Read aside first: a cut stream leaves the record as it was.
KtStatus fa_facet_ref_decode(void *destination, _KtStream *stream) noexcept {
  auto get = KvCallBackAs<DataIo>(KI_CALL_BACK_OBJECT_DATA_READ);
  auto *r = static_cast<R *>(destination);
  if (!get || !r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  R v = *r;
  KtNat32 levels = 0;
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0; i < kDoubles; ++i) status |= get(kStreamDouble, &doubles(&v)[i], stream);
  status |= get(kStreamDouble, &v.flatness, stream);
  status |= get(kStreamWord, &v.flags, stream);
  status |= get(kStreamWord, &levels, stream);
  if (KI_FAILED(status)) return status;
  r->flatness = v.flatness;
  for (KtNat32 i = 1; i < kDoubles; ++i) doubles(r)[i] = doubles(&v)[i];
  r->flags = v.flags & ~KV_FA_DESTROYED;
  r->min_level = KtNat16(levels & 0xFFFFu);
  r->max_level = KtNat16(levels >> 16);
  return KI_STATUS_OK;
}

void *fa_facet_ref_allocate(KtNat32) noexcept { return KvFacetRefinementCreate(); }
void fa_facet_ref_deallocate(void *block) noexcept { KvFacetRefinementDelete(static_cast<R *>(block)); }
void *fa_facet_ref_ref_generator(void *object) noexcept {
  kv_fa_refinement_use(static_cast<R *>(object));
  return object;
}

KtStatus declare_object() noexcept {
  using Declare = KtStatus (*)(KtNat32, KtNat32, KtDataObjectInterfaceEncoder, KtDataObjectInterfaceDecoder,
                               KtDataObjectAllocator, KtDataObjectDeallocator) noexcept;
  using SetFunc = KtStatus (*)(KtNat32, KtNat32, void *) noexcept;
  auto declare = KvCallBackAs<Declare>(KI_CALL_BACK_IOMGR_OBJECT_DECLARE);
  auto set_func = KvCallBackAs<SetFunc>(KI_CALL_BACK_IOMGR_OBJECT_SET_FUNC);
  if (!declare || !set_func) return KI_STATUS_OK;
  const KtNat32 type = KI_TAG_FACET_REFINEMENT;
  KtStatus status = declare(type, kStreamVersion, fa_facet_ref_encode, fa_facet_ref_decode, fa_facet_ref_allocate,
                            fa_facet_ref_deallocate);
  if (KI_FAILED(status)) {  // the type registry outlives the module: left from an earlier start
    const struct {
      KtNat32 slot;
      void *function;
    } slots[] = {{KI_OBJECT_FUNCTION_ENCODER, reinterpret_cast<void *>(fa_facet_ref_encode)},
                 {KI_OBJECT_FUNCTION_DECODER, reinterpret_cast<void *>(fa_facet_ref_decode)},
                 {KI_OBJECT_FUNCTION_ALLOCATOR, reinterpret_cast<void *>(fa_facet_ref_allocate)},
                 {KI_OBJECT_FUNCTION_DEALLOCATOR, reinterpret_cast<void *>(fa_facet_ref_deallocate)}};
    status = KI_STATUS_OK;
    for (const auto &s : slots) status |= set_func(type, s.slot, s.function);
  }
  if (KI_FAILED(status)) return status;
  return set_func(type, KI_OBJECT_FUNCTION_REF_GENERATOR, reinterpret_cast<void *>(fa_facet_ref_ref_generator));
}

}  // namespace

KtStatus KvUpdateFacetRefinements() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  if (!c || !c->settings->refinements_up) return KI_STATUS_BAD_ARGUMENT;
  kv_fa_settings *s = c->settings;
  KtStatus status = KI_STATUS_OK;
  if (!up(KI_MODULE_OBJECT)) {
    s->refinement_object_declared = false;
  } else if (!s->refinement_object_declared) {
    status = declare_object();
    s->refinement_object_declared = !KI_FAILED(status);
    if (KI_FAILED(status)) return status;
  }
  if (up(KI_MODULE_KVAIO)) status |= declare_element();
  return status;
}

// Property 285 in a stream: the record by reference, once per stream.
KtStatus kv_fa_refinement_stream_write(KtPrim primitive, void *stream) noexcept {
  KtData cell{};
  const KtStatus read = KiPrimitiveGetProperty(primitive, KI_PROP_PRIM_FACET_REFINEMENT, &cell);
  if (KI_FAILED(read)) return read;
  auto put = KvCallBackAs<DataIo>(KI_CALL_BACK_OBJECT_DATA_WRITE);
  if (!put || !cell.value.ptr) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return put(KI_TAG_FACET_REFINEMENT_BY_REFERENCE, cell.value.ptr, static_cast<_KtStream *>(stream));
}

// The stream hands over a record with a use of its own, which the slot keeps.
KtStatus kv_fa_refinement_stream_read(KtPrim primitive, void *stream) noexcept {
  KtData cell{};
  const KtStatus read = KiPrimitiveGetProperty(primitive, KI_PROP_PRIM_FACET_REFINEMENT, &cell);
  if (KI_FAILED(read)) return read;
  auto get = KvCallBackAs<DataIo>(KI_CALL_BACK_OBJECT_DATA_READ);
  if (!get) return KI_STATUS_ERROR_BAD_ARGUMENT;
  R *r = nullptr;
  const KtStatus status = get(KI_TAG_FACET_REFINEMENT_BY_REFERENCE, &r, static_cast<_KtStream *>(stream));
  if (KI_FAILED(status)) return status;
  const KtStatus set = KiPrimitiveSetFacetRefinement(primitive, r);  // takes a use of its own
  KvFacetRefinementDelete(r);
  return set;
}

KtStatus kv_fa_refinement_kva_write(KtPrim primitive, void *writer, void *) noexcept {
  KtData cell{};
  const KtStatus read = KiPrimitiveGetProperty(primitive, KI_PROP_PRIM_FACET_REFINEMENT, &cell);
  if (KI_FAILED(read)) return read;
  auto write = archive<kv_kva_call::InterpreterWrite>();
  R *r = cell.value.ptr ? *static_cast<R **>(cell.value.ptr) : nullptr;
  if (!write) return read | KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!r) return read | write(KI_TAG_GEOMETRY_NO_PROPERTY, static_cast<KcWriter *>(writer), 0, 0, primitive);
  return read | write(KI_TAG_FACET_REFINEMENT_BY_REFERENCE, static_cast<KcWriter *>(writer), 0, 0, r);
}

// The archive object keeps the reader's use and gives it up after this
// read, so the primitive takes a use of its own.
KtStatus kv_fa_refinement_kva_read(KtPrim primitive, KtData *child) noexcept {
  KtData cell{};
  const KtStatus read = KiPrimitiveGetProperty(primitive, KI_PROP_PRIM_FACET_REFINEMENT, &cell);
  if (read != KI_STATUS_OK) return read;
  if (!child || child->reserved == KI_TAG_GEOMETRY_NO_PROPERTY || !child->value.ptr) return KI_STATUS_OK;
  if (child->reserved != KI_TAG_FACET_REFINEMENT) return KI_STATUS_FAIL;
  return KiPrimitiveSetFacetRefinement(primitive, static_cast<R *>(child->value.ptr));
}
