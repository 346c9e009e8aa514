// The TIFF reader of "kidrvtif" against libtiff on the same bytes: files
// made here by libtiff's TIFFWriteScanline (every photometric, compression,
// orientation and byte order the reader takes, LZW with predictor 2) and by
// tiffcp are read to the pixels they were made from; the refusals the
// format's rules give are refused; damaged files (truncated, IFD loops,
// impossible sizes and counts, corrupt LZW) give a status and no more.
//
// With VELUM_TIFF_CORPUS_OUT set, the files made here are also copied into
// that folder (how tests/fuzz/corpus/image_tiff/ was made).
#include <filesystem>
#include <random>

#include "tiff_fixture.h"

namespace velum_test {
namespace {

struct Made {
  const char *label;
  uint16_t photometric, samples, compression, orientation = 1, predictor = 1;
  bool big_endian = false;
  uint32_t rows_per_strip = 2;
};

void KeepForCorpus(const std::string &path, const std::string &name) {
  if (const char *out = std::getenv("VELUM_TIFF_CORPUS_OUT"))
    std::filesystem::copy_file(path, std::string(out) + "/" + name, std::filesystem::copy_options::overwrite_existing);
}

// The file's samples, row j column k: a pattern of `samples` bytes a pixel.
KtNat8 Sample(KtNat32 j, KtNat32 k, KtNat32 c) { return KtNat8(j * 31 + k * 5 + c * 80 + (j * k) % 7); }

// Writes a w x h file through libtiff: the samples above (or the given
// ones, rows top first), a palette of entry i = (i, 255 - i, i / 2) for
// photometric 3.
bool MakeWithLibtiff(const std::string &path, KtNat32 w, KtNat32 h, const Made &m, bool second_8bit_after_16 = false,
                     bool reduced_first = false, const Bytes *given = nullptr) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF *t = TIFFOpen(path.c_str(), m.big_endian ? "wb" : "wl");
  if (!t) return false;
  auto directory = [&](uint16_t bits, KtNat32 width, KtNat32 height, uint32_t subfile) {
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, subfile);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, m.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, m.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, m.compression);
    TIFFSetField(t, TIFFTAG_ORIENTATION, m.orientation);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, m.rows_per_strip);
    if (m.compression == COMPRESSION_LZW) TIFFSetField(t, TIFFTAG_PREDICTOR, m.predictor);
    if (m.samples == 4) {
      const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (m.photometric == PHOTOMETRIC_PALETTE) {
      static uint16_t r[256], g[256], b[256];
      for (int i = 0; i < 256; ++i) r[i] = uint16_t(i * 257), g[i] = uint16_t((255 - i) * 257), b[i] = uint16_t(i / 2 * 257);
      TIFFSetField(t, TIFFTAG_COLORMAP, r, g, b);
    }
    const size_t row_bytes = size_t{width} * m.samples * bits / 8;
    std::vector<unsigned char> row(row_bytes);
    for (KtNat32 j = 0; j < height; ++j) {
      for (size_t i = 0; i < row_bytes; ++i)
        row[i] = given ? (*given)[j * row_bytes + i] : Sample(j, KtNat32(i / m.samples), KtNat32(i % m.samples));
      if (TIFFWriteScanline(t, row.data(), j, 0) < 0) return false;
    }
    return TIFFWriteDirectory(t) == 1;
  };
  bool ok = true;
  if (second_8bit_after_16) ok = directory(16, w, h, 0);
  if (reduced_first) ok = directory(8, (w + 1) / 2, (h + 1) / 2, FILETYPE_REDUCEDIMAGE);
  ok = ok && directory(8, w, h, 0);
  TIFFClose(t);
  return ok;
}

