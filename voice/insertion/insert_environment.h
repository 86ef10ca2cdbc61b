#pragma once
// Everything the insert engine asks of the desktop, every action it takes on it, every wait and
// every clock reading, together with the limits that bound its work. The production filling
// talks to the platform; tests fill it with scripted fields, a fake pasteboard and a virtual
// clock, and the engine runs unchanged.

#include "voice/desktop/clipboard_guard.h"
#include "voice/desktop/field_access.h"
#include "voice/desktop/front_app.h"
#include "voice/desktop/key_poster.h"
#include "voice/desktop/pasteboard_access.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

struct InsertEnvironment {
  static constexpr std::int64_t defaultMaxClipboardBytes = 33554432;  // 32 MiB
  static constexpr std::int64_t defaultMaxTextUnits = 20000;
  static constexpr std::int64_t defaultTypeChunkUnits = 20;
  static constexpr double defaultTypeGapSeconds = 0.002;

  std::function<bool()> trusted;
  std::function<std::optional<FrontApp>()> front;
  std::function<bool()> secureInput;
  // The focused element of the application with that pid; null when there is none.
  std::function<std::unique_ptr<FieldAccess>(std::int32_t pid)> field;
  // Shared: copying the environment shares these objects. The guardian must be the very guard
  // the interruption handlers hold.
  std::shared_ptr<PasteboardAccess> pasteboard;
  std::shared_ptr<KeyPoster> keys;
  std::function<void(double seconds)> sleep;
  std::function<double()> now;  // seconds; only differences are used
  std::shared_ptr<ClipboardGuard> guardian;
  std::int64_t maxClipboardBytes = defaultMaxClipboardBytes;
  std::int64_t maxTextUnits = defaultMaxTextUnits;
  // Values below 1 are taken as 1 by the engine, which cannot split into empty pieces.
  std::int64_t typeChunkUnits = defaultTypeChunkUnits;
  double typeGapSeconds = defaultTypeGapSeconds;

  InsertEnvironment(std::function<bool()> trusted, std::function<std::optional<FrontApp>()> front,
                    std::function<bool()> secureInput,
                    std::function<std::unique_ptr<FieldAccess>(std::int32_t)> field,
                    std::shared_ptr<PasteboardAccess> pasteboard, std::shared_ptr<KeyPoster> keys,
                    std::function<void(double)> sleep, std::function<double()> now,
                    std::shared_ptr<ClipboardGuard> guardian,
                    std::int64_t maxClipboardBytes = defaultMaxClipboardBytes,
                    std::int64_t maxTextUnits = defaultMaxTextUnits,
                    std::int64_t typeChunkUnits = defaultTypeChunkUnits,
                    double typeGapSeconds = defaultTypeGapSeconds)
      : trusted(std::move(trusted)),
        front(std::move(front)),
        secureInput(std::move(secureInput)),
        field(std::move(field)),
        pasteboard(std::move(pasteboard)),
        keys(std::move(keys)),
        sleep(std::move(sleep)),
        now(std::move(now)),
        guardian(std::move(guardian)),
        maxClipboardBytes(maxClipboardBytes),
        maxTextUnits(maxTextUnits),
        typeChunkUnits(typeChunkUnits),
        typeGapSeconds(typeGapSeconds) {}
};
