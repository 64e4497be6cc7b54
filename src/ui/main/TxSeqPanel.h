#pragma once
// "Tx Sequence Number": shows the open network's stored transmit sequence
// number and stores a higher one, from which its next messages continue.
#include <QDialog>

#include <optional>

class MeshHostWrapper;
class QLabel;
class QLineEdit;
class QPushButton;

class TxSeqPanel : public QDialog {
    Q_OBJECT
public:
    TxSeqPanel(MeshHostWrapper* wrapper, QWidget* parent);

    quint32 current() const { return currentTxSeq; }
    // The typed value when it is a decimal number of at most 4294967295.
    static std::optional<quint32> parseTxSeq(const QString& text);

private:
    void checkInput();
    void save();

    MeshHostWrapper* wrapper;
    QLabel* currentLabel;
    QLineEdit* valueEdit;
    QPushButton* saveButton;
    quint32 currentTxSeq = 0;
};
