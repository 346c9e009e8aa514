// The driver slots, the image file filter and the small queries of the
// utilities, against drivers registered with the imaging module for the
// test: slot lookups, the update's display slot and appended names, the
// filter texts as a table of open flags (with the controls that answer
// them), the linear scale by a session view's model bounds and the shader
// queries of a prototype the shader database registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "ki/control.h"
#include "ki/entity_core.h"
#include "ki/entity_variables.h"
#include "ki/image.h"
#include "ki/sesman_files.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_messages.h"
#include "ki/sesman_utilities.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/version.h"
#include "sesman_fixture.h"
#include "support/shader_support.h"
#include "system/kit/cells.h"

namespace {

struct TestDriver {
  const char *name;
  KtNat32 capability;
  const char *suffix;
  const char *format;  // its own format name, or null
};
// Two slot names, a display driver and a writer of an unknown name.
constexpr TestDriver kDrivers[] = {
    {"kidrvbmp", 0x100 | 0x200, ".bmp", nullptr},
    {"kidrvtga", 0x100 | 0x4000, ".tga;.targa", nullptr},  // two spellings: a pattern each
    {"kidrvwin", 0x1, nullptr, nullptr},
    {"kidrvzed", 0x200, ".zed", "Zed"},
};

template <int i>
KtStatus Control(KtNat32 id, KtData *cell) {
  const TestDriver &d = kDrivers[i];
  if (id == KI_CONTROL_DRIVER_CAPABILITY) *cell = kv_cell_word(KI_TYPE_BITFIELD, d.capability);
  else if (id == KI_CONTROL_DRIVER_FILE_SUFFIX && d.suffix) *cell = kv_cell_string(d.suffix);
  else if (id == KI_CONTROL_DRIVER_FORMAT_NAME && d.format) *cell = kv_cell_string(d.format);
  else return KI_STATUS_FAIL;
  return KI_STATUS_OK;
}

template <int i>
KtStatus Entry(KtNat32 query, KtData *answer) {
  if (query == KI_QUERY_NAME) *answer = kv_cell_string(kDrivers[i].name);
  else if (query == KI_QUERY_CONTROL_GET) *answer = kv_cell_function(reinterpret_cast<void *>(&Control<i>));
  return KI_STATUS_OK;
}

class DriverSlots : public velum_test::SesmanTest {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    for (const char *engine : {"kidrvbmp", "kidrvtga"})  // the engine's own stand aside for the fakes
      if (KtDriver d = KiDriverFindFromName(engine)) {
        ASSERT_EQ(KiDriverDestroy(d), 0u);
      }
    const KtDriverEntry entries[] = {Entry<0>, Entry<1>, Entry<2>, Entry<3>};
    for (int i = 0; i < 4; ++i) ASSERT_NE(drivers[i] = KiDriverCreate(entries[i]), nullptr) << i;
  }
  // The main catalogue with the format names.
  void LoadFormatNames() {
    const std::string data = VELUM_SESMAN_DATA "/data_messages";
    ASSERT_EQ(kv_sn_file_context_modify_path(0, data.c_str(), 1, nullptr), 0u);
    KtMessageCatalogue *c = kv_sn_messages_create(9, 11, 12, "filter.msg", 0);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(kv_sn_messages_load(c, "."), 0u);
  }
  std::string Filter(KtNat32 flags) {
    const char *text = nullptr;
    EXPECT_EQ(kv_sn_utils_get_image_filter(flags, &text), 0u);
    return text ? text : "<null>";
  }
  KtDriver drivers[4] = {};
};

