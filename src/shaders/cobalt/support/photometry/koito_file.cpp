/*
** KOITO files (.kto): eight header numbers, then one value per line for
** each vertical angle and each horizontal angle in turn, in hundredths;
** type A. The flux is summed from the values. A file that ends early or
** holds text where a value belongs is refused rather than leaving values
** unset.
*/
#include <cmath>

#include "ki/status.h"
#include "shaders/cobalt/support/photometry/photometry_private.h"

KtStatus kv_co_koito_parse_file(KtGonioLight *light, FILE *&stream, KtEmissionSet *set, KtInt32 mode) noexcept {
  try {
    KvCoTokens tokens(stream);
    double h0, unused, hs, v0, vs;
    KtNat32 nh = 0, nv = 0;
    KtStatus status = KV_CO_ERROR_FAILED;
    if (!tokens.real(h0) || !tokens.real(unused) || !tokens.real(hs) || !tokens.real(v0) || !tokens.real(unused) ||
        !tokens.real(vs) || !tokens.count(nh, status) || !tokens.count(nv, status))
      return status;
    if (uint64_t{nh} * nv > KV_CO_MAX_VALUES) return KI_STATUS_FATAL_NO_MEMORY;
    KvCoGrid g;
    g.type = KI_EMISSION_TYPE_A;
    float a = float(h0);
    for (KtNat32 i = 0; i < nh; ++i, a += float(hs)) g.h_angles.push_back(a);
    a = float(v0);
    for (KtNat32 j = 0; j < nv; ++j, a += float(vs)) g.v_angles.push_back(a);
    g.values.assign(size_t(nh) * nv, 0.0f);
    const double step = vs * hs * 0.017453292519943295 * 0.017453292519943295;
    double flux = 0.0;
    for (KtNat32 j = 0; j < nv; ++j)
      for (KtNat32 i = 0; i < nh; ++i) {
        tokens.new_line();
        double v;
        if (!tokens.real(v)) return KV_CO_ERROR_FAILED;
        g.values[size_t(i) * nv + j] = KtFloat(v * 100.0);
        flux += v * 100.0 * std::fabs(std::sin(std::fabs(90.0 - g.v_angles[j]) * 0.017453292519943295)) * step;
      }
    if (nh < 2) g.h_angles.clear();
    g.flux = flux;
    return kv_co_reader_finish(light, g, set, mode, true, false);
  } catch (...) {
    return KI_STATUS_FATAL_NO_MEMORY;
  }
}
