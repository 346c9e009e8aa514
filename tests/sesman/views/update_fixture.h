// Test fixture of the session-view update: the engine up, a session with
// one view on a recording image driver, a notification handler that keeps
// every text and answers the interrupt poll as told, render phases that
// record what was current while they ran, and a snapshot of every piece of
// engine state an update may change, read through the public calls.
#ifndef VELUM_TEST_SESSION_VIEW_UPDATE_FIXTURE_H
#define VELUM_TEST_SESSION_VIEW_UPDATE_FIXTURE_H

#include <gtest/gtest.h>

#include <thread>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/entity.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/image.h"
#include "ki/notify.h"
#include "ki/standard_renderer_ids.h"
#include "ki/screen_buffer.h"
#include "ki/sesman_ids.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_pixels.h"
#include "ki/view.h"
#include "sesman/core/sesman_fixture.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/update/update_private.h"
#include "system/kit/cells.h"

namespace update_test {

// The recording driver.
struct Driver {
  KtNat32 capability = 0;
  KtNat32 width = 0, height = 0, x_offset = 0, y_offset = 0;
  void *window = nullptr;
  int checks = 0;  // calls of its own check-interrupt operation
  int devices = 0;  // devices made for views
  KtNat32 device_size[2] = {};
};
inline Driver g_driver;
inline int g_device_word = 0;  // what the devices point at

// The application's device maker (the session manager's create-device control).
inline void *MakeDevice(KtEntity, KtEntity, KtDriver, KtNat32 width, KtNat32 height) {
  ++g_driver.devices;
  g_driver.device_size[0] = width;
  g_driver.device_size[1] = height;
  return &g_device_word;
}

inline KtStatus OwnCheck() {
  ++g_driver.checks;
  return 0;
}
inline KtStatus ControlGet(KtNat32 control, KtData *cell) {
  switch (control) {
    case KI_CONTROL_DRIVER_CAPABILITY: *cell = kv_cell_word(KI_TYPE_BITFIELD, g_driver.capability); return 0;
    case KI_CONTROL_DRIVER_WIDTH: *cell = kv_cell_nat32(g_driver.width); return 0;
    case KI_CONTROL_DRIVER_HEIGHT: *cell = kv_cell_nat32(g_driver.height); return 0;
    case KI_CONTROL_DRIVER_XOFFSET: *cell = kv_cell_nat32(g_driver.x_offset); return 0;
    case KI_CONTROL_DRIVER_YOFFSET: *cell = kv_cell_nat32(g_driver.y_offset); return 0;
    case KI_CONTROL_DRIVER_WINDOW: *cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, g_driver.window); return 0;
    default: return KI_STATUS_DRIVER_NO_ANSWER;
  }
}
inline KtStatus ControlSet(KtNat32 control, KtData *cell) {
  switch (control) {
    case KI_CONTROL_DRIVER_WIDTH: g_driver.width = cell->value.n32; return 0;
    case KI_CONTROL_DRIVER_HEIGHT: g_driver.height = cell->value.n32; return 0;
    case KI_CONTROL_DRIVER_XOFFSET: g_driver.x_offset = cell->value.n32; return 0;
    case KI_CONTROL_DRIVER_YOFFSET: g_driver.y_offset = cell->value.n32; return 0;
    case KI_CONTROL_DRIVER_WINDOW: g_driver.window = cell->value.ptr; return 0;
    default: return KI_STATUS_DRIVER_NO_ANSWER;
  }
}
inline KtStatus CallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  if (!set) *f = op == KI_DRIVER_OP_CHECK_INTERRUPT ? reinterpret_cast<KtFunc>(&OwnCheck) : nullptr;
  return 0;
}
inline KtStatus Entry(KtNat32 query, KtData *answer) {
  switch (query) {
    case KI_QUERY_NAME: *answer = kv_cell_string("updrec"); return 0;
    case KI_QUERY_CONTROL_GET: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&ControlGet)); return 0;
    case KI_QUERY_CONTROL_SET: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&ControlSet)); return 0;
    case KI_QUERY_CALL_BACK: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&CallBack)); return 0;
    default: return KI_STATUS_FAIL;
  }
}

