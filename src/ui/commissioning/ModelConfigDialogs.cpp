/*
 * Asks the user for values that the model configuration menu sends: a publication form and a plain
 * address prompt. askPublicationSettings fills a PublicationDialog from the caller's settings and
 * copies the result back only after OK; until then the edits stay in the boxes. Both ways in read
 * addresses through parseConfigAddress. A shared driver function, empty unless a test sets it,
 * works the form without a modal loop.
 */
#include "ui/commissioning/ModelConfigDialogs.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

#include "storage/NodeJson.h"
#include "ui/commissioning/ModelConfigTexts.h"
#include "ui/common/Dialogs.h"
#include "ui/common/HelperFunc.h"
#include "ui/common/TextButton.h"

namespace {

// Indexed by the upper two bits of the period byte, so the order is part of the encoding; being
// ascending, it also makes the encoder try the finest resolution first.
constexpr int kResolutionMs[] = {100, 1000, 10000, 600000};
constexpr int kMaxPeriodMs = 63 * 600000;
constexpr int kMaxTtl = 127;
constexpr int kDefaultTtl = 255;  // "use the node's default TTL"

std::function<void(PublicationDialog&)>& dialogDriver() {
    static std::function<void(PublicationDialog&)> driver;
    return driver;
}

// A TTL is 0 to 127, or 255 for the node's own default; 128 to 254 are
// prohibited values that the box never offers.
class TtlSpinBox : public QSpinBox {
public:
    explicit TtlSpinBox(QWidget* parent) : QSpinBox(parent) { setRange(0, kDefaultTtl); }

    // Steps jump over the gap: up from 127 gives 128 and lands on 255, down from 255 gives 254 and
    // lands on 127. A step of 10 from 120 also goes to 255.
    void stepBy(int steps) override {
        int v = value() + steps;
        if (v > kMaxTtl && v < kDefaultTtl) v = steps > 0 ? kDefaultTtl : kMaxTtl;
        setValue(qBound(0, v, kDefaultTtl));
    }

protected:
    QValidator::State validate(QString& text, int& pos) const override {
        const QValidator::State state = QSpinBox::validate(text, pos);
        if (state != QValidator::Acceptable) return state;
        const int v = text.toInt();
        // 128 to 199 may stand while the user is still editing, but 200 to 254 is refused as it is
        // typed.
        if (v > kMaxTtl && v < kDefaultTtl) return v < 200 ? QValidator::Intermediate : QValidator::Invalid;
        return state;
    }
    // Runs when a text that is not acceptable is committed: 150 becomes 127, and an empty box
    // becomes 0.
    void fixup(QString& text) const override { text = QString::number(qMin(text.toInt(), kMaxTtl)); }
};

}  // namespace

// 0x47 holds resolution 1 and 7 steps, so 7000 ms.
int decodePublishPeriodMs(quint8 period) { return (period & 0x3F) * kResolutionMs[period >> 6]; }

// Takes the first resolution that holds the value exactly in at most 63 steps: 7000 ms is 70 steps
// of 100 ms, too many, then 7 steps of 1000 ms, giving 0x47. 6400 ms fits none and goes to
// encodePublishPeriod. A decoded byte may come back different: 0x41 is 1000 ms and returns as
// 0x0A, the same time in finer steps.
quint8 encodePublishPeriodMs(int milliseconds) {
    const double s = qBound(0, milliseconds, kMaxPeriodMs) / 1000.0;
    for (int index = 0; index < 4; ++index) {
        const double r = kResolutionMs[index] / 1000.0;
        const double c = std::floor(s / r + 0.5);
        // The quotient need not be whole in floating point (0.3 / 0.1 comes out just below 3),
        // hence the rounding and the small tolerance.
        if (c <= 63 && std::abs(s / r - c) < 1e-9) return quint8((index << 6) | int(c));
    }
    return encodePublishPeriod(s);
}

std::optional<quint16> parseConfigAddress(const QString& text) {
    QString digits = text.trimmed();
    if (digits.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)) digits = digits.mid(2);
    bool ok = false;
    // Parsing into a wide type lets 1C001 be refused as too large instead of being cut to C001.
    const qulonglong value = digits.toULongLong(&ok, 16);
    // 0 is the unassigned address: nothing can subscribe or publish to it.
    if (!ok || value == 0 || value > 0xFFFF) return std::nullopt;
    return quint16(value);
}

