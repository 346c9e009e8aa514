// No name is bound to bytecode by two modules: the modules' lists of
// bound names (shading's, which keeps its own primitive rows, polygons',
// patches', pipes' and trees', and each further module's as its list lands, by the
// same accessor) hold every name once between them, and the whole engine,
// updated once with a stand-in machine, registers each of their names
// once.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ki/engine_modules.h"
#include "support/shading_binding_names.h"
#include "support/shape_binding_names.h"
#include "support/vm_fixture.h"
#if __has_include("support/geometry_binding_names.h")
#include "support/geometry_binding_names.h"
#define VELUM_TEST_GEOMETRY_LIST 1
#endif
#if __has_include("support/view_binding_names.h")
#include "support/view_binding_names.h"
#define VELUM_TEST_VIEW_LIST 1
#endif
#if __has_include("support/opengl_binding_names.h")
#include "support/opengl_binding_names.h"
#define VELUM_TEST_OPENGL_LIST 1
#endif
#if __has_include("support/transform_binding_names.h")
#include "support/transform_binding_names.h"
#define VELUM_TEST_TRANSFORM_LIST 1
#endif

namespace velum_test {
namespace {

struct Listed {
  std::string module;
  std::vector<std::string> names;  // the bound ones
};

template <class Names>
Listed Bound(const char *module, const Names &list) {
  Listed l{module, {}};
  for (const auto &n : list)
    if (n.bound) l.names.emplace_back(n.name);
  return l;
}

std::vector<Listed> Lists() {
  return {
      Bound("shading", ShadingBindingNames()),
      Bound("polygons", PolygonsBindingNames()),
      Bound("pipes", PipesBindingNames()),
      Bound("surfaces", SurfacesBindingNames()),
      Bound("patches", PatchesBindingNames()),
      Bound("trees", TreesBindingNames()),
#ifdef VELUM_TEST_GEOMETRY_LIST
      Bound("geometry", GeometryBindingNames()),
#endif
#ifdef VELUM_TEST_VIEW_LIST
      Bound("views", ViewsBindingNames()),
#endif
#ifdef VELUM_TEST_TRANSFORM_LIST
      Bound("transforms", TransformsBindingNames()),
#endif
#ifdef VELUM_TEST_OPENGL_LIST
      Bound("opengl", OpenGLBindingNames()),
#endif
  };
}

TEST(BindingLists, NoNameIsInTwoLists) {
  std::map<std::string, std::string> owner;
  for (const Listed &l : Lists())
    for (const std::string &name : l.names) {
      const auto [at, fresh] = owner.emplace(name, l.module);
      EXPECT_TRUE(fresh) << name << " is bound by " << at->second << " and by " << l.module;
    }
}

// Every built module but the machine, which the stand-in replaces.
class WholeEngineWithFakeMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    FakeMachine::Reset();
    ASSERT_EQ(KiInstallModule(FakeMachine::Entry), 0u);
    KtNat32 count = 0;
    const KtEngineModule *modules = KvEngineModules(&count);
    for (KtNat32 i = 0; i < count; ++i)
      if (modules[i].id != KI_MODULE_VM) {
        ASSERT_EQ(KiInstallModule(modules[i].entry), 0u) << modules[i].id;
      }
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  }
  void TearDown() override { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }
};

TEST_F(WholeEngineWithFakeMachine, EachListedNameIsRegisteredOnceAcrossTheEngine) {
  EXPECT_FALSE(KI_FAILED(KiSystemUpdate()));
  for (const Listed &l : Lists()) {
    if (l.module == "shading") continue;  // some of its names are bound by the modules that own them
    for (const std::string &name : l.names) EXPECT_EQ(FakeMachine::Count(name), 1u) << l.module << ": " << name;
  }
  for (const Listed &l : Lists())
    for (const std::string &name : l.names) EXPECT_LE(FakeMachine::Count(name), 1u) << l.module << ": " << name;
}

}  // namespace
}  // namespace velum_test
