// The session manager's variable reads against a plain hash-map lookup of
// the same value:
//   KiEntityGetVariable of a common variable (the flag word) and of a type
//   variable (served by the entity's class), each asked of the head of a
//   chain of 3 references, on trees of 10^3, 10^4 and 10^5 entities
//   (x1, x10, x100), against std::unordered_map::find of the value by entity
//   in a map of as many entries.
// Targets: the per-call cost does not grow with the tree (the x100 line
// within 1.2 times the x1 line) and stays within 25 times the map lookup
// (ratio >= 0.04). 64 chains are read in turn, 1,000 reads per iteration.
// Finding: KiEntityFind of one item's name below the top of the same trees
// (the whole tree walked, no maximum), per entity of the tree, against one
// std::unordered_map lookup of the name in a map of every item. Target: the
// per-entity cost of the x100 line within 1.3 times the x1 line.
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_variables.h"
#include "ki/sesman_ids.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr size_t kReads = 1000;
constexpr size_t kChains = 64;
constexpr size_t kPerDirectory = 100;
constexpr KtNat32 kItemVariable = 0x001;  // the number the item class serves

// The item class answers its one variable with the value its data holds.
KtStatus ItemGetVariable(KtEntity, void *data, KtNat32, KtData *cell) {
  if (cell) {
    cell->type = KI_TYPE_NAT32;
    cell->value.n32 = *static_cast<KtNat32 *>(data);
  }
  return KI_STATUS_OK;
}

// A reference's data is the entity it refers to.
KtEntity Follow(KtEntity, void *data) { return static_cast<KtEntity>(data); }

struct Classes {
  KtEntityClassRecord *item = nullptr, *reference = nullptr;
  KtNat32 item_type = 0;
};

Classes &TheClasses() {
  static Classes classes;
  if (!classes.item) {
    classes.item = KiEntityClassCreate("bench item");
    classes.reference = KiEntityClassCreate("bench reference");
    KiEntityClassSetCallBack(classes.item, KI_ENTITY_CALLBACK_GET_VAR, reinterpret_cast<void *>(&ItemGetVariable));
    KiEntityClassSetCallBack(classes.reference, KI_ENTITY_CALLBACK_FOLLOW, reinterpret_cast<void *>(&Follow));
    classes.item_type = kv_sn_entity_class_get_type(classes.item);
  }
  return classes;
}

// A tree of 1,000 x scale items in directories of 100 under one top
// directory, and kChains chains of 3 references to items spread over it.
struct Tree {
  explicit Tree(int scale) {
    Classes &c = TheClasses();
    top = KiEntityCreateDirectory("bench tree", 0);
    const size_t n = 1000 * size_t(scale);
    values.resize(n);
    items.reserve(n);
    KtEntity directory = nullptr;
    for (size_t i = 0; i < n; ++i) {
      if (i % kPerDirectory == 0) {
        directory = KiEntityCreateDirectory(("part " + std::to_string(i / kPerDirectory)).c_str(), 0);
        kv_sn_entity_place(top, directory);
        directories.push_back(directory);
      }
      values[i] = KtNat32(i);
      KtEntity item = KiEntityCreate(("item " + std::to_string(i)).c_str(), c.item, &values[i]);
      kv_sn_entity_place(directory, item);
      items.push_back(item);
    }
    for (size_t k = 0; k < kChains; ++k) {
      KtEntity target = items[(k * n) / kChains];
      for (int depth = 0; depth < 3; ++depth) {
        KtEntity ref = KiEntityCreate("reference", c.reference, target);
        kv_sn_entity_place(directories[k % directories.size()], ref);
        references.push_back(ref);
        target = ref;
      }
      heads.push_back(target);
    }
    // The peer's map holds what the reads answer, for every item and head.
    KtData cell{};
    for (size_t i = 0; i < n; ++i) map[items[i]] = {values[i], values[i]};
    for (KtEntity head : heads) {
      KiEntityGetVariable(head, KI_ENTITY_VAR_FLAGS, &cell);
      const KtNat32 flags = cell.value.n32;
      KiEntityGetVariable(head, TypeVariable(), &cell);
      map[head] = {flags, cell.value.n32};
    }
  }
  // Leaves first: a directory's destroy does not walk its children.
  ~Tree() {
    for (auto *list : {&references, &items, &directories})
      for (KtEntity e : *list) kv_sn_entity_handle_destroy(e, 0);
    kv_sn_entity_handle_destroy(top, 0);
  }
  static KtNat32 TypeVariable() { return (TheClasses().item_type << KI_ENTITY_ID_TYPE_SHIFT) | kItemVariable; }

