// The faceter's operations as bytecode reaches them, through the stand-in
// machine: registered from the module's update in the fixed name order
// once the machine is there, again after a refused pass, never after a
// good one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/faceter.h"
#include "ki/ids.h"
#include "support/engine_fixture.h"
#include "support/late_machine.h"

namespace velum_test {
namespace facet_bindings {

const std::vector<std::string> kOrder = {
    "KiPrimitiveGetFacetRefinement", "KiPrimitiveSetFacetRefinement", "KiFaceEdgeGetVertices",
    "KiPrimitiveMergeFacets",        "KiFacetRefinementGetCriterion", "KiFacetRefinementSetCriterion", "KiFacetRefinementDebug",
    "KiFacetRefinementDestroy",      "KiFacetRefinementCopy",         "KiFacetRefinementCreate",
    "KiPrimitiveRefPolygonCount",    "KiPrimitiveDestroySegments",    "KiPrimitiveDetachSegments",
    "KiPrimitiveCreateSegments",     "KiPrimitiveDestroyGenerators",  "KiPrimitiveDetachGenerators",
    "KiPrimitiveCreateGenerators",   "KiPrimitiveDestroyFacets",      "KiPrimitiveDetachFacets",
    "KiPrimitiveCreateFacets",       "KiEntryFaceter"};

class FaceterModules : public EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_TRANSFORM, KI_MODULE_SURFACES,
                                     KI_MODULE_FACETER}), 0u);
  }
};
using FacetRegistration = WithLateMachine<FaceterModules>;

TEST_F(FacetRegistration, NamesInTheirOrderOnceTheMachineIsThere) {
  ExpectRegistrationLife(kOrder);
  std::vector<std::string> pass;
  for (size_t k = FakeMachine::stubs.size() - kOrder.size(); k < FakeMachine::stubs.size(); ++k)
    pass.push_back(FakeMachine::stubs[k].first);
  EXPECT_EQ(pass, kOrder);
}

}  // namespace facet_bindings
}  // namespace velum_test
