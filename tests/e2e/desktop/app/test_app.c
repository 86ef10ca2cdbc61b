/* The desktop tests' own application: a text entry, a password entry and a button.
 *
 * It prints "READY <pid>" once its window has the focus (on X11 or Wayland), and then obeys one command per line
 * of standard input, answering each with "OK":
 *   focus entry|password|button   move the keyboard focus
 *   set <text>                    replace the entry's text, caret at the end
 *   swallow-paste                 from now on the entry ignores paste requests ("PASTE-SEEN")
 *   steal-on-paste <text>         from now on a paste request puts <text> on the clipboard
 *                                 instead of pasting ("PASTE-SEEN")
 *   paste-normally                pastes again
 *   select <start> <end>          select that range of the entry's characters
 *   refuse-next-insert            the entry ignores the next insertion of text ("INSERT-REFUSED")
 *   text                          prints "TEXT <entry text>"
 *   focus-outs                    prints "FOCUS-OUTS <n>": how often the entry lost the focus
 *   keys                          prints "KEYS <n>": how many key presses the window received
 *   window                        prints "WINDOW <id>": the X window of the application
 *   present                       hides the window and shows it again, which makes a Wayland
 *                                 window manager such as mutter give it the focus
 *   active                        prints "ACTIVE <0|1>": whether the window manager shows the
 *                                 window active
 *   move <x> <y>                  asks for the window to be placed there
 *   class-bytes <hex>             sets WM_CLASS (instance and class) to these bytes as STRING
 *   steal-at <n> <how> <window>   once the entry holds n characters, moves the keyboard focus to
 *                                 that window and returns to its events only when the focus has
 *                                 left this application (at most 5 s)
 *   steal-on-copy <how> <window>  puts "the user's text" on the clipboard; the first request for
 *                                 it moves the focus the same way before it is answered
 *   steal-off                     forgets a theft that has not happened
 *   signal-at <n> <pid> <signal>  once the entry holds n characters, sends the signal to the
 *                                 process, while the key press that completed them is handled
 *   title <text>                  sets the window's title
 *   block-at <n> <ms>             once the entry holds n characters, blocks its main loop for ms
 *   block-every <n> <ms>          each time the entry's length reaches a multiple of n, blocks
 *                                 its main loop for ms
 *   dialog-at <n>                 once the entry holds n characters, opens a dialog of its own
 *                                 with an entry, gives it the keyboard focus and returns to its
 *                                 events only when the dialog has it ("DIALOG"); the command
 *                                 "close-dialog" closes it again
 *   dialog-text                   prints "DIALOG-TEXT <text>": the dialog entry's text (empty
 *                                 without a dialog)
 *   uppercase on|off              the entry turns every text it receives into upper case
 *   kill-client-at <n> <pid>      once the entry holds n characters, makes the X server close
 *                                 the connection of that process's client (XKillClient)
 *   quit
 * <how> is "focus" (the application sets the input focus itself), "activate" (it asks the window
 * manager to activate the window) or "click" (it clicks into the window). Each theft happens
 * once and prints "STOLEN" when the application returns to its events. */

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static GtkWidget* window;
static GtkWidget* entry;
static GtkWidget* password;
static GtkWidget* button;
static gboolean announced;
static gboolean swallowPaste;
static char* stealText;
static int focusOuts;
static int keyPresses;
static gboolean refuseInsert;

/* A pending theft of the keyboard focus. */
static int stealAt = -1;
static char stealHow[16];
static Window stealTarget;
static gboolean stealOnCopy;

/* A pending signal to another process. */
static int signalAt = -1;
static int signalPid;
static int signalNumber;

/* Pending stalls of the main loop, a dialog to open, a connection to close. */
static int blockAt = -1;
static int blockAtMs;
static int blockEvery;
static int blockEveryMs;
static int lastLength;
static int dialogAt = -1;
static GtkWidget* dialog;
static GtkWidget* dialogEntry;
static gboolean upperCase;
static int killClientAt = -1;
static int killClientPid;

static void say(const char* line) {
  printf("%s\n", line);
  fflush(stdout);
}

