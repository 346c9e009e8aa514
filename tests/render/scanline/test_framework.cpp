// The scan-line framework through its public calls: class cells and their
// defaults, the list operations, the module's entry, controls and
// call-backs, and passes run with a class of the test's own that records
// what the framework asks of it (interrupt checks, slices, the scan-out
// hook, oversampled output, the memory-exhaustion policy).
#include <string>
#include <vector>

#include <chrono>
#include <mutex>
#include <thread>

#include "ki/context.h"
#include "ki/free_list.h"
#include "ki/multi_thread_ids.h"
#include "ki/standard_renderer_ids.h"
#include "render/scanline/scene_fixture.h"
#include "support/diagnostics_support.h"
#include "support/threads_support.h"

namespace {

using scanline_test::Rgb;

// What the test's class saw and how it answers.
struct Probe {
  std::vector<KtInt32> updates;  // line indices, in order
  std::vector<KtNat32> rows;     // rows the hook received
  KtInt32 interrupt_at = -1;     // the update of this line marks an interrupt
  KtInt32 slice_after = -1;      // the slice request answers 1 once this many hook rows arrived
  double progress = -1;
  int inserts = 0, policy_asked = 0;
  KtStatus insert_answer = 0;
  KtInt32 policy = 0;
  bool make_edges = false;
  std::vector<KtNat8> buffer;    // the class's scan buffer
  void *cell = nullptr;          // the cell holding its address
  KtFloat samples[4] = {0, 0, 0, 0};  // even-row, odd-row sample pattern
  bool yield = false;
};
Probe *g_probe = nullptr;

KtNat32 *GlobalStatus() {
  KtData d{};
  EXPECT_EQ(KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &d), 0u);
  return static_cast<KtNat32 *>(d.value.ptr);
}

KtStatus Update(KtInt32 line, KtScanLinePolygon **bucket) {
  g_probe->updates.push_back(line);
  if (line == g_probe->interrupt_at) *GlobalStatus() |= 0x40u;
  KtStatus status = 0;
  for (KtScanLinePolygon *p = *bucket; p; p = p->next)
    if (g_probe->make_edges) status |= KiScanLineCreateEdges(p);
  *bucket = nullptr;  // the blocks go back with the test's free list
  return status;
}
KtStatus Insert(KtScanLinePolygon *p, KtInt32, KtScanLineEdge *e) {
  ++g_probe->inserts;
  KiVertexDestroy(p->primitive, e->scratch);
  return g_probe->insert_answer;
}
// Each output pixel's samples: 10 and 11 on even rows, 12 and 13 on odd
// rows (nat8), or the floats of `samples`.
void Convert(KtInt32 row) {
  KtData f{};
  KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &f);
  const bool floats = f.value.n32 != KI_SCAN_LINE_PIXEL_RGB_NAT8;
  const size_t pixels = g_probe->buffer.size() / (floats ? 12 : 3);
  for (size_t i = 0; i < pixels; ++i) {
    const int k = (row % 2) * 2 + int(i % 2);
    for (int c = 0; c < 3; ++c)
      if (floats) std::memcpy(&g_probe->buffer[12 * i + 4 * c], &g_probe->samples[k], 4);
      else g_probe->buffer[3 * i + c] = KtNat8(10 + k);
  }
}
void Progress(KtDouble p) { g_probe->progress = p; }
std::mutex g_rows_lock;
KtStatus Hook(KtNat32 row, void *) {
  {
    std::lock_guard<std::mutex> hold(g_rows_lock);
    g_probe->rows.push_back(row);
  }
  if (g_probe->yield) std::this_thread::sleep_for(std::chrono::microseconds(200));  // time for another render to cut in
  return 0;
}
size_t RowsSoFar() {
  std::lock_guard<std::mutex> hold(g_rows_lock);
  return g_probe->rows.size();
}
KtInt32 Slice() { return g_probe->slice_after >= 0 && int(g_probe->rows.size()) == g_probe->slice_after; }
KtInt32 Policy() {
  ++g_probe->policy_asked;
  return g_probe->policy;
}

