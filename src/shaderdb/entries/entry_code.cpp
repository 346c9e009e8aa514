/*
** Entry code of the kinds other than native functions: one representation
** record per code kind (bytecode images of kind 1, Cg and GLSL texts of
** kinds 2 and 3 with their code info), the bytecode shading executors that
** become a prototype's functions in effect, and the GPU texts that the
** OpenGL renderer reads, decoded from hexadecimal once.
**
** Registration (and so every store here) runs on the main thread during
** start-up; the one decode that happens later, on first read from any
** thread, is guarded per representation by a once flag.
*/
#include <cassert>
#include <cstring>
#include <new>

#include "system/kit/hex_text.h"
#include "ki/memory.h"
#include "shaderdb/shaderdb_private.h"

namespace {

// Word positions in the order of the record: GET_ARG, INITIALISE, LOAD,
// PRERENDER, POSTRENDER, PRESCATTER, SCATTER_INTEGRAL, SCATTER,
// POSTSCATTER, INVERSE, AUTOSETUP, SET_ARG, GET_SET_FLAG, PREVIEW, FULL,
// TERMINATE, UNIFORMS, UNLOAD, BOUNDS, ONSETARG, (unused), TYPE_SPECIFIC.
constexpr KtNat32 kSlotOrder[KV_DB_CODE_WORDS] = {
    KI_SHADER_ENTRY_GET_ARG,     KI_SHADER_ENTRY_INITIALISE,    KI_SHADER_ENTRY_LOAD,
    KI_SHADER_ENTRY_PRERENDER,   KI_SHADER_ENTRY_POSTRENDER,    KI_SHADER_ENTRY_PRESCATTER,
    KI_SHADER_ENTRY_SCATTER_INTEGRAL, KI_SHADER_ENTRY_SCATTER,  KI_SHADER_ENTRY_POSTSCATTER,
    KI_SHADER_ENTRY_INVERSE,     KI_SHADER_ENTRY_AUTOSETUP,     KI_SHADER_ENTRY_SET_ARG,
    KI_SHADER_ENTRY_GET_SET_FLAG, KI_SHADER_ENTRY_PREVIEW,      KI_SHADER_ENTRY_FULL,
    KI_SHADER_ENTRY_TERMINATE,   KI_SHADER_ENTRY_UNIFORMS,      KI_SHADER_ENTRY_UNLOAD,
    KI_SHADER_ENTRY_BOUNDS,      KI_SHADER_ENTRY_ONSETARG,      0,
    KI_SHADER_ENTRY_TYPE_SPECIFIC,
};
// Positions in kSlotOrder, counted from 0; a change to the order there must be repeated here. In
// text representations the last one holds the KtShaderCodeInfo, which carries the flags, the
// library names and the extra text.
constexpr KtInt32 kPreviewWord = 13, kFullWord = 14, kInfoWord = 21;

// Method kind 1 runs slot PREVIEW, kind 0 slot FULL.
KtStatus run_image(void *image, KtNat32 kind, KtShaderPrototype p, void *globals, KtShaderData *data,
                   void *fourth) noexcept {
  // The slot below is chosen by comparing with 1, so any other kind would be reported as slot
  // FULL.
  assert(kind <= 1);
  KtData cells[4] = {kv_cell_pointer(KI_TYPE_GENERIC_PTR, p), kv_cell_pointer(KI_TYPE_GENERIC_PTR, globals),
                     kv_cell_pointer(KI_TYPE_GENERIC_PTR, data), kv_cell_pointer(KI_TYPE_GENERIC_PTR, fourth)};
  return kv_db_interpret(kind == 1 ? KI_SHADER_ENTRY_PREVIEW : KI_SHADER_ENTRY_FULL, image, kind, cells, nullptr);
}

// Looked up at each execution rather than remembered, so an image set later is used without
// installing the executor again.
void *bytecode_word(KtShaderPrototype p, KtInt32 word) noexcept {
  KvDbExternal *rep = kv_db_proto_get_external_methods(p, KI_SHADER_CODE_KV_BYTECODE);
  return rep ? rep->words[word] : nullptr;
}

// Method kinds 1 (preview) and 0 (full); vertex shaders pass their fourth word on.
KtStatus bytecode_preview(KtShaderPrototype p, void *globals, KtShaderData *data, void *) noexcept {
  // The fourth argument is dropped and the method gets a null cell in its place; only the vertex
  // variants below hand it on.
  return run_image(bytecode_word(p, kPreviewWord), 1, p, globals, data, nullptr);
}
KtStatus bytecode_full(KtShaderPrototype p, void *globals, KtShaderData *data, void *) noexcept {
  return run_image(bytecode_word(p, kFullWord), 0, p, globals, data, nullptr);
}
KtStatus vertex_preview(KtShaderPrototype p, void *globals, KtShaderData *data, void *extra) noexcept {
  return run_image(bytecode_word(p, kPreviewWord), 1, p, globals, data, extra);
}
KtStatus vertex_full(KtShaderPrototype p, void *globals, KtShaderData *data, void *extra) noexcept {
  return run_image(bytecode_word(p, kFullWord), 0, p, globals, data, extra);
}

// Adds an empty representation of one kind, and creates the prototype's collection when this is
// the first. The caller must have checked that the kind is not there yet, since no search is made
// here. Null means out of memory or a failed add.
KvDbExternal *make_external(KtShaderPrototype p, KtNat32 kind) noexcept {
  bool made = false;
  if (!p->external) {
    if (!(p->external = KiCollectionCreate(nullptr))) return nullptr;
    made = true;
  }
  void *block = KiAllocate(sizeof(KvDbExternal));
  // KiAllocate gives raw memory, and the once flag in the record has to be constructed before
  // std::call_once may use it; hence placement new here and the explicit destructor calls wherever
  // a record is freed.
  auto *rep = block ? new (block) KvDbExternal{} : nullptr;
  if (rep) {
    rep->tag = KI_KIND_ELEMENT;
    // The kind is the id by which kv_db_proto_get_external_methods finds the record, so it is set
    // before the record joins the collection.
    rep->kind = kind;
    if (KiCollectionAddElement(p->external, rep) != KI_STATUS_OK) {
      rep->~KvDbExternal();
      KiDeallocate(rep);
      rep = nullptr;
    }
  }
  if (!rep && made) {  // out of memory leaves the prototype as it was
    KiCollectionDestroy(p->external, nullptr);
    p->external = nullptr;
  }
  return rep;
}

// Element callback of kv_db_external_destroy. What the record owns depends on its kind: bytecode
// images always, texts only when their code info says so.
KtStatus free_external(void *element, KtNat32) noexcept {
  auto *rep = static_cast<KvDbExternal *>(element);
  if (rep->kind == KI_SHADER_CODE_KV_BYTECODE) {
    // Only the last pointer freed is remembered. If words 2, 13 and 14 hold one image it is freed
    // once, at word 2, and skipped twice; this relies on equal pointers not being separated by a
    // different image.
    void *freed = nullptr;  // the reader stores one image in every slot it fills
    for (void *&w : rep->words)
      if (w && w != freed) {
        KiDeallocate(w);
        freed = w;
      }
  } else if (auto *info = static_cast<KtShaderCodeInfo *>(rep->words[kInfoWord])) {
    // The name list ends with a null pointer. The names and the list belong to the code info
    // whether or not it owns its texts.
    for (char **name = info->libraries; name && *name; ++name) KiDeallocate(*name);
    KiDeallocate(info->libraries);
    if (info->flags & KV_DB_CODE_INFO_OWNS) {
      KiDeallocate(info->extra);
      // Preview and full may be the same text, so they are compared to free it only once.
      if (rep->words[kPreviewWord] != rep->words[kFullWord]) KiDeallocate(rep->words[kPreviewWord]);
      KiDeallocate(rep->words[kFullWord]);
    }
    KiDeallocate(info);
  }
  rep->~KvDbExternal();
  KiDeallocate(rep);
  return KI_STATUS_OK;
}

// The decode proper; runs once per representation.
KtStatus decode_shader(KvDbExternal *rep) noexcept {
  auto *info = static_cast<KtShaderCodeInfo *>(rep->words[kInfoWord]);
  if (!info || !(info->flags & KV_DB_CODE_INFO_HEX)) return KI_STATUS_OK;
  const auto *text = static_cast<const char *>(rep->words[kFullWord]);
  char *plain = nullptr, *extra = nullptr;
  // Both texts are decoded into temporaries before the record is touched, so a failure in the
  // second leaves the hexadecimal form complete for another try.
  KtStatus status = text ? db_decode_function(text, &plain) : KI_STATUS_OK;
  if (status == KI_STATUS_OK && info->extra) status = db_decode_function(info->extra, &extra);
  if (status != KI_STATUS_OK) {
    KiDeallocate(plain);
    KiDeallocate(extra);
    return status;
  }
  // Read before the flags change below: it tells whether the old texts were allocated and must be
  // freed, or belong to someone else and are only replaced.
  const bool owned = info->flags & KV_DB_CODE_INFO_OWNS;
  if (plain) {
    if (owned) KiDeallocate(rep->words[kFullWord]);
    rep->words[kFullWord] = plain;
  }
  if (extra) {
    if (owned) KiDeallocate(info->extra);
    info->extra = extra;
  }
  // Clearing the hex flag marks the texts as plain. The ownership flag is set because the new
  // buffers come from KiAllocate and free_external has to release them.
  info->flags = (info->flags | KV_DB_CODE_INFO_OWNS) & ~KV_DB_CODE_INFO_HEX;
  return KI_STATUS_OK;
}

// db_decode_shader: the texts of a code kind in plain form, once.
KtStatus db_decode_shader(KtShaderPrototype p, KtNat32 kind) noexcept {
  KvDbExternal *rep = kv_db_proto_get_external_methods(p, kind);
  if (!rep) return KI_STATUS_OK;
  struct Failed {
    KtStatus status;
  };
  try {  // a failed decode leaves the flag unset, so the next read tries again
    // Threads that arrive during the decode wait for it, so none goes on with a half-replaced
    // record. A representation read before its code info is set also counts as done, so the texts
    // and the info must be stored before the first read.
    std::call_once(rep->decoded, [rep] {
      if (KtStatus status = decode_shader(rep)) throw Failed{status};
    });
  } catch (const Failed &f) {
    return f.status;
  } catch (...) {
    // Catches what call_once itself may throw; this function is noexcept, so an escaping exception
    // would end the process.
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

}  // namespace

KtInt32 kv_db_code_word(KtNat32 slot) noexcept {
  // Word 20 is unused and holds 0 in the table, so without this test slot 0 would be taken for
  // word 20. Slot PREVIEW, for comparison, gives 13.
  if (slot == 0) return -1;
  for (KtNat32 i = 0; i < KV_DB_CODE_WORDS; ++i)
    if (kSlotOrder[i] == slot) return static_cast<KtInt32>(i);
  return -1;
}

KvDbExternal *kv_db_proto_get_external_methods(KtShaderPrototype p, KtNat32 kind) noexcept {
  if (!p || !p->external) return nullptr;
  KtData key = kv_cell_nat32(kind);
  void *found = nullptr;
  // A failed search and a kind that is not there look the same to the caller: null. The record
  // found stays the collection's.
  if (KiCollectionSearchBy(p->external, KI_INDEX_ID, &key, KI_SEARCH_EXACT, nullptr, &found) != KI_STATUS_OK)
    return nullptr;
  return static_cast<KvDbExternal *>(found);
}

KtStatus kv_db_external_destroy(KtCollection external) noexcept {
  // Frees the collection with its representations but cannot clear the prototype's pointer to it;
  // the caller has to do that if the prototype lives on.
  return external ? KiCollectionDestroy(external, free_external) : KI_STATUS_OK;
}

KtStatus db_decode_function(const char *text, char **bytes) noexcept {
  *bytes = nullptr;
  const size_t n = std::strlen(text);
  // For 5 characters this is (5 + 1) / 2 = 3 bytes plus one more, 4 in all; an empty text still
  // gets 1 byte, so success always comes with a buffer. The caller frees it with KiDeallocate.
  auto *out = static_cast<char *>(KiAllocate((n + 1) / 2 + 1));  // an unpaired last character makes a byte too
  if (!out) return KI_STATUS_NO_MEMORY;
  kv_hex_decode(text, n, out);
  *bytes = out;
  return KI_STATUS_OK;
}

KtStatus kv_db_get_rt_source(KtShaderPrototype p, KtNat32 kind, const char **text) noexcept {
  if (!text) return KV_DB_INVALID;
  *text = nullptr;
  if (!p) return KV_DB_INVALID;
  KtNat32 code = kind, slot = KI_SHADER_ENTRY_FULL;
  // Kinds 100 and 101 ask for the extra text of the code info instead of the main one: 100 maps to
  // code kind 2 and 101 to 3, whose info sits in slot TYPE_SPECIFIC.
  if (kind == 100 || kind == 101) {
    code = kind - 100 + KI_SHADER_CODE_CG_SHADER;
    slot = KI_SHADER_ENTRY_TYPE_SPECIFIC;
  } else if (kind != KI_SHADER_CODE_CG_SHADER && kind != KI_SHADER_CODE_OPENGL2_SHADER) {
    return KV_DB_INVALID;
  }
  // Decoding must come before the read below, since it replaces the pointers that the read
  // returns.
  KtStatus status = db_decode_shader(p, code);
  KtData cell{};
  const KtStatus read = KiShaderPrototypeGetEntryCode(p, slot, code, &cell);
  // The text is handed out only if both steps succeeded, so a failed decode never passes
  // hexadecimal on as source. The pointer belongs to the representation and must not be freed by
  // the caller.
  if (status == KI_STATUS_OK && read == KI_STATUS_OK) {
    if (slot == KI_SHADER_ENTRY_FULL) *text = static_cast<const char *>(cell.value.ptr);
    else if (auto *info = static_cast<KtShaderCodeInfo *>(cell.value.ptr)) *text = info->extra;
  }
  return status | read;
}

extern "C" {

KtStatus db_ShaderPrototypeSetEntryCode(KtShaderPrototype p, KtNat32 slot, KtNat32 kind, const KtData *value) noexcept {
  if (!kv_db_is_prototype(p)) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_CODE_SET_NOT_PROTO);
    return KV_DB_INVALID;
  }
  if (!value) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_CODE_SET_NULL);
    return KV_DB_INVALID;
  }
  if (kind == KI_SHADER_CODE_NATIVE) return kv_db_entry_access(p, slot, value, nullptr);
  if (kind > KI_SHADER_CODE_OPENGL2_SHADER) return KV_DB_INVALID;
  if (slot == KI_SHADER_ENTRY_VERSION) return KI_STATUS_OK;
  if (slot == KI_SHADER_ENTRY_ADAPTOR) {
    if (kind != KI_SHADER_CODE_KV_BYTECODE) return KV_DB_INVALID;
    KtStatus status = KV_DB_INVALID;
    // An adaptor belongs to one version, so the caller passes two cells: the method in the first
    // and the version number in the second. The version must already be registered; otherwise the
    // status of the search is returned.
    KvDbVersions *v = kv_db_versions_at(p, value[1].value.n32, KI_SEARCH_EXACT, &status);
    if (!v) return status;
    v->bytecode_adaptor = value->value.ptr;
    return KI_STATUS_OK;
  }
  // Checked before the representation is made, so a slot without a word leaves no empty record on
  // the prototype.
  const KtInt32 word = kv_db_code_word(slot);
  if (word < 0) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_CODE_SLOT, {KvDbArg::Int(static_cast<KtInt32>(slot))});
    return KV_DB_INVALID;
  }
  KvDbExternal *rep = kv_db_proto_get_external_methods(p, kind);
  if (!rep && !(rep = make_external(p, kind))) return KI_STATUS_NO_MEMORY;
  // The pointer is stored, not copied. For bytecode the representation takes the image over, and
  // free_external releases it.
  rep->words[word] = value->value.ptr;
  if (kind == KI_SHADER_CODE_KV_BYTECODE) {
    // Setting a preview or full image also switches the prototype to run it. The variant is picked
    // from class_id at this moment, so the class must be set before the code.
    const bool vertex = p->class_id == KI_SHADER_CLASS_VERTEX;
    if (slot == KI_SHADER_ENTRY_PREVIEW) p->execute.preview = vertex ? vertex_preview : bytecode_preview;
    if (slot == KI_SHADER_ENTRY_FULL) p->execute.full = vertex ? vertex_full : bytecode_full;
  }
  return KI_STATUS_OK;
}

