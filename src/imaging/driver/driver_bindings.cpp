/*
** The module's public functions as one table, in binding order: each row
** answers its call-back id and binds the function to bytecode.
**
** Bytecode is untrusted, and five bindings take what would let it reach
** host memory or run a host function with the wrong arguments. A guard
** reads the call's guest cells before the generated stub converts them:
**   - KiDriverCreate takes only the entry of a registered driver;
**   - KiDriverSetCallBack takes only a function some registered record
**     holds for the same operation (or its own slot), so no function of
**     another signature is installed;
**   - KiImageCodecSetCallBack takes only functions of registered codecs in
**     their own roles;
**   - KiDriverSetControl takes a pointer control (BUFFER, FILE, IMAGE,
**     WINDOW) only as an object handle: IMAGE an image of the module, the
**     others null, since bytecode holds no object of theirs;
**   - KiDriverTextInput writes into a buffer only as long as its size says
**     the guest maps;
**   - the image pixel accessors reach only pixels inside the image's size
**     and inside the block the module made for them (attached pixels are
**     not bytecode's to reach), and the layout setters (size, row offset,
**     depth, format) are refused while an image holds pixels, so that no
**     native reader is led past its block; the rectangle stays inside the
**     size. The pointer setters (pixels, samples, file) are refused.
** The first three are the only rows of the engine that take a function
** from bytecode: the kit binds a function-typed parameter only through a
** guard that vouches for it (KvVmStubFor::call_vouched). Anything else is
** the machine's refusal: a fault naming the binding, the run stopped, and
** the failure value.
**
** Who calls: the module's entry, through kv_id_functions.
*/
#include <iterator>

#include "imaging/driver/driver_private.h"
#include "ki/image.h"
#include "system/kit/cells.h"
#include "system/kit/function_table.h"

