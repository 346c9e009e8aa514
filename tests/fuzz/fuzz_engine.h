// Shared bring-up for the fuzz targets: the engine is initialised once per
// process with every module the readers need (the owners of views,
// transforms, images, emission sets, shaders and materials among them),
// and a tiny scene module (a named node with a weight and child nodes) is
// declared so that archive inputs reach real element handlers instead of
// only the unknown-data path; the plug-ins manager's configuration elements
// are declared by its module and checked here.
// The replay test links all targets into one process, so the bring-up is an
// inline function whose flag every target shares.
#ifndef VELUM_FUZZ_ENGINE_H
#define VELUM_FUZZ_ENGINE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ki/crypto.h"
#include "ki/data.h"
#include "ki/data_object.h"
#include "ki/emission_set.h"
#include "ki/engine_modules.h"
#include "ki/image.h"
#include "ki/io_manager.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/kva_object_io.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "ki/mesh.h"
#include "ki/plugin_ids.h"
#include "ki/module.h"
#include "ki/sesman.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "ki/view.h"
#include "support/shader_prototypes.h"
#include "ki/geometry.h"
#include "ki/rpc_ids.h"
#include "support/engine_install.h"
#include "support/entity_type_shaders.h"
#include "support/fakes/fake_modules.h"
#include "support/shader_table_start.h"
#include "velum_xml_parser.h"

// The entry of a target; the replay test renames each one.
#ifndef FUZZ_ENTRY
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

namespace velum_fuzz {

constexpr KtNat32 kModule = 209;
constexpr KtNat32 kNode = (kModule << 16) | 1;

struct Node {
  std::string name;
  float weight = 0;
  std::vector<Node *> children;
};

inline void DeleteNode(Node *n) {
  if (!n) return;
  for (Node *c : n->children) DeleteNode(c);
  delete n;
}

inline KtStatus NodeWrite(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  Node *n = static_cast<Node *>(object);
  KtData name{}, weight{};
  name.type = KI_TYPE_STRING;
  name.value.str = n->name.c_str();
  weight.type = KI_TYPE_FLOAT;
  weight.value.f32 = n->weight;
  KtStatus status = attributes->AddAttribute(1, &name, 1) | attributes->AddAttribute(2, &weight, 1);
  status |= KvKVAWriteStartElement(writer, kNode, attributes);
  for (Node *c : n->children) status |= KvKVAInterpreterWrite(kNode, writer, 0, 0, c);
  return status;
}

// Takes over the child nodes; anything else stays with the reader.
inline KtStatus NodeReadPop(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  Node *n = new Node;
  if (KtData *name = element->GetAttrValue(1, 0)) n->name = name->value.str ? name->value.str : "";
  if (KtData *weight = element->GetAttrValue(2, 0)) n->weight = weight->value.f32;
  if (_gref *list = element->GetChildren()) {
    _gref *node = list;
    do {
      node = node->next;
      KtKVAChild *child = static_cast<KtKVAChild *>(node->item);
      if (!child->object || child->tag != kNode || (child->flags & KI_KVA_CHILD_REFERENCE)) continue;
      n->children.push_back(static_cast<Node *>(child->object));
      child->tag = KI_KVA_TAG_NONE;
      child->object = nullptr;
    } while (node != list);
  }
  const KtStatus returned = element->Return(n);
  if (returned) DeleteNode(n);  // a failed Return leaves the node with its maker
  return returned;
}

inline KtStatus NodeDestroy(_KtKVAObject *record) {
  DeleteNode(static_cast<Node *>(record->object));
  return 0;
}

// A colour prototype with a history of three engine versions and arguments
// of several kinds (one only since the second version), registered by every
// bring-up: shader records of older engines then meet the version switches
// of the readers instead of only the missing-prototype path. The seed maker
// writes its shaders.
inline constexpr const char *kWeave = "Fuzz:weave";
inline constexpr KtVersion kWeaveVersions[] = {0x5060300u, 0x7000300u, 0x8030300u};

inline void RegisterWeave() {
  KtData gain{}, tint{}, count{}, picture{};
  gain.type = KI_TYPE_FLOAT, gain.value.f32 = 1;
  tint.type = KI_TYPE_COLOUR, tint.value.f[0] = tint.value.f[1] = tint.value.f[2] = 0.5f;
  count.type = KI_TYPE_INT32, count.value.i32 = 3;
  picture.type = KI_TYPE_GENERIC_PTR;
  const std::vector<velum_test::PrototypeArgument> arguments = {
      {"gain", gain, 0, 2.0f}, {"tint", tint}, {"count", count, 0, 0, kWeaveVersions[1]}, {"image", picture}};
  if (velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, kWeave,
                                    {kWeaveVersions[0], kWeaveVersions[1], kWeaveVersions[2]}, arguments) != 0)
    std::abort();
}

