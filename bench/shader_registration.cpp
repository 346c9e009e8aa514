// The registration helper against the registration protocol written out by
// hand, on the same work: 100, 350 and 1,000 synthetic colour shaders of 20
// local parameters (every fifth with a range) and two uniforms, each
// registered and then unregistered and destroyed. The peer makes the same
// identity, definitions, collections, default flags, entries and capability
// with direct calls.
//   shader_registration.helper_vs_direct xN: within 2 times (ratio >= 0.5);
//   shader_registration.description.1000_vs_100: linear growth, the time per shader
//     at 1,000 within 2 times of that at 100 (ratio >= 0.5).
// One iteration registers all N; times are per shader.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/builtin_shaders.h"
#include "ki/collection.h"
#include "ki/constraint.h"
#include "ki/data.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shader_kit.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

// Both sides stamp this version on the shader's identity and its local parameters; the peer's
// uniforms carry 0 instead.
constexpr KtVersion kVersion = 0x5060300u;
constexpr size_t kParams = 20;

KtStatus Shade(KtShaderPrototype, void *, KtShaderData *, void *) noexcept { return 0; }
KtStatus Uniforms(KtShaderData *) noexcept { return 0; }

// The order matters: Direct makes its uniforms by slot number, 0 as the float 1.0 and 1 as the
// boolean false, and has to be changed along with this list for the two sides to do equal work.
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_FLOAT, Float(1.0)), Internal(KI_TYPE_BOOLEAN, Bool(false))};

// N shader descriptions and the names both sides use.
struct Specs {
  // The specs hold pointers into the name strings, so each name vector is filled completely before
  // a c_str() is taken from it; growing it later could move the strings and leave the pointers
  // dangling. Copying a finished object would likewise leave the copy's specs pointing at the
  // source's strings.
  explicit Specs(int n) : count(size_t(n)) {
    for (size_t p = 0; p < kParams; ++p) param_names.push_back("parameter " + std::to_string(p));
    for (size_t p = 0; p < kParams; ++p) {
      ParamSpec ps = Local(KI_PARAM_TYPE_LOCAL, param_names[p].c_str(), Float(0.5), kVersion, KtNat32(100 + p));
      // Parameters 0, 5, 10 and 15 get the range 0 to 1, four of the 20; Direct applies the same
      // test.
      params.push_back(p % 5 == 0 ? ps.with_range(Limits(0, 1)) : ps);
    }
    for (size_t i = 0; i < count; ++i) names.push_back("synthetic " + std::to_string(i));
    for (size_t i = 0; i < count; ++i)
      specs.push_back(ShaderSpec{.user_name = names[i].c_str(), .class_id = KI_SHADER_CLASS_COLOUR,
                                 .version = kVersion, .params = params, .uniforms = kUniforms,
                                 .default_flags = {0, 0, 4, 0x23}, .entries = {.shade = &Shade, .uniforms = &Uniforms}});
    // Two names per shader, parameters at 2 * i and uniforms at 2 * i + 1, so shader 3 uses
    // elements 6 and 7. They are joined here so that the peer's timed loop does not pay for
    // building strings.
    for (size_t i = 0; i < count; ++i) {
      collection_names.push_back(names[i] + "_params");
      collection_names.push_back(names[i] + "_uniforms");
    }
  }
  size_t count;
  std::vector<std::string> param_names, names, collection_names;
  std::vector<ParamSpec> params;
  std::vector<ShaderSpec> specs;
  double work = 0;
};

struct Work : Specs {
  explicit Work(int n) : Specs(n) { work = double(count); }
};

// Takes the registered prototypes away again by name, so that the next iteration can register the
// same names. It runs inside the timed loop on both sides and so adds the same work to each.
void Unregister(const Specs &s) {
  for (const std::string &name : s.names) {
    KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, name.c_str());
    KiShaderPrototypeUnregister(p);
    KiShaderPrototypeDestroyInstance(p);
  }
}

