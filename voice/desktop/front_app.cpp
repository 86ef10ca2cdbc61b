#include "voice/desktop/front_app.h"

#include "platform/workspace/workspace.h"

std::optional<FrontApp> FrontApp::current() {
  const auto application = platform::workspace::frontmostApplication();
  if (!application) return std::nullopt;
  FrontApp app;
  app.bundleId = application->bundleIdentifier;
  app.name = application->localizedName.value_or(application->bundleIdentifier.value_or("the front app"));
  app.pid = application->processIdentifier;
  return app;
}