static void onPaste(GtkEntry* target, gpointer data) {
  (void)data;
  if (!swallowPaste && !stealText) return;
  if (stealText) gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), stealText, -1);
  g_signal_stop_emission_by_name(target, "paste-clipboard");
  say("PASTE-SEEN");
}

static Display* xDisplay(void) { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

static Window ownWindow(void) { return GDK_WINDOW_XID(gtk_widget_get_window(window)); }

/* Whether the input focus is the window or inside it. */
static gboolean focusInside(Display* display, Window window) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  while (focus != None && focus != PointerRoot) {
    if (focus == window) return TRUE;
    Window root = None, parent = None, *children = NULL;
    unsigned count = 0;
    if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return FALSE;
    if (children) XFree(children);
    if (parent == root) return FALSE;
    focus = parent;
  }
  return FALSE;
}

/* Whether the input focus is this application's window or inside it. */
static gboolean focusIsOurs(void) { return focusInside(xDisplay(), ownWindow()); }

static void clickInto(Display* display, Window target) {
  Window root = None, child = None;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  XGetGeometry(display, target, &root, &x, &y, &width, &height, &border, &depth);
  XTranslateCoordinates(display, target, root, (int)width / 2, (int)height / 2, &x, &y, &child);
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
}

/* Moves the keyboard focus to the target the chosen way and waits, without serving any event
 * of its own, until it has left this application: whoever waits for this application to read
 * its events meets the new focus afterwards. */
static void stealFocus(void) {
  Display* display = xDisplay();
  if (strcmp(stealHow, "focus") == 0) {
    XSetInputFocus(display, stealTarget, RevertToParent, CurrentTime);
  } else if (strcmp(stealHow, "activate") == 0) {
    XEvent event = {0};
    event.xclient.type = ClientMessage;
    event.xclient.window = stealTarget;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; /* a pager's request, which the window manager obeys */
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
  } else if (strcmp(stealHow, "click") == 0) {
    clickInto(display, stealTarget);
  }
  XSync(display, False);
  for (int tries = 0; tries < 5000 && focusIsOurs(); ++tries) g_usleep(1000);
  say("STOLEN");
}

/* A dialog of this application with an entry of its own, given the keyboard focus. On X11 it
 * returns (without serving any event) once the X server has the focus there, at most after 5 s;
 * a Wayland compositor gives the focus to the new window on its own. */
static void openDialog(void) {
  dialog = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(dialog), "FernQuill test dialog");
  gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(window));
  gtk_window_set_type_hint(GTK_WINDOW(dialog), GDK_WINDOW_TYPE_HINT_DIALOG);
  dialogEntry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(dialog), dialogEntry);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(dialogEntry);
  if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(dialog))) {
    Display* display = xDisplay();
    const Window own = GDK_WINDOW_XID(gtk_widget_get_window(dialog));
    for (int tries = 0; tries < 5000 && !focusInside(display, own); ++tries) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, own, &attributes) && attributes.map_state == IsViewable) {
        XSetInputFocus(display, own, RevertToParent, CurrentTime);
      }
      XSync(display, False);
      g_usleep(1000);
    }
  } else {
    gtk_window_present(GTK_WINDOW(dialog));
  }
  say("DIALOG");
}

