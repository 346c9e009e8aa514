// The built-in shader list and what it registers: the list's names are
// unique, the dictionary comes first, the placeholders hold their block and
// the orders other parts of the engine rely on hold; every prototype the
// engine has registered after start-up keeps the invariants of the
// registration protocol, checked as one table over all of them, so each
// library that lands is checked by the same test; the project's shader
// table names every shader of the shader libraries; and the library table
// tests' own rule fails on a planted shader without its row.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include "ki/colour_ids.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ki/builtin_shaders.h"
#include "ki/interfaces.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shader_kit.h"
#include "shaderdb/shaderdb_private.h"
#include "shaders/builtin/shader_list.h"
#include "support/engine_fixture.h"
#include "support/shader_library.h"

namespace {

// KV_BUILTIN_SHADERS expands the given macro once per row, and #function turns the row's function
// into its name without calling it. The library and present columns are ignored, so a row that is
// off is listed too.
std::vector<std::string> ListedNames() {
  std::vector<std::string> names;
#define KV_TEST_NAME(library, present, function) names.push_back(#function);
  KV_BUILTIN_SHADERS(KV_TEST_NAME)
#undef KV_TEST_NAME
  return names;
}

// A name that is absent gives names.size(), since std::find then returns the end; callers must
// test for that before they use the result as an index.
std::size_t Position(const std::vector<std::string> &names, const std::string &name) {
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

TEST(ShaderList, NamesAreUniqueShortAndTheDictionaryComesFirst) {
  const std::vector<std::string> names = ListedNames();
  // The count is fixed on purpose: a row added to or taken from the list needs this number and
  // kTable below changed with it.
  ASSERT_EQ(names.size(), 277u);
  EXPECT_EQ(names.front(), "kvs_shader_arguments_dictionary");
  // A set drops repeats, so a single name listed twice would make it 276 against 277.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  for (const std::string &n : names) {
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix test.
    EXPECT_EQ(n.rfind("kvs_", 0), 0u) << n;
    EXPECT_LE(n.size(), 31u) << n;  // registration names are cut at 31 characters
  }
}

// Every shader of the list is built: no row is off.
TEST(ShaderList, EveryRowIsOn) {
  // The failure message below reads off[0]. That is sound because gtest evaluates the streamed
  // values only when the expectation fails, and then off has at least one name.
  std::vector<std::string> off;
#define KV_TEST_OFF(library, present, function) \
  if (!(present)) off.push_back(#function);
  KV_BUILTIN_SHADERS(KV_TEST_OFF)
#undef KV_TEST_OFF
  EXPECT_TRUE(off.empty()) << off.size() << " off, the first " << off[0];
}

// Orders the engine's other parts state of their own shaders; each chain
// must appear in this order (with others between them).
TEST(ShaderList, TheOrdersOtherPartsRelyOnHold) {
  const std::vector<std::string> names = ListedNames();
  // Names appear here as the list holds them, cut at 31 characters:
  // "kvs_infinite_cross_map_interfac" has lost the last letter of "interface". A full spelling
  // would not be found.
  const std::vector<std::vector<std::string>> chains = {
      {"kvs_final_gather_pipeline", "kvs_final_gather_translucency_p", "kvs_infinite_cube_map_interface",
       "kvs_fixed_cube_map_interface", "kvs_infinite_cross_map_interfac", "kvs_fixed_cross_map_interface",
       "kvs_latitude_longitude_map_inte", "kvs_angular_map_interface", "kvs_sphere_map_interface",
       "kvs_none_interface", "kvs_auto_interface", "kvs_cube_map_interface"},
      {"kvs_image_background", "kvs_wrapped_image_colour", "kvs_wrapped_filtered_image_colo",
       "kvs_arbitrary_plane_texture_spa", "kvs_auto_axis_texture_space", "kvs_cylindrical_texture_space",
       "kvs_plain_coverage_transparency", "kvs_constant_reflectance", "kvs_auto_plane_texture_space",
       "kvs_white_balance_tone"},
      {"kvs_real_time_shaded_interface", "kvs_real_time_vector_interface", "kvs_real_time_shaded_and_vector"},
  };
  for (const auto &chain : chains) {
    // Each chain starts again from 0, so nothing is claimed about the order of one chain against
    // another.
    std::size_t last = 0;
    for (const std::string &n : chain) {
      const std::size_t at = Position(names, n);
      // A missing name has the position names.size(), which is above every real one and would pass
      // the order check below as if the shader stood at the end. Hence the check for presence
      // comes first and ends the test.
      ASSERT_LT(at, names.size()) << n;
      EXPECT_GE(at, last) << n;
      last = at;
    }
  }
  // The placeholders, one per class, are entries 190-200.
  const char *placeholders[] = {"colour", "reflectance", "transparency", "displacement", "texture_space", "foreground",
                                "background", "light", "tone", "postprocess", "interface"};
  // Entries are counted from 1 and the vector from 0: entry 190 is names[189], which must be
  // "kvs_unknown_colour", and the eleventh, entry 200, is names[199], "kvs_unknown_interface".
  for (std::size_t i = 0; i < std::size(placeholders); ++i)
    EXPECT_EQ(names[189 + i], std::string("kvs_unknown_") + placeholders[i]);
}

// The registration order, typed from the engine's table of built-in
// shaders: the list holds exactly these rows in this order.
TEST(ShaderList, IsTheRegistrationTableInOrder) {
  // A second copy of the order, written out by hand instead of expanded from KV_BUILTIN_SHADERS,
  // so that a row moved, renamed or dropped in the list shows up as a difference. The names are in
  // their cut form here as well.
  static const char *const kTable[] = {
      "kvs_shader_arguments_dictionary", "kvs_graduated_background", "kvs_graduated_three_colour_back",
      "kvs_image_background", "kvs_plain_background", "kvs_none_background", "kvs_clouds_background",
      "kvs_mixed_background", "kvs_scaled_image_background", "kvs_ray_cube_background", "kvs_two_planes_background",
      "kvs_environment_background", "kvs_none_foreground", "kvs_depth_cue_foreground", "kvs_fog_foreground",
      "kvs_snow_foreground", "kvs_fog_light_foreground", "kvs_ground_fog_foreground",
      "kvs_light_scattering_foreground", "kvs_scattering_medium_foregroun", "kvs_plain_colour",
      "kvs_wrapped_image_colour", "kvs_wrapped_filtered_image_colo", "kvs_base_colour", "kvs_blue_marble_colour",
      "kvs_chrome_colour", "kvs_cubes_colour", "kvs_marble_colour", "kvs_simple_wood_colour",
      "kvs_solid_clouds_colour", "kvs_solid_polka_colour", "kvs_wrapped_brick_colour",
      "kvs_wrapped_brick_bonds_colour", "kvs_wrapped_checker_colour", "kvs_wrapped_grid_colour",
      "kvs_wrapped_diagonal_colour", "kvs_wrapped_polka_colour", "kvs_wrapped_s_stripe_colour",
      "kvs_wrapped_t_stripe_colour", "kvs_wrapped_textured_brick_colo", "kvs_wrapped_roof_tiles_colour",
      "kvs_birch_colour", "kvs_wrapped_birch_floor_colour", "kvs_cherry_colour", "kvs_wrapped_cherry_floor_colour",
      "kvs_decal_colour", "kvs_granite_colour", "kvs_maple_colour", "kvs_wrapped_maple_floor_colour",
      "kvs_pine_colour", "kvs_wrapped_pine_floor_colour", "kvs_oak_colour", "kvs_wrapped_oak_floor_colour",
      "kvs_wood_colour", "kvs_wrapped_wood_floor_colour", "kvs_absolute_curvature_colour",
      "kvs_draft_angle_evaluation_colo", "kvs_gaussian_curvature_colour", "kvs_geometric_curvature_colour",
      "kvs_mean_curvature_colour", "kvs_surface_evaluation_colour", "kvs_turbulent_colour", "kvs_none_displacement",
      "kvs_casting_displacement", "kvs_rough_displacement", "kvs_wrapped_bump_map_displaceme",
      "kvs_wrapped_dimple_displacement", "kvs_wrapped_knurl_displacement", "kvs_wrapped_rough_displacement",
      "kvs_wrapped_tread_plate_displac", "kvs_wrapped_leather_displacemen", "kvs_local_leather_displacement",
      "kvs_leather_displacement", "kvs_arbitrary_plane_texture_spa", "kvs_auto_axis_texture_space",
      "kvs_cylindrical_texture_space", "kvs_layout_texture_space", "kvs_local_auto_axis_texture_spa",
      "kvs_spherical_texture_space", "kvs_transformation_texture_spac", "kvs_uv_texture_space",
      "kvs_x_plane_texture_space", "kvs_y_plane_texture_space", "kvs_z_plane_texture_space", "kvs_none_texture_space",
      "kvs_none_transparency", "kvs_plain_transparency", "kvs_plain_coverage_transparency", "kvs_base_transparency",
      "kvs_eroded_transparency", "kvs_wrapped_checker_transparenc", "kvs_wrapped_grid_transparency",
      "kvs_wrapped_image_transparency", "kvs_wrapped_mask_transparency", "kvs_wrapped_square_transparency",
      "kvs_glow_transparency", "kvs_ambient_light", "kvs_distant_light", "kvs_eye_light", "kvs_point_light",
      "kvs_spot_light", "kvs_projector_light", "kvs_sun_light", "kvs_area_light", "kvs_area_goniometric_light",
      "kvs_area_sky_light", "kvs_line_goniometric_light", "kvs_goniometric_light", "kvs_sky_light",
      "kvs_constant_reflectance", "kvs_matte_reflectance", "kvs_metal_reflectance", "kvs_phong_reflectance",
      "kvs_plastic_reflectance", "kvs_shadow_catcher_reflectance", "kvs_base_reflectance",
      "kvs_chrome_2D_reflectance", "kvs_conductor_reflectance", "kvs_decal_reflectance", "kvs_dielectric_reflectance",
      "kvs_environment_reflectance", "kvs_blurred_mirror_reflectance", "kvs_blurred_glass_reflectance",
      "kvs_blurred_conductor_reflectan", "kvs_blurred_dielectric_reflecta", "kvs_wrapped_mirror_map_reflecta",
      "kvs_multilayer_paint_reflectanc", "kvs_radiosity_stepped_false_ref", "kvs_translucency_reflectance",
      "kvs_translucent_plastic_reflect", "kvs_wrapped_anisotropic_reflect", "kvs_wrapped_circular_anisotropi",
      "kvs_wrapped_woven_anisotropic_r", "kvs_radiosity_reflectance", "kvs_brighten_up_tone",
      "kvs_polynomial_approximation_to", "kvs_scale_tone", "kvs_none_tone", "kvs_add_grounds_postprocess",
      "kvs_archive_postprocess", "kvs_average_frames_postprocess", "kvs_depth_of_field_postprocess",
      "kvs_execute_postprocess", "kvs_ffaa_propagator_postprocess", "kvs_ffaa_seed_postprocess",
      "kvs_flares_3d_postprocess", "kvs_interlace_postprocess", "kvs_lens_flares_postprocess",
      "kvs_linear_scale_postprocess", "kvs_matrix_postprocess", "kvs_render_depth_postprocess",
      "kvs_render_lights_postprocess", "kvs_tone_postprocess", "kvs_tone_contrast_scale_postpro",
      "kvs_tone_linear_ceiling_postpro", "kvs_tone_diagnostic_postprocess", "kvs_none_postprocess",
      "kvs_IIR_interface", "kvs_photorealistic_interface", "kvs_ray_traced_interface", "kvs_scan_line_interface",
      "kvs_wrapped_height_map_displace", "kvs_simple_shaded_interface", "kvs_real_time_shaded_interface",
      "kvs_real_time_vector_interface", "kvs_vector_interface", "kvs_final_gather_pipeline",
      "kvs_final_gather_translucency_p", "kvs_lighting_environment_backgr", "kvs_infinite_cube_map_interface",
      "kvs_fixed_cube_map_interface", "kvs_infinite_cross_map_interfac", "kvs_fixed_cross_map_interface",
      "kvs_latitude_longitude_map_inte", "kvs_angular_map_interface", "kvs_sphere_map_interface",
      "kvs_none_interface", "kvs_simple_sky_light", "kvs_simple_environment_light", "kvs_gl_wrapped_image_colour",
      "kvs_KVD_noise_rtlib", "kvs_KVD_inoise_rtlib", "kvs_KVD_snoise_rtlib", "kvs_KVD_perlin_noise_rtlib",
      "kvs_environment_light", "kvs_KVD_turbulence_rtlib", "kvs_KVD_simple_noise2_rtlib", "kvs_KVD_wood_rtlib",
      "kvs_point_oct_tree_interface", "kvs_unknown_colour", "kvs_unknown_reflectance", "kvs_unknown_transparency",
      "kvs_unknown_displacement", "kvs_unknown_texture_space", "kvs_unknown_foreground", "kvs_unknown_background",
      "kvs_unknown_light", "kvs_unknown_tone", "kvs_unknown_postprocess", "kvs_unknown_interface",
      "kvs_wrapped_paint_splat_colour", "kvs_layered_colour", "kvs_KVD_wood_floor_rtlib", "kvs_KVD_replication_rtlib",
      "kvs_portal_light", "kvs_add_displacement_pipeline", "kvs_gl_wrapped_mask_transparenc",
      "kvs_gl_wrapped_image_transparen", "kvs_auto_interface", "kvs_cube_map_interface",
      "kvs_wrapped_brick_formation_col", "kvs_wrapped_random_image_colour", "kvs_scaled_image_foreground",
      "kvs_grid_interface", "kvs_advanced_geometry_grid_inte", "kvs_birch_displacement", "kvs_cherry_displacement",
      "kvs_granite_displacement", "kvs_maple_displacement", "kvs_oak_displacement", "kvs_pine_displacement",
      "kvs_wrapped_birch_floor_displac", "kvs_wrapped_cherry_floor_displa", "kvs_wrapped_wood_floor_displace",
      "kvs_wrapped_maple_floor_displac", "kvs_wrapped_oak_floor_displacem", "kvs_wood_displacement",
      "kvs_wrapped_pine_floor_displace", "kvs_paving_displacement", "kvs_paving_colour",
      "kvs_wrapped_roof_shingles_displ", "kvs_turbulent_displacement", "kvs_wrapped_brick_bonds_displac",
      "kvs_blue_marble_displacement", "kvs_wrapped_brick_displacement", "kvs_wrapped_checker_displacemen",
      "kvs_solid_clouds_displacement", "kvs_cubes_displacement", "kvs_wrapped_diagonal_displaceme",
      "kvs_wrapped_grid_displacement", "kvs_marble_displacement", "kvs_wrapped_polka_displacement",
      "kvs_wrapped_roof_tiles_displace", "kvs_solid_polka_displacement", "kvs_simple_wood_displacement",
      "kvs_wrapped_s_stripe_displaceme", "kvs_wrapped_textured_brick_disp", "kvs_wrapped_t_stripe_displaceme",
      "kvs_colour_displacement_displac", "kvs_eye_light_plastic_reflectan", "kvs_link_to_colour_displacement",
      "kvs_auto_plane_texture_space", "kvs_real_time_shaded_and_vector", "kvs_KVD_displacement_rtlib",
      "kvs_horizon_background", "kvs_fleck_colour", "kvs_lit_appearance_reflectance", "kvs_cgfx_reflectance",
      "kvs_ambient_occlusion_interface", "kvs_colour_space_interface", "kvs_white_balance_tone",
      "kvs_wrapped_specular_map_reflec", "kvs_glossy_metal_reflectance", "kvs_glossy_dielectric_reflectan",
      "kvs_x_ray_transparency", "kvs_colour_blend_colour", "kvs_glossy_mirror_reflectance",
      "kvs_glossy_glass_reflectance", "kvs_progressive_interface", "kvs_progressive_ray_traced_inte",
      "kvs_KVD_shadow_rtlib", "kvs_real_time_ambient_occlusion", "kvs_perceptual_setup_postproces",
      "kvs_perceptual_tone", "kvs_car_paint_reflectance", "kvs_KVD_drop_off_rtlib", "kvs_KVD_saturation_rtlib",
  };
  const std::vector<std::string> names = ListedNames();
  // This must be an ASSERT: the loop runs to names.size() and indexes kTable with it, so a longer
  // list would read past the table's end.
  ASSERT_EQ(names.size(), std::size(kTable));
  // A single row inserted in one place shifts all later ones, so the first index reported is the
  // one to look at. The index counts from 0.
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], kTable[i]) << i;
}

