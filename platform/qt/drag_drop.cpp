// Drag and drop: Qt's drags and drops on a dialog turned into DM_DRAGOVER and DM_DROP with
// their drag information, and the direct-manipulation calls that answer the source.
#include <unistd.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <memory>
#include <utility>

#include "platform/qt/dialog.h"
#include "platform/qt/pm.h"
#include "platform/uri_list.h"

namespace pm {
namespace {

// The drop whose DM_DROP is being delivered; its source's answers are kept in it.
DRAGINFO* drop_in_delivery = nullptr;

std::string LocalHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The drag information of a drag or a drop: one item for each local file it carries.
void FillDragInfo(const QMimeData* data, DRAGINFO& info) {
  if (data == nullptr || !data->hasFormat("text/uri-list")) return;
  const QByteArray uri_list = data->data("text/uri-list");
  const std::vector<std::string> paths = platform::LocalPathsFromUriList(
      std::string_view(uri_list.constData(), static_cast<std::size_t>(uri_list.size())),
      LocalHostName());
  for (const std::string& path : paths) {
    const std::size_t separator = path.rfind('/');
    info.items.push_back({static_cast<ULONG>(info.items.size() + 1),
                          DrgAddStrHandle(path.substr(0, separator + 1)),
                          DrgAddStrHandle(path.substr(separator + 1))});
  }
}

}  // namespace

void Dialog::dragEnterEvent(QDragEnterEvent* event) {
  DragOver(event);
}

void Dialog::dragMoveEvent(QDragMoveEvent* event) {
  DragOver(event);
}

void Dialog::dropEvent(QDropEvent* event) {
  DRAGINFO info;
  FillDragInfo(event->mimeData(), info);
  DRAGINFO* outer = std::exchange(drop_in_delivery, &info);
  Send(DM_DROP, MPFROMP(&info), 0);
  drop_in_delivery = outer;
  // A source asked to move the file must never delete it: the drop counts as a copy at
  // most, and as not done unless the procedure said that it succeeded.
  if ((info.end_flags & DMFL_TARGETSUCCESSFUL) != 0 && (info.end_flags & DMFL_TARGETFAIL) == 0 &&
      (event->possibleActions() & Qt::CopyAction) != 0) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->setDropAction(Qt::IgnoreAction);
    event->ignore();
  }
}

void Dialog::DragOver(QDragMoveEvent* event) {
  DRAGINFO info;
  FillDragInfo(event->mimeData(), info);
  if (SHORT1FROMMR(Send(DM_DRAGOVER, MPFROMP(&info), 0)) != DOR_DROP) {
    event->ignore();
    return;
  }
  if ((event->possibleActions() & Qt::CopyAction) != 0) event->setDropAction(Qt::CopyAction);
  event->accept();
}

bool DrgAccessDraginfo(DRAGINFO* info) {
  return info != nullptr;
}

DRAGITEM* DrgQueryDragitemPtr(DRAGINFO* info, ULONG index) {
  if (info == nullptr || index >= info->items.size()) return nullptr;
  return &info->items[index];
}

std::string DrgQueryStrName(const HSTR& handle) {
  return handle != nullptr ? *handle : std::string();
}

bool DrgFreeDraginfo(DRAGINFO* info) {
  return info != nullptr;
}

std::unique_ptr<DRAGTRANSFER> DrgAllocDragtransfer(ULONG count) {
  return count == 1 ? std::make_unique<DRAGTRANSFER>() : nullptr;
}

HSTR DrgAddStrHandle(std::string_view text) {
  return std::make_shared<const std::string>(text);
}

MRESULT DrgSendTransferMsg(HWND, ULONG message, MPARAM mp1, MPARAM mp2) {
  if (drop_in_delivery == nullptr) return 0;
  if (message == DM_RENDER) {
    const auto* transfer = PVOIDFROMMP<const DRAGTRANSFER>(mp1);
    if (transfer != nullptr)
      drop_in_delivery->render_requests.push_back(DrgQueryStrName(transfer->hstrSelectedRMF));
  } else if (message == DM_ENDCONVERSATION) {
    drop_in_delivery->end_flags = static_cast<ULONG>(mp2);
  }
  return 0;
}

}  // namespace pm
