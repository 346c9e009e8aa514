/*
** The public shells of sessions, session views, the render queue, the
** application's paths and thread id, text output and input, devices,
** message texts, generic strings, masks and the shader table's lookups.
** Each enters module 23's interface guard except the text and assert
** calls, which must work when nothing else does.
**
** KiMessageIdGetGString's text buffer is the calling thread's own: the
** render-queue thread and the application's thread do not overwrite each
** other's texts.
*/
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ki/control.h"
#include "ki/gstring.h"
#include "ki/module.h"
#include "ki/notify.h"
#include "ki/sesman_files.h"
#include "ki/sesman_messages.h"
#include "ki/sesman_strings.h"
#include "ki/sesman_threads.h"
#include "ki/sesman_utilities.h"
#include "ki/shader_table.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"

namespace {

constexpr KtStatus kRefused = KI_STATUS_REFUSED;
constexpr KtStatus kBad = KI_STATUS_BAD_ARGUMENT;
constexpr KtNat32 kNotifyRefused = KI_NOTIFY_NO_ANSWER;
constexpr uintptr_t kApplication = 1;  // the session argument naming the application

// Asked anew on each call instead of being remembered, so that calls made before the host module
// starts or after it ends take the fallback.
bool host_running() noexcept { return KiModuleIsInitialised(KI_MODULE_SESMAN_HOST, 0) == KI_STATUS_OK; }

template <class F>
F host_call_back(KtNat32 id) noexcept {
  // F must be the exact signature of the call-back with that id, since the cast checks nothing. A
  // null from KiCallBackGet stays null, so callers have one test for a host that is not running
  // and a function that is not there.
  return host_running() ? reinterpret_cast<F>(KiCallBackGet(id)) : nullptr;
}

// Null is no session. The application value 1 is not null and would reach the type test as if it
// were an entity, so callers compare with kApplication first.
bool is_session(KtEntity e) noexcept { return e && kv_sn_entity_is_type(e, KI_ENTITY_TYPE_SESSION); }

thread_local char t_message[KV_SN_MESSAGE_BYTES];
constexpr size_t KV_SN_ASSERT_BYTES = 1024;  // each text of an assert, cut to fit

}  // namespace

// ---- sessions and views ----

KtEntity KiSessionGet() noexcept {
  return kv_sn_api_call<KtEntity>(nullptr, [] { return kv_sn_session_get_current(); });
}

KtStatus KiSessionSet(KtEntity session) noexcept {
  return kv_sn_api_call(kRefused, [&] {
    if (reinterpret_cast<uintptr_t>(session) == kApplication || (session && !is_session(session))) return kBad;
    // Setting the current session again does nothing, and null while none is current is the same
    // case. Otherwise null goes on to kv_sn_session_set.
    if (session == kv_sn_session_get_current()) return KI_STATUS_OK;
    return kv_sn_session_set(session);
  });
}

KtEntity KiSessionLookup(const char *name) noexcept {
  return kv_sn_api_call<KtEntity>(nullptr, [&]() -> KtEntity {
    return kv_sn_api_text(name) ? kv_sn_session_lookup(name) : nullptr;
  });
}

KtEntity KiEntityCreateSession(const char *name, const char *file) noexcept {
  return kv_sn_api_call<KtEntity>(nullptr, [&] {
    file = kv_sn_api_text(file);
    // A session without a name takes its file's: a null name with file "a" gives "a" for both.
    // With neither, both go on as null. The line above must run first, because this one tests the
    // folded file.
    name = file && !kv_sn_api_text(name) ? file : kv_sn_api_text(name);
    return kv_sn_session_create(name, file);
  });
}

