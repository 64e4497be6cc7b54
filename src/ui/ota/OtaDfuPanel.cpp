#include "ui/ota/OtaDfuPanel.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/common/Dialogs.h"
#include "ui/common/HelperFunc.h"
#include "ui/common/TextButton.h"
#include "ui/ota/ElidedLabel.h"
#include "ui/ota/OtaPanelRules.h"
#include "ui/ota/UIOtaDfuController.h"

namespace {

const char* const kUnicastProperty = "unicast";
constexpr int kRowHeight = 52;

QIcon tintedIcon(const char* path)
{
    return QIcon(HelperFunc::tintPixmap(QIcon(QString::fromLatin1(path)).pixmap(QSize(48, 48)), QColor("#4B5870")));
}

TextButton* makeButton(QWidget* parent, const QString& text, const QIcon& icon)
{
    auto* button = new TextButton(parent);
    button->setText(text);
    button->setIcon(icon);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// Closing (Escape, the title bar, "Close") while an update runs asks first:
// a device left half-updated may not start again.
class OtaDfuDialog : public QDialog {
public:
    using QDialog::QDialog;
    OtaDfuPanel* panel = nullptr;

    void reject() override
    {
        if (!panel || !panel->controller()->dfuRunning()) {
            QDialog::reject();
            return;
        }
        if (asking_) return;
        asking_ = true;
        // Asked once the key or click that led here has been handled.
        QTimer::singleShot(0, this, [this] { askToStop(); });
    }

private:
    void askToStop()
    {
        const QString question = panel->controller()->stopQuestion();  // empty: the update ended meanwhile
        const bool stop = question.isEmpty() ||
                          ui::question(this, QStringLiteral("OTA DFU"), question, QMessageBox::Yes | QMessageBox::No,
                                       QMessageBox::No) == QMessageBox::Yes;
        asking_ = false;
        if (stop) QDialog::reject();
    }

    bool asking_ = false;
};

QTableWidgetItem* enabledOnlyItem(const QString& text = {})
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return item;
}

}  // namespace

OtaDfuPanel::OtaDfuPanel(ComPortController* comPortController, QWidget* parent)
    : QWidget(parent),
      comPortController_(comPortController),
      controller_(new UIOtaDfuController(comPortController, this))
{
    buildForm();
    fillTable();
    connect(controller_, &UIOtaDfuController::scanRunningChanged, this, [this](bool running) {
        updateScanButton(running);
        updatePerformButton();  // at once, not with the table's next build
    });
    connect(controller_, &UIOtaDfuController::dfuRunningChanged, this, &OtaDfuPanel::updatePerformButton);
    connect(controller_, &UIOtaDfuController::nodesChanged, this, &OtaDfuPanel::scheduleFill);
    connect(controller_, &UIOtaDfuController::dongleLost, this, &OtaDfuPanel::showRefusal);
    connect(scanButton_, &QPushButton::clicked, this, &OtaDfuPanel::onScanClicked);
    connect(chooseFileButton_, &QPushButton::clicked, this, &OtaDfuPanel::onChooseFileClicked);
    connect(performButton_, &QPushButton::clicked, this, &OtaDfuPanel::onPerformClicked);
    connect(closeButton_, &QPushButton::clicked, this, &OtaDfuPanel::onCloseClicked);
    updateScanButton(controller_->scanRunning());
}

// ---- the dialog ----

QDialog* OtaDfuPanel::createDialog(ComPortController* comPortController, QWidget* parent)
{
    auto* dialog = new OtaDfuDialog(parent);
    dialog->setWindowTitle(QStringLiteral("OTA DFU"));
    dialog->resize(760, 520);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(0);
    auto* panel = new OtaDfuPanel(comPortController, dialog);
    dialog->panel = panel;
    layout->addWidget(panel);
    connect(dialog, &QDialog::finished, panel, [panel] {
        UIOtaDfuController* c = panel->controller();
        // The scan's stop goes out before the dongle leaves pass-through,
        // which the engine does as it closes in the background.
        if (c->scanRunning()) c->stopEligibleScan();
        c->shutdown();
    });
    return dialog;
}

void OtaDfuPanel::showDialog(ComPortController* comPortController, QWidget* parent)
{
    QDialog* dialog = createDialog(comPortController, parent);
    dialog->exec();
    delete dialog;
}

// ---- form ----

