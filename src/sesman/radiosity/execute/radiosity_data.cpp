/*
** A session's radiosity data: which one is in the solver, parking the
** others' solutions in anonymous temporary files (tmpfile(): gone when
** closed, never named) through the mesh-file call-backs, resets, tone
** modes, and the stream form a session file carries. A read refuses a
** phase outside -1..5, a convergence or limit that is not finite, with a
** diagnostic, and leaves the record as it was. Runs on the thread that
** renders or saves the session.
*/
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/data_object.h"
#include "ki/mesh.h"
#include "ki/mesh_ids.h"
#include "ki/notify.h"
#include "ki/object_stream_ids.h"
#include "ki/radiosity_ids.h"
#include "ki/session.h"
#include "ki/sesman_messages.h"
#include "sesman/radiosity/execute/radiosity_execute.h"
#include "system/kit/cells.h"

namespace {

constexpr KtFloat kDefaultConvergence = 46.34584f;  // bits 0x42396224
constexpr KtFloat kDefaultFractions[3] = {0.3f, 0.9f, 1.0f};

// The mesh-file call-backs while a solution is parked or reloaded.
KtStatus write_bytes(KtNat32 count, const void *bytes) noexcept {
  // The call-back is handed no context, so it finds its file in the slot; io is set only while
  // through_file runs, and a call at any other time is refused.
  KvSnRadioSlot *s = kv_sn_radio_slot();
  if (!s || !s->io) return KI_STATUS_BAD_ARGUMENT;
  return std::fwrite(bytes, 1, count, s->io) == count ? KI_STATUS_OK : KI_STATUS_FAIL;
}

KtStatus read_bytes(KtNat32 *count, void *destination) noexcept {
  KvSnRadioSlot *s = kv_sn_radio_slot();
  if (!s || !s->io || !count) return KI_STATUS_BAD_ARGUMENT;
  // *count is the size asked for on entry and the size read on return, so a short file gives a
  // failure together with the true count.
  const size_t wanted = *count;
  *count = KtNat32(std::fread(destination, 1, wanted, s->io));
  return *count == wanted ? KI_STATUS_OK : KI_STATUS_FAIL;
}

// Runs the solver's save or restore with the mesh call-back pointed at the file.
KtStatus through_file(KvSnRadioSlot *s, FILE *file, bool writing) noexcept {
  const KtNat32 slot = writing ? KI_CALL_BACK_MESH_WRITER : KI_CALL_BACK_MESH_READER;
  KtData format = kv_cell_enum(KI_MESH_FORMAT_BINARY);
  // Writer and reader both set the binary format first, so a parked file is read back in the form
  // it was written in; the control is not put back afterwards.
  KiControlSet(KI_CONTROL_MESH_FORMAT, &format);
  void *hook = writing ? reinterpret_cast<void *>(&write_bytes) : reinterpret_cast<void *>(&read_bytes);
  KtStatus status = KvCallBackSet(slot, hook);
  if (!KI_FAILED(status)) {
    s->io = file;
    status = writing ? s->save() : s->restore();
    s->io = nullptr;
    // fwrite may only have filled the buffer, so a full disk can first show at this flush. It has
    // to count as a failed save, because park_current resets the solver next.
    if (writing && !KI_FAILED(status) && std::fflush(file) != 0) status = KI_STATUS_FAIL;
  }
  KvCallBackSet(slot, nullptr);  // the built-in again
  return status;
}

// Closing a tmpfile() file also deletes it. The pointer is nulled because a null file is how the
// other functions see that nothing is parked, and so that a second call does nothing.
void drop_file(KtRadiosityData *d) noexcept {
  if (d->file) std::fclose(d->file);
  d->file = nullptr;
}

bool bound(const KvSnRadioSlot *s) noexcept { return s && s->save && s->restore; }

// Parks the current data's solution and resets the solver.
KtStatus park_current(KvSnRadioSlot *s) noexcept {
  KtRadiosityData *old = s->current;
  if (!old) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  // Data without a phase has nothing in the solver worth keeping, so it is neither saved nor
  // reset. The save gets a null stream on purpose: with a stream it would call
  // sn_radiosity_data_set, which calls this function.
  if (old->phase != KV_SN_RADIOSITY_NO_PHASE) {
    if (KI_FAILED(kv_sn_radiosity_save(old, nullptr))) drop_file(old);  // recomputed later
    status = KiExecute(KI_EXECUTE_RADIOSITY_RESET);
  }
  // Cleared even when the reset failed, so the slot no longer names data that is being replaced.
  s->current = nullptr;
  return KI_FAILED(status) ? status : KI_STATUS_OK;
}

// Puts the record back to "no solution" while keeping the user's tone mode, the only flags that do
// not describe the solution. The higher change count makes render_now treat the views as out of
// date.
void restart(KtRadiosityData *d) noexcept {
  d->phase = KV_SN_RADIOSITY_NO_PHASE;
  d->flags &= KV_SN_RD_TONE_BITS;
  ++d->changes;
}

KtStatus put(KtNat32 type, const void *value, _KtStream *stream) noexcept {
  return KvDataObjectWrite(nullptr, type, const_cast<void *>(value), stream);
}

KtStatus get(KtNat32 type, void *value, _KtStream *stream) noexcept {
  return KvDataObjectRead(nullptr, type, value, stream);
}

void report(const char *where, const char *what) noexcept {
  KiSessionNotify(nullptr, KI_NOTIFY_ERROR, KV_SN_MSG_DEBUG, nullptr, "Radiosity: %s: %s\n", where, what);
}

}  // namespace