// ---- invariants of every registered prototype ----

class RegisteredPrototypes : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_SHADERDB, KI_MODULE_INTERFACES, KI_MODULE_SHADING}), 0u);
  }
};

// Returns the capability ids in the order the prototype stores them. The order matters to the
// callers: the first and second places have meanings of their own.
std::vector<KtNat32> Capabilities(KtShaderPrototype p) {
  std::vector<KtNat32> out;
  for (KtNat32 i = 0, n = kv_db_count(p->capabilities); i < n; ++i)
    out.push_back(static_cast<KtCollectable *>(kv_db_element(p->capabilities, i))->id);
  return out;
}

// One walk over all classes and all their prototypes. Most checks are non-fatal, so one run
// reports as many broken prototypes as it can; the ASSERTs stand where the next line would
// otherwise index or use something that is not there.
TEST_F(RegisteredPrototypes, KeepTheProtocolsInvariants) {
  std::size_t checked = 0;
  const KtNat32 classes = KvShaderClassGetClassesCount();
  for (KtNat32 row = 0; row < classes; ++row) {
    // The loop counts rows of the class table; the id that the other calls take has to be looked
    // up from the row.
    const KtNat32 class_id = KvShaderClassGetByIndex(row);
    KtShaderPrototype *list = nullptr;
    KtNat32 count = 0;
    // A class whose prototypes can't be listed is passed over without a failure. The count in
    // checked makes up for it: the test can't pass by looking at nothing.
    if (KvShaderGetAllPrototypes(class_id, &list, &count) != 0u) continue;
    // The set is new for each class because names need to be unique only within one: "unknown" is
    // registered in eleven classes.
    std::set<std::string> names;
    for (KtNat32 i = 0; i < count; ++i) {
      KtShaderPrototype p = list[i];
      // The trace adds the class id and the shader's name to each failure in this round, also to
      // those whose own message says neither.
      SCOPED_TRACE(testing::Message() << std::hex << class_id << " " << (p->name ? p->name : "?"));
      ++checked;
      EXPECT_TRUE(names.insert(p->name).second);  // unique in its class
      const std::vector<KtNat32> caps = Capabilities(p);
      ASSERT_FALSE(caps.empty());
      // The first capability a prototype holds is the ordinal of its class, whatever others follow
      // it.
      EXPECT_EQ(caps[0], ShaderClassOrdinal(class_id));
      // Comparing the two truth values checks both directions at once. Words 0 and 2 of 1 and 3
      // pass, and so do 0 and 4, as in the planted shader below; 1 with 4 fails, and so does 0
      // with 3.
      EXPECT_EQ(p->default_flags.words[2] == 3, p->default_flags.words[0] == 1);
      if (class_id == KI_SHADER_CLASS_INTERFACE) {
        // An interface shader must have a second capability after the class ordinal; the check is
        // fatal because caps[1] is read next.
        ASSERT_GE(caps.size(), 2u);
        if (caps[1] != KI_COLOUR_SPACE_CAPABILITY) {  // the one a control of the colour utilities asks for
          EXPECT_GE(caps[1], 100u);
          EXPECT_LE(caps[1], 199u);
        }
      }
      if (class_id == KI_SHADER_CLASS_LIGHT) {
        EXPECT_NE(p->light_data.words[0], 0u);  // it has light data
        // A light has neither a preview nor a full native entry, so nothing may look for its
        // shading code in those two slots.
        EXPECT_EQ(p->native[KV_DB_N_PREVIEW], nullptr);
        EXPECT_EQ(p->native[KV_DB_N_FULL], nullptr);
      }
      // GPU shaders carry both code kinds, and their texts decode.
      KtData info[2] = {};
      // The status is not looked at. The array starts zeroed, so a kind of code the prototype
      // lacks is read as a null pointer. The two kinds are consecutive numbers, which is what lets
      // k serve as both offset and index.
      for (KtNat32 k = 0; k < 2; ++k)
        KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, KI_SHADER_CODE_CG_SHADER + k, &info[k]);
      // Both kinds or neither: a prototype with Cg code and no OpenGL code, or the reverse, fails
      // here.
      EXPECT_EQ(info[0].value.ptr != nullptr, info[1].value.ptr != nullptr);
      // A prototype without GPU code is finished at this point, so no instance is made for it.
      if (!info[0].value.ptr) continue;
      // KvShaderGetSource works on an instance and not on a prototype, so one is created for the
      // two reads and destroyed in the same round.
      KtShader s = KiShaderCreate(class_id, p->name);
      ASSERT_NE(s, nullptr);
      for (KtNat32 kind : {KI_SHADER_CODE_CG_SHADER, KI_SHADER_CODE_OPENGL2_SHADER}) {
        // The extra field of the code's info decides which number the source is asked for under.
        const bool library = static_cast<KtShaderCodeInfo *>(info[kind - KI_SHADER_CODE_CG_SHADER].value.ptr)->extra;
        const char *text = nullptr;
        // The existing numbers give the arithmetic: the two kinds are 2 and 3, and adding 98 makes
        // 100 and 101. Any other shader is asked for with its plain kind.
        EXPECT_EQ(KvShaderGetSource(s, library ? kind + 98 : kind, &text), 0u);  // 100, 101: a library's source
        // A status of 0 is not enough; the text must also exist and hold at least one character.
        EXPECT_TRUE(text && *text) << kind;
      }
      EXPECT_EQ(KiShaderDestroy(s), 0u);
    }
    // The array is the caller's to free, once per class. The prototypes it points to are left
    // alone, as they stay registered.
    KiDeallocate(list);
  }
  EXPECT_GE(checked, 11u);  // the placeholders at least
}