KtEntity KiEntityCreateSessionView(const char *name, KtEntity session, uintptr_t driver, void *device,
                                   void *view) noexcept {
  return kv_sn_api_call<KtEntity>(nullptr, [&]() -> KtEntity {
    void *resolved = kv_sn_driver_lookup(driver);
    if (!resolved) return nullptr;
    uintptr_t target = reinterpret_cast<uintptr_t>(session);
    if (target != 0 && target != kApplication && !is_session(session)) return nullptr;
    // Runs after the type check, so only a session the caller named is checked. Null becomes the
    // current session, or stays 0 when there is none; the application value 1 is passed on as it
    // is.
    if (target == 0) target = reinterpret_cast<uintptr_t>(kv_sn_session_get_current());
    return kv_sn_session_view_create(name, target, resolved, device, view);
  });
}

KtStatus KiSessionViewSetSession(KtEntity view, KtEntity session) noexcept {
  return kv_sn_api_call(kRefused, [&] {
    if (!view || !kv_sn_entity_is_type(view, KI_ENTITY_TYPE_VIEW)) return kBad;
    if (!session) session = kv_sn_session_get_current();
    // The two cases part here. With no session to be had, or with the application named, the view
    // is given a null session; with a real one it goes through the tree's exchange, the session
    // taking the parent's place. The test has to come before is_session, which must not see the
    // value 1.
    if (!session || reinterpret_cast<uintptr_t>(session) == kApplication)
      return kv_sn_session_view_set_session(view, nullptr);
    if (!is_session(session)) return kBad;
    return kv_sn_entity_exchange(view, session, nullptr, KI_ENTITY_EXCHANGE_SESSION_VIEW);
  });
}

KtStatus KvSessionNotify(void *session, KtNat32 notification_class, KtNat32 message, KtData *result,
                         va_list args) noexcept {
  return kv_sn_api_call<KtStatus>(kNotifyRefused, [&]() -> KtStatus {
    const auto target = reinterpret_cast<KtEntity>(session);
    if (reinterpret_cast<uintptr_t>(session) == kApplication || (target && !is_session(target)))
      return kNotifyRefused;
    if (!target) session = kv_sn_session_get_current();
    return kv_sn_api_session_notify(session, notification_class, message, result, args);
  });
}

// Both texts are converted into buffers on the stack, so this function needs no heap for them.
// Each is converted by itself: one that fails is replaced by its fixed words and does not keep the
// other from being reported.
KtNat32 KiSesmanAssert(const char *text, KtEntity entity, const char *second) noexcept {
  char a[KV_SN_ASSERT_BYTES], b[KV_SN_ASSERT_BYTES];
  const bool a_ok = kv_sn_string_ascii_convert(a, sizeof a, text) == KI_STATUS_OK;
  const bool b_ok = kv_sn_string_ascii_convert(b, sizeof b, second) == KI_STATUS_OK;
  return kv_sn_entity_notify(0, KV_SN_MSG_ASSERT, a_ok ? a : "<unknown>", entity, b_ok ? b : "Unknown assert");
}

// ---- text and devices (module 11 when it runs, else the standard streams) ----

KtStatus KiSessionTextOutput(const char *text) noexcept {
  using Output = KtStatus (*)(const char *);
  // The host's function gets text as it is, null included. The fallback writes null as an empty
  // string, because fputs takes no null, and turns a negative answer into a failure.
  if (auto output = host_call_back<Output>(KI_CALL_BACK_SESMAN_HOST_TEXT_OUTPUT)) return output(text);
  return std::fputs(text ? text : "", stderr) < 0 ? KI_STATUS_FAIL : KI_STATUS_OK;
}

KtInt32 KiSessionTextInput(char *buffer, KtInt32 size) noexcept {
  using Input = KtInt32 (*)(char *, KtInt32);
  if (auto input = host_call_back<Input>(KI_CALL_BACK_SESMAN_HOST_TEXT_INPUT)) return input(buffer, size);
  if (!buffer || size <= 0) return 0;
  if (!std::fgets(buffer, size, stdin)) {
    buffer[0] = '\0';
    return 0;
  }
  // Counts the newline that fgets keeps: the line "ab" read into 16 bytes gives 3; into 3 bytes it
  // gives 2 and leaves the newline for the next call. An empty line gives 1 when there is room for
  // it, so it differs from the 0 of end of input.
  return KtInt32(std::strlen(buffer));
}

