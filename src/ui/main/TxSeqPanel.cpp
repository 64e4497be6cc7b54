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
    if (!ok || value > 0xFFFFFFFFull)
        return std::nullopt;
    return quint32(value);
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
    valueEdit->setText(QString::number(quint64(currentTxSeq) + 1));
    valueEdit->selectAll();
    row->addWidget(valueEdit, 1);
    layout->addLayout(row);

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
    const std::optional<quint32> value = parseTxSeq(valueEdit->text());
    saveButton->setEnabled(wrapper && value && *value > currentTxSeq);
}

void TxSeqPanel::save()
{
    const std::optional<quint32> value = parseTxSeq(valueEdit->text());
    if (!value || *value <= currentTxSeq) {
        ui::warning(this, kTitle, QStringLiteral("Incremented txSeq must be higher than the current txSeq."));
        return;
    }
    if (wrapper && wrapper->saveTxSeq(*value)) {
        accept();
        return;
    }
    ui::warning(this, kTitle, QStringLiteral("Unable to save txSeq."));
}
