// The bytecode machine against two peers on the same algorithms: Lua 5.4
// (an interpreter of the same kind, through its C interface) and plain C
// built at -O2. Five workloads, each at three sizes (x1, x10, x100): a
// counted integer loop (10^5 to 10^7 multiplies, remainders and adds), a
// dot product over 10^3 to 10^5 pairs of floats in guest memory (the
// frame's dynamic area, and a block of the program's heap), recursive
// fib(17), fib(22) and fib(27) through bytecode calls (per call made), and
// 10^4 to 10^6 native calls of one bound function (the engine's own binding
// of KiRandomInt32). Every side's result is checked against the others'
// before the timings count. Programs are assembled with the tests'
// assembler; the figures are for reading, never a pass/fail.
#include <lua.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/ids.h"
#include "ki/random.h"
#include "ki/types.h"
#include "ki/vm.h"
#include "support/bytecode_assembler.h"

namespace {

using velum_bench::Measure;
using velum_bench::Unit;
using velum_test::AsmFunction;
using velum_test::AsmImage;

// The sizes of a workload at scale x1, x10 or x100.
int LoopCount(int scale) { return 100000 * scale; }
int DotCount(int scale) { return 1000 * scale; }
int FibArgument(int scale) { return scale == 1 ? 17 : scale == 10 ? 22 : 27; }  // about ten times the calls per step
int NativeCalls(int scale) { return 10000 * scale; }

// Calls fib(n) makes, itself included.
double FibCalls(int n) {
  double a = 1, b = 1;  // calls of fib(0) and fib(1)
  for (int i = 2; i <= n; ++i) {
    const double c = a + b + 1;
    a = b;
    b = c;
  }
  return n == 0 ? a : b;
}

// ---- the bytecode side ----

AsmFunction Function(const char *name, std::string code, uint32_t type = KI_TYPE_INT32) {
  AsmFunction f;
  f.name = name;
  f.code = std::move(code);
  f.return_type = type;
  f.stack_depth = 8;
  return f;
}

// Counter 0 runs from n down to 1 in the body; the loop's exit is the last record.
std::string LoopCode(int n) {
  return "ldc_i4 0\n#93 " + std::to_string(n + 1) + "\nloop 6\nmul_i4 7\nstcnts\nadd_i\n#286 65521\njmp -5\nret 1\n";
}

// Fills elements 1..2n of a block of the frame's dynamic area with
// (2n + 1 - k) / 1024, then sums element i times element n + i for
// i = n..1: the products (n + j) j / 1024^2 for j = 1..n, in the order the
// peers sum them. The peers fill and sum the same way.
std::string DotCode(int n) {
  return "localloc " + std::to_string(8 * (n + 1)) + "\nldlocal 4\n#93 " + std::to_string(2 * n + 1) +
         "\nloop 6\nstcnts\ntoreal_i\nmul_r8 0.0009765625\nstini_r8\njmp -5\npop\n"
         "ldc_r8 0\n#93 " + std::to_string(n + 1) +
         "\nloop 11\nldlocal 0\nstcnts\nixa_si\ndup\nldi_r8\nswap\n#172 " + std::to_string(n) +
         "\nmul_r\nadd_r\njmp -10\nret 1\n";
}

// The same over a block of the program's heap, whose address the frame
// keeps in its dynamic area.
std::string HeapDotCode(int n) {
  return "localloc 4\nldlocal 0\nalloc_i4 " + std::to_string(8 * (n + 1)) +
         "\nstind_i4\npop\nldlocal 0\nldi_i4\nldc_i4 4\nadd_i\n#93 " + std::to_string(2 * n + 1) +
         "\nloop 6\nstcnts\ntoreal_i\nmul_r8 0.0009765625\nstini_r8\njmp -5\npop\n"
         "ldc_r8 0\n#93 " + std::to_string(n + 1) +
         "\nloop 12\nldlocal 0\nldi_i4\nstcnts\nixa_si\ndup\nldi_r8\nswap\n#172 " + std::to_string(n) +
         "\nmul_r\nadd_r\njmp -11\nldlocal 0\nldi_i4\nfree\nret 1\n";
}

std::string FibMain(int n) { return "preplocall 64 1\npusharg_i4 " + std::to_string(n) + "\nlocall\nret 1\n"; }
const std::string kFib =
    "ldargs 0\nldi_i4\n#123\njmpls 14\npop\ndup\nsub_i4_1\npreplocall 64 1\npusharg_si4\nlocall\nswap\n#252\n"
    "preplocall 64 1\npusharg_si4\nlocall\nadd_i\nret 1\npop\nret 1\n";

std::string NativeCode(int n) {
  return "ldc_i4 0\n#93 " + std::to_string(n + 1) + "\nloop 5\nprep_ncall\nncall 0\nadd_i\njmp -4\nret 1\n";
}

KtByteCodeProgram *Load(const AsmImage &image) {
  const std::vector<uint8_t> bytes = velum_test::Assemble(image);
  KtByteCodeProgram *program = nullptr;
  if (KI_FAILED(KvByteCodeProgramCreateFromBuffer(bytes.data(), bytes.size(), &program))) return nullptr;
  return program;
}

// Runs function `index`; the result's 32-bit word, or its float's.
bool Invoke(KtByteCodeProgram *program, KtInt32 index, KtData *result) {
  return program && !KI_FAILED(KvByteCodeProgramInvokeFunctionByID(program, index, nullptr, 0, result));
}

// The bound function both interpreters call: the engine's random draw,
// through the binding module 1 registers for it.
constexpr const char *kRandomBinding = "KiRandomInt32";

// ---- the Lua side ----

const char *kLuaCode = R"(
function loop(n) local acc = 0 for i = n, 1, -1 do acc = (acc * 7 + i) % 65521 end return acc end
function dot(n)
  local a, b = {}, {}
  for i = 1, n do a[i] = i / 1024; b[i] = (n + i) / 1024 end
  local s = 0.0 for i = 1, n do s = s + a[i] * b[i] end return s
end
function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
function native(n) local acc = 0 local r = random_int for i = 1, n do acc = acc + r() end return acc end
)";

