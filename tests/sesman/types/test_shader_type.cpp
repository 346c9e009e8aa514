// The shader entity type and the foreground and background types: which
// shaders they take, their variables under the generic ids and their own,
// the working shader made by update (and the hook told of it) and freed by
// purge, shader arguments as children, the pictures' states in archives,
// and legacy streams, where fore- and background shaders stored as shader
// entities come back as entities of their own types.
#include <gtest/gtest.h>

#include <string>

#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/sesman_shader_types.h"
#include "sesman/types/environment/environment.h"
#include "sesman/types/fgbg/fgbg.h"
#include "sesman/types/shader/shader_type.h"
#include "sesman/types/types_fixture.h"
#include "support/archive_words.h"

namespace {

using velum_test::kTestColour;
using velum_test::kTestForeground;
using velum_test::kRevision2;
using velum_test::kRevision14;
using velum_test::kRevision19;
using velum_test::kRevision23;

// Filled by RecordingHook in call order. It outlives a single test, so the fixture empties it, and
// a test that counts calls empties it again just before the step it measures.
std::vector<std::pair<KtShader, KtNat32>> hook_calls;
void RecordingHook(KtShader shader, KtNat32 code) { hook_calls.emplace_back(shader, code); }

// Fixture for tests that need a running session manager with the test shaders in its table.
// Entities made by a test belong to that test, which discards each one or the directory holding
// it.
class ShaderTypes : public velum_test::EntityTypesTest {
 protected:
  void SetUp() override {
    // The order matters. The table keeps what it read at its first start in the process, so the
    // entries come first. The prototypes need the engine that SesmanTest::SetUp brings up, and
    // must be there before the session manager starts, because an entry whose prototype is missing
    // then stays disabled for the whole process.
    velum_test::AddTestShadersToTable();
    SesmanTest::SetUp();
    velum_test::RegisterTestShaders();
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
    recorder.Install();
    Install();
    hook_calls.clear();
  }
  // A parentless shader entity of the test colour prototype. Only red varies; ColouredShader fixes
  // green at 0.5 and blue at 0.25, so red alone tells one entity's shader from another's.
  static KtEntity Colour(KtFloat red = 0.75f, const char *name = "colour") {
    KtEntity e = KiEntityCreateShader(name, velum_test::ColouredShader(KI_SHADER_CLASS_COLOUR, kTestColour, red));
    EXPECT_NE(e, nullptr);
    return e;
  }
  template <class F>
  static F Callback(KtEntity e, KvSnCallback slot) {
    // Fetches the function from the entity's class, so a test can call it directly with the
    // entity's own record (e->item->data) and see the status the type itself answers.
    return kv_sn_callback<F>(e->item->entity_class, slot);
  }
  static KtData Get(KtEntity e, KtNat32 id) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(e, id, &cell), 0u) << std::hex << id;
    return cell;
  }
  // The red of the "colour" argument of the entity's own shader.
  static KtFloat Red(KtEntity e) {
    // Without a descriptor the answer is -1, which no test uses as a red, so a comparison fails
    // instead of reading through null.
    KtShaderDescriptor *d = kv_sn_shader_entity_get_shader_desc(e);
    return d ? velum_test::Arg(d->shader, "colour").value.f[0] : -1.0f;
  }
  // A picture two rows high. The width is what a test recognises it by later, for instance in a
  // copy.
  static KtImage *Image(KtNat32 width) {
    KtImage *image = KiImageCreate();
    image->Width = width;
    image->Height = 2;
    EXPECT_EQ(KiImageAllocateData(image), 0u);
    return image;
  }
};

