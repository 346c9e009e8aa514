/*
** Object movies: the camera orbits the scene on the pan and tilt grid of
** the controls, every position one JPEG frame written by "kidrvjpg"
** straight into the movie's "mdat" at offset 0, then the movie's "moov"
** (the frame track, its sample tables and the navigation user data). The
** frames also reach the driver that was current when the movie began. A
** renderer's or frame renderer's status other than 0 stops the movie
** with the frames written and no "moov".
**
** The stream is cut behind the last atom when it is a regular file, so an
** older, longer file leaves no tail; the stream is closed on every path
** but a null one (the standard streams are only flushed), and an ended
** output stream is no longer the module's.
** One movie at a time on the calling thread.
*/
#include <cmath>
#include <cstdio>

#include "imaging/exporters/movie/qtvr_private.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/file.h"
#include "ki/image.h"
#include "ki/interfaces.h"
#include "ki/status.h"
#include "ki/vector_ids.h"
#include "ki/view.h"
#include "ki/wireframe_ids.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kNoJpegDriver = 128;
constexpr KtNat32 kNoTable = 4;
constexpr KtNat32 kNoImage = 6;
// Renderers that draw vectors: their frames are drawn into an image first.

struct Grid {
  KtNat32 columns, rows;
  double pan0, pan_step, tilt0, tilt_step;
};

Grid grid_of(const KtQTVRVars &v) noexcept {
  Grid g{};
  const double t = double(v.pan_end) - v.pan_start;
  g.columns = std::fabs(t) < 1e-5 || v.pan_columns == 0 ? 1 : v.pan_columns;
  if (std::fabs(t - 360) < 0.001 * (std::fabs(t) + 361)) {  // the circle closes
    g.pan0 = v.pan_start;
    g.pan_step = g.columns == 1 ? 0 : t / g.columns;
  } else if (g.columns == 1) {
    g.pan0 = (double(v.pan_start) + v.pan_end) / 2;
  } else {
    g.pan0 = v.pan_start;
    g.pan_step = t / (g.columns - 1);
  }
  const double tilt = double(v.tilt_end) - v.tilt_start;
  if (std::fabs(tilt) < 1e-5 || v.tilt_rows < 2) {
    g.rows = 1;
    g.tilt0 = (double(v.tilt_start) + v.tilt_end) / 2;
  } else {
    g.rows = v.tilt_rows;
    g.tilt0 = v.tilt_end;
    g.tilt_step = tilt / (g.rows - 1);
  }
  return g;
}

// The index of the initial view in the grid of the control values.
KtNat32 initial_view(const KtQTVRVars &v) noexcept {
  const double pan = double(v.pan_end) - v.pan_start, tilt = double(v.tilt_end) - v.tilt_start;
  const double column = std::fabs(pan) < 1e-5 || v.pan_columns == 0
                            ? 0
                            : std::max(0.0, (v.pan_initial - v.pan_start) / pan * (double(v.pan_columns) - 1));
  const double row = std::fabs(tilt) < 1e-5 || v.tilt_rows == 0
                         ? 0
                         : std::max(0.0, (v.tilt_initial - v.tilt_start) / tilt * (double(v.tilt_rows) - 1));
  return KtNat32(column) + KtNat32(row) * v.pan_columns;
}

void navigation(FILE *f, const KtQTVRVars &v) noexcept {
  const off_t udta = kv_qt_atom_begin(f, "udta");
  const off_t navg = kv_qt_atom_begin(f, "NAVG");
  kv_qt_write_nat16(f, 1);
  kv_qt_write_nat16(f, v.pan_columns & 0xFFFF);
  kv_qt_write_nat16(f, v.tilt_rows & 0xFFFF);
  kv_qt_write_reserved(f, 2);
  kv_qt_write_nat16(f, 1);
  kv_qt_write_nat16(f, 1);
  kv_qt_write_nat16(f, 1);
  kv_qt_write_nat16(f, 0);
  kv_qt_write_fixed32(f, 180.0);
  for (KtFloat a : {v.pan_start, v.pan_end, v.tilt_start, v.tilt_end, v.pan_initial, v.tilt_initial})
    kv_qt_write_fixed32(f, a);
  kv_qt_write_reserved(f, 4);
  kv_qt_atom_end(f, navg);
  const off_t ctyp = kv_qt_atom_begin(f, "ctyp");
  kv_qt_write_ostype(f, "stna");
  kv_qt_atom_end(f, ctyp);
  kv_qt_write_copyright(f);
  kv_qt_write_info(f);
  kv_qt_write_credits(f);
  kv_qt_write_nat32(f, 0);
  kv_qt_atom_end(f, udta);
}