// Overwrites the whole record without closing a file or unlinking views, so it is for a new or
// already terminated record.
KtStatus kv_sn_radiosity_data_initialise(KtRadiosityData *d) noexcept {
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  *d = KtRadiosityData{};
  d->phase = KV_SN_RADIOSITY_NO_PHASE;
  d->convergence = kDefaultConvergence;
  std::memcpy(d->fractions, kDefaultFractions, sizeof d->fractions);
  for (int k = 0; k < 3; ++k) d->limits[k] = d->fractions[k] * d->convergence;
  // Starting at 1 puts a view whose recorded count is still 0 behind, so its first render is not
  // skipped as unchanged.
  d->changes = 1;
  return KI_STATUS_OK;
}

KtStatus kv_sn_radiosity_data_terminate(KtRadiosityData *d) noexcept {
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  KvSnRadioSlot *s = kv_sn_radio_slot();
  KtStatus status = KI_STATUS_OK;
  if (s && s->current == d) {
    // This must come before the views are unlinked below, since the reset walks d->views to
    // release their cached real-time results.
    status = sn_radiosity_data_reset_solution(d);
    s->current = nullptr;
  }
  d->flags &= ~KV_SN_RD_TONE_BITS;
  drop_file(d);
  for (KtRadiosityViewData *v = d->views; v; v = v->next) v->data = nullptr;
  d->views = nullptr;
  return KI_FAILED(status) ? status : KI_STATUS_OK;
}

KtStatus sn_radiosity_data_set(KtRadiosityData *d) noexcept {
  KvSnRadioSlot *s = kv_sn_radio_slot();
  if (!s || !d) return KI_STATUS_BAD_ARGUMENT;
  if (s->current == d) return KI_STATUS_OK;
  // A parking failure does not stop the switch: the new data still becomes current, and the
  // failure is what the caller gets back. A failed restore, by contrast, is not reported; the data
  // just starts again without a phase.
  KtStatus status = park_current(s);
  s->current = d;
  if (d->file && (!bound(s) || KI_FAILED(kv_sn_radiosity_restore(d, nullptr)))) {
    drop_file(d);
    restart(d);
  }
  d->flags |= KV_SN_RD_FRESH;
  // Views compare this count with their own in pre-render, and drop a cached real-time result made
  // from an earlier solution.
  ++s->solutions;
  return status;
}

// The execute clears whatever the solver holds, whichever data is passed, so callers first make
// sure that d is the current one. The phase is left alone; kv_sn_radiosity_data_reset clears it
// through restart.
KtStatus sn_radiosity_data_reset_solution(KtRadiosityData *d) noexcept {
  KvSnRadioSlot *s = kv_sn_radio_slot();
  if (!s || !d) return KI_STATUS_BAD_ARGUMENT;
  for (KtRadiosityViewData *v = d->views; v; v = v->next)
    if (v->realtime) {
      if (s->hooks.release) s->hooks.release(v, v->realtime);
      v->realtime = nullptr;
    }
  const KtStatus status = KiExecute(KI_EXECUTE_RADIOSITY_RESET);
  ++s->solutions;
  if (!KI_FAILED(status)) {
    d->flags = (d->flags & KV_SN_RD_TONE_BITS) | KV_SN_RD_FRESH;
    ++d->changes;
  }
  return status;
}

