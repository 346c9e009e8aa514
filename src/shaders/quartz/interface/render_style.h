// C++ only.
/*
** The bracket the Quartz render styles share: a style brings engine-wide
** render controls into line with its arguments before its renderer runs
** and puts back what it changed afterwards. A style is data: a list of
** prerender steps (one control each, or a hook for what is no plain
** control: thread mapping, the transparent-shadow probe, the shading
** method, filters) walked by one loop, and its postrender order as a list
** of its own, walked by another.
**
** The protocol, per control step: read the control (a failed read skips
** the step); keep the value in the step's saved slot (contributions as
** 100 x the fraction); compare with the wanted value; when they differ (or
** the step writes always) write the wanted value in the table's type and
** set the step's restore bit, whether or not the write succeeds. The mask
** is cleared first; postrender restores each marked bit in its own order.
** A control's type is the table's, never the cell's: KiControlSet refuses
** a cell of another type, and the styles ignore its status.
**
** Entries run on the thread that executes the style; no lock of their own
** (the interfaces module keeps one active style at a time). Included by
** the render-style files of this folder only.
*/
#ifndef KV_QZ_RENDER_STYLE_H
#define KV_QZ_RENDER_STYLE_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "ki/status.h"
#include "ki/types.h"

namespace kv_qz_style {

enum class Compare : KtNat8 {
  kExact,  // different unless equal (a NaN is never equal)
  kNear,   // equal when |a - b| < 1e-6 (1 + |a| + |b|)
};

// What a step wants of its control for this render.
struct Wanted {
  bool take = false;    // false: the step does nothing
  double value = 0;     // in the argument's units (percent for contributions)
  bool always = false;  // write and mark without the comparison
};
constexpr Wanted Skip() { return {}; }
constexpr Wanted Value(double v) { return {true, v, false}; }
constexpr Wanted Always(double v) { return {true, v, true}; }

struct Bracket;
using WantFn = Wanted (*)(const KtShaderData &d);
using HookFn = void (*)(Bracket &b);

// One control of a style: where its value before the render is kept and
// which restore bit it sets.
struct Control {
  KtNat32 id = 0;
  KtNat32 type = 0;  // the control's value type (BOOLEAN, NAT32, FLOAT, ...)
  KtNat32 slot = 0;  // the uniform slot of the saved value
  KtNat32 bit = 0;
  bool percent = false;  // a contribution: saved and compared as 100 x the fraction
};

// A prerender step: a control with what it wants, or a hook.
struct Step {
  Control control{};
  WantFn want = nullptr;
  Compare compare = Compare::kExact;
  HookFn hook = nullptr;         // instead of the control step
  HookFn after_write = nullptr;  // after a successful write of the step
};

// A postrender row: a control written back from its saved slot, or a hook,
// taken when its bit is marked (and `when`, if given, agrees).
struct Restore {
  Control control{};
  HookFn hook = nullptr;
  bool (*when)(const KtShaderData &d) = nullptr;
  KtNat32 bit = 0;  // hook rows
};

struct StyleTables {
  KtNat32 mask_slot = 0;
  std::span<const Step> prerender;
  std::span<const Restore> postrender;
};

// One prerender's working state, handed to the hooks.
struct Bracket {
  KtShaderData &d;
  const StyleTables &tables;
  bool probed = false;  // the transparent-shadow probe ran this prerender
  KtStatus status = KI_STATUS_OK;  // a hook's status to pass between steps

  KtNat32 &mask() const noexcept { return d.uniforms[tables.mask_slot].value.n32; }
  void mark(KtNat32 bit) const noexcept { mask() |= bit; }
};

// The walks of one style's tables.
KtStatus RunPrerender(KtShaderData &d, const StyleTables &tables) noexcept;
KtStatus RunPostrender(KtShaderData &d, const StyleTables &tables) noexcept;

// The shading entry of the styles that keep their choice in a slot.
KtStatus ExecuteChoice(KtNat32 execute) noexcept;

// A style's entries from its tables: the two walks, and the shading of the
// choice kept in slot `Execute`.
template <const StyleTables &Tables>
KtStatus StylePrerender(KtShaderData &d) noexcept {
  return RunPrerender(d, Tables);
}
template <const StyleTables &Tables>
KtStatus StylePostrender(KtShaderData &d) noexcept {
  return RunPostrender(d, Tables);
}
template <KtNat32 Execute>
KtStatus StyleShade(ShadeContext &c) noexcept {
  return ExecuteChoice(c.data.uniforms[Execute].value.n32);
}

// A style's table from its parts, in order (a run of rows that several
// styles share among their own).
template <class Row, std::size_t... N>
constexpr std::array<Row, (N + ...)> JoinRows(const Row (&...parts)[N]) {
  std::array<Row, (N + ...)> all{};
  std::size_t at = 0;
  ((std::copy(parts, parts + N, all.begin() + at), at += N), ...);
  return all;
}

// ---- the pieces the hooks build from ----

// Reads the control into its saved slot; false when the read failed
// (nothing is kept then).
bool ReadSaved(KtShaderData &d, const Control &c) noexcept;
// The saved value (percent for contributions) as a number.
double SavedValue(const KtShaderData &d, const Control &c) noexcept;
// Compares the saved value with `want` and writes it where the protocol
// says, marking the bit; the write's status (0 when nothing was written).
// `written` tells whether a write happened.
KtStatus Apply(Bracket &b, const Control &c, const Wanted &want, Compare compare, bool *written = nullptr) noexcept;
// Writes v (argument units) in the control's type; the status.
KtStatus WriteValue(const Control &c, double v) noexcept;
// The whole control step: read, compare, write, mark.
KtStatus RunControl(Bracket &b, const Control &c, const Wanted &want, Compare compare,
                    bool *written = nullptr) noexcept;
bool Differs(double a, double b, Compare compare) noexcept;

// ---- shared arithmetic ----

// "max octtree bytes" (mebibytes) as the control's bytes: 4096 MiB would
// wrap the 32-bit control to 0, so the product saturates.
KtNat32 OctreeBytes(KtNat32 mebibytes) noexcept;
// "number of threads" as a session file may carry it (any 32-bit word)
// bounded for the signed worker-count control: [0, min(INT32_MAX, 4 x the
// processors the process may use)], with a diagnostic when it was cut.
KtInt32 BoundedThreads(KtNat32 threads) noexcept;
// The worker-count control for a thread count: 0 means one per processor.
constexpr KtInt32 kOnePerProcessor = -1;
constexpr KtInt32 kNoWorkers = -2;

// The transparent-shadow probe of "transparency" off: once per prerender,
// the control read into `c`'s slot and set to 0 when it is not.
void ProbeTransparentShadows(Bracket &b, const Control &c) noexcept;

// A uniform slot written as a typed cell.
void SetSlot(KtShaderData &d, KtNat32 slot, KtNat32 type, KtNat32 word) noexcept;

}  // namespace kv_qz_style

#endif