KtStatus db_ShaderPrototypeGetEntryCode(KtShaderPrototype p, KtNat32 slot, KtNat32 kind, KtData *out) noexcept {
  if (!kv_db_is_prototype(p)) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_CODE_GET_NOT_PROTO);
    return KV_DB_INVALID;
  }
  if (!out) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_CODE_GET_NULL);
    return KV_DB_INVALID;
  }
  if (kind == KI_SHADER_CODE_NATIVE) return kv_db_entry_access(p, slot, nullptr, out);
  if (kind > KI_SHADER_CODE_OPENGL2_SHADER) return KV_DB_INVALID;
  *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  if (slot == KI_SHADER_ENTRY_VERSION) return KI_STATUS_OK;
  if (slot == KI_SHADER_ENTRY_ADAPTOR) {
    if (kind != KI_SHADER_CODE_KV_BYTECODE) return KV_DB_INVALID;
    KtStatus status = KV_DB_INVALID;
    // The second cell of out is an input, the version wanted; the reset above touched only the
    // first cell, so an adaptor query needs room for two.
    KvDbVersions *v = kv_db_versions_at(p, out[1].value.n32, KI_SEARCH_EXACT, &status);
    if (!v) return status;
    out->value.ptr = v->bytecode_adaptor;
    return KI_STATUS_OK;
  }
  const KtInt32 word = kv_db_code_word(slot);
  if (word < 0) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_CODE_SLOT, {KvDbArg::Int(static_cast<KtInt32>(slot))});
    return KV_DB_INVALID;
  }
  // Code that was never set is not an error: the answer is KI_STATUS_OK with a null pointer.
  if (KvDbExternal *rep = kv_db_proto_get_external_methods(p, kind)) out->value.ptr = rep->words[word];
  return KI_STATUS_OK;
}

