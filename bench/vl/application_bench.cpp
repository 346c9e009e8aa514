// The session layer's application against the engine's own bring-up, in
// one run: Initialise (with the pack "base") and Terminate against
// KiInitialise and KiTerminate on the same root (target <= 1.3x; the
// start-up itself printed, target <= 0.5 s), and browsing a folder of
// 10^2, 10^3, 10^4 items with their thumbnails (the content manager's
// trees built, every item listed and its JPEG read) against decoding the
// same JPEG files with libjpeg-turbo directly (target <= 1.5x). Medians of
// the rounds; each figure is ours over the peer's.
//   velum_bench_vl_application [rounds]   (default 5)
#include <jpeglib.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/bringup.h"
#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/kva_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "support/vl_live_root.h"
#include "system/kit/cells.h"
#include "velum/vl_application.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_image.h"

namespace {

namespace fs = std::filesystem;

char *Text(const std::string &s) { return const_cast<char *>(s.c_str()); }

KtStatus Start(const std::string &root) {
  return velum::Application::Instance()->Initialise(Text(root), nullptr, 6, 1, 0.0f);
}

// One 32 x 24 JPEG, written by libjpeg-turbo.
std::vector<unsigned char> Jpeg() {
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char *out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = 32, c.image_height = 24, c.input_components = 3, c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(32 * 3);
  for (unsigned y = 0; y < 24; ++y) {
    for (unsigned x = 0; x < 32; ++x) row[3 * x] = row[3 * x + 1] = static_cast<unsigned char>(8 * x + y), row[3 * x + 2] = 90;
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<unsigned char> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  free(out);
  return bytes;
}

size_t Decode(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  jpeg_decompress_struct d{};
  jpeg_error_mgr e{};
  d.err = jpeg_std_error(&e);
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, f);
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  std::vector<unsigned char> pixels(size_t(d.output_width) * d.output_height * d.output_components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = pixels.data() + size_t(d.output_scanline) * d.output_width * d.output_components;
    jpeg_read_scanlines(&d, &r, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::fclose(f);
  return pixels.size();
}

// A pack "Backgrounds/Plain/Bench" of n plain backgrounds, and a thumbnail for each.
std::string WritePack(const std::string &root, size_t n, const std::vector<unsigned char> &jpeg) {
  KtEntity top = KiEntityCreateDirectory("pack", 0), at = top;
  for (const char *name : {"Backgrounds", "Plain", "Bench"}) {
    KtEntity d = KiEntityCreateDirectory(name, 0);
    KiEntitySetEntity(at, d, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD);
    at = d;
  }
  const fs::path thumbs = fs::path(root) / "vlthumbs" / "Backgrounds" / "Plain" / "Bench";
  fs::create_directories(thumbs);
  for (size_t i = 0; i < n; ++i) {
    const std::string name = "item" + std::to_string(i);
    KtEntity b = KiEntityCreateBackground(name.c_str(), KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain"));
    KiEntitySetEntity(at, b, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD);
    if (FILE *f = std::fopen((thumbs / (name + ".jpg")).c_str(), "wb")) {
      std::fwrite(jpeg.data(), 1, jpeg.size(), f);
      std::fclose(f);
    }
  }
  KtData form = kv_cell_enum(KI_KVA_ARCHIVE_FORM_BINARY);
  KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &form);
  const std::string file = root + "/bench" + std::to_string(n) + ".kva";
  KiEntitySave(top, file.c_str());
  KiEntityDestroy(top);
  return file;
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  velum_test::VlLiveRoot live;
  const std::string &root = live.path();
  if (root.empty()) {
    std::printf("vl application: no root folder\n");
    return 1;
  }
  // Start-up: ours with the (empty) pack "base", the engine's own on the same folder.
  fs::create_directories(fs::path(root) / "base" / "archives");
  setenv("KI_VESNA_DIR", root.c_str(), 1);
  const double ours = velum_bench::MedianSeconds(
      [&] {
        Start(root);
        velum::Application::Terminate();
      },
      rounds, true);
  const double theirs = velum_bench::MedianSeconds(
      [&] {
        KiInitialise();
        KiTerminate();
      },
      rounds, true);
  std::printf("Initialise + pack \"base\" + Terminate / KiInitialise + KiTerminate: %.3f (target <= 1.3); start-up %.3f s (target <= 0.5)\n",
              ours / theirs, ours);

  const std::vector<unsigned char> jpeg = Jpeg();
  for (size_t n : {size_t(100), size_t(1000), size_t(10000)}) {
    if (KI_FAILED(Start(root))) {
      std::printf("vl application: the engine did not start\n");
      return 1;
    }
    velum::Application *app = velum::Application::Instance();
    const std::string pack = WritePack(root, n, jpeg);
    velum::ContentManager *content = app->GetContentManager();
    content->AddPack(Text(pack));
    size_t listed = 0, decoded = 0;
    const double browse = velum_bench::MedianSeconds(
        [&] {
          content->Initialise();  // fresh trees: every folder listed and every thumbnail read again
          velum::ContentManager::ContentIterator *folder =
              content->ResetTraversal(velum::ContentManager::kPlainBackgrounds)->GetFirstChild();
          for (auto *it = folder ? folder->GetFirstChild() : nullptr; it; it = it->GetNext())
            listed += it->GetImage()->GetImageWidth() == 32;
        },
        rounds, true);
    const fs::path thumbs = fs::path(root) / "vlthumbs" / "Backgrounds" / "Plain" / "Bench";
    const double peer = velum_bench::MedianSeconds(
        [&] {
          for (size_t i = 0; i < n; ++i) decoded += Decode((thumbs / ("item" + std::to_string(i) + ".jpg")).string()) != 0;
        },
        rounds, true);
    if (listed != decoded) std::printf("browsing: %zu thumbnails read, %zu decoded\n", listed, decoded);
    std::printf("browsing %zu items with thumbnails / libjpeg-turbo decoding them: %.3f (target <= 1.5)\n", n, browse / peer);
    velum::Application::Terminate();
    fs::remove_all(fs::path(root) / "vlthumbs");
    fs::remove(pack);
  }
  return 0;
}
