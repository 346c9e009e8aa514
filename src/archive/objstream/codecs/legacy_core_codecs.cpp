/*
** Legacy codecs of core engine objects: the registration step that sets
** the encoders and decoders of transforms, views, geometry, polygon lists,
** images, times and dates, sky types and emission sets on their registered
** records, and the two small codecs kept here.
**
** Time and date (KI_DATA_OBJECT_TIME_DATE): [1 year] [2 month] [2 day] [2 hour] [2 minute]
** [2 second] [1 zone]; nothing is set unless every field was read. Sky
** type (KI_DATA_OBJECT_SKY_TYPE): four floats, the arguments 1, 4, 3 and 2
** in this order; the first failing step ends the record. Sky types come
** from the Amber library, called directly.
*/
#include <initializer_list>
#include <utility>

#include "archive/objstream/codecs/legacy_codecs_private.h"
#include "ki/clock.h"
#include "ki/sky_type.h"
#include "system/kit/cells.h"


namespace {

// ---- time and date ----

KtStatus time_date_write(KtNat32 owner, KtNat32, void *object, _KtStream *s) noexcept {
  auto *date = static_cast<const KtTimeDate *>(object);
  if (!date) return KI_STATUS_FAIL;
  const KvLoNested out = kv_lo_nested(owner, s);
  KtInt32 year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, zone = 0;
  KtStatus status = KiTimeDateGetDate(date, &year, &month, &day);
  if (KI_FAILED(status)) return status;
  for (auto [type, value] : {std::pair{KI_DATA_OBJECT_INT32, &year}, {KI_DATA_OBJECT_NAT32, &month},
                             {KI_DATA_OBJECT_NAT32, &day}}) {
    status |= out.put(type, value);
    if (KI_FAILED(status)) return status;
  }
  status |= KiTimeDateGetTime(date, &hour, &minute, &second, &zone);
  // The time's fields go on past a failing one.
  status |= out.put(KI_DATA_OBJECT_NAT32, &hour);
  status |= out.put(KI_DATA_OBJECT_NAT32, &minute);
  status |= out.put(KI_DATA_OBJECT_NAT32, &second);
  status |= out.put(KI_DATA_OBJECT_INT32, &zone);
  return status;
}

KtStatus time_date_read(KtNat32 owner, KtNat32, void *destination, KtNat32, _KtStream *s) noexcept {
  auto *date = static_cast<KtTimeDate *>(destination);
  if (!date) return KI_STATUS_FAIL;
  const KvLoNested in = kv_lo_nested(owner, s);
  KtInt32 v[7] = {};  // year, month, day, hour, minute, second, zone
  const KtNat32 types[7] = {KI_DATA_OBJECT_INT32, KI_DATA_OBJECT_NAT32, KI_DATA_OBJECT_NAT32, KI_DATA_OBJECT_NAT32,
                            KI_DATA_OBJECT_NAT32, KI_DATA_OBJECT_NAT32, KI_DATA_OBJECT_INT32};
  KtStatus status = 0;
  for (int i = 0; i < 7; ++i) {
    status |= in.get(types[i], &v[i]);
    if (KI_FAILED(status)) return status;
  }
  status |= KiTimeDateSetDate(date, v[0], v[1], v[2]);
  status |= KiTimeDateSetTime(date, v[3], v[4], v[5], v[6]);
  return status;
}

// ---- sky type ----

constexpr KtNat32 kSkyOrder[4] = {KI_SKY_ARG_CLOUDINESS, KI_SKY_ARG_PRESSURE, KI_SKY_ARG_ALPHA, KI_SKY_ARG_AOD};

KtStatus sky_write(KtNat32 owner, KtNat32, void *object, _KtStream *s) noexcept {
  auto sky = static_cast<KtSkyType>(object);
  if (!sky) return KI_STATUS_FAIL;
  const KvLoNested out = kv_lo_nested(owner, s);
  KtStatus status = 0;
  for (KtNat32 argument : kSkyOrder) {
    KtData cell{};
    status |= KiSkyTypeGetArg(sky, argument, &cell);
    if (KI_FAILED(status)) return status;
    status |= out.put(KI_DATA_OBJECT_FLOAT, &cell.value.f32);
    if (KI_FAILED(status)) return status;
  }
  return status;
}

KtStatus sky_read(KtNat32 owner, KtNat32, void *destination, KtNat32, _KtStream *s) noexcept {
  auto sky = static_cast<KtSkyType>(destination);
  if (!sky) return KI_STATUS_FAIL;
  const KvLoNested in = kv_lo_nested(owner, s);
  KtStatus status = 0;
  for (KtNat32 argument : kSkyOrder) {
    KtData cell = kv_cell(KI_TYPE_FLOAT);
    status |= in.get(KI_DATA_OBJECT_FLOAT, &cell.value.f32);
    if (KI_FAILED(status)) return status;
    status |= KiSkyTypeSetArg(sky, argument, &cell);
    if (KI_FAILED(status)) return status;
  }
  return status;
}

// The codec, and the function an object the reader gave up on goes back to.
KtStatus set_codec(KtNat32 id, KtDataObjectEncoder encoder, KtDataObjectDecoder decoder,
                   KtDataObjectDeallocator destroy) noexcept {
  return KiDataObjectSetEncoder(id, encoder) | KiDataObjectSetDecoder(id, decoder) |
         KiDataObjectSetDeallocator(id, destroy);
}

}  // namespace

KtStatus kv_lo_register_core_codecs() noexcept {
  KtStatus status = set_codec(KI_DATA_OBJECT_TIME_DATE, time_date_write, time_date_read,
                              [](void *date) { KiTimeDateDestroy(static_cast<KtTimeDate *>(date)); });
  status |= set_codec(KI_DATA_OBJECT_SKY_TYPE, sky_write, sky_read,
                      [](void *sky) { KiSkyTypeDestroy(static_cast<KtSkyType>(sky)); });
  status |= kv_lo_register_view_codecs();
  status |= kv_lo_register_geometry_codecs();
  status |= kv_lo_register_image_codec();
  status |= kv_lo_register_emission_codec();
  return status;
}
