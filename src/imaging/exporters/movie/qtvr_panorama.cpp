/*
** Panoramic movies: the camera turns about its eye through 360 degrees in
** strips rendered with the camera rolled by 90 degrees into one strip
** image of the "kidrvimg" driver; the strips are joined, rotated, into one
** panorama image (w wide for the scene's vertical, S rows for its
** circumference), cut into 24 tiles that "kidrvjpg" writes into the
** movie's "mdat" with the "pHdr" atom behind the first, and described by a
** track of tiles and a panorama track. A renderer's status other than 0
** ends the movie before anything of it is written.
**
** Between strips the view stack holds one pushed copy, popped after the
** last strip and on every failure; the caller's view and driver are
** current again afterwards. One movie at a time on the calling thread.
*/
#include <cmath>
#include <cstring>

#include "imaging/exporters/movie/qtvr_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/matrix.h"
#include "ki/panorama_ids.h"
#include "ki/status.h"
#include "ki/view.h"
#include "system/kit/cells.h"

namespace {

// Multiplying degrees by this gives radians: 90 becomes about 1.5708. The view calls here take
// degrees, while the tangents further down need radians.
constexpr double kRadians = 0.017453292519943295;
constexpr KtNat32 kTiles = 24;
constexpr KtNat32 kNoDriver = 128;
constexpr KtNat32 kNoTable = 4;

// Written as a negated comparison so that a NaN also gives 0. Values at or past the largest 32-bit
// number saturate, because converting them directly would be undefined; the rest lose their
// fraction, so 541.45 gives 541.
KtNat32 clamp_nat32(double x) noexcept {
  if (!(x > 0)) return 0;
  return x >= 4294967295.0 ? 0xFFFFFFFFu : KtNat32(x);
}

// The panorama tilt kept so that the strips stay between -80 and 80 degrees.
double clamped_tilt(double t, double fov, bool *changed) noexcept {
  // Half the field of view reaches h degrees above and below the tilt, so the tilt may go no
  // nearer to 80 than h. With a field of 60 and a tilt of 60, h is 30 and the tilt becomes 50,
  // whose upper edge is 80. A tilt of 0 matches neither branch and stays.
  const double h = fov / 2, before = t;
  if (t > 0 && h > 80 - t) t = 80 - h;
  else if (t < 0 && h > t + 80) t = -(80 - h);
  if (changed) *changed = t != before;
  return t;
}

// Returns an image the caller has to destroy, or null with the failure's bits OR-ed into *status,
// so that bits already there survive. The size is set before the allocation, which takes it from
// the image.
KtImage *image_of(KtNat32 width, KtNat32 height, KtStatus *status) noexcept {
  KtImage *image = KiImageCreate();
  if (!image) {
    *status |= KI_STATUS_FAIL;
    return nullptr;
  }
  image->Width = width, image->Height = height;
  if (KtStatus s = KiImageAllocateData(image)) {
    *status |= s;
    KiImageDestroy(image);
    return nullptr;
  }
  return image;
}

// The indices divisible by 5 (0, 5, 10 and 15) are the diagonal of the 4 x 4 matrix.
void matrix_identity(KtMatrix m) noexcept {
  for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0 ? 1.0 : 0.0;
}

// The atom comes to 64 bytes: 8 of atom header, then fourteen 4-byte fields. The tile track's gap,
// the panorama track's sample size and the count added in tiles() repeat that number, so a field
// added here has to be added there too.
void panorama_header(FILE *f, const KtQTVRVars &v) noexcept {
  const off_t a = kv_qt_atom_begin(f, "pHdr");
  kv_qt_write_nat32(f, 1);
  kv_qt_write_fixed32(f, 0);
  kv_qt_write_fixed32(f, 0);
  // The zoom setting is a percentage that narrows the field of view. With a field of 60 degrees, a
  // setting of 0 writes 60.01, 50 writes 30.01 and 100 writes 0.01, so the result does not reach
  // zero within that range.
  const KtFloat zoom = 0.01f + ((100.0f - KtFloat(v.initial_zoom)) * 0.01f) * KtFloat(v.field_of_view);
  kv_qt_write_fixed32(f, zoom);
  for (int i = 0; i < 6; ++i) kv_qt_write_fixed32(f, 0);
  for (int i = 0; i < 4; ++i) kv_qt_write_nat32(f, 0);
  kv_qt_atom_end(f, a);
}

// The top and bottom tilt the "pano" entry records: the strips' range,
// shifted to hold the horizon (diagnostic 1189 when the tilt was changed).
void tilt_range(const KtQTVRVars &v, double *top, double *bottom) noexcept {
  const double h = v.field_of_view / 2;
  bool changed = false;
  double t = clamped_tilt(v.panorama_tilt, v.field_of_view, &changed);
  bool shifted = false;
  // A range wholly below the horizon moves up until its top is 0, and one wholly above moves down
  // until its bottom is 0. With a field of 40 and a tilt of 50, the range 30 to 70 becomes 0 to
  // 40.
  if (t + h < 0) t -= t + h, shifted = true;
  else if (t - h > 0) t -= t - h, shifted = true;
  if (shifted || changed) {
    KiDiagnosticBegin(KI_SEVERITY_DEBUG, KI_DIAG_QTVR_TILT_CHANGED, KI_MODULE_PANORAMA);
    KiDiagnosticDouble(t);
    KiDiagnosticDouble(80.0);
    KiDiagnosticEnd();
  }
  *top = t + h, *bottom = t - h;
}

// Describes the panorama track's single sample, the "pHdr" atom, which lasts as long as the n
// tiles together: 24 tiles of 300 units make 7200, or 12 seconds at the time scale of 600.
void sample_table_of_one(FILE *f, KtNat32 n, KtNat32 first_tile) noexcept {
  const off_t stts = kv_qt_atom_begin(f, "stts");
  kv_qt_write_version_flags(f);
  for (KtNat32 word : {1u, 1u, n * 300}) kv_qt_write_nat32(f, word);
  kv_qt_atom_end(f, stts);
  const off_t stsc = kv_qt_atom_begin(f, "stsc");
  kv_qt_write_version_flags(f);
  for (int i = 0; i < 4; ++i) kv_qt_write_nat32(f, 1);
  kv_qt_atom_end(f, stsc);
  const off_t stsz = kv_qt_atom_begin(f, "stsz");
  kv_qt_write_version_flags(f);
  for (KtNat32 word : {64u, 1u, 64u}) kv_qt_write_nat32(f, word);
  kv_qt_atom_end(f, stsz);
  const off_t stco = kv_qt_atom_begin(f, "stco");
  kv_qt_write_version_flags(f);
  kv_qt_write_nat32(f, 1);
  // Chunk offsets count from the start of the file. The "mdat" atom begins at byte 0 and has 8
  // bytes of header, so a first tile of 5000 bytes puts the "pHdr" at 5008.
  kv_qt_write_nat32(f, first_tile + 8);  // the "pHdr" behind the first tile
  kv_qt_atom_end(f, stco);
}

// Runs after the tiles are written, because the tables need their count and sizes. The record is
// not const: the track fields are filled in before each track header is written from them, and the
// second track overwrites the first one's.
void panoramic_information(FILE *f, KtQTVRVars &v) noexcept {
  const KtNat32 n = v.sample_count, now = kv_qt_get_time(), duration = n * 300;
  const KtNat32 w = v.panorama_width, S = v.panorama_size;
  const off_t moov = kv_qt_atom_begin(f, "moov");
  const off_t mvhd = kv_qt_atom_begin(f, "mvhd");
  kv_qt_write_version_flags(f);
  kv_qt_write_nat32(f, now);
  kv_qt_write_nat32(f, now);
  kv_qt_write_nat32(f, 600);
  kv_qt_write_nat32(f, duration);
  kv_qt_write_fixed32(f, 1.0);
  kv_qt_write_fixed16(f, 1.0);
  kv_qt_write_reserved(f, 10);
  kv_qt_write_fixed_identity_matrix(f);
  for (int i = 0; i < 6; ++i) kv_qt_write_nat32(f, 0);
  // The next free track number, as the two tracks below take 1 and 2.
  kv_qt_write_nat32(f, 3);
  kv_qt_atom_end(f, mvhd);

  // The tiles.
  off_t trak = kv_qt_atom_begin(f, "trak");
  // Flags 14 leave the lowest bit, which enables a track, clear, while the panorama track's 15
  // sets it; a player therefore shows the panorama and not the bare tiles. A tile is w wide and,
  // for 2496 rows, 104 high.
  v.track_flags = 14, v.track_id = 1, v.track_width = KtFloat(w), v.track_height = KtFloat(S / kTiles);
  kv_qt_write_track_header(f, v, now, duration);
  kv_qt_write_edit_list(f, duration);
  off_t mdia = kv_qt_atom_begin(f, "mdia");
  kv_qt_write_media_header(f, now, duration, 0);
  kv_qt_write_media_handler(f, true);
  off_t minf = kv_qt_atom_begin(f, "minf");
  kv_qt_write_video_media_header(f);
  kv_qt_write_data_handler(f, true);
  kv_qt_write_data_information(f);
  // The last argument is the length of the "pHdr" between the first tile and the second. Without
  // it the offsets from the second tile on would point 64 bytes too early.
  kv_qt_write_jpeg_sample_table(f, v, w, S / kTiles, n, 300, 64);
  kv_qt_atom_end(f, minf);
  kv_qt_atom_end(f, mdia);
  kv_qt_atom_end(f, trak);

  // The panorama.
  trak = kv_qt_atom_begin(f, "trak");
  v.track_flags = 15, v.track_id = 2;
  v.track_width = KtFloat(v.window_width), v.track_height = KtFloat(v.window_height);
  kv_qt_write_track_header(f, v, now, duration);
  kv_qt_write_edit_list(f, duration);
  mdia = kv_qt_atom_begin(f, "mdia");
  kv_qt_write_media_header(f, now, duration, 0);
  const off_t hdlr = kv_qt_atom_begin(f, "hdlr");
  kv_qt_write_version_flags(f);
  kv_qt_write_ostype(f, "mhlr");
  kv_qt_write_ostype(f, "STpn");
  kv_qt_write_ostype(f, "qzx ");
  kv_qt_write_reserved(f, 8);
  kv_qt_write_nat8(f, 0);  // no name
  kv_qt_atom_end(f, hdlr);
  minf = kv_qt_atom_begin(f, "minf");
  const off_t gmhd = kv_qt_atom_begin(f, "gmhd");
  const off_t gmin = kv_qt_atom_begin(f, "gmin");
  kv_qt_write_nat8(f, 0);
  kv_qt_write_reserved(f, 2);
  kv_qt_write_nat8(f, 0);
  kv_qt_write_nat16(f, 0x40);
  for (int i = 0; i < 3; ++i) kv_qt_write_nat16(f, 0x8000);
  kv_qt_write_nat16(f, 0);
  kv_qt_write_nat16(f, 0);
  kv_qt_atom_end(f, gmin);
  kv_qt_atom_end(f, gmhd);
  kv_qt_write_data_handler(f, true);
  kv_qt_write_data_information(f);
  const off_t stbl = kv_qt_atom_begin(f, "stbl");
  const off_t stsd = kv_qt_atom_begin(f, "stsd");
  kv_qt_write_version_flags(f);
  kv_qt_write_nat32(f, 1);
  double top = 0, bottom = 0;
  // Worked out before the "pano" entry is begun, because both limits are written in the middle of
  // it.
  tilt_range(v, &top, &bottom);
  const off_t pano = kv_qt_atom_begin(f, "pano");
  kv_qt_write_reserved(f, 8);
  kv_qt_write_nat16(f, 0);
  kv_qt_write_nat16(f, 0);
  kv_qt_write_nat32(f, 1);  // the track of the tiles
  kv_qt_write_nat32(f, 0);
  kv_qt_write_reserved(f, 24);
  kv_qt_write_nat32(f, 0);
  kv_qt_write_reserved(f, 36);
  kv_qt_write_fixed32(f, 0);
  kv_qt_write_fixed32(f, 360);
  kv_qt_write_fixed32(f, top);
  kv_qt_write_fixed32(f, bottom);
  kv_qt_write_fixed32(f, 0);
  kv_qt_write_fixed32(f, 0);
  // The scene's size is given as stored, that is rotated: w across for the vertical and S down for
  // the circumference. The tile counts that follow agree with it, one across and 24 down, which is
  // how tiles() cuts the image.
  kv_qt_write_nat32(f, w);
  kv_qt_write_nat32(f, S);
  kv_qt_write_nat32(f, kTiles);
  kv_qt_write_reserved(f, 2);
  kv_qt_write_nat16(f, 1);
  kv_qt_write_nat16(f, kTiles);
  kv_qt_write_nat16(f, kTiles);  // colour depth
  kv_qt_write_nat32(f, 0);
  kv_qt_write_nat32(f, 0);
  kv_qt_write_reserved(f, 2);
  kv_qt_write_nat16(f, 0);
  kv_qt_write_nat16(f, 0);
  kv_qt_write_nat16(f, 8);
  kv_qt_atom_end(f, pano);
  kv_qt_atom_end(f, stsd);
  sample_table_of_one(f, n, v.sample_count ? v.sample_sizes[0] : 0);
  kv_qt_atom_end(f, stbl);
  kv_qt_atom_end(f, minf);
  kv_qt_atom_end(f, mdia);
  kv_qt_atom_end(f, trak);

  const off_t udta = kv_qt_atom_begin(f, "udta");
  const off_t ctyp = kv_qt_atom_begin(f, "ctyp");
  kv_qt_write_ostype(f, "STpn");
  kv_qt_atom_end(f, ctyp);
  kv_qt_write_copyright(f);
  kv_qt_write_info(f);
  kv_qt_write_credits(f);
  // A zero word ends the list of user data.
  kv_qt_write_nat32(f, 0);
  kv_qt_atom_end(f, udta);
  kv_qt_atom_end(f, moov);
}

// The panorama's 24 tiles through "kidrvjpg", then the movie information.
KtStatus tiles(KtQTVRVars &v, FILE *f, KtImage *panorama) noexcept {
  // The image's row window is moved from tile to tile below, so the caller's limits are kept and
  // put back after the loop, on failure as well.
  const KtInt32 y_min = panorama->YMin, y_max = panorama->YMax;
  const off_t mdat = kv_qt_atom_begin(f, "mdat");
  const KtDriver remembered = KiDriverGet();
  const KtDriver jpeg = KiDriverFindFromName("kidrvjpg");
  if (!jpeg) return kNoDriver;
  if (KtStatus s = KiDriverEnable(jpeg)) return s;
  KtStatus status = kv_qt_jpeg_stream(jpeg, f);
  const KtInt32 m = KtInt32(v.panorama_size / kTiles);
  for (KtNat32 i = 0; !status && i < kTiles; ++i) {
    // The window includes both of its end rows. With 104 rows a tile, the first is 0 to 103, the
    // second 104 to 207 and the last 2392 to 2495. The new YMin has to be set first, since it is
    // derived from the previous YMax.
    panorama->YMin = i == 0 ? 0 : panorama->YMax + 1;
    panorama->YMax = panorama->YMin + m - 1;
    // The driver does not report how much it wrote, so a tile's size is the distance the stream
    // position moved. This needs a stream that can tell its position; a negative answer ends the
    // run as a stream failure.
    const off_t before = ftello(f);
    status = KiDriverCopyImage(jpeg, panorama);
    const off_t after = ftello(f);
    if (status) break;
    if (before < 0 || after < before) {
      v.stream_failed = true;
      status = KI_STATUS_FAIL;
    } else if (!kv_qt_add_sample(v, uint64_t(after - before))) {
      status = kNoTable;
    }
    // The header goes in after the first tile has been measured, so its bytes are not part of that
    // sample. They are added to the running total instead, because they push the later offsets up.
    if (!status && i == 0) {
      panorama_header(f, v);
      v.sample_total += 64;
    }
  }
  status |= KiDriverSet(remembered);
  kv_qt_jpeg_stream(jpeg, nullptr);  // the stream is closed after the run
  panorama->YMin = y_min, panorama->YMax = y_max;
  if (status) return status;
  if (v.too_large) return KI_STATUS_BAD_ARGUMENT;
  kv_qt_atom_end(f, mdat);
  panoramic_information(f, v);
  return KI_STATUS_OK;
}

// Renders the strips into the panorama image: 0, or the status that ended it.
KtStatus strips(KtQTVRVars &v, KtImage *panorama, KtImage *strip, KtNat32 w0, KtNat32 a, double T, double B,
                KtDriver remembered) noexcept {
  const KtNat32 S = v.panorama_size;
  // The angle one strip covers: 11.25 degrees for 32 strips.
  const double sigma = 360.0 / v.strips;
  const bool primitives = KiPrimitiveListGet() != nullptr;
  if (v.reset_bounds) KiBoundsReset();
  if (primitives) KiViewAutoClipping(KiViewGet());
  // Half a strip first and whole strips later put the strip centres at 5.625, 16.875 and so on for
  // 11.25 degrees, so the caller's viewing direction falls on the outer edge of the first strip.
  KiViewPan(KiViewGet(), -sigma / 2, 0);
  if (!KiViewPush()) return KI_STATUS_NO_MEMORY;
  // The roll goes on the pushed copy, as do the resolution and matrices set in the loop. The pans
  // are made on the view beneath, which stays upright, so the turns add up while the pop discards
  // the rest.
  KiViewRoll(KiViewGet(), 90);
  v.sample_count = 0;
  // Rounded up: 2496 rows in strips of 78 make 32, and 2500 rows make 33, the last with 4 rows.
  v.total_frames = a ? (S + a - 1) / a : 0;
  // The strip as a part of the square view, whose sides count as 1: D is its extent along x and r
  // along y, with c centring it. For a = 78 and w0 = 457, r is about 0.171 and c about 0.415, so c
  // + r / 2 is 0.5.
  const double D = B - T, r = double(a) / w0, c = 0.5 * (double(w0) - a) / w0;
  KtMatrix S1, S2;
  matrix_identity(S1), matrix_identity(S2);
  // S1 maps the unit square onto the strip's part of the view (x to D x + T, y to r y + c) and S2
  // is its inverse. The divisions are defined because panoramic() returns early when w, a or w0 is
  // 0.
  S1[0] = D, S1[5] = r, S1[12] = T, S1[13] = c;
  S2[0] = 1 / D, S2[5] = 1 / r, S2[12] = -T / D, S2[13] = -c / r;
  const size_t row_bytes = KiImageGetRowOffset(strip);
  KtStatus status = KI_STATUS_OK;
  // The condition does not change during the loop; it keeps a strip height of 0 from running
  // forever. The normal way out is the break after the last strip.
  for (KtNat32 k = 0; S && a; ++k) {
    KtView view = KiViewGet();
    KiViewEvaluate(view);
    KtNat32 rw = 0, rh = 0;
    KtDouble aspect = 1;
    KiViewGetResolution(view, &rw, &rh, &aspect);
    KtData cell{};
    status = KiViewParamGet(kQtViewMatrices, &cell);
    KtMatrix P, Q, model, projection;
    if (!status) {
      std::memcpy(P, cell.value.ptr, sizeof P);
      std::memcpy(Q, static_cast<const KtDouble *>(cell.value.ptr) + 16, sizeof Q);
      // Shrinks one side of the w x w resolution until the pixels have the strip's proportions.
      // With w = 457, D = 1 and r = 0.1707 the height becomes 78, the rows of the strip image. The
      // pushed copy starts from w x w again for the next strip.
      if (std::fabs(D) > std::fabs(r)) rh = KtNat32(std::fabs(r) * rh / std::fabs(D) + 0.5);
      else rw = KtNat32(std::fabs(D) * rw / std::fabs(r) + 0.5);
      status = KiViewSetResolution(view, rw, rh, aspect);
    }
    // S2 follows the world-to-screen matrix and S1 precedes its inverse, so the two results remain
    // inverses of each other while the strip's part of the view fills the whole image.
    if (!status) status = KiMatrixMultiply(model, P, S2) | KiMatrixMultiply(projection, S1, Q);
    if (!status) status = KiViewSetMatrices(view, model, projection);
    if (!status && primitives) KiViewAutoClipping(view);
    if (!status) status = kv_qt_render(v, strip);
    if (status) {
      KiDriverSet(remembered);
      KiViewPop();
      return status;
    }
    if ((status = kv_qt_check_interrupt())) {
      KiDriverSet(remembered);
      KiViewPop();
      return status;
    }
    ++v.sample_count;
    const size_t at = size_t(k) * a;
    // The last strip may reach past the circumference, so it gives just the rows still wanted:
    // with 2500 rows and strips of 78, the one at row 2496 gives 4. Copying more would overrun the
    // panorama.
    const KtNat32 rows = at + a <= S ? a : KtNat32(S - at);
    std::memcpy(static_cast<unsigned char *>(panorama->Data) + at * row_bytes, strip->Data, rows * row_bytes);
    KiViewPop();
    // Tested after the pop and before the next push, so the stack is level when the loop ends.
    if (size_t(k + 1) * a >= S) break;
    KiViewPan(KiViewGet(), -sigma, 0);
    if (!KiViewPush()) {
      KiDriverSet(remembered);
      return KI_STATUS_NO_MEMORY;
    }
    KiViewRoll(KiViewGet(), 90);
    if (v.reset_bounds) KiBoundsReset();
    if (primitives) KiViewAutoClipping(KiViewGet());
  }
  // The count served as the strip number until now. It has to start at 0 for the tiles, because
  // the movie information takes it as the number of tiles and reads the first size from entry 0.
  v.sample_count = 0;
  return KiDriverSet(remembered);
}

KtStatus panoramic(KtQTVRVars &v, FILE *f) noexcept {
  // The movie has to start at byte 0, as the offsets are counted from there. A failed seek is
  // noted in the record, and kv_qt_finish adds it to the status.
  if (fseeko(f, 0, SEEK_SET) != 0) v.stream_failed = true;
  KtView view = KiViewGet();
  KiViewEvaluate(view);
  KtPoint from{}, to{};
  KtVector up{};
  KtEnum projection = 0;
  KtDouble F = 0;
  KtStatus status = KiViewGetPinhole(view, from, to, up, &projection, &F);
  if (!status) status = KiViewSetPinhole(view, from, to, up, projection, F);
  KtNat32 W = 0, H = 0;
  KtDouble aspect = 1;
  if (!status) status = KiViewGetResolution(view, &W, &H, &aspect);
  if (status) return status;
  KtNat32 w0 = 0, a = 0;
  status |= KiQuickTimeVRCalcPanoramicMovieStripSize(W, H, F, 0, &w0, &a);
  v.field_of_view = F;
  KtNat32 w = w0;
  double T = 0, B = 1;
  const double t = clamped_tilt(v.panorama_tilt, F, nullptr);
  // The camera stays level; a tilt instead slides and widens the part of the view that is kept. T
  // and B are its edges in units of the untilted width. For a field of 60 and a tilt of 20 they
  // are about -0.532 and 0.653, so a width of 457 becomes 541. Without tilt they are 0 and 1.
  if (t != 0) {
    const double h = F / 2 * kRadians, tr = t * kRadians;
    T = (std::tan(h) - std::tan(h + tr)) / (2 * std::tan(h));
    B = (std::tan(h) - std::tan(tr - h)) / (2 * std::tan(h));
    w = clamp_nat32((B - T) * w0);
  }
  v.panorama_width = w;
  if (!w || !a || !w0) return status | KI_STATUS_BAD_ARGUMENT;  // no strip to render
  KtImage *panorama = image_of(w, v.panorama_size, &status);
  KtImage *strip = panorama ? image_of(w, a, &status) : nullptr;
  if (!panorama || !strip) {
    if (panorama) KiImageDestroy(panorama);
    return status;
  }
  const KtDriver remembered = KiDriverGet();
  const KtDriver image_driver = KiDriverFindFromName("kidrvimg");
  KtStatus s = image_driver ? KiDriverEnable(image_driver) : kNoDriver;
  if (!s) s = KiDriverSet(image_driver);
  KtData target = kv_cell_pointer(KI_TYPE_GENERIC_PTR, strip);
  if (!s) s = KiDriverSetControl(image_driver, KI_CONTROL_DRIVER_IMAGE, &target);
  // A square view, because strips() works out each strip's height from it.
  if (!s) s = KiViewSetResolution(view, w, w, 1.0);
  if (!s) s = strips(v, panorama, strip, w0, a, T, B, remembered);
  KiImageDestroy(strip);
  if (s) KiDriverSet(remembered);
  status |= s;
  // Reached after the last strip has rendered without a status, which is why a failed render
  // leaves no atoms behind.
  if (!status) status = tiles(v, f, panorama);
  KiImageDestroy(panorama);
  return status;
}

}  // namespace

