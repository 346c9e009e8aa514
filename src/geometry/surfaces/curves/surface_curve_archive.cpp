/*
** The archive element "SurfCurve": a surface curve's class name, interval,
** flags and discontinuities as attributes and its class data as the
** element of the class's own tag. Reading needs a known class; the
** discontinuities are adopted only through the checked copy (a value that
** is not finite or a count past the limit refuses the element). A curve
** the reader made but no parent took goes with the element.
*/
#include "geometry/surfaces/surfaces_private.h"
#include "ki/kva_children.h"
#include "ki/kva_ids.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kName = 1, kStart = 2, kFinish = 3, kFlags = 4, kDisc = 5;

KtStatus scurv_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  const KvSfArchive *a = kv_sf_archive();
  auto *c = static_cast<KtSurfaceCurve *>(object);
  KtSurfaceCurveClass *k = c ? c->curve_class : nullptr;
  if (!a || !k || k->tag == -1 || !k->name[0]) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtData cell{};
  cell.type = KI_TYPE_STRING;
  cell.value.str = k->name;
  KtStatus status = a->attribute_add(attributes, kName, &cell, 0);
  cell = KtData{};
  cell.type = KI_TYPE_DOUBLE;
  cell.value.f64 = c->start;
  status |= a->attribute_add(attributes, kStart, &cell, 0);
  cell.value.f64 = c->finish;
  status |= a->attribute_add(attributes, kFinish, &cell, 0);
  cell = KtData{};
  cell.type = KI_TYPE_NAT32;
  cell.value.n32 = c->flags;
  status |= a->attribute_add(attributes, kFlags, &cell, 0);
  if (c->count) {
    cell = kv_cell_array(KI_TYPE_DOUBLE_ARRAY, c->count, c->discs);
    status |= a->attribute_add(attributes, kDisc, &cell, 0);
  }
  status |= a->start(writer, KI_TAG_SURF_CURVE, attributes);
  status |= a->write(KtNat32(k->tag), writer, 0, 0, c->data);
  return status | a->end();
}

KtStatus scurv_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  const KvSfArchive *a = kv_sf_archive();
  if (!a) return KI_STATUS_FAIL;
  const KtData *name = a->attribute(element, kName, 1);
  KtSurfaceCurveClass *k =
      name && name->type == KI_TYPE_STRING ? KvEvalSurfCurveLookup(static_cast<const char *>(name->value.ptr)) : nullptr;
  if (!k) return KI_STATUS_FAIL;
  KtNat32 count = 0;
  KtDouble *discs = nullptr;
  if (const KtData *d = a->attribute(element, kDisc, 1))
    if (KtStatus s = kv_sf_copy_disc_cell(d, &count, &discs); KI_FAILED(s)) return s;
  KtSurfaceCurve *c = KvSurfCurveCreate(k, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr);
  if (!c) {
    KiDeallocate(discs);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  c->discs = discs;
  c->count = KtNat16(count);
  KtStatus attributes = KI_STATUS_OK;
  const KtData *start = a->attribute(element, kStart, 1), *finish = a->attribute(element, kFinish, 1);
  const KtData *flags = a->attribute(element, kFlags, 1);
  if (start && start->type == KI_TYPE_DOUBLE) c->start = start->value.f64;
  else attributes |= KI_STATUS_FAIL;
  if (finish && finish->type == KI_TYPE_DOUBLE) c->finish = finish->value.f64;
  else attributes |= KI_STATUS_FAIL;
  if (flags && flags->type == KI_TYPE_NAT32 && flags->value.n32 <= (kKvScClosed | kKvScLinear))
    c->flags = KtNat8(flags->value.n32);
  else
    attributes |= KI_STATUS_FAIL;
  bool taken = false;
  kv_kva_each_child_in(a->children(element), [&](KtKVAChild *child) {
    if (taken || KtInt32(child->tag & KI_KVA_TAG_MASK) != k->tag) return;
    c->data = kv_kva_take(child);
    taken = true;
  });
  return a->hand_up(element, c) | attributes;
}

// A curve no parent took; a face edge may still name it by reference.
KtStatus scurv_destroy(_KtKVAObject *holder) noexcept {
  auto *c = holder ? static_cast<KtSurfaceCurve *>(holder->object) : nullptr;
  if (!c || kv_sf_record_gone(c)) return KI_STATUS_OK;
  kv_sf_record_let_go(c);
  return KvSurfCurveDestroy(c);
}

}  // namespace

KtStatus kv_sf_init_scurv_kva_interp() noexcept {
  const KvSfArchive *a = kv_sf_archive();
  if (!a || !a->declare_attribute) return KI_STATUS_OK;
  KcTagIntUser *i = a->declare(KI_TAG_SURF_CURVE, "SurfCurve", KI_SURF_ARCHIVE_VERSION, nullptr, scurv_read,
                               scurv_write, scurv_destroy, nullptr, nullptr, nullptr);
  if (!i) return KI_STATUS_FAIL;
  return a->declare_attribute(i, kName, "name", KI_TYPE_STRING) |
         a->declare_attribute(i, kStart, "start", KI_TYPE_DOUBLE) |
         a->declare_attribute(i, kFinish, "finish", KI_TYPE_DOUBLE) |
         a->declare_attribute(i, kFlags, "flags", KI_TYPE_NAT32) |
         a->declare_attribute(i, kDisc, "disc", KI_TYPE_DOUBLE_ARRAY);
}
