/*
** The output layer of "kidrvps": the document's text, piece by piece as
** the driver or an application asks. Numbers are formatted in the C
** locale (kv_fd_format), so a process locale with a decimal comma changes
** no byte. Rows are hex-encoded into one buffer and written at once. An
** encapsulated document clips itself to its bounding box first, so its
** background (which fills the clip path) paints the picture's box, not
** the page of the document it is placed in.
*/
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "imaging/filedrv/frame/byte_io.h"
#include "imaging/filedrv/ps/ps_private.h"
#include "ki/diagnostics.h"
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/ps_driver.h"
#include "ki/ps_ids.h"
#include "ki/status.h"

namespace {

// Without a stream the text is dropped. Strings passed here are not formats: a double percent sign
// is written as two, whereas a PS_FORMAT piece must spell four to get two.
void text(const KtPSOutputContext &c, const char *s) {
  if (c.output) std::fputs(s, c.output);
}
void text(const KtPSOutputContext &c, const std::string &s) {
  if (c.output) std::fwrite(s.data(), 1, s.size(), c.output);
}
// One formatted piece: numbers only, so 128 bytes hold it.
#define PS_FORMAT(c, ...)                                 \
  do {                                                    \
    char piece_[128];                                     \
    const size_t n_ = kv_fd_format(piece_, sizeof piece_, __VA_ARGS__); \
    if ((c).output) std::fwrite(piece_, 1, n_, (c).output);             \
  } while (0)

void error(const char *what) {
  KiDiagnosticBegin(KI_SEVERITY_ERROR, KI_DIAG_PS_ERROR, KI_MODULE_PS);
  KiDiagnosticString(what);
  KiDiagnosticEnd();
}
void warning(KtInt32 number) {
  KiDiagnosticBegin(KI_SEVERITY_WARNING, number, KI_MODULE_PS);
  KiDiagnosticEnd();
}

// Null while the module has no record; the functions below then do nothing or report failure.
KtPSOutputContext *context() {
  KvPsModule *m = kv_ps_module();
  return m ? &m->context : nullptr;
}

// Vector coordinates in the document's frame; shapes' centres take the
// same frame, so they land where lines through the same points do.
template <class T>
void mapped(const KtPSOutputContext &c, T x, T y, T *X, T *Y) {
  // An encapsulated document flips y, since PostScript counts upwards: at height 100 without
  // offsets, (10, 20) becomes (10, 80). A page mirrors x instead: at width 200 the same point
  // becomes (190, 20). The two frames differ by half a turn. Height, width and offsets are not
  // scaled here, so callers pass coordinates that already are.
  if (c.encapsulated) *X = x + T(c.x_offset), *Y = T(c.image_height) - y + T(c.y_offset);
  else *X = T(c.image_width) - x + T(c.x_offset), *Y = y + T(c.y_offset);
}

// The begin functions set first_point, so the first point of a path becomes a move and those after
// it become lines.
void path_point(KtPSOutputContext &c, int x, int y) {
  int X, Y;
  mapped(c, x, y, &X, &Y);
  if (c.first_point) PS_FORMAT(c, "%d %d mt\n", X, Y);
  else PS_FORMAT(c, "%d %d lt\n", X, Y);
  c.first_point = 0;
}

const char kHex[] = "0123456789abcdef";

// The drand48 family's step on the 48-bit state.
inline uint64_t lcg_step(uint64_t x) { return (x * 0x5DEECE66Du + 0xBu) & 0xFFFFFFFFFFFFu; }
// Three 16-bit limbs, lowest first: 0x330E, 0xE240 and 0x0001 join to 0x1E240330E.
inline uint64_t joined(const KtNat32 *limbs) { return uint64_t{limbs[2]} << 32 | uint64_t{limbs[1]} << 16 | limbs[0]; }
// The reverse of joined. The top limb needs no mask, because the state stays below 48 bits.
inline void split(uint64_t x, KtNat32 *limbs) {
  limbs[0] = KtNat32(x & 0xFFFF), limbs[1] = KtNat32(x >> 16 & 0xFFFF), limbs[2] = KtNat32(x >> 32);
}

// kv_rand's state held in a register for one row (the row's text is
// written through char pointers, which may alias the record), put back
// at the row's end.
class RowDither {
 public:
  explicit RowDither(KtPSVars &v) : v_(v), x_(joined(v.rand_state)) {}
  // The state returns to the record only here, so the object must be gone before anything else
  // uses the generator. The scan line writers give it a block of its own for that.
  ~RowDither() { split(x_, v_.rand_state); }
  // One value dithered by r = kv_rand() & 3: 0 lowers, 3 raises.
  int operator()(int value) {
    // One step is taken for each call, even when the value ends up unchanged, so the sequence
    // depends only on how many values were dithered.
    x_ = lcg_step(x_);
    const int r = int(x_ >> 17) & 3;
    // 100 becomes 101 for r = 3, 99 for r = 0 and stays 100 otherwise. The two tests keep the
    // result within 0 to 255, which the gamma tables and the two hex digits rely on.
    return value + (r == 3 && value < 255) - (r == 0 && value > 0);
  }

