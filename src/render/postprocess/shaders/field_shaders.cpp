/*
** The field post-process shaders: "matrix", a convolution by a kernel of
** odd rows and columns given as a sized record (the fixed filter
** normalises it), and "interlace", which composes two field buffers into
** the buffer row by row in the module's field order.
**
** A "matrix" argument is a KtPostprocessMatrix whose own rows and columns
** must be the shader's: the kernel is never read past what its record says
** it holds. Pointer arguments are transient: the caller keeps what they
** point at alive while the shader is in use. Runs on a list run's thread.
*/
#include <cstdint>
#include <cstring>
#include <memory>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/shading.h"
#include "render/postprocess/postprocess_private.h"
#include "render/postprocess/shaders/postprocess_shader.h"
#include "system/kit/cells.h"

namespace {

// The kernel used without a "matrix": 5 rows of 3.
constexpr KtFloat kBuiltIn[] = {0, 1, 0, 2, 19, 2, 11, 24, 11, 2, 19, 2, 0, 1, 0};
// Static storage keeps this record valid for the whole program, so matrix_uniforms can store its
// address in a uniform cell. The sizes match the table: 5 times 3 is its 15 weights.
const KtPostprocessMatrix kBuiltInMatrix = {5, 3, kBuiltIn};

// Hands its status back unchanged, so a caller can report a problem and assign the result in one
// expression.
KtStatus report_sizes(KtStatus status, KtInt32 number, KtInt32 rows, KtInt32 columns) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_POSTPROCESS);
  KiDiagnosticInt32(rows);
  KiDiagnosticInt32(columns);
  KiDiagnosticEnd();
  return status;
}

// ---- "matrix" ----

enum class MatrixUniform { used, count };
// The defaults 5 and 3 equal the built-in kernel's size but do not select it: a null "matrix"
// does, whatever "rows" and "columns" say.
constexpr ParamSpec kMatrixParams[] = {
    Local(1, "rows", Int(5), KI_VERSION_KERO56, 58).with_range(Limits(0, 1000000)).with_hint(Limits(0, 100)),
    Local(1, "columns", Int(3), KI_VERSION_KERO56, 59).with_range(Limits(0, 1000000)).with_hint(Limits(0, 100)),
    Local(1, "matrix", Null(KI_TYPE_GENERIC_PTR), KI_VERSION_KERO56, 60),
};
constexpr ParamIndices kMatrixArg{kMatrixParams};
const UniformSpec kMatrixUniforms[] = {Internal(KI_TYPE_GENERIC_PTR)};
// Stops the build when MatrixUniform and kMatrixUniforms drift apart, since the enumerators are
// what address the uniform cells.
static_assert(ArgCount<MatrixUniform>() == std::size(kMatrixUniforms));

// Returns KI_STATUS_OK on every path; the verdict on the arguments goes out through
// kv_sp_set_exec_status instead. The built-in kernel is reported as information only, so its
// execution status stays OK.
KtStatus matrix_uniforms(KtShaderData *d) noexcept {
  KtShaderGlobals *g = KiShaderGetGlobals();
  const auto *m = ArgPointer<const KtPostprocessMatrix>(*d, kMatrixArg("matrix"));
  KtStatus s = KI_STATUS_OK;
  if (!m) {
    UniformCell(*d, MatrixUniform::used) = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &kBuiltInMatrix);
    if (g) g->Fwidth = 3, g->Fheight = 5;
    report_sizes(KI_STATUS_INFO, KV_SP_MSG_BUILT_IN_MATRIX, 5, 3);
    kv_sp_set_exec_status(KI_STATUS_OK);
    return KI_STATUS_OK;
  }
  // Only the pointer goes into the cell, so matrix_cell reads the caller's own record and weights,
  // not a copy.
  UniformCell(*d, MatrixUniform::used) = kv_cell_pointer(KI_TYPE_GENERIC_PTR, m);
  const KtInt32 rows = ArgInt(*d, kMatrixArg("rows")), columns = ArgInt(*d, kMatrixArg("columns"));
  // The order of the tests matters. Zero is even, so 0 rows would otherwise be reported as an even
  // size, and a negative size is caught here before the casts to KtNat32 further down could turn
  // it into a huge one.
  if (rows <= 0 || columns <= 0) s = report_sizes(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_MATRIX_EMPTY, rows, columns);
  else if (rows % 2 == 0 || columns % 2 == 0) s = report_sizes(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_MATRIX_EVEN, rows, columns);
  // The record says what it holds; a size it does not hold is never read.
  else if (!m->weights || m->rows != KtNat32(rows) || m->columns != KtNat32(columns))
    s = report_sizes(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_MATRIX_EVEN, rows, columns);
  // Width comes from columns and height from rows: 7 rows of 5 give Fwidth 5 and Fheight 7. The
  // index in matrix_cell relies on this.
  if (g) g->Fwidth = KtNat32(columns), g->Fheight = KtNat32(rows);
  kv_sp_set_exec_status(s);
  return KI_STATUS_OK;
}