// The weave's shader-table entry, so that it can be a shader entity: added
// to this process's copy of the table texts before the table's first start,
// which compiles it. The prototype is registered before the session
// manager starts, or the entry stays disabled.
inline void AddWeaveToTable() { velum_test::AddTableEntries("fuzz_weave.dat", "6970 1 \"Fuzz:weave\" SHADER\n"); }

// Counts the engine's bring-ups in this process (0: none yet). A target
// that keeps engine state between inputs (a call-back set, a catalogue
// made) makes it again when the count has moved: targets whose reader runs
// once per engine start take the engine down (EngineDown).
inline unsigned &EngineGeneration() {
  static unsigned generation = 0;
  return generation;
}

inline bool &EngineIsUp() {
  static bool up = false;
  return up;
}

// A stand-in for a subsystem that is not built yet, which some targets
// need for their readers to get past the late-bound calls: its module goes
// in before the engine starts, and what the session manager looks up at
// its start is registered just before.
struct StandIn {
  void (*install)();           // the stand-in's modules, before the engine starts
  void (*before_sessions)();   // after the start, before the session manager
  void (*after_sessions)() = nullptr;  // once the session manager serves
  void (*before_down)() = nullptr;     // before the engine terminates
  KtNat32 replaces = 0;                // the engine's module it takes the place of (0: none)
};

// The entity types the libraries' shaders and module 147 make: the tests'
// render-style and RPC interfaces (their table entries before the table's
// first start, their prototypes before each start of the session manager)
// and a stand-in RPC module, so that render styles and RPC objects are
// made and read. Every bring-up has it.
using RpcStandIn = fake_modules::FakeModule<KI_MODULE_RPC>;
inline KtPrim MakeRpcPrimitive() { return KiPrimitiveCreate(KiContentsMatch(0, nullptr), 0); }  // the type destroys it
inline void InstallRpc() {
  RpcStandIn::Reset();
  RpcStandIn::Record().call_backs[KI_CALL_BACK_RPC_CREATE_PRIMITIVE] = reinterpret_cast<void *>(&MakeRpcPrimitive);
  if (KiInstallModule(RpcStandIn::Entry) != 0) std::abort();
}
inline void EntityTypeShaders() {
  if (!velum_test::AddTableEntries("test_style.dat", velum_test::kTestStyleEntries) ||
      !velum_test::AddTableEntries("test_rpc.dat", velum_test::kTestRpcEntries))
    std::abort();
  if (!KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, velum_test::kTestStyleShader) &&
      KI_FAILED(velum_test::RegisterStyleShader()))
    std::abort();
  if (!KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, velum_test::kRpcShader) &&
      KI_FAILED(velum_test::RegisterRpcShader()))
    std::abort();
}
inline constexpr StandIn kEntityTypes{InstallRpc, EntityTypeShaders, nullptr, nullptr, KI_MODULE_RPC};

// The stand-ins of every bring-up from now on; they only accumulate.
inline std::vector<const StandIn *> &StandIns() {
  static std::vector<const StandIn *> stand_ins{&kEntityTypes};
  return stand_ins;
}

// Installs the engine's own modules but those a stand-in takes the place of.
inline KtStatus InstallEngineModulesBesideStandIns() {
  std::vector<KtNat32> replaced;
  for (const StandIn *s : StandIns())
    if (s->replaces) replaced.push_back(s->replaces);
  return velum_test::InstallEngineModulesExcept(replaced);
}

// Installs the stand-ins' modules (between installing the engine's own
// modules and the start).
inline void InstallStandIns() {
  for (const StandIn *s : StandIns())
    if (s->install) s->install();
}

inline void StandInsBeforeSessions() {
  for (const StandIn *s : StandIns())
    if (s->before_sessions) s->before_sessions();
}

