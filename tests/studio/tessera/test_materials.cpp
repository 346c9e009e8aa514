// Components and materials: the equality tests (tables of element pairs
// written by hand), the children made on demand (linked, so owned and
// found again by a walk), the repository keyed by "linkname", the Add
// operations with their reuse flag and reset rule, ApplyMaterial and
// ConsolidateBaseMaterial.
#include <functional>
#include <memory>

#include "tessera/manager.h"
#include "tessera_test.h"

using namespace tessera;
using tessera_test::ChainAndDom;
using tessera_test::Parse;

namespace {

// Two sibling elements a and b of one document, each under a node of T.
template <class T>
struct Pair {
  // Both texts go under one root with a units scale of 1, so dimensional values read as they are
  // written. Each argument must be exactly one element with no text around it, because second is
  // set on the node directly after the first.
  explicit Pair(const std::string &a, const std::string &b) {
    document = Parse(("<snapRoot unitsScale=\"1\">" + a + b + "</snapRoot>").c_str());
    first.SetDomNode(document.documentElement().firstChild());
    second.SetDomNode(document.documentElement().firstChild().nextSibling());
  }
  // Members are destroyed in reverse order, so both nodes go while the document they point into is
  // still held here.
  QDomDocument document;
  T first, second;
};

std::string Text(const QDomNode &node) { return tessera_test::Canon(node); }

// This is a plain char pointer, so a table row that joins it to a literal has to turn the literal
// into a std::string first; two pointers cannot be added.
const char *kRed = R"(<param name="Colour" type="colour" val="1 0 0"/>)";

// attrs is pasted directly behind the tag name and so has to begin with a space: ` enabled="0"`
// gives `<map enabled="0">`.
std::string Map(const std::string &params, const std::string &attrs = "") {
  return "<map" + attrs + ">" + params + "</map>";
}

// Width, Height and the two offsets carry the dimensional mark "D", while Rotation does not. Rows
// append further parameters to this text, so two maps built on it differ only in what was
// appended.
const std::string kMapBase =
    R"(<param name="Texture" type="string" val="wood.jpg"/><param name="Width" type="float" prop="D" val="2"/>)"
    R"(<param name="Height" type="float" prop="D" val="3"/><param name="S Offset" type="float" prop="D" val="0.1"/>)"
    R"(<param name="T Offset" type="float" prop="D" val="0.2"/><param name="Rotation" type="float" val="45"/>)";

}  // namespace

