// "kidrvepx" driven through the channel operations: the colour layer's
// head and the depth and material IFDs checked byte by byte against the
// format's tables, the IFD chain in end order, the layer blocks, the
// camera block and the material table; libtiff, tiffdump and tiffinfo read
// every file; the faults the driver mends (rows missing, the caller's
// floats, sides past 16 bits, a long KI_ARCH).
#include <cmath>
#include <cstring>

#include "epx_fixture.h"
#include "support/allocation_failure.h"

namespace velum_test {
namespace {

const std::string kSoftware =
    "kidrvepx: Ver. 1344478.73 :: KERO 8.3.9 (release, build 3)   Built for macintel/osx/gcc4/qemb";

// A w x h colour layer of Pattern(w, h) through channel scan lines.
void WriteColour(EpxTest &t, KtNat32 w, KtNat32 h, KtDriverChannelHandle **c) {
  ASSERT_EQ(t.Begin(KI_OUTPUT_LAYER_COLOUR, w, h, nullptr, c), 0u);
  ASSERT_NE(*c, nullptr);
  const Bytes p = Pattern(w, h);
  for (KtNat32 y = 0; y < h; ++y) ASSERT_EQ(t.Row(*c, KtInt32(y), w, &p[size_t{y} * w * 3]), 0u);
}

// A 2 x 2 colour file written under the given USER and driver title.
void WriteTitled(EpxTest &t, const char *user, const char *text, const char *name, Bytes *out) {
  setenv("USER", user, 1);
  KtData title = kv_cell_string(text);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_TITLE, &title), 0u);
  t.Open(name);
  KtDriverChannelHandle *c = nullptr;
  WriteColour(t, 2, 2, &c);
  ASSERT_EQ(t.End(c), 0u);
  *out = t.Close();
}

TEST_F(EpxTest, ControlsAnswerTheirTable) {
  KtData cell{};
  struct Text { KtNat32 id; const char *value; } texts[] = {
      {KI_CONTROL_DRIVER_NAME, "kidrvepx"}, {KI_CONTROL_DRIVER_FILE_SUFFIX, ".epx"}, {KI_CONTROL_DRIVER_FORMAT_NAME, "ZEzu"}};
  for (const Text &x : texts) {
    ASSERT_EQ(KiDriverGetControl(driver_, x.id, &cell), 0u);
    EXPECT_STREQ(cell.value.str, x.value);
    EXPECT_EQ(KiDriverSetControl(driver_, x.id, &cell), KI_STATUS_UNKNOWN_ID);
  }
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_CAPABILITY, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0x0310u);
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_COMPRESSION, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0u);
  KtData one = kv_cell_enum(1);
  EXPECT_EQ(KiDriverSetControl(driver_, KI_CONTROL_DRIVER_COMPRESSION, &one), KI_STATUS_UNKNOWN_ID);
  ASSERT_EQ(KiControlGet(KI_CONTROL_EPX_RESOLUTION, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32{KI_TYPE_NAT32});
  EXPECT_EQ(cell.value.n32, 72u);
  EXPECT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_WIDTH, &cell), KI_STATUS_UNKNOWN_ID);
  // Reading is the TIFF driver's: the same functions.
  KtDriver tif = KiDriverFindFromName("kidrvtif");
  for (KtNat32 op : {KI_DRIVER_OP_INPUT_DATA, KI_DRIVER_OP_INPUT_TEST, KI_DRIVER_OP_IMAGE_TYPE}) {
    EXPECT_NE(KiDriverGetCallBack(driver_, op), nullptr) << std::hex << op;
    EXPECT_EQ(KiDriverGetCallBack(driver_, op), KiDriverGetCallBack(tif, op)) << std::hex << op;
  }
}

