// The interface shader "test style" that render styles in tests are made
// of (and the way other test shaders join the table), set up as a shader
// library would: its entry in the shader-table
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

// Table entries in a file of their own, added to this process's copy of
// the table texts once.
inline void AddToTable(const std::string &file, const std::string &entries) {
  const std::string folder = shader_table_detail::Folder().path();
  ASSERT_FALSE(folder.empty());
  std::ifstream in(folder + "/shaders.dat");
  std::stringstream text;
  text << in.rdbuf();
  if (text.str().find("include " + file + "\n") != std::string::npos) return;
  std::ofstream(folder + "/" + file) << entries;
  std::ofstream(folder + "/shaders.dat", std::ios::app) << "include " << file << "\n";
}

// The table entries of this program's test shaders: the test style, and the
// test RPC interface with its position and direction by table index. The
// table keeps what it read at its first start in the process, so every
// fixture adds them before it starts the session manager.
inline void AddTestShadersToTable() {
  AddToTable("test_style.dat", "6990 16 \"test style\" SHADER\n");
  AddToTable("test_rpc.dat", "6991 16 \"test rpc\" SHADER\n1473 6991 position POINT\n1474 6991 up VECTOR\n");
  // A post-process shader and a control interface with two entity arguments.
  AddToTable("test_post.dat", "6992 17 \"test post\" SHADER\n");
  AddToTable("test_geometry.dat", "6996 16 \"test geometry\" SHADER\n");
  AddToTable("test_control.dat",
             "6993 16 \"test control\" SHADER\n6994 6993 first SH-ARG\n6995 6993 second SH-ARG\n");
}
inline void AddTestStyleToTable() { AddTestShadersToTable(); }

// The prototype, between the engine's start and the session manager's.
inline void RegisterTestStyle() {
  ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_INTERFACE, kTestStyleShader, {0x5060300u, 0x8030300u}, {}), 0u);
  KtShaderPrototype proto = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, kTestStyleShader);
  ASSERT_NE(proto, nullptr);
  ASSERT_EQ(KvShaderPrototypeAddCapability(proto, 100), 0u);
  ASSERT_EQ(KvShaderPrototypeAddCapability(proto, 117), 0u);
}

constexpr const char *kRpcShader = "test rpc";

// The test RPC interface's prototype (capabilities 100 and 122): the
// content's name and placing arguments, and the primitive it draws.
inline void RegisterTestRpc() {
  KtData none{}, point = kv_cell(KI_TYPE_POINT), vector = kv_cell(KI_TYPE_VECTOR);
  none.type = KI_TYPE_GENERIC_PTR;
  vector.value.f[1] = 1;
  ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_INTERFACE, kRpcShader, {0x8030300u},
                              {{"file name", kv_cell_string("")},
                               {"position", point},
                               {"up", vector},
                               {"rotation", kv_cell_float(0)},
                               {"scale", kv_cell_float(1)},
                               {"snap to view", kv_cell_boolean(0)},
                               {"view dependency", kv_cell_boolean(1)},
                               {"transparency", kv_cell_boolean(0)},
                               {"primitive", none},
                               {"rpc object", none}}),
            0u);
  KtShaderPrototype proto = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, kRpcShader);
  ASSERT_NE(proto, nullptr);
  ASSERT_EQ(KvShaderPrototypeAddCapability(proto, 100), 0u);
  ASSERT_EQ(KvShaderPrototypeAddCapability(proto, 122), 0u);
}

// Both prototypes: a table entry whose prototype is missing at the table's
// first start stays disabled for the process.
inline void RegisterTestShaders() {
  RegisterTestStyle();
  RegisterTestRpc();
}

// A parentless render style of the test shader, or null.
inline KtEntity MakeTestStyle(const char *name = "style") {
  KtEntity e = KiEntityCreateRenderStyle(name, KiShaderCreate(KI_SHADER_CLASS_INTERFACE, kTestStyleShader));
  EXPECT_NE(e, nullptr);
  return e;
}

}  // namespace velum_test

#endif
