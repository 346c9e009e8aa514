// Fuzz target for the photometric file readers. The first byte chooses
// the file's name (bits 0-2: .ies, .cie, .cib, .dat, .ldt, .kto, .ies2,
// and a second CIE file, "rest.dat", that a PHOT line may name); the rest is
// the file, written into a scratch folder. A set read is resampled,
// integrated, looked up, written in the four formats, carried through its
// image form and destroyed; a goniometric light loads the same file and
// is asked for its intensity and power.
#include <string>

#include "fuzz_engine.h"
#include "fuzz_support.h"
#include "ki/cobalt_gonio.h"
#include "ki/control.h"
#include "ki/emission_set.h"
#include "ki/image.h"
#include "ki/shading_ids.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "system/kit/cells.h"

namespace {

constexpr const char *kNames[] = {"lamp.ies", "lamp.cie", "lamp.cib", "lamp.dat", "lamp.ldt", "lamp.kto", "lamp.ies2", "rest.dat"};

void UseSet(KtEmissionSet set, const std::string &folder) {
  if (!set) return;
  if (KiEmissionSetPreProcess(set) == 0) {
    KtFloat peak = 0;
    kv_co_maths_spherical_integrate(set, &peak);
    for (KtFloat phi : {0.0f, 1.0f, 3.2f, 6.28f})
      for (KtFloat gamma : {0.0f, 0.7f, 3.14159f}) kv_co_conv_get_light_intensity(set, phi, gamma);
  }
  for (KtInt32 kind : {0, 1, 2, 3}) KiEmissionSetWrite(set, (folder + "/out.ldt").c_str(), kind);
  KtImage *image = nullptr;
  if (KiEmissionSetToImage(set, &image) == 0) {
    KtEmissionSet back = nullptr;
    if (KiEmissionSetFromImage(image, &back) == 0) KiEmissionSetDestroy(back);
    KiImageDestroy(image);
  }
  KiEmissionSetDestroy(set);
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  if (size < 2 || size > 256 * 1024) return 0;
  static const std::string folder = velum_fuzz::Scratch("photometric_files");
  if (folder.empty()) return 0;
  const std::string name = kNames[data[0] & 7];
  if (FILE *f = std::fopen((folder + "/" + name).c_str(), "wb")) {
    const bool whole = std::fwrite(data + 1, 1, size - 1, f) == size - 1;
    if (std::fclose(f) != 0 || !whole) return 0;
  } else {
    return 0;
  }
  // The file by its whole name (the session manager's search answers a bare
  // name as it stands, which the open would look for elsewhere); a CIE
  // file's "rest.dat" is found beside it, or on the texture path.
  const std::string file = folder + "/" + name;
  KtData path = kv_cell_string(folder.c_str()), kept{}, trusted = kv_cell_boolean(1), kept_trust{};
  KiControlGet(KI_CONTROL_SHADING_TEXTURE_PATH, &kept);
  const std::string kept_path = kept.value.str ? kept.value.str : "";
  KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &path);
  KiControlGet(KI_CONTROL_SHADING_TRUSTED_TEXTURE_NAMES, &kept_trust);
  KiControlSet(KI_CONTROL_SHADING_TRUSTED_TEXTURE_NAMES, &trusted);
  KtEmissionSet set = nullptr;
  KiEmissionSetRead(file.c_str(), &set);
  UseSet(set, folder);
  if (KtGonioLight *light = KiGonioLightCreate()) {
    const KtFloat white[3] = {1, 1, 1}, scale = 1, point[3] = {0.3f, -0.2f, 0.0f};
    KtFloat power = 0, rgb[3];
    KiGonioLightLoad(light, white, nullptr, nullptr, nullptr, file.c_str(), KtInt32(data[0] >> 3) % 6, &scale, nullptr,
                     &power);
    KiGonioRadiantIntensity(light, point, rgb);
    KiGonioLightPower(light);
    KiGonioLightFree(light);
  }
  KtData back = kv_cell_string(kept_path.empty() ? nullptr : kept_path.c_str());
  KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &back);
  KiControlSet(KI_CONTROL_SHADING_TRUSTED_TEXTURE_NAMES, &kept_trust);
  return 0;
}
