// The information property list, carried in the executable's own section "__info_plist", where
// the system reads the texts of its permission requests. "used" keeps it through optimisation.

extern "C" {
__attribute__((section("__info_plist"), used)) const char fernquillInfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>CFBundleIdentifier</key>\n"
    "\t<string>com.fernquill.voice</string>\n"
    "\t<key>CFBundleName</key>\n"
    "\t<string>FernQuill Voice</string>\n"
    "\t<key>CFBundleDisplayName</key>\n"
    "\t<string>FernQuill Voice</string>\n"
    "\t<key>NSSpeechRecognitionUsageDescription</key>\n"
    "\t<string>FernQuill turns a video\u2019s voiceover into captions on this Mac.</string>\n"
    "\t<key>NSMicrophoneUsageDescription</key>\n"
    "\t<string>FernQuill records your voice only while you dictate. FernQuill cloud voice transcribes it and never "
    "stores it, or Whisper transcribes it on this Mac.</string>\n"
    "</dict>\n"
    "</plist>\n";
}