TEST_F(ShaderTypes, CreatorsTakeOnlyShadersWithATableEntryAndRouteThemByClass) {
  // A prototype without a table entry: refused, and the caller keeps its shader.
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "untabled", {0x8030300u}, {}), 0u);
  // The prototype is registered, so the shader itself can be made; what is missing is the table
  // entry. That makes the entity creator the only step that can refuse.
  KtShader untabled = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "untabled");
  ASSERT_NE(untabled, nullptr);
  EXPECT_EQ(KiEntityCreateShader("no entry", untabled), nullptr);
  EXPECT_EQ(kv_sn_shader_create("no entry", nullptr), nullptr);
  EXPECT_EQ(KiShaderDestroy(untabled), 0u) << "the refused shader stayed the caller's";

  // The second row hands a background shader to the general creator and still expects a background
  // entity, the same result as the background creator in the third row. The shader's class decides
  // the type there, not the function called.
  const struct {
    KtEntity (*create)(const char *, KtShader);
    KtNat32 shader_class;
    const char *prototype;
    KtNat32 type, index;
  } cases[] = {
      {KiEntityCreateShader, KI_SHADER_CLASS_COLOUR, kTestColour, KI_ENTITY_TYPE_SHADER, velum_test::kTestColourIndex},
      {KiEntityCreateShader, KI_SHADER_CLASS_BACKGROUND, "plain", KI_ENTITY_TYPE_BACKGROUND,
       velum_test::kPlainBackgroundIndex},
      {KiEntityCreateBackground, KI_SHADER_CLASS_BACKGROUND, "plain", KI_ENTITY_TYPE_BACKGROUND,
       velum_test::kPlainBackgroundIndex},
      {KiEntityCreateForeground, KI_SHADER_CLASS_FOREGROUND, kTestForeground, KI_ENTITY_TYPE_FOREGROUND,
       velum_test::kTestForegroundIndex},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.prototype);
    KtShader s = velum_test::ColouredShader(c.shader_class, c.prototype, 0.5f);
    ASSERT_NE(s, nullptr);
    KtEntity e = c.create("made", s);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(KiEntityGetType(e, nullptr), c.type);
    EXPECT_EQ(kv_sn_shader_entity_get_shader_desc(e)->shader, s) << "the descriptor holds the caller's shader";
    EXPECT_EQ(Get(e, KI_ENTITY_VAR_SHADER_INDEX).value.n32, c.index);
    EXPECT_EQ(kv_sn_shader_entity_get_class(e), c.shader_class);
    // The shader is not destroyed separately: once a create has succeeded, the entity answers for
    // it.
    kv_sn_entity_discard(e);
  }
}

// Before the session manager starts there is neither a table nor a type to
// make a shader entity of.
class ShaderTypesUnstarted : public velum_test::EntityTypesTest {
 protected:
  // Stops short of KiSessionManagerInitialise. The prototypes are still registered, so
  // KiShaderCreate works and only the entity create can fail.
  void SetUp() override {
    SesmanTest::SetUp();
    velum_test::RegisterTestShaders();
  }
};

TEST_F(ShaderTypesUnstarted, ACreateBeforeTheStartGivesBackItsUseOfTheShader) {
  // The typed creators hand over a use of their own and count on a failed
  // create to drop it.
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, kTestColour);
  ASSERT_NE(s, nullptr);
  // The count goes 1 at creation, 2 here, and back to 1 when the failed create drops the use it
  // was given. The last decrement then reaches 0; had the failed create kept its use, it would
  // answer 1.
  ASSERT_EQ(KiShaderIncrementReferenceCount(s), 2u);
  EXPECT_EQ(kv_sn_shader_create("no class", s), nullptr);
  EXPECT_EQ(KiShaderDecrementReferenceCount(s), 0u) << "the given use was dropped";
}

