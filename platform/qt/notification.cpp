#include "platform/qt/notification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace pm {
namespace {

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void ShowDesktopNotice(std::string_view summary, std::string_view body) {
  // The first use connects to the bus; an address that leads nowhere fails at once.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage notify = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
  const QVariantMap hints{{"desktop-entry", QString("org.vexlan.Vexlan")}};
  // The body may be read as markup, where a file name's "&" or "<" would be taken for some.
  notify << QString("Vexlan") << 0u << QString("vexlan") << FromUtf8(summary)
         << FromUtf8(body).toHtmlEscaped() << QStringList() << hints << -1;
  // Sent without waiting for the answer: neither the notice's number nor an error is of use.
  bus.send(notify);
}

}  // namespace pm
