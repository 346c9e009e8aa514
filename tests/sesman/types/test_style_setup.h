// The interface shader "test style" that render styles in tests are made
// of (and the way other test shaders join the table), set up as a shader
// library would: its entry in the shader-table
// texts before the table's first start in the process, its prototype
// (capabilities 16, 100 and 117, as the render styles' own) registered after the engine is up and before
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
#include "ki/shading_ids.h"
#include "support/entity_type_shaders.h"
#include "support/shader_support.h"
#include "support/shader_table_start.h"

namespace velum_test {

// Table entries in a file of their own, added to this process's copy of
// the table texts once.
inline void AddToTable(const std::string &file, const std::string &entries) {
  ASSERT_TRUE(AddTableEntries(file, entries)) << file;
}

// The table entries of this program's test shaders: the test style, and the
// test RPC interface with its position and direction by table index. The
// table keeps what it read at its first start in the process, so every
// fixture adds them before it starts the session manager.
inline void AddTestShadersToTable() {
  AddToTable("test_style.dat", kTestStyleEntries);
  AddToTable("test_rpc.dat", kTestRpcEntries);
  // A post-process shader and a control interface with two entity arguments.
  AddToTable("test_post.dat", "6992 17 \"test post\" SHADER\n");
  AddToTable("test_geometry.dat", "6996 16 \"test geometry\" SHADER\n");
  AddToTable("test_control.dat",
             "6993 16 \"test control\" SHADER\n6994 6993 first SH-ARG\n6995 6993 second SH-ARG\n");
  AddToTable("test_tone.dat", "6997 12 \"test tone\" SHADER\n6998 12 \"test tone b\" SHADER\n");
  // The shader, foreground, background and decal types' test shaders (registered by RegisterShaderTypeShaders).
  AddToTable("test_shader_types.dat",
             "6980 1 \"test colour\" SHADER\n6981 6980 layer SH-ARG\n6982 6980 colour COLOUR\n"
             "6983 6 \"test foreground\" SHADER\n6984 6983 colour COLOUR\n");
}
inline void AddTestStyleToTable() { AddTestShadersToTable(); }

// The prototypes, between the engine's start and the session manager's.
inline void RegisterTestStyle() { ASSERT_EQ(RegisterStyleShader(), 0u); }
inline void RegisterTestRpc() { ASSERT_EQ(RegisterRpcShader(), 0u); }

constexpr const char *kTestTones[] = {"test tone", "test tone b"};

// Two tone shaders without arguments, so a tone map can change its shader.
inline void RegisterTestTones() {
  for (const char *name : kTestTones) ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_TONE, name, {0x8030300u}, {}), 0u);
}

// The shader, foreground, background and decal types' test shaders, standing
// in for the shader libraries' own.
constexpr const char *kTestColour = "test colour";
constexpr const char *kTestForeground = "test foreground";
constexpr KtNat32 kTestColourIndex = 6980, kTestForegroundIndex = 6983;
constexpr KtNat32 kPlainBackgroundIndex = 88;  // the table's "plain" background

// Versions from the oldest engine on, so legacy streams keep the shaders.
constexpr std::initializer_list<KtVersion> kVersions = {0x5000100u, 0x8030300u};

// Registers the prototype unless the engine has one of the name already.
inline void RegisterOnce(KtNat32 shader_class, const char *name, std::initializer_list<PrototypeArgument> arguments) {
  if (KiShaderPrototypeFindFromName(shader_class, name)) return;
  ASSERT_EQ(RegisterPrototype(shader_class, name, kVersions, arguments), 0u) << name;
}

// The same with the ordinal of its class as its first capability, as every
// generated prototype has it (the material interface's component
// arguments take shaders by it).
inline void StandIn(KtNat32 shader_class, const char *name, std::initializer_list<PrototypeArgument> arguments) {
  if (KiShaderPrototypeFindFromName(shader_class, name)) return;
  ASSERT_EQ(RegisterPrototype(shader_class, name, kVersions, arguments), 0u) << name;
  ASSERT_EQ(KvShaderPrototypeAddCapability(KiShaderPrototypeFindFromName(shader_class, name),
                                           shader_class - KI_SHADER_CLASS_COLOUR),
            0u);
}

// Without decals, no "decal" reflectance: its absence makes decals unavailable.
inline void RegisterShaderTypeShaders(bool decals = true) {
  const KtData none = Pointer(nullptr, KI_TYPE_SHADER);
  RegisterOnce(KI_SHADER_CLASS_COLOUR, kTestColour, {{"layer", none}, {"colour", Colour(1, 1, 1)}});
  // It stands for the decals' selectors too, which the library's "decal"
  // reflectance takes by the transparency capability.
  if (KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, kTestColour)) {
    ASSERT_EQ(KvShaderPrototypeAddCapability(p, KI_SHADER_CLASS_TRANSPARENCY - KI_SHADER_CLASS_COLOUR), 0u);
  }
  RegisterOnce(KI_SHADER_CLASS_FOREGROUND, kTestForeground, {{"colour", Colour(0, 0, 0)}});
  RegisterOnce(KI_SHADER_CLASS_BACKGROUND, "plain", {{"colour", Colour(0, 0, 0)}});
  // The library's "decal" reflectance holds its parts to their classes.
  StandIn(KI_SHADER_CLASS_TEXTURE_SPACE, "uv", {});
  StandIn(KI_SHADER_CLASS_TEXTURE_SPACE, "x plane", {});
  EXPECT_TRUE(KvShaderExists(KI_SHADER_CLASS_REFLECTANCE, "constant"));  // the Quartz library's own
  EXPECT_TRUE(KvShaderExists(KI_SHADER_CLASS_TRANSPARENCY, "wrapped square"));  // the Slate library's
  // Without decals, the library's reflectance is taken away again.
  if (decals) return;
  if (KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, "decal")) {
    ASSERT_EQ(KiShaderPrototypeUnregister(p), 0u);
    ASSERT_EQ(KiShaderPrototypeDestroyInstance(p), 0u);  // unregistered, it is ours to free
  }
}

// A shader of the prototype with its "colour" set, or null.
inline KtShader ColouredShader(KtNat32 shader_class, const char *name, KtFloat red) {
  KtShader s = KiShaderCreate(shader_class, name);
  const KtData colour = Colour(red, 0.5f, 0.25f);
  if (s && KiShaderSetArg(s, "colour", &colour) != 0u) {
    KiShaderDestroy(s);
    return nullptr;
  }
  return s;
}

// Every prototype: a table entry whose prototype is missing at the table's
// first start stays disabled for the process.
inline void RegisterTestShaders() {
  RegisterTestStyle();
  RegisterTestRpc();
  RegisterTestTones();
  RegisterShaderTypeShaders();
}

// A parentless render style of the test shader, or null.
inline KtEntity MakeTestStyle(const char *name = "style") {
  KtEntity e = KiEntityCreateRenderStyle(name, KiShaderCreate(KI_SHADER_CLASS_INTERFACE, kTestStyleShader));
  EXPECT_NE(e, nullptr);
  return e;
}

}  // namespace velum_test

#endif