TEST_F(ShaderTypes, VariablesAnswerUnderTheGenericAndTheTypesOwnIds) {
  KtEntity e = Colour();
  KtEntity fg = KiEntityCreateForeground("fg", velum_test::ColouredShader(KI_SHADER_CLASS_FOREGROUND, kTestForeground, 0));
  ASSERT_NE(fg, nullptr);
  // Both entities are updated first so that the working shader ids have a shader to answer with
  // rather than null.
  KiEntityUpdate(e, 0);
  KiEntityUpdate(fg, 0);
  // The own ids cannot be derived from one type to the next: the class id ends in 3 for the shader
  // entity but in 4 for the foreground, and the state id ends in 4 and 3 the other way round.
  const struct {
    KtEntity entity;
    KtNat32 generic, own, type;
  } pairs[] = {
      {e, KI_ENTITY_VAR_WORKING_SHADER, 0x400001u, KI_TYPE_SHADER},
      {e, KI_ENTITY_VAR_CLASS_DEFINED, 0x400003u, KI_TYPE_BITFIELD},
      {e, KI_ENTITY_VAR_SHADER_INDEX, 0x408002u, KI_TYPE_NAT32},
      {e, KI_ENTITY_VAR_SHADER_STATE, 0x408004u, KI_TYPE_BITFIELD},
      {fg, KI_ENTITY_VAR_WORKING_SHADER, 0x1200001u, KI_TYPE_SHADER},
      {fg, KI_ENTITY_VAR_CLASS_DEFINED, 0x1200004u, KI_TYPE_BITFIELD},
      {fg, KI_ENTITY_VAR_SHADER_INDEX, 0x1208002u, KI_TYPE_NAT32},
      {fg, KI_ENTITY_VAR_SHADER_STATE, 0x1208003u, KI_TYPE_BITFIELD},
  };
  for (const auto &p : pairs) {
    // The trace shows the id in decimal, so 0x400001 appears as 4194305.
    SCOPED_TRACE(std::to_string(p.own));
    const KtData generic = Get(p.entity, p.generic), own = Get(p.entity, p.own);
    EXPECT_EQ(own.type, p.type);
    EXPECT_EQ(generic.type, p.type);
    // Both views of the value are compared because the rows mix kinds: n32 matters for the index,
    // class and state words, ptr for the working shader.
    EXPECT_EQ(own.value.n32, generic.value.n32);
    EXPECT_EQ(own.value.ptr, generic.value.ptr);
  }
  EXPECT_NE(Get(e, 0x400001u).value.ptr, nullptr) << "the update made a working shader";
  EXPECT_EQ(Get(e, 0x400003u).value.n32, KtNat32(KI_SHADER_CLASS_COLOUR));
  EXPECT_EQ(Get(fg, 0x1200004u).value.n32, KtNat32(KI_SHADER_CLASS_FOREGROUND));
  // Refusals: a wrong type, a read-only id, an id the type does not have,
  // another type's own id.
  KtData wrong = kv_cell_float(1.0f), shader = kv_cell_pointer(KI_TYPE_SHADER, nullptr);
  auto set = Callback<KtEntityVarFunc>(e, kSetVar);
  auto get = Callback<KtEntityVarFunc>(e, kGetVar);
  EXPECT_EQ(set(e, e->item->data, 0x408002u, &wrong), KtStatus(KI_STATUS_BAD_ARGUMENT));
  // The cell has the right type for this id, as the pairs above show, so the refusal can only come
  // from the id being read-only.
  EXPECT_EQ(set(e, e->item->data, 0x400001u, &shader), KtStatus(KI_STATUS_BAD_ARGUMENT));
  KtData out{};
  // An id the type does not serve gets 2, not the bad argument status that the refused sets get.
  EXPECT_EQ(get(e, e->item->data, 0x408077u, &out), 2u);
  EXPECT_EQ(get(e, e->item->data, 0x1200001u, &out), 2u);
  // A probe only asks whether the id is served, so it needs no cell to write to.
  EXPECT_EQ(get(e, e->item->data, KI_ENTITY_ID_PROBE | 0x408002u, nullptr), 0u) << "a probe of a served id";
  kv_sn_entity_discard(fg);
  kv_sn_entity_discard(e);
}

