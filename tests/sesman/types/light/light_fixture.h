// The fixture of the light and light-studio tests: the entity-type fixture
// with test prototypes of the table's lights (their location, to and cone
// arguments and shadow settings), and helpers for the double-precision
// world-space variables.
#ifndef VELUM_TEST_SESMAN_LIGHT_FIXTURE_H
#define VELUM_TEST_SESMAN_LIGHT_FIXTURE_H

#include <array>
#include <functional>
#include <string>
#include <cmath>
#include <vector>

#include "ki/entity.h"
#include "ki/sesman_light_ids.h"
#include "ki/sesman_light_studio_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "sesman/types/light/light.h"
#include "sesman/types/light_studio/light_studio.h"
#include "sesman/types/types_fixture.h"
#include "sesman/views/update_fixture.h"

namespace velum_test {

using D3 = std::array<double, 3>;

// The references of a ring list, first to last.
template <class Ref>
auto RingItems(Ref list) {
  std::vector<decltype(list->next)> out;
  if (!list) return out;
  Ref r = list->next;
  do {
    out.push_back(r);
    r = r->next;
  } while (r != list->next);
  return out;
}

class LightTest : public EntityTypesTest {
 protected:
  // The prototypes are registered between the engine's start and the
  // session manager's, so that the table's entries of them are in force.
  void SetUp() override {
    AddTestShadersToTable();
    SesmanTest::SetUp();
    RegisterLights();
    ASSERT_EQ(KiSessionManagerInitialise(ShaderTableStart(0x40)), 0u);
    recorder.Install();
    Install();
  }
  static void RegisterLights() {
    const KtData point = kv_cell(KI_TYPE_POINT), colour = kv_cell(KI_TYPE_COLOUR);
    KtData to = kv_cell(KI_TYPE_POINT);
    to.value.f[2] = -1;
    for (const char *name : {"distant", "point", "spot", "projector", "sun", "environment"}) {
      if (KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, name)) continue;  // registered once a process
      std::vector<PrototypeArgument> arguments = {
          {"intensity", kv_cell_float(1)},
          {"colour", colour},
          {"location", point},
          {"lighting components", kv_cell_word(KI_TYPE_BITFIELD, 3)},
          {"shadows", kv_cell_boolean(0)},
          {"shadow type", kv_cell_enum(1)},
          {"shadow resolution", kv_cell_int32(128)}};
      if (std::string(name) == "environment") arguments.push_back({"number of samples", kv_cell_nat32(4)});
      if (std::string(name) != "point") arguments.push_back({"to", to});
      if (std::string(name) == "spot") arguments.push_back({"cone angle", kv_cell_float(30)});
      ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_LIGHT, name, {0x5060300u, 0x8030300u}, arguments), 0u) << name;
    }
    // A portal lights through the light in its "light shader"; this one
    // lacks that argument, so the light lists cannot prepare it. Where the
    // Cobalt library's own portal is registered it stands instead, and
    // prepares (it always has the argument).
    if (!KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, "portal")) {
      ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_LIGHT, "portal", {0x5060300u, 0x8030300u},
                                  {{"primitive", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)}}),
                0u);
    }
    // An area light shows the emitter its "primitive" names.
    if (!KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, "area")) {
      ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_LIGHT, "area", {0x5060300u, 0x8030300u},
                                  {{"primitive", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)}}),
                0u);
    }
  }
  static KtEntity Light(const char *kind, const char *name = "light") {
    KtEntity e = KiEntityCreateLight(name, KiShaderCreate(KI_SHADER_CLASS_LIGHT, kind));
    EXPECT_NE(e, nullptr) << kind;
    return e;
  }
  static KtEntity Studio(const char *name = "studio") {
    KtEntity e = KiEntityCreateLightStudio(name, KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio"));
    EXPECT_NE(e, nullptr);
    return e;
  }
  // A session file of the last revision before the archives.
  static constexpr KtNat32 kSessionRevision = 0x7000100u;
  // The tree read back from the binary archive, the XML text and a session
  // file, each handed to check with the form's name.
  static void ThroughEveryForm(KtEntity top, const std::string &xml,
                               const std::function<void(KtEntity, const char *)> &check) {
    KtEntity from_binary = ReadArchive(WriteBytes(top), false);
    check(from_binary, "binary");
    KtEntity from_xml = ReadArchive(xml, true);
    check(from_xml, "xml");
    KtStatus written = 0;
    KtEntity from_stream = ThroughFile(top, kSessionRevision, &written);
    EXPECT_FALSE(KI_FAILED(written)) << std::hex << written;
    check(from_stream, "session file");
    Discard(from_stream);
    Discard(from_xml);
    Discard(from_binary);
  }
  // The studio's placement made a plain translation: alignment 0, no fit, a user offset.
  static KtLightStudioEntityData *Translating(KtEntity studio, D3 offset) {
    KtLightStudioEntityData *s = kv_sn_light_studio_data(studio);
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    kv_sn_orient_initialise(&s->orientation, 0, 0);
    s->orientation.flags |= KV_SN_ORIENT_NO_FIT | KV_SN_ORIENT_OFFSET_SET;
    for (int i = 0; i < 3; ++i) s->orientation.user_offset[i] = KtFloat(offset[i]);
    return s;
  }
  static void Place(KtEntity light, KtEntity studio) { ASSERT_EQ(KiEntitySetEntity(studio, light, nullptr, 0), 0u); }
  static KtData Cell(KtNat32 type, D3 v) {
    KtData c = kv_cell(type);
    for (int i = 0; i < 3; ++i) c.value.d[i] = v[i];
    return c;
  }
  static KtStatus SetD3(KtEntity e, KtNat32 id, KtNat32 type, D3 v) {
    KtData c = Cell(type, v);
    return KiEntitySetVariable(e, id, &c);
  }
  static D3 GetD3(KtEntity e, KtNat32 id) {
    KtData c{};
    EXPECT_EQ(KiEntityGetVariable(e, id, &c), 0u) << std::hex << id;
    return {c.value.d[0], c.value.d[1], c.value.d[2]};
  }
  // A float-valued argument of the light's shader, by name.
  static D3 Arg(KtEntity e, const char *name) {
    KtLightEntityData *t = kv_sn_light_data(e);
    KtData v{};
    EXPECT_EQ(KiShaderGetArg(kv_sn_shader_desc_get_shader(t->descriptor), name, &v), 0u) << name;
    return {v.value.f[0], v.value.f[1], v.value.f[2]};
  }
  static void SetArg(KtEntity e, const char *name, KtData v) {
    KtLightEntityData *t = kv_sn_light_data(e);
    ASSERT_EQ(KiShaderSetArg(kv_sn_shader_desc_get_shader(t->descriptor), name, &v), 0u) << name;
  }
  static KtData Point(D3 p) {
    KtData c = kv_cell(KI_TYPE_POINT);
    for (int i = 0; i < 3; ++i) c.value.f[i] = static_cast<KtFloat>(p[i]);
    return c;
  }
};

