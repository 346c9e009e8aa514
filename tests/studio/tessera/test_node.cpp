// The node tree over a document: lazy navigation, the five edits keeping
// the chain and the DOM children equal, destruction, the attribute
// accessors and the three-number text.
#include <memory>

#include "support/files_support.h"
#include "tessera_test.h"

using tessera::TesseraNode;
using tessera::TesseraSchema;
using tessera_test::ChainAndDom;
using tessera_test::Parse;

namespace {

// A root over <p><a/><b/><c/></p>, its children made.
struct Tree {
  // Asks for the first child at once, so the edits under test work on a chain that already exists.
  // For an element without children this makes nothing.
  explicit Tree(const char *text = "<p><a/><b/><c/></p>") : document(Parse(text)) {
    root.SetDomNode(document.documentElement());
    root.GetChild(1, 1);
  }
  // A node takes its element out of the document when destroyed; giving the root an empty node
  // first prevents that.
  ~Tree() { root.SetDomNode(QDomNode()); }  // the document outlives the test's view of it
  // Walks i steps from the first child, so i must be below the number of children.
  TesseraNode *Child(int i) {
    TesseraNode *n = root.GetChild(1, 1);
    while (i-- > 0) n = n->GetNext();
    return n;
  }
  // The element comes from the tree's own document but has no parent yet. The caller owns the node
  // until an edit links it into the tree.
  TesseraNode *NewElement(const char *tag) {
    auto *node = new TesseraNode();
    node->SetDomNode(document.createElement(QString::fromLatin1(tag)));
    return node;
  }
  QDomDocument document;
  TesseraNode root;
};

TEST(TesseraNodeTest, ChildrenAreMadeOnceAndOnlyWhenAsked) {
  QDomDocument document = Parse("<p>text<a/><!--note--><b/></p>");
  TesseraNode root;
  root.SetDomNode(document.documentElement());
  // Only nodes already made are counted, so the answer is 0 although the element has four
  // children.
  EXPECT_EQ(root.GetNumChildren(), 0);
  // A first argument of 0 looks without making anything.
  EXPECT_EQ(root.GetChild(0, 1), nullptr);
  TesseraNode *first = root.GetChild(1, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(root.GetChild(1, 1), first);
  EXPECT_EQ(first->GetNext(), first->GetNext());
  // Once the first child exists the count covers all four, though only two have been asked for by
  // now.
  EXPECT_EQ(root.GetNumChildren(), 4);  // text and comment nodes count
  EXPECT_EQ(first->GetNumSiblings(), 4);
  EXPECT_EQ(ChainAndDom(&root), "#text a #comment b | #text a #comment b");
  EXPECT_EQ(root.GetChildPos(first->GetNext()), 1);
  TesseraNode stranger;
  // A node that is not a child gets the number of children as its position, one past the last
  // valid index, and not a negative value.
  EXPECT_EQ(root.GetChildPos(&stranger), 4);
  root.SetDomNode(QDomNode());
}

TEST(TesseraNodeTest, InsertPlacesTheNodeAtItsPositionInBothTrees) {
  // Positions run from 0, in front of the first, to 3, behind the last; a larger one such as 99
  // also appends. Each case needs a tree of its own because the insertion changes it.
  const struct {
    int position;
    const char *order;
  } cases[] = {{0, "n a b c | n a b c"}, {1, "a n b c | a n b c"}, {2, "a b n c | a b n c"},
               {3, "a b c n | a b c n"}, {99, "a b c n | a b c n"}};
  for (const auto &c : cases) {
    Tree tree;
    tree.root.InsertNode(tree.NewElement("n"), c.position);
    EXPECT_EQ(ChainAndDom(&tree.root), c.order) << "position " << c.position;
  }
  // Into an empty element, and a node of another document is imported.
  Tree empty("<p/>");
  QDomDocument other = Parse("<x><n k='v'/></x>");
  auto *foreign = new TesseraNode();
  foreign->SetDomNode(other.documentElement().firstChild());
  empty.root.InsertNode(foreign, 0);
  EXPECT_EQ(ChainAndDom(&empty.root), "n | n");
  // The import makes a new element in the target document, and the node must point to that one and
  // no longer to its original.
  EXPECT_EQ(foreign->GetDomNode().ownerDocument(), empty.document);
  EXPECT_EQ(empty.document.documentElement().firstChildElement().attribute("k"), "v");
}

TEST(TesseraNodeTest, AddDetachDeleteAndReplaceKeepBothTreesInStep) {
  {
    Tree tree;
    tree.root.AddNode(tree.NewElement("n"), true);
    // Adding null is accepted and changes nothing, as the order below shows.
    tree.root.AddNode(nullptr, true);
    EXPECT_EQ(ChainAndDom(&tree.root), "a b c n | a b c n");
    Tree empty("<p/>");
    // With no children there is no last sibling to link behind, so the node has to become the
    // first child.
    empty.root.AddNode(empty.NewElement("n"), true);
    EXPECT_EQ(ChainAndDom(&empty.root), "n | n");
  }
  // First, middle and last child are separate cases, since removing the first changes the parent's
  // link and removing the others changes a sibling's.
  for (int i = 0; i < 3; ++i) {
    Tree tree;
    TesseraNode *node = tree.Child(i);
    tree.root.DetachNode(node, true);
    static const char *left[] = {"b c | b c", "a c | a c", "a b | a b"};
    EXPECT_EQ(ChainAndDom(&tree.root), left[i]) << "detached child " << i;
    // Detached, it holds its element outside the document and destroys only
    // itself.
    EXPECT_TRUE(node->GetDomNode().parentNode().isNull());
    // A node owns the siblings behind it, so a link left in place would make the delete below take
    // them along.
    EXPECT_EQ(node->PeekNext(), nullptr);
    delete node;
    EXPECT_EQ(ChainAndDom(&tree.root), left[i]);
  }
  {
    Tree tree;
    EXPECT_EQ(tree.root.DeleteNode(tree.Child(1)), 0);
    EXPECT_EQ(ChainAndDom(&tree.root), "a c | a c");
  }
  const struct {
    int old;
    const char *order;
  } replaced[] = {{0, "n b c | n b c"}, {1, "a n c | a n c"}, {2, "a b n | a b n"}};
  for (const auto &c : replaced) {
    Tree tree;
    TesseraNode *n = tree.NewElement("n");
    tree.root.ReplaceNode(tree.Child(c.old), n);
    EXPECT_EQ(ChainAndDom(&tree.root), c.order) << "replaced child " << c.old;
    EXPECT_EQ(tree.root.GetChild(1, 1), tree.Child(0));
  }
  Tree tree;
  TesseraNode stranger;
  // The stranger is no child of the root, so the replacement is refused and the spare node stays
  // with the caller, which has to free it.
  std::unique_ptr<TesseraNode> spare(tree.NewElement("n"));
  tree.root.ReplaceNode(&stranger, spare.get());
  EXPECT_EQ(ChainAndDom(&tree.root), "a b c | a b c");
}

TEST(TesseraNodeTest, DestroyingANodeRemovesItsElementAndItsLaterSiblings) {
  QDomDocument document = Parse("<p><a/><b><x/></b><c/><d/></p>");
  QDomNode b = document.documentElement().firstChild().nextSibling();
  // The node is made directly over b, with no node for the parent or for a. That is why a survives
  // the delete while b, c and d go.
  TesseraNode *node = TesseraSchema::createNode(b);
  node->GetChild(1, 1);
  node->GetNext()->GetNext();  // c and d made: the chain owns them
  delete node;
  EXPECT_EQ(document.toString(-1), "<p><a/></p>");

  // The root node takes the root element with it.
  auto *root = new TesseraNode();
  root->SetDomNode(document.documentElement());
  delete root;
  EXPECT_TRUE(document.documentElement().isNull());
}

// One nested call per sibling would be 300000 frames deep, so destruction has to loop along the
// chain and may recurse only into children.
TEST(TesseraNodeTest, ALongChainIsDestroyedWithoutDeepRecursion) {
  std::string text = "<p>";
  for (int i = 0; i < 300000; ++i) text += "<m/>";
  text += "</p>";
  QDomDocument document = Parse(text.c_str());
  TesseraNode *first = TesseraSchema::createNode(document.documentElement().firstChild());
  // Counting walks the chain and thereby makes a node for every sibling.
  EXPECT_EQ(first->GetNumSiblings(), 300000);
  // A deep branch below the first, made by walking down.
  QDomNode at = first->GetDomNode();
  // Each element is appended to the one before it, giving 2000 levels below the first node; the
  // walk counts the first as well and gets 2001.
  for (int i = 0; i < 2000; ++i) at = at.appendChild(document.createElement("d"));
  int depth = 0;
  for (TesseraNode *n = first; n != nullptr; n = n->GetChild(1, 1)) ++depth;
  EXPECT_EQ(depth, 2001);
  delete first;
  EXPECT_FALSE(document.documentElement().hasChildNodes());
}

TEST(TesseraNodeTest, AttributeAccessors) {
  QDomDocument document = Parse("<n/>");
  TesseraNode node;
  node.SetDomNode(document.documentElement());
  // Flags read the text as a decimal integer: "true" is false, "2" true;
  // missing and empty fall back to each flag's default.
  const struct {
    const char *text;  // null: no attribute
    // The enabled column also serves thumbRegenerated, which has the same default of 1; reset
    // defaults to 0.
    int enabled, reset;
  } flags[] = {{nullptr, 1, 0}, {"", 1, 0}, {"2", 1, 1}, {"1", 1, 1}, {"0", 0, 0}, {"true", 0, 0}, {"-3", 0, 0}};
  for (const auto &f : flags) {
    // Removing the attributes before each row keeps the previous row's text from standing in for a
    // missing one.
    document.documentElement().removeAttribute("enabled");
    document.documentElement().removeAttribute("reset");
    document.documentElement().removeAttribute("thumbRegenerated");
    if (f.text != nullptr) {
      node.SetAttributeString("thumbRegenerated", f.text);
      node.SetAttributeString("enabled", f.text);
      node.SetAttributeString("reset", f.text);
    }
    EXPECT_EQ(node.IsEnabled(), f.enabled) << (f.text ? f.text : "(none)");
    EXPECT_EQ(node.ThumbnailRegenerated(), f.enabled);
    EXPECT_EQ(node.IsReset(), f.reset) << (f.text ? f.text : "(none)");
    EXPECT_EQ(node.IsCustom(), 0);
  }
  int out = 7;
  float value = 7;
  // Status 2 means that there was nothing to read, and the output keeps its earlier value.
  EXPECT_EQ(node.GetAttributeInt("absent", &out), 2);
  EXPECT_EQ(node.GetAttributeFloat("absent", &value), 2);
  EXPECT_EQ(out, 7);
  // Writing turns the nonzero -5 into "1", whereas reading a flag whose text is "-3" gives 0.
  node.SetAttributeBool("b", -5);
  node.SetAttributeInt("i", -42);
  node.SetAttributeFloat("f", 1e6f);
  node.SetAttributeFloat("g", 0.5f);
  node.SetImageBorder(static_cast<tessera::ImageBorder>(3));
  node.SetName("Chrome");
  QDomElement e = document.documentElement();
  EXPECT_EQ(e.attribute("b"), "1");
  EXPECT_EQ(e.attribute("i"), "-42");
  EXPECT_EQ(e.attribute("f"), "1e+06");
  EXPECT_EQ(e.attribute("g"), "0.5");
  EXPECT_EQ(e.attribute("ImageBorder"), "3");  // capital letters, unlike the others
  EXPECT_EQ(e.attribute("name"), "Chrome");
  EXPECT_EQ(node.GetImageBorder(), 3);
  // The attribute is still absent here, hence 2. Once it holds "abc" the call reports 0 and sets
  // the output to 0, so a text that is no number is not reported as an error.
  EXPECT_EQ(node.GetAttributeInt("word", &out), 2);
  node.SetAttributeString("word", "abc");
  EXPECT_EQ(node.GetAttributeInt("word", &out), 0);
  EXPECT_EQ(out, 0);
  node.SetDomNode(QDomNode());
}

TEST(TesseraNodeTest, ThreeNumberText) {
  EXPECT_EQ(TesseraNode::EncodeFloat3(1, 0.5f, 0.25f), "1 0.5 0.25");
  // Each number has at most six significant digits, so 123456789 becomes 1.23457e+08.
  EXPECT_EQ(TesseraNode::EncodeFloat3(1e-7f, -2, 123456789.f), "1e-07 -2 1.23457e+08");
  float a = 9, b = 9, c = 9;
  // A missing third number overwrites the output with 0 instead of leaving the 9.
  TesseraNode::DecodeFloat3("1 2", &a, &b, &c);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 0);
  // Any run of blanks, tabs and line breaks separates. The "x" reads as 0 but still takes the
  // second place, so the 3 goes to the third.
  TesseraNode::DecodeFloat3(" 0.5\t\n x 3 ", &a, &b, &c);
  EXPECT_EQ(a, 0.5f);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 3);
}

