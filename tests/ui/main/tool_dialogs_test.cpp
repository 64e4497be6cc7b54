// The Admin menu's batch TTL, Tx sequence and default settings dialogs.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "host/support/WrapperHarness.h"
#include "ui/main/BatchTTLPanel.h"
#include "ui/main/DefaultSettingsDialog.h"
#include "ui/main/TxSeqPanel.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperMesh.h"
#include "sim/SimComposition.h"

using Peer = MeshHostWrapperTestPeer;

namespace {

QPushButton* buttonNamed(QWidget* dialog, const QString& text)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

}  // namespace

TEST(BatchTTLPanel, only_a_ttl_of_0_to_127_with_a_wrapper_can_be_set)
{
    wrappertest::WrapperHarness h;
    BatchTTLPanel panel(h.wrapper.get(), nullptr);
    auto* edit = panel.findChild<QLineEdit*>();
    QPushButton* set = buttonNamed(&panel, QStringLiteral("Set to All"));
    ASSERT_TRUE(edit && set);
    EXPECT_FALSE(set->isEnabled());
    for (const auto& [text, enabled] : std::vector<std::pair<QString, bool>>{{"0", true}, {"127", true}, {"", false}}) {
        edit->setText(text);
        EXPECT_EQ(set->isEnabled(), enabled) << text.toStdString();
    }
    edit->setText(QStringLiteral("12"));
    QTest::keyClick(edit, Qt::Key_8);
    EXPECT_EQ(edit->text(), QStringLiteral("128"));
    EXPECT_FALSE(set->isEnabled());

    BatchTTLPanel orphan(nullptr, nullptr);
    orphan.findChild<QLineEdit*>()->setText(QStringLiteral("5"));
    EXPECT_FALSE(buttonNamed(&orphan, QStringLiteral("Set to All"))->isEnabled());
}

TEST(BatchTTLPanel, a_run_holds_the_dialog_until_its_report_closes_it)
{
    wrappertest::WrapperHarness h;
    Peer::setBackendRunning(*h.wrapper, true);
    BatchTTLPanel panel(h.wrapper.get(), nullptr);
    panel.resize(420, 200);
    panel.show();
    panel.findChild<QLineEdit*>()->setText(QStringLiteral("5"));
    uitest::DialogScript dialogs;
    dialogs.answer(QMessageBox::Cancel);
    buttonNamed(&panel, QStringLiteral("Set to All"))->click();
    EXPECT_FALSE(panel.isRunning());  // the confirmation was cancelled
    dialogs.answer(QMessageBox::Ok);
    buttonNamed(&panel, QStringLiteral("Set to All"))->click();
    ASSERT_TRUE(panel.isRunning());
    EXPECT_EQ(dialogs.texts().back(), QStringLiteral("This may take time depending on the number of devices in the network."));
    EXPECT_EQ(dialogs.asked().back().kind, ui::DialogRequest::Kind::Warning);

    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_TRUE(panel.isVisible());
    emit h.wrapper->batchSetTtlProgress(2, 6, 1);
    auto* progress = panel.findChildren<QLabel*>().back();
    EXPECT_EQ(progress->text(), QStringLiteral("Progress: 2/6 completed, 1 failed."));
    uitest::saveScreenshot(&panel, QStringLiteral("batch_ttl_running"));

    emit h.wrapper->batchSetTtlFinished(6, 5, 1);
    EXPECT_EQ(dialogs.texts().back(),
              QStringLiteral("Batch Set TTL completed.\n\nTotal publications: 6\nSuccessful: 5\nFailed: 1"));
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(panel.result(), QDialog::Accepted);
}

TEST(BatchTTLPanel, a_run_that_cannot_finish_never_locks_the_window)
{
    wrappertest::WrapperHarness h;
    uitest::DialogScript dialogs;
    BatchTTLPanel panel(h.wrapper.get(), nullptr);
    panel.findChild<QLineEdit*>()->setText(QStringLiteral("5"));
    buttonNamed(&panel, QStringLiteral("Set to All"))->click();  // backend stopped: refused
    EXPECT_FALSE(panel.isRunning());
    EXPECT_EQ(dialogs.texts().back(), QStringLiteral("The mesh backend is not running."));

    Peer::setBackendRunning(*h.wrapper, true);
    dialogs.answer(QMessageBox::Ok);
    buttonNamed(&panel, QStringLiteral("Set to All"))->click();
    ASSERT_TRUE(panel.isRunning());
    emit h.wrapper->areaOperationsCancelled();
    EXPECT_FALSE(panel.isRunning());
    EXPECT_TRUE(buttonNamed(&panel, QStringLiteral("Set to All"))->isEnabled());

    panel.setSilenceTimeoutForTesting(20);
    dialogs.answer(QMessageBox::Ok);
    buttonNamed(&panel, QStringLiteral("Set to All"))->click();
    ASSERT_TRUE(panel.isRunning());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel.isRunning(); }, 5000));
    EXPECT_EQ(dialogs.texts().back(), QStringLiteral("Batch Set TTL stopped: the mesh backend reported no progress."));
}

