// Helpers of the scene-description tests: documents from text, the node
// chain beside the DOM children, and outside tools run on files.
#ifndef TESSERA_TEST_H
#define TESSERA_TEST_H

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "tessera/directory_handler.h"
#include "tessera/node.h"
#include "tessera/schema.h"
#include "tessera/xml_utils.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace tessera_test {

inline QDomDocument Parse(const char *text) {
  QDomDocument document;
  EXPECT_TRUE(tessera::XMLUtils::Parse(document, QString::fromUtf8(text))) << text;
  return document;
}

// The node names of the chain under parent and, after "|", of its DOM
// children: both must agree after every edit. Text nodes show as "#text".
inline std::string ChainAndDom(tessera::TesseraNode *parent) {
  std::string chain, dom;
  for (tessera::TesseraNode *n = parent->GetChild(1, 0); n != nullptr; n = n->GetNext()) {
    chain += (chain.empty() ? "" : " ") + n->GetNodeName().toStdString();
    if (n->GetDomNode().parentNode() != parent->GetDomNode()) chain += "(not in the parent's element)";
    if (n->GetParent() != parent) chain += "(parent link)";
  }
  for (QDomNode d = parent->GetDomNode().firstChild(); !d.isNull(); d = d.nextSibling())
    dom += (dom.empty() ? "" : " ") + d.nodeName().toStdString();
  return chain + " | " + dom;
}

// The subtree as text with each element's attributes in name order (Qt
// writes them in hash order): for comparing elements in a test.
inline std::string Canon(const QDomNode &node) {
  if (node.isText()) return node.nodeValue().toStdString();
  if (!node.isElement()) return std::string();
  QDomElement e = node.toElement();
  std::map<std::string, std::string> attributes;
  QDomNamedNodeMap map = e.attributes();
  for (int i = 0; i < map.size(); ++i)
    attributes[map.item(i).nodeName().toStdString()] = map.item(i).nodeValue().toStdString();
  std::string out = "<" + e.tagName().toStdString();
  for (const auto &[name, value] : attributes) out += " " + name + "=\"" + value + "\"";
  std::string inner;
  for (QDomNode c = node.firstChild(); !c.isNull(); c = c.nextSibling()) inner += Canon(c);
  return out + (inner.empty() ? "/>" : ">" + inner + "</" + e.tagName().toStdString() + ">");
}

// Runs a shell command; its standard output, and its status in *status.
inline std::string Run(const std::string &command, int *status = nullptr) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  int rc = pclose(pipe);
  if (status != nullptr) *status = rc;
  return out;
}

// Every path under folder, sorted, for before-and-after comparisons.
inline std::string Listing(const std::string &folder) {
  std::set<std::string> paths;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) paths.insert(entry.path().string());
  std::string out;
  for (const auto &p : paths) out += p + "\n";
  return out;
}

// The handler starts every test as a fresh one.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { tessera::GetDirectoryHandler()->Reset(); }
  void TearDown() override { tessera::GetDirectoryHandler()->Reset(); }
};

}  // namespace tessera_test

#endif
