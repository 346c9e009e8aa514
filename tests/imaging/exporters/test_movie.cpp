// The panorama-movie module (80): its control rules as one table, object
// and panoramic movies made with a frame renderer on a tiny grid, their
// atom trees walked by a Python reader written here from the file
// format's rules (every size equals its atom's bytes), fields read at the
// offsets that walk gives against the atoms' tables, the JPEG samples
// decoded by PIL, exiftool's reading of the same files (tracks, sizes,
// sample tables, the node and panorama entries), and the faults: a stale
// tail of an older file, a size past the 32-bit fields, a renderer that
// stops the movie, a closed stream kept as the output.
#include <gtest/gtest.h>
#include <unistd.h>
#include <fcntl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/module.h"
#include "ki/image.h"
#include "ki/panorama_ids.h"
#include "ki/qtvr.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/geometry.h"
#include "ki/view.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/raster_driver_fixture.h"
#include "support/temp_folder.h"
#include "support/vm_fixture.h"
#include "system/kit/cells.h"

namespace velum_test {
namespace {

// The atom walk: "path offset size" per atom, or "error: ...".
constexpr const char *kAtomTree = R"PY(
import struct, sys
sys.stdout.reconfigure(encoding="latin-1")  # the types' bytes as they are
CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"dinf", b"stbl", b"edts", b"udta", b"gmhd"}
ENTRIES = {b"stsd", b"dref"}  # a version word and a count before the entries
def walk(data, start, end, path, out):
    at = start
    while at < end:
        if path.endswith("udta") and end - at == 4 and data[at:end] == b"\0\0\0\0":
            return
        if end - at < 8:
            raise ValueError("%s: %d stray bytes at %d" % (path, end - at, at))
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size < 8 or at + size > end:
            raise ValueError("%s: atom %r at %d has size %d past %d" % (path, kind, at, size, end))
        name = path + "/" + kind.decode("latin-1")
        out.append("%s %d %d" % (name, at, size))
        if kind in CONTAINERS:
            walk(data, at + 8, at + size, name, out)
        elif kind in ENTRIES:
            count = struct.unpack(">I", data[at + 12:at + 16])[0]
            inner = []
            walk(data, at + 16, at + size, name, inner)
            if len([l for l in inner if l.split()[0].count("/") == name.count("/") + 1]) != count:
                raise ValueError("%s: not %d entries" % (name, count))
            out.extend(inner)
        at += size
data = open(sys.argv[1], "rb").read()
lines = []
try:
    walk(data, 0, len(data), "", lines)
except ValueError as e:
    print("error: %s" % e)
    sys.exit(1)
print("\n".join(lines))
)PY";

// Each JPEG sample (offsets of stco, sizes of stsz given) as PIL decodes
// it: "w h r g b" of its centre pixel.
constexpr const char *kSamples = R"PY(
import io, sys
from PIL import Image
data = open(sys.argv[1], "rb").read()
for pair in sys.argv[2:]:
    at, size = map(int, pair.split(":"))
    im = Image.open(io.BytesIO(data[at:at + size])).convert("RGB")
    w, h = im.size
    print(w, h, *im.getpixel((w // 2, h // 2)))
)PY";

// exiftool's tags of the file, "Group:Tag<tab>value" a line, its binary
// values in hex.
constexpr const char *kExifTool = R"PY(
import base64, json, subprocess, sys
out = subprocess.run(["exiftool", "-j", "-b", "-a", "-u", "-G1", "-n", sys.argv[1]], capture_output=True, check=True)
for key, value in json.loads(out.stdout)[0].items():
    if isinstance(value, str) and value.startswith("base64:"):
        value = base64.b64decode(value[7:]).hex()
    print("%s\t%s" % (key, value))
)PY";

// ffprobe's count of the frames it decodes and the size it gives them, then
// for each sample (offset:size arguments) the largest difference between
// ffmpeg's decoding of that frame and djpeg's of its JPEG stream, and of
// the next frame's stream.
constexpr const char *kFfmpeg = R"PY(
import subprocess, sys
path, spans = sys.argv[1], [tuple(map(int, a.split(":"))) for a in sys.argv[2:]]
data = open(path, "rb").read()
probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                        "stream=width,height,nb_read_frames", "-of", "csv=p=0", path],
                       capture_output=True, text=True, check=True).stdout.strip()
print(probe.replace(",", " "))
w, h = map(int, probe.split(",")[:2])
raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                     capture_output=True, check=True).stdout
print(len(raw) // (3 * w * h))
def djpeg(at, size):
    ppm = subprocess.run(["djpeg", "-ppm"], input=data[at:at + size], capture_output=True, check=True).stdout
    fields, k = [], 0
    while len(fields) < 4:
        while ppm[k:k + 1].isspace(): k += 1
        start = k
        while not ppm[k:k + 1].isspace(): k += 1
        fields.append(ppm[start:k])
    return ppm[k + 1:]
def difference(pixels, frame):
    return max(abs(a - b) for a, b in zip(pixels, frame)) if len(pixels) == len(frame) else -1
streams = [djpeg(at, size) for at, size in spans]
for i in range(len(spans)):
    frame = raw[3 * w * h * i:3 * w * h * (i + 1)]
    print(difference(streams[i], frame), difference(streams[(i + 1) % len(spans)], frame))
)PY";

struct Atom {
  size_t offset, size;
};

KtNat32 Be32(const Bytes &b, size_t at) {
  return KtNat32(b.at(at)) << 24 | KtNat32(b.at(at + 1)) << 16 | KtNat32(b.at(at + 2)) << 8 | b.at(at + 3);
}
KtNat32 Be16(const Bytes &b, size_t at) { return KtNat32(b.at(at)) << 8 | b.at(at + 1); }

// The frames the renderer was asked for, and what it saw.
struct Call {
  KtNat32 frame, total;
  KtPoint eye;
};
std::vector<Call> g_calls;
KtNat32 g_stop_at = 0;      // the call that answers 1
FILE *g_stream = nullptr;   // the movie's stream, for the size test
KtNat32 g_jump_at = 0;      // the call at which the stream jumps 4 GiB ahead
KtNat32 g_interrupt_at = 0; // the call that raises the engine's interrupt bit

// Colours the renderer paints: one per frame.
void FrameColour(KtNat32 frame, KtNat8 rgb[3]) {
  rgb[0] = KtNat8(20 + 37 * frame % 200), rgb[1] = KtNat8(230 - 29 * frame % 200);
  rgb[2] = KtNat8(60 + 53 * frame % 180);
}

KtStatus Painter(KtImage *image, KtNat32 frame, KtNat32 total) {
  Call c{frame, total, {}};
  KtPoint to{};
  KtVector up{};
  KtEnum projection = 0;
  KtDouble dimension = 0;
  KiViewGetPinhole(KiViewGet(), c.eye, to, up, &projection, &dimension);
  g_calls.push_back(c);
  if (frame == g_stop_at) return 1;
  if (frame == g_interrupt_at) KvSystemSetGlobalStatus(KvSystemGetGlobalStatus() | 0x40u);
  if (frame == g_jump_at && g_stream) fseeko(g_stream, off_t{1} << 32, SEEK_CUR);
  KtNat8 rgb[3];
  FrameColour(frame, rgb);
  for (KtNat32 y = 0; y < image->Height; ++y)
    for (KtNat32 x = 0; x < image->Width; ++x)
      std::memcpy(static_cast<KtNat8 *>(image->Data) + size_t{y} * image->RowOffset + x * 3, rgb, 3);
  return 0;
}

