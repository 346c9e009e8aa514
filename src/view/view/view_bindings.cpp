/*
** The views module's functions as one table: each row answers its
** call-back id and, where it is bound, registers the function with the
** bytecode machine under its own name through the adapter generated from
** its C++ signature. Views travel as handles the machine checks; points,
** matrices and rectangles as guest regions of their full extent.
**
** Bytecode is untrusted, so four rows are not the plain adapter:
**   - the parameter getters answer pointers into live records: bytecode
**     gets a read-write region of exactly the item's size (callers may
**     write an evaluated value), never an address, and the kind that
**     names the view's whole record, which holds host pointers, is refused;
**   - the general clipping planes travel untyped, so their extent cannot
**     be checked: bound, but refused;
**   - the module entry would let a program start and stop the module:
**     bound, but refused;
**   - popping a view destroys the view it replaces: its handles go with it.
** Registration runs from the module's update once the call-backs are
** refreshed, until one pass succeeds.
*/
#include <cstring>

#include "ki/view.h"
#include "ki/view_ids.h"
#include "system/kit/function_table.h"
#include "view/view/project/view_geometry.h"
#include "view/view/view_private.h"

namespace {

KvGuestAddress word(const _data &cell) noexcept { return cell.value.address; }

// Fills the result with a status, or with the failure value and a fault.
void answer(_KtVMReturnValue *result, KtStatus status) noexcept {
  result->flag = KV_VM_RESULT_VALUE;
  result->value.n32 = status;
}
void give_up(KvGuest *guest, const char *name, KvGuestFault why, _KtVMReturnValue *result) noexcept {
  kv_vm_failure_value<KtStatus>(result, why == KV_GUEST_FAULT_REFUSED ? KI_STATUS_ACCESS_DENIED : KI_STATUS_BAD_ARGUMENT);
  if (guest) guest->fault(why, name);
}

// KiViewGetParameter (view, kind, cell) and KiViewParamGet (kind, cell):
// the cell comes back holding the item as a guest region of its size.
template <bool Current>
void parameter(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
  const char *name = Current ? "KiViewParamGet" : "KiViewGetParameter";
  constexpr unsigned kCells = Current ? 2 : 3;
  KvGuest *guest = kv_ss_vm_guest_current();
  if (!guest) return kv_vm_failure_value<KtStatus>(result, KI_STATUS_BAD_ARGUMENT);
  if (count < kCells || !kv_vm_code_is_word(cells[kCells - 2].type) ||
      !kv_vm_code_is_address(cells[kCells - 1].type) || (!Current && !kv_vm_code_is_address(cells[0].type)))
    return give_up(guest, name, KV_GUEST_FAULT_ARGUMENTS, result);
  KtView view = nullptr;
  if (!Current && word(cells[0])) {
    view = static_cast<KtView>(guest->object_of(word(cells[0]), kv_vm_kind<KtView>()));
    if (!view) return give_up(guest, name, KV_GUEST_FAULT_HANDLE, result);
  }
  const KtNat32 kind = cells[kCells - 2].value.n32;
  auto *out = static_cast<_data *>(guest->map(word(cells[kCells - 1]), sizeof(_data), KV_GUEST_READ_WRITE));
  if (!out) return give_up(guest, name, KV_GUEST_FAULT_ACCESS, result);
  KtData host;
  std::memset(&host, 0, sizeof host);
  const KtStatus status = Current ? KiViewParamGet(kind, &host) : KiViewGetParameter(view, kind, &host);
  *out = kv_guest_cell(KI_TYPE_NULL);
  if (status == KI_STATUS_OK) {
    const size_t bytes = kv_vc_param_bytes(kind);
    if (!bytes) return give_up(guest, name, KV_GUEST_FAULT_REFUSED, result);
    const KvGuestAddress at = guest->export_region(host.value.ptr, bytes, KV_GUEST_READ_WRITE);
    if (!at) return give_up(guest, name, KV_GUEST_FAULT_EXPORT, result);
    out->type = host.type;
    out->value.address = at;
  }
  answer(result, status);
}

// The replaced view is destroyed unless it is the default view.
namespace shell {
KtStatus KiViewPop() noexcept {
  _view_context *c = kv_vc_context();
  _view_config *gone = c && c->stack && c->current != &c->default_view ? c->current : nullptr;
  const KtStatus status = ::KiViewPop();
  if (gone)
    if (KvGuest *guest = kv_ss_vm_guest_current()) guest->release(gone);
  return status;
}
}  // namespace shell

#define KV_VC_BOUND(id, f) KV_FUNCTION(id, f)
#define KV_VC_STUB(id, f, stub) KvFunctionRow{id, #f, reinterpret_cast<void *>(&f), stub}

// Bound rows first, in call-back order, then the rows bytecode does not see.
const KvFunctionRow kFunctions[] = {
    KV_FUNCTION_REFUSED(0, KiEntryView),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_EVALUATE, KiViewEvaluate),
    KV_VC_STUB(KI_CALL_BACK_VIEW_PARAM_GET, KiViewParamGet, &parameter<true>),
    KV_VC_STUB(KI_CALL_BACK_VIEW_GET_PARAMETER, KiViewGetParameter, &parameter<false>),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_GET_TYPE, KiViewGetType),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_POLYGON_CLIP, KiPolygonClip),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_PRIMITIVE_PROJECT_AND_CLIP, KiPrimitiveProjectAndClip),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_PRIMITIVE_PROJECT, KiPrimitiveProject),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_PATH_POINT4, KiPathPoint4),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_PATH_POINT3, KiPathPoint3),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_PATH_END, KiPathEnd),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_PATH_BEGIN, KiPathBegin),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_CLASSIFY_SCREEN_POINTS, KiViewClassifyScreenPoints),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_PROJECT_BOUNDS_TO_IMAGE, KiViewProjectBoundsToImage),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_PROJECT_IMAGE_TO_WORLD, KiViewProjectImageToWorld),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_PROJECT_SCREEN_TO_WORLD, KiViewProjectScreenToWorld),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_PROJECT_SCREEN_TO_IMAGE, KiViewProjectScreenToImage),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_PROJECT_WORLD_TO_IMAGE, KiViewProjectWorldToImage),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_PROJECT_WORLD_TO_SCREEN, KiViewProjectWorldToScreen),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_VIEW_GET_GENERAL_CLIPPING, KiViewGetGeneralClipping),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_VIEW_SET_GENERAL_CLIPPING, KiViewSetGeneralClipping),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_AUTO_CLIPPING, KiViewAutoClipping),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_GET_BOUNDS_CLIPPING, KiViewGetBoundsClipping),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_GET_CLIPPING, KiViewGetClipping),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_SET_CLIPPING, KiViewSetClipping),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_GET_VIEWPORT, KiViewGetViewport),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_SET_VIEWPORT, KiViewSetViewport),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_SCALE_IMAGE, KiViewScaleImage),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_GET_SUB_IMAGE, KiViewGetSubImage),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_SET_SUB_IMAGE, KiViewSetSubImage),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_GET_RESOLUTION, KiViewGetResolution),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_SET_RESOLUTION, KiViewSetResolution),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_GET_SHUTTER_INTERVAL, KiViewGetShutterInterval),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_SET_SHUTTER_INTERVAL, KiViewSetShutterInterval),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_SET_PROJECTION, KiViewSetProjection),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_FIT, KiViewFit),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_SET_VIEW_UP, KiViewSetViewUp),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_UP_TRACK, KiViewUpTrack),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_WALK, KiViewWalk),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_MOVE, KiViewMove),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_ZOOM, KiViewZoom),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_ROLL, KiViewRoll),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_PAN, KiViewPan),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_TRACK, KiViewTrack),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_ORBIT, KiViewOrbit),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_GET_GENERAL, KiViewGetGeneral),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_SET_GENERAL, KiViewSetGeneral),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_GET_OPENGL_VIEWING_VOLUME, KiViewGetOpenGLViewingVolume),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_SET_OPENGL_VIEWING_VOLUME, KiViewSetOpenGLViewingVolume),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_GET_OPENGL_MATRICES, KiViewGetOpenGLMatrices),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_SET_OPENGL_MATRICES, KiViewSetOpenGLMatrices),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_GET_PINHOLE, KiViewGetPinhole),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_SET_PINHOLE, KiViewSetPinhole),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_GET_MATRICES, KiViewGetMatrices),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_SET_MATRICES, KiViewSetMatrices),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_SIZE, KiViewSize),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_COMPARE, KiViewCompare),
    KV_FUNCTION_THROUGH(KI_CALL_BACK_VIEW_POP, KiViewPop, shell::KiViewPop, kCall),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_PUSH, KiViewPush),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_GET, KiViewGet),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_SET, KiViewSet),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_DESTROY, KiViewDestroy),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_DEBUG, KiViewDebug),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_COPY, KiViewCopy),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_CREATE, KiViewCreate),
    KV_VC_BOUND(KI_CALL_BACK_VIEW_CREATE_STEREO_VIEWS, KiViewCreateStereoViews),
    KV_VC_BOUND(0, KiViewGetInterface),
    KV_VC_BOUND(0, KiViewSetInterface),
    KV_VC_BOUND(0, KiViewSetWindow),
    // not bound
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VIEW_CLIP_POLY_CREATE, kv_vc_clip_poly_create),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VIEW_CLIP_POLY_DESTROY, kv_vc_clip_poly_destroy),
    KV_CALL_BACK_ONLY(0, KiViewSetParameter),
    KV_CALL_BACK_ONLY(0, KiViewSetType),
    KV_CALL_BACK_ONLY(0, KvViewProjectBoundsToImage),
    KV_CALL_BACK_ONLY(0, KvViewProjectImageToWorld),
    KV_CALL_BACK_ONLY(0, KvViewProjectScreenToWorld),
    KV_CALL_BACK_ONLY(0, KvViewProjectWorldToScreen),
};
#undef KV_VC_BOUND
#undef KV_VC_STUB

}  // namespace

std::span<const KvFunctionRow> kv_vc_functions() noexcept { return kFunctions; }

KtStatus kv_vc_register_vm_stubs() noexcept {
  _view_context *c = kv_vc_context();
  return c ? kv_functions_register_once(c->stubs_registered, kFunctions) : KI_STATUS_OK;
}
