/*
** The identifier obfuscator: rewrites a generated Cg or GLSL text token by
** token so that it compiles to the same program. Language names become
** made-up names behind "#define" lines of a header, constants become
** equivalent expressions, line feeds go except around preprocessor lines;
** kept names (what the host looks up after compiling) never change.
** One obfuscator per call, no shared state but the name tables' lookups,
** built once per language and read-only after. No locale is touched:
** numbers are written by kv_gl_real_text and characters classed as ASCII,
** so the result is the same under any process locale and on any thread.
** Two operator characters that the text kept apart and that would fuse
** into another token ("a - -b") get one blank between them, as do two word
** characters; the line feed of a continued directive stays.
*/
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "opengl/programs/source/gpu_source.h"
#include "opengl/programs/source/number_text.h"

namespace {

struct KvGLNameEntry {
  const char *word;
  KtNat32 category;
  KtNat32 pattern;
};

#include "opengl/programs/source/name_tables.inc"

static_assert(sizeof kv_gl_cg_names / sizeof kv_gl_cg_names[0] == 436);
static_assert(sizeof kv_gl_gl_names / sizeof kv_gl_gl_names[0] == 265);

constexpr KtNat32 kSuffixNever = 5;  // the word alone, and never replaced

char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
std::string folded(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = fold(c);
  return out;
}

// One language's table as lookups: whole words by hash (case-folded for
// Cg's semantics), the words a suffix may follow in order. The first row
// that matches decides, as a linear search of the table would.
class NameLookup {
 public:
  NameLookup(const KvGLNameEntry *rows, size_t n, bool cg) : rows_(rows) {
    for (size_t i = 0; i < n; ++i) {
      const bool any_case = cg && rows[i].category == 4;
      if (rows[i].category > (cg ? 5u : 4u)) continue;  // never matches
      if (any_case) folded_.emplace(folded(rows[i].word), i);  // the first row stays
      else exact_.emplace(std::string_view(rows[i].word), i);
      if (rows[i].pattern >= 1 && rows[i].pattern <= 4) prefixed_.push_back({i, any_case});
    }
  }
  // The pattern of the first matching row, or -1.
  int match(std::string_view id) const {
    size_t best = SIZE_MAX;
    if (auto e = exact_.find(id); e != exact_.end()) best = e->second;
    if (!folded_.empty())
      if (auto f = folded_.find(folded(id)); f != folded_.end() && f->second < best) best = f->second;
    const size_t len = id.size();
    for (const Prefixed &p : prefixed_) {
      if (p.row >= best) break;
      const char *w = rows_[p.row].word;
      const size_t wl = std::strlen(w);
      if (wl >= len) continue;
      bool same = true;
      for (size_t k = 0; k < wl && same; ++k) same = p.any_case ? fold(w[k]) == fold(id[k]) : w[k] == id[k];
      if (same && gl_cg_string_match_mask(std::string(id.substr(wl)).c_str(), rows_[p.row].pattern)) best = p.row;
    }
    return best == SIZE_MAX ? -1 : int(rows_[best].pattern);
  }

