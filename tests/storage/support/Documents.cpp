/*
 * Turns test text into JSON documents and sends them through the storage layer's own save and
 * load, where a failed call becomes a test failure naming the document.
 */
#include "support/Documents.h"

#include <gtest/gtest.h>

#include "storage/JsonFile.h"

namespace testsupport {

QJsonDocument parseJson(const std::string& text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)); }

void storeDocument(const QString& name, const std::string& text) {
    JsonFile f(name);
    f.document = parseJson(text);
    ASSERT_TRUE(saveJsonFile(f)) << name.toStdString();
}

QJsonDocument storedDocument(const QString& name) {
    JsonFile f(name);
    EXPECT_TRUE(loadJsonFile(f)) << name.toStdString();
    return f.document;
}

}  // namespace testsupport
