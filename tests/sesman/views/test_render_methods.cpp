// Render methods: execute-id assignment and its unchanged answer, movie
// ids, usability and capabilities of methods that only execute, comparison,
// moves and copies.
#include <gtest/gtest.h>

#include <vector>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/opengl_ids.h"
#include "ki/sesman.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/stream.h"
#include "ki/vector_ids.h"
#include "sesman/core/sesman_fixture.h"
#include "sesman/views/methods/render_method.h"
#include "sesman/types/test_style_setup.h"
#include "support/engine_install.h"
#include "support/fakes/fake_modules.h"
#include "support/shader_prototypes.h"
#include "support/shader_table_start.h"
#include "system/kit/cells.h"

namespace {

class RenderMethods : public velum_test::SesmanTest {};

TEST_F(RenderMethods, ExecuteIdsMoviesAndCapabilities) {
  KtRenderMethod m{};
  ASSERT_EQ(kv_sn_render_method_initialise(&m), KI_STATUS_OK);
  EXPECT_NE(kv_sn_render_method_update(&m), KI_STATUS_OK) << "an empty method cannot render";
  EXPECT_EQ(kv_sn_render_method_assign_execute(&m, 0x430001u), KI_STATUS_OK);
  // Giving the method the id it already holds answers 0x8000000, which is not KI_STATUS_OK
  // although nothing went wrong: nothing changed, and the update below still succeeds. A caller
  // that compares with KI_STATUS_OK alone would treat the repeat as a failure.
  EXPECT_EQ(kv_sn_render_method_assign_execute(&m, 0x430001u), 0x8000000u);
  EXPECT_EQ(kv_sn_render_method_update(&m), KI_STATUS_OK);
  EXPECT_EQ(kv_sn_render_method_has_capability(&m, KV_SN_METHOD_ONLY_EXECUTES), 1);
  EXPECT_EQ(kv_sn_render_method_has_capability(&m, KV_SN_METHOD_CAN_MOVIE), 0);
  // A movie id rides along without replacing the renderer.
  EXPECT_EQ(kv_sn_render_method_assign_execute(&m, 0x500001u), KI_STATUS_OK);
  // 0x500001 went into the movie field and left execute at 0x430001, so one method can hold a
  // renderer and a movie at once; the sign of it is the CAN_MOVIE answer, which turns from 0 to 1.
  EXPECT_EQ(m.execute, 0x430001u);
  EXPECT_EQ(kv_sn_render_method_has_capability(&m, KV_SN_METHOD_CAN_MOVIE), 1);
  // An id outside the table is stored without a shader and cannot render.
  EXPECT_EQ(kv_sn_render_method_assign_execute(&m, 0x123456u), KI_STATUS_OK);
  // The status was KI_STATUS_OK for 0x123456 just as for a known id, so it does not tell whether
  // the method is usable. Update does, and ONLY_EXECUTES, which was 1 for 0x430001, falls back to
  // 0 with it.
  EXPECT_EQ(m.shader, nullptr);
  EXPECT_NE(kv_sn_render_method_update(&m), KI_STATUS_OK);
  EXPECT_EQ(kv_sn_render_method_has_capability(&m, KV_SN_METHOD_ONLY_EXECUTES), 0);
  EXPECT_EQ(kv_sn_render_method_terminate(&m, 0), KI_STATUS_OK);
}

TEST_F(RenderMethods, ComparisonMovesAndCopies) {
  // The three records skip the initialise call: a zeroed one serves as a valid empty method for
  // assign, store, restore and copy.
  KtRenderMethod a{}, b{}, c{};
  kv_sn_render_method_assign_execute(&a, 0x430001u);
  kv_sn_render_method_assign_execute(&b, 0x430001u);
  EXPECT_EQ(kv_sn_render_method_changed(&a, &b), 0);
  kv_sn_render_method_assign_execute(&b, 0x660001u);
  EXPECT_EQ(kv_sn_render_method_changed(&a, &b), 1);
  EXPECT_EQ(kv_sn_render_method_changed(&a, nullptr), 1);
  // Store and restore move, and their arguments run in opposite directions: store empties its
  // first argument into the second, restore fills its first argument from the second and empties
  // that. So 0x430001 goes from a to c and then to b, where it replaces 0x660001, and each source
  // is left with 0.
  EXPECT_EQ(kv_sn_render_method_store_method(&a, &c), KI_STATUS_OK);
  EXPECT_EQ(a.execute, 0u);
  EXPECT_EQ(c.execute, 0x430001u);
  EXPECT_EQ(kv_sn_render_method_restore_method(&b, &c), KI_STATUS_OK);
  EXPECT_EQ(b.execute, 0x430001u);
  EXPECT_EQ(c.execute, 0u);
  // A copy takes the execute id again but not the movie id.
  kv_sn_render_method_assign_execute(&b, 0x500002u);
  // The first argument is the destination. a was emptied by the store above, so what it holds now
  // comes from the copy alone: b has execute 0x430001 and movie 0x500002, and a ends with 0x430001
  // and 0.
  EXPECT_EQ(kv_sn_render_method_copy(&a, &b, 0), KI_STATUS_OK);
  EXPECT_EQ(a.execute, 0x430001u);
  EXPECT_EQ(a.movie, 0u);
  kv_sn_render_method_terminate(&a, 0);
  kv_sn_render_method_terminate(&b, 0);
}

TEST_F(RenderMethods, AnExecuteIdSurvivesTheObjectStream) {
  KtRenderMethod m{}, back{};
  kv_sn_render_method_assign_execute(&m, 0x430001u);
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(w, nullptr);
  ASSERT_FALSE(KI_FAILED(kv_sn_render_method_save(&m, w)));
  // The start pointer refers to the stream's own memory, so the bytes are copied out before the
  // close. The stream made that memory and is closed with KI_TRUE; the reader below works on the
  // vector's memory and is closed with KI_FALSE.
  const auto *start = static_cast<const unsigned char *>(KvStreamMemoryStart(w));
  std::vector<unsigned char> bytes(start, start + KvStreamLength(w));
  KiStreamClose(w, KI_TRUE);
  _KtStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(KI_FAILED(kv_sn_render_method_restore(&back, r)));
  KiStreamClose(r, KI_FALSE);
  EXPECT_EQ(back.execute, 0x430001u);
  EXPECT_EQ(back.style, nullptr);
  kv_sn_render_method_terminate(&m, 0);
  kv_sn_render_method_terminate(&back, 0);
}

// A method read into a record that held the same id already (a view's
// default, say) still renders: the read makes the id's interface shader.
TEST_F(RenderMethods, AMethodReadOverItsOwnIdMakesItsInterfaceShader) {
  KtRenderMethod m{}, back{};
  kv_sn_render_method_assign_execute(&m, KI_EXECUTE_STANDARD_RENDERER_PHONG);
  ASSERT_NE(m.shader, nullptr) << "the engine's \"simple shaded\"";
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(w, nullptr);
  ASSERT_FALSE(KI_FAILED(kv_sn_render_method_save(&m, w)));
  const auto *start = static_cast<const unsigned char *>(KvStreamMemoryStart(w));
  std::vector<unsigned char> bytes(start, start + KvStreamLength(w));
  KiStreamClose(w, KI_TRUE);
  // Writing the field directly gives a state that assign_execute would not leave for this id:
  // execute set, shader null. A restore that merely assigned the id from the stream would find it
  // unchanged, as the 0x8000000 answer in the first test shows, and could stop there with the
  // shader still null. The shader check after the read catches that.
  back.execute = KI_EXECUTE_STANDARD_RENDERER_PHONG;  // the id without its shader
  _KtStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(KI_FAILED(kv_sn_render_method_restore(&back, r)));
  KiStreamClose(r, KI_FALSE);
  ASSERT_NE(back.shader, nullptr);
  EXPECT_EQ(kv_sn_render_method_update(&back), KI_STATUS_OK);
  KtData smoothing{};
  ASSERT_EQ(KiShaderGetArg(back.shader, "smoothing effect", &smoothing), KI_STATUS_OK);
  EXPECT_EQ(smoothing.value.n32, 1u) << "Phong";
  kv_sn_render_method_terminate(&m, 0);
  kv_sn_render_method_terminate(&back, 0);
}

// Interface arguments from the engine's controls, with stand-ins for the
// interface shaders of the renderers' libraries and for the OpenGL
// renderer's controls.
using OpenGL = fake_modules::FakeModule<KI_MODULE_REALTIME>;

class RenderMethodControls : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenGL::Reset();
    const std::pair<KtNat32, KtData> controls[] = {
        {KI_CONTROL_OPENGL_GEOMETRY_CACHE, kv_cell_enum(2)},     {KI_CONTROL_OPENGL_FACETING_QUALITY, kv_cell_enum(0)},
        {KI_CONTROL_OPENGL_COLOUR_QUALITY, kv_cell_enum(4)},    {KI_CONTROL_OPENGL_TRANSPARENCY, kv_cell_enum(3)},
        {KI_CONTROL_OPENGL_TEXTURE_QUALITY, kv_cell_enum(1)},   {KI_CONTROL_OPENGL_TEXTURE_COORDINATES, kv_cell_boolean(1)},
        {KI_CONTROL_OPENGL_BACKGROUND_QUALITY, kv_cell_enum(7)}, {KI_CONTROL_OPENGL_FACET_REFINEMENTS, kv_cell_boolean(1)}};
    for (auto [id, value] : controls) OpenGL::Record().controls[id] = value;
    velum_test::AddTestStyleToTable();  // the process's one table start must know the test shaders
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KiInstallModule(OpenGL::Entry), 0u);
    // Without the traversable module too: it hooks into the renderer, and
    // the stand-in takes no hooks.
    ASSERT_EQ(velum_test::InstallEngineModulesExcept({KI_MODULE_REALTIME, KI_MODULE_SCENE_GRAPH}), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    velum_test::RegisterTestShaders();
    using velum_test::PrototypeArgument;
    const KtData no = kv_cell_boolean(0);
    // "real time shaded" is the engine's own (the OpenGL library's built-in row).
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, "photorealistic", {0x8030300u},
                                            {PrototypeArgument{"transparency", no}, {"reflections", no},
                                             {"anti aliasing", no}, {"oversampling level", kv_cell_nat32(0)},
                                             {"contract geometry", no}, {"min ray contribution", kv_cell_float(0)},
                                             {"max ray bounces", kv_cell_nat32(0)}}),
              0u);
    // "show all edges" is declared with 1, so a 0 read after an assignment can only come from a
    // write, not from the default.
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, "vector", {0x8030300u},
                                            {PrototypeArgument{"show all edges", kv_cell_boolean(1)},
                                             {"show intersections", no}}),
              0u);
    ASSERT_FALSE(KI_FAILED(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40))));
  }
  void TearDown() override {
    // The method goes before the engine, since its shader belongs to the engine and has to be
    // released while that still runs. Being a member, it is released here even when an ASSERT
    // leaves the test body early.
    kv_sn_render_method_terminate(&m, 0);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
  KtData Arg(const char *name) {
    KtData cell{};
    EXPECT_EQ(KiShaderGetArg(m.shader, name, &cell), 0u) << name;
    return cell;
  }
  KtRenderMethod m{};
};

