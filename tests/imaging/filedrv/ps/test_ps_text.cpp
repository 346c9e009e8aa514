// The text of the PostScript driver "kidrvps", pinned by the pieces its
// format quotes: the whole EPS prolog, hex rows of 41 values, the dither
// against glibc's drand48 family, the line cache's paths, dashes, widths,
// controls, and outside texts that cannot break out of their lines.
#include <cstring>
#include <string>

#include "ps_fixture.h"
#include "support/diagnostics_support.h"
#include "support/locale_support.h"

namespace velum_test {
namespace {

std::string Hex(int v) {
  char b[3];
  std::snprintf(b, sizeof b, "%02x", v);
  return b;
}

// glibc's generator from the seed the driver uses: the dither's oracle.
struct Lrand {
  Lrand() { srand48(123456); }
  int value(int v) {
    const long r = lrand48() & 3;
    return r == 0 && v > 0 ? v - 1 : r == 3 && v < 255 ? v + 1 : v;
  }
};

const char kAbbreviations[] =
    "/mt { moveto } def\n/lt { lineto } def\n/np { newpath } def\n/st { stroke } def\n/cp { closepath } def\n"
    "/l { newpath moveto lineto stroke } def\n";
const char kClipBox[] =
    "% Get the clippath of the page\nclippath pathbbox\n\n3 index /LLx exch def\n\n2 index /LLy exch def\n\n"
    "1 index /URx exch def\n\n0 index /URy exch def\n\npop pop pop pop\n\n";

// The section between "np\n" ending the start and image end's pieces.
std::string Body(const std::string &doc) {
  const std::string start = "0 setlinejoin\n";
  const size_t at = doc.find(start);
  const size_t pen = doc.find("np\n\n", at);
  const size_t end = doc.rfind("grestore\n");
  return at == std::string::npos || pen == std::string::npos ? "" : doc.substr(pen + 4, end - pen - 4);
}

TEST_F(PsTest, ControlsAnswerTheirTable) {
  KtData cell{};
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_NAME, &cell), 0u);
  EXPECT_STREQ(cell.value.str, "kidrvps");
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_FILE_SUFFIX, &cell), 0u);
  EXPECT_STREQ(cell.value.str, ".ps;.eps");  // the encapsulated form as users name it too
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_CAPABILITY, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0x7A10u);
  EXPECT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_FORMAT_NAME, &cell), KI_STATUS_UNKNOWN_ID);
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_GAMMA, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32{KI_TYPE_DOUBLE});
  EXPECT_EQ(cell.value.f64, 1.0);
  Control(KI_CONTROL_DRIVER_GAMMA, kv_cell_double(1.8));
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_GAMMA, &cell), 0u);
  EXPECT_EQ(cell.value.f64, 1.8);
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_PS_MODE, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0u);
  Control(KI_CONTROL_PS_MODE, kv_cell_enum(1));
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_PS_MODE, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 1u);
  // The creator is copied: the caller's buffer may go.
  char *text = strdup("Studio");
  Control(KI_CONTROL_PS_CREATOR, kv_cell_string(text));
  std::memset(text, 'x', 6);
  free(text);
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_PS_CREATOR, &cell), 0u);
  EXPECT_STREQ(cell.value.str, "Studio");
  // Scale only while the units are 4; unknown units warn and reset.
  DiagnosticRecorder recorder;
  Control(KI_CONTROL_DRIVER_SCALE, kv_cell_float(3.0f));
  EXPECT_EQ(recorder.With(598).size(), 1u);
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_SCALE, &cell), 0u);
  EXPECT_EQ(cell.value.f32, 1.0f);
  Control(KI_CONTROL_DRIVER_LOGICAL_UNITS, kv_cell_enum(1));
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_SCALE, &cell), 0u);
  EXPECT_FLOAT_EQ(cell.value.f32, 2.8346457f);
  Control(KI_CONTROL_DRIVER_LOGICAL_UNITS, kv_cell_enum(4));
  Control(KI_CONTROL_DRIVER_SCALE, kv_cell_float(3.0f));
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_SCALE, &cell), 0u);
  EXPECT_EQ(cell.value.f32, 3.0f);
  Control(KI_CONTROL_DRIVER_LOGICAL_UNITS, kv_cell_enum(9));
  EXPECT_EQ(recorder.With(599).size(), 1u);
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_LOGICAL_UNITS, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0u);
  EXPECT_EQ(KiDriverInputTest(driver_, nullptr), 0x100u);
  EXPECT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_COMPRESSION, &cell), KI_STATUS_UNKNOWN_ID);
}