// A window device that takes every drawing operation and shows nothing
// (a picture is read back from the in-memory driver beside it); its
// controls are the recording driver's.
namespace window {
inline int g_images = 0;                // images begun
inline std::thread::id g_image_thread;  // the thread of the last
inline KtStatus Begin(KtNat32, KtNat32, KtNat32, KtNat32) {
  ++g_images;
  g_image_thread = std::this_thread::get_id();
  return 0;
}
inline KtStatus None() { return 0; }
inline KtStatus Word(KtNat32) { return 0; }
template <class Pixel>
KtStatus Colour(const Pixel *) { return 0; }
template <class Pixel>
KtStatus Row(KtNat32, const Pixel *) { return 0; }
inline KtStatus Line(const KtInt32 *, const KtInt32 *) { return 0; }
inline KtStatus Primitive(KtNat32, KtNat32, const void *) { return 0; }
inline KtStatus CallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  if (set) return 0;
  switch (op) {
    case KI_DRIVER_OP_IMAGE_BEGIN: *f = reinterpret_cast<KtFunc>(&Begin); break;
    case KI_DRIVER_OP_DISPLAY_BEGIN: case KI_DRIVER_OP_DISPLAY_END: case KI_DRIVER_OP_IMAGE_END:
    case KI_DRIVER_OP_PRIMITIVE_END: case KI_DRIVER_OP_CLEAR:
      *f = reinterpret_cast<KtFunc>(&None); break;
    case KI_DRIVER_OP_PRIMITIVE_BEGIN: *f = reinterpret_cast<KtFunc>(&Word); break;
    case KI_DRIVER_OP_COLOUR_RGB_NAT8: case KI_DRIVER_OP_BG_COLOUR_RGB_NAT8:
      *f = reinterpret_cast<KtFunc>(&Colour<KtNat8>); break;
    case KI_DRIVER_OP_COLOUR_RGB_FLOAT: case KI_DRIVER_OP_BG_COLOUR_RGB_FLOAT:
      *f = reinterpret_cast<KtFunc>(&Colour<KtFloat>); break;
    case KI_DRIVER_OP_SCAN_RGB_NAT8: case KI_DRIVER_OP_SCAN_RGBA_NAT8:
      *f = reinterpret_cast<KtFunc>(&Row<KtNat8>); break;
    case KI_DRIVER_OP_SCAN_RGB_FLOAT: case KI_DRIVER_OP_SCAN_RGBA_FLOAT:
      *f = reinterpret_cast<KtFunc>(&Row<KtFloat>); break;
    case KI_DRIVER_OP_LINE2: *f = reinterpret_cast<KtFunc>(&Line); break;
    case KI_DRIVER_OP_IMAGE_PRIMITIVE: *f = reinterpret_cast<KtFunc>(&Primitive); break;
    default: *f = nullptr;
  }
  return 0;
}
inline KtStatus Entry(KtNat32 query, KtData *answer) {
  if (query == KI_QUERY_CALL_BACK) {
    *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&CallBack));
    return 0;
  }
  return update_test::Entry(query, answer);
}
}  // namespace window

// Notifications seen, and the answer to the interrupt poll.
struct Notes {
  std::vector<KtNat32> ids;
  std::vector<std::string> texts;
  KtNat32 poll_answer = KI_NOTIFY_NOTED;
  KtNat32 progress_answer = KI_NOTIFY_NOTED;  // 6 raises the interrupt request
  std::map<KtNat32, KtNat32> answers;         // by notification id
  std::map<KtNat32, KtData> replies;          // filled into the reply cell
  bool Wrote(const std::string &part) const {
    for (const std::string &t : texts)
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  int Count(KtNat32 id) const {
    int n = 0;
    for (KtNat32 i : ids) n += i == id;
    return n;
  }
};
inline Notes g_notes;

inline KtNat32 Handler(void *, KtNat32 notification_class, KtNat32 id, const char *text, KtData *reply, va_list) {
  g_notes.ids.push_back(id);
  g_notes.texts.push_back(text ? text : "");
  if (auto r = g_notes.replies.find(id); r != g_notes.replies.end() && reply) *reply = r->second;
  if (auto a = g_notes.answers.find(id); a != g_notes.answers.end()) return a->second;
  switch (notification_class & 0xFFFFFFu) {
    case KI_NOTIFY_INTERRUPT_POLL: return g_notes.poll_answer;
    case KI_NOTIFY_PROGRESS: return g_notes.progress_answer;
    default: return KI_NOTIFY_NOTED;
  }
}

// Every piece of engine state an update changes, read through the public calls.
struct Snapshot {
  KtPrimRef primitives;
  KtFloat bounds[6];
  KtView view;
  KtShaderRef lights, tones;
  KtLightGroupRef groups;
  KtShader background, foreground;
  KtDriver driver;
  KtScreenBuffer screen_buffer;
  KtNat32 scan_output;
  KtBoolean clamp;
  void *expansion_hook;
  KtFunc check_interrupt;
};

// The names of the pieces that differ, or "".
inline std::string Differences(const Snapshot &a, const Snapshot &b) {
  std::string d;
  auto check = [&](bool same, const char *name) {
    if (!same) d += std::string(d.empty() ? "" : " ") + name;
  };
  check(a.primitives == b.primitives, "primitives");
  check(!std::memcmp(a.bounds, b.bounds, sizeof a.bounds), "bounds");
  check(a.view == b.view, "view");
  check(a.lights == b.lights, "lights");
  check(a.tones == b.tones, "tones");
  check(a.groups == b.groups, "light groups");
  check(a.background == b.background, "background");
  check(a.foreground == b.foreground, "foreground");
  check(a.driver == b.driver, "driver");
  check(a.screen_buffer == b.screen_buffer, "screen buffer");
  check(a.scan_output == b.scan_output, "scan output");
  check(a.clamp == b.clamp, "shading switch");
  check(a.expansion_hook == b.expansion_hook, "expansion hook");
  check(a.check_interrupt == b.check_interrupt, "check interrupt");
  return d;
}

inline Snapshot Take() {
  Snapshot s{};
  s.primitives = KiPrimitiveListGet();
  KiBoundsGet(s.bounds);
  s.view = KiViewGet();
  s.lights = KiLightListGet();
  s.tones = KiToneListGet();
  s.groups = KiLightGroupListGet();
  s.background = KiBackgroundGet();
  s.foreground = KiForegroundGet();
  s.driver = KiDriverGet();
  s.screen_buffer = KiScreenBufferGet();
  KtData cell{};
  KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &cell);
  s.scan_output = cell.value.n32;
  KiControlGet(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE, &cell);
  s.clamp = cell.value.boolean;
  s.expansion_hook = KiCallBackGet(KI_CALL_BACK_GEOMETRY_PROCEDURAL_UPDATE_HOOK);
  s.check_interrupt = KiDriverGetCallBack(s.driver, KI_DRIVER_OP_CHECK_INTERRUPT);
  return s;
}