// Terminates the engine EngineUp brought up, if it is up.
inline void EngineDown() {
  if (!EngineIsUp()) return;
  EngineIsUp() = false;
  for (const StandIn *s : StandIns())
    if (s->before_down) s->before_down();
  if (KI_FAILED(KiSystemTerminate())) std::abort();
}

inline void StandInsAfterSessions() {
  for (const StandIn *s : StandIns())
    if (s->after_sessions) s->after_sessions();
}

// Brings the engine up for the whole process (again after EngineDown);
// aborts if it cannot, since no input could then be judged. A stand-in
// that the running engine lacks brings it down and up again with it, so
// the targets of one process share one engine with every stand-in any of
// them asked for.
inline void EngineUp(const StandIn *need = nullptr) {
  if (need && std::find(StandIns().begin(), StandIns().end(), need) == StandIns().end()) {
    EngineDown();
    StandIns().push_back(need);
  }
  if (EngineIsUp()) return;
  EngineIsUp() = true;
  ++EngineGeneration();
  // Every built module, so that the codecs and elements of views, images,
  // shaders and the rest rebuild real objects.
  if (KiSystemInitialise() != 0) std::abort();
  if (InstallEngineModulesBesideStandIns() != 0) std::abort();
  InstallStandIns();
  if (KI_FAILED(KiSystemStart())) std::abort();
  StandInsBeforeSessions();
  AddWeaveToTable();
  RegisterWeave();
  // The session manager in service declares the entity elements and objects.
  if (KI_FAILED(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)))) std::abort();
  if (!StandIns().empty() && KI_FAILED(KiSystemUpdate())) std::abort();  // binds the stand-ins
  StandInsAfterSessions();
  if (VelumXmlParserInstall() != 0) std::abort();
  // The plug-ins manager's configuration elements, so its readers are fuzzed too.
  if (!KvKVAInterpreterGet(KI_TAG_PLUGINS_CONFIGURATION)) std::abort();
  KcTagIntUser *node = KvKVAInterpreterDeclare(kNode, "Node", 0x08000000u, nullptr, NodeReadPop, NodeWrite,
                                               NodeDestroy, nullptr, nullptr, nullptr);
  if (!node || KvKVAInterpreterDeclareAttribute(node, 1, "name", KI_TYPE_STRING) != 0 ||
      KvKVAInterpreterDeclareAttribute(node, 2, "weight", KI_TYPE_FLOAT) != 0)
    std::abort();
}

// The whole engine started for one input and terminated with this object,
// for readers that run once per start (the shared engine goes down first).
// Its XML parser is installed; the session manager is put in service by
// Sessions, after the caller has set the controls it reads at its start.
class FreshEngine {
 public:
  FreshEngine() {
    EngineDown();
    ++EngineGeneration();
    if (KiSystemInitialise() != 0 || InstallEngineModulesBesideStandIns() != 0) std::abort();
    InstallStandIns();
    if (KI_FAILED(KiSystemStart()) || KI_FAILED(KiSystemUpdate()) || VelumXmlParserInstall() != 0) std::abort();
  }
  void Sessions() {
    StandInsBeforeSessions();
    if (KI_FAILED(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)))) std::abort();
    if (!StandIns().empty() && KI_FAILED(KiSystemUpdate())) std::abort();
    StandInsAfterSessions();
    sessions_ = true;
  }
  ~FreshEngine() {
    for (const StandIn *s : StandIns())
      if (sessions_ && s->before_down) s->before_down();
    if (KI_FAILED(KiSystemTerminate())) std::abort();
  }
  FreshEngine(const FreshEngine &) = delete;
  FreshEngine &operator=(const FreshEngine &) = delete;

 private:
  bool sessions_ = false;  // the stand-ins' after-sessions step ran
};

// The fixed keys of the text-codec target, which its seeds are enciphered with.
struct CipherScheme {
  KtNat32 algorithm;
  const char *key;  // hexadecimal
};
inline constexpr CipherScheme kCipherSchemes[] = {{KI_CRYPTO_ALG_AES128, "0F1E2D3C4B5A69788796A5B4C3D2E1F0"},
                                                  {KI_CRYPTO_ALG_BLOWFISH, "00112233445566778899AABBCCDDEEFF"}};

