#include "app/idea_entries.h"

#include "app/shared_state.h"
#include "platform/desktop.h"

namespace vexlan {

std::atomic<int> bThreadIdeaRunning{0};

namespace {

// The body of both entries: the run, within the thread's set-up, and the end that a starter
// waits for.
void IdeaEntry(filecrypt::IdeaDirection direction, std::string_view key_string,
               const std::string& in_name, const std::string& out_name) {
  platform::WorkerThreadScope thread_scope;
  filecrypt::IdeaRequest request;
  request.input = in_name;
  request.output = out_name;
  request.direction = direction;
  request.key_string.Assign(key_string);
  request.window = tempHwnd.load();
  filecrypt::RunIdea(*pRunServices.load(), request);
  tempHwnd.store(nullptr);
  bThreadIdeaRunning.store(0);
}

}  // namespace

void IDEA_ENC_Function(std::string_view key_string, const std::string& in_name,
                       const std::string& out_name) {
  IdeaEntry(filecrypt::IdeaDirection::kEncode, key_string, in_name, out_name);
}

void IDEA_DEC_Function(std::string_view key_string, const std::string& in_name,
                       const std::string& out_name) {
  IdeaEntry(filecrypt::IdeaDirection::kDecode, key_string, in_name, out_name);
}

}  // namespace vexlan
