// Writes the content pack "base" that the session layer's application
// loads at start: CONTENT/base/archives/base.kva (its folders, a few
// backgrounds and a scheme) through the engine's archive writer, and each
// item's thumbnail CONTENT/vlthumbs/<folder path>/<name>.jpg through the
// engine's JPEG driver. The engine starts on DATA (the build's data
// folder, its table compiled).
//   velum_make_base_pack CONTENT DATA
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_data.h"
#include "example_start.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/image.h"
#include "ki/kva_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "velum/vl_bringup.h"

namespace {

constexpr const char *kProgram = "velum_make_base_pack";
constexpr KtNat32 kThumbnail = 16;  // pixels a side

struct Colour {
  float r, g, b;
};
struct Item {
  const char *folder, *name;
  Colour colour;  // the background's, and its thumbnail's
  bool scheme;
};

const char *const kFolders[] = {"Materials/Standard", "Materials/Environment", "Backgrounds/Archetypes",
                                "Backgrounds/Plain",  "Lights",                "Schemes/Interior",
                                "Cameras"};
const Item kItems[] = {
    {"Backgrounds/Plain", "White", {1, 1, 1}, false},
    {"Backgrounds/Plain", "Slate Grey", {0.35f, 0.4f, 0.45f}, false},
    {"Backgrounds/Archetypes", "Plain", {0.5f, 0.5f, 0.5f}, false},
    {"Schemes/Interior", "Studio", {0.9f, 0.8f, 0.6f}, true},
};

// The folder at the path below top, made as needed.
KtEntity Folder(KtEntity top, const std::string &path) {
  KtEntity at = top;
  size_t from = 0;
  while (at && from < path.size()) {
    const size_t slash = std::min(path.find('/', from), path.size());
    const std::string part = path.substr(from, slash - from);
    KtEntity next = nullptr;
    KtEntityRef list = nullptr;
    KiEntityGetChildren(at, reinterpret_cast<const _KtMask *>(KI_ENTITY_MASK_ALL), 0, &list);
    for (KtEntityRef r = list; r && !next; r = r->next) {
      KtData cell{};
      if (KiEntityGetVariable(r->entity, 0x8001u, &cell) == 0 && cell.value.str) {
        if (part == cell.value.str) next = r->entity;
        KiGStringDestroy(const_cast<char *>(cell.value.str));
      }
    }
    if (list) KiEntityRefDestroy(list);
    if (!next) {
      next = KiEntityCreateDirectory(part.c_str(), 0);
      if (!next || KI_FAILED(KiEntitySetEntity(at, next, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD)))
        return nullptr;
    }
    at = next;
    from = slash + 1;
  }
  return at;
}

KtEntity Make(const Item &item) {
  if (item.scheme) return KiEntityCreateScheme(item.name, nullptr, nullptr);
  KtShader plain = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
  if (!plain) return nullptr;
  KtData colour{};
  colour.type = KI_TYPE_COLOUR;
  colour.value.f[0] = item.colour.r, colour.value.f[1] = item.colour.g, colour.value.f[2] = item.colour.b;
  KiShaderSetArg(plain, "colour", &colour);
  KtEntity e = KiEntityCreateBackground(item.name, plain);
  if (!e) KiShaderDestroy(plain);
  return e;
}

// A square of the item's colour, written by the JPEG driver.
KtStatus Thumbnail(const std::string &path, Colour c) {
  KtDriver jpeg = KiDriverFindFromName("kidrvjpg");
  if (!jpeg) return KI_STATUS_FAIL;
  KtImage *image = KiImageCreate();
  if (!image) return KI_STATUS_NO_MEMORY;
  image->Width = image->Height = kThumbnail;
  image->Depth = 24;
  KtStatus s = KiImageAllocateData(image);
  if (!KI_FAILED(s)) {
    auto *p = static_cast<KtNat8 *>(image->Data);
    for (KtNat32 y = 0; y < kThumbnail; ++y)
      for (KtNat32 x = 0; x < kThumbnail; ++x) {
        KtNat8 *px = p + size_t(y) * image->RowOffset + 3 * size_t(x);
        px[0] = KtNat8(c.r * 255 + 0.5f), px[1] = KtNat8(c.g * 255 + 0.5f), px[2] = KtNat8(c.b * 255 + 0.5f);
      }
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) s = KI_STATUS_FAIL;
    if (file) {
      KtData cell{};
      cell.type = KI_TYPE_GENERIC_PTR;
      cell.value.ptr = file;
      s = KiDriverSetControl(jpeg, KI_CONTROL_DRIVER_FILE, &cell);
      if (!KI_FAILED(s)) s = KiDriverCopyImage(jpeg, image);
      cell.value.ptr = nullptr;
      KiDriverSetControl(jpeg, KI_CONTROL_DRIVER_FILE, &cell);
      std::fclose(file);
    }
  }
  KiImageDestroy(image);
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-') {
    std::fprintf(stderr, "usage: %s CONTENT DATA\nWrites the pack \"base\" into CONTENT.\n", kProgram);
    return 2;
  }
  const std::string content = argv[1], data = argv[2];
  std::error_code error;
  std::filesystem::create_directories(content + "/base/archives", error);
  if (error) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, content.c_str(), error.message().c_str());
    return 1;
  }
  if (const int failed = velum_example::Start(kProgram, KI_SEVERITY_ERROR)) return failed;
  KtStatus s = velum_example::SetNotifyHandler(&velum_example::ErrorsOnly);
  if (!KI_FAILED(s)) s = velum_example::StartSessionManager(data, false);
  const char *step = KI_FAILED(s) ? "starting the session manager" : nullptr;
  KtEntity top = step ? nullptr : KiEntityCreateDirectory("base", 0);
  if (!step && !top) step = "the pack's folder";
  for (const char *folder : kFolders)
    if (!step && !Folder(top, folder)) step = folder;
  for (const Item &item : kItems) {
    if (step) break;
    KtEntity e = Make(item);
    KtEntity at = Folder(top, item.folder);
    if (!e || !at || KI_FAILED(KiEntitySetEntity(at, e, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD))) {
      step = item.name;
      break;
    }
    const std::string dir = content + "/vlthumbs/" + item.folder;
    std::filesystem::create_directories(dir, error);
    if (error || KI_FAILED(s = Thumbnail(dir + "/" + item.name + ".jpg", item.colour))) step = "a thumbnail";
  }
  if (!step) {
    KtData form{};
    form.type = KI_TYPE_ENUM;
    form.value.n32 = KI_KVA_ARCHIVE_FORM_BINARY;
    KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &form);
    s = KiEntitySave(top, (content + "/base/archives/base.kva").c_str());
    if (KI_FAILED(s)) step = "writing base.kva";
  }
  if (top) KiEntityDestroy(top);
  const KtStatus stopped = VLTerminateSessionManager();
  if (step) {
    std::fprintf(stderr, "%s: %s: status 0x%08" PRIx32 "\n", kProgram, step, s);
    return 1;
  }
  if (KI_FAILED(stopped)) return velum_example::Fail(kProgram, "VLTerminateSessionManager", stopped);
  std::printf("wrote the pack \"base\" in %s\n", content.c_str());
  return 0;
}