// Returns one weight per call, from a row-major index. With the built-in 5 rows of 3, offset (0,
// 0) gives (2 + 0) * 3 + 1 + 0 = 7, the weight 24, and xf -1 with yf -2 gives index 0.
KtStatus matrix_cell(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *m = UniformPointer<const KtPostprocessMatrix>(*d, MatrixUniform::used);
  if (!g || !m) return KI_STATUS_OK;
  // xf and yf are signed offsets from the window's centre.
  const int64_t i = (int64_t(g->Fheight / 2) + KtInt32(g->yf)) * g->Fwidth + g->Fwidth / 2 + KtInt32(g->xf);
  // The bound comes from the record, not from Fwidth and Fheight, and is computed in 64 bits so
  // that the product cannot wrap. An index outside it yields 0.
  const KtFloat v = i >= 0 && i < int64_t(m->rows) * m->columns ? m->weights[i] : 0.0f;
  g->Co[0] = g->Co[1] = g->Co[2] = v;
  return KI_STATUS_OK;
}

constexpr const char *kMatrixGlobals[] = {"Co", "xf", "yf", "Fwidth", "Fheight"};
// The flag word and the mode carry the same number, 33 being 0x21, just as the table's defaults 19
// and 0x13 do.
const ShaderSpec kMatrix = PostprocessShader({.name = "matrix", .params = kMatrixParams, .uniforms = kMatrixUniforms,
                                              .globals = kMatrixGlobals, .flag_word_3 = 33, .mode = 0x21,
                                              .shade = matrix_cell, .uniforms_entry = matrix_uniforms});

// ---- "interlace" ----

constexpr ParamSpec kInterlaceParams[] = {
    Local(1, "buffer1", Null(KI_TYPE_GENERIC_PTR), KI_VERSION_KERO56, 58),
    Local(1, "buffer2", Null(KI_TYPE_GENERIC_PTR), KI_VERSION_KERO56, 59),
    Local(1, "half resolution", Bool(false), KI_VERSION_KERO56, 60),
};
constexpr ParamIndices kInterlaceArg{kInterlaceParams};

KtStatus bad(KtInt32 number) noexcept { return kv_sp_report(KI_STATUS_BAD_ARGUMENT, number); }

KtScreenBuffer field(const KtShaderData &d, KtNat32 a) noexcept { return ArgPointer<_KtScreenBuffer>(d, a); }

// Checks everything before a row is composed: both fields present, both with colour, equal in
// size, and fitting the output. Each failure is passed on as the execution status while the
// function itself returns KI_STATUS_OK.
KtStatus interlace_uniforms(KtShaderData *d) noexcept {
  KtScreenBuffer b1 = field(*d, kInterlaceArg("buffer1")), b2 = field(*d, kInterlaceArg("buffer2"));
  KtStatus s = KI_STATUS_OK;
  // Both pointers are tested before leaving, so one run reports both missing fields.
  if (!b1) s |= bad(KV_SP_MSG_NO_FIELD_1);
  if (!b2) s |= bad(KV_SP_MSG_NO_FIELD_2);
  if (s) {
    kv_sp_set_exec_status(KI_STATUS_BAD_ARGUMENT);
    return KI_STATUS_OK;
  }
  KtScreenBufferVal m1 = 0, m2 = 0;
  if (KiScreenBufferCheckContents(b1, &m1) != KI_STATUS_OK || KiScreenBufferCheckContents(b2, &m2) != KI_STATUS_OK ||
      !(m1 & m2 & KI_SCREEN_BUFFER_RGB)) {
    kv_sp_set_exec_status(bad(KV_SP_MSG_FIELD_NO_COLOUR));
    return KI_STATUS_OK;
  }
  KtStatus read = KI_STATUS_OK;
  const KtNat32 w1 = kv_sp_buffer_word(b1, KI_CONTROL_SCREEN_BUFFER_WIDTH, &read);
  const KtNat32 h1 = kv_sp_buffer_word(b1, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &read);
  const KtNat32 w2 = kv_sp_buffer_word(b2, KI_CONTROL_SCREEN_BUFFER_WIDTH, &read);
  const KtNat32 h2 = kv_sp_buffer_word(b2, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &read);
  if (read) {
    kv_sp_set_exec_status(read);
    return KI_STATUS_OK;
  }
  if (w1 != w2 || h1 != h2) {
    kv_sp_set_exec_status(bad(KV_SP_MSG_FIELD_SIZES));
    return KI_STATUS_OK;
  }
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtScreenBuffer out = g ? g->Bi : nullptr;
  const KtNat32 w = kv_sp_buffer_word(out, KI_CONTROL_SCREEN_BUFFER_WIDTH, &read);
  const KtNat32 h = kv_sp_buffer_word(out, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &read);
  if (read) {
    kv_sp_set_exec_status(read);
    return KI_STATUS_OK;
  }
  const bool half = ArgBool(*d, kInterlaceArg("half resolution"));
  // Widths must agree exactly. At half resolution an output 1080 rows high needs fields of 540
  // rows; otherwise the fields need all 1080.
  if (w != w1 || (half ? h / 2 != h1 : h != h1)) s |= bad(KV_SP_MSG_FIELD_OUTPUT);
  kv_sp_set_exec_status(s);
  return KI_STATUS_OK;
}

