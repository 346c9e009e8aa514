// C++ only.
/*
** The shooters' form-factor rows: while a step shoots, every opaque patch
** source of its chain keeps, in the order its receivers come, the factor
** its irradiance at each receiver came to (the visible form factor, or the
** sampled estimate's mean), so that a patch shot again takes its row and
** casts no visibility ray. The colour is applied after the row, exactly as
** the evaluation applies it, so a row gives the same bits as evaluating.
**
** An entry is taken only when its key matches the receiver met at its
** place: the point's address, the point, the plane, the shadow switches
** and the form-factor settings, hashed to 64 bits. A mismatch (the mesh
** refined, a step resumed part way) cuts the row there and it fills
** again. An evaluation that met the interrupt is not kept. Rows live
** within the state's byte budget (0: no rows), the least recently shot
** given up first; every reset and the module's end drop them all.
** Module thread only; included by the solver and the form factors.
*/
#ifndef KV_RP_ROW_CACHE_H
#define KV_RP_ROW_CACHE_H

#include <cstddef>
#include <cstdint>

#include "render/radiosity/formfactors/form_factors.h"

struct KtRadiosityModuleState;

// The budget a module starts with: every row of some 5,000 patches (16
// bytes a receiver in front of the shooter).
constexpr size_t KV_RP_ROW_BUDGET = size_t(384) << 20;

// The step's rows: those of the chain's opaque patch sources, read from
// their starts. End puts them away; Drop frees every row.
void kv_rp_rows_begin(KtRadiosityModuleState &s, const KtRadiositySource *chain) noexcept;
void kv_rp_rows_end(KtRadiosityModuleState &s) noexcept;
void kv_rp_rows_drop(KtRadiosityModuleState &s) noexcept;

// A source's row in this step; null when the source has none.
struct KvRpStepRow;
KvRpStepRow *kv_rp_step_row(const KtRadiosityModuleState &s, const KtRadiositySource *src) noexcept;
// The patch as it was when the step began: the same record the patch gives
// (its corners do not move while it shoots), read once for the step.
const KtRadiosityShooter &kv_rp_row_shooter(const KvRpStepRow &row) noexcept;

// The receiver's key for a source and method (salt): 0 when there is no row.
uint64_t kv_rp_row_key(const KtRadiosityModuleState &s, const KvRpStepRow *row, const KtRadiositySource *src,
                       const KtRadiosityReceiver &r, uint64_t salt) noexcept;
// The next entry of the row: true with *factor when it holds key.
bool kv_rp_row_take(KtRadiosityModuleState &s, KvRpStepRow *row, uint64_t key, double *factor) noexcept;
// Appends the factor evaluated for key after a miss (dropped past the budget).
void kv_rp_row_keep(KtRadiosityModuleState &s, KvRpStepRow *row, uint64_t key, double factor) noexcept;

#endif
