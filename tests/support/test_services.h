// What a run is handed in tests: the production services with the tests' doubles in place.
// Each test that turns a switch has a TestServices of its own; DefaultServices serves the
// runs of the tests that turn none.
#pragma once

#include "platform/marked_names.h"
#include "platform/run_services.h"
#include "platform/watched_names.h"
#include "support/test_files.h"
#include "support/test_scheduler.h"
#include "support/watched_pages.h"

namespace testing_support {

class TestServices {
 public:
  TestServices() = default;
  TestServices(const TestServices&) = delete;
  TestServices& operator=(const TestServices&) = delete;

  platform::RunServices ForRuns() { return ForRuns(files); }
  // The same with other file services, an observer's say.
  platform::RunServices ForRuns(platform::FileServices& other_files) {
    return {other_files, scheduler, secret_pages, stop_cleanups, names_seen};
  }

  TestFiles files;
  TestScheduler scheduler;
  WatchedPages secret_pages;
  platform::StopCleanups stop_cleanups;
  platform::WatchedNames names_seen{platform::IsAnyRunsName};
};

// The services of the tests that change none of them, shared as a program's runs share its.
inline TestServices& DefaultServices() {
  static TestServices services;
  return services;
}

}  // namespace testing_support
