// The image-driver slots of the session manager: thirteen named slots that
// session views choose their output drivers by (slot 1 the display), their
// drivers found and their capability words read on first use, and the
// update that brings the slots in line with the registered drivers.
//
// The slots live in the utilities record and are used by the thread that
// runs the session manager; nothing here is locked.
#include <cstdint>
#include <cstring>

#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "sesman/core/sesman_files.h"

namespace {

struct Initial {
  const char *name;
  KtNat32 format_name;  // message id, 0 for none
};
constexpr Initial kSlots[KV_SN_DRIVER_SLOTS] = {
    {"kidrvcca", 0},   {"kidrvtif", 404}, {"kidrvtga", 403}, {"kidrvbmp", 401}, {"kidrvjpg", 402},
    {"kidrvepx", 412}, {"kidrvwpp", 0},   {"kidrvps", 406},  {"kidrvimg", 0},   {"kidrvkvi", 405},
    {"kidrvhdr", 416}, {"kidrvexr", 417}, {"kidrvpng", 419},
};
constexpr const char *kNotADriver = "vozoziro";  // listed, never a slot
constexpr KtNat32 kDisplayCapable = 0x1u;

KtDriverSlot *At(KtSnUtils *u, KtNat32 slot) {
  return slot ? static_cast<KtDriverSlot *>(kv_sn_variable_array_at(&u->drivers, slot - 1)) : nullptr;
}

KtNat32 Capabilities(KtDriver driver) {
  KtData cell{};
  return KiDriverGetControl(driver, KI_CONTROL_DRIVER_CAPABILITY, &cell) == KI_STATUS_OK ? cell.value.n32 : 0;
}

void SetName(KtDriverSlot *s, const char *name) {
  std::strncpy(s->name, name, sizeof s->name - 1);
  s->name[sizeof s->name - 1] = '\0';
}

}  // namespace

KtStatus kv_sn_utils_drivers_make(KtSnUtils *u) noexcept {
  u->drivers = kv_sn_variable_array_make(sizeof(KtDriverSlot), 6, nullptr, nullptr);
  auto *slots = static_cast<KtDriverSlot *>(kv_sn_variable_array_resize(&u->drivers, KV_SN_DRIVER_SLOTS, nullptr));
  if (!slots) return KI_STATUS_NO_MEMORY;
  for (KtNat32 i = 0; i < KV_SN_DRIVER_SLOTS; ++i) {
    SetName(&slots[i], kSlots[i].name);
    slots[i].format_name = kSlots[i].format_name;
  }
  return KI_STATUS_OK;
}

void *sn_driver_spec_get_driver(KtNat32 slot, KtNat32 required, KtNat32 excluded) noexcept {
  KtSnUtils *u = kv_sn_utils();
  KtDriverSlot *s = u ? At(u, slot) : nullptr;
  if (!s) return nullptr;
  if (!s->looked_up) {
    s->looked_up = 1;
    s->driver = KiDriverFindFromName(s->name);
    if (s->driver) s->capabilities = Capabilities(static_cast<KtDriver>(s->driver));
  }
  if (required && (s->capabilities & required) != required) return nullptr;
  if (s->capabilities & excluded) return nullptr;
  return s->driver;
}

extern "C" {

void *kv_sn_driver_lookup(uintptr_t specification) noexcept {
  if (specification == 0) return KiDriverGet();
  if (specification <= KV_SN_DRIVER_SLOTS) return sn_driver_spec_get_driver(static_cast<KtNat32>(specification), 0, 0);
  return reinterpret_cast<void *>(specification);
}

KtStatus kv_sn_utils_update_drivers(void) noexcept {
  KtSnUtils *u = kv_sn_utils();
  if (!u || u->drivers.count < KV_SN_DRIVER_SLOTS) return KI_STATUS_BAD_ARGUMENT;
  const char **names = nullptr;
  KtNat32 count = 0;
  KtStatus s = KiDriverGetList(&names, &count);
  if (s != KI_STATUS_OK) return s;
  bool display = false;
  for (KtNat32 i = 0; i < count; ++i) {
    const char *name = names[i];
    if (!name || std::strcmp(name, kNotADriver) == 0) continue;
    KtNat32 known = 0;
    for (KtNat32 n = 1; n <= u->drivers.count && !known; ++n)
      if (std::strcmp(At(u, n)->name, name) == 0) known = n;
    if (known && known <= KV_SN_DRIVER_SLOTS) {
      if (!display && std::strcmp(name, kSlots[0].name) == 0) display = true;
      continue;
    }
    if (!display) {
      KtDriver driver = KiDriverFindFromName(name);
      if (driver && (Capabilities(driver) & kDisplayCapable)) {
        KtDriverSlot *first = At(u, 1);
        SetName(first, name);
        first->driver = driver;
        first->looked_up = 1;  // its capability word stays as it was
        display = true;
        continue;
      }
    }
    if (known) continue;  // appended by an earlier update
    KtDriverSlot slot{};
    SetName(&slot, name);
    if (!kv_sn_variable_array_resize(&u->drivers, -1, &slot)) {
      s = KI_STATUS_NO_MEMORY;
      break;
    }
  }
  KiDeallocate(names);  // the list block is ours; the names stay the drivers'
  return s;
}

}  // extern "C"
