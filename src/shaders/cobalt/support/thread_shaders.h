// C++ only.
/*
** A render thread's own copies of the sub-shaders a composite changes while
** it shades (a "selector" set, then the sub-shader's uniforms run, for each
** tile). A copy shared by the render threads would need one lock held over
** all of that for every sample, which runs the threads one at a time.
**
** Each row is one owner's sub-shader on one thread, made (copied and reset)
** on the thread's first use of it after the owner's reset numbered
** `generation`, and made again after a later reset. The rows live in the
** calling thread's Cobalt context; a worker's copy of that context starts
** with none, and its deletion destroys them. The main record (the render
** thread's and the application's) keeps none: its callers use the owner's
** own copy under the owner's lock. Copying and destroying run under the
** module's thread-shader lock, since they count uses of shaders the copies
** share.
*/
#ifndef KV_CO_THREAD_SHADERS_H
#define KV_CO_THREAD_SHADERS_H

#include "ki/handles.h"
#include "ki/thread.h"
#include "ki/types.h"

struct KvCoThreadShader {
  const void *owner;   // the composite's record
  KtNat32 which;       // the owner's sub-shader number
  KtNat32 generation;  // the owner's reset it was copied for
  KtShader copy;
  KtFloat selector;    // the selector last set on the copy (NaN: none yet)
};

struct KvCoThreadShaders {
  KvCoThreadShader *rows;
  KtNat32 count;
};

// A new reset number, never 0, for an owner's uniforms entry.
KtNat32 kv_co_thread_shader_generation() noexcept;

// The calling worker's own row for the owner's sub-shader `which` copied
// (and reset) from `source` at reset `generation`; null on the main record,
// without a context, without a source or when memory runs out. The source
// must not change while render threads run (an argument, not a shader the
// render changes).
KvCoThreadShader *kv_co_thread_shader(const void *owner, KtNat32 which, KtNat32 generation, KtShader source) noexcept;

// Destroys a thread's rows and their copies under lock (the module's
// thread-shader lock, null for none); null rows are allowed.
KtStatus kv_co_thread_shaders_free(KvCoThreadShaders *rows, KtLock lock) noexcept;

#endif
