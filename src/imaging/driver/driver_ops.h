/*
** The one list of driver operations of the image-driver module. Every
** place that needs the operations as a whole is generated from it: the
** typed fields of the driver record (in the record's order), reading and
** replacing a field by operation id, the gap filling of KiDriverCreate,
** the public calls that push the driver and run one operation, the null
** driver's functions, and the function ids the module answers.
**
** Row: X(suffix, field, result, (parameters), (arguments), public call,
**        wrapper, function id, filler, gap step, null answer, fan-out)
** - suffix: KI_DRIVER_OP_<suffix> is the operation id;
** - public call: the KiDriver... function (KvIdNoCall: none);
** - wrapper: rule (generated: push, run, pop), own (the call does more and
**   is written by hand) or none;
** - filler: kv_id_from_null (the null driver's function when missing), an
**   emulation (installed when missing), or kv_id_special (the step's own
**   code decides);
** - gap step: the sub-step of KiDriverCreate's gap filling (1-13);
** - null answer: what the null driver's function returns; kv_id_own when
**   the null driver has a function of its own;
** - fan-out: how the multiplexer passes the operation to its members:
**   all (every member, statuses OR-ed), index (all, with the index's low
**   8 bits), float_row (all, each member with its own copy of the row),
**   success (until one answers 0), positive (until one answers above 0),
**   image (until one answers an image), input_test, channel, channels
**   and channel_scan (the channel calls' own rules), refused (258, no
**   member called) or none (the gap filling supplies it).
** Included only by the module's own files.
*/
#ifndef KV_ID_DRIVER_OPS_H
#define KV_ID_DRIVER_OPS_H

#define KV_ID_POINT const KtInt32 *
#define KV_ID_WORLD const KtFloat *
#define KV_ID_SCREEN const KtFloat *