// The whole of a small EPS, from the format's quoted pieces, its dither
// drawn by glibc's lrand48 after srand48(123456).
TEST_F(PsTest, EncapsulatedDocumentIsThePrologTheRasterAndTheTrailer) {
  Encapsulated(true);
  Control(KI_CONTROL_PS_CREATOR, kv_cell_string("me"));
  Module(KI_CONTROL_DRIVER_TITLE, kv_cell_string("T"));
  const Bytes px = {0, 255, 128, 16, 15, 200, 1, 2, 3, 254, 255, 127};
  const std::string got = WriteRaster("small.eps", 2, 2, px);
  std::string want = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 2 2\n%%Creator: me\n%%Title: T\n%%EndComments\n";
  want += "%%EndProlog\n%%Page: 1 1\ngsave\n";
  want += "newpath 0 0 moveto 2 0 lineto 2 2 lineto 0 2 lineto closepath clip newpath\n";  // paints inside its box only
  want += kAbbreviations;
  want += kClipBox;
  want += "% Set the background colour\n1.000000 1.000000 1.000000 setrgbcolor\nfill\n\n";
  want += "% Set the foreground colour\n0.000000 0.000000 0.000000 setrgbcolor\n\n";
  want += "0.25 setlinewidth\n0 setlinejoin\n[]0 setdash\nnp\n";
  want += "% Set the foreground colour\n0.000000 0.000000 0.000000 setrgbcolor\nnp\n\n";
  want += "/picstr 2 string def\n/colour_image { 2 2 8 [ 2 0 0 -2 0 2] { currentfile picstr readhexstring pop }\n";
  want += "false 3 colorimage } def\ngsave\n2 2 scale\ncolour_image\n";
  Lrand r;
  for (size_t i = 0; i < px.size(); ++i) want += Hex(r.value(px[i])) + (i == 5 ? "\n" : "");
  want += "\ngrestore\n";
  want += "grestore\nshowpage\n%%Trailer\n";
  EXPECT_EQ(got, want);
  // Without creator text and USER the creator is unknown; no title, none.
  Control(KI_CONTROL_PS_CREATOR, kv_cell_string(nullptr));
  Module(KI_CONTROL_DRIVER_TITLE, kv_cell_string(""));
  unsetenv("USER");
  const std::string bare = WriteRaster("bare.eps", 2, 2, px);
  EXPECT_NE(bare.find("%%Creator: (Unknown)\n%%Title: (No title)\n%%EndComments\n"), std::string::npos) << bare;
}

// 41 colour pixels: three lines of 41 values, then the row's own newline.
TEST_F(PsTest, RowsBreakEvery41Values) {
  Encapsulated(true);
  Bytes px(41 * 3 * 2);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 2 + 1);
  const std::string got = WriteRaster("row.eps", 41, 2, px);
  Lrand r;
  std::string rows;
  for (size_t i = 0; i < px.size(); ++i)
    rows += Hex(r.value(px[i])) + ((i % 123 + 1) % 41 == 0 ? "\n" : "") + (i % 123 == 122 ? "\n" : "");
  rows += "grestore\n";
  EXPECT_NE(got.find("colour_image\n" + rows + "grestore\nshowpage\n"), std::string::npos);
}

