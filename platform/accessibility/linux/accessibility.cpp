// Accessibility over AT-SPI.
//
// Trust is the state of the accessibility bus: the bus launcher answers on the session bus and
// its org.a11y.Status.IsEnabled is true. The prompt switches IsEnabled on, which is how a
// desktop turns assistive access on for every toolkit. Both go over the process's own session
// bus connection (session_bus.h), which also gives AT-SPI the accessibility bus's address, so a
// job makes one connection to the session bus, whatever it asks.
//
// An application element is found by walking the desktop's children and comparing process ids
// only (reading names would fetch each application's whole cache); its focused element is the
// first match of a FOCUSED state rule. AT-SPI text offsets count code points; GTK takes the
// length of inserted text in bytes.

#include "platform/accessibility/accessibility.h"

#include "platform/accessibility/linux/atspi_objects.h"
#include "platform/accessibility/linux/session_bus.h"
#include "platform/lazy_library/lazy_library.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

namespace platform::accessibility {
namespace {

using platform::atspi::ErrorSlot;
using platform::atspi::Ref;
using platform::atspi::sessionBusConfigured;

const dbus::Object busLauncher{"org.a11y.Bus", "/org/a11y/bus"};

std::optional<bool> readIsEnabled(dbus::SessionBus& bus) {
  return bus.getBoolean(busLauncher, "org.a11y.Status", "IsEnabled");
}

// AT-SPI looks for the accessibility bus on the X display, else on a session bus connection
// of its own. Handing it the address from this process's connection saves both, and a
// DISPLAY that names no display is never opened.
void handOverAccessibilityBus() {
  if (const char* given = std::getenv("AT_SPI_BUS_ADDRESS"); given && *given) return;
  dbus::SessionBus* bus = dbus::SessionBus::shared();
  if (!bus) return;
  const auto address = bus->callForString(busLauncher, "org.a11y.Bus", "GetAddress");
  if (address && !address->empty()) ::setenv("AT_SPI_BUS_ADDRESS", address->c_str(), 0);
}

bool atspiReady() {
  static const bool ready = [] {
    if (!sessionBusConfigured()) return false;
    handOverAccessibilityBus();
    if (atspi_init() > 1) return false;  // 0: initialised now, 1: already initialised
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    return desktop != nullptr;
  }();
  return ready;
}

// A job that reached for AT-SPI and found its library missing can read and write no element:
// it is not trusted, whatever the bus says.
bool atspiMissing() { return platform::lazy::missing(FQ_ATSPI_SONAME); }

std::mutex timeoutLock;

}  // namespace

struct Element::Impl {
  enum class Kind { systemWide, application, object } kind = Kind::object;
  int pid = 0;
  Ref<AtspiAccessible> accessible;  // the object; for an application, found on first use
};

namespace {

Element makeObject(AtspiAccessible* accessible) {
  auto impl = std::make_shared<Element::Impl>();
  impl->kind = Element::Impl::Kind::object;
  impl->accessible.reset(accessible);
  return Element(impl);
}

AtspiAccessible* applicationAccessible(Element::Impl& impl) {
  if (impl.accessible) return impl.accessible.get();
  if (!atspiReady()) return nullptr;
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  ErrorSlot countError;
  const int count = atspi_accessible_get_child_count(desktop.get(), &countError);
  for (int index = 0; index < count; ++index) {
    ErrorSlot childError;
    Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(desktop.get(), index, &childError));
    if (!child) continue;
    ErrorSlot pidError;
    const guint pid = atspi_accessible_get_process_id(child.get(), &pidError);
    if (!pidError.failed() && static_cast<int>(pid) == impl.pid) {
      impl.accessible = std::move(child);
      return impl.accessible.get();
    }
  }
  return nullptr;
}

int focusedElement(Element::Impl& impl, std::optional<Value>& value) {
  AtspiAccessible* app = applicationAccessible(impl);
  if (!app) return cannotComplete;
  Ref<AtspiCollection> collection(atspi_accessible_get_collection_iface(app));
  if (!collection) return cannotComplete;
  Ref<AtspiStateSet> states(atspi_state_set_new(nullptr));
  atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
  Ref<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                ATSPI_Collection_MATCH_NONE, nullptr,
                                                ATSPI_Collection_MATCH_NONE, nullptr,
                                                ATSPI_Collection_MATCH_NONE, FALSE));
  ErrorSlot error;
  GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(),
                                                 ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
  if (!matches) return cannotComplete;
  int code = noValue;
  for (guint index = 0; index < matches->len; ++index) {
    AtspiAccessible* match = g_array_index(matches, AtspiAccessible*, index);
    if (code == noValue && match) {
      value = makeObject(match);
      code = success;
    } else if (match) {
      g_object_unref(match);
    }
  }
  g_array_free(matches, TRUE);
  return code;
}

