#include "ui/groups/CreateGroupDialog.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSettings>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QtDebug>

#include "host/MeshHostWrapper.h"
#include "ui/common/Dialogs.h"
#include "ui/common/HelperFunc.h"
#include "ui/common/TextButton.h"
#include "ui/groups/ColoredDelegate.h"
#include "ui/groups/GroupAddresses.h"
#include "ui/groups/GroupsListStyle.h"

int CreateGroupDialog::nextGroupNumberForDialog = 1;
int CreateGroupDialog::colorSelectionCounter = 0;

namespace {

constexpr int kColorEntries = 10;
const QString kSizeKey = QStringLiteral("CreateGroupDialog/size");

CreateGroupDialog::ColorChooser& colorChooser() {
    static CreateGroupDialog::ColorChooser chooser;
    return chooser;
}

QSettings appSettings() { return QSettings(QStringLiteral("DORNAX"), QStringLiteral("App")); }

QPixmap tinted(const char* resource, const char* colour) {
    return HelperFunc::tintPixmap(QPixmap(QLatin1String(resource)), QColor(QLatin1String(colour)));
}

QFont boldFont() {
    QFont f;
    f.setPointSize(10);
    f.setBold(true);
    return f;
}

QLabel* formLabel(const char* objectName, const char* text, QWidget* parent) {
    auto* label = new QLabel(QLatin1String(text), parent);
    label->setObjectName(QLatin1String(objectName));
    label->setFont(boldFont());
    return label;
}

struct NamedColor {
    const char* text;
    QColor color;
};

const NamedColor kColors[kColorEntries] = {
    {"Select colour...", QColor(Qt::transparent)},
    {"Blue", QColor(23, 114, 232)},    {"Cyan", QColor(14, 143, 166)}, {"Emerald", QColor(5, 148, 103)},
    {"Leaf Green", QColor(91, 143, 41)}, {"Gold", QColor(181, 137, 0)}, {"Orange", QColor(214, 95, 50)},
    {"Rose", QColor(199, 70, 111)},    {"Magenta", QColor(181, 70, 161)}, {"Violet", QColor(117, 72, 189)},
};

}  // namespace

void CreateGroupDialog::setColorChooser(ColorChooser chooser) { colorChooser() = std::move(chooser); }

