// The filter module's shader, as the whole engine's start leaves it:
// registered, answering the entries its description gives and none other,
// and through its archive form.
#include <gtest/gtest.h>

#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "support/engine_fixture.h"
#include "support/shader_library.h"

namespace {

class FilterLibraryTest : public velum_test::WholeEngineTest {};

TEST_F(FilterLibraryTest, EveryShaderRegistersAnswersItsEntriesAndRoundTrips) {
  const velum_test::LibraryShader rows[] = {
      {KI_SHADER_CLASS_FILTER,
       "generic filter",
       {KI_SHADER_ENTRY_FULL, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
  };
  velum_test::ExpectShaderLibrary(rows);
}

}  // namespace