// A driver that records the image's beginning, rows and end.
std::vector<std::string> g_driver_events;
KtStatus SeenBegin(KtNat32, KtNat32, KtNat32, KtNat32) {
  g_driver_events.push_back("begin");
  return 0;
}
KtStatus SeenEnd() {
  g_driver_events.push_back("end");
  return 0;
}
KtStatus SeenRow(KtNat32 row, const KtNat8 *) {
  g_driver_events.push_back("row " + std::to_string(row));
  return 0;
}
KtStatus SeenOps(KtNat32 set, KtNat32 op, KtFunc *f) {
  if (set) return 0;
  *f = op == KI_DRIVER_OP_IMAGE_BEGIN      ? reinterpret_cast<KtFunc>(&SeenBegin)
       : op == KI_DRIVER_OP_IMAGE_END      ? reinterpret_cast<KtFunc>(&SeenEnd)
       : op == KI_DRIVER_OP_SCAN_RGB_NAT8 ? reinterpret_cast<KtFunc>(&SeenRow)
                                           : nullptr;
  return 0;
}
KtStatus SeenEntry(KtNat32 query, KtData *answer) {
  static const char name[] = "seensl";
  if (query == KI_QUERY_NAME) {
    answer->type = KI_TYPE_STRING;
    answer->value.str = name;
  } else if (query == KI_QUERY_CALL_BACK) {
    answer->type = KI_TYPE_FUNC;
    answer->value.ptr = reinterpret_cast<void *>(&SeenOps);
  } else {
    return KI_STATUS_FAIL;
  }
  return 0;
}
KtStatus InitFails() { return KI_STATUS_FAIL; }

class FrameworkTest : public scanline_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    g_probe = &probe_;
    polygons_ = KiFreeListCreate(0xC00F1u, sizeof(KtScanLinePolygon));
    edges_ = KiFreeListCreate(0xC00F2u, sizeof(KtScanLineEdge));
    ASSERT_TRUE(polygons_ && edges_);
  }
  void TearDown() override {
    if (class_) KiScanLineDestroyClass(class_);
    KiFreeListDestroy(polygons_);
    KiFreeListDestroy(edges_);
    g_probe = nullptr;
    SceneTest::TearDown();
  }
  // The test's class over a w x h picture.
  void MakeClass(KtNat32 w, KtNat32 h) {
    const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
    Camera(w, h, from, to);
    class_ = KiScanLineCreateClass();
    ASSERT_NE(class_, nullptr);
    probe_.buffer.assign(16 * 16 * w, 0);
    probe_.cell = probe_.buffer.data();
    Pointer(KI_SCAN_LINE_CONTROL_POLYGON_FREE_LIST, polygons_);
    Pointer(KI_SCAN_LINE_CONTROL_EDGE_FREE_LIST, edges_);
    Pointer(KI_SCAN_LINE_CONTROL_SCAN_BUFFER, &probe_.cell);
    ASSERT_EQ(KiScanLineSetCallBack(class_, KI_SCAN_LINE_CALLBACK_UPDATE, reinterpret_cast<void *>(&Update)), 0u);
    ASSERT_EQ(KiScanLineSetCallBack(class_, KI_SCAN_LINE_CALLBACK_INSERT_EDGE, reinterpret_cast<void *>(&Insert)), 0u);
    ASSERT_EQ(KiScanLineSetCallBack(class_, KI_SCAN_LINE_CALLBACK_CONVERT, reinterpret_cast<void *>(&Convert)), 0u);
    ASSERT_EQ(KiScanLineSetCallBack(class_, KI_SCAN_LINE_CALLBACK_PROGRESS, reinterpret_cast<void *>(&Progress)), 0u);
  }
  void Pointer(KtNat32 id, void *p) {
    KtData d{};
    d.type = KI_TYPE_GENERIC_PTR;
    d.value.ptr = p;
    ASSERT_EQ(KiScanLineSetControl(class_, id, &d), 0u);
  }
  void Nat(KtNat32 id, KtNat32 n) {
    KtData d{};
    d.type = KI_TYPE_NAT32;
    d.value.n32 = n;
    ASSERT_EQ(KiScanLineSetControl(class_, id, &d), 0u);
  }
  static void Module(KtNat32 id, KtNat32 type, KtNat32 n) {
    KtData d{};
    d.type = type;
    d.value.n32 = n;
    ASSERT_EQ(KiControlSet(id, &d), 0u);
  }
  static void Hooked() {
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT, reinterpret_cast<void *>(&Hook)), 0u);
  }

  Probe probe_;
  KtScanLineClass class_ = nullptr;
  KtFreeList polygons_ = nullptr, edges_ = nullptr;
};

