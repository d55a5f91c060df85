// The program's resources as the window layer reads them: templates and menus as JSON
// objects by their resource path, and numbers written as in the templates.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include "platform/qt/pm.h"

namespace pm {

// A number of a template: a JSON number, or a string in C notation ("0x8A020004").
ULONG ParseNumber(const QJsonValue& value);

// The resource at path (":/dialog/256.json"); empty when there is none.
QJsonObject LoadResource(const QString& path);

}  // namespace pm
