/*
** Primitives in the tagged archive: the "Prim" element. This engine
** writes a primitive in the embedded form, a "Prim" element without
** attributes whose one "EmbeddedLOB" child carries the primitive as the
** legacy object of prim_stream.cpp, whatever write mode is asked: the
** element form with its "PrimProps", "PrimVerts", "PrimPolys" and
** "PrimEdges" children is not built yet. Reading takes the embedded form;
** a "Prim" with "props" (the element form) is refused with a diagnostic,
** and one with "prim_flags" but no "props" is malformed.
**
** The archive module is reached through its call-backs, fetched at module
** update while it is initialised; the element is declared once per start.
*/
#include "geometry/model/io/io_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/iomgr_ids.h"
#include "ki/kva.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/kva_object_io.h"
#include "ki/module.h"
#include "ki/object_stream.h"
#include "system/kit/kva_children.h"

namespace {

constexpr KtVersion kElementVersion = 0x7040000u;
constexpr KtNat32 kFlagsAttribute = 1, kPropsAttribute = 2;
constexpr KtStatus kNullPrimitive = KI_SEVERITY_ERROR | KI_STATUS_BAD_ARGUMENT;

enum Slot {
  kDeclare, kDeclareAttribute, kWriteStart, kWriteEnd, kReturn, kSubElements, kGetAttribute, kWrite,
  kMapToObject, kDestroyUnknown, kSlots
};
constexpr KtNat32 kIds[kSlots] = {
    KI_CALL_BACK_KVA_INTERPRETER_DECLARE,        KI_CALL_BACK_KVA_INTERPRETER_DECLARE_ATTRIBUTE,
    KI_CALL_BACK_KVA_WRITE_START_ELEMENT,        KI_CALL_BACK_KVA_WRITE_END_ELEMENT,
    KI_CALL_BACK_KVA_READ_STACK_RETURN,          KI_CALL_BACK_KVA_READ_STACK_GET_SUB_ELEMENTS,
    KI_CALL_BACK_KVA_READ_STACK_GET_ATTRIBUTE,   KI_CALL_BACK_KVA_INTERPRETER_WRITE,
    KI_CALL_BACK_KVA_MAP_TAG2LOB,                KI_CALL_BACK_KVA_DESTROY_UNKNOWN_DATA,
};

template <Slot S> struct Sig;
template <> struct Sig<kDeclare> { using T = decltype(&KvKVAInterpreterDeclare); };
template <> struct Sig<kDeclareAttribute> { using T = decltype(&KvKVAInterpreterDeclareAttribute); };
template <> struct Sig<kWriteStart> { using T = decltype(&KvKVAWriteStartElement); };
template <> struct Sig<kWriteEnd> { using T = decltype(&KvKVAWriteEndElement); };
template <> struct Sig<kReturn> { using T = decltype(&KvKVAReadStackReturn); };
template <> struct Sig<kSubElements> { using T = decltype(&KvKVAReadStackGetSubElements); };
template <> struct Sig<kGetAttribute> { using T = decltype(&KvKVAReadStackGetAttribute); };
template <> struct Sig<kWrite> { using T = decltype(&KvKVAInterpreterWrite); };
template <> struct Sig<kMapToObject> { using T = decltype(&KvKVAMapTAG2LOB); };
template <> struct Sig<kDestroyUnknown> { using T = decltype(&KvKVADestroyUnknownData); };

void *g_archive[kSlots] = {};  // fetched at module update while the archive module runs
bool g_declared = false;

template <Slot S>
typename Sig<S>::T fn() noexcept {
  return reinterpret_cast<typename Sig<S>::T>(g_archive[S]);
}

void report(KtStatus status, KtInt32 number) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_GEOMETRY);
  KiDiagnosticEnd();
}

// ---- "Prim" ----

KtStatus prim_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  auto p = static_cast<KtPrim>(object);
  if (!p) return kNullPrimitive;
  auto start = fn<kWriteStart>();
  auto end = fn<kWriteEnd>();
  auto write = fn<kWrite>();
  if (!start || !end || !write) return KI_STATUS_FAIL;
  KtStatus status = start(writer, KI_TAG_GEOMETRY_PRIMITIVE, attributes);
  if (KI_FAILED(status)) return status;
  KtObjectRecord record{};
  record.type = kKvPgPrimRef;
  record.payload.pointer = p;
  record.by_reference = 1;
  status |= write(KI_TAG_EMBEDDED_OBJECT, writer, 0, 0, &record);
  return status | end();
}

