// The session layer's tests' fixtures: the whole engine installed and
// started, the session manager initialised on the project's shader table,
// for each test (and the layer's character type narrow again after it) or
// once for a suite; and the tests' way of placing one entity under another.
#ifndef VELUM_TEST_VL_FIXTURE_H
#define VELUM_TEST_VL_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/kva_ids.h"
#include "ki/module.h"
#include "ki/sesman.h"
#include "ki/status.h"
#include "support/engine_install.h"
#include "support/shader_table_start.h"
#include "system/kit/cells.h"
#include "velum/vl_application.h"
#include "velum/vl_content_manager.h"
#include "vl/internal/vl_text.h"

namespace velum_test {

// The start both fixtures make.
inline void StartSessionLayer() {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(velum_test::InstallEngineModulesExcept(std::vector<KtNat32>{}), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
}

// The child placed under the parent (its name made unique there).
inline void Place(KtEntity parent, KtEntity child) {
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(KiEntitySetEntity(parent, child, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD), 0u);
}

// The entity tree saved at path as a binary pack (the tree destroyed) and
// handed to the application's content manager, which then reads its packs.
inline void AddPackOf(KtEntity top, const std::string &path) {
  KtData form = kv_cell_enum(KI_KVA_ARCHIVE_FORM_BINARY);
  ASSERT_EQ(KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &form), 0u);
  ASSERT_EQ(KiEntitySave(top, path.c_str()), 0u);
  KiEntityDestroy(top);
  velum::ContentManager *content = velum::Application::Instance()->GetContentManager();
  ASSERT_NE(content, nullptr);
  ASSERT_EQ(content->AddPack(const_cast<char *>(path.c_str())), 0u);
  ASSERT_EQ(content->Initialise(), 0u);
}

class SessionLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { StartSessionLayer(); }
  void TearDown() override {
    velum::vl_text::SetCharType(velum::vl_text::kNarrow);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
};

// The same start, once for a whole suite (cheaper where the tests leave
// nothing behind that the next one would see).
class SessionLayerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartSessionLayer(); }
  static void TearDownTestSuite() {
    velum::vl_text::SetCharType(velum::vl_text::kNarrow);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
};

}  // namespace velum_test

#endif