// The image pixels the file's samples give (RGB, or RGBA with alpha).
Bytes Expected(KtNat32 w, KtNat32 h, const Made &m, bool alpha) {
  const size_t out = alpha ? 4 : 3;
  Bytes p(size_t{w} * h * out);
  const bool flip_x = m.orientation == 2 || m.orientation == 3, flip_y = m.orientation == 3 || m.orientation == 4;
  for (KtNat32 j = 0; j < h; ++j)
    for (KtNat32 k = 0; k < w; ++k) {
      const KtNat32 x = flip_x ? w - 1 - k : k, y = flip_y ? h - 1 - j : j;
      unsigned char *q = &p[(size_t{y} * w + x) * out];
      const KtNat8 v = Sample(j, k, 0);
      if (m.samples >= 3) {
        for (KtNat32 c = 0; c < 3; ++c) q[c] = Sample(j, k, c);
      } else if (m.photometric == PHOTOMETRIC_PALETTE) {
        q[0] = v, q[1] = KtNat8(255 - v), q[2] = KtNat8(v / 2);
      } else {
        q[0] = q[1] = q[2] = m.photometric == PHOTOMETRIC_MINISWHITE ? KtNat8(255 - v) : v;
      }
      if (alpha) q[3] = m.samples == 4 ? Sample(j, k, 3) : 255;
    }
  return p;
}

TEST_F(TiffTest, FilesLibtiffMakesReadToTheirPixels) {
  ReadLzw(1);
  const Made cases[] = {
      {"grey", PHOTOMETRIC_MINISBLACK, 1, COMPRESSION_NONE},
      {"grey-mm-packbits", PHOTOMETRIC_MINISBLACK, 1, COMPRESSION_PACKBITS, 1, 1, true},
      {"grey-white", PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_NONE, 1, 1, false, 5},
      {"palette", PHOTOMETRIC_PALETTE, 1, COMPRESSION_NONE},
      {"palette-mm-packbits", PHOTOMETRIC_PALETTE, 1, COMPRESSION_PACKBITS, 1, 1, true, 64},
      {"rgb", PHOTOMETRIC_RGB, 3, COMPRESSION_NONE},
      {"rgb-mm", PHOTOMETRIC_RGB, 3, COMPRESSION_NONE, 1, 1, true, 1},
      {"rgb-packbits", PHOTOMETRIC_RGB, 3, COMPRESSION_PACKBITS},
      {"rgb-lzw", PHOTOMETRIC_RGB, 3, COMPRESSION_LZW, 1, 1, false, 64},
      {"rgb-lzw-predictor", PHOTOMETRIC_RGB, 3, COMPRESSION_LZW, 1, 2, false, 3},
      {"rgb-mm-lzw-predictor", PHOTOMETRIC_RGB, 3, COMPRESSION_LZW, 1, 2, true, 5},
      {"rgba", PHOTOMETRIC_RGB, 4, COMPRESSION_NONE},
      {"rgba-lzw-predictor", PHOTOMETRIC_RGB, 4, COMPRESSION_LZW, 1, 2},
      {"rgb-orientation-2", PHOTOMETRIC_RGB, 3, COMPRESSION_NONE, 2},
      {"rgb-orientation-3", PHOTOMETRIC_RGB, 3, COMPRESSION_PACKBITS, 3},
      {"grey-orientation-4", PHOTOMETRIC_MINISBLACK, 1, COMPRESSION_NONE, 4},
      {"rgb-lzw-orientation-3", PHOTOMETRIC_RGB, 3, COMPRESSION_LZW, 3, 2},
      {"rgb-lzw-orientation-4", PHOTOMETRIC_RGB, 3, COMPRESSION_LZW, 4, 1},
  };
  const KtNat32 w = 45, h = 21;
  for (const Made &m : cases) {
    SCOPED_TRACE(m.label);
    const std::string path = folder_ / (std::string(m.label) + ".tif");
    ASSERT_TRUE(MakeWithLibtiff(path, w, h, m));
    KeepForCorpus(path, std::string("libtiff_") + m.label + ".tif");
    KtImage *im = Read(path);
    ASSERT_NE(im, nullptr);
    ASSERT_EQ(im->Width, w);
    ASSERT_EQ(im->Height, h);
    EXPECT_EQ(Pixels(im), Expected(w, h, m, im->Depth == 32));
  }
}

