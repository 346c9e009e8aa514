/*
** The render styles' bracket (render_style.h): the prerender and
** postrender walks and the pieces their hooks share. Runs on the thread
** that executes the style.
*/
#include "shaders/quartz/interface/render_style.h"
#include "shaders/quartz/interface/render_style_params.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/interfaces_calls.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/thread.h"

namespace kv_qz_style {
namespace {

// Warning (the thread count asked, the count used): a session's "number
// of threads" past what the worker-count control can take.
constexpr KtInt32 KV_QZ_MSG_THREADS_BOUNDED = 1490;

// The union member is picked by `type`, not by cell.type, so the caller decides how the bits are
// read. Any nonzero boolean becomes 1, so two true values compare equal, and 32-bit integers fit a
// double exactly.
double CellNumber(const KtData &cell, KtNat32 type) noexcept {
  switch (type) {
    case KI_TYPE_FLOAT: return cell.value.f32;
    case KI_TYPE_INT32: return cell.value.i32;
    case KI_TYPE_BOOLEAN: return cell.value.boolean != 0 ? 1 : 0;
    default: return cell.value.n32;  // NAT32, ENUM, BITFIELD, EXECUTE
  }
}

// The inverse of CellNumber, on a zeroed cell. v must lie in the range of `type`: converting a
// double outside an integer's range is undefined in C++.
KtData Cell(KtNat32 type, double v) noexcept {
  KtData cell{};
  cell.type = type;
  switch (type) {
    case KI_TYPE_FLOAT: cell.value.f32 = static_cast<KtFloat>(v); break;
    case KI_TYPE_INT32: cell.value.i32 = static_cast<KtInt32>(v); break;
    case KI_TYPE_BOOLEAN: cell.value.boolean = v != 0 ? 1 : 0; break;
    default: cell.value.n32 = static_cast<KtNat32>(v); break;
  }
  return cell;
}

}  // namespace

bool Differs(double a, double b, Compare compare) noexcept {
  if (std::isnan(a) || std::isnan(b)) return true;
  if (compare == Compare::kExact) return a != b;
  // Near 5 the tolerance is about 1e-6 x 11 = 1.1e-5, so 5 and 5.000005 count as equal. The
  // negated test also makes two equal infinities differ, because their difference is NaN.
  return !(std::fabs(a - b) < 1e-6 * (1 + std::fabs(a) + std::fabs(b)));
}

void SetSlot(KtShaderData &d, KtNat32 slot, KtNat32 type, KtNat32 word) noexcept {
  d.uniforms[slot] = KtData{};
  d.uniforms[slot].type = type;
  d.uniforms[slot].value.n32 = word;
}

bool ReadSaved(KtShaderData &d, const Control &c) noexcept {
  KtData cell{};
  // The slot is left untouched here, so a caller must not mark the bit after a false: postrender
  // would write back whatever the slot held before.
  if (KiControlGet(c.id, &cell) != KI_STATUS_OK) return false;
  KtData &saved = d.uniforms[c.slot];
  if (c.percent) {
    saved = KtData{};
    // A fraction of 0.05 is kept as 5, and the slot becomes a FLOAT cell, which is why SavedValue
    // reads percent controls as FLOAT.
    SetFloat(saved, 100.0f * cell.value.f32);
  } else {
    saved = Cell(c.type, CellNumber(cell, c.type));  // the table's type, whatever the cell says
  }
  return true;
}

double SavedValue(const KtShaderData &d, const Control &c) noexcept {
  return CellNumber(d.uniforms[c.slot], c.percent ? KtNat32{KI_TYPE_FLOAT} : c.type);
}

KtStatus WriteValue(const Control &c, double v) noexcept {
  KtData cell = Cell(c.type, c.percent ? v * 0.01 : v);  // in double: 100 x f x 0.01 gives f back
  return KiControlSet(c.id, &cell);
}

KtStatus Apply(Bracket &b, const Control &c, const Wanted &want, Compare compare, bool *written) noexcept {
  if (written) *written = false;
  if (!want.take) return KI_STATUS_OK;
  // A FLOAT control holds the wanted value as a float: compare that.
  const double wanted = c.type == KI_TYPE_FLOAT ? static_cast<double>(static_cast<KtFloat>(want.value)) : want.value;
  if (!want.always && !Differs(SavedValue(b.d, c), wanted, compare)) return KI_STATUS_OK;
  const KtStatus s = WriteValue(c, want.value);
  b.mark(c.bit);  // also when refused: the saved value goes back
  if (written) *written = s == KI_STATUS_OK;
  return s;
}

// A failed read gives KI_STATUS_OK with `written` false, just as a value that already matched
// does; the caller cannot tell them apart.
KtStatus RunControl(Bracket &b, const Control &c, const Wanted &want, Compare compare, bool *written) noexcept {
  if (written) *written = false;
  if (!want.take || !ReadSaved(b.d, c)) return KI_STATUS_OK;
  return Apply(b, c, want, compare, written);
}

KtStatus RunPrerender(KtShaderData &d, const StyleTables &tables) noexcept {
  Bracket b{d, tables};
  // Must come before the first step: a bit left from an earlier render would make postrender write
  // back a value saved then.
  SetSlot(d, tables.mask_slot, KI_TYPE_BITFIELD, 0);
  for (const Step &step : tables.prerender) {
    if (step.hook) {
      step.hook(b);
      continue;
    }
    bool written = false;
    RunControl(b, step.control, step.want(d), step.compare, &written);
    // Skipped when the control already held the wanted value or refused the write. A step whose
    // follow-up must run even without a difference has to want Always.
    if (written && step.after_write) step.after_write(b);
  }
  return KI_STATUS_OK;  // the database skips the render on a status: the styles report none
}

KtStatus RunPostrender(KtShaderData &d, const StyleTables &tables) noexcept {
  Bracket b{d, tables};
  // This mask and the saved slots are all that links the walk to its prerender; the Bracket here
  // is a new one. The copy is taken once, so a bit marked by a restore hook has no effect on later
  // rows.
  const KtNat32 mask = b.mask();
  for (const Restore &r : tables.postrender) {
    const KtNat32 bit = r.hook ? r.bit : r.control.bit;
    if (!(mask & bit) || (r.when && !r.when(d))) continue;
    if (r.hook)
      r.hook(b);
    else
      WriteValue(r.control, SavedValue(d, r.control));
  }
  return KI_STATUS_OK;
}

KtNat32 OctreeBytes(KtNat32 mebibytes) noexcept {
  const std::uint64_t bytes = std::uint64_t{mebibytes} << 20;
  // 256 gives 268435456; 4095 gives 4293918720, the largest product that is not cut.
  return static_cast<KtNat32>(std::min<std::uint64_t>(bytes, std::numeric_limits<KtNat32>::max()));
}

KtInt32 BoundedThreads(KtNat32 threads) noexcept {
  // With 8 processors the limit is 32, so 40 is cut to 32 and 0 passes as it is. A processor count
  // of 0 is taken as 1. The product is made in 64 bits so that it cannot wrap.
  const std::uint64_t limit = std::min<std::uint64_t>(std::numeric_limits<KtInt32>::max(),
                                                      4ull * std::max<KtNat32>(1, KiThreadProcessors()));
  if (threads <= limit) return static_cast<KtInt32>(threads);
  KiDiagnosticBegin(KI_STATUS_WARNING, KV_QZ_MSG_THREADS_BOUNDED, KI_MODULE_QUARTZ);
  KiDiagnosticNat32(threads);
  KiDiagnosticNat32(static_cast<KtNat32>(limit));
  KiDiagnosticEnd();
  return static_cast<KtInt32>(limit);
}

void ProbeTransparentShadows(Bracket &b, const Control &c) noexcept {
  if (b.probed) return;
  // Set before the read, so even a failed read is not tried again. A second probe would read back
  // the 0 written by the first and overwrite the saved value that postrender needs.
  b.probed = true;
  if (!ReadSaved(b.d, c) || SavedValue(b.d, c) == 0) return;
  WriteValue(c, 0);
  b.mark(c.bit);
}

void SetShaderQuality(Bracket &b, KtNat32 quality, KtNat32 bit) noexcept {
  if (quality != 1 && quality != 2) return;
  KiShadingSetMethod(quality == 1 ? KI_SHADING_METHOD_PREVIEW : KI_SHADING_METHOD_FULL);
  b.mark(bit);
}

// No earlier method is saved, so the restore sets NONE rather than a remembered value.
void RestoreShadingMethod(Bracket &) noexcept { KiShadingSetMethod(KI_SHADING_METHOD_NONE); }

KtStatus ExecuteChoice(KtNat32 execute) noexcept {
  const KtStatus s = KiExecute(execute);
  // The failure is handed to the interface calls' global status, if that setter exists, because
  // the shading entry itself reports KI_STATUS_OK in either case.
  if (s != KI_STATUS_OK)
    if (const auto set = KvInterfaceCalls::fetch().set_global_status) set(s);
  return KI_STATUS_OK;
}

}  // namespace kv_qz_style