 private:
  KtPSVars &v_;
  uint64_t x_;
};

// Appends a value and the line break after every 41.
inline char *put_value(char *out, int value, int &count) {
  *out++ = kHex[value >> 4];
  *out++ = kHex[value & 15];
  // 41 values make a line of 82 digits. The break does no harm to the data, since readhexstring
  // skips characters that are not hex digits.
  if (++count == 41) {
    *out++ = '\n';
    count = 0;
  }
  return out;
}
// Room for a row of n values: two digits each, a break every 41, the
// row's newline and the raster's "grestore".
inline size_t row_room(size_t n) { return 2 * n + n / 41 + 16; }

KtStatus end_row(KtPSOutputContext &c, KtPSVars &v, std::string &row, char *out) {
  *out++ = '\n';
  // After the last row the graphics state saved in raster_header is restored, which also undoes
  // its scaling. Without this, whatever is drawn next would be stretched by the image's size.
  if (++v.scanline_counter == c.image_height) {
    std::memcpy(out, "grestore\n", 9);
    out += 9;
    v.scanline_counter = 0;
  }
  // The string was sized for the longest possible row; this cuts it to what was written.
  row.resize(size_t(out - row.data()));
  text(c, row);
  // The stream's error flag stays set, so a failed write earlier in the document is also reported
  // by the rows after it.
  return c.output && std::ferror(c.output) ? KI_STATUS_FAIL : KI_STATUS_OK;
}

void raster_header(KtPSOutputContext &c, const char *name, bool colour) {
  const int w = c.image_width, h = c.image_height;
  // The buffer holds w bytes. A colour row has three times as many, so colorimage simply calls the
  // reading procedure again until it has enough.
  PS_FORMAT(c, "/picstr %d string def\n", w);
  if (colour) {
    // The matrix maps the image onto the unit square with its first row at the top; the scale
    // written further down then stretches that square to w by h.
    PS_FORMAT(c, "/colour_image { %d %d 8 [ %d 0 0 %d 0 %d] ", w, h, w, -h, h);
    text(c, "{ currentfile picstr readhexstring pop }\n");
    text(c, "false 3 colorimage } def\n");
  } else {
    PS_FORMAT(c, "/grey_image { %d %d 8 [ %d 0 0 %d 0 %d ] ", w, h, w, -h, h);
    text(c, "{ currentfile picstr readhexstring pop } image } def\n");
  }
  text(c, "gsave\n");
  PS_FORMAT(c, "%d %d scale\n", w, h);
  // The operator's name must be the last text before the rows: once it runs, it reads the hex
  // digits that follow it from the same file.
  text(c, name);
  // Cleared so the header goes out once, with the first row; the document start sets it again.
  c.raster_header_pending = 0;
}

}  // namespace

// ---- the dither generator ----

KtInt32 kv_rand(KtPSVars &v) noexcept {
  // The limbs taken as one 48-bit number: the same products and carries
  // in one multiplication.
  const uint64_t next = lcg_step(joined(v.rand_state));
  // Stored in the same limbs RowDither reads, so single calls and whole rows continue one
  // sequence.
  split(next, v.rand_state);
  // 31 bits remain of the 48, so the result is never negative.
  return KtInt32(next >> 17);  // bits 47 to 17
}

