#include "ui/main/NewNetworkDialog.h"

#include <QDebug>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QVBoxLayout>

#include "ui/common/TextButton.h"
#include "ui/main/DialogParts.h"

namespace {

const char* const kEmptyZoneStyle =
    "QFrame#dropZone {  background: #F8FAFC;  border: 2px dashed #CBD5E1;  border-radius: 10px;}"
    "QFrame#dropZone:hover {  border-color: #6366F1;  background: #EEF2FF;}";
const char* const kChosenZoneStyle =
    "QFrame#dropZone {  background: #EEF2FF;  border: 2px solid #6366F1;  border-radius: 10px;}";
const char* const kIncomplete = "Fill in all required fields to proceed";

QLabel* boldLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("font-weight: bold;"));
    return label;
}

QLabel* centredLabel(const QString& text, const char* style)
{
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QString::fromLatin1(style));
    return label;
}

}  // namespace

NewNetworkDialog::NewNetworkDialog(QWidget* parent, const QString& presetName, std::function<QString()> chooseFile)
    : QDialog(parent ? parent->window() : nullptr, Qt::Dialog), chooseFile_(std::move(chooseFile))
{
    setWindowTitle(QStringLiteral("Create New Network"));
    setModal(true);
    setMinimumWidth(850);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 15, 20, 15);
    layout->setSpacing(15);

    auto* nameGroup = new QVBoxLayout;
    nameGroup->setSpacing(5);
    nameGroup->addWidget(boldLabel(QStringLiteral("Network Name*")));
    nameField_ = new QLineEdit(presetName);
    nameField_->setObjectName(QStringLiteral("nameField"));
    nameField_->setMinimumHeight(32);
    nameField_->setClearButtonEnabled(true);
    nameGroup->addWidget(nameField_);
    layout->addLayout(nameGroup);

    auto* imageGroup = new QVBoxLayout;
    imageGroup->setSpacing(5);
    imageGroup->addWidget(boldLabel(QStringLiteral("Floorplan Image*")));
    layout->addLayout(imageGroup);
    buildDropZone();
    layout->addWidget(dropZone_);

    createButton_ = makeDialogButton(QString::fromLatin1(kIncomplete), whiteIcon(QStringLiteral("/plus.svg")), "primary", this);
    createButton_->setObjectName(QStringLiteral("createButton"));
    createButton_->setEnabled(false);
    connect(createButton_, &QPushButton::clicked, this, &QDialog::accept);
    layout->addLayout(makeButtonRow(createButton_, makeCancelButton(this)));

    connect(nameField_, &QLineEdit::textChanged, this, &NewNetworkDialog::validate);
    validate();
}

void NewNetworkDialog::buildDropZone()
{
    dropZone_ = new QFrame;
    dropZone_->setObjectName(QStringLiteral("dropZone"));
    dropZone_->setMinimumHeight(560);
    dropZone_->setCursor(Qt::PointingHandCursor);
    dropZone_->setStyleSheet(QString::fromLatin1(kEmptyZoneStyle));
    auto* zone = new QVBoxLayout(dropZone_);
    zone->setAlignment(Qt::AlignCenter);
    zone->setSpacing(8);
    zone->setContentsMargins(12, 12, 12, 12);

    uploadPicture_ = centredLabel(QString(), "color: #94A3B8; font-size: 28px; background: transparent;");
    uploadPicture_->setObjectName(QStringLiteral("uploadPicture"));
    uploadPicture_->setPixmap(QIcon(QStringLiteral(":/DORNAX/assets/upload.svg")).pixmap(QSize(48, 48)));
    hint_ = centredLabel(QStringLiteral("Click to upload floorplan"),
                         "color: #64748B; font-size: 12px; font-weight: 500; background: transparent;");
    hint_->setObjectName(QStringLiteral("dropHint"));
    formats_ = centredLabel(QStringLiteral("PNG, JPG, JPEG supported"),
                            "color: #94A3B8; font-size: 11px; background: transparent;");
    formats_->setObjectName(QStringLiteral("formatsLabel"));
    preview_ = new QLabel;
    preview_->setObjectName(QStringLiteral("preview"));
    preview_->setAlignment(Qt::AlignCenter);
    preview_->hide();
    for (QWidget* widget : {static_cast<QWidget*>(uploadPicture_), static_cast<QWidget*>(hint_),
                            static_cast<QWidget*>(formats_), static_cast<QWidget*>(preview_)})
        zone->addWidget(widget);

    for (QObject* target : {static_cast<QObject*>(dropZone_), static_cast<QObject*>(uploadPicture_),
                            static_cast<QObject*>(hint_)})
        target->installEventFilter(this);
}

QString NewNetworkDialog::name() const { return nameField_->text().trimmed(); }

// Until a picture is chosen the whole zone asks for one; afterwards only
// the hint does, so a click on the preview leaves it alone.
bool NewNetworkDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease && (imagePath_.isEmpty() || watched == hint_)) {
        chooseImage();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void NewNetworkDialog::chooseImage()
{
    const QString path = chooseFile_ ? chooseFile_() : QString();
    const QPixmap picture(path);
    if (picture.isNull()) {
        qDebug() << "Failed to load image:" << path;
        return;
    }
    imagePath_ = path;
    showChosenImage(picture);
    validate();
}

void NewNetworkDialog::showChosenImage(const QPixmap& picture)
{
    uploadPicture_->hide();
    preview_->setPixmap(picture.scaled(dropZone_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    preview_->show();
    hint_->setText(QStringLiteral("Click here to change floorplan: ") + QFileInfo(imagePath_).fileName());
    hint_->setStyleSheet(QStringLiteral("color: #4F46E5; font-size: 12px; font-weight: 600; background: transparent;"));
    formats_->hide();
    dropZone_->setMinimumHeight(420);
    dropZone_->layout()->setAlignment(Qt::Alignment());
    dropZone_->setStyleSheet(QString::fromLatin1(kChosenZoneStyle));
}

void NewNetworkDialog::validate()
{
    const bool complete = !name().isEmpty() && !imagePath_.isEmpty();
    createButton_->setEnabled(complete);
    createButton_->setText(complete ? QStringLiteral("Create Network") : QString::fromLatin1(kIncomplete));
}
