/* qovutil: the common media layer of the QOV Video Tools.
   One C interface over plain records; every exported function is listed in the
   sub-headers below with what it does, its result and its failure result. */
#ifndef QOVUTIL_H
#define QOVUTIL_H

#include "qovutil/api.h"
#include "qovutil/dialog.h"
#include "qovutil/flic.h"
#include "qovutil/gfile.h"
#include "qovutil/gswitches.h"
#include "qovutil/image.h"
#include "qovutil/memory.h"
#include "qovutil/ogfile.h"
#include "qovutil/qovfile.h"
#include "qovutil/status.h"
#include "qovutil/strings.h"

#endif