// 10^5 draws against glibc's: each mid-grey value shows which of 0, 1-2 or
// 3 its draw gave; two images of the same pixels are byte-identical.
TEST_F(PsTest, DitherFollowsDrand48AndRestartsEveryImage) {
  Encapsulated(true);
  const KtNat32 w = 200, h = 167;  // 100,200 values
  const Bytes px(size_t{w} * h * 3, 128);
  const std::string first = WriteRaster("a.eps", w, h, px), second = WriteRaster("b.eps", w, h, px);
  EXPECT_EQ(first, second);
  size_t at = first.find("colour_image\n");
  ASSERT_NE(at, std::string::npos);
  at += 13;
  srand48(123456);
  size_t mismatches = 0, values = 0;
  for (; values < size_t{w} * h * 3 && at + 1 < first.size(); at += 2) {
    while (first[at] == '\n') ++at;
    const int v = std::stoi(first.substr(at, 2), nullptr, 16);
    const long r = lrand48() & 3;
    mismatches += v != (r == 0 ? 127 : r == 3 ? 129 : 128);
    ++values;
  }
  EXPECT_EQ(values, size_t{w} * h * 3);
  EXPECT_EQ(mismatches, 0u);
}

// Greyscale: one value a pixel, white written as it is without a draw.
TEST_F(PsTest, GreyscaleWhiteDrawsNoNumber) {
  Encapsulated(true);
  Control(KI_CONTROL_PS_MODE, kv_cell_enum(1));
  Bytes px = {255, 255, 255, 10, 20, 30, 0, 0, 0, 255, 255, 255, 200, 100, 0};
  px.insert(px.end(), px.begin(), px.end());
  const std::string got = WriteRaster("grey.eps", 5, 2, px);
  Lrand r;
  std::string row = "ff" + Hex(r.value(20)) + Hex(r.value(0)) + "ff" + Hex(r.value(100)) + "\n";
  row += "ff" + Hex(r.value(20)) + Hex(r.value(0)) + "ff" + Hex(r.value(100)) + "\ngrestore\n";
  EXPECT_NE(got.find("/picstr 5 string def\n/grey_image { 5 2 8 [ 5 0 0 -2 0 2 ] { currentfile picstr readhexstring pop } image } def\n"
                     "gsave\n5 2 scale\ngrey_image\n" + row),
            std::string::npos)
      << got;
}

// Joined segments become one path, a closed chain "cp"; a lone segment an
// "l" line; a gap starts a new path. Encapsulated Y = height - y.
TEST_F(PsTest, LineCacheJoinsSegmentsIntoPaths) {
  Encapsulated(true);
  const std::string got = Write("lines.eps", 20, 20, [&] {
    const KtInt32 p[][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 0}, {3, 4}, {5, 6}, {7, 7}, {8, 8}, {9, 9}};
    KiDriverLine2(driver_, p[0], p[1]);
    KiDriverLine2(driver_, p[1], p[2]);
    KiDriverLine2(driver_, p[2], p[3]);
    KiDriverLine2(driver_, p[4], p[5]);   // a gap: the closed chain goes out
    KiDriverLine2(driver_, p[6], p[7]);   // and again: one "l"
    KiDriverLine2(driver_, p[7], p[8]);   // continues: a two-segment open path
  });
  EXPECT_EQ(Body(got), "0 20 mt\n10 20 lt\n10 10 lt\ncp\nst\n3 16 5 14 l\n7 13 mt\n8 12 lt\n9 11 lt\nst\n");
}

