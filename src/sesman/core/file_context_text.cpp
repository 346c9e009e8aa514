// The stack of text files that the message-file and shader-table readers
// parse line by line and word by word, and the streams of entity reading
// and writing.
//
// One owner at a time holds the stack (the catalogue or the shader-table
// parser), on the thread that runs the session manager; it is not locked.
// Lines are read into a 12288-byte buffer: a longer line is cut there and
// the rest of it skipped, so a long line never runs into the next one.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ki/file.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "sesman/core/sesman_files.h"

namespace {

constexpr int kBytes = KV_SN_FILE_LINE_BYTES;

KtTextFile *Current() {
  KtSnUtils *u = kv_sn_utils();
  return u ? u->current : nullptr;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One raw line into the buffer, cut at its size; false at the end of the
// file. The file is asked for its position once (ftell costs a system call
// per line); after that the reader counts the bytes it takes, since only it
// moves a file while the file is on the stack.
bool ReadRaw(KtTextFile *t) {
  int64_t at = t->line_number > 0 ? t->next_offset : -1;
  if (at < 0) {
    const long asked = std::ftell(t->file);
    at = asked < 0 || asked > 0x7FFFFFFF ? -1 : asked;
  }
  t->offset = static_cast<KtInt32>(at);
  t->next_offset = -1;
  if (!std::fgets(t->line, kBytes, t->file)) return false;
  int64_t taken = static_cast<int64_t>(std::strlen(t->line));
  if (taken == kBytes - 1 && t->line[taken - 1] != '\n') {  // cut: drop the rest of the line
    int c;
    while ((c = std::fgetc(t->file)) != EOF) {
      ++taken;
      if (c == '\n') break;
    }
  }
  if (at >= 0 && at + taken <= 0x7FFFFFFF) t->next_offset = static_cast<KtInt32>(at + taken);
  ++t->line_number;
  return true;
}

}  // namespace

extern "C" {

KtStatus kv_sn_file_push(KtNat32 owner, FILE *file) noexcept {
  KtSnUtils *u = kv_sn_utils();
  if (!u || !file || u->stack_count >= KV_SN_FILE_STACK_MAX) return KI_STATUS_FAIL;
  if (u->stack_count > 0 && owner != u->stack_owner) return KI_STATUS_FAIL;
  auto *line = static_cast<char *>(KiAllocate(kBytes));
  if (!line) return KI_STATUS_FAIL;
  line[0] = '\0';
  KtTextFile &t = u->stack[u->stack_count++];
  t = KtTextFile{file, line, nullptr, nullptr, 0, 0, -1};
  u->stack_owner = owner;
  u->current = &t;
  return KI_STATUS_OK;
}

FILE *kv_sn_file_pop(KtNat32 owner) noexcept {
  KtSnUtils *u = kv_sn_utils();
  if (!u || u->stack_count == 0 || owner != u->stack_owner) return nullptr;
  KtTextFile &top = u->stack[--u->stack_count];
  KiDeallocate(top.line);
  top = KtTextFile{};
  if (u->stack_count == 0) {
    u->current = &u->standard_input;
    u->stack_owner = 0;
    return nullptr;
  }
  u->current = &u->stack[u->stack_count - 1];
  return u->current->file;
}

char *kv_sn_file_get_line(void) noexcept {
  KtTextFile *t = Current();
  if (!t || !t->file || !t->line) return nullptr;
  t->word = nullptr;
  for (;;) {
    if (!ReadRaw(t)) {
      t->cursor = nullptr;
      return nullptr;
    }
    char *c = t->line;
    while (Blank(*c)) ++c;
    size_t n = std::strlen(c);
    if (n >= 2 && c[n - 2] == '\r' && c[n - 1] == '\n') c[n - 2] = '\n', c[n - 1] = '\0';
    if (*c == '\0' || *c == '\n' || *c == '#') continue;
    t->cursor = c;
    return c;
  }
}

char *kv_sn_file_get_word(void) noexcept {
  KtTextFile *t = Current();
  if (!t || !t->file || !t->line) return nullptr;
  if (!t->cursor) {
    if (t->word) {  // the end of this line, said once
      t->word = nullptr;
      return nullptr;
    }
    if (!kv_sn_file_get_line()) return nullptr;
  }
  char *c = t->cursor, *end;
  char close = 0;
  switch (*c) {
    case '"': close = '"'; break;
    case '[': close = ']'; break;
    case '(': close = ')'; break;
    case '{': close = '}'; break;
    default: break;
  }
  char *word;
  if (close) {
    word = ++c;
    end = std::strchr(c, close);
    if (!end) end = c + std::strcspn(c, "\n");
  } else {
    word = c;
    end = c + std::strcspn(c, " ,\n");
  }
  char *rest = end;
  bool at_end = *end == '\0' || *end == '\n';
  if (!at_end) ++rest;  // the closing character or the separator
  *end = '\0';
  if (!at_end) {
    while (Blank(*rest)) ++rest;  // a comma here is no blank: an empty word follows ("a,,b", "x ,y")
    at_end = *rest == '\0' || *rest == '\n' || *rest == '#';
  }
  t->cursor = at_end ? nullptr : rest;
  t->word = word;
  return word;
}

KtInt32 kv_sn_file_get_bom(void) noexcept {
  KtTextFile *t = Current();
  if (!t || !t->file) return 0;
  t->next_offset = -1;  // the file moves here: ask it again
  if (std::ftell(t->file) == 0) {
    unsigned char b[3];
    if (std::fread(b, 1, 3, t->file) == 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return 1;
  }
  std::rewind(t->file);
  return 0;
}

KtInt32 kv_sn_file_get_line_number(void) noexcept {
  KtTextFile *t = Current();
  return t && t->file ? t->line_number : 0;
}

KtInt32 kv_sn_file_get_line_offset(void) noexcept {
  KtTextFile *t = Current();
  return t && t->file ? t->offset : -1;
}

FILE *kv_sn_stream_open_file(const char *name) noexcept {
  FILE *file = nullptr;
  if (kv_sn_file_open(name, KV_SN_OPEN_READ | KV_SN_OPEN_MUST_EXIST | KV_SN_OPEN_CONTEXT(0) | KV_SN_OPEN_CONTEXT(1),
                      nullptr, &file, nullptr) != KI_STATUS_OK)
    return nullptr;
  return file;
}

KtStatus kv_sn_stream_from_file(void *buffer, KtNat32 length, FILE *file) noexcept {
  if (!file) return KI_STATUS_FAIL;
  if (!buffer) return std::fseek(file, static_cast<long>(length), SEEK_CUR) == 0 ? KI_STATUS_OK : KI_STATUS_FAIL;
  return std::fread(buffer, 1, length, file) == length ? KI_STATUS_OK : KI_STATUS_FAIL;
}

KtStatus kv_sn_stream_to_file(const void *buffer, KtNat32 length, FILE *file) noexcept {
  if (!file || (!buffer && length)) return KI_STATUS_FAIL;
  return std::fwrite(buffer, 1, length, file) == length ? KI_STATUS_OK : KI_STATUS_FAIL;
}

KtStatus kv_sn_stream_seek_file(KtInt32 offset, FILE *file) noexcept {
  if (!file || offset < 0) return KI_STATUS_FAIL;
  return std::fseek(file, offset, SEEK_SET) == 0 ? KI_STATUS_OK : KI_STATUS_FAIL;
}

KtStatus kv_sn_stream_close_file(FILE *file) noexcept { return KiFileClose(file); }

}  // extern "C"
