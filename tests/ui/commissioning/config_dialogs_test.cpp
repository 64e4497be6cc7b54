// The dialogs of the model configuration menu: the publication form with its
// period encoding, the address prompt, and pictures of each real dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "host/support/WrapperHarness.h"
#include "storage/NodeJson.h"
#include "ui/commissioning/ModelConfigDialogs.h"
#include "ui/commissioning/ModelConfigMenu.h"
#include "ui/common/TextButton.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"

namespace {

// Opens a real modal dialog through `open`, pictures it as `name`, then lets `finish` close it.
void pictureModal(const QString& name, const std::function<void()>& open,
                  const std::function<void(QWidget*)>& finish) {
    // open() blocks in the event loop of the dialog, so the picture has to be taken from inside
    // that loop. The timer polls until a modal widget is up.
    bool seen = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || seen) return;
        // Set before the picture is taken, so that a later tick cannot handle the dialog a second
        // time.
        seen = true;
        modal->adjustSize();
        // An expectation that does not return on failure: finish() has to run even without a
        // picture, or the dialog would stay open and open() would never return.
        EXPECT_FALSE(uitest::saveScreenshot(modal, name).isEmpty());
        finish(modal);
    });
    poll.start();
    open();
    // open() can also return without having shown a modal dialog. That case fails here.
    EXPECT_TRUE(seen) << name.toStdString();
}

// Closes without accepting, so the pictured dialog starts no request. The widget has to be a
// QDialog.
void reject(QWidget* w) { qobject_cast<QDialog*>(w)->reject(); }

}  // namespace

TEST(PublishPeriod, milliseconds_are_encoded_exactly_where_a_resolution_holds_them) {
    struct Case {
        int ms;
        quint8 byte;
    };
    // The low six bits hold the steps and the top two the resolution. The finest resolution with
    // at most 63 steps is expected: 120000 ms would be 120 steps of 1 s, so it becomes 12 steps of
    // 10 s.
    const Case cases[] = {
        {0, 0x00},
        {1500, 15},                // 15 x 100 ms
        {2500, 25},                // 25 x 100 ms
        {6300, 63},                // the most steps of 100 ms
        {63000, (1 << 6) | 63},    // 63 x 1 s
        {120000, (2 << 6) | 12},   // 12 x 10 s
        {1200000, (3 << 6) | 2},   // 2 x 10 min
        {37800000, (3 << 6) | 63}, // the longest period
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodePublishPeriodMs(c.ms), c.byte) << c.ms;
        // Decoding has to give back the same milliseconds, which holds only because each value
        // here is a whole number of steps.
        EXPECT_EQ(decodePublishPeriodMs(c.byte), c.ms) << c.ms;
    }
    // 6400 ms: 64 steps of 100 ms is too many, and no coarser step holds it.
    EXPECT_EQ(encodePublishPeriodMs(6400), encodePublishPeriod(6.4));
}