// For 2496 rows in 32 strips a strip is 78 high. With a field of 60 degrees its width is 78 x
// 0.57735 / 0.09849, about 457. The first two parameters have no influence on the result.
KtStatus KiQuickTimeVRCalcPanoramicMovieStripSize(KtNat32, KtNat32, KtDouble field_of_view, int adjust,
                                                  KtNat32 *strip_width, KtNat32 *strip_height) noexcept {
  if (!strip_width || !strip_height) return KI_STATUS_FAIL;
  KtQTVRVars *v = kv_qt_vars();
  if (!v) return KI_STATUS_MODULE_NOT_INITIALISED;
  const KtNat32 a = v->panorama_size / v->strips;
  *strip_height = a;
  // a tan(h) / tan(e): the view width cancels, so it is not divided by
  // (a width of 0 gives the same strip, not 0 / 0).
  const double h = field_of_view / 2 * kRadians, e = 360.0 / (2.0 * v->strips) * kRadians;
  *strip_width = clamp_nat32(0.5 + a * (std::sin(h) / std::sin(M_PI / 2 - h)) * (std::sin(M_PI / 2 - e) / std::sin(e)));
  // Fits the strip's proportions into a square of side w1. A strip 78 high and 457 wide gets a
  // height of 78; one 78 high and 50 wide has r = 1.56 and becomes 50 high and 32 wide.
  if (adjust) {
    const KtNat32 w1 = *strip_width;
    *strip_height = w1;
    if (w1) {
      const double r = double(a) / w1;
      if (r >= 1) *strip_width = KtNat32(w1 / r + 0.5);
      else *strip_height = KtNat32(r * w1 + 0.5);
    }
  }
  return KI_STATUS_OK;
}

