/*
** The chunked string builder of the obfuscator: short pieces gather in a
** chunk of chunk-size bytes, a piece that does not fit closes the chunk into
** a node and becomes a node of its own, and the text is assembled once at
** the end. Heap blocks are malloc'd since results go to callers who free.
*/
#include <cstdlib>
#include <cstring>

#include "opengl/programs/source/gpu_source.h"

KtStatus kv_gl_string_builder_node_create(KtGLStringBuilderNode **out, const char *text, size_t n) noexcept {
  if (!out || (!text && n)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *out = nullptr;
  if (n > UINT32_MAX) return KI_STATUS_FATAL_NO_MEMORY;
  auto *node = static_cast<KtGLStringBuilderNode *>(std::calloc(1, sizeof(KtGLStringBuilderNode)));
  char *copy = static_cast<char *>(std::malloc(n + 1));
  if (!node || !copy) {
    std::free(node);
    std::free(copy);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  if (n) std::memcpy(copy, text, n);
  copy[n] = 0;
  node->length = KtNat32(n);
  node->text = copy;
  *out = node;
  return KI_STATUS_OK;
}

KtStatus kv_gl_string_builder_node_destroy(KtGLStringBuilderNode *node) noexcept {
  if (!node) return KI_STATUS_ERROR_BAD_ARGUMENT;
  std::free(node->text);
  std::free(node);
  return KI_STATUS_OK;
}

KtGLStringBuilderNode *kv_gl_string_builder_node_duplicate(const KtGLStringBuilderNode *node) noexcept {
  KtGLStringBuilderNode *copy = nullptr;
  if (node) kv_gl_string_builder_node_create(&copy, node->text, node->length);
  return copy;
}

KtStatus kv_gl_string_builder_create(KtGLStringBuilder **out, KtNat32 chunk_size) noexcept {
  if (!out || !chunk_size) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *out = static_cast<KtGLStringBuilder *>(std::calloc(1, sizeof(KtGLStringBuilder)));
  if (!*out) return KI_STATUS_FATAL_NO_MEMORY;
  (*out)->chunk_size = chunk_size;
  return KI_STATUS_OK;
}

static void link_node(KtGLStringBuilder *b, KtGLStringBuilderNode *node) {
  node->previous = b->last;
  node->next = nullptr;
  (b->last ? b->last->next : b->first) = node;
  b->last = node;
  b->node_count++;
}

// The current chunk becomes a node of its own (its buffer handed over).
static void gl_string_builder_buffer_to_node(KtGLStringBuilder *b, KtGLStringBuilderNode *node) {
  node->length = b->chunk_length;
  node->text = b->chunk;
  link_node(b, node);
  b->chunk = b->write = nullptr;
  b->chunk_length = 0;
}

KtStatus kv_gl_string_builder_destroy(KtGLStringBuilder *builder) noexcept {
  if (!builder) return KI_STATUS_ERROR_BAD_ARGUMENT;
  for (KtGLStringBuilderNode *n = builder->first, *next; n; n = next) {
    next = n->next;
    kv_gl_string_builder_node_destroy(n);
  }
  std::free(builder->chunk);
  std::free(builder);
  return KI_STATUS_OK;
}

KtStatus kv_gl_string_builder_append_n(KtGLStringBuilder *b, const char *text, size_t n) noexcept {
  if (!b || (!text && n)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (n > UINT32_MAX - b->length) return KI_STATUS_FATAL_NO_MEMORY;  // totals are 32-bit
  if (n + b->chunk_length <= b->chunk_size) {
    if (!b->chunk) {
      b->chunk = static_cast<char *>(std::malloc(size_t(b->chunk_size) + 1));
      if (!b->chunk) return KI_STATUS_FATAL_NO_MEMORY;
      b->write = b->chunk;
      b->chunk[0] = 0;
    }
    std::memcpy(b->write, text, n);
    b->write += n;
    *b->write = 0;
    b->chunk_length += KtNat32(n);
  } else {
    KtGLStringBuilderNode *piece = nullptr, *closed = nullptr;
    KtStatus s = kv_gl_string_builder_node_create(&piece, text, n);
    if (s) return s;
    if (b->chunk && !(closed = static_cast<KtGLStringBuilderNode *>(std::calloc(1, sizeof(KtGLStringBuilderNode))))) {
      kv_gl_string_builder_node_destroy(piece);
      return KI_STATUS_FATAL_NO_MEMORY;
    }
    if (closed) gl_string_builder_buffer_to_node(b, closed);
    link_node(b, piece);
  }
  b->length += KtNat32(n);
  return KI_STATUS_OK;
}

KtStatus kv_gl_string_builder_append(KtGLStringBuilder *builder, const char *text) noexcept {
  if (!builder || !text) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return kv_gl_string_builder_append_n(builder, text, std::strlen(text));
}

KtStatus kv_gl_string_builder_concat(KtGLStringBuilder *b, KtGLStringBuilder *other) noexcept {
  if (!b || !other) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (other->length > UINT32_MAX - b->length) return KI_STATUS_FATAL_NO_MEMORY;
  if (b->chunk) {
    auto *closed = static_cast<KtGLStringBuilderNode *>(std::calloc(1, sizeof(KtGLStringBuilderNode)));
    if (!closed) return KI_STATUS_FATAL_NO_MEMORY;
    gl_string_builder_buffer_to_node(b, closed);
  }
  if (other->first) {
    other->first->previous = b->last;
    (b->last ? b->last->next : b->first) = other->first;
    b->last = other->last;
  }
  b->node_count += other->node_count;
  b->length += other->length;
  b->chunk = other->chunk;
  b->write = other->write;
  b->chunk_length = other->chunk_length;
  if (b->chunk_size < other->chunk_size) b->chunk_size = other->chunk_size;  // the chunk taken over stays within its buffer
  other->first = other->last = nullptr;
  other->chunk = other->write = nullptr;
  other->length = other->node_count = other->chunk_length = 0;
  return KI_STATUS_OK;
}

KtGLStringBuilder *kv_gl_string_builder_duplicate(const KtGLStringBuilder *b) noexcept {
  KtGLStringBuilder *copy = nullptr;
  if (!b || kv_gl_string_builder_create(&copy, b->chunk_size)) return nullptr;
  for (const KtGLStringBuilderNode *n = b->first; n; n = n->next) {
    KtGLStringBuilderNode *d = kv_gl_string_builder_node_duplicate(n);
    if (!d) {
      kv_gl_string_builder_destroy(copy);
      return nullptr;
    }
    link_node(copy, d);
    copy->length += d->length;
  }
  if (b->chunk && kv_gl_string_builder_append_n(copy, b->chunk, b->chunk_length)) {
    kv_gl_string_builder_destroy(copy);
    return nullptr;
  }
  return copy;
}

char *kv_gl_string_builder_to_string(const KtGLStringBuilder *b) noexcept {
  if (!b) return nullptr;
  char *text = static_cast<char *>(std::malloc(size_t(b->length) + 1));
  if (!text) return nullptr;
  char *at = text;
  for (const KtGLStringBuilderNode *n = b->first; n; n = n->next) {
    std::memcpy(at, n->text, n->length);
    at += n->length;
  }
  if (b->chunk) std::memcpy(at, b->chunk, b->chunk_length);
  at += b->chunk_length;
  *at = 0;
  return text;
}

int kv_gl_string_builder_last(const KtGLStringBuilder *b) noexcept {
  if (!b) return 0;
  if (b->chunk_length) return static_cast<unsigned char>(b->chunk[b->chunk_length - 1]);
  for (const KtGLStringBuilderNode *n = b->last; n; n = n->previous)
    if (n->length) return static_cast<unsigned char>(n->text[n->length - 1]);
  return 0;
}
