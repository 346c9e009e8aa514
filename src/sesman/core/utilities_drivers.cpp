// The image-driver slots of the session manager: thirteen named slots that
// session views choose their output drivers by (slot 1 the display), their
// drivers found and their capability words read on first use, and the
// update that brings the slots in line with the registered drivers, and
// the file-dialog filter of the image formats those drivers read or write.
//
// The slots and the filter text live in the utilities record and are used
// by the thread that runs the session manager; nothing here is locked. The
// filter is cut at its buffer, never written past it.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "ki/driver_ids.h"
#include "ki/gstring.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/sesman_messages.h"
#include "ki/sesman_strings.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "sesman/core/sesman_files.h"
#include "system/kit/suffix_list.h"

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

// ---- the image filter ----

// Open flags of the filter and the capability bits they select.
constexpr KtNat32 kRead = KV_SN_OPEN_MUST_EXIST | KV_SN_OPEN_READ, kWrite = KV_SN_OPEN_WRITE;
constexpr KtNat32 kAllEntry = KV_SN_OPEN_ALL_IMAGES, kFurther = KV_SN_OPEN_FURTHER, kPlainOnly = KV_SN_OPEN_PLAIN_ONLY;
constexpr KtNat32 kReads = 0x100u, kWrites = 0x200u, kReadsFurther = 0x4000u, kWritesFurther = 0x400u;
constexpr KtNat32 kAllFormatsMessage = 413, kFormatNameMessage = 418;
constexpr KtNat32 kBuilt = 0x1u;  // with kAllEntry: the key's own bits

// A text that is cut at its buffer instead of overflowing it.
struct Text {
  char *data;
  size_t size, length = 0;
  void Add(const char *s) {
    while (s && *s && length + 1 < size) data[length++] = *s++;
    data[length] = '\0';
  }
};

// The format's name of a slot: its message, else the driver's own name for
// its format (its shader's predefined "format name", else its control),
// in the current encoding and worded by message 418.
void FormatName(const KtDriverSlot *slot, KtDriver driver, char *out, size_t size) {
  out[0] = '\0';
  if (slot->format_name && kv_sn_message_lookup(KV_SN_CATALOGUE_MAIN, slot->format_name, out, size) == KI_STATUS_OK)
    return;
  const char *name = nullptr;
  KtData cell{}, shader{};
  KtBoolean found = 0;
  if (KiDriverGetControl(driver, KI_CONTROL_MODULE_INTERFACE, &shader) == KI_STATUS_OK && shader.value.ptr &&
      KiShaderGetPredefinedArg(static_cast<KtShader>(shader.value.ptr), "format name", &cell, &found) ==
          KI_STATUS_OK &&
      found && cell.type == KI_TYPE_STRING)
    name = cell.value.str;
  if (!name && KiDriverGetControl(driver, KI_CONTROL_DRIVER_FORMAT_NAME, &cell) == KI_STATUS_OK &&
      cell.type == KI_TYPE_STRING)
    name = cell.value.str;
  if (!name) return;
  char converted[KV_SN_MESSAGE_BYTES], wording[KV_SN_MESSAGE_BYTES];
  if (kv_sn_string_convert(converted, sizeof converted, KI_GSTRING_CURRENT, name, KI_GSTRING_MULTIBYTE) !=
      KI_STATUS_OK)
    return;
  if (kv_sn_message_lookup(KV_SN_CATALOGUE_MAIN, kFormatNameMessage, wording, sizeof wording) != KI_STATUS_OK ||
      kv_sn_string_ext_sprintf(out, size, wording, converted) != KI_STATUS_OK)
    kv_sn_string_sprintf(out, size, "%s", converted);
}

