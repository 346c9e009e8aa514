/*
** The multiplexer "vozoziro": the driver that is current while several
** drivers are enabled (KiDriverEnable). Each operation goes to the
** thread's enabled drivers in the order they were enabled, each member
** pushed on the driver stack for its own call so that line clipping, the
** image utilities and the emulations see that member. How the members'
** answers combine is the fan-out column of the operation list: every
** member with the statuses OR-ed, until one succeeds, until one answers
** a positive count or an image, or refused outright (the real-time
** operations, which belong to one display).
**
** A float row goes to each member as a copy of its own: the gamma
** emulation corrects the row it is handed in place, so a second member
** would otherwise receive gamma twice. The copy spans the rectangle of the
** image begun on the multiplexer, in a buffer of the thread's context.
** Controls go to the members' control functions directly.
*/
#include <cstring>

#include "imaging/driver/driver_private.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "ki/screen_buffer_ids.h"
#include "system/kit/cells.h"

namespace {

enum class Rule { all, index, float_row, success, positive, image, input_test, channel, channels, channel_scan, refused, none };

// The enabled list of the calling thread, or null.
KvIdMuxNode *members(KvIdContext **context) {
  KvIdContext *c = kv_id_vars();
  *context = c;
  return c ? c->mux_head : nullptr;
}

// The thread's copy of a float row of the rectangle begun on the
// multiplexer, channels floats a pixel; null when none can be made.
KtFloat *row_copy(KvIdContext *c, const KtFloat *row, KtNat32 channels) {
  const KtDriver self = kv_id_top_record(c);
  const int64_t width = int64_t{self->recorded_x_max} - self->recorded_x_min + 1;
  if (!row || width <= 0) return nullptr;
  const size_t n = size_t(width) * channels;
  if (n > c->mux_row_capacity) {
    auto *grown = static_cast<KtFloat *>(KiReallocate(c->mux_row, n * sizeof(KtFloat)));
    if (!grown) return nullptr;
    c->mux_row = grown;
    c->mux_row_capacity = n;
  }
  std::memcpy(c->mux_row, row, n * sizeof(KtFloat));
  return c->mux_row;
}

template <class F>
struct Fan;

template <class R, class... A>
struct Fan<R (*_KtDriver::*)(A...)> {
  template <auto Field, Rule Rl, KtNat32 Op>
  static R run(A... a) noexcept {
    KvIdContext *c = nullptr;
    KvIdMuxNode *n = members(&c);
    if constexpr (Rl == Rule::refused) {
      return KI_STATUS_DRIVER_NO_ANSWER;
    } else if constexpr (Rl == Rule::channel) {
      R any = 0;
      for (; n; n = n->next) {
        auto f = reinterpret_cast<R (*)(A...)>(KiDriverGetCallBack(n->driver, Op));
        if (f) any |= f(a...);
      }
      return any;
    } else if constexpr (Rl == Rule::channels || Rl == Rule::channel_scan || Rl == Rule::input_test) {
      if constexpr (Rl == Rule::channel_scan) {
        KtData held{};
        if (!n || (KiControlGet(KI_CONTROL_SCRBUF_NO_DRIVER, &held) == KI_STATUS_OK && held.value.boolean)) return 0;
      }
      KtStatus status = KI_STATUS_OK;
      for (; n; n = n->next) {  // the public calls test each member and push it themselves
        KtStatus s = 0;
        if constexpr (Op == KI_DRIVER_OP_CHANNEL_IMAGE_BEGIN) s = KiDriverImageBeginExt(n->driver, a...);
        else if constexpr (Op == KI_DRIVER_OP_CHANNEL_IMAGE_END) s = KiDriverImageEndExt(n->driver, a...);
        else if constexpr (Op == KI_DRIVER_OP_CHANNEL_SCAN) s = KiDriverImageExt(n->driver, a...);
        else s = KiDriverInputTest(n->driver, a...);
        if (Rl == Rule::input_test && s == KI_STATUS_OK) return KI_STATUS_OK;
        status |= s;
      }
      return status;
    } else {
      R combined{};
      R last{};
      for (; n; n = n->next) {
        if (!kv_id_push_driver(c, n->driver)) {
          if constexpr (Rl == Rule::image) return nullptr;
          else return KI_STATUS_DRIVER_STACK_FAILED;
        }
        R r{};
        auto f = n->driver->*Field;
        if constexpr (Rl == Rule::index) {
          r = f ? f((a & 0xFFu)...) : R{};
        } else if constexpr (Rl == Rule::float_row) {
          r = f ? call_with_copy(c, f, Op == KI_DRIVER_OP_SCAN_RGBA_FLOAT ? 4 : 3, a...) : R{};
        } else {
          r = f ? f(a...) : R{};
        }
        kv_id_pop_driver(c);
        if constexpr (Rl == Rule::all || Rl == Rule::index || Rl == Rule::float_row) {
          combined |= r;
        } else if constexpr (Rl == Rule::success) {
          if (r == 0) return 0;
          combined |= r;
        } else if constexpr (Rl == Rule::positive) {
          if (r > 0) return r;
          last = r;
        } else if constexpr (Rl == Rule::image) {
          if (r) return r;
        }
      }
      if constexpr (Rl == Rule::positive) return last;
      else return combined;
    }
  }

