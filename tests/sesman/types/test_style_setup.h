// The interface shader "test style" that render styles in tests are made
// of, set up as a shader library would: its entry in the shader-table
// texts before the table's first start in the process, its prototype
// (capabilities 100 and 117) registered after the engine is up and before
// each start of the session manager. Header only: the table folder is each
// test program's own.
#ifndef VELUM_TEST_SESMAN_TEST_STYLE_SETUP_H
#define VELUM_TEST_SESMAN_TEST_STYLE_SETUP_H

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ki/entity.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "support/shader_support.h"
#include "support/shader_table_start.h"

namespace velum_test {

constexpr const char *kTestStyleShader = "test style";

// The table entry, added to this process's copy of the table texts once.
inline void AddTestStyleToTable() {
  const std::string folder = shader_table_detail::Folder().path();
  ASSERT_FALSE(folder.empty());
  std::ifstream in(folder + "/shaders.dat");
  std::stringstream text;
  text << in.rdbuf();
  if (text.str().find("include test_style.dat") != std::string::npos) return;
  std::ofstream(folder + "/test_style.dat") << "6990 16 \"test style\" SHADER\n";
  std::ofstream(folder + "/shaders.dat", std::ios::app) << "include test_style.dat\n";
}

// The prototype, between the engine's start and the session manager's.
inline void RegisterTestStyle() {
  ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_INTERFACE, kTestStyleShader, {0x5060300u, 0x8030300u}, {}), 0u);
  KtShaderPrototype proto = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, kTestStyleShader);
  ASSERT_NE(proto, nullptr);
  ASSERT_EQ(KvShaderPrototypeAddCapability(proto, 100), 0u);
  ASSERT_EQ(KvShaderPrototypeAddCapability(proto, 117), 0u);
}

// A parentless render style of the test shader, or null.
inline KtEntity MakeTestStyle(const char *name = "style") {
  KtEntity e = KiEntityCreateRenderStyle(name, KiShaderCreate(KI_SHADER_CLASS_INTERFACE, kTestStyleShader));
  EXPECT_NE(e, nullptr);
  return e;
}

}  // namespace velum_test

#endif
