#pragma once
// "RSSI from Dongle": the RSSI samples the dongle reported for one element
// while sniffing, with their minimum, maximum and mean. Modeless, deleted when
// closed, refreshed whenever the sniff manager's samples of the element change.
#include <QDialog>
#include <QList>
#include <QPointer>

#include "ui/control/SniffResp.h"

class QLabel;
class QPlainTextEdit;
class SniffManager;

class RssiDongleDialog : public QDialog {
    Q_OBJECT
public:
    // `sniff` may be null: the dialog then shows that there are no samples.
    RssiDongleDialog(ushort element, SniffManager* sniff, QWidget* parent);

    // The statistics and sample lines of a list of samples, oldest first.
    static QString statisticsText(const QList<SniffResp>& samples);
    static QStringList sampleLines(const QList<SniffResp>& samples);

    QString statistics() const;
    QString samplesText() const;

private:
    void refresh();

    ushort element_;
    QPointer<SniffManager> sniff_;
    QLabel* statistics_ = nullptr;
    QPlainTextEdit* samples_ = nullptr;
};
