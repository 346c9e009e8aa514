/*
** Showing a rendered session view again: the repaint copies the backing
** store to the device (or hands it to the view's own repaint function),
** fills the device's margins around a smaller or off-centre image with the
** view's fill colour, and draws the selection over the picture as a
** wireframe in the highlight colour; control points are outlined squares
** at the projected point.
**
** Runs on the updating thread, or on the caller's for a repaint.
*/
#include <algorithm>

#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/view.h"
#include "ki/wireframe_ids.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/exec/execute.h"
#include "sesman/views/update/update_private.h"
#include "system/kit/cells.h"

namespace {

// Each phase owns one bit of the view's busy word and clears just that bit when it ends. During
// the highlight of a repaint both are set, 0x2 | 0x4 = 0x6, and the highlight's end leaves 0x2 for
// the repaint to clear.
constexpr KtNat32 kBusyRepainting = 0x2u, kBusyHighlighting = 0x4u;
constexpr KtNat32 kWireframe = KI_EXECUTE_WIREFRAME;
constexpr KtNat32 kSettableSize = 0x1000u, kSettableOffsets = 0x2000u;  // driver capabilities
// Properties a highlighted primitive's layout must hold for the wireframe.
constexpr KtNat32 kHighlightProperties[] = {268, 523, 529, 772, 775, 771, 770, 769, 1027};
// A control point: its outline, and its square as a closed figure and filled, in image points.
constexpr KtFloat kOutlineColour[3] = {0, 1, 0};
constexpr KtNat32 kClosedFigure = KI_DRIVER_PRIMITIVE_POLYLINE | KI_DRIVER_PRIMITIVE_IMAGE_POINTS;  // 1026
constexpr KtNat32 kFilledFigure = KI_DRIVER_PRIMITIVE_POLYGON | KI_DRIVER_PRIMITIVE_IMAGE_POINTS;   // 514
// Lower bound for the homogeneous w of a control point; it also keeps the divisions by w away from
// zero.
constexpr KtDouble kNearestW = 1e-5;

KtStatus set_nat(KtDriver driver, KtNat32 control, KtNat32 value) noexcept {
  KtData cell = kv_cell_nat32(value);
  return KiDriverSetControl(driver, control, &cell);
}

using RepaintFunc = KtStatus (*)(KtEntity session, KtEntity view, KtDriver driver, void *device, KtImage *image);

// Drops the highlight list kept from the last call. If that list is still the current one it is
// detached first, or the engine would go on holding a destroyed list.
void release_highlight(KtSessionViewData *v) noexcept {
  if (!v->highlight) return;
  auto *list = static_cast<KtPrimRef>(v->highlight);
  if (KiPrimitiveListGet() == list) KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 0);
  v->highlight = nullptr;
}

// Offset that centres an image along one axis: device 800 and image 600 give 100. The comparison
// comes first because the subtraction is unsigned and would wrap for an image larger than the
// device, which gets 0.
KtNat32 centred(KtNat32 device, KtNat32 image) noexcept { return device > image ? (device - image) / 2 : 0; }

}  // namespace

// Clips an inclusive rectangle to 0..limit-1 on both axes, then opens and closes an image over it
// without sending pixels. The caller sets the background colour beforehand. A rectangle that is
// empty after clipping returns KI_STATUS_BAD_ARGUMENT before the driver is touched.
KtStatus sn_sview_fill_region(KtSessionViewData *v, KtInt32 x_min, KtInt32 x_max, KtInt32 y_min, KtInt32 y_max,
                              KtInt32 x_limit, KtInt32 y_limit) noexcept {
  if (x_min < 0) x_min = 0;
  if (y_min < 0) y_min = 0;
  if (x_max >= x_limit) x_max = x_limit - 1;
  if (y_max >= y_limit) y_max = y_limit - 1;
  if (!v || x_min > x_max || y_min > y_max) return KI_STATUS_BAD_ARGUMENT;
  const KtDriver d = KiDriverGet();
  const KtStatus status = KiDriverImageBegin(d, KtNat32(x_min), KtNat32(x_max), KtNat32(y_min), KtNat32(y_max));
  // The image is ended even when beginning it failed, and both results are OR-ed into the answer.
  return status | KiDriverImageEnd(d);
}

