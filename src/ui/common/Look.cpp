#include "ui/common/Look.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QPalette>
#include <QStyleFactory>

namespace ui {
namespace {

QString installedSans()
{
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        for (const char* candidate : {"Liberation Sans", "DejaVu Sans"})
            if (families.contains(QLatin1String(candidate)))
                return QString::fromLatin1(candidate);
        return QString();
    }();
    return family;
}

QPalette lightPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xF5, 0xF6, 0xF8));
    p.setColor(QPalette::WindowText, QColor(0x1F, 0x29, 0x37));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xF3, 0xF4, 0xF6));
    p.setColor(QPalette::ToolTipBase, Qt::white);
    p.setColor(QPalette::ToolTipText, QColor(0x1F, 0x29, 0x37));
    p.setColor(QPalette::PlaceholderText, QColor(0x9C, 0xA3, 0xAF));
    p.setColor(QPalette::Text, QColor(0x11, 0x18, 0x27));
    p.setColor(QPalette::Button, QColor(0xF9, 0xFA, 0xFB));
    p.setColor(QPalette::ButtonText, QColor(0x1F, 0x29, 0x37));
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Highlight, QColor(0x25, 0x63, 0xEB));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x25, 0x63, 0xEB));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x9C, 0xA3, 0xAF));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x9C, 0xA3, 0xAF));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x9C, 0xA3, 0xAF));
    return p;
}

}  // namespace

QString fontFamily(const QString& requested)
{
    static const QStringList windowsSans = {QStringLiteral("Segoe UI"), QStringLiteral("Arial"),
                                            QStringLiteral("Helvetica"), QStringLiteral("Tahoma"),
                                            QStringLiteral("Verdana"), QStringLiteral("Segoe UI Semibold")};
    for (const QString& name : windowsSans)
        if (requested.compare(name, Qt::CaseInsensitive) == 0) {
            const QString installed = installedSans();
            return installed.isEmpty() ? requested : installed;
        }
    return requested;
}

void applyLook(QApplication& app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(lightPalette());
    QFont font = app.font();
    font.setFamily(fontFamily(QStringLiteral("Segoe UI")));
    font.setPointSize(10);
    app.setFont(font);
    app.setStyleSheet(applicationStyleSheet());
}

QString applicationStyleSheet()
{
    QFile file(QStringLiteral(":/DORNAX/styles/dialogs.qss"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll());
}

}  // namespace ui
