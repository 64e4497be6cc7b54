#pragma once
// "Group Details": one group's name, key, address, type, Label UUID, colour
// and icon, read-only, with a button that copies the colour text.
#include <QColor>
#include <QDialog>
#include <QPixmap>

#include "storage/NetworkModelRecords.h"

class QLabel;
class TextButton;

class ViewGroupDialog : public QDialog {
    Q_OBJECT
public:
    ViewGroupDialog(QWidget* parent, const QString& name, const QString& groupKey, quint16 address, bool isVirtual,
                    const Key128& labelUuid, const QColor& color, const QPixmap& icon);
    ~ViewGroupDialog() override;

    QLabel* colorTextLabel = nullptr;
    TextButton* copyButton = nullptr;
    TextButton* closeButton = nullptr;

private:
    void copyColor();
};