int LuaRandom(lua_State *L) {
  lua_pushinteger(L, KiRandomInt32());
  return 1;
}

lua_State *LuaStart() {
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  lua_register(L, "random_int", LuaRandom);
  if (luaL_dostring(L, kLuaCode) != LUA_OK) {
    std::fprintf(stderr, "lua: %s\n", lua_tostring(L, -1));
    lua_close(L);
    return nullptr;
  }
  return L;
}

double LuaCall(lua_State *L, const char *function, lua_Integer n) {
  lua_getglobal(L, function);
  lua_pushinteger(L, n);
  lua_call(L, 1, 1);
  const double v = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return v;
}

// ---- the C side, -O2 whatever the build type ----

// The counts come from the workload at run time, so no loop is computed at compile time.
__attribute__((optimize("O2"), noinline)) int32_t CLoop(int n) {
  int32_t acc = 0;
  for (int i = n; i >= 1; --i) acc = (acc * 7 + i) % 65521;
  return acc;
}
__attribute__((optimize("O2"), noinline)) float CDot(float *a, float *b, int n) {
  for (int i = 1; i <= n; ++i) {
    a[i] = float(i) * 0.0009765625f;
    b[i] = float(n + i) * 0.0009765625f;
  }
  float s = 0;
  for (int i = 1; i <= n; ++i) s += a[i] * b[i];
  return s;
}
__attribute__((optimize("O2"), noinline)) int32_t CFib(int32_t n) { return n < 2 ? n : CFib(n - 1) + CFib(n - 2); }
__attribute__((optimize("O2"), noinline)) uint32_t CNative(int n) {
  uint32_t acc = 0;
  for (int i = 0; i < n; ++i) acc += uint32_t(KiRandomInt32());
  return acc;
}

// ---- workloads ----

// One workload's three sides, made once per size: the program, the Lua
// state, the C data; n is the workload's count (fib's argument).
struct Work {
  KtByteCodeProgram *program = nullptr;
  lua_State *lua = nullptr;
  std::vector<float> a, b;
  int n = 0;
  double work = 1;
  bool ok = false;
  ~Work() {
    if (program) KvByteCodeProgramDestroy(program);
    if (lua) lua_close(lua);
  }
};

struct LoopWork : Work {
  explicit LoopWork(int scale) {
    n = LoopCount(scale);
    AsmImage image;
    image.functions = {Function("loop", LoopCode(n))};
    program = Load(image);
    lua = LuaStart();
    work = n;
    KtData r{};
    ok = lua && Invoke(program, 0, &r) && r.value.i32 == CLoop(n) && LuaCall(lua, "loop", n) == r.value.i32;
  }
};

