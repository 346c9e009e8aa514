/*
** Automatic set-up contexts and running a shader's AUTOSETUP entry: the
** context records, the current and default contexts of the calling
** thread's database state, their typed settings, the entry run under a
** context, optionally isolated from an empirical background and from the
** simple trees' own materials, and one post-process run for set-up.
**
** Contexts belong to their callers; the state only points at the current
** one, which stops being current when it is destroyed. Everything here runs
** on the calling thread's state.
*/
#include <atomic>
#include <cassert>

#include "ki/containers.h"
#include "ki/control.h"
#include "ki/ids.h"
#include "ki/interfaces_calls.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/postprocess_ids.h"
#include "ki/screen_buffer_calls.h"
#include "shaderdb/shaderdb_private.h"


namespace {

// Keeps the settings that a set-up run reads and runs a shader's AUTOSETUP entry under them.
// KiShaderAutoSetup picks a context, makes it current, takes the empirical background and the
// simple trees' tones out of the way if the state asks for isolation, runs the entry and then
// undoes each of these steps. The setters and getters work on a context's fields through typed
// cells, so callers need not see the record. KiShaderAutoSetupPostProcess is a separate step that
// swaps the post-process list for one run. Status bits are gathered along the way, so that a
// failing step does not keep the restoring steps from running.
constexpr KtStatus kNoSuchKind = KI_STATUS_FAIL;  // a null context or a kind outside 1-6
constexpr KtStatus kInterrupted = 0x40u;          // the process status word's interrupt bit

using KvPostprocessListSet = KtStatus (*)(KtShaderRef);
using KvPostprocessListGet = KtShaderRef (*)();
using KvToneBefore = KtStatus (*)(KtHashTable *);
using KvToneAfter = KtStatus (*)(KtHashTable);

// The type each settable kind takes, 0 for any (the render style).
KtNat32 type_of(KtNat32 kind) noexcept {
  switch (kind) {
    case KI_AUTO_SETUP_BUFFER: return KI_TYPE_GENERIC_PTR;
    case KI_AUTO_SETUP_MODE: return KI_TYPE_ENUM;
    case KI_AUTO_SETUP_SCALE: return KI_TYPE_DOUBLE;
    case KI_AUTO_SETUP_BORROWED: return KI_TYPE_BOOLEAN;
    case KI_AUTO_SETUP_FLAGS: return KI_TYPE_BITFIELD;
    default: return 0;
  }
}

// A native entry decides at once. Otherwise the bytecode method table is looked at, and the word
// number is tested first because a negative one cannot index it.
bool has_autosetup(KtShaderPrototype p) noexcept {
  if (p->native[KV_DB_N_AUTOSETUP]) return true;
  const KvDbExternal *rep = kv_db_proto_get_external_methods(p, KI_SHADER_CODE_KV_BYTECODE);
  const KtInt32 word = kv_db_code_word(KI_SHADER_ENTRY_AUTOSETUP);
  return rep && word >= 0 && rep->words[word];
}

// Both calls must be bound, not just the first: the table handed out by the one before the entry
// has to be given to the one after it.
bool simple_trees_bound() noexcept {
  return KiModuleIsInitialised(KI_MODULE_SIMPLE_TREE, 0) == KI_STATUS_OK &&
         kv_db_bound<KvToneBefore>(KV_DB_BOUND_TONE_BEFORE) && kv_db_bound<KvToneAfter>(KV_DB_BOUND_TONE_AFTER);
}

}  // namespace

KtShader kv_db_setup_background() noexcept {
  auto get = kv_db_bound<KtShader (*)() noexcept>(KV_DB_BOUND_BACKGROUND_GET);  // KiBackgroundGet
  return get ? get() : nullptr;
}

KtStatus kv_db_setup_set_background(KtShader background) noexcept {
  auto set = kv_db_bound<KtStatus (*)(KtShader) noexcept>(KV_DB_BOUND_BACKGROUND_SET);  // KiBackgroundSet
  return set ? set(background) : KI_STATUS_FAIL;
}

// Leaves the flags alone and only forgets the buffer pointers. Nothing is destroyed here, so a
// buffer the context owns has to be released beforehand.
void kv_db_setup_reset(_KtAutoSetupContext *c) noexcept {
  c->buffer = c->saved_buffer = nullptr;
  c->scale = 1.0;
  c->mode = 1;
  c->borrowed = KI_FALSE;
  c->render_style = nullptr;
}