TEST_F(FrameworkTest, AClassStartsWithTheDefaultCells) {
  KtScanLineClass c = KiScanLineCreateClass();
  ASSERT_NE(c, nullptr);
  struct Row {
    KtNat32 id, type, value;
  } rows[] = {{KI_SCAN_LINE_CONTROL_SKIP_LEVEL_EDGES, KI_TYPE_BOOLEAN, 1},
              {KI_SCAN_LINE_CONTROL_VERTEX_NORMALS, KI_TYPE_BOOLEAN, 1},
              {KI_SCAN_LINE_CONTROL_CLASS_FLAG, KI_TYPE_BOOLEAN, 0},
              {KI_SCAN_LINE_CONTROL_INTERRUPT_FIRST, KI_TYPE_NAT32, 1},
              {KI_SCAN_LINE_CONTROL_INTERRUPT_INTERVAL, KI_TYPE_NAT32, 1},
              {KI_SCAN_LINE_CONTROL_POLYGON_FREE_LIST, KI_TYPE_GENERIC_PTR, 0},
              {KI_SCAN_LINE_CONTROL_EDGE_FREE_LIST, KI_TYPE_GENERIC_PTR, 0},
              {KI_SCAN_LINE_CONTROL_SCAN_BUFFER, KI_TYPE_GENERIC_PTR, 0},
              {KI_SCAN_LINE_CONTROL_SHADING_METHOD, KI_TYPE_ENUM, 0}};
  for (const Row &r : rows) {
    KtData d{};
    ASSERT_EQ(KiScanLineGetControl(c, r.id, &d), 0u) << r.id;
    EXPECT_EQ(d.type, r.type) << r.id;
    EXPECT_EQ(d.value.n32, r.value) << r.id;
  }
  // A pointer control keeps all of its bytes.
  KtData p{};
  p.type = KI_TYPE_GENERIC_PTR;
  p.value.ptr = reinterpret_cast<void *>(uintptr_t(0x1234567890ABCDEFull));
  ASSERT_EQ(KiScanLineSetControl(c, KI_SCAN_LINE_CONTROL_SCAN_BUFFER, &p), 0u);
  KtData back{};
  ASSERT_EQ(KiScanLineGetControl(c, KI_SCAN_LINE_CONTROL_SCAN_BUFFER, &back), 0u);
  EXPECT_EQ(back.value.ptr, p.value.ptr);
  // Ids outside the cells; a null class is passed over.
  EXPECT_EQ(KiScanLineGetControl(c, 0xC000Eu, &back), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiScanLineSetControl(c, 0xC0012u, &p), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiScanLineSetCallBack(c, 0xC0003u, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiScanLineSetCallBack(c, 0xC0011u, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiScanLineSetCallBack(nullptr, KI_SCAN_LINE_CALLBACK_UPDATE, nullptr), 0u);
  KtData untouched{};
  untouched.value.n32 = 77;
  EXPECT_EQ(KiScanLineGetControl(nullptr, KI_SCAN_LINE_CONTROL_CLASS_FLAG, &untouched), 0u);
  EXPECT_EQ(untouched.value.n32, 77u);
  EXPECT_EQ(KiScanLineDestroyClass(c), 0u);
  EXPECT_EQ(KiScanLineDestroyClass(nullptr), KI_STATUS_FAIL);
}

TEST_F(FrameworkTest, ListsLinkBothWays) {
  KtScanLineEdge e[3]{};
  KtScanLineList l{nullptr, nullptr};
  EXPECT_EQ(KiScanLineEdgeRemoveFirst(&l), nullptr);
  EXPECT_EQ(KiScanLineEdgeRemoveLast(&l), nullptr);
  KiScanLineEdgeInsertFirst(&l, &e[1]);
  EXPECT_EQ(l.first, &e[1]);
  EXPECT_EQ(l.last, &e[1]);
  KiScanLineEdgeInsertFirst(&l, &e[0]);
  KiScanLineEdgeInsertAfter(&l, &e[1], &e[2]);  // after the last: appended
  EXPECT_EQ(l.last, &e[2]);
  EXPECT_EQ(e[0].next, &e[1]);
  EXPECT_EQ(e[1].previous, &e[0]);
  EXPECT_EQ(e[1].next, &e[2]);
  EXPECT_EQ(e[2].previous, &e[1]);
  EXPECT_EQ(e[0].previous, nullptr);
  EXPECT_EQ(e[2].next, nullptr);
  EXPECT_EQ(KiScanLineEdgeRemove(&l, &e[1]), &e[1]);
  EXPECT_EQ(e[0].next, &e[2]);
  EXPECT_EQ(e[2].previous, &e[0]);
  EXPECT_EQ(KiScanLineEdgeRemoveLast(&l), &e[2]);
  EXPECT_EQ(KiScanLineEdgeRemove(&l, &e[0]), &e[0]);  // the only one
  EXPECT_EQ(l.first, nullptr);
  EXPECT_EQ(l.last, nullptr);
  KtScanLinePolygon p[2]{};
  KtScanLineList q{nullptr, nullptr};
  KiScanLinePolygonInsertLast(&q, &p[0]);
  KiScanLinePolygonInsertLast(&q, &p[1]);
  EXPECT_EQ(KiScanLinePolygonRemoveFirst(&q), &p[0]);
  EXPECT_EQ(q.first, &p[1]);
  EXPECT_EQ(p[1].previous, nullptr);
}

TEST_F(FrameworkTest, TheModuleAnswersItsEntryControlsAndCallBacks) {
  KtData a{};
  KiEntryStandardRenderer(KI_QUERY_ID, &a);
  EXPECT_EQ(a.value.n32, 12u);
  KiEntryStandardRenderer(KI_QUERY_NAME, &a);
  EXPECT_STREQ(a.value.str, "kirenstd");
  const char *names[] = {"Unknown", "Flat", "Gouraud", "Phong", "Unknown"};
  for (KtNat32 k = 0; k < 5; ++k) {
    const char *n = KiProgressGetProcessString(KI_MODULE_STANDARD_RENDERER, k);
    EXPECT_STREQ(n, names[k]) << k;
  }
  struct Row {
    KtNat32 id, type, value;
  } rows[] = {{KI_CONTROL_STANDARD_RENDERER_FLAT_FIRST, KI_TYPE_NAT32, 1},
              {KI_CONTROL_STANDARD_RENDERER_FLAT_INTERVAL, KI_TYPE_NAT32, 10},
              {KI_CONTROL_STANDARD_RENDERER_PHONG_INTERVAL, KI_TYPE_NAT32, 10},
              {KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, KI_TYPE_NAT32, 1},
              {KI_CONTROL_SCAN_LINE_OUTPUT, KI_TYPE_ENUM, KI_SCAN_LINE_PIXEL_RGB_NAT8},
              {KI_CONTROL_STANDARD_RENDERER_SELECTOR, KI_TYPE_ENUM, KI_EXECUTE_STANDARD_RENDERER_PHONG},
              {KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH, KI_TYPE_NAT32, 10}};
  for (const Row &r : rows) {
    KtData d{};
    ASSERT_EQ(KiControlGet(r.id, &d), 0u) << r.id;
    EXPECT_EQ(d.type, r.type) << r.id;
    EXPECT_EQ(d.value.n32, r.value) << r.id;
  }
  KtData d{};
  EXPECT_EQ(KiControlGet(0xC0007u, &d) & 0xFFu, KI_STATUS_UNKNOWN_ID);
  // Oversampling outside 1-16 is brought into it.
  for (auto [given, used] : {std::pair{0u, 1u}, std::pair{17u, 16u}, std::pair{4u, 4u}}) {
    Module(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, KI_TYPE_NAT32, given);
    ASSERT_EQ(KiControlGet(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, &d), 0u);
    EXPECT_EQ(d.value.n32, used) << given;
  }
  // The pixel format brings its converter; a converter set stays until then.
  void *bytes = KiCallBackGet(KI_CALL_BACK_STANDARD_RENDERER_PIXEL_WRITER);
  Module(KI_CONTROL_SCAN_LINE_OUTPUT, KI_TYPE_ENUM, KI_SCAN_LINE_PIXEL_RGBA_FLOAT);
  void *floats = KiCallBackGet(KI_CALL_BACK_STANDARD_RENDERER_PIXEL_WRITER);
  EXPECT_NE(bytes, nullptr);
  EXPECT_NE(floats, bytes);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_STANDARD_RENDERER_PIXEL_WRITER, bytes), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_STANDARD_RENDERER_PIXEL_WRITER), bytes);
  // The framework's functions; nothing else.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SCAN_LINE_CREATE_CLASS), reinterpret_cast<void *>(&KiScanLineCreateClass));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_RENDER_MEMORY_EXHAUSTED_RELEASE),
            reinterpret_cast<void *>(&KiRenderMemoryExhaustedReleaseAndContinue));
  EXPECT_EQ(KiCallBackGet(0xC0416u), nullptr);
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_SCAN_LINE_EXECUTE, nullptr), KI_STATUS_BAD_ARGUMENT);
}

