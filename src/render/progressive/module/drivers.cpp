/*
** The drivers of one progressive render: saving the current and the
** multiplexed drivers with what the passes change on them (an image
** driver's bound image, each driver's gamma), putting them back whole or
** only the display or the file drivers, copying a pass's picture to the
** display drivers, the debug images, and the other modules' controls
** switched around each render style. Called on the render's thread only.
*/
#include <cstdio>
#include <new>

#include "ki/control.h"
#include "ki/file.h"
#include "ki/geometry_ids.h"
#include "ki/memory.h"
#include "ki/multi_thread_ids.h"
#include "ki/progressive_ids.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "render/progressive/module/progressive_private.h"
#include "system/kit/cells.h"

namespace {

// The status can be ignored because px_driver_get_capability fills in a fallback when the driver
// refuses the control.
bool has(KtDriver driver, KtNat32 bits) noexcept {
  KtData cap{};
  px_driver_get_capability(driver, &cap);
  return (cap.value.n32 & bits) != 0;
}

// Sets a driver control to a value of the type the driver reports.
KtStatus set_like(KtDriver driver, KtNat32 control, KtData value) noexcept {
  // Read only to learn the type. If the driver doesn't answer, nothing is set and the failure is
  // returned.
  KtData current{};
  KtStatus s = KiDriverGetControl(driver, control, &current);
  if (s) return s;
  value.type = current.type;
  return KiDriverSetControl(driver, control, &value);
}

// Does nothing unless check_caps met an image driver among the saved ones, since otherwise the
// saved cells are empty. The image, width and height are each tried even if an earlier one fails.
KtStatus give_back_image(KtProgressiveContext &c) noexcept {
  if (!c.image_driver_in_use || !c.image_driver) return KI_STATUS_OK;
  KtStatus s = set_like(c.image_driver, KI_CONTROL_DRIVER_IMAGE, c.saved_image);
  s |= set_like(c.image_driver, KI_CONTROL_DRIVER_WIDTH, c.saved_width);
  return s | set_like(c.image_driver, KI_CONTROL_DRIVER_HEIGHT, c.saved_height);
}

// The position is the driver's index in the saved list. A stored 0 means that no gamma was kept,
// so it is not written; the negated comparison also turns away a NaN. The bounds check covers an
// empty vector.
KtStatus give_back_gamma(KtProgressiveContext &c, KtDriver driver, size_t position, bool image_drivers_too) noexcept {
  if (position >= c.driver_gamma.size() || !(c.driver_gamma[position] > 1e-6f)) return KI_STATUS_OK;
  if (!image_drivers_too && has(driver, KI_PROGRESSIVE_CAP_IMAGE)) return KI_STATUS_OK;
  KtData g = kv_cell_float(c.driver_gamma[position]);
  return KiDriverSetControl(driver, KI_CONTROL_DRIVER_GAMMA, &g);
}

// Makes current the saved drivers `wanted` accepts, in their order; the
// number made current or enabled goes to count.
template <typename Wanted>
KtStatus select_drivers(KtProgressiveContext &c, KtNat32 *count, bool image_drivers_gamma, Wanted wanted) noexcept {
  // Raised before any driver is touched, so kv_px_restore_all_drivers acts even if the selection
  // fails halfway.
  c.drivers_changed = true;
  KtStatus status = 0;
  KtNat32 n = 0;
  // The position in the saved list is passed on rather than n, because driver_gamma is indexed by
  // it. If the first of two drivers is refused, the second is made current with n at 0 but finds
  // its gamma at position 1.
  auto take = [&](KtDriver d, size_t position) {
    if (!wanted(d)) return;
    status |= n == 0 ? KiDriverSet(d) : KiDriverEnable(d);
    status |= give_back_gamma(c, d, position, image_drivers_gamma);
    ++n;
  };
  // The single saved driver serves only when no list was saved. If wanted refuses every driver,
  // none is set and the current one stays.
  if (c.enabled_count && c.enabled_drivers) {
    for (KtNat32 i = 0; i < c.enabled_count; ++i) take(c.enabled_drivers[i], i);
  } else if (c.saved_driver) {
    take(c.saved_driver, 0);
  }
  if (count) *count = n;
  return status;
}

// A driver without a capability control counts as capability 1: a plain
// display, not a failure.
KtStatus check_caps(KtProgressiveContext &c, KtDriver driver, size_t position) noexcept {
  KtData cap{};
  px_driver_get_capability(driver, &cap);
  KtStatus status = 0;
  const KtNat32 bits = cap.value.n32;
  // Only image drivers have these three controls saved, and the flag lets give_back_image know
  // that they are filled.
  if (bits & KI_PROGRESSIVE_CAP_IMAGE) {
    c.image_driver_in_use = true;
    status |= KiDriverGetControl(driver, KI_CONTROL_DRIVER_IMAGE, &c.saved_image);
    status |= KiDriverGetControl(driver, KI_CONTROL_DRIVER_WIDTH, &c.saved_width);
    status |= KiDriverGetControl(driver, KI_CONTROL_DRIVER_HEIGHT, &c.saved_height);
  }
  // Only ever counted up here; the zero it starts from comes from kv_px_clear_global_vars.
  if (bits & KI_PROGRESSIVE_CAP_ARCHIVE) ++c.archive_driver_count;
  if (bits & KI_PROGRESSIVE_CAP_GAMMA) {
    KtData g{};
    const KtStatus s = KiDriverGetControl(driver, KI_CONTROL_DRIVER_GAMMA, &g);
    if (s == KI_STATUS_OK && position < c.driver_gamma.size()) c.driver_gamma[position] = g.value.f32;
    // A driver that holds no gamma (the float formats) refuses the control: nothing to keep, no failure.
    if (s != KI_STATUS_UNKNOWN_ID) status |= s;
  }
  return status;
}

// Saves a control and sets it to value, in the type the control holds;
// both statuses.
KtStatus push(KtData *saved, KtNat32 control, KtData value) noexcept {
  *saved = KtData{};
  // On a failed read the control is not changed, so nothing is overwritten without its old value
  // being known.
  const KtStatus s = KiControlGet(control, saved);
  if (s) return s;
  value.type = saved->type;
  return KiControlSet(control, &value);
}
// A type of 0 means that push saved nothing, and then there is nothing to restore.
KtStatus pop(KtData *saved, KtNat32 control) noexcept { return saved->type ? KiControlSet(control, saved) : 0; }

}  // namespace