TEST(TxSeqPanel, proposes_the_next_number_and_stores_only_a_higher_one)
{
    wrappertest::WrapperHarness h;
    h.db->raiseTxSeq(1000);
    uitest::DialogScript dialogs;
    TxSeqPanel panel(h.wrapper.get(), nullptr);
    auto* edit = panel.findChild<QLineEdit*>();
    QPushButton* save = buttonNamed(&panel, QStringLiteral("Save"));
    EXPECT_EQ(panel.findChildren<QLabel*>().front()->text(), QStringLiteral("Current txSeq: 1000"));
    EXPECT_EQ(edit->text(), QStringLiteral("1001"));
    EXPECT_TRUE(save->isEnabled());
    uitest::saveScreenshot(&panel, QStringLiteral("tx_sequence"));
    edit->setText(QStringLiteral("1000"));
    EXPECT_FALSE(save->isEnabled());
    EXPECT_TRUE(dialogs.asked().isEmpty());

    EXPECT_EQ(TxSeqPanel::parseTxSeq(QStringLiteral("0")), 0u);
    EXPECT_EQ(TxSeqPanel::parseTxSeq(QStringLiteral(" 16777215 ")), 16777215u);
    EXPECT_FALSE(TxSeqPanel::parseTxSeq(QStringLiteral("16777216")));
    EXPECT_FALSE(TxSeqPanel::parseTxSeq(QStringLiteral("4294967295")));

    edit->setText(QStringLiteral("5000"));
    save->click();
    EXPECT_EQ(panel.result(), QDialog::Accepted);
    EXPECT_EQ(h.db->txSeq(), 5000u);
}

// A SEQ has 24 bits: a higher mark would stop every later message, so the
// dialog refuses it and says why, and the wrapper refuses it too.
TEST(TxSeqPanel, refuses_a_number_beyond_24_bits_and_says_why)
{
    wrappertest::WrapperHarness h;
    h.db->raiseTxSeq(1000);
    uitest::DialogScript dialogs;
    TxSeqPanel panel(h.wrapper.get(), nullptr);
    panel.show();
    auto* edit = panel.findChild<QLineEdit*>();
    QPushButton* save = buttonNamed(&panel, QStringLiteral("Save"));
    auto reasonShown = [&] {
        for (QLabel* l : panel.findChildren<QLabel*>())
            if (l->isVisible() && l->text().startsWith(QLatin1String("A txSeq has 24 bits")))
                return l->text();
        return QString();
    };
    EXPECT_EQ(reasonShown(), QString());
    edit->setText(QStringLiteral("4294967295"));
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(reasonShown(), QStringLiteral("A txSeq has 24 bits: the highest is 16777215."));
    EXPECT_EQ(panel.refusal(), reasonShown());
    uitest::saveScreenshot(&panel, QStringLiteral("tx_sequence_beyond_24_bits"));
    EXPECT_FALSE(h.wrapper->saveTxSeq(16777216u));
    EXPECT_EQ(h.db->txSeq(), 1000u);

    edit->setText(QStringLiteral("16777215"));
    EXPECT_EQ(reasonShown(), QString());
    ASSERT_TRUE(save->isEnabled());
    save->click();
    EXPECT_EQ(panel.result(), QDialog::Accepted);
    EXPECT_EQ(h.db->txSeq(), 16777215u);
    EXPECT_TRUE(dialogs.asked().isEmpty());
}

