// The launcher's answers to the studio framework: the shop page, and the
// bridge's scrambled commands read from standard input.
#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

#include "encrypt/simple_crypt.h"
#include "fastglow.h"

namespace pelorin {

namespace {

bool DesktopOpen(const char *address) { return QDesktopServices::openUrl(QUrl(QString::fromUtf8(address))); }

UrlOpener &Opener() {
  static UrlOpener opener = DesktopOpen;
  return opener;
}

}  // namespace

std::vector<std::string> UnscrambledFields(const char *scrambled) {
  std::unique_ptr<char[]> text(Decrypt(scrambled));
  std::vector<std::string> fields;
  if (!text) return fields;
  std::string rest = text.get();
  for (std::string::size_type at; (at = rest.find(',')) != std::string::npos; rest.erase(0, at + 1))
    fields.push_back(rest.substr(0, at));
  fields.push_back(rest);
  return fields;
}

void SetUrlOpener(UrlOpener opener) { Opener() = opener ? opener : DesktopOpen; }

const char *ShopAddress() { return FASTGLOW_SHOP_ADDRESS; }

void FGGUIHandler::OnShop(void *) { Opener()(ShopAddress()); }

void FGGUIHandler::OnStandardInputReceived(void *line) {
  if (!line) return;
  const std::vector<std::string> fields = UnscrambledFields(static_cast<const char *>(line));
  if (fields.empty() || !studio) return;
  if (fields[0] == "Update" && fields.size() >= 2) {
    std::string path = fields[1];
    HoldHandedFolder(path);
    studio->LoadFile(path.data(), fields.size() > 2 && fields[2] == "NewSession" ? 1 : 0);
  } else if (fields[0] == "Terminate") {
    studio->Close();
  }
}

}  // namespace pelorin