// The operation fields before the saved primitive begin, in record order.
#define KV_ID_DRIVER_OPS_FIRST(X)                                                                                  \
  X(CHECK_INTERRUPT, check_interrupt, KtStatus, (), (), KiDriverCheckInterrupt, rule, 0x1A004E, kv_id_from_null, 2,     \
    kv_id_own, all)                                                                                              \
  X(CLEAR, clear, KtStatus, (), (), KiDriverClear, rule, 0x1A003F, kv_id_from_null, 2, 258, all)                        \
  X(COLOUR_INDEX, colour_index, KtStatus, (KtNat32 index), (index), KiDriverColourIndex, rule, 0x1A0040,                 \
    kv_id_from_null, 2, 258, index)                                                                                 \
  X(BG_COLOUR_INDEX, bg_colour_index, KtStatus, (KtNat32 index), (index), KiDriverBGColourIndex, rule, 0x1A045D,         \
    kv_id_from_null, 2, 258, index)                                                                                 \
  X(COLOUR_RGB_NAT8, colour_rgb_nat8, KtStatus, (const KtNat8 *rgb), (rgb), KiDriverColourRGBNat8, rule, 0x1A0041,       \
    kv_id_from_null, 2, 258, all)                                                                                 \
  X(BG_COLOUR_RGB_NAT8, bg_colour_rgb_nat8, KtStatus, (const KtNat8 *rgb), (rgb), KiDriverBGColourRGBNat8, rule,         \
    0x1A045E, kv_id_from_null, 2, 258, all)                                                                       \
  X(COLOUR_RGB_FLOAT, colour_rgb_float, KtStatus, (const KtFloat *rgb), (rgb), KiDriverColourRGBFloat, rule, 0x1A0042,   \
    colour_rgb_float_using_nat8, 3, 258, all)                                                                     \
  X(BG_COLOUR_RGB_FLOAT, bg_colour_rgb_float, KtStatus, (const KtFloat *rgb), (rgb), KiDriverBGColourRGBFloat, rule,     \
    0x1A045C, bgcol_rgb_float_using_nat8, 3, 258, all)                                                            \
  X(DISPLAY_BEGIN, display_begin, KtStatus, (), (), KiDriverDisplayBegin, rule, 0x1A003B, kv_id_from_null, 1, 258, all) \
  X(DISPLAY_END, display_end, KtStatus, (), (), KiDriverDisplayEnd, rule, 0x1A003C, kv_id_from_null, 1, 258, all)       \
  X(GEOMETRY, geometry, KtStatus, (const void *geometry), (geometry), KiDriverGeometry, rule, 0x1A004F, kv_id_from_null, \
    4, 258, all)                                                                                                  \
  X(IMAGE_BEGIN, image_begin, KtStatus, (KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max),              \
    (x_min, x_max, y_min, y_max), KiDriverImageBegin, rule, 0x1A003D, kv_id_special, 1, 258, all)                       \
  X(IMAGE_END, image_end, KtStatus, (), (), KiDriverImageEnd, rule, 0x1A003E, kv_id_from_null, 2, 258, all)             \
  X(INPUT_DATA, input_data, KtStatus, (KtImage * image), (image), KiDriverInputData, rule, 0x1A004C, kv_id_from_null, 4, \
    258, all)                                                                                                    \
  X(INPUT_TEST, input_test, KtStatus, (KtImage * image), (image), KiDriverInputTest, own, 0x1A004D, kv_id_from_null, 4, \
    258, input_test)                                                                                                    \
  X(LINE2, line2, KtStatus, (KV_ID_POINT a, KV_ID_POINT b), (a, b), KiDriverLine2, rule, 0x1A0050, kv_id_special, 5,     \
    256, all)                                                                                                     \
  X(LINE3, line3, KtStatus, (KV_ID_WORLD a, KV_ID_WORLD b), (a, b), KiDriverLine3, rule, 0x1A0051, line3_using_line2, 6, \
    258, all)                                                                                                     \
  X(LINE4, line4, KtStatus, (KV_ID_SCREEN a, KV_ID_SCREEN b), (a, b), KiDriverLine4, rule, 0x1A0052, line4_using_line2,  \
    6, 258, all)                                                                                                  \
  X(POINT2, point2, KtStatus, (KV_ID_POINT p), (p), KiDriverPoint2, rule, 0x1A0046, kv_id_special, 8, 258, all)         \
  X(POINT3, point3, KtStatus, (KV_ID_WORLD p), (p), KiDriverPoint3, rule, 0x1A0047, point3_using_point2, 9, 258, all)   \
  X(POINT4, point4, KtStatus, (KV_ID_SCREEN p), (p), KiDriverPoint4, rule, 0x1A0048, point4_using_point2, 9, 258, all)  \
  X(PRIMITIVE_BEGIN, primitive_begin, KtStatus, (KtNat32 word), (word), KvIdNoCall, none, 0, primitive_begin_default, 7, \
    258, all)                                                                                                     \
  X(PRIMITIVE_END, primitive_end, KtStatus, (), (), KvIdNoCall, none, 0, primitive_end_default, 7, 258, all)            \
  X(SCAN_INDEX, scan_index, KtStatus, (KtNat32 row, const KtNat32 *indices), (row, indices), KiDriverScanIndex, rule,    \
    0x1A0043, kv_id_from_null, 10, 258, all)                                                                      \
  X(SCAN_RGB_FLOAT, scan_rgb_float, KtStatus, (KtNat32 row, const KtFloat *pixels), (row, pixels),                 \
    KiDriverScanRGBFloat, rule, 0x1A0045, scan_rgb_float_using_nat8, 10, 258, float_row)                                      \
  X(SCAN_RGB_NAT8, scan_rgb_nat8, KtStatus, (KtNat32 row, const KtNat8 *pixels), (row, pixels),                    \
    KiDriverScanRGBNat8, rule, 0x1A0044, kv_id_from_null, 10, 258, all)                                                 \
  X(GET_COLOUR_CELL, get_colour_cell, KtNat32, (const KtNat8 *rgb), (rgb), KiDriverGetColourCell, rule, 0x1A0049,        \
    kv_id_from_null, 2, 258, success)                                                                                \
  X(TEXT_INPUT, text_input, KtInt32, (char *buffer, KtNat32 size), (buffer, size), KiDriverTextInput, own, 0x1A004A,    \
    kv_id_from_null, 12, kv_id_own, positive)                                                                         \
  X(TEXT_OUTPUT, text_output, KtStatus, (const char *text), (text), KiDriverTextOutput, own, 0x1A004B, kv_id_from_null, \
    12, kv_id_own, success)                                                                                           \
  X(IMAGE_TYPE, image_type, KtStatus, (KtNat32 type), (type), KiDriverImageType, rule, 0x1A0054, kv_id_from_null, 12, 0, \
    all)                                                                                                         \
  X(EDGE_FLAG, edge_flag, KtStatus, (KtNat32 flag), (flag), KiDriverEdgeFlag, rule, 0x1A0053,                            \
    edge_flag_using_colour_rgb_nat8, 12, 258, none)                                                                \
  X(POLYGON3, polygon3, KtStatus, (KtNat32 a, KtNat32 b, const void *c), (a, b, c), KiDriverPolygon3, rule, 0x1A0055,    \
    kv_id_from_null, 12, 258, all)                                                                                \
  X(IMAGE_PRIMITIVE, image_primitive, KtStatus, (KtNat32 type, KtNat32 count, const void *data),                   \
    (type, count, data), KiDriverImagePrimitive, rule, 0x1A0056, kv_id_special, 5, 258, all)                            \
  X(REFRESH, refresh, KtStatus, (), (), KiDriverRefresh, rule, 0x1A0057, kv_id_from_null, 12, 258, all)                 \
  X(GET_POINTING_DEVICE, get_pointing_device, KtStatus, (KtNat32 * state, KtInt32 * x, KtInt32 * y),              \
    (state, x, y), KiDriverGetPointingDevice, rule, 0x1A0459, kv_id_from_null, 12, 258, success)                           \
  X(NEXT_POINTING_DEVICE, next_pointing_device, KtStatus,                                                          \
    (KtNat32 * state, KtInt32 * x, KtInt32 * y, KtNat32 * changed), (state, x, y, changed),                        \
    KiDriverNextPointingDevice, rule, 0x1A0458, kv_id_from_null, 12, 258, success)                                         \
  X(RESET, reset, KtStatus, (), (), KiDriverReset, rule, 0x1A0058, default_reset, 12, 258, all)                         \
  X(RT_INITIALISE, rt_initialise, KtStatus, (), (), KiDriverRtInitialise, rule, 0x1A0059, kv_id_from_null, 12, 258,      \
    refused)                                                                                                          \
  X(RT_TERMINATE, rt_terminate, KtStatus, (), (), KiDriverRtTerminate, rule, 0x1A005A, kv_id_from_null, 12, 258, refused)   \
  X(SET_COLOUR_CELLS, set_colour_cells, KtStatus, (const void *colours, void *cells, KtNat32 count),               \
    (colours, cells, count), KiDriverSetColourCells, rule, 0x1A005B, kv_id_from_null, 12, 258, refused)                     \
  X(BIT_BLT, bit_blt, KtImage *, (KtImage * image), (image), KiDriverBitBlt, own, 0x1A0457, kv_id_from_null, 12, 0,       \
    image)                                                                                                         \
  X(UPDATE, update, KtStatus, (KtImage * image), (image), KiDriverUpdate, own, 0x1A005E, kv_id_from_null, 12, 258,      \
    refused)                                                                                                          \
  X(PRIM_GEOMETRY, prim_geometry, KtStatus, (const void *geometry), (geometry), KiDriverPrimGeometry, rule, 0x1A005C,    \
    kv_id_from_null, 12, 258, all)                                                                                \
  X(EDGE_GEOMETRY, edge_geometry, KtStatus, (const void *geometry, KtNat32 word), (geometry, word),                \
    KiDriverEdgeGeometry, rule, 0x1A005D, kv_id_from_null, 12, 258, all)                                                \
  X(SCAN_RGBA_FLOAT, scan_rgba_float, KtStatus, (KtNat32 row, const KtFloat *pixels), (row, pixels),               \
    KiDriverScanRGBAFloat, rule, 0x1A005F, kv_id_special, 11, 258, float_row)                                                 \
  X(LINE_THICKNESS, line_thickness, KtStatus, (KtFloat thickness), (thickness), KiDriverLineThickness, rule, 0x1A0060,   \
    kv_id_from_null, 12, 258, all)                                                                                \
  X(LINE_PATTERN, line_pattern, KtStatus, (const KtFloat *dashes, KtInt32 pairs), (dashes, pairs),                 \
    KiDriverLinePattern, rule, 0x1A0061, kv_id_from_null, 12, 258, all)

