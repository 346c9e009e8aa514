/*
** The record of an automatic set-up context and the part of the shader
** database's state that holds the current and the default context. C++
** only; included by the database's private header.
*/
#ifndef KV_DB_AUTO_SETUP_H
#define KV_DB_AUTO_SETUP_H

#include "ki/shader_setup.h"

struct _KtAutoSetupContext {
  KtBitfield flags;
  KtScreenBuffer buffer;
  KtDouble scale;
  KtEnum mode;
  KtBoolean borrowed;
  KtShader render_style;
  KtScreenBuffer saved_buffer;  // current when the buffer was installed
};

// Copied word for word with the state: a render thread starts from the
// contexts of the thread it was made from.
struct KvDbSetup {
  KtAutoSetupContext current;
  _KtAutoSetupContext fallback;  // the default context
};

// A context's settings at creation; the default context's at every update
// while no context is current (its flags stay).
void kv_db_setup_reset(_KtAutoSetupContext *context) noexcept;

// The shading module's background, by its call-back numbers: none without
// the module, and setting one then fails.
KtShader kv_db_setup_background() noexcept;
KtStatus kv_db_setup_set_background(KtShader background) noexcept;

#endif
