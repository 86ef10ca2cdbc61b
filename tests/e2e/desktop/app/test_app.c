/* The desktop tests' own application: a text entry, a password entry and a button.
 *
 * It prints "READY <pid>" once its window has the focus, and then obeys one command per line
 * of standard input, answering each with "OK":
 *   focus entry|password|button   move the keyboard focus
 *   set <text>                    replace the entry's text, caret at the end
 *   swallow-paste                 from now on the entry ignores paste requests ("PASTE-SEEN")
 *   steal-on-paste <text>         from now on a paste request puts <text> on the clipboard
 *                                 instead of pasting ("PASTE-SEEN")
 *   paste-normally                pastes again
 *   text                          prints "TEXT <entry text>"
 *   focus-outs                    prints "FOCUS-OUTS <n>": how often the entry lost the focus
 *   quit */

#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static GtkWidget* entry;
static GtkWidget* password;
static GtkWidget* button;
static gboolean announced;
static gboolean swallowPaste;
static char* stealText;
static int focusOuts;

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

static gboolean onEntryFocusOut(GtkWidget* widget, GdkEventFocus* event, gpointer data) {
  (void)widget;
  (void)event;
  (void)data;
  ++focusOuts;
  return FALSE;
}

/* Ready once the window manager names our window as the active one: key events and the
 * front-application query both depend on that, and it is set a little after the focus. */
static gboolean announceWhenActive(gpointer data) {
  GtkWidget* window = data;
  /* Deprecated, but it is exactly the window manager's _NET_ACTIVE_WINDOW that matters here. */
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GdkWindow* active = gdk_screen_get_active_window(gtk_widget_get_screen(window));
  G_GNUC_END_IGNORE_DEPRECATIONS
  const gboolean isActive = active == gtk_widget_get_window(window);
  if (active) g_object_unref(active);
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
  } else if (strcmp(line, "focus-outs") == 0) {
    printf("FOCUS-OUTS %d\n", focusOuts);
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
  GtkWidget* window = gtk_application_window_new(application);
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