// A memory data source of the given form reading a private copy of the
// bytes (the source owns the copy); null when it cannot be made.
inline KcDataSource *ArchiveInput(const uint8_t *data, size_t size, KtNat32 form) {
  if (size > 0xFFFFFFFFu) return nullptr;
  auto *copy = static_cast<unsigned char *>(KiAllocate(size ? size : 1));
  if (!copy) return nullptr;
  if (size) std::memcpy(copy, data, size);
  KcDataSource *source = KvKVACreateDataSourceMemory(form);
  if (!source) {
    KiDeallocate(copy);
    return nullptr;
  }
  if (KvKVADataSourceMemorySetBuffer(source, copy, static_cast<KtNat32>(size)) != 0) {  // else the source owns it
    KiDeallocate(copy);
    KvKVADataSourceRelease(source);
    return nullptr;
  }
  return source;
}

// A read group or instance does not own its members, and a list does not
// own its primitives: the release of a read gathers every primitive
// reachable from what was read and destroys each once, composites first.

// The primitives of a list, in list order (a list is a ring entered at its last node).
inline void ListPrimitives(KtPrimRef list, std::vector<KtPrim> *out, size_t limit) {
  for (KtPrimRef n = list ? list->next : nullptr; n && out->size() < limit; n = n->next) {
    if (n->primitive) out->push_back(n->primitive);
    if (n == list) break;
  }
}

// Every primitive reachable from roots through members, at most limit of
// them, each once, in the order found (so composites come first).
inline std::vector<KtPrim> Reachable(const std::vector<KtPrim> &roots, size_t limit = 1u << 16) {
  std::vector<KtPrim> found;
  std::set<KtPrim> seen;
  std::vector<KtPrim> next = roots;
  for (size_t at = 0; at < next.size() && found.size() < limit; ++at) {
    KtPrim p = next[at];
    if (!p || !seen.insert(p).second) continue;
    found.push_back(p);
    KtData cell{};
    if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_PREFS, &cell) == 0 && cell.value.ptr)
      ListPrimitives(*static_cast<KtPrimRef *>(cell.value.ptr), &next, limit);
  }
  return found;
}

// Destroys what Reachable found from roots.
inline void Release(const std::vector<KtPrim> &roots) {
  for (KtPrim p : Reachable(roots)) KiPrimitiveDestroy(p);
}

// What one input read: the top-level primitives and lists, and every
// primitive they reach that the release must destroy.
struct PrimitivesRead {
  std::vector<KtPrim> prims;
  std::vector<KtPrimRef> lists;
  std::vector<KtPrim> Roots() const {
    std::vector<KtPrim> roots = prims;
    for (KtPrimRef l : lists) ListPrimitives(l, &roots, 1u << 16);
    return roots;
  }
};

// The primitives one archive read handed out: its element's primitive, or
// the primitives of its list.
inline PrimitivesRead ArchivePrimitives(const _KtKVAObject &record) {
  PrimitivesRead read;
  if (record.object && record.tag == KI_TAG_GEOMETRY_PRIMITIVE) read.prims.push_back(static_cast<KtPrim>(record.object));
  if (record.object && record.tag == KI_TAG_GEOMETRY_PRIMITIVE_REFERENCE)
    read.lists.push_back(static_cast<KtPrimRef>(record.object));
  return read;
}

// Gives back everything one archive read handed out: a list's nodes, then
// every primitive it or the read primitive reaches; any other element's
// object as its element destroys it.
inline void ReleaseArchiveRead(_KtKVAObject *record) {
  const PrimitivesRead read = ArchivePrimitives(*record);
  const std::vector<KtPrim> roots = read.Roots();
  if (record->object && read.prims.empty()) KiKVAObjectDestroy(record);
  Release(roots);
}

// Reads a whole archive of the given form from a private copy of the bytes,
// on an engine with the stand-in the caller needs.
inline int ReadArchive(const uint8_t *data, size_t size, KtNat32 form, const StandIn *need = nullptr) {
  EngineUp(need);
  KcDataSource *source = ArchiveInput(data, size, form);
  if (!source) return 0;
  _KtKVAObject record{};
  KvKVARead(source, &record);
  ReleaseArchiveRead(&record);
  KvKVADataSourceRelease(source);
  return 0;
}

}  // namespace velum_fuzz

#endif