TEST(ConfigAddress, accepts_one_to_ffff_in_hex) {
    struct Case {
        const char* text;
        std::optional<quint16> address;
    };
    // Surrounding spaces and a prefix in either case are accepted. Zero is refused although it is
    // valid hex, and so is 10000, which is one above FFFF.
    const Case cases[] = {
        {"c001", 0xC001}, {"0xC001", 0xC001}, {" 0XFFFF ", 0xFFFF}, {"1", 0x0001},
        {"0", std::nullopt}, {"0x0000", std::nullopt}, {"10000", std::nullopt}, {"xyz", std::nullopt},
        {"", std::nullopt}, {"0x", std::nullopt}, {"-1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseConfigAddress(QString::fromLatin1(c.text)), c.address) << c.text;
}

TEST(AddressPrompt, refuses_what_is_no_address) {
    uitest::DialogScript script;
    // The false cancels the prompt. The result is an int, so -1 cannot be mistaken for a 16-bit
    // address.
    script.answerValue(QString(), false);
    EXPECT_EQ(askHexAddress(nullptr, "Add subscription"), -1);
    for (const char* bad : {"0", "10000", "zz"}) {
        script.answerValue(QString::fromLatin1(bad));
        EXPECT_EQ(askHexAddress(nullptr, "Add subscription"), -1) << bad;
        // The prompt comes first and the warning after it, so the last dialog is the warning. It
        // reuses the title of the prompt.
        EXPECT_EQ(script.asked().last().kind, ui::DialogRequest::Kind::Warning);
        EXPECT_EQ(script.asked().last().title, "Add subscription");
        EXPECT_EQ(script.asked().last().text, "Enter a valid hex address.");
    }
    script.answerValue(QStringLiteral("0xc00a"));
    EXPECT_EQ(askHexAddress(nullptr, "Add subscription"), 0xC00A);
    // No warning follows a valid address, so here the last dialog is the prompt itself.
    const ui::DialogRequest& prompt = script.asked().last();
    EXPECT_EQ(prompt.kind, ui::DialogRequest::Kind::Text);
    EXPECT_EQ(prompt.text, "Address hex (C000..FEFF) or unicast (0001..7FFF):");
    EXPECT_TRUE(prompt.value.toString().isEmpty());
}

TEST(PublicationForm, shows_the_current_values_and_keeps_open_on_a_bad_address) {
    // The period byte is 5 steps of 1 s, which the form has to show as 5000 ms.
    PublicationDialog d({0xC000, 3, (1 << 6) | 5, 0x21});
    EXPECT_EQ(d.windowTitle(), "Set Publication");
    EXPECT_EQ(d.addressEdit()->text(), "c000");
    EXPECT_EQ(d.addressEdit()->placeholderText(), "hex, e.g. C000");
    EXPECT_EQ(d.ttlBox()->value(), 3);
    EXPECT_EQ(d.periodBox()->value(), 5000);
    EXPECT_EQ(d.periodBox()->singleStep(), 100);
    EXPECT_EQ(d.periodBox()->maximum(), 37800000);
    EXPECT_EQ(d.retransmitBox()->value(), 0x21);
    EXPECT_EQ(d.okButton()->property("dialogRole").toString(), "primary");
    d.resize(d.sizeHint());
    EXPECT_FALSE(uitest::saveScreenshot(&d, "config_publication_dialog").isEmpty());

    uitest::DialogScript script;
    for (const char* bad : {"10000", "0", "G1"}) {
        d.addressEdit()->setText(QString::fromLatin1(bad));
        d.okButton()->click();
        // Rejected is also the initial result of a QDialog, so this alone proves little. The
        // visibility check shows that the form stayed open.
        EXPECT_EQ(d.result(), QDialog::Rejected) << bad;
        EXPECT_TRUE(d.isVisible()) << bad;
        ASSERT_FALSE(script.asked().isEmpty());
        EXPECT_EQ(script.asked().last().title, "Bad address");
        EXPECT_EQ(script.asked().last().text, "Enter hex address 0000..FFFF");
    }
    d.addressEdit()->setText(QStringLiteral(" 0xC00F "));
    // No step count holds 6400 ms exactly, so the setting has to match what encodePublishPeriod
    // makes of 6.4 s.
    d.periodBox()->setValue(6400);
    d.okButton()->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.settings().address, 0xC00F);
    EXPECT_EQ(d.settings().period, encodePublishPeriod(6.4));
    // The retransmit byte was not edited and comes back as it was given.
    EXPECT_EQ(d.settings().retransmit, 0x21);
}

TEST(PublicationForm, ttl_offers_zero_to_127_and_the_default_255) {
    PublicationDialog d({});
    QSpinBox* ttl = d.ttlBox();
    ttl->setValue(127);
    // The values 128 to 254 are prohibited, so one step up from 127 lands on 255, and one step
    // down from there returns to 127.
    ttl->stepBy(1);
    EXPECT_EQ(ttl->value(), 255);
    ttl->stepBy(-1);
    EXPECT_EQ(ttl->value(), 127);
    // Typed prohibited values never become the value.
    for (const char* typed : {"200", "128", "254"}) {
        // Starts from a known valid value, and selectAll makes the typed digits replace it instead
        // of being added.
        ttl->setValue(3);
        ttl->selectAll();
        QTest::keyClicks(ttl, QString::fromLatin1(typed));
        QTest::keyClick(ttl, Qt::Key_Return);
        // Which value remains is left open, since part of the typed digits may be accepted. It
        // just must not exceed 127.
        EXPECT_TRUE(ttl->value() <= 127) << typed << " gave " << ttl->value();
    }
    ttl->selectAll();
    QTest::keyClicks(ttl, QStringLiteral("255"));
    QTest::keyClick(ttl, Qt::Key_Return);
    EXPECT_EQ(ttl->value(), 255);
}

TEST(PublicationForm, cancel_leaves_the_settings_alone) {
    PublicationSettings s{0xC000, 3, 0, 0};
    // The driver operates the form in place of a user. It edits the address before canceling, so
    // an edit that leaked into `s` would show.
    setPublicationDialogDriverForTesting([](PublicationDialog& d) {
        d.addressEdit()->setText(QStringLiteral("C111"));
        d.cancelButton()->click();
    });
    EXPECT_FALSE(askPublicationSettings(nullptr, s));
    // The driver is not tied to one dialog and would stay in force for later tests.
    setPublicationDialogDriverForTesting({});
    EXPECT_EQ(s.address, 0xC000);
}

TEST(ConfigDialogs, pictures_of_the_real_dialogs) {
    // No DialogScript exists in this test, so the calls below open real dialogs.
    wrappertest::WrapperHarness h;
    UIConfigController controller(h.wrapper.get(), nullptr);
    QWidget parent;
    parent.resize(600, 400);
    ConfigMenuTarget t;
    t.nodeUnicast = 5;
    t.elementAddress = 5;
    t.modelId = 0x01660001;
    t.appKeyIndex = 0;
    t.netKeyIndex = 0;
    t.nodeName = QStringLiteral("Desk lamp");
    t.nodeMacText = QStringLiteral("AA:BB:CC:00:00:01");
    // Pairs of NetKey index and AppKey index, in that order.
    t.compatibleAppKeys = {{0, 0}, {0, 1}};
    const auto connected = [] { return true; };

    pictureModal("config_address_prompt", [] { askHexAddress(nullptr, QStringLiteral("Add subscription")); },
                 [](QWidget* w) {
                     // Filled in for the picture only. The prompt is rejected right after, so the
                     // address is not used.
                     qobject_cast<QInputDialog*>(w)->setTextValue(QStringLiteral("C001"));
                     reject(w);
                 });
    pictureModal("config_appkey_add", [&] { controller.showAppKeyAddDialog(t, &parent, connected); }, reject);
    pictureModal("config_appkey_delete", [&] { controller.confirmAppKeyDelete(t, &parent, connected); }, reject);
    pictureModal("config_bootloader_question",
                 [&] { controller.requestBootloaderMode(t, &parent, connected, false); }, reject);

    // The publication form over its "Bad address" warning.
    PublicationDialog d({0xC000, 3, 0, 0});
    d.resize(d.sizeHint());
    // Shown without exec(), so the form is not modal and pictureModal finds the warning box, not
    // the form behind it.
    d.show();
    d.addressEdit()->setText(QStringLiteral("10000"));
    // The click returns only after the warning has been closed.
    pictureModal("config_publication_bad_address", [&] { d.okButton()->click(); },
                 [](QWidget* w) { qobject_cast<QMessageBox*>(w)->done(QMessageBox::Ok); });
    EXPECT_TRUE(d.isVisible());
}
