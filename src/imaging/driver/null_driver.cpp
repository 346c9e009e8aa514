/*
** The null driver "kidrvnul": the first driver of the module, current
** until another is made current, and the source of the functions that
** fill the operations other drivers lack. It draws nothing; its text
** output goes to standard error and its text input comes from standard
** input; its check interrupt answers KI_DRIVER_INTERRUPTED once after an
** interrupt signal.
**
** The signal handler only sets a process-wide flag; diagnostic 414 is
** reported by the next check interrupt, outside the handler.
*/
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "imaging/driver/driver_private.h"
#include "ki/image_driver_ext.h"
#include "ki/module.h"
#include "system/kit/cells.h"

namespace {

constexpr KtInt32 kDiagInterrupt = 414;

volatile std::sig_atomic_t g_interrupt = 0;
struct sigaction g_previous;
bool g_handler_installed = false;

void on_interrupt(int signal) {
  if (signal == SIGINT) g_interrupt = 1;
}

// The answer of every operation the null driver only declines.
template <class F, KtNat32 Answer>
struct Nothing;
template <class R, class... A, KtNat32 Answer>
struct Nothing<R(A...), Answer> {
  static R run(A...) noexcept {
    if constexpr (std::is_pointer_v<R>) {
      static_assert(Answer == 0, "a declined pointer result is null");
      return nullptr;  // an integer is no pointer: only g++ took the cast
    } else {
      return static_cast<R>(Answer);
    }
  }
};

KtStatus text_output(const char *text) {
  return std::fputs(text ? text : "", stderr) < 0 ? KI_STATUS_DRIVER_NOT_DONE : KI_STATUS_OK;
}

KtInt32 text_input(char *buffer, KtNat32 size) {
  if (!buffer || size == 0 || !std::fgets(buffer, static_cast<int>(size), stdin)) return -1;
  size_t n = std::strlen(buffer);
  if (n == 0) return static_cast<KtInt32>(size);
  const size_t original = n;
  while (n > 0 && std::iscntrl(static_cast<unsigned char>(buffer[n - 1]))) buffer[--n] = '\0';
  if (n == original) return static_cast<KtInt32>(size);
  return static_cast<KtInt32>(n);
}

KtStatus check_interrupt() {
  if (!g_interrupt) return KI_STATUS_OK;
  g_interrupt = 0;
  kv_id_report(KI_STATUS_OK, kDiagInterrupt);
  return KI_DRIVER_INTERRUPTED;
}

KtStatus control_get(KtNat32 control, KtData *cell) {
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  if (control == KI_CONTROL_DRIVER_NAME) {
    *cell = kv_cell_string("kidrvnul");
    return KI_STATUS_OK;
  }
  *cell = kv_cell_int32(0);
  return KI_STATUS_DRIVER_NO_ANSWER;
}

KtStatus control_set(KtNat32, KtData *) { return KI_STATUS_DRIVER_NO_ANSWER; }

KtStatus call_back(KtNat32 set, KtNat32 operation, KtFunc *function) {
  if (set || !function) return KI_STATUS_OK;
  *function = kv_id_null_operation(operation);
  return KI_STATUS_OK;
}

KtStatus zero() { return KI_STATUS_OK; }

const KvIdBuiltInDriver kNullDriver = {
    .name = "kidrvnul",
    .control_set = control_set,
    .control_get = control_get,
    .call_back = call_back,
    .life = zero,
};

KtStatus kidrvnul_entry(KtNat32 query, KtData *answer) { return kv_id_built_in_entry(kNullDriver, query, answer); }

constexpr KtNat32 kv_id_own = 0;  // the row's function is one of the three above

// The null driver's operations, from the one operation list; the three
// with a function of their own are put in after.
_KtDriver make_null_operations() {
  _KtDriver d{};
#define KV_ID_NULL_OP(suffix, field, result, params, args, call, wrap, fid, fill, step, nul, fan) \
  d.field = &Nothing<result params, nul>::run;
  KV_ID_DRIVER_OPS(KV_ID_NULL_OP)
#undef KV_ID_NULL_OP
  d.own_image_begin = d.image_begin;
  d.check_interrupt = &check_interrupt;
  d.text_input = &text_input;
  d.text_output = &text_output;
  return d;
}

const _KtDriver kNullOperations = make_null_operations();

}  // namespace

const _KtDriver &kv_id_null_operations() noexcept { return kNullOperations; }

KtFunc kv_id_null_operation(KtNat32 operation) noexcept {
  KtFunc f = nullptr;
  return kv_id_get_operation(const_cast<_KtDriver *>(&kNullOperations), operation, &f) ? f : nullptr;
}

KtStatus kv_id_init_kidrvnul(KvIdContext *c) noexcept {
  KvIdShared *s = c->shared;
  s->null_driver = KiDriverCreate(kidrvnul_entry);
  if (!s->null_driver) return KI_STATUS_FAIL;
  KtStatus status = KiDriverSet(s->null_driver);
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  g_interrupt = 0;
  g_handler_installed = sigaction(SIGINT, &action, &g_previous) == 0;
  return status;
}

KtStatus kv_id_term_kidrvnul(KvIdContext *) noexcept {
  if (g_handler_installed) sigaction(SIGINT, &g_previous, nullptr);  // the host's handling comes back
  g_handler_installed = false;
  return KI_STATUS_OK;
}