// Each row asks first.Equal(&second) in that direction only, so a rule that must hold both ways
// needs a second row with the texts swapped, as the finishes have.
TEST(TesseraComponents, EqualityTables) {
  struct Case {
    const char *what;
    std::string a, b;
    bool equal;
  };
  const std::string reflect = R"(<param name="S Reflect" type="boolean" val="1"/><param name="T Reflect" type="boolean" val="0"/>)";
  const std::string reflectOther = R"(<param name="S Reflect" type="boolean" val="0"/><param name="T Reflect" type="boolean" val="0"/>)";
  // A parameter that only one side holds is no difference: kMapBase equals a map with nothing but
  // the same texture. The "texture case" row therefore fails on "wood.jpg" against "Wood.jpg"
  // alone. The last row expects false from two identical texts, because a nan does not equal
  // itself.
  const Case maps[] = {
      {"same maps", Map(kMapBase + reflect), Map(kMapBase + reflect), true},
      {"S Reflect differs", Map(kMapBase + reflect), Map(kMapBase + reflectOther), false},
      {"texture case", Map(kMapBase), Map(R"(<param name="Texture" type="string" val="Wood.jpg"/>)"), false},
      {"a width only one side reads", Map(kMapBase), Map(R"(<param name="Texture" type="string" val="wood.jpg"/>)"), true},
      {"disabled", Map(kMapBase), Map(kMapBase, R"( enabled="0")"), false},
      {"use alpha differs", Map(kMapBase + R"(<param name="Use Alpha" type="boolean" val="1"/>)"),
       Map(kMapBase + R"(<param name="Use Alpha" type="boolean" val="0"/>)"), false},
      {"not a number", Map(R"(<param name="Rotation" type="float" val="nan"/>)"), Map(R"(<param name="Rotation" type="float" val="nan"/>)"), false},
  };
  for (const Case &c : maps) {
    Pair<ShaderMap> p(c.a, c.b);
    EXPECT_EQ(p.first.Equal(&p.second), c.equal) << c.what;
  }

  // An absent "enabled" counts as 1, so it matches "1" and differs from "0". In the third row the
  // second element has no colour to read, and a value readable on one side only does not make the
  // two unequal.
  const Case colours[] = {
      {"plain, enabled absent and 1", std::string("<plainColour>") + kRed + "</plainColour>",
       std::string("<plainColour enabled=\"1\">") + kRed + "</plainColour>", true},
      {"plain, one disabled", std::string("<plainColour>") + kRed + "</plainColour>",
       std::string("<plainColour enabled=\"0\">") + kRed + "</plainColour>", false},
      {"plain, one unreadable colour", std::string("<plainColour>") + kRed + "</plainColour>", "<plainColour/>", true},
  };
  for (const Case &c : colours) {
    Pair<ShaderPlainColour> p(c.a, c.b);
    EXPECT_EQ(p.first.Equal(&p.second), c.equal) << c.what;
  }

  // Builds the element a ShaderColour sits on: a parameter of type "shader" whose children hold
  // the actual colour or map. An empty inner text gives a shader with neither.
  auto shader = [](const std::string &inner) { return R"(<param name="Colour" type="shader" val="colour">)" + inner + "</param>"; };
  const std::string plain = std::string("<plainColour>") + kRed + "</plainColour>";
  // Both sides must hold the same kinds of child before the contents matter, so a plain colour
  // with a map differs from the same plain colour alone. Two shaders with no child at all are
  // unequal, which is also why two empty colours compare unequal in the next test.
  const Case shaders[] = {
      {"plain only, both", shader(plain), shader(plain), true},
      {"plain and map against plain", shader(plain + Map(kMapBase)), shader(plain), false},
      {"plain against map", shader(plain), shader(Map(kMapBase)), false},
      {"maps only", shader(Map(kMapBase)), shader(Map(kMapBase)), true},
      {"neither", shader(""), shader(""), false},
  };
  for (const Case &c : shaders) {
    Pair<ShaderColour> p(c.a, c.b);
    EXPECT_EQ(p.first.Equal(&p.second), c.equal) << c.what;
  }

  // The refname alone decides for a finish: with none on either side a "roughness" held by one is
  // ignored, and with the same one on both sides the extra "x" is ignored too.
  const Case finishes[] = {
      {"no refnames, other parameters", R"(<finish><param name="roughness" type="float" val="1"/></finish>)", "<finish/>", true},
      {"one refname", R"(<finish refname="Matte"/>)", "<finish/>", false},
      {"other has one", "<finish/>", R"(<finish refname="Matte"/>)", false},
      {"same refname", R"(<finish refname="Matte"/>)", R"(<finish refname="Matte"><param name="x" type="float" val="1"/></finish>)", true},
  };
  for (const Case &c : finishes) {
    Pair<Finish> p(c.a, c.b);
    EXPECT_EQ(p.first.Equal(&p.second), c.equal) << c.what;
  }

  const std::string bumpColour = shader(Map(kMapBase));
  // Without refnames the values are compared, so 0.5 against 0.6 is a difference. With the shared
  // refname "B" heights of 0.5 and 9 still count as equal.
  const Case bumps[] = {
      {"same", R"(<bump><param name="Height" type="float" val="0.5"/>)" + bumpColour + "</bump>",
       R"(<bump><param name="Height" type="float" val="0.5"/>)" + bumpColour + "</bump>", true},
      {"height differs", R"(<bump><param name="Height" type="float" val="0.5"/>)" + bumpColour + "</bump>",
       R"(<bump><param name="Height" type="float" val="0.6"/>)" + bumpColour + "</bump>", false},
      {"refname decides before the values", R"(<bump refname="B"><param name="Height" type="float" val="0.5"/></bump>)",
       R"(<bump refname="B"><param name="Height" type="float" val="9"/></bump>)", true},
  };
  for (const Case &c : bumps) {
    Pair<Bump> p(c.a, c.b);
    EXPECT_EQ(p.first.Equal(&p.second), c.equal) << c.what;
  }

  // The shader is the same on both sides, so the result rests on InvertMask being 1 against 0.
  Pair<Transparency> t(R"(<transparency><param name="InvertMask" type="boolean" val="1"/>)" + shader(plain) + "</transparency>",
                       R"(<transparency><param name="InvertMask" type="boolean" val="0"/>)" + shader(plain) + "</transparency>");
  EXPECT_FALSE(t.first.Equal(&t.second));
}

