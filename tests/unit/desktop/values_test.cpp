#include "voice/desktop/field_access.h"
#include "voice/desktop/front_app.h"
#include "voice/desktop/pasteboard_snapshot.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(FrontApp, EqualOnlyWhenAllThreeFieldsAre) {
  const FrontApp editor{"org.example.Editor", "Editor", 42};
  EXPECT_EQ(editor, (FrontApp{"org.example.Editor", "Editor", 42}));
  EXPECT_NE(editor, (FrontApp{std::nullopt, "Editor", 42}));
  EXPECT_NE(editor, (FrontApp{"org.example.editor", "Editor", 42}));
  EXPECT_NE(editor, (FrontApp{"org.example.Editor", "Editor", 43}));
  EXPECT_NE(editor, (FrontApp{"org.example.Editor", "editor", 42}));
  EXPECT_EQ((FrontApp{std::nullopt, "X", 1}), (FrontApp{std::nullopt, "X", 1}));
}

class RoleOnlyField : public FieldAccess {
 public:
  explicit RoleOnlyField(std::optional<std::string> name) : name(std::move(name)) {}
  std::optional<std::string> role() const override { return name; }
  std::optional<std::string> subrole() const override { return std::nullopt; }
  bool isSecure() const override { return false; }
  bool canSetSelectedText() const override { return false; }
  TextSnapshot snapshot() const override { return {}; }
  bool setSelectedText(const std::string&) override { return false; }

 private:
  std::optional<std::string> name;
};

TEST(FieldAccess, IsNonTextComparesTheRoleExactly) {
  const struct {
    std::optional<std::string> role;
    bool nonText;
  } cases[] = {
      {"AXButton", true},        {"AXStaticText", true},  {"AXDockItem", true},
      {"AXMenu", true},          {"AXCell", true},        {"AXLink", true},
      {"AXTextField", false},    {"AXTextArea", false},   {"AXSecureTextField", false},
      {"axbutton", false},       {"AXButton ", false},    {"AXMenuBarItem", false},
      {std::nullopt, false},     {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoleOnlyField(c.role).isNonText(), c.nonText) << c.role.value_or("(absent)");
  }
}

PasteboardSnapshot snapshotOf(std::vector<PasteboardItem> items) {
  PasteboardSnapshot snapshot{std::move(items), 0};
  for (const auto& item : snapshot.items) {
    for (const auto& representation : item) snapshot.bytes += representation.data.size();
  }
  return snapshot;
}

TEST(PasteboardSnapshot, ConcealedWhenAnyRepresentationCarriesTheMarker) {
  EXPECT_FALSE(snapshotOf({}).concealed());
  EXPECT_FALSE(snapshotOf({{{"public.utf8-plain-text", "pw"}}}).concealed());
  EXPECT_TRUE(snapshotOf({{{"public.utf8-plain-text", "a"}},
                          {{"public.html", "b"}, {"org.nspasteboard.ConcealedType", ""}}})
                  .concealed());
  EXPECT_FALSE(snapshotOf({{{"org.nspasteboard.concealedtype", ""}}}).concealed());
}

TEST(PasteboardSnapshot, IdenticalOnlyForTheSameItemsTypesAndBytesInOrder) {
  const PasteboardSnapshot base =
      snapshotOf({{{"public.utf8-plain-text", "hi"}, {"public.html", "<b>hi</b>"}}, {}});
  const struct {
    const char* name;
    PasteboardSnapshot other;
    bool identical;
  } cases[] = {
      {"same content", snapshotOf({{{"public.utf8-plain-text", "hi"}, {"public.html", "<b>hi</b>"}}, {}}),
       true},
      {"other order", snapshotOf({{{"public.html", "<b>hi</b>"}, {"public.utf8-plain-text", "hi"}}, {}}),
       false},
      {"same bytes under another type",
       snapshotOf({{{"public.text", "hi"}, {"public.html", "<b>hi</b>"}}, {}}), false},
      {"other bytes", snapshotOf({{{"public.utf8-plain-text", "ho"}, {"public.html", "<b>hi</b>"}}, {}}),
       false},
      {"empty item missing", snapshotOf({{{"public.utf8-plain-text", "hi"}, {"public.html", "<b>hi</b>"}}}),
       false},
      {"bytes field differs only", PasteboardSnapshot{base.items, base.bytes + 1}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base.isIdentical(c.other), c.identical) << c.name;
    EXPECT_EQ(c.other.isIdentical(base), c.identical) << c.name;
  }
}

}  // namespace