TEST_F(RenderMethodControls, RealTimeArgumentsFollowTheOpenGLControls) {
  ASSERT_EQ(kv_sn_render_method_assign_execute(&m, 0x6F0001u), KI_STATUS_OK);
  ASSERT_NE(m.shader, nullptr);
  struct Case {
    const char *argument;
    KtNat32 value;
  };
  for (const Case c : {Case{"precompile geometry", 0}, {"save model memory", 1},  // mode 2 saves memory only
                       {"transparency", 1}, {"transparency quality", 2},           // quality 3
                       {"colour quality", 1},                                      // 4 reads as 1
                       {"background quality", 2},  // 7 is outside the table, passed as read and refused: the default
                       {"faceting quality", 2},                                    // 0 reads as 2
                       {"texture quality", 0},                                     // 1 gives 0
                       {"textures", 1}, {"use primitive facet refinements", 1}}) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(Arg(c.argument).value.n32, c.value);
  }
  EXPECT_EQ(Arg("guarantee frame rate").value.n32, 1u) << "no scene graph: nothing taken, the default stays";
  EXPECT_EQ(kv_sn_render_method_style_has_flags(&m, 1), 0) << "no scene graph: never under the guarantee";
  // The free and guaranteed rates fix the argument themselves.
  kv_sn_render_method_terminate(&m, 0);
  ASSERT_EQ(kv_sn_render_method_assign_execute(&m, 0x170005u), KI_STATUS_OK);
  EXPECT_EQ(Arg("guarantee frame rate").value.n32, 1u);
  EXPECT_EQ(Arg("save model memory").value.n32, 1u);
  // Without the transparency control the quality is left alone.
  OpenGL::Record().controls[KI_CONTROL_OPENGL_TRANSPARENCY] = kv_cell_enum(0);
  // A fresh shader matters here. With the control at 0 the quality is not written, so a shader
  // kept from an earlier assignment could still carry the 2 that control value 3 gave; after the
  // terminate, the 0 below is the new shader's default.
  kv_sn_render_method_terminate(&m, 0);
  ASSERT_EQ(kv_sn_render_method_assign_execute(&m, 0x170004u), KI_STATUS_OK);
  EXPECT_EQ(Arg("transparency").value.n32, 0u);
  EXPECT_EQ(Arg("transparency quality").value.n32, 0u) << "the style's default";
}