// What the render phases saw.
struct Seen {
  int runs = 0;
  Snapshot during{};
  KtStatus interrupt = 0;  // the current driver's check-interrupt answer
  KtNat32 sub_image[4] = {};
  KtStatus answer = 0;     // what the phases return
  KtNat32 int_flags = 0;   // the view's internal flags while they ran
};
inline Seen g_seen;

inline KtStatus Phases(KtSessionViewData *view) noexcept {
  ++g_seen.runs;
  g_seen.int_flags = view->view_int_flags;
  g_seen.during = Take();
  g_seen.interrupt = KiDriverCheckInterrupt(nullptr);
  KiViewGetSubImage(KiViewGet(), g_seen.sub_image);
  return g_seen.answer;
}

class UpdateTest : public velum_test::SesmanTest {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    if (HasFatalFailure()) return;
    RegisterShaders();
    if (HasFatalFailure()) return;
    // Sessions need the table's "scene" interface for their default scene.
    ASSERT_FALSE(KI_FAILED(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40))));
    g_driver = Driver{};
    g_notes = Notes{};
    g_seen = Seen{};
    driver_ = KiDriverCreate(DriverEntry());
    ASSERT_NE(driver_, nullptr);
    session_ = KiEntityCreateSession("s", nullptr);
    ASSERT_NE(session_, nullptr);
    view_ = KiEntityCreateSessionView("v", session_, reinterpret_cast<uintptr_t>(driver_), nullptr, nullptr);
    ASSERT_NE(view_, nullptr);
    v_ = sn_session_view_get(view_);
    ASSERT_NE(v_, nullptr);
    v_->width = 64;
    v_->height = 48;
    v_->update_method = &v_->std_method;
    kv_sn_notify_set_handler(nullptr, Handler);
    kv_sn_session_view_bind_execute(Phases);
    KtData maker = kv_cell_function(reinterpret_cast<void *>(&MakeDevice));
    ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_CREATE_DEVICE, &maker), KI_STATUS_OK);
  }
  void TearDown() override {
    KtData none = kv_cell_pointer(KI_TYPE_FUNC, nullptr);
    KiControlSet(KI_CONTROL_SESMAN_CREATE_DEVICE, &none);
    kv_sn_session_view_bind_execute(nullptr);
    kv_sn_notify_set_handler(nullptr, nullptr);
    EXPECT_EQ(KiEntityDestroy(view_), KI_STATUS_OK);
    EXPECT_EQ(KiEntityDestroy(session_), KI_STATUS_OK);
    EXPECT_EQ(KiDriverDestroy(driver_), KI_STATUS_OK);
    SesmanTest::TearDown();
  }
  // Prototypes the session manager's shader table must know: it reads them once, as it starts.
  virtual void RegisterShaders() {}
  // The view's image driver: the recording one, or one that also draws.
  virtual KtDriverEntry DriverEntry() { return Entry; }
  KtDriver driver_ = nullptr;
  KtEntity session_ = nullptr, view_ = nullptr;
  KtSessionViewData *v_ = nullptr;
};

}  // namespace update_test

#endif
