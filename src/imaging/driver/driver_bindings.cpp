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

// ---- function ids of the operation calls, from the operation list ----

struct OpCall {
  const char *name;
  KtNat32 id;
};
#define KV_ID_OP_CALL_rule(fid, call) OpCall{#call, fid},
#define KV_ID_OP_CALL_own(fid, call) OpCall{#call, fid},
#define KV_ID_OP_CALL_none(fid, call)
#define KV_ID_OP_CALL(suffix, field, result, params, args, call, wrap, fid, ...) KV_ID_OP_CALL_##wrap(fid, call)
constexpr OpCall kOpCalls[] = {KV_ID_DRIVER_OPS(KV_ID_OP_CALL)};
#undef KV_ID_OP_CALL
#undef KV_ID_OP_CALL_rule
#undef KV_ID_OP_CALL_own
#undef KV_ID_OP_CALL_none

consteval KtNat32 op_call_id(const char *name) {
  for (const OpCall &c : kOpCalls)
    if (kv_bind_name_equal(c.name, name)) return c.id;
  throw "not an operation call";  // fails the build
}

// An operation call under the function id the operation list gives it.
#define KV_ID_OP_FUNCTION(f) KV_FUNCTION(op_call_id(#f), f)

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

// A row bound through its guard: call-backs still answer the function itself.
#define KV_ID_GUARDED(id, f, count, allowed) \
  KvFunctionRow{id, #f, reinterpret_cast<void *>(&f), &Guarded<&f, #f, count, allowed>::call}
// The same for a binding that delivers no value.
#define KV_ID_GUARDED_NO_RESULT(f, count, allowed) \
  KvFunctionRow{0, #f, reinterpret_cast<void *>(&f), &Guarded<&f, #f, count, allowed, true>::call}

const KvFunctionRow kFunctions[] = {
    KV_FUNCTION(KI_CALL_BACK_FN_IMAGE_CODEC_GET_CALL_BACK, KiImageCodecGetCallBack),
    KV_ID_GUARDED(KI_CALL_BACK_FN_IMAGE_CODEC_SET_CALL_BACK, KiImageCodecSetCallBack, 3, codec_allowed),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_INDEX_FROM_RGB_NAT8, KiDriverIndexFromRGBNat8),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_LINE_CLIP, KiDriverLineClip),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_INIT_LINE_CLIP, KiDriverInitLineClip),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_UPDATE_IMAGE_UTILS, KiDriverUpdateImageUtils),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_TERMINATE_IMAGE_UTILS, KiDriverTerminateImageUtils),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_SET_IMAGE_SIZE, KiDriverSetImageSize),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_INITIALISE_IMAGE_UTILS, KiDriverInitialiseImageUtils),
    KV_ID_OP_FUNCTION(KiDriverScanRGBANat8),
    KV_ID_OP_FUNCTION(KiDriverChannelSupported),
    KV_ID_OP_FUNCTION(KiDriverImageEndExt),
    KV_ID_OP_FUNCTION(KiDriverImageExt),
    KV_ID_OP_FUNCTION(KiDriverImageBeginExt),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_PACKED_LINE_PATTERN, KiDriverPackedLinePattern),
    KV_ID_OP_FUNCTION(KiDriverLinePattern),
    KV_ID_OP_FUNCTION(KiDriverLineThickness),
    KV_ID_OP_FUNCTION(KiDriverScanRGBAFloat),
    KV_ID_OP_FUNCTION(KiDriverUpdate),
    KV_ID_OP_FUNCTION(KiDriverEdgeGeometry),
    KV_ID_OP_FUNCTION(KiDriverPrimGeometry),
    KV_ID_OP_FUNCTION(KiDriverGeometry),
    KV_ID_OP_FUNCTION(KiDriverBitBlt),
    KV_ID_OP_FUNCTION(KiDriverSetColourCells),
    KV_ID_OP_FUNCTION(KiDriverRtTerminate),
    KV_ID_OP_FUNCTION(KiDriverRtInitialise),
    KV_ID_OP_FUNCTION(KiDriverReset),
    KV_ID_OP_FUNCTION(KiDriverNextPointingDevice),
    KV_ID_OP_FUNCTION(KiDriverGetPointingDevice),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_RESIZE_NOTIFY, KiDriverResizeNotify),
    KV_ID_OP_FUNCTION(KiDriverRefresh),
    KV_ID_OP_FUNCTION(KiDriverImagePrimitive),
    KV_ID_OP_FUNCTION(KiDriverPolygon3),
    KV_FUNCTION(0, KiDriverGetControl),
    KvFunctionRow{0, "KiDriverSetControl", reinterpret_cast<void *>(&KiDriverSetControl), &set_control},
    KV_ID_GUARDED(op_call_id("KiDriverTextInput"), KiDriverTextInput, 3, text_input_allowed),
    KV_ID_OP_FUNCTION(KiDriverTextOutput),
    KV_ID_OP_FUNCTION(KiDriverScanRGBFloat),
    KV_ID_OP_FUNCTION(KiDriverScanRGBNat8),
    KV_ID_OP_FUNCTION(KiDriverScanIndex),
    KV_ID_OP_FUNCTION(KiDriverPoint4),
    KV_ID_OP_FUNCTION(KiDriverPoint3),
    KV_ID_OP_FUNCTION(KiDriverPoint2),
    KV_ID_OP_FUNCTION(KiDriverLine4),
    KV_ID_OP_FUNCTION(KiDriverLine3),
    KV_ID_OP_FUNCTION(KiDriverLine2),
    KV_ID_OP_FUNCTION(KiDriverInputTest),
    KV_ID_OP_FUNCTION(KiDriverInputData),
    KV_ID_OP_FUNCTION(KiDriverImageType),
    KV_ID_OP_FUNCTION(KiDriverImageEnd),
    KV_ID_OP_FUNCTION(KiDriverImageBegin),
    KV_ID_OP_FUNCTION(KiDriverEdgeFlag),
    KV_ID_OP_FUNCTION(KiDriverDisplayEnd),
    KV_ID_OP_FUNCTION(KiDriverDisplayBegin),
    KV_ID_GUARDED(0, KiImageSetArchiveFmtDepth, 1, layout_allowed),
    KV_ID_GUARDED(KI_CALL_BACK_FN_IMAGE_SET_DEPTH, KiImageSetDepth, 1, layout_allowed),
    KV_FUNCTION(KI_CALL_BACK_FN_IMAGE_DUP, KiImageDup),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_COPY_IMAGE, KiDriverCopyImage),
    KV_ID_OP_FUNCTION(KiDriverGetColourCell),
    KV_ID_OP_FUNCTION(KiDriverBGColourRGBFloat),
    KV_ID_OP_FUNCTION(KiDriverColourRGBFloat),
    KV_ID_OP_FUNCTION(KiDriverBGColourIndex),
    KV_ID_OP_FUNCTION(KiDriverColourIndex),
    KV_ID_OP_FUNCTION(KiDriverBGColourRGBNat8),
    KV_ID_OP_FUNCTION(KiDriverColourRGBNat8),
    KV_ID_OP_FUNCTION(KiDriverClear),
    KV_ID_OP_FUNCTION(KiDriverCheckInterrupt),
    KV_FUNCTION(KI_CALL_BACK_FN_DRIVER_GET_CALL_BACK, KiDriverGetCallBack),
    KV_ID_GUARDED(KI_CALL_BACK_FN_DRIVER_SET_CALL_BACK, KiDriverSetCallBack, 3, set_call_back_allowed),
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
    KV_ID_GUARDED(KI_CALL_BACK_FN_DRIVER_CREATE, KiDriverCreate, 1, create_allowed),
    KV_FUNCTION(0, KiEntryDriver),
    KV_FUNCTION(0, KiImageGetGamma),
    KV_FUNCTION_NO_RESULT(0, KiImageSetGamma),
    KV_ID_GUARDED_NO_RESULT(KiImageSetClipPixelFast, 3, (pixel_allowed<0, false>)),
    KV_ID_GUARDED_NO_RESULT(KiImageSetClipPixel, 3, (pixel_allowed<0, true>)),
    KV_ID_GUARDED_NO_RESULT(KiImageSetPixelRGBFloatFast, 3, (pixel_allowed<12, false>)),
    KV_ID_GUARDED_NO_RESULT(KiImageSetPixelRGBFloat, 3, (pixel_allowed<12, true>)),
    KV_ID_GUARDED_NO_RESULT(KiImageGetPixelRGBFloatFast, 3, (pixel_allowed<12, false>)),
    KV_ID_GUARDED_NO_RESULT(KiImageGetPixelRGBFloat, 3, (pixel_allowed<12, true>)),
    KV_ID_GUARDED_NO_RESULT(KiImageSetPixelFast, 3, (pixel_allowed<0, false>)),
    KV_ID_GUARDED_NO_RESULT(KiImageSetPixel, 3, (pixel_allowed<0, true>)),
    KV_ID_GUARDED(0, KiImageGetPixelFast, 3, (pixel_allowed<0, false>)),
    KV_ID_GUARDED(0, KiImageGetPixel, 3, (pixel_allowed<0, true>)),
    KV_ID_GUARDED(0, KiImageGetPixel32Fast, 3, (pixel_allowed<4, false>)),
    KV_ID_GUARDED(0, KiImageGetPixel32, 3, (pixel_allowed<4, true>)),
    KV_ID_GUARDED(0, KiImageGetPixel24Fast, 3, (pixel_allowed<3, false>)),
    KV_ID_GUARDED(0, KiImageGetPixel24, 3, (pixel_allowed<3, true>)),
    KV_ID_GUARDED(0, KiImageGetPixel8Fast, 3, (pixel_allowed<1, false>)),
    KV_ID_GUARDED(0, KiImageGetPixel8, 3, (pixel_allowed<1, true>)),
    KV_ID_GUARDED_NO_RESULT(KiImageSetSamples, 1, never),
    KV_FUNCTION_NO_RESULT(0, KiImageGetSamples),
    KV_ID_GUARDED_NO_RESULT(KiImageSetRegion, 5, region_allowed<-1>),
    KV_FUNCTION_NO_RESULT(0, KiImageGetRegion),
    KV_FUNCTION_NO_RESULT(0, KiImageSetXYOffset),
    KV_FUNCTION_NO_RESULT(0, KiImageGetXYOffset),
    KV_FUNCTION(0, KiImageGetSampling),
    KV_FUNCTION_NO_RESULT(0, KiImageSetSampling),
    KV_FUNCTION(0, KiImageGetFormat),
    KV_ID_GUARDED_NO_RESULT(KiImageSetFormat, 1, layout_allowed),
    KV_FUNCTION(0, KiImageGetYOffset),
    KV_FUNCTION_NO_RESULT(0, KiImageSetYOffset),
    KV_FUNCTION(0, KiImageGetXOffset),
    KV_FUNCTION_NO_RESULT(0, KiImageSetXOffset),
    KV_FUNCTION(0, KiImageGetRowOffset),
    KV_ID_GUARDED_NO_RESULT(KiImageSetRowOffset, 1, layout_allowed),
    KV_FUNCTION(0, KiImageGetYMax),
    KV_ID_GUARDED_NO_RESULT(KiImageSetYMax, 2, region_allowed<3>),
    KV_FUNCTION(0, KiImageGetYMin),
    KV_ID_GUARDED_NO_RESULT(KiImageSetYMin, 2, region_allowed<2>),
    KV_FUNCTION(0, KiImageGetXMax),
    KV_ID_GUARDED_NO_RESULT(KiImageSetXMax, 2, region_allowed<1>),
    KV_FUNCTION(0, KiImageGetXMin),
    KV_ID_GUARDED_NO_RESULT(KiImageSetXMin, 2, region_allowed<0>),
    KV_FUNCTION(0, KiImageGetDepth),
    KV_FUNCTION(0, KiImageGetData),
    KV_ID_GUARDED_NO_RESULT(KiImageSetData, 1, never),
    KV_FUNCTION(0, KiImageGetDataFast),
    KV_ID_GUARDED_NO_RESULT(KiImageSetDataFast, 1, never),
    KV_FUNCTION(0, KiImageGetHeight),
    KV_ID_GUARDED_NO_RESULT(KiImageSetHeight, 1, layout_allowed),
    KV_FUNCTION(0, KiImageGetWidth),
    KV_ID_GUARDED_NO_RESULT(KiImageSetWidth, 1, layout_allowed),
    KV_FUNCTION(0, KiImageGetFileName),
    KV_FUNCTION_NO_RESULT(0, KiImageSetFileName),
    KV_FUNCTION(0, KiImageGetFilePtr),
    KV_ID_GUARDED_NO_RESULT(KiImageSetFilePtr, 1, never),
};

}  // namespace

const KvFunctionRow *kv_id_functions(size_t *count) noexcept {
  *count = std::size(kFunctions);
  return kFunctions;
}
