// C++ only.
/*
** What keeps the shaders that run other shaders finite: the test whether a
** shader's arguments (or theirs, and so on) lead back to a given one, which
** would make its reset and execution endless, and the depth past which a
** chain of nested composites is not shaded on this thread.
**
** Inline over the shader database's public calls; for the Cobalt shaders
** that hold shader arguments. The test runs outside rendering; the guard on
** any render thread (its count is the thread's own).
*/
#ifndef KV_CO_SHADER_NESTING_H
#define KV_CO_SHADER_NESTING_H

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "ki/types.h"
#include "shaders/cobalt/support/cobalt_private.h"

namespace cobalt_nesting {

// Composites nested deeper than this in one shading call are not shaded.
inline constexpr int kMostNesting = 8;

// Whether s leads to self through shader arguments; a chain deeper than
// kMostNesting counts as leading there.
inline bool LeadsTo(KtShader s, KtShader self, int depth = 0) noexcept {
  if (s == self) return true;
  const KtShaderData *d = KvShaderGetData(s);
  if (!d || depth > kMostNesting) return depth > kMostNesting;
  for (KtNat32 i = 0; i < d->arg_count; ++i)
    if (d->args[i].type == KI_TYPE_SHADER && d->args[i].value.ptr &&
        LeadsTo(static_cast<KtShader>(d->args[i].value.ptr), self, depth + 1))
      return true;
  return false;
}

// Whether the composite `self` may hold s in its argument `argument`:
// false, with the library's refusal of a shader argument (what it is, the
// argument, the composite's name), when s leads back to self.
inline bool HoldsNoCycle(KtShader s, KtShader self, const char *argument, const char *composite) noexcept {
  if (!LeadsTo(s, self)) return true;
  KiDiagnosticBegin(KI_STATUS_ERROR_BAD_ARGUMENT, KV_CO_DIAG_BAD_METALLIC, KI_MODULE_COBALT);
  KiDiagnosticString("cyclic shader");
  KiDiagnosticString(argument);
  KiDiagnosticString(composite);
  KiDiagnosticEnd();
  return false;
}

// One level of nesting on the calling thread while it lives; `allowed`
// is false past kMostNesting.
class Nesting {
 public:
  Nesting() noexcept : allowed(depth() < kMostNesting) { ++depth(); }
  ~Nesting() { --depth(); }
  Nesting(const Nesting &) = delete;
  Nesting &operator=(const Nesting &) = delete;
  const bool allowed;

 private:
  static int &depth() noexcept {
    static thread_local int d = 0;
    return d;
  }
};

}  // namespace cobalt_nesting

#endif
