/*
** Cubic splines through float, colour and point knots, and named string
** tables that bytecode programs register.
**
** A spline segment is the cubic Hermite segment from p1 to p2 with end
** tangents p2 - p0 and p3 - p1. At t <= 1e-6 only p1 is read, so x = 1
** (the segment that starts at knot n - 2) never reads past knot n - 1.
** String tables form one process-wide chain, newest first, kept in the
** shared record; they are created from one thread and freed at terminate.
*/
#include <cstring>

#include "kishader/shading_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/status.h"

#define KV_SI_MSG_STRING_TABLE_NO_MEMORY 248
#define KV_SI_MSG_STRING_TABLE_EXISTS 249

// One table in one block: this header, the string pointers, then the
// name and each string with its terminating zero.
struct KvSiStringTable {
  KvSiStringTable *next;
  KtNat32 count;
  char *name;
  char *strings[1];  // count of them
};

namespace {

constexpr double kFlat = 0.000001;

// The segment through knots[0], [stride], [2 stride], [3 stride] at t.
KtFloat spline(const KtFloat *p, KtNat32 stride, double t) noexcept {
  const double p1 = p[stride];
  if (t <= kFlat) return static_cast<KtFloat>(p1);
  const double p0 = p[0], p2 = p[2 * stride], p3 = p[3 * stride];
  const double c2 = static_cast<KtFloat>(2.0 * p0 - 2.0 * p1 + p2 - p3);
  return static_cast<KtFloat>(p1 + t * ((p2 - p0) + t * (c2 + t * (p1 - p0 - p2 + p3))));
}

// The first knot of the segment and t; false outside [0, 1] or n < 4.
bool segment(double x, KtNat32 n, KtNat32 *first, double *t) noexcept {
  if (n < 4 || !(x >= 0.0) || x > 1.0) return false;
  const KtFloat b = static_cast<KtFloat>(x * (n - 3));
  const KtNat32 i = static_cast<KtNat32>(b);
  *first = i;
  *t = static_cast<double>(b - static_cast<KtFloat>(i));
  return true;
}

KtInt32 spline3(KtFloat *out, double x, KtNat32 n, const KtFloat *knots) noexcept {
  KtNat32 i = 0;
  double t = 0;
  if (!out || !knots || !segment(x, n, &i, &t)) return 0;
  for (int c = 0; c < 3; ++c) out[c] = spline(knots + 3 * i + c, 3, t);
  return 1;
}

KvSiStringTable **chain() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c && c->shared ? &c->shared->string_tables : nullptr;
}

bool add(size_t *total, size_t more) noexcept {
  if (more > SIZE_MAX - *total) return false;
  *total += more;
  return true;
}

void report(KtStatus status, KtInt32 number) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_SHADING);
  KiDiagnosticEnd();
}

}  // namespace

char **kv_si_find_string_table(const char *name) noexcept {
  KvSiStringTable **head = chain();
  for (KvSiStringTable *t = head ? *head : nullptr; t && name; t = t->next)
    if (!std::strcmp(t->name, name)) return t->strings;
  return nullptr;
}

char *kv_si_new_string(const char *text) noexcept {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(KiAllocate(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

KtStatus kv_si_init_string_table() noexcept {
  if (KvSiStringTable **head = chain()) *head = nullptr;
  return KI_STATUS_OK;
}

KtStatus kv_si_term_string_table() noexcept {
  KvSiStringTable **head = chain();
  if (!head) return KI_STATUS_OK;
  for (KvSiStringTable *t = *head; t;) {
    KvSiStringTable *next = t->next;
    KiDeallocate(t);
    t = next;
  }
  *head = nullptr;
  return KI_STATUS_OK;
}

size_t kv_si_string_table_size(const char *name, KtNat32 count, const char *const *strings) noexcept {
  size_t total = offsetof(KvSiStringTable, strings);
  if (count > (SIZE_MAX - total) / sizeof(char *)) return 0;
  total += count * sizeof(char *);
  if (!add(&total, std::strlen(name) + 1)) return 0;
  for (KtNat32 i = 0; i < count; ++i)
    if (!strings[i] || !add(&total, std::strlen(strings[i]) + 1)) return 0;
  return total;
}

extern "C" {

KtInt32 KiSplineFloat(KtFloat *out, KtDouble x, KtNat32 n, const KtFloat *knots) noexcept {
  KtNat32 i = 0;
  double t = 0;
  if (!out || !knots || !segment(x, n, &i, &t)) return 0;
  *out = spline(knots + i, 1, t);
  return 1;
}

KtInt32 KiSplineColour(KtFloat *out, KtDouble x, KtNat32 n, const KtFloat *knots) noexcept {
  return spline3(out, x, n, knots);
}

KtInt32 KiSplinePoint(KtFloat *out, KtDouble x, KtNat32 n, const KtFloat *knots) noexcept {
  return spline3(out, x, n, knots);
}

KtStatus KiStringTableCreate(const char *name, KtNat32 count, const char *const *strings) noexcept {
  KvSiStringTable **head = chain();
  if (!count || !strings || !name) return KI_STATUS_OK;
  if (!head) return KI_STATUS_BAD_ARGUMENT;
  if (kv_si_find_string_table(name)) {
    report(KI_STATUS_BAD_ARGUMENT, KV_SI_MSG_STRING_TABLE_EXISTS);
    return KI_STATUS_BAD_ARGUMENT;
  }
  const size_t size = kv_si_string_table_size(name, count, strings);
  auto *t = size ? static_cast<KvSiStringTable *>(KiAllocate(size)) : nullptr;
  if (!t) {
    report(KI_STATUS_NO_MEMORY, KV_SI_MSG_STRING_TABLE_NO_MEMORY);
    return KI_STATUS_NO_MEMORY;
  }
  t->count = count;
  char *at = reinterpret_cast<char *>(t->strings + count);
  auto put = [&at](const char *s) {
    char *copy = at;
    const size_t n = std::strlen(s) + 1;
    std::memcpy(at, s, n);
    at += n;
    return copy;
  };
  t->name = put(name);
  for (KtNat32 i = 0; i < count; ++i) t->strings[i] = put(strings[i]);
  t->next = *head;
  *head = t;
  return KI_STATUS_OK;
}

KtStatus KiStringTableRead(void) noexcept { return KI_STATUS_OK; }

}  // extern "C"