/* Closes the X connection of the client that the process runs, as found by the server. */
static void killClientOf(int pid) {
  Display* display = xDisplay();
  XResClientIdSpec all = {None, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = NULL;
  if (XResQueryClientIds(display, 1, &all, &count, &ids) != Success) return;
  for (long index = 0; index < count; ++index) {
    if (XResGetClientPid(&ids[index]) == pid) XKillClient(display, ids[index].spec.client);
  }
  XResClientIdsDestroy(count, ids);
  XSync(display, False);
  say("KILLED");
}

/* Stalls, the dialog and a closed connection come from the change that reaches their length. */
static void actOnLength(int length) {
  if (killClientAt >= 0 && length >= killClientAt) {
    killClientAt = -1;
    killClientOf(killClientPid);
  }
  if (blockAt >= 0 && length >= blockAt) {
    blockAt = -1;
    g_usleep((gulong)blockAtMs * 1000);
  }
  if (blockEvery > 0 && length / blockEvery > lastLength / blockEvery) g_usleep((gulong)blockEveryMs * 1000);
  lastLength = length;
  if (dialogAt >= 0 && length >= dialogAt) {
    dialogAt = -1;
    openDialog();
  }
}

static void onEntryChanged(GtkEditable* editable, gpointer data) {
  (void)data;
  const int length = gtk_entry_get_text_length(GTK_ENTRY(editable));
  if (signalAt >= 0 && length >= signalAt) {
    signalAt = -1;
    kill(signalPid, signalNumber);
    say("SIGNALLED");
  }
  actOnLength(length);
  if (stealAt < 0 || length < stealAt) return;
  stealAt = -1;
  stealFocus();
}

static void onInsertText(GtkEditable* editable, gchar* text, gint length, gpointer position, gpointer data) {
  if (upperCase) {
    gchar* upper = g_utf8_strup(text, length);
    g_signal_handlers_block_by_func(editable, (gpointer)onInsertText, data);
    gtk_editable_insert_text(editable, upper, -1, position);
    g_signal_handlers_unblock_by_func(editable, (gpointer)onInsertText, data);
    g_signal_stop_emission_by_name(editable, "insert-text");
    g_free(upper);
    return;
  }
  if (!refuseInsert) return;
  refuseInsert = FALSE;
  g_signal_stop_emission_by_name(editable, "insert-text");
  say("INSERT-REFUSED");
}

static gboolean onKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  (void)widget;
  (void)event;
  (void)data;
  ++keyPresses;
  return FALSE;
}

static void serveCopy(GtkClipboard* clipboard, GtkSelectionData* selection, guint info, gpointer data) {
  (void)clipboard;
  (void)info;
  (void)data;
  if (stealOnCopy) {
    stealOnCopy = FALSE;
    stealFocus();
  }
  gtk_selection_data_set_text(selection, "the user's text", -1);
}

static void forgetCopy(GtkClipboard* clipboard, gpointer data) {
  (void)clipboard;
  (void)data;
}

/* WM_CLASS holds "instance\0class\0"; both parts get the bytes. */
static void setClassBytes(const char* hex) {
  GString* bytes = g_string_new(NULL);
  for (const char* digit = hex; digit[0] && digit[1]; digit += 2) {
    const char pair[3] = {digit[0], digit[1], 0};
    g_string_append_c(bytes, (char)strtol(pair, NULL, 16));
  }
  GString* value = g_string_new(NULL);
  g_string_append_len(value, bytes->str, (gssize)bytes->len);
  g_string_append_c(value, 0);
  g_string_append_len(value, bytes->str, (gssize)bytes->len);
  g_string_append_c(value, 0);
  Display* display = xDisplay();
  XChangeProperty(display, ownWindow(), XA_WM_CLASS, XA_STRING, 8, PropModeReplace, (unsigned char*)value->str,
                  (int)value->len);
  XSync(display, False);
  g_string_free(value, TRUE);
  g_string_free(bytes, TRUE);
}

static gboolean parseTheft(const char* arguments, gboolean withCount) {
  int count = 0;
  unsigned long target = 0;
  char how[16] = {0};
  if (withCount) {
    if (sscanf(arguments, "%d %15s %lu", &count, how, &target) != 3) return FALSE;
  } else if (sscanf(arguments, "%15s %lu", how, &target) != 2) {
    return FALSE;
  }
  memcpy(stealHow, how, sizeof stealHow);
  stealTarget = (Window)target;
  if (withCount) stealAt = count;
  return TRUE;
}

static gboolean onEntryFocusOut(GtkWidget* widget, GdkEventFocus* event, gpointer data) {
  (void)widget;
  (void)event;
  (void)data;
  ++focusOuts;
  return FALSE;
}

/* Ready once the window manager names our window as the active one: key events and the
 * front-application query both depend on that, and it is set a little after the focus. On
 * Wayland no client sees another's windows; there the window is ready once the compositor has
 * given it the keyboard focus. */