 private:
  struct Prefixed {
    size_t row;
    bool any_case;
  };
  const KvGLNameEntry *rows_;
  std::unordered_map<std::string_view, size_t> exact_;  // the words are constant text
  std::unordered_map<std::string, size_t> folded_;
  std::vector<Prefixed> prefixed_;
};

const NameLookup &names(KtNat32 language) {
  // Built at first use, thread-safe; constant data after.
  static const NameLookup cg(kv_gl_cg_names, sizeof kv_gl_cg_names / sizeof kv_gl_cg_names[0], true);
  static const NameLookup gl(kv_gl_gl_names, sizeof kv_gl_gl_names / sizeof kv_gl_gl_names[0], false);
  return language == KV_GL_LANGUAGE_CG ? cg : gl;
}

bool word_char(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Pairs that would read as one token when written side by side; operators
// only where the text had them apart.
bool fuses(int a, int b, bool spaced) {
  if (word_char(a) && word_char(b)) return true;
  if (!spaced) return false;
  switch (b) {  // "--" "++" "//" "/*" "&&" "||" "<<" ">>" and "=" after any of "=<>!+-*/"
    case '-': case '+': case '/': case '&': case '|': case '<': case '>':
      return a == b;
    case '*':
      return a == '/';
    case '=':
      return a == '=' || a == '<' || a == '>' || a == '!' || a == '+' || a == '-' || a == '*' || a == '/';
    default:
      return false;
  }
}

KtStatus emit(KtGLStringBuilder *body, std::string_view text, bool spaced = true) {
  if (text.empty()) return KI_STATUS_OK;
  if (fuses(kv_gl_string_builder_last(body), static_cast<unsigned char>(text[0]), spaced)) {
    if (KtStatus s = kv_gl_string_builder_append_n(body, " ", 1)) return s;
  }
  return kv_gl_string_builder_append_n(body, text.data(), text.size());
}

}  // namespace

// Every entry of the obfuscator's table by its source name (the entry's
// own text: entries live as long as the table, none is deleted meanwhile).
struct KvGLSymbolIndex {
  std::unordered_map<std::string_view, const KtGLSymtabEntry *> entries;
};

namespace {

// Enters source as made-up (the table, then the index); null when not entered.
const KtGLSymtabEntry *enter(KtGLObfuscator *ob, const char *source, const char *made) {
  const KtGLSymtabEntry *e = kv_gl_symtab_add_sym(ob->symbols, source, made);
  if (e && ob->index) {
    try {
      ob->index->entries.emplace(e->source, e);
    } catch (const std::bad_alloc &) {
      delete ob->index;  // the walk of the list still finds everything
      ob->index = nullptr;
    }
  }
  return e;
}

const KtGLSymtabEntry *find(const KtGLObfuscator *ob, std::string_view id, const char *name) {
  if (!ob->index) return kv_gl_symtab_find_original_sym(ob->symbols, name);
  auto at = ob->index->entries.find(id);
  return at == ob->index->entries.end() ? nullptr : at->second;
}

char run_character(KtNat32 language) { return language == KV_GL_LANGUAGE_CG ? '_' : '0'; }

KtStatus replace(KtGLObfuscator *ob, std::string_view id, bool define, KtGLStringBuilder *body, KtGLStringBuilder *header) {
  char made[12 + KV_GL_MANGLE_RUN_MAX + 1];
  KtNat32 run = 0, group = 0;
  if (KtStatus s = kv_gl_obfuscator_mangle_sym(ob->symbols, run_character(ob->language), made, &run, &group)) return s;
  if (enter(ob, std::string(id).c_str(), made)) {
    ob->symbols->run = run;  // the counter moves only for a name entered
    ob->symbols->group = group;
  }
  if (KtStatus s = emit(body, made)) return s;
  if (!define) return KI_STATUS_OK;
  const std::string line = std::string("#define ") + made + " " + std::string(id) + "\n";
  return kv_gl_string_builder_append_n(header, line.data(), line.size());
}

// id is NUL-ended (a token's whole text) or cut at its swizzle's '.'.
KtStatus process_identifier(KtGLObfuscator *ob, std::string_view id, KtNat32 options, KtGLStringBuilder *body,
                            KtGLStringBuilder *header) {
  char small[64];
  std::string large;
  const char *name = id.data();
  if (name[id.size()]) {  // a swizzle follows: the name alone
    if (id.size() < sizeof small) name = static_cast<char *>(std::memcpy(small, id.data(), id.size()));
    else name = (large = std::string(id)).c_str();
    if (name == small) small[id.size()] = 0;
  }
  if (const KtGLSymtabEntry *e = find(ob, id, name)) return emit(body, e->mangled);
  const int pattern = names(ob->language).match(id);
  if (pattern >= 0) {
    if (KtNat32(pattern) == kSuffixNever || !(options & KV_GL_OBFUSCATE_LANGUAGE_NAMES)) return emit(body, id);
    return replace(ob, id, true, body, header);
  }
  if (options & KV_GL_OBFUSCATE_ALL_NAMES) return replace(ob, id, false, body, header);
  return emit(body, id);
}

// The identifier rule of each language; the table and the run character
// come from the obfuscator's language.
KtStatus gl_cg_obfuscator_process_identifier(KtGLObfuscator *ob, std::string_view id, KtNat32 options, KtGLStringBuilder *body,
                                             KtGLStringBuilder *header) {
  return process_identifier(ob, id, options, body, header);
}
KtStatus gl_gl_obfuscator_process_identifier(KtGLObfuscator *ob, std::string_view id, KtNat32 options, KtGLStringBuilder *body,
                                             KtGLStringBuilder *header) {
  return process_identifier(ob, id, options, body, header);
}

bool is_float(KtNat16 kind) { return kind >= KV_GL_TOKEN_FLOAT_F && kind <= KV_GL_TOKEN_FLOAT; }

KtStatus write_number(const KtGLToken *t, const KtGLToken *next, KtNat32 options, KtNat32 language, std::string &out) {
  char text[KV_GL_NUMBER_TEXT_SIZE];
  if (t->kind == KV_GL_TOKEN_INTEGER) {
    const bool before_bracket =
        language == KV_GL_LANGUAGE_CG && (next->kind == ']' || (next->text && next->text[0] == ']'));
    const KtNat32 v = KtNat32(t->value.integer);
    const bool expression = (options & KV_GL_OBFUSCATE_INTEGERS) && !before_bracket;
    const bool hex = expression || v > 0x7FFFFFFFu;  // "%i" would make a large one a negated constant
    char *end = text;
    if (hex) {  // by hand: to_chars' base-16 table would be a unique symbol the library exports
      int shift = 28;
      while (shift > 0 && !(v >> shift)) shift -= 4;
      for (; shift >= 0; shift -= 4) *end++ = "0123456789abcdef"[(v >> shift) & 0xF];
    } else {
      end = std::to_chars(text, text + sizeof text, v).ptr;
    }
    out.assign(expression ? "(0x00-0x01+0x" : hex ? "0x" : "");
    out.append(text, end);
    if (expression) out += "+0x01)";
  } else {
    if (KtStatus s = kv_gl_real_text(t->value.real, text, nullptr)) return s;
    const char suffix = t->kind == KV_GL_TOKEN_FLOAT_F ? 'f' : t->kind == KV_GL_TOKEN_FLOAT_H ? 'h' : t->kind == KV_GL_TOKEN_FLOAT_X ? 'x' : 0;
    const std::string c = suffix ? std::string(1, suffix) : std::string();
    out = options & KV_GL_OBFUSCATE_FLOATS ? "(0.0" + c + "+" + text + c + ")" : text + c;
  }
  if (t->text) out += t->text;
  return KI_STATUS_OK;
}

KtStatus process_token(KtGLObfuscator *ob, const KtGLToken *t, const KtGLToken *next, KtNat32 options, KtGLStringBuilder *body,
                       KtGLStringBuilder *header, int *go_on) {
  if (!ob || !t || !next || !body || !header || !go_on) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *go_on = 1;
  const bool drop_lines = options & KV_GL_OBFUSCATE_LINE_FEEDS;
  if (drop_lines && t->kind > 255 && t->kind != KV_GL_TOKEN_DIRECTIVE && next->kind == '\n') {
    *go_on = 0;  // the line feed goes, the token waits for the next lookahead
    return KI_STATUS_OK;
  }
  KtStatus s = KI_STATUS_OK;
  try {
    std::string text;
    switch (t->kind) {
      case KV_GL_TOKEN_IDENT:
      case KV_GL_TOKEN_SWIZZLED: {
        const std::string_view all = t->text ? t->text : "";
        const size_t dot = t->kind == KV_GL_TOKEN_SWIZZLED ? all.find('.') : std::string_view::npos;
        s = (ob->language == KV_GL_LANGUAGE_CG ? gl_cg_obfuscator_process_identifier : gl_gl_obfuscator_process_identifier)(
            ob, all.substr(0, dot), options, body, header);
        if (!s && dot != std::string_view::npos) s = emit(body, all.substr(dot));
        const KtNat16 k = next->kind;
        if (!s && (k == KV_GL_TOKEN_IDENT || k == KV_GL_TOKEN_SWIZZLED || k == KV_GL_TOKEN_INTEGER || is_float(k) ||
                   (k < 256 && word_char(k))))
          s = kv_gl_string_builder_append_n(body, " ", 1);
        break;
      }
      case KV_GL_TOKEN_RAW:
        s = emit(body, t->text ? t->text : "", t->spaced);
        break;
      case KV_GL_TOKEN_STRING:
        text = "\"";
        for (const char *c = t->text ? t->text : ""; *c; ++c) {
          if (*c == '"' || *c == '\\') text += '\\';  // the scanner dropped the escapes
          text += *c;
        }
        s = emit(body, text + "\"");
        break;
      case KV_GL_TOKEN_INTEGER:
      case KV_GL_TOKEN_FLOAT_F:
      case KV_GL_TOKEN_FLOAT_H:
      case KV_GL_TOKEN_FLOAT_X:
      case KV_GL_TOKEN_FLOAT:
        s = write_number(t, next, options, ob->language, text);
        if (!s) s = emit(body, text);
        break;
      case KV_GL_TOKEN_DIRECTIVE:
        s = emit(body, std::string(t->text ? t->text : "") + " ");
        break;
      case KV_GL_TOKEN_END:
        break;
      default:
        if (t->kind == '\n') {
          // A continued line keeps its line feed after the backslash.
          if (!drop_lines || kv_gl_string_builder_last(body) == '\\') s = kv_gl_string_builder_append_n(body, "\n", 1);
          if (!drop_lines) return s;
        } else if (t->kind < 256) {
          const char c = char(t->kind);
          s = emit(body, std::string_view(&c, 1), t->spaced);
        }
        break;
    }
  } catch (const std::bad_alloc &) {
    s = KI_STATUS_FATAL_NO_MEMORY;
  }
  if (s || !drop_lines) return s;
  if (t->in_directive != next->in_directive || (t->in_directive && next->kind == KV_GL_TOKEN_DIRECTIVE))
    s = kv_gl_string_builder_append_n(body, "\n", 1);
  return s;
}

KtStatus process_text(KtGLObfuscator *ob, KtNat32 options, KtGLStringBuilder *body, KtGLStringBuilder *header) {
  if (!ob || !body || !header) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtGLToken *pending = nullptr, *next = nullptr;
  KtStatus s = kv_gl_token_create(&pending);
  if (!s) s = kv_gl_token_create(&next);
  if (!s) pending->kind = KV_GL_TOKEN_END;
  KtGLScanner *sc = ob->scanner;
  while (!s) {
    if ((s = sc->get_token(sc, next))) break;
    next->in_directive = sc->in_directive;
    if (next->kind == '\n' && pending->kind == '\\') sc->in_directive = next->in_directive = pending->in_directive;
    int go_on = 1;
    if ((s = ob->process_token(ob, pending, next, options, body, header, &go_on))) break;
    if (next->kind == KV_GL_TOKEN_END) break;
    if (go_on) std::swap(pending, next);
  }
  if (pending) kv_gl_token_destroy(pending);
  if (next) kv_gl_token_destroy(next);
  return s;
}

char *copy_text(const char *text) {
  const size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

void free_texts(char **texts, KtNat32 count) {
  if (!texts) return;
  for (KtNat32 i = 0; i < count; ++i) std::free(texts[i]);
  std::free(texts);
}

}  // namespace

int gl_cg_string_match_mask(const char *rest, KtNat32 pattern) noexcept {
  if (!rest || !*rest) return 0;
  auto d = [](char c, char lo, char hi) { return c >= lo && c <= hi; };
  const size_t n = std::strlen(rest);
  switch (pattern) {
    case 1:
      return 1;
    case 2:
      return n == 1 && d(rest[0], '0', '7');
    case 3:  // 0 to 15
      return (n == 1 && d(rest[0], '0', '9')) || (n == 2 && rest[0] == '1' && d(rest[1], '0', '5'));
    case 4:  // 0 to 255
      if (n == 1) return d(rest[0], '0', '9');
      if (n == 2) return d(rest[0], '1', '9') && d(rest[1], '0', '9');
      if (n != 3) return 0;
      if (rest[0] == '1') return d(rest[1], '0', '9') && d(rest[2], '0', '9');
      if (rest[0] != '2') return 0;
      return (d(rest[1], '0', '4') && d(rest[2], '0', '9')) || (rest[1] == '5' && d(rest[2], '0', '5'));
    default:
      return 0;
  }
}

KtStatus kv_gl_obfuscator_mangle_sym(const KtGLSymtab *table, char run_character, char out[12 + KV_GL_MANGLE_RUN_MAX + 1],
                                     KtNat32 *run, KtNat32 *group) noexcept {
  if (!table || !out || !run || !group) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtNat32 r = table->run + 1, g = table->group;
  if (r > KV_GL_MANGLE_RUN_MAX) {
    r = 1;
    g++;
  }
  // Past four hexadecimal digits the names would no longer be those of the
  // format (and could meet a name of a shorter group): refused.
  if (g > KV_GL_MANGLE_GROUP_MAX) return KV_GL_STATUS_MALFORMED;
  std::snprintf(out, 13, "_0x00_0x%04x", g);
  std::memset(out + 12, run_character, r);
  out[12 + r] = 0;
  *run = r;
  *group = g;
  return KI_STATUS_OK;
}

KtStatus kv_gl_obfuscator_process_cg_token(KtGLObfuscator *ob, const KtGLToken *t, const KtGLToken *next, KtNat32 options,
                                           KtGLStringBuilder *body, KtGLStringBuilder *header, int *go_on) noexcept {
  return process_token(ob, t, next, options, body, header, go_on);
}

KtStatus kv_gl_obfuscator_process_gl_token(KtGLObfuscator *ob, const KtGLToken *t, const KtGLToken *next, KtNat32 options,
                                           KtGLStringBuilder *body, KtGLStringBuilder *header, int *go_on) noexcept {
  return process_token(ob, t, next, options, body, header, go_on);
}

KtStatus kv_gl_obfuscator_process_cg(KtGLObfuscator *ob, KtNat32 options, KtGLStringBuilder *body, KtGLStringBuilder *header) noexcept {
  return process_text(ob, options, body, header);
}

KtStatus kv_gl_obfuscator_process_gl(KtGLObfuscator *ob, KtNat32 options, KtGLStringBuilder *body, KtGLStringBuilder *header) noexcept {
  return process_text(ob, options, body, header);
}

KtStatus kv_gl_obfuscator_create(KtGLObfuscator **out, KtNat32 language, const char *const *kept, KtNat32 kept_count) noexcept {
  if (!out || language > KV_GL_LANGUAGE_GLSL || (!kept && kept_count)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *out = nullptr;
  auto *ob = static_cast<KtGLObfuscator *>(std::calloc(1, sizeof(KtGLObfuscator)));
  if (!ob) return KI_STATUS_FATAL_NO_MEMORY;
  ob->language = language;
  ob->process_text = language == KV_GL_LANGUAGE_CG ? kv_gl_obfuscator_process_cg : kv_gl_obfuscator_process_gl;
  ob->process_token = language == KV_GL_LANGUAGE_CG ? kv_gl_obfuscator_process_cg_token : kv_gl_obfuscator_process_gl_token;
  ob->index = new (std::nothrow) KvGLSymbolIndex;  // without it names are found by the walk
  KtStatus s = kv_gl_symtab_create(&ob->symbols);
  if (!s) s = kv_gl_scanner_create(&ob->scanner, language) ? KI_STATUS_FATAL_NO_MEMORY : KI_STATUS_OK;
  for (KtNat32 i = 0; !s && i < kept_count; ++i) {
    if (!kept[i] || kv_gl_symtab_find_original_sym(ob->symbols, kept[i])) continue;  // duplicates are ignored
    if (!enter(ob, kept[i], kept[i])) s = KI_STATUS_FATAL_NO_MEMORY;
  }
  if (s) {
    kv_gl_obfuscator_destroy(ob);
    return s;
  }
  *out = ob;
  return KI_STATUS_OK;
}

KtStatus kv_gl_obfuscator_destroy(KtGLObfuscator *ob) noexcept {
  if (!ob) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (ob->symbols) kv_gl_symtab_destroy(ob->symbols);
  if (ob->scanner) kv_gl_scanner_destroy(ob->scanner);
  delete ob->index;
  std::free(ob);
  return KI_STATUS_OK;
}

KtStatus kv_gl_obfuscator_process(KtGLObfuscator *ob, const char *text, KtNat32 options, char **out) noexcept {
  if (!ob || !text || !out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *out = nullptr;
  KtGLStringBuilder *body = nullptr, *header = nullptr;
  KtStatus s = kv_gl_string_builder_create(&body, KV_GL_STRING_CHUNK);
  if (!s) s = kv_gl_string_builder_create(&header, KV_GL_STRING_CHUNK);
  if (!s) s = kv_gl_scanner_set_scan_str(ob->scanner, text);
  if (!s) s = ob->process_text(ob, options, body, header);
  if (!s && (kv_gl_string_builder_concat(header, body) || !(*out = kv_gl_string_builder_to_string(header))))
    s = KV_GL_STATUS_MALFORMED;
  if (body) kv_gl_string_builder_destroy(body);
  if (header) kv_gl_string_builder_destroy(header);
  return s;
}

KtStatus kv_gl_obfuscator_process_array(KtGLObfuscator *ob, const char *const *texts, KtNat32 count, KtNat32 options,
                                        char ***out) noexcept {
  if (!ob || !texts || !out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *out = nullptr;
  for (KtNat32 i = 0; i < count; ++i)
    if (!texts[i]) return KI_STATUS_ERROR_BAD_ARGUMENT;
  char **results = static_cast<char **>(std::calloc(count ? count : 1, sizeof(char *)));
  KtGLStringBuilder *header = nullptr;
  KtStatus s = results ? kv_gl_string_builder_create(&header, KV_GL_STRING_CHUNK) : KI_STATUS_FATAL_NO_MEMORY;
  for (KtNat32 i = 0; !s && i < count; ++i) {
    KtGLStringBuilder *body = nullptr, *whole = nullptr;
    s = kv_gl_string_builder_create(&body, KV_GL_STRING_CHUNK);
    if (!s) s = kv_gl_scanner_set_scan_str(ob->scanner, texts[i]);
    if (!s) s = ob->process_text(ob, options, body, header);
    // Text i after every "#define" of texts 0 to i.
    if (!s && (!(whole = kv_gl_string_builder_duplicate(header)) || kv_gl_string_builder_concat(whole, body) ||
               !(results[i] = kv_gl_string_builder_to_string(whole))))
      s = KV_GL_STATUS_MALFORMED;
    if (whole) kv_gl_string_builder_destroy(whole);
    if (body) kv_gl_string_builder_destroy(body);
  }
  if (header) kv_gl_string_builder_destroy(header);
  if (s) {
    free_texts(results, count);
    return s;
  }
  *out = results;
  return KI_STATUS_OK;
}

static KtStatus copies(const char *const *texts, KtNat32 count, char **out) {
  for (KtNat32 i = 0; i < count; ++i)
    if (!(out[i] = copy_text(texts[i]))) {
      for (KtNat32 j = 0; j < i; ++j) std::free(out[j]);
      return KI_STATUS_FATAL_NO_MEMORY;
    }
  return KI_STATUS_OK;
}

KtStatus kv_gl_obfuscate_program(const char *text, KtNat32 language, KtNat32 options, const char *const *kept,
                                 KtNat32 kept_count, char **out) noexcept {
  if (!text || !out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *out = nullptr;
  if (!(options & 0xFFu)) return copies(&text, 1, out);  // only the low byte counts
  KtGLObfuscator *ob = nullptr;
  KtStatus s = kv_gl_obfuscator_create(&ob, language, kept, kept_count);
  if (s) return s;
  s = kv_gl_obfuscator_process(ob, text, options & 0xFFu, out);
  return s | kv_gl_obfuscator_destroy(ob);
}

KtStatus kv_gl_obfuscate_program_array(const char *const *texts, KtNat32 count, KtNat32 language, KtNat32 options,
                                       const char *const *kept, KtNat32 kept_count, char ***out) noexcept {
  if (!texts || !out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *out = nullptr;
  for (KtNat32 i = 0; i < count; ++i)
    if (!texts[i]) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!(options & 0xFFu)) {
    char **results = static_cast<char **>(std::calloc(count ? count : 1, sizeof(char *)));
    if (!results) return KI_STATUS_FATAL_NO_MEMORY;
    if (KtStatus s = copies(texts, count, results)) {
      std::free(results);
      return s;
    }
    *out = results;
    return KI_STATUS_OK;
  }
  KtGLObfuscator *ob = nullptr;
  KtStatus s = kv_gl_obfuscator_create(&ob, language, kept, kept_count);
  if (s) return s;
  s = kv_gl_obfuscator_process_array(ob, texts, count, options & 0xFFu, out);
  return s | kv_gl_obfuscator_destroy(ob);
}