// ---- text made safe ----

std::string kv_ps_comment_text(const char *s) {
  // Control characters become spaces, so a line break in the text cannot end the comment and turn
  // the rest into program text. Null gives an empty text.
  std::string out = s ? s : "";
  for (char &ch : out)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
  return out;
}

std::string kv_ps_string_text(const char *s) {
  std::string out;
  // Read as unsigned, so bytes from 0x80 up shift to proper octal digits instead of negative ones.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s ? s : ""); *p; ++p) {
    // These three would end, nest or escape the PostScript string, so each gets a backslash.
    if (*p == '\\' || *p == '(' || *p == ')') {
      out.push_back('\\');
      out.push_back(char(*p));
    } else if (*p < 0x20 || *p >= 0x7F) {
      // Always three digits, so a digit that follows in the text is not taken into the escape:
      // 0xE9 becomes backslash 351.
      const char octal[5] = {'\\', char('0' + (*p >> 6)), char('0' + ((*p >> 3) & 7)), char('0' + (*p & 7)), 0};
      out += octal;
    } else {
      out.push_back(char(*p));
    }
  }
  return out;
}

// ---- scan lines ----

KtStatus kv_ps_write_colour_scanline(KtPSOutputContext &c, const KtNat8 *pixels) noexcept {
  KvPsModule *m = kv_ps_module();
  if (!m) return KI_STATUS_FAIL;
  // The gamma tables are built together with the header, so a gamma changed after the first row
  // has no effect on this raster. With a gamma of 2, entry 64 is 255 times the square root of
  // 64/255, about 127.7, rounded to 128.
  if (c.raster_header_pending) {
    raster_header(c, "colour_image\n", true);
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 256; ++i)
        m->gamma_tables[k][i] = KtNat8(int(std::pow(i / 255.0, 1.0 / c.gamma[k]) * 255 + 0.5));
  }
  // For 640 pixels there are 1920 values: 3840 digits, 46 breaks and 16 spare bytes, of which
  // end_row uses at most 10.
  std::string row(row_room(3 * size_t(c.image_width)), '\0');
  char *out = row.data();
  int count = 0;
  {
    // Each channel is dithered before its gamma lookup. The block ends ahead of end_row, so the
    // generator's state is back in the record by then.
    RowDither dithered(m->vars);
    const KtNat8(*tables)[256] = m->gamma_tables;
    for (int i = 0; i < c.image_width; ++i, pixels += 3)
      for (int k = 0; k < 3; ++k) out = put_value(out, tables[k][dithered(pixels[k])], count);
  }
  return end_row(c, m->vars, row, out);
}

KtStatus write_greyscale_scanline(KtPSOutputContext &c, const KtNat8 *pixels) noexcept {
  KvPsModule *m = kv_ps_module();
  if (!m) return KI_STATUS_FAIL;
  if (c.raster_header_pending) raster_header(c, "grey_image\n", false);
  std::string row(row_room(size_t(c.image_width)), '\0');
  char *out = row.data();
  int count = 0;
  {
    RowDither dithered(m->vars);
    for (int i = 0; i < c.image_width; ++i, pixels += 3) {
      // The plain mean of the three channels, with the fraction dropped: 10, 20 and 31 give 20.
      const int grey = (pixels[0] + pixels[1] + pixels[2]) / 3;
      // White bypasses the dither, which could lower it to 254 and speckle an empty background. It
      // takes no step of the generator either.
      out = put_value(out, grey == 255 ? 255 : dithered(grey), count);
    }
  }
  return end_row(c, m->vars, row, out);
}

KtStatus kv_ps_output_scanline(const KtNat8 *pixels) noexcept {
  KtPSOutputContext *c = context();
  if (!c || !pixels) return KI_STATUS_FAIL;
  // Lines drawn before this row are written before it, which keeps the drawing order.
  if (kv_ps_vars()->cache_count) kv_ps_flush_lines();
  return c->scanline_writer(*c, pixels);
}

// ---- settings ----

