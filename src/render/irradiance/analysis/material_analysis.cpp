/*
** Material analysis: what a material does with light, read from its
** reflectance and transparency shaders and remembered per material in a
** 200-bucket table. The diffuse analysis answers diffuse, mirror and
** transmission (a code 4 + 2 + 1; 0 is never stored, so such a material
** is analysed anew); the specular analysis finds the reflectance shader's
** scatter (slot 20) and spread (slot 23) entries. Both tables belong to
** the thread's module record and take no lock; the true analysis resets
** and reads the material's shared shaders, so it runs under the module's
** one analysis lock, shared by every thread's record. A failed insertion
** stops remembering without stopping the answers.
*/
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_material.h"
#include "ki/shading_ids.h"
#include "render/irradiance/irradiance_private.h"

namespace {

// Answers questions about a material from a table keyed by its pointer and reads the shaders only
// on a miss. In both classes Analyse looks the material up, otherwise runs TrueAnalyse with the
// shared lock held if one was given, and then hands the result to Store once the lock is released.
// Tables are made on first use, and usable drops to 0 when a store fails, after which answers are
// still computed but no longer kept. The code here never removes a single entry, so an answer
// stays as first found until Release.
constexpr KtNat32 kBuckets = 200;
constexpr KtNat32 kSlotScatter = 20, kSlotSpread = 23;
constexpr KtNat32 kKindNative = 0, kKindBytecode = 1;
constexpr KtNat32 kFlagsTransmission = 4, kFlagsScatter = 8;
constexpr KtNat32 kTransmissionBit = 0x200u, kScatterBit = 0x1u;
constexpr int kDiffuse = 4, kMirror = 2, kTransmission = 1;

bool has(KtShader s, const char *name) noexcept {
  KtBoolean flag = 0;
  return s && KvShaderHasArg(s, name, &flag) == KI_STATUS_OK && flag;
}
// On failure out is left untouched, so a default set by the caller survives. A value that is not a
// double is read as a float.
bool number(KtShader s, const char *name, double &out) noexcept {
  KtData d{};
  if (!s || KiShaderGetArg(s, name, &d) != KI_STATUS_OK) return false;
  out = d.type == KI_TYPE_DOUBLE ? d.value.f64 : d.value.f32;
  return true;
}
bool prototype_name(KtShader s, char *out, size_t size) noexcept {
  KtShaderPrototype p = s ? KiShaderGetShaderPrototype(s) : nullptr;
  KtData d{};
  if (!p || KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_NAME, nullptr, &d) != KI_STATUS_OK || !d.value.str) return false;
  std::strncpy(out, d.value.str, size - 1);
  // strncpy adds no terminator when the name fills the buffer, so the last byte is set by hand;
  // longer names are cut.
  out[size - 1] = '\0';
  return true;
}
bool is(const char *a, const char *b) noexcept { return std::strcmp(a, b) == 0; }
// The first of two argument names the shader has, read; else 0.
double first_of(KtShader s, const char *a, const char *b) noexcept {
  // Presence decides, not readability: if a exists but can't be read, b is not tried and the
  // result is 0.
  double v = 0;
  if (has(s, a)) number(s, a, v);
  else if (has(s, b)) number(s, b, v);
  return v;
}

KtFunc entry(KtShaderPrototype p, KtNat32 slot, KtStatus &status) noexcept {
  // Native code is preferred and bytecode is the fallback. A failed enquiry ends the search with
  // its status, while finding neither kind is a success with a null result, so callers must check
  // both.
  for (KtNat32 kind : {kKindNative, kKindBytecode}) {
    KtData d{};
    status = KiShaderPrototypeGetEntryCode(p, slot, kind, &d);
    if (KI_FAILED(status)) return nullptr;
    if (d.value.func) return d.value.func;
  }
  status = KI_STATUS_OK;
  return nullptr;
}

}  // namespace