TEST(TesseraComponents, ChildrenMadeOnDemandAreLinkedAndOwned) {
  // Comparing two colours without "diffuse" gives each a diffuse with a
  // shader colour, and they are not equal (neither holds a plain colour or
  // a map).
  Pair<Colour> p("<colour/>", "<colour/>");
  // This comparison writes to the document: it makes the missing children on its way. The checks
  // below look at what it left behind, so it has to run first.
  EXPECT_FALSE(p.first.Equal(&p.second));
  EXPECT_EQ(Text(p.first.GetDomNode()),
            R"(<colour><diffuse enabled="1"><param name="Colour" type="shader" val="colour"/></diffuse></colour>)");
  EXPECT_EQ(ChainAndDom(&p.first), "diffuse | diffuse");
  // A second ask finds the same nodes instead of making more.
  ShaderDiffuse *diffuse = p.first.GetDiffuse();
  EXPECT_EQ(diffuse->GetColour(), diffuse->GetColour());
  EXPECT_EQ(p.first.GetDiffuse(), diffuse);
  // The argument says whether to make a missing map. The call with 0 must come before the one with
  // 1, since afterwards it would find the map just made.
  EXPECT_EQ(diffuse->GetColour()->GetMap(0), nullptr);
  ShaderMap *map = diffuse->GetColour()->GetMap(1);
  EXPECT_EQ(map->GetAttributeString("enabled"), "1");
  EXPECT_EQ(ChainAndDom(diffuse->GetColour()), "map | map");

  // A material's components made with create are its children: they are
  // found again by a walk and go with the material (the sanitizer builds
  // see a leak or a double removal otherwise).
  QDomDocument d = Parse("<r><materialRepository><material linkname=\"m\"/></materialRepository></r>");
  // Held by pointer so that the repository can be destroyed in mid-test while the document stays
  // alive to be looked at.
  auto repository = std::make_unique<MaterialRepository>();
  repository->SetDomNode(d.documentElement().firstChild());
  repository->Populate();
  Material *m = repository->GetMaterial("m");
  ASSERT_NE(m, nullptr);
  Bump *bump = m->GetBump(1);
  Transparency *transparency = m->GetTransparency(1);
  Colour *colour = m->GetColour(1);
  // With 0 the getters only look, so getting the same pointers back shows that the calls with 1
  // linked what they made into the material.
  EXPECT_EQ(m->GetBump(0), bump);
  EXPECT_EQ(m->GetTransparency(0), transparency);
  EXPECT_EQ(m->GetColour(0), colour);
  EXPECT_EQ(ChainAndDom(m), "bump transparency colour | bump transparency colour");
  m->SetBump(bump);  // its own bump: nothing changes
  EXPECT_EQ(ChainAndDom(m), "bump transparency colour | bump transparency colour");
  repository.reset();
  // Destroying the repository takes its own element out of the document as well, with the material
  // and the three components inside it.
  EXPECT_EQ(Text(d.documentElement()), "<r/>");
}