void OtaDfuPanel::buildForm()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* title = new QLabel(QStringLiteral("Over the Air Device Firmware Update"), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() + 2);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    layout->addSpacing(8);
    layout->addWidget(title);

    scanButton_ = makeButton(this, QStringLiteral("Scan Devices Ready for DFU"), tintedIcon(":/DORNAX/assets/radio.svg"));
    layout->addSpacing(8);
    layout->addWidget(scanButton_, 0, Qt::AlignLeft);

    buildTable();
    layout->addSpacing(8);
    layout->addWidget(table_, 1);

    auto* fileRow = new QHBoxLayout;
    fileRow->setContentsMargins(0, 0, 0, 0);
    fileRow->setSpacing(8);
    firmwareLabel_ = new QLabel(QStringLiteral("Firmware:"), this);
    QFont bold = firmwareLabel_->font();
    bold.setBold(true);
    firmwareLabel_->setFont(bold);
    fileNameLabel_ = new QLabel(otaFirmwareLabel(firmwarePath_), this);
    fileNameLabel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    fileNameLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    chooseFileButton_ = makeButton(this, QStringLiteral("Choose File..."), tintedIcon(":/DORNAX/assets/folder-open.svg"));
    fileRow->addWidget(firmwareLabel_);
    fileRow->addWidget(fileNameLabel_, 1);
    fileRow->addWidget(chooseFileButton_);
    layout->addSpacing(8);
    layout->addLayout(fileRow);

    warningLabel_ = new QLabel(QStringLiteral("This will perform firmware update on the selected devices.\n"
                                              "Do not terminate this process.\nDo not switch off the electricity."),
                               this);
    warningLabel_->setWordWrap(true);
    warningLabel_->setAlignment(Qt::AlignCenter);
    layout->addSpacing(12);
    layout->addWidget(warningLabel_);

    // Why "Perform Now" or a chosen file was refused, and what to do.
    refusalLabel_ = new QLabel(this);
    refusalLabel_->setObjectName(QStringLiteral("otaRefusal"));
    refusalLabel_->setWordWrap(true);
    refusalLabel_->setAlignment(Qt::AlignCenter);
    refusalLabel_->setStyleSheet(QStringLiteral("color: #C62828; font-weight: 600;"));
    refusalLabel_->hide();
    layout->addWidget(refusalLabel_);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(16);
    performButton_ = makeButton(this, QStringLiteral("Perform Now"), QIcon(QStringLiteral(":/DORNAX/assets/check-white.svg")));
    performButton_->setProperty("dialogRole", QStringLiteral("primary"));
    performButton_->setEnabled(false);
    closeButton_ = makeButton(this, QStringLiteral("Close"), tintedIcon(":/DORNAX/assets/x.svg"));
    buttons->addStretch();
    buttons->addWidget(performButton_);
    buttons->addWidget(closeButton_);
    buttons->addStretch();
    layout->addSpacing(10);
    layout->addLayout(buttons);
    layout->addSpacing(14);
}

void OtaDfuPanel::buildTable()
{
    table_ = new QTableWidget(0, 3, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("Select"), QStringLiteral("Device"), QStringLiteral("Status")});
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->setShowGrid(true);
    table_->verticalHeader()->setVisible(false);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(0);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table_->horizontalHeaderItem(0)->setTextAlignment(Qt::AlignCenter);
}

// ---- table ----

QList<int> OtaDfuPanel::tickedNumbers() const
{
    QList<int> numbers;
    for (int row = 0; row < table_->rowCount(); ++row) {
        QWidget* cell = table_->cellWidget(row, 0);
        auto* box = cell ? cell->findChild<QCheckBox*>() : nullptr;
        if (!box || !box->isChecked()) continue;
        const int number = box->property(kUnicastProperty).toInt();
        if (number > 0) numbers.append(number);
    }
    return numbers;
}

void OtaDfuPanel::scheduleFill()
{
    // Progress reports come in bursts; the table is built once per burst,
    // after the queued reports before it have all been handled.
    if (fillPending_) return;
    fillPending_ = true;
    QTimer::singleShot(0, this, [this] {
        fillPending_ = false;
        fillTable();
    });
}