// Checks come before line interrupt-first, then every interval + 1 lines:
// an interrupt marked during line k ends the pass before the next check.
TEST_F(FrameworkTest, InterruptChecksComeBeforeTheirLines) {
  struct Case {
    KtNat32 first, interval;
    KtInt32 mark;
    size_t lines;  // the lines updated
  } cases[] = {{0, 10, -1, 0}, {1, 10, 0, 1}, {1, 10, 1, 12}, {1, 10, 12, 23}, {1, 10, 23, 30}};
  MakeClass(4, 30);
  Hooked();
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " " << c.mark);
    probe_.updates.clear();
    *GlobalStatus() = 0;
    if (c.mark < 0) *GlobalStatus() |= 0x40u;  // marked before the pass
    probe_.interrupt_at = c.mark;
    Nat(KI_SCAN_LINE_CONTROL_INTERRUPT_FIRST, c.first);
    Nat(KI_SCAN_LINE_CONTROL_INTERRUPT_INTERVAL, c.interval);
    const KtStatus s = KiScanLineExecute(class_);
    EXPECT_EQ(probe_.updates.size(), c.lines);
    EXPECT_EQ(s, c.lines < 30 ? 64u : 0u);
  }
  *GlobalStatus() = 0;
}

// An image begun at the driver is ended on every way out: after a whole
// pass and when the class's method fails to start, with no rows then.
TEST_F(FrameworkTest, ABegunImageAlwaysEnds) {
  MakeClass(4, 3);
  KtDriver seen = KiDriverCreate(SeenEntry);
  ASSERT_NE(seen, nullptr);
  ASSERT_EQ(KiDriverSet(seen), 0u);
  Module(KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE, KI_TYPE_BOOLEAN, KI_FALSE);
  g_driver_events.clear();
  ASSERT_EQ(KiScanLineExecute(class_), 0u);
  EXPECT_EQ(g_driver_events, (std::vector<std::string>{"begin", "row 0", "row 1", "row 2", "end"}));
  ASSERT_EQ(KiScanLineSetCallBack(class_, KI_SCAN_LINE_CALLBACK_INIT_METHOD, reinterpret_cast<void *>(&InitFails)),
            0u);
  g_driver_events.clear();
  EXPECT_TRUE(KI_FAILED(KiScanLineExecute(class_)));
  EXPECT_EQ(g_driver_events, (std::vector<std::string>{"begin", "end"}));
  ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
  EXPECT_EQ(KiDriverDestroy(seen), 0u);
}