// Works on the device size, or on the view's own size where the device's is zero. It reads the
// effective offsets and size, so the repaint stores the offsets before calling it.
KtStatus sn_sview_fill(KtSessionViewData *v) noexcept {
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  const KtDriver d = KiDriverGet();
  const KtInt32 w = KtInt32(v->dev_width ? v->dev_width : v->width);
  const KtInt32 h = KtInt32(v->dev_height ? v->dev_height : v->height);
  // The strips are given in device coordinates, so the driver is widened to the whole device with
  // no offset. The repaint sets the image's size and offsets again afterwards.
  if (sn_sview_driver_has_capabilities(v, kSettableSize)) {
    set_nat(d, KI_CONTROL_DRIVER_WIDTH, KtNat32(w));
    set_nat(d, KI_CONTROL_DRIVER_HEIGHT, KtNat32(h));
  }
  if (sn_sview_driver_has_capabilities(v, kSettableOffsets)) {
    set_nat(d, KI_CONTROL_DRIVER_XOFFSET, 0);
    set_nat(d, KI_CONTROL_DRIVER_YOFFSET, 0);
  }
  KiDriverBGColourRGBFloat(d, v->fill_colour);
  const KtInt32 x = v->effective_x_offset, y = v->effective_y_offset;
  const KtInt32 ew = KtInt32(v->effective_width), eh = KtInt32(v->effective_height);
  // With a device of 800 by 600 and an image of 600 by 400 at (100, 100), this strip is rows 0 to
  // 99, the left one columns 0 to 99, the right one columns 700 to 799 and the one below rows 500
  // to 599. With y = 0 the strip above ends at row -1 and is refused; the result is ignored.
  sn_sview_fill_region(v, 0, w - 1, 0, y - 1, w, h);              // above
  sn_sview_fill_region(v, 0, x - 1, y, y + eh, w, h);             // left
  sn_sview_fill_region(v, x + ew, w - 1, y, y + eh, w, h);        // right
  sn_sview_fill_region(v, 0, w - 1, eh + y, h - 1, w, h);         // below
  return KI_STATUS_OK;  // an empty margin is skipped
}

// Copies the selection in use into a list the view keeps, renders that list as a wireframe and
// puts the former current list back. The copy stays in the view until the next call releases it,
// so the old highlight goes even when nothing is selected or highlighting is turned off.
KtStatus sn_sview_highlight_prims(KtSessionViewData *v) noexcept {
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  v->busy |= kBusyHighlighting;
  release_highlight(v);
  KtStatus status = KI_STATUS_OK;
  auto *selection = static_cast<KtPrimRef>(v->selection_in_use);
  if (!(v->view_flags & KI_SESSION_VIEW_NO_SELECTION_HIGHLIGHT) && selection) {
    auto *list = KiPrimitiveReferenceCopy(selection, 0);
    if (!list) {
      v->busy &= ~kBusyHighlighting;
      return KI_STATUS_NO_MEMORY;
    }
    v->highlight = list;
    constexpr KtNat32 count = sizeof kHighlightProperties / sizeof kHighlightProperties[0];
    // The loop ends at a null next as well as at a node that points back to the head, so it takes
    // open lists and rings.
    for (KtPrimRef r = list; r; r = r->next) {
      KtPrim p = r->primitive;
      // The union keeps the contents the primitive already asks for and adds the wireframe's
      // properties to them.
      if (p) KiPrimitiveSetContents(p, KiContentsUnion(KiPrimitiveGetContents(p), count, kHighlightProperties));
      if (r->next == list) break;
    }
    const KtDriver d = KiDriverGet();
    // Read after the old highlight was released, so it cannot be the list just destroyed.
    const KtPrimRef previous = KiPrimitiveListGet();
    KiPrimitiveListSet(list);
    KiDriverColourRGBFloat(d, v->highlight_colour);
    status = sn_sview_execute(v, kWireframe, 0);
    const KtSessionViewModuleData *m = kv_sn_sview_data();
    const KtFloat black[3] = {0, 0, 0};
    // The highlight colour must not stay on the driver, so the annotation colour, or black without
    // module data, replaces it. The status returned is still that of the wireframe render.
    KiDriverColourRGBFloat(d, m ? m->annotation_colours : black);
    KiPrimitiveListSet(previous);
  }
  v->busy &= ~kBusyHighlighting;
  return status;
}

KtStatus kv_sn_session_view_annotate_and_highlight(KtSessionViewData *v) noexcept {
  // Control points are drawn for the entity under mouse manipulation, whose layer is not built: none is.
  return sn_sview_highlight_prims(v);
}

// Draws a square of half-side `half` pixels around the projected point, in whatever colour the
// caller has set on the driver. A point behind the eye, outside the depth range 0 to 1 or wholly
// off the image draws nothing and counts as success.
KtStatus sn_sview_draw_control_point(KtSessionViewData *v, const KtDouble point[3], KtInt32 half,
                                     KtBoolean outline_only) noexcept {
  if (!v || !point) return KI_STATUS_BAD_ARGUMENT;
  const KtPoint world = {KtFloat(point[0]), KtFloat(point[1]), KtFloat(point[2])};
  KtHPoint screen{};
  if (KtStatus s = KvViewProjectWorldToScreen(v->current_view, world, screen); KI_FAILED(s)) return s;
  const KtDouble w = screen[3];
  if (w < kNearestW) return KI_STATUS_OK;  // behind the eye
  const KtDouble depth = screen[2] / w;
  if (depth < 0 || depth > 1) return KI_STATUS_OK;
  const KtInt32 width = KtInt32(v->effective_width), height = KtInt32(v->effective_height);
  // Dividing by w gives a fraction of the image, which is scaled to pixels and truncated: 0.5
  // across a width of 640 is column 320.
  const auto x = KtInt32(screen[0] / w * width), y = KtInt32(screen[1] / w * height);
  KtInt32 x0 = x - half, x1 = x + half, y0 = y - half, y1 = y + half;
  // With half = 4, a centre at x = -5 spans -9 to -1 and is dropped, while one at x = -2 spans -6
  // to 2 and is clipped to 0 to 2 below.
  if (x1 < 0 || y1 < 0 || x0 >= width || y0 >= height) return KI_STATUS_OK;  // wholly outside
  x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, width - 1), y1 = std::min(y1, height - 1);
  // The first corner is repeated as the fifth point so that the polyline closes.
  const KtInt32 corners[5][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
  const KtInt32 *points[5] = {corners[0], corners[1], corners[2], corners[3], corners[4]};
  const void *data[2] = {points, nullptr};
  const KtDriver d = KiDriverGet();
  KtStatus s = KiDriverImagePrimitive(d, kClosedFigure, 5, data);
  if (!outline_only) s |= KiDriverImagePrimitive(d, kFilledFigure, 5, data);
  return s;
}