// On failure out still gets a usable value, capability 1, along with the status. Callers that only
// need the bits may ignore the status.
KtStatus px_driver_get_capability(KtDriver driver, KtData *out) noexcept {
  const KtStatus s = KiDriverGetControl(driver, KI_CONTROL_DRIVER_CAPABILITY, out);
  if (s) *out = kv_cell_word(KI_TYPE_BITFIELD, 1);
  return s;
}

// Frees the saved driver list before dropping the pointer, so the context must hold either null or
// a list it owns. Everything is set to zero, null or empty except progress_process, which starts
// at 1.
KtStatus kv_px_clear_global_vars(KtProgressiveContext &c) noexcept {
  KiDeallocate(c.enabled_drivers);
  c.image_driver = nullptr;
  c.drivers_changed = false;
  c.saved_driver = nullptr;
  c.enabled_count = 0, c.enabled_drivers = nullptr;
  c.x_res = c.y_res = 0, c.pixel_aspect = 0;
  c.sub_image_used = false;
  for (KtNat32 &b : c.sub_image) b = 0;
  c.image_driver_in_use = false;
  c.saved_image = c.saved_width = c.saved_height = KtData{};
  c.display_gamma = 0;
  c.driver_gamma.clear();
  c.archive_driver_count = 0;
  c.saved_interrupt_check = nullptr, c.multiplexed_interrupt = false, c.saved_progress_callback = nullptr;
  c.pass_count = c.pass_index = 0, c.progress_suppressed = false, c.last_percent = 0;
  c.debug_gamma = 0;
  c.progress_process = 1;
  return KI_STATUS_OK;
}