class MovieTest : public EngineTest {
 protected:
  std::optional<DiagnosticRecorder> recorder_;
  void InstallModules() override {
    ASSERT_EQ(InstallEngineModules({KI_MODULE_DRIVER, KI_MODULE_JPEG, KI_MODULE_SHADERDB, KI_MODULE_GEOMETRY,
                                    KI_MODULE_INTERFACES, KI_MODULE_VIEW, KI_MODULE_TRANSFORM, KI_MODULE_PANORAMA}),
              0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    recorder_.emplace();
    g_calls.clear();
    g_stop_at = g_jump_at = g_interrupt_at = 0;
    g_stream = nullptr;
    const KtPoint from = {0, -10, 0}, to = {0, 0, 0};
    const KtVector up = {0, 0, 1};
    ASSERT_EQ(KiViewSetPinhole(KiViewGet(), from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 60), 0u);
    ASSERT_EQ(KiViewSetResolution(KiViewGet(), 16, 12, 1.0), 0u);
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_QTVR_FRAME_RENDERER, reinterpret_cast<void *>(&Painter)), 0u);
  }
  void TearDown() override {
    recorder_.reset();
    EngineTest::TearDown();
  }
  static void Set(KtNat32 id, KtData cell, KtStatus want = 0) {
    EXPECT_EQ(KiControlSet(id, &cell), want) << std::hex << id;
  }
  // The tree of the file, by path (a path seen twice keeps its first).
  static std::map<std::string, Atom> Tree(const std::string &path, std::vector<std::string> *order = nullptr) {
    const std::string script = TempName("atoms.py");
    FILE *f = std::fopen(script.c_str(), "w");
    std::fputs(kAtomTree, f);
    std::fclose(f);
    std::istringstream lines(ToolText("/usr/bin/python3 '" + script + "' '" + path + "'"));
    std::map<std::string, Atom> tree;
    std::string name;
    Atom a{};
    while (lines >> name >> a.offset >> a.size) {
      if (order) order->push_back(name);
      tree.emplace(name, a);
    }
    EXPECT_FALSE(tree.empty()) << ToolText("/usr/bin/python3 '" + script + "' '" + path + "'");
    return tree;
  }
  // PIL's reading of the samples at those offsets and sizes.
  static std::vector<std::vector<int>> Samples(const std::string &path, const std::vector<KtNat32> &offsets,
                                               const std::vector<KtNat32> &sizes) {
    const std::string script = TempName("samples.py");
    FILE *f = std::fopen(script.c_str(), "w");
    std::fputs(kSamples, f);
    std::fclose(f);
    std::string command = "/usr/bin/python3 '" + script + "' '" + path + "'";
    for (size_t i = 0; i < offsets.size(); ++i)
      command += " " + std::to_string(offsets[i]) + ":" + std::to_string(sizes[i]);
    std::istringstream lines(ToolText(command));
    std::vector<std::vector<int>> out;
    for (std::vector<int> s(5); lines >> s[0] >> s[1] >> s[2] >> s[3] >> s[4];) out.push_back(s);
    return out;
  }
  // exiftool's tags of the file (an empty map when it cannot read it).
  static std::map<std::string, std::string> ExifTool(const std::string &path) {
    const std::string script = TempName("exiftool.py");
    FILE *f = std::fopen(script.c_str(), "w");
    std::fputs(kExifTool, f);
    std::fclose(f);
    std::istringstream lines(ToolText("/usr/bin/python3 '" + script + "' '" + path + "'"));
    std::map<std::string, std::string> tags;
    for (std::string line; std::getline(lines, line);)
      if (const size_t tab = line.find('\t'); tab != std::string::npos) tags[line.substr(0, tab)] = line.substr(tab + 1);
    return tags;
  }
  // The words of a hex text, from byte `from` on.
  static std::vector<KtNat32> Words(const std::string &hex, size_t from) {
    std::vector<KtNat32> out;
    for (size_t at = 2 * from; at + 8 <= hex.size(); at += 8) out.push_back(KtNat32(std::stoul(hex.substr(at, 8), nullptr, 16)));
    return out;
  }
  // What is wrong with a track's samples as exiftool gives its sample
  // tables: a count of its own, and each sample a whole JPEG stream of the
  // file (its start and end markers where the tables put them).
  static std::vector<std::string> SampleFaults(const std::map<std::string, std::string> &tags, const std::string &track,
                                               const Bytes &b, size_t frames) {
    std::vector<std::string> faults;
    const auto sizes = Words(tags.count(track + ":SampleSizes") ? tags.at(track + ":SampleSizes") : "", 4);
    const auto offsets = Words(tags.count(track + ":ChunkOffset") ? tags.at(track + ":ChunkOffset") : "", 4);
    if (sizes.size() != frames + 2 || sizes[0] != 0 || sizes[1] != frames) faults.push_back("sample sizes");
    if (offsets.size() != frames + 1 || offsets[0] != frames) faults.push_back("chunk offsets");
    if (!faults.empty()) return faults;
    for (size_t i = 0; i < frames; ++i) {
      const size_t at = offsets[1 + i], size = sizes[2 + i];
      if (at + size > b.size() || size < 4 || b[at] != 0xFF || b[at + 1] != 0xD8 || b[at + size - 2] != 0xFF ||
          b[at + size - 1] != 0xD9)
        faults.push_back("sample " + std::to_string(i));
    }
    return faults;
  }
  // A table atom's entries: count at `count_at` bytes into the atom, the
  // words after it.
  static std::vector<KtNat32> Table(const Bytes &b, const Atom &a, size_t count_at) {
    std::vector<KtNat32> out;
    const KtNat32 n = Be32(b, a.offset + count_at);
    for (KtNat32 i = 0; i < n; ++i) out.push_back(Be32(b, a.offset + count_at + 4 + 4 * i));
    return out;
  }
  static KtStatus Movie(const std::string &path, bool panorama = false, const char *mode = "wb") {
    FILE *f = std::fopen(path.c_str(), mode);
    g_stream = f;
    return panorama ? KiQuickTimeVRPanoramicMovie(f) : KiQuickTimeVRObjectMovie(f);
  }
};