TEST_F(TiffTest, FilesTiffcpRecompressesReadAlike) {
  ReadLzw(1);
  const KtNat32 w = 64, h = 17;
  const Bytes pixels = Pattern(w, h);
  const std::string ours = folder_ / "ours.tif";
  ASSERT_EQ(Write(ours, w, h, pixels), 0u);
  KeepForCorpus(ours, "kidrvtif_pattern.tif");
  for (const char *how : {"lzw:2", "lzw", "packbits", "none"}) {
    SCOPED_TRACE(how);
    const std::string copy = folder_ / (std::string("cp-") + how + ".tif");
    ASSERT_EQ(Shell("tiffcp -s -r 4 -c " + std::string(how) + " " + ours + " " + copy + " 2>&1"), "");
    KtImage *im = Read(copy);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(Pixels(im), pixels);
  }
}

// Rows of literal stretches of every length beside runs, wide enough for
// literals of 128 bytes mid-row: libtiff's PackBits packets of them read
// back to the rows it was given, strip by strip.
TEST_F(TiffTest, PackBitsLiteralsBesideRunsReadToTheirRows) {
  const KtNat32 w = 200, h = 12;
  Bytes pixels(size_t{w} * h * 3);
  std::mt19937 random(184);
  for (size_t i = 0; i < pixels.size();) {
    const size_t literal = 1 + random() % 130, run = 3 + random() % 138;
    for (size_t k = 0; k < literal && i < pixels.size(); ++k) pixels[i++] = KtNat8(random());
    const KtNat8 v = KtNat8(random());
    for (size_t k = 0; k < run && i < pixels.size(); ++k) pixels[i++] = v;
  }
  const std::string path = folder_ / "literals.tif";
  ASSERT_TRUE(MakeWithLibtiff(path, w, h, {"literals", PHOTOMETRIC_RGB, 3, COMPRESSION_PACKBITS, 1, 1, false, 5}, false,
                              false, &pixels));
  KtImage *im = Read(path);
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(Pixels(im), pixels);
}

TEST_F(TiffTest, TheFormatsRefusalsAreRefused) {
  const KtNat32 w = 8, h = 6;
  const Made rgb{"rgb", PHOTOMETRIC_RGB, 3, COMPRESSION_NONE};
  const Made lzw{"lzw", PHOTOMETRIC_RGB, 3, COMPRESSION_LZW, 1, 2};
  Made five = rgb;
  five.orientation = 5;
  const std::string path = folder_ / "refused.tif";
  // LZW only while the control is on.
  ASSERT_TRUE(MakeWithLibtiff(path, w, h, lzw));
  EXPECT_EQ(Read(path), nullptr);
  ReadLzw(1);
  EXPECT_NE(Read(path), nullptr);
  ASSERT_TRUE(MakeWithLibtiff(path, w, h, five));
  EXPECT_EQ(Read(path), nullptr);
  // 16-bit samples alone are refused; a second, 8-bit IFD is read.
  Made sixteen = rgb;
  ASSERT_TRUE(MakeWithLibtiff(path, w, h, sixteen, true));
  KtImage *second = Read(path);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Pixels(second), Expected(w, h, rgb, false));
  {
    TIFF *t = TIFFOpen(path.c_str(), "wl");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::vector<uint16_t> row(w * 3, 1000);
    for (KtNat32 y = 0; y < h; ++y) TIFFWriteScanline(t, row.data(), y, 0);
    TIFFClose(t);
  }
  EXPECT_EQ(Read(path), nullptr);
  // A reduced-resolution first IFD is skipped for the full image.
  ASSERT_TRUE(MakeWithLibtiff(path, w, h, rgb, false, true));
  KtImage *full = Read(path);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->Width, w);
  EXPECT_EQ(Pixels(full), Expected(w, h, rgb, false));
  // RGB without PhotometricInterpretation: refused. (The tag renamed to one the reader ignores.)
  ASSERT_EQ(Write(path, w, h, Pattern(w, h)), 0u);
  Bytes b = ReadBytes(path);
  const size_t rgb_photometric = EntryOf(b, 262);
  b[rgb_photometric] = 44, b[rgb_photometric + 1] = 1;  // tag 300
  WriteBytes(path, b);
  EXPECT_EQ(Read(path), nullptr);
  // One sample without it: grey, not inverted. A palette without its map: refused.
  const Made grey{"grey", PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_NONE};
  ASSERT_TRUE(MakeWithLibtiff(path, w, h, grey));
  b = ReadBytes(path);
  const size_t photometric = EntryOf(b, 262);
  b[photometric] = 44, b[photometric + 1] = 1;
  WriteBytes(path, b);
  KtImage *plain = Read(path);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(Pixels(plain), Expected(w, h, Made{"", PHOTOMETRIC_MINISBLACK, 1, COMPRESSION_NONE}, false));
  ASSERT_TRUE(MakeWithLibtiff(path, w, h, Made{"palette", PHOTOMETRIC_PALETTE, 1, COMPRESSION_NONE}));
  b = ReadBytes(path);
  b[EntryOf(b, 320)] = 65;  // tag 321, which the reader ignores
  WriteBytes(path, b);
  EXPECT_EQ(Read(path), nullptr);
}