extern "C" {

KtAutoSetupContext KiShaderAutoSetupCreate(void) noexcept {
  auto *c = static_cast<KtAutoSetupContext>(KiAllocate(sizeof(_KtAutoSetupContext)));
  if (!c) return nullptr;
  // The reset does not write the flags, and the block is not a constructed object, so they get
  // their first value here.
  c->flags = 0;
  kv_db_setup_reset(c);
  return c;
}

// The context is freed whatever destroying its buffer returns; that status is only passed on. A
// borrowed buffer is left to its owner, and a null context counts as done.
KtStatus KiShaderAutoSetupDestroy(KtAutoSetupContext c) noexcept {
  if (!c) return KI_STATUS_OK;
  if (KvDbState *s = kv_db_state(); s && s->setup.current == c) s->setup.current = nullptr;
  KtStatus status = KI_STATUS_OK;
  if (c->buffer && !c->borrowed) {
    if (auto destroy = KvScreenBufferCalls::fetch().destroy) status = destroy(c->buffer);
  }
  KiDeallocate(c);
  return status;
}

// Null is accepted and leaves no context current. The state takes no ownership, so the caller
// still has to destroy the context.
KtStatus KiShaderAutoSetupSet(KtAutoSetupContext c) noexcept {
  KvDbState *s = kv_db_state();
  if (!s) return KV_DB_INVALID;
  s->setup.current = c;
  return KI_STATUS_OK;
}

KtAutoSetupContext KiShaderAutoSetupGet(void) noexcept {
  KvDbState *s = kv_db_state();
  return s ? s->setup.current : nullptr;
}

// The result points into the state itself and was not allocated on its own, so it must not be
// handed to KiShaderAutoSetupDestroy.
KtAutoSetupContext KvShaderAutoSetupDefaultGet(void) noexcept {
  KvDbState *s = kv_db_state();
  return s ? &s->setup.fallback : nullptr;
}

KtStatus KiShaderAutoSetupSetArg(KtAutoSetupContext c, KtNat32 kind, const KtData *value) noexcept {
  if (!c || kind < KI_AUTO_SETUP_BUFFER || kind > KI_AUTO_SETUP_FLAGS) return kNoSuchKind;
  if (!value) return KI_STATUS_BAD_ARGUMENT;
  // Handled before the type test, since type_of has no single type for a style and would answer 0.
  // The style is judged by its interface class instead.
  if (kind == KI_AUTO_SETUP_RENDER_STYLE) {
    auto style = static_cast<KtShader>(value->value.ptr);
    // The interface class is the interfaces module's to tell: without it no style is taken.
    auto get_class = KvInterfaceCalls::fetch().get_class;
    // A null style skips the class test, which is how a style is taken out of the context again.
    if (style && (!get_class || get_class(style) != KI_INTERFACE_CLASS_RENDER_STYLE))
      return KI_STATUS_ERROR_BAD_ARGUMENT;
    c->render_style = style;
    return KI_STATUS_OK;
  }
  // The type has to match exactly and nothing is coerced: a mode given as a plain unsigned number
  // instead of an enum is refused.
  if (value->type != type_of(kind)) return KI_STATUS_BAD_ARGUMENT;
  switch (kind) {
    case KI_AUTO_SETUP_BUFFER: c->buffer = static_cast<KtScreenBuffer>(value->value.ptr); break;
    case KI_AUTO_SETUP_MODE: c->mode = value->value.n32; break;
    case KI_AUTO_SETUP_SCALE: c->scale = value->value.f64; break;
    case KI_AUTO_SETUP_BORROWED: c->borrowed = value->value.n32 ? KI_TRUE : KI_FALSE; break;
    default:
      assert(kind == KI_AUTO_SETUP_FLAGS);  // the range test and the style's own branch leave only this
      c->flags = value->value.n32;
      break;
  }
  return KI_STATUS_OK;
}

// Pointers are handed out as they are stored, so the buffer and the style still belong to whoever
// owned them before.
KtStatus KiShaderAutoSetupGetArg(KtAutoSetupContext c, KtNat32 kind, KtData *value) noexcept {
  if (!c || !value) return kNoSuchKind;
  switch (kind) {
    case KI_AUTO_SETUP_BUFFER: *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, c->buffer); break;
    case KI_AUTO_SETUP_MODE: *value = kv_cell_enum(c->mode); break;
    case KI_AUTO_SETUP_SCALE: *value = kv_cell_double(c->scale); break;
    case KI_AUTO_SETUP_BORROWED: *value = kv_cell_boolean(c->borrowed); break;
    case KI_AUTO_SETUP_RENDER_STYLE: *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, c->render_style); break;
    case KI_AUTO_SETUP_FLAGS: *value = kv_cell_word(KI_TYPE_BITFIELD, c->flags); break;
    default: return kNoSuchKind;
  }
  return KI_STATUS_OK;
}