TEST_F(MovieTest, ControlRules) {
  struct Row {
    KtNat32 id;
    KtData set;
    KtStatus status;
    KtData get;  // type 0: not checked
  };
  const KtData none{};  // a row whose get is not checked
  const Row rows[] = {
      {KI_CONTROL_QTVR_PAN_START, kv_cell_float(200), 18, kv_cell_float(0)},  // past the initial pan 180
      {KI_CONTROL_QTVR_PAN_INITIAL, kv_cell_float(250), 0, kv_cell_float(250)},
      {KI_CONTROL_QTVR_PAN_START, kv_cell_float(200), 0, kv_cell_float(200)},
      {KI_CONTROL_QTVR_PAN_END, kv_cell_float(-20), 0, kv_cell_float(340)},  // normalised
      {KI_CONTROL_QTVR_PAN_END, kv_cell_float(370), 18, kv_cell_float(340)},  // 10: below the start
      {KI_CONTROL_QTVR_PAN_INITIAL, kv_cell_float(360 + 190), 18, kv_cell_float(250)},
      {KI_CONTROL_QTVR_PAN_COLUMNS, kv_cell_nat32(0), 18, kv_cell_nat32(36)},
      {KI_CONTROL_QTVR_TILT_ROWS, kv_cell_nat32(0), 18, kv_cell_nat32(19)},
      {KI_CONTROL_QTVR_TILT_START, kv_cell_float(-91), 18, kv_cell_float(-90)},
      {KI_CONTROL_QTVR_TILT_INITIAL, kv_cell_float(-10), 0, kv_cell_float(-10)},
      {KI_CONTROL_QTVR_TILT_START, kv_cell_float(95), 18, kv_cell_float(-90)},
      {KI_CONTROL_QTVR_TILT_START, kv_cell_float(-5), 0, kv_cell_float(-5)},  // the initial tilt is not its bound
      {KI_CONTROL_QTVR_TILT_END, kv_cell_float(-20), 18, kv_cell_float(90)},  // below the start
      {KI_CONTROL_QTVR_WINDOW_WIDTH, kv_cell_nat32(2), 0, kv_cell_nat32(4)},
      {KI_CONTROL_QTVR_STRIPS, kv_cell_nat32(100), 0, kv_cell_nat32(96)},
      {KI_CONTROL_QTVR_STRIPS, kv_cell_nat32(5), 0, kv_cell_nat32(12)},
      {KI_CONTROL_QTVR_STRIPS, kv_cell_nat32(5000), 0, kv_cell_nat32(1248)},
      {KI_CONTROL_QTVR_PANORAMA_SIZE, kv_cell_nat32(4000), 0, kv_cell_nat32(3744)},
      {KI_CONTROL_QTVR_PANORAMA_SIZE, kv_cell_nat32(30000), 0, kv_cell_nat32(3744)},  // ignored
      {KI_CONTROL_QTVR_PANORAMA_SIZE, kv_cell_nat32(3000), 0, kv_cell_nat32(2496)},
      {KI_CONTROL_QTVR_PANORAMA_SIZE_INDEX, kv_cell_nat32(3), 0, kv_cell_nat32(3)},
      {KI_CONTROL_QTVR_PANORAMA_SIZE, kv_cell_nat32(30000), 0, kv_cell_nat32(2496 + 3 * 1248)},
      {KI_CONTROL_QTVR_PANORAMA_SIZE_INDEX, kv_cell_nat32(11), 0, kv_cell_nat32(3)},  // ignored
      {KI_CONTROL_QTVR_INITIAL_ZOOM, kv_cell_nat32(101), 0, kv_cell_nat32(0)},
      {KI_CONTROL_QTVR_INITIAL_ZOOM, kv_cell_nat32(50), 0, kv_cell_nat32(50)},
      {KI_CONTROL_QTVR_PANORAMA_TILT, kv_cell_float(95), 0, kv_cell_float(0)},
      {KI_CONTROL_QTVR_EXECUTE, kv_cell_enum(0x1234), 0, kv_cell_enum(0x1234)},
      {KI_ID(KI_MODULE_PANORAMA, 0x18), kv_cell_nat32(1), 18, none},
  };
  for (const Row &r : rows) {
    KtData cell = r.set;
    EXPECT_EQ(KiControlSet(r.id, &cell), r.status) << std::hex << r.id;
    if (!r.get.type) continue;
    KtData got{};
    ASSERT_EQ(KiControlGet(r.id, &got), 0u);
    EXPECT_EQ(got.type, r.get.type) << std::hex << r.id;
    EXPECT_EQ(got.value.n32, r.get.value.n32) << std::hex << r.id << " " << got.value.f32;
  }
  // Texts are copies: the caller's buffer may go.
  char text[] = "(c) the tester";
  Set(KI_CONTROL_QTVR_COPYRIGHT, kv_cell_string(text));
  text[0] = 'X';
  KtData got{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_QTVR_COPYRIGHT, &got), 0u);
  EXPECT_STREQ(got.value.str, "(c) the tester");
  Set(KI_CONTROL_QTVR_COPYRIGHT, kv_cell_string(nullptr));
  ASSERT_EQ(KiControlGet(KI_CONTROL_QTVR_COPYRIGHT, &got), 0u);
  EXPECT_EQ(got.value.str, nullptr);
  // Executes and call-backs.
  EXPECT_EQ(KiExecute(KI_ID(KI_MODULE_PANORAMA, 3)), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_QTVR_STRIP_SIZE),
            reinterpret_cast<void *>(&KiQuickTimeVRCalcPanoramicMovieStripSize));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_QTVR_FRAME_RENDERER), reinterpret_cast<void *>(&Painter));
  EXPECT_NE(KiCallBackSet(KI_CALL_BACK_QTVR_OBJECT_MOVIE, reinterpret_cast<void *>(&Painter)), 0u);
  EXPECT_EQ(KiQuickTimeVRObjectMovie(nullptr), KI_STATUS_FAIL);
}

TEST_F(MovieTest, StripSizeIsTheClosedForm) {
  KtNat32 w = 0, h = 0;
  ASSERT_EQ(KiQuickTimeVRCalcPanoramicMovieStripSize(640, 480, 60, 0, &w, &h), 0u);
  EXPECT_EQ(h, 78u);
  EXPECT_EQ(w, KtNat32(std::lround(78 * std::tan(M_PI / 6) / std::tan(5.625 * M_PI / 180))));
  EXPECT_EQ(w, 457u);
  ASSERT_EQ(KiQuickTimeVRCalcPanoramicMovieStripSize(0, 0, 60, 0, &w, &h), 0u);  // the width cancels
  EXPECT_EQ(w, 457u);
  ASSERT_EQ(KiQuickTimeVRCalcPanoramicMovieStripSize(640, 480, 60, 1, &w, &h), 0u);
  EXPECT_EQ(h, 78u);  // 78 / 457 < 1: the height is r w1
  EXPECT_EQ(w, 457u);
  EXPECT_EQ(KiQuickTimeVRCalcPanoramicMovieStripSize(640, 480, 60, 0, nullptr, &h), KI_STATUS_FAIL);
}

