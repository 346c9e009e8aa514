// Progress brackets: nested ranges of work kept per thread, whose begin,
// reports and end become class-12 notifications, the stream brackets of
// entity reading and writing, and the translator that turns the engine's
// progress call-back into brackets.
//
// Every thread has its own stack (the render farm's workers report through
// the engine call-back at once); a stack left by an earlier start of the
// session manager is recognised by its generation and ignored. Only the
// bracket free list is locked. The interrupt flag is an atomic word.
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ki/file.h"
#include "ki/free_list.h"
#include "ki/full_tracer_ids.h"
#include "ki/ids.h"
#include "ki/progressive_ids.h"
#include "ki/ray_core_ids.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/session.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_threads.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "sesman/core/sesman_notify.h"

namespace {

// The ids from kBegun to kTick name the bracket events themselves. kText is the extra message that
// carries a caller's string, from a stream report or from an engine begin with a string.
constexpr KtNat32 kBegun = 600, kEnded = 601, kPercent = 602, kCounter = 603, kTick = 604, kText = 605;
constexpr KtNat32 kStreamKey = KI_PROGRESS_SESMAN_STREAM, kStreamRead = 607, kStreamWrite = 608;

// One thread's open brackets, linked from the innermost outward through parent. The generation
// tells which start of the session manager the pointer belongs to.
struct Stack {
  KtNat32 generation = 0;
  KtProgressBracket *top = nullptr;
};
thread_local Stack t_stack;

// Returns a reference into the thread's own stack, so assigning through it pushes or pops. On a
// generation mismatch the old pointer is dropped without being followed or freed. Call it before
// each use of the stack rather than reading t_stack directly.
KtProgressBracket *&Top(KtSnNotify *n) {
  if (t_stack.generation != n->generation) t_stack = Stack{n->generation, nullptr};
  return t_stack.top;
}

KtNat32 Notify(void *entity, KtNat32 id, ...) {
  va_list args;
  va_start(args, id);
  KtNat32 a = kv_sn_api_session_notify(entity, KI_NOTIFY_PROGRESS, id, nullptr, args);
  va_end(args);
  return a;
}

// Message 0 means no extra text. The callers drop this answer, so only the answer to the event
// itself can interrupt.
KtNat32 Extra(void *entity, KtNat32 message, va_list args) {
  return message ? kv_sn_api_session_notify(entity, KI_NOTIFY_PROGRESS, message, nullptr, args) : 0;
}

// Turns a receiver's answer into a status and also raises the shared flag, so code that never sees
// this status can poll kv_sn_progress_interrupt.
KtStatus Interrupted(KtSnNotify *n, KtNat32 answer) {
  if (answer != KI_NOTIFY_INTERRUPT) return KI_STATUS_OK;
  n->interrupt.store(1, std::memory_order_relaxed);
  return 64;
}

// Walks from b to the outermost bracket, adding each offset and scaling the sum by that bracket's
// weight. A child at 50 with weight 0.5 under a parent at 20 with weight 1 gives (0 + 50) * 0.5 =
// 25, then (25 + 20) * 1 = 45. A weight of 0 leaves the sum unscaled instead of wiping it out.
double sn_progress_get_percent(const KtProgressBracket *b) {
  double sum = 0;
  for (; b; b = b->parent) {
    sum += b->offset;
    if (b->weight != 0) sum *= b->weight;
  }
  return sum;
}

KtStatus Begin(void *entity, KtNat32 key, KtNat32 flags, KtNat32 message, va_list args) {
  KtSnNotify *n = kv_sn_notify_slot();
  // The lock covers just the free list. It is released before any notification goes out, so
  // receivers do not run under it.
  if (!n || KI_FAILED(kv_sn_lock(n->lock))) return KI_STATUS_NO_MEMORY;
  auto *b = static_cast<KtProgressBracket *>(KiFreeListAllocate(n->brackets));
  kv_sn_unlock(n->lock);
  if (!b) return KI_STATUS_NO_MEMORY;
  KtProgressBracket *&top = Top(n);
  *b = KtProgressBracket{top, top ? top->depth + 1 : 0, key, flags | (top ? top->flags & KV_SN_BRACKET_SILENT : 0),
                         0.0, 1.0, 0.0, nullptr, nullptr};
  // The bracket is on the stack before its begin is announced. An interrupted begin therefore
  // still leaves it open, and it needs its matching end.
  top = b;
  // A silent bracket is still pushed, so begins and ends stay paired although nothing is sent.
  if (b->flags & KV_SN_BRACKET_SILENT) return KI_STATUS_OK;
  KtNat32 a = Notify(entity, kBegun, key, b->depth, flags);
  Extra(entity, message, args);
  return Interrupted(n, a);
}

// Shared tail of percent, counter and tick. It needs an open bracket on the calling thread, and a
// silent one swallows the report and answers OK.
KtStatus Report(void *entity, KtNat32 key, KtNat32 id, KtNat32 message, va_list args, KtNat32 count, double value) {
  KtSnNotify *n = kv_sn_notify_slot();
  KtProgressBracket *b = n ? Top(n) : nullptr;
  if (!b) return KI_STATUS_BAD_ARGUMENT;
  if (b->flags & KV_SN_BRACKET_SILENT) return KI_STATUS_OK;
  // Key 0 stands for the innermost bracket's own key. Another key is passed on as given, without a
  // check against the stack.
  KtNat32 k = key ? key : b->key, a;
  if (id == kPercent)
    a = Notify(entity, id, k, value);
  else if (id == kCounter)
    a = Notify(entity, id, k, count);
  else
    a = Notify(entity, id, k);
  Extra(entity, message, args);
  return Interrupted(n, a);
}

}  // namespace

