// The single configuration requests of the model menu and the bootloader
// request: each selects the node, then queues its configuration slot.
#include "ui/commissioning/UIConfigController.h"

#include <QWidget>

#include "host/MeshHostWrapper.h"
#include "ui/commissioning/ModelConfigTexts.h"
#include "ui/common/Dialogs.h"
#include "ui/common/WrapperCall.h"
#include "ui/control/UIVendorController.h"

namespace {
// Dialogs hang on the top-level window around the widget, so they block that window and not just a
// child; a null widget gives a dialog without a parent.
QWidget* boxParent(QWidget* parent) { return parent ? parent->window() : nullptr; }
}  // namespace

// An empty check counts as no connection, and then nothing is sent. True means only that the
// selection was handed to the wrapper, not that the node answered. Callers send their request
// directly afterwards, because the request slots take no node address and rely on this selection.
bool UIConfigController::selectNodeForConfig(int unicast, const ConnectionCheck& check) {
    if (!check || !check()) return false;
    ui::invokeWrapper(host, "cfgSelectNode", unicast);
    return true;
}

void UIConfigController::subscribeModel(const ConfigMenuTarget& t, int address, const ConnectionCheck& check) {
    if (!selectNodeForConfig(t.nodeUnicast, check)) return;
    ui::invokeWrapper(host, "cfgModelSubAdd", t.elementAddress, uint(t.modelId), address);
}

// The address to remove comes from the target itself, whereas subscribeModel() gets the new one as
// an argument.
void UIConfigController::unsubscribeModel(const ConfigMenuTarget& t, const ConnectionCheck& check) {
    if (!selectNodeForConfig(t.nodeUnicast, check)) return;
    ui::invokeWrapper(host, "cfgModelSubDel", t.elementAddress, uint(t.modelId), t.rowAddress);
}

void UIConfigController::setModelPublication(const ConfigMenuTarget& t, int address, int ttl, int period,
                                             int retransmit, const ConnectionCheck& check) {
    if (!selectNodeForConfig(t.nodeUnicast, check)) return;
    // Publication uses the target's appKeyIndex, while bindModelAppKey() works with
    // nodeAppKeyIndex; the two fields are not interchangeable.
    ui::invokeWrapper(host, "cfgModelPubSet", t.elementAddress, uint(t.modelId), address, t.appKeyIndex, ttl,
                      period, retransmit);
}

void UIConfigController::clearModelPublication(const ConfigMenuTarget& t, const ConnectionCheck& check) {
    if (!selectNodeForConfig(t.nodeUnicast, check)) return;
    ui::invokeWrapper(host, "cfgModelPubClear", t.elementAddress, uint(t.modelId));
}

void UIConfigController::bindModelAppKey(const ConfigMenuTarget& t, bool bind, const ConnectionCheck& check) {
    // A negative index means there is no key to bind. It is tested first, so in that case the
    // connection check does not run and the node selection stays as it was.
    if (t.nodeAppKeyIndex < 0 || !selectNodeForConfig(t.nodeUnicast, check)) return;
    if (bind)
        ui::invokeWrapper(host, "cfgModelAppBind", t.elementAddress, uint(t.modelId), t.nodeAppKeyIndex);
    else
        ui::invokeWrapper(host, "cfgModelAppUnbind", t.elementAddress, uint(t.modelId), t.nodeAppKeyIndex);
}

void UIConfigController::requestComposition(const ConfigMenuTarget& t, const ConnectionCheck& check) {
    if (!selectNodeForConfig(t.nodeUnicast, check)) return;
    // Without arguments, the request applies to the node selected just above.
    ui::invokeWrapper(host, "cfgCompositionGet");
}

void UIConfigController::showAppKeyAddDialog(const ConfigMenuTarget& t, QWidget* parent,
                                             const ConnectionCheck& check) {
    if (t.compatibleAppKeys.isEmpty()) return;
    ui::DialogRequest request;
    request.kind = ui::DialogRequest::Kind::Item;
    request.parent = boxParent(parent);
    request.title = QStringLiteral("AppKey Add");
    request.text = QStringLiteral("Select the AppKey to add to this node:");
    // The items keep the order of compatibleAppKeys, so a position found in one list is valid in
    // the other: the third text has index 2 and stands for at(2).
    for (const auto& [netKey, appKey] : t.compatibleAppKeys) request.items << appKeyItemText(netKey, appKey);
    request.value = request.items.front();
    const ui::DialogAnswer answer = ui::askDialog(request);
    if (!answer.accepted) return;
    const qsizetype chosen = request.items.indexOf(answer.value.toString());
    // An answer that matches no item gives -1, which must not reach at().
    if (chosen < 0) return;
    const auto [netKey, appKey] = t.compatibleAppKeys.at(chosen);
    // The connection is checked after the dialog closes, since it can drop while the dialog is
    // open.
    if (!selectNodeForConfig(t.nodeUnicast, check) || !host) return;
    ui::invokeWrapper(host, "cfgAppKeyAdd", netKey, appKey);
}

void UIConfigController::confirmAppKeyDelete(const ConfigMenuTarget& t, QWidget* parent,
                                             const ConnectionCheck& check) {
    // No is the default button, so confirming by reflex deletes nothing.
    const QMessageBox::StandardButton answer =
        ui::question(boxParent(parent), QStringLiteral("AppKey Delete"), appKeyDeleteQuestion(t),
                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    if (!selectNodeForConfig(t.nodeUnicast, check) || !host) return;
    ui::invokeWrapper(host, "cfgAppKeyDelete", t.netKeyIndex, t.appKeyIndex);
}

// Returns true only when the vendor controller accepted the request. A model of another kind, a
// missing key, a lost connection, a No or a failed send gives false.
bool UIConfigController::requestBootloaderMode(const ConfigMenuTarget& t, QWidget* parent,
                                               const ConnectionCheck& check, bool bindFirst) {
    if (!t.isVendorModel()) return false;
    const QString title = QStringLiteral("Bootloader Mode");
    // With bindFirst this is the same index that is bound below, so the request goes out under the
    // key just bound.
    const int appKey = bindFirst ? t.nodeAppKeyIndex : t.appKeyIndex;
    if (appKey < 0) {
        ui::warning(boxParent(parent), title, QStringLiteral("No AppKey is available for this vendor model."));
        return false;
    }
    if (bindFirst) {
        if (!check || !check()) return false;
        // Bound before the question: the key stays bound when the user says No.
        if (host) {
            host->cfgSelectNode(t.nodeUnicast);
            host->cfgModelAppBind(t.elementAddress, t.modelId, t.nodeAppKeyIndex);
        }
    }
    const QMessageBox::StandardButton answer = ui::question(
        boxParent(parent), title, bootloaderQuestion(t.nodeMacText), QMessageBox::Yes | QMessageBox::No,
        QMessageBox::No);
    if (answer != QMessageBox::Yes) return false;
    // Checked again because the link can be lost while the question is open.
    if (!check || !check()) return false;
    if (!vendorController->enterFirmwareUpdateMode(ushort(t.nodeUnicast), appKey)) {
        ui::warning(boxParent(parent), title, QStringLiteral("Unable to send the bootloader mode request."));
        return false;
    }
    return true;
}