static gboolean announceWhenActive(gpointer data) {
  GtkWidget* toplevel = data;
  gboolean isActive = FALSE;
  if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(toplevel))) {
    /* Deprecated, but it is exactly the window manager's _NET_ACTIVE_WINDOW that matters here. */
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkWindow* active = gdk_screen_get_active_window(gtk_widget_get_screen(toplevel));
    G_GNUC_END_IGNORE_DEPRECATIONS
    isActive = active == gtk_widget_get_window(toplevel);
    if (active) g_object_unref(active);
  } else {
    isActive = gtk_window_is_active(GTK_WINDOW(toplevel));
  }
  if (!isActive) return G_SOURCE_CONTINUE;
  char line[64];
  snprintf(line, sizeof line, "READY %d", (int)getpid());
  say(line);
  return G_SOURCE_REMOVE;
}

static gboolean onWindowFocus(GtkWidget* widget, GdkEventFocus* event, gpointer data) {
  (void)event;
  (void)data;
  if (!announced) {
    announced = TRUE;
    g_timeout_add(5, announceWhenActive, widget);
  }
  return FALSE;
}

static gboolean answerOk(gpointer data) {
  (void)data;
  say("OK");
  return G_SOURCE_REMOVE;
}

static gboolean onCommand(GIOChannel* channel, GIOCondition condition, gpointer data) {
  GApplication* application = data;
  (void)condition;
  gchar* line = NULL;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, NULL, NULL);
  if (status != G_IO_STATUS_NORMAL) {
    g_application_quit(application);
    return FALSE;
  }
  line[strcspn(line, "\r\n")] = '\0';
  if (strcmp(line, "focus entry") == 0) {
    gtk_widget_grab_focus(entry);
  } else if (strcmp(line, "focus password") == 0) {
    gtk_widget_grab_focus(password);
  } else if (strcmp(line, "focus button") == 0) {
    gtk_widget_grab_focus(button);
  } else if (strncmp(line, "set ", 4) == 0) {
    gtk_entry_set_text(GTK_ENTRY(entry), line + 4);
    gtk_editable_set_position(GTK_EDITABLE(entry), -1);
  } else if (strcmp(line, "swallow-paste") == 0) {
    swallowPaste = TRUE;
  } else if (strncmp(line, "steal-on-paste ", 15) == 0) {
    g_free(stealText);
    stealText = g_strdup(line + 15);
  } else if (strcmp(line, "paste-normally") == 0) {
    swallowPaste = FALSE;
    g_free(stealText);
    stealText = NULL;
  } else if (strncmp(line, "select ", 7) == 0) {
    int start = 0, end = 0;
    if (sscanf(line + 7, "%d %d", &start, &end) == 2) gtk_editable_select_region(GTK_EDITABLE(entry), start, end);
  } else if (strcmp(line, "refuse-next-insert") == 0) {
    refuseInsert = TRUE;
  } else if (strcmp(line, "focus-outs") == 0) {
    printf("FOCUS-OUTS %d\n", focusOuts);
  } else if (strcmp(line, "keys") == 0) {
    printf("KEYS %d\n", keyPresses);
  } else if (strcmp(line, "window") == 0) {
    printf("WINDOW %lu\n", (unsigned long)ownWindow());
  } else if (strcmp(line, "present") == 0) {
    /* A window manager without a way for other programs to activate a window (mutter) gives
     * the focus to a window as it appears: the window is shown anew. */
    gtk_widget_hide(window);
    gtk_widget_show(window);
  } else if (strcmp(line, "active") == 0) {
    printf("ACTIVE %d\n", gtk_window_is_active(GTK_WINDOW(window)) ? 1 : 0);
  } else if (strncmp(line, "move ", 5) == 0) {
    int x = 0, y = 0;
    if (sscanf(line + 5, "%d %d", &x, &y) == 2) gtk_window_move(GTK_WINDOW(window), x, y);
  } else if (strncmp(line, "class-bytes ", 12) == 0) {
    setClassBytes(line + 12);
  } else if (strncmp(line, "signal-at ", 10) == 0) {
    if (sscanf(line + 10, "%d %d %d", &signalAt, &signalPid, &signalNumber) != 3) signalAt = -1;
  } else if (strncmp(line, "title ", 6) == 0) {
    gtk_window_set_title(GTK_WINDOW(window), line + 6);
  } else if (strncmp(line, "block-at ", 9) == 0) {
    if (sscanf(line + 9, "%d %d", &blockAt, &blockAtMs) != 2) blockAt = -1;
  } else if (strncmp(line, "block-every ", 12) == 0) {
    if (sscanf(line + 12, "%d %d", &blockEvery, &blockEveryMs) != 2) blockEvery = 0;
    lastLength = gtk_entry_get_text_length(GTK_ENTRY(entry));
  } else if (strncmp(line, "dialog-at ", 10) == 0) {
    if (sscanf(line + 10, "%d", &dialogAt) != 1) dialogAt = -1;
  } else if (strcmp(line, "dialog-text") == 0) {
    printf("DIALOG-TEXT %s\n", dialogEntry ? gtk_entry_get_text(GTK_ENTRY(dialogEntry)) : "");
    fflush(stdout);
  } else if (strcmp(line, "close-dialog") == 0) {
    if (dialog) gtk_widget_destroy(dialog);
    dialog = NULL;
    dialogEntry = NULL;
  } else if (strncmp(line, "uppercase ", 10) == 0) {
    upperCase = strcmp(line + 10, "on") == 0;
  } else if (strncmp(line, "kill-client-at ", 15) == 0) {
    if (sscanf(line + 15, "%d %d", &killClientAt, &killClientPid) != 2) killClientAt = -1;
  } else if (strcmp(line, "steal-off") == 0) {
    stealAt = -1;
    stealOnCopy = FALSE;
  } else if (strncmp(line, "steal-at ", 9) == 0) {
    parseTheft(line + 9, TRUE);
  } else if (strncmp(line, "steal-on-copy ", 14) == 0) {
    if (parseTheft(line + 14, FALSE)) {
      static const GtkTargetEntry targets[] = {{"UTF8_STRING", 0, 0}};
      stealOnCopy = TRUE;
      gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets, 1, serveCopy, forgetCopy,
                                  NULL);
    }
  } else if (strcmp(line, "text") == 0) {
    printf("TEXT %s\n", gtk_entry_get_text(GTK_ENTRY(entry)));
  } else if (strcmp(line, "quit") == 0) {
    g_free(line);
    g_application_quit(application);
    return FALSE;
  }
  g_free(line);
  /* Answered once the toolkit has handled what the command set off (focus moves, text
   * changes, accessibility notifications): the idle callback runs after all of that. */
  g_idle_add_full(G_PRIORITY_LOW, answerOk, NULL, NULL);
  return TRUE;
}

static void onActivate(GtkApplication* application, gpointer data) {
  (void)data;
  window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), "FernQuill test app");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  entry = gtk_entry_new();
  password = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(password), GTK_INPUT_PURPOSE_PASSWORD);
  button = gtk_button_new_with_label("Button");
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), password, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect(entry, "paste-clipboard", G_CALLBACK(onPaste), NULL);
  g_signal_connect(entry, "focus-out-event", G_CALLBACK(onEntryFocusOut), NULL);
  g_signal_connect(entry, "changed", G_CALLBACK(onEntryChanged), NULL);
  g_signal_connect(entry, "insert-text", G_CALLBACK(onInsertText), NULL);
  g_signal_connect(window, "key-press-event", G_CALLBACK(onKeyPress), NULL);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(onWindowFocus), NULL);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_window_present(GTK_WINDOW(window));

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP | G_IO_ERR, onCommand, application);
  g_io_channel_unref(input);
}

int main(int argc, char** argv) {
  GtkApplication* application = gtk_application_new("com.fernquill.TestApp", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "activate", G_CALLBACK(onActivate), NULL);
  const int status = g_application_run(G_APPLICATION(application), argc, argv);
  g_object_unref(application);
  return status;
}
