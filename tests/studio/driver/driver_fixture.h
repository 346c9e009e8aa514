// The driver tests' fixture: the session layer's application started on
// the build's content folder (the compiled shader table and the pack
// "base"), the first-image session restored, and descriptions parsed from
// text. Each test gets a fresh application and session.
#ifndef TSR_TEST_DRIVER_FIXTURE_H
#define TSR_TEST_DRIVER_FIXTURE_H

#include <gtest/gtest.h>

#include <QDomDocument>
#include <memory>
#include <string>
#include <vector>

#include "ki/status.h"
#include "recording_material.h"
#include "tessera/xml_utils.h"
#include "velum/vl_application.h"
#include "velum/vl_background.h"
#include "velum/vl_material.h"
#include "velum/vl_session.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace driver_test {

inline void *T(const char *text) { return const_cast<char *>(text); }

inline QDomDocument Parse(const std::string &text) {
  QDomDocument document;
  EXPECT_TRUE(tessera::XMLUtils::Parse(document, QString::fromStdString(text))) << text;
  return document;
}

// A node of class N over the first child element of a parsed document's
// root, which the test keeps alive.
template <class N>
struct Described {
  explicit Described(const std::string &inner)
      : document(Parse("<snapRoot unitsScale=\"1\">" + inner + "</snapRoot>")) {
    node.SetDomNode(document.documentElement().firstChildElement());
  }
  QDomDocument document;
  N node;
};

// The four colours of the view's horizon background (sky, horizon sky,
// horizon ground, ground); empty when it has none or they do not read.
inline std::vector<std::vector<float>> HorizonOf(velum::SessionView *view) {
  auto *horizon = dynamic_cast<velum::HorizonBackground *>(view->GetBackground());
  float c[4][3];
  if (!horizon || horizon->GetColours(c[0], c[1], c[2], c[3]) != 0) return {};
  return {{c[0], c[0] + 3}, {c[1], c[1] + 3}, {c[2], c[2] + 3}, {c[3], c[3] + 3}};
}

class LiveDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    velum::Application *app = velum::Application::Instance();
    ASSERT_FALSE(KI_FAILED(app->Initialise(T(VL_CONTENT_DIR), nullptr, 6, 0, 0.0f)));
    ASSERT_EQ(app->GetContentManager()->Initialise(), 0u);
    session = std::make_unique<velum::Session>();
    const std::string scene = std::string(VELUM_DATA_DIR) + "/scenes/first-image.kga";
    ASSERT_EQ(session->RestoreKGA(T(scene.c_str()), 0), 0u) << scene;
    view = session->GetSessionView(0);
    ASSERT_NE(view, nullptr);
  }
  void TearDown() override {
    session.reset();
    velum::Application::Terminate();
  }
  // A recording material over a new engine material entity of that name.
  static std::unique_ptr<RecordingMaterial> Named(const char *name) {
    velum::Material *made = velum::Material::Copy(nullptr);
    _KtEntity *entity = made ? made->GetEntity() : nullptr;
    if (made) made->_SetEntity(nullptr);
    delete made;
    auto recording = std::make_unique<RecordingMaterial>(entity);
    recording->SetName(T(name));
    return recording;
  }
  std::unique_ptr<velum::Session> session;
  velum::SessionView *view = nullptr;
};

}  // namespace driver_test

#endif