void object_information(FILE *f, KtQTVRVars &v) noexcept {
  const KtNat32 n = v.sample_count, now = kv_qt_get_time(), initial = initial_view(v);
  const KtNat32 width = kv_qt_get_movie_width(), height = kv_qt_get_movie_height();
  const off_t moov = kv_qt_atom_begin(f, "moov");
  const off_t mvhd = kv_qt_atom_begin(f, "mvhd");
  kv_qt_write_version_flags(f);
  kv_qt_write_nat32(f, now);
  kv_qt_write_nat32(f, now);
  kv_qt_write_nat32(f, 600);
  kv_qt_write_nat32(f, n);
  kv_qt_write_fixed32(f, 1.0);
  kv_qt_write_fixed16(f, 1.0);
  kv_qt_write_reserved(f, 10);
  kv_qt_write_fixed_identity_matrix(f);
  for (KtNat32 word : {initial, 1u, initial, initial, 1u, initial, 2u}) kv_qt_write_nat32(f, word);
  kv_qt_atom_end(f, mvhd);
  const off_t trak = kv_qt_atom_begin(f, "trak");
  v.track_flags = 3, v.track_id = 1, v.track_width = KtFloat(width), v.track_height = KtFloat(height);
  kv_qt_write_track_header(f, v, now, n);
  kv_qt_write_edit_list(f, n);
  const off_t mdia = kv_qt_atom_begin(f, "mdia");
  kv_qt_write_media_header(f, now, n, 60);
  kv_qt_write_media_handler(f, false);
  const off_t minf = kv_qt_atom_begin(f, "minf");
  kv_qt_write_video_media_header(f);
  kv_qt_write_data_handler(f, false);
  kv_qt_write_data_information(f);
  kv_qt_write_jpeg_sample_table(f, v, width, height, n, 1, 0);
  kv_qt_atom_end(f, minf);
  kv_qt_atom_end(f, mdia);
  kv_qt_atom_end(f, trak);
  navigation(f, v);
  kv_qt_atom_end(f, moov);
}

KtStatus set_image_driver_target(KtDriver d, KtImage *image) noexcept {
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
  return KiDriverSetControl(d, KI_CONTROL_DRIVER_IMAGE, &cell);
}

// One frame into the stream; its status.
KtStatus frame(KtQTVRVars &v, KtImage *image, bool vectors, KtDriver remembered, KtDriver jpeg) noexcept {
  if (v.frame_renderer) {
    const KtStatus s = v.frame_renderer(image, v.sample_count + 1, v.total_frames);
    return s ? s : KiDriverCopyImage(nullptr, image);
  }
  if (!vectors) return kv_qt_render(v, nullptr);
  KtDriver image_driver = KiDriverFindFromName("kidrvimg");
  if (!image_driver) return KI_SEVERITY_ERROR | KI_STATUS_FAIL;
  KtStatus s = KiDriverSet(image_driver);
  s |= set_image_driver_target(image_driver, image);
  s |= kv_qt_render(v, nullptr);
  s |= KiDriverSet(remembered);
  s |= KiDriverEnable(jpeg);
  return s | KiDriverCopyImage(nullptr, image);
}