void BuildImageFilter(KtSnUtils *u, KtNat32 flags, KtNat32 required, KtNat32 excluded) {
  const bool all = (flags & kAllEntry) != 0;
  static thread_local char t_entries[KV_SN_FILE_LINE_BYTES];
  Text text{u->image_filter, KV_SN_FILE_LINE_BYTES};
  Text entries = all ? Text{t_entries, sizeof t_entries} : text;
  text.Add("");
  entries.Add("");
  if (all) {
    char heading[KV_SN_MESSAGE_BYTES];
    if (kv_sn_message_lookup(KV_SN_CATALOGUE_MAIN, kAllFormatsMessage, heading, sizeof heading) == KI_STATUS_OK)
      text.Add(heading);
    text.Add("|");
  }
  bool listed = false;
  for (KtNat32 n = 1; n <= u->drivers.count; ++n) {
    auto driver = static_cast<KtDriver>(sn_driver_spec_get_driver(n, required, excluded));
    KtData suffix{};
    if (!driver || KiDriverGetControl(driver, KI_CONTROL_DRIVER_FILE_SUFFIX, &suffix) != KI_STATUS_OK ||
        suffix.type != KI_TYPE_STRING || !suffix.value.str)
      continue;
    char name[KV_SN_MESSAGE_BYTES];
    FormatName(At(u, n), driver, name, sizeof name);
    // "*.tif;*.tiff": a pattern for each suffix the driver lists.
    std::string patterns;
    kv_ss_suffix_each(suffix.value.str, [&](std::string_view one) {
      patterns += (patterns.empty() ? "*" : ";*") + std::string(one);
      return false;
    });
    for (const char *part : {static_cast<const char *>(name), " (", patterns.c_str(), ")|", patterns.c_str(), "|"})
      entries.Add(part);
    if (all)
      for (const char *part : {patterns.c_str(), ";"}) text.Add(part);
    listed = true;
  }
  if (all) {
    if (listed) text.data[text.length - 1] = '|';  // the last ";" ends the pattern list
    text.Add(entries.data);
  }
  u->image_filter_required = required;
  u->image_filter_excluded = excluded;
  u->image_filter_built = kBuilt | (flags & kAllEntry);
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
  // A driver destroyed since it was found (a plug-in's, unloaded) must not
  // be handed out: the slot then looks its name up again.
  if (!s->looked_up || (s->driver && KiDriverFindFromName(s->name) != s->driver)) {
    s->looked_up = 1;
    s->driver = KiDriverFindFromName(s->name);
    s->capabilities = s->driver ? Capabilities(static_cast<KtDriver>(s->driver)) : 0;
  }
  if (required && (s->capabilities & required) != required) return nullptr;
  if (s->capabilities & excluded) return nullptr;
  return s->driver;
}

extern "C" {

void *kv_sn_driver_lookup(uintptr_t selector) noexcept {
  if (selector == 0) return KiDriverGet();
  if (selector <= KV_SN_DRIVER_SLOTS) return sn_driver_spec_get_driver(static_cast<KtNat32>(selector), 0, 0);
  return reinterpret_cast<void *>(selector);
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
  u->image_filter_built = 0;  // the slots may have changed
  return s;
}

KtStatus kv_sn_utils_get_image_filter(KtNat32 flags, const char **text) noexcept {
  KtSnUtils *u = kv_sn_utils();
  if (!u || !text) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 required = 0, excluded = 0;
  if (flags & kRead) {
    required |= (flags & kFurther) ? kReads | kReadsFurther : kReads;
    if (flags & kPlainOnly) excluded |= kReadsFurther;
  }
  if (flags & kWrite) {
    required |= kWrites;
    if (flags & kFurther) required |= kWritesFurther;
    else if (flags & kPlainOnly) excluded |= kWritesFurther;
  }
  // The key holds the leading-entry flag too: the two texts differ.
  if (u->image_filter_built != (kBuilt | (flags & kAllEntry)) || u->image_filter_required != required ||
      u->image_filter_excluded != excluded)
    BuildImageFilter(u, flags, required, excluded);
  *text = u->image_filter;
  return KI_STATUS_OK;
}

}  // extern "C"
