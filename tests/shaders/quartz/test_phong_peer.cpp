// A "phong" sphere under one point light, ray traced here and by POV-Ray
// 3.7 with the finish of the same formula (diffuse d (N.L) and phong s
// (R.L)^e on the light's colour): the highlight peaks at the same pixel
// (within one) and the highlight region's mean differs by at most 3/255.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ki/full_tracer_ids.h"
#include "ki/shader.h"
#include "shaders/quartz/standard_params.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace {

namespace pov = velum_test::povray;

constexpr unsigned kW = 320, kH = 240;
const pov::Camera kCamera = {{0, 0, 4}, {0, 0, 0}, 40, kW, kH};

class PhongPeerTest : public velum_test::WholeEngineTest {};

// POV-Ray's picture of the scene, in floats; empty when it cannot be had.
std::vector<float> PovPicture(const pov::MatteScene &scene, const std::string &finish) {
  std::string dir = testing::TempDir() + "velum_quartz_phong_XXXXXX";
  if (!mkdtemp(dir.data())) return {};
  {
    std::ofstream out(dir + "/scene.pov");
    scene.WritePov(out, "", finish);
  }
  const std::string command = std::string(VELUM_POVRAY) + " +I" + dir + "/scene.pov +O" + dir + "/scene.ppm +FP +W" +
                              std::to_string(kW) + " +H" + std::to_string(kH) + " -A +WT1 -D File_Gamma=1.0 > " + dir +
                              "/povray.log 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  pov::Picture picture;
  EXPECT_TRUE(pov::ReadPpm(dir + "/scene.ppm", &picture));
  for (const char *name : {"/scene.pov", "/scene.ppm", "/povray.log"}) std::remove((dir + name).c_str());
  rmdir(dir.c_str());
  std::vector<float> rgb;
  if (picture.width != kW || picture.height != kH) return rgb;
  for (unsigned char c : picture.rgb) rgb.push_back(c / 255.0f);
  return rgb;
}

// The highlight alone: what the blue channel has beyond the pigment's
// share of the red one (the diffuse colour is 0.6 : 0.3 : 0.15), both
// held to 1 as a picture file holds them.
float Highlight(const std::vector<float> &rgb, size_t i) {
  return std::min(1.0f, rgb[3 * i + 2]) - std::min(1.0f, rgb[3 * i]) * 0.25f;
}

TEST_F(PhongPeerTest, HighlightMatchesPovRaysPhongFinish) {
  if (access(VELUM_POVRAY, X_OK) != 0) GTEST_SKIP() << "povray (POV-Ray 3.7) is not installed: no peer to compare with";
  quartz_test::EnsureStandardParams();
  KtShader phong = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "phong");
  ASSERT_NE(phong, nullptr);
  for (auto [name, v] : {std::pair{"ambient factor", 0.0f}, std::pair{"diffuse factor", 0.6f},
                         std::pair{"specular factor", 0.8f}, std::pair{"exponent", 20.0f}}) {
    const KtData cell = kv_cell_float(v);
    ASSERT_EQ(KiShaderSetArg(phong, name, &cell), 0u) << name;
  }
  const KtData white = kv_cell_triple(KI_TYPE_COLOUR, 1, 1, 1);
  ASSERT_EQ(KiShaderSetArg(phong, "specular colour", &white), 0u);
  std::vector<float> ours, peer;
  {
    pov::MatteScene scene;
    scene.Reflectance(phong);
    const float colour[3] = {1.0f, 0.5f, 0.25f}, light[3] = {3, 4, 5}, low[3] = {-1, -1, -1}, high[3] = {1, 1, 1};
    ASSERT_EQ(scene.Add(pov::Sphere(0, 0, 0, 1, 128, 64), colour), 0u);
    ASSERT_EQ(scene.Light(light, 1, 0x10000, low, high), 0u);
    ASSERT_EQ(scene.View(kCamera, true), 0u);
    ASSERT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
    ours = scene.Pixels();
    peer = PovPicture(scene, "diffuse 0.6 phong 0.8 phong_size 20");
  }
  KiShaderDestroy(phong);
  ASSERT_EQ(peer.size(), ours.size());
  if (const char *keep = std::getenv("VELUM_KEEP_PICTURES")) {  // for a person to look at
    for (auto [name, rgb] : {std::pair{"phong_ours.ppm", &ours}, std::pair{"phong_povray.ppm", &peer}}) {
      pov::Picture p{kW, kH, {}};
      for (float v : *rgb) p.rgb.push_back(static_cast<unsigned char>(std::min(1.0f, std::max(0.0f, v)) * 255 + 0.5f));
      pov::WritePpm(std::string(keep) + "/" + name, p);
    }
  }
  size_t ours_peak = 0, peer_peak = 0;
  for (size_t i = 0; i < size_t(kW) * kH; ++i) {
    if (Highlight(ours, i) > Highlight(ours, ours_peak)) ours_peak = i;
    if (Highlight(peer, i) > Highlight(peer, peer_peak)) peer_peak = i;
  }
  ASSERT_GT(Highlight(peer, peer_peak), 0.3f) << "a highlight to compare";
  EXPECT_LE(std::abs(int(ours_peak % kW) - int(peer_peak % kW)), 1) << "peak column";
  EXPECT_LE(std::abs(int(ours_peak / kW) - int(peer_peak / kW)), 1) << "peak row";
  // The highlight region: where POV-Ray's highlight is above a tenth of its peak.
  double difference = 0;
  size_t region = 0;
  for (size_t i = 0; i < size_t(kW) * kH; ++i) {
    if (Highlight(peer, i) < 0.1f * Highlight(peer, peer_peak)) continue;
    for (int c = 0; c < 3; ++c) difference += std::min(1.0f, ours[3 * i + c]) - peer[3 * i + c];
    ++region;
  }
  ASSERT_GT(region, 100u);
  std::printf("phong highlight: peaks at (%zu, %zu) and POV-Ray's (%zu, %zu); region of %zu pixels, mean difference %.5f\n",
              ours_peak % kW, ours_peak / kW, peer_peak % kW, peer_peak / kW, region, difference / (3.0 * region));
  EXPECT_LE(std::fabs(difference / (3.0 * region)), 3.0 / 255) << "the region's mean";
}

}  // namespace