// The format stores no gamma: in either read-gamma mode the image takes
// KI_CONTROL_DRIVER_READ_GAMMA (mode 1 from the reader, 0 from the image reader).
TEST_F(TiffTest, ReadImagesTakeTheReadGamma) {
  const std::string path = folder_ / "gamma.tif";
  ASSERT_EQ(Write(path, 3, 2, Pattern(3, 2)), 0u);
  KtData gamma = kv_cell_float(1.8f);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_READ_GAMMA, &gamma), 0u);
  for (KtNat32 mode : {0u, 1u}) {
    KtData m = kv_cell_enum(mode);
    ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_READ_GAMMA_MODE, &m), 0u);
    KtImage *im = Read(path);
    ASSERT_NE(im, nullptr);
    EXPECT_FLOAT_EQ(float(im->Gamma), 1.8f) << mode;
    EXPECT_EQ(Pixels(im), Pattern(3, 2));
  }
}

// A little-endian file of IFDs at the given offsets, each one NewSubfileType
// entry with bit 0 set (a reduced image, so skipped) and the next offset.
Bytes SkippedChain(const std::vector<std::pair<KtNat32, KtNat32>> &ifds) {
  Bytes b(64, 0);
  b[0] = b[1] = 'I', b[2] = 42;
  PutLe32(b, 4, ifds.front().first);
  for (auto [at, next] : ifds) {
    b[at] = 1;
    b[at + 2] = 254, b[at + 4] = 4, b[at + 6] = 1, b[at + 10] = 1;
    PutLe32(b, at + 14, next);
  }
  return b;
}

// Strips are read in blocks, uncompressed and PackBits alike: the whole
// file reads to its pixels, a file cut anywhere inside the strips (on a
// row's end or inside a row) is refused as the row by row read refuses it,
// and a PackBits strip whose byte count is one short is still read whole
// from the file, where its last byte lies.
TEST_F(TiffTest, StripsReadWholeOrNotAtAll) {
  const KtNat32 w = 40, h = 30;
  const std::string path = folder_ / "whole.tif", part = folder_ / "cut.tif";
  const Bytes pattern = Pattern(w, h);
  for (int packbits : {0, 1}) {
    SCOPED_TRACE(packbits ? "PackBits" : "uncompressed");
    Control(KI_CONTROL_DRIVER_COMPRESSION, kv_cell_enum(KtNat32(packbits)));
    ASSERT_EQ(Write(path, w, h, pattern), 0u);
    KtImage *whole = Read(path);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(Pixels(whole), pattern);
    const Bytes all = ReadBytes(path);
    const size_t offsets = Le32(all, EntryOf(all, 273) + 8), counts = Le32(all, EntryOf(all, 279) + 8);
    for (KtNat32 rows_kept : {0u, 1u, 7u, 29u})
      for (KtNat32 extra : {0u, Le32(all, counts + 4 * rows_kept) / 2}) {
        const size_t cut = Le32(all, offsets + 4 * rows_kept) + extra;
        WriteBytes(part, Bytes(all.begin(), all.begin() + long(cut)));
        EXPECT_EQ(Read(part), nullptr) << "cut after " << rows_kept << " rows and " << extra << " bytes";
      }
    if (packbits) {
      Bytes short_count = all;
      PutLe32(short_count, counts + 4 * 7, Le32(all, counts + 4 * 7) - 1);
      WriteBytes(part, short_count);
      KtImage *im = Read(part);
      ASSERT_NE(im, nullptr);
      EXPECT_EQ(Pixels(im), pattern);
    }
  }
}