void OtaDfuPanel::fillTable()
{
    const QList<int> ticked = tickedNumbers();
    const QList<OtaNodeView> nodes = controller_->nodes();
    table_->setUpdatesEnabled(false);
    table_->clearContents();
    table_->setRowCount(int(nodes.size()));
    for (int row = 0; row < nodes.size(); ++row) {
        const OtaNodeView& node = nodes[row];

        auto* selectCell = new QWidget;
        auto* selectLayout = new QHBoxLayout(selectCell);
        selectLayout->setContentsMargins(0, 0, 0, 0);
        selectLayout->setSpacing(0);
        auto* box = new QCheckBox(selectCell);
        box->setChecked(node.enabled && ticked.contains(node.number));
        box->setEnabled(node.enabled);
        box->setProperty(kUnicastProperty, node.number);
        connect(box, &QCheckBox::toggled, this, [this] {
            showRefusal({});  // the user is changing what was refused
            updatePerformButton();
        });
        selectLayout->addStretch();
        selectLayout->addWidget(box);
        selectLayout->addStretch();
        table_->setItem(row, 0, enabledOnlyItem());
        table_->setCellWidget(row, 0, selectCell);

        table_->setItem(row, 1, enabledOnlyItem(node.text));

        table_->setItem(row, 2, enabledOnlyItem());
        table_->setCellWidget(row, 2, statusCell(node.status, node.progress));
    }
    table_->setUpdatesEnabled(true);
    fitColumns();
    updatePerformButton();
}

QWidget* OtaDfuPanel::statusCell(const QString& status, int progress)
{
    auto* cell = new QWidget;
    auto* layout = new QVBoxLayout(cell);
    layout->setContentsMargins(6, 8, 6, 1);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignTop);

    auto* bar = new QProgressBar(cell);
    bar->setRange(0, 100);
    bar->setValue(progress);
    bar->setTextVisible(false);
    bar->setMinimumWidth(110);
    bar->setFixedHeight(14);
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(bar);

    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* statusLabel = new ElidedLabel(status, cell);
    statusLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    statusLabel->setMargin(0);
    auto* percentLabel = new QLabel(otaPercentText(status, progress), cell);
    percentLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    percentLabel->setMargin(0);
    line->addWidget(statusLabel, 1);
    line->addStretch();
    line->addWidget(percentLabel);
    layout->addLayout(line);
    return cell;
}

void OtaDfuPanel::fitColumns()
{
    const int w = table_->viewport()->width();
    if (w <= 0) return;
    const std::array<int, 3> widths = otaColumnWidths(w);
    for (int column = 0; column < 3; ++column) table_->setColumnWidth(column, widths[size_t(column)]);
}

void OtaDfuPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fitColumns();
}

void OtaDfuPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitColumns();
}

// ---- buttons ----

void OtaDfuPanel::updatePerformButton()
{
    performButton_->setEnabled(otaPerformNowEnabled(firmwarePath_, int(tickedNumbers().size()),
                                                    controller_->dfuRunning(), controller_->scanRunning()));
}

void OtaDfuPanel::updateScanButton(bool running)
{
    scanButton_->setText(running ? QStringLiteral("Stop scan..") : QStringLiteral("Scan Devices Ready for DFU"));
}

void OtaDfuPanel::onScanClicked()
{
    if (controller_->scanRunning()) {
        controller_->stopEligibleScan();
        return;
    }
    if (!controller_->startEligibleScan()) {
        ui::warning(window(), QStringLiteral("OTA scan"), controller_->lastError());
        return;
    }
    showRefusal({});  // a lost dongle's notice is over once the port opens again
}

void OtaDfuPanel::onChooseFileClicked()
{
    const QString path = ui::openFileName(this, QStringLiteral("Select Firmware"), QString(),
                                          QStringLiteral("Firmware Files (*.bin *.hex *.dfu);;All Files (*.*)"));
    if (path.isEmpty()) return;
    const QString refusal = otaFirmwareFileRefusal(path);
    showRefusal(refusal);
    if (!refusal.isEmpty()) return;
    firmwarePath_ = path;
    fileNameLabel_->setText(otaFirmwareLabel(firmwarePath_));
    updatePerformButton();
}

void OtaDfuPanel::onPerformClicked()
{
    controller_->performDfu(tickedNumbers(), firmwarePath_);
    showRefusal(controller_->dfuRunning() ? QString() : controller_->lastError());
}

void OtaDfuPanel::showRefusal(const QString& text)
{
    refusalLabel_->setText(text);
    refusalLabel_->setVisible(!text.isEmpty());
}

void OtaDfuPanel::onCloseClicked()
{
    if (auto* dialog = qobject_cast<QDialog*>(window())) {
        dialog->reject();
        return;
    }
    close();
}
