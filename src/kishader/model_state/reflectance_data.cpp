/*
** The default data methods of reflectance classes (methods 3, 4 and 5):
** a copy of the parameter record a term lent to its class's data word,
** its release, and the comparison of two copies. The material probe
** captures a copy per class it sees evaluated and compares the two sides.
**
** Copies are deep: the records built-in terms lend hold pointers into the
** term function's frame (n and k, the Schlick word and cell, normals),
** which is gone once the shader returns, so the pointees are copied into
** the copy at capture. Classes 0, 9, 10, 12 and callers' classes keep no
** copy; their copies are not comparable beyond "both absent".
*/
#include <cmath>
#include <cstring>

#include "kishader/model_state/model_state_private.h"
#include "kishader/reflectance/reflectance_private.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

constexpr double kTolerance = 1e-4;

// The has_ flags tell "no pointer was lent" apart from a vector of zeros; take3 sets a flag
// together with its vector.
struct FresnelCopy {
  KtFloat n[3], k[3];
  KtDouble exponent;
  KtNat32 has_n, has_k;
};
// word and cell hold the pointed-to values themselves. Where the record lent no pointer they keep
// the zero from make, and the comparison relies on that.
struct SchlickCopy {
  KtDouble index, impedance, roughness;
  KtNat32 word;
  KtFloat cell;
  KtNat32 has_word, has_cell;
};
struct NormalCopy {
  KtFloat normal[3];
  KtNat32 has_normal;
};
struct PowerNormalCopy {
  KtDouble power;
  KtFloat normal[3];
  KtNat32 has_normal;
};

// Gives zeroed storage or null. No constructor runs here and no destructor runs at release, so T
// has to stay plain data.
template <class T>
T *make() noexcept {
  auto *p = static_cast<T *>(KiAllocate(sizeof(T)));
  if (p) std::memset(p, 0, sizeof(T));
  return p;
}

// A null source clears the flag and leaves out untouched, so an absent vector in a fresh copy
// reads as zeros.
void take3(KtFloat out[3], KtNat32 *has, const KtFloat *from) noexcept {
  *has = from != nullptr;
  if (from) std::memcpy(out, from, 3 * sizeof(KtFloat));
}

bool near(double a, double b) noexcept { return std::fabs(a - b) < kTolerance; }
// Two absent vectors are equal, and one absent vector differs from a present one. Otherwise the
// length of the difference is tested, not each component: 0.00008 off on two axes gives about
// 0.000113, which is over the tolerance.
bool near3(const KtFloat *a, KtNat32 ha, const KtFloat *b, KtNat32 hb) noexcept {
  if (!ha || !hb) return ha == hb;
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz) < kTolerance;
}

template <class T>
const T &as(const void *p) noexcept { return *static_cast<const T *>(p); }

}  // namespace

// The layout behind the copy depends on cls->id alone, so a copy must be compared under the class
// id it was made with. A null class or one without a data word gives OK and a null copy.
extern "C" KtStatus kv_si_model_state_data_copy_create(KtReflectanceClass *cls, void **copy) noexcept {
  if (!copy) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *copy = nullptr;
  const void *data = cls ? KiReflectanceClassGetData(cls) : nullptr;
  if (!data) return KI_STATUS_OK;
  // Stays null if make fails in the chosen case, which is how the check after the switch tells a
  // failed allocation from a class that keeps no copy.
  void *out = nullptr;
  switch (cls->id) {
    case KI_REFLECTANCE_SPECULAR:
    case KI_REFLECTANCE_PHONG:
      if (auto *p = make<KvSiPowerRecord>()) *p = as<KvSiPowerRecord>(data), out = p;
      break;
    case KI_REFLECTANCE_SPECULAR_SOLID:
    case KI_REFLECTANCE_SPECULAR_SOLID_FRESNEL:
      if (auto *p = make<KvSiSolidRecord>()) *p = as<KvSiSolidRecord>(data), out = p;
      break;
    case KI_REFLECTANCE_SPECULAR_FRESNEL:
      if (auto *p = make<FresnelCopy>()) {
        const auto &r = as<KvSiFresnelRecord>(data);
        take3(p->n, &p->has_n, r.n);
        take3(p->k, &p->has_k, r.k);
        p->exponent = r.exponent;
        out = p;
      }
      break;
    case KI_REFLECTANCE_SPECULAR_DIFFUSE_SCHLICK:
      if (auto *p = make<SchlickCopy>()) {
        const auto &r = as<KvSiSchlickRecord>(data);
        p->index = r.index, p->impedance = r.impedance, p->roughness = r.roughness;
        // The flag is assigned inside the condition, so the pointer is read only when it is
        // present and the flag is recorded either way.
        if ((p->has_word = r.word != nullptr)) p->word = *r.word;
        if ((p->has_cell = r.cell != nullptr)) p->cell = *r.cell;
        out = p;
      }
      break;
    case KI_REFLECTANCE_DIFFUSE_WITH_NORMAL:
      if (auto *p = make<NormalCopy>()) take3(p->normal, &p->has_normal, as<KvSiNormalRecord>(data).normal), out = p;
      break;
    case KI_REFLECTANCE_SPECULAR_WITH_NORMAL:
      if (auto *p = make<PowerNormalCopy>()) {
        const auto &r = as<KvSiPowerNormalRecord>(data);
        p->power = r.power;
        take3(p->normal, &p->has_normal, r.normal);
        out = p;
      }
      break;
    case KI_REFLECTANCE_SHADOW:
      if (auto *p = make<KvSiShadowRecord>()) *p = as<KvSiShadowRecord>(data), out = p;
      break;
    default: return KI_STATUS_OK;  // diffuse, anisotropic, translucent, callers' classes: no copy
  }
  if (!out) return KI_STATUS_FATAL_NO_MEMORY;
  *copy = out;
  return KI_STATUS_OK;
}