// Fills the context that the restore functions read, so it must run before any pass changes the
// drivers. A failing driver doesn't stop the others from being saved; the statuses are or-ed
// together.
KtStatus kv_px_save_drivers(KtProgressiveContext &c) noexcept {
  c.image_driver = KiDriverFindFromName("kidrvimg");
  c.saved_driver = KiDriverGet();
  KtStatus status = KiDriverGetEnabled(&c.enabled_count, &c.enabled_drivers);
  // Without a list the count must be 0, as the loops index the list by it.
  if (!c.enabled_drivers) c.enabled_count = 0;
  KtData g{};
  if (KiControlGet(KI_CONTROL_DRIVER_GAMMA, &g) == KI_STATUS_OK) c.display_gamma = g.value.f32;
  // check_caps only ever raises this flag, so it has to be lowered first.
  c.image_driver_in_use = false;
  try {
    // At least one place, so that a single current driver without a list can keep its gamma at
    // position 0. The zeros mark gammas not saved.
    c.driver_gamma.assign(c.enabled_count ? c.enabled_count : 1, 0.0f);
  } catch (const std::bad_alloc &) {
    // Leaves before the drivers are examined, so no image binding or gamma has been saved.
    return status | KI_STATUS_NO_MEMORY;
  }
  if (c.enabled_count) {
    for (KtNat32 i = 0; i < c.enabled_count; ++i) status |= check_caps(c, c.enabled_drivers[i], i);
  } else if (c.saved_driver) {
    status |= check_caps(c, c.saved_driver, 0);
  }
  return status;
}

// Image drivers don't get their gamma back here, but the bound image and its size are restored.
// drivers_changed stays raised, so a later full restore still does its work.
KtStatus kv_px_restore_non_archive_drivers(KtProgressiveContext &c, KtNat32 *count) noexcept {
  KtStatus s = select_drivers(c, count, false, [](KtDriver d) { return !has(d, KI_PROGRESSIVE_CAP_ARCHIVE); });
  return s | give_back_image(c);
}

// Unlike the display drivers' case, image drivers among these get their gamma back too.
KtStatus kv_px_restore_archive_drivers(KtProgressiveContext &c, KtNat32 *count) noexcept {
  return select_drivers(c, count, true, [](KtDriver d) { return has(d, KI_PROGRESSIVE_CAP_ARCHIVE); });
}

KtStatus kv_px_restore_all_drivers(KtProgressiveContext &c) noexcept {
  // Makes a second call harmless: the flag is lowered at the end, and has to be lowered there
  // because select_drivers raises it again.
  if (!c.drivers_changed) return KI_STATUS_OK;
  KtStatus s = select_drivers(c, nullptr, false, [](KtDriver) { return true; });
  s |= give_back_image(c);
  c.drivers_changed = false;
  return s;
}

// The display drivers are made current first, as the copy names no driver. Scan gamma is switched
// off just for the copy and put back even when the copy fails.
KtStatus px_copy_image_to_drivers(KtProgressiveContext &c, KtImage *image) noexcept {
  KtNat32 displays = 0;
  KtStatus status = kv_px_restore_non_archive_drivers(c, &displays);
  if (!displays) return status;  // file drivers get the finished picture only
  KtData was{};
  status |= KiControlGet(KI_CONTROL_DRIVER_SCAN_GAMMA, &was);
  KtData off = kv_cell_boolean(KI_FALSE);
  status |= KiControlSet(KI_CONTROL_DRIVER_SCAN_GAMMA, &off);
  status |= KiDriverCopyImage(nullptr, image);
  return status | KiControlSet(KI_CONTROL_DRIVER_SCAN_GAMMA, &was);
}

// From "out/a.tif" with ratio 4 come the driver "kidrvtif" and the file "out/a_scale4.tif". Either
// output may be null. False means that no usable names exist, and the outputs should then not be
// used.
bool px_debug_names(const std::string &path, KtNat32 ratio, std::string *driver, std::string *file) noexcept {
  // The names are later passed on as C strings, which would end at an embedded zero.
  if (path.find('\0') != std::string::npos) return false;
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string_view ext = std::string_view(path).substr(dot + 1);
  if (ext.empty() || ext.size() > KV_PX_EXTENSION_MAX) return false;
  // Only lower-case letters and digits pass, so "TIF" is refused. This also catches a dot that
  // belongs to a directory: "dir.x/name" yields "x/name", and the slash fails.
  for (char ch : ext)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))) return false;
  try {
    if (driver) *driver = "kidrv" + std::string(ext);
    if (file) *file = path.substr(0, dot) + "_scale" + std::to_string(ratio) + "." + std::string(ext);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

KtStatus px_debug_write(KtProgressiveContext &c, const std::string &driver_name, const std::string &file_name,
                        KtImage *image, bool gamma) noexcept {
  // Looked up before the file is opened, so an unknown driver leaves no empty file behind.
  KtDriver driver = KiDriverFindFromName(driver_name.c_str());
  if (!driver) return KI_STATUS_OK;  // no such file driver: nothing to write with
  FILE *file = KiFileOpen(file_name.c_str(), KI_FILE_WRITE | KI_FILE_QUIET);
  if (!file) return KI_STATUS_OK;
  KtData saved_file{};
  KtStatus status = KiDriverGetControl(driver, KI_CONTROL_DRIVER_FILE, &saved_file);
  // The debug driver becomes current and is not replaced here; the raised flag makes
  // kv_px_restore_all_drivers bring the saved ones back.
  c.drivers_changed = true;
  status |= KiDriverSet(driver);
  status |= set_like(driver, KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, file));
  if (gamma && c.debug_gamma > 1e-6f) {
    KtData g = kv_cell_float(c.debug_gamma);
    status |= KiDriverSetControl(driver, KI_CONTROL_DRIVER_GAMMA, &g);
  }
  status |= KiDriverCopyImage(nullptr, image);
  // Closed only after the copy has written through it. The driver still holds the closed handle
  // until its earlier one is restored on the next line.
  KiFileClose(file);
  if (saved_file.type) status |= KiDriverSetControl(driver, KI_CONTROL_DRIVER_FILE, &saved_file);
  return status;
}

