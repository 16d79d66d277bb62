/* qovutil: the common media layer of the QOV Video Tools.
   One C interface over plain records; every exported function is listed in the
   sub-headers below with what it does, its result and its failure result.

   Threads
   -------
   The library runs on the caller's threads; the only thread it starts is the
   worker of QOVDialogInit.

   Handles: a QOVFile, QOVFlic, QOVOFlic, GFile, SFile, OGFile, Huff, CSFile or ImageDesc is used
   by one thread at a time (nothing inside a handle is locked). Separate
   handles may be used on separate threads at the same time, except for the
   calls below that share process-wide state. A GFile owns its palette source
   and list items: they go with it.

   Safe from any thread: utilmalloc and utilfree; QOVTimerRead (one timeline
   for the whole process: successive values never go back, whichever threads
   read them); the library's internal batch allocator, which keeps its
   reservations per thread; QOVAVIInit and QOVVICInit (once per process,
   whoever calls first); QOVWindowSetItemText; YUV_init and the YUV blits
   (their tables are built once, whoever calls first, then only read). QOVDialogAsk,
   QOVDialogMessage and overwrite with dialog nonzero may also be called from the dialog frame's
   worker thread.

   One thread at a time per process:
   - GFileGet and GFileBestPalette, over all handles: the conversion may keep
     process-wide state, and each crash warning (code 4) is sent once per
     process, to whichever handle meets that fault first.
   - HuffStartEncode, the Huffman build, over all handles: its scratch tables
     are shared (the other Huff calls touch their own handle only). So is a
     CSFilePut of a writer with the differential coding, which builds trees.
   - The status window and its cancel latch: StatusInit, StatusOpen and every
     later Status* call run on the thread that called StatusOpen. So do the
     calls that use the status window: overwrite with dialog 0, CheckForDup
     (its message), and OGFileCreate with neither OGFILE_REPLACE nor
     OGFILE_DIALOG (its overwrite question).
   - QOVDialogInit: one dialog frame per process; QOVDialogSetFilter and
     QOVDialogSetTimer act on that dialog.

   Also shared: IsDirectory with stay nonzero moves the process's current
   directory, against which every thread's relative names and ExpandFileName
   resolve. LogString opens the file, moves to its end and writes: two threads
   appending to the same log at once can lose a text. */
#ifndef QOVUTIL_H
#define QOVUTIL_H

#include "qovutil/api.h"
#include "qovutil/csfile.h"
#include "qovutil/dialog.h"
#include "qovutil/flic.h"
#include "qovutil/gfile.h"
#include "qovutil/gswitches.h"
#include "qovutil/huff.h"
#include "qovutil/image.h"
#include "qovutil/memory.h"
#include "qovutil/movie.h"
#include "qovutil/ogfile.h"
#include "qovutil/qovfile.h"
#include "qovutil/quicktime.h"
#include "qovutil/sfile.h"
#include "qovutil/status.h"
#include "qovutil/strings.h"
#include "qovutil/yuv.h"

#endif
