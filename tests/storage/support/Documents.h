#pragma once
// Reading and writing project data documents by name, for test set-up.
#include <QJsonDocument>
#include <QString>

#include <string>

namespace testsupport {

QJsonDocument parseJson(const std::string& text);
// Stores the document through the data files and asserts success.
void storeDocument(const QString& name, const std::string& text);
// Loads it back (expecting success).
QJsonDocument storedDocument(const QString& name);

}  // namespace testsupport