CreateGroupDialog::CreateGroupDialog(QWidget* parent, MeshHostWrapper* wrapper, int mode)
    : QDialog(parent), meshHostWrapper(wrapper), mode(mode) {
    buildForm();
    if (mode == 1) {
        setWindowTitle(QStringLiteral("Edit Group"));
        confirmButton->setText(QStringLiteral("Save"));
    }
    QSettings settings = appSettings();
    resize(settings.value(kSizeKey, QSize(400, 300)).toSize());
    show();
    if (mode == 0) lineEdit->setText(QStringLiteral("Group #%1").arg(nextGroupNumberForDialog));
    fillColorSelection();

    connect(confirmButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(uploadIconButton, &QPushButton::clicked, this, &CreateGroupDialog::pickIcon);
    connect(lineEdit, &QLineEdit::textChanged, this, &CreateGroupDialog::updateConfirmState);
    connect(uuidLineEdit, &QLineEdit::textChanged, this, [this] {
        updateAddress();
        updateConfirmState();
    });
    connect(isVirtualCheckBox, &QCheckBox::toggled, this, &CreateGroupDialog::onVirtualToggled);
    connect(colorPicker, &QPushButton::clicked, this, &CreateGroupDialog::pickCustomColor);
    connect(colorSelection, &QComboBox::currentTextChanged, this, &CreateGroupDialog::onColorSelectionChanged);

    int c = colorSelectionCounter;
    if (c == 0 || c % kColorEntries == 0) colorSelectionCounter = ++c;
    colorSelection->setCurrentIndex(c % kColorEntries);

    showUuidField(isVirtual);
    updateAddress();
    updateConfirmState();
    // Centred on the main window at the size it shows with: a position kept from another screen
    // layout put it anywhere.
    ui::centreOnOwner(this, parent);
}

CreateGroupDialog::~CreateGroupDialog() {
    QSettings settings = appSettings();
    settings.setValue(kSizeKey, size());
}

void CreateGroupDialog::buildForm() {
    setObjectName(QStringLiteral("CreateGroupDialogClass"));
    setWindowTitle(QStringLiteral("Create Group"));
    setWindowModality(Qt::WindowModal);
    resize(288, 354);
    setWindowIcon(QIcon(tinted(":/DORNAX/assets/layers-2.svg", "#FFFFFF")));
    auto* root = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    root->addLayout(grid);
    QFont buttonFont;
    buttonFont.setPointSize(10);

    groupNameLabel = formLabel("groupNameLabel", "Group Name*", this);
    lineEdit = new QLineEdit(this);
    lineEdit->setObjectName(QStringLiteral("lineEdit"));
    lineEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    lineEdit->setFixedHeight(25);
    lineEdit->setMaxLength(100);
    lineEdit->setClearButtonEnabled(true);
    grid->addWidget(groupNameLabel, 0, 0);
    grid->addWidget(lineEdit, 0, 1);

    groupColorLabel = formLabel("groupColorLabel", "Group Color*", this);
    colorSelection = new QComboBox(this);
    colorSelection->setObjectName(QStringLiteral("colorSelection"));
    colorSelection->setMinimumSize(150, 25);
    colorSelection->setMaximumHeight(25);
    colorSelection->setCursor(Qt::PointingHandCursor);
    grid->addWidget(groupColorLabel, 1, 0);
    grid->addWidget(colorSelection, 1, 1);

    auto* colorFrame = new QFrame(this);
    colorFrame->setObjectName(QStringLiteral("color"));
    colorFrame->setFrameShape(QFrame::NoFrame);
    auto* colorLayout = new QHBoxLayout(colorFrame);
    colorLayout->setContentsMargins(0, 0, 0, 0);
    colorLayout->setSpacing(10);
    colorPreview = new QLabel(colorFrame);
    colorPreview->setObjectName(QStringLiteral("colorPreview"));
    colorPreview->setMinimumSize(25, 25);
    colorPreview->setFixedHeight(25);
    colorPicker = new TextButton(colorFrame);
    colorPicker->setObjectName(QStringLiteral("colorPicker"));
    colorPicker->setFixedHeight(34);
    colorPicker->setIcon(QIcon(tinted(":/DORNAX/assets/pipette.svg", "#4B5870")));
    colorLayout->addWidget(colorPreview, 1);
    colorLayout->addWidget(colorPicker, 0, Qt::AlignRight);
    grid->addWidget(colorFrame, 2, 1);

    // The address is given, not typed: no star for a field the user cannot fill.
    groupAddrLabel = formLabel("groupAddrLabel", "Address", this);
    addrLineEdit = new QLineEdit(this);
    addrLineEdit->setObjectName(QStringLiteral("addrLineEdit"));
    addrLineEdit->setEnabled(false);
    addrLineEdit->setReadOnly(true);
    addrLineEdit->setFixedHeight(25);
    grid->addWidget(groupAddrLabel, 3, 0);
    grid->addWidget(addrLineEdit, 3, 1);

    isVirtualLabel = formLabel("isVirtualLabel", "Is Virtual", this);
    isVirtualCheckBox = new QCheckBox(QStringLiteral("Yes"), this);
    isVirtualCheckBox->setObjectName(QStringLiteral("isVirtualCheckBox"));
    isVirtualCheckBox->setCursor(Qt::PointingHandCursor);
    grid->addWidget(isVirtualLabel, 4, 0);
    grid->addWidget(isVirtualCheckBox, 4, 1);

    groupUuidLabel = formLabel("groupUuidLabel", "UUID*", this);
    uuidLineEdit = new QLineEdit(this);
    uuidLineEdit->setObjectName(QStringLiteral("uuidLineEdit"));
    uuidLineEdit->setFixedHeight(25);
    uuidLineEdit->setClearButtonEnabled(true);
    uuidLineEdit->setPlaceholderText(QStringLiteral("32 hex characters"));
    grid->addWidget(groupUuidLabel, 5, 0);
    grid->addWidget(uuidLineEdit, 5, 1);

    groupIconLabel = formLabel("groupIconLabel", "Upload Icon", this);
    auto* iconFrame = new QFrame(this);
    iconFrame->setObjectName(QStringLiteral("icon"));
    auto* iconLayout = new QHBoxLayout(iconFrame);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    iconLayout->setAlignment(Qt::AlignRight);
    iconPreview = new QLabel(iconFrame);
    iconPreview->setObjectName(QStringLiteral("iconPreview"));
    iconPreview->setFixedSize(25, 25);
    uploadIconButton = new TextButton(iconFrame);
    uploadIconButton->setObjectName(QStringLiteral("uploadIconButton"));
    uploadIconButton->setFixedHeight(34);
    uploadIconButton->setIcon(QIcon(tinted(":/DORNAX/assets/folder-open.svg", "#4B5870")));
    iconLayout->addWidget(iconPreview);
    iconLayout->addWidget(uploadIconButton);
    grid->addWidget(groupIconLabel, 6, 0);
    grid->addWidget(iconFrame, 6, 1);

    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 7, 1);

    auto* actions = new QFrame(this);
    actions->setObjectName(QStringLiteral("actions"));
    auto* actionLayout = new QHBoxLayout(actions);
    actionLayout->setContentsMargins(0, 0, 0, 0);
    actionLayout->setSpacing(12);
    confirmButton = new TextButton(actions);
    confirmButton->setObjectName(QStringLiteral("confirmButton"));
    confirmButton->setText(QStringLiteral("Confirm"));
    confirmButton->setIcon(QIcon(QStringLiteral(":/DORNAX/assets/check-white.svg")));
    confirmButton->setProperty("dialogRole", QStringLiteral("primary"));
    cancelButton = new TextButton(actions);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setText(QStringLiteral("Cancel"));
    cancelButton->setIcon(QIcon(QStringLiteral(":/DORNAX/assets/x.svg")));
    confirmButton->setFont(buttonFont);
    cancelButton->setFont(buttonFont);
    actionLayout->addWidget(confirmButton);
    actionLayout->addWidget(cancelButton);
    grid->addWidget(actions, 8, 1);
}

