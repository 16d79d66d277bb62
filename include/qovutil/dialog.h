/* The dialog frame of the windowed programs: a dialog made from the program's
   template, the program's work on a worker thread, message boxes owned by the
   dialog, and the question asked before an existing file is replaced. */
#ifndef QOVUTIL_DIALOG_H
#define QOVUTIL_DIALOG_H

#include "api.h"
#include "status.h"

QOV_BEGIN_DECLS

/* Show commands of QOVDialogInit. */
#define QOV_SW_HIDE 0
#define QOV_SW_SHOWNORMAL 1
#define QOV_SW_SHOWMINIMIZED 2
#define QOV_SW_MINIMIZE 6
#define QOV_SW_SHOWMINNOACTIVE 7

/* Posted to the dialog by the worker thread when the work function has
   returned (wParam: the dialog window). */
#define QOV_DIALOG_FINISHED 0x8C88

/* The program's work: runs once on the worker thread with the user data and
   the dialog. A nonzero result closes the dialog when the work ends. */
typedef int32_t (*QOVDialogWork)(uintptr_t userData, QOVWindow dialog);
/* Called on the dialog's thread for every command (button, Enter, Escape) and
   with command 2 for close requests and log-off queries while the work runs.
   0 destroys the dialog after a command; nonzero keeps it. */
typedef int32_t (*QOVDialogCommand)(int32_t command, QOVWindow dialog);
/* Called on the dialog's thread at every tick of the timer. */
typedef void (*QOVDialogTimer)(QOVWindow dialog);
/* Sees every message of the dialog before anything else; nonzero means
   handled (and is the message's result). */
typedef int32_t (*QOVDialogFilter)(QOVWindow window, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam);

/* Makes the dialog from the module's template (shown with showCommand),
   starts `work` on a worker thread and handles the dialog's messages on the
   calling thread until the dialog is gone. When the work ends the dialog
   closes if closeWhenFinished is nonzero or the work returned nonzero;
   otherwise push button 2 reads "&Done", the title gains " - Done!" and the
   dialog waits for the user. Returns the work function's result as it stands
   when the dialog is gone (a dialog closed before the work ended does not wait
   for it), or 0 after "Couldn't create window." when the module has no
   template. */
QOV_API int32_t QOVDialogInit(const QOVModule* instance, QOVWindow mainWindow, uintptr_t userData,
                              int32_t showCommand, int32_t closeWhenFinished, QOVDialogWork work,
                              QOVDialogCommand command);

/* Asks a question owned by the dialog (or the main window), captioned with
   the dialog's title. Types 32-63 offer Yes, No and Cancel, others Yes and
   No; type & 31 names the default: 0 No, 2 Cancel, anything else Yes.
   Returns 1 for Yes, 0 for No, 2 for anything else. Safe from the worker
   thread. */
QOV_API int32_t QOVDialogAsk(const char* question, uint32_t type);

/* Shows a message owned by the dialog (or the main window). Types 32-63 offer
   OK and Cancel, others OK alone; type & 31 == 2 makes Cancel the default.
   Returns 0 for OK, 2 for anything else. Safe from the worker thread. */
QOV_API int32_t QOVDialogMessage(const char* text, uint32_t type);

/* Installs the dialog's message filter (NULL removes it); returns it. */
QOV_API QOVDialogFilter QOVDialogSetFilter(QOVDialogFilter filter);

/* Installs the timer callback and (re)starts timer 1 of the dialog with the
   period in milliseconds. Returns nonzero on success, 0 without a dialog. */
QOV_API uintptr_t QOVDialogSetTimer(QOVDialogTimer callback, uint32_t period);

/* Before replacing a file: returns 1 at once when `name` cannot be opened for
   reading. Otherwise asks "File <name> exists, overwrite?" with No as the
   default, through the status window (dialog 0; the answer stays on the
   status line) or as a box owned by the dialog. Returns 1 for Yes, 0 for No. */
QOV_API uint8_t overwrite(const char* name, int32_t dialog);

QOV_END_DECLS

#endif