KtStatus kv_ic_analyse_material(kv_ic_type_vars *vars, KtMaterial material, int *diffuse, int *transmission,
                                int *mirror) noexcept {
  if (!vars) return KI_STATUS_BAD_ARGUMENT;
  // The argument order changes here: this function takes transmission before mirror, Analyse takes
  // mirror before transmission.
  return vars->analysis.Analyse(material, diffuse, mirror, transmission);
}

KtNat32 KcDiffuseAnalysis::Initialise() noexcept {
  table = KiHashTableCreate(kBuckets);
  usable = table != nullptr;
  return usable;
}
void KcDiffuseAnalysis::Release() noexcept {
  // The records are codes kept in the pointer value itself, so there is nothing to free but the
  // table. With table null again, a later Analyse creates a new one.
  if (table) KiHashTableDestroy(table);
  table = nullptr;
  usable = 0;
}

KtStatus KcDiffuseAnalysis::Analyse(KtMaterial material, int *diffuse, int *mirror, int *transmission) noexcept {
  if (!diffuse) return KI_STATUS_BAD_ARGUMENT;
  if (!table && !Initialise()) return KI_STATUS_NO_MEMORY;
  // The record pointer is the code, not an address, and null means not found.
  const auto code = reinterpret_cast<uintptr_t>(KiHashTableExtractRecord(table, reinterpret_cast<uintptr_t>(material)));
  // Store can produce at most 4 + 2 + 1 = 7, so a larger value is not one of its codes and is
  // refused.
  if (code > 7) {
    *diffuse = 0;
    return KI_STATUS_ERROR_INVALID;
  }
  // A code of 5, for instance, reads as diffuse and transmitting but not a mirror.
  if (code) {
    *diffuse = (code & kDiffuse) != 0;
    if (mirror) *mirror = (code & kMirror) != 0;
    if (transmission) *transmission = (code & kTransmission) != 0;
    return KI_STATUS_OK;
  }
  int d = 0, m = 0, t = 0;
  {
    // Held only around the shader reads; the inner scope ends before Store, which touches just
    // this record's own table. On an error nothing is stored and the outputs are left as they
    // were.
    std::unique_lock<std::mutex> hold;
    if (shaders) hold = std::unique_lock<std::mutex>(*shaders);
    if (KtStatus status = TrueAnalyse(material, &d, &m, &t)) return status;
  }
  if (usable) Store(material, &d, &m, &t);
  *diffuse = d;
  if (mirror) *mirror = m;
  if (transmission) *transmission = t;
  return KI_STATUS_OK;
}

void KcDiffuseAnalysis::CopyFrom(const KcDiffuseAnalysis &from) noexcept {
  // Creates the destination table if needed. The codes are plain values, so both tables can hold
  // them without sharing ownership, and the loop stops at the first failed store.
  if (!from.table || (!table && !Initialise())) return;
  uintptr_t key = 0;
  void *code = nullptr;
  for (int more = KiHashTableGetFirst(from.table, &key, &code); more && usable;
       more = KiHashTableGetNext(from.table, &key, &code))
    if (KI_FAILED(KiHashTableStoreRecord(table, key, code))) usable = 0;
}

KtNat32 KcDiffuseAnalysis::Store(KtMaterial material, const int *d, const int *m, const int *t) noexcept {
  const uintptr_t code = (*d ? kDiffuse : 0) | (m && *m ? kMirror : 0) | (t && *t ? kTransmission : 0);
  // A code of 0 is skipped because a lookup could not tell it from a missing entry.
  if (code && KI_FAILED(KiHashTableStoreRecord(table, reinterpret_cast<uintptr_t>(material),
                                               reinterpret_cast<void *>(code))))
    usable = 0;
  return usable;
}

