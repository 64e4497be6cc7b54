#pragma once
// Creates a group (mode 0) or edits one (mode 1): name, colour, optional
// icon, and either a standard group address or a virtual group's Label UUID
// with the virtual address that follows from it.
#include <QColor>
#include <QDialog>
#include <QPixmap>

#include <functional>

#include "storage/NetworkModelRecords.h"

class MeshHostWrapper;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class TextButton;

class CreateGroupDialog : public QDialog {
    Q_OBJECT
public:
    CreateGroupDialog(QWidget* parent, MeshHostWrapper* wrapper, int mode);
    ~CreateGroupDialog() override;

    void setGroup(const QString& name, const QColor& color, const QPixmap& icon, bool isVirtual, quint16 address,
                  const Key128& labelUuid);

    // Process-wide: the default name's number and the colour entry to start with.
    static int nextGroupNumberForDialog;
    static int colorSelectionCounter;
    // Tests answer the colour picker here; the real one is QColorDialog.
    using ColorChooser = std::function<QColor(QWidget* parent)>;
    static void setColorChooser(ColorChooser chooser);

    MeshHostWrapper* meshHostWrapper = nullptr;
    int mode = 0;
    QPixmap groupIcon;
    QColor groupColor;
    bool isVirtual = false;
    quint16 address = 0;
    Key128 labelUuid{};

    // The form.
    QLabel* groupNameLabel = nullptr;
    QLineEdit* lineEdit = nullptr;
    QLabel* groupColorLabel = nullptr;
    QComboBox* colorSelection = nullptr;
    QLabel* colorPreview = nullptr;
    TextButton* colorPicker = nullptr;
    QLabel* groupAddrLabel = nullptr;
    QLineEdit* addrLineEdit = nullptr;
    QLabel* isVirtualLabel = nullptr;
    QCheckBox* isVirtualCheckBox = nullptr;
    QLabel* groupUuidLabel = nullptr;
    QLineEdit* uuidLineEdit = nullptr;
    QLabel* groupIconLabel = nullptr;
    QLabel* iconPreview = nullptr;
    TextButton* uploadIconButton = nullptr;
    TextButton* confirmButton = nullptr;
    TextButton* cancelButton = nullptr;

    void fillColorSelection();
    void onColorSelectionChanged();
    void pickCustomColor();
    void pickIcon();
    void updateAddress();
    bool parseLabelUuid(Key128& out) const;
    void updateConfirmState();

private:
    void buildForm();
    void showColorPreview(const QColor& color);
    void onVirtualToggled(bool on);
    void showUuidField(bool required);
};