// An empty path means no debug images. A path without a usable extension is passed over in the
// same way, without a failure.
KtStatus px_debug_image(KtProgressiveContext &c, KtNat32 ratio) noexcept {
  std::string driver_name, file_name;
  if (c.debug_path.empty() || !px_debug_names(c.debug_path, ratio, &driver_name, &file_name)) return KI_STATUS_OK;
  return px_debug_write(c, driver_name, file_name, c.full_image, true);
}

// Statuses are or-ed, so a control that can't be saved doesn't keep the rest from being switched.
// Each push needs its pop, with preview_low_quality unchanged in between, or the first five
// controls would be left switched or restored from old cells.
KtStatus px_preview_control_vars_push(KtProgressiveContext &c) noexcept {
  KtStatus s = 0;
  if (c.preview_low_quality) {
    s |= push(&c.saved_wrapped_image_quality, KI_CONTROL_SHADING_WRAPPED_QUALITY, kv_cell_enum(1));
    s |= push(&c.saved_aa_mode, KI_CONTROL_SHADING_AA_MODE, kv_cell_word(KI_TYPE_BITFIELD, 0));
    s |= push(&c.saved_thread_setting, KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT, kv_cell_nat32(4));
    s |= push(&c.saved_geometry_flag, KI_CONTROL_CONTRACT_GEOMETRY, kv_cell_boolean(KI_FALSE));
    s |= push(&c.saved_shading_flag, KI_CONTROL_SHADING_GLOSSY_SHADOW_CATCHER, kv_cell_boolean(KI_TRUE));
  }
  // These two are switched for every preview, whatever its quality.
  s |= push(&c.saved_thread_flag, KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE, kv_cell_boolean(KI_FALSE));
  return s | push(&c.saved_driver_clear, KI_CONTROL_DRIVER_CLEAR, kv_cell_boolean(KI_FALSE));
}

KtStatus px_preview_control_vars_pop(KtProgressiveContext &c) noexcept {
  KtStatus s = 0;
  if (c.preview_low_quality) {
    s |= pop(&c.saved_wrapped_image_quality, KI_CONTROL_SHADING_WRAPPED_QUALITY);
    s |= pop(&c.saved_aa_mode, KI_CONTROL_SHADING_AA_MODE);
    s |= pop(&c.saved_thread_setting, KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT);
    s |= pop(&c.saved_geometry_flag, KI_CONTROL_CONTRACT_GEOMETRY);
    s |= pop(&c.saved_shading_flag, KI_CONTROL_SHADING_GLOSSY_SHADOW_CATCHER);
  }
  s |= pop(&c.saved_thread_flag, KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE);
  return s | pop(&c.saved_driver_clear, KI_CONTROL_DRIVER_CLEAR);
}

// Shares saved_driver_clear with the preview pair, so the two must not be nested: a second push
// would save the false set by the first and lose the original value.
KtStatus px_final_control_vars_push(KtProgressiveContext &c) noexcept {
  return push(&c.saved_driver_clear, KI_CONTROL_DRIVER_CLEAR, kv_cell_boolean(KI_FALSE));
}

KtStatus px_final_control_vars_pop(KtProgressiveContext &c) noexcept {
  return pop(&c.saved_driver_clear, KI_CONTROL_DRIVER_CLEAR);
}
