#pragma once
// A whole scripted desktop for the insert engine: trust, front application, secure input, a
// focused field, the pasteboard, the keys and a virtual clock, wired together so that a paste
// delivers the pasteboard's text to the field and typed pieces arrive there too.

#include "tests/unit/insertion/support/fake_pasteboard.h"
#include "tests/unit/insertion/support/recording_keys.h"
#include "tests/unit/insertion/support/scripted_field.h"
#include "tests/unit/insertion/support/virtual_clock.h"
#include "voice/insertion/insert_environment.h"

#include <memory>
#include <optional>

struct Desk {
  static constexpr std::int32_t pid = 4242;

  VirtualClock clock;
  bool trusted = true;
  bool secureInput = false;
  std::optional<FrontApp> front = FrontApp{"org.example.Editor", "Editor", pid};
  bool hasField = true;
  std::shared_ptr<FieldScript> field = std::make_shared<FieldScript>();
  std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
  std::shared_ptr<RecordingKeys> keys = std::make_shared<RecordingKeys>();
  std::shared_ptr<ClipboardGuard> guardian = std::make_shared<ClipboardGuard>();
  std::int64_t maxClipboardBytes = InsertEnvironment::defaultMaxClipboardBytes;
  std::int64_t maxTextUnits = InsertEnvironment::defaultMaxTextUnits;
  std::int64_t typeChunkUnits = InsertEnvironment::defaultTypeChunkUnits;
  double typeGapSeconds = InsertEnvironment::defaultTypeGapSeconds;
  std::vector<std::int32_t> fieldRequests;
  int frontReads = 0;

  Desk();
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  InsertEnvironment environment();
};