// With query set nothing changes: the answer is 0 when a solution exists, in the solver for
// current data or in a file for parked data, and 2 when there is none.
KtStatus kv_sn_radiosity_data_reset(KtRadiosityData *d, KtBoolean query) noexcept {
  KvSnRadioSlot *s = kv_sn_radio_slot();
  if (!bound(s) || !s->has_solution) return query ? KtStatus{2} : KI_STATUS_BAD_ARGUMENT;
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  const bool current = s->current == d;
  if (query) return (current ? s->has_solution() != 0 : d->file != nullptr) ? KtStatus{0} : KtStatus{2};
  // The solver holds another session's solution here, so only the parked file goes.
  if (!current) {
    drop_file(d);
    return KI_STATUS_OK;
  }
  restart(d);
  return sn_radiosity_data_reset_solution(d);
}

// Gives null for data that is not current instead of switching to it; the stream save therefore
// calls sn_radiosity_data_set first.
KtPrimRef kv_sn_radiosity_data_get_solution(KtRadiosityData *d) noexcept {
  KvSnRadioSlot *s = kv_sn_radio_slot();
  if (!s || !d || !s->get_solution || !s->has_solution || s->current != d || !s->has_solution()) return nullptr;
  return s->get_solution();
}

KtStatus kv_sn_radiosity_data_set_tone_mode(KtRadiosityData *d, KtNat32 mode) noexcept {
  if (!d || mode > 2) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 before = d->flags;
  d->flags &= ~KV_SN_RD_TONE_BITS;
  if (mode == 1) d->flags |= KV_SN_RD_TONE_1;
  if (mode == 2) d->flags |= KV_SN_RD_TONE_2;
  // Setting the mode already in force leaves the count alone and so causes no new render. Going
  // from mode 1 to 2 turns 0x10000 into 0x20000 and adds one.
  if (d->flags != before) ++d->changes;
  return KI_STATUS_OK;
}

KtNat32 kv_sn_radiosity_data_get_tone_mode(const KtRadiosityData *d) noexcept {
  if (!d) return 0;
  return (d->flags & KV_SN_RD_TONE_1) ? 1 : (d->flags & KV_SN_RD_TONE_2) ? 2 : 0;
}

// The reverse of limits = fractions * convergence: limits 12, 36 and 40 with convergence 40 give
// 0.3, 0.9 and 1. The stream carries only the limits, while the primary phase recomputes them from
// the fractions, so a read must refresh these.
void kv_sn_radiosity_data_fractions_from_limits(KtRadiosityData *d) noexcept {
  for (int k = 0; k < 3; ++k) d->fractions[k] = d->convergence > 0 ? d->limits[k] / d->convergence : 0.0f;
}

// Expects a non-null record. A zero or negative convergence passes, and fractions_from_limits then
// yields zeros.
KtStatus kv_sn_radiosity_data_check(const KtRadiosityData *d, const char *where) noexcept {
  const char *fault = nullptr;
  if (d->phase < KV_SN_RADIOSITY_NO_PHASE || d->phase > KV_SN_RADIOSITY_LAST_PHASE)
    fault = "phase outside -1..5";
  else if (!std::isfinite(d->convergence))
    fault = "convergence not finite";
  else
    for (KtFloat limit : d->limits)
      if (!std::isfinite(limit)) fault = "phase limit not finite";
  if (!fault) return KI_STATUS_OK;
  report(where, fault);
  return KI_STATUS_BAD_ARGUMENT;
}

