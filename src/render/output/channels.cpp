/*
** Output channels: made by id into the module's tree (id 0 is always
** taken), registered at the front of the list every execute walks, and
** read and set through their operations and arguments. A channel of a
** built-in id (0-4) starts with its kind's row; any other starts bare and
** gets its operations before it is registered.
**
** Not locked: see the private header.
*/
#include <cstring>

#include "ki/status.h"
#include "render/output/output_private.h"

namespace {

// The tree drops a channel: its buffer and its block go back.
void ou_channel_tree_destroy(void *item) noexcept {
  KtOutputRendererVars *v = kv_ou_vars();
  auto *c = static_cast<KtOutputChannel *>(item);
  if (!v || !c) return;
  // The buffer goes first because its pointer is read out of the channel block, which the next
  // call gives back to the pool.
  kv_ou_buffer_destroy(v, c->buffer);
  KiFreeListDeallocate(v->channels, c);
}

// A null previous alone is ambiguous: the head has one, and so does a channel that is not listed.
// After registering A and then B the list is B, A: A is found by its previous, B by being the
// head. This holds only because unregistering clears both links.
bool in_list(const KtOutputRendererVars *v, const KtOutputChannel *c) noexcept {
  return c->previous || v->registered == c;
}

}  // namespace

// The create and register calls below look the variables up themselves, so kv_ou_vars() must
// already return v when this runs.
KtStatus kv_ou_channel_init(KtOutputRendererVars *v) noexcept {
  v->channels = KiFreeListCreate(KI_FREE_LIST_OUTPUT_CHANNELS, sizeof(KtOutputChannel));
  v->tree = v->channels ? KiBinaryTreeCreate(ou_channel_tree_destroy) : nullptr;
  // Reached when either the pool or the tree failed; both pointers end up null, which makes later
  // creates return null.
  if (!v->tree) {
    if (v->channels) KiFreeListDestroy(v->channels);
    v->channels = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  KtStatus status = KI_STATUS_OK;
  // One failure does not stop the loop: the status bits accumulate and the channels already made
  // stay until kv_ou_channel_term.
  for (KtNat32 id : kKvOuInitialChannels) {
    KtOutputChannel *c = KiOutputChannelCreate(id);
    status |= c ? KiOutputChannelRegister(c) : KI_STATUS_NO_MEMORY;
  }
  return status;
}

// The loop ends because each destroy unregisters the head and so moves v->registered on;
// kv_ou_vars() must still return v for that.
KtStatus kv_ou_channel_term(KtOutputRendererVars *v) noexcept {
  KtStatus status = KI_STATUS_OK;
  while (v->registered) status |= KiOutputChannelDestroy(v->registered);
  // The tree must go before the channel pool, and while the buffer pool still exists, since
  // dropping an item hands blocks back to both.
  if (v->tree) status |= KiBinaryTreeDestroy(v->tree);  // the unregistered ones too
  v->tree = nullptr;
  if (v->channels) status |= KiFreeListDestroy(v->channels);
  v->channels = nullptr;
  return status;
}

extern "C" {

// The tree owns the result and the caller only borrows it. Null means id 0, an id already present,
// or no memory.
KtOutputChannel *KiOutputChannelCreate(KtNat32 id) noexcept {
  KtOutputRendererVars *v = kv_ou_vars();
  if (!v || !v->tree || id == 0) return nullptr;
  void *present = nullptr;
  if (KiBinaryTreeGetData(v->tree, id, &present) == KI_STATUS_OK) return nullptr;
  auto *c = static_cast<KtOutputChannel *>(KiFreeListAllocate(v->channels));
  if (!c) return nullptr;
  // Zeroed links mark the channel as unlisted, and zeroed operations make Register refuse it until
  // they are set.
  std::memset(c, 0, sizeof *c);
  c->id = id;
  c->status = KI_OUTPUT_CHANNEL_NEW;
  if (id < KI_OUTPUT_KIND_COUNT) {
    const KvOuKind &k = kKvOuKinds[id];
    c->element_size = k.element_size;
    c->listed_channel = k.listed_channel;
    c->pixel_data = k.pixel_data;
    c->scan_line_begin = k.scan_line_begin;
    c->scan_line_end = k.scan_line_end;
    c->constant_info = k.constant_info;
    c->release_info = k.release_info;
  }
  // Execute reads this value as "no layer": a channel without constant info keeps it and is left
  // out of both passes.
  c->image.channel = KI_OUTPUT_LAYER_NONE;
  if (kv_ou_buffer_create(v, &c->buffer) != KI_STATUS_OK) {
    KiFreeListDeallocate(v->channels, c);
    return nullptr;
  }
  // Until the insert succeeds the tree does not own the channel, so both blocks are returned by
  // hand here.
  if (KiBinaryTreeInsert(v->tree, id, c) != KI_STATUS_OK) {
    kv_ou_buffer_destroy(v, c->buffer);
    KiFreeListDeallocate(v->channels, c);
    return nullptr;
  }
  return c;
}

// Unregistering comes first because the removal frees the block, and the list would otherwise
// still point at it. The caller's pointer is dead afterwards.
KtStatus KiOutputChannelDestroy(KtOutputChannel *channel) noexcept {
  KtOutputRendererVars *v = kv_ou_vars();
  if (!channel || !v) return KI_STATUS_UNKNOWN_ID;
  KiOutputChannelUnRegister(channel);
  return KiBinaryTreeRemove(v->tree, channel->id);
}

// Id 0 succeeds with a null channel, while an unknown id fails, so callers must test the pointer
// as well as the status. Unregistered channels are found too, as the search is in the tree.
KtStatus KiOutputChannelFindById(KtNat32 id, KtOutputChannel **channel) noexcept {
  KtOutputRendererVars *v = kv_ou_vars();
  if (!channel) return KI_STATUS_UNKNOWN_ID;
  *channel = nullptr;
  if (id == 0) return KI_STATUS_OK;
  void *data = nullptr;
  if (!v || !v->tree || KiBinaryTreeGetData(v->tree, id, &data) != KI_STATUS_OK) return KI_STATUS_FAIL;
  *channel = static_cast<KtOutputChannel *>(data);
  return KI_STATUS_OK;
}

KtStatus KiOutputChannelRegister(KtOutputChannel *channel) noexcept {
  KtOutputRendererVars *v = kv_ou_vars();
  if (!channel || !v) return KI_STATUS_UNKNOWN_ID;
  // Execute calls these three without testing them; constant info and release info are tested
  // there and may stay null.
  if (!channel->scan_line_begin || !channel->scan_line_end || !channel->pixel_data) return KI_STATUS_UNKNOWN_ID;
  if (channel->image_handle && channel->element_size == 0) return KI_STATUS_UNKNOWN_ID;
  // Registering again therefore moves a channel to the front: B, A becomes A, B when A is
  // registered a second time.
  if (in_list(v, channel)) KiOutputChannelUnRegister(channel);  // registered twice would tie the list in a ring
  channel->previous = nullptr;
  // The newest channel is walked first. Activation pushes to the front as well, so the active list
  // runs in registration order again.
  channel->next = v->registered;
  if (v->registered) v->registered->previous = channel;
  v->registered = channel;
  return KI_STATUS_OK;
}

KtStatus KiOutputChannelUnRegister(KtOutputChannel *channel) noexcept {
  KtOutputRendererVars *v = kv_ou_vars();
  if (!channel || !v) return KI_STATUS_UNKNOWN_ID;
  // An unlisted channel is a success, which lets Destroy call this unconditionally.
  if (!in_list(v, channel)) return KI_STATUS_OK;
  if (channel->previous) channel->previous->next = channel->next;
  else v->registered = channel->next;
  if (channel->next) channel->next->previous = channel->previous;
  // in_list depends on this: a stale previous would make the channel look registered.
  channel->next = channel->previous = nullptr;
  return KI_STATUS_OK;
}

KtStatus KiOutputChannelStatusGet(KtOutputChannel *channel, KtNat32 *status) noexcept {
  if (!channel || !status) return KI_STATUS_UNKNOWN_ID;
  *status = channel->status;
  return KI_STATUS_OK;
}

// Takes effect at the next activation, which happens once per pass; KI_OUTPUT_CHANNEL_OFF skips
// the constant info and the driver query.
KtStatus KiOutputChannelStatusSet(KtOutputChannel *channel, KtNat32 status) noexcept {
  if (!channel) return KI_STATUS_UNKNOWN_ID;
  channel->status = status;
  return KI_STATUS_OK;
}

KtStatus KiOutputChannelDataGet(KtOutputChannel *channel, void **data) noexcept {
  if (!channel || !data) return KI_STATUS_UNKNOWN_ID;
  *data = channel->data;
  return KI_STATUS_OK;
}

// Only the pointer is kept. Destroying the channel does not free what it points to, so that stays
// with the caller.
KtStatus KiOutputChannelDataSet(KtOutputChannel *channel, void *data) noexcept {
  if (!channel) return KI_STATUS_UNKNOWN_ID;
  channel->data = data;
  return KI_STATUS_OK;
}

// The buffer still belongs to the channel and goes away with it.
KtStatus KiOutputChannelBufferGet(KtOutputChannel *channel, KtOutputBuffer **buffer) noexcept {
  if (!channel || !buffer) return KI_STATUS_UNKNOWN_ID;
  *buffer = channel->buffer;
  return KI_STATUS_OK;
}

// The result must be cast back to the operation's own type before it is called. An unset operation
// gives success with a null function.
KtStatus KiOutputChannelCallBackGet(KtOutputChannel *channel, KtNat32 which, KtFunc *function) noexcept {
  if (!channel || !function) return KI_STATUS_UNKNOWN_ID;
  switch (which) {
    case KI_OUTPUT_CHANNEL_SCAN_LINE_BEGIN: *function = reinterpret_cast<KtFunc>(channel->scan_line_begin); break;
    case KI_OUTPUT_CHANNEL_SCAN_LINE_END: *function = reinterpret_cast<KtFunc>(channel->scan_line_end); break;
    case KI_OUTPUT_CHANNEL_PIXEL_DATA: *function = reinterpret_cast<KtFunc>(channel->pixel_data); break;
    case KI_OUTPUT_CHANNEL_CONSTANT_INFO: *function = reinterpret_cast<KtFunc>(channel->constant_info); break;
    case KI_OUTPUT_CHANNEL_RELEASE_INFO: *function = reinterpret_cast<KtFunc>(channel->release_info); break;
    default: return KI_STATUS_UNKNOWN_ID;
  }
  return KI_STATUS_OK;
}

// The casts switch off type checking, so the function must have the exact signature of its slot.
// Register tests the three required operations only at that moment; on a registered channel they
// must stay non-null.
KtStatus KiOutputChannelCallBackSet(KtOutputChannel *channel, KtNat32 which, KtFunc function) noexcept {
  if (!channel) return KI_STATUS_UNKNOWN_ID;
  switch (which) {
    case KI_OUTPUT_CHANNEL_SCAN_LINE_BEGIN:
      channel->scan_line_begin = reinterpret_cast<KtOutputScanLineBeginFunc>(function);
      break;
    case KI_OUTPUT_CHANNEL_SCAN_LINE_END:
      channel->scan_line_end = reinterpret_cast<KtOutputScanLineEndFunc>(function);
      break;
    case KI_OUTPUT_CHANNEL_PIXEL_DATA: channel->pixel_data = reinterpret_cast<KtOutputPixelDataFunc>(function); break;
    case KI_OUTPUT_CHANNEL_CONSTANT_INFO: channel->constant_info = reinterpret_cast<KtOutputInfoFunc>(function); break;
    case KI_OUTPUT_CHANNEL_RELEASE_INFO: channel->release_info = reinterpret_cast<KtOutputInfoFunc>(function); break;
    default: return KI_STATUS_UNKNOWN_ID;
  }
  return KI_STATUS_OK;
}

KtStatus KiOutputChannelGetArg(KtOutputChannel *channel, KtNat32 which, KtData *cell) noexcept {
  if (!channel || !cell) return KI_STATUS_UNKNOWN_ID;
  // Filled locally so that an unknown argument leaves the caller's cell untouched.
  KtData d{};
  switch (which) {
    case KI_OUTPUT_CHANNEL_ARG_ELEMENT_SIZE: d.type = KI_TYPE_NAT32, d.value.n32 = channel->element_size; break;
    case KI_OUTPUT_CHANNEL_ARG_IMAGE_HANDLE: d.type = KI_TYPE_GENERIC_PTR, d.value.ptr = channel->image_handle; break;
    case KI_OUTPUT_CHANNEL_ARG_DATA: d.type = KI_TYPE_GENERIC_PTR, d.value.ptr = channel->data; break;
    default: return KI_STATUS_UNKNOWN_ID;
  }
  *cell = d;
  return KI_STATUS_OK;
}

// The value's first member only: the word of a size, the whole pointer of a handle.
KtStatus KiOutputChannelSetArg(KtOutputChannel *channel, KtNat32 which, const KtData *cell) noexcept {
  if (!channel || !cell) return KI_STATUS_UNKNOWN_ID;
  // The cell's type is not consulted; the caller must have filled the member that the argument
  // reads.
  switch (which) {
    case KI_OUTPUT_CHANNEL_ARG_ELEMENT_SIZE: channel->element_size = cell->value.n32; break;
    // Lasts only until the channel's next image begin, where execute overwrites it with the
    // driver's handle or null.
    case KI_OUTPUT_CHANNEL_ARG_IMAGE_HANDLE:
      channel->image_handle = static_cast<KtDriverChannelHandle *>(cell->value.ptr);
      break;
    case KI_OUTPUT_CHANNEL_ARG_DATA: channel->data = cell->value.ptr; break;
    default: return KI_STATUS_UNKNOWN_ID;
  }
  return KI_STATUS_OK;
}

}  // extern "C"
