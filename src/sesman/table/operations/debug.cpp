/*
** Debug output of an instance through the session's message output: its
** class and shader names, or a line per visible argument with the value
** the table's argument query answers. Table texts are always arguments,
** never formats.
*/
#include <cinttypes>
#include <cstdint>

#include "ki/notify.h"
#include "ki/shader_table.h"
#include "ki/shader_table_arguments.h"
#include "sesman/table/operations/operations_private.h"

namespace {

const char *Text(const char *s) { return s ? s : ""; }

}  // namespace

extern "C" KtStatus kv_sn_shader_debug(void *output, KtShader shader, KtNat32 flags) noexcept {
  if (!shader) return kv_sn_session_output_message(output, "%s", "NULL\n");
  KtShaderTable *t = kv_sn_shade_table();
  const KtNat32 index = kv_sn_shader_get_index(shader);
  KvSnShadeShaderEntry *e = sn_shade_shader_at(t, index);
  KvSnShadeClassEntry *c = sn_shade_class_of(t, e);
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  const char *class_name = Text(kv_sn_shade_get_string(c->index));
  const char *shader_name = Text(kv_sn_shade_get_string(index));
  KtStatus status = KI_STATUS_OK;
  if (flags & KV_SN_SHADER_DEBUG_NAMES) status |= kv_sn_session_output_message(output, "\"%s:%s\"", class_name, shader_name);
  if (flags & KV_SN_SHADER_DEBUG_ARGS) {
    KvSnShadeEnquiry record;
    status |= sn_shader_index_enquire(t, index, false, &record);
    if (KI_FAILED(status)) return status;
    // A pointer prints as 0x... on every libc.
    status |= kv_sn_session_output_message(output, "Shader (0x%" PRIxPTR ") Class: \"%s\" Name: %s Args: %d\n",
                                           reinterpret_cast<uintptr_t>(shader), class_name, shader_name,
                                           int(record.arguments.size()));
    for (size_t i = 0; i < record.arguments.size(); ++i) {
      const uint16_t argument = record.arguments[i];
      status |= kv_sn_session_output_message(output, "   %2d: %26s ", int(i), Text(kv_sn_shade_get_string(argument)));
      KtData value{};
      if (!KI_FAILED(kv_sn_shader_query_arg(shader, argument, KI_SHADER_ARG_QUERY_VALUE, 0, &value)))
        status |= kv_sn_session_output_data(output, &value);
      status |= kv_sn_session_output_message(output, "%s", "\n");
    }
  }
  return status;
}