// The input data status and pixels of a file read by "kidrvtif" itself.
struct ReadOutcome {
  KtStatus status = 0;
  Bytes pixels;
};
ReadOutcome ReadThroughDriver(KtDriver tif, const std::string &path) {
  ReadOutcome out;
  FILE *f = std::fopen(path.c_str(), "rb");
  KtImage *im = f ? KiImageCreate() : nullptr;
  if (!im) {
    if (f) std::fclose(f);
    out.status = KI_STATUS_FAIL;
    return out;
  }
  im->FilePtr = f;
  KiImageSetFileName(im, path.c_str());
  out.status = KiDriverInputTest(tif, im);
  // Rows no one writes show as this, not as what the heap held before.
  if (out.status == 0 && KiImageAllocateData(im) == 0) std::memset(im->Data, 0xA5, size_t{im->RowOffset} * im->Height);
  if (out.status == 0) out.status = KiDriverInputData(tif, im);
  if (im->Data) {
    for (KtNat32 y = 0; y < im->Height; ++y) {
      const auto *row = static_cast<const unsigned char *>(im->Data) + size_t{y} * im->RowOffset;
      out.pixels.insert(out.pixels.end(), row, row + size_t{im->Width} * ((im->Depth + 7) / 8));
    }
  }
  im->FilePtr = nullptr;
  KiImageDestroy(im);
  std::fclose(f);
  return out;
}