// A 4 x 3 colour layer alone, no title, no USER, no sun, at offset 0: the
// head as the tables give it, next IFD 0, an 8-byte layer block; libtiff
// and the engine's reader (through the TIFF driver) see its pixels.
TEST_F(EpxTest, AColourLayerAloneIsTheTablesLayoutAndReadsAsRgb) {
  Open("colour.epx");
  KtDriverChannelHandle *c = nullptr;
  WriteColour(*this, 4, 3, &c);
  ASSERT_EQ(End(c), 0u);
  const Bytes b = Close();
  const KtNat32 n = 17, H = 3, V = 14 + 12 * n, P = V + 6, R = P + 8 * H, w = KtNat32(kSoftware.size()) + 1;
  const KtNat32 D = R + 16 + w, E = D + 20;
  ASSERT_GE(b.size(), E + 8 + 36u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 2), "II");
  EXPECT_EQ(Le16(b, 2), 42u);
  EXPECT_EQ(Le32(b, 4), 8u);
  KtNat32 next = 99;
  const std::vector<IfdEntry> ifd = IfdAt(b, 8, &next);
  const IfdEntry want[] = {{254, 4, 1, 0},    {256, 4, 1, 4},     {257, 4, 1, 3},      {258, 3, 3, V},
                           {259, 3, 1, 1},    {262, 3, 1, 2},     {273, 4, H, P},      {277, 3, 1, 3},
                           {278, 4, 1, 1},    {279, 4, H, P + 4 * H}, {282, 5, 1, R},  {283, 5, 1, R + 8},
                           {284, 3, 1, 1},    {296, 3, 1, 2},     {305, 2, w, R + 16}, {306, 2, 20, D},
                           {34953, 4, 1, E}};
  ASSERT_EQ(ifd.size(), std::size(want));
  for (size_t i = 0; i < ifd.size(); ++i) {
    SCOPED_TRACE(want[i].tag);
    EXPECT_EQ(ifd[i].tag, want[i].tag);
    EXPECT_EQ(ifd[i].type, want[i].type);
    EXPECT_EQ(ifd[i].count, want[i].count);
    EXPECT_EQ(ifd[i].value, want[i].value);
  }
  EXPECT_EQ(next, 0u) << "a colour layer alone ends the chain";
  for (KtNat32 k = 0; k < 3; ++k) EXPECT_EQ(Le16(b, V + 2 * k), 8u);
  for (KtNat32 k : {0u, 8u}) {
    EXPECT_EQ(Le32(b, R + k), 72u);
    EXPECT_EQ(Le32(b, R + k + 4), 1u);
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[R + 16])), kSoftware);
  const std::string date(reinterpret_cast<const char *>(&b[D]));
  EXPECT_EQ(date.size(), 19u);
  EXPECT_EQ(date[4], ':');
  EXPECT_EQ(date[10], ' ');
  EXPECT_EQ(Le32(b, E), 0u);
  EXPECT_EQ(Le16(b, E + 4), 1u);
  EXPECT_EQ(Le16(b, E + 6), 2u);
  // The rows follow the 8-byte block, where the strips say.
  const Bytes p = Pattern(4, 3);
  for (KtNat32 y = 0; y < H; ++y) {
    EXPECT_EQ(Le32(b, P + 4 * y), E + 8 + 12 * y);
    EXPECT_EQ(Le32(b, P + 4 * H + 4 * y), 12u);
  }
  EXPECT_EQ(b.size(), E + 8 + 36u);
  KtNat32 lw = 0, lh = 0;
  EXPECT_EQ(LibtiffRgb(path_, &lw, &lh), p);
  EXPECT_EQ(lw, 4u);
  EXPECT_EQ(lh, 3u);
  KtImage *im = Read();
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(im->Width, 4u);
  EXPECT_EQ(im->Height, 3u);
  const auto *data = static_cast<const KtNat8 *>(im->Data);
  for (KtNat32 y = 0; y < 3; ++y) EXPECT_EQ(Bytes(data + y * im->RowOffset, data + y * im->RowOffset + 12), Bytes(&p[y * 12], &p[y * 12 + 12]));
}

// With a title and USER the colour IFD has 19 entries, the description
// and artist in their places.
TEST_F(EpxTest, TitleAndUserGiveNineteenEntries) {
  Bytes b;
  ASSERT_NO_FATAL_FAILURE(WriteTitled(*this, "tester", "a title", "titled.epx", &b));
  const std::vector<IfdEntry> ifd = IfdAt(b, 8);
  ASSERT_EQ(ifd.size(), 19u);
  const KtNat32 V = 14 + 12 * 19;
  EXPECT_EQ(ifd[6].tag, 270u);
  EXPECT_EQ(ifd[6].count, 8u);
  EXPECT_EQ(ifd[6].value, V + 6);
  EXPECT_STREQ(reinterpret_cast<const char *>(&b[V + 6]), "a title");
  EXPECT_EQ(ifd[17].tag, 315u);
  EXPECT_STREQ(reinterpret_cast<const char *>(&b[ifd[17].value]), "tester");
  EXPECT_EQ(ifd[18].tag, 34953u);
  EXPECT_EQ(ifd[18].value, ifd[17].value + 7) << "the layer block right after the artist";
  EXPECT_EQ(LibtiffRgb(path_), Pattern(2, 2));
}