TEST_F(DriverSlots, LookupFindsRegisteredDriversAndTheUpdateFillsTheDisplaySlot) {
  // Without the engine's display driver, slot 1 is empty until the update
  // (slots are looked up once, so it goes before the first look-up).
  ASSERT_EQ(KiDriverDestroy(KiDriverFindFromName("kidrvcca")), 0u);
  ASSERT_EQ(KiDriverDestroy(KiDriverFindFromName("kidrvtif")), 0u);  // the engine's: the fakes' slots only
  EXPECT_EQ(kv_sn_driver_lookup(0), static_cast<void *>(KiDriverGet()));
  EXPECT_EQ(kv_sn_driver_lookup(4), static_cast<void *>(drivers[0]));  // "kidrvbmp"
  EXPECT_EQ(kv_sn_driver_lookup(3), static_cast<void *>(drivers[1]));  // "kidrvtga"
  EXPECT_EQ(kv_sn_driver_lookup(2), nullptr);                          // "kidrvtif" is not registered
  EXPECT_EQ(kv_sn_driver_lookup(1), nullptr);  // nor the window driver
  EXPECT_EQ(kv_sn_driver_lookup(14), reinterpret_cast<void *>(uintptr_t{14}));  // taken as a driver
  ASSERT_EQ(kv_sn_utils_update_drivers(), 0u);
  EXPECT_EQ(kv_sn_driver_lookup(1), static_cast<void *>(drivers[2])) << "the first display-capable unknown driver";
  EXPECT_EQ(kv_sn_driver_lookup(4), static_cast<void *>(drivers[0]));
  // A destroyed driver leaves its slot rather than staying behind in it.
  ASSERT_EQ(KiDriverDestroy(drivers[0]), 0u);
  drivers[0] = nullptr;
  EXPECT_EQ(kv_sn_driver_lookup(4), nullptr);
}

TEST_F(DriverSlots, ImageFilterListsTheFormatsTheOpenFlagsSelect) {
  // The cases are the fakes' slots: the engine's file drivers stand aside.
  for (const char *name : {"kidrvpng", "kidrvtif", "kidrvjpg", "kidrvkvi", "kidrvps", "kidrvexr", "kidrvhdr", "kidrvepx"})
    ASSERT_EQ(KiDriverDestroy(KiDriverFindFromName(name)), 0u) << name;
  LoadFormatNames();
  ASSERT_EQ(kv_sn_utils_update_drivers(), 0u);
  ASSERT_EQ(kv_sn_utils_update_drivers(), 0u);  // appends an unknown name once
  constexpr KtNat32 kRead = KV_SN_OPEN_READ, kWrite = KV_SN_OPEN_WRITE, kAll = KV_SN_OPEN_ALL_IMAGES;
  const std::string bmp = "BMP image (*.bmp)|*.bmp|", tga = "TGA image (*.tga;*.targa)|*.tga;*.targa|",
                    zed = "Zed format (*.zed)|*.zed|";  // its own name, worded by message 418
  struct Case {
    KtNat32 flags;
    std::string text;
  } cases[] = {
      {kRead | kAll, "All images|*.tga;*.targa;*.bmp|" + tga + bmp},  // in slot order
      {kRead, tga + bmp},  // the same capability sets without the leading entry
      {kRead | kAll | KV_SN_OPEN_PLAIN_ONLY, "All images|*.bmp|" + bmp},
      {kRead | kAll | KV_SN_OPEN_FURTHER, "All images|*.tga;*.targa|" + tga},
      {kWrite, bmp + zed},  // the appended slot of the unknown name
      {KV_SN_OPEN_IMAGE_FILTER, "All images|*.bmp|" + bmp},
      {KV_SN_OPEN_IMAGE_FILTER | KV_SN_OPEN_FURTHER, "All images|"},  // nothing reads and writes further
      {kRead | kAll, "All images|*.tga;*.targa;*.bmp|" + tga + bmp},
  };
  for (const Case &k : cases) EXPECT_EQ(Filter(k.flags), k.text) << std::hex << k.flags;

  struct Control {
    KtNat32 id;
    KtNat32 flags;
  } controls[] = {{KI_CONTROL_SESMAN_IMAGE_FILTER_READ, KV_SN_OPEN_IMAGE_FILTER},
                  {KI_CONTROL_SESMAN_IMAGE_FILTER_3, KV_SN_OPEN_IMAGE_FILTER | KV_SN_OPEN_FURTHER},
                  {KI_CONTROL_SESMAN_IMAGE_FILTER_5, KV_SN_OPEN_IMAGE_FILTER | KV_SN_OPEN_PLAIN_ONLY}};
  for (const Control &c : controls) {
    KtData cell{};
    ASSERT_EQ(KiControlGet(c.id, &cell), 0u) << std::hex << c.id;
    ASSERT_EQ(cell.type, KtNat32{KI_TYPE_STRING});
    const std::string got = cell.value.str;
    EXPECT_EQ(got, Filter(c.flags)) << std::hex << c.id;
  }
}

