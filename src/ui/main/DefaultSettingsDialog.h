#pragma once
// "Default Settings": the eleven values the open network applies to the
// devices added to it, edited and stored in its network model.
#include <QDialog>
#include <QList>

#include "storage/NetworkModelRecords.h"

class MeshHostWrapper;
class QButtonGroup;
class QFormLayout;
class QSpinBox;

class DefaultSettingsDialog : public QDialog {
    Q_OBJECT
public:
    DefaultSettingsDialog(MeshHostWrapper* wrapper, QWidget* parent);

    // The block the fields hold now (row 8 from the power-up buttons).
    DeviceDefaultSettings editedSettings() const;
    // One spin box per row; null for row 8, the power-up choice.
    QSpinBox* spinBox(int row) const { return spinBoxes.value(row); }
    QButtonGroup* powerUpButtons() const { return powerUpGroup; }

public slots:
    void save();

private:
    void addRow(QFormLayout* form, int row);
    void showSettings(const DeviceDefaultSettings& settings);

    MeshHostWrapper* wrapper;
    QList<QSpinBox*> spinBoxes;
    QButtonGroup* powerUpGroup = nullptr;
    int labelWidth = 0;
};