// A title and USER of four bytes or fewer lie in their entries, as libtiff
// and PIL read them.
TEST_F(EpxTest, ShortTitleAndUserLieInTheirEntries) {
  Bytes b;
  ASSERT_NO_FATAL_FAILURE(WriteTitled(*this, "bob", "ab", "short.epx", &b));
  const std::vector<IfdEntry> ifd = IfdAt(b, 8);
  ASSERT_EQ(ifd.size(), 19u);
  EXPECT_EQ(ifd[6].tag, 270u);
  EXPECT_EQ(ifd[6].count, 3u);
  EXPECT_EQ(ifd[6].value, 0x6261u);  // "ab\0" in the field, little-endian
  EXPECT_EQ(ifd[17].tag, 315u);
  EXPECT_EQ(ifd[17].value, 0x626F62u);  // "bob\0"
  const std::string info = ToolOutput("tiffinfo '" + path_ + "'");
  EXPECT_NE(info.find("Artist: bob"), std::string::npos) << info;
  EXPECT_NE(info.find("ImageDescription: ab"), std::string::npos) << info;
  EXPECT_EQ(ToolOutput("/usr/bin/python3 -c \"import sys; from PIL import Image; t = Image.open(sys.argv[1]).tag_v2; "
                       "print(t[270] + '|' + t[315])\" '" + path_ + "'"),
            "ab|bob\n");
  EXPECT_EQ(LibtiffRgb(path_), Pattern(2, 2));
}

// The camera record's 24 doubles in order, as the test lays them out.
KtOutputDepthCamera TestCamera() {
  KtOutputDepthCamera c{};
  c.reserved = 77, c.projection = 1;
  KtDouble *d = c.eye;
  for (int i = 0; i < 24; ++i) d[i] = 0.25 * (i + 1) - 3;  // eye .. unit_scale are 24 consecutive doubles
  c.unit_code = 9;
  return c;
}
static_assert(offsetof(KtOutputDepthCamera, unit_scale) == offsetof(KtOutputDepthCamera, eye) + 23 * sizeof(KtDouble),
              "the record's doubles are consecutive");

