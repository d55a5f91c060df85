// Menus and icons from the program's resources: a dialog's menu bar, whose entries send their
// commands, and the icons that pointer handles stand for.
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeySequence>
#include <QMenuBar>
#include <QStyle>
#include <map>
#include <vector>

#include "platform/qt/dialog.h"
#include "platform/qt/menus_icons.h"
#include "platform/qt/pm.h"
#include "platform/qt/resources.h"

namespace pm {
namespace {

QString MenuText(QString text) {
  return text.replace('~', '&');
}

// The icons loaded so far, one for each resource id and each system pointer, however often it
// is asked for; a pointer handle is an index into them, plus one.
struct Pointers {
  std::vector<QIcon> icons;
  std::map<ULONG, HPOINTER> of_resource;
  std::map<int, HPOINTER> of_system;
};

Pointers& LoadedPointers() {
  static Pointers pointers;
  return pointers;
}

HPOINTER RegisterPointer(QIcon icon) {
  LoadedPointers().icons.push_back(std::move(icon));
  return LoadedPointers().icons.size();
}

}  // namespace

QIcon PointerIcon(HPOINTER pointer) {
  const std::vector<QIcon>& icons = LoadedPointers().icons;
  if (pointer == 0 || pointer > icons.size()) return {};
  return icons[pointer - 1];
}

void ForgetPointers() {
  LoadedPointers() = {};
}

void Dialog::SetMenuBar(QMenuBar* menu_bar) {
  menu_bar_ = menu_bar;
  Arrange();
}

HWND WinLoadMenu(HWND window, ULONG id) {
  Dialog* dialog = AsDialog(window);
  const QJsonObject menu_template = LoadResource(QString(":/menu/%1.json").arg(id));
  if (dialog == nullptr || menu_template.isEmpty()) return nullptr;
  auto* bar = new QMenuBar(dialog);
  bar->setAcceptDrops(false);
  for (const QJsonValue item_value : menu_template["items"].toArray()) {
    const QJsonObject item = item_value.toObject();
    QMenu* menu = bar->addMenu(MenuText(item["text"].toString()));
    const auto menu_id = static_cast<USHORT>(ParseNumber(item["id"]));
    QObject::connect(menu, &QMenu::aboutToShow, dialog, [dialog, menu, menu_id] {
      dialog->Send(WM_INITMENU, MPFROMSHORT(menu_id), MPFROMP(menu));
    });
    for (const QJsonValue entry_value : item["submenu"].toArray()) {
      const QJsonObject entry = entry_value.toObject();
      QAction* action = menu->addAction(MenuText(entry["text"].toString()));
      if (entry.contains("shortcut"))
        action->setShortcut(QKeySequence(entry["shortcut"].toString(), QKeySequence::PortableText));
      const auto command = static_cast<USHORT>(ParseNumber(entry["id"]));
      QObject::connect(action, &QAction::triggered, dialog,
                       [dialog, command] { dialog->Command(command, CMDSRC_MENU); });
    }
  }
  dialog->SetMenuBar(bar);
  bar->show();
  return bar;
}

HPOINTER WinLoadPointer(HWND, ULONG id) {
  std::map<ULONG, HPOINTER>& loaded = LoadedPointers().of_resource;
  if (const auto found = loaded.find(id); found != loaded.end()) return found->second;
  const QString png = QString(":/pointer/%1.png").arg(id);
  const QString svg = QString(":/pointer/%1.svg").arg(id);
  if (!QFile::exists(png)) return 0;
  QIcon icon(png);
  if (QFile::exists(svg) && QImageReader::supportedImageFormats().contains("svg"))
    icon.addFile(svg);
  return loaded[id] = RegisterPointer(icon);
}

HPOINTER WinQuerySysPointer(HWND, int id) {
  if (id != SPTR_APPICON) return 0;
  std::map<int, HPOINTER>& loaded = LoadedPointers().of_system;
  if (const auto found = loaded.find(id); found != loaded.end()) return found->second;
  return loaded[id] = RegisterPointer(QApplication::style()->standardIcon(QStyle::SP_DesktopIcon));
}

}  // namespace pm
