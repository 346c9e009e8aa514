// The message catalogue: sparse tables of where each message's text begins,
// the message-file parser that fills them, and the reading and decoding of
// a text on demand.
//
// Loading runs on the thread that starts the session manager or changes
// the locale and owns the text-file stack meanwhile; the files stay open for
// the catalogue's life. The first text read from a file reads the whole file
// once; every text is then cut from those bytes, so naming entities by
// message (every notice names its entity) costs no seek or read of the disk.
// Reads take the messages lock. Texts are cut at 12288 bytes.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "ki/file.h"
#include "ki/free_list.h"
#include "ki/memory.h"
#include "ki/session.h"
#include "ki/sesman_strings.h"
#include "ki/sesman_threads.h"
#include "ki/status.h"
#include "sesman/core/sesman_files.h"
#include "sesman/core/sesman_messages.h"
#include "sesman/core/sesman_private.h"
#include "system/kit/text_copy.h"

// Whole contents of catalogue files, keyed by the open stream. An entry has to go before its
// stream is closed, because a later open may return the same pointer and would then find the old
// bytes.
struct KvSnFileBytes {
  std::unordered_map<FILE *, std::vector<char>> files;
};

namespace {

constexpr size_t kBytes = KV_SN_MESSAGE_BYTES;

// Null before kv_sn_msgs_initialise has published the record and again after kv_sn_msgs_terminate,
// so the callers test it first.
KtSnMessages *Slot() {
  KtSesmanVars *v = kv_sn_vars();
  return v ? static_cast<KtSnMessages *>(v->msgs) : nullptr;
}

struct Standard {
  KtNat32 id;
  const char *text;
};
// Built-in texts for lookups the main catalogue cannot answer. They are format strings, so the
// number, order and types of their arguments are part of the contract with whoever fills them in.
constexpr Standard kStandard[] = {
    {0, "Warning: Unknown message id: %d\n"},
    {1, "Open messages file"},
    {2, "Debug: %s\n"},
    {3, "%s\n"},
    {4, "Warning: %s\n"},
    {5, "Error: %s\n"},
    {9, "\"%s:%d\": Assertion failed: %s\n"},
    {16, "KERO(status[0x%x], module[%u], code[%u]):\n   %s\n"},
    {55, "Message file syntax error at \"%s:%u\":\n   \"%s\"\n"},
    {56, "Failed to load message file \"%s\"\n"},
};

// "folder/file", or the file alone without a folder; cut at room bytes.
void JoinPath(char *path, size_t room, const char *folder, const char *file) {
  if (folder && *folder) {
    kv_sn_copy_cut(path, folder, room);
    kv_sn_append_cut(path, "/", room);
    kv_sn_append_cut(path, file, room);
  } else
    kv_sn_copy_cut(path, file, room);
}

// ---- the sparse table ----

KtMessageRecord *Record(KtMessageCatalogue *c, KtNat32 id, bool allocate) {
  // The id is split into top entry, page and index. With the default 9 + 4 + 0 bits, id 5000 gives
  // top 0, page 5000 >> 9 = 9 and index 5000 & 511 = 392; ids above 8191 have no place and answer
  // null.
  if (!c->top || id > c->highest) return nullptr;
  // Shifting a 32-bit value by 32 is undefined in C++, so a table whose pages and blocks use all
  // 32 bits takes top entry 0 directly.
  KtNat32 top = c->shift_ab >= 32 ? 0 : id >> c->shift_ab;
  KtNat32 page = (id & c->mask_ab) >> c->shift_a;
  KtNat32 index = id & c->block_mask;
  // Taken by reference so that a page array allocated below lands in the table itself; the same
  // holds for the block.
  KtMessageRecord **&blocks = c->top[top];
  if (!blocks) {
    if (!allocate) return nullptr;
    blocks = static_cast<KtMessageRecord **>(KiAllocate(sizeof(KtMessageRecord *) * c->pages_per_top));
    if (!blocks) return nullptr;
    std::memset(blocks, 0, sizeof(KtMessageRecord *) * c->pages_per_top);
  }
  KtMessageRecord *&block = blocks[page];
  if (!block) {
    if (!allocate) return nullptr;
    block = static_cast<KtMessageRecord *>(KiAllocate(sizeof(KtMessageRecord) * c->records_per_block));
    if (!block) return nullptr;
    // Offset -1 marks an id without a text. Zero would not do, as a text may begin at the first
    // byte of its file.
    for (KtNat32 i = 0; i < c->records_per_block; ++i) block[i] = KtMessageRecord{-1, 0};
  }
  return &block[index];
}

// Frees blocks and page arrays. With keep_top the top array survives with null entries, ready for
// Record to fill again.
void FreeTable(KtMessageCatalogue *c, bool keep_top) {
  if (!c->top) return;
  for (KtNat32 t = 0; t < c->top_entries; ++t) {
    if (!c->top[t]) continue;
    for (KtNat32 p = 0; p < c->pages_per_top; ++p) KiDeallocate(c->top[t][p]);
    KiDeallocate(c->top[t]);
    c->top[t] = nullptr;
  }
  if (!keep_top) {
    KiDeallocate(c->top);
    c->top = nullptr;
  }
}

// Closes the catalogue's files; their bytes go with them.
void ForgetFiles(KtSnMessages *m, KtMessageCatalogue *c) {
  for (KtNat32 i = 0; i < c->file_count; ++i) {
    if (!c->files[i]) continue;
    if (m->file_bytes) m->file_bytes->files.erase(c->files[i]);
    KiFileClose(c->files[i]);
    c->files[i] = nullptr;
  }
  c->file_count = 0;
}

// Does not unlink the catalogue: the caller has to read c->next beforehand and drop its own
// pointers. file_name needs no freeing, as it points at the same text as name.
void Destroy(KtSnMessages *m, KtMessageCatalogue *c) {
  FreeTable(c, false);
  ForgetFiles(m, c);
  if (c->name) KiDeallocate(c->name);
  if (c->path) KiDeallocate(c->path);
  KiFreeListDeallocate(m->catalogues, c);
}

// The old path is freed before the new one is copied, so the argument must not point into c->path.
// The copy may fail, which is why the notices test c->path for null.
void SetPath(KtMessageCatalogue *c, const char *path) {
  if (c->path) KiDeallocate(c->path);
  c->path = kv_ss_text_copy(path ? path : "");
}

// ---- loading ----

struct LoadState {
  // One per parsed file: an include starts again at offset 0 with line ends and joining blanks on,
  // and its settings do not leak back into the including file.
  KtNat32 offset = 0;
  bool keep_line_end = true, blank_join = true;
  bool have_previous = false;
  KtNat32 previous = 0;
};

// Reports the current line and hands back a status to OR in; the parser goes on with the next
// line, so one load can report several errors.
KtStatus SyntaxError(const char *file, const char *text) {
  KiSessionNotify(nullptr, 3, KV_SN_MSG_SYNTAX, nullptr, file ? file : "", kv_sn_file_get_line_number(),
                  text ? text : "");
  return KI_STATUS_BAD_ARGUMENT;
}

bool AllDigits(const char *w) {
  if (!*w) return false;
  for (; *w; ++w)
    if (!std::isdigit(static_cast<unsigned char>(*w))) return false;
  return true;
}

// On success the file is on the text-file stack and the caller must pop it. An optional file that
// is missing returns its status quietly; for any other the user is asked for a replacement.
KtStatus sn_messages_open_include_file(const char *folder, const char *file, bool optional, FILE **out) {
  char path[kBytes];
  *out = nullptr;
  JoinPath(path, sizeof path, folder, file);
  FILE *f = nullptr;
  KtStatus s = kv_sn_file_open(path, KV_SN_OPEN_READ | KV_SN_OPEN_CONTEXT(0), nullptr, &f, nullptr);
  if (s != KI_STATUS_OK) {
    if (optional) return s;
    KtData reply{};
    // Only answer 1 with a string that opens counts as a replacement; otherwise the status of the
    // first attempt is returned.
    KtStatus a = KiSessionNotify(nullptr, 6, KV_SN_MSG_OPEN_MESSAGES, &reply, file, "All Files (*.*)|*.*||", "");
    if (a != 1 || reply.type != KI_TYPE_STRING || !reply.value.str ||
        kv_sn_file_open(reply.value.str, KV_SN_OPEN_READ, nullptr, &f, nullptr) != KI_STATUS_OK)
      return s;
  }
  if (KtStatus p = kv_sn_file_push(KV_SN_FILE_OWNER_MESSAGES, f); p != KI_STATUS_OK) {
    KtStatus c = kv_sn_file_close(nullptr, f);
    return p | c | KI_STATUS_FAIL;
  }
  kv_sn_file_get_bom();
  *out = f;
  return KI_STATUS_OK;
}

// LoadFile and Parse call each other through "include" and "load". The depth is bounded because
// file_count grows with each opened file and LoadFile stops at KV_SN_CATALOGUE_FILES, so even a
// file that includes itself comes to an end.
KtStatus LoadFile(KtSnMessages *m, KtMessageCatalogue *c, const char *folder, const char *file, bool optional);

// Lines that begin with a digit define messages, the others are keywords. Just the position and
// shape of a text are recorded here; Read fetches and decodes the text later.
KtStatus Parse(KtSnMessages *m, KtMessageCatalogue *c, const char *file) {
  LoadState st;
  KtStatus status = KI_STATUS_OK;
  while (char *line = kv_sn_file_get_line()) {
    (void)line;
    // The position of the line, with its number still in front; Read skips that number again.
    KtInt32 offset = kv_sn_file_get_line_offset();
    char *word = kv_sn_file_get_word();
    if (!word) continue;
    // A word that starts with a digit must be digits throughout: "12a" is a syntax error, and it
    // also ends a run of continuation lines.
    if (std::isdigit(static_cast<unsigned char>(*word))) {
      if (!AllDigits(word)) {
        status |= SyntaxError(file, word);
        st.have_previous = false;
        continue;
      }
      unsigned long long n = std::strtoull(word, nullptr, 10);
      // Added in 64 bits so that the range test sees the full sum: 4294967295 under offset 4096
      // gives 4294971391 and is refused instead of wrapping to a small id.
      unsigned long long full = n + st.offset;
      KtMessageRecord *r = full <= 0xFFFFFFFFull ? Record(c, static_cast<KtNat32>(full), true) : nullptr;
      // Unlike a syntax error this ends the parse of the file, and its remaining lines are not
      // read.
      if (!r) return status | KI_STATUS_NO_MEMORY;  // beyond the table, or no memory
      KtNat32 id = static_cast<KtNat32>(full);
      // Consecutive lines with the same id form one text. Three lines of id 7 keep the first
      // line's offset and a count of 2 further lines; the count stops at 255, so a text has at
      // most 256 lines.
      if (st.have_previous && st.previous == id) {
        if ((r->info & 0xFFu) < 0xFFu) {
          r->info += 1;
          if (st.blank_join) r->info |= 0x20000u;
        }
      } else {
        // An id met again after another id or a keyword starts afresh, so the later definition
        // replaces the earlier one.
        r->offset = offset;
        // Layout of info: bits 0-7 further lines, bits 8-15 file index, 0x10000 no line ends,
        // 0x20000 join with a blank. A single line in file 2 under "nonewline" gives 0x10200.
        r->info = (m->current_file & 0xFFu) << 8 | (st.keep_line_end ? 0 : 0x10000u);
      }
      st.have_previous = true;
      st.previous = id;
      continue;
    }
    st.have_previous = false;
    char keyword[64];
    kv_sn_copy_cut(keyword, word, sizeof keyword);
    char *arg = kv_sn_file_get_word();
    auto is = [&](const char *k) { return std::strcmp(keyword, k) == 0; };
    if (is("format")) {
      // The encoding belongs to the catalogue, not to the file: the first recognised name settles
      // it for all included files, and later ones are ignored.
      if (arg && c->encoding == KV_SN_CATALOGUE_UNSET) {
        if (std::strcmp(arg, "UTF-8") == 0) c->encoding = KV_SN_CATALOGUE_UTF8;
        else if (std::strcmp(arg, "SBCS") == 0) c->encoding = KV_SN_CATALOGUE_SBCS;
      }
    } else if (is("include")) {
      bool opt = arg && std::strcmp(arg, "opt") == 0;
      if (opt) arg = kv_sn_file_get_word();
      if (arg) {
        char name[kBytes];
        // Copied because the nested parse fetches its words through the same reader, while this
        // name is still needed for its error reports.
        kv_sn_copy_cut(name, arg, sizeof name);
        status |= LoadFile(m, c, nullptr, name, opt);
      }
    } else if (is("load")) {
      if (arg) {
        char folder[kBytes];
        kv_sn_copy_cut(folder, arg, sizeof folder);
        // "load" reads the catalogue's own file name from another folder, which then serves as
        // current folder for the includes inside it.
        status |= LoadFile(m, c, folder, nullptr, false);
      }
    } else if (is("newline")) {
      st.keep_line_end = true;
    } else if (is("nonewline")) {
      st.keep_line_end = false;
    } else if (is("space")) {
      st.blank_join = true;
    } else if (is("nospace")) {
      st.blank_join = false;
    } else if (is("context") || is("offset")) {
      struct Named {
        const char *name;
        KtNat32 offset;
      };
      // Offsets are absolute and do not add up: after "context user", message 3100 is stored under
      // 57344 + 3100 = 60444.
      static constexpr Named kContexts[] = {{"default", 0},        {"shader", 0x1000},   {"shader-help", 0x3000},
                                            {"framework", 0x6000}, {"names", 0x8000},    {"kv-appl", 0xA000},
                                            {"exclasses", 0xC000}, {"user", 0xE000}};
      // Reset before the argument is examined, so a missing or unknown context leaves the ids
      // unshifted.
      st.offset = 0;
      if (arg) {
        bool known = false;
        for (const Named &n : kContexts)
          if (std::strcmp(arg, n.name) == 0) st.offset = n.offset, known = true;
        if (!known && AllDigits(arg)) {
          unsigned long long v = std::strtoull(arg, nullptr, 10);
          if (v <= 0xFFFFFFFFull) st.offset = static_cast<KtNat32>(v), known = true;
        }
        if (!known) status |= SyntaxError(file, arg);
      }
    } else if (is("string-type")) {
      if (arg) kv_sn_messages_set_string_type(arg);
    } else if (is("version")) {
      // read and ignored
    } else
      status |= SyntaxError(file, keyword);
  }
  return status;
}

KtStatus LoadFile(KtSnMessages *m, KtMessageCatalogue *c, const char *folder, const char *file, bool optional) {
  // A full catalogue skips optional files without an error and fails the others.
  if (c->file_count >= KV_SN_CATALOGUE_FILES) return optional ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
  if (!file) file = c->file_name;
  const char *dir = folder ? folder : m->current_folder;
  bool locale = (c->flags & KV_SN_CATALOGUE_LOCALE) != 0;
  bool either = (c->flags & KV_SN_CATALOGUE_EITHER) != 0;
  FILE *f = nullptr;
  // With the EITHER flag two places are tried, the folder first for a locale catalogue and the
  // bare name first otherwise. The first try is quiet, so the user is asked at most once, after
  // both have failed.
  KtStatus s = sn_messages_open_include_file(locale ? dir : nullptr, file, optional || either, &f);
  if (s != KI_STATUS_OK && either) s = sn_messages_open_include_file(locale ? nullptr : dir, file, optional, &f);
  if (s != KI_STATUS_OK) {
    // Set on failure too, so that the notice about the failed load can name the file.
    if (c->file_count == 0) SetPath(c, file);
    return optional ? KI_STATUS_OK : s;
  }
  if (c->file_count == 0) {
    char path[kBytes];
    JoinPath(path, sizeof path, locale ? dir : nullptr, file);
    SetPath(c, path);
  }
  // Claimed before parsing, since nested includes take the next indexes and the records store this
  // one.
  KtNat32 index = c->file_count++;
  c->files[index] = f;
  char *copy = nullptr;
  if (folder) {
    // Copied because the caller's text may be a local buffer of Parse. m->folders owns the copy
    // until kv_sn_messages_load frees it at the end of the load.
    copy = kv_ss_text_copy(folder);
    if (!copy) {
      // The open call pushed the file, so it has to come off the stack here too. The stream itself
      // already sits in c->files and is closed with the others.
      kv_sn_file_pop(KV_SN_FILE_OWNER_MESSAGES);
      return KI_STATUS_NO_MEMORY;
    }
  }
  m->folders[index] = copy;
  const char *outer_folder = m->current_folder;
  if (copy) m->current_folder = copy;
  KtNat32 outer = m->current_file;
  m->current_file = index;
  KtStatus status = Parse(m, c, file);
  kv_sn_file_pop(KV_SN_FILE_OWNER_MESSAGES);
  // Back to the including file: its remaining lines must be recorded under its own index, and its
  // further includes sought in its own folder.
  m->current_file = outer;
  m->current_folder = outer_folder;
  return status;
}

// ---- reading ----

// The file's bytes, read once; null when they cannot be read (the text
// is then read from the file itself).
const std::vector<char> *FileBytes(KtSnMessages *m, FILE *f) noexcept {
  // Allocation may throw and this function is noexcept, so a failure becomes null and Read falls
  // back to the stream. Nothing is kept then, and the next read tries again.
  try {
    if (!m->file_bytes) m->file_bytes = new KvSnFileBytes;
    auto found = m->file_bytes->files.find(f);
    if (found != m->file_bytes->files.end()) return &found->second;
    if (std::fseek(f, 0, SEEK_END) != 0) return nullptr;
    const long end = std::ftell(f);
    if (end < 0 || std::fseek(f, 0, SEEK_SET) != 0) return nullptr;
    std::vector<char> bytes(static_cast<size_t>(end));
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) return nullptr;
    // Later insertions do not move a map's elements, so the pointer stays valid until ForgetFiles
    // erases the entry.
    return &m->file_bytes->files.emplace(f, std::move(bytes)).first->second;
  } catch (...) {
    return nullptr;
  }
}

