/*
** Private to the image utilities and their colour-reduction methods
** (image_utils.cpp, colour_reduction.cpp): the record one driver's
** utilities keep, and the methods' install functions. A driver's record
** hangs in its image-utilities slot; it is used on the thread that drives
** the driver, without locks.
*/
#ifndef KV_ID_IMAGE_UTILS_H
#define KV_ID_IMAGE_UTILS_H

#include "imaging/driver/driver_private.h"

// Display types of the set-up.
constexpr KtInt32 KV_ID_DISPLAY_TRUE_COLOUR = 1;
constexpr KtInt32 KV_ID_DISPLAY_CUBE = 3;
constexpr KtInt32 KV_ID_DISPLAY_GREY = 4;
constexpr KtInt32 KV_ID_DISPLAY_PACKED8 = 6;

// Conversion methods (KI_CONTROL_DRIVER_CONVERSION).
constexpr KtInt32 KV_ID_CONVERSION_DITHER = 1;
constexpr KtInt32 KV_ID_CONVERSION_FS = 2;
constexpr KtInt32 KV_ID_CONVERSION_FS_NOISE = 3;
constexpr KtInt32 KV_ID_CONVERSION_GREYSCALE = 5;
constexpr KtInt32 KV_ID_CONVERSION_NEAREST = 6;
constexpr KtInt32 KV_ID_CONVERSION_ORDERED = 7;

struct KvIdImageUtils {
  KtStatus (*size)(KtInt32 width, KtInt32 argument, KtDriver driver);
  KtStatus (*convert)(const KtNat8 *rgb, KtNat32 *values, KtDriver driver);
  KtStatus (*terminate)(KtDriver driver);
  KtNat32 (*index)(const KtNat8 *rgb, KtDriver driver);
  KtInt32 levels[3];  // red, green, blue: levels - 1
  KtInt32 step[3];
  KtInt32 mult[3];
  KtNat32 mask[3];
  KtInt32 base;
  KtNat32 *values;    // the value line, width entries
  KtInt32 width;      // 0 until the method is sized
  KtInt32 row;
  KtFloat gamma;
  KtInt32 conversion;
  void *method;       // the method's own data
  void *table[3];     // 256 entries: bytes, or 32-bit words for true colour
  KtInt32 *error[3];  // 256 entries: byte minus its level's value
  // ours: the scan RGB nat8 operation the converter stands in front of
  KtStatus (*saved_scan)(KtNat32 row, const KtNat8 *pixels);
};

// The two set-up paths (install: put the converter in front of the scan
// lines) and termination (restore: put the scan lines back).
KtStatus kv_id_initialise_image_utils(KtInt32 type, bool install) noexcept;
KtStatus kv_id_terminate_image_utils(bool restore) noexcept;

inline KvIdImageUtils *kv_id_utils(KtDriver d) noexcept { return static_cast<KvIdImageUtils *>(d->image_utilities); }

// The methods: each fills size, convert and terminate; 0, or
// KI_STATUS_NO_MEMORY when its data cannot be allocated. bits: 24 for
// word tables, 8 for byte tables.
KtStatus kv_id_init_nearest_rgb_method(KtDriver driver, KtInt32 bits) noexcept;
KtStatus kv_id_init_dither_rgb_method(KtDriver driver, KtInt32 bits, KtFloat amplitude) noexcept;
KtStatus kv_id_init_fs_rgb_method(KtDriver driver, KtFloat amplitude) noexcept;
KtStatus kv_id_init_ord_dith_rgb_method(KtDriver driver) noexcept;
KtStatus kv_id_init_greyscale_method(KtDriver driver) noexcept;

#endif