TEST(TxSeqPanel, a_used_up_number_cannot_be_raised_and_the_dialog_says_an_iv_update_is_needed)
{
    wrappertest::WrapperHarness h;
    h.db->raiseTxSeq(4294967295u);  // saved before the dialog knew the limit
    TxSeqPanel panel(h.wrapper.get(), nullptr);
    panel.show();
    EXPECT_EQ(panel.findChild<QLineEdit*>()->text(), QStringLiteral("4294967296"));
    EXPECT_FALSE(buttonNamed(&panel, QStringLiteral("Save"))->isEnabled());
    EXPECT_EQ(panel.refusal(),
              QStringLiteral("Sequence numbers used up (the highest is 16777215): the network needs an IV Update."));
    uitest::saveScreenshot(&panel, QStringLiteral("tx_sequence_used_up"));
}

TEST(DefaultSettingsDialog, without_a_wrapper_shows_the_built_in_values_and_cannot_save)
{
    uitest::DialogScript dialogs;
    DefaultSettingsDialog dialog(nullptr, nullptr);
    EXPECT_EQ(dialog.spinBox(0)->value(), 9);
    EXPECT_EQ(dialog.spinBox(3)->value(), 120000);
    EXPECT_EQ(dialog.spinBox(10)->value(), 3);
    EXPECT_EQ(dialog.spinBox(8), nullptr);
    EXPECT_EQ(dialog.powerUpButtons()->checkedButton()->text(), QStringLiteral("On"));
    EXPECT_EQ(dialog.spinBox(1)->maximum(), 0xFFFFFF);
    dialog.save();
    EXPECT_EQ(dialogs.texts(), QStringList{"The mesh backend is not available."});
    dialog.resize(dialog.sizeHint());
    uitest::saveScreenshot(&dialog, QStringLiteral("default_settings"));
}

TEST(DefaultSettingsDialog, a_save_is_audited_stored_and_shown_again)
{
    wrappertest::WrapperHarness h;
    {
        DefaultSettingsDialog dialog(h.wrapper.get(), nullptr);
        dialog.save();  // unchanged values still count as the user's
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_TRUE(h.actions().contains(QStringLiteral("default_settings_save")));
    EXPECT_TRUE(h.db->hasDefaultSettings());
    EXPECT_FALSE(h.db->isDirty());
    {
        DefaultSettingsDialog dialog(h.wrapper.get(), nullptr);
        dialog.spinBox(10)->setValue(7);
        dialog.powerUpButtons()->button(2)->setChecked(true);
        dialog.save();
    }
    DefaultSettingsDialog again(h.wrapper.get(), nullptr);
    EXPECT_EQ(again.spinBox(10)->value(), 7);
    EXPECT_EQ(again.powerUpButtons()->checkedId(), 2);
    EXPECT_EQ(h.db->defaultSettings().values[8], 2);
}

TEST(BatchTTLPanel, a_run_rewrites_every_publication_ttl_on_the_simulated_nodes)
{
    uitest::WrapperMesh m;
    for (uint8_t tag = 1; tag <= 3; ++tag)
        m.addNode({.composition = sim::SimComposition::light(1), .uuidTag = tag});
    ASSERT_TRUE(m.openDongle());
    std::vector<uint16_t> nodes;
    for (size_t i = 0; i < 3; ++i) {
        const uint16_t unicast = m.commission(i);
        ASSERT_NE(unicast, 0);
        const auto pub = m.cfg(unicast, CfgOp::PubSet,
                               [&] { m.wrapper().cfgModelPubSet(unicast, 0x1000, 0xC001, 0, 5, 0, 0); });
        ASSERT_TRUE(pub && pub->phase == CfgPhase::Done);
        nodes.push_back(unicast);
    }

    uitest::DialogScript dialogs;
    dialogs.answer(QMessageBox::Ok);
    BatchTTLPanel panel(&m.wrapper(), nullptr);
    panel.findChild<QLineEdit*>()->setText(QStringLiteral("9"));
    buttonNamed(&panel, QStringLiteral("Set to All"))->click();
    ASSERT_TRUE(panel.isRunning());
    ASSERT_TRUE(uitest::pumpUntil([&] { return !panel.isRunning(); }));
    EXPECT_EQ(dialogs.texts().back(),
              QStringLiteral("Batch Set TTL completed.\n\nTotal publications: 3\nSuccessful: 3\nFailed: 0"));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(m.waitNodes([&] {
            for (const sim::SimModel& model : m.node(i).element(0).models)
                if (model.id == 0x1000)
                    return model.publication.address == 0xC001 && model.publication.ttl == 9;
            return false;
        })) << "node " << i;
}