// Colour, depth and material layers with their rows shuffled and
// interleaved; the depth layer ended before the material layer: the chain
// is colour -> depth -> material; every IFD, block, camera and table as the
// tables give them; libtiff reads three layers with their values.
TEST_F(EpxTest, ThreeLayersInterleavedLinkInEndOrder) {
  const KtNat32 W = 5, H = 4;
  Open("three.epx");
  KtOutputDepthCamera cam = TestCamera();
  MaterialList mats(3, 1);
  KtDriverChannelHandle *c = nullptr, *d = nullptr, *m = nullptr;
  ASSERT_EQ(Begin(KI_OUTPUT_LAYER_COLOUR, W, H, nullptr, &c), 0u);
  ASSERT_EQ(Begin(KI_OUTPUT_LAYER_DEPTH, W, H, &cam, &d), 0u);
  ASSERT_EQ(Begin(KI_OUTPUT_LAYER_MATERIAL, W, H, mats.head(), &m), 0u);
  const Bytes p = Pattern(W, H);
  const std::vector<KtNat32> z = DepthValues(W, H);
  Bytes idx(size_t{W} * H);
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = KtNat8(1 + i % 3);
  const KtInt32 order[] = {2, 0, 3, 1};
  for (KtInt32 y : order) {
    ASSERT_EQ(Row(m, y, W, &idx[size_t(y) * W]), 0u);
    ASSERT_EQ(Row(c, 3 - y, W, &p[size_t(3 - y) * W * 3]), 0u);
    ASSERT_EQ(Row(d, y, W, &z[size_t(y) * W]), 0u);
  }
  ASSERT_EQ(End(c), 0u);
  ASSERT_EQ(End(d), 0u);
  ASSERT_EQ(End(m), 0u);
  const Bytes b = Close();
  const std::vector<KtNat32> chain = IfdChain(b);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_LT(chain[1], chain[2]) << "depth ended first";
  for (int layer = 1; layer <= 2; ++layer) {
    SCOPED_TRACE(layer);
    const KtNat32 I = chain[size_t(layer)], V = I + 162;
    const std::vector<IfdEntry> ifd = IfdAt(b, I);
    const IfdEntry want[] = {{256, 4, 1, W},  {257, 4, 1, H},          {258, 3, 1, layer == 1 ? 32u : 8u},
                             {259, 3, 1, 1},  {273, 4, H, V},          {274, 3, 1, 1},
                             {277, 3, 1, 1},  {278, 4, 1, 1},          {279, 4, H, V + 4 * H},
                             {282, 5, 1, V + 8 * H}, {283, 5, 1, V + 8 * H + 8}, {296, 3, 1, 2},
                             {34953, 4, 1, V + 8 * H + 16}};
    ASSERT_EQ(ifd.size(), 13u);
    for (size_t i = 0; i < 13; ++i) {
      SCOPED_TRACE(want[i].tag);
      EXPECT_EQ(ifd[i].tag, want[i].tag);
      EXPECT_EQ(ifd[i].type, want[i].type);
      EXPECT_EQ(ifd[i].count, want[i].count);
      EXPECT_EQ(ifd[i].value, want[i].value);
    }
    EXPECT_EQ(Le32(b, V + 8 * H), 72u);
    EXPECT_EQ(Le32(b, V + 8 * H + 16), KtNat32(layer));
    EXPECT_EQ(Le16(b, V + 8 * H + 20), 1u);
    EXPECT_EQ(Le16(b, V + 8 * H + 22), 0u);
    for (KtNat32 y = 0; y < H; ++y) EXPECT_EQ(Le32(b, V + 4 * H + 4 * y), W * (layer == 1 ? 4u : 1u));
  }
  // The camera block: LONG 0, the flag, the doubles least significant byte first, the code.
  const KtNat32 camera = chain[1] + 162 + 8 * H + 24;
  EXPECT_EQ(Le32(b, camera), 0u) << "the record's first word is not written";
  EXPECT_EQ(Le32(b, camera + 4), 1u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(LeDouble(b, camera + 8 + 8 * size_t(i)), 0.25 * (i + 1) - 3) << i;
  EXPECT_EQ(Le32(b, camera + 200), 9u);
  EXPECT_EQ(chain[2], camera + 204) << "the material IFD follows the depth layer's value area";
  // The material table: count, first record, records linked in list order.
  const KtNat32 header = chain[2] + 162 + 8 * H + 24;
  EXPECT_EQ(Le32(b, header), 3u);
  KtNat32 at = Le32(b, header + 4);
  EXPECT_EQ(at, header + 8);
  for (KtNat32 k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    ASSERT_NE(at, 0u);
    EXPECT_EQ(Le16(b, at + 4), k);
    EXPECT_EQ(b[at + 6], k);
    EXPECT_EQ(b[at + 7], 255 - k);
    EXPECT_EQ(b[at + 8], 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[at + 9])), "m" + std::to_string(k));
    const KtNat32 next = Le32(b, at);
    if (k < 3) EXPECT_EQ(next, at + 9 + 3);
    else EXPECT_EQ(next, 0u);
    at = next;
  }
  // libtiff reads each layer's values where the strips point.
  const std::vector<LibtiffLayer> layers = LibtiffLayers(path_);
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0].pixels, p);
  EXPECT_EQ(layers[1].bits, 32u);
  Bytes zb(z.size() * 4);
  for (size_t i = 0; i < z.size(); ++i)
    for (int k = 0; k < 4; ++k) zb[4 * i + size_t(k)] = KtNat8(z[i] >> (8 * k));
  EXPECT_EQ(layers[1].pixels, zb);
  EXPECT_EQ(layers[2].bits, 8u);
  EXPECT_EQ(layers[2].pixels, idx);
  const std::string dump = ToolOutput("tiffdump '" + path_ + "'");
  size_t tags = 0;
  for (size_t q = dump.find("34953"); q != std::string::npos; q = dump.find("34953", q + 1)) ++tags;
  EXPECT_EQ(tags, 3u) << dump;
  const std::string info = ToolOutput("tiffinfo -D '" + path_ + "'");
  EXPECT_EQ(info.rfind("exit", 0), std::string::npos) << info;
  EXPECT_EQ(info.find("rror"), std::string::npos) << info;
  const std::string oiio = ToolOutput("iinfo -a '" + path_ + "'");
  EXPECT_NE(oiio.find("3 subimages"), std::string::npos) << oiio;
}

