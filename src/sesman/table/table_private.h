/*
** What the files of src/sesman/table share beyond the model: the chain
** search, the stored forms' declarations, the parser's entry points and
** the compile step's pieces. C++ only; included by src/sesman/table only.
*/
#ifndef KV_SN_SHADER_TABLE_PRIVATE_H
#define KV_SN_SHADER_TABLE_PRIVATE_H

#include <cstdio>

#include "ki/kva.h"
#include "ki/object_stream.h"

#include "sesman/table/shader_table_model.h"

// The first entry named so in the chain from first (enabled ones unless all).
KtShaderTableEntry *sn_shade_find_in_chain(KtShaderTable *table, uint16_t first, const char *name,
                                           bool all) noexcept;

// Declares the legacy object type and the archive elements (initialise).
KtStatus sn_shade_declare_stored_forms() noexcept;
KtStatus sn_shade_declare_archive_elements() noexcept;

// The words of one entry as both stored forms hold them; extra by kind:
// shader {reserved byte}, class {class id}, enumeration value {value},
// argument {link << 16 | group, level << 16 | style << 8 | order,
// definition index (ENUM and BITFIELD only)}.
struct KvSnShadeStoredEntry {
  char *name;          // KiAllocate'd; taken by sn_shade_store_words
  KtNat32 ids;         // parent << 16 | index
  KtNat32 kind_flags;  // kind << 16 | flags
  KtNat32 links;       // first child << 16 | next
  KtNat32 extra[3];
};
// The legacy object's functions (object type 0x170003).
KtStatus shader_table_encode(void *object, _KtStream *stream) noexcept;
KtStatus shader_table_decode(void *object, _KtStream *stream) noexcept;
void *shader_table_allocate(KtNat32 type) noexcept;
void shader_table_deallocate(void *object) noexcept;
// The archive elements' call-backs ("ShaderTable", "ShaderTableEntry").
KtStatus sn_shader_table_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept;
KtStatus sn_shader_table_kva_pre_read(KcTagStackElement *element) noexcept;
KtStatus sn_shader_table_entry_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept;
KtStatus sn_shader_table_entry_kva_read(KcTagStackElement *element, KtStatus status) noexcept;

// How many extra words a kind carries.
size_t sn_shade_stored_extra(uint16_t kind) noexcept;
// Makes the entry the words describe and stores it at its index (refused
// beyond the slot count or on a taken slot). Kind 0 stores nothing. The
// name is taken on every path.
KtStatus sn_shade_store_words(KtShaderTable *table, KvSnShadeStoredEntry &words) noexcept;
// A loaded table's chains: every entry in at most one chain, so no chain
// loops; a fault is reported and fails.
KtStatus sn_shade_check_chains(KtShaderTable *table) noexcept;

// The text language: parses the statements of an open file (pushed here
// when file is given) with the first word already read when given.
KtStatus sn_shade_parse_tables(KtShaderTable *table, const char *path, FILE *file, const char *first_word,
                               KtNat32 flags) noexcept;
// Reads the header lines; *first_word the first word after them (null at
// the end of the file).
KtStatus sn_shade_read_header(KtShaderTable *table, const char **first_word) noexcept;
// An unsigned number of the text language; false when refused.
bool sn_shade_get_nat32_value(const char *word, KtNat32 *value) noexcept;
// Adds a registered prototype; counter null for run-time indices.
KtStatus sn_shade_add_proto_to_table(KtShaderTable *table, KtShaderPrototype prototype, uint16_t *counter,
                                     KtNat32 *out_index) noexcept;

// The replace bit of a file's flags word.
constexpr KtNat32 KV_SN_SHADE_REPLACE = 0x10000;

// The compile step's pieces.
KtStatus sn_shade_load_ascii_shader_tables(KtShaderTable *table, const char *path) noexcept;
KtStatus sn_shade_check_version(KtShaderTable *table) noexcept;
KtStatus sn_shade_check_shader(KtShaderTable *table, KtShaderTableEntry *entry, KtShader shader,
                               bool report_new) noexcept;
// The compiled file's name for a text file's path.
void sn_shade_compiled_name(const char *path, char *out, size_t size) noexcept;

// The legacy object type and the archive tags of the compiled table.
constexpr KtNat32 KV_SN_SHADE_TABLE_VERSION_LEGACY = 3;
constexpr KtNat32 KV_SN_SHADE_TABLE_VERSION_ARCHIVE = 0x7040000;
// Versions of tables whose "scale" option still holds.
constexpr KtNat32 KV_SN_SHADE_LAST_SCALE_OPTION = 0x70102FF;

#endif