struct DotWork : Work {
  explicit DotWork(int scale, std::string (*code)(int) = DotCode) {
    n = DotCount(scale);
    AsmImage image;
    image.functions = {Function("dot", code(n), KI_TYPE_FLOAT)};
    program = Load(image);
    lua = LuaStart();
    work = n;
    a.resize(n + 1);
    b.resize(n + 1);
    KtData r{};
    if (!lua || !Invoke(program, 0, &r)) return;
    const double c = CDot(a.data(), b.data(), n), l = LuaCall(lua, "dot", n);
    ok = r.value.f32 == float(c) && std::abs(l - c) <= 1e-4 * std::abs(c);  // Lua sums in double
    if (!ok) std::fprintf(stderr, "dot: velum %.9g, C %.9g, Lua %.9g\n", r.value.f32, c, l);
  }
};

struct HeapDotWork : DotWork {
  explicit HeapDotWork(int scale) : DotWork(scale, HeapDotCode) {}
};

struct FibWork : Work {
  explicit FibWork(int scale) {
    n = FibArgument(scale);
    AsmImage image;
    image.functions = {Function("main", FibMain(n)), Function("fib", kFib)};
    program = Load(image);
    lua = LuaStart();
    work = FibCalls(n);
    KtData r{};
    ok = lua && Invoke(program, 0, &r) && r.value.i32 == CFib(n) && LuaCall(lua, "fib", n) == r.value.i32;
  }
};

struct NativeWork : Work {
  explicit NativeWork(int scale) {
    n = NativeCalls(scale);
    AsmImage image;
    image.imports = {kRandomBinding};
    image.functions = {Function("native", NativeCode(n))};
    program = Load(image);
    lua = LuaStart();
    work = n;
    ok = lua && Invoke(program, 0, nullptr);  // draws differ by side; each side only has to finish
  }
};

template <class W>
void Velum(benchmark::State &state, W &w) {
  if (!w.ok) return state.SkipWithError("the sides disagree or the program did not load");
  KtData r{};
  for (auto _ : state) Invoke(w.program, 0, &r);
  benchmark::DoNotOptimize(r);
}

// Lua runs the function of the same name over the workload's count.
template <class W, const char *kName>
void Lua(benchmark::State &state, W &w) {
  for (auto _ : state) benchmark::DoNotOptimize(LuaCall(w.lua, kName, w.n));
}

constexpr char kLoopName[] = "loop", kDotName[] = "dot", kFibName[] = "fib", kNativeName[] = "native";

void CLoopSide(benchmark::State &state, LoopWork &w) {
  for (auto _ : state) benchmark::DoNotOptimize(CLoop(w.n));
}
void CDotSide(benchmark::State &state, DotWork &w) {
  for (auto _ : state) benchmark::DoNotOptimize(CDot(w.a.data(), w.b.data(), w.n));
}
void CHeapDotSide(benchmark::State &state, HeapDotWork &w) { CDotSide(state, w); }
void CFibSide(benchmark::State &state, FibWork &w) {
  for (auto _ : state) benchmark::DoNotOptimize(CFib(w.n));
}
void CNativeSide(benchmark::State &state, NativeWork &w) {
  for (auto _ : state) benchmark::DoNotOptimize(CNative(w.n));
}

template <class W>
void Both(const char *lua_name, const char *c_name, Unit unit, const char *item, const char *target,
          void (*lua)(benchmark::State &, W &), void (*c)(benchmark::State &, W &)) {
  for (int scale : velum_bench::kScales) {
    auto data = velum_bench::MakeData<W>(scale);
    velum_bench::Compare<W>(Measure{lua_name, unit, item, target}, data, scale, Velum<W>, lua);
    velum_bench::Compare<W>(Measure{c_name, unit, item, nullptr}, data, scale, Velum<W>, c);
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_VM);
  if (!engine.ok()) return 1;
  Both<LoopWork>("vm.loop.vs_lua", "vm.loop.vs_c", Unit::kItems, "iteration", ">= 0.4", Lua<LoopWork, kLoopName>,
                 CLoopSide);
  Both<DotWork>("vm.dot.vs_lua", "vm.dot.vs_c", Unit::kItems, "element", ">= 0.4", Lua<DotWork, kDotName>, CDotSide);
  Both<HeapDotWork>("vm.heap_dot.vs_lua", "vm.heap_dot.vs_c", Unit::kItems, "element", ">= 0.4",
                    Lua<HeapDotWork, kDotName>, CHeapDotSide);
  Both<FibWork>("vm.fib.vs_lua", "vm.fib.vs_c", Unit::kItems, "call", ">= 0.67", Lua<FibWork, kFibName>, CFibSide);
  Both<NativeWork>("vm.native.vs_lua", "vm.native.vs_c", Unit::kItems, "call", ">= 0.67", Lua<NativeWork, kNativeName>,
                   CNativeSide);
  return velum_bench::Run(argc, argv, "Bytecode machine against Lua 5.4 and C -O2");
}