// The material layer ended first: colour -> material -> depth.
TEST_F(EpxTest, MaterialEndedFirstComesSecondInTheChain) {
  Open("order.epx");
  KtOutputDepthCamera cam = TestCamera();
  MaterialList mats(2, 1);
  KtDriverChannelHandle *c = nullptr, *d = nullptr, *m = nullptr;
  WriteColour(*this, 2, 2, &c);
  ASSERT_EQ(Begin(KI_OUTPUT_LAYER_DEPTH, 2, 2, &cam, &d), 0u);
  ASSERT_EQ(Begin(KI_OUTPUT_LAYER_MATERIAL, 2, 2, mats.head(), &m), 0u);
  ASSERT_EQ(End(c), 0u);
  ASSERT_EQ(End(m), 0u) << "its rows never came: zero rows";
  ASSERT_EQ(End(d), 0u);
  const Bytes b = Close();
  const std::vector<KtNat32> chain = IfdChain(b);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(ValueOf(IfdAt(b, chain[1]), 258), 8u);
  EXPECT_EQ(ValueOf(IfdAt(b, chain[2]), 258), 32u);
  const std::vector<LibtiffLayer> layers = LibtiffLayers(path_);
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[1].pixels, Bytes(4, 0));
  EXPECT_EQ(layers[2].pixels, Bytes(16, 0));
  const std::string info = ToolOutput("tiffinfo -D '" + path_ + "'");
  EXPECT_EQ(info.rfind("exit", 0), std::string::npos) << info;
}

// Index widths: 8 bits while every index fits a byte, else 16 with two
// bytes a pixel; the width is the IFD's BitsPerSample.
TEST_F(EpxTest, MaterialIndexWidths) {
  struct Case { KtNat32 count, first, bits; } const cases[] = {
      {256, 0, 8},   // 256 materials numbered from 0
      {255, 1, 8},   // the output renderer's largest 8-bit list
      {256, 1, 16},  // its 256th material needs 16 bits
      {257, 0, 16},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.count) + " from " + std::to_string(k.first));
    Open("mat.epx");
    MaterialList mats(k.count, k.first);
    KtDriverChannelHandle *c = nullptr, *m = nullptr;
    WriteColour(*this, 3, 1, &c);
    ASSERT_EQ(Begin(KI_OUTPUT_LAYER_MATERIAL, 3, 1, mats.head(), &m), 0u);
    const KtNat16 wide[3] = {KtNat16(k.first), 300, KtNat16(k.first + k.count - 1)};
    const KtNat8 narrow[3] = {KtNat8(k.first), 9, KtNat8(k.first + k.count - 1)};
    ASSERT_EQ(Row(m, 0, 3, k.bits == 16 ? static_cast<const void *>(wide) : narrow), 0u);
    ASSERT_EQ(End(c), 0u);
    ASSERT_EQ(End(m), 0u);
    const Bytes b = Close();
    const std::vector<KtNat32> chain = IfdChain(b);
    ASSERT_EQ(chain.size(), 2u);
    const std::vector<IfdEntry> ifd = IfdAt(b, chain[1]);
    EXPECT_EQ(ValueOf(ifd, 258), k.bits);
    EXPECT_EQ(ValueOf(ifd, 279), 3 * k.bits / 8) << "one row: its count in the entry";
    const KtNat32 strip = ValueOf(ifd, 273);
    if (k.bits == 16) {
      EXPECT_EQ(Le16(b, strip), k.first);
      EXPECT_EQ(Le16(b, strip + 2), 300u);
    } else {
      EXPECT_EQ(b[strip + 1], 9);
    }
    EXPECT_EQ(Le32(b, chain[1] + 162 + 8 + 24), k.count);
    const std::vector<LibtiffLayer> layers = LibtiffLayers(path_);
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[1].bits, k.bits);
    EXPECT_EQ(layers[1].pixels.size(), 3 * k.bits / 8u);
  }
}