extern "C" {

KtProgressBracket *kv_sn_progress_current(void) noexcept {
  KtSnNotify *n = kv_sn_notify_slot();
  return n ? Top(n) : nullptr;
}

KtNat32 kv_sn_progress_interrupt(void) noexcept {
  KtSnNotify *n = kv_sn_notify_slot();
  return n ? n->interrupt.load(std::memory_order_relaxed) : 0;
}

KtStatus kv_sn_progress_begin(void *entity, KtNat32 key, KtNat32 flags, KtNat32 message, ...) noexcept {
  va_list args;
  va_start(args, message);
  KtStatus s = Begin(entity, key, flags, message, args);
  va_end(args);
  return s;
}

// Closes the innermost bracket for key 0, else the nearest one with that key together with
// everything nested in it. With A, B and C open, ending A closes C, then B, then A, each with its
// own end notification. An unknown key closes nothing.
KtStatus kv_sn_progress_end(void *entity, KtNat32 key) noexcept {
  KtSnNotify *n = kv_sn_notify_slot();
  if (!n) return KI_STATUS_BAD_ARGUMENT;
  KtProgressBracket *&top = Top(n);
  if (!top) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  if (key != 0 && top->key != key) {
    KtProgressBracket *b = top->parent;
    while (b && b->key != key) b = b->parent;
    if (!b) return KI_STATUS_BAD_ARGUMENT;
    while (top != b) status |= kv_sn_progress_end(entity, 0);
  }
  KtProgressBracket *b = top;
  // Brackets nest one level below the one open at their begin, and a silent one silences its children.
  assert(b->depth == (b->parent ? b->parent->depth + 1 : 0));
  assert(!b->parent || !(b->parent->flags & KV_SN_BRACKET_SILENT) || (b->flags & KV_SN_BRACKET_SILENT));
  KtNat32 a = 0;
  if (!(b->flags & KV_SN_BRACKET_SILENT)) {
    // When aggregating, the finished child's share moves into its parent, so the total does not
    // fall back once the child is gone. A child at 100 with weight 0.25 raises the parent's offset
    // by 25.
    if ((n->progress_flags & KV_SN_PROGRESS_AGGREGATE) && b->parent) b->parent->offset += b->offset * b->weight;
    a = Notify(entity, kEnded, b->key, b->depth);
  }
  // Popped after the end notification, so a receiver still finds this bracket as the current one,
  // and before the record goes back to the free list.
  top = b->parent;
  if (b->stream_name) KvGStringDealloc(b->stream_name);
  if (!KI_FAILED(kv_sn_lock(n->lock))) {
    KiFreeListDeallocate(n->brackets, b);
    kv_sn_unlock(n->lock);
  }
  // The interrupt request lasts until a thread closes its outermost bracket.
  if (!top) n->interrupt.store(0, std::memory_order_relaxed);
  // Combined by OR so that an interrupt answered while closing the inner brackets is kept.
  return status | Interrupted(n, a);
}

KtStatus kv_sn_progress_percent(void *entity, KtNat32 key, KtDouble value, KtNat32 message, ...) noexcept {
  KtSnNotify *n = kv_sn_notify_slot();
  KtProgressBracket *b = n ? Top(n) : nullptr;
  if (!b) return KI_STATUS_BAD_ARGUMENT;
  // Replaces the offset, so callers pass their position so far and not a step. With a scale, value
  // is an amount: at scale 0.5 an amount of 50 becomes 25 percent. What is reported below is the
  // figure for the whole stack.
  b->offset = b->scale > 0 ? b->scale * value : value;
  va_list args;
  va_start(args, message);
  KtStatus s = Report(entity, key, kPercent, message, args, 0, sn_progress_get_percent(b));
  va_end(args);
  return s;
}

KtStatus kv_sn_progress_counter(void *entity, KtNat32 key, KtNat32 count, KtNat32 message, ...) noexcept {
  va_list args;
  va_start(args, message);
  KtStatus s = Report(entity, key, kCounter, message, args, count, 0);
  va_end(args);
  return s;
}

KtStatus kv_sn_progress_tick(void *entity, KtNat32 key, KtNat32 message, ...) noexcept {
  va_list args;
  va_start(args, message);
  KtStatus s = Report(entity, key, kTick, message, args, 0, 0);
  va_end(args);
  return s;
}

// Works on the innermost bracket whatever entity and key are given, and does nothing when none is
// open. The result is held between 0 and 1.
KtStatus kv_sn_progress_set_weight(void *, KtNat32, KtDouble weight, KtInt32 direct) noexcept {
  KtProgressBracket *b = kv_sn_progress_current();
  if (!b) return KI_STATUS_OK;
  if (direct)
    b->weight = weight;
  else {
    // The old weight must not distort the percentage read next, so it is neutral first. The new
    // weight is a share of what remains: with 40 percent done, a weight of 0.5 becomes (1 - 0.4) *
    // 0.5 = 0.3.
    b->weight = 1.0;
    b->weight = (1.0 - sn_progress_get_percent(b) * 0.01) * weight;
  }
  if (!(b->weight >= 0)) b->weight = 0;  // negative or not a number
  if (b->weight > 1) b->weight = 1;
  return KI_STATUS_OK;
}

// Gives the innermost bracket's own offset, without weights or parents. A null out just tests
// whether a bracket is open.
KtStatus kv_sn_progress_get_offset(KtDouble *out) noexcept {
  KtProgressBracket *b = kv_sn_progress_current();
  if (!b) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (out) *out = b->offset;
  return KI_STATUS_OK;
}

// A positive size gives percentages and -1 asks the file for its size. With any other size, or
// when the file's size can't be had, the scale is 0 and reports become plain counters.
KtStatus kv_sn_progress_begin_stream(const char *name, FILE *file, KtInt32 writing, KtInt32 size) noexcept {
  KtStatus s = kv_sn_progress_begin(nullptr, kStreamKey, size > 0 ? 9u : 10u, writing ? kStreamWrite : kStreamRead,
                                    name ? name : "<Null>", file);
  if (KI_FAILED(s)) return s;
  KtProgressBracket *b = kv_sn_progress_current();
  // This string belongs to the bracket, and kv_sn_progress_end releases it.
  b->stream_name = name ? KvGStringNew(name) : nullptr;
  b->stream_file = file;
  // kv_sn_progress_stream_info and kv_sn_progress_end_stream refuse a bracket without this flag.
  b->flags |= KV_SN_BRACKET_STREAM;
  if (size == -1) {
    KtNat32 found = 0;
    if (!file || KvPathnameGetFileSize(nullptr, file, &found) != KI_STATUS_OK) {
      b->scale = 0;
      return KI_STATUS_OK;
    }
    // Sizes beyond the signed range are capped, as a plain cast could turn them negative and lose
    // the scale.
    size = found > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<KtInt32>(found);
  }
  // Percent per unit of size: 400 bytes give 0.25, so a count of 100 reports 25.
  b->scale = size > 0 ? 100.0 / size : 0.0;
  return s;
}

// count is the position reached in the stream, not the amount since the last call. Null text sends
// the figure alone.
KtStatus kv_sn_progress_stream_info(const char *text, KtNat32 count) noexcept {
  KtProgressBracket *b = kv_sn_progress_current();
  if (!b || !(b->flags & KV_SN_BRACKET_STREAM)) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 m = text ? kText : 0;
  return b->scale != 0 ? kv_sn_progress_percent(nullptr, 0, count, m, text)
                       : kv_sn_progress_counter(nullptr, 0, count, m, text);
}

// Refuses while another bracket is still open inside the stream's, instead of closing that one by
// mistake.
KtStatus kv_sn_progress_end_stream(void) noexcept {
  KtProgressBracket *b = kv_sn_progress_current();
  if (!b || !(b->flags & KV_SN_BRACKET_STREAM)) return KI_STATUS_BAD_ARGUMENT;
  return kv_sn_progress_end(nullptr, 0);
}

namespace {

// A report's key: its module and process, without the kind bits.
constexpr KtNat32 key_of(KtNat32 progress) noexcept { return progress & 0xFFFFFF00u; }
// The scan-line renderers report a render under its execute's number as the process.
constexpr KtNat32 render_key(KtNat32 execute) noexcept {
  // Moves the low byte up into the process byte and drops what was there: 0x00070003 becomes
  // 0x00070300.
  return (execute & 0xFFFF0000u) | (execute & 0xFFu) << 8;
}

}  // namespace

// Translates one engine report into a bracket call on the calling thread. The operation bits are
// tested in the order begin, report, weight, end, and the first one set decides.
KtStatus sn_kero_progress(KtNat32 code, KtData *data) noexcept {
  KtSnNotify *n = kv_sn_notify_slot();
  if (!n) return KI_STATUS_BAD_ARGUMENT;
  // For example 0x00060204 splits into module 6, phase 2 and operation 4, with key 0x00060200. Bit
  // 0 of the operation is ignored.
  KtNat32 key = key_of(code), module = code >> 16, phase = (code >> 8) & 0xFFu, op = code & 0xFEu;
  bool aggregate = (n->progress_flags & KV_SN_PROGRESS_AGGREGATE) != 0;
  KtNat32 silent = 0, message = 0;
  // Stays 0 for work not recognised below. Such a bracket then adds nothing to its parent when it
  // ends.
  double weight = 0;
  switch (key) {
    case render_key(KI_EXECUTE_STANDARD_RENDERER_FLAT): case render_key(KI_EXECUTE_STANDARD_RENDERER_GOURAUD):
    case render_key(KI_EXECUTE_STANDARD_RENDERER_PHONG): case render_key(KI_EXECUTE_ADVANCED_PREVIEW):
    case render_key(KI_EXECUTE_ADVANCED_SHADOW_MAP): case render_key(KI_EXECUTE_ADVANCED_INTERMEDIATE):
    case key_of(KI_PROGRESS_RAY_CORE_PREVIEW_BEGIN): case key_of(KI_PROGRESS_FULL_TRACER_BEGIN):
    case key_of(KI_PROGRESS_PROGRESSIVE_BEGIN): weight = 1.0; break;
    default:
      // While aggregating, the helper phases picked out here run silent, so they do not disturb
      // the total shown.
      if (module == KI_MODULE_FINAL_GATHER) weight = 1.0;
      else if (module == KI_MODULE_POSTPROCESS) silent = aggregate ? KV_SN_BRACKET_SILENT : 0, weight = 1.0;
      else if (module == KI_MODULE_SKETCH) silent = aggregate && phase == 3 ? KV_SN_BRACKET_SILENT : 0, weight = 1.0;
      else if (module == KI_MODULE_RADIOSITY && (phase == 2 || phase == 3))
        message = phase == 2 ? 611 : 612, silent = aggregate ? KV_SN_BRACKET_SILENT : 0;
      else if (module == KI_MODULE_RADIOSITY) weight = 1.0;
  }
  KtNat32 type = data ? data->type : KtNat32{KI_TYPE_NULL};
  if (op & 0x2) {
    KtStatus s;
    if (type == KI_TYPE_NULL)
      s = kv_sn_progress_begin(nullptr, key, silent, message);
    else if (type == KI_TYPE_STRING)
      s = kv_sn_progress_begin(nullptr, key, silent, kText, data->value.str ? data->value.str : "Unknown context");
    else
      s = KI_STATUS_OK;
    if (KI_FAILED(s)) return s;
    if (kv_sn_progress_current()) kv_sn_progress_set_weight(nullptr, 0, weight, 1);
    return KI_STATUS_OK;
  }
  // Reports, weights and ends make sense only inside a bracket this thread has opened.
  if (!kv_sn_progress_current()) return KI_STATUS_BAD_ARGUMENT;
  if (op & 0x4) {
    switch (type) {
      case KI_TYPE_NULL: return kv_sn_progress_tick(nullptr, key, 0);
      case KI_TYPE_NAT32: return kv_sn_progress_counter(nullptr, key, data->value.n32, 0);
      case KI_TYPE_FLOAT: return kv_sn_progress_percent(nullptr, key, data->value.f32, 0);
      case KI_TYPE_DOUBLE: {
        double v = data->value.f64;
        // Only doubles from this module are adjusted: phases 2 and 3 are dropped while
        // aggregating, and otherwise the value of the registered function, if there is one, is
        // subtracted.
        if (module == 6) {
          if (aggregate && (phase == 2 || phase == 3)) return KI_STATUS_OK;
          if (n->radiosity) v -= reinterpret_cast<double (*)()>(n->radiosity)();
        }
        return kv_sn_progress_percent(nullptr, key, v, 0);
      }
      default: return KI_STATUS_BAD_ARGUMENT;
    }
  }
  if (op & 0x10) {
    if (type == KI_TYPE_FLOAT) return kv_sn_progress_set_weight(nullptr, key, data->value.f32, 1);
    if (type == KI_TYPE_DOUBLE) return kv_sn_progress_set_weight(nullptr, key, data->value.f64, 1);
    // An integer weight is accepted but has no effect.
    return type == KI_TYPE_NAT32 ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
  }
  // Ending by key also closes brackets the engine left open inside this one.
  if (op & 0x8) return kv_sn_progress_end(nullptr, key);
  return KI_STATUS_BAD_ARGUMENT;
}

}  // extern "C"
