// C++ only. The GPU source scanners and the identifier obfuscator: the
// records and calls the OpenGL programs' generators use to rewrite a Cg or
// GLSL text before it reaches the driver. Pure text work, no GL, no locks,
// no process state but the name tables' constant lookups (built once per
// language, thread-safe). Character classes are ASCII on unsigned bytes and
// numbers are read and written without the process locale, so any thread
// may call while others format numbers. Included by this folder and its
// tests only.
#ifndef KV_GL_GPU_SOURCE_H
#define KV_GL_GPU_SOURCE_H

#include <cstddef>
#include <cstdint>

#include "ki/status.h"
#include "ki/types.h"

// Token kinds; 1 to 255 are the single characters themselves.
enum : KtNat16 {
  KV_GL_TOKEN_IDENT = 257,
  KV_GL_TOKEN_RAW = 259,
  KV_GL_TOKEN_END = 260,
  KV_GL_TOKEN_SWIZZLED = 261,
  KV_GL_TOKEN_STRING = 262,
  KV_GL_TOKEN_INTEGER = 263,
  KV_GL_TOKEN_FLOAT_F = 264,
  KV_GL_TOKEN_FLOAT_H = 265,
  KV_GL_TOKEN_FLOAT_X = 266,
  KV_GL_TOKEN_FLOAT = 267,
  KV_GL_TOKEN_DIRECTIVE = 268,
};

// Malformed constants, strings and comments, and numbers with no text.
constexpr KtStatus KV_GL_STATUS_MALFORMED = KI_SEVERITY_ERROR | KI_REASON_FAIL;

enum : KtNat32 { KV_GL_LANGUAGE_CG = 0, KV_GL_LANGUAGE_GLSL = 1 };

// Option bits of the obfuscator.
enum : KtNat32 {
  KV_GL_OBFUSCATE_ALL_NAMES = 0x2,
  KV_GL_OBFUSCATE_LINE_FEEDS = 0x4,
  KV_GL_OBFUSCATE_LANGUAGE_NAMES = 0x8,
  KV_GL_OBFUSCATE_INTEGERS = 0x10,
  KV_GL_OBFUSCATE_FLOATS = 0x20,
};

struct KtGLToken {
  KtNat16 kind;
  KtNat32 in_directive;
  char *text;  // owned (malloc) or null
  union {
    KtInt32 integer;
    double real;
  } value;
  // Beyond the record as laid out: 1 when white space, a comment or a line
  // feed came before the token in the text, so that the writer keeps apart
  // only the operators the text kept apart ("a - -b", not "i++").
  KtNat32 spaced;
};

struct KtGLScanner {
  KtNat32 language;
  const char *text;
  const char *position;
  KtNat32 in_directive;
  KtStatus (*get_token)(KtGLScanner *, KtGLToken *);
  int (*getch)(KtGLScanner *);
  void (*ungetch)(KtGLScanner *);
  const char **saved;  // four slots, owned
  void (*mark)(KtGLScanner *, int slot);
  void (*restore)(KtGLScanner *, int slot);
  void (*destroy_positions)(KtGLScanner *);
  KtNat32 after_line_feed;  // the last token was a line feed (beyond the layout)
};

KtStatus kv_gl_scanner_create(KtGLScanner **out, KtNat32 language) noexcept;
KtStatus kv_gl_scanner_destroy(KtGLScanner *scanner) noexcept;
KtStatus kv_gl_scanner_set_scan_str(KtGLScanner *scanner, const char *text) noexcept;
KtStatus kv_gl_scanner_reset(KtGLScanner *scanner) noexcept;
KtStatus kv_gl_cg_scanner_get_token(KtGLScanner *scanner, KtGLToken *token) noexcept;
KtStatus kv_gl_gl_scanner_get_token(KtGLScanner *scanner, KtGLToken *token) noexcept;
int kv_gl_scanner_getch(KtGLScanner *scanner) noexcept;
void kv_gl_scanner_ungetch(KtGLScanner *scanner) noexcept;
void kv_gl_scanner_mark_pos(KtGLScanner *scanner, int slot) noexcept;
void kv_gl_scanner_restore_pos(KtGLScanner *scanner, int slot) noexcept;
void kv_gl_scanner_destroy_pos(KtGLScanner *scanner) noexcept;