// The resolution set after a first file goes into both resolutions of
// every IFD written afterwards.
TEST_F(EpxTest, ResolutionGoesIntoEveryLaterIfd) {
  KtData r = kv_cell_nat32(300);
  ASSERT_EQ(KiControlSet(KI_CONTROL_EPX_RESOLUTION, &r), 0u);
  Open("res.epx");
  KtOutputDepthCamera cam = TestCamera();
  MaterialList mats(1, 1);
  KtDriverChannelHandle *c = nullptr, *d = nullptr, *m = nullptr;
  WriteColour(*this, 2, 3, &c);
  ASSERT_EQ(Begin(KI_OUTPUT_LAYER_DEPTH, 2, 3, &cam, &d), 0u);
  ASSERT_EQ(Begin(KI_OUTPUT_LAYER_MATERIAL, 2, 3, mats.head(), &m), 0u);
  ASSERT_EQ(End(c) | End(d) | End(m), 0u);
  const Bytes b = Close();
  const std::vector<KtNat32> chain = IfdChain(b);
  ASSERT_EQ(chain.size(), 3u);
  for (KtNat32 ifd : chain) {
    const std::vector<IfdEntry> e = IfdAt(b, ifd);
    for (KtNat32 tag : {282u, 283u}) {
      EXPECT_EQ(Le32(b, ValueOf(e, tag)), 300u);
      EXPECT_EQ(Le32(b, ValueOf(e, tag) + 4), 1u);
    }
  }
}

// The wrapper's and the layers' refusals.
TEST_F(EpxTest, RefusalsAndStatuses) {
  using BeginOp = KtStatus (*)(const KtDriverChannelDesc *, KtDriverChannelHandle **);
  auto begin = reinterpret_cast<BeginOp>(KiDriverGetCallBack(driver_, KI_DRIVER_OP_CHANNEL_IMAGE_BEGIN));
  ASSERT_NE(begin, nullptr);
  const KtDriverChannelDesc three{0, 1, 0, 1, 1, 3, nullptr};
  KtDriverChannelHandle *h = reinterpret_cast<KtDriverChannelHandle *>(&h);
  EXPECT_EQ(begin(&three, &h), 256u);
  EXPECT_EQ(h, reinterpret_cast<KtDriverChannelHandle *>(&h)) << "no handle";
  const KtDriverChannelDesc zero{0, 1, 0, 1, 1, 0, nullptr};
  EXPECT_EQ(begin(&zero, nullptr), 256u);
  KtBoolean supported = KI_TRUE;
  ASSERT_EQ(KiDriverChannelSupported(driver_, 3, &supported), 0u);
  EXPECT_FALSE(supported);
  ASSERT_EQ(KiDriverChannelSupported(driver_, 2, &supported), 0u);
  EXPECT_TRUE(supported);

  // A depth layer without a colour layer, after 8 bytes of something
  // else: its IFD is written there, the end says the colour layer is missing.
  Open("nocolour.epx", 8);
  KtDriverChannelHandle *d = nullptr, *c = nullptr;
  KtOutputDepthCamera cam = TestCamera();
  ASSERT_EQ(Begin(KI_OUTPUT_LAYER_DEPTH, 2, 2, &cam, &d), 0u);
  EXPECT_EQ(End(d), 0x20000082u);
  const Bytes lone = Close();
  const KtNat32 I = 8 + 2 * 2 * 4;  // after its two rows, which never came: zero rows
  EXPECT_EQ(Le16(lone, I), 13u);
  EXPECT_EQ(Le32(lone, I + 2 + 12 * 12 + 8), I + 162 + 16 + 16) << "its layer block";

  Open("refused.epx");
  // Empty and too wide rectangles.
  const KtDriverChannelDesc empty{3, 2, 0, 1, 1, 0, nullptr};
  EXPECT_EQ(KiDriverImageBeginExt(driver_, &empty, &c), 18u);
  EXPECT_EQ(KiDriverImageEndExt(driver_, c), 0x20000082u);
  EXPECT_EQ(Begin(KI_OUTPUT_LAYER_COLOUR, 65536, 1, nullptr, &c), 0x20000012u);
  EXPECT_EQ(End(c), 0x20000082u);
  EXPECT_EQ(Begin(KI_OUTPUT_LAYER_DEPTH, 2, 65536, &cam, &d), 0x20000012u);
  EXPECT_EQ(End(d), 0x20000082u);
  // Rows of the wrong width, n other than 1, outside the layer.
  WriteColour(*this, 2, 2, &c);
  const KtNat8 row[6] = {};
  EXPECT_EQ(Row(c, 0, 3, row), 2u);
  EXPECT_EQ(KiDriverImageExt(driver_, c, 0, 0, 2, 2, row), 2u);
  EXPECT_EQ(Row(c, 2, 2, row), 0x20000012u);
  // A material layer without materials is no layer: its rows are refused, its end too.
  KtDriverChannelHandle *m = nullptr;
  ASSERT_EQ(Begin(KI_OUTPUT_LAYER_MATERIAL, 2, 2, nullptr, &m), 0u);
  EXPECT_EQ(Row(m, 0, 2, row), 0x20000012u);
  EXPECT_EQ(End(c), 0u);
  EXPECT_EQ(End(m), 0x20000082u);
  const Bytes b = Close();
  EXPECT_EQ(IfdChain(b).size(), 1u) << "no layer but the colour layer was begun";
  EXPECT_EQ(LibtiffRgb(path_), Pattern(2, 2));
}