void kv_ps_output_initialise() noexcept {
  KvPsModule *m = kv_ps_module();
  if (!m) return;
  KtPSOutputContext &c = m->context;
  c.show_page = 1;
  // -1 marks a size that was not given; the document start tests for values above zero.
  c.page_width = c.page_height = -1;
  for (KtFloat &g : c.margins) g = 0;
  for (KtFloat &g : c.gamma) g = 1;
  // The dither starts from the same state for each image, so the same picture gives the same
  // digits.
  m->vars.rand_state[0] = 0x330E, m->vars.rand_state[1] = 0xE240, m->vars.rand_state[2] = 0x0001;
}

void kv_ps_output_terminate() noexcept {}

// Unlike the driver's file control, null is kept as null here, and text is then dropped.
void kv_ps_output_set_file(FILE *stream) noexcept {
  if (KtPSOutputContext *c = context()) c->output = stream;
}

void kv_ps_output_set_title(const char *title) noexcept {
  KvPsModule *m = kv_ps_module();
  if (!m) return;
  m->title = title ? title : "";
  // The pointer refers to the record's own copy, since the title is read at the document start and
  // again at its end. No title is held as null, which both places test.
  m->context.title = m->title.empty() ? nullptr : m->title.c_str();
}

void kv_ps_output_set_showpage(int on) noexcept {
  if (KtPSOutputContext *c = context()) c->show_page = on;
}
// Scaled with the scale of this moment; changing the units afterwards does not alter it. The same
// holds for the height and the margins.
void kv_ps_output_set_width(double width) noexcept {
  if (KtPSOutputContext *c = context()) c->page_width = KtFloat(width * c->scale);
}
void kv_ps_output_set_height(double height) noexcept {
  if (KtPSOutputContext *c = context()) c->page_height = KtFloat(height * c->scale);
}
void kv_ps_output_set_margins(double m1, double m2, double m3, double m4) noexcept {
  KtPSOutputContext *c = context();
  if (!c) return;
  const double m[4] = {m1, m2, m3, m4};
  // The first two margins are taken off the page's x dimension, the last two off its y dimension.
  for (int i = 0; i < 4; ++i) c->margins[i] = KtFloat(m[i] * c->scale);
}
void kv_ps_output_set_gamma(double red, double green, double blue) noexcept {
  KtPSOutputContext *c = context();
  if (!c) return;
  c->gamma[0] = KtFloat(red), c->gamma[1] = KtFloat(green), c->gamma[2] = KtFloat(blue);
}
// Any value but 1 selects colour. The mode has to stay the same within a raster, because the first
// row's header fixes whether the data is read as one channel or three.
void kv_ps_output_set_mode(int mode) noexcept {
  if (KtPSOutputContext *c = context()) c->scanline_writer = mode == 1 ? write_greyscale_scanline : kv_ps_write_colour_scanline;
}
int kv_ps_output_get_mode() noexcept {
  KtPSOutputContext *c = context();
  return c && c->scanline_writer == write_greyscale_scanline ? 1 : 0;
}

void kv_ps_output_set_units(const KtData *cell) noexcept {
  KtPSOutputContext *c = context();
  if (!c || !cell) return;
  static constexpr KtFloat kScales[] = {1.0f, 2.8346457f, 0.072f, 1.00375f};
  // Read as unsigned, so a negative number turns into a large one and fails the range test below.
  const KtNat32 units = cell->value.n32;
  if (units > KI_PS_UNITS_SCALED) {
    warning(KI_DIAG_PS_UNITS);
    // An unknown unit falls back to unit 0 with a scale of 1, not to the previous setting.
    c->units = 0, c->scale = 1.0f;
    return;
  }
  c->units = int(units);
  // The scaled unit has no entry in the table: it keeps the current scale until
  // kv_ps_output_set_scale gives another.
  if (units != KI_PS_UNITS_SCALED) c->scale = kScales[units];
}

void kv_ps_output_set_scale(const KtData *cell) noexcept {
  KtPSOutputContext *c = context();
  if (!c || !cell) return;
  // Under the other units the scale belongs to the table, and taking one here would make the two
  // disagree.
  if (c->units != int(KI_PS_UNITS_SCALED)) {
    warning(KI_DIAG_PS_SCALE);
    return;
  }
  c->scale = cell->value.f32;
}

// ---- the document ----

