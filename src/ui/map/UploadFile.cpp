#include "ui/map/UploadFile.h"

#include <QDebug>
#include <QImageReader>

#include "ui/common/Dialogs.h"

UploadFile::UploadFile(QWidget* parent) : TextButton(parent) {
    connect(this, &QAbstractButton::clicked, this, &UploadFile::chooseFile);
}

void UploadFile::chooseFile() {
    const QString path = ui::openFileName(this, QStringLiteral("Select floor map"), QString(),
                                          QStringLiteral("Images (*.png *.jpg *jpeg)"));
    if (path.isEmpty()) return;
    // Decoding the whole picture is the only sure test that it loads.
    if (QImageReader(path).read().isNull()) {
        qWarning().noquote() << "Failed to load image:" << path;
        return;
    }
    emit fileUploaded(path);
}