// Rows that never came are zero rows at the layer's end, so every strip
// points at pixels and tiffinfo decodes the whole file.
TEST_F(EpxTest, MissingRowsAreWrittenAsZeroRows) {
  Open("missing.epx");
  const KtNat32 W = 3, H = 4;
  KtDriverChannelHandle *c = nullptr, *d = nullptr;
  KtOutputDepthCamera cam = TestCamera();
  ASSERT_EQ(Begin(KI_OUTPUT_LAYER_COLOUR, W, H, nullptr, &c), 0u);
  ASSERT_EQ(Begin(KI_OUTPUT_LAYER_DEPTH, W, H, &cam, &d), 0u);
  const Bytes p = Pattern(W, H);
  ASSERT_EQ(Row(c, 1, W, &p[1 * W * 3]), 0u);
  const std::vector<KtNat32> z = DepthValues(W, H);
  ASSERT_EQ(Row(d, 3, W, &z[3 * W]), 0u);
  ASSERT_EQ(End(c) | End(d), 0u);
  const Bytes b = Close();
  const std::vector<LibtiffLayer> layers = LibtiffLayers(path_);
  ASSERT_EQ(layers.size(), 2u);
  Bytes want(size_t{W} * H * 3, 0);
  std::copy(p.begin() + W * 3, p.begin() + 2 * W * 3, want.begin() + W * 3);
  EXPECT_EQ(layers[0].pixels, want);
  EXPECT_EQ(Le32(layers[1].pixels, 3 * W * 4), z[3 * W]);
  EXPECT_EQ(Le32(layers[1].pixels, 0), 0u);
  for (KtNat32 ifd : IfdChain(b)) {
    const std::vector<IfdEntry> e = IfdAt(b, ifd);
    for (KtNat32 y = 0; y < H; ++y) EXPECT_NE(Le32(b, ValueOf(e, 273) + 4 * y), 0u) << ifd << " row " << y;
  }
  const std::string info = ToolOutput("tiffinfo -D '" + path_ + "'");
  EXPECT_EQ(info.rfind("exit", 0), std::string::npos) << info;
  EXPECT_EQ(info.find("rror"), std::string::npos) << info;
}

// The RGB byte and float scan lines: the float rows keep the caller's
// values (the corrected bytes go to the driver's buffer), converted as
// 0 below 0, 255 from 1, else c x 255 + 0.5 truncated; with output gamma
// both rows are corrected.
TEST_F(EpxTest, ScanLinesOfBytesAndFloats) {
  Control(KI_CONTROL_DRIVER_GAMMA, kv_cell_float(2.0f));
  KtData on = kv_cell_boolean(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_GAMMA_OUTPUT, &on), 0u);
  Open("floats.epx");
  KtDriverChannelHandle *c = nullptr;
  ASSERT_EQ(Begin(KI_OUTPUT_LAYER_COLOUR, 2, 2, nullptr, &c), 0u);
  const KtFloat floats[6] = {-0.5f, 0.25f, 1.0f, 0.5f, std::nanf(""), 0.01f};
  KtFloat copy[6];
  std::memcpy(copy, floats, sizeof copy);
  ASSERT_EQ(KiDriverScanRGBFloat(driver_, 0, copy), 0u);
  EXPECT_EQ(std::memcmp(copy, floats, sizeof copy), 0) << "the caller's pixels untouched";
  const KtNat8 bytes[6] = {0, 64, 255, 128, 16, 200};
  ASSERT_EQ(KiDriverScanRGBNat8(driver_, 1, bytes), 0u);
  ASSERT_EQ(End(c), 0u);
  Close();
  const Bytes got = LibtiffRgb(path_);
  ASSERT_EQ(got.size(), 12u);
  const auto corrected = [](KtFloat c) { return KtNat8(int(std::pow(double(c), 1.0 / 2.0f) * 255 + 0.5)); };
  const KtNat8 want_floats[6] = {0, corrected(0.25f), 255, corrected(0.5f), 0, corrected(0.01f)};
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), Bytes(want_floats, want_floats + 6));
  for (int i = 0; i < 6; ++i) {
    const double g = std::pow(bytes[i] / 255.0, 0.5) * 255;
    EXPECT_NEAR(got[6 + size_t(i)], g, 1.01) << i;
  }
  KtData off = kv_cell_boolean(0);
  KiControlSet(KI_CONTROL_DRIVER_GAMMA_OUTPUT, &off);
}

