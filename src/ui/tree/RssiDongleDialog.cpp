#include "ui/tree/RssiDongleDialog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/control/SniffManager.h"

RssiDongleDialog::RssiDongleDialog(ushort element, SniffManager* sniff, QWidget* parent)
    : QDialog(parent), element_(element), sniff_(sniff)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("RSSI from Dongle"));
    resize(420, 360);
    auto* layout = new QVBoxLayout(this);
    const QString address = QStringLiteral("0x%1").arg(element, 4, 16, QLatin1Char('0')).toUpper();
    auto* title = new QLabel(QStringLiteral("Element %1").arg(address), this);
    title->setObjectName(QStringLiteral("labelRssiElement"));
    statistics_ = new QLabel(this);
    statistics_->setObjectName(QStringLiteral("labelRssiStatistics"));
    samples_ = new QPlainTextEdit(this);
    samples_->setObjectName(QStringLiteral("textRssiSamples"));
    samples_->setReadOnly(true);
    layout->addWidget(title);
    layout->addWidget(statistics_);
    layout->addWidget(samples_);
    refresh();
    if (sniff_) {
        connect(sniff_, &SniffManager::elementRssiSamplesChanged, this, [this](ushort changed) {
            if (changed == element_) refresh();
        });
    }
}

QString RssiDongleDialog::statisticsText(const QList<SniffResp>& samples)
{
    if (samples.isEmpty()) return QStringLiteral("Min: -- dBm   Max: -- dBm   Avg: -- dBm");
    int lo = samples.first().rssi, hi = lo;
    qint64 sum = 0;
    for (const SniffResp& s : samples) {
        lo = std::min(lo, s.rssi);
        hi = std::max(hi, s.rssi);
        sum += s.rssi;
    }
    const double mean = double(sum) / double(samples.size());
    return QStringLiteral("Min: %1 dBm   Max: %2 dBm   Avg: %3 dBm").arg(lo).arg(hi).arg(mean, 0, 'f', 1);
}

QStringList RssiDongleDialog::sampleLines(const QList<SniffResp>& samples)
{
    if (samples.isEmpty()) return {QStringLiteral("No RSSI samples received from the dongle for this element yet.")};
    QStringList lines;
    for (qsizetype i = 0; i < samples.size(); ++i) {
        lines.append(QStringLiteral("%1. %2  RSSI %3 dBm")
                         .arg(i + 1, 2)
                         .arg(samples[i].timeText)
                         .arg(samples[i].rssi));
    }
    return lines;
}

QString RssiDongleDialog::statistics() const { return statistics_->text(); }
QString RssiDongleDialog::samplesText() const { return samples_->toPlainText(); }

void RssiDongleDialog::refresh()
{
    const QList<SniffResp> samples = sniff_ ? sniff_->rssiSamples(element_) : QList<SniffResp>{};
    statistics_->setText(statisticsText(samples));
    // The newest sample stays in view, unless the user scrolled up to read older ones.
    QScrollBar* bar = samples_->verticalScrollBar();
    const bool following = bar->value() >= bar->maximum();
    const int kept = bar->value();
    samples_->setPlainText(sampleLines(samples).join(QLatin1Char('\n')));
    samples_->moveCursor(QTextCursor::End);
    bar->setValue(following ? bar->maximum() : kept);
}
