// The byte-string and misuse-report helpers of tests/support/crypto_fixture.h.
#include "support/crypto_fixture.h"

namespace velum_test {

// Reads two digits at a time, so "0aff" gives 0x0a and 0xff. A last digit without a partner is
// dropped, and std::stoul throws on a pair that does not begin as a number.
Bytes FromHex(const std::string &hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(KtNat8(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const KtNat8 *bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}
std::string ToHex(const Bytes &b) { return ToHex(b.data(), b.size()); }

// Module and severity are checked too, since the log takes diagnostics from any module. The text
// is cell 0.
std::vector<std::string> MisuseTexts() {
  std::vector<std::string> texts;
  for (const Diagnostic &d : DiagnosticLog::Numbered(KI_CRYPTO_MSG_MISUSE))
    if (d.module == KI_MODULE_CRYPTO && d.status == KI_SEVERITY_DEBUG) texts.push_back(d.Text(0));
  return texts;
}
bool Reported(const std::string &text) {
  for (const std::string &t : MisuseTexts())
    if (t == text) return true;
  return false;
}

}  // namespace velum_test
