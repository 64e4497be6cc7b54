#include "ui/main/DefaultSettingsDialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "host/MeshHostWrapper.h"
#include "storage/DeviceSettingDefinitions.h"
#include "storage/NetworkModelJson.h"
#include "ui/common/Dialogs.h"

namespace {
const QString kTitle = QStringLiteral("Default Settings");
constexpr int kPowerUpRow = 8;

QString rowText(int row)
{
    const DeviceSettingDefinition& d = deviceSettingDefinitions()[std::size_t(row)];
    QString text = QString::fromStdString(d.label);
    if (!d.unit.empty())
        text += QStringLiteral(" (") + QString::fromStdString(d.unit) + QLatin1Char(')');
    if (row == 0)
        text += QStringLiteral(" (0-15, the lower the more sensitive)");
    if (row == 10)
        text += QStringLiteral(" (0-127)");
    return text;
}

QFormLayout* newForm()
{
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(8);
    return form;
}
}  // namespace

DefaultSettingsDialog::DefaultSettingsDialog(MeshHostWrapper* wrapper, QWidget* parent)
    : QDialog(parent), wrapper(wrapper)
{
    setWindowTitle(kTitle);
    setModal(true);
    setMinimumWidth(460);
    // Measured with a label's own font, which the style sheet may set apart
    // from the dialog's, so that every field column lines up.
    QLabel probe(this);
    probe.ensurePolished();
    for (int row = 0; row < int(kDeviceSettingCount); ++row)
        labelWidth = qMax(labelWidth, probe.fontMetrics().horizontalAdvance(rowText(row) + QLatin1Char(':')));
    labelWidth += 12;
    spinBoxes.resize(int(kDeviceSettingCount));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    auto* intro = new QLabel(QStringLiteral("The default settings of the mesh devices"));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto group = [&](const QString& header, std::initializer_list<int> rows) {
        auto* label = new QLabel(header);
        QFont font = label->font();
        font.setBold(true);
        font.setPointSize(font.pointSize() + 1);
        label->setFont(font);
        layout->addWidget(label);
        QFormLayout* form = newForm();
        for (int row : rows)
            addRow(form, row);
        layout->addLayout(form);
    };
    group(QStringLiteral("General"), {10});
    group(QStringLiteral("Motion Sensor"), {0});
    QFormLayout* timings = newForm();
    for (int row = 1; row <= 6; ++row)
        addRow(timings, row);
    layout->addLayout(timings);
    group(QStringLiteral("Environmental Sensor"), {9});
    group(QStringLiteral("Light"), {7, kPowerUpRow});

    auto* box = new QDialogButtonBox(QDialogButtonBox::Cancel);
    QPushButton* saveButton = box->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    saveButton->setProperty("dialogRole", "primary");
    layout->addWidget(box);
    connect(box, &QDialogButtonBox::rejected, this, &DefaultSettingsDialog::reject);
    connect(saveButton, &QPushButton::clicked, this, &DefaultSettingsDialog::save);

    showSettings(wrapper ? wrapper->defaultSettings() : DeviceDefaultSettings{});
}

void DefaultSettingsDialog::addRow(QFormLayout* form, int row)
{
    auto* label = new QLabel(rowText(row) + QLatin1Char(':'));
    label->setMinimumWidth(labelWidth);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    if (row == kPowerUpRow) {
        auto* choice = new QWidget;
        auto* h = new QHBoxLayout(choice);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(16);
        powerUpGroup = new QButtonGroup(this);
        powerUpGroup->setExclusive(true);
        const QStringList names{QStringLiteral("Off"), QStringLiteral("On"), QStringLiteral("Restore Last State")};
        for (int id = 0; id < names.size(); ++id) {
            auto* button = new QRadioButton(names[id]);
            powerUpGroup->addButton(button, id);
            h->addWidget(button);
        }
        h->addStretch();
        form->addRow(label, choice);
        return;
    }
    const DeviceSettingDefinition& d = deviceSettingDefinitions()[std::size_t(row)];
    auto* spin = new QSpinBox;
    spin->setRange(d.minimum, d.maximum);
    spin->setMinimumWidth(150);
    spinBoxes[row] = spin;
    form->addRow(label, spin);
}

void DefaultSettingsDialog::showSettings(const DeviceDefaultSettings& settings)
{
    for (int row = 0; row < int(kDeviceSettingCount); ++row)
        if (QSpinBox* spin = spinBoxes[row])
            spin->setValue(settings.values[std::size_t(row)]);
    if (QAbstractButton* b = powerUpGroup->button(qBound(0, settings.values[kPowerUpRow], 2)))
        b->setChecked(true);
}

DeviceDefaultSettings DefaultSettingsDialog::editedSettings() const
{
    DeviceDefaultSettings s;
    for (int row = 0; row < int(kDeviceSettingCount); ++row)
        if (QSpinBox* spin = spinBoxes[row])
            s.values[std::size_t(row)] = spin->value();
    const int id = powerUpGroup->checkedId();
    s.values[kPowerUpRow] = id >= 0 && id <= 2 ? id : 1;
    return clampDefaultSettings(s);
}

void DefaultSettingsDialog::save()
{
    if (!wrapper) {
        ui::warning(this, kTitle, QStringLiteral("The mesh backend is not available."));
        return;
    }
    const DeviceDefaultSettings settings = editedSettings();
    MeshHost* host = wrapper->meshHost();
    if (host)
        wrapper->emitAuditRecord(QStringLiteral("config"), QStringLiteral("default_settings_save"));
    ProjectDatabase* store = host ? host->projectDb() : nullptr;
    // The store clamps again, sets its saved flag and marks itself dirty under its mutex.
    if (!store) {
        ui::warning(this, kTitle, QStringLiteral("Unable to save the default settings."));
        return;
    }
    store->setDefaultSettings(settings);
    if (!store->flush()) {
        // Still dirty: the next flush writes it; the user learns it is not on disk yet.
        ui::warning(this, kTitle, QStringLiteral("Unable to save the default settings."));
        return;
    }
    accept();
}