// Draws the outline at full size first, then the filled square one pixel smaller on each side so
// the outline stays visible. A size of 9 gives half 4 for the outline and 3 for the filling. The
// driver is left with the annotation colour.
KtStatus sn_sview_annotate_control_point(KtSessionViewModuleData *m, KtSessionViewData *v, const KtDouble point[3],
                                         const KtFloat colour[3]) noexcept {
  if (!m || !v) return KI_STATUS_BAD_ARGUMENT;
  const KtInt32 half = KtInt32(m->annotation_sizes[0]) / 2;
  const KtDriver d = KiDriverGet();
  KiDriverColourRGBFloat(d, kOutlineColour);
  KtStatus s = sn_sview_draw_control_point(v, point, half, 1);
  KiDriverColourRGBFloat(d, colour);
  s |= sn_sview_draw_control_point(v, point, half - 1, 0);
  KiDriverColourRGBFloat(d, m->annotation_colours);
  return s;
}

// Prepares the driver, fills the margins, shows the stored picture and then draws the selection
// over it. The status returned is the highlight's alone; results of the fill, the copy and the
// view's own repaint function are not reported.
KtStatus kv_sn_session_view_repaint(KtSessionViewData *v) noexcept {
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  const KtSessionViewModuleData *m = kv_sn_sview_data();
  if (m && m->setup.view) return KI_STATUS_BAD_ARGUMENT;  // set up for interaction
  v->busy |= kBusyRepainting;
  if (KiDriverGet() != v->image_driver) KiDriverSet(v->image_driver);
  const KtDriver d = KiDriverGet();
  KtData window = kv_cell_pointer(KI_TYPE_GENERIC_PTR, v->device);
  KiDriverSetControl(d, KI_CONTROL_DRIVER_WINDOW, &window);
  KiDriverReset(d);
  KtNat32 x = v->x_offset, y = v->y_offset;
  // Centring applies only when both offsets are zero; a single nonzero offset keeps the given
  // position on both axes.
  if ((v->view_flags & KI_SESSION_VIEW_CENTRE_IMAGE) && !x && !y) {
    x = centred(v->dev_width, v->effective_width);
    y = centred(v->dev_height, v->effective_height);
  }
  // Stored before the fill, which takes the position of the image from these fields.
  v->effective_x_offset = KtInt32(x), v->effective_y_offset = KtInt32(y);
  if ((x || y) && v->dev_width && v->dev_height) sn_sview_fill(v);
  // Set after the fill, which may have left the driver at full device size and zero offsets.
  set_nat(d, KI_CONTROL_DRIVER_WIDTH, v->effective_width);
  set_nat(d, KI_CONTROL_DRIVER_HEIGHT, v->effective_height);
  set_nat(d, KI_CONTROL_DRIVER_XOFFSET, x);
  set_nat(d, KI_CONTROL_DRIVER_YOFFSET, y);
  KtData clear{};
  // The driver's clear setting is remembered so it can be put back after the copy. If it could not
  // be read, the cell holds no setting and nothing is restored.
  const bool clear_read = KiDriverGetControl(d, KI_CONTROL_DRIVER_CLEAR, &clear) == KI_STATUS_OK;
  KtData off = kv_cell_boolean(0);
  KiDriverSetControl(d, KI_CONTROL_DRIVER_CLEAR, &off);
  if (v->repaint)
    reinterpret_cast<RepaintFunc>(v->repaint)(v->session, v->entity, d, v->device, v->backing_image);
  else if (v->backing_image)
    KiDriverCopyImage(d, v->backing_image);
  if (clear_read) KiDriverSetControl(d, KI_CONTROL_DRIVER_CLEAR, &clear);
  // A view with a session but no geometry keeps the selection already in use; otherwise the
  // current selection is taken over before the highlight reads it.
  if (v->geometry || !v->session) v->selection_in_use = v->selection;
  const KtStatus status = sn_sview_highlight_prims(v);
  v->busy &= ~kBusyRepainting;
  return status;
}