KtStatus kv_sn_radiosity_save(KtRadiosityData *d, _KtStream *stream) noexcept {
  KvSnRadioSlot *s = kv_sn_radio_slot();
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  if (!stream) {
    if (!bound(s)) return KI_STATUS_BAD_ARGUMENT;
    kv_sn_session_output_message(nullptr, "Saving rdata data: 0x%p\n", static_cast<void *>(d));
    if (d->file)
      std::rewind(d->file);
    else if (!(d->file = std::tmpfile()))
      return KI_STATUS_INVALID;
    return through_file(s, d->file, true);
  }
  // The solution written is the solver's: the data becomes current first.
  if (!bound(s)) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = sn_radiosity_data_set(d);
  if (KI_FAILED(status)) return status;
  const KtFloat zero = 0.0f;
  // put takes an address and a type, so the flag is copied into a variable of exactly the type
  // named in the stream.
  const KtNat32 shadows = d->saved_shadows;
  // The order is the format: phase, a zero float, shadows, flags, convergence, three limits, then
  // the solution. The restore reads the same sequence and discards the zero, so a change here
  // needs the same change there.
  status = put(KI_DATA_OBJECT_INT32, &d->phase, stream);
  if (!KI_FAILED(status)) status = put(KI_DATA_OBJECT_FLOAT, &zero, stream);
  if (!KI_FAILED(status)) status = put(KI_DATA_OBJECT_NAT32, &shadows, stream);
  if (!KI_FAILED(status)) status = put(KI_DATA_OBJECT_NAT32, &d->flags, stream);
  if (!KI_FAILED(status)) status = put(KI_DATA_OBJECT_FLOAT, &d->convergence, stream);
  for (int k = 0; k < 3 && !KI_FAILED(status); ++k) status = put(KI_DATA_OBJECT_FLOAT, &d->limits[k], stream);
  if (KI_FAILED(status)) return status;
  KtPrimRef solution = kv_sn_radiosity_data_get_solution(d);
  return put(KI_OBJECT_RADIOSITY_SOLUTION, &solution, stream);
}

KtStatus kv_sn_radiosity_restore(KtRadiosityData *d, _KtStream *stream) noexcept {
  KvSnRadioSlot *s = kv_sn_radio_slot();
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  if (!stream) {
    if (!bound(s) || !d->file) return KI_STATUS_BAD_ARGUMENT;
    kv_sn_session_output_message(nullptr, "Restoring rdata data: 0x%p\n", static_cast<void *>(d));
    // The position is at the end after a save, and C also requires a repositioning between writing
    // and reading one stream.
    std::rewind(d->file);
    return through_file(s, d->file, false);
  }
  if (!bound(s)) return KI_STATUS_BAD_ARGUMENT;
  // Reading into a copy keeps *d untouched if the stream ends early or the check refuses it.
  // Starting from *d carries over the file, the views and the change count, which the stream does
  // not hold.
  KtRadiosityData read = *d;
  KtFloat zero = 0;
  KtNat32 shadows = 0;
  KtStatus status = get(KI_DATA_OBJECT_INT32, &read.phase, stream);
  if (!KI_FAILED(status)) status = get(KI_DATA_OBJECT_FLOAT, &zero, stream);
  if (!KI_FAILED(status)) status = get(KI_DATA_OBJECT_NAT32, &shadows, stream);
  if (!KI_FAILED(status)) status = get(KI_DATA_OBJECT_NAT32, &read.flags, stream);
  if (!KI_FAILED(status)) status = get(KI_DATA_OBJECT_FLOAT, &read.convergence, stream);
  for (int k = 0; k < 3 && !KI_FAILED(status); ++k) status = get(KI_DATA_OBJECT_FLOAT, &read.limits[k], stream);
  if (KI_FAILED(status)) return status;
  if (KI_FAILED(status = kv_sn_radiosity_data_check(&read, "session stream"))) return status;
  read.saved_shadows = shadows ? KI_TRUE : KI_FALSE;
  *d = read;
  kv_sn_radiosity_data_fractions_from_limits(d);
  // The solution goes into the solver: the data becomes current first,
  // without the parked solution the stream replaces.
  if (s->current != d) drop_file(d);
  // Does nothing when d is already current; otherwise it parks the other session's solution before
  // the stream's one is read in.
  if (KI_FAILED(status = sn_radiosity_data_set(d))) return status;
  KtPrimRef solution = nullptr;
  return get(KI_OBJECT_RADIOSITY_SOLUTION, &solution, stream);
}