// A session view on the views' recording driver with its update open for
// set-up only, so that it is the current session view until the object
// goes (or, with begin false, left for the test to update); its method's
// shader (taken) decides its capabilities.
class CurrentSessionView {
 public:
  explicit CurrentSessionView(KtShader method = nullptr, bool begin = true) {
    update_test::g_driver = update_test::Driver{};
    driver_ = KiDriverCreate(update_test::Entry);
    KtData maker = kv_cell_function(reinterpret_cast<void *>(&update_test::MakeDevice));
    KiControlSet(KI_CONTROL_SESMAN_CREATE_DEVICE, &maker);
    session_ = KiEntityCreateSession("session", nullptr);
    entity_ = KiEntityCreateSessionView("view", session_, reinterpret_cast<uintptr_t>(driver_), nullptr, nullptr);
    view = entity_ ? sn_session_view_get(entity_) : nullptr;
    if (!view) return;
    view->width = 64, view->height = 48;
    view->current_method.shader = method;
    constexpr KtNat32 kSetUpOnly = 0x40000000u;
    if (begin) open = kv_sn_session_view_begin_update(view, kSetUpOnly) == KI_STATUS_OK;
  }
  ~CurrentSessionView() {
    if (open) kv_sn_session_view_end_update(view);
    if (view) view->update_method = nullptr;
    if (entity_) KiEntityDestroy(entity_);
    if (session_) KiEntityDestroy(session_);
    if (driver_) KiDriverDestroy(driver_);
    KtData none = kv_cell_pointer(KI_TYPE_FUNC, nullptr);
    KiControlSet(KI_CONTROL_SESMAN_CREATE_DEVICE, &none);
  }
  CurrentSessionView(const CurrentSessionView &) = delete;
  CurrentSessionView &operator=(const CurrentSessionView &) = delete;
  KtSessionViewData *view = nullptr;
  bool open = false;

 private:
  KtDriver driver_ = nullptr;
  KtEntity session_ = nullptr, entity_ = nullptr;
};

inline void ExpectNear(const D3 &a, const D3 &b, double tolerance = 1e-5) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "component " << i;
}

}  // namespace velum_test

#endif
