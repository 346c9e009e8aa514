/*
** Archive elements of the values that travel with shaders: "TimeDate"
** (a calendar date and time with its zone), "SkyType" (four sky
** parameters) and "EmissionSet" (goniometric emission data, through the
** emission-set services the object I/O manager holds). They are declared
** within the shader pass of the manager's initialise.
*/
#include <cstdint>
#include <initializer_list>

#include "archive/iomgr/elements/core_elements_private.h"
#include "archive/iomgr/io_elements.h"
#include "ki/clock.h"
#include "ki/memory.h"
#include "ki/sky_type.h"
#include "ki/status.h"

namespace {

constexpr KtBitfield kResampled = 0x10000u;  // a state of the set in memory, never read back

// The values run 1, 3, 4, 5, 6, 7, 8; 2 is not used. They are both attribute ids and indexes into
// the reader's array, which is sized by kZone and so needs it to stay the highest.
enum : KtNat32 { kSecond = 1, kMinute = 3, kHour, kDay, kMonth, kYear, kZone };
enum : KtNat32 { kThetas = 1, kPhis, kValues, kExtras };

// ---- time-date ----

KtStatus time_date_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *record = static_cast<KtTimeDate *>(object);
  if (!record) return KI_STATUS_BAD_ARGUMENT;
  // Left unset, because the two calls below fill them; each failure check must therefore come
  // before the values are used.
  KtInt32 year, month, day, hour, minute, second, zone;
  KtStatus status = KiTimeDateGetDate(record, &year, &month, &day);
  if (KI_FAILED(status)) return status;
  status = KiTimeDateGetTime(record, &hour, &minute, &second, &zone);
  if (KI_FAILED(status)) return status;
  // Year and zone are signed but travel through an unsigned word. The cast keeps the bits, so -1
  // goes in as 0xFFFFFFFF and reads back as -1 through the INT32 type.
  status |= kv_io_add_word(attributes, kYear, KI_TYPE_INT32, static_cast<KtNat32>(year));
  status |= kv_io_add_word(attributes, kMonth, KI_TYPE_NAT32, static_cast<KtNat32>(month));
  status |= kv_io_add_word(attributes, kDay, KI_TYPE_NAT32, static_cast<KtNat32>(day));
  status |= kv_io_add_word(attributes, kHour, KI_TYPE_NAT32, static_cast<KtNat32>(hour));
  status |= kv_io_add_word(attributes, kMinute, KI_TYPE_NAT32, static_cast<KtNat32>(minute));
  status |= kv_io_add_word(attributes, kSecond, KI_TYPE_NAT32, static_cast<KtNat32>(second));
  status |= kv_io_add_word(attributes, kZone, KI_TYPE_INT32, static_cast<KtNat32>(zone));
  // The start element is written even if adding an attribute failed; the OR still reports that
  // failure to the caller.
  return status | KvKVAWriteStartElement(writer, KI_TAG_TIME_DATE, attributes);
}

// Rebuilds the date from its seven cells. The new record belongs to this function until the read
// stack accepts it.
KtStatus time_date_read(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  KtTimeDate *record = KiTimeDateCreate();
  if (!record) return KI_STATUS_NO_MEMORY;
  // Nine entries for ids up to 8; those without an attribute stay zero.
  KtInt32 v[kZone + 1] = {};
  // All seven cells are required. A missing one marks the read as failed, but the loop runs on,
  // and the setters below are then skipped.
  for (KtNat32 id : {kSecond, kMinute, kHour, kDay, kMonth, kYear, kZone}) {
    const KtData *cell = kv_io_peek(element, id);
    if (cell) v[id] = cell->value.i32;
    else status |= KI_STATUS_FAIL;
  }
  // Each step runs only if nothing has failed so far, so the single destroy at the end covers
  // every failure, a refused return included.
  if (!KI_FAILED(status)) status |= KiTimeDateSetDate(record, v[kYear], v[kMonth], v[kDay]);
  if (!KI_FAILED(status)) status |= KiTimeDateSetTime(record, v[kHour], v[kMinute], v[kSecond], v[kZone]);
  if (!KI_FAILED(status)) status |= KvKVAReadStackReturn(element, record);
  if (KI_FAILED(status)) KiTimeDateDestroy(record);
  return status;
}

KtStatus time_date_destroy(_KtKVAObject *record) {
  return record->object ? KiTimeDateDestroy(static_cast<KtTimeDate *>(record->object)) : KI_STATUS_OK;
}

// ---- sky type ----