void WithSpecs(benchmark::State &state, Work &w) {
  for (auto _ : state) {
    for (const ShaderSpec &spec : w.specs)
      if (KvRegisterShaderSpec(&spec) != 0) return state.SkipWithError("registration failed");
    Unregister(w);
  }
}

// ---- the peer: the protocol by hand ----

KtStatus Range(KtParameterDef d) {
  KtParamConstraint c = KiParamConstraintCreate(KI_TYPE_FLOAT, KiTypeGetDefaultConstraintType(KI_TYPE_FLOAT));
  auto *limits = static_cast<KtFloat *>(KiAllocate(2 * sizeof(KtFloat)));
  auto *finite = static_cast<KtBoolean *>(KiAllocate(2 * sizeof(KtBoolean)));
  // One pair of limits: the count below is 1, while both arrays hold two elements, lower then
  // upper, each marked finite.
  limits[0] = 0, limits[1] = 1, finite[0] = finite[1] = KI_TRUE;
  KtData count{.type = KI_TYPE_NAT32, .reserved = 0, .value = {.n32 = 1}};
  KtData bounds{.type = KI_TYPE_GENERIC_PTR, .reserved = 0, .value = {.ptr = limits}};
  KtData flags{.type = KI_TYPE_BOOLEAN_PTR, .reserved = 0, .value = {.ptr = finite}};
  KtData *args[] = {&count, &bounds, &flags, nullptr};
  KtStatus status = KiParamConstraintModify(c, args);
  KtData cell{.type = KI_TYPE_GENERIC_PTR, .reserved = 0, .value = {.ptr = c}};
  return status | KiParameterOverride(d, KI_PARAM_QUERY_RANGE, &cell);
}

// Registers shader i with one protocol call after another. The statuses are OR-ed together, so a
// non-zero result from any step survives until the commit, which receives the sum of them and
// gives the function's result.
KtStatus Direct(const Specs &s, size_t i) {
  KtHistory identity = KiHistoryCreate();
  auto *id = static_cast<KtVersionedElement *>(KiAllocate(sizeof(KtVersionedElement)));
  const std::string &name = s.names[i];
  auto *copy = static_cast<char *>(KiAllocate(name.size() + 1));
  // The extra byte carries the terminating zero. The identity element stores this pointer, not the
  // characters, so it gets its own copy apart from the benchmark's strings.
  std::memcpy(copy, name.c_str(), name.size() + 1);
  *id = KtVersionedElement{KI_KIND_VERSIONED, KI_SHADER_CLASS_COLOUR, copy, kVersion};
  KtStatus status = KiHistoryAddElement(identity, id);
  KtParameterDef defs[kParams];
  const KtData half{.type = KI_TYPE_FLOAT, .reserved = 0, .value = {.f = {0.5f}}};
  for (size_t p = 0; p < kParams; ++p) {
    status |= KiParameterCreate(KI_PARAM_TYPE_LOCAL, KI_TYPE_FLOAT, 0, s.param_names[p].c_str(), &half, kVersion,
                                KtNat32(100 + p), &defs[p]);
    if (p % 5 == 0) status |= Range(defs[p]);
  }
  KtCollection params = KiCollectionCreate(s.collection_names[2 * i].c_str());
  status |= KiCollectionAddList(params, kParams, reinterpret_cast<void *const *>(defs));
  KtCollection uniforms = KiCollectionCreate(s.collection_names[2 * i + 1].c_str());
  const KtData one{.type = KI_TYPE_FLOAT, .reserved = 0, .value = {.f = {1.0f}}};
  const KtData no{.type = KI_TYPE_BOOLEAN, .reserved = 0, .value = {.n32 = 0}};
  // The slot number serves as the uniform's identifier and also picks its type and default.
  for (KtNat32 slot = 0; slot < 2; ++slot) {
    KtParameterDef u = nullptr;
    status |= KiParameterCreate(KI_PARAM_TYPE_UNIFORM, slot ? KI_TYPE_BOOLEAN : KI_TYPE_FLOAT, 0, "Unnamed",
                                slot ? &no : &one, 0, slot, &u);
    status |= KiCollectionAddElement(uniforms, u);
  }
  status |= KiShaderPrototypeCreate(KI_SHADER_CLASS_COLOUR, identity, params, nullptr, uniforms);
  // Has to come after the create call, which makes the prototype current; KiShaderSetEntry below
  // names no prototype and relies on that too.
  KtShaderPrototype p = KvShaderGetCurrentProto();
  // The same words as default_flags in Specs.
  KtNat32 words[KI_SHADER_FLAG_WORDS] = {0, 0, 4, 0x23};
  KtData cell{.type = KI_TYPE_GENERIC_PTR, .reserved = 0, .value = {.ptr = words}};
  status |= KiShaderPrototypeSetArg(p, "KVD:default flags", nullptr, &cell);
  // Of these 14 slots, 2 and 3 share Shade, 4 gets Uniforms, and the other 11 are set explicitly
  // to a null function.
  const KtNat32 slots[] = {2, 3, 14, 15, 4, 11, 13, 19, 23, 20, 21, 5, 18, 6};
  for (KtNat32 slot : slots) {
    void *f = slot == 2 || slot == 3 ? reinterpret_cast<void *>(&Shade)
              : slot == 4            ? reinterpret_cast<void *>(&Uniforms)
                                     : nullptr;
    KtData entry{.type = KI_TYPE_FUNC, .reserved = 0, .value = {.ptr = f}};
    status |= KiShaderSetEntry(slot, &entry);
  }
  status |= KvShaderPrototypeAddCapability(p, 0);
  return KiShaderPrototypeCommit(status);
}