  std::vector<KtNat32> values;
  KtEntity top = nullptr;
  std::vector<KtEntity> items, directories, references, heads;
  struct Answers {
    KtNat32 flags, number;
  };
  std::unordered_map<KtEntity, Answers> map;
  double work = double(kReads);
};

void Read(benchmark::State &state, Tree &t, KtNat32 variable) {
  KtData cell{};
  if (t.heads.empty() || KI_FAILED(KiEntityGetVariable(t.heads[0], variable, &cell)))
    return state.SkipWithError("the variable cannot be read");
  for (auto _ : state)
    for (size_t i = 0; i < kReads; ++i) {
      KiEntityGetVariable(t.heads[i % kChains], variable, &cell);
      benchmark::DoNotOptimize(cell);
    }
}

void Look(benchmark::State &state, Tree &t, bool flags) {
  KtData cell{};
  for (auto _ : state)
    for (size_t i = 0; i < kReads; ++i) {
      auto found = t.map.find(t.heads[i % kChains]);
      cell.type = KI_TYPE_NAT32;
      cell.value.n32 = found == t.map.end() ? 0 : flags ? found->second.flags : found->second.number;
      benchmark::DoNotOptimize(cell);
    }
}

void VelumCommon(benchmark::State &state, Tree &t) { Read(state, t, KI_ENTITY_VAR_FLAGS); }
void PeerCommon(benchmark::State &state, Tree &t) { Look(state, t, true); }
void VelumType(benchmark::State &state, Tree &t) { Read(state, t, Tree::TypeVariable()); }
void PeerType(benchmark::State &state, Tree &t) { Look(state, t, false); }

// ---- finding by name ----

// The tree above and a map from every item's name to the item.
struct Named {
  explicit Named(int scale) : tree(scale) {
    for (size_t i = 0; i < tree.items.size(); ++i) names["item " + std::to_string(i)] = tree.items[i];
    wanted = "item " + std::to_string(tree.items.size() / 2);
    work = double(tree.items.size() + tree.directories.size() + tree.references.size());
  }
  Tree tree;
  std::unordered_map<std::string, KtEntity> names;
  std::string wanted;
  double work;  // the entities a find walks
};

void VelumFind(benchmark::State &state, Named &n) {
  for (auto _ : state) {
    KtEntityRef found = nullptr;
    if (KiEntityFind(n.tree.top, n.wanted.c_str(), nullptr, nullptr, 0, 0, 0, &found) != 1)
      return state.SkipWithError("the name is not found once");
    benchmark::DoNotOptimize(found->entity);
    kv_sn_entity_ref_destroy(found);
  }
}

void PeerFind(benchmark::State &state, Named &n) {
  for (auto _ : state) {
    auto found = n.names.find(n.wanted);
    benchmark::DoNotOptimize(found == n.names.end() ? nullptr : found->second);
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SESMAN);
  if (!engine.ok()) return 1;
  const Measure common{"sesman.get_variable.common.3_references", Unit::kItems, "read", ">= 0.04, flat in size"};
  const Measure typed{"sesman.get_variable.type.3_references", Unit::kItems, "read", ">= 0.04, flat in size"};
  for (int scale : velum_bench::kScales) {
    auto tree = MakeData<Tree>(scale);
    Compare(common, tree, scale, VelumCommon, PeerCommon);
    Compare(typed, tree, scale, VelumType, PeerType);
  }
  const Measure find{"sesman.find.one_name", Unit::kItems, "entity", "per entity flat in size within 1.3x"};
  for (int scale : velum_bench::kScales) Compare(find, MakeData<Named>(scale), scale, VelumFind, PeerFind);
  return velum_bench::Run(argc, argv, "session manager");
}