PublicationDialog::PublicationDialog(const PublicationSettings& initial, QWidget* parent)
    : QDialog(parent), result_(initial) {
    setWindowTitle(QStringLiteral("Set Publication"));
    setModal(true);

    address_ = new QLineEdit(configHex4(initial.address), this);
    address_->setPlaceholderText(QStringLiteral("hex, e.g. C000"));
    ttl_ = new TtlSpinBox(this);
    ttl_->setValue(initial.ttl);
    period_ = new QSpinBox(this);
    // The range comes before the value, as a spin box starts with a maximum of 99 and would clip
    // it.
    period_->setRange(0, kMaxPeriodMs);
    period_->setSingleStep(100);
    period_->setValue(decodePublishPeriodMs(initial.period));
    retransmit_ = new QSpinBox(this);
    retransmit_->setRange(0, 255);
    retransmit_->setValue(initial.retransmit);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Publish address (hex):"), address_);
    form->addRow(QStringLiteral("TTL (0..127, 3=default):"), ttl_);
    form->addRow(QStringLiteral("Period (milliseconds):"), period_);
    form->addRow(QStringLiteral("Retransmit (raw byte):"), retransmit_);

    ok_ = new TextButton(this);
    ok_->setText(QStringLiteral("OK"));
    ok_->setIcon(QIcon(QStringLiteral(":/DORNAX/assets/check-white.svg")));
    ok_->setProperty("dialogRole", QStringLiteral("primary"));
    ok_->setDefault(true);
    cancel_ = new TextButton(this);
    cancel_->setText(QStringLiteral("Cancel"));
    cancel_->setIcon(QIcon(HelperFunc::tintPixmap(QIcon(QStringLiteral(":/DORNAX/assets/x.svg")).pixmap(48, 48),
                                                  QColor(0x4B, 0x58, 0x70))));
    connect(ok_, &QPushButton::clicked, this, &PublicationDialog::acceptPublicationSettings);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    setMinimumWidth(360);
}

// result_ holds the initial settings until the address passes, so a refused address or a cancel
// leaves it unchanged. The casts to a byte lose nothing, since the TTL and retransmit boxes stop
// at 255.
void PublicationDialog::acceptPublicationSettings() {
    const std::optional<quint16> address = parseConfigAddress(address_->text());
    if (!address) {
        ui::warning(this, QStringLiteral("Bad address"), QStringLiteral("Enter hex address 0000..FFFF"));
        return;
    }
    result_.address = *address;
    result_.ttl = quint8(ttl_->value());
    result_.period = encodePublishPeriodMs(period_->value());
    result_.retransmit = quint8(retransmit_->value());
    accept();
}

void setPublicationDialogDriverForTesting(std::function<void(PublicationDialog&)> driver) {
    dialogDriver() = std::move(driver);
}

// With a driver the dialog is only shown, so the driver has to accept it before returning;
// otherwise the result stays rejected and the caller's settings are left alone.
bool askPublicationSettings(QWidget* parent, PublicationSettings& settings) {
    PublicationDialog dialog(settings, parent ? parent->window() : nullptr);
    bool accepted = false;
    if (dialogDriver()) {
        dialog.show();
        dialogDriver()(dialog);
        accepted = dialog.result() == QDialog::Accepted;
    } else {
        accepted = dialog.exec() == QDialog::Accepted;
    }
    if (accepted) settings = dialog.settings();
    return accepted;
}

// The result is an int so that -1 can stand beside every 16-bit address. A cancel returns it
// silently; a text that does not parse brings a warning first.
int askHexAddress(QWidget* parent, const QString& title) {
    ui::DialogRequest request;
    request.kind = ui::DialogRequest::Kind::Text;
    request.parent = parent ? parent->window() : nullptr;
    request.title = title;
    request.text = QStringLiteral("Address hex (C000..FEFF) or unicast (0001..7FFF):");
    request.value = QString();
    const ui::DialogAnswer answer = ui::askDialog(request);
    if (!answer.accepted) return -1;
    const std::optional<quint16> address = parseConfigAddress(answer.value.toString());
    if (!address) {
        ui::warning(request.parent, title, QStringLiteral("Enter a valid hex address."));
        return -1;
    }
    return *address;
}