TEST(TesseraMaterials, RepositoryIsKeyedByLinkName) {
  QDomDocument d = Parse(R"(<materialRepository><material linkname="a" refname="Oak"/>
      <material linkname="b"/><material linkname="B"/></materialRepository>)");
  MaterialRepository repository;
  repository.SetDomNode(d.documentElement());
  repository.Populate();
  EXPECT_EQ(repository.GetNumMaterials(), 3);
  // Keys are case-sensitive, so "b" and "B" are two materials. Index 2 is the third material
  // because the line break after the first one is not kept as a node.
  EXPECT_EQ(repository.GetMaterial("B")->GetDomNode(), d.documentElement().childNodes().at(2));
  EXPECT_EQ(repository.GetMaterial("c"), nullptr);
  // A created material has an element but no place in the document until AddMaterial links it. Its
  // name is set before that, so it already has its key when it is added. The test does not delete
  // it, as it belongs to the repository from then on.
  Material *made = repository.CreateMaterial();
  made->SetLinkName("c");
  EXPECT_TRUE(made->GetDomNode().parentNode().isNull());
  repository.AddMaterial(made);
  EXPECT_EQ(repository.GetMaterial("c"), made);
  EXPECT_EQ(repository.GetFirstMaterial()->GetNext()->GetLinkName(), "b");
  repository.RemoveMaterial(repository.GetMaterial("b"));
  // The order was a, b, B, c; without b three remain, and the first one's next must now be B.
  EXPECT_EQ(ChainAndDom(&repository), "material material material | material material material");
  EXPECT_EQ(repository.GetFirstMaterial()->GetNext()->GetLinkName(), "B");
  repository.Clear();
  EXPECT_EQ(repository.GetNumMaterials(), 0);
  // Clear removes the materials but keeps the repository's own element, unlike destroying the
  // repository.
  EXPECT_EQ(Text(d.documentElement()), "<materialRepository/>");
}

namespace {

// A palette and a snapshot repository in two documents, as the driver has
// them.
struct Materials : ::testing::Test {
  // The framework makes a new fixture for each test, so edits to either document do not reach the
  // next one.
  void SetUp() override {
    palette = Parse(R"(<materials>
      <material refname="Oak" subcat="Wood"><colour refname="oak"/><finish refname="Satin"/>
        <bump><param name="Height" type="float" val="0.2"/></bump></material>
      <material><colour><diffuse><param name="Colour" type="shader" val="colour"><plainColour>
        <param name="Colour" type="colour" val="0 0 1"/></plainColour></param></diffuse></colour>
        <finish reset="1"/></material>
      <material><colour refname="base colour"/><finish refname="base finish"/></material>
    </materials>)");
    // Body shares the colour refname "oak" with the palette's first material, has no finish, and
    // has an inverted transparency that the later operations have to replace or remove.
    snapshot = Parse(R"(<materialRepository>
      <material linkname="Body"><colour refname="oak"/>
        <transparency><param name="InvertMask" type="boolean" val="1"/></transparency></material>
    </materialRepository>)");
    repository.SetDomNode(snapshot.documentElement());
    repository.Populate();
    QDomElement e = palette.documentElement().firstChildElement();
    // The pointers are paired with the palette's elements by position, so this list and the text
    // above must keep the same order: Oak, the blue one, the base.
    for (Material *m : {&oak, &blue, &base}) {
      m->SetDomNode(e);
      e = e.nextSiblingElement();
    }
  }
  // The documents are declared before the nodes over them and so are destroyed after them.
  QDomDocument palette, snapshot;
  MaterialRepository repository;
  Material oak, blue, base;
};

}  // namespace

TEST_F(Materials, AddingAComponentKeepsOneThatMatches) {
  // Starts at a value that is neither answer, so the check for 1 proves that the call wrote the
  // flag.
  int reused = -1;
  // Both colours have the refname "oak" and are therefore equal, so Body's existing colour is
  // returned and nothing is copied.
  Colour *kept = repository.AddColour(oak.GetColour(0), "Body", &reused);
  EXPECT_EQ(reused, 1);
  EXPECT_EQ(kept, repository.GetMaterial("Body")->GetColour(0));
  // An unknown link name yields null and still sets the flag, here from 1 back to 0.
  EXPECT_EQ(repository.AddColour(oak.GetColour(0), "Nobody", &reused), nullptr);
  EXPECT_EQ(reused, 0);

  // The blue colour has no refname while Body's has "oak", so they differ and a copy takes the old
  // one's place. The copy must belong to the snapshot's document, not the palette's, with the same
  // content as its source.
  Colour *copy = repository.AddColour(blue.GetColour(0), "Body", &reused);
  EXPECT_EQ(reused, 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetDomNode().ownerDocument(), snapshot);
  EXPECT_EQ(Text(copy->GetDomNode()), Text(blue.GetColour(0)->GetDomNode()));
  EXPECT_EQ(repository.GetMaterial("Body")->GetColour(0), copy);

  // A null source means "no colour": Body's colour is removed, and null is the expected result and
  // not a sign of failure.
  EXPECT_EQ(repository.AddColour(nullptr, "Body", &reused), nullptr);
  EXPECT_EQ(reused, 0);
  EXPECT_EQ(repository.GetMaterial("Body")->GetColour(0), nullptr);
}