// The library table test's own rule, proved on a planted shader of a
// planted library: a registered shader of the library without a row, a row
// of a shader with arguments that checks none or names only some, and a
// registration row met by no registered shader each fail the test; the
// whole table passes.
KtStatus PlantedShade(KtShaderPrototype, void *, KtShaderData *, void *) noexcept { return KI_STATUS_OK; }

// The case registers one shader with two arguments, then runs the rule with tables that are each
// wrong in one way, so that every failure can be traced to the one thing left out.
TEST_F(RegisteredPrototypes, TheLibraryTableRuleFailsOnAPlantedShaderWithoutARow) {
  // Static storage keeps the parameters and the spec at addresses that stay valid after the test
  // body returns, since the registration is given a pointer to the spec.
  static constexpr ParamSpec kPlantedParams[] = {Local(1, "depth", ::Float(0.5), 0x5060300u, 58),
                                                 Local(1, "width", ::Float(2), 0x5060300u, 59)};
  // The spec fills .shade alone, while the table rows below name the preview and full slots for
  // this shader.
  static constexpr ShaderSpec kPlanted{.user_name = "planted",
                                       .class_id = KI_SHADER_CLASS_COLOUR,
                                       .version = 0x5060300u,
                                       .params = kPlantedParams,
                                       .default_flags = {0, 0, 4, 0x23},
                                       .entries = {.shade = &PlantedShade}};
  ASSERT_EQ(KvRegisterShaderSpec(&kPlanted), 0u);
  // The registration name is built from the user name and the class: "kvs_", the words joined by
  // underscores, then the class word. "kvs_polynomial_approximation_tone" would have 33
  // characters, so its last two are cut and it ends in "_to".
  EXPECT_EQ(velum_test::RegistrationName(KI_SHADER_CLASS_COLOUR, "planted"), "kvs_planted_colour");
  EXPECT_EQ(velum_test::RegistrationName(KI_SHADER_CLASS_TONE, "polynomial approximation"),
            "kvs_polynomial_approximation_to");  // cut at 31 characters as the list's names are

  // The second row belongs to another library. The passing call below has no table row for
  // "plain", which shows that the rule looks only at rows of the library it is asked about.
  const velum_test::ListedRegistration list[] = {{"PLANTED", "kvs_planted_colour"}, {"OTHER", "kvs_plain_colour"}};
  const KtNat32 slots[] = {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL};
  // The complete row: it names both arguments and checks one default, depth, against the 0.5 given
  // in the planted parameters. Naming an argument is enough for the rule; its value need not be
  // checked.
  const velum_test::LibraryShader whole[] = {
      {KI_SHADER_CLASS_COLOUR, "planted", {slots[0], slots[1]}, false, {"depth", "width"}, {{"depth", {0.5}}}}};
  const velum_test::LibraryShader silent[] = {{KI_SHADER_CLASS_COLOUR, "planted", {slots[0], slots[1]}, false}};
  const velum_test::LibraryShader short_row[] = {
      {KI_SHADER_CLASS_COLOUR, "planted", {slots[0], slots[1]}, false, {"depth"}}};
  // The good table goes first. It has to pass, or the failures expected below could come from
  // something other than the missing part.
  velum_test::ExpectShaderLibrary(list, "PLANTED", whole);
  // EXPECT_NONFATAL_FAILURE wants exactly one failure that contains the text, so a rule that
  // reported the same lack twice would not pass either. An empty table is the simplest way to
  // leave the shader without its row.
  EXPECT_NONFATAL_FAILURE(velum_test::ExpectShaderLibrary(list, "PLANTED", {}),
                          "registers \"planted\" (class 0x50001) and its table has no row for it");
  // Here the row exists but names no argument; the message must list the ones the shader has, so
  // the reader knows what to add.
  EXPECT_NONFATAL_FAILURE(velum_test::ExpectShaderLibrary(list, "PLANTED", silent),
                          "the row of \"planted\" checks no argument (its arguments: \"depth\", \"width\")");
  // Naming some arguments is no way round the rule: "width" is left out, and the message gives the
  // count, 1 of 2.
  EXPECT_NONFATAL_FAILURE(velum_test::ExpectShaderLibrary(list, "PLANTED", short_row),
                          "the row of \"planted\" names 1 of its 2 arguments");
  // This time the table is whole and the list is wrong: its second row names a function for which
  // no shader is registered. The rule thus works in both directions, from shader to row and from
  // list to shader.
  const velum_test::ListedRegistration unmet[] = {{"PLANTED", "kvs_planted_colour"}, {"PLANTED", "kvs_lost_colour"}};
  EXPECT_NONFATAL_FAILURE(velum_test::ExpectShaderLibrary(unmet, "PLANTED", whole),
                          "the registration row kvs_lost_colour of PLANTED meets no registered shader");
}

