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
  X(CHECK_INTERRUPT, check_interrupt, KtStatus, (), (), KiDriverCheckInterrupt, rule, KI_CALL_BACK_FN_DRIVER_CHECK_INTERRUPT, kv_id_from_null, 2, \
    kv_id_own, all)                                                                                                     \
  X(CLEAR, clear, KtStatus, (), (), KiDriverClear, rule, KI_CALL_BACK_FN_DRIVER_CLEAR, kv_id_from_null, 2, 258, all)    \
  X(COLOUR_INDEX, colour_index, KtStatus, (KtNat32 index), (index), KiDriverColourIndex, rule, KI_CALL_BACK_FN_DRIVER_COLOUR_INDEX, \
    kv_id_from_null, 2, 258, index)                                                                                     \
  X(BG_COLOUR_INDEX, bg_colour_index, KtStatus, (KtNat32 index), (index), KiDriverBGColourIndex, rule, KI_CALL_BACK_FN_DRIVER_BG_COLOUR_INDEX, \
    kv_id_from_null, 2, 258, index)                                                                                     \
  X(COLOUR_RGB_NAT8, colour_rgb_nat8, KtStatus, (const KtNat8 *rgb), (rgb), KiDriverColourRGBNat8, rule, KI_CALL_BACK_FN_DRIVER_COLOUR_RGB_NAT8, \
    kv_id_from_null, 2, 258, all)                                                                                       \
  X(BG_COLOUR_RGB_NAT8, bg_colour_rgb_nat8, KtStatus, (const KtNat8 *rgb), (rgb), KiDriverBGColourRGBNat8, rule,         \
    KI_CALL_BACK_FN_DRIVER_BG_COLOUR_RGB_NAT8, kv_id_from_null, 2, 258, all)                                            \
  X(COLOUR_RGB_FLOAT, colour_rgb_float, KtStatus, (const KtFloat *rgb), (rgb), KiDriverColourRGBFloat, rule, KI_CALL_BACK_FN_DRIVER_COLOUR_RGB_FLOAT, \
    colour_rgb_float_using_nat8, 3, 258, all)                                                                           \
  X(BG_COLOUR_RGB_FLOAT, bg_colour_rgb_float, KtStatus, (const KtFloat *rgb), (rgb), KiDriverBGColourRGBFloat, rule,     \
    KI_CALL_BACK_FN_DRIVER_BG_COLOUR_RGB_FLOAT, bgcol_rgb_float_using_nat8, 3, 258, all)                                \
  X(DISPLAY_BEGIN, display_begin, KtStatus, (), (), KiDriverDisplayBegin, rule, KI_CALL_BACK_FN_DRIVER_DISPLAY_BEGIN, kv_id_from_null, 1, 258, all) \
  X(DISPLAY_END, display_end, KtStatus, (), (), KiDriverDisplayEnd, rule, KI_CALL_BACK_FN_DRIVER_DISPLAY_END, kv_id_from_null, 1, 258, all) \
  X(GEOMETRY, geometry, KtStatus, (const void *geometry), (geometry), KiDriverGeometry, rule, KI_CALL_BACK_FN_DRIVER_GEOMETRY, kv_id_from_null, \
    4, 258, all)                                                                                                        \
  X(IMAGE_BEGIN, image_begin, KtStatus, (KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max),              \
    (x_min, x_max, y_min, y_max), KiDriverImageBegin, rule, KI_CALL_BACK_FN_DRIVER_IMAGE_BEGIN, kv_id_special, 1, 258, all) \
  X(IMAGE_END, image_end, KtStatus, (), (), KiDriverImageEnd, rule, KI_CALL_BACK_FN_DRIVER_IMAGE_END, kv_id_from_null, 2, 258, all) \
  X(INPUT_DATA, input_data, KtStatus, (KtImage * image), (image), KiDriverInputData, rule, KI_CALL_BACK_FN_DRIVER_INPUT_DATA, kv_id_from_null, 4, \
    258, all)                                                                                                           \
  X(INPUT_TEST, input_test, KtStatus, (KtImage * image), (image), KiDriverInputTest, own, KI_CALL_BACK_FN_DRIVER_INPUT_TEST, kv_id_from_null, 4, \
    258, input_test)                                                                                                    \
  X(LINE2, line2, KtStatus, (KV_ID_POINT a, KV_ID_POINT b), (a, b), KiDriverLine2, rule, KI_CALL_BACK_FN_DRIVER_LINE2, kv_id_special, 5, \
    256, all)                                                                                                           \
  X(LINE3, line3, KtStatus, (KV_ID_WORLD a, KV_ID_WORLD b), (a, b), KiDriverLine3, rule, KI_CALL_BACK_FN_DRIVER_LINE3, line3_using_line2, 6, \
    258, all)                                                                                                           \
  X(LINE4, line4, KtStatus, (KV_ID_SCREEN a, KV_ID_SCREEN b), (a, b), KiDriverLine4, rule, KI_CALL_BACK_FN_DRIVER_LINE4, line4_using_line2, \
    6, 258, all)                                                                                                        \
  X(POINT2, point2, KtStatus, (KV_ID_POINT p), (p), KiDriverPoint2, rule, KI_CALL_BACK_FN_DRIVER_POINT2, kv_id_special, 8, 258, all) \
  X(POINT3, point3, KtStatus, (KV_ID_WORLD p), (p), KiDriverPoint3, rule, KI_CALL_BACK_FN_DRIVER_POINT3, point3_using_point2, 9, 258, all) \
  X(POINT4, point4, KtStatus, (KV_ID_SCREEN p), (p), KiDriverPoint4, rule, KI_CALL_BACK_FN_DRIVER_POINT4, point4_using_point2, 9, 258, all) \
  X(PRIMITIVE_BEGIN, primitive_begin, KtStatus, (KtNat32 word), (word), KvIdNoCall, none, 0, primitive_begin_default, 7, \
    258, all)                                                                                                           \
  X(PRIMITIVE_END, primitive_end, KtStatus, (), (), KvIdNoCall, none, 0, primitive_end_default, 7, 258, all)            \
  X(SCAN_INDEX, scan_index, KtStatus, (KtNat32 row, const KtNat32 *indices), (row, indices), KiDriverScanIndex, rule,    \
    KI_CALL_BACK_FN_DRIVER_SCAN_INDEX, kv_id_from_null, 10, 258, all)                                                   \
  X(SCAN_RGB_FLOAT, scan_rgb_float, KtStatus, (KtNat32 row, const KtFloat *pixels), (row, pixels),                 \
    KiDriverScanRGBFloat, rule, KI_CALL_BACK_FN_DRIVER_SCAN_RGB_FLOAT, scan_rgb_float_using_nat8, 10, 258, float_row)   \
  X(SCAN_RGB_NAT8, scan_rgb_nat8, KtStatus, (KtNat32 row, const KtNat8 *pixels), (row, pixels),                    \
    KiDriverScanRGBNat8, rule, KI_CALL_BACK_FN_DRIVER_SCAN_RGB_NAT8, kv_id_from_null, 10, 258, all)                     \
  X(GET_COLOUR_CELL, get_colour_cell, KtNat32, (const KtNat8 *rgb), (rgb), KiDriverGetColourCell, rule, KI_CALL_BACK_FN_DRIVER_GET_COLOUR_CELL, \
    kv_id_from_null, 2, 258, success)                                                                                   \
  X(TEXT_INPUT, text_input, KtInt32, (char *buffer, KtNat32 size), (buffer, size), KiDriverTextInput, own, KI_CALL_BACK_FN_DRIVER_TEXT_INPUT, \
    kv_id_from_null, 12, kv_id_own, positive)                                                                           \
  X(TEXT_OUTPUT, text_output, KtStatus, (const char *text), (text), KiDriverTextOutput, own, KI_CALL_BACK_FN_DRIVER_TEXT_OUTPUT, kv_id_from_null, \
    12, kv_id_own, success)                                                                                             \
  X(IMAGE_TYPE, image_type, KtStatus, (KtNat32 type), (type), KiDriverImageType, rule, KI_CALL_BACK_FN_DRIVER_IMAGE_TYPE, kv_id_from_null, 12, 0, \
    all)                                                                                                                \
  X(EDGE_FLAG, edge_flag, KtStatus, (KtNat32 flag), (flag), KiDriverEdgeFlag, rule, KI_CALL_BACK_FN_DRIVER_EDGE_FLAG,   \
    edge_flag_using_colour_rgb_nat8, 12, 258, none)                                                                     \
  X(POLYGON3, polygon3, KtStatus, (KtNat32 a, KtNat32 b, const void *c), (a, b, c), KiDriverPolygon3, rule, KI_CALL_BACK_FN_DRIVER_POLYGON3, \
    kv_id_from_null, 12, 258, all)                                                                                      \
  X(IMAGE_PRIMITIVE, image_primitive, KtStatus, (KtNat32 type, KtNat32 count, const void *data),                   \
    (type, count, data), KiDriverImagePrimitive, rule, KI_CALL_BACK_FN_DRIVER_IMAGE_PRIMITIVE, kv_id_special, 5, 258, all) \
  X(REFRESH, refresh, KtStatus, (), (), KiDriverRefresh, rule, KI_CALL_BACK_FN_DRIVER_REFRESH, kv_id_from_null, 12, 258, all) \
  X(GET_POINTING_DEVICE, get_pointing_device, KtStatus, (KtNat32 * state, KtInt32 * x, KtInt32 * y),              \
    (state, x, y), KiDriverGetPointingDevice, rule, KI_CALL_BACK_FN_DRIVER_GET_POINTING_DEVICE, kv_id_from_null, 12, 258, success) \
  X(NEXT_POINTING_DEVICE, next_pointing_device, KtStatus,                                                          \
    (KtNat32 * state, KtInt32 * x, KtInt32 * y, KtNat32 * changed), (state, x, y, changed),                             \
    KiDriverNextPointingDevice, rule, KI_CALL_BACK_FN_DRIVER_NEXT_POINTING_DEVICE, kv_id_from_null, 12, 258, success)   \
  X(RESET, reset, KtStatus, (), (), KiDriverReset, rule, KI_CALL_BACK_FN_DRIVER_RESET, default_reset, 12, 258, all)     \
  X(RT_INITIALISE, rt_initialise, KtStatus, (), (), KiDriverRtInitialise, rule, KI_CALL_BACK_FN_DRIVER_RT_INITIALISE, kv_id_from_null, 12, 258, \
    refused)                                                                                                            \
  X(RT_TERMINATE, rt_terminate, KtStatus, (), (), KiDriverRtTerminate, rule, KI_CALL_BACK_FN_DRIVER_RT_TERMINATE, kv_id_from_null, 12, 258, refused) \
  X(SET_COLOUR_CELLS, set_colour_cells, KtStatus, (const void *colours, void *cells, KtNat32 count),               \
    (colours, cells, count), KiDriverSetColourCells, rule, KI_CALL_BACK_FN_DRIVER_SET_COLOUR_CELLS, kv_id_from_null, 12, 258, refused) \
  X(BIT_BLT, bit_blt, KtImage *, (KtImage * image), (image), KiDriverBitBlt, own, KI_CALL_BACK_FN_DRIVER_BIT_BLT, kv_id_from_null, 12, 0, \
    image)                                                                                                              \
  X(UPDATE, update, KtStatus, (KtImage * image), (image), KiDriverUpdate, own, KI_CALL_BACK_FN_DRIVER_UPDATE, kv_id_from_null, 12, 258, \
    refused)                                                                                                            \
  X(PRIM_GEOMETRY, prim_geometry, KtStatus, (const void *geometry), (geometry), KiDriverPrimGeometry, rule, KI_CALL_BACK_FN_DRIVER_PRIM_GEOMETRY, \
    kv_id_from_null, 12, 258, all)                                                                                      \
  X(EDGE_GEOMETRY, edge_geometry, KtStatus, (const void *geometry, KtNat32 word), (geometry, word),                \
    KiDriverEdgeGeometry, rule, KI_CALL_BACK_FN_DRIVER_EDGE_GEOMETRY, kv_id_from_null, 12, 258, all)                    \
  X(SCAN_RGBA_FLOAT, scan_rgba_float, KtStatus, (KtNat32 row, const KtFloat *pixels), (row, pixels),               \
    KiDriverScanRGBAFloat, rule, KI_CALL_BACK_FN_DRIVER_SCAN_RGBA_FLOAT, kv_id_special, 11, 258, float_row)             \
  X(LINE_THICKNESS, line_thickness, KtStatus, (KtFloat thickness), (thickness), KiDriverLineThickness, rule, KI_CALL_BACK_FN_DRIVER_LINE_THICKNESS, \
    kv_id_from_null, 12, 258, all)                                                                                      \
  X(LINE_PATTERN, line_pattern, KtStatus, (const KtFloat *dashes, KtInt32 pairs), (dashes, pairs),                 \
    KiDriverLinePattern, rule, KI_CALL_BACK_FN_DRIVER_LINE_PATTERN, kv_id_from_null, 12, 258, all)

