// The shader database's argument access against its own plain forms:
//   KiShaderGetArg, journalled but with no journal active, against the
//     body the call-back table hands out (within 1.1 times: ratio >= 0.91);
//   KiShaderSetArg by name on a prototype of 64 and of 512 arguments against
//     the same on one of 8 (at most 2 times slower from 8 to 512: ratio >= 0.5).
// 1,000 operations per iteration; every argument is set in turn. Times are
// per operation.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/collection.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr KtVersion kVersion = 0x5060300u;
constexpr size_t kOps = 1000;

KtStatus NoUniforms(KtShaderData *) { return 0; }

// "a<i>", built by appending: gcc 12 warns falsely about a literal + string.
std::string ArgName(size_t i) {
  std::string name = "a";
  name += std::to_string(i);
  return name;
}

// Registers "bench<n>" of the colour class with n float arguments, through
// the registration protocol as a shader library does.
KtStatus RegisterFloats(const std::string &name, size_t n) {
  KtHistory identity = KiHistoryCreate();
  auto *id = static_cast<KtVersionedElement *>(KiAllocate(sizeof(KtVersionedElement)));
  auto *copy = static_cast<char *>(KiAllocate(name.size() + 1));
  if (!identity || !id || !copy) return KI_STATUS_NO_MEMORY;
  std::memcpy(copy, name.c_str(), name.size() + 1);
  *id = KtVersionedElement{KI_KIND_VERSIONED, 1, copy, kVersion};
  KtStatus status = KiHistoryAddElement(identity, id);
  KtCollection parameters = KiCollectionCreate("parameters");
  for (size_t i = 0; i < n; ++i) {
    const std::string arg = ArgName(i);
    const KtData fallback{.type = KI_TYPE_FLOAT, .reserved = 0, .value = {.f = {0.5f}}};
    KtParameterDef d = nullptr;
    status |= KiParameterCreate(KI_PARAM_TYPE_LOCAL, KI_TYPE_FLOAT, 0, arg.c_str(), &fallback, kVersion,
                                KtNat32(100 + i), &d);
    if (d) status |= KiCollectionAddElement(parameters, d);
  }
  status |= KiShaderPrototypeCreate(KI_SHADER_CLASS_COLOUR, identity, parameters, nullptr, nullptr);
  KtData entry{.type = KI_TYPE_FUNC, .reserved = 0, .value = {.ptr = reinterpret_cast<void *>(&NoUniforms)}};
  status |= KiShaderSetEntry(KI_SHADER_ENTRY_UNIFORMS, &entry);
  return KiShaderPrototypeCommit(status);
}

// One instance of "bench<n>" and its argument names.
struct Shader {
  explicit Shader(size_t n) {
    const std::string name = "bench" + std::to_string(n);
    if (!KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, name.c_str()) && RegisterFloats(name, n) != 0)
      std::fprintf(stderr, "%s: registration failed\n", name.c_str());
    shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, name.c_str());
    for (size_t i = 0; i < n; ++i) names.push_back(ArgName(i));
  }
  ~Shader() { KiShaderDestroy(shader); }
  KtShader shader = nullptr;
  std::vector<std::string> names;
};

struct Ops {
  explicit Ops(int) : small(8), medium(64), large(512) {}
  Shader small, medium, large;
  double work = double(kOps);
};

using GetArgBody = KtStatus (*)(KtShader, const char *, KtData *);

void GetArgs(benchmark::State &state, const Shader &s, GetArgBody get) {
  if (!s.shader || !get) return state.SkipWithError("no shader or no body");
  KtData value{};
  for (auto _ : state)
    for (size_t i = 0; i < kOps; ++i) {
      get(s.shader, s.names[i % s.names.size()].c_str(), &value);
      benchmark::DoNotOptimize(value);
    }
}

void VelumGetArg(benchmark::State &state, Ops &ops) { GetArgs(state, ops.small, KiShaderGetArg); }

void PeerGetArgBody(benchmark::State &state, Ops &ops) {
  GetArgs(state, ops.small, reinterpret_cast<GetArgBody>(KiCallBackGet(KI_CALL_BACK_SHADERDB_GET_ARG)));
}

void SetArgs(benchmark::State &state, const Shader &s) {
  if (!s.shader) return state.SkipWithError("no shader");
  for (auto _ : state)
    for (size_t i = 0; i < kOps; ++i) {
      const KtData value{.type = KI_TYPE_FLOAT, .reserved = 0, .value = {.f = {float(i & 7) * 0.125f}}};
      benchmark::DoNotOptimize(KiShaderSetArg(s.shader, s.names[i % s.names.size()].c_str(), &value));
    }
}

void Set8(benchmark::State &state, Ops &ops) { SetArgs(state, ops.small); }
void Set64(benchmark::State &state, Ops &ops) { SetArgs(state, ops.medium); }
void Set512(benchmark::State &state, Ops &ops) { SetArgs(state, ops.large); }

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADERDB);
  if (!engine.ok()) return 1;
  const Measure get_arg{"shaderdb.get_arg.journalled_vs_body.self", Unit::kItems, "get", ">= 0.91"};
  const Measure set_64{"shaderdb.set_arg.64_vs_8.self", Unit::kItems, "set", ">= 0.5"};
  const Measure set_512{"shaderdb.set_arg.512_vs_8.self", Unit::kItems, "set", ">= 0.5"};
  auto ops = MakeData<Ops>(1);
  Compare(get_arg, ops, 1, VelumGetArg, PeerGetArgBody);
  Compare(set_64, ops, 1, Set64, Set8);
  Compare(set_512, ops, 1, Set512, Set8);
  return velum_bench::Run(argc, argv, "shader database");
}