// The AX role names the voice tool compares, for the AT-SPI roles that have one.
std::string roleName(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_ENTRY: return "AXTextField";
    case ATSPI_ROLE_PASSWORD_TEXT: return "AXSecureTextField";
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_TERMINAL: return "AXTextArea";
    case ATSPI_ROLE_SPIN_BUTTON: return "AXIncrementor";
    case ATSPI_ROLE_PUSH_BUTTON: return "AXButton";
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_BOX: return "AXCheckBox";
    case ATSPI_ROLE_RADIO_BUTTON: return "AXRadioButton";
    case ATSPI_ROLE_COMBO_BOX: return "AXPopUpButton";
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM: return "AXMenuItem";
    case ATSPI_ROLE_MENU_BAR: return "AXMenuBar";
    case ATSPI_ROLE_MENU: return "AXMenu";
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TREE_TABLE: return "AXTable";
    case ATSPI_ROLE_TREE: return "AXOutline";
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX: return "AXList";
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_LIST_ITEM: return "AXRow";
    case ATSPI_ROLE_TABLE_COLUMN_HEADER: return "AXColumn";
    case ATSPI_ROLE_TABLE_CELL: return "AXCell";
    case ATSPI_ROLE_TOOL_BAR: return "AXToolbar";
    case ATSPI_ROLE_PAGE_TAB_LIST: return "AXTabGroup";
    case ATSPI_ROLE_SLIDER: return "AXSlider";
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON: return "AXImage";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC: return "AXStaticText";
    case ATSPI_ROLE_HEADING: return "AXHeading";
    case ATSPI_ROLE_LINK: return "AXLink";
    case ATSPI_ROLE_SPLIT_PANE: return "AXSplitGroup";
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG: return "AXWindow";
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER: return "AXGroup";
    default: return "AXUnknown";
  }
}

struct Selection {
  int start = 0;
  int end = 0;
};

std::optional<Selection> selection(AtspiText* text) {
  ErrorSlot countError;
  const int selections = atspi_text_get_n_selections(text, &countError);
  if (countError.failed()) return std::nullopt;
  if (selections > 0) {
    ErrorSlot error;
    AtspiRange* range = atspi_text_get_selection(text, 0, &error);
    if (!range) return std::nullopt;
    Selection result{std::min(range->start_offset, range->end_offset),
                     std::max(range->start_offset, range->end_offset)};
    g_free(range);
    return result;
  }
  ErrorSlot error;
  const int caret = atspi_text_get_caret_offset(text, &error);
  if (error.failed() || caret < 0) return std::nullopt;
  return Selection{caret, caret};
}

bool isEditable(AtspiAccessible* accessible) {
  ErrorSlot error;
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
  if (!states || !atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE)) return false;
  Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
  return editable != nullptr;
}

long codePoints(const std::string& text) {
  long count = 0;
  for (unsigned char byte : text) count += (byte & 0xC0) != 0x80;
  return count;
}

std::optional<int> characterCount(AtspiText* text) {
  ErrorSlot error;
  const int count = atspi_text_get_character_count(text, &error);
  if (error.failed()) return std::nullopt;
  return count;
}