// Where the file's rows are the image's, they are read or decoded straight
// into it; with the image driver tracking a sub-image every row is
// delivered through it instead. Both give the same status and pixels, on
// whole files and on damaged ones: cut inside a strip, a strip placed past
// the file's end, a strip of fewer bytes than its rows (uncompressed and
// PackBits, RGB and RGBA, one row and five rows a strip).
TEST_F(TiffTest, RowsReadStraightIntoTheImageMatchRowsDelivered) {
  const KtNat32 w = 40, h = 30;
  struct Made2 { Made made; } const files[] = {
      {{"rgb-5", PHOTOMETRIC_RGB, 3, COMPRESSION_NONE, 1, 1, false, 5}},
      {{"rgb-1", PHOTOMETRIC_RGB, 3, COMPRESSION_NONE, 1, 1, false, 1}},
      {{"rgba-5", PHOTOMETRIC_RGB, 4, COMPRESSION_NONE, 1, 1, false, 5}},
      {{"rgb-packbits-5", PHOTOMETRIC_RGB, 3, COMPRESSION_PACKBITS, 1, 1, false, 5}},
      {{"rgb-packbits-1", PHOTOMETRIC_RGB, 3, COMPRESSION_PACKBITS, 1, 1, false, 1}},
  };
  enum Damage { kWhole, kCut, kStripPastTheEnd, kShortCount, kShortTables };
  const std::string path = folder_ / "direct.tif";
  for (const Made2 &file : files) {
    const Made &m = file.made;
    ASSERT_TRUE(MakeWithLibtiff(path, w, h, m));
    const Bytes whole = ReadBytes(path);
    for (Damage damage : {kWhole, kCut, kStripPastTheEnd, kShortCount, kShortTables}) {
      SCOPED_TRACE(testing::Message() << m.label << " damage " << int(damage));
      Bytes b = whole;
      const size_t offsets = Le32(b, EntryOf(b, 273) + 8), counts = Le32(b, EntryOf(b, 279) + 8);
      ASSERT_EQ(Le16(b, EntryOf(b, 273) + 2), 4u);  // LONG offsets
      const bool short_counts = Le16(b, EntryOf(b, 279) + 2) == 3;  // libtiff's choice by size
      const size_t strip = 2;  // rows 10-14 with five a strip
      const KtNat32 count = short_counts ? Le16(b, counts + 2 * strip) : Le32(b, counts + 4 * strip);
      if (damage == kCut) {  // the IFD follows the strips: moved ahead of the cut, with what follows it
        const size_t ifd = Le32(b, 4), cut = Le32(b, offsets + 4 * strip) + count / 2;
        Bytes tail(b.begin() + long(ifd), b.end());
        const KtNat32 moved = KtNat32(ifd - cut);
        for (size_t i = 0; i < Le16(tail, 0); ++i) {
          const size_t e = 2 + 12 * i;
          const KtNat32 type = Le16(tail, e + 2), n = Le32(tail, e + 4);
          const KtNat32 size = type == 3 ? 2 : type == 5 ? 8 : type == 2 ? 1 : 4;
          if (uint64_t{size} * n > 4 && Le32(tail, e + 8) >= ifd) PutLe32(tail, e + 8, Le32(tail, e + 8) - moved);
        }
        b.resize(cut);
        b.insert(b.end(), tail.begin(), tail.end());
        PutLe32(b, 4, KtNat32(cut));
      }
      if (damage == kStripPastTheEnd) PutLe32(b, offsets + 4 * strip, KtNat32(b.size() + 10));
      if (damage == kShortCount) {
        if (short_counts) b[counts + 2 * strip] = KtNat8(count / 3), b[counts + 2 * strip + 1] = KtNat8(count / 3 >> 8);
        else PutLe32(b, counts + 4 * strip, count / 3);
      }
      if (damage == kShortTables) {  // three strips of the rows: the rows after them are cleared, never read
        PutLe32(b, EntryOf(b, 273) + 4, 3);
        PutLe32(b, EntryOf(b, 279) + 4, 3);
      }
      WriteBytes(path, b);
      const ReadOutcome direct = ReadThroughDriver(driver_, path);
      KtData on = kv_cell_boolean(1), off = kv_cell_boolean(0);
      ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_SUB_IMAGE, &on), 0u);
      const ReadOutcome delivered = ReadThroughDriver(driver_, path);
      ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_SUB_IMAGE, &off), 0u);
      EXPECT_EQ(direct.status, delivered.status);
      EXPECT_EQ(direct.pixels, delivered.pixels);
      // A short PackBits count is read from the file as before; an uncompressed strip has no use for it.
      EXPECT_EQ(KI_FAILED(direct.status), damage == kCut || damage == kStripPastTheEnd || damage == kShortTables)
          << direct.status;
      const Bytes want = Expected(w, h, m, m.samples == 4);
      if (damage == kWhole || damage == kShortCount) {
        EXPECT_EQ(direct.pixels, want);
      }
      if (damage == kShortTables) {
        const size_t row = want.size() / h, read = 3 * size_t(m.rows_per_strip);
        ASSERT_EQ(direct.pixels.size(), want.size());
        EXPECT_TRUE(std::equal(want.begin(), want.begin() + long(read * row), direct.pixels.begin()));
        const Bytes last(direct.pixels.end() - long(row), direct.pixels.end());
        EXPECT_NE(last, Bytes(row, 0xA5));  // cleared: every pixel the background
        for (size_t x = 1; x < w; ++x)
          EXPECT_TRUE(std::equal(last.begin(), last.begin() + long(row / w), last.begin() + long(x * row / w)));
      }
    }
  }
}

