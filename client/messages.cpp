#include "client/messages.h"

#include <array>
#include <utility>

namespace fernquill {

namespace {

std::string stringOr(const nlohmann::json& object, const char* key, const std::string& fallback) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

}  // namespace

InsertOutcome describeInsert(const nlohmann::json& result, const std::string& appName) {
  const std::string app = appName.empty() ? "the application" : appName;
  if (!result.is_object()) return {false, "not_inserted", "Not inserted: the insert helper gave no answer"};
  if (result.value("ok", false) == true) {
    if (stringOr(result, "evidence", "") == "sent") {
      return {true, "sent", "Sent to " + app + " (it shows no field to check the text in)"};
    }
    return {true, "inserted", "Inserted into " + app};
  }
  const std::string reason = stringOr(result, "reason", "");
  const bool partial = result.value("partial", false) == true;
  if (reason == "focus_changed") {
    const auto front = result.find("front");
    const std::string now = front != result.end() && front->is_object() ? stringOr(*front, "name", "") : "";
    const std::string where = now.empty() ? "no application is in front now" : now + " is now in front";
    return {false, partial ? "partly" : "not_inserted",
            (partial ? "Partly typed into " + app + ", then stopped: " : std::string("Not inserted: ")) + where};
  }
  if (partial) return {false, "partly", "Partly typed into " + app + ", then it stopped taking keys"};
  if (reason == "not_trusted") {
    return {false, "not_inserted",
            "Not inserted: accessibility is off on this desktop. Turn it on (GNOME: gsettings set "
            "org.gnome.desktop.interface toolkit-accessibility true; KDE: System Settings → Accessibility), "
            "then log in again"};
  }
  if (reason == "secure_input") {
    return {false, "not_inserted", "Not inserted: another program holds the keyboard (a password prompt or a locked screen)"};
  }
  if (reason == "secure_field") return {false, "not_inserted", "Not inserted: a password field of " + app + " has the focus"};
  if (reason == "no_field") return {false, "not_inserted", "Not inserted: " + app + " has no text field in focus"};
  if (reason == "unverifiable") {
    return {false, "not_inserted",
            "Not inserted: " + app + " shows no text field that could be checked (to send text to it unchecked, "
            "add it to [apps] in config.toml with verify = false)"};
  }
  if (reason == "unverified") {
    return {false, "maybe", "Maybe inserted into " + app + ": its field did not show the change"};
  }
  if (reason == "rejected") return {false, "not_inserted", "Not inserted: " + app + " did not take the text"};
  if (reason == "unsafe_text") return {false, "not_inserted", "Not inserted: the text is too long for one insert"};
  return {false, "not_inserted", "Not inserted: the insert helper refused (" + (reason.empty() ? "no reason" : reason) + ")"};
}

std::string linuxMessage(std::string_view helperText) {
  static const std::array<std::pair<std::string_view, std::string_view>, 9> kTable = {{
      {"On-device speech recognition is unavailable for this language on this Mac.",
       "Speech recognition is not installed: install the package pocketsphinx-en-us (US English)."},
      {"Allow Speech Recognition for FernQuill Voice in macOS Settings.",
       "Speech recognition was refused to FernQuillVoice: check that its model under "
       "/usr/share/pocketsphinx can be read."},
      {"Speech Recognition has not been allowed for this process yet. Run again with --allow-prompt to ask once.",
       "Speech recognition was refused to FernQuillVoice: check that its model under "
       "/usr/share/pocketsphinx can be read."},
      {"Allow microphone access for FernQuill Voice in macOS Settings.",
       "The sound server refused the microphone: check that PulseAudio or PipeWire runs (pactl info) and "
       "that no privacy switch mutes the input."},
      {"Microphone was not ready. Check its macOS permission and try again.",
       "The microphone was not ready yet. Try again."},
      {"No microphone is available. Connect one or choose an input in System Settings \u2192 Sound.",
       "No microphone is available. Connect one, or pick an input in the sound settings (GNOME: Settings "
       "\u2192 Sound; KDE: System Settings \u2192 Audio; elsewhere pavucontrol)."},
      {"The microphone changed while you were dictating. Nothing was inserted. Try again.",
       "The microphone changed while you were dictating. Nothing was inserted. Try again."},
      {"The audio file could not be opened.",
       "The audio file could not be opened: it is not a sound file this system reads (M4A, MP4, MOV and "
       "WebM need FFmpeg's libraries)."},
      {"No speech was recognized.", "No speech was recognized."},
  }};
  for (const auto& [helper, ours] : kTable) {
    if (helperText == helper) return std::string(ours);
  }
  constexpr std::string_view kStart = "Microphone could not start: ";
  if (helperText.substr(0, kStart.size()) == kStart) {
    return "The microphone could not start (" + std::string(helperText.substr(kStart.size())) +
           "). Check the sound server (pactl info) and the input in the sound settings.";
  }
  return std::string(helperText);
}

}  // namespace fernquill