TEST_F(MovieTest, AnObjectMovieOfATinyGrid) {
  Set(KI_CONTROL_QTVR_PAN_COLUMNS, kv_cell_nat32(3));
  Set(KI_CONTROL_QTVR_TILT_INITIAL, kv_cell_float(0));
  Set(KI_CONTROL_QTVR_TILT_START, kv_cell_float(-30));
  Set(KI_CONTROL_QTVR_TILT_END, kv_cell_float(30));
  Set(KI_CONTROL_QTVR_TILT_ROWS, kv_cell_nat32(2));
  Set(KI_CONTROL_QTVR_CREDITS, kv_cell_string("made here"));
  const std::string path = TempName("object.mov");
  ASSERT_EQ(Movie(path), 0u);
  // Frames 1..6 of 6, row by row: the first row's eyes at one height, the
  // second's at another, all at the orbit's distance.
  ASSERT_EQ(g_calls.size(), 6u);
  for (KtNat32 i = 0; i < 6; ++i) {
    EXPECT_EQ(g_calls[i].frame, i + 1);
    EXPECT_EQ(g_calls[i].total, 6u);
    const KtFloat *e = g_calls[i].eye;
    EXPECT_NEAR(std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]), 10, 1e-3) << i;
    EXPECT_NEAR(e[2], g_calls[i < 3 ? 0 : 3].eye[2], 1e-3) << i;
  }
  EXPECT_NEAR(std::fabs(g_calls[0].eye[2] - g_calls[3].eye[2]), 10.0, 1e-3);  // 10 (sin 30 + sin 30)
  std::vector<std::string> order;
  const auto tree = Tree(path, &order);
  const Bytes b = FileBytes(path);
  // The atom tree as the format lays it out, mdat at 0, moov after it and
  // ending the file.
  const std::vector<std::string> want = {
      "/mdat", "/moov", "/moov/mvhd", "/moov/trak", "/moov/trak/tkhd", "/moov/trak/edts", "/moov/trak/edts/elst",
      "/moov/trak/mdia", "/moov/trak/mdia/mdhd", "/moov/trak/mdia/hdlr", "/moov/trak/mdia/minf",
      "/moov/trak/mdia/minf/vmhd", "/moov/trak/mdia/minf/hdlr", "/moov/trak/mdia/minf/dinf",
      "/moov/trak/mdia/minf/dinf/dref", "/moov/trak/mdia/minf/dinf/dref/alis", "/moov/trak/mdia/minf/stbl",
      "/moov/trak/mdia/minf/stbl/stsd", "/moov/trak/mdia/minf/stbl/stsd/jpeg", "/moov/trak/mdia/minf/stbl/stts",
      "/moov/trak/mdia/minf/stbl/stsc", "/moov/trak/mdia/minf/stbl/stsz", "/moov/trak/mdia/minf/stbl/stco",
      "/moov/udta", "/moov/udta/NAVG", "/moov/udta/ctyp", "/moov/udta/\xA9src"};
  ASSERT_EQ(order.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(order[i], want[i]);
  EXPECT_EQ(tree.at("/mdat").offset, 0u);
  EXPECT_EQ(tree.at("/moov").offset + tree.at("/moov").size, b.size());
  // Sample tables: six frames, each its own chunk, behind the mdat header.
  const auto sizes = Table(b, tree.at("/moov/trak/mdia/minf/stbl/stsz"), 16);
  const auto offsets = Table(b, tree.at("/moov/trak/mdia/minf/stbl/stco"), 12);
  ASSERT_EQ(sizes.size(), 6u);
  ASSERT_EQ(offsets.size(), 6u);
  EXPECT_EQ(Be32(b, tree.at("/moov/trak/mdia/minf/stbl/stsz").offset + 12), 0u);  // no common size
  size_t at = 8;
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(offsets[i], at);
    EXPECT_EQ(b.at(at), 0xFF);
    EXPECT_EQ(b.at(at + 1), 0xD8);  // a JPEG stream starts there
    EXPECT_EQ(b.at(at + sizes[i] - 1), 0xD9);  // and ends at its size
    at += sizes[i];
  }
  EXPECT_EQ(tree.at("/mdat").size, at);
  const auto seen = Samples(path, offsets, sizes);
  ASSERT_EQ(seen.size(), 6u);
  for (KtNat32 i = 0; i < 6; ++i) {
    KtNat8 rgb[3];
    FrameColour(i + 1, rgb);
    EXPECT_EQ(seen[i][0], 16);
    EXPECT_EQ(seen[i][1], 12);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(seen[i][2 + c], rgb[c], 6) << i;
  }
  // mvhd: time scale 600, duration 6, rate, volume, matrix, the initial view.
  const size_t mvhd = tree.at("/moov/mvhd").offset;
  EXPECT_EQ(Be32(b, mvhd + 20), 600u);
  EXPECT_EQ(Be32(b, mvhd + 24), 6u);
  EXPECT_EQ(Be32(b, mvhd + 28), 0x10000u);
  EXPECT_EQ(Be16(b, mvhd + 32), 0x100u);
  EXPECT_EQ(Be32(b, mvhd + 44), 0x10000u);  // the identity matrix
  EXPECT_EQ(Be32(b, mvhd + 76), 0x40000000u);
  EXPECT_EQ(Be32(b, mvhd + 80), 1u);        // preview time: column 1 (180 of 0..360 over 2), row 0 (0.5 over 1)
  EXPECT_EQ(Be32(b, mvhd + 104), 2u);       // next track
  EXPECT_EQ(tree.at("/moov/mvhd").size, 108u);
  // tkhd: flags 3, track 1, duration 6, 16 x 12 in 16.16.
  const size_t tkhd = tree.at("/moov/trak/tkhd").offset;
  EXPECT_EQ(b.at(tkhd + 11), 3);
  EXPECT_EQ(Be32(b, tkhd + 20), 1u);
  EXPECT_EQ(Be32(b, tkhd + 28), 6u);
  EXPECT_EQ(Be32(b, tkhd + 84), 16u << 16);
  EXPECT_EQ(Be32(b, tkhd + 88), 12u << 16);
  // The handlers' names and the JPEG entry.
  const size_t hdlr = tree.at("/moov/trak/mdia/hdlr").offset;
  EXPECT_EQ(std::string(b.begin() + long(hdlr + 12), b.begin() + long(hdlr + 20)), "mhlrvide");
  EXPECT_EQ(b.at(hdlr + 32), 25);
  EXPECT_EQ(std::string(b.begin() + long(hdlr + 33), b.begin() + long(hdlr + 58)), "Apple Video Media Handler");
  const size_t jpeg = tree.at("/moov/trak/mdia/minf/stbl/stsd/jpeg").offset;
  EXPECT_EQ(Be32(b, jpeg + 28), 85u * 1023 / 100);  // spatial quality of quality 85
  EXPECT_EQ(Be16(b, jpeg + 32), 16u);
  EXPECT_EQ(Be16(b, jpeg + 34), 12u);
  EXPECT_EQ(b.at(jpeg + 50), 12);
  EXPECT_EQ(std::string(b.begin() + long(jpeg + 51), b.begin() + long(jpeg + 63)), "Photo - JPEG");
  EXPECT_EQ(tree.at("/moov/trak/mdia/minf/stbl/stsd/jpeg").size, 86u);
  // NAVG: 3 columns, 2 rows, the field of 180 and the bounds.
  const size_t navg = tree.at("/moov/udta/NAVG").offset;
  EXPECT_EQ(Be16(b, navg + 8), 1u);
  EXPECT_EQ(Be16(b, navg + 10), 3u);
  EXPECT_EQ(Be16(b, navg + 12), 2u);
  EXPECT_EQ(Be32(b, navg + 24), 180u << 16);
  EXPECT_EQ(Be32(b, navg + 32), 360u << 16);
  EXPECT_EQ(Be32(b, navg + 36), KtNat32(-30 * 65536));
  EXPECT_EQ(tree.at("/moov/udta/NAVG").size, 56u);
  const size_t credits = tree.at("/moov/udta/\xA9src").offset;
  EXPECT_EQ(Be16(b, credits + 8), 9u);
  EXPECT_EQ(std::string(b.begin() + long(credits + 12), b.begin() + long(credits + 21)), "made here");

  // exiftool's reading of the same file: one video track of six JPEG frames
  // at 600 a second, the sizes, the node's user data.
  const auto tags = ExifTool(path);
  ASSERT_FALSE(tags.empty());
  const std::map<std::string, std::string> want_tags = {
      {"File:MIMEType", "video/quicktime"}, {"QuickTime:MediaDataOffset", "8"},
      {"QuickTime:MediaDataSize", std::to_string(tree.at("/mdat").size - 8)}, {"QuickTime:TimeScale", "600"},
      {"QuickTime:Duration", "0.01"}, {"QuickTime:NextTrackID", "2"}, {"Track1:TrackID", "1"},
      {"Track1:ImageWidth", "16"},
      // 12.0 in 16.16: exiftool takes a word under 2^20 for a plain integer.
      {"Track1:ImageHeight", std::to_string(12u << 16)}, {"Track1:SourceImageWidth", "16"},
      {"Track1:SourceImageHeight", "12"}, {"Track1:CompressorID", "jpeg"}, {"Track1:CompressorName", "Photo - JPEG"},
      {"Track1:BitDepth", "24"}, {"Track1:MediaTimeScale", "600"}, {"Track1:VideoFrameRate", "600"},
      {"UserData:Unknown_ctyp", "stna"}, {"UserData:SourceCredits", "made here"}};
  for (const auto &[tag, value] : want_tags) {
    ASSERT_TRUE(tags.count(tag)) << tag;
    EXPECT_EQ(tags.at(tag), value) << tag;
  }
  EXPECT_EQ(tags.count("Track2:TrackID"), 0u);
  EXPECT_EQ(SampleFaults(tags, "Track1", b, 6), std::vector<std::string>{});
  // The node's entry, its payload as exiftool hands it: version 1, 3
  // columns, 2 rows, field 180, pan 0 to 360, tilt -30 to 30 (16.16).
  const auto node = Words(tags.at("UserData:Unknown_NAVG"), 0);
  ASSERT_GE(node.size(), 10u);
  EXPECT_EQ(node[0], 0x00010003u);
  EXPECT_EQ(node[1] >> 16, 2u);
  EXPECT_EQ(node[4], 180u << 16);
  EXPECT_EQ(node[6], 360u << 16);
  EXPECT_EQ(node[7], KtNat32(-30 * 65536));
  EXPECT_EQ(node[8], 30u << 16);
  // One frame's size one byte short in a copy: exiftool's tables no
  // longer delimit that frame's stream.
  Bytes bad = b;
  const size_t entry = tree.at("/moov/trak/mdia/minf/stbl/stsz").offset + 20 + 4 * 2;
  bad[entry + 3] = KtNat8(bad[entry + 3] - 1);
  const std::string bad_path = TempName("object-bad.mov");
  FILE *out = std::fopen(bad_path.c_str(), "wb");
  ASSERT_EQ(std::fwrite(bad.data(), 1, bad.size(), out), bad.size());
  std::fclose(out);
  EXPECT_EQ(SampleFaults(ExifTool(bad_path), "Track1", bad, 6), std::vector<std::string>{"sample 2"});
}

