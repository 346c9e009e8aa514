/*
** What the files of src/shaderdb/table share beyond the model: the chain
** search, the stored forms' declarations, the parser's entry points and
** the compile step's pieces. C++ only; included by src/shaderdb/table only.
*/
#ifndef KV_SN_SHADER_TABLE_PRIVATE_H
#define KV_SN_SHADER_TABLE_PRIVATE_H

#include <cstdio>

#include "shaderdb/table/shader_table_model.h"

// The first entry named so in the chain from first (enabled ones unless all).
KtShaderTableEntry *sn_shade_find_in_chain(KtShaderTable *table, uint16_t first, const char *name,
                                           bool all) noexcept;

// Declares the legacy object type and the archive elements (initialise).
KtStatus sn_shade_declare_stored_forms() noexcept;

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