TEST_F(TiffTest, DamagedFilesGiveAStatusAndNothingMore) {
  ReadLzw(1);
  const std::string path = folder_ / "damaged.tif";
  const std::string part = folder_ / "part.tif";
  // IFD loops of length 1 and 2: no hang.
  for (const Bytes &chain : {SkippedChain({{8, 8}}), SkippedChain({{8, 30}, {30, 8}})}) {
    WriteBytes(path, chain);
    EXPECT_EQ(Read(path), nullptr);
  }
  KeepForCorpus(path, "ifd_loop_2.tif");
  // Width 2^31, then a strip count of 2^30 that no file this size holds.
  ASSERT_EQ(Write(path, 5, 5, Pattern(5, 5)), 0u);
  const Bytes good = ReadBytes(path);
  Bytes b = good;
  PutLe32(b, EntryOf(b, 256) + 8, 0x80000000u);
  WriteBytes(path, b);
  EXPECT_EQ(Read(path), nullptr);
  KeepForCorpus(path, "width_2_31.tif");
  // Within the caps, but more pixels than a file this size could hold: refused before allocating.
  PutLe32(b, EntryOf(b, 256) + 8, 1u << 18);
  PutLe32(b, EntryOf(b, 257) + 8, 1u << 9);
  WriteBytes(path, b);
  EXPECT_EQ(Read(path), nullptr);
  b = good;
  PutLe32(b, EntryOf(b, 273) + 4, 1u << 30);
  WriteBytes(path, b);
  EXPECT_EQ(Read(path), nullptr);
  KeepForCorpus(path, "strips_2_30.tif");
  // A colour map of one entry a channel (the file's first three values, so
  // entry 0 is 0, 257 >> 8, 514 >> 8): index 0 reads, the rest are black.
  const KtNat32 w = 4, h = 4;
  ASSERT_TRUE(MakeWithLibtiff(path, w, h, Made{"palette", PHOTOMETRIC_PALETTE, 1, COMPRESSION_NONE}));
  b = ReadBytes(path);
  PutLe32(b, EntryOf(b, 320) + 4, 3);
  WriteBytes(path, b);
  KtImage *short_map = Read(path);
  ASSERT_NE(short_map, nullptr);
  const Bytes px = Pixels(short_map);
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      const KtNat8 v = Sample(y, x, 0);
      const Bytes want = v == 0 ? Bytes{0, 1, 2} : Bytes{0, 0, 0};
      EXPECT_EQ(Bytes(px.begin() + (y * w + x) * 3, px.begin() + (y * w + x) * 3 + 3), want) << x << "," << y;
    }
  KeepForCorpus(path, "short_colour_map.tif");
  // Every 64th byte a file is cut short, ours and libtiff's LZW: a status
  // or an image, never a fault (the sanitizer builds watch the reads).
  const std::string lzw = folder_ / "lzw.tif";
  ASSERT_TRUE(MakeWithLibtiff(lzw, 40, 30, Made{"lzw", PHOTOMETRIC_RGB, 3, COMPRESSION_LZW, 3, 2, true, 7}));
  Control(KI_CONTROL_DRIVER_COMPRESSION, kv_cell_enum(1));
  ASSERT_EQ(Write(path, 40, 30, Pattern(40, 30)), 0u);
  for (const std::string &whole : {lzw, path}) {
    const Bytes all = ReadBytes(whole);
    for (size_t cut = 0; cut < all.size(); cut += 64) {
      WriteBytes(part, Bytes(all.begin(), all.begin() + cut));
      Read(part);
    }
  }
  // Corrupt LZW codes (a byte of every strip changed in turn): the decoder
  // stays in its table and stack.
  const Bytes all = ReadBytes(lzw);
  KtNat32 seed = 99;
  for (int i = 0; i < 300; ++i) {
    Bytes bad = all;
    seed = seed * 1664525u + 1013904223u;
    const size_t at = 8 + seed % (all.size() / 2);  // the strips come first in libtiff's files
    bad[at] = KtNat8(seed >> 24);
    WriteBytes(part, bad);
    Read(part);
  }
  KeepForCorpus(lzw, "libtiff_lzw_mm.tif");
}

}  // namespace
}  // namespace velum_test