// The lines of a text: from the file's bytes when they are at hand, else
// from the file; fgets' rules either way (a line longer than the buffer is
// cut and the rest of it skipped).
struct Lines {
  // Without bytes the stream's own position counts and must have been set beforehand; "at" is used
  // with bytes alone.
  FILE *file;
  const std::vector<char> *bytes;
  size_t at;
  bool next(char *line, size_t size) noexcept {
    if (!bytes) {
      if (!std::fgets(line, static_cast<int>(size), file)) return false;
      const size_t len = std::strlen(line);
      if (len == size - 1 && line[len - 1] != '\n') {
        int ch;
        while ((ch = std::fgetc(file)) != EOF && ch != '\n') {
        }
      }
      return true;
    }
    const size_t end = bytes->size();
    if (at >= end) return false;
    const char *from = bytes->data() + at;
    const char *stop = static_cast<const char *>(std::memchr(from, '\n', end - at));
    // With a buffer of 8, a line of 10 characters and its line end has whole = 11: 7 bytes are
    // copied, and the next line starts 11 further on.
    const size_t whole = stop ? size_t(stop - from) + 1 : end - at;  // with its line end
    const size_t n = whole < size - 1 ? whole : size - 1;
    std::memcpy(line, from, n);
    line[n] = '\0';
    at += whole;  // a cut line's rest is skipped
    return true;
  }
};