TEST_F(ShaderTypes, UpdateTellsTheHookAndPurgeFreesTheWorkingShaderOnce) {
  kv_sn_shader_change_hook_set(RecordingHook);
  KtEntity e = Colour();
  auto update = Callback<KtEntityUpdateFunc>(e, kUpdate);
  auto purge = Callback<KtEntityPurgeFunc>(e, kPurge);
  KtNat32 state = 0;
  // Drops whatever the hook may have heard while the entity was being made, so the count below
  // belongs to this update alone.
  hook_calls.clear();
  ASSERT_EQ(update(e, e->item->data, 0, &state), 0u);
  EXPECT_EQ(state, 4u);
  const KtShader working = Data<KvSnShaderBackedData>(e)->working;
  ASSERT_NE(working, nullptr);
  ASSERT_EQ(hook_calls.size(), 1u);
  EXPECT_EQ(hook_calls[0].first, working);
  EXPECT_EQ(hook_calls[0].second, 7u);

  // With this flag purge only answers: 0 if there is something to free, 2 if not. The real purge
  // that follows still returns 0 rather than KI_STATUS_INFO, which shows that asking freed
  // nothing.
  EXPECT_EQ(purge(e, e->item->data, 0x10000000u), 0u) << "asked: there is something to free";
  EXPECT_EQ(purge(e, e->item->data, 0), 0u);
  EXPECT_EQ(Data<KvSnShaderBackedData>(e)->working, nullptr);
  EXPECT_EQ(purge(e, e->item->data, 0x10000000u), 2u);
  EXPECT_EQ(purge(e, e->item->data, 0), KtStatus(KI_STATUS_INFO)) << "nothing left to free";
  hook_calls.clear();
  ASSERT_EQ(update(e, e->item->data, 0, &state), 0u);
  EXPECT_NE(Data<KvSnShaderBackedData>(e)->working, nullptr) << "the next update makes a new one";
  EXPECT_EQ(hook_calls.size(), 1u);
  // Setting a hook returns the one it replaces. Passing null also takes the recorder off, so later
  // entities are not reported to it.
  EXPECT_EQ(kv_sn_shader_change_hook_set(nullptr), &RecordingHook);

  auto merge = Callback<KtEntityMergeFunc>(e, kMerge);
  // The red differs from the first entity's 0.75, so a merge that took anything over would show in
  // the check below.
  KtEntity other = Colour(0.1f, "other");
  EXPECT_EQ(merge(e, e->item->data, other, other->item->data, nullptr, 0), 2u) << "shader entities never merge";
  EXPECT_FLOAT_EQ(Red(e), 0.75f);
  kv_sn_entity_discard(other);
  kv_sn_entity_discard(e);
}

std::vector<std::pair<KtShader, KtNat32>> backgrounds_heard;
void BackgroundHeard(KtShader shader, KtNat32 code) noexcept { backgrounds_heard.emplace_back(shader, code); }

TEST_F(ShaderTypes, ABackgroundsNewWorkingShaderIsToldToTheRealTimeHooks) {
  // Only the first of the three hooks is filled in; it is the one that hears of backgrounds.
  const KvSnRealTimeHooks hooks{BackgroundHeard, nullptr, nullptr};
  ASSERT_EQ(kv_sn_realtime_hooks_install(&hooks), 0u);
  backgrounds_heard.clear();
  KtEntity bg = KiEntityCreateBackground("bg", velum_test::ColouredShader(KI_SHADER_CLASS_BACKGROUND, "plain", 0.5f));
  KtEntity fg =
      KiEntityCreateForeground("fg", velum_test::ColouredShader(KI_SHADER_CLASS_FOREGROUND, kTestForeground, 0.5f));
  ASSERT_NE(bg, nullptr);
  ASSERT_NE(fg, nullptr);
  KtNat32 state = 0;
  // The foreground is updated first, while the list is still empty, so any entry found afterwards
  // must come from the background.
  ASSERT_EQ(Callback<KtEntityUpdateFunc>(fg, kUpdate)(fg, fg->item->data, 0, &state), 0u);
  EXPECT_EQ(state, 4u);
  EXPECT_TRUE(backgrounds_heard.empty()) << "a foreground tells nobody";
  state = 0;
  ASSERT_EQ(Callback<KtEntityUpdateFunc>(bg, kUpdate)(bg, bg->item->data, 0, &state), 0u);
  EXPECT_EQ(state, 4u);
  ASSERT_EQ(backgrounds_heard.size(), 1u);
  EXPECT_EQ(backgrounds_heard[0].first, Data<KtFgbgData>(bg)->base.working);
  EXPECT_NE(backgrounds_heard[0].first, nullptr);
  EXPECT_EQ(backgrounds_heard[0].second, 7u);

  ASSERT_EQ(kv_sn_realtime_hooks_install(nullptr), 0u);
  // The purge forces the next update to make a working shader again. State 4 proves that it did,
  // so the unchanged count is due to the removed hooks and not to an update that had nothing to
  // do.
  ASSERT_EQ(Callback<KtEntityPurgeFunc>(bg, kPurge)(bg, bg->item->data, 0), 0u);
  state = 0;
  ASSERT_EQ(Callback<KtEntityUpdateFunc>(bg, kUpdate)(bg, bg->item->data, 0, &state), 0u);
  EXPECT_EQ(state, 4u) << "a new working shader again";
  EXPECT_EQ(backgrounds_heard.size(), 1u) << "without hooks nothing is told";
  kv_sn_entity_discard(fg);
  kv_sn_entity_discard(bg);
}