TEST_F(RenderMethodControls, PhotorealArgumentsAreWrittenOnlyWhenTheyDiffer) {
  KtData contribution = kv_cell_float(0.05f);
  ASSERT_EQ(KiControlSet(KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD, &contribution), 0u);
  ASSERT_EQ(kv_sn_render_method_assign_execute(&m, 0x200001u), KI_STATUS_OK);
  // The control holds a fraction and the shader argument a percentage: 0.05 x 100 = 5.
  EXPECT_FLOAT_EQ(Arg("min ray contribution").value.f32, 5.0f);
  EXPECT_EQ(Arg("transparency").value.n32, 0u);
  EXPECT_EQ(Arg("reflections").value.n32, 1u);
  KtData oversampling{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, &oversampling), 0u);
  EXPECT_EQ(Arg("oversampling level").value.n32, oversampling.value.n32);
  // Again with the argument at the control's value: nothing to write, still 0.
  EXPECT_EQ(sn_interface_set_photoreal_args_from_controls(m.shader), KI_STATUS_OK);
  EXPECT_FLOAT_EQ(Arg("min ray contribution").value.f32, 5.0f);
}

TEST_F(RenderMethodControls, TheVectorRendererWithoutItsControlsShowsNoStoredEdgesOnly) {
  ASSERT_EQ(kv_sn_render_method_assign_execute(&m, KI_EXECUTE_VECTOR), KI_STATUS_OK);
  ASSERT_NE(m.shader, nullptr);
  EXPECT_EQ(Arg("show all edges").value.n32, 0u) << "written last, after the controls that are not there";
  // The mask has all its bits set, so the answer 0 means that no flag at all is there, not just
  // that one is missing.
  EXPECT_EQ(kv_sn_render_method_style_has_flags(&m, 0xFFFFFFFFu), 0) << "a plain interface has no style flags";
}

}  // namespace
