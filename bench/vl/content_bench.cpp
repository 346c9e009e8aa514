// The content getters against the engine calls they stand for, on the same
// pack in one run: GetMaterial by name (and deleting the copy) in a pack of
// 10^2, 10^3 and 10^4 standard materials against KiEntityFind below the
// same folder plus KiEntityCopy and KiEntityDestroy written directly
// (target <= 1.2x). Prints ours over the peer's and how the time per call
// grows with the pack, medians of the rounds.
//   velum_bench_vl_content [rounds]   (default 5)
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "sesman_start.h"
#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/kva_ids.h"
#include "ki/sesman.h"
#include "ki/sesman_ids.h"
#include "system/kit/cells.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_material.h"

namespace {

namespace fs = std::filesystem;
using CM = velum::ContentManager;

std::string Name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "M%05d", i);
  return text;
}

// A pack of n standard materials, saved under root; its path, or "" on failure.
std::string MakePack(const std::string &root, int n) {
  KtEntity top = KiEntityCreateDirectory("pack", 0);
  KtEntity materials = KiEntityCreateDirectory("Materials", 0), standard = KiEntityCreateDirectory("Standard", 0);
  const KtNat32 into = KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD;
  KiEntitySetEntity(top, materials, nullptr, into);
  KiEntitySetEntity(materials, standard, nullptr, into);
  for (int i = 0; i < n; ++i) {
    velum::Material *m = velum::Material::Copy(nullptr);
    if (!m) return "";
    std::string name = Name(i);
    m->SetName(name.data());
    KiEntitySetEntity(standard, m->GetEntity(), nullptr, into);
    m->_SetEntity(nullptr);
    delete m;
  }
  const std::string path = root + "/pack" + std::to_string(n) + ".kva";
  const KtStatus saved = KiEntitySave(top, path.c_str());
  KiEntityDestroy(top);
  return saved == 0 ? path : "";
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  velum_bench::Engine engine(0);
  if (!engine.ok() || !velum_bench::StartSessionManager()) {
    std::printf("vl content: the engine did not start\n");
    return 1;
  }
  std::string root = (fs::temp_directory_path() / "vl_content_XXXXXX").string();
  if (!mkdtemp(root.data())) return 1;
  KtData cell = kv_cell_string(root.c_str());
  KiControlSet(KI_CONTROL_SESMAN_ROOT, &cell);
  KtData form = kv_cell_enum(KI_KVA_ARCHIVE_FORM_BINARY);
  KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &form);
  constexpr int kCalls = 200;
  double first = 0;
  bool failed = false;
  for (int n : {100, 1000, 10000}) {
    const std::string pack = MakePack(root, n);
    velum::ContentManagerImpl manager;
    if (pack.empty() || manager.AddPack(const_cast<char *>(pack.c_str())) != 0 || manager.Initialise() != 0) {
      std::printf("vl content: the pack of %d did not open\n", n);
      failed = true;
      break;
    }
    CM::ContentIterator *folder = manager.materialStandardIterator();
    std::vector<std::string> names;
    for (int i = 0; i < kCalls; ++i) names.push_back(Name(int((long(i) * 7919) % n)));
    char copyName[] = "copy";
    const double ours = velum_bench::MedianSeconds(
        [&] {
          for (std::string &name : names) {
            velum::Material *m = manager.GetMaterial(copyName, name.data(), CM::kMaterialStandard);
            failed |= m == nullptr;
            delete m;
          }
        },
        rounds, true);
    const KtNat32 type = KI_ENTITY_TYPE_MATERIAL;
    const double theirs = velum_bench::MedianSeconds(
        [&] {
          for (const std::string &name : names) {
            KtEntityRef found = nullptr;
            KiEntityFind(folder->GetEntity(), name.c_str(), KiMaskOperation(nullptr, 1, 1, &type), nullptr, 0, 0, 1,
                         &found);
            KtEntity copy = found ? KiEntityCopy(found->entity, copyName) : nullptr;
            failed |= copy == nullptr;
            if (found) KiEntityRefDestroy(found);
            if (copy) KiEntityDestroy(copy);
          }
        },
        rounds, true);
    const double perCall = ours / kCalls;
    if (first == 0) first = perCall;
    std::printf("GetMaterial / KiEntityFind + KiEntityCopy, pack of %d: %.3f (target <= 1.2); %.1f us a call, %.2fx the "
                "pack of 100\n",
                n, ours / theirs, perCall * 1e6, perCall / first);
  }
  std::error_code e;
  fs::remove_all(root, e);
  if (failed) std::printf("vl content: a getter or a copy failed\n");
  return failed ? 1 : 0;
}