// Dash count 0 hides lines but not fills; equal values are written once
// (each "%3.4g ", so padded to three);
// thickness 0 is 1.0 and a negative one 0.25 x scale.
TEST_F(PsTest, DashesAndWidthsFollowTheirRules) {
  Encapsulated(true);
  const KtInt32 a[2] = {1, 1}, b[2] = {5, 1}, c[2] = {5, 5};
  const KtInt32 *tri[3] = {a, b, c};
  const KtImagePrimitiveData poly{tri, nullptr, nullptr, nullptr};
  const std::string got = Write("dash.eps", 10, 10, [&] {
    const KtFloat equal[4] = {2, 2, 2, 2}, pairs[4] = {3, 1, 2, 1}, zero[2] = {1, 0};
    EXPECT_EQ(KiDriverLinePattern(driver_, equal, 2), 0u);
    EXPECT_EQ(KiDriverLinePattern(driver_, pairs, 2), 0u);
    EXPECT_EQ(KiDriverLinePattern(driver_, nullptr, 0), 0u);
    KiDriverLine2(driver_, a, b);
    EXPECT_EQ(KiDriverImagePrimitive(driver_, 0x602, 3, &poly), 0u);  // fill kept, outline hidden
    EXPECT_EQ(KiDriverLinePattern(driver_, zero, 1), KI_STATUS_UNKNOWN_ID);
    EXPECT_EQ(KiDriverLinePattern(driver_, nullptr, -1), 0u);
    EXPECT_EQ(KiDriverLineThickness(driver_, 0.0f), 0u);
    EXPECT_EQ(KiDriverLineThickness(driver_, -1.0f), 0u);
    EXPECT_EQ(KiDriverLineThickness(driver_, 2.5f), 0u);
  });
  EXPECT_EQ(Body(got),
            "[   2 ]0 setdash\n[   3   1   2   1 ]0 setdash\n1 9 mt\n5 9 lt\n5 5 lt\n1 9 lt\nfill\n[]0 setdash\n"
            "1 setlinewidth\n0.25 setlinewidth\n2.5 setlinewidth\n");
}

// Ellipses and arcs (sector, chord) centred in the document's frame as
// lines are, an arc's sweep mirrored with it (device y runs down); a filled
// polygon with outline closed and stroked; line primitives through the
// cache with the scale of millimetres.
TEST_F(PsTest, PrimitivesWriteTheirQuotedPieces) {
  Encapsulated(true);
  const KtInt32 ellipse[4] = {10, 12, 4, 3};
  const KtFloat arc[6] = {5, 6, 2, 1, 0, 90};
  const KtInt32 *e1[1] = {ellipse}, *a1[1] = {reinterpret_cast<const KtInt32 *>(arc)};
  const KtInt32 p0[2] = {1, 1}, p1[2] = {5, 1}, p2[2] = {5, 5};
  const KtInt32 *tri[3] = {p0, p1, p2};
  const KtImagePrimitiveData ed{e1, nullptr, nullptr, nullptr}, ad{a1, nullptr, nullptr, nullptr}, td{tri, nullptr, nullptr, nullptr};
  const std::string got = Write("prims.eps", 20, 20, [&] {
    EXPECT_EQ(KiDriverImagePrimitive(driver_, KI_DRIVER_PRIMITIVE_FILLED_ELLIPSE, 0, &ed), 0u);
    EXPECT_EQ(KiDriverImagePrimitive(driver_, 0x10200 | KI_DRIVER_PRIMITIVE_ARC, 0, &ad), 0u);
    EXPECT_EQ(KiDriverImagePrimitive(driver_, 0x20000 | KI_DRIVER_PRIMITIVE_ARC, 0, &ad), 0u);
    EXPECT_EQ(KiDriverImagePrimitive(driver_, 0x602, 3, &td), 0u);
    EXPECT_EQ(KiDriverImagePrimitive(driver_, 0x600, 3, &td), 0x100u);  // neither point form
    EXPECT_EQ(KiDriverImagePrimitive(driver_, 0x1000, 0, &td), 0x100u);
    KtData mm = kv_cell_enum(1);
    EXPECT_EQ(KiDriverSetControl(driver_, KI_CONTROL_DRIVER_LOGICAL_UNITS, &mm), 0u);
    EXPECT_EQ(KiDriverImagePrimitive(driver_, 0x402, 3, &td), 0u);
  });
  EXPECT_EQ(Body(got),
            "% output driver primtive Ellipse.\nnp\n/cmtx matrix currentmatrix def\n10.000000 8.000000 translate\n"
            "4.000000 3.000000 scale\n0 0 1 0 360 arc\ncmtx setmatrix\nfill\n\n"
            "% output driver primtive arc.\nnp\n/cmtx matrix currentmatrix def\n5.000000 14.000000 translate\n"
            "2.000000 1.000000 scale\n0 0 moveto\nclosepath\n0 0 1 270.000000 360.000000 arc\ncmtx setmatrix\nfill\n\n"
            "% output driver primtive arc.\nnp\n/cmtx matrix currentmatrix def\n5.000000 14.000000 translate\n"
            "2.000000 1.000000 scale\n0 0 1 270.000000 360.000000 arc\ncmtx setmatrix\nclosepath\nstroke\n\n"
            "1 19 mt\n5 19 lt\n5 15 lt\n1 19 lt\nfill\n1 19 mt\n5 19 lt\n5 15 lt\n1 19 lt\ncp\nst\n"
            "2 18 mt\n14 18 lt\n14 6 lt\nst\n");
  KtData points = kv_cell_enum(0);
  EXPECT_EQ(KiDriverSetControl(driver_, KI_CONTROL_DRIVER_LOGICAL_UNITS, &points), 0u);
}