KtStatus KcDiffuseAnalysis::TrueAnalyse(KtMaterial material, int *diffuse, int *mirror,
                                        int *transmission) const noexcept {
  if (!material) return 0x12u;  // bare reason, as the callers test it
  KtShader R = KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE);
  KtShader T = KiMaterialGetShader(material, KI_SHADER_CLASS_TRANSPARENCY);
  const bool mirror_factor = has(R, "mirror factor");
  // Provisional: the presence of one of these arguments makes the material a mirror candidate, and
  // the block near the end clears it again if the values are close to 0.
  int m = R && (mirror_factor || has(R, "min mirror factor") || has(R, "max mirror factor") ||
                has(R, "lacquer min mirror factor") || has(R, "lacquer max mirror factor"));
  int d = KiMaterialDiffuseReflectance(material) > 1e-5;
  int t = 0;
  // An opaque material with specular transmission below 0.001 keeps t at 0, and its transparency
  // shader is not consulted.
  if (!(KiMaterialIsOpaque(material) && KiMaterialSpecularTransmission(material) < 0.001f)) {
    char name[128];
    if (!prototype_name(R, name, sizeof name)) {
      // A reflectance shader that is missing or can't be named is taken to transmit.
      t = 1;
    } else if (is(name, "glass") || is(name, "dielectric")) {
      double f;
      if (number(R, "transmission factor", f)) {
        // A factor of 1 transmits everything and leaves no diffuse part; 0.5 sets t and keeps d.
        t = f >= 1e-5;
        if (1 - f < 1e-5) d = 0;
      }
    } else {
      KtNat32 word = 0;
      // Without the flag the factors below are not asked for, and the material is assumed to
      // transmit.
      if (KiShaderGetFlags(R, kFlagsTransmission, &word) != KI_STATUS_OK || !(word & kTransmissionBit)) {
        t = 1;
      } else {
        double lo = 0, hi = 0;
        if (number(R, "min transmission factor", lo) && number(R, "max transmission factor", hi)) {
          // The larger factor decides whether any light passes, the smaller whether all of it
          // does. With 0.2 and 1.0, t is set and d stays, since 1 - 0.2 is far above the limit.
          t = std::max(lo, hi) >= 1e-5;
          if (1 - std::min(lo, hi) < 1e-5) d = 0;
        }
      }
    }
    // The transparency shader can only clear t or d, never set them, so it narrows what the
    // reflectance shader gave.
    if (prototype_name(T, name, sizeof name)) {
      if (is(name, "plain coverage")) {
        double c = 1;
        // Unreadable coverage counts as full: t is cleared and d kept. Coverage near 1 has the
        // same effect, while coverage near 0 clears d.
        if (!number(T, "coverage", c)) t = 0, c = 1;
        else if (1 - c < 1e-5) t = 0;
        if (c < 1e-5) d = 0;
      } else if (is(name, "x ray")) {
        double lo = 1, hi = 1;
        if (!number(T, "min coverage", lo)) lo = 1;
        if (!number(T, "max coverage", hi)) hi = 1;
        // Full coverage needs the smaller value near 1, and none at all needs the larger near 0; a
        // range of 0 to 1 changes nothing.
        if (1 - float(std::min(lo, hi)) < 1e-5f) t = 0;
        if (float(std::max(lo, hi)) < 1e-5f) d = 0;
      } else if (is(name, "plain")) {
        KtData c{};
        // The least channel decides: a colour of (1, 1, 1) gives 0 and clears t, (1, 1, 0.5) gives
        // 0.5 and keeps it. An unreadable colour also gives 0.
        const double v = KiShaderGetArg(T, "colour", &c) == KI_STATUS_OK
                             ? 1 - std::min({c.value.f[0], c.value.f[1], c.value.f[2]})
                             : 0;
        if (v < 1e-5) t = 0;
      }
    }
  }
  if (m && R) {
    if (mirror_factor) {
      double f;
      // A single factor takes precedence over the ranges. Near 0 it is no mirror; near 1 the
      // mirror leaves no diffuse part.
      if (!number(R, "mirror factor", f)) m = 0;
      else {
        if (f < 1e-5) m = 0;
        if (1 - f < 1e-5) d = 0;
      }
    } else {
      // A missing bound counts as 0, so a lone minimum of 0.3 keeps the mirror but can't clear d,
      // which needs both bounds near 1.
      const float lo = float(first_of(R, "min mirror factor", "lacquer min mirror factor"));
      const float hi = float(first_of(R, "max mirror factor", "lacquer max mirror factor"));
      if (std::max(lo, hi) < 1e-5f) m = 0;
      if (1 - std::min(lo, hi) < 1e-5f) d = 0;
    }
  }
  *diffuse = d;
  if (mirror) *mirror = m;
  if (transmission) *transmission = t;
  return KI_STATUS_OK;
}

