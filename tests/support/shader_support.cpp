// The helpers of tests/support/shader_support.h that fail the calling test.
#include "support/shader_support.h"

namespace velum_test {

// Registers the prototype or fails the calling test.
void Register(KtNat32 class_id, const char *name, std::initializer_list<KtVersion> versions,
              std::initializer_list<PrototypeArgument> arguments) {
  ASSERT_EQ(RegisterPrototype(class_id, name, versions, arguments), 0u) << name;
}

// The current version word of a registered prototype.
KtVersion PrototypeVersion(KtNat32 class_id, const char *name) {
  KtData out{};
  EXPECT_EQ(KiShaderPrototypeEnquire(KiShaderPrototypeFindFromName(class_id, name), KI_SHADER_PROTO_VERSION, nullptr,
                                     &out),
            0u);
  return out.value.n32;
}

// A shader's argument value, expecting the read to succeed.
KtData Arg(KtShader s, const char *name) {
  KtData d{};
  EXPECT_EQ(KiShaderGetArg(s, name, &d), 0u) << name;
  return d;
}

std::string ShaderName(KtShader s) {
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  const char *const *names = nullptr;
  return s && !KI_FAILED(KiShaderEnquire(s, &class_id, &name, &count, &names)) && name ? name : "";
}

}  // namespace velum_test
