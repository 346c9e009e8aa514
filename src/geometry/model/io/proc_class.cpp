/*
** The class of a procedural primitive in both stored forms. In the legacy
** stream "procclass" is the class's name as a string object followed by
** what the class's own stream call-back writes. In the tagged archive it
** is the "ProcClass" element among the primitive's values. It names the class
** and holds whatever the class writes inside it; reading it finds the
** class by name among the module's classes and lets the class read its
** data (a proxy's contents, for one). An unknown name leaves the primitive
** without a class, which then expands to nothing. "procdata" writes an
** empty "NoProp", so the data never reaches the file as an address.
**
** Runs inside the primitive's read or write (prim_stream.cpp,
** prim_archive.cpp), on the thread's reader state.
*/
#include "geometry/model/expand/expand_private.h"
#include "geometry/model/io/archive_private.h"
#include "ki/memory.h"

namespace {

constexpr KtVersion kVersion = 0x7040000u;
constexpr KtNat32 kNameAttribute = 1;

using PreRead = KtStatus (*)(KcTagStackElement *, KtPrim, void **);
using Read = KtStatus (*)(KtPrim, void **, KtKVAChild *);
using Write = KtStatus (*)(KtPrim, void *, KcWriter *, KcTagAttributes *);
using StreamRead = KtStatus (*)(KtPrim, void **, void *);
using StreamWrite = KtStatus (*)(KtPrim, void *, void *);

KtProceduralClass *class_of(KtPrim p) noexcept { return kv_pg_prim_word<KtProceduralClass *>(p, KI_PROP_PRIM_PROCCLASS); }

template <class F>
F slot(KtProceduralClass *c, KtNat32 n) noexcept {
  return reinterpret_cast<F>(kv_pg_procedural_slot(c, n));
}

// The primitive being read keeps the layout its file gave it (its records
// are being made in it), so class and data go only where that layout has
// room; data it cannot hold goes back to the class.
bool keep_class(KtPrim p, KtProceduralClass *c) noexcept { return kv_pg_prim_put(p, KI_PROP_PRIM_PROCCLASS, c); }
KtStatus keep_data(KtPrim p, KtProceduralClass *c, void *data) noexcept {
  if (kv_pg_prim_put(p, KI_PROP_PRIM_PROCDATA, data) || !data) return KI_STATUS_OK;
  if (auto destroy = slot<KtStatus (*)(KtPrim, void *)>(c, KI_PROCEDURAL_SLOT_DESTROY)) destroy(p, data);
  return KI_STATUS_FAIL;
}

KtStatus proc_class_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  auto p = static_cast<KtPrim>(object);
  if (!p) return kKvPgNullToWriter;
  if (!kv_pg_kva_present()) return KI_STATUS_FAIL;
  const KvPgKva &k = kv_pg_kva();
  KtProceduralClass *c = class_of(p);
  const char *name = KiProceduralClassGetName(c);
  KtStatus status = KI_STATUS_OK;
  if (name) {
    KtData cell{};
    cell.type = KI_TYPE_STRING;
    cell.value.str = name;  // the class outlives the write
    status = k.attribute_add(attributes, kNameAttribute, &cell, 0);
  }
  if (KI_FAILED(status) || KI_FAILED(status |= k.start(writer, KI_TAG_GEOMETRY_PROC_CLASS, attributes)))
    return status;
  if (auto write = name ? slot<Write>(c, KI_PROCEDURAL_SLOT_ARCHIVE_WRITE) : nullptr)
    status |= write(p, kv_pg_prim_word<void *>(p, KI_PROP_PRIM_PROCDATA), writer, attributes);
  return status | k.end();
}

KtStatus proc_class_push(KcTagStackElement *element) noexcept {
  KtPrim p = kv_pg_io_state().reading;
  if (!kv_pg_io_state().full || !p) return KI_STATUS_OK;
  const KtData *name = kv_pg_kva().attribute(element, kNameAttribute, 1);
  KtProceduralClass *c =
      name && name->type == KI_TYPE_STRING ? KvProceduralClassFind(name->value.str) : nullptr;
  if (!c) return KI_STATUS_OK;
  // One class element: a second one's read would lose the first one's data.
  if (class_of(p)) return KI_STATUS_FAIL;
  if (!keep_class(p, c)) return KI_STATUS_FAIL;  // "ProcClass" where no class is stored
  const KvPgKva &k = kv_pg_kva();
  if (KI_FAILED(k.set_data(element, c))) return KI_STATUS_FAIL;  // the element whose data the class reads
  auto pre_read = slot<PreRead>(c, KI_PROCEDURAL_SLOT_ARCHIVE_PRE_READ);
  if (!pre_read) return KI_STATUS_OK;
  void *data = kv_pg_prim_word<void *>(p, KI_PROP_PRIM_PROCDATA);
  const KtStatus status = pre_read(element, p, &data);
  return status | keep_data(p, c, data);
}