void CreateGroupDialog::fillColorSelection() {
    colorSelection->setStyleSheet(groupsListStyleSheet());
    colorSelection->view()->setCursor(Qt::PointingHandCursor);
    colorSelection->setItemDelegate(new ColoredDelegate(0, colorSelection));
    const QSignalBlocker block(colorSelection);
    colorSelection->clear();
    for (const NamedColor& entry : kColors) {
        QColor shown = entry.color;
        if (shown.alpha() != 0) shown.setAlpha(75);
        colorSelection->addItem(QLatin1String(entry.text));
        colorSelection->setItemData(colorSelection->count() - 1, QBrush(shown, Qt::SolidPattern), Qt::BackgroundRole);
    }
    colorSelection->setCurrentIndex(0);
}

void CreateGroupDialog::showColorPreview(const QColor& color) {
    colorPreview->setStyleSheet(QStringLiteral("background-color: rgba(%1, %2, %3, %4)")
                                    .arg(color.red())
                                    .arg(color.green())
                                    .arg(color.blue())
                                    .arg(75));
}

void CreateGroupDialog::onColorSelectionChanged() {
    colorSelectionCounter = colorSelection->currentIndex();
    const QBrush brush = colorSelection->itemData(colorSelection->currentIndex(), Qt::BackgroundRole).value<QBrush>();
    if (brush.style() != Qt::NoBrush) {
        groupColor = brush.color();
        showColorPreview(groupColor);
    }
    updateConfirmState();
}

void CreateGroupDialog::pickCustomColor() {
    const QColor picked = colorChooser()
                              ? colorChooser()(this)
                              : QColorDialog::getColor(Qt::white, this, QStringLiteral("Select Color"));
    if (picked.isValid()) {
        showColorPreview(picked);
        groupColor = picked;
        const QSignalBlocker block(colorSelection);
        colorSelection->setCurrentIndex(0);
    }
    updateConfirmState();
}

