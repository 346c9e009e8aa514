// The interface shaders that render styles and RPC objects are made of in
// the tests and the fuzz programs, standing in for the libraries' own: the
// "test style" (capabilities 16, 100 and 117) and the "test rpc" with its
// placing arguments (100 and 122), their shader-table entries, and the way
// entries join this process's copy of the table texts. Entries must be
// there before the table's first start in the process and the prototypes
// registered before each start of the session manager: a table entry
// without its prototype stays disabled. Free of the test framework.
#ifndef VELUM_TEST_ENTITY_TYPE_SHADERS_H
#define VELUM_TEST_ENTITY_TYPE_SHADERS_H

#include <fstream>
#include <sstream>
#include <string>

#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "support/shader_prototypes.h"
#include "support/shader_table_start.h"
#include "system/kit/cells.h"

namespace velum_test {

constexpr const char *kTestStyleShader = "test style";
constexpr const char *kRpcShader = "test rpc";
constexpr const char *kTestStyleEntries = "6990 16 \"test style\" SHADER\n";
constexpr const char *kTestRpcEntries = "6991 16 \"test rpc\" SHADER\n1473 6991 position POINT\n1474 6991 up VECTOR\n";

// Adds the entries in a file of their own to this process's copy of the
// table texts, once; false when the copy cannot be written.
inline bool AddTableEntries(const std::string &file, const std::string &entries) {
  const std::string folder = shader_table_detail::Folder().path();
  if (folder.empty()) return false;
  std::ifstream in(folder + "/shaders.dat");
  std::stringstream text;
  text << in.rdbuf();
  if (text.str().find("include " + file + "\n") != std::string::npos) return true;
  std::ofstream(folder + "/" + file) << entries;
  std::ofstream all(folder + "/shaders.dat", std::ios::app);
  all << "include " << file << "\n";
  return bool(all);
}

inline KtStatus AddCapabilities(const char *name, std::initializer_list<KtNat32> capabilities) {
  KtShaderPrototype proto = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, name);
  if (!proto) return KI_STATUS_FAIL;
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 c : capabilities) status |= KvShaderPrototypeAddCapability(proto, c);
  return status;
}

inline KtStatus RegisterStyleShader() {
  const KtStatus s = RegisterPrototype(KI_SHADER_CLASS_INTERFACE, kTestStyleShader, {0x5060300u, 0x8030300u}, {});
  return KI_FAILED(s) ? s : AddCapabilities(kTestStyleShader, {16u, 100u, 117u});
}

// The content's name and placing arguments, and the primitive it draws.
inline KtStatus RegisterRpcShader() {
  KtData none{}, point = kv_cell(KI_TYPE_POINT), vector = kv_cell(KI_TYPE_VECTOR);
  none.type = KI_TYPE_GENERIC_PTR;
  vector.value.f[1] = 1;
  const KtStatus s = RegisterPrototype(KI_SHADER_CLASS_INTERFACE, kRpcShader, {0x8030300u},
                                       {{"file name", kv_cell_string("")},
                                        {"position", point},
                                        {"up", vector},
                                        {"rotation", kv_cell_float(0)},
                                        {"scale", kv_cell_float(1)},
                                        {"snap to view", kv_cell_boolean(0)},
                                        {"view dependency", kv_cell_boolean(1)},
                                        {"transparency", kv_cell_boolean(0)},
                                        {"primitive", none},
                                        {"rpc object", none}});
  return KI_FAILED(s) ? s : AddCapabilities(kRpcShader, {100u, 122u});
}

}  // namespace velum_test

#endif