std::optional<std::string> textBetween(AtspiText* text, int start, int end) {
  ErrorSlot error;
  gchar* part = atspi_text_get_text(text, start, end, &error);
  if (!part) return std::nullopt;
  std::string result(part);
  g_free(part);
  return result;
}

// Inserts the text at the offset. Applications answer an insertion request with success whether
// or not they took the text, so the field's character count decides when it can be read.
bool insertText(AtspiText* readable, AtspiEditableText* editable, int offset, const std::string& text) {
  const auto before = characterCount(readable);
  ErrorSlot error;
  // GTK takes the length in bytes.
  const bool answered =
      atspi_editable_text_insert_text(editable, offset, text.c_str(), static_cast<gint>(text.size()), &error);
  const auto after = characterCount(readable);
  if (before && after) return *after > *before;
  return answered;
}

int readObjectAttribute(AtspiAccessible* accessible, std::string_view attribute, std::optional<Value>& value) {
  if (attribute == "AXRole") {
    ErrorSlot error;
    const AtspiRole role = atspi_accessible_get_role(accessible, &error);
    if (error.failed()) return cannotComplete;
    // GTK reports its one-line entries as text with the SINGLE_LINE state.
    if (role == ATSPI_ROLE_TEXT) {
      Ref<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
      if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_SINGLE_LINE)) {
        value = std::string("AXTextField");
        return success;
      }
    }
    value = roleName(role);
    return success;
  }
  if (attribute == "AXSubrole") {
    ErrorSlot error;
    const AtspiRole role = atspi_accessible_get_role(accessible, &error);
    if (error.failed()) return cannotComplete;
    if (role != ATSPI_ROLE_DIALOG) return noValue;
    value = std::string("AXDialog");
    return success;
  }
  Ref<AtspiText> text(atspi_accessible_get_text_iface(accessible));
  if (attribute == "AXNumberOfCharacters") {
    if (!text) return attributeUnsupported;
    const auto count = characterCount(text.get());
    if (!count) return cannotComplete;
    value = static_cast<double>(*count);
    return success;
  }
  if (attribute == "AXSelectedTextRange") {
    if (!text) return attributeUnsupported;
    const auto range = selection(text.get());
    if (!range) return cannotComplete;
    value = StructValue{ValueType::range, static_cast<double>(range->start),
                        static_cast<double>(range->end - range->start)};
    return success;
  }
  if (attribute == "AXValue") {
    if (!text) return attributeUnsupported;
    const auto all = textBetween(text.get(), 0, -1);
    if (!all) return cannotComplete;
    value = *all;
    return success;
  }
  if (attribute == "AXSelectedText") {
    if (!text) return attributeUnsupported;
    const auto range = selection(text.get());
    if (!range) return cannotComplete;
    const auto selected = textBetween(text.get(), range->start, range->end);
    if (!selected) return cannotComplete;
    value = *selected;
    return success;
  }
  return attributeUnsupported;
}

}  // namespace

bool isProcessTrusted() {
  dbus::SessionBus* bus = dbus::SessionBus::shared();
  return bus && !atspiMissing() && readIsEnabled(*bus).value_or(false);
}

bool isProcessTrustedWithPrompt() {
  dbus::SessionBus* bus = dbus::SessionBus::shared();
  if (!bus || atspiMissing()) return false;
  const auto enabled = readIsEnabled(*bus);
  if (enabled.value_or(false)) return true;
  if (enabled) bus->setBoolean(busLauncher, "org.a11y.Status", "IsEnabled", true);
  return false;
}

Element createSystemWide() {
  auto impl = std::make_shared<Element::Impl>();
  impl->kind = Element::Impl::Kind::systemWide;
  return Element(impl);
}

Element createApplication(int pid) {
  auto impl = std::make_shared<Element::Impl>();
  impl->kind = Element::Impl::Kind::application;
  impl->pid = pid;
  return Element(impl);
}