KtStatus interlace(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  KtScreenBuffer b1 = field(*d, kInterlaceArg("buffer1")), b2 = field(*d, kInterlaceArg("buffer2"));
  const bool half = ArgBool(*d, kInterlaceArg("half resolution"));
  KtData order{};
  KiControlGet(KI_CONTROL_POSTPROCESS_FIELD_ORDER, &order);
  KtNat32 sub[4] = {0, 0, 0, 0}, sub1[4] = {0, 0, 0, 0}, sub2[4] = {0, 0, 0, 0};
  KiScreenBufferGetSubImage(g->Bi, sub);
  KiScreenBufferGetSubImage(b1, sub1);
  KiScreenBufferGetSubImage(b2, sub2);
  KtNat32 fsub[4] = {sub[0], sub[1], sub[2], sub[3]};
  // Only the row bounds are halved: {0, 1919, 0, 1079} becomes {0, 1919, 0, 539}.
  if (half) fsub[2] >>= 1, fsub[3] >>= 1;
  KiScreenBufferSetSubImage(b1, fsub);
  KiScreenBufferSetSubImage(b2, fsub);
  // Both stay null when the field order is neither known value, and the loop then ends at row 0
  // with KI_STATUS_BAD_ARGUMENT.
  KtScreenBuffer even = nullptr, odd = nullptr;
  if (order.value.n32 == KI_POSTPROCESS_FIELD_ORDER_DEFAULT) even = b1, odd = b2;
  else if (order.value.n32 == KI_POSTPROCESS_FIELD_ORDER_SWAPPED) even = b2, odd = b1;
  KtStatus s = KI_STATUS_OK;
  // Sub-image bounds are inclusive, hence the + 1: columns 0 to 1919 need 1920 * 3 floats. The
  // same buffer serves every row.
  std::unique_ptr<KtFloat[]> row(new (std::nothrow) KtFloat[(size_t(sub[1] - sub[0]) + 1) * 3]);
  if (row) {
    for (KtNat32 r = 0; r <= sub[3] - sub[2]; ++r) {
      KtScreenBuffer source = r % 2 ? odd : even;
      s = source ? KiScreenBufferGetScanRGBFloat(source, half ? r / 2 : r, row.get()) : KtStatus(KI_STATUS_BAD_ARGUMENT);
      if (s == KI_STATUS_OK) s |= KiScreenBufferSetScanRGBFloat(g->Bo, r, row.get());
      if (s) break;
    }
  }
  // The fields belong to the caller, so their own sub-images, read before the change, are put back
  // even after the loop broke off on an error.
  KiScreenBufferSetSubImage(b1, sub1);
  KiScreenBufferSetSubImage(b2, sub2);
  kv_sp_set_exec_status(s);
  return KI_STATUS_OK;
}

constexpr const char *kBuffers[] = {"Bi", "Bo"};
const ShaderSpec kInterlace = PostprocessShader({.name = "interlace", .params = kInterlaceParams, .globals = kBuffers,
                                                 .shade = interlace, .uniforms_entry = interlace_uniforms});

}  // namespace

// These lie outside the unnamed namespace because the kvs_ functions are called from elsewhere by
// name; kMatrix and kInterlace remain visible in the rest of this source.
KV_SHADER_ENTRIES(matrix, kMatrix)
KV_SHADER_ENTRIES(interlace, kInterlace)
KtStatus kvs_matrix_postprocess() noexcept { return RegisterShader(KV_SHADER(matrix)); }
KtStatus kvs_interlace_postprocess() noexcept { return RegisterShader(KV_SHADER(interlace)); }
