// libX11, libXtst and libXRes, for the front application, key events, secure input and the
// clipboard.

#include "platform/lazy_library/lazy_library.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>

#define FQ_X11_FUNCTIONS(F, V, L)                                                               \
  F(L, XChangeKeyboardMapping) F(L, XChangeProperty) F(L, XCheckTypedWindowEvent)               \
  F(L, XCloseDisplay) F(L, XConvertSelection) F(L, XCreateSimpleWindow) F(L, XCreateWindow)     \
  F(L, XDeleteProperty) F(L, XDestroyWindow) F(L, XDisplayKeycodes) F(L, XFlush) F(L, XFree)    \
  F(L, XFreeModifiermap) F(L, XGetAtomName) F(L, XGetClassHint) F(L, XGetInputFocus)            \
  F(L, XGetKeyboardMapping) F(L, XGetModifierMapping) F(L, XGetSelectionOwner)                  \
  F(L, XGetWindowProperty) F(L, XGetWMProtocols) F(L, XGrabKeyboard) F(L, XGrabServer)          \
  F(L, XInternAtom) F(L, XkbChangeMap) F(L, XkbChangeTypesOfKey) F(L, XkbFreeKeyboard)          \
  F(L, XkbGetMap) F(L, XkbGetState) F(L, XkbKeycodeToKeysym) F(L, XkbResizeKeySyms)             \
  F(L, XKeysymToKeycode) F(L, XNextEvent) F(L, XOpenDisplay) F(L, XPending) F(L, XQueryPointer) \
  F(L, XQueryTree) F(L, XSelectInput) F(L, XSendEvent) F(L, XSetErrorHandler)                   \
  F(L, XSetIOErrorHandler) F(L, XSetSelectionOwner) F(L, XSync) F(L, XUngrabKeyboard)           \
  F(L, XUngrabServer) F(L, XWindowEvent) F(L, XGrabKey) F(L, XUngrabKey) F(L, XkbLatchModifiers)   \
  F(L, XkbLockModifiers) F(L, XSetIOErrorExitHandler)
FQ_LAZY_LIBRARY(x11, FQ_X11_SONAME, FQ_X11_FUNCTIONS)

#define FQ_XTST_FUNCTIONS(F, V, L) F(L, XTestFakeKeyEvent) F(L, XTestQueryExtension)
FQ_LAZY_LIBRARY(xtst, FQ_XTST_SONAME, FQ_XTST_FUNCTIONS)

#define FQ_XRES_FUNCTIONS(F, V, L)                                                               \
  F(L, XResClientIdsDestroy) F(L, XResGetClientIdType) F(L, XResGetClientPid) F(L, XResQueryClientIds) \
  F(L, XResQueryExtension) F(L, XResQueryVersion)
FQ_LAZY_LIBRARY(xres, FQ_XRES_SONAME, FQ_XRES_FUNCTIONS)