// AT-SPI has one timeout for the whole process, so the latest setting wins for every element.
int setMessagingTimeout(const Element& element, float seconds) {
  if (!element || !(seconds >= 0)) return failure;
  if (!atspiReady()) return cannotComplete;
  const int ms = seconds == 0 ? 25000 : static_cast<int>(std::lround(seconds * 1000.0f));
  std::lock_guard<std::mutex> hold(timeoutLock);
  atspi_set_timeout(ms, ms);
  return success;
}

int copyAttributeValue(const Element& element, std::string_view attribute, std::optional<Value>& value) {
  value.reset();
  if (!element) return failure;
  Element::Impl& impl = *element.impl();
  switch (impl.kind) {
    case Element::Impl::Kind::systemWide:
      return attributeUnsupported;
    case Element::Impl::Kind::application:
      if (attribute == "AXFocusedUIElement") return focusedElement(impl, value);
      if (!applicationAccessible(impl)) return cannotComplete;
      return readObjectAttribute(impl.accessible.get(), attribute, value);
    case Element::Impl::Kind::object:
      return readObjectAttribute(impl.accessible.get(), attribute, value);
  }
  return failure;
}

int copyParameterizedAttributeValue(const Element& element, std::string_view attribute, const StructValue& parameter,
                                    std::optional<Value>& value) {
  value.reset();
  if (!element || element.impl()->kind != Element::Impl::Kind::object) return failure;
  if (attribute != "AXStringForRange") return attributeUnsupported;
  Range range;
  if (!valueGetRange(parameter, range) || range.location < 0 || range.length < 0) return failure;
  Ref<AtspiText> text(atspi_accessible_get_text_iface(element.impl()->accessible.get()));
  if (!text) return attributeUnsupported;
  const auto part = textBetween(text.get(), static_cast<int>(range.location),
                                static_cast<int>(range.location + range.length));
  if (!part) return cannotComplete;
  value = *part;
  return success;
}

int isAttributeSettable(const Element& element, std::string_view attribute, bool& settable) {
  settable = false;
  if (!element || element.impl()->kind != Element::Impl::Kind::object) return failure;
  if (attribute != "AXSelectedText") return success;
  settable = isEditable(element.impl()->accessible.get());
  return success;
}

int setAttributeValue(const Element& element, std::string_view attribute, const std::string& text) {
  if (!element || element.impl()->kind != Element::Impl::Kind::object) return failure;
  if (attribute != "AXSelectedText") return attributeUnsupported;
  AtspiAccessible* accessible = element.impl()->accessible.get();
  if (!isEditable(accessible)) return cannotComplete;
  Ref<AtspiText> readable(atspi_accessible_get_text_iface(accessible));
  Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
  if (!readable || !editable) return cannotComplete;
  const auto range = selection(readable.get());
  if (!range) return cannotComplete;
  std::string selected;
  if (range->end > range->start) {
    const auto removed = textBetween(readable.get(), range->start, range->end);
    if (!removed) return cannotComplete;
    selected = *removed;
    ErrorSlot error;
    if (!atspi_editable_text_delete_text(editable.get(), range->start, range->end, &error)) return cannotComplete;
  }
  if (!text.empty() && !insertText(readable.get(), editable.get(), range->start, text)) {
    // The selection is gone but nothing took its place: the user's text and selection come
    // back before the failure is reported.
    if (!selected.empty() && insertText(readable.get(), editable.get(), range->start, selected)) {
      // With nothing selected toolkits take a new selection, not a change of the first one.
      ErrorSlot addError;
      if (!atspi_text_add_selection(readable.get(), range->start, range->end, &addError)) {
        ErrorSlot setError;
        atspi_text_set_selection(readable.get(), 0, range->start, range->end, &setError);
      }
    }
    return cannotComplete;
  }
  // The caret follows the inserted text, as it does after typing.
  ErrorSlot caretError;
  atspi_text_set_caret_offset(readable.get(), range->start + static_cast<int>(codePoints(text)), &caretError);
  return success;
}

}  // namespace platform::accessibility
