/*
** Legacy codecs of transforms (type 22) and views (type 32).
**
** A transform is [19 its matrix]; reading concatenates a transform of the
** stored matrix onto the one allocated. A view is one of three forms by
** version, then its resolution [2 width] [2 height] [5 pixel aspect]:
** 1 pinhole [11 eye] [11 reference] [10 up] [2 projection] [5 angle],
** 2 matrices [19 world to screen], 3 general (written today) [15 from]
** [15 to] [14 up] [2 projection] [5 screen size] [14 direction] [14 side].
** A failing field does not stop the later ones; what was read is set only
** when its whole group was read, and matrices only when every entry is
** finite. Views and transforms belong to modules 9 and 15, called directly.
*/
#include <array>

#include "archive/objstream/codecs/legacy_codecs_private.h"
#include "ki/view.h"


namespace {

constexpr KtNat32 kPoint = KI_DATA_OBJECT_POINT, kVector = KI_DATA_OBJECT_VECTOR;
constexpr KtNat32 kDoublePoint = KI_DATA_OBJECT_DOUBLE_POINT, kDoubleVector = KI_DATA_OBJECT_DOUBLE_VECTOR;
constexpr KtNat32 kNat = KI_DATA_OBJECT_NAT32, kDouble = KI_DATA_OBJECT_DOUBLE, kMatrix = KI_DATA_OBJECT_MATRIX;

// ---- transform ----

KtStatus transform_write(KtNat32 owner, KtNat32, void *object, _KtStream *s) noexcept {
  auto transform = static_cast<KtTransform>(object);
  if (!transform) return KI_STATUS_FAIL;
  KtMatrix m{};
  const KtStatus status = KiTransformGetMatrix(transform, m);
  return status | kv_lo_nested(owner, s).put(kMatrix, m);
}

KtStatus transform_read(KtNat32 owner, KtNat32, void *destination, KtNat32, _KtStream *s) noexcept {
  auto transform = static_cast<KtTransform>(destination);
  if (!transform) return KI_STATUS_FAIL;
  KtMatrix m{};
  KtStatus status = kv_lo_nested(owner, s).get(kMatrix, m);
  if (KI_FAILED(status)) return status;
  if (!kv_lo_matrix_usable(m)) return status | KI_STATUS_FAIL;
  KtTransform stored = KiTransformDefine(m);
  if (!stored) return status | KI_STATUS_FAIL;
  status |= KiTransformConcatenate(transform, stored);
  status |= KiTransformDestroy(stored);
  return status;
}

// ---- view ----

struct Pinhole {
  KtPoint from, to;
  KtVector up;
  KtEnum projection;
  KtDouble angle;
};

struct General {
  KtDoublePoint from, to;
  KtDoubleVector up;
  KtEnum projection;
  KtDouble size;
  KtDoubleVector direction, side;
};

struct Resolution {
  KtNat32 width, height;
  KtDouble aspect;
};

// The fields of each form in stream order, for writing and reading alike.
struct Field {
  KtNat32 type;
  void *value;
};
std::array<Field, 5> pinhole_fields(Pinhole &p) noexcept {
  return {{{kPoint, p.from}, {kPoint, p.to}, {kVector, p.up}, {kNat, &p.projection}, {kDouble, &p.angle}}};
}
std::array<Field, 7> general_fields(General &g) noexcept {
  return {{{kDoublePoint, g.from},
           {kDoublePoint, g.to},
           {kDoubleVector, g.up},
           {kNat, &g.projection},
           {kDouble, &g.size},
           {kDoubleVector, g.direction},
           {kDoubleVector, g.side}}};
}
std::array<Field, 3> resolution_fields(Resolution &r) noexcept {
  return {{{kNat, &r.width}, {kNat, &r.height}, {kDouble, &r.aspect}}};
}

// Every field in turn, a failing one not stopping the rest.
template <class Io, size_t N>
KtStatus each(const Io &io, const std::array<Field, N> &fields) noexcept {
  KtStatus status = 0;
  for (const Field &f : fields) status |= io(f.type, f.value);
  return status;
}

KtStatus view_write(KtNat32 owner, KtNat32, void *object, _KtStream *s) noexcept {
  auto view = static_cast<KtView>(object);
  if (!view) return KI_STATUS_FAIL;
  const KvLoNested out = kv_lo_nested(owner, s);
  const auto put = [&out](KtNat32 type, const void *value) { return out.put(type, value); };
  KtStatus status = KiViewEvaluate(view);
  const KtDataObject *record = KiDataObjectGet(KI_DATA_OBJECT_VIEW);
  switch (record ? record->version : 0) {
    case 1: {
      Pinhole p{};
      status |= KiViewGetPinhole(view, p.from, p.to, p.up, &p.projection, &p.angle);
      status |= each(put, pinhole_fields(p));
      break;
    }
    case 2: {
      KtMatrix m{};
      status |= KiViewGetMatrices(view, m, nullptr);
      status |= out.put(kMatrix, m);
      break;
    }
    case 3: {
      General g{};
      status |= KiViewGetGeneral(view, g.from, g.to, g.up, &g.projection, &g.size, g.direction, g.side);
      status |= each(put, general_fields(g));
      break;
    }
    default:
      status |= KI_STATUS_FAIL;
      break;
  }
  Resolution r{};
  status |= KiViewGetResolution(view, &r.width, &r.height, &r.aspect);
  status |= each(put, resolution_fields(r));
  return status;
}

KtStatus view_read(KtNat32 owner, KtNat32, void *destination, KtNat32 version, _KtStream *s) noexcept {
  auto view = static_cast<KtView>(destination);
  if (!view || version < 1 || version > 3) return KI_STATUS_FAIL;
  const KvLoNested in = kv_lo_nested(owner, s);
  const auto get = [&in](KtNat32 type, void *value) { return in.get(type, value); };
  KtStatus status = 0;
  if (version == 1) {
    Pinhole p{};
    const KtStatus read = each(get, pinhole_fields(p));
    status |= read;
    if (!KI_FAILED(read)) status |= KiViewSetPinhole(view, p.from, p.to, p.up, p.projection, p.angle);
  } else if (version == 2) {
    KtMatrix m{};
    const KtStatus read = in.get(kMatrix, m);
    status |= read;
    if (!KI_FAILED(read)) status |= kv_lo_matrix_usable(m) ? KiViewSetMatrices(view, m, nullptr) : KI_STATUS_FAIL;
  } else {
    General g{};
    const KtStatus read = each(get, general_fields(g));
    status |= read;
    if (!KI_FAILED(read))
      status |= KiViewSetGeneral(view, g.from, g.to, g.up, g.projection, g.size, g.direction, g.side);
  }
  Resolution r{};
  const KtStatus read = each(get, resolution_fields(r));
  status |= read;
  if (!KI_FAILED(read)) status |= KiViewSetResolution(view, r.width, r.height, r.aspect);
  return status;
}

}  // namespace

KtStatus kv_lo_register_view_codecs() noexcept {
  // Objects the reader gave up on go back to the module that made them.
  const KtDataObjectDeallocator transform_destroy = [](void *t) {
    KiTransformDestroy(static_cast<KtTransform>(t));
  };
  const KtDataObjectDeallocator view_destroy = [](void *v) {
    KiViewDestroy(static_cast<KtView>(v));
  };
  return KiDataObjectSetDeallocator(KI_DATA_OBJECT_TRANSFORM, transform_destroy) |
         KiDataObjectSetDeallocator(KI_DATA_OBJECT_VIEW, view_destroy) |
         KiDataObjectSetEncoder(KI_DATA_OBJECT_TRANSFORM, transform_write) |
         KiDataObjectSetDecoder(KI_DATA_OBJECT_TRANSFORM, transform_read) |
         KiDataObjectSetEncoder(KI_DATA_OBJECT_VIEW, view_write) |
         KiDataObjectSetDecoder(KI_DATA_OBJECT_VIEW, view_read);
}
