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
    // The typed value when it is a decimal number of at most 16777215: a SEQ
    // has 24 bits, and a higher mark would stop all sending.
    static std::optional<quint32> parseTxSeq(const QString& text);
    // Why the typed value cannot be saved; empty when it can.
    QString refusal() const;

private:
    void checkInput();
    void save();

    MeshHostWrapper* wrapper;
    QLabel* currentLabel;
    QLineEdit* valueEdit;
    QLabel* reasonLabel;
    QPushButton* saveButton;
    quint32 currentTxSeq = 0;
};
