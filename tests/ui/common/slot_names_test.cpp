// Every wrapper slot that the user interface invokes by name must exist, or
// the request would be dropped at run time.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QSet>

#include "host/MeshHostWrapper.h"
#include "ui/common/WrapperCall.h"

namespace {

QSet<QString> wrapperSlots()
{
    QSet<QString> names;
    const QMetaObject& meta = MeshHostWrapper::staticMetaObject;
    for (int i = 0; i < meta.methodCount(); ++i)
        if (meta.method(i).methodType() == QMetaMethod::Slot)
            names.insert(QString::fromLatin1(meta.method(i).name()));
    return names;
}

// slot name -> the files that invoke it
QMultiHash<QString, QString> invokedSlots()
{
    static const QRegularExpression call(QStringLiteral(R"(invokeWrapper\s*\(\s*[^,;]+,\s*"([A-Za-z_][A-Za-z_0-9]*)\")"));
    QMultiHash<QString, QString> found;
    QDirIterator it(QStringLiteral(TAVRIX_SOURCE_DIR "/src/ui"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto m = call.globalMatch(text); m.hasNext();)
            found.insert(m.next().captured(1), path);
    }
    return found;
}

}  // namespace

TEST(WrapperSlotNames, every_slot_the_user_interface_invokes_by_name_exists)
{
    const QSet<QString> existing = wrapperSlots();
    const QMultiHash<QString, QString> invoked = invokedSlots();
    ASSERT_FALSE(invoked.isEmpty()) << "no invocation found: is the pattern still right?";
    for (auto it = invoked.cbegin(); it != invoked.cend(); ++it)
        EXPECT_TRUE(existing.contains(it.key())) << it.key().toStdString() << " in " << it.value().toStdString();
}

TEST(WrapperSlotNames, a_name_or_argument_list_the_wrapper_lacks_is_not_delivered)
{
    MeshHostWrapper* none = nullptr;
    EXPECT_FALSE(ui::invokeWrapper(none, "closePort"));
    QObject other;
    EXPECT_FALSE(ui::invokeWrapper(&other, "closePort"));
}