KtStatus kv_gl_token_create(KtGLToken **out) noexcept;
KtStatus kv_gl_token_destroy(KtGLToken *token) noexcept;
KtStatus kv_gl_token_assign_ident(KtGLToken *token, const char *text, KtNat16 kind) noexcept;

struct KtGLSymtabEntry {
  char *source;
  char *mangled;
  KtGLSymtabEntry *next;
  KtGLSymtabEntry *previous;
};

// Entries in ascending strcmp order of their source names, no two alike.
struct KtGLSymtab {
  KtNat32 count;
  KtNat32 run;
  KtNat32 group;
  KtGLSymtabEntry *first;
  KtGLSymtabEntry *last;
};

KtStatus kv_gl_symtab_create(KtGLSymtab **out) noexcept;
KtStatus kv_gl_symtab_destroy(KtGLSymtab *table) noexcept;
KtGLSymtabEntry *kv_gl_symtab_add_sym(KtGLSymtab *table, const char *source, const char *mangled) noexcept;
KtGLSymtabEntry *kv_gl_symtab_find_original_sym(const KtGLSymtab *table, const char *name) noexcept;
KtGLSymtabEntry *kv_gl_symtab_find_mangled_sym(const KtGLSymtab *table, const char *name) noexcept;
KtStatus kv_gl_symtab_delete_sym(KtGLSymtab *table, KtGLSymtabEntry *entry) noexcept;
KtStatus kv_gl_symtab_reverse(const KtGLSymtab *table, KtGLSymtab **out) noexcept;
KtStatus kv_gl_symtab_entry_create(KtGLSymtabEntry **out) noexcept;
KtStatus kv_gl_symtab_entry_destroy(KtGLSymtabEntry *entry) noexcept;
KtStatus kv_gl_symtab_entry_assign_original_sym(KtGLSymtabEntry *entry, const char *name) noexcept;
KtStatus kv_gl_symtab_entry_assign_mangled_sym(KtGLSymtabEntry *entry, const char *name) noexcept;

struct KtGLStringBuilderNode {
  KtNat32 length;
  char *text;
  KtGLStringBuilderNode *previous;
  KtGLStringBuilderNode *next;
};

struct KtGLStringBuilder {
  KtNat32 length;
  KtNat32 node_count;
  KtGLStringBuilderNode *first;
  KtGLStringBuilderNode *last;
  KtNat32 chunk_length;
  char *chunk;  // chunk_size + 1 bytes once used
  char *write;
  KtNat32 chunk_size;
};

enum : KtNat32 { KV_GL_STRING_CHUNK = 1024 };

KtStatus kv_gl_string_builder_create(KtGLStringBuilder **out, KtNat32 chunk_size) noexcept;
KtStatus kv_gl_string_builder_destroy(KtGLStringBuilder *builder) noexcept;
KtStatus kv_gl_string_builder_append(KtGLStringBuilder *builder, const char *text) noexcept;
KtStatus kv_gl_string_builder_append_n(KtGLStringBuilder *builder, const char *text, size_t n) noexcept;
KtStatus kv_gl_string_builder_concat(KtGLStringBuilder *builder, KtGLStringBuilder *other) noexcept;
KtGLStringBuilder *kv_gl_string_builder_duplicate(const KtGLStringBuilder *builder) noexcept;
char *kv_gl_string_builder_to_string(const KtGLStringBuilder *builder) noexcept;
// The last character written, 0 when empty.
int kv_gl_string_builder_last(const KtGLStringBuilder *builder) noexcept;
KtStatus kv_gl_string_builder_node_create(KtGLStringBuilderNode **out, const char *text, size_t n) noexcept;
KtStatus kv_gl_string_builder_node_destroy(KtGLStringBuilderNode *node) noexcept;
KtGLStringBuilderNode *kv_gl_string_builder_node_duplicate(const KtGLStringBuilderNode *node) noexcept;

