// A DES run in tests: the request of a file, a direction and a password, the rest as given.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "filecrypt/des_run.h"
#include "support/test_services.h"

namespace testing_support {

inline filecrypt::RunOutcome RunDesOn(
    const platform::RunServices& services, const std::string& path,
    filecrypt::DesDirection direction, std::string_view password, platform::Window* window,
    const std::atomic<bool>* stop, unsigned threads = 0,
    filecrypt::AlreadyDone already_done = filecrypt::AlreadyDone::kRefuse) {
  filecrypt::DesRequest request;
  request.file = path;
  request.direction = direction;
  request.password.Assign(password);
  request.window = window;
  request.stop = stop;
  request.threads = threads;
  request.already_done = already_done;
  return filecrypt::RunDes(services, request);
}

}  // namespace testing_support