void *KiSessionCreateDevice(const char *name, void *a, void *b, void *c, void *d) noexcept {
  return kv_sn_api_call<void *>(nullptr, [&]() -> void * {
    using Create = void *(*)(const char *, void *, void *, void *, void *);
    auto create = host_call_back<Create>(KI_CALL_BACK_SESMAN_HOST_CREATE_DEVICE);
    // There is no fallback for a device: without a host the answer is null, and
    // KiSessionDestroyDevice answers kBad.
    return create ? create(name, a, b, c, d) : nullptr;
  });
}

KtStatus KiSessionDestroyDevice(void *a, void *b, void *c, void *d) noexcept {
  return kv_sn_api_call(kRefused, [&] {
    using Destroy = KtStatus (*)(void *, void *, void *, void *);
    auto destroy = host_call_back<Destroy>(KI_CALL_BACK_SESMAN_HOST_DESTROY_DEVICE);
    return destroy ? destroy(a, b, c, d) : kBad;
  });
}

KtStatus KiRenderQueueAction(KtNat32 action, void *argument) noexcept {
  return kv_sn_api_call(kRefused, [&] { return kv_sn_render_queue_action(action, argument); });
}

// ---- application ----

KtInt32 KiApplicationGetThreadID() noexcept {
  return kv_sn_api_call<KtInt32>(-1, [] { return KtInt32(kv_sn_thread_get_id()); });
}

KtStatus KiApplicationModifyPath(KtNat32 kind, const char *path, KtNat32 operation, KtNat32 *out) noexcept {
  return kv_sn_api_call(kRefused, [&] {
    // Kinds 1 to 4 all pick the application list, so 1 and 4 have the same effect; any other
    // value, 0 included, picks the data list. No kind is turned down.
    const KtNat32 list = kind >= 1 && kind <= 4 ? KV_SN_PATHS_APPLICATION : KV_SN_PATHS_DATA;
    return kv_sn_file_context_modify_path(list, path, operation, out);
  });
}

// ---- messages and generic strings ----

KtGString KiMessageIdGetGString(KtNat32 id) noexcept {
  return kv_sn_api_call<KtGString>(nullptr, [&]() -> KtGString {
    // The answer points at t_message, not at a string made by KvStringNew, so it is not one to
    // hand to KiGStringDestroy. It holds until the same thread asks for its next message; copy it
    // to keep it.
    return kv_sn_message_lookup(KV_SN_CATALOGUE_MAIN, id, t_message, sizeof t_message) == KI_STATUS_OK ? t_message
                                                                                                         : nullptr;
  });
}

// A string of its own, which KiGStringDestroy frees: never one of the
// string service's temporary buffers.
KtGString KiGStringCreate(const char *text) noexcept {
  return kv_sn_api_call<KtGString>(nullptr, [&]() -> KtGString { return text ? KvStringNew(text) : nullptr; });
}

KtStatus KiGStringDestroy(KtGString text) noexcept {
  return kv_sn_api_call(kRefused, [&] { return text ? KvGStringDealloc(text) : kBad; });
}

// ---- masks ----

_KtMask *KiMaskOperation(_KtMask *mask, KtNat32 operation, KtNat32 count, const KtNat32 *flags) noexcept {
  return kv_sn_api_call<_KtMask *>(nullptr,
                                   [&] { return kv_sn_mask_operation(mask, operation, KtInt32(count), flags); });
}

_KtMask *KiMaskFlagOperation(_KtMask *mask, KtNat32 operation, ...) noexcept {
  va_list args;
  va_start(args, operation);
  // The flag is fetched before the guard is entered, so the list is already closed when the lambda
  // runs. With count 1, &flag serves as a one-element array for the core that KiMaskOperation
  // uses.
  const KtNat32 flag = va_arg(args, KtNat32);
  va_end(args);
  return kv_sn_api_call<_KtMask *>(nullptr, [&] { return kv_sn_mask_operation(mask, operation, 1, &flag); });
}