// Slices end a pass after a line; later passes go on where it stopped,
// and the rows arrive once each with progress reaching 100.
TEST_F(FrameworkTest, SlicedPassesRenderEveryRowOnce) {
  MakeClass(4, 9);
  Hooked();
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_STANDARD_RENDERER_MEMORY_PRESSURE, reinterpret_cast<void *>(&Slice)), 0u);
  for (KtInt32 after : {3, 9}) {  // 9: asked on the last line, the pass simply ends
    probe_.rows.clear();
    probe_.slice_after = after;
    ASSERT_EQ(KiScanLineExecute(class_), 0u);
    ASSERT_EQ(probe_.rows.size(), 9u) << after;
    for (KtNat32 i = 0; i < 9; ++i) EXPECT_EQ(probe_.rows[i], i);
    EXPECT_NEAR(probe_.progress, 100.0, 1e-9);
  }
  KtNat32 sub[4];
  ASSERT_EQ(KiViewGetSubImage(KiViewGet(), sub), 0u);
  EXPECT_EQ(sub[2], 0u) << "the sub-image is put back";
}

// Factor 2: each output pixel the mean of its four samples, integer
// division for bytes; with a scan-out hook the factor does nothing.
TEST_F(FrameworkTest, OversamplingAveragesTheSamplesOfEachPixel) {
  MakeClass(4, 3);
  Module(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, KI_TYPE_NAT32, 2);
  ASSERT_EQ(KiScanLineExecute(class_), 0u);
  for (KtInt32 y = 0; y < 3; ++y)
    for (KtInt32 x = 0; x < 4; ++x) EXPECT_EQ(Pixel(x, y), (Rgb{11 / 255.0f, 11 / 255.0f, 11 / 255.0f}));
  probe_.samples[0] = probe_.samples[1] = 2.0f;  // 2, 2, 0, 0: 1.0
  Module(KI_CONTROL_SCAN_LINE_OUTPUT, KI_TYPE_ENUM, KI_SCAN_LINE_PIXEL_RGB_FLOAT);
  ASSERT_EQ(KiScanLineExecute(class_), 0u);
  EXPECT_EQ(Pixel(1, 1), (Rgb{1, 1, 1}));
  probe_.samples[0] = probe_.samples[1] = 0.4f;  // 0.2
  ASSERT_EQ(KiScanLineExecute(class_), 0u);
  EXPECT_NEAR(Pixel(2, 2)[0] * 255, 51, 1.0);
  Hooked();
  ASSERT_EQ(KiScanLineExecute(class_), 0u);
  EXPECT_EQ(probe_.rows.size(), 3u) << "the hook gets the unscaled rows";
}