void kv_ps_output_image_start() noexcept {
  KvPsModule *m = kv_ps_module();
  if (!m) return;
  KtPSOutputContext &c = m->context;
  // Set before any text because setdashes, called further down, writes only into an open document.
  c.document_open = 1;
  const double aspect = double(c.image_height) / double(c.image_width);
  // A single given dimension is completed from the image's proportions: an image of 200 by 100 on
  // a page 400 wide gets a height of 200.
  if (c.page_width > 0 && !(c.page_height > 0)) c.page_height = KtFloat(c.page_width * aspect);
  else if (c.page_height > 0 && !(c.page_width > 0)) c.page_width = KtFloat(c.page_height / aspect);
  // With neither dimension given, the scale is left to the PostScript program, which works it out
  // from the clip box of the device it runs on.
  const bool fit = !(c.page_width > 0 && c.page_height > 0);
  const KtFloat *mg = c.margins;

  text(c, "%!PS-Adobe-3.0");
  if (c.encapsulated) {
    text(c, " EPSF-3.0\n");
    PS_FORMAT(c, "%%%%BoundingBox: 0 0 %d %d\n", c.image_width, c.image_height);
    // The creator set by control comes first, then the USER environment variable, then a fixed
    // text. getenv may return null, so the result is tested.
    const char *creator = m->vars.creator ? m->vars.creator : std::getenv("USER");
    if (creator) text(c, "%%Creator: " + kv_ps_comment_text(creator).substr(0, 255) + "\n");
    else text(c, "%%Creator: (Unknown)\n");
    if (c.title) text(c, "%%Title: " + kv_ps_comment_text(c.title) + "\n");
    else text(c, "%%Title: (No title)\n");
    text(c, "%%EndComments\n");
  } else {
    text(c, "\n");
    if (c.title) text(c, "%%DocumentFonts: AvantGarde-Demi\n");
  }
  // This gsave is matched by the last grestore in kv_ps_output_image_end.
  text(c, "%%EndProlog\n%%Page: 1 1\ngsave\n");
  // An EPS paints inside its bounding box only: the page's clip path,
  // which the background fills, becomes the box.
  if (c.encapsulated)
    PS_FORMAT(c, "newpath 0 0 moveto %d 0 lineto %d %d lineto 0 %d lineto closepath clip newpath\n", c.image_width,
              c.image_width, c.image_height, c.image_height);
  // The short operators that paths and single lines use. The l operator takes four numbers and
  // starts from the pair on top of the stack, so it draws from the second point to the first.
  text(c, "/mt { moveto } def\n/lt { lineto } def\n/np { newpath } def\n/st { stroke } def\n"
          "/cp { closepath } def\n/l { newpath moveto lineto stroke } def\n");
  // pathbbox leaves four numbers on the stack. Each index copies one of them into a name, and the
  // four pops remove the originals. The clip path itself stays the current path, and the fill
  // below paints it with the background.
  text(c, "% Get the clippath of the page\nclippath pathbbox\n\n3 index /LLx exch def\n\n2 index /LLy exch def\n\n"
          "1 index /URx exch def\n\n0 index /URy exch def\n\npop pop pop pop\n\n");
  text(c, "% Set the background colour\n");
  PS_FORMAT(c, "%f %f %f setrgbcolor\n", double(c.bg[0]), double(c.bg[1]), double(c.bg[2]));
  text(c, "fill\n\n% Set the foreground colour\n");
  PS_FORMAT(c, "%f %f %f setrgbcolor\n\n", double(c.fg[0]), double(c.fg[1]), double(c.fg[2]));
  if (c.encapsulated) {
    // No wsf here: an encapsulated document never defines it, since it is not scaled to a page.
    PS_FORMAT(c, "%3.4g setlinewidth\n", double(c.line_width));
  } else {
    if (fit) {
      // The longer side of the clip box is taken as the width, because the page is turned by 90
      // degrees below.
      text(c, "% Scale image to fit the default pagesize\n% Work out the dimensions of the page\n"
              "LLy URy sub abs /y_dim exch def\nLLx URx sub abs /x_dim exch def\n\n"
              "% Get width and height of a landscape page\n% Subtracting a margin on all sides\nx_dim y_dim ge\n");
      PS_FORMAT(c, "{ /width x_dim %g sub def /height y_dim %g sub def }\n", double(mg[0] + mg[1]), double(mg[2] + mg[3]));
      PS_FORMAT(c, "{ /width y_dim %g sub def /height x_dim %g sub def }\n", double(mg[2] + mg[3]), double(mg[0] + mg[1]));
      text(c, "ifelse\n\n% Get the aspect ratio of a landscape page\n/aspect_ratio height width div def\n\n"
              "% Get the scaling factor to fit image\n");
      // The tighter dimension decides, and both factors stay equal so the picture keeps its shape.
      // On a usable area of 842 by 595, a 100 by 100 image has the ratio 1 against about 0.71, so
      // the height limits it and the factor is 5.95.
      PS_FORMAT(c, "%f %f div aspect_ratio ge\n", double(c.image_height), double(c.image_width));
      PS_FORMAT(c, "{ /hsf height %g div def /wsf hsf def }\n", double(c.image_height));
      PS_FORMAT(c, "{ /hsf width %g div def /wsf hsf def } ifelse\n", double(c.image_width));
    } else {
      PS_FORMAT(c, "/width %g def\n", double(c.page_width));
      PS_FORMAT(c, "/height %g def\n", double(c.page_height));
      text(c, "% Get the aspect ratio of a landscape page\n/aspect_ratio height width div def\n\n"
              "% Get the scaling factor to fit image\n");
      // With a page size given, the two factors are independent, so a width and height that do not
      // match the image's proportions stretch it.
      PS_FORMAT(c, "/hsf height %g div def\n", double(c.image_height));
      PS_FORMAT(c, "/wsf width %g div def\n", double(c.image_width));
    }
    // This gsave comes after the rotation but before the move and scale. The first grestore at the
    // image's end therefore leaves the title on a turned, unscaled page.
    text(c, "90 rotate\ngsave\n");
    PS_FORMAT(c, "LLy %g add height LLx add %g add neg translate\n", double(mg[3]), double(mg[0]));
    text(c, "wsf hsf scale\n");
    PS_FORMAT(c, "%3.4g wsf div setlinewidth\n", double(c.line_width));
  }
  text(c, "0 setlinejoin\n");
  // Must follow the definition of wsf, by which page dashes are divided. It also sets whether
  // lines are visible, from the pattern kept before the document was opened.
  setdashes(c.dash_array, c.dash_count);
  text(c, "np\n");
  // The raster header waits for the first row, so a document with vectors alone has none.
  c.raster_header_pending = 1;
  if (c.output && std::ferror(c.output)) error("Error writing start of Postscript file");
}