_KtMask *KiMaskBinaryOperation(_KtMask *mask, KtNat32 operation, const _KtMask *second) noexcept {
  return kv_sn_api_call<_KtMask *>(nullptr, [&] { return kv_sn_mask_binary_operation(mask, operation, second); });
}

KtInt32 KiMaskGetFlags(const _KtMask *mask, ...) noexcept {
  va_list args;
  va_start(args, mask);
  // The caller must pass one more argument, and it must be a KtNat32 **: a plain 0 has the wrong
  // type for va_arg. The pointer itself is not tested here.
  KtNat32 **flags = va_arg(args, KtNat32 **);
  va_end(args);
  return kv_sn_api_call<KtInt32>(-1, [&] { return kv_sn_mask_get_flags(mask, flags); });
}

_KtMask *KiCapsMaskGetEntityMask(const void *caps_mask) noexcept {
  return kv_sn_api_call<_KtMask *>(
      nullptr, [&] { return kv_sn_entity_mask_from_caps_mask(static_cast<const _KtMask *>(caps_mask)); });
}

void *KiEntityMaskGetCapsMask(const _KtMask *mask, KtNat32 selector) noexcept {
  // A nonzero selector stands for the extra pointer argument.
  const void *extra = reinterpret_cast<const void *>(uintptr_t(selector));
  return kv_sn_api_call<void *>(nullptr,
                                [&] { return static_cast<void *>(kv_sn_entity_mask_get_caps_mask(mask, extra)); });
}

// ---- shader table ----

KtNat32 KiShaderGetIndex(const char *name) noexcept {
  return kv_sn_api_call<KtNat32>(0, [&]() -> KtNat32 { return name ? kv_sn_shader_name_get_index(name) : 0; });
}

KtNat32 KiShaderStringGetIndex(const char *shader, const char *argument, const char *value) noexcept {
  return kv_sn_api_call<KtNat32>(0, [&]() -> KtNat32 {
    if (!shader) return 0;
    const char *names[3] = {shader, argument, value};
    // The path ends at the first gap: shader and argument give 2, all three give 3, and a value
    // without an argument gives 1, with the value ignored.
    const KtNat32 count = !argument ? 1 : !value ? 2 : 3;
    return kv_sn_shade_get_index(count, names);
  });
}

const char *KiShaderIndexGetString(KtNat32 index) noexcept {
  return kv_sn_api_call<const char *>(
      nullptr, [&]() -> const char * { return index ? kv_sn_shade_get_string(index) : nullptr; });
}

const char *KiShaderIndexGetHelpString(KtNat32 index) noexcept {
  return kv_sn_api_call<const char *>(
      nullptr, [&]() -> const char * { return index ? kv_sn_shade_get_help_string(index) : nullptr; });
}

KtStatus KiShaderEnumGetIndices(KtNat32 index, KtInt32 *count, KtNat32 **indices) noexcept {
  return kv_sn_api_call(kRefused,
                        [&] { return index ? kv_sn_string_index_get_sub_indices(index, count, indices) : kBad; });
}

// rest receives the table's argument-index list (16-bit indices).
KtStatus KiShaderEnquireByIndex(KtNat32 index, KtNat32 *first, KtNat32 *second, KtNat32 *third,
                                void **rest) noexcept {
  return kv_sn_api_call(kRefused, [&] {
    if (!index) return kBad;
    KvShaderIndexEnquiry record{};
    const KtStatus status = kv_sn_shader_index_enquire(index, &record);
    // Leaves before any store, so on failure the caller's variables keep their old values. After
    // success a null result pointer is just skipped.
    if (KI_FAILED(status)) return status;
    if (first) *first = record.class_id;
    if (second) *second = record.flags;
    if (third) *third = record.count;
    // Hands out the record's own pointer, not a copy. The cast only drops const to fit the
    // signature, so the caller must treat the list as read-only.
    if (rest) *rest = const_cast<uint16_t *>(record.arguments);
    return status;
  });
}

