// KeyLayout and SystemKeys over the scripted key-event stand-in.

#include "platform/events/fake/events_fake.h"
#include "voice/desktop/key_layout.h"
#include "voice/desktop/system_keys.h"

#include <gtest/gtest.h>

namespace ev = platform::events;
namespace fake = platform::events::fake;

namespace {

TEST(KeyLayoutTest, FindsTheLowestKeyGivingTheLetter) {
  auto dvorakLike = fake::usLayout();
  dvorakLike[9] = u".";
  dvorakLike[47] = u"v";
  auto twoKeys = fake::usLayout();
  twoKeys[3] = u"v";
  auto capital = fake::usLayout();
  capital[9] = u"q";
  capital[20] = u"V";
  auto cyrillic = std::map<std::uint16_t, std::u16string>{{9, u"\u043c"}, {0, u"\u0444"}};
  const struct {
    const char* name;
    fake::Script script;
    std::uint16_t expected;
  } cases[] = {
      {"us", {.layout = fake::usLayout()}, 9},
      {"v elsewhere", {.layout = dvorakLike}, 47},
      {"two keys give v", {.layout = twoKeys}, 3},
      {"capital V counts", {.layout = capital}, 20},
      {"no key gives v", {.layout = cyrillic}, 9},
      {"no layout", {.layoutAvailable = false, .layout = dvorakLike}, 9},
      {"no translation data", {.layoutDataAvailable = false, .layout = dvorakLike}, 9},
  };
  for (const auto& c : cases) {
    fake::setScript(c.script);
    EXPECT_EQ(KeyLayout::keyCode("v", 9), c.expected) << c.name;
  }
  fake::setScript({.layout = {{200, u"v"}}});
  EXPECT_EQ(KeyLayout::keyCode("v", 9), 9) << "codes above 127 are not scanned";
  EXPECT_EQ(fake::translations(), 128);
}

TEST(SystemKeysTest, PasteShortcutPostsCommandVDownThenUp) {
  auto layout = fake::usLayout();
  layout[9] = u"x";
  layout[45] = u"v";
  fake::setScript({.layout = layout});
  SystemKeys keys;
  ASSERT_TRUE(keys.pasteShortcut(77));
  const auto posted = fake::posted();
  ASSERT_EQ(posted.size(), 2u);
  for (size_t index = 0; index < 2; ++index) {
    EXPECT_EQ(posted[index].pid, 77);
    EXPECT_EQ(posted[index].event.keyCode, 45);
    EXPECT_EQ(posted[index].event.flags, ev::flagMaskCommand);
    EXPECT_TRUE(posted[index].event.unicode.empty());
    ASSERT_TRUE(posted[index].event.source);
    EXPECT_EQ(posted[index].event.source->stateId, ev::sourceStatePrivate);
  }
  EXPECT_TRUE(posted[0].event.keyDown);
  EXPECT_FALSE(posted[1].event.keyDown);
}

TEST(SystemKeysTest, TypePostsAllUnitsOnOnePairWithoutModifiers) {
  fake::setScript({});
  SystemKeys keys;
  const std::u16string units = {u'a', 0xD83D, 0xDE00};
  ASSERT_TRUE(keys.type(units, 5));
  const auto posted = fake::posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_TRUE(posted[0].event.keyDown);
  EXPECT_FALSE(posted[1].event.keyDown);
  for (const auto& item : posted) {
    EXPECT_EQ(item.event.keyCode, 0);
    EXPECT_EQ(item.event.flags, 0u);
    EXPECT_EQ(item.event.unicode, units);
  }
  const std::u16string loneSurrogate = {0xD83D};
  EXPECT_TRUE(keys.type(loneSurrogate, 5)) << "units travel unexamined";
}

TEST(SystemKeysTest, FailuresPostNothing) {
  const struct {
    const char* name;
    fake::Script script;
  } cases[] = {
      {"key-down cannot be created", {.failCreateFrom = 1, .layout = fake::usLayout()}},
      {"key-up cannot be created", {.failCreateFrom = 2, .layout = fake::usLayout()}},
  };
  for (const auto& c : cases) {
    fake::setScript(c.script);
    SystemKeys keys;
    EXPECT_FALSE(keys.pasteShortcut(5)) << c.name;
    fake::setScript(c.script);
    EXPECT_FALSE(keys.type(u"ab", 5)) << c.name;
    EXPECT_TRUE(fake::posted().empty()) << c.name;
  }
  fake::setScript({});
  SystemKeys keys;
  EXPECT_FALSE(keys.type(u"", 5));
  EXPECT_TRUE(fake::posted().empty());
}

TEST(SystemKeysTest, RefusedDeliveryIsFalseAndWithoutASourceEventsStillGo) {
  fake::setScript({.postAccepted = false, .layout = fake::usLayout()});
  SystemKeys refused;
  EXPECT_FALSE(refused.pasteShortcut(5));
  EXPECT_FALSE(refused.type(u"a", 5));
  fake::setScript({.sourceAvailable = false, .layout = fake::usLayout()});
  SystemKeys sourceless;
  EXPECT_TRUE(sourceless.pasteShortcut(5));
  ASSERT_EQ(fake::posted().size(), 2u);
  EXPECT_FALSE(fake::posted()[0].event.source);
}

}  // namespace