void kv_ps_output_image_end() noexcept {
  KtPSOutputContext *c = context();
  if (!c) return;
  // Pending lines go out first, while the scaling they were meant for is still in force; the
  // grestore below removes it.
  kv_ps_flush_lines();
  if (!c->encapsulated) {
    text(*c, "grestore\n");
    if (c->title) {
      text(*c, "/AvantGarde-Demi findfont 17 scalefont setfont\n0.3 setlinewidth\nnewpath\n");
      PS_FORMAT(*c, "LLy 5 add %g add URx neg 5 add %g add moveto\n", double(c->margins[3]), double(c->margins[1]));
      // The title becomes an outline that is filled white and then stroked; the inner gsave keeps
      // the path for the stroke. The text is escaped, so a parenthesis in it cannot end the
      // string.
      text(*c, "( " + kv_ps_string_text(c->title) + " ) true charpath gsave\n");
      text(*c, "1 setgray fill\ngrestore stroke\n");
    }
  }
  text(*c, "grestore\n");
  if (c->show_page) text(*c, "showpage\n");
  text(*c, "%%Trailer\n");
  if (c->output && std::ferror(c->output)) error("Error writing end of Postscript file");
  // From here on colours, width and dashes are only kept for the next document, and nothing
  // follows the trailer.
  c->document_open = 0;
}

// ---- vectors ----