// Sky arguments in the order of attributes 1 to 4.
constexpr KtNat32 kSkyArguments[] = {KI_SKY_ARG_CLOUDINESS, KI_SKY_ARG_PRESSURE, KI_SKY_ARG_ALPHA, KI_SKY_ARG_AOD};

KtStatus sky_type_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto sky = static_cast<KtSkyType>(object);
  if (!sky) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  // Argument i is stored under attribute i + 1: i = 2 takes KI_SKY_ARG_ALPHA and writes attribute
  // 3, "alpha". The reader uses the same rule, so the array and the attribute table must keep one
  // order.
  for (KtNat32 i = 0; i < 4; ++i) {
    // A fresh cell each round, so a failed enquiry cannot write the previous argument's value
    // under this id.
    KtData value{};
    status |= KiSkyTypeGetArg(sky, kSkyArguments[i], &value);
    status |= kv_io_add_float(attributes, i + 1, value.value.f32);
  }
  return status | KvKVAWriteStartElement(writer, KI_TAG_SKY_TYPE, attributes);
}

KtStatus sky_type_read(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  KtSkyType sky = KiSkyTypeCreate();
  if (!sky) return KI_STATUS_NO_MEMORY;
  for (KtNat32 i = 0; i < 4; ++i) {
    const KtData *value = kv_io_peek(element, i + 1);
    // The stored cell is passed on as it is, type included.
    if (value) status |= KiSkyTypeSetArg(sky, kSkyArguments[i], value);
    else status |= KI_STATUS_FAIL;
  }
  // Stricter than the time-date reader: any nonzero status, not just a failure, keeps the sky from
  // being returned and destroys it.
  if (!status) status = KvKVAReadStackReturn(element, sky);
  if (status) KiSkyTypeDestroy(sky);
  return status;
}

KtStatus sky_type_destroy(_KtKVAObject *record) {
  return record->object ? KiSkyTypeDestroy(static_cast<KtSkyType>(record->object)) : KI_STATUS_OK;
}

// ---- emission set ----

KtStatus emission_set_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto set = static_cast<KtEmissionSet>(object);
  if (!set) return KI_STATUS_BAD_ARGUMENT;
  const KvIoEmissionServices services = kv_io_emission_services();
  KtNat32 theta_count = 0, phi_count = 0;
  KtFloat *thetas = nullptr, *phis = nullptr, *values = nullptr;
  KtBitfield extras = 0;
  // The three arrays are passed on to the attributes as received, and this function frees none of
  // them.
  KtStatus status = services.enquire(set, &theta_count, &thetas, &phi_count, &phis, &values, &extras);
  if (status) return status;
  // Multiplied in 64 bits because the array count has only 32: 70000 x 70000 is 4900000000, which
  // would wrap to 605032704 and describe far too short an array.
  const uint64_t value_count = uint64_t{theta_count} * phi_count;
  if (value_count > UINT32_MAX) return KI_STATUS_BAD_ARGUMENT;
  // A single theta is not stored. The reader takes a missing array as a count of 1 with no theta
  // values.
  if (theta_count > 1) status |= kv_io_add_array(attributes, kThetas, KI_TYPE_FLOAT_ARRAY, theta_count, thetas, false);
  status |= kv_io_add_array(attributes, kPhis, KI_TYPE_FLOAT_ARRAY, phi_count, phis, false);
  status |= kv_io_add_array(attributes, kValues, KI_TYPE_FLOAT_ARRAY, static_cast<KtNat32>(value_count), values,
                            false);
  // Zero extras are left out, and the reader takes their absence as zero.
  if (extras) status |= kv_io_add_word(attributes, kExtras, KI_TYPE_BITFIELD, extras);
  return status | KvKVAWriteStartElement(writer, KI_TAG_EMISSION_SET, attributes);
}