// ffprobe and ffmpeg (opt-in peers: VELUM_PEERS names "ffprobe") decode
// every frame of the object movie, each as djpeg reads its JPEG stream.
TEST_F(MovieTest, FfprobeDecodesEveryFrameAsDjpegReadsIt) {
  const char *peers = std::getenv("VELUM_PEERS");
  if (!peers || !std::strstr(peers, "ffprobe")) GTEST_SKIP() << "ffprobe is an opt-in peer: VELUM_PEERS=ffprobe";
  ASSERT_EQ(std::system("ffprobe -version > /dev/null 2>&1"), 0) << "VELUM_PEERS names ffprobe, which is not installed";
  Set(KI_CONTROL_QTVR_PAN_COLUMNS, kv_cell_nat32(3));
  Set(KI_CONTROL_QTVR_TILT_ROWS, kv_cell_nat32(2));
  const std::string path = TempName("object.mov");
  ASSERT_EQ(Movie(path), 0u);
  const auto tree = Tree(path);
  const Bytes b = FileBytes(path);
  const auto sizes = Table(b, tree.at("/moov/trak/mdia/minf/stbl/stsz"), 16);
  const auto offsets = Table(b, tree.at("/moov/trak/mdia/minf/stbl/stco"), 12);
  ASSERT_EQ(sizes.size(), 6u);
  const std::string script = TempName("ffmpeg.py");
  FILE *f = std::fopen(script.c_str(), "w");
  std::fputs(kFfmpeg, f);
  std::fclose(f);
  std::string command = "/usr/bin/python3 '" + script + "' '" + path + "'";
  for (size_t i = 0; i < sizes.size(); ++i) command += " " + std::to_string(offsets[i]) + ":" + std::to_string(sizes[i]);
  std::istringstream lines(ToolText(command));
  unsigned width = 0, height = 0, counted = 0, decoded = 0;
  ASSERT_TRUE(lines >> width >> height >> counted >> decoded) << ToolText(command);
  EXPECT_EQ(width, 16u);
  EXPECT_EQ(height, 12u);
  EXPECT_EQ(counted, 6u);
  EXPECT_EQ(decoded, 6u);
  // The two decoders round the colour conversion apart: one level at most.
  int own = 0, next = 0, frames = 0;
  for (; lines >> own >> next; ++frames) {
    EXPECT_GE(own, 0) << "frame " << frames;
    EXPECT_LE(own, 1) << "frame " << frames;
    EXPECT_GT(next, 8) << "frame " << frames << " is not told from the next";
  }
  EXPECT_EQ(frames, 6);
}

TEST_F(MovieTest, AStoppedMovieKeepsItsFramesAndNoInformation) {
  Set(KI_CONTROL_QTVR_PAN_COLUMNS, kv_cell_nat32(2));
  Set(KI_CONTROL_QTVR_TILT_ROWS, kv_cell_nat32(2));
  g_stop_at = 3;
  const std::string path = TempName("stopped.mov");
  EXPECT_EQ(Movie(path), 1u);
  EXPECT_EQ(g_calls.size(), 3u);
  const Bytes b = FileBytes(path);
  ASSERT_GT(b.size(), 8u);
  EXPECT_EQ(Be32(b, 0), 0xDEADBEEFu);  // mdat never ended
  EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 8), "mdat");
  int images = 0;
  for (size_t i = 0; i + 1 < b.size(); ++i) images += b[i] == 0xFF && b[i + 1] == 0xD8;
  EXPECT_EQ(images, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data()), b.size()).find("moov"), std::string::npos);
  // The JPEG driver keeps no stream the movie closed.
  KtData stream{};
  ASSERT_EQ(KiDriverGetControl(KiDriverFindFromName("kidrvjpg"), KI_CONTROL_DRIVER_FILE, &stream), 0u);
  EXPECT_NE(stream.value.ptr, static_cast<void *>(g_stream));
  // The closed stream is no longer the module's: the execute finds none.
  FILE *f = std::fopen(TempName("set.mov").c_str(), "wb");
  Set(KI_CONTROL_QTVR_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, f));
  g_stop_at = 1;
  EXPECT_EQ(KiExecute(KI_EXECUTE_OBJECT_MOVIE), 1u);
  KtData got{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_QTVR_FILE, &got), 0u);
  EXPECT_EQ(got.value.ptr, nullptr);
  EXPECT_EQ(KiExecute(KI_EXECUTE_OBJECT_MOVIE), KI_STATUS_FAIL);
}