TEST_F(ShaderTypes, AShaderArgumentBecomesAChildUnlessTheFlagsSayNot) {
  const struct {
    KtNat32 flags;  // a flag operation on the session manager's flags
    bool argument_kept;
  } cases[] = {{KI_ENTITY_ADD_FLAGS | 0x200, true}, {KI_ENTITY_REMOVE_FLAGS | 0x200, false}};
  // Each case sets or clears the flag itself, so neither depends on the default flags or on the
  // case before it.
  for (const auto &c : cases) {
    KtData flags = kv_cell_word(KI_TYPE_BITFIELD, c.flags);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_FLAGS, &flags), 0u);
    KtShader parent = KiShaderCreate(KI_SHADER_CLASS_COLOUR, kTestColour);
    KtShader layer = KiShaderCreate(KI_SHADER_CLASS_COLOUR, kTestColour);
    const KtData cell = velum_test::Pointer(layer, KI_TYPE_SHADER);
    ASSERT_EQ(KiShaderSetArg(parent, "layer", &cell), 0u);
    KtEntity e = KiEntityCreateShader("layered", parent);
    ASSERT_NE(e, nullptr) << c.flags;
    // With the flag set, the parent shader still points at the layer. With it cleared, the
    // argument becomes null and the layer is reached through the child entity instead.
    EXPECT_EQ(velum_test::Arg(parent, "layer").value.ptr, c.argument_kept ? layer : nullptr) << c.flags;
    KtShaderDescriptor *d = kv_sn_shader_entity_get_shader_desc(e);
    EXPECT_EQ(d->args != nullptr, !c.argument_kept) << "the child entity holds the layer";
    if (d->args) {
      EXPECT_EQ(KiEntityGetType(d->args->entity, nullptr), KtNat32(KI_ENTITY_TYPE_SHADER));
      // The child is filed under the argument's table index, not the shader's: 6980 + 1 = 6981,
      // the table's "layer" entry.
      EXPECT_EQ(d->args->index, velum_test::kTestColourIndex + 1);
    }
    kv_sn_entity_discard(e);
    // Done after the discard, because until then the parent shader's argument still points at the
    // layer. In the other case the layer went with its child entity, and destroying it here would
    // free it twice.
    if (c.argument_kept) KiShaderDestroy(layer);  // else its child entity took it over
  }
}