// ---- specular ----

namespace {
// Allocated by Store, owned by the table and freed in Release. The data pointer comes from the
// shader and is not freed with the record.
struct Scattering {
  KtFunc scatter, spread;
  void *data;
};
void free_record(void *record) { KiDeallocate(record); }
}  // namespace

KtNat32 KcSpecularAnalysis::Initialise() noexcept {
  table = KiHashTableCreate(kBuckets);
  usable = table != nullptr;
  return usable;
}
void KcSpecularAnalysis::Release() noexcept {
  if (table) {
    uintptr_t key;
    void *record;
    // The records are allocations of their own, so they are freed before the table that leads to
    // them goes.
    for (int more = KiHashTableGetFirst(table, &key, &record); more; more = KiHashTableGetNext(table, &key, &record))
      free_record(record);
    KiHashTableDestroy(table);
  }
  table = nullptr;
  usable = 0;
}

KtStatus KcSpecularAnalysis::TrueAnalyse(KtMaterial material, KtFunc &scatter, KtFunc &spread,
                                         void *&data) const noexcept {
  // Cleared first, so every early return below reports no scattering.
  scatter = spread = nullptr;
  data = nullptr;
  KtShader R = material ? KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE) : nullptr;
  if (!R) return KI_STATUS_OK;
  KtNat32 word = 0;
  if (KtStatus status = KiShaderGetFlags(R, kFlagsScatter, &word)) return status;
  KtShaderPrototype p = KiShaderGetShaderPrototype(R);
  if (!(word & kScatterBit) || !p) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  KtFunc s = entry(p, kSlotScatter, status);
  // Without a scatter entry the spread is not looked up. The outputs are assigned only after both
  // lookups have succeeded, so a failure leaves them null.
  if (KI_FAILED(status) || !s) return status;
  KtFunc w = entry(p, kSlotSpread, status);
  if (KI_FAILED(status)) return status;
  scatter = s, spread = w;
  data = KvShaderGetShaderData(R);
  return KI_STATUS_OK;
}

KtNat32 KcSpecularAnalysis::Store(KtMaterial material, KtFunc &scatter, KtFunc &spread, void *&data) noexcept {
  auto *r = static_cast<Scattering *>(KiAllocate(sizeof(Scattering)));
  // A failed allocation or insertion only turns remembering off; the caller already holds its
  // answers.
  if (!r || KI_FAILED(KiHashTableStoreRecord(table, reinterpret_cast<uintptr_t>(material), r))) {
    KiDeallocate(r);
    usable = 0;
    return usable;
  }
  *r = Scattering{scatter, spread, data};
  return usable;
}

KtStatus KcSpecularAnalysis::Analyse(KtMaterial material, KtFunc &scatter, KtFunc &spread, void *&data) noexcept {
  if (!table && !Initialise()) return KI_STATUS_NO_MEMORY;
  if (auto *r = static_cast<Scattering *>(KiHashTableExtractRecord(table, reinterpret_cast<uintptr_t>(material)))) {
    // A record with a null scatter is a real answer, unlike code 0 in the diffuse table, so
    // materials without scattering are remembered too.
    const bool some = r->scatter != nullptr;
    scatter = some ? r->scatter : nullptr;
    spread = some ? r->spread : nullptr;
    data = some ? r->data : nullptr;
    return KI_STATUS_OK;
  }
  KtStatus status;
  {
    std::unique_lock<std::mutex> hold;
    if (shaders) hold = std::unique_lock<std::mutex>(*shaders);
    status = TrueAnalyse(material, scatter, spread, data);
  }
  // A failed analysis is not stored, so the material is tried again next time.
  if (!KI_FAILED(status) && usable) Store(material, scatter, spread, data);
  return status;
}