// The operation fields after the saved primitive begin.
#define KV_ID_DRIVER_OPS_LAST(X)                                                                                   \
  X(CHANNEL_IMAGE_BEGIN, channel_image_begin, KtStatus,                                                            \
    (const KtDriverChannelDesc *desc, KtDriverChannelHandle **check), (desc, check), KiDriverImageBeginExt, own,        \
    KI_CALL_BACK_FN_DRIVER_CHANNEL_IMAGE_BEGIN, image_begin_ext, 13, 258, channels)                                     \
  X(CHANNEL_IMAGE_END, channel_image_end, KtStatus, (KtDriverChannelHandle * channel), (channel),                 \
    KiDriverImageEndExt, own, KI_CALL_BACK_FN_DRIVER_CHANNEL_IMAGE_END, image_end_ext, 13, 258, channels)               \
  X(CHANNEL_SCAN, channel_scan, KtStatus,                                                                          \
    (KtDriverChannelHandle * channel, KtInt32 x, KtInt32 y, KtNat32 width, KtNat32 rows, const void *pixels),           \
    (channel, x, y, width, rows, pixels), KiDriverImageExt, own, KI_CALL_BACK_FN_DRIVER_CHANNEL_SCAN, image_ext, 13, 258, channel_scan) \
  X(CHANNEL_SUPPORTED, channel_supported, KtNat32, (KtNat32 kind), (kind), KiDriverChannelSupported, own, KI_CALL_BACK_FN_DRIVER_CHANNEL_SUPPORTED, \
    channel_supported, 13, 0, channel)                                                                                  \
  X(SCAN_RGBA_NAT8, scan_rgba_nat8, KtStatus, (KtNat32 row, const KtNat8 *pixels), (row, pixels),                  \
    KiDriverScanRGBANat8, rule, KI_CALL_BACK_FN_DRIVER_SCAN_RGBA_NAT8, kv_id_special, 11, 258, all)

#define KV_ID_DRIVER_OPS(X) KV_ID_DRIVER_OPS_FIRST(X) KV_ID_DRIVER_OPS_LAST(X)

#define KV_ID_EXPAND(...) __VA_ARGS__
#define KV_ID_TAIL(...) __VA_OPT__(, ) __VA_ARGS__

#endif