TEST_F(ShaderTypes, PicturesKeepTheirStateThroughCopiesAndArchives) {
  KtEntity top = Dir("top", nullptr);
  KtEntity bg = KiEntityCreateBackground("bg", velum_test::ColouredShader(KI_SHADER_CLASS_BACKGROUND, "plain", 0.5f));
  ASSERT_NE(bg, nullptr);
  // From here the directory holds the background, so discarding "top" at the end frees both.
  ASSERT_EQ(kv_sn_entity_place(top, bg), 0u);
  EXPECT_EQ(Data<KtFgbgData>(bg)->image_state, 4u) << "a new record's state";
  KtData given = kv_cell_pointer(KI_TYPE_GENERIC_PTR, Image(5));
  // Giving a picture moves the state from 4 to 1, the value the copy must carry over as well.
  ASSERT_EQ(KiEntitySetVariable(bg, KI_ENTITY_VAR_IMAGE, &given), 0u);
  EXPECT_EQ(Data<KtFgbgData>(bg)->image_state, 1u);

  KtEntity copy = KiEntityCopy(bg, "copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Data<KtFgbgData>(copy)->image_state, 1u);
  ASSERT_NE(Data<KtFgbgData>(copy)->base.image, nullptr);
  EXPECT_NE(Data<KtFgbgData>(copy)->base.image, Data<KtFgbgData>(bg)->base.image) << "duplicated, not shared";
  EXPECT_EQ(Data<KtFgbgData>(copy)->base.image->Width, 5u);
  kv_sn_entity_discard(copy);

  // A given picture is written with "user_image"; one read from an archive
  // (state 2) without it; a made one (state 4) not at all under mask 3.
  const struct {
    KtNat32 state;
    bool user_image, image_written;
    KtNat32 state_read;
  } cases[] = {{1, true, true, 1}, {2, false, true, 2}, {4, false, false, 4}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.state);
    // Only the state is changed; the picture given above stays in the record for all three cases.
    // In the last one it is therefore left out because of state 4, not because it is missing, and
    // the entity read back has no picture and a new record's state.
    Data<KtFgbgData>(bg)->image_state = c.state;
    const std::string xml = Xml(top);
    EXPECT_NE(xml.find("<BackgroundEntity"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("user_image") != std::string::npos, c.user_image) << xml;
    EXPECT_EQ(SchemaLint(xml), "");
    KtEntity back = ReadArchive(xml, true);
    ASSERT_NE(back, nullptr);
    KtEntity read = OnlyChild(back);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(KiEntityGetType(read, nullptr), KtNat32(KI_ENTITY_TYPE_BACKGROUND));
    EXPECT_EQ(Data<KtFgbgData>(read)->base.image != nullptr, c.image_written);
    EXPECT_EQ(Data<KtFgbgData>(read)->image_state, c.state_read);
    EXPECT_FLOAT_EQ(Red(read), 0.5f);
    Discard(back);
  }
  Discard(top);
}

TEST_F(ShaderTypes, LegacyStreamsKeepTheShaderAndTurnOldForeAndBackgroundsIntoTheirTypes) {
  // The background rows lie on both sides of the change: a shader entity holding "plain" comes
  // back as a background from kRevision14 but stays a shader entity from kRevision19. The colour
  // rows keep their type at every version tried.
  const struct {
    KtNat32 version;
    KtNat32 shader_class;
    const char *prototype;
    KtNat32 type_read;
  } cases[] = {
      {kRevision2, KI_SHADER_CLASS_COLOUR, kTestColour, KI_ENTITY_TYPE_SHADER},
      {kRevision14, KI_SHADER_CLASS_COLOUR, kTestColour, KI_ENTITY_TYPE_SHADER},
      {kRevision23, KI_SHADER_CLASS_COLOUR, kTestColour, KI_ENTITY_TYPE_SHADER},
      {kRevision14, KI_SHADER_CLASS_BACKGROUND, "plain", KI_ENTITY_TYPE_BACKGROUND},
      {kRevision14, KI_SHADER_CLASS_FOREGROUND, kTestForeground, KI_ENTITY_TYPE_FOREGROUND},
      {kRevision19, KI_SHADER_CLASS_BACKGROUND, "plain", KI_ENTITY_TYPE_SHADER},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.prototype) + " at " + std::to_string(c.version));
    KtEntity top = Dir("top", nullptr);
    // A shader entity of any class, as old engines made them.
    KtEntity e = kv_sn_shader_create("old", velum_test::ColouredShader(c.shader_class, c.prototype, 0.25f));
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(kv_sn_entity_place(top, e), 0u);
    KtStatus written = 0;
    KtEntity back = ThroughFile(top, c.version, &written);
    // Tested with KI_FAILED rather than against 0, so a status that is not zero but no failure
    // either is accepted.
    ASSERT_FALSE(KI_FAILED(written)) << std::hex << written;
    ASSERT_NE(back, nullptr);
    KtEntity read = OnlyChild(back);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(KiEntityGetType(read, nullptr), c.type_read);
    // Class and colour must survive whether or not the entity changed its type on reading.
    EXPECT_EQ(kv_sn_shader_entity_get_class(read), c.shader_class);
    EXPECT_FLOAT_EQ(Red(read), 0.25f);
    // The working shader is made by update, so this shows that the shader read back can be used
    // and not merely that its values match.
    KiEntityUpdate(read, 0);
    EXPECT_NE(Get(read, KI_ENTITY_VAR_WORKING_SHADER).value.ptr, nullptr) << "the read record works";
    // The tree read back is separate from the one written, so each is discarded on its own.
    Discard(back);
    Discard(top);
  }
}

}  // namespace
