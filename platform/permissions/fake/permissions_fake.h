#pragma once
// Scripting for the fake permissions backend. The defaults are "authorised" and "granted".

namespace platform::permissions::fake {

struct Script {
  int speechStatus = 3;
  int speechAnswer = 3;  // the state number a speech request answers with
  int microphoneStatus = 3;
  bool microphoneGrant = true;
};

void setScript(const Script& script);
// How many requests were made since the last setScript.
int speechRequests();
int microphoneRequests();

}  // namespace platform::permissions::fake