// Refuses a catalogue that is not loaded, which includes one whose load is still running. The lock
// covers the byte map and the position of the shared stream.
KtStatus Read(KtSnMessages *m, KtMessageCatalogue *c, KtNat32 id, char *out, size_t size) {
  if (!(c->flags & KV_SN_CATALOGUE_LOADED) || (c->flags & KV_SN_CATALOGUE_FAILED) || !out || !size)
    return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = kv_sn_lock(m->lock);
  if (KI_FAILED(s)) return s;
  out[0] = '\0';
  KtMessageRecord *r = Record(c, id, false);
  KtNat32 file = r ? (r->info >> 8) & 0xFFu : 0;
  // The block may exist though this id was never defined; its offset is then still -1.
  if (!r || r->offset < 0 || file >= c->file_count || !c->files[file]) {
    kv_sn_unlock(m->lock);
    return KI_STATUS_FAIL;
  }
  FILE *f = c->files[file];
  Lines source{f, FileBytes(m, f), static_cast<size_t>(r->offset)};
  if (!source.bytes && std::fseek(f, r->offset, SEEK_SET) != 0) {
    kv_sn_unlock(m->lock);
    return KI_STATUS_INVALID;
  }
  // Per thread and static, which keeps two large buffers off the stack.
  static thread_local char text[kBytes], line[kBytes];
  size_t n = 0;
  KtNat32 lines = 1 + (r->info & 0xFFu);
  bool join = (r->info & 0x20000u) != 0;
  // The 2 leaves room for a joining blank and the terminating zero.
  for (KtNat32 l = 0; l < lines && n + 2 < kBytes; ++l) {
    if (!source.next(line, sizeof line)) break;
    // A blank joins lines only where no line end was written. "7 one" and "7 two" give "one two"
    // under "nonewline" with "space", but "one" and "two" on separate lines under "newline".
    if (l > 0 && join && n > 0 && text[n - 1] != '\n') text[n++] = ' ';
    // Both settings are taken anew for each line, because the escapes \s and \c change them for
    // the current line only.
    join = (r->info & 0x20000u) != 0;
    bool no_line_end = (r->info & 0x10000u) != 0;
    const char *p = line;
    while (*p == ' ' || *p == '\t') ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    // One space belongs to the number and is dropped; further blanks are part of the text, so "7
    // x" yields " x".
    if (*p == ' ') ++p;
    for (; *p && n + 1 < kBytes; ++p) {
      if (*p == '\r' && p[1] == '\n') continue;  // a CR LF end is a LF end
      if (*p == '\n') {
        if (!no_line_end) text[n++] = '\n';
        break;
      }
      // A backslash at the very end of the text or right before a line end is an ordinary
      // character, not a continuation sign.
      if (*p != '\\' || !p[1] || p[1] == '\n' || (p[1] == '\r' && p[2] == '\n')) {
        text[n++] = *p;
        continue;
      }
      char e = *++p;
      switch (e) {
        case 'a': text[n++] = '\a'; break;
        case 'b': text[n++] = '\b'; break;
        case 'f': text[n++] = '\f'; break;
        case 'n': text[n++] = '\n'; break;
        case 'r': text[n++] = '\r'; break;
        case 't': text[n++] = '\t'; break;
        case 'v': text[n++] = '\v'; break;
        case 'c': no_line_end = true; break;
        // Reverses the joint with the next line: it suppresses the blank where "space" holds and
        // adds one where "nospace" does.
        case 's': join = !join; break;
        default: text[n++] = e; break;  // quotes, "?", the backslash and any other character
      }
    }
  }
  text[n] = '\0';
  KtNat32 current = KvGStringGetType(nullptr);
  KtNat32 from = c->encoding == KV_SN_CATALOGUE_UNSET ? KV_SN_CATALOGUE_UTF8 : c->encoding;
  const char *converted = text;
  if (from != current) {
    bool ascii = true;
    // A text of bytes below 0x80 is copied as it stands; one higher byte is enough to send the
    // whole text through the conversion.
    for (size_t i = 0; i < n && ascii; ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
    if (!ascii) converted = KvGStringConvert(text, from, KI_GSTRING_CURRENT);
  }
  if (converted)
    kv_sn_copy_cut(out, converted, size);
  else
    s = KI_STATUS_INVALID;
  return s | kv_sn_unlock(m->lock);
}

}  // namespace

