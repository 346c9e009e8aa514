/*
** Archive elements of matrices and views. "Matrix" carries sixteen
** doubles; "View" carries a view in its general form (eye, target, up,
** projection, screen size, view-plane normal and side vector) with its
** resolution, and its type when it is not a general view. A pinhole view
** read back is turned into a pinhole view again from the general settings.
*/
#include "archive/iomgr/elements/core_elements_private.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "ki/view.h"

namespace {

constexpr KtNat32 kMatrixSize = 16;

enum : KtNat32 { kFrom = 1, kTo, kUp, kProjection, kScreenSize, kVpn, kVpr, kWidth, kHeight, kAspect, kViewType };

KtStatus matrix_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  if (!object) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = kv_io_add_array(attributes, KI_KVA_CONTENTS, KI_TYPE_DOUBLE_ARRAY, kMatrixSize, object, false);
  return status | KvKVAWriteStartElement(writer, KI_TAG_MATRIX, attributes);
}

KtStatus matrix_read(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  KtData *contents = kv_io_take(element, KI_KVA_CONTENTS);
  if (!contents) return KI_STATUS_OK;
  void *doubles = contents->value.array.data;
  if (!doubles || contents->value.array.count != kMatrixSize) {  // a matrix is read as sixteen doubles
    KiDeallocate(doubles);
    return KI_STATUS_FAIL;
  }
  status = KvKVAReadStackReturn(element, doubles);
  if (KI_FAILED(status)) KiDeallocate(doubles);
  return status;
}

KtStatus view_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto view = static_cast<KtView>(object);
  if (!view) return KI_STATUS_FAIL;
  KtStatus status = KiViewEvaluate(view);
  KtInt32 type = KI_VIEW_TYPE_UNKNOWN;
  status |= KiViewGetType(view, &type, nullptr);
  if (type != KI_VIEW_TYPE_GENERAL)
    status |= kv_io_add_word(attributes, kViewType, KI_TYPE_NAT32, static_cast<KtNat32>(type));
  KtDoublePoint from{}, to{};
  KtDoubleVector up{}, vpn{}, vpr{};
  KtEnum projection = 0;
  KtDouble size = 0;
  status |= KiViewGetGeneral(view, from, to, up, &projection, &size, vpn, vpr);
  status |= kv_io_add_triple(attributes, kFrom, KI_TYPE_DOUBLE_POINT, from);
  status |= kv_io_add_triple(attributes, kTo, KI_TYPE_DOUBLE_POINT, to);
  status |= kv_io_add_triple(attributes, kUp, KI_TYPE_DOUBLE_VECTOR, up);
  status |= kv_io_add_word(attributes, kProjection, KI_TYPE_NAT32, projection);
  status |= kv_io_add_double(attributes, kScreenSize, size);
  status |= kv_io_add_triple(attributes, kVpn, KI_TYPE_DOUBLE_VECTOR, vpn);
  status |= kv_io_add_triple(attributes, kVpr, KI_TYPE_DOUBLE_VECTOR, vpr);
  KtNat32 width = 0, height = 0;
  KtDouble aspect = 0;
  status |= KiViewGetResolution(view, &width, &height, &aspect);
  status |= kv_io_add_word(attributes, kWidth, KI_TYPE_NAT32, width);
  status |= kv_io_add_word(attributes, kHeight, KI_TYPE_NAT32, height);
  status |= kv_io_add_double(attributes, kAspect, aspect);
  return status | KvKVAWriteStartElement(writer, KI_TAG_VIEW, attributes);
}

KtStatus view_read(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  const KtData *v[kViewType + 1] = {};
  for (KtNat32 id = kFrom; id <= kViewType; ++id) {
    v[id] = kv_io_peek(element, id);
    if (!v[id] && id != kViewType) status |= KI_STATUS_FAIL;
  }
  if (KI_FAILED(status)) return status;
  KtView view = KiViewCreate();
  if (!view) return KI_STATUS_NO_MEMORY;
  const KtInt32 type = v[kViewType] ? static_cast<KtInt32>(v[kViewType]->value.n32) : KI_VIEW_TYPE_GENERAL;
  status |= KiViewSetGeneral(view, v[kFrom]->value.d, v[kTo]->value.d, v[kUp]->value.d, v[kProjection]->value.n32,
                             v[kScreenSize]->value.f64, v[kVpn]->value.d, v[kVpr]->value.d);
  status |= KiViewSetResolution(view, v[kWidth]->value.n32, v[kHeight]->value.n32, v[kAspect]->value.f64);
  if (!KI_FAILED(status) && type == KI_VIEW_TYPE_PINHOLE) {
    KtPoint from, to;
    KtVector up;
    KtEnum projection = 0;
    KtDouble dimension = 0;
    status |= KiViewGetPinhole(view, from, to, up, &projection, &dimension);
    if (!KI_FAILED(status)) status |= KiViewSetPinhole(view, from, to, up, projection, dimension);
  }
  if (!KI_FAILED(status)) status |= KvKVAReadStackReturn(element, view);
  if (KI_FAILED(status)) KiViewDestroy(view);
  return status;
}

KtStatus view_destroy(_KtKVAObject *record) {
  return record->object ? KiViewDestroy(static_cast<KtView>(record->object)) : KI_STATUS_OK;
}

const KvElementAttribute kMatrixAttributes[] = {{KI_KVA_CONTENTS, nullptr, KI_TYPE_DOUBLE_ARRAY, true}};
const KvElementAttribute kViewAttributes[] = {
    {kFrom, "from", KI_TYPE_DOUBLE_POINT, true},  {kTo, "to", KI_TYPE_DOUBLE_POINT, true},
    {kUp, "up", KI_TYPE_DOUBLE_VECTOR, true},     {kProjection, "projection", KI_TYPE_NAT32, true},
    {kScreenSize, "screen_size", KI_TYPE_DOUBLE, true}, {kVpn, "vpn", KI_TYPE_DOUBLE_VECTOR, true},
    {kVpr, "vpr", KI_TYPE_DOUBLE_VECTOR, true},   {kWidth, "width", KI_TYPE_NAT32, true},
    {kHeight, "height", KI_TYPE_NAT32, true},     {kAspect, "ar", KI_TYPE_DOUBLE, true},
    {kViewType, "view_type", KI_TYPE_NAT32, false},
};

}  // namespace

KtStatus kv_io_declare_view_elements() noexcept {
  KtStatus status = kv_io_declare_element(
      {KI_TAG_MATRIX, "Matrix", 0, nullptr, matrix_read, matrix_write, nullptr, kMatrixAttributes, 1});
  status |= kv_io_declare_element({KI_TAG_VIEW, "View", 0, nullptr, view_read, view_write, view_destroy, kViewAttributes,
                                   sizeof kViewAttributes / sizeof kViewAttributes[0]});
  return status;
}
