/* The progress window (one per process) with its Cancel latch, and the small
   windowing vocabulary it shares with the dialog frame.

   Windows are opaque handles of the library's windowing layer. Depending on
   where the program runs they show as a progress line on the terminal (Enter
   or Ctrl-C press the window's button, questions are asked on the controlling
   terminal), as nothing at all when there is no terminal (questions then take
   their default answer), or as a scripted record in the library's tests.

   A calling program that wants the close summary and the restore notice makes
   a main window of its own with QOVMainWindowCreate: its procedure receives
   them as messages. */
#ifndef QOVUTIL_STATUS_H
#define QOVUTIL_STATUS_H

#include "api.h"

QOV_BEGIN_DECLS

/* A window of the windowing layer; NULL is "no window". Handles are never
   reused within a process, so a stale handle is simply not a window. */
typedef struct QOVWindowTag* QOVWindow;

/* Message numbers that window procedures, the dialog filter and the main
   window's procedure see. */
#define QOV_WM_CREATE 0x0001
#define QOV_WM_DESTROY 0x0002
#define QOV_WM_CLOSE 0x0010
#define QOV_WM_QUERYENDSESSION 0x0011
#define QOV_WM_QUIT 0x0012
#define QOV_WM_COPYDATA 0x004A
#define QOV_WM_COMMAND 0x0111
#define QOV_WM_SYSCOMMAND 0x0112
#define QOV_WM_TIMER 0x0113
#define QOV_SC_MINIMIZE 0xF020
#define QOV_SC_RESTORE 0xF120

/* Sent to the main window (wParam 0, lParam 0) when the user restores the
   minimised status window. */
#define QOV_STATUS_RESTORED 0x0900
/* Data tag of the close summary that StatusClose sends to the main window. */
#define QOV_STATUS_SUMMARY_TAG 0x1234

/* lParam of QOV_WM_COPYDATA points to one of these; the data is only borrowed
   for the duration of the call. */
typedef struct QOVCopyData {
  uintptr_t tag;    /* what the data is; QOV_STATUS_SUMMARY_TAG for the close summary */
  uint32_t size;    /* bytes at data (the close summary counts its NUL) */
  const void* data; /* the bytes */
} QOVCopyData;

/* One control of a dialog template. */
typedef struct QOVDialogItem {
  int32_t id;       /* control ID; the frame turns the push button with ID 2 into "&Done" */
  uint8_t button;   /* 1 for a push button, 0 for a line of text */
  const char* text; /* initial text */
} QOVDialogItem;

/* The "QOVDialog" template of the dialog frame (QOVDialogInit). */
typedef struct QOVDialogTemplate {
  const char* title; /* the dialog's title */
  int32_t width;     /* size, used to place the dialog beside the main window */
  int32_t height;
  const QOVDialogItem* items; /* its controls, in tab order; the first push button is the
                                 default one */
  uint32_t itemCount;
} QOVDialogTemplate;

/* What the calling program's module supplies to the windows: the instance
   handle of StatusInit and QOVDialogInit points to one (NULL counts as a
   module with handle 0 and no template). */
typedef struct QOVModule {
  uintptr_t handle;                /* the module's handle; its low 16 bits name the status
                                      window's class */
  const QOVDialogTemplate* dialog; /* the "QOVDialog" template, or NULL when there is none */
} QOVModule;

/* Procedure of a main window: called on the sending thread with the message
   and its two parameters; the result goes back to the sender (CopyData). */
typedef intptr_t (*QOVWindowProc)(void* user, QOVWindow window, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam);

/* Makes a main window: an invisible window whose procedure receives the close
   summary (QOV_WM_COPYDATA), the restore notice (QOV_STATUS_RESTORED) and
   anything sent with CopyData. Returns the window, or NULL when proc is NULL. */
QOV_API QOVWindow QOVMainWindowCreate(const char* title, QOVWindowProc proc, void* user);
/* Destroys a window made by QOVMainWindowCreate; it is then no longer a
   window, and nothing is sent to it. Other windows are left alone. */
QOV_API void QOVMainWindowDestroy(QOVWindow window);
/* Sets the text of control `id` of a window (a line or a button of a dialog).
   Safe from any thread. Returns 1, or 0 when there is no such window or
   control. */
QOV_API uint8_t QOVWindowSetItemText(QOVWindow window, int32_t id, const char* text);

/* Remembers the module, the main window (owner of message boxes while no
   status window shows, receiver of the close summary; may be NULL) and the
   no-wait flag (nonzero: StatusClose never waits for Done). Call first. */
QOV_API void StatusInit(const QOVModule* instance, QOVWindow mainWindow, uint8_t noWait);

/* Makes the status window, hidden, with the title, the second line and the
   status line "Loading..."; it shows at the first StatusSet. cancel (may be
   NULL) is called once when the user confirms cancelling. The window belongs
   to the calling thread. Returns 1, or 0 when a status window already exists
   (its class is still registered) or the window could not be made. */
QOV_API uint8_t StatusOpen(const char* title, const char* secondLine, void (*cancel)(void));

/* Sets the status line, showing the window first if it is neither visible
   nor minimised, and handles pending user input. Does nothing without a
   status window. */
QOV_API void StatusSet(const char* text);

/* Handles the calling thread's pending window messages and user input
   without waiting. Returns nonzero when it met the thread's quit message
   (the status window is then gone and forgotten), else 0. */
QOV_API int32_t StatusCheck(void);

/* Asks a Yes/No question owned by StatusGetHWND(), captioned with the status
   window's title. The question becomes the status line, followed by " Yes."
   or " No." once answered. defaultNo nonzero makes No the default. Returns 1
   for Yes, 0 for No. */
QOV_API uint8_t StatusAsk(const char* question, uint8_t defaultNo);

/* What the Cancel button does; the program polls it too. Counts the call;
   once cancelling is confirmed it answers 1 at once for the rest of the
   process. Otherwise asks "Do you want to cancel?" (default No): No gives 0;
   Yes latches the cancelled flag, calls the cancel callback and gives 1. */
QOV_API uint8_t StatusDoCancel(void);

/* Shows a message (OK only), owned by StatusGetHWND() and captioned with the
   status window's title; error nonzero marks it as an error. */
QOV_API void StatusMessage(const char* text, uint8_t error);

/* As StatusMessage with a caption of the caller's. */
QOV_API void StatusMessageTitle(const char* text, const char* caption, uint8_t error);

/* The status window when it exists and is visible, else the main window
   (which may be NULL). */
QOV_API QOVWindow StatusGetHWND(void);

/* Sends the close summary (title " - " second line "\r\n  " status line) to
   the main window, then closes the status window. With wait nonzero, the
   no-wait flag clear and the window visible, the button reads "&Done" and the
   call returns only when the user dismisses the window (cancelling is latched
   from then on). Always releases the window class. */
QOV_API void StatusClose(int32_t wait);

/* Returns 1 when the two names, made absolute, differ (case is ignored for
   a-z only); otherwise shows "Output filename must be different than the
   input filename." as an error and returns 0. */
QOV_API uint8_t CheckForDup(const char* input, const char* output);

/* Sends QOV_WM_COPYDATA to `window` with wParam and a QOVCopyData of tag,
   size and data. Returns the window procedure's result, 0 when `window` is not
   a window. */
QOV_API intptr_t CopyData(QOVWindow window, uintptr_t wParam, uint32_t tag, uint32_t size,
                          const void* data);

QOV_END_DECLS

#endif