KtStatus KiQuickTimeVRPanoramicMovie(FILE *stream) noexcept {
  KtQTVRVars *v = kv_qt_vars();
  if (!v) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (!stream) return KI_STATUS_FAIL;
  KtPoint from{}, to{};
  KtVector up{};
  KtEnum projection = 0;
  KtDouble dimension = 0;
  // An orthographic view is refused because its dimension is not an angle, and the strip geometry
  // needs a field of view in degrees. A failure of this query is not reported here; panoramic()
  // asks again and returns it.
  if (KiViewGetPinhole(KiViewGet(), from, to, up, &projection, &dimension) == KI_STATUS_OK &&
      projection == KI_VIEW_PROJECTION_ORTHOGRAPHIC) {
    KiDiagnosticBegin(KI_SEVERITY_DEBUG, KI_DIAG_QTVR_ORTHOGRAPHIC, KI_MODULE_PANORAMA);
    KiDiagnosticEnd();
    return KI_STATUS_FAIL;
  }
  // The returns above leave the stream open for the caller. From here on the run ends in
  // kv_qt_finish, which closes it, even when the setup fails. The flags are cleared first so that
  // an earlier movie's faults do not count against this one.
  v->too_large = v->stream_failed = false;
  kv_qt_clear_interrupt();
  KtStatus status = kv_qt_setup_state();
  if (!status) status = panoramic(*v, stream);
  return kv_qt_finish(*v, stream, status);
}