KtStatus object_frames(KtQTVRVars &v, FILE *f) noexcept {
  if (fseeko(f, 0, SEEK_SET) != 0) v.stream_failed = true;
  const off_t mdat = kv_qt_atom_begin(f, "mdat");
  const KtDriver remembered = KiDriverGet();
  const KtDriver jpeg = KiDriverFindFromName("kidrvjpg");
  if (!jpeg) return kNoJpegDriver;
  if (KtStatus s = KiDriverEnable(jpeg)) return s;
  KtStatus status = kv_qt_jpeg_stream(jpeg, f);
  const Grid g = grid_of(v);
  const bool vectors =
      v.execute == KI_EXECUTE_WIREFRAME || v.execute == KI_EXECUTE_VECTOR || v.execute == KI_EXECUTE_VECTOR_CONTINUOUS;
  KtImage *image = nullptr;
  if (!status && (v.frame_renderer || vectors)) {
    image = KiImageCreate();
    if (!image) status = kNoImage;
    const KtNat32 w = kv_qt_get_movie_width(), h = kv_qt_get_movie_height();
    if (image && w && h) {
      image->Width = w, image->Height = h;
      status = KiImageAllocateData(image);
    } else if (image) {  // nothing to render: the information of no frames
      KiImageDestroy(image);
      KiDriverSet(remembered);
      kv_qt_jpeg_stream(jpeg, nullptr);
      kv_qt_atom_end(f, mdat);
      object_information(f, v);
      return KI_STATUS_OK;
    }
  }
  v.total_frames = g.columns * g.rows;
  KtPoint from{}, to{};
  KtVector up{};
  KtEnum projection = 0;
  KtDouble dimension = 0;
  if (!status) status = KiViewGetPinhole(v.saved_view, from, to, up, &projection, &dimension);
  if (!status && v.lights_follow) status = kv_qt_lights_prepare(v);
  double tilt = g.tilt0;
  for (KtNat32 row = 0; !status && row < g.rows; ++row, tilt -= g.tilt_step) {
    double pan = g.pan0;
    for (KtNat32 column = 0; !status && column < g.columns; ++column, pan += g.pan_step) {
      status = KiViewSetPinhole(v.working_view, from, to, up, projection, dimension);
      if (!status) status = KiViewOrbit(v.working_view, 180 + pan, tilt);
      if (!status && v.lights_follow) status = kv_qt_lights_move(v);
      const off_t before = ftello(f);
      if (!status) KiViewAutoClipping(KiViewGet());
      if (!status) status = frame(v, image, vectors, remembered, jpeg);
      if (status) break;
      const off_t after = ftello(f);
      if (before < 0 || after < before) {
        v.stream_failed = true;
        status = KI_STATUS_FAIL;
      } else if (!kv_qt_add_sample(v, uint64_t(after - before))) {
        status = kNoTable;
      } else if (v.too_large) {
        status = KI_STATUS_BAD_ARGUMENT;  // past what the movie's 32-bit offsets reach
      } else {
        status = kv_qt_check_interrupt();
      }
    }
  }
  if (v.lights_follow) status |= kv_qt_lights_restore(v);
  if (image) status |= KiImageDestroy(image);
  status |= KiDriverSet(remembered);
  kv_qt_jpeg_stream(jpeg, nullptr);  // the stream is closed after the run
  if (status) return status;
  kv_qt_atom_end(f, mdat);
  object_information(f, v);
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_qt_render(KtQTVRVars &v, KtImage *image) noexcept {
  if (v.frame_renderer) return v.frame_renderer(image, v.sample_count + 1, v.total_frames);
  if (v.render_style) return KiRenderStyleExecute(v.render_style);
  return KiExecute(v.execute);
}

// The end of every movie after its first checks: the run's table freed,
// the stream cut behind the last atom and closed, the caller's view back.
KtStatus kv_qt_finish(KtQTVRVars &v, FILE *stream, KtStatus status) noexcept {
  kv_qt_reset_samples(v);
  if (!status && v.too_large) status = KI_STATUS_BAD_ARGUMENT;
  if (!status && v.stream_failed) status = KI_STATUS_FAIL;
  kv_qt_truncate_here(stream);
  // The process's standard streams (the default output) are flushed, not
  // closed: a closed descriptor 1 or 2 goes to the next file opened, which
  // would then take everything the program prints.
  if (stream == stdout || stream == stderr) std::fflush(stream);
  else KiFileClose(stream);
  if (stream == v.output) v.output = nullptr;  // ended: the next movie needs a stream of its own
  return status | kv_qt_restore_state();
}

KtStatus KiQuickTimeVRObjectMovie(FILE *stream) noexcept {
  KtQTVRVars *v = kv_qt_vars();
  if (!v) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (!stream) return KI_STATUS_FAIL;
  v->too_large = v->stream_failed = false;
  kv_qt_clear_interrupt();
  KtStatus status = kv_qt_setup_state();
  if (!status) status = object_frames(*v, stream);
  return kv_qt_finish(*v, stream, status);
}
