#include "voice/desktop/front_app.h"

#include "platform/workspace/workspace.h"
#include "platform/text/valid_utf8.h"

std::optional<FrontApp> FrontApp::current() {
  const auto application = platform::workspace::frontmostApplication();
  if (!application) return std::nullopt;
  FrontApp app;
  if (application->bundleIdentifier) app.bundleId = platform::text::validUtf8(*application->bundleIdentifier);
  app.name = platform::text::validUtf8(
      application->localizedName.value_or(application->bundleIdentifier.value_or("the front app")));
  app.pid = application->processIdentifier;
  return app;
}