void kv_ps_output_vector(int x0, int y0, int x1, int y1) noexcept {
  KtPSOutputContext *c = context();
  // The coordinates are taken as already scaled, as the line cache delivers them.
  if (!c || !c->lines_visible) return;
  int X0, Y0, X1, Y1;
  mapped(*c, x0, y0, &X0, &Y0);
  mapped(*c, x1, y1, &X1, &Y1);
  PS_FORMAT(*c, "%d %d %d %d l\n", X0, Y0, X1, Y1);
}

void kv_ps_output_polyline_begin() noexcept {
  KtPSOutputContext *c = context();
  // Begin, point and end each test the visibility for themselves, so it must not change between
  // them, or part of a path would be written.
  if (c && c->lines_visible) c->first_point = 1;
}
void kv_ps_output_polyline_point(int x, int y) noexcept {
  KtPSOutputContext *c = context();
  if (c && c->lines_visible) path_point(*c, x, y);
}
void kv_ps_output_polyline_end(int closed) noexcept {
  KtPSOutputContext *c = context();
  if (c && c->lines_visible) text(*c, closed ? "cp\nst\n" : "st\n");
}
void kv_ps_output_fill_begin() noexcept {
  // Fills do not ask for visible lines: a dash count of zero hides strokes only.
  if (KtPSOutputContext *c = context()) c->first_point = 1;
}
void kv_ps_output_fill_point(int x, int y) noexcept {
  if (KtPSOutputContext *c = context()) path_point(*c, x, y);
}
void kv_ps_output_fill_end() noexcept {
  if (KtPSOutputContext *c = context()) text(*c, "fill\n");
}

namespace {
// The primitive's parameter record: the first image-point pointer's.
const void *parameters(const void *data) {
  // Null at either level gives null, which the shapes answer with a bad argument status before
  // writing anything.
  auto *record = static_cast<const KtImagePrimitiveData *>(data);
  return record && record->image_vertices ? record->image_vertices[0] : nullptr;
}
void ending(const KtPSOutputContext &c, KtNat32 flags) {
  text(c, flags & KI_DRIVER_PRIMITIVE_POLYGON ? "fill\n\n" : "stroke\n\n");
}
}  // namespace

// Centres and radii are signed: a circle may stand partly off the image.
KtStatus kv_ps_output_circle(KtNat32 flags, KtNat32, const void *data) noexcept {
  KtPSOutputContext *c = context();
  auto *w = static_cast<const KtInt32 *>(parameters(data));
  if (!c || !w) return KI_STATUS_BAD_ARGUMENT;
  const double s = c->scale;
  double x, y;
  // The centre is scaled before it is mapped, since the image height is already in document units.
  // At scale 2 and height 100 without offsets, an encapsulated centre of (10, 20) becomes (20,
  // 60).
  mapped(*c, w[0] * s, w[1] * s, &x, &y);
  text(*c, "% output driver primitive circle.\n");
  PS_FORMAT(*c, "np\n%f %f %f 0.0 360.0 arc\n", x, y, w[2] * s);
  ending(*c, flags);
  return KI_STATUS_OK;
}

KtStatus kv_ps_output_ellipse(KtNat32 flags, KtNat32, const void *data) noexcept {
  KtPSOutputContext *c = context();
  auto *w = static_cast<const KtInt32 *>(parameters(data));
  if (!c || !w) return KI_STATUS_BAD_ARGUMENT;
  const double s = c->scale;
  double x, y;
  mapped(*c, w[0] * s, w[1] * s, &x, &y);
  // The matrix is saved, because the ellipse is built as a unit circle under an uneven scale. It
  // is restored before the stroke; otherwise the line would be thicker along the longer axis.
  text(*c, "% output driver primtive Ellipse.\nnp\n/cmtx matrix currentmatrix def\n");
  PS_FORMAT(*c, "%f %f translate\n", x, y);
  PS_FORMAT(*c, "%f %f scale\n", w[2] * s, w[3] * s);
  text(*c, "0 0 1 0 360 arc\ncmtx setmatrix\n");
  ending(*c, flags);
  return KI_STATUS_OK;
}