// A factor outside 1-16 is taken to the nearest and reported (584, a
// warning, with the value given and the value used); the set succeeds.
TEST_F(FrameworkTest, AnOversamplingFactorOutsideItsRangeIsClampedAndReported) {
  struct Case {
    KtNat32 given, used;
  } cases[] = {{0, 1}, {17, 16}, {1000, 16}, {16, 16}, {1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.given);
    velum_test::DiagnosticRecorder recorder;
    velum_test::DiagnosticRecorder::Seen().clear();
    Module(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, KI_TYPE_NAT32, c.given);
    KtData d{};
    ASSERT_EQ(KiControlGet(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, &d), 0u);
    EXPECT_EQ(d.value.n32, c.used);
    const auto reports = recorder.With(584);
    if (c.given == c.used) {
      EXPECT_TRUE(reports.empty());
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, 0x40000000u);
    EXPECT_EQ(reports[0].Nat(0), c.given);
    EXPECT_EQ(reports[0].Nat(1), c.used);
  }
  Module(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, KI_TYPE_NAT32, 1);
}

// Out of memory at edge insertion: policy 2 is asked every time, 1 once
// (then the render goes on silently), 0 stops each polygon's edges and
// the render after the line.
TEST_F(FrameworkTest, TheMemoryPolicyDecidesAtEachExhaustion) {
  MakeClass(16, 16);
  Add(scanline_test::Sphere({0, 0, 0}, 2, 6, 8), "matte", {1, 1, 1});
  Hooked();
  probe_.make_edges = true;
  probe_.insert_answer = KI_STATUS_NO_MEMORY;
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_STANDARD_RENDERER_MEMORY_EXHAUSTED, reinterpret_cast<void *>(&Policy)), 0u);
  KtData word{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_STANDARD_RENDERER_MEMORY, &word), 0u);
  const KtStatus *render_status = static_cast<const KtStatus *>(word.value.ptr);
  probe_.policy = 2;
  EXPECT_EQ(KiScanLineExecute(class_), 0u);
  EXPECT_GT(probe_.inserts, 4);
  EXPECT_EQ(probe_.policy_asked, probe_.inserts);
  EXPECT_EQ(*render_status, 0u);
  probe_.policy = 1, probe_.policy_asked = probe_.inserts = 0;
  EXPECT_EQ(KiScanLineExecute(class_), 0u);
  EXPECT_EQ(probe_.policy_asked, 1);
  EXPECT_GT(probe_.inserts, 4);
  EXPECT_EQ(*render_status, 0x2u);
  probe_.policy = 0, probe_.policy_asked = probe_.inserts = 0;
  probe_.updates.clear();
  EXPECT_EQ(KiScanLineExecute(class_), KI_STATUS_NO_MEMORY);
  EXPECT_EQ(probe_.policy_asked, probe_.inserts) << "once for each polygon of the line";
  EXPECT_LT(probe_.updates.size(), 16u) << "the render stops at that line";
  EXPECT_EQ(*render_status, 0x1u);
}

// Two renders at once, on the main thread and on an engine thread with
// its own contexts: the module lock lets one pass run at a time, so each
// delivers its rows 0 .. 29 without the other's in between.
TEST_F(FrameworkTest, TwoRendersOnTwoThreadsTakeTurns) {
  MakeClass(4, 30);
  Hooked();
  probe_.yield = true;
  KtStatus theirs = 1;
  velum_test::EngineThread thread;
  ASSERT_TRUE(thread.Start([&] {
    if (KiContextCopy() != 0) return;
    theirs = KiScanLineExecute(class_);
    KiContextDestroy();
  }));
  for (int i = 0; i < 20000 && RowsSoFar() == 0; ++i) std::this_thread::sleep_for(std::chrono::microseconds(50));
  const KtStatus ours = KiScanLineExecute(class_);  // while the other is under way
  thread.Join("the second render");
  EXPECT_EQ(ours, 0u);
  EXPECT_EQ(theirs, 0u);
  ASSERT_EQ(probe_.rows.size(), 60u);
  for (KtNat32 i = 0; i < 60; ++i) EXPECT_EQ(probe_.rows[i], i % 30) << i;
}

}  // namespace
