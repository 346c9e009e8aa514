// A goniometric light against Blender's Cycles reading the same IES file:
// Cycles lights the inside of a white sphere around the light and an
// equirectangular camera at its centre sees it (cycles_goniometric.py);
// normalised to its peak, each pixel must equal KiGonioRadiantIntensity
// toward the pixel's position. The distribution is smooth (cosine powers,
// a different one along C0-C180 and C90-C270) so that a pixel's footprint
// adds little to the interpolation error. Skips without Blender.
#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ki/cobalt_gonio.h"
#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "support/temp_folder.h"
#include "system/kit/cells.h"

namespace cycles_goniometric_test {

constexpr double kPi = 3.14159265358979323846;

// 1000 cos^2 along C0-C180 and 1000 cos^6 along C90-C270, vertical angles
// by 2.5 degrees, planes by 22.5 degrees (symmetric about C0-C180).
std::string LobeFile() {
  std::string t = "IESNA:LM-63-1995\n[TEST] two lobes\nTILT=NONE\n1 1000 1 37 17 1 2 0 0 0\n1 1 0\n";
  for (int j = 0; j <= 36; ++j) t += std::to_string(j * 2.5) + (j % 10 == 9 || j == 36 ? "\n" : " ");
  for (int p = 0; p <= 16; ++p) t += std::to_string(p * 22.5) + (p == 16 ? "\n" : " ");
  for (int p = 0; p <= 16; ++p) {
    const double c = p * 22.5 * kPi / 180, w = std::cos(c) * std::cos(c);  // 1 on C0-C180, 0 on C90-C270
    for (int j = 0; j <= 36; ++j) {
      const double g = std::cos(j * 2.5 * kPi / 180);
      t += std::to_string(1000 * (w * g * g + (1 - w) * std::pow(g, 6))) + (j % 10 == 9 || j == 36 ? "\n" : " ");
    }
  }
  return t;
}

TEST(CyclesGoniometric, CyclesSeesTheSameDistribution) {
  const std::string blender = VELUM_BLENDER;
  if (blender.empty() || blender.find("NOTFOUND") != std::string::npos) GTEST_SKIP() << "no Blender here";
  const std::string folder = velum_test::TempFolder(), ies = folder + "/lobes.ies", exr = folder + "/cycles.exr";
  std::ofstream(ies) << LobeFile();
  const std::string command = blender + " -b --factory-startup -noaudio --python " + VELUM_CYCLES_SCRIPT + " -- " +
                              ies + " " + exr + " > " + folder + "/blender.log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "see " << folder << "/blender.log";

  Imf::InputFile file(exr.c_str());
  const Imath::Box2i window = file.header().dataWindow();
  const int w = window.max.x - window.min.x + 1, h = window.max.y - window.min.y + 1;
  std::vector<float> value(size_t(w) * h), x(value.size()), y(value.size()), z(value.size());
  Imf::FrameBuffer frame;
  auto slice = [&](const char *name, std::vector<float> &to) {
    frame.insert(name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char *>(to.data() - window.min.x - window.min.y * w),
                                  sizeof(float), sizeof(float) * w));
  };
  slice("ViewLayer.Combined.R", value);
  slice("ViewLayer.Position.X", x);
  slice("ViewLayer.Position.Y", y);
  slice("ViewLayer.Position.Z", z);
  file.setFrameBuffer(frame);
  file.readPixels(window.min.y, window.max.y);

  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KvEngineInstallModules(0), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  KtData path = kv_cell_string(folder.c_str());
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &path), 0u);
  KtGonioLight *light = KiGonioLightCreate();
  ASSERT_NE(light, nullptr);
  // Cycles' light looks down its -Z with C0 along +Y (the distribution is
  // symmetric about C0-C180, so the sense of the angles does not matter).
  const KtFloat at[3] = {0, 0, 0}, aim[3] = {0, 0, -1}, zero[3] = {0, 1, 0}, white[3] = {1, 1, 1}, scale = 1;
  ASSERT_EQ(KiGonioLightOrient(light, at, aim, zero, 0), 0u);
  ASSERT_EQ(KiGonioLightLoad(light, white, nullptr, nullptr, nullptr, "lobes.ies", 0, &scale, nullptr, nullptr), 0u);

  double peak = 0;
  for (float v : value) peak = std::max(peak, double(v));
  ASSERT_GT(peak, 0);
  double worst = 0, sum = 0;
  size_t lit = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const KtFloat P[3] = {x[i], y[i], z[i]};
    KtFloat rgb[3];
    KiGonioRadiantIntensity(light, P, rgb);
    const double ours = rgb[0], theirs = value[i] / peak;  // both peak at 1
    worst = std::max(worst, std::fabs(ours - theirs));
    sum += std::fabs(ours - theirs);
    lit += theirs > 0.01;
  }
  EXPECT_GT(lit, value.size() / 4) << "the lower hemisphere is lit";
  // 1% of the peak, plus what a pixel's footprint (0.7 degrees) and the two
  // readers' interpolation over 2.5-degree cells differ by on these lobes.
  EXPECT_LT(worst, 0.01 + 0.01);
  EXPECT_LT(sum / value.size(), 0.002);
  std::printf("cycles against KiGonioRadiantIntensity: worst %.4f, mean %.5f of the peak over %zu pixels\n", worst,
              sum / value.size(), value.size());
  EXPECT_EQ(KiGonioLightFree(light), 0u);
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
}

}  // namespace cycles_goniometric_test