namespace {

// ---- guards ----

KvGuestAddress word(const _data &cell) noexcept { return cell.value.address; }

template <class P>
void *object(KvGuest &guest, const _data &cell) noexcept {
  return guest.object_of(word(cell), kv_bind_kind<P>());
}

bool create_allowed(KvGuest &guest, _data *cells) noexcept {
  if (!word(cells[0])) return true;  // no entry: no driver
  return kv_id_entry_registered(reinterpret_cast<KtDriverEntry>(object<KtDriverEntry>(guest, cells[0])));
}

bool set_call_back_allowed(KvGuest &guest, _data *cells) noexcept {
  if (!word(cells[2])) return true;
  return kv_id_function_fits(cells[1].value.n32, reinterpret_cast<KtFunc>(object<KtFunc>(guest, cells[2])));
}

bool codec_allowed(KvGuest &guest, _data *cells) noexcept {
  auto compress = reinterpret_cast<KtImageCompressFunc>(object<KtImageCompressFunc>(guest, cells[1]));
  auto decompress = reinterpret_cast<KtImageDecompressFunc>(object<KtImageDecompressFunc>(guest, cells[2]));
  if ((word(cells[1]) && !compress) || (word(cells[2]) && !decompress)) return false;
  return kv_id_codec_functions_known(compress, decompress);
}

// The line read lands in `size` bytes of the buffer: all of them the guest's.
bool text_input_allowed(KvGuest &guest, _data *cells) noexcept {
  return !word(cells[1]) || guest.map(word(cells[1]), cells[2].value.n32, KV_GUEST_READ_WRITE) != nullptr;
}

bool pointer_control(KtNat32 control) noexcept {
  return control == KI_CONTROL_DRIVER_BUFFER || control == KI_CONTROL_DRIVER_FILE ||
         control == KI_CONTROL_DRIVER_IMAGE || control == KI_CONTROL_DRIVER_WINDOW;
}

// The image behind a handle the guest holds, made as an image or handed
// out untyped by a control read; null when it is no image of the module.
KtImage *image_of(KvGuest &guest, const _data &cell) noexcept {
  void *p = object<KtImage *>(guest, cell);
  if (!p) p = guest.object_of(word(cell), KV_GUEST_KIND_GENERIC);
  return KvImageIsKnown(static_cast<const KtImage *>(p)) ? static_cast<KtImage *>(p) : nullptr;
}

// The guest's value cell of a control set; null when it maps nothing.
const _data *control_cell(KvGuest &guest, _data *cells) noexcept {
  return static_cast<const _data *>(guest.map(word(cells[2]), sizeof(_data), KV_GUEST_READ));
}

// A pointer control is set here, with the image behind its handle; every
// other control goes through the generated stub.
bool set_control_allowed(KvGuest &guest, _data *cells) noexcept {
  if (!pointer_control(cells[1].value.n32)) return true;
  const _data *cell = control_cell(guest, cells);
  if (!cell || !word(*cell)) return true;  // the stub's own faults, or a null pointer
  if (cells[1].value.n32 != KI_CONTROL_DRIVER_IMAGE) return false;
  return image_of(guest, *cell) != nullptr;
}

// ---- image accessors ----

// Bytes a checked access reaches at (x, y) from the start of the pixels;
// false when (x, y) lies outside the image's size.
bool pixel_span(const KtImage *im, KtInt32 x, KtInt32 y, KtNat32 bytes, bool floats, size_t *end) noexcept {
  if (x < 0 || y < 0 || KtNat32(x) >= im->Width || KtNat32(y) >= im->Height) return false;
  *end = floats ? (size_t(y) * im->Width + size_t(x)) * 3 * sizeof(KtFloat) + 3 * sizeof(KtFloat)
                : size_t(y) * im->RowOffset + size_t(x) * bytes + bytes;
  return true;
}

// Bytes: 1, 3, 4, 0 for the depth's own (as the plain accessors read it),
// or 12 for three floats. Decoding forms decode first, as the call would.
template <KtNat32 Bytes, bool Decoding>
bool pixel_allowed(KvGuest &guest, _data *cells) noexcept {
  KtImage *im = image_of(guest, cells[0]);
  if (!im) return false;
  if (Decoding && !im->Data) KiImageDataDecode(im);
  if (!im->Data || im->Data != im->OwnedData) return false;  // only the module's own block is bytecode's
  const KtNat32 bytes = Bytes ? Bytes : im->Depth == 8 ? 1 : im->Depth == 24 ? 3 : 4;
  size_t end = 0;
  return pixel_span(im, cells[1].value.i32, cells[2].value.i32, bytes, Bytes == 12, &end) &&
         end <= kv_id_image_block_size(im);
}

// A layout change leaves no native reader of the pixels past their block.
bool layout_allowed(KvGuest &guest, _data *cells) noexcept {
  const KtImage *im = image_of(guest, cells[0]);
  return im && !im->Data;
}

// A corner of the rectangle, or the whole rectangle, inside the size.
template <int Corner>
bool region_allowed(KvGuest &guest, _data *cells) noexcept {
  const KtImage *im = image_of(guest, cells[0]);
  if (!im) return false;
  if (!im->Data) return true;
  auto within = [](KtInt32 v, KtNat32 size) { return v >= 0 && KtNat32(v) < size; };
  if (Corner < 0)
    return within(cells[1].value.i32, im->Width) && within(cells[2].value.i32, im->Width) &&
           within(cells[3].value.i32, im->Height) && within(cells[4].value.i32, im->Height);
  return within(cells[1].value.i32, Corner < 2 ? im->Width : im->Height);
}

bool never(KvGuest &, _data *) noexcept { return false; }

template <auto F, KvVmName Name, unsigned Count, bool (*Allowed)(KvGuest &, _data *), bool NoResult = false>
struct Guarded {
  using Stub = KvVmStubFor<F, Name>;
  using R = typename Stub::R;
  static void call(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
    KvGuest *guest = kv_ss_vm_guest_current();
    if (guest && count >= Count && !Allowed(*guest, cells)) {
      if (NoResult) result->flag = KV_VM_RESULT_NONE;
      else kv_bind_failure_value<R>(result, KI_STATUS_ACCESS_DENIED);
      guest->fault(KV_GUEST_FAULT_REFUSED, Name.text);
      return;
    }
    // a row that takes a function: the guard has matched it to its slot
    if constexpr (Stub::kTakesFunction) {
      static_assert(!NoResult, "a guarded function row delivers its result");
      Stub::call_vouched(cells, count, result);
    } else if constexpr (NoResult) {
      Stub::call_without_result(cells, count, result);
    } else {
      Stub::call(cells, count, result);
    }
  }
};

// An image handle in a pointer control's cell: the call made with the
// image itself, since the generated conversion knows no image kind.
void set_control(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
  using Guard = Guarded<&KiDriverSetControl, "KiDriverSetControl", 3, set_control_allowed>;
  KvGuest *guest = kv_ss_vm_guest_current();
  const _data *cell = guest && count >= 3 && cells[1].value.n32 == KI_CONTROL_DRIVER_IMAGE
                          ? control_cell(*guest, cells) : nullptr;
  if (!cell || !word(*cell) || !set_control_allowed(*guest, cells)) return Guard::call(cells, count, result);
  KtDriver driver = word(cells[0]) ? static_cast<KtDriver>(object<KtDriver>(*guest, cells[0])) : nullptr;
  if (word(cells[0]) && !driver) return Guard::call(cells, count, result);  // the stub's fault
  KtData value = kv_cell(cell->type);
  value.value.ptr = image_of(*guest, *cell);
  result->flag = KV_VM_RESULT_VALUE;
  result->value.n32 = KiDriverSetControl(driver, KI_CONTROL_DRIVER_IMAGE, &value);
}


const KvFunctionRow kFunctions[] = {
    KV_FUNCTION(KI_CALL_BACK_FN_IMAGE_CODEC_GET_CALL_BACK, KiImageCodecGetCallBack),
    KV_FUNCTION_GUARDED(KI_CALL_BACK_FN_IMAGE_CODEC_SET_CALL_BACK, KiImageCodecSetCallBack, Guarded, 3, codec_allowed),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_INDEX_FROM_RGB_NAT8, KiDriverIndexFromRGBNat8),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_LINE_CLIP, KiDriverLineClip),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_INIT_LINE_CLIP, KiDriverInitLineClip),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_UPDATE_IMAGE_UTILS, KiDriverUpdateImageUtils),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_TERMINATE_IMAGE_UTILS, KiDriverTerminateImageUtils),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_SET_IMAGE_SIZE, KiDriverSetImageSize),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_INITIALISE_IMAGE_UTILS, KiDriverInitialiseImageUtils),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_SCAN_RGBA_NAT8, KiDriverScanRGBANat8),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_CHANNEL_SUPPORTED, KiDriverChannelSupported),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_CHANNEL_IMAGE_END, KiDriverImageEndExt),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_CHANNEL_SCAN, KiDriverImageExt),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_CHANNEL_IMAGE_BEGIN, KiDriverImageBeginExt),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_PACKED_LINE_PATTERN, KiDriverPackedLinePattern),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_LINE_PATTERN, KiDriverLinePattern),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_LINE_THICKNESS, KiDriverLineThickness),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_SCAN_RGBA_FLOAT, KiDriverScanRGBAFloat),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_UPDATE, KiDriverUpdate),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_EDGE_GEOMETRY, KiDriverEdgeGeometry),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_PRIM_GEOMETRY, KiDriverPrimGeometry),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_GEOMETRY, KiDriverGeometry),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_BIT_BLT, KiDriverBitBlt),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_SET_COLOUR_CELLS, KiDriverSetColourCells),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_RT_TERMINATE, KiDriverRtTerminate),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_RT_INITIALISE, KiDriverRtInitialise),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_RESET, KiDriverReset),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_NEXT_POINTING_DEVICE, KiDriverNextPointingDevice),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_GET_POINTING_DEVICE, KiDriverGetPointingDevice),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_RESIZE_NOTIFY, KiDriverResizeNotify),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_REFRESH, KiDriverRefresh),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_IMAGE_PRIMITIVE, KiDriverImagePrimitive),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_POLYGON3, KiDriverPolygon3),
    KV_FUNCTION(0, KiDriverGetControl),
    KvFunctionRow{0, "KiDriverSetControl", reinterpret_cast<void *>(&KiDriverSetControl), &set_control},
    KV_FUNCTION_GUARDED(KI_CALL_BACK_FN_DRIVER_TEXT_INPUT, KiDriverTextInput, Guarded, 3, text_input_allowed),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_TEXT_OUTPUT, KiDriverTextOutput),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_SCAN_RGB_FLOAT, KiDriverScanRGBFloat),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_SCAN_RGB_NAT8, KiDriverScanRGBNat8),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_SCAN_INDEX, KiDriverScanIndex),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_POINT4, KiDriverPoint4),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_POINT3, KiDriverPoint3),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_POINT2, KiDriverPoint2),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_LINE4, KiDriverLine4),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_LINE3, KiDriverLine3),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_LINE2, KiDriverLine2),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_INPUT_TEST, KiDriverInputTest),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_INPUT_DATA, KiDriverInputData),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_IMAGE_TYPE, KiDriverImageType),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_IMAGE_END, KiDriverImageEnd),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_IMAGE_BEGIN, KiDriverImageBegin),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_EDGE_FLAG, KiDriverEdgeFlag),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_DISPLAY_END, KiDriverDisplayEnd),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_DISPLAY_BEGIN, KiDriverDisplayBegin),
    KV_FUNCTION_GUARDED(0, KiImageSetArchiveFmtDepth, Guarded, 1, layout_allowed),
    KV_FUNCTION_GUARDED(KI_CALL_BACK_FN_IMAGE_SET_DEPTH, KiImageSetDepth, Guarded, 1, layout_allowed),
    KV_FUNCTION(KI_CALL_BACK_FN_IMAGE_DUP, KiImageDup),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_COPY_IMAGE, KiDriverCopyImage),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_GET_COLOUR_CELL, KiDriverGetColourCell),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_BG_COLOUR_RGB_FLOAT, KiDriverBGColourRGBFloat),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_COLOUR_RGB_FLOAT, KiDriverColourRGBFloat),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_BG_COLOUR_INDEX, KiDriverBGColourIndex),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_COLOUR_INDEX, KiDriverColourIndex),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_BG_COLOUR_RGB_NAT8, KiDriverBGColourRGBNat8),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_COLOUR_RGB_NAT8, KiDriverColourRGBNat8),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_CLEAR, KiDriverClear),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_CHECK_INTERRUPT, KiDriverCheckInterrupt),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_GET_CALL_BACK, KiDriverGetCallBack),
    KV_FUNCTION_GUARDED(KI_CALL_BACK_FN_DRIVER_SET_CALL_BACK, KiDriverSetCallBack, Guarded, 3, set_call_back_allowed),
    KV_FUNCTION(KI_CALL_BACK_FN_IMAGE_DATA_DECODE, KiImageDataDecode),
    KV_FUNCTION(KI_CALL_BACK_FN_IMAGE_DATA_END, KiImageDataEnd),
    KV_FUNCTION(KI_CALL_BACK_FN_IMAGE_DATA_BEGIN, KiImageDataBegin),
    KV_FUNCTION(KI_CALL_BACK_FN_IMAGE_SET_ATTRIBUTE, KiImageSetAttribute),
    KV_FUNCTION(KI_CALL_BACK_FN_IMAGE_GET_ATTRIBUTE, KiImageGetAttribute),
    KV_FUNCTION(KI_CALL_BACK_FN_IMAGE_DEALLOCATE_DATA, KiImageDeallocateData),
    KV_FUNCTION(KI_CALL_BACK_FN_IMAGE_ALLOCATE_DATA, KiImageAllocateData),
    KV_FUNCTION(KI_CALL_BACK_FN_IMAGE_DESTROY, KiImageDestroy),
    KV_FUNCTION(KI_CALL_BACK_FN_HDRI_IMAGE_CREATE, KiHDRIImageCreate),
    KV_FUNCTION(KI_CALL_BACK_FN_KIRT_IMAGE_CREATE, KiKirtImageCreate),
    KV_FUNCTION(KI_CALL_BACK_FN_DISPLAY_IMAGE_CREATE, KiDisplayImageCreate),
    KV_FUNCTION(KI_CALL_BACK_FN_IMAGE_CREATE, KiImageCreate),
    KV_FUNCTION(KI_CALL_BACK_FN_IMAGE_READ, KiImageRead),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_ENABLE, KiDriverEnable),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_GET, KiDriverGet),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_SET, KiDriverSet),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_GET_ENABLED, KiDriverGetEnabled),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_FIND_FROM_NAME, KiDriverFindFromName),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_GET_LIST, KiDriverGetList),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_DESTROY, KiDriverDestroy),
    KV_FUNCTION_GUARDED(KI_CALL_BACK_FN_DRIVER_CREATE, KiDriverCreate, Guarded, 1, create_allowed),
    KV_FUNCTION(0, KiEntryDriver),
    KV_FUNCTION(0, KiImageGetGamma),
    KV_FUNCTION_NO_RESULT(0, KiImageSetGamma),
    KV_FUNCTION_GUARDED(0, KiImageSetClipPixelFast, Guarded, 3, (pixel_allowed<0, false>), true),
    KV_FUNCTION_GUARDED(0, KiImageSetClipPixel, Guarded, 3, (pixel_allowed<0, true>), true),
    KV_FUNCTION_GUARDED(0, KiImageSetPixelRGBFloatFast, Guarded, 3, (pixel_allowed<12, false>), true),
    KV_FUNCTION_GUARDED(0, KiImageSetPixelRGBFloat, Guarded, 3, (pixel_allowed<12, true>), true),
    KV_FUNCTION_GUARDED(0, KiImageGetPixelRGBFloatFast, Guarded, 3, (pixel_allowed<12, false>), true),
    KV_FUNCTION_GUARDED(0, KiImageGetPixelRGBFloat, Guarded, 3, (pixel_allowed<12, true>), true),
    KV_FUNCTION_GUARDED(0, KiImageSetPixelFast, Guarded, 3, (pixel_allowed<0, false>), true),
    KV_FUNCTION_GUARDED(0, KiImageSetPixel, Guarded, 3, (pixel_allowed<0, true>), true),
    KV_FUNCTION_GUARDED(0, KiImageGetPixelFast, Guarded, 3, (pixel_allowed<0, false>)),
    KV_FUNCTION_GUARDED(0, KiImageGetPixel, Guarded, 3, (pixel_allowed<0, true>)),
    KV_FUNCTION_GUARDED(0, KiImageGetPixel32Fast, Guarded, 3, (pixel_allowed<4, false>)),
    KV_FUNCTION_GUARDED(0, KiImageGetPixel32, Guarded, 3, (pixel_allowed<4, true>)),
    KV_FUNCTION_GUARDED(0, KiImageGetPixel24Fast, Guarded, 3, (pixel_allowed<3, false>)),
    KV_FUNCTION_GUARDED(0, KiImageGetPixel24, Guarded, 3, (pixel_allowed<3, true>)),
    KV_FUNCTION_GUARDED(0, KiImageGetPixel8Fast, Guarded, 3, (pixel_allowed<1, false>)),
    KV_FUNCTION_GUARDED(0, KiImageGetPixel8, Guarded, 3, (pixel_allowed<1, true>)),
    KV_FUNCTION_GUARDED(0, KiImageSetSamples, Guarded, 1, never, true),
    KV_FUNCTION_NO_RESULT(0, KiImageGetSamples),
    KV_FUNCTION_GUARDED(0, KiImageSetRegion, Guarded, 5, region_allowed<-1>, true),
    KV_FUNCTION_NO_RESULT(0, KiImageGetRegion),
    KV_FUNCTION_NO_RESULT(0, KiImageSetXYOffset),
    KV_FUNCTION_NO_RESULT(0, KiImageGetXYOffset),
    KV_FUNCTION(0, KiImageGetSampling),
    KV_FUNCTION_NO_RESULT(0, KiImageSetSampling),
    KV_FUNCTION(0, KiImageGetFormat),
    KV_FUNCTION_GUARDED(0, KiImageSetFormat, Guarded, 1, layout_allowed, true),
    KV_FUNCTION(0, KiImageGetYOffset),
    KV_FUNCTION_NO_RESULT(0, KiImageSetYOffset),
    KV_FUNCTION(0, KiImageGetXOffset),
    KV_FUNCTION_NO_RESULT(0, KiImageSetXOffset),
    KV_FUNCTION(0, KiImageGetRowOffset),
    KV_FUNCTION_GUARDED(0, KiImageSetRowOffset, Guarded, 1, layout_allowed, true),
    KV_FUNCTION(0, KiImageGetYMax),
    KV_FUNCTION_GUARDED(0, KiImageSetYMax, Guarded, 2, region_allowed<3>, true),
    KV_FUNCTION(0, KiImageGetYMin),
    KV_FUNCTION_GUARDED(0, KiImageSetYMin, Guarded, 2, region_allowed<2>, true),
    KV_FUNCTION(0, KiImageGetXMax),
    KV_FUNCTION_GUARDED(0, KiImageSetXMax, Guarded, 2, region_allowed<1>, true),
    KV_FUNCTION(0, KiImageGetXMin),
    KV_FUNCTION_GUARDED(0, KiImageSetXMin, Guarded, 2, region_allowed<0>, true),
    KV_FUNCTION(0, KiImageGetDepth),
    KV_FUNCTION(0, KiImageGetData),
    KV_FUNCTION_GUARDED(0, KiImageSetData, Guarded, 1, never, true),
    KV_FUNCTION(0, KiImageGetDataFast),
    KV_FUNCTION_GUARDED(0, KiImageSetDataFast, Guarded, 1, never, true),
    KV_FUNCTION(0, KiImageGetHeight),
    KV_FUNCTION_GUARDED(0, KiImageSetHeight, Guarded, 1, layout_allowed, true),
    KV_FUNCTION(0, KiImageGetWidth),
    KV_FUNCTION_GUARDED(0, KiImageSetWidth, Guarded, 1, layout_allowed, true),
    KV_FUNCTION(0, KiImageGetFileName),
    KV_FUNCTION_NO_RESULT(0, KiImageSetFileName),
    KV_FUNCTION(0, KiImageGetFilePtr),
    KV_FUNCTION_GUARDED(0, KiImageSetFilePtr, Guarded, 1, never, true),
};

}  // namespace

const KvFunctionRow *kv_id_functions(size_t *count) noexcept {
  *count = std::size(kFunctions);
  return kFunctions;
}
