#include "ui/main/TxSeqPanel.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "host/MeshHostWrapper.h"
#include "ui/common/Dialogs.h"

namespace {
const QString kTitle = QStringLiteral("Tx Sequence Number");
constexpr quint32 kMaxTxSeq = MeshHostWrapper::kMaxTxSeq;
const QString kNotHigher = QStringLiteral("Incremented txSeq must be higher than the current txSeq.");

// 0 without a host or an open store.
quint32 storedTxSeq(MeshHostWrapper* wrapper)
{
    if (!wrapper || !wrapper->meshHost() || !wrapper->meshHost()->projectDb())
        return 0;
    return wrapper->meshHost()->projectDb()->txSeq();
}
}  // namespace

std::optional<quint32> TxSeqPanel::parseTxSeq(const QString& text)
{
    bool ok = false;
    const qulonglong value = text.trimmed().toULongLong(&ok, 10);
    if (!ok || value > kMaxTxSeq)
        return std::nullopt;
    return quint32(value);
}

QString TxSeqPanel::refusal() const
{
    if (currentTxSeq >= kMaxTxSeq)
        return QStringLiteral("Sequence numbers used up (the highest is %1): the network needs an IV Update.")
            .arg(kMaxTxSeq);
    const QString text = valueEdit->text().trimmed();
    if (text.isEmpty())
        return kNotHigher;
    bool ok = false;
    if (text.toULongLong(&ok, 10) > kMaxTxSeq || !ok)
        return QStringLiteral("A txSeq has 24 bits: the highest is %1.").arg(kMaxTxSeq);
    if (*parseTxSeq(text) <= currentTxSeq)
        return kNotHigher;
    return {};
}

TxSeqPanel::TxSeqPanel(MeshHostWrapper* wrapper, QWidget* parent) : QDialog(parent), wrapper(wrapper)
{
    setWindowTitle(kTitle);
    setModal(true);
    resize(380, 160);
    currentTxSeq = storedTxSeq(wrapper);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    currentLabel = new QLabel(QStringLiteral("Current txSeq: %1").arg(currentTxSeq));
    QFont bold = currentLabel->font();
    bold.setBold(true);
    currentLabel->setFont(bold);
    layout->addWidget(currentLabel);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Incremented txSeq:")));
    valueEdit = new QLineEdit;
    valueEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,10}")), valueEdit));
    valueEdit->setPlaceholderText(QStringLiteral("%1..%2").arg(quint64(currentTxSeq) + 1).arg(kMaxTxSeq));
    valueEdit->setText(QString::number(quint64(currentTxSeq) + 1));
    valueEdit->selectAll();
    row->addWidget(valueEdit, 1);
    layout->addLayout(row);

    reasonLabel = new QLabel;
    reasonLabel->setWordWrap(true);
    reasonLabel->setStyleSheet(QStringLiteral("color: #B42318;"));
    layout->addWidget(reasonLabel);

    auto* box = new QDialogButtonBox(Qt::Horizontal);
    saveButton = box->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = box->addButton(QDialogButtonBox::Cancel);
    saveButton->setAutoDefault(false);
    cancel->setAutoDefault(false);
    layout->addWidget(box);

    connect(valueEdit, &QLineEdit::textChanged, this, &TxSeqPanel::checkInput);
    connect(saveButton, &QPushButton::clicked, this, &TxSeqPanel::save);
    connect(cancel, &QPushButton::clicked, this, &TxSeqPanel::reject);
    checkInput();
}

void TxSeqPanel::checkInput()
{
    const QString reason = refusal();
    saveButton->setEnabled(wrapper && reason.isEmpty());
    // An empty or lower value is plain from the numbers; a range the user
    // cannot see is said.
    reasonLabel->setText(reason == kNotHigher ? QString() : reason);
    reasonLabel->setVisible(!reasonLabel->text().isEmpty());
    // The fixed start size has no room for a wrapped reason line.
    const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                     : layout()->totalSizeHint().height();
    if (height() < needed) resize(width(), needed);
}

void TxSeqPanel::save()
{
    const QString reason = refusal();
    if (!reason.isEmpty()) {
        ui::warning(this, kTitle, reason);
        return;
    }
    const std::optional<quint32> value = parseTxSeq(valueEdit->text());
    if (wrapper && wrapper->saveTxSeq(*value)) {
        accept();
        return;
    }
    ui::warning(this, kTitle, QStringLiteral("Unable to save txSeq."));
}
