#pragma once
// Picture helpers shared by the panels, and the show-password toggle.
#include <QColor>
#include <QObject>
#include <QPixmap>
#include <QString>

class QLineEdit;

class HelperFunc : public QObject {
    Q_OBJECT
public:
    // The one instance, made on first use from any thread.
    static HelperFunc* instance();

    // A copy in which every non-transparent pixel takes `color` (its own alpha
    // kept, so anti-aliased edges stay smooth). A null pixmap gives a null pixmap.
    static QPixmap tintPixmap(const QPixmap& source, const QColor& color);
    // PNG bytes as standard Base64 text; empty for a null pixmap.
    static QString pixmapToBase64(const QPixmap& pixmap);
    // Null for empty text or text that is not Base64 PNG data.
    static QPixmap pixmapFromBase64(const QString& text);

    // An eye button at the end of a password field that shows and hides the text.
    void addPasswordToggle(QLineEdit* field);

private:
    HelperFunc() = default;
};