class TesseraArchiveTest : public tessera_test::HandlerTest {};

TEST_F(TesseraArchiveTest, AReferenceReadsItsChildrenFromTheArchiveFile) {
  velum_test::ScratchFolder folder;
  std::filesystem::create_directories(folder / "sub");
  {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before anything loads it.
    std::ofstream(folder / "sub/metals.kvx") << "<materials><material name='Chrome'/><material name='Gold'/></materials>";
  }
  tessera::GetDirectoryHandler()->SetCustomArchivesFolder(QString::fromStdString(folder.path()));
  QDomDocument document = Parse("<materials><dir archiveType='Custom' path='sub' archiveFilename='metals'><own/></dir></materials>");
  TesseraNode root;
  root.SetDomNode(document.documentElement());
  TesseraNode *dir = root.GetChild(1, 1);
  const QString base = QString::fromStdString(folder.path());
  // The name is built from the custom folder, "path", "archiveFilename" and the ending ".kvx".
  EXPECT_EQ(dir->GetArchiveFilename(), base + "/sub/metals.kvx");
  EXPECT_EQ(dir->GetArchiveFolder(), base + "/sub");
  // The second argument asks to follow the reference, so the first child is Chrome from the file
  // and not the element's own child.
  TesseraNode *archived = dir->GetChild(1, 1);
  ASSERT_NE(archived, nullptr);
  EXPECT_EQ(archived->GetName(), "Chrome");
  // Loading the same file again must return the root already in use, or the parent would be a
  // different node.
  EXPECT_EQ(archived->GetParent(), tessera::GetDirectoryHandler()->LoadArchive(base + "/sub/metals.kvx"));

  // Without "path" the folder is empty though the file name is known.
  dir->SetPath("");
  EXPECT_EQ(dir->GetArchiveFolder(), "");
  EXPECT_EQ(dir->GetArchiveFilename(), base + "/metals.kvx");
  // A reference whose archive does not load has no children; its own
  // element's children are there without following.
  dir->SetShortArchiveFilename("missing");
  EXPECT_EQ(dir->GetChild(1, 1), nullptr);
  EXPECT_EQ(dir->GetChild(1, 0)->GetNodeName(), "own");
  root.SetDomNode(QDomNode());
}

}  // namespace