TEST_F(Materials, AResetFinishLeavesOneOpaqueWhiteTransparency) {
  // The source finish has reset="1", which also replaces the target's transparency. The reuse flag
  // is optional, so null is accepted.
  Finish *finish = repository.AddFinish(blue.GetFinish(), "Body", nullptr);
  ASSERT_NE(finish, nullptr);
  Material *body = repository.GetMaterial("Body");
  // Counts the elements because a leftover transparency beside the new one would go unnoticed
  // through GetTransparency. InvertMask was 1 before and has to be 0 afterwards.
  EXPECT_EQ(body->GetDomNode().toElement().elementsByTagName("transparency").size(), 1);
  EXPECT_EQ(Text(body->GetTransparency(0)->GetDomNode()),
            R"(<transparency><param name="Colour" type="shader" val="colour"><plainColour enabled="1">)"
            R"(<param name="Colour" type="colour" val="1 1 1"/></plainColour></param>)"
            R"(<param name="InvertMask" type="boolean" val="0"/></transparency>)");
}

TEST_F(Materials, ApplyingAMaterialReplacesItsComponents) {
  int reused = -1;
  // Body has no refname and Oak has one, so they are not equal and the components are replaced.
  // Refname and subcat are taken over, but the linkname stays "Body", since that is the key the
  // repository finds it by.
  Material *target = repository.ApplyMaterial(&oak, "Body", &reused);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(reused, 0);
  EXPECT_EQ(target->GetRefName(), "Oak");
  EXPECT_EQ(target->GetSubCat(), "Wood");
  EXPECT_EQ(target->GetTransparency(0), nullptr);  // the source has none
  EXPECT_EQ(Text(target->GetDomNode()),
            R"(<material linkname="Body" refname="Oak" subcat="Wood"><colour refname="oak"/><finish refname="Satin"/>)"
            R"(<bump><param name="Height" type="float" val="0.2"/></bump></material>)");
  // After the first call Body equals Oak, so the second returns the same material and reports it
  // as reused.
  EXPECT_EQ(repository.ApplyMaterial(&oak, "Body", &reused), target);
  EXPECT_EQ(reused, 1);
  EXPECT_EQ(repository.ApplyMaterial(&oak, "Nobody", &reused), nullptr);
  // Two materials without refnames and without components are equal.
  Pair<Material> bare("<material/>", "<material/>");
  EXPECT_TRUE(bare.first.Equal(&bare.second, true));
}

TEST_F(Materials, TheBaseMaterialFoldsIn) {
  // The base is copied in as a material nested inside Body; the palette's own stays where it is.
  Material *copy = repository.AddBaseMaterial(&base, "Body");
  ASSERT_NE(copy, nullptr);
  Material *body = repository.GetMaterial("Body");
  EXPECT_EQ(body->GetBaseMaterial(), copy);
  // The two differ only in the nested material, so they are equal while the second argument of
  // Equal is false and unequal once it asks for base materials to count.
  Pair<Material> other(R"(<material><colour refname="c"/><material refname="x"/></material>)",
                       R"(<material><colour refname="c"/></material>)");
  EXPECT_TRUE(other.first.Equal(&other.second, false));
  EXPECT_FALSE(other.first.Equal(&other.second, true));
  // Body has a colour but no finish, and the base has both. Folding in fills only what is missing,
  // then drops the nested material.
  body->ConsolidateBaseMaterial();
  EXPECT_EQ(body->GetBaseMaterial(), nullptr);
  EXPECT_EQ(body->GetColour(0)->GetRefName(), "oak");             // its own colour stays
  EXPECT_EQ(body->GetFinish()->GetRefName(), "base finish");      // the base's finish is copied in
}