void CreateGroupDialog::pickIcon() {
    const QString path = ui::openFileName(this, QStringLiteral("Select Icon"), QString(),
                                          QStringLiteral("Images (*.png *.xpm *.jpg *.jpeg *.bmp *.svg)"));
    if (path.isEmpty()) return;
    QPixmap picture;
    if (!picture.load(path)) {
        qDebug() << "Failed to load image:" << path;
        return;
    }
    iconPreview->setStyleSheet(QStringLiteral("background-color: #FFFFFF; border-radius: 8px;"));
    iconPreview->setFixedSize(25, 25);
    iconPreview->setAlignment(Qt::AlignCenter);
    iconPreview->setScaledContents(false);
    groupIcon = HelperFunc::tintPixmap(picture.scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation),
                                       QColor(QStringLiteral("#000000")));
    iconPreview->setPixmap(groupIcon);
}

bool CreateGroupDialog::parseLabelUuid(Key128& out) const { return parseLabelUuidText(uuidLineEdit->text(), out); }

void CreateGroupDialog::updateAddress() {
    Key128 parsed{};
    if (isVirtual && parseLabelUuid(parsed)) {
        labelUuid = parsed;
        address = virtualAddressOf(parsed);
    } else {
        labelUuid = Key128{};
        // An edited standard group keeps its address; one that was virtual
        // until now needs a standard address of its own.
        const bool keep = mode == 1 && address != 0 && (isVirtual || isStandardGroupAddress(address));
        if (!keep) {
            bool ok = false;
            const QString text = meshHostWrapper ? meshHostWrapper->allocateGroupAddr() : QString();
            const uint value = text.toUInt(&ok, 16);
            address = ok && value <= 0xFFFF ? quint16(value) : 0;
        }
    }
    addrLineEdit->setText(groupAddressText(address));
}

void CreateGroupDialog::updateConfirmState() {
    Key128 parsed{};
    confirmButton->setEnabled(!lineEdit->text().trimmed().isEmpty() && groupColor.isValid() && address != 0 &&
                              (!isVirtual || parseLabelUuid(parsed)));
}

// The UUID is asked for only for a virtual group; a disabled field carries no required star.
void CreateGroupDialog::showUuidField(bool required) {
    uuidLineEdit->setEnabled(required);
    groupUuidLabel->setEnabled(required);
    groupUuidLabel->setText(required ? QStringLiteral("UUID*") : QStringLiteral("UUID"));
}

void CreateGroupDialog::onVirtualToggled(bool on) {
    isVirtual = on;
    showUuidField(on);
    updateAddress();
    updateConfirmState();
}

void CreateGroupDialog::setGroup(const QString& name, const QColor& color, const QPixmap& icon, bool isVirtualGroup,
                                 quint16 groupAddress, const Key128& uuid) {
    lineEdit->setText(name);
    groupColor = color;
    if (color.isValid()) {
        showColorPreview(color);
        int index = 0;
        for (int i = 1; i < colorSelection->count(); ++i) {
            const QColor c = colorSelection->itemData(i, Qt::BackgroundRole).value<QBrush>().color();
            if (c.red() == color.red() && c.green() == color.green() && c.blue() == color.blue()) {
                index = i;
                break;
            }
        }
        const QSignalBlocker block(colorSelection);
        colorSelection->setCurrentIndex(index);
    }
    groupIcon = icon;
    if (!icon.isNull()) {
        iconPreview->setStyleSheet(QStringLiteral("background-color: #FFFFFF; border-radius: 8px;"));
        iconPreview->setFixedSize(25, 25);
        iconPreview->setScaledContents(true);
        iconPreview->setPixmap(icon);
    }
    isVirtual = isVirtualGroup;
    {
        const QSignalBlocker block(isVirtualCheckBox);
        isVirtualCheckBox->setChecked(isVirtualGroup);
    }
    labelUuid = uuid;
    address = groupAddress;
    if (isVirtualGroup) {
        uuidLineEdit->setText(labelUuidDigits(uuid));
    } else {
        uuidLineEdit->clear();
    }
    address = groupAddress;
    addrLineEdit->setText(groupAddressText(address));
    showUuidField(isVirtual);
    updateConfirmState();
}