KtStatus KvShaderGetSource(KtShader shader, KtNat32 kind, const char **text) noexcept {
  if (text) *text = nullptr;
  return kv_db_get_rt_source(shader ? shader->prototype : nullptr, kind, text);
}

KtStatus KvShaderGetRealTimeLibUse(KtShader shader, KtNat32 kind, char ***libraries) noexcept {
  if (!libraries) return KV_DB_INVALID;
  *libraries = nullptr;
  if (!shader || !shader->prototype) return KV_DB_INVALID;
  KtData cell{};
  KtStatus status = KiShaderPrototypeGetEntryCode(shader->prototype, KI_SHADER_ENTRY_TYPE_SPECIFIC, kind, &cell);
  // The cell is read as a code info, so kind has to be one of the text kinds. The list returned is
  // the info's own and ends with a null pointer; the caller must not free it.
  if (status == KI_STATUS_OK && cell.value.ptr) *libraries = static_cast<KtShaderCodeInfo *>(cell.value.ptr)->libraries;
  return status;
}

void *KvShaderGetExternalMethods(KtShader shader, KtNat32 kind) noexcept {
  // Gives the record as stored, without decoding: its texts may still be hexadecimal if nobody has
  // read them through kv_db_get_rt_source yet.
  return shader ? kv_db_proto_get_external_methods(shader->prototype, kind) : nullptr;
}

}  // extern "C"
