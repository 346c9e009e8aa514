// C++ only.
/*
** What the three wrapped anisotropic reflectances share: their leading and
** trailing parameters (the standard factors and roughness, the specular
** colour, floor and cylinder distance; then the predefined pair and the
** older local factors), the exponent, colour and coefficient uniforms, and
** the final mix of ambient, the modulated terms and the surface colour.
**
** Uniforms run on the thread that changes the instance; shading on any
** render thread (it only reads the instance).
*/
#ifndef KV_CO_ANISOTROPIC_COMMON_H
#define KV_CO_ANISOTROPIC_COMMON_H

#include <array>
#include <span>

#include "ki/cobalt_aniso.h"
#include "ki/cobalt_ids.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/status.h"

namespace kv_co_aniso {

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;

// Parameters 0-6 of each of the three.
constexpr ParamSpec kLead[] = {
    Standard(KI_PARAM_AMBIENT_FACTOR_ID, KI_VERSION_KERO60),
    Standard(KI_PARAM_DIFFUSE_FACTOR_ID, KI_VERSION_KERO60),
    Standard(KI_PARAM_SPECULAR_FACTOR_ID, KI_VERSION_KERO60),
    Standard(KI_PARAM_ROUGHNESS_ID, KI_VERSION_KERO60),
    ColourParam("specular colour", Colour(1, 1, 1), KI_VERSION_KERO56, 62),
    FloatParam(kLocal, "floor height", 0, KI_VERSION_KERO56, 63, Limits(0, 1)),
    FloatParam(kLocal, "cylinder distance", 1, KI_VERSION_KERO56, 64, Limits(0, 4)),
};

// The histories of the four standard parameters: each current standard row
// with its older local one of the same name.
using HistoryRows = std::array<std::array<KtNat32, 2>, 4>;
constexpr HistoryRows StandardHistoryRows(std::span<const ParamSpec> p) {
  return {{{FindParam(p, KI_PARAM_AMBIENT_FACTOR_ID), FindParam(p, "ambient factor")},
           {FindParam(p, KI_PARAM_DIFFUSE_FACTOR_ID), FindParam(p, "diffuse factor")},
           {FindParam(p, KI_PARAM_SPECULAR_FACTOR_ID), FindParam(p, "specular factor")},
           {FindParam(p, KI_PARAM_ROUGHNESS_ID), FindParam(p, "roughness")}}};
}

// Slots 0-2 and the coefficient slot: n = 1 / roughness (10000 near 0), the
// integer exponent of n, the specular colour after the global gamma times
// the specular factor, and the coefficients for n (the previous freed).
struct ExponentCells {
  KtData &exponent, &integer, &colour, &coefficients;
};
void ExponentUniforms(ExponentCells cells, KtFloat roughness, const KtFloat specular_colour[3],
                      KtFloat specular_factor) noexcept;
// Frees the coefficient record of the cell and clears it.
void ReleaseCoefficients(KtData &cell) noexcept;
// Load and unload of a shader whose only table is its coefficient record.
template <auto kSlot>
KtStatus LoadCoefficients(KtShaderData &d) noexcept {
  KtData &cell = UniformCell(d, kSlot);
  cell.type = KI_TYPE_GENERIC_PTR, cell.value.ptr = nullptr;
  return KI_STATUS_OK;
}
template <auto kSlot>
KtStatus UnloadCoefficients(KtShaderData &d) noexcept {
  ReleaseCoefficients(UniformCell(d, kSlot));
  return KI_STATUS_OK;
}

// The terms' arguments every shader passes.
struct Terms {
  KtAnisotropicCoefficients *coefficients;
  KtFloat exponent;
  KtFloat distance, height;
};
// D and S at the point for cylinders across the direction.
void Evaluate(const Terms &t, const KtFloat direction[3], KtFloat D[3], KtFloat S[3]) noexcept;

// 1 / v, or 1e6 when v is below 1e-6.
inline KtFloat Reciprocal(KtFloat v) noexcept { return v < 1e-6f ? 1e6f : 1.0f / v; }

// Co = (ambient factor Am + diffuse factor D m) Co + S m U2.
void Mix(KtShaderGlobals &g, KtFloat ambient_factor, const KtFloat Am[3], KtFloat diffuse_factor, const KtFloat D[3],
         const KtFloat S[3], KtFloat m, const KtFloat specular_colour[3]) noexcept;

}  // namespace kv_co_aniso

#endif