  template <class G>
  static R call_with_copy(KvIdContext *c, G f, KtNat32 channels, KtNat32 row, const KtFloat *pixels) noexcept {
    const KtFloat *own = row_copy(c, pixels, channels);
    return f(row, own ? own : pixels);
  }
  template <class G, class... B>
  static R call_with_copy(KvIdContext *, G f, KtNat32, B... b) noexcept { return f(b...); }
};

template <class F>
KtFunc fn(F f) { return reinterpret_cast<KtFunc>(f); }

#define KV_ID_MUX_CASE(suffix, field, result, params, args, call, wrap, fid, fill, step, nul, fan)  \
  case KI_DRIVER_OP_##suffix:                                                                      \
    if constexpr (Rule::fan == Rule::none) return nullptr;                                        \
    else return fn(&Fan<decltype(&_KtDriver::field)>::template run<&_KtDriver::field, Rule::fan, KI_DRIVER_OP_##suffix>);

KtFunc kv_id_mult_call_back(KtNat32 operation) noexcept {
  switch (operation) {
    KV_ID_DRIVER_OPS(KV_ID_MUX_CASE)
    default: return nullptr;
  }
}
#undef KV_ID_MUX_CASE

KtStatus call_back(KtNat32 set, KtNat32 operation, KtFunc *function) {
  if (set) return KI_STATUS_BAD_ARGUMENT;  // look-ups only
  if (function) *function = kv_id_mult_call_back(operation);
  return KI_STATUS_OK;
}

KtStatus control_get(KtNat32 control, KtData *cell) { return kv_id_mult_control_variable(false, control, cell); }
KtStatus control_set(KtNat32 control, KtData *cell) { return kv_id_mult_control_variable(true, control, cell); }

const KvIdBuiltInDriver kMultiplexer = {
    .name = "vozoziro",
    .control_set = control_set,
    .control_get = control_get,
    .call_back = call_back,
};

KtStatus vozoziro_entry(KtNat32 query, KtData *answer) { return kv_id_built_in_entry(kMultiplexer, query, answer); }

}  // namespace

KtStatus kv_id_mult_control_variable(bool set, KtNat32 control, KtData *cell) noexcept {
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  switch (control) {
    case KI_CONTROL_DRIVER_NAME:
      if (set) return KI_STATUS_UNKNOWN_ID;
      *cell = kv_cell_string("vozoziro");
      return KI_STATUS_OK;
    case KI_CONTROL_DRIVER_NBUFFERS:
      if (set) return KI_STATUS_UNKNOWN_ID;
      *cell = kv_cell_nat32(0);
      return KI_STATUS_OK;
    case KI_CONTROL_DRIVER_BUFFER:
      if (set) return KI_STATUS_DRIVER_NO_ANSWER;
      *cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
      return KI_STATUS_OK;
    default: break;
  }
  if (set && control == KI_CONTROL_DRIVER_FILE_SUFFIX) return KI_STATUS_UNKNOWN_ID;
  KvIdContext *c = nullptr;
  KvIdMuxNode *n = members(&c);
  if (!n) return KI_STATUS_DRIVER_NO_ANSWER;
  KtStatus failures = KI_STATUS_OK;
  bool accepted = false;
  for (; n; n = n->next) {
    KtDriver d = n->driver;
    auto f = set ? d->control_set : d->control_get;
    const KtStatus s = f ? f(control, cell) : KI_STATUS_DRIVER_NO_ANSWER;
    if (s == KI_STATUS_OK) {
      if (!set) return KI_STATUS_OK;  // the first answer that succeeds
      accepted = true;                // every member receives a set
    } else {
      failures |= s;
    }
  }
  return accepted ? KI_STATUS_OK : failures;
}

KtStatus kv_id_init_vozoziro(KvIdContext *c) noexcept {
  c->shared->multiplexer = KiDriverCreate(vozoziro_entry);
  return c->shared->multiplexer ? KI_STATUS_OK : KI_STATUS_FAIL;
}

KtStatus kv_id_term_vozoziro(KvIdContext *c) noexcept {
  return c->shared->null_driver ? KiDriverSet(c->shared->null_driver) : KI_STATUS_OK;
}