extern "C" {

const char *kv_sn_messages_standard(KtNat32 id) noexcept {
  for (const Standard &s : kStandard)
    if (s.id == id) return s.text;
  return nullptr;
}

KtMessageCatalogue *kv_sn_messages_find(const char *name) noexcept {
  KtSnMessages *m = Slot();
  if (!m || !name) return nullptr;
  for (KtMessageCatalogue *c = m->head; c; c = c->next)
    if (c->name && std::strcmp(c->name, name) == 0) return c;
  return nullptr;
}

// The arguments are bit counts for records in a block, pages in a top entry and top entries; a
// negative one takes its default 9, 4 or 0. The defaults give 512 records a block, 16 pages, 1 top
// entry and 8191 as highest id. The table itself is made by the load.
KtMessageCatalogue *kv_sn_messages_create(KtInt32 a, KtInt32 b, KtInt32 c, const char *name,
                                          KtNat32 flags) noexcept {
  KtSnMessages *m = Slot();
  if (!m) return nullptr;
  if (a < 0) a = 9;
  if (b < 0) b = 4;
  if (c < 0) c = 0;
  if (a + b + c > 32) return nullptr;
  auto *cat = static_cast<KtMessageCatalogue *>(KiFreeListAllocate(m->catalogues));
  if (!cat) return nullptr;
  std::memset(static_cast<void *>(cat), 0, sizeof *cat);
  cat->encoding = KV_SN_CATALOGUE_UNSET;
  cat->name = kv_ss_text_copy(name ? name : "messages");
  cat->path = nullptr;
  // Shares the storage of name, so it must not be freed on its own.
  cat->file_name = cat->name;
  // Other bits from the caller are dropped; the loaded and failed marks are set by
  // kv_sn_messages_load.
  cat->flags = flags & (KV_SN_CATALOGUE_LOCALE | KV_SN_CATALOGUE_EITHER);
  cat->shift_a = static_cast<KtNat32>(a);
  cat->records_per_block = 1u << a;
  cat->block_mask = cat->records_per_block - 1u;
  cat->pages_per_top = 1u << b;
  cat->shift_ab = static_cast<KtNat32>(a + b);
  cat->mask_ab = a + b >= 32 ? 0xFFFFFFFFu : (1u << (a + b)) - 1u;
  cat->top_entries = 1u << c;
  cat->highest = a + b + c >= 32 ? 0xFFFFFFFFu : (1u << (a + b + c)) - 1u;
  if (!cat->name) {
    KiFreeListDeallocate(m->catalogues, cat);
    return nullptr;
  }
  if (!m->head)
    m->head = cat;
  else {
    // The first catalogue made stays at the head, since the head is what lookups treat as the main
    // one; later ones go in behind it.
    cat->next = m->head->next;
    m->head->next = cat;
  }
  return cat;
}

KtStatus kv_sn_messages_load(KtMessageCatalogue *c, const char *folder) noexcept {
  KtSnMessages *m = Slot();
  if (!m || !c) return KI_STATUS_BAD_ARGUMENT;
  if ((c->flags & (KV_SN_CATALOGUE_LOADED | KV_SN_CATALOGUE_FAILED)) != KV_SN_CATALOGUE_LOADED) {
    if (!c->top) {
      c->top = static_cast<KtMessageRecord ***>(KiAllocate(sizeof(KtMessageRecord **) * c->top_entries));
      if (!c->top) return KI_STATUS_NO_MEMORY;
      std::memset(c->top, 0, sizeof(KtMessageRecord **) * c->top_entries);
    } else
      FreeTable(c, true);
  }
  // a reload reads its files afresh: the earlier ones are closed, not kept
  ForgetFiles(m, c);
  // While its files are read, the catalogue answers no lookups: a
  // notification sent mid-load (a missing include) would otherwise seek in
  // a file the parser is reading, and the parse could start over for ever.
  c->flags &= ~KV_SN_CATALOGUE_LOADED;
  if (c == m->head) kv_sn_messages_names_free(m);  // the next update translates with the new texts
  KtStatus s = LoadFile(m, c, folder, nullptr, false);
  // Any status but OK, even from a single syntax error, marks the whole catalogue failed. Read
  // then refuses it, and main lookups fall back to the built-in texts.
  if (s != KI_STATUS_OK) {
    c->flags = (c->flags | KV_SN_CATALOGUE_FAILED) & ~KV_SN_CATALOGUE_LOADED;
    KiSessionNotify(nullptr, 3, KV_SN_MSG_LOAD_FAILED, nullptr, c->path ? c->path : "");
  } else {
    c->flags = (c->flags | KV_SN_CATALOGUE_LOADED) & ~KV_SN_CATALOGUE_FAILED;
    if (c->encoding == KV_SN_CATALOGUE_UNSET) c->encoding = KV_SN_CATALOGUE_UTF8;
    KiSessionNotify(nullptr, 0, KV_SN_MSG_LOADED, nullptr, c->path ? c->path : "");
  }
  // Freed only now, because current_folder pointed into these copies while files were being
  // parsed.
  for (const char *&f : m->folders) {
    if (f) KiDeallocate(const_cast<char *>(f));
    f = nullptr;
  }
  m->current_folder = nullptr;
  m->current_file = 0;
  return s;
}

// The catalogue argument is one of two reserved values or the address of a catalogue's name.
KtStatus kv_sn_message_lookup(uintptr_t catalogue, KtNat32 id, char *out, size_t size) noexcept {
  KtSnMessages *m = Slot();
  if (!out || !size) return KI_STATUS_BAD_ARGUMENT;
  // The assertion text must be available without any catalogue, so this comes before the tests on
  // the catalogue argument.
  if ((!m || !m->head) && id == 9) {
    kv_sn_copy_cut(out, kv_sn_messages_standard(9), size);
    return KI_STATUS_OK;
  }
  if (catalogue == KV_SN_CATALOGUE_NONE) return KI_STATUS_FAIL;
  if (catalogue != KV_SN_CATALOGUE_MAIN) {
    const char *name = reinterpret_cast<const char *>(catalogue);
    KtMessageCatalogue *c = kv_sn_messages_find(name);
    if (!c) {
      // A named catalogue is made and loaded on first use. If the load fails it stays in the list,
      // so the next lookup finds it and is refused by Read without another attempt.
      c = kv_sn_messages_create(-1, -1, -1, name, KV_SN_CATALOGUE_EITHER);
      KtSesmanVars *v = kv_sn_vars();
      if (!c || kv_sn_messages_load(c, v ? v->locale : nullptr) != KI_STATUS_OK) return KI_STATUS_BAD_ARGUMENT;
    }
    // No built-in text stands in here: those belong to the main catalogue's ids.
    return Read(m, c, id, out, size);
  }
  if (m && m->head && Read(m, m->head, id, out, size) == KI_STATUS_OK) return KI_STATUS_OK;
  const char *text = kv_sn_messages_standard(id);
  if (!text) return KI_STATUS_BAD_ARGUMENT;
  kv_sn_copy_cut(out, text, size);
  return KI_STATUS_OK;
}

// Reads the main catalogue and does not reduce the text to ASCII: it comes in the current string
// type, as from kv_sn_message_lookup.
KtStatus kv_sn_message_lookup_ascii(KtNat32 id, char *out, size_t size) noexcept {
  return kv_sn_message_lookup(KV_SN_CATALOGUE_MAIN, id, out, size);
}

// A null or empty name changes nothing and is OK; an unknown one changes nothing and answers
// KI_STATUS_BAD_ARGUMENT. The comparison is case-sensitive.
KtStatus kv_sn_messages_set_string_type(const char *name) noexcept {
  if (!name || !*name) return KI_STATUS_OK;
  struct Named {
    const char *name;
    KtNat32 encoding;
  };
  static constexpr Named kTypes[] = {{"ascii", 0},      {"single-byte", 0}, {"unicode", 1},
                                     {"wchar", 1},      {"multi-byte", 2},  {"utf-8", 3}};
  for (const Named &t : kTypes)
    if (std::strcmp(name, t.name) == 0) return kv_sn_string_set_type(t.encoding);
  return KI_STATUS_BAD_ARGUMENT;
}

}  // extern "C"

