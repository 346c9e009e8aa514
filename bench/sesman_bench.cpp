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
// Entity files: trees of 10^3, 10^4 and 10^5 entities (directories of 100
// under one top, user data on every tenth entity) written as the binary
// archive element "Entity" into a memory source and read back in full
// (reading on demand switched off, the tree freed again), per entity,
// against writing and reading as many bare archive elements of the same
// nesting with the archive module. Targets: the per-entity cost of the x100
// line within 1.3 times the x1 line, and at least half the bare elements'
// throughput (ratio >= 0.5).
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "sesman_start.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/kva_object_io.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "ki/sesman.h"
#include "ki/sesman_ids.h"
#include "support/shader_table_start.h"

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

// ---- entity files ----

constexpr KtNat32 kBareTag = (211u << 16) | 1;  // the peer's element; no module uses module 211
constexpr KtNat32 kBareName = 1;

// The peer's element: a name and its children, as "Entity" and "Directory".
struct Bare {
  char *name = nullptr;
  std::vector<Bare *> children;
};

void BareDelete(Bare *b) {
  for (Bare *c : b->children) BareDelete(c);
  KiDeallocate(b->name);
  delete b;
}

KtStatus BareWrite(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *b = static_cast<Bare *>(object);
  KtData name{};
  name.type = KI_TYPE_STRING;
  name.value.str = b->name;
  KtStatus status = KvKVAAttributeAdd(attributes, kBareName, &name, 0) | KvKVAWriteStartElement(writer, kBareTag, attributes);
  for (Bare *c : b->children) status |= KvKVAInterpreterWrite(kBareTag, writer, 0, 0, c);
  return status;
}

KtStatus BarePop(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  auto *b = new Bare;
  if (const KtData *name = KvKVAReadStackGetAttribute(element, kBareName, 0)) b->name = const_cast<char *>(name->value.str);
  if (_gref *list = KvKVAReadStackGetSubElements(element)) {
    _gref *node = list;
    do {
      node = node->next;
      auto *child = static_cast<KtKVAChild *>(node->item);
      if (!child || !child->object || child->tag != kBareTag) continue;
      b->children.push_back(static_cast<Bare *>(child->object));
      child->tag = KI_KVA_TAG_NONE;
      child->object = nullptr;
    } while (node != list);
  }
  return KvKVAReadStackReturn(element, b);
}

KtStatus BareDestroy(_KtKVAObject *record) {
  BareDelete(static_cast<Bare *>(record->object));
  return 0;
}

