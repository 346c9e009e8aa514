// velum_first_image [file [width height]]: the engine's first picture. A
// red sphere, a grey ground and a mirror icosphere under a point light with
// ray-traced shadows, ray traced into an image in memory by the full ray
// tracer and written as a PNG (first-image.png, 640 x 480, by default).
// Prints the size, the seconds taken, the pixels a second and the file's path;
// a failing step prints its status and the program exits non-zero.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "example_start.h"
#include "first_image_scene.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/status.h"

namespace {

constexpr const char *kProgram = "velum_first_image";

}  // namespace

int main(int argc, char **argv) {
  const std::string path = argc > 1 ? argv[1] : "first-image.png";
  KtNat32 width = 640, height = 480;
  if (argc > 3) {
    const long w = std::strtol(argv[2], nullptr, 10), h = std::strtol(argv[3], nullptr, 10);
    if (w < 1 || h < 1 || w > 16384 || h > 16384) {
      std::fprintf(stderr, "%s: width and height must be 1 to 16384\n", kProgram);
      return 2;
    }
    width = KtNat32(w), height = KtNat32(h);
  } else if (argc == 3) {
    std::fprintf(stderr, "usage: %s [file [width height]]\n", kProgram);
    return 2;
  }
  if (const int failed = velum_example::Start(kProgram)) return failed;
  const auto fail = [](const char *step, KtStatus status) {
    const int code = velum_example::Fail(kProgram, step, status);
    KiSystemTerminate();
    return code;
  };

  // The scene: three meshes with their materials, a point light, a sky and the camera.
  first_image_scene::Scene scene;
  const char *step = "";
  KtStatus status = first_image_scene::Build(width, height, scene, &step);
  if (KI_FAILED(status)) return fail(step, status);

  // Rendered into an image in memory, then written as PNG.
  KtImage *image = KiImageCreate();
  if (!image) return fail("KiImageCreate", KI_STATUS_NO_MEMORY);
  image->Width = width, image->Height = height;
  status = KiImageSetDepth(image, 24);
  if (!KI_FAILED(status)) status = KiImageAllocateData(image);
  if (KI_FAILED(status)) return fail("the image", status);
  KtDriver memory = KiDriverFindFromName("kidrvimg"), png = KiDriverFindFromName("kidrvpng");
  if (!memory || !png) return fail("KiDriverFindFromName", KI_STATUS_UNKNOWN_ID);
  KtData cell = first_image_scene::Cell(KI_TYPE_GENERIC_PTR);
  cell.value.ptr = image;
  status = KiDriverSet(memory);  // a driver's controls are set while it is current
  if (!KI_FAILED(status)) status = KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell);
  if (KI_FAILED(status)) return fail("the in-memory driver", status);

  const auto start = std::chrono::steady_clock::now();
  status = KiExecute(KI_EXECUTE_FULL_TRACER);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (KI_FAILED(status)) return fail("KiExecute(full ray tracer)", status);

  FILE *out = std::fopen(path.c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", kProgram, path.c_str());
    KiSystemTerminate();
    return 1;
  }
  cell = first_image_scene::Cell(KI_TYPE_GENERIC_PTR);
  cell.value.ptr = out;
  status = KiDriverSet(png);
  if (!KI_FAILED(status)) status = KiControlSet(KI_CONTROL_DRIVER_FILE, &cell);
  if (!KI_FAILED(status)) status = KiDriverCopyImage(png, image);
  const KtStatus back = KiDriverSet(KiDriverFindFromName("kidrvnul"));
  if (std::fclose(out) != 0 && !KI_FAILED(status)) status = KI_STATUS_FAIL;
  if (KI_FAILED(status)) return fail("writing the PNG", status);
  if (KI_FAILED(back)) return fail("KiDriverSet(null driver)", back);

  std::printf("%" PRIu32 " x %" PRIu32 " pixels ray traced in %.2f s (%.2f million pixels a second)\n", width,
              height, seconds, seconds > 0 ? double(width) * height / seconds / 1e6 : 0.0);
  std::printf("wrote %s\n", path.c_str());
  KiImageDestroy(image);
  first_image_scene::Release(scene);
  status = KiSystemTerminate();
  if (KI_FAILED(status)) {
    std::fprintf(stderr, "%s: KiSystemTerminate failed with status 0x%08" PRIx32 "\n", kProgram, status);
    return 1;
  }
  return 0;
}