// One block holds the whole copy, pointees included, so a single release is enough and the class
// is not needed to find the layout.
extern "C" KtStatus kv_si_model_state_data_copy_destroy(KtReflectanceClass *, void *copy) noexcept {
  if (copy) KiDeallocate(copy);
  return KI_STATUS_OK;
}

// The result is 0 for equal and 1 for different. It is preset to 0 and stays so when the class is
// not comparable, so a caller has to look at the status before the result.
extern "C" KtStatus kv_si_model_state_ref_data_compare(KtReflectanceClass *cls, void *left, void *right,
                                                       KtInt32 *differs) noexcept {
  if (!differs) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *differs = 0;
  // With at least one side null, the pointers are equal only when both are: null and null gives 0,
  // null and a copy gives 1. Classes that keep no copy are settled here and do not reach the
  // switch.
  if (!left || !right) {
    *differs = left != right;
    return KI_STATUS_OK;
  }
  bool same = true;
  switch (cls ? cls->id : KI_REFLECTANCE_BUILT_IN) {
    case KI_REFLECTANCE_DIFFUSE: break;
    case KI_REFLECTANCE_SPECULAR:
    case KI_REFLECTANCE_PHONG: same = near(as<KvSiPowerRecord>(left).power, as<KvSiPowerRecord>(right).power); break;
    case KI_REFLECTANCE_SPECULAR_SOLID:
    case KI_REFLECTANCE_SPECULAR_SOLID_FRESNEL: {
      const auto &a = as<KvSiSolidRecord>(left), &b = as<KvSiSolidRecord>(right);
      // These two fields are compared exactly, without the tolerance the other floating-point
      // records get.
      same = a.index == b.index && a.exponent == b.exponent;
      break;
    }
    case KI_REFLECTANCE_SPECULAR_FRESNEL: {
      const auto &a = as<FresnelCopy>(left), &b = as<FresnelCopy>(right);
      same = near(a.exponent, b.exponent) && near3(a.n, a.has_n, b.n, b.has_n) && near3(a.k, a.has_k, b.k, b.has_k);
      break;
    }
    case KI_REFLECTANCE_SPECULAR_DIFFUSE_SCHLICK: {
      const auto &a = as<SchlickCopy>(left), &b = as<SchlickCopy>(right);
      // Absent words and cells are both zero, so comparing the values as well as the flags cannot
      // make two absent ones differ.
      same = a.has_word == b.has_word && a.word == b.word && a.has_cell == b.has_cell && near(a.cell, b.cell) &&
             near(a.index, b.index) && near(a.impedance, b.impedance) && near(a.roughness, b.roughness);
      break;
    }
    case KI_REFLECTANCE_DIFFUSE_WITH_NORMAL: {
      const auto &a = as<NormalCopy>(left), &b = as<NormalCopy>(right);
      same = near3(a.normal, a.has_normal, b.normal, b.has_normal);
      break;
    }
    case KI_REFLECTANCE_SPECULAR_WITH_NORMAL: {
      const auto &a = as<PowerNormalCopy>(left), &b = as<PowerNormalCopy>(right);
      same = near(a.power, b.power) && near3(a.normal, a.has_normal, b.normal, b.has_normal);
      break;
    }
    case KI_REFLECTANCE_SHADOW: {
      const auto &a = as<KvSiShadowRecord>(left), &b = as<KvSiShadowRecord>(right);
      same = a.mode == b.mode && a.minimum == b.minimum && a.mask == b.mask;
      break;
    }
    default: return KI_STATUS_ERROR_BAD_ARGUMENT;  // not comparable
  }
  *differs = same ? 0 : 1;
  return KI_STATUS_OK;
}