// The default output is the standard output: a movie written there
// leaves descriptor 1 open (a closed one would go to the next file opened
// and take the program's prints with it).
TEST_F(MovieTest, AMovieToTheStandardOutputLeavesItOpen) {
  Set(KI_CONTROL_QTVR_PAN_COLUMNS, kv_cell_nat32(1));
  Set(KI_CONTROL_QTVR_TILT_ROWS, kv_cell_nat32(1));
  const std::string path = TempName("stdout.mov");
  std::fflush(stdout);
  const int saved = dup(1), file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(saved, 0);
  ASSERT_GE(file, 0);
  ASSERT_EQ(dup2(file, 1), 1);
  close(file);
  const KtStatus st = KiQuickTimeVRObjectMovie(stdout);
  const bool open_after = fcntl(1, F_GETFD) != -1;
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(st, 0u);
  EXPECT_TRUE(open_after) << "descriptor 1 closed by the movie";
  const Bytes b = FileBytes(path);
  ASSERT_GT(b.size(), 8u);
  EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 8), "mdat");
  EXPECT_LT(Be32(b, 0), b.size()) << "the frames and the movie's information after them";
}

// An interrupt ends the run as a renderer's status would: the frames
// written stay in an unfinished "mdat" and no "moov" follows.
TEST_F(MovieTest, AnInterruptEndsTheRunWithItsStatus) {
  Set(KI_CONTROL_QTVR_PAN_COLUMNS, kv_cell_nat32(3));
  Set(KI_CONTROL_QTVR_TILT_ROWS, kv_cell_nat32(3));
  KvSystemSetGlobalStatus(KvSystemGetGlobalStatus() | 0x40u);  // a stale interrupt is cleared at the start
  g_interrupt_at = 5;
  const std::string path = TempName("interrupted.mov");
  EXPECT_EQ(Movie(path), 0x40u);
  EXPECT_EQ(g_calls.size(), 5u);
  const Bytes b = FileBytes(path);
  int images = 0;
  for (size_t i = 0; i + 1 < b.size(); ++i) images += b[i] == 0xFF && b[i + 1] == 0xD8;
  EXPECT_EQ(images, 5);
  EXPECT_EQ(Be32(b, 0), 0xDEADBEEFu);
  // A panorama stops after the strip that raised it.
  g_calls.clear();
  g_interrupt_at = 2;
  EXPECT_EQ(Movie(path, true), 0x40u);
  EXPECT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(FileBytes(path).size(), 0u);  // nothing of a panorama is written before its tiles
  KvSystemSetGlobalStatus(KvSystemGetGlobalStatus() & ~0x40u);
}

TEST_F(MovieTest, ARewrittenShorterMovieLeavesNoTail) {
  const std::string path = TempName("again.mov");
  PutFile(path, Bytes(200000, 0x5A));
  Set(KI_CONTROL_QTVR_PAN_COLUMNS, kv_cell_nat32(1));
  Set(KI_CONTROL_QTVR_TILT_ROWS, kv_cell_nat32(1));
  ASSERT_EQ(Movie(path, false, "r+b"), 0u);
  const auto tree = Tree(path);
  EXPECT_EQ(tree.at("/moov").offset + tree.at("/moov").size, FileBytes(path).size());
}

