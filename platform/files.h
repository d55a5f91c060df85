// The file services of the runs, room by room: each header below holds one job.
#pragma once

#include "platform/durable_sync.h"     // a file's bytes and a directory's names made durable
#include "platform/file_copy.h"        // a file's bytes copied into another file
#include "platform/file_descriptor.h"  // a descriptor owned
#include "platform/file_id.h"          // what makes two names one file
#include "platform/file_io.h"          // reads and writes at offsets, writes to streams
#include "platform/file_services.h"    // the calls that write, sync and name, handed to a run
#include "platform/regular_file.h"     // the file a run works on, and its directory
#include "platform/replacement.h"      // a new file that replaces another once whole
#include "platform/working_copy.h"     // the working-copy protocol of a rewrite in place
