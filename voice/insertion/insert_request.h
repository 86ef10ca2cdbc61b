#pragma once
// The insert job's request: one JSON object read from standard input. Decoding checks types
// only; what the values mean (an empty text, unknown method names) is the engine's business.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct InsertRequest {
  // The application that must stay frontmost while the text goes in.
  struct Expect {
    std::int32_t pid = 0;
    std::optional<std::string> bundleId;  // absent: only the pid is compared

    Expect() = default;
    Expect(std::int32_t pid, std::optional<std::string> bundleId)
        : pid(pid), bundleId(std::move(bundleId)) {}

    bool operator==(const Expect&) const = default;
  };

  std::string text;  // UTF-8
  std::optional<std::string> mode;
  std::optional<std::vector<std::string>> methods;
  Expect expect;
  std::optional<bool> restoreClipboard;
  std::optional<std::int64_t> pasteDelayMs;
  std::optional<bool> requireVerifiable;

  InsertRequest() = default;
  InsertRequest(std::string text, std::optional<std::string> mode,
                std::optional<std::vector<std::string>> methods, Expect expect,
                std::optional<bool> restoreClipboard, std::optional<std::int64_t> pasteDelayMs,
                std::optional<bool> requireVerifiable)
      : text(std::move(text)),
        mode(std::move(mode)),
        methods(std::move(methods)),
        expect(std::move(expect)),
        restoreClipboard(restoreClipboard),
        pasteDelayMs(pasteDelayMs),
        requireVerifiable(requireVerifiable) {}

  bool operator==(const InsertRequest&) const = default;

  // The request held by one JSON text, or nothing when any rule is broken: not JSON (a raw NUL
  // or anything but white space after the value included), not an object, a required key
  // missing or null, a wrong JSON type, an integer out of range. Never a partial request, and
  // no detail of what failed.
  static std::optional<InsertRequest> decode(std::string_view json);
};