TEST_F(MovieTest, AMoviePastWhatItsFieldsHoldIsRefused) {
  Set(KI_CONTROL_QTVR_PAN_COLUMNS, kv_cell_nat32(3));
  Set(KI_CONTROL_QTVR_TILT_ROWS, kv_cell_nat32(1));
  g_jump_at = 2;  // frame 2 lands 4 GiB on: a sparse file
  const std::string path = TempName("huge.mov");
  EXPECT_EQ(Movie(path), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(g_calls.size(), 2u);  // no frame after the one that passed the limit
  const Bytes head = [&] {
    FILE *f = std::fopen(path.c_str(), "rb");
    Bytes h(8);
    EXPECT_EQ(std::fread(h.data(), 1, 8, f), 8u);
    std::fclose(f);
    return h;
  }();
  EXPECT_EQ(Be32(head, 0), 0xDEADBEEFu);  // nothing wrapped was written
  std::remove(path.c_str());
}

TEST_F(MovieTest, APanoramicMovieOfTwentyFourTiles) {
  const std::string path = TempName("pano.mov");
  ASSERT_EQ(Movie(path, true), 0u);
  ASSERT_EQ(g_calls.size(), 32u);  // 2496 / 78 strips
  for (KtNat32 i = 0; i < 32; ++i) EXPECT_EQ(g_calls[i].frame, i + 1);
  std::vector<std::string> order;
  const auto tree = Tree(path, &order);
  const Bytes b = FileBytes(path);
  EXPECT_EQ(tree.count("/pHdr"), 0u);
  EXPECT_EQ(order[0], "/mdat");
  const std::string tiles = "/moov/trak/mdia/minf/stbl/";
  const auto sizes = Table(b, tree.at(tiles + "stsz"), 16);
  const auto offsets = Table(b, tree.at(tiles + "stco"), 12);
  ASSERT_EQ(sizes.size(), 24u);
  ASSERT_EQ(offsets.size(), 24u);
  EXPECT_EQ(offsets[0], 8u);
  EXPECT_EQ(offsets[1], 72u + sizes[0]);
  // pHdr directly behind the first tile: 64 bytes, field of view 60.01.
  const size_t phdr = 8 + sizes[0];
  EXPECT_EQ(Be32(b, phdr), 64u);
  EXPECT_EQ(std::string(b.begin() + long(phdr + 4), b.begin() + long(phdr + 8)), "pHdr");
  EXPECT_EQ(Be32(b, phdr + 20), KtNat32((0.01f + 1.0f * 60.0f) * 65536));
  const auto seen = Samples(path, offsets, sizes);
  ASSERT_EQ(seen.size(), 24u);
  for (KtNat32 i = 0; i < 24; ++i) {
    EXPECT_EQ(seen[i][0], 457);
    EXPECT_EQ(seen[i][1], 104);
    const KtNat32 row = i * 104 + 52;  // the tile's middle row, from strip row / 78
    if (row % 78 < 8 || row % 78 > 70) continue;  // JPEG blurs a strip's edge
    KtNat8 rgb[3];
    FrameColour(row / 78 + 1, rgb);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(seen[i][2 + c], rgb[c], 6) << i;
  }
  // The panorama track: its one sample is the pHdr; the "pano" entry.
  size_t pano = 0, stco2 = 0;
  for (size_t i = 0; i < b.size() - 4; ++i) {
    if (!pano && std::memcmp(&b[i], "pano", 4) == 0) pano = i - 4;
    if (std::memcmp(&b[i], "stco", 4) == 0) stco2 = i - 4;
  }
  ASSERT_NE(pano, 0u);
  EXPECT_EQ(Be32(b, stco2 + 16), phdr);
  EXPECT_EQ(Be32(b, pano), 152u);
  EXPECT_EQ(Be32(b, pano + 20), 1u);                 // the tiles' track
  EXPECT_EQ(Be32(b, pano + 96), 360u << 16);         // pan end
  EXPECT_EQ(Be32(b, pano + 100), 30u << 16);         // top tilt
  EXPECT_EQ(Be32(b, pano + 104), KtNat32(-30 * 65536));
  EXPECT_EQ(Be32(b, pano + 116), 457u);
  EXPECT_EQ(Be32(b, pano + 120), 2496u);
  EXPECT_EQ(Be32(b, pano + 124), 24u);
  EXPECT_EQ(Be16(b, pano + 150), 8u);
  EXPECT_EQ(tree.at("/moov").offset + tree.at("/moov").size, b.size());

  // exiftool's reading: the tiles' video track of 24 JPEG tiles, 457 x 104,
  // and the panorama track, its one sample the 64-byte pHdr.
  const auto tags = ExifTool(path);
  ASSERT_FALSE(tags.empty());
  const std::map<std::string, std::string> want_tags = {
      {"QuickTime:NextTrackID", "3"},        {"Track1:TrackID", "1"},
      {"Track1:ImageWidth", "457"},          {"Track1:ImageHeight", "104"},
      {"Track1:SourceImageWidth", "457"},    {"Track1:SourceImageHeight", "104"},
      {"Track1:CompressorID", "jpeg"},       {"Track2:TrackID", "2"},
      {"Track2:HandlerType", "alis"},        {"Track2:OtherFormat", "pano"},
      {"UserData:Unknown_ctyp", "STpn"}};
  for (const auto &[tag, value] : want_tags) {
    ASSERT_TRUE(tags.count(tag)) << tag;
    EXPECT_EQ(tags.at(tag), value) << tag;
  }
  EXPECT_EQ(tags.count("Track3:TrackID"), 0u);
  EXPECT_EQ(SampleFaults(tags, "Track1", b, 24), std::vector<std::string>{});
  const auto pano_sizes = Words(tags.at("Track2:SampleSizes"), 4), pano_offsets = Words(tags.at("Track2:ChunkOffset"), 4);
  ASSERT_EQ(pano_offsets.size(), 2u);
  EXPECT_EQ(pano_offsets[1], phdr);
  ASSERT_GE(pano_sizes.size(), 2u);
  EXPECT_EQ(pano_sizes[1], 1u);                                                  // one sample
  EXPECT_EQ(pano_sizes[0] ? pano_sizes[0] : pano_sizes.at(2), 64u);              // the pHdr's size
}

TEST_F(MovieTest, ATiltedPanoramaGrowsAndHoldsTheHorizon) {
  Set(KI_CONTROL_QTVR_PANORAMA_TILT, kv_cell_float(20));
  const std::string path = TempName("tilted.mov");
  ASSERT_EQ(Movie(path, true), 0u);
  const Bytes b = FileBytes(path);
  size_t pano = 0;
  for (size_t i = 0; !pano && i + 4 < b.size(); ++i)
    if (std::memcmp(&b[i], "pano", 4) == 0) pano = i - 4;
  ASSERT_NE(pano, 0u);
  // B - T = (tan 30 - tan(-10) - tan 30 + tan 50) / (2 tan 30) = 1.185
  const double h = M_PI / 6, t = 20 * M_PI / 180;
  const double T = (std::tan(h) - std::tan(h + t)) / (2 * std::tan(h));
  const double B = (std::tan(h) - std::tan(t - h)) / (2 * std::tan(h));
  EXPECT_NEAR(T, -0.532, 1e-3);
  EXPECT_NEAR(B, 0.653, 1e-3);
  EXPECT_EQ(Be32(b, pano + 116), KtNat32((B - T) * 457));
  EXPECT_EQ(Be32(b, pano + 116), 541u);
  EXPECT_EQ(Be32(b, pano + 100), 50u << 16);
  // 70 with a 40-degree view is clamped to 60, and the range shifted to 0..40.
  DiagnosticLog::Clear();
  const KtPoint from = {0, -10, 0}, to = {0, 0, 0};
  const KtVector up = {0, 0, 1};
  ASSERT_EQ(KiViewSetPinhole(KiViewGet(), from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 40), 0u);
  Set(KI_CONTROL_QTVR_PANORAMA_TILT, kv_cell_float(70));
  ASSERT_EQ(Movie(path, true), 0u);
  const Bytes c = FileBytes(path);
  for (size_t i = 0, found = 0; !found && i + 4 < c.size(); ++i)
    if (std::memcmp(&c[i], "pano", 4) == 0) found = pano = i - 4;
  EXPECT_EQ(Be32(c, pano + 100), 40u << 16);
  EXPECT_EQ(Be32(c, pano + 104), 0u);
  EXPECT_FALSE(DiagnosticLog::Numbered(KI_DIAG_QTVR_TILT_CHANGED).empty());
}

TEST_F(MovieTest, AnOrthographicViewHasNoPanorama) {
  const KtPoint from = {0, -10, 0}, to = {0, 0, 0};
  const KtVector up = {0, 0, 1};
  ASSERT_EQ(KiViewSetPinhole(KiViewGet(), from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4), 0u);
  DiagnosticLog::Clear();
  FILE *f = std::fopen(TempName("ortho.mov").c_str(), "wb");
  EXPECT_EQ(KiQuickTimeVRPanoramicMovie(f), KI_STATUS_FAIL);
  EXPECT_FALSE(DiagnosticLog::Numbered(KI_DIAG_QTVR_ORTHOGRAPHIC).empty());
  EXPECT_GE(std::fputs("still open", f), 0);  // left open
  std::fclose(f);
}

// Bytecode sees the four functions by name, reaches a movie only with a
// stream the host registered (and not after the movie closed it), and
// gets no function from the entry.
using MovieBytecodeTest = WithFakeMachine<MovieTest>;

TEST_F(MovieBytecodeTest, StreamsAreRegisteredHandlesAndTheEntryAnswersValuesOnly) {
  std::vector<std::string> names;
  for (const auto &[name, stub] : FakeMachine::stubs)
    if (name.find("QuickTimeVR") != std::string::npos) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"KiQuickTimeVRCalcPanoramicMovieStripSize", "KiQuickTimeVRPanoramicMovie",
                                             "KiQuickTimeVRObjectMovie", "KiEntryQuickTimeVR"}));
  FakeGuest &g = FakeMachine::guest;
  KvGuestAddress cell = g.Cell();
  VmResult r = FakeMachine::Call("KiEntryQuickTimeVR", {GuestNat(KI_QUERY_INITIALISE), GuestAddress(cell)});
  EXPECT_NE(r.value.n32, 0u);
  EXPECT_NE(g.At<_data>(cell)->type, KtNat32(KI_TYPE_FUNC));
  r = FakeMachine::Call("KiEntryQuickTimeVR", {GuestNat(KI_QUERY_ID), GuestAddress(cell)});
  EXPECT_EQ(r.value.n32, 0u);
  EXPECT_EQ(g.At<_data>(cell)->value.n32, KI_MODULE_PANORAMA);
  // A forged stream: no call.
  Set(KI_CONTROL_QTVR_PAN_COLUMNS, kv_cell_nat32(1));
  Set(KI_CONTROL_QTVR_TILT_ROWS, kv_cell_nat32(1));
  FakeMachine::Call("KiQuickTimeVRObjectMovie", {GuestAddress(FakeGuest::kHandleBase + 7 * 16)});
  EXPECT_FALSE(g.faults.empty());
  EXPECT_TRUE(g_calls.empty());
  // A registered one: the movie, and the handle gone with the stream.
  FILE *f = std::fopen(TempName("guest.mov").c_str(), "wb");
  const KvGuestAddress h = g.HandleOf(f);
  r = FakeMachine::Call("KiQuickTimeVRObjectMovie", {GuestAddress(h)});
  EXPECT_EQ(r.value.n32, 0u);
  EXPECT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g.ObjectOf<FILE>(h), nullptr);
  // The strip size through the guest: its outputs in guest memory.
  const KvGuestAddress w = g.Value(KtNat32{0}), hh = g.Value(KtNat32{0});
  r = FakeMachine::Call("KiQuickTimeVRCalcPanoramicMovieStripSize",
                        {GuestNat(640), GuestNat(480), GuestDouble(60), GuestInt(0), GuestAddress(w),
                         GuestAddress(hh)});
  EXPECT_EQ(r.value.n32, 0u);
  EXPECT_EQ(*g.At<KtNat32>(w), 457u);
  EXPECT_EQ(*g.At<KtNat32>(hh), 78u);
}

