#pragma once
// The small modal dialogs of the model configuration menu: the "Set
// Publication" form and the address prompt, with the publish-period byte's
// encoding that the form needs.
#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLineEdit;
class QSpinBox;
class TextButton;

// The publish-period byte (steps in the lower six bits, resolution in the
// upper two) in milliseconds, and back. A value that no resolution holds
// exactly gets the nearest encoding.
int decodePublishPeriodMs(quint8 period);
quint8 encodePublishPeriodMs(int milliseconds);

// A hexadecimal address as typed ("c001", "0xC001"): 0x0001 to 0xFFFF, or nothing.
std::optional<quint16> parseConfigAddress(const QString& text);

struct PublicationSettings {
    quint16 address = 0xC000;
    quint8 ttl = 3;
    quint8 period = 0;
    quint8 retransmit = 0;
};

class PublicationDialog : public QDialog {
    Q_OBJECT
public:
    PublicationDialog(const PublicationSettings& initial, QWidget* parent = nullptr);

    PublicationSettings settings() const { return result_; }

    QLineEdit* addressEdit() const { return address_; }
    QSpinBox* ttlBox() const { return ttl_; }
    QSpinBox* periodBox() const { return period_; }
    QSpinBox* retransmitBox() const { return retransmit_; }
    TextButton* okButton() const { return ok_; }
    TextButton* cancelButton() const { return cancel_; }

    // OK: checks the address, encodes the period and accepts, or warns and stays open.
    void acceptPublicationSettings();

private:
    QLineEdit* address_;
    QSpinBox* ttl_;
    QSpinBox* period_;
    QSpinBox* retransmit_;
    TextButton* ok_;
    TextButton* cancel_;
    PublicationSettings result_;
};

// Runs the "Set Publication" dialog; true with `settings` updated when accepted.
bool askPublicationSettings(QWidget* parent, PublicationSettings& settings);
// Tests: drives each publication dialog (shown, not run modally) instead of the user.
void setPublicationDialogDriverForTesting(std::function<void(PublicationDialog&)> driver);

// The address prompt: the address, or -1 on cancel or a refused text.
int askHexAddress(QWidget* parent, const QString& title);