KtShader KiShaderCreateByIndex(KtNat32 class_id, KtNat32 index) noexcept {
  return kv_sn_api_call<KtShader>(
      nullptr, [&]() -> KtShader { return index ? kv_sn_shade_create_shader(class_id, index) : nullptr; });
}

KtStatus KiShaderQueryArgByIndex(KtShader shader, KtNat32 argument, KtNat32 filter, KtData *value) noexcept {
  return kv_sn_api_call(kRefused, [&] {
    if (!shader || !argument || !filter || !value) return kBad;
    return kv_sn_shader_query_arg(shader, argument, filter, 0, value);
  });
}

KtStatus KiShaderSetArgByIndex(KtShader shader, KtNat32 argument, KtData *value) noexcept {
  return kv_sn_api_call(kRefused, [&] {
    return shader && argument && value ? kv_sn_shader_set_arg(shader, argument, 0, value) : kBad;
  });
}

// The table's index lists widened to 32-bit words in a buffer of the
// calling thread (valid until its next call); extra receives the table's
// own 16-bit list.
static KtStatus sn_api_hand_out_indices(KtStatus status, KtNat32 n, const uint16_t *list, KtInt32 *count,
                                 KtNat32 **indices, void **extra) noexcept {
  // One vector for each thread, shared by both callers below: a KiShaderClassGetIndices call
  // overwrites the list that KiShaderCapabilitiesGetIndices gave out on that thread.
  thread_local std::vector<KtNat32> wide;
  // The results are cleared before the status test, so a failed lookup or a lack of memory leaves
  // a count of 0 and null lists.
  if (count) *count = 0;
  if (indices) *indices = nullptr;
  if (extra) *extra = nullptr;
  if (KI_FAILED(status)) return status;
  // assign may throw when it has to grow, and this function is noexcept, so an escaping exception
  // would end the program. list may be null only when n is 0.
  try {
    wide.assign(list, list + n);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  if (count) *count = KtInt32(n);
  // data() of an empty vector need not be null; the test makes a count of 0 come with a null list.
  if (indices) *indices = wide.empty() ? nullptr : wide.data();
  if (extra) *extra = const_cast<uint16_t *>(list);
  return status;
}

KtStatus KiShaderCapabilitiesGetIndices(KtNat32 capability, KtInt32 *count, KtNat32 **indices,
                                        void **extra) noexcept {
  return kv_sn_api_call(kRefused, [&] {
    // Checked before the table is asked, so kBad leaves the variables untouched.
    // KiShaderClassGetIndices requires only the name and lets null results be skipped.
    if (!count || !indices || !extra) return kBad;
    KtNat32 n = 0;
    const uint16_t *list = nullptr;
    const KtStatus status = kv_sn_shader_capabilities_get_indices(1, &capability, &n, &list);
    return sn_api_hand_out_indices(status, n, list, count, indices, extra);
  });
}

// The class is named as its class entry in the shader table.
KtStatus KiShaderClassGetIndices(const char *class_name, KtNat32 selector, KtInt32 *count, KtNat32 **indices,
                                 void **extra) noexcept {
  return kv_sn_api_call(kRefused, [&] {
    if (!class_name) return kBad;
    // The name is looked up as a path of one element, and the index found is turned into the class
    // id. Neither step is tested here; the status of kv_sn_shade_get_prototypes decides. The flags
    // that call fills in are not handed on.
    const KtNat32 class_id = kv_sn_shader_index_get_class(kv_sn_shade_get_index(1, &class_name));
    KtNat32 n = 0, flags = 0;
    const uint16_t *list = nullptr;
    const KtStatus status = kv_sn_shade_get_prototypes(class_id, selector, &flags, &n, &list);
    return sn_api_hand_out_indices(status, n, list, count, indices, extra);
  });
}