// The project's shader table (data/shaders/) names every shader the shader
// libraries register: a "SHADER" entry under its class's entry, so a
// session reaches each one by index.
std::set<std::pair<KtNat32, std::string>> TabledShaders() {
  // Each pair is a class id and a user name. A set makes the order in which the folder yields its
  // files irrelevant, and a shader named in two files counts once.
  std::set<std::pair<KtNat32, std::string>> out;
  for (const auto &file : std::filesystem::directory_iterator(VELUM_SHADER_TABLE_SOURCE)) {
    if (file.path().extension() != ".dat") continue;
    std::ifstream in(file.path());
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string index, parent, name, kind;
      // Blank lines and lines of one word fail the read and are skipped, as are comments. The
      // index was read by then, so index[0] exists.
      if (!(words >> index >> parent) || index[0] == '#') continue;
      // The blanks before the name are dropped first, so that peek sees either the opening quote
      // or the name's first letter.
      words >> std::ws;
      if (words.peek() == '"') {
        // A quoted name may contain blanks. The opening quote is taken off, and getline then reads
        // up to the closing quote and swallows it, leaving the stream in front of the kind.
        words.get();
        std::getline(words, name, '"');
      } else {
        words >> name;
      }
      // Entries of other kinds, such as classes and arguments, are left out. A line that ends
      // before its kind is dropped here as well.
      if (!(words >> kind) || kind != "SHADER") continue;
      const KtNat32 entry = static_cast<KtNat32>(std::stoul(parent));
      // The parent's entry number stands for the class. Entries 16, 17 and 18 are mapped one by
      // one; any other is an offset from the colour class, so entry 1 gives KI_SHADER_CLASS_COLOUR
      // itself, 0x50001, and entry 4 gives 0x50004.
      const KtNat32 class_id = entry == 16   ? KI_SHADER_CLASS_INTERFACE
                               : entry == 17 ? KI_SHADER_CLASS_POSTPROCESS
                               : entry == 18 ? KI_SHADER_CLASS_REALTIME_LIBS
                                             : KI_SHADER_CLASS_COLOUR - 1 + entry;
      out.emplace(class_id, name);
    }
  }
  return out;
}

