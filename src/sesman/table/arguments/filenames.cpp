/*
** File names of shader arguments: the search context chosen by the
** shader's table index, the look-up of a named file through the session's
** file contexts (the user may be asked to locate it), and the stored name
** replaced by the full path found when the session does not keep names as
** given. Runs with the engine file context pushed, so the engine's own
** file hooks search the session's contexts meanwhile.
*/
#include <cstring>

#include "ki/sesman_files.h"
#include "ki/sesman_settings.h"
#include "ki/sesman_strings.h"
#include "ki/shader.h"
#include "ki/shader_table_indices.h"
#include "sesman/table/arguments/argument_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kLocate = KV_SN_OPEN_ALL_IMAGES | KV_SN_OPEN_ASK | KV_SN_OPEN_REMEMBER | KV_SN_OPEN_MUST_EXIST;
constexpr KtNat32 kFileContextEngine = 1;

// Stores text (in the session's kind) into the shader's argument.
KtStatus StoreName(KtShader shader, const char *name, const char *text) {
  const char *stored = sn_shade_convert_name(text, KV_SN_NAME_SHADER_FORM, KV_SN_NAME_SESSION_FORM);
  if (!stored) return KI_STATUS_BAD_ARGUMENT;
  KtData cell = kv_cell_string(stored);
  return KiShaderSetArg(shader, name, &cell);
}

}  // namespace

const char *sn_shade_convert_name(const char *text, KtNat32 to, KtNat32 from) noexcept {
  if (!text) return nullptr;
  const size_t size = 4 * std::strlen(text) + 8;  // room for any encoding of the text
  auto *out = static_cast<char *>(kv_sn_string_get_temp(size));
  if (!out) return nullptr;
  const KtNat32 kinds[2] = {KI_GSTRING_UTF8, KI_GSTRING_CURRENT};  // shader's form, session's form
  return kv_sn_string_convert(out, size, kinds[to - KV_SN_NAME_SHADER_FORM], text,
                              kinds[from - KV_SN_NAME_SHADER_FORM]) == KI_STATUS_OK
             ? out
             : nullptr;
}

KtNat32 sn_shade_filename_context(KtNat32 shader_index) noexcept {
  if (shader_index == KI_SHADER_INDEX_GONIOMETRIC) return 3;
  if (shader_index == KI_SHADER_INDEX_RPC_OBJECT) return 4;
  return 2;
}

KtStatus sn_shade_validate_filename(KtShader shader, const char *name, KtData *value, KtNat32 form,
                                    KtNat32 context, bool clear_on_failure) noexcept {
  const KtNat32 search = context ? KV_SN_OPEN_CONTEXT(context) | KV_SN_OPEN_CONTEXT(0)
                                 : KV_SN_OPEN_CONTEXT(0) | KV_SN_OPEN_CONTEXT(2);
  const bool given = value->type == KI_TYPE_STRING && value->value.str;
  const char *file = given ? value->value.str : "";
  if (given && form == KV_SN_NAME_SHADER_FORM) {
    file = sn_shade_convert_name(file, KV_SN_NAME_SESSION_FORM, KV_SN_NAME_SHADER_FORM);
    if (!file) return KI_STATUS_BAD_ARGUMENT;
  }
  if (given && !*file) return KI_STATUS_OK;  // an empty name needs no file
  const bool pushed = kv_sn_kero_file_push(kFileContextEngine) == KI_STATUS_OK;
  KtNat32 found = 0;
  const char *path = nullptr;
  KtStatus status = given ? kv_sn_file_open(file, search | KV_SN_OPEN_MUST_EXIST, &found, nullptr, &path)
                          : KI_STATUS_FAIL;
  if (KI_FAILED(status) || !path) status = kv_sn_file_open(file, search | kLocate, &found, nullptr, &path);
  if (KI_FAILED(status) || !path) {
    if (!given && clear_on_failure) {
      KtData empty = kv_cell_string("");
      KiShaderSetArg(shader, name, &empty);
    }
    if (pushed) kv_sn_kero_file_pop();
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (pushed) kv_sn_kero_file_pop();
  const bool in_search_folder = (found & KV_SN_FOUND_IN_CONTEXT) && !(found & KV_SN_FOUND_MARKED);
  if (in_search_folder && !(KvSesmanGetFileNameOptions() & KI_SESMAN_FILE_NAMES_KEEP)) {
    const char *full = sn_shade_convert_name(path, KV_SN_NAME_SESSION_FORM, KV_SN_NAME_SESSION_FORM);
    if (!full) return KI_STATUS_NO_MEMORY;
    const KtStatus stored = StoreName(shader, name, full);
    if (KI_FAILED(stored)) return stored;
    if (form == KV_SN_NAME_SESSION_FORM) *value = kv_cell_string(full);
    else KiShaderGetArg(shader, name, value);
  }
  return status;
}