// The whole engine with a quad before the camera and a point light.
class MovieSceneTest : public WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    recorder_.emplace();
    g_calls.clear();
    g_stop_at = g_jump_at = 0;
    list_ = QuadScene({{-4, 0, -4}, {-4, 0, 4}, {4, 0, 4}, {4, 0, -4}});
    ASSERT_NE(list_, nullptr);
    const KtPoint from = {0, -10, 0}, to = {0, 0, 0};
    const KtVector up = {0, 0, 1};
    ASSERT_EQ(KiViewSetPinhole(KiViewGet(), from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 60), 0u);
    ASSERT_EQ(KiViewSetResolution(KiViewGet(), 16, 12, 1.0), 0u);
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    ASSERT_NE(light, nullptr);
    KtData at = kv_cell_triple(KI_TYPE_POINT, from[0], from[1], from[2]);
    ASSERT_EQ(KiShaderSetArg(light, "location", &at), 0u);
    lights_ = KiShaderListCreate(1, &light);
    ASSERT_EQ(KiLightListSet(lights_), 0u);
  }
  void TearDown() override {
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(lights_, 1);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list_, 1);
    recorder_.reset();
    WholeEngineTest::TearDown();
  }
  std::optional<DiagnosticRecorder> recorder_;
  KtPrimRef list_ = nullptr;
  KtShaderRef lights_ = nullptr;
};

// What a frame of a movie whose lights follow sees: the current list and
// its light's location, beside the eye.
struct Followed {
  KtShaderRef list;
  KtPoint location, eye;
};
std::vector<Followed> g_followed;

KtStatus Follower(KtImage *image, KtNat32 frame, KtNat32 total) {
  Followed f{KiLightListGet(), {}, {}};
  KtData at{};
  if (f.list) KiShaderGetArg(f.list->shader, "location", &at);
  for (int i = 0; i < 3; ++i) f.location[i] = at.value.f[i];
  KtPoint to{};
  KtVector up{};
  KtEnum projection = 0;
  KtDouble dimension = 0;
  KiViewGetPinhole(KiViewGet(), f.eye, to, up, &projection, &dimension);
  g_followed.push_back(f);
  return Painter(image, frame, total);
}

TEST_F(MovieSceneTest, LightsThatFollowStayWithTheCameraAndComeBack) {
  g_followed.clear();
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_QTVR_FRAME_RENDERER, reinterpret_cast<void *>(&Follower)), 0u);
  KtData cell = kv_cell_boolean(KI_TRUE);
  ASSERT_EQ(KiControlSet(KI_CONTROL_QTVR_LIGHTS_FOLLOW, &cell), 0u);
  cell = kv_cell_nat32(3);
  ASSERT_EQ(KiControlSet(KI_CONTROL_QTVR_PAN_COLUMNS, &cell), 0u);
  cell = kv_cell_nat32(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_QTVR_TILT_ROWS, &cell), 0u);
  FILE *f = std::fopen(TempName("follow.mov").c_str(), "wb");
  ASSERT_EQ(KiQuickTimeVRObjectMovie(f), 0u);
  ASSERT_EQ(g_followed.size(), 3u);
  for (const Followed &s : g_followed) {
    EXPECT_NE(s.list, lights_);  // a copy is current
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.location[i], s.eye[i], 1e-3);  // the light at the eye stays there
  }
  const KtFloat *e0 = g_followed[0].eye, *e1 = g_followed[1].eye;
  EXPECT_GT(std::fabs(e0[0] - e1[0]) + std::fabs(e0[1] - e1[1]), 1.0);  // the camera moved
  EXPECT_EQ(KiLightListGet(), lights_);
  KtData at{};
  ASSERT_EQ(KiShaderGetArg(lights_->shader, "location", &at), 0u);
  EXPECT_EQ(at.value.f[0], 0.0f);
  EXPECT_EQ(at.value.f[1], -10.0f);
  EXPECT_EQ(at.value.f[2], 0.0f);
}

TEST_F(MovieSceneTest, ARayTracedObjectMovie) {
  KtData cell = kv_cell_nat32(2);
  ASSERT_EQ(KiControlSet(KI_CONTROL_QTVR_PAN_COLUMNS, &cell), 0u);
  cell = kv_cell_nat32(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_QTVR_TILT_ROWS, &cell), 0u);
  const std::string path = TempName("traced.mov");
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_EQ(KiQuickTimeVRObjectMovie(f), 0u);
  const Bytes b = FileBytes(path);
  ASSERT_GT(b.size(), 16u);
  EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 8), "mdat");
  EXPECT_EQ(b.at(8), 0xFF);
  EXPECT_EQ(b.at(9), 0xD8);
  const KtNat32 mdat = Be32(b, 0);
  EXPECT_EQ(std::string(b.begin() + mdat + 4, b.begin() + mdat + 8), "moov");
  EXPECT_EQ(mdat + Be32(b, mdat), b.size());
}

}  // namespace
}  // namespace velum_test