void ByHand(benchmark::State &state, Work &w) {
  for (auto _ : state) {
    for (size_t i = 0; i < w.count; ++i)
      if (Direct(w, i) != 0) return state.SkipWithError("registration failed");
    Unregister(w);
  }
}

// 1,000 registrations at once, or as ten rounds of 100.
struct Rounds {
  // The sizes are fixed, so the argument is ignored. Both sets start at "synthetic 0" and their
  // names overlap, which works only because each run unregisters its shaders before the other
  // registers.
  explicit Rounds(int) {}
  Work thousand{1000}, hundred{100};
  double work = 1000;
};

void Thousand(benchmark::State &state, Rounds &r) { WithSpecs(state, r.thousand); }

// Does 10 x 100 = 1,000 registrations, the same number as Thousand, but with at most 100 of these
// shaders registered at a time; the ratio therefore shows what a fuller registry costs per shader.
void TenRoundsOfHundred(benchmark::State &state, Rounds &r) {
  for (auto _ : state)
    for (int round = 0; round < 10; ++round) {
      for (const ShaderSpec &spec : r.hundred.specs)
        if (KvRegisterShaderSpec(&spec) != 0) return state.SkipWithError("registration failed");
      Unregister(r.hundred);
    }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADERDB);
  if (!engine.ok()) return 1;
  // The ratio is the peer's time over the helper's: 2 us per shader with the helper against 1 us
  // by hand gives 0.5, just on target.
  const Measure direct{"shader_registration.helper_vs_direct.self", Unit::kItems, "shader", ">= 0.5"};
  const Measure growth{"shader_registration.helper.1000_vs_100.self", Unit::kItems, "shader", ">= 0.5"};
  for (int n : {100, 350, 1000}) Compare(direct, MakeData<Work>(n), n, WithSpecs, ByHand);
  // The peer of the growth line: the same 1,000 registrations as ten rounds
  // of 100, each round unregistered before the next.
  Compare(growth, MakeData<Rounds>(1000), 1000, Thousand, TenRoundsOfHundred);
  return velum_bench::Run(argc, argv, "shader registration");
}