KtStatus kv_sn_msgs_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  // A second call is refused while the first record stands, as overwriting the slot would lose it.
  if (!v || v->msgs) return KI_STATUS_BAD_ARGUMENT;
  auto *m = kv_sn_record_new<KtSnMessages>();
  if (!m) return KI_STATUS_NO_MEMORY;
  if (kv_sn_list_and_lock_create(KI_FREE_LIST_SESMAN_MESSAGES, sizeof(KtMessageCatalogue), &m->catalogues,
                                 &m->lock) != KI_STATUS_OK) {
    KiDeallocate(m);
    return KI_STATUS_NO_MEMORY;
  }
  kv_sn_messages_names_reset(m);
  // Published last, so a failed start leaves the slot null and can be repeated.
  v->msgs = m;
  return KI_STATUS_OK;
}

KtStatus kv_sn_msgs_update() noexcept {
  KtSnMessages *m = Slot();
  // Fills the names again after a load of the main catalogue has freed them.
  return m ? kv_sn_messages_names_fill(m) : KI_STATUS_BAD_ARGUMENT;
}

KtStatus kv_sn_msgs_purge() noexcept {
  KtSnMessages *m = Slot();
  return m ? KiFreeListPurge(m->catalogues) : KI_STATUS_BAD_ARGUMENT;
}

KtStatus kv_sn_msgs_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  KtSnMessages *m = Slot();
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  for (KtMessageCatalogue *c = m->head; c;) {
    // Fetched first, since Destroy gives the record back to its list.
    KtMessageCatalogue *next = c->next;
    Destroy(m, c);
    c = next;
  }
  kv_sn_messages_names_free(m);
  // Must follow the loop: Destroy still erases entries from these bytes and returns records to
  // m->catalogues.
  delete m->file_bytes;
  KiFreeListDestroy(m->catalogues);
  kv_sn_lock_destroy(m->lock);
  KiDeallocate(m);
  v->msgs = nullptr;
  return KI_STATUS_OK;
}
