// The session layer's registers and packs against their peers, in one run:
// StringKeyMap (the registers' text-keyed map, descending keys, first key
// kept) against std::map<std::string, T> on the same keys at 10^2, 10^4
// and 10^6 entries (every key added, then every key looked up; target
// <= 1.2x), and ContentUtils::AddPack of a pack of 1,000 entities against
// KiEntityRead of the same tree written by KiEntityWrite (target <= 1.3x).
// Prints each figure as ours over the peer's, medians of the rounds.
//   velum_bench_vl_registers [rounds]   (default 5)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "sesman_start.h"
#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/sesman.h"
#include "velum/vl_content_utils.h"
#include "vl/registers/containers.h"

namespace {

std::vector<std::string> Keys(size_t n) {
  std::vector<std::string> keys;
  keys.reserve(n);
  unsigned x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    keys.push_back("item " + std::to_string(x % 1000003u) + " " + std::to_string(i));
  }
  return keys;
}

double Maps(size_t n, int rounds) {
  const std::vector<std::string> keys = Keys(n);
  int value = 1;
  size_t found = 0;
  const double ours = velum_bench::MedianSeconds(
      [&] {
        velum::StringKeyMap<int *, std::string> map;
        for (const std::string &k : keys) map.Add(k, &value);
        for (const std::string &k : keys) found += map.GetItemFromId(k) != nullptr;
      },
      rounds, true);
  const double theirs = velum_bench::MedianSeconds(
      [&] {
        std::map<std::string, int *> map;
        for (const std::string &k : keys) map.emplace(k, &value);
        for (const std::string &k : keys) found += map.find(k) != map.end();
      },
      rounds, true);
  if (found != keys.size() * size_t(2 * (rounds + 1))) std::printf("maps: a key was lost\n");
  return ours / theirs;
}

// A tree of 1,000 entities: 40 folders of 24 folders each.
KtEntity Tree() {
  KtEntity top = KiEntityCreateDirectory("pack", 0);
  const KtNat32 add = KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD;
  for (int f = 0; f < 40; ++f) {
    KtEntity folder = KiEntityCreateDirectory(("Folder " + std::to_string(f)).c_str(), 0);
    KiEntitySetEntity(top, folder, nullptr, add);
    for (int i = 0; i < 24; ++i)
      KiEntitySetEntity(folder, KiEntityCreateDirectory(("Item " + std::to_string(i)).c_str(), 0), nullptr, add);
  }
  return top;
}

double Packs(int rounds, const std::string &folder) {
  const std::string pack = folder + "/pack.kva", stream = folder + "/pack.kve";
  KtEntity top = Tree();
  KtStatus status = KiEntitySave(top, pack.c_str());
  if (FILE *f = std::fopen(stream.c_str(), "wb")) {
    status |= KiEntityWrite(top, f, nullptr, 0);
    std::fclose(f);
  }
  KiEntityDestroy(top);
  if (KI_FAILED(status)) {
    std::printf("packs: the fixture could not be written (0x%08x)\n", unsigned(status));
    return 0;
  }
  const double ours = velum_bench::MedianSeconds(
      [&] {
        velum::ContentUtils utils;
        status |= utils.AddPack(const_cast<char *>(pack.c_str()));
      },
      rounds, true);
  const double theirs = velum_bench::MedianSeconds(
      [&] {
        FILE *f = std::fopen(stream.c_str(), "rb");
        KtEntity e = f ? KiEntityRead(f, nullptr, 0) : nullptr;
        if (f) std::fclose(f);
        if (!e) status |= KI_STATUS_FAIL;
        else KiEntityDestroy(e);
      },
      rounds, true);
  if (KI_FAILED(status)) std::printf("packs: a read failed (0x%08x)\n", unsigned(status));
  return ours / theirs;
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  for (size_t n : {size_t(100), size_t(10000), size_t(1000000)})
    std::printf("StringKeyMap / std::map, %zu keys: %.3f (target <= 1.2)\n", n, Maps(n, n >= 1000000 ? 1 : rounds));
  velum_bench::Engine engine(0);
  if (!engine.ok() || !velum_bench::StartSessionManager()) {
    std::printf("vl registers: the engine did not start\n");
    return 1;
  }
  const std::string folder = (std::filesystem::temp_directory_path() / "velum_bench_vl").string();
  std::filesystem::create_directories(folder);
  std::printf("AddPack / KiEntityRead, 1000 entities: %.3f (target <= 1.3)\n", Packs(rounds, folder));
  std::filesystem::remove_all(folder);
  return 0;
}