KtFloat g_bounds[6];
// The fake view's data is the bounds array, not a view record: no children, nothing to release.
KtStatus KeepBounds(KtEntity, void *, KtNat32) { return KI_STATUS_OK; }
KtInt32 NoChildren(KtEntity, void *, KtNat32, KtNat32, KtEntityRef *) { return 0; }

KtStatus ViewBounds(KtEntity, void *, KtNat32 id, KtData *cell) {
  if ((id & ~KI_ENTITY_ID_MODIFIERS) != KI_SESSION_VIEW_VAR_MODEL_BOUNDS) return KI_STATUS_FAIL;
  cell->type = KI_TYPE_BOUNDS;
  for (int i = 0; i < 6; ++i) cell->value.f[i] = g_bounds[i];
  return KI_STATUS_OK;
}

TEST_F(DriverSlots, LinearScaleIsLimitedByTheViewsSmallestExtent) {
  KtEntityClassRecord *views = kv_sn_entity_type_get_class(KI_ENTITY_TYPE_VIEW);
  ASSERT_NE(views, nullptr);
  ASSERT_EQ(kv_sn_entity_class_set_callback(views, KI_ENTITY_CALLBACK_GET_VAR, reinterpret_cast<void *>(&ViewBounds)),
            0u);
  ASSERT_EQ(kv_sn_entity_class_set_callback(views, KI_ENTITY_CALLBACK_DESTROY, reinterpret_cast<void *>(&KeepBounds)),
            0u);
  ASSERT_EQ(kv_sn_entity_class_set_callback(views, KI_ENTITY_CALLBACK_EXPAND, reinterpret_cast<void *>(&NoChildren)),
            0u);
  // The stand-in data is no view record: the class's own update may not read it.
  ASSERT_EQ(kv_sn_entity_class_set_callback(views, KI_ENTITY_CALLBACK_UPDATE, nullptr), 0u);
  KtEntity view = kv_sn_entity_create("view", views, g_bounds);
  ASSERT_NE(view, nullptr);
  struct Case {
    KtFloat bounds[6];  // x min, x max, y min, y max, z min, z max
    double length, expected;
  } cases[] = {
      {{0, 10, 0, 4, 0, 8}, 0.25, 0.25},          // 0.25 x 4 is no smaller
      {{0, 10, -1, 1, 0, 0.25f}, 2, 0.5},         // the z extent limits it
      {{0, 10, 0, 10, 0, 0.00001f}, 2, 2},        // a bounded length below 0.0001 is no limit
      {{0, 0.01f, 0, 10, 0, 10}, -3, -3},         // a negative length keeps the smaller: -3 < -0.03
      {{5, 5, 0, 10, 0, 10}, 1, 1},               // a flat view limits nothing
  };
  for (const Case &k : cases) {
    std::copy(std::begin(k.bounds), std::end(k.bounds), g_bounds);
    EXPECT_NEAR(kv_sn_utils_get_linear_scale(k.length, view), k.expected, 1e-6) << k.length;
  }
  EXPECT_DOUBLE_EQ(kv_sn_utils_get_linear_scale(3, nullptr), 3) << "without a view, no scale set by a session";
  kv_sn_entity_handle_destroy(view, 0);  // outside the tree: not the shut-down's to free
}

TEST_F(DriverSlots, ShaderQueriesAskThePrototype) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "plain", {KI_VERSION_CURRENT}), 0u);
  KtShaderPrototype plain = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_NE(plain, nullptr);
  KtShader shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_NE(shader, nullptr);
  for (KtShaderPrototype given : {plain, KtShaderPrototype{}}) {  // given, or the shader's own
    EXPECT_STREQ(kv_sn_shader_get_type(shader, given), "plain");
    KtNat32 capability = 0;
    EXPECT_EQ(kv_sn_shader_get_class(shader, given, &capability), KtNat32{KI_SHADER_CLASS_COLOUR});
    EXPECT_EQ(capability, 100u) << "not an interface shader";
  }
  EXPECT_EQ(kv_sn_shader_get_class(nullptr, plain, nullptr), KtNat32{KI_SHADER_CLASS_COLOUR});
  EXPECT_EQ(kv_sn_shader_get_type(nullptr, nullptr), nullptr);
  KtNat32 untouched = 7;
  EXPECT_EQ(kv_sn_shader_get_class(nullptr, nullptr, &untouched), 0u);
  EXPECT_EQ(untouched, 7u);
  KiShaderDestroy(shader);
}

}  // namespace