KtStatus kv_ps_output_arc(KtNat32 flags, KtNat32, const void *data) noexcept {
  KtPSOutputContext *c = context();
  // The arc's parameters are floats, unlike the integers of circle and ellipse: centre, two radii,
  // then start and end angle in degrees.
  auto *f = static_cast<const KtFloat *>(parameters(data));
  if (!c || !f) return KI_STATUS_BAD_ARGUMENT;
  const double s = c->scale;
  double x, y;
  mapped(*c, f[0] * s, f[1] * s, &x, &y);
  // Device angles turn from +x towards +y down: the document's frame
  // mirrors them (encapsulated) or turns them half round (page).
  double a0 = f[4], a1 = f[5];
  // Mirroring reverses the direction, so the two ends swap as well: 30 to 90 becomes 270 to 330,
  // which arc still draws counterclockwise. On a page the same angles become 210 to 270.
  if (c->encapsulated) a0 = 360.0 - f[5], a1 = 360.0 - f[4];
  else a0 += 180.0, a1 += 180.0;
  text(*c, "% output driver primtive arc.\nnp\n/cmtx matrix currentmatrix def\n");
  PS_FORMAT(*c, "%f %f translate\n", x, y);
  PS_FORMAT(*c, "%f %f scale\n", f[2] * s, f[3] * s);
  constexpr KtNat32 kSector = 0x10000u | KI_DRIVER_PRIMITIVE_POLYGON, kChord = 0x20000u;
  // Starting the path at the centre makes arc add a line from there to its first point, and the
  // fill closes the other side by itself. Both bits must be set, so an arc that is only stroked
  // gets no such line.
  if ((flags & kSector) == kSector) text(*c, "0 0 moveto\nclosepath\n");
  PS_FORMAT(*c, "0 0 1 %f %f arc\n", a0, a1);
  text(*c, "cmtx setmatrix\n");
  // The path's points were fixed when they were built, so closing it after the matrix is restored
  // still joins the arc's two ends.
  if (flags & kChord) text(*c, "closepath\n");
  ending(*c, flags);
  return KI_STATUS_OK;
}

void kv_ps_output_set_pen_colour() noexcept {
  KtPSOutputContext *c = context();
  if (!c) return;
  text(*c, "% Set the foreground colour\n");
  PS_FORMAT(*c, "%f %f %f setrgbcolor\n", double(c->fg[0]), double(c->fg[1]), double(c->fg[2]));
  text(*c, "np\n\n");
}

void kv_ps_output_write_clear_image() noexcept {
  KtPSOutputContext *c = context();
  if (!c) return;
  // clippath makes the whole clip area the current path and the fill paints it: the page, or the
  // bounding box in an encapsulated document.
  text(*c, "% Get the clippath of the page\nclippath pathbbox\n% Set the background colour\n");
  PS_FORMAT(*c, "%f %f %f setrgbcolor\n", double(c->bg[0]), double(c->bg[1]), double(c->bg[2]));
  text(*c, "fill\n\n");
}

// ---- dashes ----

void setdashes(const KtFloat *dashes, int count) noexcept {
  KtPSOutputContext *c = context();
  if (!c) return;
  // Cached lines belong to the previous pattern and visibility, so they are written before either
  // changes.
  kv_ps_flush_lines();
  // Zero hides lines without writing anything; kv_ps_output_line_segment then stops caching them.
  if (count == 0) {
    c->lines_visible = 0;
    return;
  }
  c->lines_visible = 1;
  // The visibility counts even outside a document; the pattern's text waits for the document
  // start.
  if (!c->document_open) return;
  if (count < 0 || !dashes) {
    text(*c, "[]0 setdash\n");
    return;
  }
  bool equal = true;
  // PostScript repeats a dash array in turn for marks and gaps, so equal values need one number
  // only: 4 4 4 4 is written as a single 4.
  for (int i = 1; i < 2 * count; ++i) equal = equal && dashes[i] == dashes[0];
  text(*c, "[ ");
  for (int i = 0; i < (equal ? 1 : 2 * count); ++i) {
    // As with the line width, page lengths are divided by wsf to cancel the page scaling.
    if (c->encapsulated) PS_FORMAT(*c, "%3.4g ", double(dashes[i]));
    else PS_FORMAT(*c, "%3.4g wsf div ", double(dashes[i]));
  }
  text(*c, "]0 setdash\n");
}
