/*
** Legacy codec of emission sets (KI_DATA_OBJECT_EMISSION_SET, the decoder makes the
** object). The record is [2 A], [array of A floats] when A > 1, [2 B],
** [array of B floats] when B > 0, [array of A x B floats] when A x B > 0,
** [2 flags]. The set is taken apart and made again by the services of the
** module that owns emission sets (module 76: KI_CALL_BACK_EMISSION_SET_ENQUIRE
** and _CREATE); without them writing answers KI_STATUS_OBJECT_NOT_STORED
** and reading makes nothing.
**
** Reading trusts no count: every stored array must hold exactly the
** elements its count calls for, A x B is formed in 64 bits, and no block
** is made larger than the stream could fill.
*/
#include "archive/objstream/codecs/legacy_codecs_private.h"
#include "ki/control.h"
#include "ki/emission_set.h"

namespace {

using Enquire = KtStatus (*)(KtEmissionSet, KtNat32 *, KtFloat **, KtNat32 *, KtFloat **, KtFloat **,
                             KtBitfield *);

constexpr KtStatus kNoService = KI_STATUS_OBJECT_NOT_STORED;  // the built-in enquire's answer
constexpr KtBitfield kResampled = KI_EMISSION_RESAMPLED;
constexpr KtNat32 kFloatArray = KI_DATA_OBJECT_ARRAY;

KtStatus put_array(const KvLoNested &out, KtNat32 count, KtFloat *elements) noexcept {
  if (!elements) return KI_STATUS_FAIL;
  KtDataObjectArray array{count, KI_DATA_OBJECT_FLOAT, elements};
  return out.put(kFloatArray, &array);
}

// An array of exactly count floats, or a failure with nothing kept. Asked
// by value and of floats, so that an array of other elements (by reference,
// each made on its own) is refused before any is made.
KtStatus get_array(const KvLoNested &in, uint64_t count, KtDataObjectArray &array) noexcept {
  const KtStatus status = in.get(kFloatArray | KI_DATA_OBJECT_BY_VALUE | KI_DATA_OBJECT_FLOAT, &array);
  if (KI_FAILED(status)) return status;
  if (array.count != count || (array.type_word & KI_DATA_OBJECT_ID_MASK) != KI_DATA_OBJECT_FLOAT) {
    KiDataObjectDeallocateArray(&array);
    return status | KI_STATUS_FAIL;
  }
  return status;
}

KtStatus emission_write(KtNat32 owner, KtNat32, void *object, _KtStream *s) noexcept {
  auto set = static_cast<KtEmissionSet>(object);
  if (!set) return KI_STATUS_FAIL;
  auto enquire = reinterpret_cast<Enquire>(KiCallBackGet(KI_CALL_BACK_EMISSION_SET_ENQUIRE));
  if (!enquire) return kNoService;
  KtNat32 a = 0, b = 0;
  KtFloat *as = nullptr, *bs = nullptr, *values = nullptr;
  KtBitfield flags = 0;
  KtStatus status = enquire(set, &a, &as, &b, &bs, &values, &flags);
  if (status) return status;
  const KvLoNested out = kv_lo_nested(owner, s);
  const uint64_t ab = uint64_t(a) * b;
  if (ab > UINT32_MAX) return KI_STATUS_FAIL;
  status |= out.put(KI_DATA_OBJECT_NAT32, &a);
  if (a > 1) status |= put_array(out, a, as);
  status |= out.put(KI_DATA_OBJECT_NAT32, &b);
  if (b > 0) status |= put_array(out, b, bs);
  if (ab > 0) status |= put_array(out, KtNat32(ab), values);
  status |= out.put(KI_DATA_OBJECT_NAT32, &flags);
  return status;
}

KtStatus emission_read(KtNat32 owner, KtNat32, void *destination, KtNat32, _KtStream *s) noexcept {
  auto *slot = static_cast<KtEmissionSet *>(destination);
  if (!slot) return KI_STATUS_FAIL;
  *slot = nullptr;
  const KvLoNested in = kv_lo_nested(owner, s);
  KtNat32 a = 0, b = 0;
  KtBitfield flags = 0;
  KtDataObjectArray as{}, bs{}, values{};
  KtStatus status = in.get(KI_DATA_OBJECT_NAT32, &a);
  if (!KI_FAILED(status) && a > 1) status |= get_array(in, a, as);
  if (!KI_FAILED(status)) status |= in.get(KI_DATA_OBJECT_NAT32, &b);
  if (!KI_FAILED(status) && b > 0) status |= get_array(in, b, bs);
  const uint64_t ab = uint64_t(a) * b;
  if (!KI_FAILED(status) && ab > 0) status |= get_array(in, ab, values);
  if (!KI_FAILED(status)) status |= in.get(KI_DATA_OBJECT_NAT32, &flags);
  if (!KI_FAILED(status)) {
    auto create = reinterpret_cast<KtEmissionSetCreateFunc>(KiCallBackGet(KI_CALL_BACK_EMISSION_SET_CREATE));
    *slot = create ? create(a, static_cast<KtFloat *>(as.elements), b, static_cast<KtFloat *>(bs.elements),
                            static_cast<KtFloat *>(values.elements), flags & ~kResampled)
                   : nullptr;
    if (!*slot) status |= KI_STATUS_FAIL;
  }
  // The set holds copies.
  KiDataObjectDeallocateArray(&as);
  KiDataObjectDeallocateArray(&bs);
  KiDataObjectDeallocateArray(&values);
  return status;
}

}  // namespace

KtStatus kv_lo_register_emission_codec() noexcept {
  // A set read and given up goes back to its owner, never to the plain heap.
  const KtDataObjectDeallocator destroy = [](void *set) {
    using Destroy = KtStatus (*)(KtEmissionSet);
    if (auto f = reinterpret_cast<Destroy>(KiCallBackGet(KI_CALL_BACK_EMISSION_SET_DESTROY)))
      f(static_cast<KtEmissionSet>(set));
  };
  return KiDataObjectSetEncoder(KI_DATA_OBJECT_EMISSION_SET, emission_write) |
         KiDataObjectSetDecoder(KI_DATA_OBJECT_EMISSION_SET, emission_read) |
         KiDataObjectSetDeallocator(KI_DATA_OBJECT_EMISSION_SET, destroy);
}