// Out of memory at a colour layer's begin (the handle, the gamma row, the
// float row, the strip table): the begin fails and nothing is written, so
// no row goes out uncorrected; with everything it writes the layer.
TEST_F(EpxTest, OutOfMemoryAtAColourBeginWritesNothing) {
  KtData on = kv_cell_boolean(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_GAMMA_OUTPUT, &on), 0u);
  const size_t points = ForEachAllocationFailure([&](AllocationSweepRun &run) {
    Open("oom.epx");
    KtDriverChannelHandle *c = nullptr;
    const KtStatus s = run.Armed([&] { return Begin(KI_OUTPUT_LAYER_COLOUR, 4, 3, nullptr, &c); });
    const KtStatus ended = c ? End(c) : KtStatus(KI_STATUS_EPX_NOT_BEGUN);
    const Bytes b = Close();
    if (s == 0) {
      EXPECT_EQ(ended, 0u);
      EXPECT_EQ(LibtiffRgb(path_), Bytes(36, 0)) << "no row came: zero rows";
    } else {
      EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
      EXPECT_EQ(ended, KI_STATUS_EPX_NOT_BEGUN);
      EXPECT_TRUE(b.empty()) << "nothing of a half-made head";
    }
  });
  EXPECT_GE(points, 4u);
  KtData off = kv_cell_boolean(0);
  KiControlSet(KI_CONTROL_DRIVER_GAMMA_OUTPUT, &off);
}

// A long KI_ARCH is cut at the Software field's 140 bytes.
TEST_F(EpxTest, ALongArchIsCutAtTheSoftwareBuffer) {
  setenv("KI_ARCH", std::string(500, 'x').c_str(), 1);
  Open("arch.epx");
  KtDriverChannelHandle *c = nullptr;
  WriteColour(*this, 1, 1, &c);
  ASSERT_EQ(End(c), 0u);
  const Bytes b = Close();
  unsetenv("KI_ARCH");
  const std::vector<IfdEntry> ifd = IfdAt(b, 8);
  const KtNat32 software = ValueOf(ifd, 305);
  const std::string text(reinterpret_cast<const char *>(&b[software]));
  EXPECT_EQ(text.size(), 139u);
  EXPECT_EQ(text.rfind("kidrvepx: Ver. 1344478.73 :: xxx", 0), 0u);
  EXPECT_EQ(LibtiffRgb(path_), Pattern(1, 1)) << "one row: offset and count in the entries";
}

// Written after 100 bytes of another file, every offset is absolute.
TEST_F(EpxTest, ALayeredFileInsideAnother) {
  Open("inside.epx", 100);
  KtOutputDepthCamera cam = TestCamera();
  KtDriverChannelHandle *c = nullptr, *d = nullptr;
  WriteColour(*this, 3, 2, &c);
  ASSERT_EQ(Begin(KI_OUTPUT_LAYER_DEPTH, 3, 2, &cam, &d), 0u);
  ASSERT_EQ(End(c) | End(d), 0u);
  const Bytes b = Close();
  EXPECT_EQ(b[100], 'I');
  EXPECT_EQ(Le32(b, 104), 108u);
  KtNat32 next = 0;
  IfdAt(b, 108, &next);
  EXPECT_GT(next, 108u);
  EXPECT_EQ(Le16(b, next), 13u);
}

}  // namespace
}  // namespace velum_test