TEST_F(RegisteredPrototypes, TheShaderTableNamesEveryShaderOfTheShaderLibraries) {
  const auto tabled = TabledShaders();
  // Stop here when nothing could be read: every shader would otherwise be reported as missing from
  // the table, hiding the real cause.
  ASSERT_FALSE(tabled.empty());
  // Shaders the table does not name yet: a row leaves when its shader is
  // tabled, so the list only shrinks.
  const std::set<std::pair<KtNat32, std::string>> not_yet = {
      {KI_SHADER_CLASS_REFLECTANCE, "radiosity"},
      {KI_SHADER_CLASS_TONE, "perceptual"},
      {KI_SHADER_CLASS_TONE, "polynomial approximation"},
      {KI_SHADER_CLASS_POSTPROCESS, "perceptual setup"}};
  // Only shaders of these four libraries are held to the rule; the others in the built-in list are
  // skipped in the loop.
  const std::set<std::string> libraries = {"AMBER", "COBALT", "QUARTZ", "SLATE"};
  std::map<std::string, std::string> library_of;
  // The list knows shaders by function name and a prototype by user name, so this map is keyed by
  // function and is searched below with the name that RegistrationName builds.
  for (const velum_test::ListedRegistration &r : velum_test::BuiltinShaderList()) library_of[r.function] = r.library;
  std::size_t checked = 0;
  for (KtNat32 row = 0, classes = KvShaderClassGetClassesCount(); row < classes; ++row) {
    const KtNat32 class_id = KvShaderClassGetByIndex(row);
    KtShaderPrototype *list = nullptr;
    KtNat32 count = 0;
    if (KvShaderGetAllPrototypes(class_id, &list, &count) != 0u) continue;
    for (KtNat32 i = 0; i < count; ++i) {
      const std::string name = list[i]->name ? list[i]->name : "";
      const auto library = library_of.find(velum_test::RegistrationName(class_id, name.c_str()));
      // Two reasons to skip a prototype: it is not in the built-in list at all, or its library is
      // not one of the four.
      if (library == library_of.end() || !libraries.count(library->second)) continue;
      ++checked;
      const bool known = not_yet.count({class_id, name}) != 0;
      // Exactly one of the two must hold. Tabled and not on the list passes, as does on the list
      // and not tabled. A shader that is both has a stale list row, and one that is neither lacks
      // its table entry; the message says which.
      EXPECT_NE(tabled.count({class_id, name}) != 0, known)
          << library->second << " \"" << name << "\" (class 0x" << std::hex << class_id << ")"
          << (known ? " is tabled now: take it off the list" : " has no entry in the shader table");
    }
    KiDeallocate(list);
  }
  // A floor under the number looked at, so a change that breaks the match between names and
  // libraries can't let the test pass by skipping everything.
  EXPECT_GE(checked, 190u);
}

