#include "ui/main/BatchTTLPanel.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "host/MeshHostWrapper.h"
#include "ui/common/Dialogs.h"

namespace {
const QString kTitle = QStringLiteral("Batch Set TTL");

// The TTL typed in, or -1 when it is not a whole number of 0 to 127.
int typedTtl(const QLineEdit* edit)
{
    bool ok = false;
    const int value = edit->text().toInt(&ok, 10);
    return ok && value >= 0 && value <= 127 ? value : -1;
}
}  // namespace

BatchTTLPanel::BatchTTLPanel(MeshHostWrapper* wrapper, QWidget* parent) : QDialog(parent), wrapper(wrapper)
{
    setWindowTitle(kTitle);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        QStringLiteral("This will set the TTL to all the models' publication, of all the devices that have been "
                       "provisioned."));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout;
    ttlEdit = new QLineEdit;
    ttlEdit->setValidator(new QIntValidator(0, 127, ttlEdit));
    ttlEdit->setPlaceholderText(QStringLiteral("0..127"));
    form->addRow(QStringLiteral("TTL Value"), ttlEdit);
    layout->addLayout(form);

    progressLabel = new QLabel;
    progressLabel->setWordWrap(true);
    progressLabel->hide();
    layout->addWidget(progressLabel);

    auto* box = new QDialogButtonBox;
    setButton = box->addButton(QStringLiteral("Set to All"), QDialogButtonBox::AcceptRole);
    setButton->setEnabled(false);
    box->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(box);

    silenceTimer = new QTimer(this);
    silenceTimer->setSingleShot(true);
    silenceTimer->setInterval(kDefaultSilenceTimeoutMs);
    connect(silenceTimer, &QTimer::timeout, this, [this] {
        abandonRun(QStringLiteral("Batch Set TTL stopped: the mesh backend reported no progress."));
    });

    connect(ttlEdit, &QLineEdit::textChanged, this, &BatchTTLPanel::checkInput);
    connect(box, &QDialogButtonBox::rejected, this, &BatchTTLPanel::reject);
    connect(setButton, &QPushButton::clicked, this, &BatchTTLPanel::startRun);
    if (wrapper) {
        connect(wrapper, &MeshHostWrapper::batchSetTtlProgress, this, &BatchTTLPanel::onProgress);
        connect(wrapper, &MeshHostWrapper::batchSetTtlFinished, this, &BatchTTLPanel::onFinished);
        connect(wrapper, &MeshHostWrapper::areaOperationsCancelled, this, [this] {
            abandonRun(QStringLiteral("Batch Set TTL was cancelled: the network's operations were stopped."));
        });
        connect(wrapper, &MeshHostWrapper::backendStateChanged, this, [this](bool runningBackend) {
            if (!runningBackend)
                abandonRun(QStringLiteral("Batch Set TTL was cancelled: the mesh backend stopped."));
        });
    }
}

void BatchTTLPanel::setSilenceTimeoutForTesting(int ms) { silenceTimer->setInterval(ms); }

void BatchTTLPanel::checkInput()
{
    if (running)
        return;
    setButton->setEnabled(wrapper && typedTtl(ttlEdit) >= 0);
}

void BatchTTLPanel::startRun()
{
    const int ttl = typedTtl(ttlEdit);
    if (!wrapper || running || ttl < 0)
        return;
    // The host drops work posted while its backend is stopped and would never report.
    if (!wrapper->isBackendRunning()) {
        ui::warning(this, kTitle, QStringLiteral("The mesh backend is not running."));
        return;
    }
    if (ui::warning(this, kTitle, QStringLiteral("This may take time depending on the number of devices in the network."),
                    QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    running = true;
    ttlEdit->setEnabled(false);
    setButton->setEnabled(false);
    progressLabel->setText(QStringLiteral("Batch Set TTL is running..."));
    progressLabel->show();
    silenceTimer->start();
    wrapper->batchSetPublicationTtl(ttl);
}

void BatchTTLPanel::onProgress(int completed, int total, int failed)
{
    if (running)
        silenceTimer->start();
    progressLabel->setText(
        QStringLiteral("Progress: %1/%2 completed, %3 failed.").arg(completed).arg(total).arg(failed));
}

void BatchTTLPanel::leaveRunning()
{
    running = false;
    silenceTimer->stop();
    ttlEdit->setEnabled(true);
    setButton->setEnabled(false);
    progressLabel->hide();
    checkInput();
}

void BatchTTLPanel::onFinished(int total, int successful, int failed)
{
    leaveRunning();
    ui::information(this, kTitle,
                    QStringLiteral("Batch Set TTL completed.\n\nTotal publications: %1\nSuccessful: %2\nFailed: %3")
                        .arg(total)
                        .arg(successful)
                        .arg(failed));
    accept();
}

void BatchTTLPanel::abandonRun(const QString& why)
{
    if (!running)
        return;
    leaveRunning();
    ui::warning(this, kTitle, why);
}

void BatchTTLPanel::reject()
{
    if (!running)
        QDialog::reject();
}

void BatchTTLPanel::closeEvent(QCloseEvent* event)
{
    if (running) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