struct KtGLObfuscator;
using KtGLTextFunction = KtStatus (*)(KtGLObfuscator *, KtNat32 options, KtGLStringBuilder *body, KtGLStringBuilder *header);
using KtGLTokenFunction = KtStatus (*)(KtGLObfuscator *, const KtGLToken *token, const KtGLToken *next, KtNat32 options,
                                       KtGLStringBuilder *body, KtGLStringBuilder *header, int *go_on);

struct KvGLSymbolIndex;

struct KtGLObfuscator {
  KtNat32 language;
  KtGLSymtab *symbols;
  KtGLScanner *scanner;
  KtGLTextFunction process_text;
  KtGLTokenFunction process_token;
  // Beyond the layout: the table's entries by source name, so that a name
  // costs one hash look-up, not a walk of the list (null: the walk).
  KvGLSymbolIndex *index;
};

// Made-up names: "_0x00_", the group as "0x%04x", a run of 1 to 63 copies
// of the run character.
enum : KtNat32 { KV_GL_MANGLE_RUN_MAX = 63, KV_GL_MANGLE_GROUP_MAX = 0xFFFF };

KtStatus kv_gl_obfuscator_mangle_sym(const KtGLSymtab *table, char run_character, char out[12 + KV_GL_MANGLE_RUN_MAX + 1],
                                     KtNat32 *run, KtNat32 *group) noexcept;
KtStatus kv_gl_obfuscator_create(KtGLObfuscator **out, KtNat32 language, const char *const *kept, KtNat32 kept_count) noexcept;
KtStatus kv_gl_obfuscator_destroy(KtGLObfuscator *obfuscator) noexcept;
KtStatus kv_gl_obfuscator_process(KtGLObfuscator *obfuscator, const char *text, KtNat32 options, char **out) noexcept;
KtStatus kv_gl_obfuscator_process_array(KtGLObfuscator *obfuscator, const char *const *texts, KtNat32 count, KtNat32 options,
                                        char ***out) noexcept;
KtStatus kv_gl_obfuscator_process_cg(KtGLObfuscator *, KtNat32 options, KtGLStringBuilder *body, KtGLStringBuilder *header) noexcept;
KtStatus kv_gl_obfuscator_process_gl(KtGLObfuscator *, KtNat32 options, KtGLStringBuilder *body, KtGLStringBuilder *header) noexcept;
KtStatus kv_gl_obfuscator_process_cg_token(KtGLObfuscator *, const KtGLToken *token, const KtGLToken *next, KtNat32 options,
                                           KtGLStringBuilder *body, KtGLStringBuilder *header, int *go_on) noexcept;
KtStatus kv_gl_obfuscator_process_gl_token(KtGLObfuscator *, const KtGLToken *token, const KtGLToken *next, KtNat32 options,
                                           KtGLStringBuilder *body, KtGLStringBuilder *header, int *go_on) noexcept;
// 1 when rest (non-empty) fits suffix pattern.
int gl_cg_string_match_mask(const char *rest, KtNat32 pattern) noexcept;

// GPU type codes (1 float ... 11 shadow sampler) as Cg and GLSL type texts; null for others.
const char *convert_type_to_cg(KtInt32 code) noexcept;
const char *convert_type_to_glsl(KtInt32 code) noexcept;
// The kept-name array of one generated text: malloc'd names, then the array.
using KtGLSymbolArray = char **;
// A malloc'd copy of a name; null for null or when memory runs out.
char *gl_copy_sym(const char *name) noexcept;
// Frees names 0 to count - 1, then the array; 0.
KtStatus gl_free_symbol_array(KtGLSymbolArray array, KtInt32 count) noexcept;

// Results are malloc'd and owned by the caller (free each text, then the array).
KtStatus kv_gl_obfuscate_program(const char *text, KtNat32 language, KtNat32 options, const char *const *kept,
                                 KtNat32 kept_count, char **out) noexcept;
KtStatus kv_gl_obfuscate_program_array(const char *const *texts, KtNat32 count, KtNat32 language, KtNat32 options,
                                       const char *const *kept, KtNat32 kept_count, char ***out) noexcept;

#endif
