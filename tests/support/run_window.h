// A window of one run's own in tests: the recording window, under the name that tests of several
// runs at once give it.
#pragma once

#include "support/recording_window.h"

namespace testing_support {

using RunWindow = RecordingWindow;

}  // namespace testing_support