// An application drives the output layer itself: a sized page (case B),
// its height from the width and the image's aspect.
TEST_F(PsTest, OutputLayerWritesASizedPage) {
  Control(KI_CONTROL_DRIVER_WIDTH, kv_cell_int32(40));
  Control(KI_CONTROL_DRIVER_HEIGHT, kv_cell_int32(30));
  const std::string path = folder_ / "sized.ps";
  FILE *f = std::fopen(path.c_str(), "wb");
  kv_ps_output_initialise();
  kv_ps_output_set_file(f);
  kv_ps_output_set_title(nullptr);
  kv_ps_output_set_width(400);
  kv_ps_output_set_margins(1, 2, 3, 4);
  kv_ps_output_image_start();
  kv_ps_output_image_end();
  kv_ps_output_set_file(stdout);
  std::fclose(f);
  const std::string got = ReadText(path);
  EXPECT_NE(got.find("\n/width 400 def\n/height 300 def\n% Get the aspect ratio of a landscape page\n"
                     "/aspect_ratio height width div def\n\n% Get the scaling factor to fit image\n"
                     "/hsf height 30 div def\n/wsf width 40 div def\n90 rotate\ngsave\n"
                     "LLy 4 add height LLx add 1 add neg translate\nwsf hsf scale\n0.25 wsf div setlinewidth\n"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("np\ngrestore\ngrestore\nshowpage\n%%Trailer\n"), std::string::npos) << got;
}

TEST_F(PsTest, ImageBeginWithZeroMaximumIsRefusedAndWritesNothing) {
  const std::string path = folder_ / "none.ps";
  FILE *f = std::fopen(path.c_str(), "wb");
  Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, f));
  EXPECT_EQ(KiDriverDisplayBegin(driver_), 0u);
  EXPECT_EQ(KiDriverImageBegin(driver_, 0, 0, 0, 9), 18u);
  EXPECT_EQ(KiDriverImageBegin(driver_, 0, 9, 0, 0), 18u);
  Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
  std::fclose(f);
  EXPECT_EQ(ReadText(path), "");
}

// A renderer that sets its colours and clears before image begin and
// after image end: the document still opens with its header and ends with
// its trailer, and the colours set outside it are the ones it draws with.
TEST_F(PsTest, ColoursOutsideTheDocumentWriteNothing) {
  const std::string path = folder_ / "outside.ps";
  FILE *f = std::fopen(path.c_str(), "wb");
  Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, f));
  EXPECT_EQ(KiDriverDisplayBegin(driver_), 0u);
  const KtNat8 red[3] = {255, 0, 0};
  const KtFloat grey[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(KiDriverColourRGBNat8(driver_, red), 0u);
  EXPECT_EQ(KiDriverBGColourRGBFloat(driver_, grey), 0u);
  EXPECT_EQ(KiDriverClear(driver_), 0u);
  EXPECT_EQ(KiDriverImageBegin(driver_, 0, 9, 0, 9), 0u);
  EXPECT_EQ(KiDriverImageEnd(driver_), 0u);
  EXPECT_EQ(KiDriverColourRGBNat8(driver_, red), 0u);
  EXPECT_EQ(KiDriverClear(driver_), 0u);
  EXPECT_EQ(KiDriverDisplayEnd(driver_), 0u);
  Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
  std::fclose(f);
  const std::string doc = ReadText(path);
  EXPECT_EQ(doc.rfind("%!PS-Adobe-3.0\n", 0), 0u) << doc.substr(0, 80);
  ASSERT_GE(doc.size(), 10u);
  EXPECT_EQ(doc.substr(doc.size() - 10), "%%Trailer\n");
  EXPECT_NE(doc.find("% Set the background colour\n0.500000 0.500000 0.500000 setrgbcolor\nfill\n"), std::string::npos);
  EXPECT_NE(doc.find("% Set the foreground colour\n1.000000 0.000000 0.000000 setrgbcolor\n"), std::string::npos);
}

