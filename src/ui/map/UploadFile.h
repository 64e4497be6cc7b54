#pragma once
// A button that asks for a floor-plan picture and reports the path of one
// that loads.
#include "ui/common/TextButton.h"

class UploadFile : public TextButton {
    Q_OBJECT
public:
    explicit UploadFile(QWidget* parent = nullptr);

    void chooseFile();

signals:
    void fileUploaded(const QString& path);
};