// "add displacement" comes with the built-in shaders, at its row, not with
// the shading module's own pipelines.
TEST_F(RegisteredPrototypes, TheAddDisplacementPipelineIsRegistered) {
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_PIPELINE, "add displacement");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(KvShaderPrototypeGetLatestVersion(p), 0x7040300u);
  // The whole vector is compared, so a second capability would fail as surely as a wrong first
  // one.
  EXPECT_EQ(Capabilities(p), std::vector<KtNat32>{13u});
}

// Every class that has a placeholder has it registered once the engine runs,
// post-processes included.
TEST_F(RegisteredPrototypes, EachPlaceholderIsRegistered) {
  // These are the same eleven classes, in the same order, as the placeholders of the list test;
  // here the prototypes are looked up in the running engine, under the plain name "unknown".
  for (KtNat32 class_id :
       {KI_SHADER_CLASS_COLOUR, KI_SHADER_CLASS_REFLECTANCE, KI_SHADER_CLASS_TRANSPARENCY, KI_SHADER_CLASS_DISPLACEMENT,
        KI_SHADER_CLASS_TEXTURE_SPACE, KI_SHADER_CLASS_FOREGROUND, KI_SHADER_CLASS_BACKGROUND, KI_SHADER_CLASS_LIGHT,
        KI_SHADER_CLASS_TONE, KI_SHADER_CLASS_POSTPROCESS, KI_SHADER_CLASS_INTERFACE})
    EXPECT_NE(KvShaderExists(class_id, "unknown"), 0) << std::hex << class_id;
}

}  // namespace