// The operation fields after the saved primitive begin.
#define KV_ID_DRIVER_OPS_LAST(X)                                                                                   \
  X(CHANNEL_IMAGE_BEGIN, channel_image_begin, KtStatus,                                                            \
    (const KtDriverChannelDesc *desc, KtDriverChannelHandle **check), (desc, check), KiDriverImageBeginExt, own,        \
    0x1A0062, image_begin_ext, 13, 258, channels)                                                                      \
  X(CHANNEL_IMAGE_END, channel_image_end, KtStatus, (KtDriverChannelHandle * channel), (channel),                 \
    KiDriverImageEndExt, own, 0x1A0063, image_end_ext, 13, 258, channels)                                                   \
  X(CHANNEL_SCAN, channel_scan, KtStatus,                                                                          \
    (KtDriverChannelHandle * channel, KtInt32 x, KtInt32 y, KtNat32 width, KtNat32 rows, const void *pixels),      \
    (channel, x, y, width, rows, pixels), KiDriverImageExt, own, 0x1A0064, image_ext, 13, 258, channel_scan)                    \
  X(CHANNEL_SUPPORTED, channel_supported, KtNat32, (KtNat32 kind), (kind), KiDriverChannelSupported, own, 0x1A0065,     \
    channel_supported, 13, 0, channel)                                                                               \
  X(SCAN_RGBA_NAT8, scan_rgba_nat8, KtStatus, (KtNat32 row, const KtNat8 *pixels), (row, pixels),                  \
    KiDriverScanRGBANat8, rule, 0x1A0066, kv_id_special, 11, 258, all)

#define KV_ID_DRIVER_OPS(X) KV_ID_DRIVER_OPS_FIRST(X) KV_ID_DRIVER_OPS_LAST(X)

#define KV_ID_EXPAND(...) __VA_ARGS__
#define KV_ID_TAIL(...) __VA_OPT__(, ) __VA_ARGS__

#endif