KtStatus KiShaderAutoSetup(KtShader instance, KtAutoSetupContext context) noexcept {
  if (!instance) {
    kv_db_report(KV_DB_INVALID, 1160, {KvDbArg::Ptr(nullptr)});
    return KV_DB_INVALID;
  }
  KvDbState *s = kv_db_state();
  // A shader without the entry is a success, and it leaves before the current context or the
  // background has been touched.
  if (!s || !instance->prototype || !has_autosetup(instance->prototype)) return KI_STATUS_OK;
  KtAutoSetupContext remembered = s->setup.current;
  // An explicit context wins, then the one already current, then the default. With neither given
  // nor current, the entry sees the default, and afterwards the state goes back to having none.
  if (context) s->setup.current = context;
  else if (!remembered) s->setup.current = &s->setup.fallback;

  KtStatus status = KI_STATUS_OK;
  KtShader background = nullptr;
  KtHashTable trees = nullptr;
  bool trees_held = false;
  if (s->isolate_setup) {
    KtShader b = kv_db_setup_background();
    if (b && db_background_is_empirical(b)) {
      // Kept only when it was really taken away, so that the restore below cannot install a
      // background that was never removed.
      background = b;
      status |= kv_db_setup_set_background(nullptr);
    }
    if (simple_trees_bound()) {
      status |= kv_db_bound<KvToneBefore>(KV_DB_BOUND_TONE_BEFORE)(&trees);
      // Held apart from the table pointer, because the closing call is due even if the opening one
      // left the table null.
      trees_held = true;
    }
  }
  status |= kv_db_run_entry(instance, KV_DB_N_AUTOSETUP);
  if (trees_held) {
    if (auto after = kv_db_bound<KvToneAfter>(KV_DB_BOUND_TONE_AFTER)) status |= after(trees);
    if (trees) KiHashTableDestroy(trees);
  }
  if (background) status |= kv_db_setup_set_background(background);
  // Recorded whatever the entry returned, since it may have changed arguments before it failed.
  kv_db_record_change(instance);
  if (kv_db_check_interrupt() || (s->global_status && std::atomic_ref<KtStatus>(*s->global_status).load() & kInterrupted))
    status |= kInterrupted;
  s->setup.current = remembered;
  return status;
}

KtStatus KiShaderAutoSetupPostProcess(KtShader instance) noexcept {
  if (!instance) return KI_STATUS_OK;
  auto set = kv_db_bound<KvPostprocessListSet>(KV_DB_BOUND_POSTPROCESS_LIST_SET);
  auto get = kv_db_bound<KvPostprocessListGet>(KV_DB_BOUND_POSTPROCESS_LIST_GET);
  auto refer = kv_db_bound<KtShaderRef (*)(KtShader) noexcept>(KV_DB_BOUND_SHADER_REFERENCE_CREATE);  // KiShaderReferenceCreate
  auto release = kv_db_bound<KtStatus (*)(KtShaderRef, KtInt32) noexcept>(KV_DB_BOUND_SHADER_REFERENCE_DESTROY);  // KiShaderReferenceDestroy
  // All four calls are required before anything is switched, so a missing module leaves the list
  // and the control as they were.
  if (!set || !get || !refer || !release) return KI_STATUS_FAIL;
  KtShaderRef list = refer(instance);
  if (!list) return KI_STATUS_NO_MEMORY;
  KtShaderRef remembered = get();
  KtStatus status = set(list);
  KtData batch{};
  // Switched only if the control could be read and is off. The cell read here is also the value
  // written back, so a control that was already on stays untouched.
  const bool switch_batch = KiControlGet(KI_CONTROL_SCRBUF_NO_DRIVER, &batch) == KI_STATUS_OK && !batch.value.n32;
  if (switch_batch) {
    KtData on = kv_cell_boolean(KI_TRUE);
    status |= KiControlSet(KI_CONTROL_SCRBUF_NO_DRIVER, &on);
  }
  status |= KiExecute(KI_EXECUTE_POSTPROCESS);
  if (switch_batch) status |= KiControlSet(KI_CONTROL_SCRBUF_NO_DRIVER, &batch);
  status |= set(remembered);
  // Released only after the remembered list is back in place; the other way round, the current
  // list would for a moment be a released one.
  return status | release(list, 0);
}

}  // extern "C"
