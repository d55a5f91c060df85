#include "app/shared_state.h"

namespace vexlan {

std::atomic<platform::Window*> tempHwnd{nullptr};

namespace {

platform::SystemServices window_services;
const platform::RunServices window_run_services = window_services.ForRuns();

}  // namespace

std::atomic<const platform::RunServices*> pRunServices{&window_run_services};

}  // namespace vexlan