char *HeapText(const std::string &text) {
  auto *copy = static_cast<char *>(KiAllocate(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The archive bytes a write of the element left in a memory source.
std::string Written(KtNat32 tag, void *object) {
  KcDataSource *source = KvKVACreateDataSourceMemory(0);
  _KtKVAObject record{tag, object};
  std::string bytes;
  void *data = nullptr;
  if (source && !KI_FAILED(KvKVAWrite(source, &record, 0))) {
    const KtNat32 length = KvKVADataSourceMemoryGetBuffer(source, &data);
    bytes.assign(static_cast<const char *>(data), length);
  }
  KvKVADestroyDataSource(source);
  return bytes;
}

// Reads the bytes back and frees what the read built; false when nothing was read.
bool ReadBack(const std::string &bytes) {
  KcDataSource *source = KvKVACreateDataSourceMemory(0);
  auto *copy = static_cast<unsigned char *>(KiAllocate(bytes.size()));
  std::memcpy(copy, bytes.data(), bytes.size());
  KvKVADataSourceMemorySetBuffer(source, copy, KtNat32(bytes.size()));
  _KtKVAObject record{KI_KVA_TAG_NONE, nullptr};
  const bool ok = !KI_FAILED(KvKVARead(source, &record)) && record.object;
  KiKVAObjectDestroy(&record);
  KvKVADestroyDataSource(source);
  return ok;
}

// A tree of 1,000 x scale entities, its bare twin, and both as archives.
struct Files {
  explicit Files(int scale) {
    if (!KvKVAInterpreterGet(kBareTag)) {
      KcTagIntUser *bare = KvKVAInterpreterDeclare(kBareTag, "Bare", 0x1000000u, nullptr, BarePop, BareWrite, BareDestroy,
                                                   nullptr, nullptr, nullptr);
      if (bare) KvKVAInterpreterDeclareAttribute(bare, kBareName, "name", KI_TYPE_STRING);
    }
    KtData off{};  // every item read in full, as the peer's
    off.type = KI_TYPE_BOOLEAN;
    KiControlSet(KI_CONTROL_SESMAN_DEFERRED_READ, &off);
    top = KiEntityCreateDirectory("top", 0);
    bare = new Bare{HeapText("top"), {}};
    const size_t n = 1000 * size_t(scale);
    KtEntity part = nullptr;
    Bare *bare_part = nullptr;
    KtData value{};
    value.type = KI_TYPE_INT32;
    for (size_t i = 0; i < n; ++i) {
      if (i % kPerDirectory == 0) {
        const std::string name = "part " + std::to_string(i / kPerDirectory);
        part = KiEntityCreateDirectory(name.c_str(), 0);
        KiEntitySetEntity(top, part, nullptr, KI_ENTITY_MOVE_ADD);
        bare_part = new Bare{HeapText(name), {}};
        bare->children.push_back(bare_part);
      }
      const std::string name = "entity " + std::to_string(i);
      KtEntity e = KiEntityCreateDirectory(name.c_str(), 0);
      KiEntitySetEntity(part, e, nullptr, KI_ENTITY_MOVE_ADD);
      if (i % 10 == 0) {
        value.value.i32 = KtInt32(i);
        KiEntitySetUserData(e, "number", 0, &value);
      }
      bare_part->children.push_back(new Bare{HeapText(name), {}});
    }
    tree_bytes = Written(KI_TAG_SESMAN_ENTITY, top);
    bare_bytes = Written(kBareTag, bare);
    work = double(n);
  }
  ~Files() {
    KiEntityDestroy(top);
    BareDelete(bare);
  }
  KtEntity top = nullptr;
  Bare *bare = nullptr;
  std::string tree_bytes, bare_bytes;
  double work;
};

void WriteElements(benchmark::State &state, KtNat32 tag, void *object) {
  for (auto _ : state)
    if (Written(tag, object).empty()) return state.SkipWithError("the write failed");
}

void ReadElements(benchmark::State &state, const std::string &bytes) {
  for (auto _ : state)
    if (!ReadBack(bytes)) return state.SkipWithError("the read failed");
}

void VelumWrite(benchmark::State &state, Files &f) { WriteElements(state, KI_TAG_SESMAN_ENTITY, f.top); }
void PeerWrite(benchmark::State &state, Files &f) { WriteElements(state, kBareTag, f.bare); }
void VelumRead(benchmark::State &state, Files &f) { ReadElements(state, f.tree_bytes); }
void PeerRead(benchmark::State &state, Files &f) { ReadElements(state, f.bare_bytes); }

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);  // every module: archives write through the later ones
  // in service, with the project's shader table: entity files
  if (!engine.ok() || !velum_bench::StartSessionManager())
    return 1;
  const Measure common{"sesman.get_variable.common.3_references", Unit::kItems, "read", ">= 0.04, flat in size"};
  const Measure typed{"sesman.get_variable.type.3_references", Unit::kItems, "read", ">= 0.04, flat in size"};
  for (int scale : velum_bench::kScales) {
    auto tree = MakeData<Tree>(scale);
    Compare(common, tree, scale, VelumCommon, PeerCommon);
    Compare(typed, tree, scale, VelumType, PeerType);
  }
  const Measure find{"sesman.find.one_name", Unit::kItems, "entity", "per entity flat in size within 1.3x"};
  for (int scale : velum_bench::kScales) Compare(find, MakeData<Named>(scale), scale, VelumFind, PeerFind);
  const Measure write{"sesman.entity_file.write.binary", Unit::kItems, "entity", ">= 0.5, per entity flat within 1.3x"};
  const Measure read{"sesman.entity_file.read.binary", Unit::kItems, "entity", ">= 0.5, per entity flat within 1.3x"};
  for (int scale : velum_bench::kScales) {
    auto files = MakeData<Files>(scale);
    Compare(write, files, scale, VelumWrite, PeerWrite);
    Compare(read, files, scale, VelumRead, PeerRead);
  }
  return velum_bench::Run(argc, argv, "session manager");
}
