// velum_modules: bring the engine up as an application does (initialise,
// install the memory module and then the built modules in the engine's
// start-up order, start), print the module table through the engine's own
// module-information interfaces, save an image through the object I/O
// manager as a tagged archive and as a legacy object stream and read both
// files back with the same code, then take the engine down.
// Exits non-zero when any step fails.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "example_start.h"
#include "ki/control.h"
#include "ki/crypto.h"
#include "ki/emission_set.h"
#include "ki/engine_modules.h"
#include "ki/file.h"
#include "ki/image.h"
#include "ki/importance.h"
#include "ki/io_manager.h"
#include "ki/kva_module.h"
#include "ki/memory.h"
#include "ki/mesh.h"
#include "ki/module.h"
#include "ki/object_stream.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "ki/version.h"
#include "ki/view.h"

namespace {

int fail(const char *step, KtStatus status) { return velum_example::Fail("velum_modules", step, status); }


KtStatus set_enum(KtNat32 control, KtNat32 value) {
  KtData cell{};
  cell.type = KI_TYPE_ENUM;
  cell.value.n32 = value;
  return KiControlSet(control, &cell);
}

// An 8 x 8 gradient of 24-bit pixels.
KtImage *gradient() {
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  image->Width = image->Height = 8;
  if (KI_FAILED(KiImageSetDepth(image, 24)) || KI_FAILED(KiImageAllocateData(image))) {
    KiImageDestroy(image);
    return nullptr;
  }
  auto *pixels = static_cast<unsigned char *>(image->Data);
  for (int i = 0; i < 8 * 8 * 3; ++i) pixels[i] = static_cast<unsigned char>(i * 5);
  return image;
}

// Writes an image to path with the manager in mode, reads it back with both
// back ends active and answers whether the pixels survived.
KtStatus round_trip_image(const std::string &path, KtEnum mode, bool *same) {
  *same = false;
  KtStatus status = set_enum(KI_CONTROL_IOMGR_MODE, mode);
  if (KI_FAILED(status)) return status;
  KtImage *image = gradient();
  if (!image) return KI_STATUS_NO_MEMORY;

  FILE *out = KiFileOpen(path.c_str(), KI_FILE_WRITE);
  if (!out) status |= KI_STATUS_FAIL;
  if (!KI_FAILED(status)) {
    status |= KiObjectOpen(out, KI_OBJECT_OPEN_WRITE);
    KtObjectRecord record{};
    record.type = 37;  // an image
    record.payload.pointer = image;
    if (!KI_FAILED(status)) status |= KiObjectWrite(out, &record);
    status |= KiObjectClose(out);
  }
  if (out) status |= KiFileClose(out);
  if (KI_FAILED(status)) {
    KiImageDestroy(image);
    return status;
  }

  status = set_enum(KI_CONTROL_IOMGR_MODE, KI_IOMGR_MODE_BOTH);  // the reader needs not know the format
  FILE *in = KiFileOpen(path.c_str(), KI_FILE_READ);
  if (!in) status |= KI_STATUS_FAIL;
  KtObjectRecord back{};
  if (!KI_FAILED(status)) {
    status |= KiObjectOpen(in, KI_OBJECT_OPEN_READ);
    if (!KI_FAILED(status)) status |= KiObjectRead(in, &back);
    status |= KiObjectClose(in);
  }
  if (in) status |= KiFileClose(in);
  auto *read = (back.type & 0xFFFFFFu) == 37 ? static_cast<KtImage *>(back.payload.pointer) : nullptr;
  if (!KI_FAILED(status) && read && read->Data && read->Width == 8 && read->Height == 8 && read->Depth == 24)
    *same = std::memcmp(read->Data, image->Data, 8 * 8 * 3) == 0;
  if (read) KiImageDestroy(read);
  KiImageDestroy(image);
  return status;
}

}  // namespace

int main() {
  if (const int failed = velum_example::Start("velum_modules")) return failed;
  KtStatus status = KI_STATUS_OK;
  KtNat32 count = 0;
  const char **names = nullptr;
  status = KiModuleGetList(&count, &names);
  if (KI_FAILED(status)) return fail("KiModuleGetList", status);
  std::printf("%" PRIu32 " modules installed, engine version %s\n", count,
              KiVersionString(KiModuleGetVersion(0)));
  for (KtNat32 i = 0; i < count; ++i) {
    KtNat32 id = KiModuleFindIdByName(names[i]);
    std::printf("  %-8s id %3" PRIu32 "  %s  %s\n", names[i], id,
                KiModuleIsInitialised(id, 0) == 0 ? "initialised" : "not initialised",
                KiVersionString(KiModuleGetVersion(id)));
  }
  std::printf("\n");
  status = KiSystemDumpModuleInfo(stdout);
  if (KI_FAILED(status)) return fail("KiSystemDumpModuleInfo", status);

  // Images travel losslessly with the zlib codec in both formats.
  status = set_enum(KI_CONTROL_KVA_IMAGE_CODEC, KI_IMAGE_CODEC_ZLIB) |
           set_enum(KI_CONTROL_OBJECT_IMAGE_CODEC, KI_IMAGE_CODEC_ZLIB);
  if (KI_FAILED(status)) return fail("KiControlSet(image codec)", status);
  const char *folder = std::getenv("TMPDIR");
  const std::string base = std::string(folder && *folder ? folder : "/tmp") + "/velum_modules_image";
  const struct {
    const char *what;
    KtEnum mode;
  } forms[] = {{"tagged archive", KI_IOMGR_MODE_ARCHIVE}, {"legacy object stream", KI_IOMGR_MODE_LEGACY}};
  std::printf("\n");
  for (const auto &form : forms) {
    const std::string path = base + (form.mode == KI_IOMGR_MODE_ARCHIVE ? ".kva" : ".lob");
    bool same = false;
    status = round_trip_image(path, form.mode, &same);
    std::remove(path.c_str());
    if (KI_FAILED(status)) return fail(form.what, status);
    std::printf("an image saved as a %s and read back: %s\n", form.what, same ? "the same" : "changed");
    if (!same) return 1;
  }
  std::fflush(stdout);

  status = KiTerminate();
  if (KI_FAILED(status)) return fail("KiTerminate", status);
  return 0;
}