// Checks that the array sizes agree, then builds the set through the services. The early return
// comes before anything is taken, so there is nothing to free on that path.
KtStatus emission_set_read(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  // The three arrays are taken because this function frees them at the end. The extras are a plain
  // word with no payload, so looking is enough.
  const KtData *theta_cell = kv_io_take(element, kThetas);
  const KtData *phi_cell = kv_io_take(element, kPhis);
  const KtData *value_cell = kv_io_take(element, kValues);
  const KtData *extras_cell = kv_io_peek(element, kExtras);
  auto *thetas = theta_cell ? static_cast<KtFloat *>(theta_cell->value.array.data) : nullptr;
  auto *phis = phi_cell ? static_cast<KtFloat *>(phi_cell->value.array.data) : nullptr;
  auto *values = value_cell ? static_cast<KtFloat *>(value_cell->value.array.data) : nullptr;
  // The defaults differ on purpose of the format: no theta array stands for one theta, whereas a
  // missing phi array is refused below.
  const KtNat32 theta_count = theta_cell ? theta_cell->value.array.count : 1;
  const KtNat32 phi_count = phi_cell ? phi_cell->value.array.count : 0;
  // Drops the in-memory bit whatever the archive says: 0x10003 becomes 0x3.
  const KtBitfield extras = (extras_cell ? extras_cell->value.n32 : 0) & ~kResampled;
  // The size check that follows multiplies in 64 bits. In 32 bits 65536 x 65536 would wrap to 0
  // and match an empty value array.
  if (!phi_cell || !value_cell) status = KI_STATUS_FAIL;
  // The set reads theta count x phi count values: a shorter array is refused.
  else if (value_cell->value.array.count != uint64_t{theta_count} * phi_count) status = KI_STATUS_FAIL;
  if (!status) {
    const KvIoEmissionServices services = kv_io_emission_services();
    KtEmissionSet set = services.create(theta_count, thetas, phi_count, phis, values, extras);
    // A set that could not be created counts as a failure. One that was created but not accepted
    // by the stack is destroyed on the next line.
    status = set ? KvKVAReadStackReturn(element, set) : KI_STATUS_FAIL;
    if (set && status) services.destroy(set);
  }
  // Reached on success and on refusal alike, and only after create has returned, since it reads
  // these arrays.
  KiDeallocate(thetas);
  KiDeallocate(phis);
  KiDeallocate(values);
  return status;
}

KtStatus emission_set_destroy(_KtKVAObject *record) {
  // The services are fetched anew at each call instead of being kept, so the destroy function is
  // the one the manager holds at that moment.
  return record->object ? kv_io_emission_services().destroy(static_cast<KtEmissionSet>(record->object))
                        : KI_STATUS_OK;
}

// The declaration below gives this table's length as a literal 7, so adding or removing an entry
// means changing that number too.
const KvElementAttribute kTimeDateAttributes[] = {
    {kSecond, "sec", KI_TYPE_NAT32, true}, {kMinute, "min", KI_TYPE_NAT32, true},
    {kHour, "hour", KI_TYPE_NAT32, true},  {kDay, "day", KI_TYPE_NAT32, true},
    {kMonth, "mon", KI_TYPE_NAT32, true},  {kYear, "year", KI_TYPE_INT32, true},
    {kZone, "tz", KI_TYPE_INT32, true},
};
// The plain ids 1 to 4 follow the order of kSkyArguments; swapping two rows in only one of the
// places would exchange their values.
const KvElementAttribute kSkyTypeAttributes[] = {
    {1, "cloudiness", KI_TYPE_FLOAT, true}, {2, "pressure", KI_TYPE_FLOAT, true},
    {3, "alpha", KI_TYPE_FLOAT, true},      {4, "aod", KI_TYPE_FLOAT, true},
};
const KvElementAttribute kEmissionSetAttributes[] = {
    {kThetas, "thetas", KI_TYPE_FLOAT_ARRAY, true}, {kPhis, "phis", KI_TYPE_FLOAT_ARRAY, true},
    {kValues, "values", KI_TYPE_FLOAT_ARRAY, true}, {kExtras, "extras", KI_TYPE_BITFIELD, true},
};

}  // namespace

KtStatus kv_io_declare_value_companions() noexcept {
  // None of the three has a push function: their readers need only the finished element. The
  // fields after the attribute count are left to their defaults.
  const KvElementDecl decls[] = {
      {KI_TAG_TIME_DATE, "TimeDate", 0, nullptr, time_date_read, time_date_write, time_date_destroy, kTimeDateAttributes,
       7},
      {KI_TAG_SKY_TYPE, "SkyType", 0, nullptr, sky_type_read, sky_type_write, sky_type_destroy, kSkyTypeAttributes, 4},
      {KI_TAG_EMISSION_SET, "EmissionSet", 0, nullptr, emission_set_read, emission_set_write, emission_set_destroy,
       kEmissionSetAttributes, 4},
  };
  KtStatus status = KI_STATUS_OK;
  // A declaration that fails does not stop the rest, and the combined status reports it.
  for (const KvElementDecl &decl : decls) status |= kv_io_declare_element(decl);
  return status;
}