// The embedded form has neither attribute; the element form is not read here.
KtStatus prim_push(KcTagStackElement *element) noexcept {
  auto attribute = fn<kGetAttribute>();
  if (!attribute) return KI_STATUS_FAIL;
  const bool flags = attribute(element, kFlagsAttribute, 1) != nullptr;
  const bool props = attribute(element, kPropsAttribute, 1) != nullptr;
  if (props) {
    report(KI_STATUS_FAIL, KI_GEOMETRY_MSG_ELEMENT_FORM);
    return KI_STATUS_FAIL;
  }
  return flags ? KI_STATUS_FAIL : KI_STATUS_OK;  // flags without the property list: malformed
}

// The first primitive an embedded legacy object delivered is handed up.
KtStatus prim_pop(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  auto children = fn<kSubElements>();
  KtPrim p = nullptr;
  kv_kva_each_child_in(children ? children(element) : nullptr, [&](KtKVAChild *child) {
    if (p || (child->tag & KI_DATA_OBJECT_ID_MASK) != KI_TAG_GEOMETRY_PRIMITIVE) return;
    p = static_cast<KtPrim>(child->object);
    child->object = nullptr;
    child->tag = KI_KVA_TAG_NONE;
  });
  if (!p) return KI_STATUS_FAIL;
  auto hand_up = fn<kReturn>();
  status = hand_up ? hand_up(element, p) : KI_STATUS_FAIL;
  if (KI_FAILED(status)) KiPrimitiveDestroy(p);
  return status;
}

KtStatus prim_destroy(_KtKVAObject *record) noexcept {
  return record ? KiPrimitiveDestroy(static_cast<KtPrim>(record->object)) : KI_STATUS_OK;
}

// Children this engine did not recognise stay with the primitive, released when replaced.
KtStatus prim_unknown(_KtKVAObject *record, KtInt32 mode, void **data) noexcept {
  auto p = record ? static_cast<KtPrim>(record->object) : nullptr;
  if (!p || !data) return KI_STATUS_OK;
  if (mode == KI_KVA_UNKNOWN_READ) {
    if (p->unknown && p->unknown != *data)
      if (auto destroy = fn<kDestroyUnknown>()) destroy(p->unknown);
    p->unknown = *data;
  } else {
    *data = p->unknown;
  }
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_pg_archive_update() noexcept {
  if (KiModuleIsInitialised(KI_MODULE_KVAIO, 0) != KI_STATUS_OK) {
    for (void *&f : g_archive) f = nullptr;
    g_declared = false;
    return KI_STATUS_OK;
  }
  for (int i = 0; i < kSlots; ++i) g_archive[i] = KiCallBackGet(kIds[i]);
  auto declare = fn<kDeclare>();
  auto attribute = fn<kDeclareAttribute>();
  if (g_declared || !declare || !attribute) return KI_STATUS_OK;
  KcTagIntUser *i = declare(KI_TAG_GEOMETRY_PRIMITIVE, "Prim", kElementVersion, prim_push, prim_pop, prim_write,
                            prim_destroy, nullptr, prim_unknown, nullptr);
  if (!i) return KI_STATUS_FAIL;
  KtStatus s = attribute(i, kFlagsAttribute, "prim_flags", KI_TYPE_BITFIELD) |
               attribute(i, kPropsAttribute, "props", KI_TYPE_NAT32_ARRAY);
  if (auto map = fn<kMapToObject>()) s |= map(KI_TAG_GEOMETRY_PRIMITIVE, KI_OBJECT_GEOMETRY_PRIMITIVE);
  if (KI_FAILED(s)) return KI_STATUS_FAIL;
  g_declared = true;
  return KI_STATUS_OK;
}

void kv_pg_archive_stop() noexcept {
  for (void *&f : g_archive) f = nullptr;
  g_declared = false;
}
