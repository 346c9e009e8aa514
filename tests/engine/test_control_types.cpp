// A module's own control set, called as KiControlSet calls it but with a
// cell of another type than the control's, in the whole engine: each row
// takes the types it allows and refuses the rest before reading the value,
// which stays as it was. Word kinds stand for one another in the shading
// module; modules whose sets take the payload as it comes take any cell for
// a plain value, yet never a word for a text, pointer or function.
#include <gtest/gtest.h>

#include <cstring>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/geometry_ids.h"
#include "ki/module.h"
#include "ki/plugin_ids.h"
#include "ki/progressive_ids.h"
#include "ki/sesman_ids.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

KtControlFunc ControlSetOf(KtNat32 module) {
  KtModuleEntry entry = module == KI_MODULE_SYSTEM ? &KiEntrySystem : nullptr;
  KtNat32 count = 0;
  const KtEngineModule *modules = KvEngineModules(&count);
  for (KtNat32 i = 0; !entry && i < count; ++i)
    if (modules[i].id == module) entry = modules[i].entry;
  KtData answer{};
  if (!entry || entry(KI_QUERY_CONTROL_SET, &answer) != KI_STATUS_OK) return nullptr;
  return reinterpret_cast<KtControlFunc>(answer.value.ptr);
}

bool SameValue(const KtData &a, const KtData &b) {
  if (a.type != b.type) return false;
  if (a.type == KI_TYPE_STRING && a.value.str && b.value.str) return std::strcmp(a.value.str, b.value.str) == 0;
  return std::memcmp(&a.value, &b.value, sizeof a.value) == 0;
}

class ControlTypesTest : public velum_test::WholeEngineTest {};

TEST_F(ControlTypesTest, EachRowTakesTheTypesItAllowsAndRefusesTheRest) {
  struct Case {
    const char *what;
    KtNat32 module, id, type;
    KtStatus status;
  } cases[] = {
      {"shading text", KI_MODULE_SHADING, KI_CONTROL_SHADING_TEXTURE_PATH, KI_TYPE_NAT32, KI_STATUS_BAD_ARGUMENT},
      {"shading word kinds", KI_MODULE_SHADING, KI_CONTROL_SHADING_SHADOWS, KI_TYPE_NAT32, 0},
      {"shading boolean from a float", KI_MODULE_SHADING, KI_CONTROL_SHADING_SHADOWS, KI_TYPE_FLOAT,
       KI_STATUS_BAD_ARGUMENT},
      {"system count", KI_MODULE_SYSTEM, KI_CONTROL_SYSTEM_EXECUTE_REPEAT, KI_TYPE_INT32, KI_STATUS_BAD_ARGUMENT},
      {"progressive ratio", KI_MODULE_PROGRESSIVE, KI_CONTROL_PROGRESSIVE_FIRST_RATIO, KI_TYPE_BOOLEAN,
       KI_STATUS_BAD_ARGUMENT},
      {"geometry pointer", KI_MODULE_GEOMETRY, KI_CONTROL_GEOMETRY_EXPANSION_CONTENTS, KI_TYPE_NAT32,
       KI_STATUS_BAD_ARGUMENT},
      {"geometry double, payload as it comes", KI_MODULE_GEOMETRY, KI_CONTROL_GEOMETRY_PLANE_TOLERANCE,
       KI_TYPE_NAT32, 0},
      {"plug-ins folder", KI_MODULE_PLGMAN, KI_CONTROL_PLUGINS_DIRECTORY, KI_TYPE_NAT32, KI_STATUS_BAD_ARGUMENT},
      {"plug-ins policy function", KI_MODULE_PLGMAN, KI_CONTROL_PLUGINS_POLICY, KI_TYPE_GENERIC_PTR,
       KI_STATUS_BAD_ARGUMENT},
      {"session locale", KI_MODULE_SESMAN, KI_CONTROL_SESMAN_LOCALE, KI_TYPE_INT32, KI_STATUS_BAD_ARGUMENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const KtControlFunc set = ControlSetOf(c.module);
    ASSERT_NE(set, nullptr);
    KtData before{};
    ASSERT_EQ(KiControlGet(c.id, &before), 0u);
    ASSERT_NE(before.type, c.type) << "a case of another type";
    KtData cell = kv_cell(c.type);
    cell.value.n32 = 0x1234;  // an address nobody owns
    EXPECT_EQ(set(c.id, &cell), c.status);
    KtData after{};
    ASSERT_EQ(KiControlGet(c.id, &after), 0u);
    if (c.status) EXPECT_TRUE(SameValue(before, after)) << "a refused set changes nothing";
    else EXPECT_EQ(after.value.n32, 0x1234u) << "the payload is taken";
  }
}

}  // namespace
