#pragma once
// "Create New Network": a name and a floor-plan picture chosen by clicking
// the drop zone. The primary button ("createButton") is enabled only with a
// name that is not blank and a picture that loaded.
#include <QDialog>
#include <QString>

#include <functional>

class QFrame;
class QLabel;
class QLineEdit;
class TextButton;

class NewNetworkDialog : public QDialog {
    Q_OBJECT
public:
    // `chooseFile` asks for a picture file; empty when cancelled.
    NewNetworkDialog(QWidget* parent, const QString& presetName, std::function<QString()> chooseFile);

    QString name() const;
    QString imagePath() const { return imagePath_; }
    // Asks for a picture and shows it; a file that does not load changes nothing.
    void chooseImage();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildDropZone();
    void showChosenImage(const QPixmap& picture);
    void validate();

    std::function<QString()> chooseFile_;
    QString imagePath_;
    QLineEdit* nameField_ = nullptr;
    TextButton* createButton_ = nullptr;
    QFrame* dropZone_ = nullptr;
    QLabel* uploadPicture_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* formats_ = nullptr;
    QLabel* preview_ = nullptr;
};
