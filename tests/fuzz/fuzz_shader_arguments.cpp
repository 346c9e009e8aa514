// Fuzz target for shader arguments as a session file brings them: the
// input picks one of the registered shaders, gives each of its arguments a
// value of the argument's type straight into its cell (the parameter's
// limits are not asked: NaN, infinities, huge and negative counts), or a
// null for a pointer-like one through the database (which releases what
// the cell held), then runs the uniforms and shades a few points whose
// position, normal and coordinates come from the input too. Every shader
// that lands is fuzzed by being registered.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_engine.h"
#include "ki/collection.h"
#include "ki/parameter.h"
#include "ki/shader_globals.h"

namespace {

// Reads the input from the front; past its end every read is 0.
struct Input {
  const uint8_t *at;
  size_t left;
  uint8_t Byte() {
    if (!left) return 0;
    --left;
    return *at++;
  }
  uint32_t Word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = (w << 8) | Byte();
    return w;
  }
  float Float() {
    switch (Byte() % 12) {
      case 0: return 0;
      case 1: return 1;
      case 2: return -1;
      case 3: return std::numeric_limits<float>::quiet_NaN();
      case 4: return std::numeric_limits<float>::infinity();
      case 5: return -std::numeric_limits<float>::infinity();
      case 6: return 1e30f;
      case 7: return -1e30f;
      case 8: return std::numeric_limits<float>::denorm_min();
      case 9: return 0.5f;
      case 10: return 1e-7f;
      default: {
        const uint32_t w = Word();
        float f;
        std::memcpy(&f, &w, sizeof f);
        return f;
      }
    }
  }
  uint32_t Count() {
    switch (Byte() % 6) {
      case 0: return 0;
      case 1: return 1;
      case 2: return 0xFFFFFFFFu;
      case 3: return 0x80000000u;
      case 4: return 0x7FFFFFFFu;
      default: return Word();
    }
  }
};

// The classes whose shaders shade a point of a surface; the others are
// made, given their arguments and reset, not shaded.
bool ShadesAPoint(KtNat32 class_id) {
  return class_id == KI_SHADER_CLASS_COLOUR || class_id == KI_SHADER_CLASS_REFLECTANCE ||
         class_id == KI_SHADER_CLASS_TRANSPARENCY || class_id == KI_SHADER_CLASS_DISPLACEMENT;
}

// Every visible prototype of the built-in classes, in a fixed order.
const std::vector<std::pair<KtNat32, std::string>> &Shaders() {
  static unsigned generation = 0;
  static std::vector<std::pair<KtNat32, std::string>> all;
  if (generation != velum_fuzz::EngineGeneration()) {
    all.clear();
    for (KtNat32 n = 1; n <= 15; ++n) {
      const KtNat32 class_id = KI_SHADER_CLASS_COLOUR - 1 + n;
      KtNat32 count = 0;
      const char *const *names = nullptr;
      if (KiShaderGetPrototypes(class_id, &count, &names) != 0 || !names) continue;
      for (KtNat32 i = 0; i < count; ++i)
        if (names[i]) all.emplace_back(class_id, names[i]);
    }
    generation = velum_fuzz::EngineGeneration();
  }
  return all;
}

void SetTriple(Input &in, KtData &cell, int n) {
  for (int k = 0; k < n; ++k) cell.value.f[k] = in.Float();
}

// Argument i's value from the input; the cell keeps its type.
void FuzzArgument(Input &in, KtShader s, KtShaderData &d, KtNat32 i) {
  KtData &cell = d.args[i];
  switch (cell.type) {
    case KI_TYPE_FLOAT: cell.value.f32 = in.Float(); break;
    case KI_TYPE_DOUBLE: cell.value.f64 = in.Float(); break;
    case KI_TYPE_INT32:
    case KI_TYPE_NAT32:
    case KI_TYPE_ENUM:
    case KI_TYPE_BITFIELD: cell.value.n32 = in.Count(); break;
    case KI_TYPE_BOOLEAN: cell.value.boolean = in.Byte() & 1; break;
    case KI_TYPE_COLOUR:
    case KI_TYPE_VECTOR:
    case KI_TYPE_POINT: SetTriple(in, cell, 3); break;
    case KI_TYPE_HPOINT:
    case KI_TYPE_COLOUR4: SetTriple(in, cell, 4); break;
    case KI_TYPE_STRING:
    case KI_TYPE_SHADER:
    case KI_TYPE_GENERIC_PTR:
    case KI_TYPE_INTERFACE: {
      if (!(in.Byte() & 1)) break;
      // A null, through the database so that it releases what the cell held.
      KtShaderPrototype p = KiShaderGetShaderPrototype(s);
      KtData params{}, name{};
      if (KiShaderPrototypeGetArg(p, "KVD:parameters", nullptr, &params) != 0 || !params.value.ptr) break;
      void *def = nullptr;
      if (KiCollectionGetElement(static_cast<KtCollection>(params.value.ptr), KI_INDEX_INSERTION, i, &def) != 0 ||
          KiParameterEnquire(static_cast<KtParameterDef>(def), KI_PARAM_ITEM_NAME, &name) != 0 || !name.value.str)
        break;
      KtData null_cell{};
      null_cell.type = cell.type;
      KiShaderSetArg(s, name.value.str, &null_cell);
      break;
    }
    default: break;  // arrays and records keep their values
  }
}

// A shading point from the input; the incoming colour and transparency too.
void PlacePoint(Input &in, KtShaderGlobals &g, KtFloat ci[3], KtFloat ti[3]) {
  g.P = g.P_storage, g.N = g.N_storage, g.dPds = g.dPds_storage, g.dPdt = g.dPdt_storage;
  for (int k = 0; k < 3; ++k) {
    g.P[k] = in.Float();
    g.N[k] = k == 2 ? 1.0f : 0.0f;
    g.dPds[k] = k == 0 ? 1.0f : 0.0f;
    g.dPdt[k] = k == 1 ? 1.0f : 0.0f;
    ci[k] = in.Float(), ti[k] = in.Float();
    g.Co[k] = 0.5f, g.To[k] = 0;
  }
  if (in.Byte() & 1) g.N[0] = in.Float();
  g.s = in.Float(), g.t = in.Float(), g.ds = in.Float(), g.dt = in.Float();
  g.Ci = ci, g.Ti = ti;
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  if (size > 1u << 16) return 0;
  const auto &shaders = Shaders();
  if (shaders.empty()) return 0;
  Input in{data, size};
  const uint32_t pick = (uint32_t(in.Byte()) << 8) | in.Byte();
  const auto &[class_id, name] = shaders[pick % shaders.size()];
  KtShader s = KiShaderCreate(class_id, name.c_str());
  if (!s) return 0;
  if (KtShaderData *d = KvShaderGetData(s); d && d->args) {
    for (KtNat32 i = 0; i < d->arg_count; ++i) FuzzArgument(in, s, *d, i);
    KvShaderDataMarkInvalid(d);
  }
  KiShaderReset(s);
  if (ShadesAPoint(class_id))
    if (KtShaderGlobals *g = KiShaderGetGlobals()) {
      KtFloat ci[3], ti[3];
      KtFloat *saved_ci = g->Ci, *saved_ti = g->Ti;
      for (int n = 0; n < 3; ++n) {
        PlacePoint(in, *g, ci, ti);
        KvShaderPerformExecution(s, g, n == 1 ? KI_SHADER_ENTRY_FULL : KI_SHADER_ENTRY_PREVIEW);
      }
      g->Ci = saved_ci, g->Ti = saved_ti;
    }
  KiShaderDestroy(s);
  return 0;
}