// Negative (clipped) points are taken as 0, not as 4 * 10^9.
TEST_F(PsTest, NegativeSegmentPointsClampAtZero) {
  Encapsulated(true);
  const std::string got = Write("neg.eps", 10, 10, [&] {
    const KtInt32 a[2] = {-5, 3}, b[2] = {4, -7};
    KiDriverLine2(driver_, a, b);
  });
  EXPECT_EQ(Body(got), "0 7 4 10 l\n");
}

// A title or creator with a newline cannot start PostScript: DSC lines
// stay one line, the banner's string escapes what would close it.
TEST_F(PsTest, OutsideTextsStayInsideTheirLines) {
  Control(KI_CONTROL_PS_CREATOR, kv_cell_string("a\r\nb"));
  Module(KI_CONTROL_DRIVER_TITLE, kv_cell_string("x\n%!\nquit (y\\"));
  Encapsulated(true);
  const Bytes px(2 * 2 * 3, 7);
  const std::string eps = WriteRaster("t.eps", 2, 2, px);
  EXPECT_NE(eps.find("%%Creator: a  b\n%%Title: x %! quit (y\\\n%%EndComments\n"), std::string::npos) << eps;
  Encapsulated(false);
  const std::string page = WriteRaster("t.ps", 2, 2, px);
  EXPECT_NE(page.find("( x\\012%!\\012quit \\(y\\\\ ) true charpath gsave\n"), std::string::npos) << page;
}

// The title is copied at image begin: a change before image end does not
// reach the document.
TEST_F(PsTest, TitleIsCopiedAtImageBegin) {
  Module(KI_CONTROL_DRIVER_TITLE, kv_cell_string("First"));
  const std::string got = Write("title.ps", 4, 4, [&] { Module(KI_CONTROL_DRIVER_TITLE, kv_cell_string("Second")); });
  EXPECT_NE(got.find("( First ) true charpath"), std::string::npos);
  EXPECT_EQ(got.find("Second"), std::string::npos);
}

// Numbers are the C locale's whatever the process locale says.
TEST_F(PsTest, ACommaLocaleChangesNoByte) {
  Encapsulated(true);
  const Bytes px = {10, 20, 30, 40, 50, 60};
  auto document = [&](const char *name) {
    return Write(name, 2, 2, [&] {
      const KtInt32 circle[3] = {1, 1, 1};
      const KtInt32 *first[1] = {circle};
      const KtImagePrimitiveData record{first, nullptr, nullptr, nullptr};
      EXPECT_EQ(KiDriverLineThickness(driver_, 0.75f), 0u);
      EXPECT_EQ(KiDriverImagePrimitive(driver_, KI_DRIVER_PRIMITIVE_CIRCLE, 0, &record), 0u);
      KiDriverScanRGBNat8(driver_, 0, px.data());
    });
  };
  document("c.eps");  // the width set there persists into the next image
  const std::string plain = document("c.eps");
  CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no comma locale";
  EXPECT_EQ(Printed("%.1f", 0.5), "0,5");
  EXPECT_EQ(document("comma.eps"), plain);
}

}  // namespace
}  // namespace velum_test