KtStatus proc_class_pop(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  KtPrim p = kv_pg_io_state().reading;
  if (!kv_pg_io_state().full || !p) return KI_STATUS_OK;
  // Only the element that named the class reads its data: one of an
  // unknown class around it would read them a second time.
  const bool named = kv_pg_kva().get_data(element) == class_of(p) && class_of(p);
  if (auto read = named ? slot<Read>(class_of(p), KI_PROCEDURAL_SLOT_ARCHIVE_READ) : nullptr) {
    KtKVAChild *pending = nullptr;
    kv_pg_kva_each_child(element, [&](KtKVAChild *child) {
      pending = child;
      return false;
    });
    void *data = kv_pg_prim_word<void *>(p, KI_PROP_PRIM_PROCDATA);
    const KtStatus read_status = read(p, &data, pending);
    const KtStatus kept = keep_data(p, class_of(p), data);
    if (read_status == KI_STATUS_OK && pending) kv_pg_kva_consume(pending, false);
    status |= read_status | kept;
    if (KI_FAILED(status)) return status;
  }
  return kv_pg_kva().hand_up(element, nullptr);  // pairs with "procclass" in "PrimProps"
}

// "procclass": the element above; its read takes that element's null result only.
KtStatus procclass_write(KtPrim p, void *writer, void *) noexcept {
  return kv_pg_kva_write(KI_TAG_GEOMETRY_PROC_CLASS, writer, p);
}
KtStatus procclass_read(KtPrim, KtData *cell) noexcept {
  return cell && cell->type == KI_TYPE_GENERIC_PTR && !cell->value.ptr && cell->reserved == KI_TAG_GEOMETRY_PROC_CLASS
             ? KI_STATUS_OK
             : KI_STATUS_FAIL;
}

}  // namespace

KtStatus kv_pg_procclass_stream_write(KtPrim p, void *stream) noexcept {
  KtProceduralClass *c = class_of(p);
  const char *name = KiProceduralClassGetName(c);
  char *text = const_cast<char *>(name ? name : "");  // a class without a name reads back as none
  KtStatus status = kv_pg_io_put(KI_DATA_OBJECT_STRING, &text, stream);
  if (KI_FAILED(status) || !name) return status;
  if (auto write = slot<StreamWrite>(c, KI_PROCEDURAL_SLOT_STREAM_WRITE))
    status |= write(p, kv_pg_prim_word<void *>(p, KI_PROP_PRIM_PROCDATA), stream);
  return status;
}

KtStatus kv_pg_procclass_stream_read(KtPrim p, void *stream) noexcept {
  char *text = nullptr;
  KtStatus status = kv_pg_io_get(KI_DATA_OBJECT_STRING, &text, stream);
  KtProceduralClass *c = !KI_FAILED(status) && text ? KvProceduralClassFind(text) : nullptr;
  KiDeallocate(text);
  if (!c) return status;
  if (!keep_class(p, c)) return KI_STATUS_FAIL;
  auto read = slot<StreamRead>(c, KI_PROCEDURAL_SLOT_STREAM_READ);
  if (!read) return KI_STATUS_OK;
  void *data = kv_pg_prim_word<void *>(p, KI_PROP_PRIM_PROCDATA);
  status = read(p, &data, stream);
  return status | keep_data(p, c, data);
}

KtStatus kv_pg_proc_class_declare() noexcept {
  const KvPgKva &k = kv_pg_kva();
  KcTagIntUser *e = k.declare(KI_TAG_GEOMETRY_PROC_CLASS, "ProcClass", kVersion, proc_class_push, proc_class_pop,
                              proc_class_write, nullptr, nullptr, nullptr, nullptr);
  if (!e) return KI_STATUS_FAIL;
  KtStatus s = k.declare_attribute(e, kNameAttribute, "name", KI_TYPE_STRING);
  KiPropertySetCallBack(KI_PROP_PRIM_PROCCLASS, KI_PROPERTY_SLOT_ARCHIVE_WRITE,
                        reinterpret_cast<KtFunc>(static_cast<KvPgPrimKvaWriteFunc>(procclass_write)));
  KiPropertySetCallBack(KI_PROP_PRIM_PROCCLASS, KI_PROPERTY_SLOT_ARCHIVE_READ,
                        reinterpret_cast<KtFunc>(static_cast<KvPgPrimKvaReadFunc>(procclass_read)));
  return KI_FAILED(s) ? KI_STATUS_FAIL : KI_STATUS_OK;
}
